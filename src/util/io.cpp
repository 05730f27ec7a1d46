#include "util/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/progress.hpp"

namespace tarnwick::util {
namespace {

Error osError() { return Error(std::strerror(errno)); }

class fileStream final : public ReadCloser {
 public:
  explicit fileStream(int fd) : fd_(fd) {}
  ~fileStream() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<size_t> Read(std::span<uint8_t> dst) override {
    if (fd_ < 0) return Fail("read of a closed file");
    for (;;) {
      ssize_t n = ::read(fd_, dst.data(), dst.size());
      if (n >= 0) {
        if (auto* p = ActiveProgress()) p->Bytes(static_cast<uint64_t>(n));
        return static_cast<size_t>(n);
      }
      if (errno != EINTR) return Fail(osError());
    }
  }

  Result<void> Close() override {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) return Fail(osError());
    return {};
  }

  int MappableFd() const override { return fd_; }

 private:
  int fd_;
};

class memoryStream final : public ReadCloser {
 public:
  explicit memoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  Result<size_t> Read(std::span<uint8_t> dst) override {
    size_t n = std::min(dst.size(), bytes_.size() - off_);
    std::memcpy(dst.data(), bytes_.data() + off_, n);
    off_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t off_ = 0;
};

Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError());
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<StreamPtr> OpenFileStream(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(osError());
  return std::make_unique<fileStream>(fd);
}

StreamPtr MemoryStream(std::string bytes) { return std::make_unique<memoryStream>(std::move(bytes)); }

StreamPtr MemoryStream(std::span<const uint8_t> bytes) {
  return MemoryStream(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> ReadAll(ReadCloser& r, size_t limit) {
  std::string out;
  // A file's size is known: growing the text by doubling would copy it and
  // for a while hold it twice.
  struct stat st;
  if (int fd = r.MappableFd(); fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(std::min<size_t>(size_t(st.st_size), limit));
  char chunk[65536];
  for (;;) {
    auto n = r.Read(std::span(reinterpret_cast<uint8_t*>(chunk), sizeof chunk));
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    if (*n > limit - out.size()) return Fail("too large");
    out.append(chunk, *n);
  }
}

Result<std::string> ReadFile(const std::string& path) {
  auto s = OpenFileStream(path);
  if (!s) return Fail(s.error());
  auto data = ReadAll(**s);
  auto closed = (*s)->Close();
  if (!data) return data;
  if (!closed) return Fail(closed.error());
  return data;
}

Result<void> MkdirAll(const std::string& dir) {
  if (dir.empty()) return Fail("mkdir: empty path");
  for (size_t i = 1; i <= dir.size(); i++) {
    if (i != dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0755) == 0) continue;
    int e = errno;
    struct stat st;
    if (e == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Fail("mkdir " + part + ": " + std::strerror(e));
  }
  return {};
}

unsigned ProcessUmask() {
  // The only way to read the mask is to set it; the program runs one thread.
  mode_t m = ::umask(022);
  ::umask(m);
  return static_cast<unsigned>(m);
}

Result<void> WriteFileAtomic(const std::string& given, std::string_view data, unsigned mode, Sync sync) {
  // A link (a dotfile manager's, a user's own) is written through: its
  // target gets the new content and the link stays.
  // Only the user's own links are followed: one that somebody else planted
  // (in a shared folder) is replaced like a file, never written through.
  std::string path = given;
  struct stat st;
  bool foreignLink = false;
  for (int hops = 0; ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode); hops++) {
    if (st.st_uid != ::geteuid()) {
      foreignLink = true;
      break;
    }
    if (hops == 40) return Fail(std::strerror(ELOOP));
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return Fail(ec.message());
    path = (target.is_absolute() ? target : std::filesystem::path(path).parent_path() / target).string();
  }
  // Replacing keeps the file's mode; a new file gets mode less the umask.
  if (!foreignLink && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    mode = static_cast<unsigned>(st.st_mode) & 07777;
  else
    mode &= ~ProcessUmask() & 07777;

  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Fail(osError());

  auto fail = [&](Error e) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  if (auto w = writeAll(fd, data); !w) return fail(w.error());
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(osError());
  if (sync == Sync::Durable && ::fsync(fd) != 0) return fail(osError());
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(osError());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(osError());

  if (sync == Sync::BestEffort) return {};
  // Make the rename itself durable; a folder that cannot be synced is no
  // reason to report a written file as failed.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace tarnwick::util
