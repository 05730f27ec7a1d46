/*
 * Checks how each capture link type is turned into a decoded frame: Ethernet with VLAN tags and
 * frame check sequence, cooked capture, raw IP, loopback and 802.11 with or without radiotap.
 * Packets come from the builder by way of decodeBuilt, or from plain bytes through MakePacket and
 * decodePacket where the link number or the bytes must disagree with a normal frame. The tests
 * keep three outcomes apart: Truncated when bytes are lacking, Skipped when the link layer could
 * not be used, and a note that names the reason. The last tests cover the frame itself, its VLAN
 * key text and its reuse from packet to packet.
 */
#include <gtest/gtest.h>

#include "decode_helpers.hpp"

namespace tarnwick::decode {
namespace {

using testing::Eth;
using testing::Hex;
using testing::Loopback;
using testing::MakePacket;
using testing::PacketBuilder;
using testing::RawIP;
using testing::SLL;
using testing::SLL2;
using testing::WiFi;

// A plain frame sets the baseline for the other tests: no tags gives an empty TagSource and the
// key "untagged", and a sound packet raises no flag and no note.
TEST(Ethernet, AddressesTypeAndWhatFollows) {
  auto d = decodeBuilt(Eth().Src("00:1b:21:0a:0b:0c").Dst("ff:ff:ff:ff:ff:ff").IPv4(kA, kB).UDP(53, 5353).Payload("q"));
  const Frame& f = d.f;
  EXPECT_EQ(f.Link, 1);
  EXPECT_EQ(mac(f.SrcMAC), "00:1b:21:0a:0b:0c");
  EXPECT_EQ(mac(f.DstMAC), "ff:ff:ff:ff:ff:ff");
  EXPECT_EQ(f.EtherType, 0x0800);
  EXPECT_TRUE(f.Tags.empty());
  EXPECT_EQ(f.TagSource, "");
  EXPECT_EQ(f.VLANKey(), "untagged");
  EXPECT_EQ(f.IPVersion, 4);
  EXPECT_EQ(f.SrcPort, 53);
  EXPECT_EQ(text(f.Payload), "q");
  EXPECT_FALSE(f.Truncated || f.Skipped || f.FCSBad);
  EXPECT_TRUE(f.Notes.empty());
}

// Thirteen bytes are one short of an Ethernet header. The destination address is complete in them
// but is still not reported, because the header is read as a whole or not at all.
TEST(Ethernet, ShortFrameIsTruncated) {
  auto d = decodePacket(MakePacket(Hex("020000000002 020000000001 08")));
  EXPECT_TRUE(d.f.Truncated);
  EXPECT_FALSE(d.f.Skipped);
  EXPECT_TRUE(d.f.DstMAC.empty());
  EXPECT_EQ(d.f.EtherType, 0);
}

TEST(Ethernet, CaptureCutMarksTruncated) {
  auto b = Eth().IPv4(kA, kB).UDP(1, 2).Payload("0123456789");
  // The full frame is 14 + 20 + 8 + 10 = 52 bytes, so a capture of 40 ends inside the UDP header.
  EXPECT_TRUE(decodeBuilt(b, {}, 40).f.Truncated);
  EXPECT_FALSE(decodeBuilt(b).f.Truncated);
  // A record without a wire length is not taken as cut.
  auto bytes = b.Build();
  EXPECT_FALSE(decodePacket(MakePacket(bytes, 1, 0)).f.Truncated);
}

// Tags are listed from the outermost inwards, and EtherType is the type after the last tag kept.
// With nine tags the eighth is followed by type 0x8100, which is reported as the EtherType; the
// payload then starts at the ninth tag's control bytes, 14 + 8 * 4 = 46.
TEST(Tags, Stacks) {
  struct Case {
    const char* name;
    PacketBuilder b;
    std::vector<uint16_t> tpids;
    const char* key;
    uint16_t etherType;
    // Offset from the start of the packet, or -1 when no payload is left, as for the IPv4 header
    // with nothing behind it.
    long payloadAt;
  } cases[] = {
      {"802.1ad over 802.1Q", Eth().QinQ(100).VLAN(200).IPv4(kA, kB).UDP(1, 2).Payload("p"), {0x88A8, 0x8100},
       "100/200", 0x0800, 14 + 8 + 28},
      {"old QinQ TPIDs", Eth().Tag(0x9100, 1).Tag(0x9200, 2).VLAN(3).EtherType(0x88CC).Payload("lldp"),
       {0x9100, 0x9200, 0x8100}, "1/2/3", 0x88CC, 14 + 12},
      {"priority tag", Eth().VLAN(0, 5).IPv4(kA, kB), {0x8100}, "0", 0x0800, -1},
      {"priority tag outside a VLAN", Eth().VLAN(0).VLAN(20).EtherType(0x88B5).Payload("x"), {0x8100, 0x8100},
       "0/20", 0x88B5, 14 + 8},
      // The ninth tag is left for the payload.
      {"nine tags",
       Eth().VLAN(1).VLAN(2).VLAN(3).VLAN(4).VLAN(5).VLAN(6).VLAN(7).VLAN(8).VLAN(9).EtherType(0x88B5).Payload("x"),
       std::vector<uint16_t>(8, 0x8100), "1/2/3/4/5/6/7/8", 0x8100, 14 + 32},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b);
    const Frame& f = d.f;
    // Must stop the test on a mismatch, since the loop below indexes Tags by the expected count.
    ASSERT_EQ(f.Tags.size(), c.tpids.size()) << c.name;
    for (size_t i = 0; i < c.tpids.size(); i++) EXPECT_EQ(f.Tags[i].TPID, c.tpids[i]) << c.name << " tag " << i;
    EXPECT_EQ(f.VLANKey(), c.key) << c.name;
    EXPECT_EQ(f.TagSource, "inline") << c.name;
    EXPECT_EQ(f.EtherType, c.etherType) << c.name;
    EXPECT_EQ(payloadOffset(d), c.payloadAt) << c.name;
    EXPECT_FALSE(f.Truncated) << c.name;
  }
}

// The first tag has all 16 control bits set: priority 7, DEI, and VID 4095. Priority() depends on
// the VID being 0, not on the priority bits, so it is false for the first tag and true for the
// second, whose PCP is 0.
TEST(Tags, ControlInformationFields) {
  auto d = decodeBuilt(Eth().VLAN(4095, 7, true).VLAN(0, 0, false).IPv4(kA, kB));
  ASSERT_EQ(d.f.Tags.size(), 2u);
  EXPECT_EQ(d.f.Tags[0].PCP, 7);
  EXPECT_TRUE(d.f.Tags[0].DEI);
  EXPECT_EQ(d.f.Tags[0].VID, 4095);
  EXPECT_FALSE(d.f.Tags[0].Priority());
  EXPECT_TRUE(d.f.Tags[1].Priority());
  EXPECT_FALSE(d.f.Tags[1].DEI);
  EXPECT_EQ(d.f.IPVersion, 4);
}

// The first tag ends at offset 18 and the second needs four more bytes. Cuts at 18 to 21 leave 0
// to 3 of them, too few for a tag, so they become payload and EtherType stays at the 0x8100 that
// announced the second tag.
TEST(Tags, CutInsideSecondTag) {
  auto b = Eth().VLAN(10).VLAN(20).IPv4(kA, kB);
  for (size_t cut : {14 + 4, 14 + 5, 14 + 6, 14 + 7}) {
    auto d = decodeBuilt(b.Cut(cut));
    EXPECT_TRUE(d.f.Truncated) << cut;
    ASSERT_EQ(d.f.Tags.size(), 1u) << cut;
    EXPECT_EQ(d.f.VLANKey(), "10");
    EXPECT_EQ(d.f.IPVersion, 0);
    EXPECT_EQ(d.f.EtherType, 0x8100);
    EXPECT_EQ(d.f.Payload.size(), cut - 18) << cut;
  }
}

TEST(Tags, FromCaptureMetadata) {
  auto plain = Eth().IPv4(kA, kB).Packet();
  // Each pair is a TPID and the control bits. 0x2064 splits into priority 1, DEI 0 and VID 0x064 =
  // 100.
  plain.Meta = {{0x8100, 0x2064}};
  auto d = decodePacket(plain);
  ASSERT_EQ(d.f.Tags.size(), 1u);
  EXPECT_EQ(d.f.Tags[0].TPID, 0x8100);
  EXPECT_EQ(d.f.Tags[0].PCP, 1);
  EXPECT_FALSE(d.f.Tags[0].DEI);
  EXPECT_EQ(d.f.Tags[0].VID, 100);
  EXPECT_EQ(d.f.TagSource, "metadata");
  EXPECT_EQ(d.f.VLANKey(), "100");

  auto dei = Eth().IPv4(kA, kB).Packet();
  // 0xF00A is priority 7 with DEI set and VID 10; 0x0014 is VID 20. Recorded tags are also listed
  // from the outermost inwards, hence "10/20".
  dei.Meta = {{0x88A8, 0xF00A}, {0x8100, 0x0014}};
  d = decodePacket(dei);
  ASSERT_EQ(d.f.Tags.size(), 2u);
  EXPECT_EQ(d.f.Tags[0].PCP, 7);
  EXPECT_TRUE(d.f.Tags[0].DEI);
  EXPECT_EQ(d.f.VLANKey(), "10/20");

  // Tags in the frame win over recorded ones.
  auto tagged = Eth().VLAN(7).IPv4(kA, kB).Packet();
  tagged.Meta = {{0x8100, 100}};
  d = decodePacket(tagged);
  EXPECT_EQ(d.f.VLANKey(), "7");
  EXPECT_EQ(d.f.TagSource, "inline");

  // Recorded tags obey the same limit as those in the frame, so a long list in the capture cannot
  // outgrow it.
  auto many = Eth().IPv4(kA, kB).Packet();
  for (uint16_t i = 1; i <= 12; i++) many.Meta.push_back({0x8100, i});
  d = decodePacket(many);
  EXPECT_EQ(d.f.Tags.size(), kMaxTags);
}

// The IP length tells where the datagram ends, and four or more bytes after it may hold a trailer.
// In the first case a 40-byte datagram ends at 54 in a 60-byte frame; so short a frame normally
// ends in padding, so the wrong trailer is not reported. At 64 bytes, 14 + 46 + 4, it is. Three
// spare bytes are too few, and without IP there is no length to go by. Behind labels or in a
// pseudowire the CRC still covers the whole outer frame.
TEST(FrameCheckSequence, TestedOnlyWhenATrailerFits) {
  // IPv4 + UDP with n payload bytes is a 28 + n byte datagram.
  auto udp = [](size_t n) { return Eth().IPv4(kA, kB).UDP(1, 2).Zeros(n); };
  struct Case {
    const char* name;
    PacketBuilder b;
    // False stands both for a right CRC and for no test at all; FCSBad does not tell the two
    // apart.
    bool bad;
  } cases[] = {
      {"60 bytes with a 40-byte datagram and a wrong trailer", udp(12).PadTo(56).BadFCS(), false},
      {"64 bytes, 46-byte datagram, right CRC", udp(18).FCS(), false},
      {"64 bytes, 46-byte datagram, wrong CRC", udp(18).BadFCS(), true},
      {"large frame, right CRC", udp(1000).FCS(), false},
      {"large frame, wrong CRC", udp(1000).BadFCS(), true},
      {"padded frame, right CRC", udp(2).PadTo(80).FCS(), false},
      {"tagged, right CRC", Eth().VLAN(5).VLAN(6).IPv4(kA, kB).UDP(1, 2).Zeros(30).FCS(), false},
      {"tagged, wrong CRC", Eth().VLAN(5).VLAN(6).IPv4(kA, kB).UDP(1, 2).Zeros(30).BadFCS(), true},
      {"datagram fills the frame", udp(100), false},
      {"three bytes after the datagram", udp(100).PadTo(14 + 128 + 3), false},
      {"no IP", Eth().EtherType(0x88B5).Zeros(100).BadFCS(), false},
      {"labelled datagram without trailer", Eth().MPLS(16).IPv4(kA, kB).UDP(1, 2).Zeros(100), false},
      {"labelled datagram, right CRC", Eth().MPLS(16).MPLS(17).IPv4(kA, kB).UDP(1, 2).Zeros(100).FCS(), false},
      {"labelled datagram, wrong CRC", Eth().MPLS(16).MPLS(17).IPv4(kA, kB).UDP(1, 2).Zeros(100).BadFCS(), true},
      {"pseudowire without trailer", Eth().MPLS(16).ControlWord(1).Inner(udp(100)), false},
      {"pseudowire, wrong CRC", Eth().MPLS(16).ControlWord(1).Inner(udp(100)).BadFCS(), true},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b);
    EXPECT_EQ(d.f.FCSBad, c.bad) << c.name;
    // The name is compared as a std::string, because comparing two character pointers would
    // compare addresses.
    EXPECT_EQ(d.f.IPVersion, c.name == std::string("no IP") ? 0 : 4) << c.name;
  }
}

