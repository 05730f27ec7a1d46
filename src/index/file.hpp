#pragma once

// Small POSIX file helpers for the index: positioned reads, so that a lookup
// touches only the bytes it needs, and complete writes.

#include <cstdint>
#include <span>
#include <string>

#include "util/error.hpp"
#include "util/io.hpp"

namespace tarnwick::index {

// The error kind of createNew when something is already at the path.
inline constexpr std::string_view kKindExists = "exists";

class fileHandle {
 public:
  fileHandle() = default;
  explicit fileHandle(int fd) : fd_(fd) {}
  ~fileHandle() { reset(); }
  fileHandle(fileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  fileHandle& operator=(fileHandle&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  fileHandle(const fileHandle&) = delete;
  fileHandle& operator=(const fileHandle&) = delete;

  static Result<fileHandle> openRead(const std::string& path);
  // Creates a new file, read and write, 0666 before the umask.  An existing
  // file, or a symbolic link, at path is an error (EEXIST), never followed
  // or truncated; its error has kind kKindExists.
  static Result<fileHandle> createNew(const std::string& path);

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  Result<int64_t> size() const;
  // Reads exactly dst.size() bytes at off; a file that ends first is
  // "unexpected EOF".
  Result<void> readAt(int64_t off, std::span<uint8_t> dst) const;
  // Up to dst.size() bytes at off; fewer only at the end of the file.
  Result<size_t> readSomeAt(int64_t off, std::span<uint8_t> dst) const;
  Result<void> writeAll(std::span<const uint8_t> data);
  Result<void> writeAt(int64_t off, std::span<const uint8_t> data);
  Result<void> sync();
  Result<void> close();

 private:
  void reset();
  int fd_ = -1;
};

// Opens a capture file, with the message every command gives when it cannot.
Result<util::StreamPtr> openCapture(const std::string& path);

// Flushes a folder's entries (a rename into it) to disk; best effort.
void syncDir(const std::string& path);

}  // namespace tarnwick::index
