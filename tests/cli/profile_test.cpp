/*
 * Exercises saving, listing and loading of analysis profiles, partly through whole command lines
 * and partly by calling loadProfile and validProfileName directly. Profiles reach the folder
 * either through the save command or by being planted by hand, and are then read back with list,
 * loadProfile or a plain file read. The folder under profilesDir() is the state these steps share
 * within a test. Refusal tests also check that the disk was left alone, not just the exit code and
 * message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/profile_cmd.hpp"
#include "support/cli_runner.hpp"
#include "user_state.hpp"

namespace tarnwick::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RunCLI;

class ProfileTest : public UserStateTest {
 protected:
  // Plants a file directly, so a test can use content or names that the save command would refuse,
  // such as voip.json. The folder is created first because an ofstream does not create parent
  // folders. The stream is a temporary, so it is flushed and closed by the end of the statement
  // and the next command sees the full text.
  void writeProfile(const std::string& file, const std::string& text) {
    std::filesystem::create_directories(profilesDir());
    std::ofstream(profilesDir() + "/" + file, std::ios::binary) << text;
  }
};

TEST_F(ProfileTest, ListWithoutAFolderPrintsTheBuiltIns) {
  // No profile has been saved yet, so the folder is absent; list must treat that as an empty set
  // of saved profiles and not as an error.
  auto r = RunCLI({"profile", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "security-sweep\nvoip\ntcp-performance\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ProfileTest, SaveWithoutModulesWritesNullModules) {
  auto r = RunCLI({"profile", "save", "router1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "saved profile router1\n");
  std::string file = profilesDir() + "/router1.json";
  // Leaving out --modules is stored as an explicit null, not as an empty array or a missing key.
  // loadProfile must accept that null and give an empty list, which the end of this test checks.
  EXPECT_EQ(readFile(file), "{\n  \"name\": \"router1\",\n  \"modules\": null\n}\n");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(profilesDir()), 0755u);

  auto p = loadProfile("router1");
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_EQ(p->Name, "router1");
  EXPECT_TRUE(p->Modules.empty());
}

TEST_F(ProfileTest, SaveSplitsTheLastModulesListAndReplaces) {
  // The last --modules wins. Its value splits at commas into " tcp", " ", "vlan " and "quic";
  // trimming the parts and dropping the blank one leaves tcp, vlan, quic in the order typed.
  auto r = RunCLI({"profile", "save", "edge.v2", "--modules", "tcp", "--modules", " tcp, ,vlan ,quic"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readFile(profilesDir() + "/edge.v2.json"),
            "{\n  \"name\": \"edge.v2\",\n  \"modules\": [\n    \"tcp\",\n    \"vlan\",\n    \"quic\"\n  ]\n}\n");
  // Saving under an existing name replaces the whole file: the three earlier modules are gone and
  // only health remains. This call also covers the --modules=VALUE spelling.
  r = RunCLI({"profile", "save", "edge.v2", "--modules=health"});
  EXPECT_EQ(r.code, 0) << r.err;
  auto p = loadProfile("edge.v2");
  ASSERT_TRUE(p.has_value());
  EXPECT_THAT(p->Modules, ElementsAre("health"));
}

TEST_F(ProfileTest, ListAddsSavedProfilesSortedByFileName) {
  writeProfile("zeta.json", R"({"name":"zeta"})");
  writeProfile("a.json", R"({"name":"a"})");
  // This name pins down the sort key. With the extension included, "a-b.json" comes before
  // "a.json" because '-' is 0x2D and '.' is 0x2E; sorting the bare names would put "a" first.
  writeProfile("a-b.json", R"({"name":"a-b"})");
  writeProfile("notes.txt", "not a profile");
  // A folder whose name ends in .json must be skipped, just as notes.txt is for its extension.
  std::filesystem::create_directories(profilesDir() + "/folder.json");
  auto r = RunCLI({"profile", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "security-sweep\nvoip\ntcp-performance\na-b\na\nzeta\n");
}

TEST_F(ProfileTest, RefusedNamesWriteNothing) {
  // The cases cover path separators, a bad first character (dot, dash, underscore), a space, the
  // empty name, a non-ASCII letter, and 65 characters, one more than the 64 accepted below.
  for (const std::string& name : std::vector<std::string>{"../x", "a/b", ".hidden", "-x", "_x", "has space", "", std::string(65, 'a'), "é"}) {
    auto r = RunCLI({"profile", "save", name, "--modules", "tcp"});
    EXPECT_EQ(r.code, 2) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_THAT(r.err, HasSubstr("invalid profile name")) << name;
  }
  // The name has to be checked before the profiles folder is created, otherwise a refused save
  // would leave an empty folder behind.
  EXPECT_FALSE(exists(profilesDir())) << "nothing was created";
  EXPECT_FALSE(exists(dir_.Path("config/heronvale/tarnwick/x.json")));
  EXPECT_TRUE(validProfileName(std::string(64, 'a')));
  // Dot, underscore and dash are fine after the first character, and a digit may come first.
  EXPECT_TRUE(validProfileName("0.a_b-c"));
}

TEST_F(ProfileTest, NamesOfBuiltInsAreRefusedBecauseTheyCouldNeverBeLoaded) {
  const std::string capture = dir_.Path("none.pcap");
  // The refusal covers aliases as well as listed names and ignores letter case, matching the way
  // loadProfile looks up built-ins.
  for (std::string name : {"voip", "security", "TCP", "tcp-performance", "VoIP-Troubleshooting"}) {
    SCOPED_TRACE(name);
    auto r = RunCLI({"profile", "save", name, "--modules", "tcp"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("belongs to the built-in profile"));
    // The capture file is never created, so analyze has to report the bad profile name without
    // depending on a readable capture.
    auto a = RunCLI({"analyze", "--no-rules-update", "--save-profile", name, "--modules", "tcp", capture});
    EXPECT_EQ(a.code, 2);
    EXPECT_THAT(a.err, HasSubstr("belongs to the built-in profile"));
  }
  EXPECT_FALSE(exists(profilesDir()));
  // Only a whole name collides: "voip2" merely starts with a built-in's name and can be saved.
  EXPECT_EQ(RunCLI({"profile", "save", "voip2", "--modules", "tcp"}).code, 0);
}

TEST_F(ProfileTest, UnknownModuleIdsAreSaidButSaved) {
  auto r = RunCLI({"profile", "save", "mine", "--modules", "tcp,tpc, Jitter"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "saved profile mine\n");
  // Just "tpc" is reported. " Jitter" counts as known once trimmed and compared without regard to
  // case, so stderr holds a single line, which the newline count below confirms.
  EXPECT_THAT(r.err, ::testing::StartsWith("warning: --modules: \"tpc\" is not a module id;"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(ProfileTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"profile"}, "usage: profile list|save NAME --modules a,b\n"},
      {{"profile", "delete", "x"}, "usage: profile list|save NAME --modules a,b\n"},
      {{"profile", "save"}, "usage: profile save NAME --modules a,b\n"},
  };
  for (const auto& c : cases) {
    auto r = RunCLI(c.args);
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  auto r = RunCLI({"profile", "save", "x", "--bogus"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("-bogus"));
  EXPECT_FALSE(exists(profilesDir() + "/x.json"));
}

TEST_F(ProfileTest, BuiltInsComeFirstUnderEveryAlias) {
  // A saved file with a built-in's name never shadows the built-in.
  writeProfile("voip.json", R"({"name":"mine","modules":["tcp"]})");
  struct Case {
    std::string asked, name;
    size_t modules;
    std::string first;
  };
  // Lookup ignores case and outer whitespace, including the trailing tab, and " Security Sweep "
  // shows that an inner space matches the dash of security-sweep.
  const std::vector<Case> cases = {
      {"security", "security-sweep", 12, "crypto"},  {" Security Sweep ", "security-sweep", 12, "crypto"},
      {"SECURITY-SWEEP", "security-sweep", 12, "crypto"}, {"voip", "voip", 7, "voip"},
      {"VoIP-Troubleshooting", "voip", 7, "voip"},    {"tcp", "tcp-performance", 6, "tcp"},
      {"tcp-performance\t", "tcp-performance", 6, "tcp"},
  };
  for (const auto& c : cases) {
    auto p = loadProfile(c.asked);
    ASSERT_TRUE(p.has_value()) << c.asked;
    EXPECT_EQ(p->Name, c.name) << c.asked;
    // The size must be asserted, not just expected, because front() and back() on an empty vector
    // are undefined.
    ASSERT_EQ(p->Modules.size(), c.modules) << c.asked;
    EXPECT_EQ(p->Modules.front(), c.first);
    EXPECT_EQ(p->Modules.back(), "vlan");
  }
}

TEST_F(ProfileTest, SavedProfileReportsTheNameWrittenInside) {
  // The file name selects the profile, but the reported name comes from the JSON inside, so the
  // two may differ. Unknown keys such as "extra" are ignored.
  writeProfile("site.json", R"({"name": "Other Name", "modules": ["tcp", "gaps"], "extra": true})");
  auto p = loadProfile("site");
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_EQ(p->Name, "Other Name");
  EXPECT_THAT(p->Modules, ElementsAre("tcp", "gaps"));
}

TEST_F(ProfileTest, UnknownAndBrokenProfiles) {
  // A file just outside the profiles folder that "../x" would reach.
  std::filesystem::create_directories(profilesDir());
  // The planted profile is valid on purpose: if "../x" were joined to the folder and opened, the
  // load would succeed and the test would fail. The profiles folder must already exist for the
  // ".." in this path to resolve.
  std::ofstream(profilesDir() + "/../x.json") << R"({"name":"x","modules":["tcp"]})";
  struct Case {
    std::string name, err;
  };
  // Names that cannot be valid give the same error as a missing file. The name is quoted with
  // escapes, so a real tab is printed as a backslash and a t.
  const std::vector<Case> unknown = {
      {"../x", "unknown profile \"../x\""},
      {"missing", "unknown profile \"missing\""},
      {"tab\there", "unknown profile \"tab\\there\""},
      {"", "unknown profile \"\""},
  };
  for (const auto& c : unknown) {
    auto p = loadProfile(c.name);
    ASSERT_FALSE(p.has_value()) << c.name;
    EXPECT_EQ(p.error().message, c.err);
  }

  // A file that is there but cannot be decoded gives the decoder's error.
  writeProfile("broken.json", "{\"name\": ");
  // Valid JSON with the wrong type for modules, whereas broken.json stops in the middle of the
  // document. Both must name the file, so that the user can tell a damaged profile from an absent
  // one.
  writeProfile("typed.json", R"({"name": "typed", "modules": "tcp"})");
  for (std::string name : {"broken", "typed"}) {
    auto p = loadProfile(name);
    ASSERT_FALSE(p.has_value()) << name;
    EXPECT_THAT(p.error().message, ::testing::Not(HasSubstr("unknown profile"))) << name;
    EXPECT_THAT(p.error().message, HasSubstr(name + ".json")) << name;
  }
}

}  // namespace
}  // namespace tarnwick::cli
