#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../memory_captures.hpp"
#include "analyze/accumulator.hpp"
#include "analyze/document.hpp"
#include "analyze/engine.hpp"
#include "analyze/textfmt.hpp"
#include "fmt/format.h"
#include "report/html.hpp"
#include "report/json.hpp"
#include "support/capture_writer.hpp"
#include "support/l2_builder.hpp"
#include "support/packet_builder.hpp"

namespace tarnwick::analyze {
namespace {

using testing::Eth;
using testing::PacketBuilder;

std::string pcapOf(const std::vector<PacketBuilder>& frames) {
  testing::PcapWriter w({.link = frames.empty() ? 1u : frames[0].Link()});
  for (size_t i = 0; i < frames.size(); i++) w.Add(util::Time::Unix(1700000000 + int64_t(i)), frames[i].Build());
  return w.Bytes();
}

// The accumulator after a run over the frames; o supplies everything but
// the capture.
std::unique_ptr<acc> pass(const std::vector<PacketBuilder>& frames, Options o = {}) {
  Options m = memoryCaptures({{"vlan.pcap", pcapOf(frames)}});
  o.Paths = m.Paths;
  o.Opener = m.Opener;
  std::vector<std::string> warnings;
  auto a = runPass(o, warnings);
  EXPECT_TRUE(a) << (a ? "" : a.error().message);
  return a ? std::move(*a) : nullptr;
}

std::vector<std::string> typesOf(const std::vector<model::Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.Type);
  return out;
}

// n frames from hosts in the given /24 networks, in turn, each host with a
// MAC of its own, all to one server behind the gateway.
std::vector<PacketBuilder> hostsIn(std::vector<std::string> nets, int n, PacketBuilder link = Eth()) {
  std::vector<PacketBuilder> out;
  for (int i = 0; i < n; i++) {
    size_t net = size_t(i) % nets.size();
    int host = 10 + i % 7;
    std::string src = nets[net] + "." + std::to_string(host);
    auto mac = fmt::format("02:00:00:00:{:02x}:{:02x}", net + 1, host);
    out.push_back(link.Src(mac).IPv4(src, "10.0.9.1").UDP(40000, 53).Payload("q"));
  }
  return out;
}

// Frames between two MACs: from a to b with the sources in aSrcs in turn,
// answered from b with the sources in bSrcs, n of each.
std::vector<PacketBuilder> exchange(const std::string& a, std::vector<std::string> aSrcs, const std::string& b,
                                    std::vector<std::string> bSrcs, int n) {
  std::vector<PacketBuilder> out;
  for (int i = 0; i < n; i++) {
    const auto& from = aSrcs[size_t(i) % aSrcs.size()];
    const auto& to = bSrcs[size_t(i) % bSrcs.size()];
    out.push_back(Eth().Src(a).Dst(b).IPv4(from, to).TCP(40000, 445));
    out.push_back(Eth().Src(b).Dst(a).IPv4(to, from).TCP(445, 40000));
  }
  return out;
}

std::vector<uint8_t> dhcpMessage(std::array<uint8_t, 4> giaddr = {}) {
  std::vector<uint8_t> m(240, 0);
  m[0] = 2;
  std::copy(giaddr.begin(), giaddr.end(), m.begin() + 24);
  return m;
}

TEST(VLANFindings, StrippedTags) {
  auto twoNets = hostsIn({"10.0.1", "10.0.2"}, 100);
  auto oneNet = hostsIn({"10.0.1"}, 100);
  // A client's DHCP offer came through a relay, as on any network served by
  // a central DHCP server.
  auto relayed = oneNet;
  relayed.push_back(Eth().IPv4("10.0.1.1", "10.0.1.20").UDP(67, 68).Payload(dhcpMessage({10, 0, 1, 1})));
  auto twoNetsRelayed = twoNets;
  twoNetsRelayed.push_back(relayed.back());
  // Routed captures: a host talks through its gateway to servers in other
  // private networks; the gateway's MAC carries their addresses.
  const std::string host = "00:1b:21:00:00:05", gateway = "00:1b:21:00:00:01";
  auto routed = exchange(host, {"10.0.1.5"}, gateway, {"10.0.2.7", "10.0.3.8", "172.16.4.9"}, 20);
  auto routedToOne = exchange(host, {"10.0.1.5"}, gateway, {"10.0.2.7"}, 20);
  // Two tunnel endpoints in two networks, one behind a router.
  auto endpoints = exchange("36:dc:85:1e:b3:40", {"192.168.203.1"}, "00:16:3e:08:71:cf", {"192.168.202.1"}, 5);
  // A trunk SPAN that lost its tags: hosts of two VLANs reach each other
  // only through the router, whose MAC carries both networks.
  const std::string a = "00:1b:21:00:01:05", c = "00:1b:21:00:02:05";
  auto strippedTrunk = exchange(a, {"10.0.1.5"}, gateway, {"10.0.2.5", "10.0.1.1"}, 10);
  for (auto& f : exchange(c, {"10.0.2.5"}, gateway, {"10.0.1.5", "10.0.2.1"}, 10)) strippedTrunk.push_back(f);
  // One private host talking to public servers, which answer.
  std::vector<PacketBuilder> internet;
  for (int i = 0; i < 50; i++) {
    std::string server = std::to_string(20 + i % 9) + ".1.2.3";
    internet.push_back(Eth().IPv4("192.168.1.20", server).TCP(40000, 443));
    internet.push_back(Eth().IPv4(server, "192.168.1.20").TCP(443, 40000));
  }
  std::vector<PacketBuilder> wifi;
  for (int i = 0; i < 20; i++)
    wifi.push_back(testing::WiFi().ToDS().IPv4(i % 2 ? "10.0.1.5" : "10.0.2.5", "10.0.9.1").UDP(1, 53));
  // A trunk: tagged frames and untagged ones from two networks.
  auto trunk = hostsIn({"10.0.1", "10.0.2"}, 20);
  for (auto& f : hostsIn({"10.0.3"}, 20, Eth().VLAN(30))) trunk.push_back(f);
  Options untaggedOnly;
  untaggedOnly.VLANs = {"untagged"};

  struct Case {
    const char* name;
    std::vector<PacketBuilder> frames;
    Options o;
    size_t networks;  // every source /24 the run saw
    int64_t subnets;  // 0: no finding
    bool giaddr;
  } cases[] = {
      {"two private networks", twoNets, {}, 2, 2, false},
      {"one network", oneNet, {}, 1, 0, false},
      {"one network behind a DHCP relay", relayed, {}, 1, 0, false},
      {"two networks and a DHCP relay", twoNetsRelayed, {}, 2, 2, true},
      {"routed to several networks", routed, {}, 4, 0, false},
      {"routed to one network", routedToOne, {}, 2, 0, false},
      {"tunnel endpoints through a router", endpoints, {}, 2, 0, false},
      {"stripped trunk routed between VLANs", strippedTrunk, {}, 2, 2, false},
      {"cooked capture, no destination MACs", hostsIn({"10.0.1", "10.0.2"}, 20, testing::SLL()), {}, 2, 0, false},
      {"three frames", hostsIn({"10.0.1", "10.0.2", "10.0.3"}, 3), {}, 3, 0, false},
      {"four frames", hostsIn({"10.0.1", "172.16.2", "192.168.3"}, 4), {}, 3, 3, false},
      {"public servers only", internet, {}, 10, 0, false},
      {"wireless", wifi, {}, 2, 0, false},
      {"a VLAN filter dropped the tagged frames", trunk, untaggedOnly, 2, 0, false},
      {"priority tags are tags", hostsIn({"10.0.1", "10.0.2"}, 10, Eth().VLAN(0)), {}, 2, 0, false},
  };
  for (const auto& c : cases) {
    auto a = pass(c.frames, c.o);
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->subnets.size(), c.networks) << c.name;
    auto found = vlanFindings(*a);
    bool stripped = !found.empty() && found[0].Type == "vlan-stripped";
    EXPECT_EQ(stripped, c.subnets > 0) << c.name;
    if (!stripped || c.subnets == 0) continue;
    const auto& f = found[0];
    EXPECT_EQ(f.ID, "vlan-0001");
    EXPECT_EQ(f.Module, "vlan");
    EXPECT_EQ(f.Severity, "Medium");
    EXPECT_EQ(f.Confidence, "medium");
    EXPECT_EQ(f.Verdict, "No VLAN tags seen; the NIC, driver or capture tool may have stripped them.");
    EXPECT_EQ(f.Values.at("subnets"), model::Value(c.subnets)) << c.name;
    EXPECT_EQ(f.Values.at("giaddr"), model::Value(c.giaddr)) << c.name;
    EXPECT_EQ(f.Values.at("measured"), model::Value(std::vector<std::string>{"subnets", "giaddr"}));
    EXPECT_EQ(f.Limits,
              std::vector<std::string>{"Results are not a single untagged network until the tags are confirmed."});
    EXPECT_FALSE(f.Evidence);
    EXPECT_TRUE(f.Filters.empty());
    EXPECT_EQ(f.Subject, model::Subject{});
  }
}

