/*
 * Checks the keys that group frames by direction, flow, host and VLAN label, along with the names
 * used in their texts. Each test builds a frame, decodes it and compares the binary key with its
 * text form. The property that matters throughout is that two binary keys are equal exactly when
 * their texts are, so tables can be keyed by the compact form and still be reported by text. A
 * randomized test checks this over many conversations, together with the sorted walk of byText.
 */
#include "analyze/keys.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/packet_builder.hpp"

namespace tarnwick::analyze {
namespace {

using testing::Eth;
using testing::PacketBuilder;

// A frame together with the packet bytes it views.
struct Decoded {
  pcapio::Packet packet;
  decode::Frame f;
};

// Packet and frame are returned together because the frame refers to the packet's bytes; a frame
// kept without its packet would be left with dangling views.
Decoded decoded(const PacketBuilder& b) {
  Decoded d{b.Packet(), {}};
  decode::DecodeInto(d.packet, {}, d.f);
  return d;
}

util::IPAddr ip(std::string_view text) {
  util::IPAddr a;
  EXPECT_TRUE(util::ParseIP(text, a)) << text;
  return a;
}

// An unset address gives a bare question mark and drops the port. IPv6 is shortened but gets no
// brackets, and an IPv4-mapped address is written as plain IPv4.
TEST(Keys, HostPort) {
  EXPECT_EQ(hostPort(util::IPAddr{}, 80), "?");
  EXPECT_EQ(hostPort(ip("10.0.0.1"), 0), "10.0.0.1:0");
  EXPECT_EQ(hostPort(ip("10.0.0.1"), 65535), "10.0.0.1:65535");
  EXPECT_EQ(hostPort(ip("2001:db8:0:0:0:0:0:1"), 443), "2001:db8::1:443");
  EXPECT_EQ(hostPort(ip("::ffff:192.0.2.7"), 53), "192.0.2.7:53");
}

// Reversing swaps the endpoints and keeps the VLAN part. A frame tagged with VLAN 0 is distinct
// from an untagged one, ICMP has port 0 on both sides, and a frame without IP addresses gives
// question marks without ports.
TEST(Keys, DirectionKeysAndTheirBinaryForm) {
  struct Case {
    PacketBuilder frame;
    std::string dir, rev;
  } cases[] = {
      {Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1234, 80), "untagged|10.0.0.1:1234>10.0.0.2:80",
       "untagged|10.0.0.2:80>10.0.0.1:1234"},
      {Eth().QinQ(100).VLAN(200).IPv6("2001:db8::1", "2001:db8::2").UDP(5000, 53),
       "100/200|2001:db8::1:5000>2001:db8::2:53", "100/200|2001:db8::2:53>2001:db8::1:5000"},
      {Eth().VLAN(0).IPv4("10.0.0.1", "10.0.0.2").ICMPEcho(), "0|10.0.0.1:0>10.0.0.2:0",
       "0|10.0.0.2:0>10.0.0.1:0"},
      {Eth().EtherType(0x0806).Payload(std::vector<uint8_t>(28, 0)), "untagged|?>?", "untagged|?>?"},
      {Eth().IPv6("::ffff:10.0.0.1", "::ffff:10.0.0.2").UDP(1, 2), "untagged|10.0.0.1:1>10.0.0.2:2",
       "untagged|10.0.0.2:2>10.0.0.1:1"},
  };
  for (const auto& c : cases) {
    auto d = decoded(c.frame);
    EXPECT_EQ(dirKey(d.f), c.dir);
    EXPECT_EQ(revKey(d.f), c.rev);
    DirKey k = DirKey::Of(d.f);
    EXPECT_EQ(k.Text(), c.dir);
    EXPECT_EQ(k.Reverse().Text(), c.rev);
    // Reversing twice must lose nothing, or replies could not be matched to their requests in both
    // directions.
    EXPECT_EQ(k.Reverse().Reverse(), k);
    EXPECT_EQ(k.VLANText(), d.f.VLANKey());
    EXPECT_EQ(k.SrcPort(), d.f.SrcPort);
    EXPECT_EQ(util::IPString(k.Dst()), util::IPString(d.f.DstIP));
  }
  // The reverse key of one direction is the key of the other direction.
  auto there = decoded(Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1234, 80));
  auto back = decoded(Eth().IPv4("10.0.0.2", "10.0.0.1").TCP(80, 1234));
  EXPECT_EQ(DirKey::Of(there.f).Reverse(), DirKey::Of(back.f));
  EXPECT_EQ(revKey(there.f), dirKey(back.f));
}