TEST(FrameCheckSequence, NotTestedOnOtherLinks) {
  // The same IP datagram with four junk bytes after it.
  auto junk = [](PacketBuilder b) { return b.IPv4(kA, kB).UDP(1, 2).Zeros(100).Payload("junk"); };
  for (const auto& b : {junk(SLL()), junk(SLL2()), junk(WiFi())}) {
    auto p = b.Packet();
    // Make the junk belong to the frame rather than the datagram.
    auto bytes = std::vector<uint8_t>(p.Data.begin(), p.Data.end());
    // Counted from the end, because the link headers in front differ in length: the datagram with
    // its junk is the last 20 + 8 + 100 + 4 = 132 bytes.
    size_t ipAt = bytes.size() - (20 + 8 + 100 + 4);
    // Lowers the total length from 132 to 128, which leaves the four junk bytes behind the
    // datagram, where Ethernet would have its trailer. 132 fits in the low byte, so there is no
    // borrow. The header checksum is now wrong, but that does not stop decoding.
    bytes[ipAt + 3] -= 4;  // IPv4 total length
    auto d = decodePacket(MakePacket(bytes, b.Link()));
    EXPECT_EQ(d.f.IPVersion, 4) << b.Link();
    EXPECT_FALSE(d.f.FCSBad) << b.Link();
  }
}

