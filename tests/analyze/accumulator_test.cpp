/*
 * Checks what one analysis pass gathers from a capture: frame, byte and protocol counts, VLAN
 * tags, hosts, flows, DHCP and layer-two control frames. The usual test builds frames with
 * PacketBuilder; passFrames turns them into an in-memory pcapng, runs runPass over it and returns
 * the acc whose fields are then compared. The tests of table limits and of allocations skip the
 * file reader and call noteFrame on an acc directly, with frames decoded beforehand. Frame numbers
 * in the expectations count from 1, in the order in which the frames are listed.
 */
#include "analyze/accumulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "analyze/engine.hpp"
#include "mac/mac.hpp"
#include "memory_captures.hpp"
#include "support/alloc_counter.hpp"
#include "support/capture_writer.hpp"
#include "support/l2_builder.hpp"
#include "support/packet_builder.hpp"
#include "support/tls_builder.hpp"
#include "support/quic_builder.hpp"
#include "support/ssh_builder.hpp"
#include "support/session_builder.hpp"
#include "util/io.hpp"

namespace tarnwick::analyze {
namespace {

using testing::Eth;
using testing::PacketBuilder;
using testing::PcapngWriter;
using testing::PcapWriter;

const util::Time T0 = util::Time::Unix(1700000000);

util::Time at(int ms) { return T0.Add(std::chrono::milliseconds(ms)); }

// pcapng, one interface per link type, frames 1 ms apart.
std::string pcapOf(const std::vector<PacketBuilder>& frames) {
  // Works in two passes: the first writes an interface for each distinct link type in order of
  // first appearance, the second finds a frame's interface by its position in links. That position
  // is the interface id only because both lists grow together. Frame i is stamped at(i), which is
  // what the tests of first and last rely on.
  PcapngWriter w;
  std::vector<uint16_t> links;
  for (const auto& f : frames) {
    auto it = std::find(links.begin(), links.end(), f.Link());
    if (it == links.end()) {
      w.Interface({.link = f.Link()});
      links.push_back(f.Link());
    }
  }
  for (size_t i = 0; i < frames.size(); i++) {
    auto iface = uint32_t(std::find(links.begin(), links.end(), frames[i].Link()) - links.begin());
    auto data = frames[i].Build();
    w.Enhanced({.iface = iface, .ts = testing::Micros(at(int(i))), .data = data});
  }
  return w.Bytes();
}

// Runs the pass and expects neither an error nor a warning. EXPECT is used because ASSERT can't
// leave a function that returns a value; on failure the result is null, so callers need
// ASSERT_TRUE before they touch it.
std::unique_ptr<acc> pass(Options o) {
  std::vector<std::string> warnings;
  auto a = runPass(o, warnings);
  EXPECT_TRUE(a) << (a ? "" : a.error().message);
  EXPECT_TRUE(warnings.empty());
  return a ? std::move(*a) : nullptr;
}

// The capture source comes from memoryCaptures, so the caller's options are copied over field by
// field. A test that sets another field of Options has no effect until that field is added here.
std::unique_ptr<acc> passFrames(const std::vector<PacketBuilder>& frames, Options o = {}) {
  Options m = memoryCaptures({{"a.pcap", pcapOf(frames)}});
  m.Modules = o.Modules;
  m.Skip = o.Skip;
  m.Policy = o.Policy;
  m.VLANs = o.VLANs;
  m.Decap = o.Decap;
  m.Redact = o.Redact;
  return pass(std::move(m));
}

// Takes ints so that expressions such as vid >> 8 can stand in the braces without a narrowing
// error; each value is cut to its low byte.
std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A DHCP message of 240 bytes with the relay agent address given.
std::vector<uint8_t> dhcpMessage(std::array<uint8_t, 4> giaddr = {}) {
  std::vector<uint8_t> m(240, 0);
  // Operation code 2 marks a reply. Requests built from this message carry it too, so in these
  // tests the UDP ports alone tell a request from a reply.
  m[0] = 2;
  std::copy(giaddr.begin(), giaddr.end(), m.begin() + 24);
  return m;
}

PacketBuilder dhcpReply() { return Eth().IPv4("10.0.0.1", "255.255.255.255").UDP(67, 68).Payload(dhcpMessage()); }

// LLDP TLV: 7-bit type, 9-bit length.
std::vector<uint8_t> lldpTLV(int type, std::vector<uint8_t> value) {
  // The ninth bit of the length shares the first byte with the type: type 127 with a 6-byte value
  // gives 0xFE 0x06. Values must stay below 512 bytes, or the length runs into the type bits.
  std::vector<uint8_t> out = {uint8_t(type << 1 | (value.size() >> 8)), uint8_t(value.size())};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// An organisation-specific TLV (type 127) with the IEEE 802.1 code 00-80-C2 and subtype 1, the
// port VLAN id, followed by the id in network byte order.
std::vector<uint8_t> portVLAN(uint16_t vid) { return lldpTLV(127, bytes({0x00, 0x80, 0xC2, 0x01, vid >> 8, vid & 255})); }

// The 8 bytes of an LLC and SNAP header with Cisco's organisation code 00-00-0C. The tests use
// protocol 0x2000 for CDP and 0x2004 for DTP.
std::vector<uint8_t> snap(uint16_t proto) { return bytes({0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, proto >> 8, proto & 255}); }

// CDP: 4-byte header, then TLVs of 16-bit type and 16-bit length that
// includes the 4-byte TLV header.
std::vector<uint8_t> cdpNative(uint16_t vid) {
  // Version 2, a hold time of 180 and a zero checksum, then a device id TLV that the reader has to
  // step over before it reaches the native VLAN TLV, type 0x0A. Both TLVs have length 6: 4 bytes
  // of header and 2 of value.
  return concat({snap(0x2000), bytes({2, 180, 0, 0}), bytes({0x00, 0x01, 0x00, 0x06, 'r', '1'}),
                 bytes({0x00, 0x0A, 0x00, 0x06, vid >> 8, vid & 255})});
}

// 802.3 frame: the type field holds the length.
PacketBuilder ieee8023(const std::vector<uint8_t>& payload) {
  // A type field below 0x0600 is read as a length, so payloads given to this helper have to stay
  // shorter than that. For cdpNative the field is 8 + 4 + 6 + 6 = 24.
  return Eth().Dst("01:00:0c:cc:cc:cc").EtherType(uint16_t(payload.size())).Payload(payload);
}

TEST(Accumulator, CountsFramesBytesTimesAndLinkTypes) {
  // Bytes are the IP length when there is one, else the captured length.
  auto a = passFrames({
      Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1000, 2000).Payload("hello"),  // IP 20+8+5
      Eth().EtherType(0x0806).Payload(std::vector<uint8_t>(28, 1)),          // 14+28
      Eth().IPv6("2001:db8::1", "2001:db8::2").TCP(1, 2).Payload("x"),     // IP 40+20+1
  });
  ASSERT_TRUE(a);
  EXPECT_EQ(a->packets, 3u);
  // Only the ARP frame lacks an IP length, so it alone counts with its 14-byte Ethernet header.
  EXPECT_EQ(a->bytes, 33u + 42u + 61u);
  EXPECT_EQ(a->first, at(0));
  EXPECT_EQ(a->last, at(2));
  EXPECT_EQ(a->linkTypeCounts(), (std::map<std::string, uint64_t>{{"ethernet", 3}}));
  EXPECT_EQ(a->protocolCounts(), (std::map<std::string, uint64_t>{{"arp", 1}, {"tcp", 1}, {"udp", 1}}));
  EXPECT_EQ(a->arpFrames, 1u);
  EXPECT_FALSE(a->wireless);
  EXPECT_EQ(a->files, std::vector<std::string>{"a.pcap"});
}

// A frame is counted once, under the most specific protocol that could be decoded. The first MPLS
// payload starts with 0x20, whose high nibble is neither 4 nor 6, so no IP header follows and the
// name stays mpls; with an IPv4 and TCP header behind the label the same encapsulation counts as
// tcp. IP protocols 47 and 59 have no name of their own here and fall back to the IP version.
TEST(Accumulator, ProtocolNames) {
  struct Case {
    const char* want;
    PacketBuilder frame;
  } cases[] = {
      {"arp", Eth().EtherType(0x0806).Payload(std::vector<uint8_t>(28, 0))},
      {"mpls", Eth().MPLS(16).Payload("\x20short")},
      {"icmp", Eth().IPv4("10.0.0.1", "10.0.0.2").ICMPEcho()},
      {"tcp", Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1, 2)},
      {"udp", Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2)},
      {"icmpv6", Eth().IPv6("2001:db8::1", "2001:db8::2").ICMPEcho()},
      {"ipv4", Eth().IPv4("10.0.0.1", "10.0.0.2").Proto(47).Payload("gre")},
      {"ipv6", Eth().IPv6("2001:db8::1", "2001:db8::2").Proto(59).Payload("none")},
      {"tcp", Eth().MPLS(16).IPv4("10.0.0.1", "10.0.0.2").TCP(1, 2)},
      {"lldp", Eth().EtherType(0x88CC).Payload(lldpTLV(0, {}))},
      {"other", Eth().EtherType(0x9000).Payload("loop")},
  };
  // One pass per case, so the whole map can be compared and a second name for the same frame would
  // show up.
  for (const auto& c : cases) {
    auto a = passFrames({c.frame});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->protocolCounts(), (std::map<std::string, uint64_t>{{c.want, 1}})) << c.want;
  }
}