// Parsing is the strict inverse of Text: a label that parses is written back unchanged, which is
// why a leading zero, a sign or a space is refused.
TEST(Keys, VLANLabelTextsParseBackToTheFrameLabel) {
  struct Case {
    PacketBuilder frame;
    std::string text;
  } frames[] = {
      {Eth().IPv4("10.0.0.1", "10.0.0.2"), "untagged"},
      {Eth().VLAN(0).IPv4("10.0.0.1", "10.0.0.2"), "0"},
      {Eth().QinQ(100).VLAN(200).IPv4("10.0.0.1", "10.0.0.2"), "100/200"},
      {Eth().VLAN(4095).IPv4("10.0.0.1", "10.0.0.2"), "4095"},
  };
  for (const auto& c : frames) {
    auto d = decoded(c.frame);
    VLANLabel parsed;
    ASSERT_TRUE(VLANLabel::Parse(c.text, parsed)) << c.text;
    EXPECT_EQ(parsed, VLANLabel::Of(d.f)) << c.text;
    EXPECT_EQ(parsed.Text(), c.text);
  }
  // Eight tags are the most a label holds, and each may go up to 65535, beyond the 4095 of a VLAN
  // ID.
  VLANLabel eight;
  EXPECT_TRUE(VLANLabel::Parse("1/2/3/4/5/6/7/65535", eight));
  EXPECT_EQ(eight.Text(), "1/2/3/4/5/6/7/65535");
  // The last entry has nine tags, one too many; 65536 is one past the range of a tag.
  for (std::string bad : {"", "x", "010", "100/", "/100", "100//200", "65536", "-1", "+5", "1 ", "1/2/3/4/5/6/7/8/9"}) {
    VLANLabel l;
    EXPECT_FALSE(VLANLabel::Parse(bad, l)) << "'" << bad << "'";
  }
}

// Several link types may share a name, such as 0 and 1 for ethernet. A type without a name of its
// own gives link- and its number, so the result is never empty.
TEST(Keys, LinkNames) {
  std::map<uint16_t, std::string> want = {{0, "ethernet"},   {1, "ethernet"}, {12, "raw"},   {101, "raw"},
                                          {105, "802.11"},   {113, "sll"},    {127, "radiotap"}, {228, "ipv4"},
                                          {229, "ipv6"},     {276, "sll2"},   {8, "slip"},     {9, "ppp"},
                                          {50, "ppp-hdlc"},  {104, "c-hdlc"}, {107, "frame-relay"}, {239, "nflog"},
                                          {242, "ipoib"},    {258, "pktap"},  {149, "pktap"}, {147, "link-147"},
                                          {65535, "link-65535"}};
  for (const auto& [link, name] : want) EXPECT_EQ(linkName(link), name) << link;
}

TEST(Keys, FlowKeyTextPutsTheLowerEndpointFirst) {
  // Numerically 10.0.0.9 is lower, but as text "10.0.0.10:80" sorts first.
  auto a = decoded(Eth().IPv4("10.0.0.9", "10.0.0.10").TCP(1234, 80));
  auto b = decoded(Eth().IPv4("10.0.0.10", "10.0.0.9").TCP(80, 1234));
  FlowKey ka = FlowKey::Of(a.f, protoOf(a.f)), kb = FlowKey::Of(b.f, protoOf(b.f));
  EXPECT_EQ(ka, kb);
  EXPECT_EQ(ka.Text(), "untagged|tcp|10.0.0.10:80|10.0.0.9:1234");
  EXPECT_EQ(ka.Ends(), (std::pair<std::string, std::string>{"10.0.0.10:80", "10.0.0.9:1234"}));
  EXPECT_EQ(ka.VLANText(), "untagged");
  EXPECT_EQ(ka.Proto(), ProtoName::tcp);

  // Without IP addresses the MAC addresses serve as endpoints, without ports, and are sorted too:
  // the sender ends in 0b but stands second.
  auto l2 = decoded(Eth().Src("00:00:00:00:00:0b").Dst("00:00:00:00:00:0a").VLAN(3).EtherType(0x9000).Payload("x"));
  EXPECT_EQ(FlowKey::Of(l2.f, protoOf(l2.f)).Text(), "3|other|00:00:00:00:00:0a|00:00:00:00:00:0b");
  // The first byte, 0x50, has IP version 5, so no address is decoded, and a raw link has no MAC
  // address either.
  auto none = decoded(testing::RawIP().Payload(std::vector<uint8_t>{0x50, 1, 2}));
  EXPECT_EQ(FlowKey::Of(none.f, protoOf(none.f)).Text(), "untagged|other|?|?");
}

