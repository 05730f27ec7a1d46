#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "decode/frame.hpp"
#include "index/file.hpp"
#include "index/index.hpp"
#include "index/record.hpp"
#include "util/crypto.hpp"
#include "util/progress.hpp"

namespace tarnwick::index {
namespace {

// Every capture byte the reader consumes passes through here, so that the
// header can record the size, the full hash and the first and last 4096
// bytes without a second read.
class finger final : public util::ReadCloser {
 public:
  explicit finger(util::ReadCloser& r) : r_(r) {}

  Result<size_t> Read(std::span<uint8_t> dst) override {
    auto got = r_.Read(dst);
    if (!got || *got == 0) return got;
    see(dst.first(*got));
    return got;
  }

  // Reads what is left of the stream.
  void drain() {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      auto got = Read(buf);
      if (!got || *got == 0) return;
    }
  }

  int64_t n() const { return n_; }
  util::Digest full() { return h_.Final(); }
  util::Digest head() const {
    return util::SHA256(std::string_view(reinterpret_cast<const char*>(head_.data()), headLen_));
  }
  util::Digest tail() const {
    return util::SHA256(std::string_view(reinterpret_cast<const char*>(tail_.data()), tailLen_));
  }

 private:
  void see(std::span<const uint8_t> b) {
    n_ += static_cast<int64_t>(b.size());
    h_.Update(b);
    if (headLen_ < kFingerprintSpan) {
      size_t k = std::min(kFingerprintSpan - headLen_, b.size());
      std::memcpy(head_.data() + headLen_, b.data(), k);
      headLen_ += k;
    }
    if (b.size() >= kFingerprintSpan) {
      std::memcpy(tail_.data(), b.data() + b.size() - kFingerprintSpan, kFingerprintSpan);
      tailLen_ = kFingerprintSpan;
      return;
    }
    size_t keep = std::min(tailLen_, kFingerprintSpan - b.size());
    std::memmove(tail_.data(), tail_.data() + tailLen_ - keep, keep);
    std::memcpy(tail_.data() + keep, b.data(), b.size());
    tailLen_ = keep + b.size();
  }

  util::ReadCloser& r_;
  int64_t n_ = 0;
  util::SHA256Stream h_;
  std::array<uint8_t, kFingerprintSpan> head_{};
  size_t headLen_ = 0;
  std::array<uint8_t, kFingerprintSpan> tail_{};
  size_t tailLen_ = 0;
};

// Buffered sequential writer of records.
class recWriter {
 public:
  explicit recWriter(fileHandle& f) : f_(f) { buf_.reserve(kBuf); }
  Result<void> add(const uint8_t* rec, size_t n) {
    buf_.insert(buf_.end(), rec, rec + n);
    if (buf_.size() >= kBuf) return flush();
    return {};
  }
  Result<void> flush() {
    auto w = f_.writeAll(buf_);
    buf_.clear();
    return w;
  }

 private:
  static constexpr size_t kBuf = 1 << 20;
  fileHandle& f_;
  std::vector<uint8_t> buf_;
};

// SHA-256 of the header followed by the records as they are on disk.
Result<util::Digest> trailerOf(const fileHandle& f, std::span<const uint8_t> header, int64_t recordBytes) {
  util::SHA256Stream h;
  h.Update(header);
  std::vector<uint8_t> buf(1 << 20);
  int64_t off = static_cast<int64_t>(kHeaderSize);
  const int64_t end = off + recordBytes;
  while (off < end) {
    size_t want = static_cast<size_t>(std::min<int64_t>(end - off, static_cast<int64_t>(buf.size())));
    auto r = f.readAt(off, {buf.data(), want});
    if (!r) return Fail(r.error());
    h.Update(std::span<const uint8_t>(buf.data(), want));
    off += static_cast<int64_t>(want);
  }
  return h.Final();
}

constexpr std::string_view kTempInfix = ".tmp-";

// A fresh, unguessable temporary name beside the index.  The process id in
// it tells a later build whether the file's writer is still running.
std::string tempPath(const std::string& indexPath) {
  static std::mt19937_64 rng{std::random_device{}()};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "%.*s%ld-%016llx", int(kTempInfix.size()), kTempInfix.data(),
                static_cast<long>(::getpid()), static_cast<unsigned long long>(rng()));
  return indexPath + suffix;
}

