#include "pcapio/buffered.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <cstring>
#include <string_view>

#include "util/progress.hpp"

namespace tarnwick::pcapio {

namespace {

// Mapping a window costs a call and, per page, entering it into the page
// tables and later removing it; the thread does that for a whole window at
// once.  A few windows of 2 MiB keep resident memory small (every mapped
// page counts as the process's own); smaller ones cost more than they save:
// each window unmapped makes every core that runs a thread of the process
// flush its address translations, and halving the windows doubles that.
constexpr size_t kStride = size_t(2) << 20;
constexpr size_t kMapAhead = 2;
// How far past a view the next records' bytes are asked for.
constexpr size_t kAhead = 4096;

constexpr std::string_view kShrank = "capture file shrank while it was read";
constexpr std::string_view kMappedIO = "capture file could not be read: input/output error";

uint64_t pageSize() {
  static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace

class BufferedStream::Windows {
 public:
  // The windows of the file's bytes from first (page aligned) to end; each
  // is kStride long plus the overlap, cut at end.  fd is the stream's
  // descriptor: the windows map from a duplicate of their own, which stays
  // valid when the stream is closed first.  Null when none can be made.
  static std::unique_ptr<Windows> Make(int fd, uint64_t first, uint64_t end, size_t overlap) {
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    return std::unique_ptr<Windows>(new Windows(own, first, end, overlap));
  }
  ~Windows() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (const auto& w : mapped_) unmap(w.data, Len(w.index));
    for (const auto& [data, len] : given_) unmap(data, len);
    ::close(fd_);
  }

  uint64_t Count() const { return count_; }
  uint64_t Start(uint64_t i) const { return first_ + i * kStride; }
  size_t Len(uint64_t i) const { return size_t(std::min<uint64_t>(kStride + overlap_, end_ - Start(i))); }

  // Window i, mapped, or null when it cannot be; windows are taken in
  // order.
  const uint8_t* Take(uint64_t i) {
    if (!thread_.joinable()) return map(i);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !mapped_.empty(); });
    window w = mapped_.front();
    mapped_.pop_front();
    lock.unlock();
    cv_.notify_all();
    if (w.index == i) return w.data;
    unmap(w.data, Len(w.index));
    return nullptr;
  }
  // A window that was taken goes back to be unmapped.
  void Give(const uint8_t* data, size_t len) {
    if (!thread_.joinable()) {
      unmap(data, len);
      return;
    }
    {
      std::lock_guard lock(mu_);
      given_.emplace_back(data, len);
    }
    cv_.notify_all();
  }

 private:
  struct window {
    uint64_t index;
    const uint8_t* data;
  };

  Windows(int fd, uint64_t first, uint64_t end, size_t overlap)
      : fd_(fd), first_(first), end_(end), overlap_(overlap) {
    uint64_t span = end - first, one = kStride + overlap;
    count_ = span <= one ? 1 : 1 + (span - one + kStride - 1) / kStride;
    if (count_ < 2) return;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }

  const uint8_t* map(uint64_t i) {
    size_t len = Len(i);
    void* m = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, off_t(Start(i)));
    if (m == MAP_FAILED) return nullptr;
    return static_cast<const uint8_t*>(m);
  }
  static void unmap(const uint8_t* data, size_t len) {
    if (data) ::munmap(const_cast<uint8_t*>(data), len);
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !given_.empty() || (mapped_.size() < kMapAhead && next_ < count_); });
      if (stop_) return;
      if (!given_.empty()) {
        auto [data, len] = given_.back();
        given_.pop_back();
        lock.unlock();
        unmap(data, len);
        lock.lock();
        continue;
      }
      uint64_t i = next_++;
      lock.unlock();
      const uint8_t* m = map(i);
      lock.lock();
      mapped_.push_back({i, m});
      cv_.notify_all();
    }
  }

  const int fd_;
  const uint64_t first_, end_;
  const size_t overlap_;
  uint64_t count_ = 1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<window> mapped_;  // mapped ahead, in order
  std::vector<std::pair<const uint8_t*, size_t>> given_;
  uint64_t next_ = 0;  // the window the thread maps next
  bool stop_ = false;
  std::thread thread_;
};

BufferedStream::BufferedStream(util::ReadCloser& src, size_t size) : src_(src), size_(size) {
  int fd = src.MappableFd();
  struct stat st;
  off_t at = fd >= 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
  if (at >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > at) {
    uint64_t first = uint64_t(at) - uint64_t(at) % pageSize();
    size_t overlap = size_t((size + pageSize() - 1) / pageSize() * pageSize());
    windows_ = Windows::Make(fd, first, uint64_t(st.st_size), overlap);
    const uint8_t* w = windows_ ? windows_->Take(0) : nullptr;
    size_t len = windows_ ? windows_->Len(0) : 0;
    if (w && guard_.Watch(w, len)) {
      fd_ = fd;
      mapEnd_ = uint64_t(st.st_size);
      window_ = w;
      windowLen_ = len;
      windowAt_ = first;
      begin_ = size_t(uint64_t(at) - first);
      end_ = len;
      counted_ = uint64_t(at);  // what came before was read, and counted there
      return;
    }
    if (w) windows_->Give(w, len);
    windows_.reset();
  }
  buf_.resize(size);
}

