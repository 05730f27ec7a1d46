#include <gtest/gtest.h>

#include "decode_helpers.hpp"
#include "support/link_frames.hpp"

namespace tarnwick::decode {
namespace {

using testing::Eth;
using testing::MakePacket;
using testing::RawIP;
namespace lf = testing;

lf::Frame udp4() { return RawIP().IPv4(kA, kB).UDP(5000, 53).Payload("q").Build(); }
lf::Frame tcp6() { return RawIP().IPv6(k6A, k6B).TCP(40000, 443).Flags(kSYN).Build(); }

TEST(NFLOG, PacketAttributeInEitherByteOrder) {
  for (bool big : {false, true}) {
    auto d = decodePacket(MakePacket(lf::NFLOGPacket(udp4(), 2, big), 239));
    EXPECT_EQ(d.f.Link, 239);
    EXPECT_EQ(ip(d.f.SrcIP), kA) << big;
    EXPECT_EQ(d.f.DstPort, 53) << big;
    EXPECT_EQ(mac(d.f.SrcMAC), "02:00:00:00:00:0a") << big;
    EXPECT_FALSE(d.f.Truncated) << big;
  }
  auto d = decodePacket(MakePacket(lf::NFLOGPacket(tcp6(), 10), 239));
  EXPECT_EQ(ip(d.f.SrcIP), k6A);
  EXPECT_EQ(d.f.DstPort, 443);
}

TEST(NFLOG, BrokenAttributeChains) {
  const lf::Frame packet = udp4();
  lf::Frame selfLength = lf::NFLOGFrame(2, {{lf::kNFULAPrefix, {}}});
  selfLength[4] = 0;  // a zero length would never move on
  selfLength[5] = 0;
  // An attribute longer than the record hides the packet after it.
  lf::Frame overrun = lf::NFLOGFrame(2, {{lf::kNFULAPrefix, {'p', 0}}, {lf::kNFULAPayload, packet}});
  overrun[4] = 0xFF;
  overrun[5] = 0x7F;
  struct Case {
    const char* name;
    lf::Frame bytes;
    bool skipped;
    std::string_view note;
  } cases[] = {
      {"no packet attribute", lf::NFLOGFrame(2, {{lf::kNFULAPrefix, {'p', 0}}}), true, kNoteNFLOGNoPacket},
      {"no attributes", lf::NFLOGFrame(2, {}), true, kNoteNFLOGNoPacket},
      {"zero length", selfLength, true, kNoteNFLOGNoPacket},
      {"length past the record", overrun, true, kNoteNFLOGNoPacket},
      {"family that is not IP", lf::NFLOGFrame(7, {{lf::kNFULAPayload, packet}}), false, kNoteNFLOGNotIP},
  };
  for (const auto& c : cases) {
    auto d = decodePacket(MakePacket(c.bytes, 239));
    EXPECT_EQ(d.f.Skipped, c.skipped) << c.name;
    ASSERT_EQ(d.f.Notes.size(), 1u) << c.name;
    EXPECT_EQ(d.f.Notes[0], c.note) << c.name;
    EXPECT_EQ(d.f.IPVersion, 0) << c.name;
  }
  auto d = decodePacket(MakePacket(lf::Frame{2, 0, 0}, 239));
  EXPECT_TRUE(d.f.Truncated);

  // A snapshot length that cuts the packet attribute keeps the packet's start.
  lf::Frame cut = lf::NFLOGFrame(2, {{lf::kNFULAPayload, RawIP().IPv4(kA, kB).UDP(1, 53).Zeros(100).Build()}});
  cut.resize(40);
  d = decodePacket(MakePacket(cut, 239, 140));
  EXPECT_EQ(ip(d.f.SrcIP), kA);
  EXPECT_EQ(d.f.DstPort, 53);
  EXPECT_TRUE(d.f.Truncated);
  EXPECT_TRUE(d.f.Notes.empty());
}

TEST(PKTAP, HeaderLengthComesFromTheHeader) {
  const lf::Frame eth = Eth().VLAN(7).IPv4(kA, kB).TCP(1, 80).Build();
  for (uint32_t headerLen : {108u, 156u, 300u}) {
    for (uint16_t link : {258, 149}) {
      auto d = decodePacket(MakePacket(lf::PKTAPFrame(eth, 1, headerLen), link));
      EXPECT_EQ(d.f.Link, link);
      EXPECT_EQ(d.f.VLANKey(), "7") << headerLen;
      EXPECT_EQ(ip(d.f.SrcIP), kA) << headerLen;
      EXPECT_EQ(d.f.DstPort, 80) << headerLen;
    }
  }
  // Darwin's raw IP (12) and BSD loopback (0) inside.
  EXPECT_EQ(decodePacket(MakePacket(lf::PKTAPFrame(udp4(), 12), 258)).f.DstPort, 53);
  lf::Frame loop = lf::Concat({{2, 0, 0, 0}, udp4()});
  EXPECT_EQ(decodePacket(MakePacket(lf::PKTAPFrame(loop, 0), 258)).f.DstPort, 53);
}

TEST(PKTAP, HeadersThatDoNotCheckOut) {
  const lf::Frame eth = Eth().IPv4(kA, kB).TCP(1, 80).Build();
  lf::Frame pastTheData = lf::PKTAPFrame(eth, 1, 108);
  pastTheData[0] = 0xFF;  // a length beyond the record
  pastTheData[1] = 0xFF;
  struct Case {
    const char* name;
    lf::Frame bytes;
  } cases[] = {
      {"shorter than any header", lf::Frame(40, 0)},
      {"length below the minimum", lf::PKTAPFrame(eth, 1, 108, 1)},
      {"length past the data", pastTheData},
      {"not a packet record", lf::PKTAPFrame(eth, 1, 108, 2)},
      {"pktap inside pktap", lf::PKTAPFrame(lf::PKTAPFrame(eth), 258)},
  };
  // The below-minimum case rewrites the length after building.
  cases[1].bytes[0] = 100;
  for (const auto& c : cases) {
    for (uint16_t link : {258, 149}) {
      auto d = decodePacket(MakePacket(c.bytes, link));
      EXPECT_TRUE(d.f.Skipped) << c.name;
      ASSERT_EQ(d.f.Notes.size(), 1u) << c.name;
      EXPECT_EQ(d.f.Notes[0], link == 258 ? kNotePKTAPHeader : kNoteUnsupportedLink) << c.name;
      EXPECT_TRUE(d.f.SrcIP.empty()) << c.name;
    }
  }
  // A link type PKTAP carries that the decoder does not know.
  auto d = decodePacket(MakePacket(lf::PKTAPFrame(eth, 147), 258));
  EXPECT_TRUE(d.f.Skipped);
  EXPECT_EQ(d.f.Notes[0], kNoteUnsupportedLink);
}

TEST(IPoIB, AfterTheGlobalRouteHeader) {
  auto d = decodePacket(MakePacket(lf::IPoIBFrame(udp4()), 242));
  EXPECT_EQ(d.f.Link, 242);
  EXPECT_EQ(d.f.EtherType, 0x0800);
  EXPECT_EQ(ip(d.f.SrcIP), kA);
  EXPECT_EQ(d.f.DstPort, 53);
  d = decodePacket(MakePacket(lf::IPoIBFrame(tcp6(), 0x86DD), 242));
  EXPECT_EQ(d.f.DstPort, 443);
  // ARP keeps its bytes, as on Ethernet.
  d = decodePacket(MakePacket(lf::IPoIBFrame(lf::Frame(28, 1), 0x0806), 242));
  EXPECT_EQ(d.f.EtherType, 0x0806);
  EXPECT_EQ(d.f.Payload.size(), 28u);
  for (size_t n : {0, 20, 43}) {
    auto cut = lf::IPoIBFrame(udp4());
    cut.resize(n);
    EXPECT_TRUE(decodePacket(MakePacket(cut, 242)).f.Truncated) << n;
  }
}

// Every header cut at every length, in either NFLOG byte order and for both
// PKTAP link types: a cut frame is marked truncated or skipped, and what the
// frame keeps lies inside the packet (the sanitizer build checks the reads;
// each packet is its own allocation of exactly its size).
TEST(HostLinks, EveryCutOfEveryHeader) {
  const lf::Frame tcp = RawIP().IPv4(kA, kB).TCP(40000, 443).Payload("x").Build();
  const lf::Frame udp6 = RawIP().IPv6(k6A, k6B).UDP(1, 2).Payload("y").Build();
  // NFLOG pads its last attribute to four bytes: cutting only the padding
  // cuts nothing.
  auto padding = [](const lf::Frame& inner) { return (4 - inner.size() % 4) % 4; };
  const struct {
    uint16_t link;
    lf::Frame bytes;
    size_t padding;
  } frames[] = {
      {239, lf::NFLOGPacket(udp4(), 2), padding(udp4())},
      {239, lf::NFLOGPacket(tcp, 2, true), padding(tcp)},
      {239, lf::NFLOGPacket(udp6, 10), padding(udp6)},
      {258, lf::PKTAPFrame(Eth().VLAN(3).IPv4(kA, kB).UDP(1, 2).Payload("z").Build(), 1, 108), 0},
      {149, lf::PKTAPFrame(udp4(), 12, 156), 0},
      {242, lf::IPoIBFrame(udp4()), 0},
  };
  for (const auto& [link, whole, pad] : frames) {
    auto full = decodePacket(MakePacket(whole, link));
    EXPECT_FALSE(full.f.Truncated || full.f.Skipped) << link;
    EXPECT_NE(full.f.DstPort, 0) << link;
    for (size_t n = 0; n < whole.size(); n++) {
      lf::Frame cut(whole.begin(), whole.begin() + long(n));
      auto d = decodePacket(MakePacket(cut, link));
      if (n < whole.size() - pad) EXPECT_TRUE(d.f.Truncated || d.f.Skipped) << link << " cut at " << n;
      if (!d.f.Payload.empty()) {
        EXPECT_GE(d.f.Payload.data(), d.packet.Data.data()) << link << " cut at " << n;
        EXPECT_LE(d.f.Payload.data() + d.f.Payload.size(), d.packet.Data.data() + d.packet.Data.size())
            << link << " cut at " << n;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::decode
