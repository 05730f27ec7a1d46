#include "pcapio/buffered.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick::pcapio {

Result<std::span<const uint8_t>> BufferedStream::Peek(size_t n) {
  n = std::min(n, buf_.size());
  while (end_ - begin_ < n && !eof_ && !err_) {
    if (buf_.size() - begin_ < n) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    auto got = src_.Read(std::span(buf_).subspan(end_));
    if (!got)
      err_ = got.error();
    else if (*got == 0)
      eof_ = true;
    else
      end_ += *got;
  }
  size_t have = std::min(n, end_ - begin_);
  if (have < n && err_) return Fail(*err_);
  return std::span<const uint8_t>(buf_.data() + begin_, have);
}

Result<size_t> BufferedStream::Read(std::span<uint8_t> dst) {
  if (dst.empty()) return size_t{0};
  if (begin_ == end_) {
    if (err_) return Fail(*err_);
    if (eof_) return size_t{0};
    begin_ = end_ = 0;
    // A read at least as large as the buffer goes straight to the source.
    auto target = dst.size() >= buf_.size() ? dst : std::span<uint8_t>(buf_);
    auto got = src_.Read(target);
    if (!got) {
      err_ = got.error();
      return Fail(*err_);
    }
    if (*got == 0) {
      eof_ = true;
      return size_t{0};
    }
    if (target.data() == dst.data()) return *got;
    end_ = *got;
  }
  size_t n = std::min(dst.size(), end_ - begin_);
  std::memcpy(dst.data(), buf_.data() + begin_, n);
  begin_ += n;
  return n;
}

}  // namespace tarnwick::pcapio
