#pragma once

// The one place where bytes become integers.
//
// Loads and stores work over spans, so that with checked standard-library
// indexing (_GLIBCXX_ASSERTIONS, on in the sanitizer and fuzz builds) a read
// past the data traps instead of quietly reading the next record of the
// read buffer.  Fixed headers check their length once and then index;
// anything with a length inside it (TLS vectors, SSH strings and
// name-lists, BER lengths, QUIC variable-length integers) is read through
// Cursor.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::util {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

inline uint16_t be16(Bytes b, size_t at = 0) { return uint16_t(b[at] << 8 | b[at + 1]); }
inline uint32_t be24(Bytes b, size_t at = 0) { return uint32_t(b[at]) << 16 | uint32_t(b[at + 1]) << 8 | b[at + 2]; }
inline uint32_t be32(Bytes b, size_t at = 0) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline uint64_t be64(Bytes b, size_t at = 0) { return uint64_t(be32(b, at)) << 32 | be32(b, at + 4); }
inline uint16_t le16(Bytes b, size_t at = 0) { return uint16_t(b[at] | b[at + 1] << 8); }
inline uint32_t le32(Bytes b, size_t at = 0) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint64_t le64(Bytes b, size_t at = 0) { return uint64_t(le32(b, at + 4)) << 32 | le32(b, at); }

