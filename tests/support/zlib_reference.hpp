#pragma once

// How zlib alone reads a gzip stream, to hold util::GzipReader against.
// Free of GoogleTest, so that the fuzz targets can use it too.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "util/io.hpp"

namespace tarnwick::testing {

struct GzipReading {
  bool opened = false;  // the first member's header was read
  std::string out;
  std::string error;  // empty at a clean end
  bool operator==(const GzipReading&) const = default;
};
std::ostream& operator<<(std::ostream& os, const GzipReading& r);

// A source over borrowed bytes that hands out at most `piece` bytes a read.
class PieceStream final : public util::ReadCloser {
 public:
  PieceStream(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
  Result<size_t> Read(std::span<uint8_t> dst) override;

 private:
  std::string_view data_;
  size_t piece_;
};

// zlib's reading: members one after another until something that is not a
// gzip header follows; the header and the first look at the data before any
// output is asked for; input in reads of 64 KiB; the source's errors as
// they come.
GzipReading ReadGzipWithZlib(util::ReadCloser& src);
// util::GzipReader's reading, readSize bytes a call.
GzipReading ReadGzipWithReader(util::ReadCloser& src, size_t readSize);

}  // namespace tarnwick::testing
