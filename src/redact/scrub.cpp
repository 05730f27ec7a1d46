#include <string>

#include "model/json.hpp"
#include "redact/book.hpp"
#include "util/json_writer.hpp"

namespace tarnwick::redact {

namespace {

// How a text stands inside a JSON string of the document: the escaped
// form without the quotes.
std::string escapedForm(std::string_view s) {
  std::string q = util::JSONQuote(s);
  return q.substr(1, q.size() - 2);
}

class Scrubber {
 public:
  explicit Scrubber(const Book& b) : book_(b) {}

  void text(std::string& s) const {
    if (!s.empty()) s = book_.Scrub(s);
  }
  void texts(std::vector<std::string>& xs) const {
    for (auto& x : xs) text(x);
  }

  // Map keys may collide once scrubbed; counts under colliding keys add up.
  template <typename T>
  void counts(std::map<std::string, T>& m) const {
    std::map<std::string, T> out;
    for (auto& [k, v] : m) out[book_.Scrub(k)] += v;
    m = std::move(out);
  }

  // Finding values: of keys that collide once scrubbed, the first (in key
  // order) is kept.
  void values(std::map<std::string, model::Value>& m) const {
    std::map<std::string, model::Value> out;
    for (auto& [k, v] : m) {
      value(v);
      out.emplace(book_.Scrub(k), std::move(v));
    }
    m = std::move(out);
  }

  void value(model::Value& v) const {
    switch (v.kind()) {
      case model::Value::Kind::String: v = model::Value(book_.Scrub(v.asString())); break;
      case model::Value::Kind::Array:
        for (auto& x : v.array()) value(x);
        break;
      case model::Value::Kind::Object: values(v.object()); break;
      default: break;
    }
  }

  void finding(model::Finding& f) const {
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

  void document(model::Document& d) const {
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
  const Book& book_;
};

void replaceAll(std::string& s, std::string_view needle, std::string_view with) {
  size_t at = s.find(needle);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  while (at != std::string::npos) {
    out.append(s, from, at - from);
    out += with;
    from = at + needle.size();
    at = s.find(needle, from);
  }
  out.append(s, from, std::string::npos);
  s = std::move(out);
}

}  // namespace

void ScrubTexts(const Book& book, model::Document& doc) {
  if (book.Secrets().empty()) return;
  Scrubber(book).document(doc);
}

model::Document ScrubDocument(const Book& book, model::Document doc) {
  if (book.Secrets().empty()) return doc;
  std::string text = model::DocumentJSON(doc, false);
  bool changed = false;
  for (const auto& secret : book.Secrets()) {
    // A secret with characters that JSON escapes (quotes, backslashes,
    // control characters, "<", ">", "&") stands in the text only in its
    // escaped form; searching for the raw form would miss it and leave the
    // secret in the output.
    std::string needle = escapedForm(secret);
    if (text.find(needle) == std::string::npos) continue;
    replaceAll(text, needle, kRedacted);
    changed = true;
  }
  if (!changed) return doc;
  if (auto back = model::ParseDocument(text)) return std::move(*back);
  ScrubTexts(book, doc);
  return doc;
}

}  // namespace tarnwick::redact
