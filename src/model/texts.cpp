#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/document.hpp"

namespace tarnwick::model {

namespace {

class textWalker {
 public:
  explicit textWalker(const std::function<void(std::string&)>& fn) : fn_(fn) {}

  void text(std::string& s) {
    if (!s.empty()) fn_(s);
  }
  void texts(std::vector<std::string>& xs) {
    for (auto& x : xs) text(x);
  }

  // Map keys may collide once changed; counts under colliding keys add up.
  template <typename T>
  void counts(std::map<std::string, T>& m) {
    std::map<std::string, T> out;
    for (auto& [k, v] : m) {
      std::string key = k;
      text(key);
      out[std::move(key)] += v;
    }
    m = std::move(out);
  }

  // Finding values: of keys that collide once changed, the first (in key
  // order) is kept.
  void values(std::map<std::string, Value>& m) {
    std::map<std::string, Value> out;
    for (auto& [k, v] : m) {
      value(v);
      std::string key = k;
      text(key);
      out.emplace(std::move(key), std::move(v));
    }
    m = std::move(out);
  }

  void value(Value& v) {
    switch (v.kind()) {
      case Value::Kind::String: {
        std::string s = v.asString();
        text(s);
        v = Value(std::move(s));
        break;
      }
      case Value::Kind::Array:
        for (auto& x : v.array()) value(x);
        break;
      case Value::Kind::Object: values(v.object()); break;
      default: break;
    }
  }

  void finding(Finding& f) {
    text(f.ID);
    text(f.Module);
    text(f.Type);
    text(f.Severity);
    text(f.Confidence);
    text(f.Subject.IP);
    text(f.Subject.MAC);
    text(f.Subject.VLAN);
    text(f.Subject.Vendor);
    text(f.Subject.Hostname);
    text(f.Subject.File);
    text(f.Verdict);
    text(f.HowSpotted);
    text(f.WhatToDo);
    text(f.Label);
    values(f.Values);
    if (f.Evidence) {
      text(f.Evidence->First);
      text(f.Evidence->Last);
      texts(f.Evidence->Files);
    }
    texts(f.Filters);
    texts(f.Limits);
  }

  void document(Document& d) {
    text(d.Tool);
    text(d.Schema);
    text(d.Engine);
    text(d.Detail);
    text(d.Rules.Version);
    text(d.Rules.Updated);
    text(d.Rules.Stale);
    text(d.Rules.Notice);
    text(d.Vantage.Kind);
    text(d.Vantage.Banner);
    texts(d.Vantage.Limits);
    texts(d.Vantage.Signals);
    auto& s = d.Summary;
    texts(s.Files);
    counts(s.Protocols);
    counts(s.LinkTypes);
    text(s.First);
    text(s.Last);
    text(s.Format);
    text(s.FormatNote);
    text(s.TruncationNote);
    texts(s.LimitedChecks);
    texts(d.Health.Notes);
    if (d.Gaming) {
      texts(d.Gaming->Titles);
      text(d.Gaming->Summary);
    }
    for (auto& v : d.VLANs) {
      text(v.VLAN);
      text(v.Tagged);
    }
    for (auto& t : d.TopTalkers) {
      text(t.IP);
      text(t.MAC);
      text(t.VLAN);
      text(t.Vendor);
    }
    for (auto& f : d.Findings) finding(f);
    if (d.ModulesRun) texts(*d.ModulesRun);
    for (auto& m : d.ModulesSkipped) {
      text(m.ID);
      text(m.Reason);
    }
    text(d.PolicySHA256);
    if (d.FindingCounts) counts(*d.FindingCounts);
    if (d.SeverityCounts) counts(*d.SeverityCounts);
    texts(d.InputWarnings);
  }

 private:
  const std::function<void(std::string&)>& fn_;
};

}  // namespace

void ForEachText(Document& doc, const std::function<void(std::string&)>& fn) { textWalker(fn).document(doc); }

}  // namespace tarnwick::model
