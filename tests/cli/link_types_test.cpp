/*
 * Runs find and analyze over captures of several link types and checks that the same conversation
 * comes out whichever link header wraps it. Each case pairs an IPv4 UDP frame with an IPv6 TCP
 * frame; the fixture writes them to a capture with the case's link number, and the tests compare
 * the JSON output. A further test nests tagged Ethernet frames in ERSPAN and compares analysis
 * with and without decapsulation.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/user_state.hpp"
#include "decode/frame.hpp"
#include "support/capture_writer.hpp"
#include "support/link_frames.hpp"
#include "support/packet_builder.hpp"

namespace tarnwick::cli {
namespace {

using testing::Eth;
using testing::RawIP;
using testing::RunCLI;
namespace lf = testing;

// Two frames of one conversation per capture: a UDP datagram over IPv4 and
// a TCP segment over IPv6, wrapped in the link header under test.
lf::Frame udp4() { return RawIP().IPv4("10.9.0.1", "10.9.0.2").UDP(5000, 53).Payload("q").Build(); }
lf::Frame tcp6() { return RawIP().IPv6("2001:db8::7", "2001:db8::8").TCP(40000, 443).Flags(decode::kSYN).Build(); }

// The name has a second job as the capture's file name, so it must be usable as one.
struct LinkCase {
  const char* name;  // as the link-type counts show it
  uint32_t link;
  lf::Frame v4, v6;
};

std::vector<LinkCase> linkCases() {
  // The pktap case wraps a complete Ethernet frame, while the other cases wrap a bare IP packet.
  // These two carry the same addresses, ports and payload as udp4() and tcp6(), so one set of
  // expectations fits every case.
  const lf::Frame eth4 = Eth().IPv4("10.9.0.1", "10.9.0.2").UDP(5000, 53).Payload("q").Build();
  const lf::Frame eth6 = Eth().IPv6("2001:db8::7", "2001:db8::8").TCP(40000, 443).Flags(decode::kSYN).Build();
  // The ppp-hdlc capture mixes two framings under one link number: its first frame is PPP and its
  // second Cisco HDLC, so the framing has to be told apart frame by frame.
  return {
      {"ppp", 9, lf::PPPFrame(udp4()), lf::PPPFrame(tcp6(), 0x0057, true)},
      {"ppp-hdlc", 50, lf::PPPFrame(udp4(), 0x0021, true), lf::CiscoHDLCFrame(tcp6(), 0x86DD)},
      {"c-hdlc", 104, lf::CiscoHDLCFrame(udp4()), lf::CiscoHDLCFrame(tcp6(), 0x86DD)},
      {"frame-relay", 107, lf::FrameRelayNLPID(udp4()), lf::FrameRelayNLPID(tcp6(), 0x8E)},
      {"nflog", 239, lf::NFLOGPacket(udp4()), lf::NFLOGPacket(tcp6(), 10)},
      {"pktap", 258, lf::PKTAPFrame(eth4), lf::PKTAPFrame(eth6)},
      {"ipoib", 242, lf::IPoIBFrame(udp4()), lf::IPoIBFrame(tcp6(), 0x86DD)},
      {"slip", 8, lf::SLIPFrame(udp4()), lf::SLIPFrame(tcp6())},
  };
}

class LinkTypes : public UserStateTest {
 protected:
  // The base class prepares the per-user state first; the variables are set on top of it.
  void SetUp() override {
    UserStateTest::SetUp();
    setEnv("TARNWICK_NO_RULES_UPDATE", "1");
    setEnv("HERONVALE_NO_LOG", "1");
  }
  std::string write(const std::string& name, uint32_t link, const std::vector<lf::Frame>& frames) {
    testing::PcapWriter w({.link = link});
    // Frames are stamped one second apart, in the order given.
    for (size_t i = 0; i < frames.size(); i++) w.Add(util::Time::Unix(1790000000 + int64_t(i)), frames[i]);
    return dir_.Write(name, w.Bytes());
  }
  static nlohmann::json json(const testing::CLIResult& r) {
    // Warnings on the error stream fail the test even when the JSON itself is well formed.
    EXPECT_EQ(r.err, "");
    return nlohmann::json::parse(r.out);
  }
};

TEST_F(LinkTypes, FindScannedAndIndexed) {
  for (const LinkCase& c : linkCases()) {
    SCOPED_TRACE(c.name);
    std::string cap = write(std::string(c.name) + ".pcap", c.link, {c.v4, c.v6});
    // The plain pass goes first, so it runs before this loop has asked for an index of the
    // capture. Both passes must give identical rows.
    for (bool indexed : {false, true}) {
      std::vector<std::string> args{"find", cap, "--json"};
      if (indexed) args.push_back("--index");
      auto r = RunCLI(args);
      ASSERT_EQ(r.code, 0) << r.err;
      auto rows = json(r);
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[0]["src"], "10.9.0.1");
      EXPECT_EQ(rows[0]["dst"], "10.9.0.2");
      EXPECT_EQ(rows[0]["dst_port"], 53);
      EXPECT_EQ(rows[0]["proto"], 17);
      EXPECT_EQ(rows[1]["src"], "2001:db8::7");
      EXPECT_EQ(rows[1]["src_port"], 40000);
      EXPECT_EQ(rows[1]["proto"], 6);
    }
    auto r = RunCLI({"find", cap, "--json", "--port", "443"});
    auto rows = json(r);
    ASSERT_EQ(rows.size(), 1u);
    // Port 443 occurs in the TCP frame alone, which was written second; packet numbers start at 1.
    EXPECT_EQ(rows[0]["number"], 2);
  }
}

TEST_F(LinkTypes, AnalyzeCountsHostsFlowsAndTheLinkType) {
  for (const LinkCase& c : linkCases()) {
    SCOPED_TRACE(c.name);
    std::string cap = write(std::string(c.name) + ".pcap", c.link, {c.v4, c.v6});
    auto r = RunCLI({"analyze", cap, "--json", "--no-rules-update"});
    // Exit code 1 is accepted because findings can cause it; anything higher is a failure.
    ASSERT_LE(r.code, 1) << r.err;
    auto s = json(r)["summary"];
    EXPECT_EQ(s["packets"], 2);
    // Two hosts for four distinct addresses: the figure equals the number of senders, as does the
    // 3 in the ERSPAN test.
    EXPECT_EQ(s["hosts"], 2);
    EXPECT_EQ(s["flows"], 2);
    // A list of string and value pairs becomes a JSON object, here for example {"ppp": 2}.
    EXPECT_EQ(s["link_types"], nlohmann::json({{c.name, 2}}));
    EXPECT_FALSE(s.contains("decode_errors"));
    EXPECT_EQ(s["protocols"], nlohmann::json({{"tcp", 1}, {"udp", 1}}));
  }
}

TEST_F(LinkTypes, ERSPANSessionsAnalysedAsAMirror) {
  // A switch mirrors three hosts' traffic over two ERSPAN sessions.
  auto outer = Eth().IPv4("172.16.0.1", "172.16.0.2").Proto(47);
  std::vector<lf::Frame> frames;
  for (int i = 0; i < 3; i++) {
    std::string src = "192.168.7." + std::to_string(10 + i);
    lf::Frame inner = Eth().Src("00:00:00:00:cc:0" + std::to_string(i)).VLAN(70).IPv4(src, "192.168.7.1").TCP(40000, 443)
                          .Flags(decode::kSYN).Build();
    // The first two frames use the type II header behind a GRE header with a sequence number, the
    // third the type III header, so one run covers both.
    lf::Frame gre = i == 2 ? lf::Concat({lf::GREHeader(0x22EB), lf::ERSPAN3Header(70, false), inner})
                           : lf::Concat({lf::GREHeader(0x88BE, {.sequence = true}), lf::ERSPAN2Header(70), inner});
    frames.push_back(outer.Payload(gre).Build());
  }
  std::string cap = write("mirror.pcap", 1, frames);

  auto plain = json(RunCLI({"analyze", cap, "--json", "--no-rules-update", "--no-redact"}));
  // Without --decap the analysis ends at the outer packets, whose payload is GRE, so they count as
  // plain ipv4 and the mirrored TCP stays unseen.
  EXPECT_EQ(plain["summary"]["protocols"], nlohmann::json({{"ipv4", 3}}));
  EXPECT_NE(plain["vantage"]["kind"], "mirror");

  auto r = RunCLI({"analyze", cap, "--json", "--no-rules-update", "--no-redact", "--decap", "erspan"});
  auto doc = json(r);
  EXPECT_EQ(doc["summary"]["protocols"], nlohmann::json({{"tcp", 3}}));
  // The VLAN tag sits on the inner frames, so it is counted only after decapsulation. All three
  // carry VLAN 70, hence the single entry in vlans below.
  EXPECT_EQ(doc["summary"]["tagged_frames"], 3);
  EXPECT_EQ(doc["summary"]["hosts"], 3);
  EXPECT_EQ(doc["vantage"]["kind"], "mirror");
  EXPECT_EQ(doc["vantage"]["signals"], nlohmann::json({"ERSPAN mirror traffic"}));
  ASSERT_EQ(doc["vlans"].size(), 1u);

  // The index keeps the packets as they were captured.
  auto rows = json(RunCLI({"find", cap, "--json"}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["proto"], 47);
  EXPECT_EQ(rows[0]["src"], "172.16.0.1");
}

TEST_F(LinkTypes, HelpNamesTheDecapsulations) {
  auto r = RunCLI({"analyze", "--help"});
  // Help for one command goes to the error stream, the general help to standard output.
  EXPECT_NE(r.err.find("vxlan, geneve, erspan or gre"), std::string::npos) << r.err;
  r = RunCLI({"help"});
  EXPECT_NE(r.out.find("[--decap vxlan|geneve|erspan|gre]"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarnwick::cli
