// The one-pass credential scrub against replacing each secret in turn: the
// first byte picks how many of the newline-separated pieces that follow are
// secrets; the rest is the text.  Any difference is a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "redact/book.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t want = data[0] % 16 + 1;
  tarnwick::redact::Book book(true);
  while (want-- > 0) {
    size_t nl = in.find('\n');
    if (nl == std::string_view::npos) break;
    book.NoteSecret(in.substr(0, nl));
    in.remove_prefix(nl + 1);
    // Scrub between notes too, as the matcher is rebuilt when secrets grow.
    if (book.Scrub(in) != tarnwick::redact::ScrubOneByOne(book.Secrets(), in)) std::abort();
  }
  if (book.Scrub(in) != tarnwick::redact::ScrubOneByOne(book.Secrets(), in)) std::abort();
  return 0;
}
