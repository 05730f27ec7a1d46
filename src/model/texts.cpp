/*
 * Walks a Document in place and passes its non-empty texts, map keys included, to a callback that
 * may rewrite them. One walker serves both entry points: the fixed variants of its methods do
 * nothing unless fixedToo_ is set, while text, texts and values always run. Moving a field between
 * the two groups therefore decides whether ForEachCaptureText reaches it.
 */
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/document.hpp"

namespace tarnwick::model {

namespace {

// Keeps only a reference to the callback, so a walker must not outlive the function it was given;
// both callers use it as a temporary within one expression.
class textWalker {
 public:
  textWalker(const std::function<void(std::string&)>& fn, bool fixedToo) : fn_(fn), fixedToo_(fixedToo) {}

  void text(std::string& s) {
    if (!s.empty()) fn_(s);
  }
  void texts(std::vector<std::string>& xs) {
    for (auto& x : xs) text(x);
  }
  // Texts the program writes from its own vocabulary, whatever the capture
  // holds.
  void fixed(std::string& s) {
    if (fixedToo_) text(s);
  }
  void fixedTexts(std::vector<std::string>& xs) {
    if (fixedToo_) texts(xs);
  }
  template <typename T>
  void fixedCounts(std::map<std::string, T>& m) {
    if (fixedToo_) counts(m);
  }

  // Map keys may collide once changed; counts under colliding keys add up.
  template <typename T>
  void counts(std::map<std::string, T>& m) {
    // Keys inside a std::map cannot be changed, so the map is rebuilt. If "a" with 2 and "b" with
    // 3 both become "x", the result is "x" with 5.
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
      // The value is rewritten before its key, and also when the key then collides and the value
      // is dropped, so the callback may see texts that do not survive.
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
        // asString gives read-only access, so the text is copied, changed and stored as a new
        // Value.
        std::string s = v.asString();
        text(s);
        v = Value(std::move(s));
        break;
      }
      case Value::Kind::Array:
        for (auto& x : v.array()) value(x);
        break;
      // Nested objects go through values again, so their keys are rewritten and may collide just
      // like those at the top.
      case Value::Kind::Object: values(v.object()); break;
      default: break;
    }
  }

  void finding(Finding& f) {
    fixed(f.ID);
    fixed(f.Module);
    fixed(f.Type);
    fixed(f.Severity);
    fixed(f.Confidence);
    text(f.Subject.IP);
    text(f.Subject.MAC);
    text(f.Subject.VLAN);
    text(f.Subject.Vendor);
    text(f.Subject.Hostname);
    text(f.Subject.File);
    text(f.Verdict);
    fixed(f.HowSpotted);
    fixed(f.WhatToDo);
    fixed(f.Label);
    values(f.Values);
    // An unset optional is skipped and stays unset, here as in document.
    if (f.Evidence) {
      fixed(f.Evidence->First);
      fixed(f.Evidence->Last);
      texts(f.Evidence->Files);
    }
    texts(f.Filters);
    fixedTexts(f.Limits);
  }

  void document(Document& d) {
    fixed(d.Tool);
    fixed(d.Schema);
    fixed(d.Engine);
    fixed(d.Detail);
    fixed(d.Rules.Version);
    fixed(d.Rules.Updated);
    fixed(d.Rules.Stale);
    fixed(d.Rules.Notice);
    fixed(d.Vantage.Kind);
    fixed(d.Vantage.Banner);
    fixedTexts(d.Vantage.Limits);
    fixedTexts(d.Vantage.Signals);
    auto& s = d.Summary;
    texts(s.Files);
    fixedCounts(s.Protocols);
    fixedCounts(s.LinkTypes);
    fixed(s.First);
    fixed(s.Last);
    fixed(s.Format);
    fixed(s.FormatNote);
    fixed(s.TruncationNote);
    fixedTexts(s.LimitedChecks);
    fixedTexts(d.Health.Notes);
    if (d.Gaming) {
      fixedTexts(d.Gaming->Titles);
      // Unlike the titles above, this text is passed on in both modes.
      text(d.Gaming->Summary);
    }
    for (auto& v : d.VLANs) {
      fixed(v.VLAN);
      fixed(v.Tagged);
    }
    for (auto& t : d.TopTalkers) {
      text(t.IP);
      text(t.MAC);
      fixed(t.VLAN);
      fixed(t.Vendor);
    }
    for (auto& f : d.Findings) finding(f);
    if (d.ModulesRun) fixedTexts(*d.ModulesRun);
    for (auto& m : d.ModulesSkipped) {
      fixed(m.ID);
      fixed(m.Reason);
    }
    fixed(d.PolicySHA256);
    if (d.FindingCounts) fixedCounts(*d.FindingCounts);
    if (d.SeverityCounts) fixedCounts(*d.SeverityCounts);
    texts(d.InputWarnings);
  }

 private:
  const std::function<void(std::string&)>& fn_;
  bool fixedToo_;
};

}  // namespace

// Covers the fixed texts as well as those taken from the capture.
void ForEachText(Document& doc, const std::function<void(std::string&)>& fn) { textWalker(fn, true).document(doc); }

void ForEachCaptureText(Document& doc, const std::function<void(std::string&)>& fn) {
  textWalker(fn, false).document(doc);
}

}  // namespace tarnwick::model
