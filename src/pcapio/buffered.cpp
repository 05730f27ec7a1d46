#include "pcapio/buffered.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tarnwick::pcapio {

namespace {

// Large enough that remapping is rare, small enough to stay in the caches.
constexpr size_t kWindow = size_t(1) << 20;

}  // namespace

BufferedStream::BufferedStream(util::ReadCloser& src, size_t size) : src_(src), size_(size) {
  int fd = src.MappableFd();
  struct stat st;
  off_t at = fd >= 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
  if (at >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > at) {
    fd_ = fd;
    windowAt_ = uint64_t(at);
    mapEnd_ = uint64_t(st.st_size);
    if (remap()) return;
    fd_ = -1;
  }
  buf_.resize(size);
}

BufferedStream::~BufferedStream() {
  if (window_) ::munmap(const_cast<uint8_t*>(window_), windowLen_);
}

// Maps the window that starts at the page holding the first unconsumed
// byte.  False when the file cannot be mapped.
bool BufferedStream::remap() {
  static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  uint64_t pos = windowAt_ + begin_;
  uint64_t at = pos - pos % page;
  size_t len = size_t(std::min<uint64_t>(kWindow, mapEnd_ - at));
  if (window_) ::munmap(const_cast<uint8_t*>(window_), windowLen_);
  window_ = nullptr;
  void* m = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd_, off_t(at));
  if (m == MAP_FAILED) return false;
  window_ = static_cast<const uint8_t*>(m);
  windowLen_ = len;
  begin_ = size_t(pos - at);
  end_ = len;
  windowAt_ = at;
  return true;
}

// Past the mapped bytes, or when a window cannot be mapped, the rest is read
// from the descriptor, positioned at the first unconsumed byte.  What is
// still unconsumed of the window moves into the read buffer.
void BufferedStream::leaveMapping() {
  uint64_t pos = windowAt_ + begin_;
  buf_.resize(size_);
  size_t keep = 0;
  if (window_) {
    keep = std::min(end_ - begin_, buf_.size());
    std::memcpy(buf_.data(), window_ + begin_, keep);
    ::munmap(const_cast<uint8_t*>(window_), windowLen_);
    window_ = nullptr;
  }
  if (::lseek(fd_, off_t(pos + keep), SEEK_SET) < 0) err_ = Error(std::strerror(errno));
  fd_ = -1;
  begin_ = 0;
  end_ = keep;
}

Result<std::span<const uint8_t>> BufferedStream::peekMapped(size_t n) {
  if (end_ - begin_ < n && windowAt_ + windowLen_ < mapEnd_ && !remap()) leaveMapping();
  if (fd_ >= 0 && end_ - begin_ >= n) return std::span<const uint8_t>(window_ + begin_, n);
  // The last window is short of n: the rest, if the file grew, is read.
  if (fd_ >= 0) leaveMapping();
  return Peek(n);
}

Result<std::span<const uint8_t>> BufferedStream::Peek(size_t n) {
  n = std::min(n, size_);
  if (fd_ >= 0) return peekMapped(n);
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
  if (fd_ >= 0) {
    auto v = Peek(std::min(dst.size(), size_));
    if (!v) return Fail(v.error());
    std::memcpy(dst.data(), v->data(), v->size());
    Discard(v->size());
    return v->size();
  }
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
