// The packet builder is checked against frames written out by hand (with
// checksums computed independently), so that the decoder tests do not rest
// on a builder and decoder that share one mistake.

#include <gtest/gtest.h>

#include "decode/frame.hpp"
#include "support/packet_builder.hpp"

namespace tarnwick::testing {
namespace {

// The literals follow the layers, so a mismatch can be located by hand. In the first case
// VLAN(100, 3) gives the tag 0x6064, which is 3 << 13 | 100, and the IPv4 total length 0x2e is 46:
// 20 for IP, 24 for TCP with its MSS option, 2 for the payload. In the last case 43 bytes are
// padded to 60 with 17 zeros before the 4-byte FCS, and the IP length stays 29.
TEST(PacketBuilder, WritesKnownFrames) {
  struct Case {
    const char* name;
    PacketBuilder b;
    uint16_t link;
    const char* hex;
  } cases[] = {
      {"vlan ipv4 tcp syn with mss",
       Eth().VLAN(100, 3).IPv4("10.0.0.1", "10.0.0.2").TCP(1234, 80).Flags(decode::kSYN).Seq(1).MSS(1460).Payload("hi"),
       1,
       "020000000002020000000001810060640800"
       "4500002e00010000400666c70a0000010a000002"
       "04d2005000000001000000006002ffff16960000020405b4"
       "6869"},
      {"ipv6 udp", Eth().IPv6("2001:db8::1", "2001:db8::2").UDP(5353, 53).Payload("abc"), 1,
       "02000000000202000000000186dd"
       "60000000000b114020010db800000000000000000000000120010db8000000000000000000000002"
       "14e90035000bcae2616263"},
      {"raw ipv4 icmp echo", RawIP().IPv4("192.0.2.1", "192.0.2.2").ICMPEcho(7, 9).Payload("ping"), 101,
       "45000020000100004001f6d8c0000201c0000202"
       "0800191f00070009"
       "70696e67"},
      {"padded frame with fcs", Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1000, 2000).Payload("x").PadTo(60).FCS(), 1,
       "0200000000020200000000010800"
       "4500001d00010000401166cd0a0000010a000002"
       "03e807d00009682178"
       "0000000000000000000000000000000000"
       "674064d5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.b.Build(), Hex(c.hex)) << c.name;
    EXPECT_EQ(c.b.Link(), c.link) << c.name;
  }
}

// Both branches grow from one base. If TCP() changed its object in place, base would no longer be
// 34 bytes and udp would carry a TCP header as well.
TEST(PacketBuilder, IsAValue) {
  auto base = Eth().IPv4("10.0.0.1", "10.0.0.2");
  auto tcp = base.TCP(1, 2);
  auto udp = base.UDP(1, 2);
  EXPECT_EQ(base.Build().size(), 14u + 20);
  EXPECT_EQ(tcp.Build().size(), 14u + 20 + 20);
  EXPECT_EQ(udp.Build().size(), 14u + 20 + 8);
  // Byte 9 of the IPv4 header is the protocol number, which has to follow the layer added after
  // it.
  EXPECT_EQ(tcp.Build()[14 + 9], 6);
  EXPECT_EQ(udp.Build()[14 + 9], 17);
}

// The good frame is 58 bytes padded to 64, with the FCS at 64 to 67. The offsets 24 and 50 are the
// IPv4 and TCP checksum fields.
TEST(PacketBuilder, CorruptionsChangeOnlyTheirField) {
  auto good = Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1, 2).Payload("data").PadTo(64).FCS();
  auto g = good.Build();
  struct Case {
    PacketBuilder b;
    size_t at;  // first byte of the 2- or 4-byte field that differs
  } cases[] = {
      {Eth().IPv4("10.0.0.1", "10.0.0.2").BadChecksum().TCP(1, 2).Payload("data").PadTo(64).FCS(), 14 + 10},
      {Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1, 2).BadChecksum().Payload("data").PadTo(64).FCS(), 14 + 20 + 16},
      {good.BadFCS(), 64},
  };
  for (const auto& c : cases) {
    auto b = c.b.Build();
    ASSERT_EQ(b.size(), g.size());
    for (size_t i = 0; i < b.size(); i++) {
      // The FCS covers everything, so any corruption also changes it.
      if (i >= 64) continue;
      if (i == c.at || i == c.at + 1)
        continue;
      EXPECT_EQ(b[i], g[i]) << "byte " << i;
    }
    // The loop skips the damaged field and the FCS, so without this line a corruption that changed
    // nothing would pass.
    EXPECT_NE(b, g);
  }
}

TEST(PacketBuilder, PacketRecordAndCut) {
  auto b = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2).Payload("hello");
  auto p = b.Packet(20);
  EXPECT_EQ(p.CapLen, 20);
  EXPECT_EQ(p.OrigLen, 14 + 20 + 8 + 5);
  EXPECT_EQ(p.Data.size(), 20u);
  EXPECT_EQ(p.Link, 1);
  auto whole = b.Packet();
  EXPECT_EQ(whole.CapLen, whole.OrigLen);
  // Packet(20) only limits the capture and keeps the original length of 47, while Cut(16) shortens
  // the frame itself, so both lengths become 16.
  auto cut = b.Cut(16).Packet();
  EXPECT_EQ(cut.CapLen, 16);
  EXPECT_EQ(cut.OrigLen, 16);
  EXPECT_EQ(Loopback().IPv4("10.0.0.1", "10.0.0.2").Link(), 0);
  EXPECT_EQ(SLL().Link(), 113);
  EXPECT_EQ(SLL2().Link(), 276);
  EXPECT_EQ(WiFi().Link(), 105);
  EXPECT_EQ(WiFi().Radiotap().Link(), 127);
  EXPECT_EQ(RawIP(12).Link(), 12);
}

TEST(PacketBuilder, RefusesMisuse) {
  // std::invalid_argument derives from std::logic_error, so this line accepts either; the lines
  // below insist on the narrower type.
  EXPECT_THROW(Eth().Seq(1), std::logic_error);
  EXPECT_THROW(Eth().IPv4("10.0.0.1", "10.0.0.2").Src("02:00:00:00:00:01"), std::invalid_argument);
  EXPECT_THROW(Eth().IPv4("10.0.0.1", "::1"), std::invalid_argument);
  EXPECT_THROW(Eth().Src("02:00:00:00:00"), std::invalid_argument);
  EXPECT_THROW(Hex("abc"), std::invalid_argument);
}

}  // namespace
}  // namespace tarnwick::testing
