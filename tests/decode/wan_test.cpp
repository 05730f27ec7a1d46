/*
 * Checks decoding of PPP, Cisco HDLC, Frame Relay and SLIP links. Bare IP packets, or raw bytes of
 * another protocol, are wrapped by the link_frames helpers, given a link type by MakePacket and
 * passed to decodePacket. The IP packets inside are the same two for each link, so expectIP can
 * compare them against two wanted results. Packets that are not IP must keep their bytes as
 * payload, and a packet cut short must be reported as truncated.
 */
#include <gtest/gtest.h>

#include "decode_helpers.hpp"
#include "support/link_frames.hpp"

namespace tarnwick::decode {
namespace {

using testing::MakePacket;
using testing::RawIP;
namespace lf = testing;

// Built on RawIP, so the bytes begin at the IP header and can follow any link header.
lf::Frame udp4() { return RawIP().IPv4(kA, kB).UDP(5000, 53).Payload("q").Build(); }
lf::Frame tcp6() { return RawIP().IPv6(k6A, k6B).TCP(40000, 443).Flags(kSYN).Build(); }

struct Want {
  std::string src;
  uint8_t proto = 0;
  uint16_t dport = 0;
};

// Beyond the address, protocol and port, a packet that decodes fully must leave no note and
// neither the skipped nor the truncated mark.
void expectIP(const Decoded& d, uint16_t link, const Want& w, const std::string& name) {
  EXPECT_EQ(d.f.Link, link) << name;
  EXPECT_EQ(ip(d.f.SrcIP), w.src) << name;
  EXPECT_EQ(d.f.Proto, w.proto) << name;
  EXPECT_EQ(d.f.DstPort, w.dport) << name;
  EXPECT_FALSE(d.f.Skipped) << name;
  EXPECT_FALSE(d.f.Truncated) << name;
  EXPECT_TRUE(d.f.Notes.empty()) << name;
}

// The PPP protocol number may take two bytes (0x0021) or be compressed to one (0x21), and both
// have to lead to IPv4. Link type 50 has to recognise Cisco HDLC inside it as well, while Link
// keeps the value the packet came with.
TEST(WANLinks, DecodeToTheTransportLayer) {
  const Want v4{kA, 17, 53}, v6{k6A, 6, 443};
  struct Case {
    const char* name;
    uint16_t link;
    lf::Frame bytes;
    Want want;
  } cases[] = {
      {"ppp", 9, lf::PPPFrame(udp4()), v4},
      {"ppp in hdlc framing", 9, lf::PPPFrame(udp4(), 0x0021, true), v4},
      {"ppp compressed protocol", 9, lf::PPPFrame(udp4(), 0x21, false, true), v4},
      {"ppp ipv6", 9, lf::PPPFrame(tcp6(), 0x0057), v6},
      {"ppp-hdlc", 50, lf::PPPFrame(tcp6(), 0x0057, true), v6},
      {"ppp-hdlc carrying cisco hdlc", 50, lf::CiscoHDLCFrame(udp4(), 0x0800, 0x8F), v4},
      {"cisco hdlc", 104, lf::CiscoHDLCFrame(udp4()), v4},
      {"cisco hdlc ipv6", 104, lf::CiscoHDLCFrame(tcp6(), 0x86DD), v6},
      {"frame relay nlpid", 107, lf::FrameRelayNLPID(udp4()), v4},
      {"frame relay nlpid after a pad", 107, lf::FrameRelayNLPID(tcp6(), 0x8E, 1000, true), v6},
      {"frame relay snap", 107, lf::FrameRelaySNAP(udp4(), 0x000000, 0x0800), v4},
      {"frame relay cisco", 107, lf::FrameRelayCisco(tcp6(), 0x86DD), v6},
      {"slip", 8, lf::SLIPFrame(udp4()), v4},
      {"slip sent", 8, lf::SLIPFrame(tcp6(), 1), v6},
  };
  for (const auto& c : cases) expectIP(decodePacket(MakePacket(c.bytes, c.link)), c.link, c.want, c.name);
}

TEST(WANLinks, MPLSAndBridgedEthernetInside) {
  auto labelled = RawIP().MPLS(100).IPv4(kA, kB).UDP(1, 2).Build();
  // RawIP's link-type placeholder is not part of the bytes: they start at the label.
  auto d = decodePacket(MakePacket(lf::PPPFrame(labelled, 0x0281), 9));
  ASSERT_EQ(d.f.Labels.size(), 1u);
  EXPECT_EQ(d.f.Labels[0].Value, 100u);
  EXPECT_EQ(ip(d.f.SrcIP), kA);

  auto bridged = testing::Eth().VLAN(30).IPv4(kA, kB).TCP(1, 80).Build();
  // This SNAP header announces a bridged Ethernet frame, so decoding starts again at a MAC header;
  // the address checked below is the builder's default source.
  d = decodePacket(MakePacket(lf::FrameRelaySNAP(bridged, 0x0080C2, 0x0007), 107));
  EXPECT_EQ(d.f.VLANKey(), "30");
  EXPECT_EQ(mac(d.f.SrcMAC), "02:00:00:00:00:01");
  EXPECT_EQ(d.f.DstPort, 80);
}

// The payload begins where the decoder stopped understanding: 4 bytes of lcp, or 9 for a foreign
// SNAP header, whose 3-byte OUI and 2-byte type are kept in front of it. With a one-byte address
// the whole frame is kept.
TEST(WANLinks, ProtocolsThatAreNotIPKeepTheirBytes) {
  const lf::Frame lcp{0x01, 0x01, 0x00, 0x04};
  struct Case {
    const char* name;
    uint16_t link;
    lf::Frame bytes;
    std::string_view note;  // empty: no note, like an Ethernet frame of another EtherType
    size_t payload;
  } cases[] = {
      {"ppp lcp", 9, lf::PPPFrame(lcp, 0xC021, true), kNotePPPNotIP, 4},
      {"cisco slarp", 104, lf::CiscoHDLCFrame(lcp, 0x8035), {}, 4},
      {"frame relay q.933", 107, lf::FrameRelayNLPID(lcp, 0x08), kNoteFrameRelayNotIP, 4},
      {"frame relay snap of another oui", 107, lf::FrameRelaySNAP(lcp, 0x00000C, 0x2000), kNoteFrameRelayNotIP, 9},
      {"frame relay one-byte address", 107, lf::Frame{0x01, 0x03, 0xCC, 0x45}, kNoteFrameRelayNotIP, 4},
      {"slip compressed tcp", 8, lf::SLIPFrame(lf::Frame{0x80, 1, 2, 3}), kNoteSLIPNotIP, 4},
  };
  for (const auto& c : cases) {
    auto d = decodePacket(MakePacket(c.bytes, c.link));
    EXPECT_EQ(d.f.IPVersion, 0) << c.name;
    EXPECT_FALSE(d.f.Skipped) << c.name;
    EXPECT_EQ(d.f.Payload.size(), c.payload) << c.name;
    if (c.note.empty()) {
      EXPECT_TRUE(d.f.Notes.empty()) << c.name;
    } else {
      ASSERT_EQ(d.f.Notes.size(), 1u) << c.name;
      EXPECT_EQ(d.f.Notes[0], c.note) << c.name;
    }
  }
}

// Every header cut at every length: a short header is marked truncated and
// nothing is read past the data (the sanitizer build checks the indexing).
TEST(WANLinks, EveryCutOfEveryHeader) {
  const std::pair<uint16_t, lf::Frame> frames[] = {
      {9, lf::PPPFrame(udp4(), 0x0021, true)},   {50, lf::PPPFrame(udp4(), 0x0021, true)},
      {104, lf::CiscoHDLCFrame(udp4())},         {107, lf::FrameRelayNLPID(udp4(), 0xCC, 5, true)},
      {107, lf::FrameRelaySNAP(udp4(), 0, 0x0800)}, {8, lf::SLIPFrame(udp4())},
  };
  for (const auto& [link, bytes] : frames) {
    // n runs from an empty packet to one byte short. Even the last cut is found, because the IP
    // length then claims one byte more than there is.
    for (size_t n = 0; n < bytes.size(); n++) {
      lf::Frame cut(bytes.begin(), bytes.begin() + long(n));
      // The record says nothing was cut: only the decoder can find it short.
      auto d = decodePacket(MakePacket(cut, link));
      EXPECT_TRUE(d.f.Truncated) << link << " cut at " << n;
    }
  }
}

}  // namespace
}  // namespace tarnwick::decode
