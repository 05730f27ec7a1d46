#include "decode/parse.hpp"

#include <immintrin.h>

#include <bit>
#include <cstring>

namespace tarnwick::decode {

namespace {

void parseTCP(Bytes data, Frame& f, bool whole, size_t declared) {
  if (data.size() < 14) {
    f.Truncated = true;
    f.Payload = data;
    return;
  }
  f.SrcPort = be16(data, 0);
  f.DstPort = be16(data, 2);
  f.Seq = be32(data, 4);
  f.Ack = be32(data, 8);
  f.TCPFlags = data[13];
  if (data.size() >= 16) f.Window = be16(data, 14);

  size_t headerLen = size_t(data[12] >> 4) * 4;
  if (headerLen < 20 || headerLen > data.size()) {
    f.Truncated = true;
    return;
  }
  f.Payload = data.subspan(headerLen);
  f.WirePayloadLen = int(declared != SIZE_MAX && declared >= data.size() ? declared - headerLen : f.Payload.size());
  if (headerLen > 20) parseTCPOpts(data.subspan(20, headerLen - 20), f);
  // Only IPv4 sums are checked; a segment cut short cannot be.
  if (!f.SkipTCPSum && !f.Truncated && whole && f.SrcIP.IsV4() && f.DstIP.IsV4()) {
    f.TCPSumChecked = true;
    f.TCPSumOK = tcpSumOK(f.SrcIP.V4(), f.DstIP.V4(), data);
  }
}

void parseUDP(Bytes data, Frame& f) {
  if (data.size() < 8) {
    f.Truncated = true;
    f.Payload = data;
    return;
  }
  f.SrcPort = be16(data, 0);
  f.DstPort = be16(data, 2);
  f.Payload = data.subspan(8);
}

}  // namespace

void parseL4(Bytes data, Frame& f, bool whole, size_t declared) {
  switch (f.Proto) {
    case util::kProtoTCP:
      parseTCP(data, f, whole, declared);
      return;
    case util::kProtoUDP:
      parseUDP(data, f);
      return;
    default:
      f.Payload = data;
  }
}

void parseTCPOpts(Bytes opts, Frame& f) {
  size_t i = 0;
  while (i < opts.size()) {
    uint8_t kind = opts[i];
    if (kind == 0) return;
    if (kind == 1) {
      i++;
      continue;
    }
    if (i + 1 >= opts.size()) return;
    size_t len = opts[i + 1];
    if (len < 2 || i + len > opts.size()) return;
    if (kind == 3 && len == 3) {
      f.WScale = opts[i + 2];
    } else if (kind == 5) {
      for (size_t at = i + 2; at + 8 <= i + len; at += 8) {
        TCPSack s;
        s.Left = be32(opts, at);
        s.Right = be32(opts, at + 4);
        f.SACK.push_back(s);
      }
    }
    i += len;
  }
}

// A one's-complement sum does not depend on byte order (RFC 1071): native
// 64-bit words added with end-around carry, folded to 16 bits and byte
// swapped on a little-endian host, give the same foldSum as 16-bit
// big-endian words (2^16, 2^32 and 2^64 are all 1 modulo 0xFFFF).  The part
// added to sum is at most 0xFFFF and is zero only when every byte is.
namespace {

uint64_t addCarry(uint64_t acc, uint64_t w) {
  uint64_t r;
  return __builtin_add_overflow(acc, w, &r) ? r + 1 : r;
}

// Native words, each load checked against the span it comes from.
template <typename W>
W loadWord(Bytes data, size_t at) {
  W w = 0;
  std::memcpy(&w, data.subspan(at, sizeof(W)).data(), sizeof(W));
  return w;
}

// The bytes from i on added to a, then folded and added to sum.
uint64_t finishSum(Bytes data, size_t i, uint64_t a, uint64_t sum) {
  const size_t n = data.size();
  for (; n - i >= 8; i += 8) a = addCarry(a, loadWord<uint64_t>(data, i));
  if (n - i >= 4) {
    a = addCarry(a, loadWord<uint32_t>(data, i));
    i += 4;
  }
  if (n - i >= 2) {
    a = addCarry(a, loadWord<uint16_t>(data, i));
    i += 2;
  }
  // An odd last byte is the first byte of a word padded with zero.
  if (n - i == 1) {
    uint16_t w = 0;
    std::memcpy(&w, data.subspan(i, 1).data(), 1);
    a = addCarry(a, w);
  }
  a = (a & 0xFFFFFFFF) + (a >> 32);
  a = (a & 0xFFFFFFFF) + (a >> 32);
  a = (a & 0xFFFF) + (a >> 16);
  a = (a & 0xFFFF) + (a >> 16);
  if constexpr (std::endian::native == std::endian::little) a = uint16_t(a << 8 | a >> 8);
  return sum + a;
}

}  // namespace

uint64_t sumWordsByWords(Bytes data, uint64_t sum) {
  const size_t n = data.size();
  size_t i = 0;
  // Two chains of carries run side by side.
  uint64_t a = 0, b = 0;
  for (; n - i >= 32; i += 32) {
    a = addCarry(a, loadWord<uint64_t>(data, i));
    b = addCarry(b, loadWord<uint64_t>(data, i + 8));
    a = addCarry(a, loadWord<uint64_t>(data, i + 16));
    b = addCarry(b, loadWord<uint64_t>(data, i + 24));
  }
  return finishSum(data, i, addCarry(a, b), sum);
}

// Native 32-bit words widened into 64-bit lanes: plain additions without
// carries, which the vector unit does four at a time.  A lane takes at most
// 2^33 per 64 bytes, so a block of 2^30 bytes cannot overflow it; the
// lanes are folded into the carry chain after each block.
namespace {

__attribute__((target("avx2"))) __m256i load32(Bytes data, size_t at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data.subspan(at, 32).data()));
}

}  // namespace