// The host is the sender of the frame, known by its IP address or, when there is none, by its MAC
// address. The mac part in the text keeps the two kinds apart.
TEST(Keys, HostKeys) {
  HostKey k;
  auto v4 = decoded(Eth().VLAN(7).IPv4("192.0.2.1", "192.0.2.2"));
  ASSERT_TRUE(HostKey::Of(v4.f, k));
  EXPECT_EQ(k.Text(), "7|192.0.2.1");
  EXPECT_TRUE(k.HasIP());
  EXPECT_EQ(k.IPText(), "192.0.2.1");
  EXPECT_EQ(k.MACText(), "");
  auto arp = decoded(Eth().Src("00:1b:21:00:00:03").EtherType(0x0806).Payload(std::vector<uint8_t>(28, 0)));
  // k still holds the IPv4 host from above, so this also shows that Of leaves nothing of the old
  // key behind.
  ASSERT_TRUE(HostKey::Of(arp.f, k));
  EXPECT_EQ(k.Text(), "untagged|mac|00:1b:21:00:00:03");
  EXPECT_FALSE(k.HasIP());
  EXPECT_EQ(k.IPText(), "");
  EXPECT_EQ(k.MACText(), "00:1b:21:00:00:03");
  auto nothing = decoded(testing::RawIP().Payload(std::vector<uint8_t>{0x50, 1, 2}));
  // With neither address there is no host, and callers must check the result before using the key.
  EXPECT_FALSE(HostKey::Of(nothing.f, k));
}

// Random conversations: binary keys are equal exactly when their texts are,
// and byText walks a table in the byte order of the texts.
TEST(Keys, BinaryKeysStandForTheirTexts) {
  // The fixed seed makes every run draw the same conversations. The pools of addresses, ports and
  // VLANs are small, so that repeated and reversed conversations turn up among the 400 frames.
  std::mt19937 rng(7);
  const char* addrs[] = {"10.0.0.1", "10.0.0.10", "10.0.0.9", "9.0.0.1", "192.168.0.1", "192.168.0.10"};
  // The mapped address shares its text, and so its keys, with 10.0.0.1.
  const char* addrs6[] = {"2001:db8::1", "2001:db8::a", "fe80::1", "::ffff:10.0.0.1", "2001:db8::10"};
  std::unordered_map<DirKey, int, DirKey::Hash> dirs;
  std::unordered_map<FlowKey, int, FlowKey::Hash> flows;
  std::unordered_map<HostKey, int, HostKey::Hash> hosts;
  std::set<std::string> dirTexts, flowTexts, hostTexts;
  std::vector<Decoded> keep;
  for (int i = 0; i < 400; i++) {
    bool six = rng() % 3 == 0;
    std::string src = six ? addrs6[rng() % 5] : addrs[rng() % 6];
    std::string dst = six ? addrs6[rng() % 5] : addrs[rng() % 6];
    PacketBuilder b = Eth();
    // Half of the frames stay untagged; the others get VLAN 0, 50 or 100, so the label 0 is drawn
    // beside untagged.
    if (rng() % 2) b = b.VLAN(uint16_t(rng() % 3 * 50));
    b = six ? b.IPv6(src, dst) : b.IPv4(src, dst);
    uint16_t sp = uint16_t(rng() % 3 * 1000), dp = uint16_t(rng() % 3 * 40);
    b = rng() % 2 ? b.TCP(sp, dp) : b.UDP(sp, dp);
    auto d = decoded(b);
    dirs[DirKey::Of(d.f)]++;
    dirTexts.insert(dirKey(d.f));
    flows[FlowKey::Of(d.f, protoOf(d.f))]++;
    HostKey hk;
    ASSERT_TRUE(HostKey::Of(d.f, hk));
    hosts[hk]++;
    // Holds each frame and its packet bytes until the end of the test, as long as the keys stored
    // in the maps.
    keep.push_back(std::move(d));
  }
  for (const auto& [k, n] : flows) flowTexts.insert(k.Text());
  for (const auto& [k, n] : hosts) hostTexts.insert(k.Text());
  // The direction texts were made from the frames, not from the keys. More keys than texts would
  // mean equal texts with unequal keys; fewer would mean different texts merged into one key.
  EXPECT_EQ(dirs.size(), dirTexts.size());
  EXPECT_EQ(flows.size(), flowTexts.size());
  EXPECT_EQ(hosts.size(), hostTexts.size());

  auto walk = byText(dirs);
  std::vector<std::string> order;
  for (const auto& [text, entry] : walk) {
    EXPECT_EQ(text, entry->first.Text());
    order.push_back(text);
  }
  // std::set orders strings by byte value, so its order is the one byText must follow.
  EXPECT_EQ(order, std::vector<std::string>(dirTexts.begin(), dirTexts.end()));
  auto flowWalk = byText(flows);
  ASSERT_EQ(flowWalk.size(), flowTexts.size());
  EXPECT_EQ(flowWalk.front().first, *flowTexts.begin());
  EXPECT_EQ(flowWalk.back().first, *flowTexts.rbegin());
}

TEST(Keys, ProtocolNameTexts) {
  std::vector<std::string> want = {"arp", "mpls", "icmp", "tcp", "udp", "icmpv6", "ipv4", "ipv6", "lldp", "other"};
  // The index is cast to ProtoName, so the list also fixes the numeric order of the enumerators;
  // one inserted in the middle would shift the rest and fail here.
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(protoText(ProtoName(i)), want[i]);
}

}  // namespace
}  // namespace tarnwick::analyze