TEST(VLANFindings, StrippedTagsAreNotJudgedOnceTheMACPairsOverflow) {
  // One host reaches kMaxMACVLANs MACs in another network; then a host and
  // its gateway, routed to one other network, can no longer be joined.
  testing::PcapWriter w;
  auto base = Eth().Src("00:1b:21:00:09:01").IPv4("10.0.1.9", "10.0.3.1").UDP(1, 2).Build();
  for (size_t i = 0; i <= kMaxMACVLANs; i++) {
    auto frame = base;
    frame[2] = uint8_t(i >> 16), frame[3] = uint8_t(i >> 8), frame[4] = uint8_t(i);
    w.Add(util::Time::Unix(1700000000), frame);
  }
  for (const auto& f : exchange("00:1b:21:00:00:05", {"10.0.1.5"}, "00:1b:21:00:00:01", {"10.0.2.7"}, 5))
    w.Add(util::Time::Unix(1700000001), f.Build());
  Options o = memoryCaptures({{"full.pcap", w.Bytes()}});
  std::vector<std::string> warnings;
  auto a = runPass(o, warnings);
  ASSERT_TRUE(a);
  EXPECT_TRUE((*a)->macPeersFull);
  EXPECT_TRUE(vlanFindings(**a).empty());
}

TEST(VLANFindings, MACPairsAreDroppedOnceATagShows) {
  // The pairs only join the networks of a LAN whose tags were stripped; a
  // tagged frame rules that out, and a long capture would keep one pair per
  // conversation for nothing.
  auto run = [](bool tagged) {
    testing::PcapWriter w;
    for (const auto& f : exchange("36:dc:85:1e:b3:40", {"192.168.203.1"}, "00:16:3e:08:71:cf", {"192.168.202.1"}, 3))
      w.Add(util::Time::Unix(1700000000), f.Build());
    if (tagged) w.Add(util::Time::Unix(1700000001), Eth().VLAN(7).IPv4("10.0.7.1", "10.0.7.2").UDP(1, 2).Build());
    for (const auto& f : exchange("00:1b:21:00:00:05", {"10.0.1.5"}, "00:1b:21:00:00:01", {"10.0.2.7"}, 3))
      w.Add(util::Time::Unix(1700000002), f.Build());
    std::vector<std::string> warnings;
    auto a = runPass(memoryCaptures({{"pairs.pcap", w.Bytes()}}), warnings);
    EXPECT_TRUE(a);
    return a ? (*a)->macPeers.size() : size_t(0);
  };
  EXPECT_EQ(run(false), 4u);
  EXPECT_EQ(run(true), 0u);
}