// The cooked header states its own address length. Fewer than six bytes make no MAC address, so
// SrcMAC stays empty; a claim of 300 is capped and the first six are used. The header has just one
// address, so DstMAC is empty throughout.
TEST(CookedCapture, VersionsOneAndTwo) {
  struct Case {
    const char* name;
    PacketBuilder b;
    const char* src;
  } cases[] = {
      {"sll", SLL().Src("00:11:22:33:44:55").IPv4(kA, kB).UDP(1, 2).Payload("x"), "00:11:22:33:44:55"},
      {"sll2", SLL2().Src("00:11:22:33:44:55").IPv4(kA, kB).UDP(1, 2).Payload("x"), "00:11:22:33:44:55"},
      {"sll short address", SLL().AddrLen(4).IPv4(kA, kB).UDP(1, 2).Payload("x"), ""},
      {"sll2 short address", SLL2().AddrLen(5).IPv4(kA, kB).UDP(1, 2).Payload("x"), ""},
      {"sll long address is capped", SLL().AddrLen(300).IPv4(kA, kB).UDP(1, 2).Payload("x"), "02:00:00:00:00:01"},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b);
    EXPECT_EQ(mac(d.f.SrcMAC), c.src) << c.name;
    EXPECT_TRUE(d.f.DstMAC.empty()) << c.name;
    EXPECT_EQ(d.f.EtherType, 0x0800) << c.name;
    EXPECT_EQ(d.f.DstPort, 2) << c.name;
    EXPECT_EQ(text(d.f.Payload), "x") << c.name;
    EXPECT_FALSE(d.f.Truncated) << c.name;
  }

  auto tagged = decodeBuilt(SLL2().VLAN(42).IPv6("2001:db8::1", "2001:db8::2").UDP(1, 2));
  EXPECT_EQ(tagged.f.VLANKey(), "42");
  EXPECT_EQ(tagged.f.EtherType, 0x86DD);
  EXPECT_EQ(tagged.f.IPVersion, 6);

  // The two headers are 16 and 20 bytes long, so each cut is one byte short.
  EXPECT_TRUE(decodeBuilt(SLL().IPv4(kA, kB).Cut(15)).f.Truncated);
  EXPECT_TRUE(decodeBuilt(SLL2().IPv4(kA, kB).Cut(19)).f.Truncated);
  // SLL2 has its protocol field in the first two bytes, but a cut header yields none of its
  // fields.
  EXPECT_EQ(decodeBuilt(SLL2().IPv4(kA, kB).Cut(19)).f.EtherType, 0);
}