BufferedStream::~BufferedStream() { dropWindows(); }

void BufferedStream::countTo(uint64_t pos) {
  if (pos <= counted_) return;
  if (auto* p = util::ActiveProgress()) p->Bytes(pos - counted_);
  counted_ = pos;
}

void BufferedStream::dropWindows() {
  if (window_) {
    guard_.Release();
    windows_->Give(window_, windowLen_);
    window_ = nullptr;
  }
  windows_.reset();
}

// Moves on to the window after the current one, which starts at or before
// the first unconsumed byte.  False when it cannot be mapped.
bool BufferedStream::nextWindow() {
  uint64_t k = (windowAt_ - windows_->Start(0)) / kStride + 1;
  uint64_t pos = windowAt_ + begin_;
  if (k >= windows_->Count() || pos < windows_->Start(k)) return false;
  countTo(pos);
  const uint8_t* w = windows_->Take(k);
  if (!w) return false;
  size_t len = windows_->Len(k);
  guard_.Release();
  windows_->Give(window_, windowLen_);
  window_ = nullptr;
  if (!guard_.Watch(w, len)) {
    windows_->Give(w, len);
    return false;
  }
  window_ = w;
  windowLen_ = len;
  windowAt_ = windows_->Start(k);
  begin_ = size_t(pos - windowAt_);
  end_ = len;
  ahead_ = 0;
  return true;
}

// True when the mapping can no longer be trusted: a page of the window
// faulted, or the file is now shorter than the bytes mapped from it.  The
// stream then ends with the error.
bool BufferedStream::mappingBroke() {
  struct stat st;
  bool shrank = ::fstat(fd_, &st) == 0 && uint64_t(st.st_size) < mapEnd_;
  if (!shrank && !guard_.Faulted()) return false;
  err_ = Error(std::string(shrank ? kShrank : kMappedIO));
  dropWindows();
  fd_ = -1;
  buf_.resize(size_);
  begin_ = end_ = 0;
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
    countTo(pos + keep);
    if (guard_.Faulted() && mappingBroke()) return;
  }
  dropWindows();
  if (::lseek(fd_, off_t(pos + keep), SEEK_SET) < 0) err_ = Error(std::strerror(errno));
  fd_ = -1;
  begin_ = 0;
  end_ = keep;
}

// Whether the file still holds the n bytes from the first unconsumed one.
// Past the end of a file that was cut, the rest of the page holding the new
// end reads as zeros and every later page faults.  So the page after the
// view's last byte is touched here, under the guard, rather than the view's
// own pages by whoever reads them: when it is still there, the whole view
// is.  Where that page lies outside the window or the file, the file's size
// tells instead.  False once the stream has ended with the error.
bool BufferedStream::viewIntact(size_t n) {
  const size_t page = size_t(pageSize());
  size_t next = ((begin_ + n - 1) / page + 1) * page;
  if (next < windowLen_ && windowAt_ + next < mapEnd_) {
    (void)*static_cast<const volatile uint8_t*>(window_ + next);
    return !(guard_.Faulted() && mappingBroke());
  }
  return !mappingBroke();
}

// The pages of a window lie anywhere in memory, so the processor's own
// prefetching stops at each page border: ask for the bytes of the next
// records while the view of n bytes is used.
void BufferedStream::prefetchPast(size_t n) {
  size_t want = std::min(begin_ + n + kAhead, end_);
  for (size_t at = std::max(ahead_, begin_ + n); at < want; at += 64) __builtin_prefetch(window_ + at);
  ahead_ = std::max(ahead_, want);
}

const uint8_t* BufferedStream::viewInWindow(size_t n) {
  if (!viewIntact(n)) return nullptr;
  prefetchPast(n);
  return window_ + begin_;
}

Result<std::span<const uint8_t>> BufferedStream::peekMapped(size_t n) {
  if (end_ - begin_ < n && windowAt_ + windowLen_ < mapEnd_) {
    if (mappingBroke()) return Fail(*err_);
    if (!nextWindow()) leaveMapping();
  }
  if (fd_ >= 0 && end_ - begin_ >= n) {
    if (n > 0 && !viewIntact(n)) return Fail(*err_);
    prefetchPast(n);
    return std::span<const uint8_t>(window_ + begin_, n);
  }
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
