#include "util/gzip.hpp"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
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
// A member is kept, compressed, while it is no larger than this, so that
// zlib can read it again where ISA-L and zlib would differ.
constexpr size_t kRetainLimit = size_t(4) << 20;
constexpr int kGzipWindow = 15 + 16;  // 32 KiB window, gzip wrapper only

// ISA-L inflates the deflate data of each member, several times faster than
// zlib, and zlib does the rest, so that every stream reads as zlib reads it:
//  - zlib reads every member header, fed one byte per call so that it stops
//    exactly where the deflate data begins;
//  - the trailer is checked here as zlib checks it: the CRC once its four
//    bytes are there, then the length;
//  - ISA-L gives coarser verdicts on broken deflate data, and where the input
//    ends inside a member it may leave the last few bytes that zlib would
//    still give undecoded.  Then zlib reads the member again from its kept
//    start, passes over what was already given and finishes it.  Past
//    kRetainLimit a member is not kept, and ISA-L's reading of it stands.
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
    dst = dst.first(std::min<size_t>(dst.size(), UINT32_MAX));
    size_t got = 0;
    while (got == 0 && !err_ && !done_) got = zlibReads_ ? readZlib(dst) : readIsal(dst);
    if (got == 0 && err_) return Fail(*err_);
    return got;
  }

 private:
  // One call of ISA-L.  Its output of a call that fails is left for zlib to
  // give again, where the member was kept.
  size_t readIsal(std::span<uint8_t> dst) {
    inflate_state& s = *isal_;
    s.next_out = dst.data();
    s.avail_out = static_cast<uint32_t>(dst.size());
    s.next_in = next_;
    s.avail_in = static_cast<uint32_t>(avail_);
    const auto stateBefore = s.block_state;
    int rc = isal_inflate(&s);
    size_t got = dst.size() - s.avail_out;
    // A call that fails may leave its input position anywhere, even before
    // where it started: what it took in is not counted, and zlib reads the
    // member from its kept start up to the input not yet passed over.
    const auto at = reinterpret_cast<uintptr_t>(s.next_in), from = reinterpret_cast<uintptr_t>(next_);
    if (rc < 0 || at < from || at > from + avail_) {
      if (retaining_) return handOver();
      err_ = isalError(rc);
      return got;
    }
    const size_t used = at - from;
    consume(used);
    if (s.block_state == ISAL_BLOCK_FINISH) {
      auto end = endMember();
      if (!end)
        err_ = end.error();
      else if (*end == memberEnd::handedOver)
        return 0;
      else if (*end == memberEnd::last)
        done_ = true;
      return got;
    }
    memberOut_ += got;
    if (got != 0 || s.block_state != stateBefore || (used != 0 && avail_ != 0)) return got;
    // Nothing came out and the input left does not take ISA-L further: more
    // is needed, and there must be some.  Where the input ends, or fails,
    // zlib reads the member again: it may still find bytes in what is there.
    auto more = avail_ < kInputSize ? refill() : Result<bool>(false);
    if (more && *more) return 0;
    if (retaining_) return handOver();
    if (!more)
      err_ = more.error();
    else
      err_ = UnexpectedEOF();
    return 0;
  }

  // zlib reads the member again from its start, passing over what ISA-L
  // gave of it.
  size_t handOver() {
    std::vector<uint8_t> joined(kPutBack + member_.size() + avail_);
    std::memcpy(joined.data() + kPutBack, member_.data(), member_.size());
    if (avail_ != 0) std::memcpy(joined.data() + kPutBack + member_.size(), next_, avail_);
    avail_ += member_.size();
    in_.swap(joined);
    next_ = in_.data() + kPutBack;
    member_ = {};
    retaining_ = false;
    if (inflateReset(&zs_) != Z_OK) {
      err_ = Error("gzip: cannot restart the decompressor");
      return 0;
    }
    zlibReads_ = true;
    skip_ = memberOut_;
    return 0;
  }

  // zlib's reading of a member handed over, as far as one call goes.
  size_t readZlib(std::span<uint8_t> dst) {
    uint8_t scratch[4096];
    std::span<uint8_t> out = dst;
    if (skip_ != 0) out = std::span(scratch, std::min<size_t>(sizeof scratch, skip_));
    zs_.next_in = next_;
    zs_.avail_in = static_cast<uInt>(avail_);
    zs_.next_out = out.data();
    zs_.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&zs_, Z_NO_FLUSH);
    next_ = zs_.next_in;
    avail_ = zs_.avail_in;
    size_t got = out.size() - zs_.avail_out;
    if (skip_ != 0) {
      skip_ -= got;
      got = 0;
    }
    if (rc == Z_OK) return got;
    if (rc == Z_STREAM_END) {
      zlibReads_ = false;
      if (skip_ != 0) {
        // ISA-L gave more of this member than zlib finds in it.
        err_ = Error("gzip: incorrect length check");
        return got;
      }
      auto next = nextMember();
      if (!next)
        err_ = next.error();
      else if (!*next)
        done_ = true;
      return got;
    }
    if (rc == Z_BUF_ERROR && avail_ == 0) {
      auto more = refill();
      if (!more)
        err_ = more.error();
      else if (!*more)
        err_ = UnexpectedEOF();
      return got;
    }
    err_ = zlibError(rc);
    return got;
  }

  // Moves unread input to the front and reads more behind it; false when the
  // source has ended.
  Result<bool> refill() {
    if (srcEnded_) return false;
    size_t keep = avail_;
    if (in_.size() > kPutBack + kInputSize) {
      // A member handed over to zlib has been read: back to the usual size.
      std::vector<uint8_t> usual(kPutBack + kInputSize);
      std::memcpy(usual.data() + kPutBack, next_, keep);
      in_.swap(usual);
    } else if (keep != 0 && next_ != in_.data() + kPutBack) {
      std::memmove(in_.data() + kPutBack, next_, keep);
    }
    next_ = in_.data() + kPutBack;
    auto n = src_.Read(std::span(next_ + keep, kInputSize - keep));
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

  // Passes over n bytes of input, kept while the member is kept.
  void consume(size_t n) {
    if (retaining_) {
      if (member_.size() + n <= kRetainLimit) {
        member_.insert(member_.end(), next_, next_ + n);
      } else {
        member_ = {};
        retaining_ = false;
      }
    }
    next_ += n;
    avail_ -= n;
  }

  // zlib parses the header of the member that starts at the next byte and
  // the inflater is made ready for its data.
  Result<void> readHeader() {
    member_.clear();
    retaining_ = true;
    memberOut_ = 0;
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
      consume(1 - zs_.avail_in);
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(zlibError(rc));
    }
    isal_inflate_reset(isal_.get());
    isal_->crc_flag = ISAL_GZIP_NO_HDR;
    return {};
  }

  enum class memberEnd { next, last, handedOver };

  // The deflate data of a member has ended: checks its trailer and moves to
  // the next member.  A member that fails the check and was kept is handed
  // over to zlib, which may find an earlier fault in it.
  Result<memberEnd> endMember() {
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
    if (retaining_) member_.resize(member_.size() - back);
    s.read_in = 0;
    s.read_in_length = 0;

    // An empty member's trailer is eight zero bytes, the likeliest garbage
    // after damaged data: a kept member that gave nothing is read again by
    // zlib, whose verdict on its blocks is stricter, so that the reading does
    // not depend on how much input was at hand when the member started.
    const bool checkedByTrailer = s.total_out != 0 || !retaining_;
    auto crc = have(4);
    if (!crc) return Fail(crc.error());
    if (checkedByTrailer && *crc && le32(next_) == s.crc) {
      auto len = have(8);
      if (!len) return Fail(len.error());
      if (*len && le32(next_ + 4) == s.total_out) {
        next_ += 8;
        avail_ -= 8;
        auto more = nextMember();
        if (!more) return Fail(more.error());
        return *more ? memberEnd::next : memberEnd::last;
      }
      if (!retaining_) return Fail(*len ? Error("gzip: incorrect length check") : UnexpectedEOF());
    } else if (!retaining_) {
      return Fail(*crc ? Error("gzip: incorrect data check") : UnexpectedEOF());
    }
    handOver();
    return memberEnd::handedOver;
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
  // zlib's nearest words, for a member too large to have been kept.
  static Error isalError(int rc) {
    switch (rc) {
      case ISAL_INVALID_BLOCK:
        return Error("gzip: invalid block type");
      case ISAL_INVALID_SYMBOL:
        return Error("gzip: invalid literal/length code");
      case ISAL_INVALID_LOOKBACK:
        return Error("gzip: invalid distance too far back");
      default:
        return Error("gzip: invalid deflate data");
    }
  }

  ReadCloser& src_;
  std::vector<uint8_t> in_;
  uint8_t* next_;     // unread input
  size_t avail_ = 0;  // bytes at next_
  z_stream zs_{};
  std::unique_ptr<inflate_state> isal_;
  std::vector<uint8_t> member_;  // the current member as far as it was read, while kept
  bool retaining_ = false;
  uint64_t memberOut_ = 0;  // bytes ISA-L gave of the current member
  bool zlibReads_ = false;  // the current member was handed over to zlib
  uint64_t skip_ = 0;       // bytes zlib passes over before giving any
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