// Each link number is tried with both versions, so it is the first nibble of the data that
// chooses, whatever the number suggests.
TEST(RawIP, ChoosesByVersionNibble) {
  for (uint16_t link : {12, 101, 228, 229}) {
    auto v4 = decodeBuilt(RawIP(link).IPv4(kA, kB).TCP(1, 2));
    EXPECT_EQ(v4.f.IPVersion, 4) << link;
    EXPECT_EQ(v4.f.DstPort, 2) << link;
    EXPECT_EQ(v4.f.Link, link);
    auto v6 = decodeBuilt(RawIP(link).IPv6("::1", "::2").UDP(3, 4));
    EXPECT_EQ(v6.f.IPVersion, 6) << link;
    EXPECT_EQ(v6.f.SrcPort, 3) << link;
  }
  // Nibble 5 is neither version. The link type itself is supported, so the frame gets a note but
  // is not marked as skipped.
  auto other = decodePacket(MakePacket(Hex("50 00 00 14"), 101));
  ASSERT_EQ(other.f.Notes.size(), 1u);
  EXPECT_EQ(other.f.Notes[0], kNoteRawNotIP);
  EXPECT_FALSE(other.f.Skipped);

  // Without a first byte there is no nibble to look at, which counts as truncated and not as an
  // unknown version.
  auto empty = decodePacket(MakePacket(std::vector<uint8_t>{}, 101));
  EXPECT_TRUE(empty.f.Truncated);
}

