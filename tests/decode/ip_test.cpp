/*
 * Checks how a decoded frame reports what lies above the link header: other EtherTypes, MPLS
 * stacks and pseudowires, IPv4 and IPv6. Most tests chain a packet together with the builder, pass
 * it to decodeBuilt and compare the resulting frame `d.f` with the values put in; the payload is a
 * view into `d.packet`, so its position can be checked as well as its text. Two IPv4 tests feed
 * raw bytes to decodePacket instead, which keeps the builder out of the checksum results. A fixed
 * IP header that cannot be read leaves IPVersion at 0, while trouble further on keeps the version
 * and gives up only the later fields.
 */
#include <gtest/gtest.h>

#include "decode/parse.hpp"
#include "decode_helpers.hpp"

namespace tarnwick::decode {
namespace {

using testing::Eth;
using testing::Hex;
using testing::MakePacket;
using testing::PacketBuilder;
using testing::RawIP;

// With no IP inside, Proto and IPVersion stay 0 and the bytes after the type field, or after the
// last tag, are left as payload. A value such as 46 is a length rather than a type, yet it is
// reported in EtherType all the same.
TEST(EtherType, NonIPTypesKeepTheRestAsPayload) {
  struct Case {
    const char* name;
    PacketBuilder b;
    uint16_t type;
  } cases[] = {
      {"arp", Eth().EtherType(0x0806).Payload("who-has"), 0x0806},
      {"lldp", Eth().EtherType(0x88CC).Payload("chassis"), 0x88CC},
      {"802.3 length", Eth().EtherType(46).Payload("llc bytes"), 46},
      {"tagged arp", Eth().VLAN(3).EtherType(0x0806).Payload("who-has"), 0x0806},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b);
    EXPECT_EQ(d.f.EtherType, c.type) << c.name;
    EXPECT_EQ(d.f.Proto, 0) << c.name;
    EXPECT_EQ(d.f.IPVersion, 0) << c.name;
    EXPECT_FALSE(d.f.Payload.empty()) << c.name;
    // Comparing end pointers proves that the payload runs to the last packet byte and points into
    // the packet's own data.
    EXPECT_EQ(d.f.Payload.data() + d.f.Payload.size(), d.packet.Data.data() + d.packet.Data.size()) << c.name;
  }
}

// The frame inside a pseudowire replaces the outer one in the result: addresses, VLAN key and
// EtherType are all those of `inner`. The labels and the control word come from the outside and
// are kept next to them.
TEST(MPLS, LabelsControlWordAndEthernetPseudowire) {
  auto inner = Eth().Src("00:00:00:00:01:01").Dst("00:00:00:00:01:02").VLAN(30).IPv4(kA, kB).UDP(7, 8).Payload("in");
  auto d = decodeBuilt(Eth().MPLS(100, 10, 5).MPLS(200, 20).ControlWord(7).Inner(inner));
  const Frame& f = d.f;
  ASSERT_EQ(f.Labels.size(), 2u);
  EXPECT_EQ(f.Labels[0].Value, 100u);
  EXPECT_EQ(f.Labels[0].TTL, 10);
  EXPECT_EQ(f.Labels[0].TC, 5);
  // Just the last label of the stack carries the bottom flag, and that flag is what ends the label
  // loop.
  EXPECT_FALSE(f.Labels[0].Bottom);
  EXPECT_EQ(f.Labels[1].Value, 200u);
  EXPECT_TRUE(f.Labels[1].Bottom);
  EXPECT_TRUE(f.PWControl);
  EXPECT_EQ(f.PWSeq, 7);
  EXPECT_EQ(mac(f.SrcMAC), "00:00:00:00:01:01");
  EXPECT_EQ(mac(f.DstMAC), "00:00:00:00:01:02");
  EXPECT_EQ(f.VLANKey(), "30");
  EXPECT_EQ(f.EtherType, 0x0800);
  EXPECT_EQ(f.DstPort, 8);
  EXPECT_EQ(text(f.Payload), "in");
}

// A label stack has no type field for what it carries, so the first nibble after the bottom label
// has to decide: 4 and 6 mean IP, and 0 can start a control word. The byte 0x20 has nibble 2, so
// "short non-IP rest" stays payload. In "label cut" the 6 bytes after the Ethernet header hold one
// whole label and half of the next; the first is kept, the frame is marked truncated, and the 2
// spare bytes are not given as payload.
TEST(MPLS, WhatFollowsTheStack) {
  struct Case {
    const char* name;
    PacketBuilder b;
    size_t labels;
    int ipVersion;
    bool control;
    bool truncated;
    const char* payload;
  } cases[] = {
      {"ipv4", Eth().MPLS(16).IPv4(kA, kB).UDP(1, 2).Payload("v4"), 1, 4, false, false, "v4"},
      {"ipv6", Eth().MPLS(16).MPLS(17).IPv6(k6A, k6B).UDP(1, 2).Payload("v6"), 2, 6, false, false, "v6"},
      {"multicast type", Eth().EtherType(0x8848).MPLS(16).IPv4(kA, kB).UDP(1, 2).Payload("m"), 1, 4, false, false,
       "m"},
      {"control word then ipv4", Eth().MPLS(16).ControlWord(3).IPv4(kA, kB).UDP(1, 2).Payload("cw"), 1, 4, true, false,
       "cw"},
      {"short non-IP rest", Eth().MPLS(16).Payload("\x20short"), 1, 0, false, false, "\x20short"},
      {"nothing after the stack", Eth().MPLS(16), 1, 0, false, false, ""},
      {"control word only", Eth().MPLS(16).ControlWord(9), 1, 0, true, false, ""},
      {"label cut", Eth().MPLS(16).MPLS(17).Cut(14 + 6), 1, 0, false, true, ""},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b);
    EXPECT_EQ(d.f.Labels.size(), c.labels) << c.name;
    EXPECT_EQ(d.f.IPVersion, c.ipVersion) << c.name;
    EXPECT_EQ(d.f.PWControl, c.control) << c.name;
    EXPECT_EQ(d.f.Truncated, c.truncated) << c.name;
    EXPECT_EQ(text(d.f.Payload), c.payload) << c.name;
    // None of these cases has an Ethernet header behind the labels, so the outer source address
    // must survive.
    EXPECT_TRUE(d.f.SrcMAC == util::MACAddr::From(Hex("020000000001"))) << c.name;
  }
}

