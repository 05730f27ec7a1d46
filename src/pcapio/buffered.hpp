#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pcapio/mapguard.hpp"
#include "util/error.hpp"
#include "util/io.hpp"

namespace tarnwick::pcapio {

// A read buffer over a borrowed stream, with a look-ahead that lets the
// reader view records in place instead of copying them.
//
// Over a regular file the bytes that the file held when the buffer was made
// are viewed through read-only mappings instead: the kernel then copies
// nothing.  The file is mapped in windows of fixed stride that overlap by
// the buffer size, so any view fits one window; a thread of the stream's own
// maps (and unmaps) the windows ahead of the reader, so that entering the
// pages into the page tables overlaps the analysis.  Only a few windows are
// mapped at a time, so resident memory stays bounded.  Bytes appended later
// are read as usual.  A file that shrinks under the mapping ends the stream
// with an error, never with a signal: bytes are handed out only after the
// page past them was touched under the guard.
class BufferedStream final : public util::ReadCloser {
 public:
  BufferedStream(util::ReadCloser& src, size_t size);
  ~BufferedStream() override;
  BufferedStream(const BufferedStream&) = delete;
  BufferedStream& operator=(const BufferedStream&) = delete;

  // Up to n bytes (n <= Capacity()) without consuming them.  Fewer come back
  // only at the end of the stream; a read error of the source is returned
  // when fewer than n bytes are left.  The view is valid until the next call.
  Result<std::span<const uint8_t>> Peek(size_t n);
  // The n bytes (n > 0, any size) from the first unconsumed one, viewed in
  // the current window and checked like Peek's, without consuming them; null
  // when they are not at hand that way, and Peek is to be asked instead
  // (which then also says what went wrong).  The common case of every
  // record, so it returns a plain pointer rather than a Result.
  const uint8_t* PeekInWindow(size_t n) {
    if (fd_ < 0 || end_ - begin_ < n) return nullptr;
    return viewInWindow(n);
  }
  // Consumes n bytes of what Peek or PeekInWindow returned.
  void Discard(size_t n) { begin_ += n; }
  Result<size_t> Read(std::span<uint8_t> dst) override;
  size_t Capacity() const { return size_; }
  // Reads the rest of a mapped file from the descriptor into the buffer.
  // For input that is read slowly, such as compressed data, mapped windows
  // would stay resident long for no gain.
  void ReadWithoutMapping() {
    if (fd_ >= 0) leaveMapping();
  }

  class Windows;  // the windows of a mapped file, mapped ahead on a thread

 private:
  Result<std::span<const uint8_t>> peekMapped(size_t n);
  bool nextWindow();
  void dropWindows();
  void leaveMapping();
  bool mappingBroke();
  bool viewIntact(size_t n);
  void prefetchPast(size_t n);
  const uint8_t* viewInWindow(size_t n);

  util::ReadCloser& src_;
  size_t size_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  std::optional<Error> err_;  // the source failed; reported once the buffer runs dry

  // The mapping: begin_ and end_ index the current window while it is in
  // use.
  int fd_ = -1;
  std::unique_ptr<Windows> windows_;
  const uint8_t* window_ = nullptr;
  size_t windowLen_ = 0;
  uint64_t windowAt_ = 0;  // file offset of the window
  uint64_t mapEnd_ = 0;    // file size when the buffer was made
  // Mapped bytes are never read(), so the progress line hears of them here:
  // the file offset up to which they were counted.
  uint64_t counted_ = 0;
  void countTo(uint64_t pos);
  MapGuard guard_;
  size_t ahead_ = 0;  // window bytes before this were asked for in advance
};

}  // namespace tarnwick::pcapio
