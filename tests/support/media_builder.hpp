#pragma once

// Payloads of UDP media flows for tests (RTP packets, MPEG-TS cells) and
// captures of whole flows: a voice call is a list of RTP packets at their
// arrival times, turned into one classic pcap.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/packet_builder.hpp"
#include "util/time.hpp"

// The records below are filled with designated initializers naming only what
// a test cares about; g++ 12 warns about every member left out even though
// each has a default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tarnwick::testing {

struct RTP {
  uint16_t seq = 0;
  uint32_t ts = 0;
  uint8_t pt = 0;
  bool marker = false;
  uint32_t ssrc = 0x5EED0001;
  uint8_t csrcs = 0;           // CSRC count written in the header
  size_t csrcBytes = SIZE_MAX;  // bytes of CSRC list actually written; SIZE_MAX: 4 per CSRC
  bool extension = false;
  uint16_t extWords = 0;  // extension length written in its header
  size_t extBytes = SIZE_MAX;  // extension bytes actually written; SIZE_MAX: 4 per word
  uint8_t version = 2;
  size_t body = 160;  // payload bytes after the header
};
std::vector<uint8_t> RTPBytes(const RTP& r);

// One 188-byte transport stream packet.
struct TSCell {
  uint16_t pid = 0x100;
  uint8_t cc = 0;
  uint8_t control = 1;  // adaptation_field_control: 1 payload, 2 adaptation only, 3 both
  bool discontinuity = false;
  bool error = false;
};
std::vector<uint8_t> TSBytes(const std::vector<TSCell>& cells);

// One packet of a flow at its arrival time.
struct Timed {
  util::Time at;
  PacketBuilder frame;
};
// A classic pcap of the packets in the order given.
std::string PcapOf(const std::vector<Timed>& packets);

// A one-way voice flow: PCMU (payload type 0, 8000 Hz, 160 samples every
// 20 ms) from 10.0.0.1:40000 to 10.0.0.2:40002, untagged.  seqs are the
// sequence numbers in arrival order; each packet's timestamp follows from
// its sequence number relative to the first (values above 65535 unwrap the
// counter), and it arrives on its 20 ms slot plus the jitter in
// microseconds given for it (0 for the rest); a late packet arrives 0.1 ms
// after the packet before it.
struct Voice {
  std::vector<uint32_t> seqs;  // taken mod 65536
  std::vector<int> jitterMicros;
  uint32_t firstTS = 1000;
  uint8_t pt = 0;
  util::Time start = util::Time::Unix(1700000000);
  PacketBuilder link = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(40000, 40002);
};
std::vector<Timed> VoicePackets(const Voice& v);
// seqs first .. first + n - 1.
std::vector<uint32_t> Run(uint32_t first, size_t n);

}  // namespace tarnwick::testing