// The four-byte family is written in the byte order of the capturing machine, so 2 may be stored
// as 02 00 00 00 or 00 00 00 02. IPv6 has a different number on different systems, and 24, 28 and
// 30 must all be accepted.
TEST(Loopback, FamilyInEitherByteOrder) {
  struct Case {
    uint32_t family;
    bool big;
    int version;
  } cases[] = {
      {2, false, 4}, {2, true, 4}, {24, false, 6}, {28, false, 6}, {30, false, 6}, {24, true, 6}, {28, true, 6},
      {30, true, 6},
  };
  for (const auto& c : cases) {
    auto l = Loopback().Family(c.family);
    if (c.big) l = l.BigEndian();
    auto b = c.version == 4 ? l.IPv4(kA, kB).TCP(1, 80).Payload("GET") : l.IPv6("::1", "::1").TCP(1, 80).Payload("GET");
    auto d = decodeBuilt(b);
    EXPECT_EQ(d.f.IPVersion, c.version) << c.family << " big " << c.big;
    EXPECT_EQ(d.f.DstPort, 80) << c.family;
    EXPECT_EQ(text(d.f.Payload), "GET") << c.family;
    // A loopback record has no link addresses, so SrcMAC must stay empty instead of being filled
    // from the family or IP bytes.
    EXPECT_TRUE(d.f.SrcMAC.empty());
    EXPECT_TRUE(d.f.Notes.empty());
    EXPECT_EQ(d.f.Link, 0);
  }
}