// Seventeen labels are sent and sixteen kept. Decoding stops there, so the payload starts at the
// seventeenth label, at 14 + 64 = 78, and the IP header behind it is not looked at.
TEST(MPLS, StackDeeperThanKeptLeavesTheRest) {
  auto b = Eth();
  for (uint32_t i = 0; i < 17; i++) b = b.MPLS(100 + i);
  auto d = decodeBuilt(b.IPv4(kA, kB).UDP(1, 2));
  EXPECT_EQ(d.f.Labels.size(), kMaxLabels);
  // The bottom flag sits on the seventeenth label, so the last one kept must not claim to end the
  // stack.
  EXPECT_FALSE(d.f.Labels.back().Bottom);
  EXPECT_EQ(d.f.IPVersion, 0);
  EXPECT_EQ(payloadOffset(d), 14 + 4 * 16);
}

TEST(MPLS, NestedPseudowiresEndAtTheLabelLimit) {
  // Each level is Ethernet + one label around the next; decoding must stop
  // at the label limit, not recurse through the whole packet.
  auto b = Eth().IPv4(kA, kB).UDP(1, 2).Payload("deep");
  // The loop wraps from the inside out, so the label of the last round, 199, is the outermost and
  // the first to be decoded. The labels of all levels add up in one frame, which is why the limit
  // also bounds the nesting.
  for (int i = 0; i < 200; i++) b = Eth().MPLS(uint32_t(i)).ControlWord().Inner(b);
  auto d = decodeBuilt(b);
  EXPECT_EQ(d.f.Labels.size(), kMaxLabels);
  EXPECT_EQ(d.f.IPVersion, 0);
  EXPECT_FALSE(d.f.Payload.empty());
}