// A frame falls into exactly one of three classes: a tag with a nonzero VID makes it tagged, VID 0
// alone makes it priority tagged, and no tag makes it untagged. It is also listed as double tagged
// when the outer VID is the native VLAN and the inner one is nonzero. Without a native VLAN in the
// policy, 1 is taken: 1 then 30 is listed, but no longer once the policy says 5.
TEST(Accumulator, TagCountsAndDoubleTagFrames) {
  struct Case {
    const char* name;
    int64_t native;  // 0: no native VLAN in the policy
    PacketBuilder frame;
    uint64_t tagged, untagged, priority;
    bool hop;
  } cases[] = {
      {"untagged", 0, Eth().IPv4("10.0.0.1", "10.0.0.2"), 0, 1, 0, false},
      {"tagged", 0, Eth().VLAN(100).IPv4("10.0.0.1", "10.0.0.2"), 1, 0, 0, false},
      {"priority only", 0, Eth().VLAN(0).IPv4("10.0.0.1", "10.0.0.2"), 0, 0, 1, false},
      {"priority and vid", 0, Eth().VLAN(0).VLAN(20).IPv4("10.0.0.1", "10.0.0.2"), 1, 0, 0, false},
      {"1 then 30 without policy", 0, Eth().QinQ(1).VLAN(30).IPv4("10.0.0.1", "10.0.0.2"), 1, 0, 0, true},
      {"1 then 30 with native 5", 5, Eth().QinQ(1).VLAN(30).IPv4("10.0.0.1", "10.0.0.2"), 1, 0, 0, false},
      {"5 then 30 with native 5", 5, Eth().QinQ(5).VLAN(30).IPv4("10.0.0.1", "10.0.0.2"), 1, 0, 0, true},
      {"1 then 0", 0, Eth().QinQ(1).VLAN(0).IPv4("10.0.0.1", "10.0.0.2"), 1, 0, 0, false},
  };
  for (const auto& c : cases) {
    Options o;
    o.Policy.VLAN.Native = c.native;
    auto a = passFrames({c.frame}, o);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->tagged, c.tagged) << c.name;
    EXPECT_EQ(a->untagged, c.untagged) << c.name;
    EXPECT_EQ(a->priorityTagged, c.priority) << c.name;
    // The list holds frame numbers, and the single frame of each capture is number 1.
    EXPECT_EQ(a->doubleTagFrames, c.hop ? std::vector<uint64_t>{1} : std::vector<uint64_t>{}) << c.name;
  }
}