inline void putBE16(MutableBytes b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
inline void putBE32(MutableBytes b, size_t at, uint32_t v) {
  putBE16(b, at, uint16_t(v >> 16));
  putBE16(b, at + 2, uint16_t(v));
}
inline void putBE64(MutableBytes b, size_t at, uint64_t v) {
  putBE32(b, at, uint32_t(v >> 32));
  putBE32(b, at + 4, uint32_t(v));
}
inline void putLE16(MutableBytes b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void putLE32(MutableBytes b, size_t at, uint32_t v) {
  putLE16(b, at, uint16_t(v));
  putLE16(b, at + 2, uint16_t(v >> 16));
}
inline void putLE64(MutableBytes b, size_t at, uint64_t v) {
  putLE32(b, at, uint32_t(v));
  putLE32(b, at + 4, uint32_t(v >> 32));
}

// Appending stores for byte strings being built (file headers, keys).
template <typename Out>
void appendBE16(Out& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
template <typename Out>
void appendBE32(Out& out, uint32_t v) {
  appendBE16(out, uint16_t(v >> 16));
  appendBE16(out, uint16_t(v));
}
template <typename Out>
void appendLE16(Out& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
template <typename Out>
void appendLE32(Out& out, uint32_t v) {
  appendLE16(out, uint16_t(v));
  appendLE16(out, uint16_t(v >> 16));
}
template <typename Out>
void appendLE64(Out& out, uint64_t v) {
  appendLE32(out, uint32_t(v));
  appendLE32(out, uint32_t(v >> 32));
}

inline std::string_view asText(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline Bytes asBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A checked reader over a span.  Every read says whether it fit; the first
// read that does not fit fails the cursor, and every later read on a failed
// cursor fails too and returns zero or an empty span, so a parser can read a
// whole structure and test ok() once at the end.  Lengths taken from the
// input are compared with what remains by subtraction, never by adding them
// to an offset.
class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(Bytes b) : b_(b) {}

  bool ok() const { return ok_; }
  bool empty() const { return !ok_ || at_ == b_.size(); }
  size_t remaining() const { return ok_ ? b_.size() - at_ : 0; }
  size_t offset() const { return at_; }
  // What has not been read yet.
  Bytes rest() const { return ok_ ? b_.subspan(at_) : Bytes{}; }
  // Marks the cursor failed, for a value that read fine but makes no sense.
  void fail() { ok_ = false; }

  bool u8(uint8_t& v) { return fixed(1, v, [](Bytes b) { return b[0]; }); }
  bool u16(uint16_t& v) { return fixed(2, v, [](Bytes b) { return be16(b); }); }
  bool u24(uint32_t& v) { return fixed(3, v, [](Bytes b) { return be24(b); }); }
  bool u32(uint32_t& v) { return fixed(4, v, [](Bytes b) { return be32(b); }); }
  bool u64(uint64_t& v) { return fixed(8, v, [](Bytes b) { return be64(b); }); }
  bool u16le(uint16_t& v) { return fixed(2, v, [](Bytes b) { return le16(b); }); }
  bool u32le(uint32_t& v) { return fixed(4, v, [](Bytes b) { return le32(b); }); }

  // The next n bytes.
  bool bytes(size_t n, Bytes& out) {
    out = {};
    if (!ok_ || n > b_.size() - at_) return ok_ = false;
    out = b_.subspan(at_, n);
    at_ += n;
    return true;
  }
  bool skip(size_t n) {
    Bytes ignored;
    return bytes(n, ignored);
  }
  // Looks at the next n bytes without reading them; fails nothing.
  bool peek(size_t n, Bytes& out) const {
    out = {};
    if (!ok_ || n > b_.size() - at_) return false;
    out = b_.subspan(at_, n);
    return true;
  }

  // Length-prefixed vectors (TLS opaque<0..2^8-1> and friends, SSH strings).
  bool vec8(Bytes& out) {
    uint8_t n = 0;
    return u8(n) && bytes(n, out);
  }
  bool vec16(Bytes& out) {
    uint16_t n = 0;
    return u16(n) && bytes(n, out);
  }
  bool vec24(Bytes& out) {
    uint32_t n = 0;
    return u24(n) && bytes(n, out);
  }
  bool vec32(Bytes& out) {
    uint32_t n = 0;
    return u32(n) && bytes(n, out);
  }
  // The same, as a cursor over the vector's contents.
  bool sub8(Cursor& out) { return subOf(&Cursor::vec8, out); }
  bool sub16(Cursor& out) { return subOf(&Cursor::vec16, out); }
  bool sub24(Cursor& out) { return subOf(&Cursor::vec24, out); }
  bool sub32(Cursor& out) { return subOf(&Cursor::vec32, out); }

  // A QUIC variable-length integer (RFC 9000 section 16): up to 2^62 - 1.
  bool varint(uint64_t& v) {
    v = 0;
    Bytes first;
    if (!peek(1, first)) return ok_ = false;
    size_t n = size_t(1) << (first[0] >> 6);
    Bytes all;
    if (!bytes(n, all)) return false;
    v = all[0] & 0x3F;
    for (size_t i = 1; i < n; i++) v = v << 8 | all[i];
    return true;
  }

  // A BER/DER tag and length (X.690 8.1.2-8.1.3): single-byte tags (the
  // high-tag-number form fails the cursor), short and definite long form
  // lengths of up to 8 length bytes.  The indefinite form fails.  The length
  // is checked against what remains.
  bool berHeader(uint8_t& tag, size_t& length) {
    tag = 0;
    length = 0;
    uint8_t first = 0;
    if (!u8(tag)) return false;
    if ((tag & 0x1F) == 0x1F) return ok_ = false;
    if (!u8(first)) return false;
    if (first < 0x80) {
      length = first;
    } else {
      size_t n = first & 0x7F;
      if (n == 0 || n > 8) return ok_ = false;
      Bytes lb;
      if (!bytes(n, lb)) return false;
      uint64_t v = 0;
      for (uint8_t x : lb) v = v << 8 | x;
      if (v > b_.size() - at_) return ok_ = false;
      length = size_t(v);
    }
    if (length > b_.size() - at_) return ok_ = false;
    return true;
  }
  // A whole BER element: tag and contents.
  bool ber(uint8_t& tag, Bytes& contents) {
    size_t n = 0;
    contents = {};
    return berHeader(tag, n) && bytes(n, contents);
  }

 private:
  template <typename T, typename F>
  bool fixed(size_t n, T& v, F load) {
    v = 0;
    Bytes b;
    if (!bytes(n, b)) return false;
    v = T(load(b));
    return true;
  }
  bool subOf(bool (Cursor::*vec)(Bytes&), Cursor& out) {
    Bytes b;
    bool fit = (this->*vec)(b);
    out = Cursor(b);
    if (!fit) out.ok_ = false;
    return fit;
  }

  Bytes b_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace tarnwick::util