TEST(VLANFindings, EveryKindInOrderWithItsOwnNumbers) {
  // A locally administered address: its vendor text needs no vendor table.
  const std::string router = "06:1b:21:aa:bb:cc";
  std::vector<PacketBuilder> frames = {
      Eth().VLAN(0).Src("02:00:00:00:01:01").IPv4("10.0.1.5", "10.0.1.1").UDP(1, 2),           // 1: priority tag
      Eth().Src(router).IPv4("10.0.1.1", "10.0.1.5").UDP(2, 1),                                // 2: router untagged
      Eth().VLAN(20).Src(router).IPv4("10.0.2.1", "10.0.2.5").UDP(2, 1),                       // 3: and on VLAN 20
      Eth().VLAN(5).VLAN(30).Src("02:00:00:00:01:04").IPv4("10.0.3.5", "10.0.3.1").UDP(1, 2),  // 4: hop
      testing::DTPFrame(),                                                                     // 5
      testing::DTPFrame(),                                                                     // 6
      testing::CDPNativeVLAN(1),                                                               // 7
      testing::LLDPPortVLAN(20),                                                               // 8
      // 9: a DHCP offer on a VLAN off the list; 10: one on a listed VLAN.
      Eth().VLAN(30).Src("02:00:00:00:01:09").IPv4("10.0.3.1", "255.255.255.255").UDP(67, 68).Payload(dhcpMessage()),
      Eth().VLAN(10).Src("02:00:00:00:01:0a").IPv4("10.0.4.1", "255.255.255.255").UDP(67, 68).Payload(dhcpMessage()),
  };
  Options o;
  o.Policy.VLAN.Native = 5;
  o.Policy.VLAN.DHCP = {10, 40};
  auto a = pass(frames, o);
  ASSERT_TRUE(a);
  auto found = vlanFindings(*a);
  ASSERT_EQ(typesOf(found), (std::vector<std::string>{"vlan-priority", "vlan-same-mac", "vlan-hop", "vlan-dtp",
                                                      "vlan-native-mismatch", "vlan-dhcp"}));
  for (size_t i = 0; i < found.size(); i++) {
    EXPECT_EQ(found[i].ID, "vlan-000" + std::to_string(i + 1));
    EXPECT_EQ(found[i].Module, "vlan");
  }

  const auto& priority = found[0];
  EXPECT_EQ(priority.Severity, "Info");
  EXPECT_EQ(priority.Confidence, "high");
  EXPECT_EQ(priority.Verdict, "Priority-tagged frames (VLAN ID 0) carry PCP/DEI and no VLAN ID.");
  EXPECT_EQ(priority.Values.at("frames"), model::Value(int64_t(1)));
  EXPECT_EQ(priority.Values.at("measured"), model::Value(std::vector<std::string>{"frames"}));

  const auto& mac = found[1];
  EXPECT_EQ(mac.Severity, "Info");
  EXPECT_EQ(mac.Confidence, "medium");
  EXPECT_EQ(mac.Subject.MAC, "mac-1");
  // The vendor of the real address, not of the placeholder.
  EXPECT_EQ(mac.Subject.Vendor, "randomized/local, no vendor");
  EXPECT_EQ(mac.Values.at("vlans"), model::Value(std::vector<std::string>{"20", "untagged"}));
  EXPECT_EQ(mac.Filters, std::vector<std::string>{"eth.addr == mac-1"});
  EXPECT_EQ(mac.Limits, std::vector<std::string>{"One capture point cannot tell a router from a mispatched host."});
  EXPECT_EQ(mac.Verdict,
            "The same MAC address appears on more than one VLAN. That is normal for a router or switch and is "
            "flagged for review.");

  const auto& hop = found[2];
  EXPECT_EQ(hop.Severity, "Medium");
  EXPECT_EQ(hop.Confidence, "low");
  EXPECT_EQ(hop.Values.at("native"), model::Value(int64_t(5)));
  ASSERT_TRUE(hop.Evidence);
  EXPECT_EQ(hop.Evidence->Frames, std::vector<uint64_t>{4});
  EXPECT_EQ(hop.Limits, std::vector<std::string>{"This is a pattern only. It is not proof of an attack."});

  const auto& dtp = found[3];
  EXPECT_EQ(dtp.Severity, "Low");
  EXPECT_EQ(dtp.Confidence, "high");
  EXPECT_EQ(dtp.Verdict, "Cisco DTP frames were seen. Trunk negotiation is on.");
  EXPECT_EQ(dtp.Values.at("frames"), model::Value(int64_t(2)));
  EXPECT_EQ(dtp.Evidence->Frames, std::vector<uint64_t>{5});

  const auto& native = found[4];
  EXPECT_EQ(native.Severity, "High");
  EXPECT_EQ(native.Confidence, "medium");
  EXPECT_EQ(native.Verdict, "The two sides announce different native VLANs.");
  EXPECT_EQ(native.Values.at("announced"),
            model::Value(model::Value::Object{{"cdp", int64_t(1)}, {"lldp", int64_t(20)}}));
  EXPECT_EQ(native.Values.at("measured"), model::Value(std::vector<std::string>{"announced"}));
  EXPECT_FALSE(native.Evidence);

  const auto& dhcp = found[5];
  EXPECT_EQ(dhcp.Severity, "High");
  EXPECT_EQ(dhcp.Verdict, "DHCP replies were seen on a VLAN that is not in the expected-VLAN map.");
  EXPECT_EQ(dhcp.Values.at("expected"), model::Value(std::vector<int64_t>{10, 40}));
  EXPECT_EQ(dhcp.Evidence->Frames, std::vector<uint64_t>{9});

  // Without redaction the subject and the filter name the address itself.
  o.Redact = false;
  auto plain = pass(frames, o);
  ASSERT_TRUE(plain);
  auto again = vlanFindings(*plain);
  ASSERT_GE(again.size(), 2u);
  EXPECT_EQ(again[1].Subject.MAC, router);
  EXPECT_EQ(again[1].Filters, std::vector<std::string>{"eth.addr == " + router});
}