// Ten double-tagged frames are followed by ten untagged DHCP replies, which are frames 11 to 20
// and off the expected VLAN 10. Each list has its own limit of eight, so the full first list
// doesn't keep the second from filling. The lists keep the earliest frames, while the plain
// counter goes on to 10.
TEST(Accumulator, FrameListsKeepTheFirstEight) {
  std::vector<PacketBuilder> frames;
  for (int i = 0; i < 10; i++) frames.push_back(Eth().QinQ(1).VLAN(30).IPv4("10.0.0.1", "10.0.0.2"));
  for (int i = 0; i < 10; i++) frames.push_back(dhcpReply());
  Options o;
  o.Policy.VLAN.DHCP = {10};
  auto a = passFrames(frames, o);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->doubleTagFrames, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(a->dhcpOffVLAN, (std::vector<uint64_t>{11, 12, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(a->dhcpFrames, 10u);
}

// The multicast source address is counted as a MAC but gets no VLAN set, so macVLANs has one entry
// where macFrameCounts has two. VLAN 20 appears twice in the frames and once in the set.
// topMACFrames is the largest count of one address, here 3.
TEST(Accumulator, SourceMACsCountedAndUnicastVLANSets) {
  auto a = passFrames({
      Eth().Src("00:1b:21:00:00:01").IPv4("10.0.0.1", "10.0.0.2"),
      Eth().Src("00:1b:21:00:00:01").VLAN(20).IPv4("10.0.0.1", "10.0.0.2"),
      Eth().Src("00:1b:21:00:00:01").VLAN(20).IPv4("10.0.0.1", "10.0.0.2"),
      Eth().Src("01:00:5e:00:00:01").VLAN(30).IPv4("10.0.0.3", "224.0.0.1"),
  });
  ASSERT_TRUE(a);
  EXPECT_EQ(a->macFrameCounts(),
            (std::map<std::string, uint64_t>{{"00:1b:21:00:00:01", 3}, {"01:00:5e:00:00:01", 1}}));
  EXPECT_EQ(a->macVLANs(),
            (std::map<std::string, std::set<std::string>>{{"00:1b:21:00:00:01", {"20", "untagged"}}}));
  EXPECT_EQ(a->macCount(), 2u);
  EXPECT_EQ(a->topMACFrames(), 3u);
}

TEST(Accumulator, IPv4SourcesSubnetsAndTTLs) {
  auto a = passFrames({
      Eth().IPv4("10.0.1.5", "8.8.8.8").TTL(64),
      Eth().IPv4("172.20.0.1", "8.8.8.8").TTL(128),
      Eth().IPv4("172.32.0.1", "8.8.8.8").TTL(64),  // outside 172.16.0.0/12
      Eth().IPv4("192.168.1.1", "8.8.8.8").TTL(0),
      Eth().IPv4("8.8.4.4", "10.0.1.5").TTL(57),
      Eth().IPv4("127.0.0.1", "127.0.0.1"),          // neither
      Eth().IPv4("0.1.2.3", "10.0.0.1"),             // neither
      Eth().IPv4("224.0.0.5", "224.0.0.6"),          // multicast source: neither
      Eth().IPv6("::ffff:10.9.9.9", "2001:db8::1"),  // an IPv6 frame, though mapped: neither
      Eth().IPv6("2001:db8::1", "2001:db8::2").TTL(3),
  });
  ASSERT_TRUE(a);
  EXPECT_EQ(a->subnets.Texts(), (std::set<std::string>{"0.1.2.0/24", "10.0.1.0/24", "127.0.0.0/24", "172.20.0.0/24",
                                                       "172.32.0.0/24", "192.168.1.0/24", "224.0.0.0/24",
                                                       "8.8.4.0/24"}));
  EXPECT_EQ(a->privateSrcs.size(), 3u);  // 10.0.1.5, 172.20.0.1, 192.168.1.1
  EXPECT_EQ(a->publicSrcs.size(), 2u);   // 172.32.0.1, 8.8.4.4
  EXPECT_TRUE(a->ttls.test(64) && a->ttls.test(128) && a->ttls.test(57) && a->ttls.test(3));
  EXPECT_FALSE(a->ttls.test(0));
}

TEST(Accumulator, DHCPRelayAndRepliesOffTheExpectedVLANs) {
  // A vlan of 0 means no tag at all here, not a priority tag.
  auto reply = [](int vlan) {
    auto b = vlan ? Eth().VLAN(uint16_t(vlan)) : Eth();
    return b.IPv4("10.0.0.1", "255.255.255.255").UDP(67, 68).Payload(dhcpMessage());
  };
  auto request = Eth().VLAN(30).IPv4("0.0.0.0", "255.255.255.255").UDP(68, 67).Payload(dhcpMessage());
  Options listed;
  listed.Policy.VLAN.DHCP = {10, 20};
  auto a = passFrames({reply(30), reply(0), reply(10), reply(20), request}, listed);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->dhcpFrames, 5u);
  // Frame 1 is on VLAN 30 and frame 2 is untagged, and neither is in the list {10, 20}. The
  // request is on VLAN 30 as well but goes to port 67, so it counts as a DHCP frame and is not
  // reported.
  EXPECT_EQ(a->dhcpOffVLAN, (std::vector<uint64_t>{1, 2}));
  EXPECT_FALSE(a->dhcpRelay);

  auto none = passFrames({reply(30), reply(0)});
  ASSERT_TRUE(none);
  // With no DHCP VLANs in the policy there is nothing to compare with, so no reply is off its
  // VLAN.
  EXPECT_TRUE(none->dhcpOffVLAN.empty());

  // The relay agent address is bytes 24 to 27 of the message.
  auto relayed = passFrames({Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(67, 67).Payload(dhcpMessage({10, 0, 0, 1}))});
  ASSERT_TRUE(relayed);
  EXPECT_TRUE(relayed->dhcpRelay);
  // At 27 bytes the message ends one byte before the relay address does. Its bytes are all 1, so a
  // reader that took the partial address would see a nonzero relay and fail the test.
  auto shortMsg = passFrames({Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(68, 67).Payload(std::vector<uint8_t>(27, 1))});
  ASSERT_TRUE(shortMsg);
  EXPECT_FALSE(shortMsg->dhcpRelay);
}

TEST(Accumulator, LayerTwoControlFrames) {
  auto lldp = Eth().Dst("01:80:c2:00:00:0e").EtherType(0x88CC).Payload(
      concat({lldpTLV(1, bytes({4, 0, 1, 2, 3, 4, 5})), portVLAN(20), lldpTLV(0, {})}));
  auto lldp30 = Eth().Dst("01:80:c2:00:00:0e").EtherType(0x88CC).Payload(concat({portVLAN(30), lldpTLV(0, {})}));
  auto lldpUnknown = Eth().Dst("01:80:c2:00:00:0e").EtherType(0x88CC).Payload(portVLAN(0));
  // LLDP-shaped TLVs behind a SNAP header are not read as LLDP.
  auto lldpSNAP = ieee8023(concat({bytes({0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xCC}), portVLAN(40)}));
  auto dtp = ieee8023(concat({snap(0x2004), bytes({1, 0, 1, 0, 5})}));
  auto a = passFrames({lldp, ieee8023(cdpNative(7)), dtp, Eth().IPv4("10.0.0.1", "10.0.0.2"), dtp});
  ASSERT_TRUE(a);
  // The first list checks that LLDP and CDP values are kept side by side, under their own names.
  // DTP frames are 3 and 5: both are counted, and firstDTP stays at the earlier one.
  EXPECT_EQ(a->l2VLAN(), (std::map<std::string, int64_t>{{"cdp", 7}, {"lldp", 20}}));
  EXPECT_EQ(a->dtpFrames, 2u);
  EXPECT_EQ(a->firstDTP, 3u);

  // Last seen wins; a port VLAN id of 0 is no value.
  auto later = passFrames({lldp, lldp30, lldpUnknown, lldpSNAP});
  ASSERT_TRUE(later);
  // The value goes from 20 to 30 and stays there: the third frame carries id 0, and the fourth
  // holds VLAN 40 behind a SNAP header, where it is not read.
  EXPECT_EQ(later->l2VLAN(), (std::map<std::string, int64_t>{{"lldp", 30}}));
  auto unknown = passFrames({lldpUnknown, lldpSNAP, ieee8023(cdpNative(1))});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->l2VLAN(), (std::map<std::string, int64_t>{{"cdp", 1}}));
}

// Each frame is broken or foreign in one way, and none may yield a VLAN or a DTP count. In the
// overrun case the TLV header announces 0x1FF = 511 bytes while 8 remain; those 8 are a valid port
// VLAN TLV, so a reader that skipped the bad header and went on would wrongly report VLAN 20. The
// short CDP length hides a valid native VLAN TLV in the same way, because a length of 2 does not
// even cover the TLV's own header.
TEST(Accumulator, MalformedControlFramesStopTheWalk) {
  struct Case {
    const char* name;
    PacketBuilder frame;
  } cases[] = {
      // A TLV announcing more bytes than remain.
      {"lldp overrun", Eth().EtherType(0x88CC).Payload(concat({bytes({127 << 1 | 1, 0xFF}), portVLAN(20)}))},
      // The end TLV stops the walk before the port VLAN.
      {"lldp after end", Eth().EtherType(0x88CC).Payload(concat({lldpTLV(0, {}), portVLAN(20)}))},
      // Wrong organisation code or subtype.
      {"lldp other org", Eth().EtherType(0x88CC).Payload(lldpTLV(127, bytes({0x00, 0x12, 0x0F, 0x01, 0, 20})))},
      {"lldp subtype 2", Eth().EtherType(0x88CC).Payload(lldpTLV(127, bytes({0x00, 0x80, 0xC2, 0x02, 0, 20})))},
      {"lldp short", Eth().EtherType(0x88CC).Payload(lldpTLV(127, bytes({0x00, 0x80, 0xC2, 0x01, 0})))},
      // CDP TLV lengths below 4 or past the end.
      {"cdp short length", ieee8023(concat({snap(0x2000), bytes({2, 180, 0, 0, 0, 1, 0, 2, 0, 0x0A, 0, 6, 0, 9})}))},
      {"cdp overrun", ieee8023(concat({snap(0x2000), bytes({2, 180, 0, 0, 0, 0x0A, 0, 9, 0, 9})}))},
      {"cdp vlan too short", ieee8023(concat({snap(0x2000), bytes({2, 180, 0, 0, 0, 0x0A, 0, 5, 9})}))},
      // Not Cisco's organisation code.
      {"snap other org", ieee8023(bytes({0xAA, 0xAA, 0x03, 0, 0, 0x0D, 0x20, 0x04, 1, 1}))},
      // A SNAP-looking payload behind an Ethernet II type is no 802.3 frame.
      {"ethernet ii", Eth().EtherType(0x9000).Payload(concat({snap(0x2004), bytes({1, 0, 1})}))},
  };
  for (const auto& c : cases) {
    auto a = passFrames({c.frame});
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->l2VLAN().empty()) << c.name;
    EXPECT_EQ(a->dtpFrames, 0u) << c.name;
  }
}

