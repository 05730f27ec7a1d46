#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/error.hpp"
#include "util/io.hpp"

namespace tarnwick::pcapio {

// A read buffer over a borrowed stream, with a look-ahead that lets the
// reader view records in place instead of copying them.
class BufferedStream final : public util::ReadCloser {
 public:
  BufferedStream(util::ReadCloser& src, size_t size) : src_(src), buf_(size) {}

  // Up to n bytes (n <= Capacity()) without consuming them.  Fewer come back
  // only at the end of the stream; a read error of the source is returned
  // when fewer than n bytes are left.  The view is valid until the next call.
  Result<std::span<const uint8_t>> Peek(size_t n);
  // Consumes n bytes of what Peek returned.
  void Discard(size_t n) { begin_ += n; }
  Result<size_t> Read(std::span<uint8_t> dst) override;
  size_t Capacity() const { return buf_.size(); }

 private:
  util::ReadCloser& src_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  std::optional<Error> err_;  // the source failed; reported once the buffer runs dry
};

}  // namespace tarnwick::pcapio
