#include "decode/parse.hpp"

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
  if (!f.Truncated && whole && f.SrcIP.IsV4() && f.DstIP.IsV4()) {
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
uint64_t sumWords(Bytes data, uint64_t sum) {
  // Native words, each load checked against the span it comes from.
  auto load = [&]<typename W>(W, size_t at) {
    W w = 0;
    std::memcpy(&w, data.subspan(at, sizeof(W)).data(), sizeof(W));
    return w;
  };
  auto add = [](uint64_t& acc, uint64_t w) {
    uint64_t r;
    acc = __builtin_add_overflow(acc, w, &r) ? r + 1 : r;
  };
  const size_t n = data.size();
  size_t i = 0;
  // Two chains of carries run side by side.
  uint64_t a = 0, b = 0;
  for (; n - i >= 32; i += 32) {
    add(a, load(uint64_t{}, i));
    add(b, load(uint64_t{}, i + 8));
    add(a, load(uint64_t{}, i + 16));
    add(b, load(uint64_t{}, i + 24));
  }
  for (; n - i >= 8; i += 8) add(a, load(uint64_t{}, i));
  add(a, b);
  if (n - i >= 4) {
    add(a, load(uint32_t{}, i));
    i += 4;
  }
  if (n - i >= 2) {
    add(a, load(uint16_t{}, i));
    i += 2;
  }
  // An odd last byte is the first byte of a word padded with zero.
  if (n - i == 1) {
    uint16_t w = 0;
    std::memcpy(&w, data.subspan(i, 1).data(), 1);
    add(a, w);
  }
  a = (a & 0xFFFFFFFF) + (a >> 32);
  a = (a & 0xFFFFFFFF) + (a >> 32);
  a = (a & 0xFFFF) + (a >> 16);
  a = (a & 0xFFFF) + (a >> 16);
  if constexpr (std::endian::native == std::endian::little) a = uint16_t(a << 8 | a >> 8);
  return sum + a;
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
