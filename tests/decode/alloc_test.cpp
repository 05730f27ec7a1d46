/*
 * Decodes a mix of tagged, tunneled and fragmented packets over and over and checks that the
 * allocation counter does not move. The packets, the frame and the key buffer are set up before
 * the counter is read, so the difference covers only the decoding loop.
 */
#include <gtest/gtest.h>

#include <vector>

#include "decode_helpers.hpp"
#include "support/alloc_counter.hpp"

namespace tarnwick::decode {
namespace {

using namespace testing;

TEST(Allocation, DecodingAllocatesNothing) {
  const char* a = "10.0.0.1";
  const char* b = "10.0.0.2";
  std::vector<pcapio::Packet> packets;
  for (const PacketBuilder& pb : {
           Eth().QinQ(100).VLAN(200).IPv4(a, b).IPOptions({1, 1, 1, 1}).TCP(1, 2).MSS(1460).SACKPermitted()
               .Timestamps(1, 2).NOP().WScale(7).Payload("syn"),
           Eth().IPv4(a, b).TCP(3, 4).SACK({{1, 2}, {3, 4}, {5, 6}}).Payload("ack").FCS(),
           Eth().IPv6("2001:db8::1", "2001:db8::2").HopByHop().Fragment(0, true).UDP(5, 6).Payload("x"),
           Eth().IPv6("2001:db8::1", "2001:db8::2").Fragment(9).Proto(6).Zeros(40),
           Eth().MPLS(16).MPLS(17).ControlWord(7).Inner(Eth().VLAN(5).IPv4(a, b).UDP(7, 8).Payload("pw")),
           Eth().IPv4(a, b).VXLAN(Eth().VLAN(9).IPv4(a, b).ICMPEcho()),
           Eth().IPv4(a, b).Geneve(Eth().IPv4(a, b).UDP(9, 10).Payload("in"), 1, {0, 1, 2, 3}),
           SLL2().VLAN(4).IPv4(a, b).UDP(1, 2),
           Loopback().IPv6("::1", "::1").TCP(1, 2),
           WiFi().ToDS().QoS().IPv4(a, b).UDP(1, 2),
       })
    packets.push_back(pb.Packet());
  packets.push_back(MakePacket(Hex("0102"), 147));
  packets.back().Meta = {{0x8100, 0x2064}, {0x8100, 0x0005}};

  Frame f;
  std::string key;
  // Growing the string inside the loop would count as an allocation, so its room is taken here.
  key.reserve(64);
  long before = Allocations();
  size_t seen = 0;
  for (int round = 0; round < 50; round++) {
    for (const auto& p : packets) {
      for (std::string_view decap : {"", "vxlan", "geneve"}) {
        DecodeInto(p, decap, f);
        key.clear();
        f.AppendVLANKey(key);
        seen += f.Payload.size() + key.size();
      }
    }
  }
  // Covers 50 rounds of 11 packets with 3 choices each, 1650 decodes into the same frame.
  EXPECT_EQ(Allocations() - before, 0);
  // Without any payload or key bytes, a count of zero would prove little.
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace tarnwick::decode
