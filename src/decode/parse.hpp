#pragma once

// The decoder's layers.  Each takes the bytes that remain at its layer and
// the frame being filled; none reads past the span it is given.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "decode/frame.hpp"

namespace tarnwick::decode {

using Bytes = std::span<const uint8_t>;

inline uint16_t be16(Bytes b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }
inline uint32_t be32(Bytes b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline uint16_t le16(Bytes b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
inline uint32_t le32(Bytes b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline constexpr uint16_t kTypeIPv4 = 0x0800;
inline constexpr uint16_t kTypeIPv6 = 0x86DD;
inline constexpr uint16_t kTypeMPLS = 0x8847;
inline constexpr uint16_t kTypeMPLSMulticast = 0x8848;

// The decapsulation choices.
inline constexpr std::string_view kVXLAN = "vxlan";
inline constexpr std::string_view kGeneve = "geneve";

// Where the IP datagram of a frame started, for the frame check sequence
// test; empty when the frame carried none.
using IPStart = const uint8_t*;

// Link layers (link.cpp).  parseEther runs the frame check sequence test
// only when withFCS is set: a pseudowire inside MPLS shares the outer
// frame's trailer.
IPStart parseEther(Bytes data, Frame& f, bool withFCS = true);
struct TagEnd {
  uint16_t type;
  size_t offset;
  bool complete;  // false when a tag ran past the data
};
TagEnd takeTags(Bytes data, uint16_t type, size_t offset, Frame& f);
// A tag from its protocol identifier and its tag control information word.
inline Tag tagOf(uint16_t tpid, uint16_t tci) {
  Tag t;
  t.TPID = tpid;
  t.PCP = uint8_t(tci >> 13);
  t.DEI = (tci >> 12) & 1;
  t.VID = tci & 0x0FFF;
  return t;
}
void parseSLL(Bytes data, Frame& f);
void parseSLL2(Bytes data, Frame& f);
void parseRawIP(Bytes data, Frame& f);
void parseLoopback(Bytes data, Frame& f);
void parseRadiotap(Bytes data, Frame& f);
void parse80211(Bytes data, Frame& f);

// Network layer (ip.cpp).  Each returns where the IP datagram started.
IPStart finishL3(Bytes data, uint16_t type, Frame& f);
IPStart parseMPLS(Bytes data, Frame& f);
IPStart parseIPv4(Bytes data, Frame& f);
IPStart parseIPv6(Bytes data, Frame& f);

// Transport layer (transport.cpp).  whole is false for the first fragment
// of a datagram: its checksum covers bytes that are not here.  declared is
// the transport length the IP header gives, SIZE_MAX when it gives none.
void parseL4(Bytes data, Frame& f, bool whole = true, size_t declared = SIZE_MAX);
void parseTCPOpts(Bytes opts, Frame& f);
// The TCP checksum over an IPv4 pseudo header; src and dst are 4 bytes.
bool tcpSumOK(Bytes src, Bytes dst, Bytes segment);
// The sum of big-endian 16-bit words, an odd last byte counting as its
// value times 256, added to sum.  The words are summed in one's complement,
// so the result is not the plain sum, but foldSum (which folds the carries
// back in) gives the same for both.
uint64_t sumWords(Bytes data, uint64_t sum = 0);
uint16_t foldSum(uint64_t sum);

// Tunnels (tunnel.cpp): the inner Ethernet frame of a VXLAN or Geneve packet
// on link type link, or nothing when the packet is not such a tunnel.
std::optional<Bytes> decapTunnel(Bytes data, uint16_t link, std::string_view choice);

}  // namespace tarnwick::decode
