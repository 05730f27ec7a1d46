/*
 * Runs tarnwick commands in-process and then looks at what they left in the user's config.json. A
 * command line passes through the option handling, which takes out run options and hides secrets,
 * and what remains is stored as last_command next to log_dir and iface. The tests check the result
 * through loadUserConfig and, where layout or leftovers matter, in the raw bytes, file modes and
 * inode numbers. Options and environment outlive a single run inside a test, so the order of the
 * runs is part of what is tested.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/polish.hpp"
#include "cli/tarnwick_cmd.hpp"
#include "support/cli_runner.hpp"
#include "user_state.hpp"

namespace tarnwick::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunCLI;

class ConfigTest : public UserStateTest {
 protected:
  // Reads the stored command back through loadUserConfig. A failed load is recorded as a test
  // failure and yields an empty list, so the caller's matcher runs on a real value. The text after
  // << is evaluated only on failure, so c.error() is not touched after a good load.
  std::vector<std::string> lastCommand() {
    auto c = loadUserConfig();
    EXPECT_TRUE(c.has_value()) << c.error().message;
    return c ? c->lastCommand : std::vector<std::string>{};
  }
};

TEST_F(ConfigTest, ConfigLivesUnderTrimmedAppdataElseXDG) {
  auto p = configPath();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, configFile());

  setEnv("APPDATA", "");
  EXPECT_EQ(*configPath(), configFile()) << "empty APPDATA counts as unset";

  std::string appdata = dir_.Path("appdata");
  // Three trailing spaces have to be cut before the subfolder is appended, or they would end up
  // inside the path.
  setEnv("APPDATA", (appdata + "   ").c_str());
  EXPECT_EQ(*configPath(), appdata + "/heronvale/config.json");
}

TEST_F(ConfigTest, MissingFileIsANotExistError) {
  auto c = loadUserConfig();
  // Has to stop the test here, because error() may be read only when there is no value.
  ASSERT_FALSE(c.has_value());
  // The kind separates a first run from a damaged file, for which the test further down demands a
  // different kind.
  EXPECT_EQ(c.error().kind, kNotExist);
  EXPECT_THAT(c.error().message, HasSubstr("does not exist"));
}

TEST_F(ConfigTest, RemembersTheCommandLineWithoutRunOptions) {
  RunCLI({"analyze", "a.pcap", "--timeout", "30s", "--json"});
  EXPECT_THAT(lastCommand(), ElementsAre("analyze", "a.pcap", "--json"));
  // Exact bytes serve as the baseline, so even a rewrite with other formatting would show up in
  // the loop.
  std::string before = readFile(configFile());

  // Neither of these changes what was remembered.
  for (std::vector<std::string> args : {std::vector<std::string>{"version"}, {"mcp"}, {"--no-log", "help"}, {},
                                        {"-v"}, {"--timeout", "5s"}, {"--timeout=1s", "--version"}}) {
    // A line such as --timeout 5s has nothing left once run options are dropped, so it counts as
    // no command and must not erase the remembered one.
    RunCLI(args);
    EXPECT_EQ(readFile(configFile()), before) << ::testing::PrintToString(args);
  }
  RunCLI({"profile", "list", "--no-log"});
  EXPECT_THAT(lastCommand(), ElementsAre("profile", "list"));
}

TEST_F(ConfigTest, UnderAStrictUmaskAndThroughALink) {
  ::umask(077);
  RunCLI({"profile", "list"});
  // The umask of 077 clears the group and other bits: 0644 or 0666 becomes 0600 for the file, and
  // 0755 or 0777 becomes 0700 for the folder.
  EXPECT_EQ(modeOf(configFile()), 0600u);
  EXPECT_EQ(modeOf(dir_.Path("config/heronvale")), 0700u);

  // A dotfile manager's link: the target is updated, the link stays.
  const std::string target = dir_.Path("dotfiles/heronvale-config.json");
  std::filesystem::create_directories(dir_.Path("dotfiles"));
  std::filesystem::rename(configFile(), target);
  std::filesystem::create_symlink(target, configFile());
  RunCLI({"version", "--no-log"});
  // This run does the writing through the link, since version is not remembered. Renaming a
  // temporary file over the link itself would replace it with a plain file.
  RunCLI({"analyze", "a.pcap"});
  EXPECT_TRUE(std::filesystem::is_symlink(configFile()));
  EXPECT_THAT(lastCommand(), ElementsAre("analyze", "a.pcap"));
  EXPECT_THAT(readFile(target), HasSubstr("a.pcap"));
  EXPECT_EQ(modeOf(target), 0600u);

  // A link to a file that does not exist yet (a fresh dotfiles checkout):
  // the first write creates the target, relative to the link's folder.
  std::filesystem::remove(configFile());
  std::filesystem::remove(target);
  // The link sits in config/heronvale, so ../../ climbs back to the test folder and then enters
  // dotfiles. Resolving it against the working directory would look somewhere else.
  std::filesystem::create_symlink("../../dotfiles/heronvale-config.json", configFile());
  RunCLI({"analyze", "b.pcap"});
  EXPECT_TRUE(std::filesystem::is_symlink(configFile()));
  EXPECT_THAT(readFile(target), HasSubstr("b.pcap"));
  EXPECT_THAT(lastCommand(), ElementsAre("analyze", "b.pcap"));
}

TEST_F(ConfigTest, SameCommandAgainLeavesTheFileAlone) {
  RunCLI({"profile", "list"});
  struct stat first {};
  ASSERT_EQ(::stat(configFile().c_str(), &first), 0);
  RunCLI({"profile", "list"});
  struct stat second {};
  ASSERT_EQ(::stat(configFile().c_str(), &second), 0);
  // A write goes to a temporary file that is renamed into place, which gives a new inode. The same
  // inode therefore shows that no write took place.
  EXPECT_EQ(first.st_ino, second.st_ino) << "not replaced by a new file";
  RunCLI({"profile", "list", "--modules"});
  struct stat third {};
  ASSERT_EQ(::stat(configFile().c_str(), &third), 0);
  EXPECT_NE(first.st_ino, third.st_ino) << "a different command is written";
}

TEST_F(ConfigTest, RemembersNoSecretsInTheClear) {
  // Covers four spellings: a value in the next word, a value after an equals sign, an upper-case
  // option name and a token: prefix. The option names and the plain address stay readable.
  RunCLI({"rules", "sign", "--key", "seed.hex", "--password=hunter2", "--TOKEN", "abc", "token:xyz", "10.1.2.3"});
  EXPECT_THAT(lastCommand(), ElementsAre("rules", "sign", "--key", "[redacted]", "--password=[redacted]", "--TOKEN",
                                         "[redacted]", "token:[redacted]", "10.1.2.3"));
  // Searches the whole file, because lastCommand sees one field and a secret could also sit
  // elsewhere.
  std::string file = readFile(configFile());
  for (const char* secret : {"seed.hex", "hunter2", "abc", "xyz"}) EXPECT_THAT(file, Not(HasSubstr(secret)));
}

TEST(KeepCommand, DropsRunOptionsAndTheirValues) {
  struct Case {
    std::vector<std::string> in, want;
  };
  // --log-redact and --log-verbose share a prefix with --log but must stay, so names are compared
  // whole. --log-redact takes no separate value, which is why x survives. A --log or --timeout at
  // the very end is dropped even though its value is absent.
  const std::vector<Case> cases = {
      {{"analyze", "a.pcap", "--timeout", "30s", "--json"}, {"analyze", "a.pcap", "--json"}},
      {{"--log", "/tmp/l", "analyze", "--log-redact", "x"}, {"analyze", "--log-redact", "x"}},
      {{"--timeout=5s", "--log=/x", "--no-log", "--quiet", "find", "f"}, {"find", "f"}},
      {{"analyze", "--log-redact=0", "--log-verbose"}, {"analyze", "--log-redact=0", "--log-verbose"}},
      {{"analyze", "--log"}, {"analyze"}},
      {{"--timeout"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(keepCommand(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST_F(ConfigTest, FileIsIndentedKeepsIfaceAndLeavesEmptyKeysOut) {
  std::filesystem::create_directories(dir_.Path("config/heronvale"));
  { std::ofstream(configFile()) << R"({"iface": "eth0", "log_dir": "", "other": 1})"; }
  RunCLI({"profile", "list"});
  // The rewrite keeps iface, drops the unknown key other, and leaves out log_dir because it is
  // empty.
  EXPECT_EQ(readFile(configFile()),
            "{\n  \"iface\": \"eth0\",\n  \"last_command\": [\n    \"profile\",\n    \"list\"\n  ]\n}\n");
  // The test itself made the file and folder, and the rewrite must not tighten their modes.
  EXPECT_EQ(modeOf(configFile()), 0644u);
  EXPECT_EQ(modeOf(dir_.Path("config/heronvale")), 0755u);
  // The temporary file was renamed over the old one; nothing is left beside it.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path("config/heronvale"))) {
    (void)e;
    files++;
  }
  EXPECT_EQ(files, 1u);

  EXPECT_EQ(encodeUserConfig({}), "{}\n");
  EXPECT_EQ(encodeUserConfig({"", "/l", {}}), "{\n  \"log_dir\": \"/l\"\n}\n");
}

TEST_F(ConfigTest, DamagedConfigurationIsNeverRewritten) {
  // One text is not JSON at all. The others parse but have the wrong shape: a string where a list
  // belongs, a number as folder, and an array at the top.
  const std::vector<std::string> damaged = {
      "{not json",
      R"({"last_command": "analyze"})",
      R"({"log_dir": 5})",
      R"(["a"])",
  };
  std::filesystem::create_directories(dir_.Path("config/heronvale"));
  for (const auto& text : damaged) {
    { std::ofstream(configFile(), std::ios::trunc) << text; }
    auto loaded = loadUserConfig();
    ASSERT_FALSE(loaded.has_value()) << text;
    EXPECT_NE(loaded.error().kind, kNotExist);

    bool changed = false;
    // The callback runs only after a good load, so the flag staying false shows that no default
    // configuration was changed and saved over the damaged one.
    auto upd = updateUserConfig([&](userConfig&) { changed = true; });
    EXPECT_FALSE(upd.has_value()) << text;
    EXPECT_FALSE(changed) << "the change is abandoned";

    auto r = RunCLI({"--log", dir_.Path("logs"), "profile", "list"});
    EXPECT_EQ(r.code, 0) << "a damaged configuration never stops a run";
    EXPECT_EQ(readFile(configFile()), text);
    // No saved log folder comes out of a damaged file; the --log run above
    // still logged where it was told.
    prepareRunFlags({});
    // The empty pass has cleared the --log of the run above, so a folder could now come only from
    // the file.
    EXPECT_EQ(activeLogDir(), "");
    EXPECT_TRUE(exists(dir_.Path("logs/heronvale.log")));
  }
}

TEST_F(ConfigTest, LogFolderGivenWithLogIsStoredAndUsedLater) {
  std::string logs = dir_.Path("my logs");
  // Outer blanks are trimmed while the space inside "my logs" is kept.
  auto r = RunCLI({"--log", "  " + logs + " ", "profile", "list"});
  EXPECT_EQ(r.code, 0);
  auto c = loadUserConfig();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->logDir, logs);
  EXPECT_THAT(c->lastCommand, ElementsAre("profile", "list"));
  EXPECT_EQ(lines(readFile(logs + "/heronvale.log")).size(), 1u);

  // A later run without --log keeps logging there.
  RunCLI({"profile", "list"});
  // One run adds one line, so the count going from 1 to 2 proves that the saved folder was used.
  EXPECT_EQ(lines(readFile(logs + "/heronvale.log")).size(), 2u);
  EXPECT_FALSE(exists(defaultLog()));

  // HERONVALE_LOG wins over the saved folder for the run but is never stored;
  // --log wins over HERONVALE_LOG.
  std::string envLogs = dir_.Path("env logs");
  setEnv("HERONVALE_LOG", envLogs.c_str());
  RunCLI({"profile", "list"});
  EXPECT_EQ(lines(readFile(envLogs + "/heronvale.log")).size(), 1u);
  EXPECT_EQ(loadUserConfig()->logDir, logs);
  std::string optLogs = dir_.Path("opt");
  RunCLI({"--log=" + optLogs, "profile", "list"});
  EXPECT_TRUE(exists(optLogs + "/heronvale.log"));
  // Still one line: the --log run wrote to its own folder and not to this one as well.
  EXPECT_EQ(lines(readFile(envLogs + "/heronvale.log")).size(), 1u);
  EXPECT_EQ(loadUserConfig()->logDir, optLogs);

  // A blank --log value is not stored.
  RunCLI({"--log", "  ", "profile", "list"});
  EXPECT_EQ(loadUserConfig()->logDir, optLogs);
}

TEST_F(ConfigTest, ActiveLogDirTrimsTheSavedValue) {
  std::filesystem::create_directories(dir_.Path("config/heronvale"));
  { std::ofstream(configFile()) << R"({"log_dir": "  /var/tmp/x  "})"; }
  prepareRunFlags({});
  EXPECT_EQ(activeLogDir(), "/var/tmp/x");
  std::vector<std::string> args = {"--log", " /elsewhere "};
  prepareRunFlags(args);
  EXPECT_EQ(activeLogDir(), "/elsewhere");
  // Drops /elsewhere from the process-wide flags, which outlive this test.
  prepareRunFlags({});
}

}  // namespace
}  // namespace tarnwick::cli
