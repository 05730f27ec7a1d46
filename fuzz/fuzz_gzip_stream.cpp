#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/zlib_reference.hpp"

namespace {

// zlib refuses Huffman code sets that are incomplete or over-subscribed, and
// a few other shapes of a block header, where ISA-L decodes on.  What ISA-L
// gave of such a block in earlier reads is out before zlib, reading the
// member again, stops at that header, so more comes out than zlib gives.
bool zlibIsStricter(const tarnwick::testing::GzipReading& ours, const tarnwick::testing::GzipReading& zlibs) {
  static const std::string_view headerTexts[] = {
      "gzip: invalid code lengths set", "gzip: invalid literal/lengths set",
      "gzip: invalid distances set",    "gzip: invalid bit length repeat",
      "gzip: invalid code -- missing end-of-block", "gzip: too many length or distance symbols",
  };
  return ours.opened == zlibs.opened && ours.out.size() > zlibs.out.size() && ours.out.starts_with(zlibs.out) &&
         std::find(std::begin(headerTexts), std::end(headerTexts), zlibs.error) != std::end(headerTexts);
}

}  // namespace

// The gzip reader against zlib on damaged streams: the same bytes must come
// out and then the same error.  Inputs here are far smaller than the size up
// to which a member is kept, so even where ISA-L and zlib differ, zlib's
// reading is what comes out, but for block headers that zlib alone refuses.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  if (size == 0) return 0;
  // The first byte picks the shape of the reading; the rest follows a gzip
  // header half of the time, so that mutations reach the deflate data at once.
  const uint8_t shape = data[0];
  std::string stream;
  if (shape & 1) stream.assign("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  stream.append(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t pieces[] = {1, 7, 4096, SIZE_MAX};
  const size_t reads[] = {97, 4096, 1 << 20};
  const size_t piece = pieces[(shape >> 1) & 3];
  const size_t readSize = reads[(shape >> 3) % 3];

  testing::PieceStream forReader(stream, piece), forZlib(stream, piece);
  testing::GzipReading ours = testing::ReadGzipWithReader(forReader, readSize);
  testing::GzipReading zlibs = testing::ReadGzipWithZlib(forZlib);
  if (!(ours == zlibs) && !zlibIsStricter(ours, zlibs)) {
    fprintf(stderr, "gzip reader: %s\nzlib:        %s\n", (std::ostringstream() << ours).str().c_str(),
            (std::ostringstream() << zlibs).str().c_str());
    abort();
  }
  return 0;
}