TEST(VLANFindings, HopShapesUnderTheNativeVLAN) {
  auto hop = [](uint16_t outer, uint16_t inner) {
    return Eth().VLAN(outer).VLAN(inner).IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2);
  };
  Options native5;
  native5.Policy.VLAN.Native = 5;
  struct Case {
    const char* name;
    std::vector<PacketBuilder> frames;
    Options o;
    std::vector<uint64_t> evidence;  // empty: no finding
  } cases[] = {
      {"1 then 30 without a policy", {hop(1, 30)}, {}, {1}},
      {"1 then 30 under native 5", {hop(1, 30)}, native5, {}},
      {"5 then 30 under native 5", {hop(5, 30)}, native5, {1}},
      {"1 then 0", {hop(1, 0)}, {}, {}},
      {"ten of them", std::vector<PacketBuilder>(10, hop(1, 30)), {}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    auto a = pass(c.frames, c.o);
    ASSERT_TRUE(a);
    std::vector<uint64_t> got;
    for (const auto& f : vlanFindings(*a))
      if (f.Type == "vlan-hop") got = f.Evidence->Frames;
    EXPECT_EQ(got, c.evidence) << c.name;
  }
}

TEST(VLANFindings, OneMACOnSeveralVLANs) {
  const std::string mac = "00:1b:21:aa:bb:cc";
  auto from = [&](PacketBuilder link) { return link.Src(mac).IPv4("10.0.1.5", "10.0.1.1").UDP(5060, 5060); };
  struct Case {
    const char* name;
    std::vector<PacketBuilder> frames;
    std::vector<std::string> vlans;  // empty: no finding
  } cases[] = {
      {"untagged and VLAN 20", {from(Eth()), from(Eth().VLAN(20))}, {"20", "untagged"}},
      {"a trunk port on three VLANs", {from(Eth().VLAN(10)), from(Eth().VLAN(20)), from(Eth().VLAN(30))},
       {"10", "20", "30"}},
      // A phone or a host with 802.1p on: priority-tagged and untagged frames
      // are on the same VLAN of its port.
      {"priority-tagged and untagged", {from(Eth()), from(Eth().VLAN(0)), from(Eth())}, {}},
      {"priority-tagged, untagged and VLAN 20", {from(Eth().VLAN(0)), from(Eth()), from(Eth().VLAN(20))},
       {"0", "20", "untagged"}},
      {"multicast source", {Eth().Src("01:00:5e:00:00:01").IPv4("10.0.1.5", "10.0.1.1").UDP(1, 2),
                            Eth().VLAN(20).Src("01:00:5e:00:00:01").IPv4("10.0.1.5", "10.0.1.1").UDP(1, 2)},
       {}},
  };
  for (const auto& c : cases) {
    auto a = pass(c.frames);
    ASSERT_TRUE(a);
    model::Value got = std::vector<std::string>{};
    for (const auto& f : vlanFindings(*a))
      if (f.Type == "vlan-same-mac") got = f.Values.at("vlans");
    EXPECT_EQ(got, model::Value(c.vlans)) << c.name;
  }
}