TEST(IPv4, HeaderFields) {
  auto d = decodeBuilt(Eth().IPv4("192.0.2.1", "198.51.100.7").TTL(3).ID(0xBEEF).UDP(1, 2).Payload("abc"));
  const Frame& f = d.f;
  EXPECT_EQ(f.IPVersion, 4);
  EXPECT_EQ(ip(f.SrcIP), "192.0.2.1");
  EXPECT_EQ(ip(f.DstIP), "198.51.100.7");
  EXPECT_EQ(f.SrcIP.len, 4);
  EXPECT_EQ(f.TTL, 3);
  EXPECT_EQ(f.IPID, 0xBEEF);
  EXPECT_EQ(f.Proto, 17);
  // IPLen is the whole datagram, header included: 20 + 8 + 3 = 31.
  EXPECT_EQ(f.IPLen, 20 + 8 + 3);
  EXPECT_TRUE(f.IPSumOK);
  EXPECT_FALSE(f.Fragment);
}

// Four option bytes make the header 24 bytes long. A decoder that assumed 20 would take the
// options for the ports and report destination port 0 instead of 80.
TEST(IPv4, OptionsMoveTheTransportHeader) {
  auto d = decodeBuilt(Eth().IPv4(kA, kB).IPOptions({0x94, 0x04, 0, 0}).TCP(1234, 80).Payload("x"));
  EXPECT_EQ(d.f.DstPort, 80);
  EXPECT_TRUE(d.f.IPSumOK);
  EXPECT_TRUE(d.f.TCPSumOK);
  EXPECT_EQ(payloadOffset(d), 14 + 24 + 20);
}

// A bad header checksum is reported and nothing more; decoding goes on. The TCP checksum still
// holds because its pseudo-header takes in the addresses, protocol and length, not the IP header
// checksum.
TEST(IPv4, WrongHeaderChecksumStillDecodes) {
  auto d = decodeBuilt(Eth().IPv4(kA, kB).BadChecksum().TCP(1, 2).Payload("body"));
  EXPECT_FALSE(d.f.IPSumOK);
  EXPECT_EQ(d.f.DstPort, 2);
  EXPECT_TRUE(d.f.TCPSumChecked);
  EXPECT_TRUE(d.f.TCPSumOK);
  EXPECT_EQ(text(d.f.Payload), "body");
}

// The cases sit at the limits of a valid header: 19 of 20 bytes, a wrong version, 4 words (16
// bytes, below the minimum of 20), and 15 words (60 bytes, with 28 present). No IP field may be
// half filled in, but the EtherType was read before the fault and stays.
TEST(IPv4, BrokenHeadersAreTruncated) {
  struct Case {
    const char* name;
    PacketBuilder b;
  } cases[] = {
      {"19 bytes", Eth().IPv4(kA, kB).Cut(14 + 19)},
      {"version 5", Eth().IPv4(kA, kB).Version(5).UDP(1, 2)},
      {"header length 16", Eth().IPv4(kA, kB).IHL(4).UDP(1, 2)},
      {"header longer than data", Eth().IPv4(kA, kB).IHL(15).UDP(1, 2)},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b);
    EXPECT_TRUE(d.f.Truncated) << c.name;
    EXPECT_EQ(d.f.IPVersion, 0) << c.name;
    EXPECT_TRUE(d.f.SrcIP.empty()) << c.name;
    EXPECT_EQ(d.f.EtherType, 0x0800) << c.name;
  }
}

TEST(IPv4, TotalLengthBoundsTheTransportData) {
  // Ethernet padding after the datagram is not payload.
  auto padded = decodeBuilt(Eth().IPv4(kA, kB).UDP(1, 2).Payload("ab").PadTo(60));
  // The datagram is 20 + 8 + 2 = 30 bytes and ends at offset 44, so the 16 bytes up to 60 are
  // padding and must be dropped.
  EXPECT_EQ(text(padded.f.Payload), "ab");
  EXPECT_FALSE(padded.f.Truncated);

  // A total length beyond the data: to the end, and cut.
  auto longer = decodeBuilt(Eth().IPv4(kA, kB).TotalLength(100).UDP(1, 2).Payload("ab"));
  EXPECT_EQ(text(longer.f.Payload), "ab");
  EXPECT_TRUE(longer.f.Truncated);
  // IPLen keeps the claimed 100 although just 30 bytes are there, so it must not be used as a
  // bound on the data.
  EXPECT_EQ(longer.f.IPLen, 100);

  // A total length below the header length: to the end, not cut.
  auto shorter = decodeBuilt(Eth().IPv4(kA, kB).TotalLength(8).UDP(1, 2).Payload("ab").PadTo(60));
  // With no usable total length the padding cannot be told from data: 2 payload bytes plus 60 - 14
  // - 30 = 16 bytes of padding give 18.
  EXPECT_EQ(shorter.f.Payload.size(), 2u + (60 - 14 - 30));
  EXPECT_FALSE(shorter.f.Truncated);
  EXPECT_EQ(shorter.f.DstPort, 2);
}

