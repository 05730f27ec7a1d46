#pragma once

// The decoder's layers.  Each takes the bytes that remain at its layer and
// the frame being filled; none reads past the span it is given.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "decode/frame.hpp"
#include "util/bytes.hpp"
#include "util/netconst.hpp"

namespace tarnwick::decode {

using util::be16;
using util::be32;
using util::Bytes;
using util::le16;
using util::le32;

// The decapsulation choices.
inline constexpr std::string_view kVXLAN = "vxlan";
inline constexpr std::string_view kGeneve = "geneve";
inline constexpr std::string_view kERSPAN = kTunnelERSPAN;
inline constexpr std::string_view kGRE = "gre";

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
// Serial and WAN links (wan.cpp).
void parsePPP(Bytes data, Frame& f);
void parsePPPHDLC(Bytes data, Frame& f);
void parseCiscoHDLC(Bytes data, Frame& f);
void parseFrameRelay(Bytes data, Frame& f);
void parseSLIP(Bytes data, Frame& f);
// Host capture headers (hostlink.cpp).
void parseNFLOG(Bytes data, Frame& f);
// A PKTAP header; strict leaves frames whose header does not check out
// undecoded (link type 149 is PKTAP only on Darwin).
void parsePKTAP(Bytes data, Frame& f, bool strict);
void parseIPoIB(Bytes data, Frame& f);

// Decodes by link type: what DecodeInto does without decapsulation.  Inline
// so that the per-packet path does not pay a call for the dispatch.
inline void decodeLink(Bytes data, uint16_t link, Frame& f) {
  switch (link) {
    case util::kLinkNull:
      parseLoopback(data, f);
      return;
    case util::kLinkEthernet:
      parseEther(data, f);
      return;
    case util::kLinkSLIP:
      parseSLIP(data, f);
      return;
    case util::kLinkPPP:
      parsePPP(data, f);
      return;
    case util::kLinkPPPHDLC:
      parsePPPHDLC(data, f);
      return;
    case util::kLinkCiscoHDLC:
      parseCiscoHDLC(data, f);
      return;
    case util::kLinkFrameRelay:
      parseFrameRelay(data, f);
      return;
    case util::kLinkRawBSD:
    case util::kLinkRaw:
    case util::kLinkIPv4:
    case util::kLinkIPv6:
      parseRawIP(data, f);
      return;
    case util::kLinkIEEE80211:
      parse80211(data, f);
      return;
    case util::kLinkSLL:
      parseSLL(data, f);
      return;
    case util::kLinkRadiotap:
      parseRadiotap(data, f);
      return;
    case util::kLinkNFLOG:
      parseNFLOG(data, f);
      return;
    case util::kLinkIPoIB:
      parseIPoIB(data, f);
      return;
    case util::kLinkPKTAP:
      parsePKTAP(data, f, false);
      return;
    case util::kLinkPKTAPDarwin:
      parsePKTAP(data, f, true);
      return;
    case util::kLinkSLL2:
      parseSLL2(data, f);
      return;
    default:
      f.Skipped = true;
      f.Notes.push_back(kNoteUnsupportedLink);
  }
}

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
// The two ways sumWords takes, by 64-bit words and by 256-bit vectors; it
// picks the vectors where the processor has AVX2.  The vector way must only
// be called there.
uint64_t sumWordsByWords(Bytes data, uint64_t sum = 0);
uint64_t sumWordsAVX2(Bytes data, uint64_t sum = 0);
bool haveAVX2();

// Tunnels (tunnel.cpp, gre.cpp): the inner frame of a VXLAN, Geneve, ERSPAN
// or GRE packet on link type link, or nothing when the packet is not such a
// tunnel.  The inner frame is Ethernet unless innerLink says raw IP.
struct Inner {
  Bytes bytes;
  uint16_t innerLink = util::kLinkEthernet;
  int mirrorVLAN = -1;             // ERSPAN types II and III
  std::string_view direction;      // ERSPAN type III: a direction note
};
std::optional<Inner> decapTunnel(Bytes data, uint16_t link, std::string_view choice);
// GRE in an IP payload: the inner frame for "erspan" (protocols 0x88BE and
// 0x22EB) or "gre" (0x0800, 0x86DD, 0x6558).
std::optional<Inner> decapGRE(Bytes gre, std::string_view choice);

}  // namespace tarnwick::decode
