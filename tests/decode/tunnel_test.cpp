/*
 * Checks that a frame carried in VXLAN or Geneve is decoded in place of the packet around it, but
 * only when the caller chose that tunnel and the outer packet fits it. The outer and inner frames
 * use different MACs, VLANs, addresses and ports, so the compared fields show which of the two the
 * decoder reported. expectInner covers the case where the inner frame is taken whole; other tests
 * check what stays when it is not taken, or when it is cut or short.
 */
#include <gtest/gtest.h>

#include "decode_helpers.hpp"

namespace tarnwick::decode {
namespace {

using testing::Eth;
using testing::Loopback;
using testing::PacketBuilder;
using testing::SLL;

PacketBuilder innerFrame() {
  return Eth()
      .Src("00:00:00:00:aa:01")
      .Dst("00:00:00:00:aa:02")
      .VLAN(300)
      .IPv4("192.168.1.10", "192.168.1.20")
      .TCP(5000, 22)
      .Flags(kSYN)
      .Payload("inner");
}

PacketBuilder outer() { return Eth().VLAN(10).IPv4("172.16.0.1", "172.16.0.2"); }

void expectInner(const Decoded& d, std::string_view tunnel, const char* name) {
  const Frame& f = d.f;
  EXPECT_EQ(f.Tunnel, tunnel) << name;
  // The link type becomes that of the inner Ethernet frame, even where the outer packet came over
  // loopback (0).
  EXPECT_EQ(f.Link, 1) << name;
  EXPECT_EQ(mac(f.SrcMAC), "00:00:00:00:aa:01") << name;
  EXPECT_EQ(mac(f.DstMAC), "00:00:00:00:aa:02") << name;
  // Only the inner tag counts; the outer VLAN 10 must be gone.
  EXPECT_EQ(f.VLANKey(), "300") << name;
  EXPECT_EQ(ip(f.SrcIP), "192.168.1.10") << name;
  EXPECT_EQ(f.DstPort, 22) << name;
  EXPECT_EQ(f.TCPFlags, kSYN) << name;
  EXPECT_TRUE(f.TCPSumOK) << name;
  EXPECT_EQ(text(f.Payload), "inner") << name;
}

TEST(Tunnel, TakesTheInnerFrame) {
  struct Case {
    const char* name;
    PacketBuilder b;
    const char* choice;
  } cases[] = {
      {"vxlan", outer().VXLAN(innerFrame(), 42), "vxlan"},
      {"vxlan from port 4789", outer().UDP(4789, 50000).VXLAN(innerFrame()), "vxlan"},
      {"geneve", outer().Geneve(innerFrame(), 7), "geneve"},
      {"geneve with options", outer().Geneve(innerFrame(), 7, std::vector<uint8_t>(12, 0xAB)), "geneve"},
      {"vxlan over ipv6", Eth().IPv6("2001:db8::1", "2001:db8::2").VXLAN(innerFrame()), "vxlan"},
      {"vxlan over loopback", Loopback().IPv4("127.0.0.1", "127.0.0.1").VXLAN(innerFrame()), "vxlan"},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b, c.choice);
    expectInner(d, c.choice, c.name);
    EXPECT_FALSE(d.f.Truncated) << c.name;
  }
}

// Some cases have the right port but no room for an inner frame: "12345678" is used up by the
// 8-byte VXLAN header, and the Geneve first byte 0x01 announces one 4-byte option word, so 8 + 4
// takes all 12 bytes.
TEST(Tunnel, LeavesOtherPacketsAsTheyAre) {
  struct Case {
    const char* name;
    PacketBuilder b;
    const char* choice;
    uint16_t dstPort;  // of the outer UDP header, 0 when not UDP
  } cases[] = {
      {"no choice", outer().VXLAN(innerFrame()), "", 4789},
      {"unknown choice", outer().VXLAN(innerFrame()), "nvgre", 4789},
      {"gre choice on udp", outer().VXLAN(innerFrame()), "gre", 4789},
      {"choice is case-sensitive", outer().VXLAN(innerFrame()), "VXLAN", 4789},
      {"vxlan decoded as geneve", outer().VXLAN(innerFrame()), "geneve", 4789},
      {"geneve decoded as vxlan", outer().Geneve(innerFrame()), "vxlan", 6081},
      {"other port", outer().UDP(1000, 4790).VXLAN(innerFrame()), "vxlan", 4790},
      {"vxlan header only", outer().UDP(1, 4789).Payload("12345678"), "vxlan", 4789},
      {"geneve options fill the payload", outer().UDP(1, 6081).Payload(std::vector<uint8_t>{0x01, 0, 0x65, 0x58, 0, 0, 0, 0, 1, 2, 3, 4}), "geneve", 6081},
      {"tcp to port 4789", outer().TCP(1, 4789).Payload("123456789012345678901234"), "vxlan", 4789},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b, c.choice);
    EXPECT_EQ(d.f.Tunnel, "") << c.name;
    EXPECT_EQ(d.f.VLANKey(), "10") << c.name;
    EXPECT_EQ(ip(d.f.SrcIP), "172.16.0.1") << c.name;
    EXPECT_EQ(d.f.DstPort, c.dstPort) << c.name;
  }
}