TEST(IPv4, LaterFragmentsHaveNoTransportHeader) {
  // The bytes of a later fragment look like a UDP header but are not one.
  auto later = Eth().IPv4(kA, kB).Fragment(185, true, 77).Proto(17).Payload("\x12\x34\x56\x78 fragment data");
  auto d = decodeBuilt(later);
  EXPECT_TRUE(d.f.Fragment);
  EXPECT_EQ(d.f.Proto, 17);
  EXPECT_EQ(d.f.IPID, 77);
  // Read as ports, the first four bytes would give 0x1234 and 0x5678.
  EXPECT_EQ(d.f.SrcPort, 0);
  EXPECT_EQ(d.f.DstPort, 0);
  EXPECT_EQ(text(d.f.Payload), "\x12\x34\x56\x78 fragment data");
  EXPECT_FALSE(d.f.Truncated);

  // Thirty bytes would be room enough for a TCP header, so it is the fragment offset, not a lack
  // of data, that keeps TCP from being read.
  auto last = decodeBuilt(Eth().IPv4(kA, kB).Fragment(1).Proto(6).Zeros(30));
  EXPECT_TRUE(last.f.Fragment);
  EXPECT_EQ(last.f.TCPFlags, 0);
  EXPECT_FALSE(last.f.TCPSumChecked);
  EXPECT_EQ(last.f.Payload.size(), 30u);

  // The first fragment carries the header; its checksum covers data that is
  // not in this packet, so it is not judged.
  auto first = decodeBuilt(Eth().IPv4(kA, kB).Fragment(0, true).TCP(1, 2).Payload("part"));
  // Fragment means a non-zero offset. The first piece of a split datagram has offset 0 and is not
  // flagged, though more fragments follow.
  EXPECT_FALSE(first.f.Fragment);
  EXPECT_EQ(first.f.DstPort, 2);
  EXPECT_EQ(text(first.f.Payload), "part");
  EXPECT_FALSE(first.f.TCPSumChecked);
  // TCPSumOK is false here without the sum being wrong, so it has meaning only when TCPSumChecked
  // is true.
  EXPECT_FALSE(first.f.TCPSumOK);

  // The don't-fragment bit shares its 16-bit field with the offset and the more-fragments bit. It
  // must be masked out, or ordinary TCP packets would lose their ports and checksum test.
  auto dontFragment = decodeBuilt(Eth().IPv4(kA, kB).DF().TCP(1, 2));
  EXPECT_FALSE(dontFragment.f.Fragment);
  EXPECT_TRUE(dontFragment.f.TCPSumChecked);
}

TEST(IPv6, HeaderFields) {
  auto d = decodeBuilt(Eth().IPv6(k6A, "ff02::fb").TTL(255).UDP(5353, 5353).Payload("mdns"));
  const Frame& f = d.f;
  EXPECT_EQ(f.IPVersion, 6);
  EXPECT_EQ(ip(f.SrcIP), "2001:db8::1");
  EXPECT_EQ(ip(f.DstIP), "ff02::fb");
  EXPECT_EQ(f.TTL, 255);
  EXPECT_EQ(f.Proto, 17);
  // The IPv6 length field leaves out the fixed header. IPLen adds those 40 bytes, 40 + 12 = 52,
  // and so means the same as for IPv4.
  EXPECT_EQ(f.IPLen, 40 + 8 + 4);
  EXPECT_EQ(f.IPID, 0);
  EXPECT_EQ(text(f.Payload), "mdns");
  EXPECT_FALSE(f.Truncated);
}

