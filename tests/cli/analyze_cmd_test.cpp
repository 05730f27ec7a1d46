#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analyze/accumulator.hpp"
#include "cli/user_state.hpp"
#include "decode/frame.hpp"
#include "support/capture_writer.hpp"
#include "support/packet_builder.hpp"

namespace tarnwick::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Eth;
using testing::RunCLI;

class AnalyzeTest : public UserStateTest {
 protected:
  void SetUp() override {
    UserStateTest::SetUp();
    setEnv("TARNWICK_NO_RULES_UPDATE", "1");
    setEnv("HERONVALE_NO_LOG", "1");
    setEnv("NO_COLOR", "1");
  }

  // A small capture: a web request with a password in the clear, so that the
  // credential scan has something to report.
  std::string capture(const std::string& name = "a.pcap") {
    testing::PcapWriter w;
    auto base = Eth().VLAN(10).IPv4("10.0.0.1", "10.0.0.2");
    auto t = util::Time::Unix(1790000000);
    w.Add(t, base.TCP(40000, 80).Flags(decode::kSYN).Seq(100).Build());
    w.Add(util::Time::Unix(1790000000, 1000000), base.TCP(40000, 80)
                                                     .Flags(decode::kPSH | decode::kACK)
                                                     .Seq(101)
                                                     .Ack(1)
                                                     .Payload("GET / HTTP/1.1\r\nAuthorization: Basic "
                                                              "dXNlcjpodW50ZXIy\r\n\r\n")
                                                     .Build());
    std::string path = dir_.Path(name);
    std::ofstream(path, std::ios::binary) << w.Bytes();
    return path;
  }
};

TEST_F(AnalyzeTest, OptionsAfterTheFileAreAppliedAndJSONIsIndented) {
  auto r = RunCLI({"analyze", capture(), "--json", "--no-rules-update"});
  ASSERT_EQ(r.code, 1) << r.err;  // the default --fail-on low sees the High credential finding
  EXPECT_EQ(r.err, "");
  ASSERT_THAT(r.out, ::testing::StartsWith("{\n  \""));
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["tool"], "Heronvale Tarnwick");
  EXPECT_EQ(doc["summary"]["packets"], 2);
  EXPECT_THAT(r.out, Not(HasSubstr("hunter2")));
  EXPECT_THAT(r.out, Not(HasSubstr("dXNlcjpodW50ZXIy")));
}

TEST_F(AnalyzeTest, NDJSONWinsOverJSONMode) {
  setEnv("HERONVALE_JSON", "1");
  // Without the cleartext inspector the credential is the one finding.
  auto r = RunCLI({"analyze", "--ndjson", "--skip", "crypto", capture()});
  EXPECT_EQ(r.code, 1) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  std::istringstream lines(r.out);
  int n = 0;
  for (std::string line; std::getline(lines, line); n++) EXPECT_NO_THROW(nlohmann::json::parse(line)) << line;
  EXPECT_EQ(n, 2) << "the document, then its one finding";
}

TEST_F(AnalyzeTest, HTMLReportIsWrittenBesideTheOutput) {
  const std::string a = capture();
  const std::string html = dir_.Path("out.html");
  auto r = RunCLI({"analyze", a, "--html", html});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "wrote " + html + "\n");
  EXPECT_FALSE(r.out.empty()) << "the text report is still printed";
  EXPECT_THAT(readFile(html), HasSubstr("<html"));
  EXPECT_EQ(modeOf(html), 0644u);

  // JSON mode: no "wrote" line; --report wins over --html.
  const std::string r1 = dir_.Path("r.html"), h1 = dir_.Path("h.html");
  auto j = RunCLI({"--json", "analyze", a, "--report", r1, "--html", h1});
  EXPECT_EQ(j.err, "");
  EXPECT_TRUE(exists(r1));
  EXPECT_FALSE(exists(h1));
  EXPECT_NO_THROW(nlohmann::json::parse(j.out));

  // A strict umask is honoured, and a mode the user gave the report stays
  // when it is written again.
  ::umask(077);
  const std::string strict = dir_.Path("strict.html");
  RunCLI({"analyze", a, "--html", strict});
  EXPECT_EQ(modeOf(strict), 0600u);
  ::chmod(html.c_str(), 0640);
  RunCLI({"analyze", a, "--html", html});
  EXPECT_EQ(modeOf(html), 0640u);
}

