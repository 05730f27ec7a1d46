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

// Visits every text of a document: each text field, list item, map key and
// map value, at any depth of finding values.  fn may change the text.
template <typename Fn>
class TextWalker {
 public:
  explicit TextWalker(Fn fn) : fn_(std::move(fn)) {}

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
  void values(std::map<std::string, model::Value>& m) {
    std::map<std::string, model::Value> out;
    for (auto& [k, v] : m) {
      value(v);
      std::string key = k;
      text(key);
      out.emplace(std::move(key), std::move(v));
    }
    m = std::move(out);
  }

  void value(model::Value& v) {
    switch (v.kind()) {
      case model::Value::Kind::String: {
        std::string s = v.asString();
        text(s);
        v = model::Value(std::move(s));
        break;
      }
      case model::Value::Kind::Array:
        for (auto& x : v.array()) value(x);
        break;
      case model::Value::Kind::Object: values(v.object()); break;
      default: break;
    }
  }

  void finding(model::Finding& f) {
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

  void document(model::Document& d) {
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
  Fn fn_;
};

template <typename Fn>
void walkTexts(model::Document& doc, Fn fn) {
  TextWalker<Fn>(std::move(fn)).document(doc);
}

// Whether any text of the document still holds a noted secret.
bool holdsSecret(const Book& book, model::Document& doc) {
  bool found = false;
  walkTexts(doc, [&](std::string& s) {
    for (const auto& secret : book.Secrets())
      if (!found && s.find(secret) != std::string::npos) found = true;
  });
  return found;
}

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
  walkTexts(doc, [&](std::string& s) { s = book.Scrub(s); });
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
  if (!changed) {
    if (!holdsSecret(book, doc)) return doc;
  } else if (auto back = model::ParseDocument(text)) {
    // The JSON text can differ from the texts it holds (invalid UTF-8 is
    // written as U+FFFD), so the round trip is trusted only when no
    // secret is left in any text.
    if (!holdsSecret(book, *back)) return std::move(*back);
  }
  ScrubTexts(book, doc);
  return doc;
}

}  // namespace tarnwick::redact