__attribute__((target("avx2"))) uint64_t sumWordsAVX2(Bytes data, uint64_t sum) {
  constexpr size_t kBlock = size_t(1) << 30;
  const size_t n = data.size();
  size_t i = 0;
  uint64_t a = 0;
  const __m256i zero = _mm256_setzero_si256();
  while (n - i >= 32) {
    __m256i x = zero, y = zero;
    const size_t stop = n - i > kBlock ? i + kBlock : n;
    for (; stop - i >= 64; i += 64) {
      __m256i v = load32(data, i), w = load32(data, i + 32);
      x = _mm256_add_epi64(x, _mm256_unpacklo_epi32(v, zero));
      y = _mm256_add_epi64(y, _mm256_unpackhi_epi32(v, zero));
      x = _mm256_add_epi64(x, _mm256_unpacklo_epi32(w, zero));
      y = _mm256_add_epi64(y, _mm256_unpackhi_epi32(w, zero));
    }
    if (stop - i >= 32) {
      __m256i v = load32(data, i);
      x = _mm256_add_epi64(x, _mm256_unpacklo_epi32(v, zero));
      y = _mm256_add_epi64(y, _mm256_unpackhi_epi32(v, zero));
      i += 32;
    }
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(x, y));
    for (uint64_t lane : lanes) a = addCarry(a, lane);
  }
  return finishSum(data, i, a, sum);
}

bool haveAVX2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

uint64_t sumWords(Bytes data, uint64_t sum) {
  // Short headers are not worth the vector set-up.
  if (data.size() >= 64 && haveAVX2()) return sumWordsAVX2(data, sum);
  return sumWordsByWords(data, sum);
}

uint16_t foldSum(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(sum);
}

bool tcpSumOK(Bytes src, Bytes dst, Bytes segment) {
  if (segment.size() < 20) return false;
  uint64_t sum = sumWords(src);
  sum = sumWords(dst, sum);
  sum += util::kProtoTCP;
  sum += (segment.size() >> 16) + (segment.size() & 0xFFFF);
  sum = sumWords(segment, sum);
  return foldSum(sum) == 0xFFFF;
}

}  // namespace tarnwick::decode