TEST(Accumulator, FlowsJoinBothDirectionsAndKeyByText) {
  auto a = passFrames({
      Eth().IPv4("10.0.0.9", "10.0.0.10").TCP(1234, 80).Payload("ab"),
      Eth().IPv4("10.0.0.10", "10.0.0.9").TCP(80, 1234).Payload("abcd"),
      Eth().VLAN(5).IPv4("10.0.0.9", "10.0.0.10").TCP(1234, 80),
      Eth().Src("00:00:00:00:00:0a").Dst("00:00:00:00:00:0b").EtherType(0x9000).Payload("x"),
  });
  ASSERT_TRUE(a);
  std::set<std::string> got;
  for (const auto& [k, fl] : a->flows) got.insert(k.Text());
  EXPECT_EQ(got, (std::set<std::string>{
                     "untagged|tcp|10.0.0.10:80|10.0.0.9:1234",
                     "5|tcp|10.0.0.10:80|10.0.0.9:1234",
                     "untagged|other|00:00:00:00:00:0a|00:00:00:00:00:0b",
                 }));
  EXPECT_FALSE(a->flowsCapped);
}

TEST(Accumulator, HostsBySourceAddressOrMAC) {
  auto a = passFrames({
      Eth().Src("00:1b:21:00:00:01").IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2),
      Eth().Src("00:1b:21:00:00:01").IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2),
      Eth().Src("00:1b:21:00:00:02").VLAN(7).IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2),
      Eth().Src("00:1b:21:00:00:03").EtherType(0x0806).Payload(std::vector<uint8_t>(28, 0)),
      testing::RawIP().IPv4("10.0.0.4", "10.0.0.2").UDP(1, 2),
  });
  ASSERT_TRUE(a);
  std::map<std::string, hostView> got;
  // viewHost turns a table entry into readable fields; the map by key text gives the tests a
  // stable way to look hosts up.
  for (const auto& [k, h] : a->hosts) got[k.Text()] = viewHost(k, h);
  // Five frames make four hosts: the first two share a key, while VLAN 7 splits the same address
  // off into a host of its own.
  ASSERT_EQ(got.size(), 4u);
  const auto& h1 = got.at("untagged|10.0.0.1");
  EXPECT_EQ(h1.ip, "10.0.0.1");
  EXPECT_EQ(h1.mac, "00:1b:21:00:00:01");
  // Whatever vendor table this machine has loaded names the host's vendor.
  EXPECT_EQ(h1.vendor, mac::Label(testing::Hex("00:1b:21:00:00:01")).Vendor);
  // Without this check the comparison above would also pass when both names were empty.
  EXPECT_FALSE(h1.vendor.empty());
  EXPECT_EQ(h1.packets, 2u);
  // Two datagrams without payload, each with an IP length of 20 + 8 = 28.
  EXPECT_EQ(h1.bytes, 56u);
  EXPECT_EQ(got.at("7|10.0.0.1").mac, "00:1b:21:00:00:02");
  const auto& byMAC = got.at("untagged|mac|00:1b:21:00:00:03");
  EXPECT_EQ(byMAC.ip, "");
  EXPECT_EQ(byMAC.mac, "00:1b:21:00:00:03");
  EXPECT_EQ(byMAC.vlan, "untagged");
  // A raw IP frame has no MAC: no MAC and no vendor.
  const auto& raw = got.at("untagged|10.0.0.4");
  EXPECT_EQ(raw.mac, "");
  EXPECT_EQ(raw.vendor, "");
}

