#include "util/gzip.hpp"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::util {
namespace {

constexpr size_t kInputSize = 65536;
// Room in front of the unread input for the few bytes that the inflater had
// taken in beyond the end of a member's deflate data.
constexpr size_t kPutBack = 8;
constexpr int kGzipWindow = 15 + 16;  // 32 KiB window, gzip wrapper only

// ISA-L inflates the deflate data of each member, several times faster than
// zlib.  zlib still reads every member header, fed one byte per call so that
// it stops exactly where the deflate data begins: the header checks and
// their texts, and what the first call sees, stay zlib's own.  The trailer
// is checked here, as zlib checks it: the CRC once its four bytes are there,
// then the length.
class gzipStream final : public ReadCloser {
 public:
  explicit gzipStream(ReadCloser& src)
      : src_(src), in_(kPutBack + kInputSize), next_(in_.data() + kPutBack), isal_(std::make_unique<inflate_state>()) {
    isal_inflate_init(isal_.get());
  }
  ~gzipStream() override {
    if (started_) inflateEnd(&zs_);
  }

  // Reads the first member's header, so that input that is not gzip fails
  // before any data is asked for.  Like zlib on its own, the decompressor
  // then looks at what input it already holds as far as it can without
  // producing output, and a broken first block fails here too.
  Result<void> start() {
    if (inflateInit2(&zs_, kGzipWindow) != Z_OK) return Fail("gzip: cannot start the decompressor");
    started_ = true;
    if (auto ok = readHeader(); !ok) return ok;
    uint8_t none = 0;
    zs_.next_in = next_;
    zs_.avail_in = static_cast<uInt>(avail_);
    zs_.next_out = &none;
    zs_.avail_out = 0;
    int rc = inflate(&zs_, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) return Fail(zlibError(rc));
    return {};
  }

  Result<size_t> Read(std::span<uint8_t> dst) override {
    if (err_) return Fail(*err_);
    if (dst.empty() || done_) return size_t{0};
    inflate_state& s = *isal_;
    const uint32_t room = static_cast<uint32_t>(std::min<size_t>(dst.size(), UINT32_MAX));
    s.next_out = dst.data();
    s.avail_out = room;
    while (s.avail_out == room && !err_) {
      const uint32_t before = s.avail_in = static_cast<uint32_t>(avail_);
      s.next_in = next_;
      int rc = isal_inflate(&s);
      next_ = s.next_in;
      avail_ = s.avail_in;
      if (rc < 0) {
        err_ = isalError(rc);
        break;
      }
      if (s.block_state == ISAL_BLOCK_FINISH) {
        if (auto end = endMember(); !end) {
          err_ = end.error();
        } else if (!*end) {
          done_ = true;
          break;
        }
        continue;
      }
      if (s.avail_out != room) break;
      // Nothing came out and all input was taken in: more is needed, and
      // there must be some.
      if (avail_ == 0 || s.avail_in == before) {
        auto more = refill();
        if (!more) {
          err_ = more.error();
        } else if (!*more && (avail_ == 0 || s.avail_in == before)) {
          err_ = UnexpectedEOF();
        }
      }
    }
    size_t got = room - s.avail_out;
    if (got == 0 && err_) return Fail(*err_);
    return got;
  }

 private:
  // Moves unread input to the front and reads more behind it; false when the
  // source has ended.
  Result<bool> refill() {
    if (srcEnded_) return false;
    uint8_t* front = in_.data() + kPutBack;
    size_t keep = avail_;
    if (keep != 0 && next_ != front) std::memmove(front, next_, keep);
    next_ = front;
    auto n = src_.Read(std::span(front + keep, kInputSize - keep));
    if (!n) return Fail(n.error());
    if (*n == 0) {
      srcEnded_ = true;
      return false;
    }
    avail_ = keep + *n;
    return true;
  }

  // At least n unread bytes; false when the source ends first.
  Result<bool> have(size_t n) {
    while (avail_ < n) {
      auto more = refill();
      if (!more) return Fail(more.error());
      if (!*more) return false;
    }
    return true;
  }

  // zlib parses the header of the member that starts at the next byte and
  // the inflater is made ready for its data.
  Result<void> readHeader() {
    if (inflateReset(&zs_) != Z_OK) return Fail("gzip: cannot restart the decompressor");
    gz_header head{};
    inflateGetHeader(&zs_, &head);
    uint8_t none = 0;
    while (head.done == 0) {
      auto more = have(1);
      if (!more) return Fail(more.error());
      if (!*more) return Fail(UnexpectedEOF());
      zs_.next_in = next_;
      zs_.avail_in = 1;
      zs_.next_out = &none;
      zs_.avail_out = 0;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      next_ += 1 - zs_.avail_in;
      avail_ -= 1 - zs_.avail_in;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(zlibError(rc));
    }
    isal_inflate_reset(isal_.get());
    isal_->crc_flag = ISAL_GZIP_NO_HDR;
    return {};
  }

  // The deflate data of a member has ended: checks its trailer and moves to
  // the next member.  False when no member follows.
  Result<bool> endMember() {
    inflate_state& s = *isal_;
    // The bits the inflater holds beyond the deflate data are the padding of
    // its last byte and whole bytes after it, which go back to the input.
    size_t back = size_t(s.read_in_length) / 8;
    uint64_t bits = s.read_in >> (s.read_in_length % 8);
    if (size_t(next_ - in_.data()) < back) {
      std::memmove(in_.data() + kPutBack, next_, avail_);
      next_ = in_.data() + kPutBack;
    }
    next_ -= back;
    avail_ += back;
    for (size_t i = 0; i < back; i++) next_[i] = uint8_t(bits >> (8 * i));
    s.read_in = 0;
    s.read_in_length = 0;

    auto crc = have(4);
    if (!crc) return Fail(crc.error());
    if (!*crc) return Fail(UnexpectedEOF());
    if (le32(next_) != s.crc) return Fail("gzip: incorrect data check");
    next_ += 4;
    avail_ -= 4;
    auto len = have(4);
    if (!len) return Fail(len.error());
    if (!*len) return Fail(UnexpectedEOF());
    if (le32(next_) != s.total_out) return Fail("gzip: incorrect length check");
    next_ += 4;
    avail_ -= 4;
    return nextMember();
  }

  // Concatenated members read as one stream.  Whatever follows a member and
  // is not a gzip header (padding, junk) ends the stream quietly.
  Result<bool> nextMember() {
    auto more = have(2);
    if (!more) return Fail(more.error());
    if (!*more) return false;
    if (next_[0] != 0x1f || next_[1] != 0x8b) return false;
    if (auto ok = readHeader(); !ok) return Fail(ok.error());
    return true;
  }

  static uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }

  Error zlibError(int rc) const { return Error(std::string("gzip: ") + (zs_.msg ? zs_.msg : zError(rc))); }
  // zlib's words for the same faults.
  static Error isalError(int rc) {
    switch (rc) {
      case ISAL_INVALID_BLOCK:
        return Error("gzip: invalid block type");
      case ISAL_INVALID_SYMBOL:
        return Error("gzip: invalid literal/length code");
      case ISAL_INVALID_LOOKBACK:
        return Error("gzip: invalid distance too far back");
      default:
        return Error("gzip: data error");
    }
  }

  ReadCloser& src_;
  std::vector<uint8_t> in_;
  uint8_t* next_;     // unread input
  size_t avail_ = 0;  // bytes at next_
  z_stream zs_{};
  std::unique_ptr<inflate_state> isal_;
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
