#include <string>

#include "redact/book.hpp"

namespace tarnwick::redact {

void ScrubTexts(const Book& book, model::Document& doc) {
  if (book.Secrets().empty()) return;
  model::ForEachText(doc, [&](std::string& s) { s = book.Scrub(s); });
}

model::Document ScrubDocument(const Book& book, model::Document doc) {
  if (book.Secrets().empty()) return doc;
  // The program's own words stay as they are: a password that happens to be
  // "High" or "ethernet" must neither break the report nor point out, by
  // the words it removed, what the password was.
  model::ForEachCaptureText(doc, [&](std::string& s) { s = book.Scrub(s); });
  return doc;
}

}  // namespace tarnwick::redact