// Removes "<index>.tmp-<pid>-..." files left by builds that were killed:
// regular files of this user whose process no longer exists.  Another
// user's files, links and the files of a running build stay.
void removeStaleTemps(const std::string& indexPath) {
  size_t slash = indexPath.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : indexPath.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? indexPath : indexPath.substr(slash + 1)) +
                             std::string(kTempInfix);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos) continue;
    long pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dash)) {
      if (c < '0' || c > '9' || pid > 1 << 22) {
        digits = false;
        break;
      }
      pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0) continue;
    if (pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlink(path.c_str());
  }
  ::closedir(d);
}

// An error of writing the index, naming the file the user asked for.
Error writeError(const std::string& indexPath, const Error& cause) {
  Error e = Error::Wrap("write " + indexPath + ": ", cause);
  e.kind = kKindIndexWrite;
  return e;
}

// writeStream into path; errors of the output name shown.
Result<Written> writeStreamAs(const std::string& capturePath, const std::string& path, const std::string& shown,
                              size_t recSize, bool stopAtV6) {
  if (recSize != kRecSize4 && recSize != kRecSize6) return Fail(std::string(kErrRecordSize));
  auto failWrite = [&](const Error& e) -> Result<Written> { return Fail(writeError(shown, e)); };
  util::ProgressLine* progress = util::ActiveProgress();
  if (progress) progress->Rewind();  // a second, wide pass reads the capture again
  auto stream = openCapture(capturePath);
  if (!stream) return Fail(stream.error());
  finger fp(**stream);
  auto reader = pcapio::Reader::Open(capturePath, fp);
  if (!reader) return Fail(reader.error());

  auto out = fileHandle::createNew(path);
  if (!out) return failWrite(out.error());
  const std::array<uint8_t, kHeaderSize> zeros{};
  if (auto w = out->writeAll(zeros); !w) return failWrite(w.error());

  Written res;
  recWriter writer(*out);
  pcapio::Packet p;
  decode::Frame f;
  rawRec raw;
  uint8_t rec[kRecSize6];
  for (;;) {
    auto more = (*reader)->Next(p);
    if (!more) {
      // A capture damaged further on still gets an index of what came before.
      if (res.count == 0) return Fail(more.error());
      res.stopped = more.error();
      break;
    }
    if (!*more) break;
    if (p.Stats) continue;
    if (progress) progress->Packet();
    if (res.count == std::numeric_limits<uint32_t>::max()) return Fail(std::string(kErrTooMany));
    decode::DecodeInto(p, {}, f);
    raw.number = static_cast<uint32_t>(p.Number);
    raw.offset = p.Offset;
    raw.nanos = timeNanos(p.TS);
    raw.sport = f.SrcPort;
    raw.dport = f.DstPort;
    raw.proto = f.Proto;
    raw.src = f.SrcIP;
    raw.dst = f.DstIP;
    if (encodeRaw(recSize, raw, false, rec)) {
      res.v6 = true;
      if (stopAtV6) return res;
    }
    if (auto w = writer.add(rec, recSize); !w) return failWrite(w.error());
    res.count++;
  }
  if (auto w = writer.flush(); !w) return failWrite(w.error());
  // The recorded size and tail cover the whole file even when the reader
  // stopped early (damage in the middle, bytes after a gzip member): the
  // index then still belongs to this exact file and is used, instead of
  // being found stale and rebuilt on every search.
  fp.drain();
  (void)(*reader)->Close();
  (void)(*stream)->Close();

  Header h;
  h.Stopped = res.stopped.has_value();
  h.RecSize = static_cast<uint16_t>(recSize);
  h.Count = static_cast<uint32_t>(res.count);
  h.CaptureSize = fp.n();
  h.Full = fp.full();
  h.Head = fp.head();
  h.Tail = fp.tail();
  const auto header = encodeHeader(h);
  if (auto w = out->writeAt(0, header); !w) return failWrite(w.error());
  const int64_t recordBytes = static_cast<int64_t>(res.count) * static_cast<int64_t>(recSize);
  auto trailer = trailerOf(*out, header, recordBytes);
  if (!trailer) return failWrite(trailer.error());
  if (auto w = out->writeAt(static_cast<int64_t>(kHeaderSize) + recordBytes, *trailer); !w)
    return failWrite(w.error());
  if (auto s = out->sync(); !s) return failWrite(s.error());
  if (auto c = out->close(); !c) return failWrite(c.error());
  return res;
}

}  // namespace