TEST_F(AnalyzeTest, DamageAndFullTablesAreSaidInTextModeOnStandardError) {
  // Record 3 claims a captured length far beyond any record: reading stops
  // there, after two packets.
  testing::PcapWriter w;
  auto frame = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(5000, 6000).Zeros(40).Build();
  for (int i = 0; i < 4; i++) w.Add(util::Time::Unix(1790000000 + i), frame);
  std::string bytes = w.Bytes();
  const size_t third = 24 + 2 * (16 + frame.size());
  bytes[third + 8] = bytes[third + 9] = bytes[third + 10] = '\x7f';
  const std::string damaged = dir_.Path("damaged.pcap");
  std::ofstream(damaged, std::ios::binary) << bytes;

  auto text = RunCLI({"analyze", damaged});
  EXPECT_EQ(text.code, 0);
  EXPECT_THAT(text.err, ::testing::StartsWith("warning: " + damaged + ": reading stopped after 2 packets: "));
  EXPECT_THAT(text.out, HasSubstr("2 packets")) << text.out;
  auto json = RunCLI({"analyze", "--json", damaged});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.err, "");
  auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["input_warnings"].size(), 1u);
  EXPECT_EQ("warning: " + doc["input_warnings"][0].get<std::string>() + "\n", text.err);

  // One packet from each of more hosts than the tables hold.
  testing::PcapWriter many;
  for (uint32_t i = 0; i <= analyze::kMaxHosts; i++) {
    std::string src = "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                      std::to_string(i & 255);
    many.Add(util::Time::Unix(1790000000), Eth().IPv4(src, "192.0.2.1").UDP(5000, 53).Build());
  }
  const std::string big = dir_.Path("big.pcap");
  std::ofstream(big, std::ios::binary) << many.Bytes();
  auto full = RunCLI({"analyze", big});
  EXPECT_THAT(full.err, HasSubstr("warning: the host table is full (100,000 hosts)"));
  EXPECT_THAT(full.err, HasSubstr("warning: the flow table is full (100,000 flows)"));
  EXPECT_EQ(RunCLI({"analyze", "--json", big}).err, "");
  auto small = RunCLI({"analyze", capture()});
  EXPECT_EQ(small.err, "");
}

TEST_F(AnalyzeTest, ValuesThatWouldDoNothingAreSaid) {
  const std::string a = capture();
  const std::string again = dir_.Path("./a.pcap");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> same;  // the run it must equal on standard output and exit code
    std::string warning;
  } cases[] = {
      {{"--modules", "tcp,tpc"}, {"--modules", "tcp,tpc"}, "warning: --modules: \"tpc\" is not a module id;"},
      {{"--skip", "crypt0"}, {}, "warning: --skip: \"crypt0\" is not a module id; nothing is skipped for it"},
      {{"--decap", "vxln"}, {}, "warning: --decap \"vxln\" is not vxlan, geneve, erspan or gre"},
      {{"--seq-field", "rpt"}, {"--seq-field", "rpt"}, "warning: --seq-field \"rpt\" is not auto, rtp, mpegts, pw or timing"},
      {{"--fail-on", "hgh"}, {"--fail-on", "low"}, "warning: --fail-on \"hgh\" is not info, low, medium, high or critical; it counts as low"},
      {{"--vlan", "999"}, {"--vlan", "999"}, "warning: --vlan 999 matched no frame"},
      {{again}, {again}, "warning: " + again + " is given more than once; its packets are counted each time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    std::vector<std::string> args{"analyze", "--json", a}, base{"analyze", "--json", a};
    args.insert(args.end(), c.args.begin(), c.args.end());
    base.insert(base.end(), c.same.begin(), c.same.end());
    auto r = RunCLI(args);
    EXPECT_THAT(r.err, HasSubstr(c.warning));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    auto b = RunCLI(base);
    EXPECT_EQ(r.code, b.code);
    if (c.same != c.args) EXPECT_EQ(r.out, b.out);
  }
  // The progress switch is a process-wide option, taken out wherever it stands.
  auto quiet = RunCLI({"analyze", "--json", a, "--no-progress"});
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, RunCLI({"analyze", "--json", a}).out);
  EXPECT_EQ(RunCLI({"analyze", "--json", a, "--decap", "gre", "--seq-field", "timing", "--fail-on", "High",
                    "--modules", "tcp,Crypto", "--skip", "capture"})
                .err,
            "");
}