TEST(VLANFindings, NativeVLANAnnouncements) {
  struct Case {
    const char* name;
    std::vector<PacketBuilder> frames;
    bool mismatch;
  } cases[] = {
      {"both 1", {testing::CDPNativeVLAN(1), testing::LLDPPortVLAN(1)}, false},
      {"1 and 20", {testing::CDPNativeVLAN(1), testing::LLDPPortVLAN(20)}, true},
      // An LLDP port VLAN id of 0 is "not known", not VLAN 0.
      {"1 and unknown", {testing::CDPNativeVLAN(1), testing::LLDPPortVLAN(0)}, false},
      {"20, then unknown", {testing::CDPNativeVLAN(1), testing::LLDPPortVLAN(20), testing::LLDPPortVLAN(0)}, true},
      {"only CDP", {testing::CDPNativeVLAN(1), testing::DTPFrame()}, false},
  };
  for (const auto& c : cases) {
    auto a = pass(c.frames);
    ASSERT_TRUE(a);
    auto types = typesOf(vlanFindings(*a));
    EXPECT_EQ(std::count(types.begin(), types.end(), "vlan-native-mismatch"), c.mismatch ? 1 : 0) << c.name;
  }
}

TEST(VLANFindings, DHCPRepliesOffThePolicysVLANs) {
  auto offer = [](int vlan) {
    auto link = vlan ? Eth().VLAN(uint16_t(vlan)) : Eth();
    return link.IPv4("10.0.0.1", "255.255.255.255").UDP(67, 68).Payload(dhcpMessage());
  };
  Options listed;
  listed.Policy.VLAN.DHCP = {10};
  // The policy expects DHCP on its native VLAN 5, whose frames are untagged.
  Options native;
  native.Policy.VLAN.Native = 5;
  native.Policy.VLAN.DHCP = {5, 10};
  struct Case {
    const char* name;
    PacketBuilder frame;
    Options o;
    bool found;
  } cases[] = {
      {"untagged offer", offer(0), listed, true},
      {"offer on VLAN 10", offer(10), listed, false},
      {"offer on VLAN 11", offer(11), listed, true},
      {"no DHCP VLANs in the policy", offer(11), {}, false},
      {"untagged offer on a listed native VLAN", offer(0), native, false},
      {"priority-tagged offer on a listed native VLAN",
       Eth().VLAN(0).IPv4("10.0.0.1", "255.255.255.255").UDP(67, 68).Payload(dhcpMessage()), native, false},
      {"offer on VLAN 11 under native 5", offer(11), native, true},
      // A relay agent forwarding a request to the server, and the server's
      // answer to the relay: both from port 67 to port 67, on the server's
      // segment.
      {"relay to server", Eth().VLAN(99).IPv4("10.0.99.1", "10.0.99.5").UDP(67, 67).Payload(dhcpMessage({10, 0, 1, 1})),
       listed, false},
      {"server to relay", Eth().VLAN(99).IPv4("10.0.99.5", "10.0.99.1").UDP(67, 67).Payload(dhcpMessage({10, 0, 1, 1})),
       listed, false},
  };
  for (const auto& c : cases) {
    auto a = pass({c.frame}, c.o);
    ASSERT_TRUE(a);
    auto types = typesOf(vlanFindings(*a));
    EXPECT_EQ(std::count(types.begin(), types.end(), "vlan-dhcp"), c.found ? 1 : 0) << c.name;
  }
}

