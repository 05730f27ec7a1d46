#pragma once

// Link headers and encapsulations the packet builder does not write: PPP,
// HDLC, Frame Relay, SLIP, NFLOG, PKTAP, IP over InfiniBand, GRE and ERSPAN.
// Each takes the bytes of what it carries (an IP datagram from
// RawIP().IPv4(...).Build(), or an Ethernet frame) and returns the frame.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

using Frame = std::vector<uint8_t>;

// PPP: the protocol field (two bytes, or one when compressed), optionally
// behind the FF 03 address and control bytes of HDLC-like framing.
Frame PPPFrame(const Frame& payload, uint16_t protocol = 0x0021, bool hdlcFraming = false, bool compressed = false);
// Cisco HDLC: address (0x0F, or 0x8F broadcast), control 0, EtherType.
Frame CiscoHDLCFrame(const Frame& payload, uint16_t etherType = 0x0800, uint8_t address = 0x0F);

// Frame Relay (RFC 2427): a two-byte Q.922 address for the DLCI, UI, then
// an NLPID (0xCC IPv4, 0x8E IPv6) or a SNAP header.
Frame FrameRelayNLPID(const Frame& payload, uint8_t nlpid = 0xCC, uint16_t dlci = 100, bool pad = false);
Frame FrameRelaySNAP(const Frame& payload, uint32_t oui, uint16_t pid, uint16_t dlci = 100);
// Cisco's Frame Relay encapsulation: address, then an EtherType.
Frame FrameRelayCisco(const Frame& payload, uint16_t etherType = 0x0800, uint16_t dlci = 100);

// libpcap's 16-byte SLIP header (direction, then zeros) and the datagram.
Frame SLIPFrame(const Frame& payload, uint8_t direction = 0);

// One NFLOG attribute: type and value; the length and padding are added.
struct NFLOGAttr {
  uint16_t type = 0;
  Frame value;
};
inline constexpr uint16_t kNFULAPrefix = 10;
inline constexpr uint16_t kNFULAPayload = 9;
inline constexpr uint16_t kNFULAHWAddr = 8;
// An NFLOG record: family (2 IPv4, 10 IPv6), version 0, resource id, the
// attributes in the given byte order.
Frame NFLOGFrame(uint8_t family, const std::vector<NFLOGAttr>& attrs, bool bigEndian = false);
// A prefix attribute, the hardware address and the packet.
Frame NFLOGPacket(const Frame& ip, uint8_t family = 2, bool bigEndian = false);

// Apple PKTAP: a little-endian header of headerLen bytes (at least 108)
// with record type 1 and the inner packet's link type.
Frame PKTAPFrame(const Frame& inner, uint32_t innerLink = 1, uint32_t headerLen = 156, uint32_t recordType = 1);

// IP over InfiniBand: a 40-byte global route header, then the EtherType and
// two reserved bytes (RFC 4391).
Frame IPoIBFrame(const Frame& payload, uint16_t etherType = 0x0800);

// GRE (RFC 2784/2890): the flags and optional fields that are given.
struct GREOptions {
  bool checksum = false;
  bool key = false;
  bool sequence = false;
  uint32_t keyValue = 7;
  uint32_t sequenceValue = 1;
  uint16_t version = 0;
  // RFC 1701 source routing: entries of (family, bytes), ended by the empty entry.
  std::vector<std::pair<uint16_t, Frame>> route;
  bool unterminatedRoute = false;
};
Frame GREHeader(uint16_t protocol, const GREOptions& o = {});
// ERSPAN type II and type III headers (the GRE header not included).
Frame ERSPAN2Header(uint16_t vlan, uint16_t session = 1);
Frame ERSPAN3Header(uint16_t vlan, bool egress, uint8_t frameType = 0, bool platform = false, uint16_t session = 1);

Frame Concat(std::initializer_list<Frame> parts);

}  // namespace tarnwick::testing
