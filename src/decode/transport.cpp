#include "decode/parse.hpp"

namespace tarnwick::decode {

namespace {

constexpr uint8_t kProtoTCP = 6;
constexpr uint8_t kProtoUDP = 17;

void parseTCP(Bytes data, Frame& f, bool whole) {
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

void parseL4(Bytes data, Frame& f, bool whole) {
  switch (f.Proto) {
    case kProtoTCP:
      parseTCP(data, f, whole);
      return;
    case kProtoUDP:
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

// Four bytes at a time: 2^16 is 1 modulo 0xFFFF, so summing 32-bit words
// and folding gives the same one's-complement sum as 16-bit words.
uint64_t sumWords(Bytes data, uint64_t sum) {
  size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) sum += be32(data, i);
  if (i + 2 <= data.size()) {
    sum += be16(data, i);
    i += 2;
  }
  if (i < data.size()) sum += uint64_t(data[i]) << 8;
  return sum;
}

uint16_t foldSum(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(sum);
}

bool tcpSumOK(Bytes src, Bytes dst, Bytes segment) {
  if (segment.size() < 20) return false;
  uint64_t sum = sumWords(src);
  sum = sumWords(dst, sum);
  sum += kProtoTCP;
  sum += (segment.size() >> 16) + (segment.size() & 0xFFFF);
  sum = sumWords(segment, sum);
  return foldSum(sum) == 0xFFFF;
}

}  // namespace tarnwick::decode
