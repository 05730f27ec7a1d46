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

// Whether any text of the document still holds a noted secret.
bool holdsSecret(const Book& book, model::Document& doc) {
  bool found = false;
  model::ForEachText(doc, [&](std::string& s) {
    for (const auto& secret : book.Secrets())
      if (!found && s.find(secret) != std::string::npos) found = true;
  });
  return found;
}

}  // namespace

void ScrubTexts(const Book& book, model::Document& doc) {
  if (book.Secrets().empty()) return;
  model::ForEachText(doc, [&](std::string& s) { s = book.Scrub(s); });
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
    if (replaceAll(text, escapedForm(secret), kRedacted)) changed = true;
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