TEST(VLANFindings, AVLANFilterLimitsEveryFact) {
  const std::string router = "00:1b:21:aa:bb:cc";
  std::vector<PacketBuilder> frames = {
      Eth().VLAN(10).Src(router).IPv4("10.0.1.1", "10.0.1.5").UDP(1, 2),
      Eth().VLAN(10).VLAN(20).Src(router).IPv4("10.0.2.1", "10.0.2.5").UDP(1, 2),
      Eth().VLAN(1).VLAN(20).Src(router).IPv4("10.0.2.1", "10.0.2.5").UDP(1, 2),
  };
  auto all = pass(frames);
  ASSERT_TRUE(all);
  EXPECT_EQ(typesOf(vlanFindings(*all)), (std::vector<std::string>{"vlan-same-mac", "vlan-hop"}));
  Options only10;
  only10.VLANs = {"10"};
  auto a = pass(frames, only10);
  ASSERT_TRUE(a);
  EXPECT_TRUE(vlanFindings(*a).empty());
}

TEST(VLANFindings, RulePackVerdicts) {
  Options o;
  o.Rules.Tables["vlan.dtp"] = "DTP is on: this port may become a trunk.";
  o.Rules.Tables["vlan.priority"] = "";
  auto a = pass({testing::DTPFrame(), Eth().VLAN(0).IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2)}, o);
  ASSERT_TRUE(a);
  auto found = vlanFindings(*a);
  ASSERT_EQ(typesOf(found), (std::vector<std::string>{"vlan-priority", "vlan-dtp"}));
  EXPECT_EQ(found[0].Verdict, "Priority-tagged frames (VLAN ID 0) carry PCP/DEI and no VLAN ID.");
  EXPECT_EQ(found[1].Verdict, "DTP is on: this port may become a trunk.");
}

