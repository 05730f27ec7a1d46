#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pcapio/reader.hpp"
#include "util/addr.hpp"
#include "util/fixed_vector.hpp"

namespace tarnwick::decode {

struct Tag {
  uint16_t TPID = 0;
  uint8_t PCP = 0;
  bool DEI = false;
  uint16_t VID = 0;
  bool Priority() const { return VID == 0; }
};

struct Label {
  uint32_t Value = 0;
  uint8_t TC = 0;
  uint8_t TTL = 0;
  bool Bottom = false;
};

struct TCPSack {
  uint32_t Left = 0;
  uint32_t Right = 0;
};

inline constexpr size_t kMaxTags = 8;
inline constexpr size_t kMaxLabels = 16;

// TCP flag bits.
inline constexpr uint8_t kFIN = 0x01, kSYN = 0x02, kRST = 0x04, kPSH = 0x08, kACK = 0x10, kURG = 0x20,
                         kECE = 0x40, kCWR = 0x80;

// Decoder remarks.
inline constexpr std::string_view kNoteUnsupportedLink = "unsupported link type";
inline constexpr std::string_view kNoteRawNotIP = "raw link type is not IP";
inline constexpr std::string_view kNoteShort80211 = "short 802.11 frame";
inline constexpr std::string_view kNote80211Mgmt = "802.11 management or control";
inline constexpr std::string_view kNoteLoopbackFamily = "loopback address family is not IP";
inline constexpr std::string_view kNoteShortLink = "link header is short";
inline constexpr std::string_view kNotePPPNotIP = "PPP protocol is not IP";
inline constexpr std::string_view kNoteFrameRelayNotIP = "Frame Relay protocol is not IP";
inline constexpr std::string_view kNoteNFLOGNotIP = "NFLOG family is not IP";
inline constexpr std::string_view kNoteNFLOGNoPacket = "NFLOG record carries no packet";
inline constexpr std::string_view kNotePKTAPHeader = "PKTAP header is not valid";
inline constexpr std::string_view kNoteSLIPNotIP = "SLIP packet is not IP";
inline constexpr std::string_view kNoteERSPANIngress = "ERSPAN ingress";
inline constexpr std::string_view kNoteERSPANEgress = "ERSPAN egress";
inline constexpr std::string_view kNoteERSPANVLAN = "ERSPAN session VLAN";

// One decoded frame.  Payload views the packet's bytes: a consumer that keeps
// it beyond the current packet copies it.  Everything else is held inline,
// so decoding never allocates.
struct Frame {
  uint16_t Link = 0;
  util::MACAddr DstMAC;
  util::MACAddr SrcMAC;
  util::FixedVector<Tag, kMaxTags> Tags;
  std::string_view TagSource;  // "inline", "metadata" or empty
  uint16_t EtherType = 0;
  util::FixedVector<Label, kMaxLabels> Labels;
  bool PWControl = false;
  int IPVersion = 0;
  util::IPAddr SrcIP;
  util::IPAddr DstIP;
  uint8_t Proto = 0;
  uint8_t TTL = 0;
  uint16_t IPID = 0;
  int IPLen = 0;
  bool IPSumOK = false;
  bool TCPSumOK = false;
  bool TCPSumChecked = false;
  // Set by DecodeInto when asked to leave the TCP sum out (TCPSumChecked
  // then stays false).  It sits in padding: the frame keeps its size.
  bool SkipTCPSum = false;
  uint16_t SrcPort = 0;
  uint16_t DstPort = 0;
  uint8_t TCPFlags = 0;
  uint32_t Seq = 0;
  uint32_t Ack = 0;
  uint16_t Window = 0;
  int WScale = -1;
  util::FixedVector<TCPSack, 8> SACK;
  int PWSeq = -1;
  std::span<const uint8_t> Payload;
  // TCP only: the payload bytes that the IP length says the segment carried,
  // which a capture cut by its snapshot length no longer shows in Payload;
  // -1 when the TCP header itself was not captured in full.
  int WirePayloadLen = -1;
  bool Truncated = false;
  bool FCSBad = false;
  bool Skipped = false;
  // A non-first IP fragment: no transport header was decoded.
  bool Fragment = false;
  // The VLAN an ERSPAN session recorded for the mirrored frame
  // (kNoteERSPANVLAN), or -1.  It sits in padding.
  int MirrorVLAN = -1;
  util::FixedVector<std::string_view, 4> Notes;
  std::string_view Tunnel;  // "vxlan", "geneve", "erspan", "gre" or empty

  // "untagged", "100", "100/200", "0/20" ...
  std::string VLANKey() const;
  // Appends the same text to out.
  void AppendVLANKey(std::string& out) const;
};

inline constexpr std::string_view kTunnelERSPAN = "erspan";

// Decodes one packet.  decap is "vxlan", "geneve", "erspan", "gre" or empty.  Never fails:
// problems are recorded in the frame.
Frame Decode(const pcapio::Packet& p, std::string_view decap = {});
// What decoding checks beyond the headers.  The TCP sum reads every payload
// byte: a caller that never reads TCPSumOK leaves it out.
enum class Sums : uint8_t { Check, SkipTCP };

// The same into a caller-owned frame, which is reset first.
void DecodeInto(const pcapio::Packet& p, std::string_view decap, Frame& f, Sums sums = Sums::Check);

// The registry name of a link-layer header type ("ETHERNET", "USB_LINUX",
// "USER0"), "unknown" for a number without one.
std::string LinkTypeName(uint16_t link);

}  // namespace tarnwick::decode