// The frames of a flow find their sender's host and MAC entries through the
// flow: both directions interleaved, a sender whose MAC changes in the
// middle of the flow and back, and a host that also sends in another flow.
TEST(Accumulator, FramesOfOneFlowCountForTheirOwnSenderAndMAC) {
  const char *macA = "00:1b:21:00:00:01", *macB = "00:1b:21:00:00:02", *macR = "00:1b:21:00:00:03";
  auto a = passFrames({
      Eth().Src(macA).IPv4("10.0.0.1", "10.0.0.2").TCP(1000, 80),
      Eth().Src(macB).IPv4("10.0.0.2", "10.0.0.1").TCP(80, 1000).Payload("ab"),
      Eth().Src(macA).IPv4("10.0.0.1", "10.0.0.2").TCP(1000, 80),
      Eth().Src(macR).IPv4("10.0.0.2", "10.0.0.1").TCP(80, 1000),
      Eth().Src(macR).IPv4("10.0.0.2", "10.0.0.1").TCP(80, 1000),
      Eth().Src(macA).IPv4("10.0.0.1", "10.0.0.3").UDP(5, 6),
      Eth().Src(macB).VLAN(9).IPv4("10.0.0.2", "10.0.0.1").TCP(80, 1000),
      Eth().Src(macB).IPv4("10.0.0.2", "10.0.0.1").TCP(80, 1000),
  });
  ASSERT_TRUE(a);
  std::map<std::string, std::tuple<uint64_t, uint64_t, std::string>> hosts;
  for (const auto& [k, h] : a->hosts) hosts[k.Text()] = {h.packets, h.bytes, viewHost(k, h).mac};
  EXPECT_EQ(hosts, (std::map<std::string, std::tuple<uint64_t, uint64_t, std::string>>{
                       {"untagged|10.0.0.1", {3, 40 + 40 + 28, macA}},
                       {"untagged|10.0.0.2", {4, 42 + 40 + 40 + 40, macB}},
                       {"9|10.0.0.2", {1, 40, macB}},
                   }));
  // MAC counts span VLANs, unlike hosts: macB has frames 2, 7 and 8, so its set holds both labels.
  EXPECT_EQ(a->macFrameCounts(), (std::map<std::string, uint64_t>{{macA, 3}, {macB, 3}, {macR, 2}}));
  EXPECT_EQ(a->macVLANs(), (std::map<std::string, std::set<std::string>>{
                               {macA, {"untagged"}}, {macB, {"9", "untagged"}}, {macR, {"untagged"}}}));
}

TEST(Accumulator, HostKeepsTheLastMACAndGroupAddressesHaveNoVendor) {
  auto a = passFrames({
      Eth().Src("00:1b:21:00:00:01").IPv4("10.0.0.1", "10.0.0.2"),
      testing::RawIP().IPv4("10.0.0.1", "10.0.0.2"),  // no MAC: the MAC stays
      Eth().Src("02:00:00:00:00:09").IPv4("10.0.0.3", "10.0.0.2"),
  });
  ASSERT_TRUE(a);
  std::map<std::string, hostView> got;
  for (const auto& [k, h] : a->hosts) got[k.Text()] = viewHost(k, h);
  EXPECT_EQ(got.at("untagged|10.0.0.1").mac, "00:1b:21:00:00:01");
  EXPECT_EQ(got.at("untagged|10.0.0.1").packets, 2u);
  // The 0x02 bit in the first byte marks a locally administered address, which no vendor
  // assignment covers, so a fixed text stands in for the name.
  EXPECT_EQ(got.at("untagged|10.0.0.3").vendor, "randomized/local, no vendor");
}

TEST(Accumulator, FlowAndHostTablesAreCapped) {
  auto pkt = Eth().IPv4("10.0.0.0", "192.0.2.1").UDP(4000, 53).Packet();
  const decode::Frame base = decode::Decode(pkt);
  // Frame i comes from its own address, so it is a new flow and a new host.
  auto from = [&](size_t i) {
    // Changes only the decoded source address, which avoids building and decoding a packet for
    // each step. The index is spread over the last three bytes: 70000 gives 10.1.17.112. Addresses
    // stay distinct only below 2^24, so the caps must stay below that too.
    decode::Frame f = base;
    f.SrcIP.b[1] = uint8_t(i >> 16), f.SrcIP.b[2] = uint8_t(i >> 8), f.SrcIP.b[3] = uint8_t(i);
    return f;
  };
  acc a(Options{});
  // Stops one short of the cap, after kMaxFlows - 1 distinct flows, to show that the flag is still
  // off. The next frame fills the last place and sets it, so flowsCapped means that the table is
  // full and not that a flow was turned away.
  for (size_t i = 0; i + 1 < kMaxFlows; i++) a.noteFrame(i + 1, T0, from(i), "big.pcap", 28);
  EXPECT_FALSE(a.flowsCapped);
  a.noteFrame(kMaxFlows, T0, from(kMaxFlows - 1), "big.pcap", 28);
  EXPECT_EQ(a.flows.size(), kMaxFlows);
  // The same frames fill the host table, which works only while kMaxHosts is not larger than
  // kMaxFlows.
  EXPECT_EQ(a.hosts.size(), kMaxHosts);
  // Reaching the cap marks the table, and with it the document.
  EXPECT_TRUE(a.flowsCapped);

  // The first conversation again: its flow no longer changes, its host does.
  a.noteFrame(kMaxFlows + 1, T0, from(0), "big.pcap", 28);
  EXPECT_TRUE(a.flowsCapped);
  decode::Frame first = from(0);
  EXPECT_EQ(a.flows.size(), kMaxFlows);
  HostKey hk;
  ASSERT_TRUE(HostKey::Of(first, hk));
  // Hosts already in the table go on counting after the cap: two frames of 28 bytes make 56.
  EXPECT_EQ(a.hosts.at(hk).packets, 2u);
  EXPECT_EQ(a.hosts.at(hk).bytes, 56u);
  // A new host is not added.
  a.noteFrame(kMaxFlows + 2, T0, from(kMaxFlows), "big.pcap", 28);
  EXPECT_EQ(a.hosts.size(), kMaxHosts);
  EXPECT_EQ(a.flows.size(), kMaxFlows);
}

// Feeds 25 * 4095 = 102375 different outer/inner labels for one MAC, which has to be more than
// kMaxMACVLANs for the bound to be reached. Each label comes twice, so the test also covers a
// repeat, both while the set is growing and once it is full.
TEST(Accumulator, MACVLANSetsAreBounded) {
  auto pkt = Eth().Src("00:1b:21:00:00:01").QinQ(1).VLAN(1).IPv4("10.0.0.1", "10.0.0.2").Packet();
  const decode::Frame base = decode::Decode(pkt);
  acc a(Options{});
  uint64_t n = 0;
  for (uint16_t outer = 1; outer <= 25; outer++) {
    for (uint16_t inner = 1; inner < 4096; inner++) {
      decode::Frame f = base;
      f.Tags[0].VID = outer;
      f.Tags[1].VID = inner;
      a.noteFrame(++n, T0, f, "p", 20);
      a.noteFrame(++n, T0, f, "p", 20);  // the same label again
    }
  }
  auto sets = a.macVLANs();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets.begin()->second.size(), kMaxMACVLANs);
  // Labels seen first are the ones that stay. The frame count below is not bounded with the set
  // and reaches all n = 204750 frames.
  EXPECT_TRUE(sets.begin()->second.contains("1/1"));
  EXPECT_EQ(a.macFrameCounts().at("00:1b:21:00:00:01"), n);
}

