#include "util/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

namespace tarnwick::util {
namespace {

constexpr size_t kInputSize = 65536;
constexpr int kGzipWindow = 15 + 16;  // 32 KiB window, gzip wrapper only

class gzipStream final : public ReadCloser {
 public:
  explicit gzipStream(ReadCloser& src) : src_(src), in_(kInputSize) {}
  ~gzipStream() override {
    if (started_) inflateEnd(&zs_);
  }

  // Reads the first member's header, so that input that is not gzip fails
  // before any data is asked for.
  Result<void> start() {
    if (inflateInit2(&zs_, kGzipWindow) != Z_OK) return Fail("gzip: cannot start the decompressor");
    started_ = true;
    inflateGetHeader(&zs_, &head_);
    uint8_t none = 0;
    while (head_.done == 0) {
      if (zs_.avail_in == 0) {
        auto more = refill();
        if (!more) return Fail(more.error());
        if (!*more) return Fail(UnexpectedEOF());
      }
      // No room for output: inflate stops as soon as the header is parsed.
      zs_.next_out = &none;
      zs_.avail_out = 0;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(zlibError(rc));
    }
    return {};
  }

  Result<size_t> Read(std::span<uint8_t> dst) override {
    if (err_) return Fail(*err_);
    if (dst.empty() || done_) return size_t{0};
    const uInt room = static_cast<uInt>(std::min<size_t>(dst.size(), UINT_MAX));
    zs_.next_out = dst.data();
    zs_.avail_out = room;
    while (zs_.avail_out == room) {
      // Inflate first: it may hold output with no input left.
      int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc == Z_OK) continue;
      if (rc == Z_STREAM_END) {
        auto next = nextMember();
        if (!next) {
          err_ = next.error();
          break;
        }
        if (!*next) {
          done_ = true;
          break;
        }
        continue;
      }
      // No progress: more input is needed, and there must be some.
      if (rc == Z_BUF_ERROR && zs_.avail_in == 0) {
        auto more = refill();
        if (!more) {
          err_ = more.error();
          break;
        }
        if (!*more) {
          err_ = UnexpectedEOF();
          break;
        }
        continue;
      }
      err_ = zlibError(rc);
      break;
    }
    size_t got = room - zs_.avail_out;
    if (got == 0 && err_) return Fail(*err_);
    return got;
  }

 private:
  // Moves unread input to the front and reads more behind it; false when the
  // source has ended.
  Result<bool> refill() {
    if (srcEnded_) return false;
    size_t keep = zs_.avail_in;
    if (keep != 0) std::memmove(in_.data(), zs_.next_in, keep);
    zs_.next_in = in_.data();
    auto n = src_.Read(std::span(in_).subspan(keep));
    if (!n) return Fail(n.error());
    if (*n == 0) {
      srcEnded_ = true;
      return false;
    }
    zs_.avail_in = static_cast<uInt>(keep + *n);
    return true;
  }

  // Concatenated members read as one stream.  Whatever follows a member and
  // is not a gzip header (padding, junk) ends the stream quietly.
  Result<bool> nextMember() {
    while (zs_.avail_in < 2) {
      auto more = refill();
      if (!more) return Fail(more.error());
      if (!*more) return false;
    }
    if (zs_.next_in[0] != 0x1f || zs_.next_in[1] != 0x8b) return false;
    if (inflateReset(&zs_) != Z_OK) return Fail("gzip: cannot restart the decompressor");
    return true;
  }

  Error zlibError(int rc) const { return Error(std::string("gzip: ") + (zs_.msg ? zs_.msg : zError(rc))); }

  ReadCloser& src_;
  std::vector<uint8_t> in_;
  z_stream zs_{};
  gz_header head_{};
  bool started_ = false;
  bool srcEnded_ = false;
  bool done_ = false;
  std::optional<Error> err_;
};

class viewStream final : public ReadCloser {
 public:
  explicit viewStream(std::string_view data) : data_(data) {}
  Result<size_t> Read(std::span<uint8_t> dst) override {
    size_t n = std::min(dst.size(), data_.size());
    std::memcpy(dst.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

}  // namespace

Result<StreamPtr> GzipReader(ReadCloser& src) {
  auto gz = std::make_unique<gzipStream>(src);
  if (auto ok = gz->start(); !ok) return Fail(ok.error());
  return gz;
}

Result<std::string> Gunzip(std::string_view data, size_t limit) {
  viewStream src(data);
  auto gz = GzipReader(src);
  if (!gz) return Fail(gz.error());
  return ReadAll(**gz, limit);
}

std::string Gzip(std::string_view data, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out;
  std::vector<uint8_t> chunk(65536);
  size_t off = 0;
  int flush = Z_NO_FLUSH;
  do {
    size_t n = std::min<size_t>(data.size() - off, 1u << 30);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + off));
    zs.avail_in = static_cast<uInt>(n);
    off += n;
    flush = off == data.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = chunk.data();
      zs.avail_out = static_cast<uInt>(chunk.size());
      deflate(&zs, flush);
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  return out;
}

}  // namespace tarnwick::util
