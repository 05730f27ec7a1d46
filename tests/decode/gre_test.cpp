/*
 * Checks when a GRE or ERSPAN tunnel is opened and when the outer packet is left as it is. Each
 * test puts a hand-built GRE payload into an outer IP packet with protocol 47, decodes it with a
 * tunnel choice and looks at which layer the frame describes. Inner and outer packets use
 * different addresses and VLANs, so a result from the wrong layer shows up.
 */
#include <gtest/gtest.h>

#include "decode_helpers.hpp"
#include "support/link_frames.hpp"

namespace tarnwick::decode {
namespace {

using testing::Eth;
using testing::PacketBuilder;
using testing::RawIP;
using testing::SLL;
namespace lf = testing;

// A full Ethernet frame on VLAN 300, while the outer packet from gre() is on VLAN 10. A VLAN key
// of "300" therefore proves that the inner tag was read.
lf::Frame mirrored() {
  return Eth().Src("00:00:00:00:bb:01").VLAN(300).IPv4("192.168.1.10", "192.168.1.20").TCP(5000, 22).Build();
}
// Starts at the IP header, with no Ethernet header and so no VLAN tag: the frame's link becomes
// 101 and its key "untagged", even though the outer packet is tagged.
lf::Frame innerIP() { return RawIP().IPv4("192.168.1.10", "192.168.1.20").UDP(5000, 53).Build(); }

PacketBuilder gre(lf::Frame payload) { return Eth().VLAN(10).IPv4("172.16.0.1", "172.16.0.2").Proto(47).Payload(payload); }

TEST(GRE, ERSPANTypesAndPlainGRE) {
  const lf::GREOptions sequenced{.sequence = true};
  const lf::GREOptions everything{.checksum = true, .key = true, .sequence = true};
  const lf::GREOptions routed{.route = {{0x0800, lf::Frame(8, 1)}, {0x0800, lf::Frame(4, 2)}}};
  struct Case {
    const char* name;
    lf::Frame gre;
    const char* choice;
    uint16_t link;  // of the inner frame
    int mirrorVLAN;
    std::string_view direction;
  } cases[] = {
      {"erspan type I", lf::Concat({lf::GREHeader(0x88BE), mirrored()}), "erspan", 1, -1, {}},
      {"erspan type II", lf::Concat({lf::GREHeader(0x88BE, sequenced), lf::ERSPAN2Header(30), mirrored()}),
       "erspan", 1, 30, {}},
      {"erspan type III ingress", lf::Concat({lf::GREHeader(0x22EB), lf::ERSPAN3Header(40, false), mirrored()}),
       "erspan", 1, 40, kNoteERSPANIngress},
      {"erspan type III egress with a platform sub-header",
       lf::Concat({lf::GREHeader(0x22EB, sequenced), lf::ERSPAN3Header(41, true, 0, true), mirrored()}), "erspan",
       1, 41, kNoteERSPANEgress},
      {"erspan type III of an IP packet", lf::Concat({lf::GREHeader(0x22EB), lf::ERSPAN3Header(42, true, 2), innerIP()}),
       "erspan", 101, 42, kNoteERSPANEgress},
      {"gre bridging", lf::Concat({lf::GREHeader(0x6558, everything), mirrored()}), "gre", 1, -1, {}},
      {"gre ipv4 with a source route", lf::Concat({lf::GREHeader(0x0800, routed), innerIP()}), "gre", 101, -1, {}},
      {"gre ipv4 with a key", lf::Concat({lf::GREHeader(0x0800, {.key = true}), innerIP()}), "gre", 101, -1, {}},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(gre(c.gre), c.choice);
    const Frame& f = d.f;
    EXPECT_EQ(f.Tunnel, c.choice) << c.name;
    EXPECT_EQ(f.Link, c.link) << c.name;
    EXPECT_EQ(ip(f.SrcIP), "192.168.1.10") << c.name;
    EXPECT_EQ(f.SrcPort, 5000) << c.name;
    EXPECT_EQ(f.MirrorVLAN, c.mirrorVLAN) << c.name;
    // The outer VLAN 10 must not leak through: link 1 means the inner frame is mirrored() with its
    // own tag, link 101 means innerIP() without one.
    EXPECT_EQ(f.VLANKey(), c.link == 1 ? "300" : "untagged") << c.name;
    std::vector<std::string_view> notes(f.Notes.begin(), f.Notes.end());
    std::vector<std::string_view> want;
    if (c.mirrorVLAN >= 0) want.push_back(kNoteERSPANVLAN);
    if (!c.direction.empty()) want.push_back(c.direction);
    EXPECT_EQ(notes, want) << c.name;
  }
}

TEST(GRE, OverIPv6AndOtherLinks) {
  auto six = Eth().IPv6("2001:db8::a", "2001:db8::b").Proto(47).Payload(lf::Concat({lf::GREHeader(0x86DD),
      RawIP().IPv6(k6A, k6B).UDP(1, 2).Build()}));
  EXPECT_EQ(ip(decodeBuilt(six, "gre").f.SrcIP), k6A);
  // Unlike the UDP tunnels, GRE is looked for on any link the decoder reads.
  auto cooked = SLL().IPv4("172.16.0.1", "172.16.0.2").Proto(47).Payload(lf::Concat({lf::GREHeader(0x88BE), mirrored()}));
  // The link-layer header is SLL here, yet the key comes from the mirrored Ethernet frame.
  auto d = decodeBuilt(cooked, "erspan");
  EXPECT_EQ(d.f.Tunnel, "erspan");
  EXPECT_EQ(d.f.VLANKey(), "300");
}

TEST(GRE, PacketsThatAreNotTakenApart) {
  lf::Frame erspan2 = lf::Concat({lf::GREHeader(0x88BE, {.sequence = true}), lf::ERSPAN2Header(30), mirrored()});
  lf::Frame badVersion = erspan2;
  // The sequence number makes the GRE header 8 bytes long, 4 fixed and 4 optional, so index 8 is
  // the first ERSPAN byte, whose upper four bits hold the version.
  badVersion[8] = 0x20;  // ERSPAN version 2 under the type II protocol
  // Frame type 5, where the cases that do decapsulate use 0 for Ethernet and 2 for IP.
  lf::Frame type3Other = lf::Concat({lf::GREHeader(0x22EB), lf::ERSPAN3Header(1, false, 5), mirrored()});
  struct Case {
    const char* name;
    lf::Frame gre;
    const char* choice;
  } cases[] = {
      {"no choice", erspan2, ""},
      {"gre choice for erspan", erspan2, "gre"},
      {"erspan choice for plain gre", lf::Concat({lf::GREHeader(0x6558), mirrored()}), "erspan"},
      {"erspan version mismatch", badVersion, "erspan"},
      {"erspan type III of another frame type", type3Other, "erspan"},
      {"gre version 1", lf::Concat({lf::GREHeader(0x880B, {.version = 1}), mirrored()}), "gre"},
      {"gre of another protocol", lf::Concat({lf::GREHeader(0x0806), mirrored()}), "gre"},
      {"source route without its end", lf::Concat({lf::GREHeader(0x0800, {.route = {{1, {}}}, .unterminatedRoute = true})}), "gre"},
      {"header only", lf::GREHeader(0x6558), "gre"},
      {"erspan header only", lf::Concat({lf::GREHeader(0x88BE, {.sequence = true}), lf::ERSPAN2Header(30)}), "erspan"},
  };
  // A refused tunnel must leave the outer packet's view whole: protocol 47, the outer source
  // address and no mirror VLAN.
  for (const auto& c : cases) {
    auto d = decodeBuilt(gre(c.gre), c.choice);
    EXPECT_EQ(d.f.Tunnel, "") << c.name;
    EXPECT_EQ(d.f.Proto, 47) << c.name;
    EXPECT_EQ(ip(d.f.SrcIP), "172.16.0.1") << c.name;
    EXPECT_EQ(d.f.MirrorVLAN, -1) << c.name;
  }
}

// Every optional field cut at every length: never decapsulated past the data.
TEST(GRE, EveryCutOfTheHeaders) {
  // These hold headers only, with nothing behind them, so even the uncut length has no inner
  // packet to open.
  const lf::Frame whole[] = {
      lf::Concat({lf::GREHeader(0x88BE, {.checksum = true, .key = true, .sequence = true}), lf::ERSPAN2Header(3)}),
      lf::Concat({lf::GREHeader(0x22EB), lf::ERSPAN3Header(4, true, 0, true)}),
      lf::GREHeader(0x0800, {.route = {{0x0800, lf::Frame(12, 1)}}}),
  };
  for (const auto& g : whole) {
    // The bound is inclusive: n runs from an empty GRE payload to the complete headers.
    for (size_t n = 0; n <= g.size(); n++) {
      for (const char* choice : {"erspan", "gre"}) {
        auto d = decodeBuilt(gre(lf::Frame(g.begin(), g.begin() + long(n))), choice);
        EXPECT_EQ(d.f.Tunnel, "") << choice << " " << n;
        EXPECT_EQ(d.f.Proto, 47) << choice << " " << n;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::decode