// An unknown family gets a note, and the bytes after the four-byte header are kept as payload.
TEST(Loopback, OtherFamiliesAndShortRecords) {
  auto d = decodePacket(MakePacket(Hex("07000000 0102030405"), 0));
  ASSERT_EQ(d.f.Notes.size(), 1u);
  EXPECT_EQ(d.f.Notes[0], kNoteLoopbackFamily);
  EXPECT_EQ(d.f.IPVersion, 0);
  EXPECT_EQ(d.f.Payload.size(), 5u);
  EXPECT_EQ(payloadOffset(d), 4);

  // An Ethernet header must not be read into a loopback record.
  auto eth = Eth().IPv4(kA, kB).Build();
  d = decodePacket(MakePacket(eth, 0));
  EXPECT_TRUE(d.f.DstMAC.empty());
  EXPECT_EQ(d.f.IPVersion, 0);

  auto family = Hex("02000000");
  // From 0 to 3 bytes, the family field itself is incomplete.
  for (size_t n = 0; n < 4; n++)
    EXPECT_TRUE(decodePacket(MakePacket(std::span<const uint8_t>(family.data(), n), 0)).f.Truncated) << n;
  // Here the family is whole and names IPv4, but a single byte of the IP header follows, so the
  // truncation is found one layer up.
  EXPECT_TRUE(decodePacket(MakePacket(Hex("02000000 45"), 0)).f.Truncated);
}

// The two distribution bits decide which address slots hold source and destination. The BSSID has
// a value of its own, so reading the wrong slot shows up as 0b. Both bits together add a fourth
// address of 6 bytes and QoS adds 2, so "both qos" has a 32-byte header followed by 8 bytes of
// LLC/SNAP.
TEST(WiFi, AddressesFollowDistributionBits) {
  struct Case {
    const char* name;
    PacketBuilder b;
    long ipAt;
  } cases[] = {
      {"neither", WiFi(), 24 + 8},
      {"from ds", WiFi().FromDS(), 24 + 8},
      {"to ds", WiFi().ToDS(), 24 + 8},
      {"to ds qos", WiFi().ToDS().QoS(5), 34},
      {"both", WiFi().ToDS().FromDS(), 30 + 8},
      {"both qos", WiFi().ToDS().FromDS().QoS(), 32 + 8},
      {"radiotap, to ds qos", WiFi().Radiotap(18).ToDS().QoS(), 18 + 34},
  };
  for (const auto& c : cases) {
    auto b = c.b.Src("00:00:00:00:00:0a").Dst("00:00:00:00:00:0d").BSSID("00:00:00:00:00:0b");
    auto d = decodeBuilt(b.IPv4(kA, kB).UDP(1, 2).Payload("x"));
    EXPECT_EQ(mac(d.f.SrcMAC), "00:00:00:00:00:0a") << c.name;
    EXPECT_EQ(mac(d.f.DstMAC), "00:00:00:00:00:0d") << c.name;
    EXPECT_EQ(d.f.EtherType, 0x0800) << c.name;
    EXPECT_EQ(d.f.IPVersion, 4) << c.name;
    // The 28 bytes are the IPv4 and UDP headers between the start of IP and the payload.
    EXPECT_EQ(payloadOffset(d), c.ipAt + 28) << c.name;
    EXPECT_FALSE(d.f.Truncated || d.f.Skipped) << c.name;
  }
}

TEST(WiFi, ToDSQoSFrameWrittenByHand) {
  // Frame control 88 01 (QoS data, To-DS); addr1 BSSID, addr2 source,
  // addr3 destination; QoS control; LLC/SNAP with EtherType 0x0800.
  auto bytes = Hex(
      "8801 0000 000000000b0b 00000000000a 00000000000d 0000 0000"
      "aaaa03000000 0800"
      "45000014000100004011f0000a0000010a000002");
  // Because these bytes do not come from the builder, an address order that builder and decoder
  // both had wrong would show up here.
  auto d = decodePacket(MakePacket(bytes, 105));
  EXPECT_EQ(mac(d.f.DstMAC), "00:00:00:00:00:0d");
  EXPECT_EQ(mac(d.f.SrcMAC), "00:00:00:00:00:0a");
  EXPECT_EQ(d.f.IPVersion, 4);
  EXPECT_EQ(ip(d.f.SrcIP), "10.0.0.1");
}

