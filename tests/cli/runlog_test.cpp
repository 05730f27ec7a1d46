/*
 * Checks how a command line run is logged, from the masking of single strings up to the file on
 * disk. The first tests call the masking and formatting functions directly, mostly with tables of
 * input and expected text. The later ones use a fixture that points the log into a temporary
 * folder, run whole commands or drive the log object by hand, then read the file back and parse
 * every line as JSON. In those, output passes through a tee that forwards it and keeps a bounded
 * copy, and finishing or destroying the log object turns that copy into one appended record.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/logshare.hpp"
#include "cli/runlog.hpp"
#include "cli/tarnwick_cmd.hpp"
#include "support/cli_runner.hpp"
#include "user_state.hpp"

namespace tarnwick::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunCLI;

// The second argument is false, so only the secret rules run and the plain address in one row has
// to survive.
TEST(RedactLog, SecretRulesInOrder) {
  struct Case {
    std::string in, want;
  };
  // The rows fix where a name and a value begin and end. "--keyring" and "mytoken" stay because
  // the secret word is only part of a longer one, and a value stops at white space, a comma, a
  // quote or a backslash, which is kept. The last literal is split in two because "\xfe" followed
  // directly by "cd" would be read as one longer hex escape.
  const std::vector<Case> cases = {
      {"run --key abc123 now", "run --key [redacted] now"},
      {"--KEY=abc --key\t\tdef", "--KEY=[redacted] --key\t\t[redacted]"},
      {"--password=hunter2 --passwd x --token t0k --secret s --webhook w",
       "--password=[redacted] --passwd [redacted] --token [redacted] --secret [redacted] --webhook [redacted]"},
      {"--keyring x", "--keyring x"},
      {"token: abc123, next", "token: [redacted], next"},
      {"Password = \"quoted\"", "Password = \"quoted\""},
      {"SECRET=abc'def", "SECRET=[redacted]'def"},
      {"passwd:x\\y", "passwd:[redacted]\\y"},
      {"mytoken: abc", "mytoken: abc"},
      {"Authorization: Bearer xyz", "Authorization: Bearer [redacted]"},
      {"bearer   a.b.c rest", "bearer   [redacted] rest"},
      {"post https://hooks.slack.com/services/T0/B0/XYZ done", "post [redacted] done"},
      {"HTTPS://discord.com/api/webhooks/1/abc'", "[redacted]'"},
      {"http://discordapp.com/api/webhooks/2/def\"x", "[redacted]\"x"},
      {"https://canary.discord.com/api/webhooks/3/g", "[redacted]"},
      {"https://discord.com/channels/1/2", "https://discord.com/channels/1/2"},
      {"https://outlook.office.com/webhook/abc/IncomingWebhook/def", "[redacted]"},
      {"see https://ntfy.sh/mytopic now", "see [redacted] now"},
      {"Https://push.example/NTFY/topic?x=1 end", "[redacted] end"},
      {"https://example.com/page", "https://example.com/page"},
      {"no secrets here 10.1.2.3", "no secrets here 10.1.2.3"},
      // Bytes that are not UTF-8 are part of the value and masked with it.
      {"token: ab\xff\xfe" "cd end", "token: [redacted] end"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactLog(c.in, false), c.want) << c.in;
}

TEST(ScrubAddresses, MasksAddressesButKeepsHarmlessOnes) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"10.1.2.3", "[redacted-ip]"},
      {"from 192.168.0.10 to 172.16.5.4", "from [redacted-ip] to [redacted-ip]"},
      {"169.254.1.1", "[redacted-ip]"},
      {"192.0.2.7 198.51.100.1 203.0.113.9", "192.0.2.7 198.51.100.1 203.0.113.9"},
      {"127.0.0.1 0.0.0.0 224.0.0.251 239.1.2.3", "127.0.0.1 0.0.0.0 224.0.0.251 239.1.2.3"},
      {"300.1.1.1", "300.1.1.1"},
      // Four dotted numbers inside a longer run are still a candidate.
      {"version 1.2.3.4.5", "version [redacted-ip].5"},
      {"00:11:22:33:44:55", "[redacted-mac]"},
      {"AA-BB aa:BB:cc:DD:ee:FF,", "AA-BB [redacted-mac],"},
      {"2001:db8:0:0:0:0:0:1", "[redacted-ip]"},
      {"fe80::1 and 2001:db8::5", "[redacted-ip] and [redacted-ip]"},
      {"ff02::1 ::1 ::", "ff02::1 ::1 ::"},
      {"::ffff:192.0.2.7", "::ffff:192.0.2.7"},
      {"12:34:56 std::string", "12:34:56 std::string"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrubAddresses(c.in), c.want) << c.in;
  // With the flag set, both kinds of masking apply to the same text; without it the address comes
  // back unchanged.
  EXPECT_EQ(redactLog("token=abc 10.1.2.3", true), "token=[redacted] [redacted-ip]");
  EXPECT_EQ(redactLog("10.1.2.3", false), "10.1.2.3");
}

TEST(KeepIP, DocumentationLoopbackMulticastUnspecified) {
  struct Case {
    const char* ip;
    bool keep, documentation;
  };
  const Case cases[] = {
      {"192.0.2.1", true, true},      {"198.51.100.255", true, true}, {"203.0.113.0", true, true},
      {"::ffff:203.0.113.5", true, true}, {"192.0.3.1", false, false}, {"127.5.5.5", true, false},
      {"224.0.0.1", true, false},     {"239.255.255.250", true, false}, {"0.0.0.0", true, false},
      {"::", true, false},            {"::1", true, false},           {"ff02::fb", true, false},
      {"ff05::2", true, false},       {"fe80::1", false, false},      {"fd00::1", false, false},
      {"10.0.0.1", false, false},     {"2001:db8::1", false, false},
  };
  for (const auto& c : cases) {
    util::IPAddr a;
    // Stops the test on a row that does not parse, since the checks below would otherwise judge an
    // address that was never filled in.
    ASSERT_TRUE(util::ParseIP(c.ip, a)) << c.ip;
    EXPECT_EQ(keepIP(a), c.keep) << c.ip;
    EXPECT_EQ(documentationIP(a), c.documentation) << c.ip;
  }
}

TEST(RedactArgs, SecretOptionValueIsReplacedWhole) {
  // Masking works per argument, not on a joined line: "my key file" holds spaces, and text rules
  // that stop at white space would leave "key file" readable. A secret option may have one dash or
  // two and any letter case, and its value may be the next argument or follow "=" in the same one.
  std::vector<std::string> args = {"tarnwick", "rules", "sign", "--KEY", "my key file", "--password=pw", "-token",
                                   "t", "token:x", "10.1.2.3"};
  EXPECT_EQ(redactArgs(args, false),
            (std::vector<std::string>{"tarnwick", "rules", "sign", "--KEY", "[redacted]", "--password=[redacted]",
                                      "-token", "[redacted]", "token:[redacted]", "10.1.2.3"}));
  EXPECT_EQ(redactArgs(args, true).back(), "[redacted-ip]");
}

TEST(TeeBuf, PassesEverythingOnAndKeepsUpToTheLimit) {
  // Covers empty output, a short one, exactly the limit, one byte past it, and a size well beyond
  // it.
  for (size_t size : {size_t(0), size_t(5), kRunLogOutputLimit, kRunLogOutputLimit + 1, size_t(300000)}) {
    std::ostringstream target;
    TeeBuf tee(target.rdbuf(), kRunLogOutputLimit);
    std::ostream s(&tee);
    std::string chunk(1000, 'x');
    size_t left = size;
    while (left > 0) {
      size_t n = std::min(left, chunk.size());
      // An odd remainder sends one character through put and an even one goes through write, so
      // both ways into the buffer are used. A size of 5 becomes "y" and then "xxxx". One past the
      // limit is 262145: 262 full chunks, one put, then a write of 144 bytes that crosses the
      // limit midway.
      if (n % 2) {
        s.put('y');
        n = 1;
      } else {
        s.write(chunk.data(), static_cast<std::streamsize>(n));
      }
      left -= n;
    }
    s.flush();
    EXPECT_EQ(target.str().size(), size);
    EXPECT_EQ(tee.kept().size(), std::min(size, kRunLogOutputLimit));
    EXPECT_EQ(tee.kept(), target.str().substr(0, kRunLogOutputLimit));
    // Output of exactly the limit is complete, so it must not be reported as cut.
    EXPECT_EQ(tee.cut(), size > kRunLogOutputLimit) << size;
  }
}

TEST(RunLogLine, ExactRecordWithEscapesAndTruncation) {
  RunRecord r;
  r.argv = {"tarnwick", "analyze", "<a&b>.pcap", "--token", "abc"};
  // 120000000 nanoseconds print as ".12" with the trailing zeros dropped, and the whole second of
  // the end time prints without any fraction.
  r.start = util::Time::Unix(1700000000, 120000000);
  r.end = util::Time::Unix(1700000001, 0);
  r.exit = 1;
  r.out = "token: s3cret, ok";
  // The marker follows from this flag alone; the text itself is far below the limit and is still
  // written in full before it.
  r.outCut = true;
  r.err = "";
  EXPECT_EQ(runLogLine(r, false),
            "{\"argv\":[\"tarnwick\",\"analyze\",\"\\u003ca\\u0026b\\u003e.pcap\",\"--token\",\"[redacted]\"],"
            "\"command\":\"tarnwick analyze \\u003ca\\u0026b\\u003e.pcap --token [redacted]\","
            "\"end\":\"2023-11-14T22:13:21Z\",\"exit\":1,\"schema\":\"heronvale.v1\","
            "\"start\":\"2023-11-14T22:13:20.12Z\",\"stderr\":\"\","
            "\"stdout\":\"token: [redacted], ok\\n[truncated]\\n\"}\n");
}

// Adds a reader that parses the log line by line. A torn or merged record makes the parser throw
// and fails the test, while a missing file simply gives no records.
class RunLogTest : public UserStateTest {
 protected:
  std::vector<nlohmann::json> records(const std::string& path) {
    std::vector<nlohmann::json> out;
    for (const auto& l : lines(readFile(path))) out.push_back(nlohmann::json::parse(l));
    return out;
  }
};

TEST_F(RunLogTest, OneMaskedRecordPerRunInTheStateFolder) {
  // This run fails on purpose: a rejected command must be logged too, and its secrets masked even
  // though the option is unknown to it.
  auto r = RunCLI({"profile", "save", "p1", "--key", "k.pem", "--password=pw", "--modules", "tcp"});
  ASSERT_EQ(r.code, 2) << "--key is no option of profile save";
  auto recs = records(defaultLog());
  ASSERT_EQ(recs.size(), 1u);
  const auto& rec = recs[0];
  // The parsed object iterates in sorted key order whatever the file holds, so this proves only
  // which keys exist. The check on the raw line below is the one that looks at the written order.
  std::vector<std::string> keys;
  for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"argv", "command", "end", "exit", "schema", "start", "stderr", "stdout"}));
  std::string line = lines(readFile(defaultLog()))[0];
  EXPECT_TRUE(line.starts_with("{\"argv\":[")) << "keys are written in this order, compactly";

  auto argv = rec["argv"].get<std::vector<std::string>>();
  // Eight arguments plus the program name in front.
  ASSERT_EQ(argv.size(), 9u);
  // A path equal to its own last component has no folder part, so the log does not tell where the
  // program is installed.
  EXPECT_EQ(argv[0], std::filesystem::path(argv[0]).filename().string());
  EXPECT_FALSE(argv[0].empty());
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"profile", "save", "p1", "--key", "[redacted]", "--password=[redacted]",
                                      "--modules", "tcp"}));
  EXPECT_EQ(rec["command"], argv[0] + " profile save p1 --key [redacted] --password=[redacted] --modules tcp");
  EXPECT_EQ(rec["exit"], 2);
  EXPECT_EQ(rec["schema"], "heronvale.v1");
  EXPECT_EQ(rec["stdout"], "");
  EXPECT_EQ(rec["stderr"], r.err);
  EXPECT_THAT(line, Not(HasSubstr("k.pem")));
  // The closing quote ties the search to the end of a JSON string, which is where an unmasked
  // "--password=pw" would put it.
  EXPECT_THAT(line, Not(HasSubstr("pw\"")));
  auto start = util::ParseRFC3339(rec["start"].get<std::string>());
  auto end = util::ParseRFC3339(rec["end"].get<std::string>());
  ASSERT_TRUE(start && end);
  EXPECT_TRUE(rec["start"].get<std::string>().ends_with("Z"));
  EXPECT_LE(*start, *end);

  EXPECT_EQ(modeOf(defaultLog()), 0600u);
  EXPECT_EQ(modeOf(dir_.Path("state/heronvale")), 0755u);

  r = RunCLI({"profile", "list"});
  recs = records(defaultLog());
  ASSERT_EQ(recs.size(), 2u) << "records are appended";
  EXPECT_EQ(recs[1]["stdout"], r.out);
  EXPECT_EQ(recs[1]["exit"], 0);
}

TEST_F(RunLogTest, SwitchesTurnLoggingOffOrMaskAddresses) {
  // The switch has to work both after the command and before it, and no log file may even be
  // created.
  RunCLI({"profile", "list", "--no-log"});
  RunCLI({"--no-log", "version"});
  EXPECT_FALSE(exists(defaultLog()));
  {
    // Blanks around the value are ignored, so " 1 " still turns logging off.
    testing::ScopedEnv off("HERONVALE_NO_LOG", " 1 ");
    RunCLI({"version"});
    EXPECT_FALSE(exists(defaultLog()));
  }
  {
    // Only some values count for the variable: "yes" leaves logging on, and the record is written.
    testing::ScopedEnv notOff("HERONVALE_NO_LOG", "yes");
    RunCLI({"profile", "save", "10.1.2.3"});
    ASSERT_EQ(records(defaultLog()).size(), 1u);
    EXPECT_EQ(records(defaultLog())[0]["argv"][3], "10.1.2.3") << "addresses stay without masking";
  }

  struct Case {
    std::vector<std::string> flags;
    const char* env;
    bool masked;
  };
  // The option and the variable read values differently. "--log-redact=yes" masks, but the
  // variable set to "true" does not. An option given explicitly wins, so "--log-redact=false"
  // beats a variable of "1". A null entry leaves the variable unset.
  const std::vector<Case> cases = {
      {{"--log-redact"}, nullptr, true},        {{"--log-redact=1"}, nullptr, true},
      {{"--log-redact=yes"}, nullptr, true},    {{"--log-redact=0"}, nullptr, false},
      {{"--log-redact=FALSE"}, nullptr, false}, {{}, "1", true},
      {{}, "true", false},                       {{"--log-redact=false"}, "1", false},
      {{"--log-verbose"}, nullptr, false},
  };
  for (const auto& c : cases) {
    // Each row starts without a log, so the single record found afterwards belongs to it.
    std::filesystem::remove(defaultLog());
    testing::ScopedEnv env("HERONVALE_LOG_REDACT", c.env);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"unknown-word", "10.1.2.3", "00:11:22:33:44:55"});
    RunCLI(args);
    auto recs = records(defaultLog());
    ASSERT_EQ(recs.size(), 1u);
    // Searching the whole record covers the arguments, the command text and the captured streams
    // at once.
    std::string line = recs[0].dump();
    EXPECT_EQ(line.find("10.1.2.3") == std::string::npos, c.masked) << ::testing::PrintToString(c.flags);
    EXPECT_EQ(line.find("[redacted-mac]") != std::string::npos, c.masked) << ::testing::PrintToString(c.flags);
    // The stderr copy ("unknown command ...") is masked the same way.
    EXPECT_THAT(recs[0]["stderr"].get<std::string>(), HasSubstr("unknown command"));
  }
}

TEST_F(RunLogTest, LoggingNeverChangesOutputOrExitCode) {
  const std::vector<std::vector<std::string>> runs = {
      {"profile", "list"}, {"version"}, {"help"}, {"profile", "save", "../bad"}, {"nope"}};
  for (const auto& args : runs) {
    std::vector<std::string> quiet = args;
    quiet.push_back("--no-log");
    auto plain = RunCLI(quiet);
    auto logged = RunCLI(args);
    EXPECT_EQ(logged.code, plain.code) << ::testing::PrintToString(args);
    EXPECT_EQ(logged.out, plain.out);
    EXPECT_EQ(logged.err, plain.err);
  }

  // A log folder that cannot be created (a file stands in its way) leaves the
  // run exactly as it would have been, without a record.
  std::string blocker = dir_.Write("blocker", "x");
  // The baseline is taken before the log path is changed below, so both runs differ only in
  // logging.
  auto plain = RunCLI({"profile", "list", "--no-log"});
  setEnv("HERONVALE_LOG", (blocker + "/sub").c_str());
  auto r = RunCLI({"profile", "list"});
  EXPECT_EQ(r.code, plain.code);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(blocker), "x");
}

TEST_F(RunLogTest, LongOutputIsCutBeforeTheMarker) {
  // The unknown command word comes back quoted on stderr, making it longer
  // than the limit.
  std::string word(300000, 'w');
  auto r = RunCLI({word});
  ASSERT_EQ(r.code, 2);
  ASSERT_GT(r.err.size(), 300000u) << "the run itself prints everything";
  auto recs = records(defaultLog());
  ASSERT_EQ(recs.size(), 1u);
  // The marker comes on top of the 262144 bytes kept, so the stored text is slightly longer than
  // the limit.
  EXPECT_EQ(recs[0]["stderr"], r.err.substr(0, 262144) + "\n[truncated]\n");
  EXPECT_EQ(recs[0]["stdout"], "");
  EXPECT_EQ(recs[0]["argv"][1], word) << "arguments are not cut";
}

TEST_F(RunLogTest, BeginRunLogTeesTheStreamsAndFinishRecordsOnce) {
  std::ostringstream out, err;
  std::vector<std::string> typed = {"--log-redact", "profile", "list", "--timeout", "1s"};
  // The global options, including the value "1s" after "--timeout", are taken out of what the
  // command sees, while the log object keeps the arguments as typed.
  auto [rest, log] = beginRunLog(typed, out, err);
  EXPECT_EQ(rest, (std::vector<std::string>{"profile", "list"}));
  log->out() << "to 10.9.8.7";
  log->err() << "warn";
  EXPECT_EQ(out.str(), "to 10.9.8.7") << "written through at once";
  EXPECT_EQ(err.str(), "warn");
  EXPECT_EQ(log->Finish(1), 1);
  // Finish hands back the code it was given each time, but only the first call decides what is
  // recorded, here exit 1.
  EXPECT_EQ(log->Finish(0), 0);
  // Destroying the object after Finish must not add a second record, so it goes before the file is
  // read.
  log.reset();
  auto recs = records(defaultLog());
  ASSERT_EQ(recs.size(), 1u) << "one record however often Finish is called";
  EXPECT_EQ(recs[0]["exit"], 1);
  EXPECT_EQ(recs[0]["stdout"], "to [redacted-ip]");
  EXPECT_EQ(recs[0]["stderr"], "warn");
  EXPECT_EQ(recs[0]["argv"].size(), 6u) << "the arguments as typed, before the options were taken out";
  EXPECT_EQ(recs[0]["argv"][4], "--timeout");
}

TEST_F(RunLogTest, ARunThatNeverFinishesIsRecordedAsAnError) {
  std::ostringstream out, err;
  std::vector<std::string> typed = {"profile", "list"};
  {
    // Leaving this scope destroys the log object, and that is what writes the record, with exit
    // code 2 and the output so far.
    auto start = beginRunLog(typed, out, err);
    start.log->out() << "partial";
    // Left without Finish, as when a command throws.
  }
  auto recs = records(defaultLog());
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["exit"], 2);
  EXPECT_EQ(recs[0]["stdout"], "partial");
}

TEST_F(RunLogTest, RecordKeepsWhatTheRunPrintedInOrder) {
  // Enough saved profiles to make "profile list" print a few kilobytes.
  std::filesystem::create_directories(profilesDir());
  // Names from 1000 to 1199 all have 19 characters, so 200 of them with a separator each come to
  // about 4000 bytes.
  for (int i = 0; i < 200; i++)
    std::ofstream(profilesDir() + "/profile-number-" + std::to_string(1000 + i) + ".json") << "{}";
  auto r = RunCLI({"profile", "list"});
  ASSERT_EQ(r.code, 0);
  auto recs = records(defaultLog());
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["stdout"], r.out);
  EXPECT_GT(r.out.size(), 4000u);
}

TEST_F(RunLogTest, AWriteCutShortIsTakenBack) {
  // A full disk, played by a file size limit in a child process: the record
  // that does not fit leaves no piece behind, and the next one that fits
  // starts on its own line.
  ASSERT_TRUE(appendRunLog("{\"first\":1}\n"));
  const std::string before = readFile(defaultLog());
  // The size limit is set in a child so that it cannot affect later tests. Failed expectations
  // there would not reach this process, so the result travels back as the exit code.
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The file holds 12 bytes, so the limit is 52. The 212-byte record can get only 40 bytes in
    // before it fails. If that piece stayed, the file would be full and the 12-byte record after
    // it could not fit. Ignoring SIGXFSZ makes the write return an error instead of killing the
    // child.
    struct rlimit lim {before.size() + 40, before.size() + 40};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    bool failed = !appendRunLog("{\"long\":\"" + std::string(200, 'x') + "\"}\n");
    bool fits = bool(appendRunLog("{\"short\":2}\n"));
    ::_exit(failed && fits ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFile(defaultLog()), before + "{\"short\":2}\n");
}

TEST_F(RunLogTest, ALogPastItsLimitMovesToOnePreviousFile) {
  RunCLI({"version"});
  const std::string log = defaultLog();
  const std::string previous = log + std::string(kRunLogPreviousSuffix);
  ::chmod(log.c_str(), 0640);
  // Just at the limit: still appended to.
  std::filesystem::resize_file(log, kRunLogRotateAt);
  // The size is tested before the record is added, so a log exactly at the limit takes one more
  // and ends up above it. The padding from resizing is zero bytes, which is why this file is
  // measured and not parsed.
  RunCLI({"version"});
  EXPECT_FALSE(exists(previous));
  const auto grown = std::filesystem::file_size(log);
  EXPECT_GT(grown, kRunLogRotateAt);
  // Past it: moved aside whole, with its mode, and a new log begun.
  RunCLI({"profile", "list"});
  ASSERT_TRUE(exists(previous));
  EXPECT_EQ(std::filesystem::file_size(previous), grown);
  EXPECT_EQ(modeOf(previous), 0640u);
  auto recs = records(log);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["argv"][1], "profile");
  // The new log gets its own private mode and does not inherit the 0640 of the one moved aside.
  EXPECT_EQ(modeOf(log), 0600u);
  // The next time, the previous file is replaced: there is only one.
  std::filesystem::resize_file(log, kRunLogRotateAt + 1);
  RunCLI({"version"});
  // This size differs from that of the first moved file, which shows that the older one was
  // replaced.
  EXPECT_EQ(std::filesystem::file_size(previous), kRunLogRotateAt + 1);
  EXPECT_EQ(records(log).size(), 1u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(log).parent_path()))
    names.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted before comparing. The exact list also
  // rules out a second numbered file or a leftover temporary one.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"heronvale.log", "heronvale.log.1"}));
}

}  // namespace
}  // namespace tarnwick::cli
