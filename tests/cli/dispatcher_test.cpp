/*
 * Checks how a command line is taken apart and turned into output and an exit code. Process-wide
 * options are taken out first, from the environment and then from the arguments. The remaining
 * words select usage, version, a command or an error. Tests through RunCLI compare the exit code
 * and both streams, while those that call prepareRunFlags compare the words it returns with
 * runFlags(), which is process-wide and filled anew by each pass. The last tests cover helpers for
 * argument order, lists, exit codes and opening files.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/polish.hpp"
#include "cli/tarnwick_cmd.hpp"
#include "model/document.hpp"
#include "support/capture_writer.hpp"
#include "support/cli_runner.hpp"
#include "support/packet_builder.hpp"
#include "user_state.hpp"
#include "util/version.hpp"

namespace tarnwick::cli {
namespace {

using testing::RunCLI;
using testing::ScopedEnv;

TEST(Dispatcher, HelpWordsPrintUsageToStdout) {
  // An empty command line counts as a request for help, and a topic after help makes no difference
  // to the text.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"help"}, {"-h"}, {"--help"}, {"help", "analyze"}}) {
    auto r = RunCLI(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(kUsage));
    EXPECT_EQ(r.err, "");
  }
}

// Pins the beginning, the end and the verify and version lines. A change elsewhere in kUsage
// passes here.
TEST(Dispatcher, UsageTextIsExact) {
  EXPECT_TRUE(std::string(kUsage).starts_with("Heronvale Tarnwick - capture analysis\n\nTarnwick reads a pcap"));
  EXPECT_TRUE(std::string(kUsage).ends_with(
      "\n\nExit codes for analyze: 0 no findings at or above --fail-on, 1 findings, 2 input error.\n"));
  EXPECT_NE(std::string(kUsage).find("  tarnwick verify [REPORT.html]\n  tarnwick version\n"), std::string::npos);
}

TEST(Dispatcher, VersionPrintsVersionAndNotice) {
  for (std::string word : {"version", "--version"}) {
    auto r = RunCLI({word});
    EXPECT_EQ(r.code, 0);
    ASSERT_TRUE(r.out.starts_with("tarnwick 0.3.2\n")) << r.out;
    // Two line ends mean the version line plus a notice of exactly one line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  }
}

TEST(Dispatcher, UnknownWordIsQuotedOnStderrWithUsage) {
  auto r = RunCLI({"frobnicate", "x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "unknown command \"frobnicate\"\n" + std::string(kUsage));
  // --verbose is not a process-wide option, so it is not taken out and is read as the command
  // word.
  r = RunCLI({"--verbose", "analyze", "x.pcap"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("unknown command \"--verbose\"\n"));
  // The quote and the line break are escaped, so the message stays on one line whatever was typed.
  r = RunCLI({"bad\"word\n"});
  EXPECT_TRUE(r.err.starts_with("unknown command \"bad\\\"word\\n\"\n")) << r.err;
}

TEST(Dispatcher, TheVersionGivenReplacesTheDefaultEverywhere) {
  std::ostringstream out, err;
  std::istringstream in;
  // Calls RunTarnwick directly in order to pass a version of its own as the last argument.
  EXPECT_EQ(RunTarnwick(std::vector<std::string>{"--no-log", "version"}, out, err, in, "9.8.7-test"), 0);
  EXPECT_TRUE(out.str().starts_with("tarnwick 9.8.7-test\n")) << out.str();
  EXPECT_EQ(util::Version(), "9.8.7-test") << "documents and the rule-pack check read this";

  std::ostringstream out2;
  // The empty version does more than change this output: it puts 0.3.2 back into the process-wide
  // util::Version, replacing the test value set above.
  EXPECT_EQ(RunTarnwick(std::vector<std::string>{"--no-log", "--version"}, out2, err, in, ""), 0);
  EXPECT_TRUE(out2.str().starts_with("tarnwick 0.3.2\n")) << "an empty build version keeps the default";
  EXPECT_EQ(util::Version(), "0.3.2");
}

// Adds nothing to UserStateTest but needs it, because the passes below write the user
// configuration.
class RunFlagsTest : public UserStateTest {};

TEST_F(RunFlagsTest, ProcessWideOptionsAreTakenOutBeforeTheCommandWord) {
  // The 5s must leave together with --timeout, otherwise it would be taken for the command word.
  auto r = RunCLI({"--json", "--no-log", "--log-redact=false", "--timeout", "5s", "profile", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "security-sweep\nvoip\ntcp-performance\n");
  EXPECT_TRUE(runFlags().json);
  EXPECT_FALSE(runFlags().logRedact);
  EXPECT_EQ(runFlags().timeout, std::chrono::seconds(5));

  // The time-out after the command word is taken out too and changes nothing.
  r = RunCLI({"profile", "list", "--timeout", "5s"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "security-sweep\nvoip\ntcp-performance\n");
  // The earlier run had --json. Finding it off here shows that flags do not carry over from one
  // run to the next.
  EXPECT_FALSE(runFlags().json);
}

TEST_F(RunFlagsTest, JSONModeBeforeTheCommandWordReachesTheCommand) {
  testing::PcapWriter w;
  w.Add(util::Time::Unix(1790000000), testing::Eth().IPv4("192.0.2.1", "192.0.2.2").UDP(5000, 6000).Payload("x").Build());
  std::string path = dir_.Write("x.pcap", w.Bytes());

  auto r = RunCLI({"--json", "analyze", path, "--no-rules-update", "--timeout", "5s"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(r.out.starts_with("{\n")) << r.out.substr(0, 200);
  EXPECT_TRUE(r.out.ends_with("}\n"));

  r = RunCLI({"analyze", path, "--no-rules-update"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(r.out.starts_with("{")) << "the text report without --json";
}

TEST_F(RunFlagsTest, EnvironmentThenArguments) {
  ScopedEnv j("HERONVALE_JSON", " 1 ");
  ScopedEnv v("HERONVALE_LOG_VERBOSE", "yes");
  ScopedEnv rd("HERONVALE_LOG_REDACT", "1");
  ScopedEnv lg("HERONVALE_LOG", "  /tmp/logs ");
  ScopedEnv to("HERONVALE_TIMEOUT", "1m30s");
  auto rest = prepareRunFlags(std::vector<std::string>{"find", "x"});
  EXPECT_EQ(rest, (std::vector<std::string>{"find", "x"}));
  const RunFlags& f = runFlags();
  EXPECT_TRUE(f.json);
  // "yes" does not switch this variable on, whereas "1" with blanks around it did for
  // HERONVALE_JSON.
  EXPECT_FALSE(f.logVerbose);
  EXPECT_TRUE(f.logRedact);
  EXPECT_EQ(f.logDir, "/tmp/logs");
  // Set for --log but not for the environment, although logDir is filled from both. This matches
  // what is stored: a folder from --log is saved, one from HERONVALE_LOG is not.
  EXPECT_FALSE(f.logDirGiven);
  // 1m30s is 60 + 30 = 90 seconds.
  EXPECT_EQ(f.timeout, std::chrono::seconds(90));

  ASSERT_TRUE(loadUserConfig().has_value());
  EXPECT_EQ(loadUserConfig()->logDir, "") << "HERONVALE_LOG is never stored";
  EXPECT_EQ(loadUserConfig()->lastCommand, (std::vector<std::string>{"find", "x"}));

  std::string logs = dir_.Path("logs");
  // Options are found on both sides of the command word, and FALSE is read without regard to case.
  // The bogus time-out still disappears from the words, but the 90 seconds from the environment
  // stay in force.
  rest = prepareRunFlags(std::vector<std::string>{"--log-redact=FALSE", "analyze", "--timeout=bogus", "a", "--log",
                                                  logs, "--log-verbose"});
  EXPECT_EQ(rest, (std::vector<std::string>{"analyze", "a"}));
  EXPECT_FALSE(runFlags().logRedact);
  EXPECT_TRUE(runFlags().logVerbose);
  EXPECT_EQ(runFlags().logDir, logs);
  EXPECT_TRUE(runFlags().logDirGiven);
  EXPECT_EQ(runFlags().timeout, std::chrono::seconds(90)) << "an invalid time-out is dropped silently";
  // The pass itself stores the folder and remembers the command line.
  auto c = loadUserConfig();
  ASSERT_TRUE(c.has_value()) << c.error().message;
  EXPECT_EQ(c->logDir, logs);
  // The remembered line is longer than the one handed to the command: --log-redact and
  // --log-verbose are kept in it, while --log and --timeout are not.
  EXPECT_EQ(c->lastCommand, (std::vector<std::string>{"--log-redact=FALSE", "analyze", "a", "--log-verbose"}));
}

TEST_F(RunFlagsTest, TrailingValueOptionsStay) {
  ScopedEnv to("HERONVALE_TIMEOUT", nullptr);
  // Without a value the option is left in place for the command to deal with. keepCommand differs
  // here and drops it from the remembered line.
  auto rest = prepareRunFlags(std::vector<std::string>{"analyze", "--timeout"});
  EXPECT_EQ(rest, (std::vector<std::string>{"analyze", "--timeout"}));
  rest = prepareRunFlags(std::vector<std::string>{"analyze", "--log"});
  EXPECT_EQ(rest, (std::vector<std::string>{"analyze", "--log"}));
  // The later of two equal options wins: 0 switches redaction off, then yes switches it on again.
  rest = prepareRunFlags(std::vector<std::string>{"--log-redact=0", "--log-redact=yes", "x"});
  EXPECT_TRUE(runFlags().logRedact);
  EXPECT_EQ(rest, (std::vector<std::string>{"x"}));
}

TEST(FlagsBeforeArgs, Reorders) {
  // A word starting with two dashes takes the next word along unless that word starts with a dash
  // or the option is a switch such as --json. An empty word counts as a value. With a single dash
  // the next word is not taken, so tcp stays behind a. A bare -- is removed and ends the options,
  // so the --json after it remains an argument in its place.
  struct Case {
    std::vector<std::string> in, want;
  } cases[] = {
      {{"a.pcap", "--modules", "tcp", "b.pcap"}, {"--modules", "tcp", "a.pcap", "b.pcap"}},
      {{"--modules", "--verbose", "a.pcap"}, {"--modules", "--verbose", "a.pcap"}},
      {{"a", "--json", "b"}, {"--json", "a", "b"}},
      {{"a", "--vlan=10", "b"}, {"--vlan=10", "a", "b"}},
      {{"a", "-modules", "tcp"}, {"-modules", "a", "tcp"}},
      {{"a", "--limit", "", "b"}, {"--limit", "", "a", "b"}},
      {{"a", "--", "--json", "b"}, {"a", "--json", "b"}},
      {{"a", "--window"}, {"--window", "a"}},
      {{"", "x"}, {"", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(flagsBeforeArgs(c.in), c.want);
}

TEST(SplitCSV, TrimsAndDropsEmpty) {
  EXPECT_EQ(splitCSV("a, b,,c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(splitCSV("").empty());
  EXPECT_TRUE(splitCSV("  \t").empty());
  EXPECT_TRUE(splitCSV(" , ,").empty());
  EXPECT_EQ(splitCSV("tcp"), (std::vector<std::string>{"tcp"}));
}

TEST(FindingsExit, Thresholds) {
  using Counts = std::map<std::string, int64_t>;
  // A severity listed with a count of zero is no finding, so High at 0 does not reach the
  // threshold.
  EXPECT_EQ(findingsExit("high", Counts{{"Medium", 3}, {"High", 0}}), 0);
  EXPECT_EQ(findingsExit("high", Counts{{"Medium", 3}, {"Critical", 1}}), 1);
  // An unknown threshold does not switch the check off: one Low finding is still enough for exit
  // code 1.
  EXPECT_EQ(findingsExit("nonsense", Counts{{"Low", 1}}), 1);
  EXPECT_EQ(findingsExit("low", Counts{{"Info", 5}}), 0);
  EXPECT_EQ(findingsExit("info", Counts{{"Info", 1}}), 1);
  // A severity name that is not known never reaches a threshold, not even the lowest, however
  // large its count.
  EXPECT_EQ(findingsExit("info", Counts{{"weird", 9}}), 0);
  EXPECT_EQ(findingsExit("critical", Counts{{"critical", 1}}), 1);
}

TEST(FindingsExit, OverADocument) {
  model::Document doc;
  EXPECT_EQ(findingsExit("info", doc), 0) << "no severity counts at all";
  doc.SeverityCounts = std::map<std::string, int64_t>{{"Medium", 3}, {"High", 0}};
  EXPECT_EQ(findingsExit("high", doc), 0);
  EXPECT_EQ(findingsExit("medium", doc), 1);
  EXPECT_EQ(findingsExit("Medium", doc), 1);
}

TEST(OpenFile, MissingFileNamesTheFileAndTheCause) {
  auto s = openFile("/nonexistent/dir/x.pcap");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "not a capture file Tarnwick can read: open /nonexistent/dir/x.pcap: No such file or directory");
  // The outer message is a fixed prefix followed by the message of the cause, which stays
  // available on its own.
  ASSERT_TRUE(s.error().cause);
  EXPECT_EQ(s.error().cause->message, "open /nonexistent/dir/x.pcap: No such file or directory");
}

TEST(OpenFile, ReadsTheFileAsItIs) {
  testing::TempDir dir;
  // These bytes are no capture, yet openFile accepts them. It hands out the content unchanged and
  // leaves judging the format to the reader.
  std::string path = dir.Write("x.pcap", "some bytes");
  auto s = openFile(path);
  ASSERT_TRUE(s) << s.error().message;
  auto all = util::ReadAll(**s);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "some bytes");
  EXPECT_TRUE((*s)->Close());
}

}  // namespace
}  // namespace tarnwick::cli