// A management frame is understood but has nothing to decode further: it gets a note, no addresses
// and no Skipped flag. One byte less than the 24-byte minimum header is Skipped instead.
TEST(WiFi, FramesWithoutNetworkLayer) {
  auto beacon = decodeBuilt(WiFi().Management(8).Zeros(12));
  ASSERT_EQ(beacon.f.Notes.size(), 1u);
  EXPECT_EQ(beacon.f.Notes[0], kNote80211Mgmt);
  EXPECT_TRUE(beacon.f.SrcMAC.empty());
  EXPECT_TRUE(beacon.f.DstMAC.empty());
  EXPECT_FALSE(beacon.f.Skipped);

  auto shortFrame = decodeBuilt(WiFi().NoSNAP().Cut(23));
  ASSERT_EQ(shortFrame.f.Notes.size(), 1u);
  EXPECT_EQ(shortFrame.f.Notes[0], kNoteShort80211);
  EXPECT_TRUE(shortFrame.f.Skipped);

  // Four addresses need 30 bytes.
  auto fourCut = decodeBuilt(WiFi().ToDS().FromDS().NoSNAP().Cut(29));
  EXPECT_TRUE(fourCut.f.Truncated);
  EXPECT_TRUE(fourCut.f.SrcMAC.empty());

  // A data frame without the LLC/SNAP start keeps its addresses, but its body is not handed on as
  // payload, and this is no truncation because nothing is lacking.
  auto noSNAP = decodeBuilt(WiFi().NoSNAP().Payload("encrypted bytes"));
  EXPECT_EQ(mac(noSNAP.f.SrcMAC), "02:00:00:00:00:01");
  EXPECT_EQ(noSNAP.f.EtherType, 0);
  EXPECT_TRUE(noSNAP.f.Payload.empty());
  EXPECT_FALSE(noSNAP.f.Truncated);

  // The header is 24 + 2 bytes with QoS, and 7 of the 8 LLC/SNAP bytes follow. The addresses were
  // complete before the cut and are kept.
  auto snapCut = decodeBuilt(WiFi().QoS().IPv4(kA, kB).Cut(26 + 7));
  EXPECT_TRUE(snapCut.f.Truncated);
  EXPECT_EQ(mac(snapCut.f.SrcMAC), "02:00:00:00:00:01");
  EXPECT_EQ(snapCut.f.EtherType, 0);

  // The type from LLC/SNAP is followed like an Ethernet type, so a VLAN tag may come after it.
  auto eapol = decodeBuilt(WiFi().FromDS().VLAN(3).EtherType(0x888E).Payload("key"));
  EXPECT_EQ(eapol.f.VLANKey(), "3");
  EXPECT_EQ(eapol.f.EtherType, 0x888E);
  EXPECT_EQ(text(eapol.f.Payload), "key");
}

TEST(WiFi, RadiotapLengthIsCheckedBeforeSkipping) {
  auto frame = WiFi().IPv4(kA, kB).Build();
  // Claimed lengths of 3 or beyond the data skip nothing, so the radiotap
  // bytes are read as 802.11 and give no IP.
  for (uint16_t claimed : {0, 3, 2000}) {
    // The radiotap length is the little-endian pair at offset 2; 2000 is stored as D0 07. Taken as
    // 802.11, the two leading zero bytes make a management frame, so no IP is found.
    std::vector<uint8_t> bytes{0, 0, uint8_t(claimed), uint8_t(claimed >> 8), 0, 0, 0, 0};
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    auto d = decodePacket(MakePacket(bytes, 127));
    EXPECT_EQ(d.f.IPVersion, 0) << claimed;
  }
  // Two bytes end before the length field, so there is no length to check and the frame is
  // skipped.
  auto d = decodePacket(MakePacket(Hex("0000"), 127));
  EXPECT_TRUE(d.f.Skipped);
}

