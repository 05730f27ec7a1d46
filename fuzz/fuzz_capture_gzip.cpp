#include "read_all.hpp"
#include "util/gzip.hpp"

// The same bytes, gzip-compressed (sometimes twice), so that the
// decompressing path of the reader sees every shape the plain target does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string once = util::Gzip(raw, 1);
  if (size % 2) once = util::Gzip(once, 1);
  readAll(std::move(once));
  return 0;
}