TEST(VLANFindings, InTheDocumentAndEveryReport) {
  std::vector<PacketBuilder> frames = hostsIn({"10.0.1", "10.0.2"}, 10);
  frames.push_back(testing::DTPFrame());
  Options o = memoryCaptures({{"vlan.pcap", pcapOf(frames)}});
  auto doc = analyze::Run(o);
  ASSERT_TRUE(doc);
  std::vector<std::string> ids;
  for (const auto& f : doc->Findings)
    if (f.Module == "vlan") ids.push_back(f.ID + " " + f.Type);
  EXPECT_EQ(ids, (std::vector<std::string>{"vlan-0001 vlan-stripped", "vlan-0002 vlan-dtp"}));
  for (const auto& f : doc->Findings) {
    if (f.Type != "vlan-dtp") continue;
    EXPECT_EQ(f.HowSpotted, "Cisco DTP frames were in the capture, so trunk negotiation is on.");
    EXPECT_EQ(f.WhatToDo, "Turn DTP off on access ports that should not become trunks.");
  }
  ASSERT_EQ(doc->VLANs.size(), 1u);
  EXPECT_EQ(doc->VLANs[0].VLAN, "untagged");
  EXPECT_EQ(doc->VLANs[0].Tagged, "untagged");
  EXPECT_EQ(doc->VLANs[0].Packets, 11u);

  std::string json = report::JSONBytes(false, *doc);
  EXPECT_NE(json.find("\"id\": \"vlan-0002\""), std::string::npos);
  std::string html = report::HTML(*doc);
  EXPECT_NE(html.find("Cisco DTP frames were seen. Trunk negotiation is on."), std::string::npos);
  std::string text = renderText(true, "", 200, false, false, *doc);
  EXPECT_NE(text.find("Cisco DTP frames were seen. Trunk negotiation is on."), std::string::npos);
  EXPECT_NE(text.find("VLAN untagged (untagged): 11 packets"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::analyze
