#include <functional>
#include <string>

#include "redact/book.hpp"

namespace tarnwick::redact {

namespace {

// Scrubs the texts that walk visits, with the secrets of the book that can
// occur in them; the first walk only reads.
template <typename Walk>
void scrubWalk(const Book& book, Walk walk) {
  trigramSet seen;
  walk([&](std::string& s) { seen.add(s); });
  secretScrub scrub = book.ScrubFor(seen);
  if (scrub.size() == 0) return;
  walk([&](std::string& s) { s = scrub.Scrub(s); });
}

}  // namespace

void ScrubTexts(const Book& book, model::Document& doc) {
  if (book.SecretCount() == 0) return;
  scrubWalk(book, [&](const std::function<void(std::string&)>& fn) { model::ForEachText(doc, fn); });
}

model::Document ScrubDocument(const Book& book, model::Document doc) {
  if (book.SecretCount() == 0) return doc;
  // The program's own words stay as they are: a password that happens to be
  // "High" or "ethernet" must neither break the report nor point out, by
  // the words it removed, what the password was.
  scrubWalk(book, [&](const std::function<void(std::string&)>& fn) { model::ForEachCaptureText(doc, fn); });
  return doc;
}

}  // namespace tarnwick::redact