// A filter entry has to equal the whole label: 100 does not select 100/200, and 1 selects neither
// 10 nor 100. An empty list keeps all frames, and a label that matches nothing is no error but
// gives an empty result.
TEST(Accumulator, VLANFilterKeepsOnlyExactLabels) {
  std::vector<PacketBuilder> frames = {
      Eth().IPv4("10.0.0.1", "10.0.0.2"),
      Eth().VLAN(100).IPv4("10.0.0.1", "10.0.0.2"),
      Eth().QinQ(100).VLAN(200).IPv4("10.0.0.1", "10.0.0.2"),
      Eth().VLAN(10).IPv4("10.0.0.1", "10.0.0.2"),
  };
  struct Case {
    std::vector<std::string> vlans;
    uint64_t packets;
  } cases[] = {
      {{}, 4}, {{"100"}, 1}, {{"untagged"}, 1}, {{"100/200"}, 1}, {{"100", "10"}, 2}, {{"1"}, 0}, {{"x"}, 0},
  };
  for (const auto& c : cases) {
    Options o;
    o.VLANs = c.vlans;
    auto a = passFrames(frames, o);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->packets, c.packets) << ::testing::PrintToString(c.vlans);
    // Dropped frames are counted nowhere.
    EXPECT_EQ(a->tagged + a->untagged + a->priorityTagged, c.packets);
    // begin() of an empty map must not be dereferenced, hence the test for the cases that keep no
    // frame. Otherwise the frames share one source MAC, so the first entry holds the full count.
    EXPECT_EQ(a->macFrameCounts().empty() ? 0u : a->macFrameCounts().begin()->second, c.packets);
  }
}

// Two kinds of truncation count alike. The second frame keeps 60 of its 142 bytes (14 + 20 + 8 +
// 100), which shows only through the original length stored with it; the third ends inside its
// first header.
TEST(Accumulator, TruncatedAndUndecodableFrames) {
  PcapWriter w;
  auto tcp = Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1, 2).Payload(std::string(100, 'x')).Build();
  auto udp = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2).Payload(std::string(100, 'x')).Build();
  w.Add(at(0), tcp);
  // Every header present, but the capture kept fewer bytes than the wire had.
  w.Add(at(1), std::vector<uint8_t>(udp.begin(), udp.begin() + 60), int64_t(udp.size()));
  // Cut inside the Ethernet header.
  w.Add(at(2), std::vector<uint8_t>(tcp.begin(), tcp.begin() + 10));
  auto a = pass(memoryCaptures({{"t.pcap", w.Bytes()}}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->truncatedPkts, 2u);
  EXPECT_TRUE(a->udpTruncated);
  // The third frame was cut from a TCP packet but ends before the type field, so nothing tells
  // that it was TCP. The per-protocol flags are set only when the transport was recognised, as for
  // the second frame.
  EXPECT_FALSE(a->tcpTruncated);
  EXPECT_EQ(a->packets, 3u);

  auto wifi = pass(memoryCaptures({{"w.pcap", pcapOf({testing::WiFi().IPv4("10.0.0.1", "10.0.0.2").Cut(20),
                                                  testing::WiFi().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2)})}}));
  ASSERT_TRUE(wifi);
  // The cut frame is counted as skipped and still appears under its link type, so that count is 2.
  EXPECT_EQ(wifi->skipped, 1u);
  EXPECT_TRUE(wifi->wireless);
  EXPECT_EQ(wifi->linkTypeCounts(), (std::map<std::string, uint64_t>{{"802.11", 2}}));
}

TEST(Accumulator, PhaseIsCreatedOnlyForModulesThatReadFrames) {
  struct Case {
    std::vector<std::string> modules, skip;
    bool phase;
  } cases[] = {
      {{}, {}, true},
      {{"health"}, {}, true},
      {{"capture"}, {}, true},
      {{"vlan"}, {}, false},
      {{"core", "secrets"}, {}, false},
      {{"tcp"}, {"tcp"}, false},
  };
  // An empty module list selects all modules, and Skip wins over Modules, as the last case shows.
  // Asking for vlan, or for core and secrets, leaves phase null, while health or capture alone is
  // enough to create it.
  for (const auto& c : cases) {
    Options o;
    o.Modules = c.modules;
    o.Skip = c.skip;
    auto a = passFrames({Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1, 2)}, o);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->phase != nullptr, c.phase) << ::testing::PrintToString(c.modules);
  }
  // Without frames there is nothing to create it for.
  auto empty = pass(memoryCaptures({{"e.pcap", pcapOf({})}}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->phase, nullptr);
}

// Random bytes behind control-frame types and on the credential and DHCP
// ports: the readers stop at the end of what is there (the sanitizer build
// checks every access) and the counts stay consistent.
TEST(Accumulator, RandomPayloadsKeepTheCountsConsistent) {
  // The fixed seed makes each run build the same frames, so a failure can be repeated.
  std::mt19937 rng(11);
  auto junk = [&](size_t max) {
    std::vector<uint8_t> out(rng() % max);
    for (auto& b : out) b = uint8_t(rng());
    // Often start like the structures the accumulator reads.
    if (out.size() > 8 && rng() % 2) std::copy_n(snap(rng() % 2 ? 0x2000 : 0x2004).begin(), 8, out.begin());
    // 0x30 is the BER SEQUENCE tag with which an SNMP message starts, so some payloads get past
    // the first check of that reader. It may also spoil a SNAP header placed just before.
    if (!out.empty() && rng() % 3 == 0) out[0] = 0x30;
    return out;
  };
  std::vector<PacketBuilder> frames;
  for (int i = 0; i < 3000; i++) {
    switch (rng() % 5) {
      case 0:
        frames.push_back(Eth().EtherType(0x88CC).Payload(junk(300)));
        break;
      case 1: {
        auto p = junk(300);
        // The type field matches the payload's real size, which makes it an 802.3 frame; an empty
        // payload gets 1, a length larger than what is there.
        frames.push_back(Eth().EtherType(uint16_t(std::max<size_t>(p.size(), 1))).Payload(p));
        break;
      }
      case 2:
        frames.push_back(Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(rng() % 2 ? 161 : 67, 68).Payload(junk(120)));
        break;
      case 3:
        frames.push_back(Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 21).Payload(junk(600)));
        break;
      default:
        frames.push_back(Eth().VLAN(uint16_t(rng() % 4)).EtherType(uint16_t(rng())).Payload(junk(100)));
    }
  }
  Options o;
  // The UDP frames above carry no tag, so those from port 67 can count as replies off VLAN 1 and
  // exercise the bounded list.
  o.Policy.VLAN.DHCP = {1};
  auto a = passFrames(frames, o);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->packets, frames.size());
  // The tag classes exclude each other and cover all frames, so their sum is the packet count. The
  // protocol names below are added up for the same reason: a frame counted twice or not at all
  // breaks the sum.
  EXPECT_EQ(a->tagged + a->untagged + a->priorityTagged, a->packets);
  uint64_t named = 0;
  for (const auto& [name, n] : a->protocolCounts()) named += n;
  EXPECT_EQ(named, a->packets);
  // Every frame has a source MAC, so every one is its host's.
  uint64_t inHosts = 0;
  for (const auto& [k, h] : a->hosts) inHosts += h.packets;
  EXPECT_EQ(inHosts, a->packets);
  EXPECT_FALSE(a->flows.empty());
  EXPECT_LE(a->secretHits.size(), kSecretKinds.size() * kSecretHitsKept);
  EXPECT_LE(a->dhcpOffVLAN.size(), kMaxFrameList);
}

