/*
 * Converts between decoded packets, Rec values and the fixed little-endian bytes of the index, and
 * does the same for the index header. recOfInto makes a Rec from a packet, encodeRec hands one to
 * encodeRaw as a rawRec for the byte layout, and decodeRec checks and reads those bytes back.
 * Scanned and stored records go through the same limits, a saturated time and no text for a zero
 * address.
 */
#include "index/record.hpp"

#include <algorithm>
#include <limits>

#include "decode/frame.hpp"
#include "index/index.hpp"

namespace tarnwick::index {
namespace {

bool allZero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

// The stored form of an address in a field of 4 or 16 bytes; zeros when it
// does not fit.
void storeAddr(const util::IPAddr& a, std::span<uint8_t> field) {
  std::fill(field.begin(), field.end(), uint8_t{0});
  if (a.empty()) return;
  if (field.size() == 4) {
    if (a.IsV4()) std::copy_n(a.V4().begin(), 4, field.begin());
    return;
  }
  if (a.IsV4()) {
    field[10] = 0xff;
    field[11] = 0xff;
    std::copy_n(a.V4().begin(), 4, field.begin() + 12);
    return;
  }
  std::copy_n(a.b.begin(), 16, field.begin());
}

// A stored address of zero bytes, or 0.0.0.0 in its IPv4-mapped form: it
// cannot be told from a missing address, so it reads back as none.
bool zeroStored(std::span<const uint8_t> field) {
  if (allZero(field)) return true;
  return field.size() == 16 && allZero(field.first(10)) && field[10] == 0xff && field[11] == 0xff &&
         allZero(field.subspan(12));
}

void addrText(std::span<const uint8_t> field, std::string& out) {
  out.clear();
  if (zeroStored(field)) return;
  util::AppendIP(out, util::IPAddr::From(field));
}

// The text of a decoded address as an index record gives it back, so that a
// scan and an index answer alike.
void frameAddrText(const util::IPAddr& a, std::string& out) {
  out.clear();
  if (zeroAddr(a)) return;
  util::AppendIP(out, a);
}

}  // namespace

bool zeroAddr(const util::IPAddr& a) {
  if (a.empty()) return true;
  if (a.IsV4()) return allZero(a.V4());
  return allZero(a.bytes());
}

int64_t timeNanos(const util::Time& t) {
  // The product can exceed 64 bits, so it is formed in 128 and then capped: 9223372037 seconds
  // would be 9223372037000000000 ns, above the int64_t maximum of 9223372036854775807.
  __int128 v = static_cast<__int128>(t.sec) * 1000000000 + t.nsec;
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

util::Time timeFromNanos(int64_t ns) { return util::Time::Unix(0, ns); }

std::array<uint8_t, kHeaderSize> encodeHeader(const Header& h) {
  std::array<uint8_t, kHeaderSize> b{};
  std::copy(kMagic.begin(), kMagic.end(), b.begin());
  b[7] = h.Stopped ? 1 : 0;
  util::putLE16(b, 8, h.RecSize);
  util::putLE32(b, 12, h.Count);
  util::putLE64(b, 16, static_cast<uint64_t>(h.CaptureSize));
  // The three 32-byte digests start at 24, 56 and 88 and end exactly at kHeaderSize, 120.
  // decodeHeader reads the same offsets, so both change together.
  std::copy(h.Full.begin(), h.Full.end(), b.begin() + 24);
  std::copy(h.Head.begin(), h.Head.end(), b.begin() + 56);
  std::copy(h.Tail.begin(), h.Tail.end(), b.begin() + 88);
  return b;
}

Result<Header> decodeHeader(std::span<const uint8_t> b) {
  // The length is tested first, which keeps the comparison and every fixed offset below inside b.
  if (b.size() < kHeaderSize || !std::equal(kMagic.begin(), kMagic.end(), b.begin())) return Fail(std::string(kErrMagic));
  Header h;
  h.Stopped = b[7] == 1;
  h.RecSize = util::le16(b, 8);
  if (h.RecSize != kRecSize4 && h.RecSize != kRecSize6) return Fail(std::string(kErrRecordSize));
  h.Count = util::le32(b, 12);
  h.CaptureSize = static_cast<int64_t>(util::le64(b, 16));
  std::copy_n(b.begin() + 24, 32, h.Full.begin());
  std::copy_n(b.begin() + 56, 32, h.Head.begin());
  std::copy_n(b.begin() + 88, 32, h.Tail.begin());
  return h;
}

// Returns whether the packet needs wide records. In a 40-byte record an IPv6 address is stored as
// zeros, and the result is the caller's sign that this happened. out must hold at least recSize
// bytes.
bool encodeRaw(size_t recSize, const rawRec& r, bool v6, std::span<uint8_t> out) {
  out = out.first(recSize);
  // Clears what a reused buffer held: the checksum also covers gaps, such as bytes 30 to 41 of a
  // 64-byte record with IPv4 addresses.
  std::fill(out.begin(), out.end(), uint8_t{0});
  util::putLE32(out, 0, r.number);
  util::putLE64(out, 4, static_cast<uint64_t>(r.offset));
  util::putLE64(out, 12, static_cast<uint64_t>(r.nanos));
  util::putLE16(out, 20, r.sport);
  util::putLE16(out, 22, r.dport);
  out[24] = r.proto;
  bool wide = v6 || wideAddr(r.src) || wideAddr(r.dst);
  if (recSize == kRecSize4) {
    out[25] = 4;
    storeAddr(r.src, out.subspan(26, 4));
    storeAddr(r.dst, out.subspan(30, 4));
    // Computed last, over the finished bytes 0 to 33; a field changed after this would make
    // decodeRec reject the record.
    util::putLE32(out, 34, util::CRC32(out.first(34)));
    return wide;
  }
  // One family byte serves both addresses, so an IPv4 address beside an IPv6 one is stored mapped
  // in 16 bytes.
  if (wide) {
    out[25] = 6;
    storeAddr(r.src, out.subspan(26, 16));
    storeAddr(r.dst, out.subspan(42, 16));
  } else {
    out[25] = 4;
    storeAddr(r.src, out.subspan(26, 4));
    storeAddr(r.dst, out.subspan(42, 4));
  }
  util::putLE32(out, 58, util::CRC32(out.first(58)));
  return wide;
}

void encodeRec(size_t recSize, const Rec& r, bool v6, std::span<uint8_t> out) {
  rawRec raw;
  raw.number = r.Number;
  raw.offset = r.Offset;
  raw.nanos = timeNanos(r.TS);
  raw.sport = r.Sport;
  raw.dport = r.Dport;
  raw.proto = r.Proto;
  if (!util::ParseIP(r.Src, raw.src)) raw.src = {};
  if (!util::ParseIP(r.Dst, raw.dst)) raw.dst = {};
  encodeRaw(recSize, raw, v6, out);
}

bool decodeRec(std::span<const uint8_t> b, Rec& out) {
  if (b.size() < kRecSize4) return false;
  const uint8_t family = b[25];
  size_t sumAt;
  if (family == 6) {
    if (b.size() < kRecSize6) return false;
    sumAt = 58;
  } else {
    // A family 4 record may be 40 or 64 bytes long, and only the length of b tells which. b must
    // therefore be the slice of one record, not the rest of a larger buffer.
    sumAt = b.size() >= kRecSize6 ? 58 : 34;
  }
  if (util::le32(b, sumAt) != util::CRC32(b.first(sumAt))) return false;

  // out is written only from here on, so a rejected record leaves it as it was.
  out.Number = util::le32(b, 0);
  out.Offset = static_cast<int64_t>(util::le64(b, 4));
  out.TS = timeFromNanos(static_cast<int64_t>(util::le64(b, 12)));
  out.Sport = util::le16(b, 20);
  out.Dport = util::le16(b, 22);
  out.Proto = b[24];
  std::span<const uint8_t> src, dst;
  if (family == 6) {
    src = b.subspan(26, 16);
    dst = b.subspan(42, 16);
  } else if (sumAt == 58) {
    src = b.subspan(26, 4);
    // The destination keeps its place at 42 in a wide record, even when the source takes just four
    // bytes.
    dst = b.subspan(42, 4);
  } else {
    src = b.subspan(26, 4);
    dst = b.subspan(30, 4);
  }
  addrText(src, out.Src);
  addrText(dst, out.Dst);
  return true;
}

void putRaw(std::span<uint8_t> dst, std::string_view addr) {
  util::IPAddr a;
  if (!util::ParseIP(addr, a)) a = {};
  storeAddr(a, dst);
}

std::string getRaw(std::span<const uint8_t> b, int family) {
  std::string out;
  const size_t n = family == 6 ? 16 : 4;
  if (b.size() >= n) addrText(b.first(n), out);
  return out;
}

bool is6(std::string_view addr) {
  util::IPAddr a;
  return util::ParseIP(addr, a) && wideAddr(a);
}

bool recOfInto(const pcapio::Packet& p, decode::Frame& f, Rec& out) {
  decode::DecodeInto(p, {}, f);
  out.Number = static_cast<uint32_t>(p.Number);
  out.Offset = p.Offset;
  // The round trip through nanoseconds gives a scanned record the same capped time that an index
  // would return.
  out.TS = timeFromNanos(timeNanos(p.TS));
  out.Sport = f.SrcPort;
  out.Dport = f.DstPort;
  out.Proto = f.Proto;
  frameAddrText(f.SrcIP, out.Src);
  frameAddrText(f.DstIP, out.Dst);
  return wideAddr(f.SrcIP) || wideAddr(f.DstIP);
}

}  // namespace tarnwick::index
