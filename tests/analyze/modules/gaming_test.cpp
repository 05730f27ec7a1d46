/*
 * Builds synthetic captures in memory, runs them through the analysis and checks what the gaming
 * module reports: titles by port, latency, loss and disconnect findings, and the block with score
 * and summary. The builders produce pcap bytes or a TCP session, analyzed() turns the bytes into a
 * document, and ofType() picks out the findings under test. Expected values depend on exact frame
 * counts and timestamps, so a change to a builder shifts the numbers asserted further down. The
 * last test runs the command line over a file instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analyze/document.hpp"
#include "analyze/engine.hpp"
#include "analyze/modules/gaming/titles.hpp"
#include "analyze/modules/health.hpp"
#include "../memory_captures.hpp"
#include "support/capture_writer.hpp"
#include "support/cli_runner.hpp"
#include "support/packet_builder.hpp"
#include "support/tcp_session.hpp"
#include "support/tempdir.hpp"

namespace tarnwick::analyze {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Client;
using testing::Eth;
using testing::Server;
using testing::TCPSession;

const util::Time T0 = util::Time::Unix(1700000000);

// Redaction is off so that findings can be compared with the literal addresses in the frames. A
// failed run is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value, and the caller gets an empty document.
model::Document analyzed(const std::string& pcap, std::vector<std::string> modules = {"gaming"},
                         int maxFindings = 200) {
  Options o = memoryCaptures({{"a.pcap", pcap}});
  o.Modules = std::move(modules);
  o.Redact = false;
  o.MaxFindings = maxFindings;
  auto doc = analyze::Run(o);
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : model::Document{};
}

// Returns copies, so the result outlives the document, which callers often pass as a temporary.
std::vector<model::Finding> ofType(const model::Document& d, std::string_view type) {
  std::vector<model::Finding> out;
  for (const auto& f : d.Findings)
    if (f.Type == type) out.push_back(f);
  return out;
}

// A UDP game flow: n packets, alternately from the player and the server,
// 20 ms apart, with a pause of pauseMs before packet number pauseBefore.
std::string udpGame(int n, int pauseBefore = 0, double pauseMs = 0, uint16_t port = 3074) {
  testing::PcapWriter w;
  util::Time t = T0;
  for (int i = 1; i <= n; i++) {
    t = t.Add(std::chrono::milliseconds(20));
    // Milliseconds become nanoseconds: 130 gives 130,000,000. The pause adds to the regular 20 ms,
    // and the default pauseBefore of 0 matches no packet because counting starts at 1.
    if (i == pauseBefore) t = t.Add(util::Duration(int64_t(pauseMs * 1e6)));
    bool up = i % 2 == 1;
    auto b = up ? Eth().IPv4("10.0.0.5", "198.51.100.7").UDP(50000, port)
                : Eth().IPv4("198.51.100.7", "10.0.0.5").UDP(port, 50000);
    w.Add(t, b.Payload("state").Build());
  }
  return w.Bytes();
}

// A TCP game connection to Xbox Live of 100 frames in which the player
// resends `resends` segments late and unacknowledged.
TCPSession tcpGame(int resends) {
  TCPSession s({.serverPort = 3074});
  s.Handshake();
  // The handshake's 3 frames and 47 pairs make 97, which leaves room for up to three resends
  // before the top-up to 100.
  for (int i = 0; i < 47; i++) s.Data(Client, 50).Data(Server, 50);
  // Steps back 50 bytes from the client's next sequence number, so its last segment is repeated.
  for (int i = 0; i < resends; i++) s.Wait(200).Resend(Client, s.Next(Client) - 50, 50);
  while (s.Packets().size() < 100) s.Data(Server, 50);
  return s;
}

TEST(GamingTitles, PortsNameTheirNetworks) {
  struct Case {
    uint16_t port;
    std::string_view title;
  };
  // 27000 and 27050 are the inclusive ends of the Steam range, and the ports just outside them
  // must give an empty name.
  std::vector<Case> cases = {{3074, "Xbox Live"}, {3478, "PlayStation Network"}, {3479, "PlayStation Network"},
                             {9308, "PlayStation Network"}, {7777, "game"}, {27000, "Steam"},
                             {27050, "Steam"}, {26999, ""}, {27051, ""}, {443, ""}};
  for (const auto& c : cases) EXPECT_EQ(gameName(gameTitle(c.port)), c.title) << c.port;
}

TEST(GamingTitles, SourcePortFirstAndTheLastFrameDecides) {
  // A document without a gaming block yields an empty title list here, so a miss fails the matcher
  // instead of reading an empty optional.
  auto titlesOf = [](const std::string& pcap) { return analyzed(pcap).Gaming.value_or(model::Gaming{}).Titles; };
  EXPECT_THAT(titlesOf(udpGame(6)), ElementsAre("Xbox Live"));
  testing::PcapWriter w;
  // Both ports belong to a known network. Steam wins because the source port is looked up before
  // the destination port.
  w.Add(T0, Eth().IPv4("10.0.0.5", "10.0.0.6").UDP(27015, 3478).Payload("a").Build());
  EXPECT_THAT(titlesOf(w.Bytes()), ElementsAre("Steam"));
  // The reply swaps the ports, so its source now names the other network. The flow keeps a single
  // title, replaced by the later frame's.
  w.Add(T0, Eth().IPv4("10.0.0.6", "10.0.0.5").UDP(3478, 27015).Payload("b").Build());
  EXPECT_THAT(titlesOf(w.Bytes()), ElementsAre("PlayStation Network"));
}

TEST(GamingLatency, PauseInAUDPGameFlow) {
  struct Case {
    const char* name;
    double pauseMs;
    bool late;
  };
  // The 40 s case guards the upper end: so long a silence must not be reported as a round trip.
  std::vector<Case> cases = {{"150 ms pause", 130, true}, {"40 s pause", 40000, false}, {"no pause", 0, false}};
  for (const auto& c : cases) {
    // 20 ms spacing plus the pause: the gap before the sixth packet.
    auto doc = analyzed(udpGame(10, 6, c.pauseMs));
    auto f = ofType(doc, "gaming-latency");
    // Must be an ASSERT, because the checks below index f[0].
    ASSERT_EQ(f.size(), c.late ? 1u : 0u) << c.name;
    if (!c.late) continue;
    EXPECT_EQ(f[0].Values.at("rtt_ms"), model::Value(150.0));
    EXPECT_EQ(f[0].Values.at("timeline").asArray().size(), 1u);
    // Packet 6 leaves at 6 × 20 + 130 = 250 ms after T0, hence the .25 second.
    EXPECT_EQ(f[0].Values.at("timeline").asArray()[0], model::Value("2023-11-14T22:13:20.25Z"));
    EXPECT_EQ(f[0].Values.at("title"), model::Value("Xbox Live"));
    EXPECT_EQ(f[0].Verdict, "Xbox Live round trip went over 100 ms.");
    EXPECT_EQ(f[0].HowSpotted, "Data and the matching ACK were more than 100 ms apart.");
    // The late packet comes from the server, yet the finding is about the player.
    EXPECT_EQ(f[0].Subject.IP, "10.0.0.5");
  }
}

TEST(GamingLoss, ShareOfResentPackets) {
  // With exactly 100 frames, the number of resends is the percentage: 1% stays silent and 2% is
  // reported.
  for (int resends : {1, 2}) {
    auto s = tcpGame(resends);
    ASSERT_EQ(s.Packets().size(), 100u);
    auto f = ofType(analyzed(s.Pcap()), "gaming-loss");
    ASSERT_EQ(f.size(), resends == 2 ? 1u : 0u) << resends;
    if (f.empty()) continue;
    EXPECT_EQ(f[0].Values.at("loss_pct"), model::Value(2));
    EXPECT_EQ(f[0].Verdict,
              "Xbox Live lost about 2% of the packets seen here. Two to three percent is already noticeable in play.");
  }
}

TEST(GamingDisconnect, ResetCountsAndAnEndingCaptureDoesNot) {
  // This session stops with neither FIN nor RST, as when a capture is simply switched off.
  TCPSession ends = tcpGame(0);
  EXPECT_TRUE(ofType(analyzed(ends.Pcap()), "gaming-disconnect").empty());
  TCPSession cut = tcpGame(0);
  cut.Rst(Server);
  auto f = ofType(analyzed(cut.Pcap()), "gaming-disconnect");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Severity, "High");
  EXPECT_EQ(f[0].Values.at("title"), model::Value("Xbox Live"));
}

// A game connection that has a slow round trip and ends in a reset: one
// High and one Medium finding.
TCPSession troubledGame() {
  TCPSession s({.serverPort = 3074});
  // The server's data waits about 150 ms for the client's ACK, which gives the latency finding.
  // The closing reset gives the disconnect.
  s.Handshake().Data(Server, 100).Wait(150).Ack(Client).Data(Client, 100).Rst(Server);
  return s;
}

TEST(GamingBlock, ScoreFlowsTitlesAndSummary) {
  EXPECT_FALSE(analyzed(TCPSession().Handshake().Data(Client, 10).Pcap()).Gaming) << "no game traffic";

  auto clean = analyzed(udpGame(10));
  ASSERT_TRUE(clean.Gaming);
  EXPECT_EQ(clean.Gaming->Score, 100);
  // Packets in both directions count as one flow.
  EXPECT_EQ(clean.Gaming->Flows, 1);
  EXPECT_EQ(clean.Gaming->Summary,
            "Gaming health is 100 across 1 flow(s). No disconnect, no round trip over 100 ms, and loss under about "
            "2%.");

  auto troubled = analyzed(troubledGame().Pcap());
  ASSERT_TRUE(troubled.Gaming);
  // The High and the Medium finding together cost 23 points.
  EXPECT_EQ(troubled.Gaming->Score, 77);
  EXPECT_THAT(troubled.Gaming->Summary, HasSubstr("Disconnects, latency over 100 ms"));
}

TEST(GamingBlock, ScoreCountsGamingFindingsTheCapDropped) {
  auto all = analyzed(troubledGame().Pcap());
  // A cap of 1 drops one of the two findings from the document. The block must still be computed
  // from both, or the score would rise with a smaller cap.
  auto capped = analyzed(troubledGame().Pcap(), {"gaming"}, 1);
  ASSERT_EQ(capped.Findings.size(), 1u);
  EXPECT_TRUE(capped.Truncated);
  ASSERT_TRUE(capped.Gaming && all.Gaming);
  EXPECT_EQ(capped.Gaming->Score, 77);
  EXPECT_EQ(*capped.Gaming, *all.Gaming);
}

TEST(GamingBlock, SummaryFromFindingsAlone) {
  std::vector<model::Finding> findings(3);
  findings[0].Module = "gaming", findings[0].Severity = "High", findings[0].Values["title"] = "Steam";
  findings[1].Module = "gaming", findings[1].Severity = "Medium", findings[1].Values["title"] = "Xbox Live";
  // A High finding of another module, which must affect neither score, flows nor titles.
  findings[2].Module = "tcp", findings[2].Severity = "High";
  auto g = gamingSummary(findings);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Flows, 2);
  EXPECT_EQ(g->Score, 77);
  EXPECT_THAT(g->Titles, ElementsAre("Steam", "Xbox Live"));
  // Built from findings alone, the summary leaves out the flow count that the clean run's text
  // carries.
  EXPECT_EQ(g->Summary,
            "Gaming health is 77. Disconnects, latency over 100 ms, and about 2% loss are listed with the findings. A "
            "capture that merely ends is not a disconnect.");
  // Without a gaming finding there is no block at all, rather than one with a score of 100.
  EXPECT_FALSE(gamingSummary({findings[2]}));
}

// The program as a user runs it, over a capture file on disk.
class GamingCLI : public ::testing::Test {
 protected:
  // Must stay the first member: the ones below build their paths from it, and members are
  // initialised in declaration order.
  testing::TempDir dir_;
  // The three XDG variables point into the temporary directory, so the user's own settings and
  // state do not influence a run.
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.Path("config").c_str()};
  testing::ScopedEnv state_{"XDG_STATE_HOME", dir_.Path("state").c_str()};
  testing::ScopedEnv cache_{"XDG_CACHE_HOME", dir_.Path("cache").c_str()};
  testing::ScopedEnv noUpdate_{"TARNWICK_NO_RULES_UPDATE", "1"};
  testing::ScopedEnv noLog_{"HERONVALE_NO_LOG", "1"};
  testing::ScopedEnv noColor_{"NO_COLOR", "1"};
};

TEST_F(GamingCLI, BlockInEveryReportAndNoneWithTheModuleSkipped) {
  std::string path = dir_.Write("game.pcap", troubledGame().Pcap());
  std::string html = dir_.Path("report.html");

  // One run gives both reports: JSON on standard output and HTML in the file.
  auto r = testing::RunCLI({"analyze", "--json", path, "--html", html});
  ASSERT_EQ(r.code, 1) << r.err;  // High findings at the default --fail-on
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["gaming"]["score"], 77);
  EXPECT_EQ(doc["gaming"]["titles"], nlohmann::json::array({"Xbox Live"}));
  EXPECT_THAT(dir_.Read("report.html"), HasSubstr("Gaming health"));

  auto text = testing::RunCLI({"analyze", path});
  EXPECT_THAT(text.out, HasSubstr("Gaming health: 77."));

  auto skipped = testing::RunCLI({"analyze", "--json", "--skip", "gaming", path});
  auto none = nlohmann::json::parse(skipped.out);
  // The key must be absent, not present with a null value.
  EXPECT_FALSE(none.contains("gaming"));
  // If the report has no findings key, indexing adds a null, and the loop then runs zero times.
  for (const auto& f : none["findings"]) EXPECT_NE(f["module"], "gaming");
  // Skipping gaming must leave the separate health score in place.
  EXPECT_TRUE(none["health"]["score"].is_number());
}

}  // namespace
}  // namespace tarnwick::analyze
