/*
 * Makes RTP packets and MPEG transport stream cells, and turns timed frames into a capture. A
 * voice stream starts as a list of sequence values; each becomes an RTP packet with a send time
 * and timestamp derived from its distance to the first value, and the resulting list can go to
 * PcapOf, which keeps its order.
 */
#include "support/media_builder.hpp"

#include <algorithm>
#include <chrono>

#include "support/capture_writer.hpp"

namespace tarnwick::testing {

namespace {

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, uint16_t(v >> 16));
  put16(b, uint16_t(v));
}

}  // namespace

std::vector<uint8_t> RTPBytes(const RTP& r) {
  std::vector<uint8_t> b;
  b.push_back(uint8_t(r.version << 6 | (r.extension ? 0x10 : 0) | (r.csrcs & 0x0F)));
  b.push_back(uint8_t((r.marker ? 0x80 : 0) | (r.pt & 0x7F)));
  put16(b, r.seq);
  put32(b, r.ts);
  put32(b, r.ssrc);
  // SIZE_MAX means as many bytes as the header announces, 8 for a count of 2; another value makes
  // header and content disagree. The extension below works alike.
  size_t csrc = r.csrcBytes == SIZE_MAX ? size_t(r.csrcs & 0x0F) * 4 : r.csrcBytes;
  b.insert(b.end(), csrc, 0xC5);
  if (r.extension) {
    put16(b, 0xBEDE);
    put16(b, r.extWords);
    size_t ext = r.extBytes == SIZE_MAX ? size_t(r.extWords) * 4 : r.extBytes;
    b.insert(b.end(), ext, 0xE7);
  }
  b.insert(b.end(), r.body, 0xD5);
  return b;
}

std::vector<uint8_t> TSBytes(const std::vector<TSCell>& cells) {
  std::vector<uint8_t> b;
  for (const TSCell& c : cells) {
    size_t start = b.size();
    b.push_back(0x47);
    b.push_back(uint8_t((c.error ? 0x80 : 0) | 0x40 | ((c.pid >> 8) & 0x1F)));
    b.push_back(uint8_t(c.pid));
    b.push_back(uint8_t((c.control & 3) << 4 | (c.cc & 0x0F)));
    if (c.control == 2 || c.control == 3) {
      // Control 2 has no payload, so the field fills the cell: 4 header bytes, this length byte
      // and 183 make 188. With 3, the length covers only the flags byte.
      b.push_back(c.control == 2 ? 183 : 1);  // adaptation_field_length
      b.push_back(c.discontinuity ? 0x80 : 0x00);
    }
    // Measured from this cell's start, so each cell ends at 188 bytes; FF serves as stuffing and
    // payload alike.
    b.resize(start + 188, 0xFF);
  }
  return b;
}

std::string PcapOf(const std::vector<Timed>& packets) {
  PcapWriter w({.nano = true});
  for (const Timed& p : packets) w.Add(p.at, p.frame.Build());
  return w.Bytes();
}

std::vector<uint32_t> Run(uint32_t first, size_t n) {
  std::vector<uint32_t> out(n);
  // Does not wrap at 16 bits: 65534 with n = 4 gives 65534 to 65537.
  for (size_t i = 0; i < n; i++) out[i] = first + uint32_t(i);
  return out;
}

std::vector<Timed> VoicePackets(const Voice& v) {
  std::vector<Timed> out;
  if (v.seqs.empty()) return out;
  const int64_t first = v.seqs[0];
  util::Time last = v.start;
  for (size_t i = 0; i < v.seqs.size(); i++) {
    // The packet's place in the stream, unwrapped against the first value.
    int64_t slot = int64_t(v.seqs[i]) - first;
    int jitter = i < v.jitterMicros.size() ? v.jitterMicros[i] : 0;
    // Values 10, 12, 11 without jitter are due at 0, 40 and 20 ms; the last is late and moves to
    // 40.1 ms.
    util::Time at = v.start.Add(std::chrono::milliseconds(20 * slot) + std::chrono::microseconds(jitter));
    // A late packet arrives after the one before it in the capture.
    if (at < last) at = last.Add(std::chrono::microseconds(100));
    last = at;
    // The sequence number wraps, 65536 going out as 0, while the timestamp follows the unwrapped
    // slot and ignores jitter and lateness.
    RTP r{.seq = uint16_t(v.seqs[i]), .ts = uint32_t(v.firstTS + 160 * slot), .pt = v.pt};
    out.push_back({at, v.link.Payload(RTPBytes(r))});
  }
  return out;
}

}  // namespace tarnwick::testing