TEST(Link, UnsupportedTypeIsSkipped) {
  // 149 is PKTAP only when the header says so; an Ethernet frame is no PKTAP header.
  for (uint16_t link : {147, 129, 149, 200}) {
    auto d = decodePacket(MakePacket(Eth().IPv4(kA, kB).Build(), link));
    EXPECT_TRUE(d.f.Skipped) << link;
    ASSERT_EQ(d.f.Notes.size(), 1u);
    EXPECT_EQ(d.f.Notes[0], kNoteUnsupportedLink);
    EXPECT_EQ(d.f.IPVersion, 0);
    // The link number is kept even for a skipped frame, so a caller can still say which type was
    // not decoded.
    EXPECT_EQ(d.f.Link, link);
  }
}

// The names a "not decoded" warning gives: the registry's, and for 149 the
// one that fits the frames left undecoded (their header is no PKTAP header).
TEST(Link, UndecodedTypesAreNamedAsTheRegistryDoes) {
  const std::pair<uint16_t, const char*> cases[] = {
      {147, "USER0"}, {149, "USER2"}, {162, "USER15"}, {258, "PKTAP"}, {189, "USB_LINUX"}, {163, "IEEE802_11_AVS"},
      {9999, "unknown"},
  };
  for (const auto& [link, name] : cases) EXPECT_EQ(LinkTypeName(link), name) << link;
}

// The key joins the VIDs with slashes in tag order. VID 0 is written as "0", which keeps a
// priority tag apart from "untagged".
TEST(Frame, VLANKeyText) {
  struct Case {
    std::vector<uint16_t> vids;
    const char* want;
  } cases[] = {
      {{}, "untagged"}, {{100}, "100"}, {{100, 200}, "100/200"}, {{0}, "0"}, {{0, 20}, "0/20"},
      {{4095, 1, 0}, "4095/1/0"},
  };
  for (const auto& c : cases) {
    Frame f;
    for (uint16_t v : c.vids) f.Tags.push_back(Tag{0x8100, 0, false, v});
    EXPECT_EQ(f.VLANKey(), c.want);
    std::string s = "key:";
    // AppendVLANKey adds to the string and must leave the existing text in place; the prefix would
    // show if it were overwritten.
    f.AppendVLANKey(s);
    EXPECT_EQ(s, std::string("key:") + c.want);
  }
}

// The first packet fills tags, addresses, ports, flags and TCP options; the second sets almost
// none of them. Whatever DecodeInto failed to reset would therefore leak from the first packet
// into the second.
TEST(Frame, DecodeIntoResetsAReusedFrame) {
  auto rich = Eth().VLAN(9).IPv4(kA, kB).TCP(1, 2).WScale(7).SACK({{1, 2}}).Flags(kSYN).BadChecksum().Packet(50);
  auto arp = Eth().EtherType(0x0806).Zeros(28).Packet();
  Frame f;
  DecodeInto(rich, {}, f);
  ASSERT_EQ(f.Tags.size(), 1u);
  ASSERT_EQ(f.TagSource, "inline");
  DecodeInto(arp, {}, f);
  EXPECT_TRUE(f.Tags.empty());
  EXPECT_EQ(f.TagSource, "");
  EXPECT_EQ(f.IPVersion, 0);
  EXPECT_TRUE(f.SrcIP.empty());
  EXPECT_EQ(f.SrcPort, 0);
  EXPECT_EQ(f.TCPFlags, 0);
  // WScale and PWSeq go back to -1 because 0 is a valid window scale and a valid sequence number.
  EXPECT_EQ(f.WScale, -1);
  EXPECT_EQ(f.PWSeq, -1);
  EXPECT_TRUE(f.SACK.empty());
  EXPECT_FALSE(f.Truncated);
  EXPECT_EQ(f.EtherType, 0x0806);
  EXPECT_EQ(f.Payload.size(), 28u);
}

}  // namespace
}  // namespace tarnwick::decode