// Once the tables hold the flows, hosts and labels of the traffic, noting another frame must not
// touch the heap. Packets are built and decoded before the counting starts, so only keeps and
// noteFrame are measured.
TEST(Accumulator, SteadyStateFramesAllocateNothing) {
  std::vector<PacketBuilder> builders = {
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1234, 80).Payload("GET / HTTP/1.1\r\n"),
      Eth().IPv4("10.0.0.2", "10.0.0.1").TCP(80, 1234).Payload("HTTP/1.1 200 OK\r\n"),
      Eth().VLAN(10).QinQ(20).IPv6("2001:db8::1", "2001:db8::2").UDP(5000, 5001).Payload("rtp"),
      Eth().Src("00:1b:21:00:00:07").EtherType(0x0806).Payload(std::vector<uint8_t>(28, 0)),
      dhcpReply(),
      Eth().EtherType(0x88CC).Payload(concat({portVLAN(20), lldpTLV(0, {})})),
      ieee8023(cdpNative(3)),
      // A credential hit; the token is too short for the book to keep, and
      // past the first hits of a kind only the count grows.
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(5000, 21).Payload("PASS ab\r\n"),
  };
  std::vector<pcapio::Packet> packets;
  for (const auto& b : builders) packets.push_back(b.Packet());
  std::vector<decode::Frame> frames;
  for (const auto& p : packets) frames.push_back(decode::Decode(p));

  Options o;
  o.Policy.VLAN.DHCP = {10};
  acc a(o);
  // Too long for the string's internal buffer, so a copy of the path made for each frame would be
  // seen as an allocation.
  const std::string path = "a-capture-path-long-enough-for-the-heap.pcap";
  auto round = [&](uint64_t base) {
    for (size_t i = 0; i < frames.size(); i++)
      if (a.keeps(frames[i])) a.noteFrame(base + i, at(int(i)), frames[i], path, 100);
  };
  // Ten warm-up rounds let the tables and lists grow. The counter is read after them, and moving
  // that line up would count their allocations.
  for (int r = 0; r < 10; r++) round(1 + uint64_t(r) * 10);
  long before = testing::Allocations();
  for (int r = 0; r < 50; r++) round(1000 + uint64_t(r) * 10);
  EXPECT_EQ(testing::Allocations() - before, 0);
  EXPECT_EQ(a.packets, 0u);  // counted by the file reader, not here
  // Eight frames make seven flows, because the first two are both directions of one TCP
  // conversation.
  EXPECT_EQ(a.flows.size(), 7u);
  // One credential per round over 10 + 50 rounds. The list of hits stops at its limit while this
  // count goes on.
  EXPECT_EQ(a.secrets, 60u);
  EXPECT_EQ(a.secretHits.size(), kSecretHitsKept);
}