Result<Written> writeStream(const std::string& capturePath, const std::string& indexPath, size_t recSize,
                            bool stopAtV6) {
  return writeStreamAs(capturePath, indexPath, indexPath, recSize, stopAtV6);
}

Result<uint64_t> BuildStream(const std::string& capturePath, const std::string& indexPath, std::string* warning) {
  // The index is written beside its final name and renamed into place, so
  // that a failed or interrupted build never replaces a good index, and a
  // narrow first pass is never visible when the capture turns out to need
  // wide records.  Each pass writes a new, exclusively created file: in a
  // shared capture folder a link planted under a guessable name must not
  // be followed.
  removeStaleTemps(indexPath);
  std::string tmp;
  auto pass = [&](size_t recSize, bool stopAtV6) {
    if (!tmp.empty()) ::unlink(tmp.c_str());
    Result<Written> w;
    for (int attempt = 0; attempt < 8; attempt++) {
      tmp = tempPath(indexPath);
      w = writeStreamAs(capturePath, tmp, indexPath, recSize, stopAtV6);
      if (w || !w.error().IsKind(kKindExists)) break;
      tmp.clear();  // someone else's file: not ours to remove
    }
    return w;
  };
  auto fail = [&](const Error& e) -> Result<uint64_t> {
    if (!tmp.empty()) ::unlink(tmp.c_str());
    return Fail(e);
  };
  auto w = pass(kRecSize4, true);
  if (!w) return fail(w.error());
  if (w->v6) {
    w = pass(kRecSize6, false);
    if (!w) return fail(w.error());
  }
  // A rebuilt index keeps the mode of the one it replaces: one made readable
  // to a group in a shared capture folder must stay so.
  struct stat old;
  if (::lstat(indexPath.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::chmod(tmp.c_str(), old.st_mode & 07777);
  if (std::rename(tmp.c_str(), indexPath.c_str()) != 0) return fail(writeError(indexPath, Error(std::strerror(errno))));
  syncDir(indexPath);
  if (warning) *warning = w->stopped ? pcapio::StopWarning(capturePath, w->count, *w->stopped) : std::string();
  return w->count;
}

Result<Fingerprint> fingerprintsMatch(const std::string& capturePath, int64_t size, const util::Digest& head,
                                      const util::Digest& tail) {
  auto f = fileHandle::openRead(capturePath);
  if (!f) return Fail(f.error());
  auto cur = f->size();
  if (!cur) return Fail(cur.error());
  Fingerprint res;
  if (*cur != size) return res;

  std::array<uint8_t, kFingerprintSpan> buf;
  const size_t first = static_cast<size_t>(std::min<int64_t>(size, kFingerprintSpan));
  if (auto r = f->readAt(0, {buf.data(), first}); !r) return Fail(r.error());
  res.read += static_cast<int64_t>(first);
  auto digest = [&](size_t n) {
    return util::SHA256(std::string_view(reinterpret_cast<const char*>(buf.data()), n));
  };
  if (digest(first) != head) return res;
  // A capture of at most 4096 bytes is its own head and tail.
  size_t tailLen = first;
  if (size > static_cast<int64_t>(kFingerprintSpan)) {
    if (auto r = f->readAt(size - static_cast<int64_t>(kFingerprintSpan), buf); !r) return Fail(r.error());
    res.read += static_cast<int64_t>(kFingerprintSpan);
    tailLen = kFingerprintSpan;
  }
  res.match = digest(tailLen) == tail;
  return res;
}

}  // namespace tarnwick::index