TEST_F(AnalyzeTest, ProfileReplacesModules) {
  auto r = RunCLI({"analyze", capture(), "--json", "--profile", "voip", "--modules", "tcp"});
  auto doc = nlohmann::json::parse(r.out);
  auto run = doc["modules_run"].get<std::vector<std::string>>();
  EXPECT_THAT(run, Not(::testing::Contains("tcp")));
  EXPECT_THAT(run, ::testing::Contains("jitter"));
}

TEST_F(AnalyzeTest, FailOnThresholds) {
  const std::string a = capture();
  struct Case {
    std::vector<std::string> extra;
    int code;
  } cases[] = {
      {{}, 1},
      {{"--fail-on", "high"}, 1},
      {{"--fail-on", "critical"}, 0},
      {{"--fail-on", "nonsense"}, 1},  // counts as low
      {{"--skip", "secrets,crypto"}, 0},  // no finding left
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"analyze", "--json", a};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = RunCLI(args);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.extra) << r.err;
  }
}

TEST_F(AnalyzeTest, PasswordThatIsASeverityWordStillSetsTheExitCode) {
  // A password that is one of the report's own words leaves those words
  // alone, and the exit code sees the finding.
  testing::PcapWriter w;
  w.Add(util::Time::Unix(1790000000), Eth().IPv4("10.0.0.1", "10.0.0.2")
                                          .TCP(40000, 21)
                                          .Flags(decode::kPSH | decode::kACK)
                                          .Payload("PASS High\r\n")
                                          .Build());
  const std::string path = dir_.Path("ftp.pcap");
  std::ofstream(path, std::ios::binary) << w.Bytes();
  auto r = RunCLI({"analyze", "--json", path});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"severity\": \"High\""));
  EXPECT_THAT(r.out, HasSubstr("\"tool\": \"Heronvale Tarnwick\""));
  EXPECT_THAT(r.out, Not(HasSubstr("[redacted]")));
  EXPECT_EQ(RunCLI({"analyze", "--json", "--fail-on", "critical", path}).code, 0);
}

TEST_F(AnalyzeTest, UsageErrorsAndRefusals) {
  const std::string missing = dir_.Path("missing.pcap");
  const std::string text = dir_.Path("notes.txt");
  std::ofstream(text) << "these are not packets, just some notes\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // substring of stderr
  } cases[] = {
      {{"analyze"}, 2, "usage: analyze FILE...\n"},
      {{"analyze", "--tap", missing}, 2,
       "Live tap analysis is not in this build. Analyze a file saved by heronvale tap capture.\n"},
      {{"analyze", "-h"}, 0, "-max-findings"},
      {{"analyze", "--bogus", missing}, 2, "bogus"},
      {{"analyze", missing}, 2, "missing.pcap"},
      {{"analyze", text}, 2, "not a capture file Tarnwick can read\n"},
      {{"analyze", "--profile", "nope", text}, 2, "unknown profile \"nope\""},
      {{"analyze", "--policy", dir_.Path("none.yaml"), text}, 2, "none.yaml"},
      {{"analyze", "--html", dir_.Path("no/such/dir/r.html"), capture("b.pcap")}, 2, "r.html"},
  };
  for (const auto& c : cases) {
    auto r = RunCLI(c.args);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << ::testing::PrintToString(c.args);
    if (c.code == 2) {
      EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    }
  }
}

TEST_F(AnalyzeTest, SaveProfileStoresTheModuleList) {
  auto r = RunCLI({"analyze", "--json", "--modules", "tcp,vlan", "--save-profile", "mine", capture()});
  EXPECT_NE(r.code, 2) << r.err;
  auto list = RunCLI({"profile", "list"});
  EXPECT_THAT(list.out, HasSubstr("mine"));
  auto again = RunCLI({"analyze", "--json", "--profile", "mine", capture("b.pcap")});
  auto doc = nlohmann::json::parse(again.out);
  auto run = doc["modules_run"].get<std::vector<std::string>>();
  EXPECT_THAT(run, ::testing::IsSupersetOf({"tcp", "vlan"}));
}

}  // namespace
}  // namespace tarnwick::cli
