#pragma once

// Readers for the counters that UDP media flows carry: the RTP fixed header
// and MPEG-TS packets.  Bytes in, facts out; nothing here keeps state.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "util/bytes.hpp"

namespace tarnwick::analyze {

struct rtpFields {
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t payloadType = 0;
  bool marker = false;
};

// The fixed RTP header (RFC 3550 section 5.1) of a UDP payload, when the
// payload can be one: version 2, room for the CSRC list and any header
// extension, and a payload type outside 64-95, the range RTCP packet types
// fall into when RTCP shares the port (RFC 5761 section 4).
// A payload cut short by the capture (cut) need only hold the fixed header:
// the CSRC list and extension it announces may lie past what was captured.
std::optional<rtpFields> rtpHeader(util::Bytes payload, bool cut = false);

// The RTP timestamp clock of a static payload type (RFC 3551 table 4 and 5);
// 0 for dynamic and unassigned types.
int rtpClock(uint8_t payloadType);

inline constexpr size_t kTSPacket = 188;
inline constexpr uint8_t kTSSync = 0x47;
inline constexpr uint16_t kTSNullPID = 0x1FFF;

// Whether a UDP payload is a run of whole MPEG-TS packets, each starting
// with the sync byte.
bool isMPEGTS(util::Bytes payload);

// The header facts of one 188-byte transport stream packet (ISO/IEC 13818-1
// section 2.4.3.2).
struct tsPacket {
  uint16_t pid = 0;
  uint8_t cc = 0;              // continuity counter
  bool payload = false;        // adaptation_field_control says a payload follows
  bool reserved = false;       // adaptation_field_control 0: the packet is to be discarded
  bool error = false;          // transport_error_indicator
  bool discontinuity = false;  // the adaptation field's discontinuity_indicator
};
// packet holds at least kTSPacket bytes.
tsPacket readTSPacket(util::Bytes packet);

}  // namespace tarnwick::analyze