// Proto must be the protocol after the last extension header, and the payload offset proves that
// each header was skipped by its own length. For "chain" that is 40 + 8 + 24 + 16 + 24 + 8 = 120
// after the Ethernet header. ESP, "no next header" and ICMPv6 have no ports, and their payload
// starts right after the IP headers.
TEST(IPv6, ExtensionHeaders) {
  struct Case {
    const char* name;
    PacketBuilder b;
    uint8_t proto;
    long payloadAt;  // offset after the Ethernet header; -1 for none
    // Whether ports were read. The cases with a transport header use destination port 2, so a
    // non-zero DstPort is enough to tell.
    bool ports;
  } cases[] = {
      {"hop-by-hop", Eth().IPv6(k6A, k6B).HopByHop().TCP(1, 2).Payload("x"), 6, 48 + 20, true},
      {"chain",
       Eth()
           .IPv6(k6A, k6B)
           .HopByHop()
           .Routing(4, 1, std::vector<uint8_t>(20, 0))
           .DestOpts({1, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
           .AH()
           .UDP(1, 2)
           .Payload("x"),
       17, 40 + 8 + 24 + 16 + 24 + 8, true},
      {"first fragment", Eth().IPv6(k6A, k6B).Fragment(0, true).UDP(1, 2).Payload("x"), 17, 48 + 8, true},
      {"atomic fragment", Eth().IPv6(k6A, k6B).Fragment(0, false).UDP(1, 2).Payload("x"), 17, 48 + 8, true},
      {"no next header", Eth().IPv6(k6A, k6B).Proto(59).Payload("x"), 59, 40, false},
      {"esp", Eth().IPv6(k6A, k6B).Proto(50).Payload("x"), 50, 40, false},
      {"esp after options", Eth().IPv6(k6A, k6B).DestOpts().Proto(50).Payload("x"), 50, 48, false},
      {"icmpv6", Eth().IPv6(k6A, k6B).ICMPEcho(1, 1).Payload("x"), 58, 40, false},
      {"eight headers", [] {
         auto b = Eth().IPv6(k6A, k6B);
         // Eight headers are the most that are followed; the next test adds a ninth.
         for (int i = 0; i < 8; i++) b = b.DestOpts();
         return b.UDP(1, 2).Payload("x");
       }(),
       17, 40 + 64 + 8, true},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b);
    EXPECT_EQ(d.f.Proto, c.proto) << c.name;
    EXPECT_EQ(payloadOffset(d), c.payloadAt < 0 ? -1 : 14 + c.payloadAt) << c.name;
    EXPECT_EQ(d.f.DstPort != 0, c.ports) << c.name;
    EXPECT_FALSE(d.f.Truncated) << c.name;
    EXPECT_FALSE(d.f.Fragment) << c.name;
  }
}

// Past the limit the walk gives up on the upper layer altogether: Proto is 0 rather than the last
// header type seen, and there is no payload. The fixed header was read, so the version stays 6.
TEST(IPv6, NineExtensionHeadersGiveUp) {
  auto b = Eth().IPv6(k6A, k6B);
  for (int i = 0; i < 9; i++) b = b.DestOpts();
  auto d = decodeBuilt(b.UDP(1, 2).Payload("x"));
  EXPECT_EQ(d.f.Proto, 0);
  EXPECT_TRUE(d.f.Payload.empty());
  EXPECT_EQ(d.f.DstPort, 0);
  EXPECT_EQ(d.f.IPVersion, 6);
}

// The first four bytes would read as ports 80 and 81. The payload begins after the 40-byte header
// and the 8-byte fragment header, and Proto is the one named in the fragment header.
TEST(IPv6, LaterFragmentsHaveNoTransportHeader) {
  auto d = decodeBuilt(Eth().IPv6(k6A, k6B).Fragment(100, true, 5).Proto(6).Payload(Hex("00500051")).Payload(" rest of segment"));
  EXPECT_TRUE(d.f.Fragment);
  EXPECT_EQ(d.f.Proto, 6);
  EXPECT_EQ(d.f.SrcPort, 0);
  EXPECT_EQ(d.f.DstPort, 0);
  EXPECT_EQ(d.f.Payload.size(), 4u + 16);
  EXPECT_EQ(payloadOffset(d), 14 + 48);

  auto afterOptions = decodeBuilt(Eth().IPv6(k6A, k6B).HopByHop().Fragment(1).Proto(17).Zeros(16));
  EXPECT_TRUE(afterOptions.f.Fragment);
  EXPECT_EQ(afterOptions.f.Proto, 17);
  EXPECT_EQ(afterOptions.f.Payload.size(), 16u);
}

// The lengths use different units. The hop-by-hop length 4 claims (4 + 1) * 8 = 40 bytes, the
// authentication header's 9 claims (9 + 2) * 4 = 44, and neither fits. The cut cases keep 6 and 7
// bytes of an 8-byte header. Unlike a broken fixed header, these leave IPVersion at 6.
TEST(IPv6, ExtensionHeadersThatDoNotFit) {
  struct Case {
    const char* name;
    PacketBuilder b;
  } cases[] = {
      {"hop-by-hop length past the end", Eth().IPv6(k6A, k6B).ExtHeader(0, {4, 1, 0, 0, 0, 0, 0, 0})},
      {"only the next-header byte", Eth().IPv6(k6A, k6B).ExtHeader(60, {})},
      {"routing cut", Eth().IPv6(k6A, k6B).Routing().UDP(1, 2).Cut(14 + 40 + 6)},
      {"fragment cut", Eth().IPv6(k6A, k6B).Fragment(0).UDP(1, 2).Cut(14 + 40 + 7)},
      {"authentication header past the end", Eth().IPv6(k6A, k6B).ExtHeader(51, {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b);
    EXPECT_TRUE(d.f.Truncated) << c.name;
    EXPECT_EQ(d.f.IPVersion, 6) << c.name;
    EXPECT_EQ(d.f.DstPort, 0) << c.name;
    EXPECT_TRUE(d.f.Payload.empty()) << c.name;
  }
}

TEST(IPv6, PayloadLength) {
  // Builder calls return a changed copy, so `base` can be padded in one check and given a false
  // length in another.
  auto base = Eth().IPv6(k6A, k6B).UDP(1, 2).Payload("abcd");
  // Padding beyond the payload length is not payload.
  EXPECT_EQ(text(decodeBuilt(base.PadTo(80)).f.Payload), "abcd");
  // Cut by the data: to the end, and marked.
  auto longer = decodeBuilt(base.PayloadLength(100));
  EXPECT_TRUE(longer.f.Truncated);
  EXPECT_EQ(text(longer.f.Payload), "abcd");
  EXPECT_EQ(longer.f.IPLen, 140);
  // A payload length of 0 (a jumbogram) leaves the end to the data.
  auto jumbo = decodeBuilt(Eth().IPv6(k6A, k6B).HopByHop({0xC2, 4, 0, 1, 0, 0}).PayloadLength(0).UDP(1, 2).Payload("j"));
  EXPECT_FALSE(jumbo.f.Truncated);
  EXPECT_EQ(text(jumbo.f.Payload), "j");
  // IPLen is 40 + 0. The jumbo option's own length, 0x00010000, is not used, or this short packet
  // would count as truncated.
  EXPECT_EQ(jumbo.f.IPLen, 40);

  // ESP and "no next header" keep everything captured after the headers,
  // and a payload length past the data does not mark them.
  for (uint8_t proto : {50, 59}) {
    auto esp = decodeBuilt(Eth().IPv6(k6A, k6B).Proto(proto).Payload("sealed").PadTo(70));
    // The 16 bytes are the 6 of "sealed" and 10 of padding, which would be dropped under UDP.
    EXPECT_EQ(esp.f.Payload.size(), 70u - 14 - 40) << int(proto);
    EXPECT_FALSE(esp.f.Truncated) << int(proto);
    auto cut = decodeBuilt(Eth().IPv6(k6A, k6B).Proto(proto).Payload("sealed").PayloadLength(60));
    EXPECT_EQ(text(cut.f.Payload), "sealed") << int(proto);
    EXPECT_FALSE(cut.f.Truncated) << int(proto);
  }

  EXPECT_TRUE(decodeBuilt(Eth().IPv6(k6A, k6B).Cut(14 + 39)).f.Truncated);
  EXPECT_EQ(decodeBuilt(Eth().IPv6(k6A, k6B).Cut(14 + 39)).f.IPVersion, 0);
  // Under Ethernet the type field has already chosen IPv6, so a version nibble of 4 makes the
  // header broken; it is no cue to read IPv4.
  EXPECT_TRUE(decodeBuilt(Eth().IPv6(k6A, k6B).Version(4)).f.Truncated);
}

TEST(IPv4, RawHeaderWrittenByHand) {
  // A datagram with a header checksum computed outside this code.
  auto d = decodePacket(MakePacket(Hex("45000020000100004001f6d8c0000201c0000202 0800191f00070009 70696e67"), 101));
  EXPECT_TRUE(d.f.IPSumOK);
  EXPECT_EQ(d.f.Proto, 1);
  EXPECT_EQ(ip(d.f.SrcIP), "192.0.2.1");
  EXPECT_EQ(d.f.Payload.size(), 12u);  // ICMP keeps its header in the payload
  // The same datagram with the checksum one higher, f6d9 instead of f6d8.
  d = decodePacket(MakePacket(Hex("45000020000100004001f6d9c0000201c0000202 0800191f00070009 70696e67"), 101));
  EXPECT_FALSE(d.f.IPSumOK);
}

// A header without options is summed its own short way: over headers of
// every kind of content, with the checksum right, off by one, or zero, the
// verdict is what 16-bit big-endian words give, the header with options
// around the same words summed the general way alike.
TEST(IPv4, HeaderSumVerdictOfAnyContent) {
  // Adds the 16-bit words without folding; 64 bits leave ample room for the carries. A header
  // summed together with its own correct checksum folds to 0xFFFF.
  auto reference = [](const std::vector<uint8_t>& h) {
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < h.size(); i += 2) sum += uint64_t(h[i]) << 8 | h[i + 1];
    return foldSum(sum) == 0xFFFF;
  };
  // The fixed seed gives the same headers on every run, so the index printed with a failure is
  // enough to find the header again.
  uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  int good = 0, bad = 0;
  for (int i = 0; i < 3000; i++) {
    for (bool options : {false, true}) {
      std::vector<uint8_t> h(options ? 24 : 20, 0);
      // Every fifth round fills the header with 0xFF, which makes the largest carries. As 5 and 3
      // share no factor, these headers meet all three checksum choices below.
      for (auto& c : h) c = uint8_t(i % 5 == 0 ? 0xFF : next());
      h[0] = options ? 0x46 : 0x45;
      h[2] = 0, h[3] = uint8_t(h.size());  // the total length: the header alone
      h[6] = h[7] = 0;                  // not a fragment
      // The checksum field must be zero while the sum that fills it is computed.
      h[10] = h[11] = 0;
      uint64_t sum = 0;
      for (size_t k = 0; k + 1 < h.size(); k += 2) sum += uint64_t(h[k]) << 8 | h[k + 1];
      uint16_t check = uint16_t(~foldSum(sum));
      switch (i % 3) {
        case 0:
          break;
        case 1:
          // Flipping one bit changes the sum by a power of two, which is no multiple of 0xFFFF, so
          // the result is wrong whatever the header holds.
          check ^= uint16_t(1) << (i % 16);
          break;
        default:
          // Zero is right only if the other words already fold to 0xFFFF, so the expected verdict
          // is computed instead of assumed.
          check = 0;
      }
      h[10] = uint8_t(check >> 8), h[11] = uint8_t(check);
      auto d = decodePacket(MakePacket(h, 101));
      ASSERT_EQ(d.f.IPVersion, 4) << i;
      ASSERT_EQ(d.f.IPSumOK, reference(h)) << "header " << i << (options ? " with options" : "");
      (reference(h) ? good : bad)++;
    }
  }
  // Of the 6000 headers at least 2000 are built right, and nearly all the others are wrong. The
  // two bounds make sure that neither verdict goes untested.
  EXPECT_GT(good, 1000);
  EXPECT_GT(bad, 1000);
}

}  // namespace
}  // namespace tarnwick::decode