TEST(Tunnel, OnlyEthernetAndLoopbackLinks) {
  auto d = decodeBuilt(SLL().IPv4("172.16.0.1", "172.16.0.2").VXLAN(innerFrame()), "vxlan");
  EXPECT_EQ(d.f.Tunnel, "");
  EXPECT_EQ(d.f.Link, 113);
  EXPECT_EQ(d.f.DstPort, 4789);
}

// A later fragment starts in the middle of a datagram, so bytes that look like a UDP header for
// port 4789 are not one.
TEST(Tunnel, LaterFragmentIsNotATunnel) {
  auto frag = Eth().IPv4("172.16.0.1", "172.16.0.2").Fragment(3).UDP(4789, 4789).VXLAN(innerFrame());
  auto d = decodeBuilt(frag, "vxlan");
  EXPECT_EQ(d.f.Tunnel, "");
  EXPECT_TRUE(d.f.Fragment);
}

TEST(Tunnel, CutOuterPacketKeepsTheMark) {
  auto b = outer().VXLAN(innerFrame());
  auto full = b.Build();
  // Two bytes off the end shorten "inner" to "inn". The inner segment is no longer whole, so its
  // checksum is left unchecked.
  auto d = decodeBuilt(b, "vxlan", int64_t(full.size()) - 2);
  EXPECT_EQ(d.f.Tunnel, "vxlan");
  EXPECT_TRUE(d.f.Truncated);
  EXPECT_FALSE(d.f.TCPSumChecked);
  EXPECT_EQ(text(d.f.Payload), "inn");
}

TEST(Tunnel, InnerFrameMayBeShort) {
  // An inner "frame" of a few bytes is still taken, and is then a short
  // Ethernet frame.
  auto d = decodeBuilt(outer().UDP(1, 4789).Payload("12345678abc"), "vxlan");
  EXPECT_EQ(d.f.Tunnel, "vxlan");
  EXPECT_TRUE(d.f.Truncated);
  // Nothing of the outer packet may show through: its address and its VLAN 10 tag are both absent.
  EXPECT_TRUE(d.f.SrcIP.empty());
  EXPECT_TRUE(d.f.Tags.empty());
}

TEST(Tunnel, MetadataTagsStillApply) {
  auto p = Eth().IPv4("172.16.0.1", "172.16.0.2").VXLAN(Eth().IPv4("10.1.1.1", "10.1.1.2")).Packet();
  // The inner frame has no tag of its own, so the one recorded beside the packet is used for it.
  p.Meta = {{0x8100, 55}};
  auto d = decodePacket(p, "vxlan");
  EXPECT_EQ(d.f.Tunnel, "vxlan");
  EXPECT_EQ(ip(d.f.SrcIP), "10.1.1.1");
  EXPECT_EQ(d.f.VLANKey(), "55");
  EXPECT_EQ(d.f.TagSource, "metadata");
}

}  // namespace
}  // namespace tarnwick::decode