// Every module's frame hooks, once their tables have stopped growing: each
// module adds frames of its protocol under its own heading below.  The same
// frames are fed round after round with advancing frame numbers and times.
TEST(Accumulator, ModuleHooksAllocateNothingInSteadyState) {
  // The frames are chosen to reach each module's less common paths as well as the plain ones. The
  // first TCP segment ends at 1000 + 1460 = 2460, the next starts at 9000 and leaves a gap, and
  // the other side acknowledges 2460 with a zero window. The first RTP packets have sequence
  // numbers 1, 3 and 2, with timestamps of 160 times the number, so one arrives late, before a
  // jump to 0x7000.
  std::vector<PacketBuilder> builders = {
      // tcp
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 80).Flags(decode::kACK | decode::kPSH).Seq(1000).Ack(1).Zeros(1460),
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 80).Flags(decode::kACK).Seq(9000).Ack(1).Zeros(1460),
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 80).Flags(decode::kACK).Seq(20000).Ack(1).Zeros(3000),
      Eth().IPv4("10.0.0.2", "10.0.0.1").TCP(80, 40000).Flags(decode::kACK).Seq(1).Ack(2460).Window(0),
      Eth().IPv4("10.0.0.2", "10.0.0.1").TCP(80, 40000).Flags(decode::kRST).Seq(1),

      // udp
      Eth().IPv4("10.0.5.1", "10.0.5.2").UDP(40000, 40002).Payload(testing::Hex("80 00 0001 000000a0 5eed0001 d5d5")),
      Eth().IPv4("10.0.5.1", "10.0.5.2").UDP(40000, 40002).Payload(testing::Hex("80 00 0003 000001e0 5eed0001 d5d5")),
      Eth().IPv4("10.0.5.1", "10.0.5.2").UDP(40000, 40002).Payload(testing::Hex("80 65 0002 00000140 5eed0001 d5d5")),
      Eth().IPv4("10.0.5.1", "10.0.5.2").UDP(40000, 40002).Payload(testing::Hex("80 00 7000 00000140 5eed0001 d5d5")),
      Eth().IPv4("10.0.5.1", "10.0.5.2").UDP(40000, 40002).Payload(testing::Hex("80 00 0900 00000140 0000b0b0 d5d5")),
      Eth().IPv4("10.0.5.3", "10.0.5.4").UDP(40000, 40002).Payload(testing::Hex("80 e0 0001 00000000 5eed0002 d5d5")),
      Eth().IPv4("10.0.5.1", "239.0.0.1").UDP(1234, 1234).Payload([] {
        // Three MPEG transport stream packets of 188 bytes, each starting with the sync byte 0x47.
        // The first two have PID 0x0100; the third, at offset 376, has PID 0x1FFF, which marks a
        // null packet.
        std::vector<uint8_t> ts(3 * 188, 0xFF);
        for (size_t at = 0; at < ts.size(); at += 188) {
          ts[at] = 0x47;
          ts[at + 1] = at == 376 ? 0x1F : 0x01;
          ts[at + 2] = at == 376 ? 0xFF : 0x00;
          // The high nibble says that only payload follows, and the low one is the continuity
          // counter, 0, 1 and 2 for the three packets.
          ts[at + 3] = uint8_t(0x10 | at / 188);
        }
        return ts;
      }()),
      Eth().MPLS(100).ControlWord(7).IPv4("10.0.6.1", "10.0.6.2").UDP(7000, 7002).Payload("pw"),
      Eth().IPv4("10.0.7.1", "10.0.7.2").UDP(9000, 9002).Payload("tick"),

      // health and gaming
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 3074).Flags(decode::kSYN).Seq(1).WScale(7),
      Eth().IPv4("10.0.0.2", "10.0.0.1").TCP(3074, 40000).Flags(decode::kSYN | decode::kACK).Seq(9).Ack(2),
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 3074).Flags(decode::kACK | decode::kPSH).Seq(2).Ack(10).Zeros(100),
      Eth().IPv4("10.0.0.2", "10.0.0.1").TCP(3074, 40000).Flags(decode::kACK).Seq(10).Ack(102).SACK({{2, 50}}),
      Eth().IPv4("10.0.0.2", "10.0.0.1").TCP(3074, 40000).Flags(decode::kRST).Seq(10).TTL(9).BadChecksum(),
      Eth().IPv4("10.0.0.5", "198.51.100.7").UDP(50000, 27015).Payload("state").BadFCS(),
      Eth().IPv4("192.0.2.1", "10.0.0.1").ICMP(3, 3, {0, 0, 0, 0, 0x45, 0, 0, 40, 0, 0, 0, 0, 64, 6, 0, 0, 10, 0, 0, 1,
                                                  10, 0, 0, 2, 0x9c, 0x40, 0x0c, 0x02}),

      // tls
      Eth().IPv4("10.0.0.1", "10.0.0.3").TCP(50000, 443).Seq(1).Payload(testing::Record(
          22, testing::ClientHello({.suites = {0x1301, 0xC013}, .extensions = {testing::SupportedVersions({0x0304})}}))),
      Eth().IPv4("10.0.0.3", "10.0.0.1").TCP(443, 50000).Seq(7).Payload(testing::Concat(
          {testing::Record(22, testing::ServerHello({.suites = {0xC013}})), testing::Record(23, testing::Bytes(900, 1))})),
      Eth().IPv4("10.0.0.3", "10.0.0.1").TCP(443, 50000).Seq(2000).Payload(testing::Record(23, testing::Bytes(1200, 1))),

      // ssh and quic
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 22).Seq(1).Payload(testing::ssh::Join(
          {testing::ssh::Text("SSH-2.0-OpenSSH_9.6\r\n"), testing::ssh::KexInitPacket({}), testing::ssh::NewKeysPacket()})),
      Eth().IPv4("10.0.0.2", "10.0.0.1").TCP(22, 40000).Seq(1).Payload("SSH-2.0-OpenSSH_9.6\r\n"),
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 22).Seq(9000).Payload(std::vector<uint8_t>(1400, 0x5c)),
      Eth().IPv4("10.0.0.1", "10.0.0.3").UDP(50000, 443).Payload(testing::quic::Seal(
          {.frames = testing::quic::Crypto(0, testing::quic::ClientHello({})), .padTo = 1200})),
      Eth().IPv4("10.0.0.3", "10.0.0.1").UDP(443, 50000).Payload(
          testing::quic::LongPacket(testing::quic::kV1, 2, {1, 2}, {3, 4}, 100)),
      Eth().IPv4("10.0.0.1", "10.0.0.4").UDP(50000, 443).Payload([] {
        // The authentication tag is at the end of a QUIC packet, so one flipped bit in the last
        // byte makes decryption fail and covers that path too.
        auto bad = testing::quic::Seal({.frames = testing::quic::Ping(), .padTo = 1200});
        bad.back() ^= 1;
        return bad;
      }()),
      Eth().IPv4("10.0.0.1", "10.0.0.5").UDP(50000, 443).Payload(
          testing::quic::LongPacket(0x1a2a3a4a, 0, {1, 2}, {3, 4}, 100)),

      // cleartext and snmp
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 23).Payload(std::string("\xFF\xFD\x18\xFF\xFD\x20", 6)),
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40001, 21).Payload("USER bob\r\nPASS hunter22\r\n"),
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40002, 80).Payload("GET / HTTP/1.1\r\nAuthorization: Basic Ym9iOnB3\r\n"),
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40003, 143).Payload("a1 STARTTLS\r\n"),
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40004, 110).Payload("USER bob\r\n"),
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40005, 8080).Payload("POST /x HTTP/1.1\r\nAuthoriz"),
      Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(40006, 161).Payload(testing::SNMPMessage(1, "community")),
      Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(40007, 1161).Payload(testing::SNMPMessage(0, "elsewhere")),

      // vlan
      Eth().VLAN(0).IPv4("10.0.1.5", "10.0.1.1").UDP(1, 2),
      Eth().VLAN(20).IPv4("10.0.2.5", "10.0.2.1").UDP(1, 2),
      Eth().VLAN(1).VLAN(30).IPv4("10.0.3.5", "10.0.3.1").UDP(1, 2),
      Eth().VLAN(30).IPv4("10.0.3.1", "255.255.255.255").UDP(67, 68).Payload(dhcpMessage({10, 0, 0, 1})),
      testing::CDPNativeVLAN(1),
      testing::LLDPPortVLAN(20),
      testing::DTPFrame(),

      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1234, 80).Payload("GET / HTTP/1.1\r\n"),
  };
  std::vector<pcapio::Packet> packets;
  for (const auto& b : builders) packets.push_back(b.Packet());
  std::vector<decode::Frame> frames;
  for (const auto& p : packets) frames.push_back(decode::Decode(p));

  Options o;  // every module of this build
  acc a(o);
  const std::string path = "a-capture-path-long-enough-for-the-heap.pcap";
  // Times and frame numbers both go on from round to round, so hooks that work with intervals
  // never see time run backwards. With n frames, round 20 starts at frame 20n + 1 and 20n
  // milliseconds after T0.
  auto round = [&](uint64_t base, int r) {
    for (size_t i = 0; i < frames.size(); i++)
      if (a.keeps(frames[i])) a.noteFrame(base + i, at(r * int(frames.size()) + int(i)), frames[i], path, 100);
  };
  // Twenty rounds of warm-up, twice as many as in the test above, before sixty are measured. A new
  // frame whose module keeps adding state in each round will fail here.
  for (int r = 0; r < 20; r++) round(1 + uint64_t(r) * frames.size(), r);
  long before = testing::Allocations();
  for (int r = 20; r < 80; r++) round(1 + uint64_t(r) * frames.size(), r);
  EXPECT_EQ(testing::Allocations() - before, 0);
}

}  // namespace
}  // namespace tarnwick::analyze
