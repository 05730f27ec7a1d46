/*
 * Recognises RTP and MPEG-TS by the shape of the bytes alone and extracts the fields udpFlow
 * counts by, so a match stays provisional until the flow's counters prove steady.
 */
#include "analyze/modules/udp/rtp.hpp"

namespace tarnwick::analyze {

std::optional<rtpFields> rtpHeader(util::Bytes payload, bool cut) {
  util::Cursor c(payload);
  uint8_t first = 0, second = 0;
  rtpFields h;
  c.u8(first);
  c.u8(second);
  c.u16(h.seq);
  c.u32(h.timestamp);
  c.u32(h.ssrc);
  if (!c.ok() || first >> 6 != 2) return std::nullopt;
  c.skip(size_t(first & 0x0F) * 4);  // CSRC list
  if (first & 0x10) {
    uint16_t profile = 0, words = 0;
    c.u16(profile);
    c.u16(words);
    c.skip(size_t(words) * 4);
  }
  // With cut set, a CSRC list or extension running past the captured bytes is accepted, since
  // every returned field was read before it.
  if (!c.ok() && !cut) return std::nullopt;
  h.payloadType = second & 0x7F;
  h.marker = second & 0x80;
  // An RTCP sender report has type 200 (0xC8); masking off the marker bit leaves 72, which this
  // rejects.
  if (h.payloadType >= 64 && h.payloadType <= 95) return std::nullopt;
  return h;
}

int rtpClock(uint8_t pt) {
  switch (pt) {
    case 0: case 3: case 4: case 5: case 7: case 8: case 9: case 12: case 13: case 15: case 18:
      return 8000;
    case 6:
      return 16000;
    case 10: case 11:
      return 44100;
    case 14: case 25: case 26: case 28: case 31: case 32: case 33: case 34:
      return 90000;
    case 16:
      return 11025;
    case 17:
      return 22050;
    default:
      // Zero makes noteJitter skip the jitter sum and keeps noteRTP from switching to this type
      // mid-stream.
      return 0;
  }
}

bool isMPEGTS(util::Bytes payload) {
  if (payload.size() < kTSPacket || payload.size() % kTSPacket != 0) return false;
  for (size_t at = 0; at < payload.size(); at += kTSPacket)
    if (payload[at] != kTSSync) return false;
  return true;
}

tsPacket readTSPacket(util::Bytes b) {
  tsPacket t;
  t.error = b[1] & 0x80;
  // Thirteen bits, so at most 8191, which keeps noteMPEG's index inside the 8192-entry ccTable.
  t.pid = uint16_t((b[1] & 0x1F) << 8 | b[2]);
  uint8_t control = (b[3] >> 4) & 0x03;
  t.cc = b[3] & 0x0F;
  t.reserved = control == 0;
  t.payload = control == 1 || control == 3;
  // An adaptation field of at least one byte carries the flags byte.
  if ((control == 2 || control == 3) && b[4] > 0) t.discontinuity = b[5] & 0x80;
  return t;
}

}  // namespace tarnwick::analyze
