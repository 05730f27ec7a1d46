/*
 * Wraps a POSIX descriptor in a move-only owner and turns partial transfers, interrupted calls and
 * errno into complete results or an Error. A handle comes from openRead or createNew, and the
 * destructor releases it through reset. A caller that must know whether closing failed has to call
 * close itself, since reset drops that result.
 */
#include "index/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/io.hpp"

namespace tarnwick::index {
namespace {

Error osError() {
  // A name that is taken is told apart by kind: the builder then tries
  // another temporary name.
  return Error(std::strerror(errno), errno == EEXIST ? std::string(kKindExists) : std::string());
}

}  // namespace

Result<fileHandle> fileHandle::openRead(const std::string& path) {
  // Opened without blocking and checked before use: the index and the
  // capture's fingerprint are read at positions, which only a regular file
  // has, and a FIFO planted beside a capture would otherwise block for good.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(osError());
  struct stat st;
  // Asks the open descriptor and not the path, so the answer holds for the very file that will be
  // read, even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(path + ": not a regular file");
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fileHandle(fd);
}

Result<fileHandle> fileHandle::createNew(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(Error(std::strerror(errno), errno == EEXIST ? std::string(kKindExists) : std::string()));
  return fileHandle(fd);
}

Result<int64_t> fileHandle::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(osError());
  return static_cast<int64_t>(st.st_size);
}

// pread may return less than asked, so the loop resumes where the last call ended: with 4096 bytes
// wanted at 100 and 1000 received, the next call asks for 3096 at 1100. A return of 0 is the end
// of the file.
Result<size_t> fileHandle::readSomeAt(int64_t off, std::span<uint8_t> dst) const {
  size_t got = 0;
  while (got < dst.size()) {
    ssize_t n = ::pread(fd_, dst.data() + got, dst.size() - got, static_cast<off_t>(off) + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError());
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

Result<void> fileHandle::readAt(int64_t off, std::span<uint8_t> dst) const {
  auto n = readSomeAt(off, dst);
  if (!n) return Fail(n.error());
  if (*n != dst.size()) return Fail(util::UnexpectedEOF());
  return {};
}

// write moves the descriptor's own position, so cutting the written bytes off data is enough to
// resume after a partial write.
Result<void> fileHandle::writeAll(std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError());
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<void> fileHandle::writeAt(int64_t off, std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError());
    }
    data = data.subspan(static_cast<size_t>(n));
    // pwrite leaves the file position alone, so the offset has to advance together with data.
    off += n;
  }
  return {};
}

Result<void> fileHandle::sync() {
  if (::fsync(fd_) != 0) return Fail(osError());
  return {};
}

Result<void> fileHandle::close() {
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  // Cleared before the result is looked at, so that neither a second close nor the destructor
  // closes a number the system may have reused.
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return Fail(osError());
  return {};
}

void fileHandle::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<util::StreamPtr> openCapture(const std::string& path) {
  auto s = util::OpenFileStream(path);
  if (!s) return Fail(Error::Wrap("not a capture file Tarnwick can read: ", s.error()));
  return s;
}

void syncDir(const std::string& path) {
  size_t slash = path.rfind('/');
  // "x.twidx" gives ".", "/x.twidx" gives "/" and "a/x.twidx" gives "a".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace tarnwick::index
