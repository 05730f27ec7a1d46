/*
 * Tests MAC vendor lookup and the update that downloads four registry files and stores them as one
 * cache. Lookups go through the command line or mac::Lookup, while updates call the command
 * function directly so that they can be pointed at a local HTTP server. The loaded table outlives
 * a single command, so a test that wants the cache file read again calls mac::resetTable() first.
 * The tests also fix which source answers: the cache, then the system's copy of the registry, then
 * none.
 */
#include "cli/mac_cmd.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/user_state.hpp"
#include "mac/mac.hpp"
#include "mac/registry_csv.hpp"
#include "rules/http_test_server.hpp"

namespace tarnwick::cli {
namespace {

using testing::HTTPTestServer;

// Keeps lookups independent of the machine by replacing the system registry folder for the length
// of a test.
class MacCmdTest : public UserStateTest {
 protected:
  void SetUp() override {
    UserStateTest::SetUp();
    systemDir_ = mac::SystemRegistryDir();
    // The folder does not exist yet, so a registry installed on the machine cannot answer. A test
    // that wants a system copy creates it at this path.
    mac::setSystemRegistryDir(dir_.Path("ieee-data"));
  }
  void TearDown() override {
    // The setting belongs to the process, not to the fixture, so it has to be put back for the
    // tests that follow.
    mac::setSystemRegistryDir(systemDir_);
    UserStateTest::TearDown();
  }
  std::string systemDir_;
  struct Run {
    int code;
    std::string out, err;
  };
  // Bypasses RunCLI because the base address is a parameter of the function. The input stream is
  // empty.
  Run update(const std::string& base) {
    std::istringstream in;
    std::ostringstream out, err;
    Streams io{in, out, err};
    int code = cmdMacUpdate(io, base);
    return {code, out.str(), err.str()};
  }
  // Only the MA-L file can be swapped by the caller. A later Set on one of these paths overrides
  // its answer, which the failure cases rely on.
  void serveRegistry(HTTPTestServer& s, const std::string& mal = testing::kMALCSV) {
    s.Set("/oui/oui.csv", mal);
    s.Set("/oui28/mam.csv", testing::kMAMCSV);
    s.Set("/oui36/oui36.csv", testing::kMASCSV);
    s.Set("/cid/cid.csv", testing::kCIDCSV);
  }
  std::string cachePath() const { return dir_.Path("config/heronvale/oui.cache"); }

  HTTPTestServer server;
};

TEST_F(MacCmdTest, LookupFromArgumentsOrStandardInput) {
  // The second and third addresses are settled by bits of their first byte, 0x01 for multicast and
  // 0x02 for locally administered, and need no table. Recognized addresses are printed in one
  // normal form, other text is echoed, and the exit code stays 0 even for "foo".
  auto r = testing::RunCLI({"mac", "lookup", "00:1b:63:84:45:e6", "01:00:5e:00:00:01", "02-00-00-00-00-01", "foo"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "00:1b:63:84:45:e6  vendor unknown\n"
            "01:00:5e:00:00:01  multicast/broadcast, no vendor\n"
            "02:00:00:00:00:01  randomized/local, no vendor\n"
            "foo  not a MAC\n");
  EXPECT_EQ(r.err, "");

  // With no arguments the addresses come from standard input, split at spaces, tabs and line
  // feeds. A three-byte prefix prints as bare capitals, a full address in lower case with colons.
  r = testing::RunCLI({"mac", "lookup"}, "  00-1B-63\n\tff:ff:ff:ff:ff:ff   \n\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "001B63  vendor unknown\nff:ff:ff:ff:ff:ff  multicast/broadcast, no vendor\n");

  // Input of nothing but white space counts as no address at all, so the usage line appears.
  r = testing::RunCLI({"mac", "lookup"}, " \n\t ");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "usage: mac lookup MAC [MAC...]\n");
}

TEST_F(MacCmdTest, Usage) {
  // No subcommand, an unknown one and one in the wrong case; subcommand names are case-sensitive.
  for (std::vector<std::string> args : {std::vector<std::string>{"mac"}, std::vector<std::string>{"mac", "find"},
                                        std::vector<std::string>{"mac", "LOOKUP", "x"}}) {
    auto r = testing::RunCLI(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "usage: mac lookup MAC [MAC...] | mac update\n");
  }
}

TEST_F(MacCmdTest, UpdateThenLookup) {
  serveRegistry(server);
  Run u = update(server.Base());
  EXPECT_EQ(u.code, 0) << u.err;
  EXPECT_EQ(u.out, "MAC vendor table saved. Lookups use this cache until the next update.\n");
  EXPECT_EQ(u.err, "");
  // The cache is a file of its own format, recognizable by its first four bytes, not a copy of the
  // CSV text.
  EXPECT_EQ(readFile(cachePath()).substr(0, 4), "TSOC");

  // The count and the order matter: the failure cases below infer from them how far an update got.
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  const char* paths[] = {"/oui/oui.csv", "/oui28/mam.csv", "/oui36/oui36.csv", "/cid/cid.csv"};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(reqs[i].method, "GET");
    EXPECT_EQ(reqs[i].path, paths[i]);
    EXPECT_EQ(reqs[i].Header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
              "Safari/537.36");
    EXPECT_EQ(reqs[i].Header("Accept"), "text/csv,text/plain;q=0.9,*/*;q=0.8");
    EXPECT_EQ(reqs[i].Header("Accept-Language"), "en-US,en;q=0.9");
  }

  // Four spellings are accepted: capitals with colons, dotted groups, a 0x prefix on a bare
  // assignment, and lower case. The last address is registered without a public owner, which
  // differs from being unknown.
  auto r = testing::RunCLI({"mac", "lookup", "00:1B:63:84:45:E6", "0050.c212.3abc", "0x0A1B2C", "ac:de:48:00:11:22"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "00:1b:63:84:45:e6  Apple Inc.\n"
            "00:50:c2:12:3a:bc  Small Block GmbH\n"
            "0A1B2C  Company ID Holder\n"
            "ac:de:48:00:11:22  registered, owner private\n");

  // Another process reads the same table from the cache.
  mac::resetTable();
  r = testing::RunCLI({"--json", "mac", "lookup", "00:1b:63:84:45:e6", "00:11:22:33:44:55", "not-a-mac"});
  EXPECT_EQ(r.code, 0);
  // The keys vary with the result: "bits" appears for a match only, and "source" is dropped when
  // the text is no MAC, since no table was consulted.
  EXPECT_EQ(r.out, R"([
  {
    "mac": "00:1b:63:84:45:e6",
    "found": true,
    "vendor": "Apple Inc.",
    "kind": "mal",
    "bits": 24,
    "source": "cached"
  },
  {
    "mac": "00:11:22:33:44:55",
    "found": false,
    "vendor": "no vendor registered",
    "kind": "none",
    "source": "cached"
  },
  {
    "mac": "not-a-mac",
    "found": false,
    "vendor": "not a MAC",
    "kind": "none"
  }
]
)");
}

TEST_F(MacCmdTest, JSONBeforeAnyUpdate) {
  // The multicast answer comes from the address alone, so it works with no table loaded and
  // reports the source as "none".
  auto r = testing::RunCLI({"--json", "mac", "lookup", "01:00:5e:00:00:01"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, R"([
  {
    "mac": "01:00:5e:00:00:01",
    "found": false,
    "vendor": "multicast/broadcast, no vendor",
    "kind": "multicast",
    "source": "none"
  }
]
)");
}

TEST_F(MacCmdTest, FailedUpdatesKeepThePreviousTable) {
  serveRegistry(server);
  ASSERT_EQ(update(server.Base()).code, 0);
  const std::string cache = readFile(cachePath());
  // Gives 001B63 a different owner from the first update, so a table replaced by mistake would
  // show in the lookup.
  const std::string otherMAL = "Registry,Assignment,Organization Name,Organization Address\nMA-L,001B63,Someone Else,\n";
  const std::string kept = ". The previous table is still in use.\n";

  // The header row is valid but starts after 201 spaces, too far in for the text to be taken as a
  // registry file.
  std::string late = std::string(201, ' ') + otherMAL;
  // Begins as a valid file and grows row by row until it passes 16 * 1024 * 1024 bytes, so size is
  // the one ground for refusing it.
  std::string oversized = otherMAL;
  while (oversized.size() <= 16u * 1024 * 1024) oversized += "MA-L,00E04C,Filler Row To Pass The Size Limit,Nowhere\n";

  struct Case {
    const char* name;
    std::string path;  // the file that goes wrong
    HTTPTestServer::Answer answer;
    std::string why;  // the reason given; URL stands for the file's address
    // A bad download stops the update at once: a failure on the second file means 2 requests. The
    // lack of MA-L rows is noticed only after all four files have arrived.
    size_t requests;  // downloads attempted
  } cases[] = {
      {"503 on MA-M", "/oui28/mam.csv", {503, "Service Unavailable", "busy"}, "HTTP 503 Service Unavailable", 2},
      {"404 on CID", "/cid/cid.csv", {404, "Not Found", ""}, "HTTP 404 Not Found", 4},
      {"HTML page", "/oui/oui.csv", {200, "OK", "<!DOCTYPE html><html><body>Access denied</body></html>"},
       "URL is not a registry file", 1},
      {"Registry too late", "/oui/oui.csv", {200, "OK", late}, "URL is not a registry file", 1},
      {"no MA-L rows", "/oui/oui.csv", {200, "OK", "Registry,Assignment,Organization Name\n"},
       "OUI CSV had no MA-L assignments", 4},
      {"over 16 MiB", "/oui/oui.csv", {200, "OK", oversized}, "URL is larger than 16 MiB", 1},
  };
  for (const auto& c : cases) {
    // A server per case, so that Requests() counts the downloads of this case alone.
    HTTPTestServer s;
    serveRegistry(s, otherMAL);
    s.Set(c.path, c.answer);
    Run u = update(s.Base());
    std::string why = c.why;
    // Each server has its own address, so the placeholder's three letters are replaced at run
    // time.
    if (why.starts_with("URL")) why.replace(0, 3, s.Base() + c.path);
    EXPECT_EQ(u.code, 1) << c.name;
    EXPECT_EQ(u.out, "") << c.name;
    EXPECT_EQ(u.err, "MAC vendor update failed: " + why + kept) << c.name;
    EXPECT_EQ(s.Requests().size(), c.requests) << c.name;
    // Compared byte for byte, so even a rewrite with equivalent content would fail. The lookup
    // below checks the table in memory as well.
    EXPECT_EQ(readFile(cachePath()), cache) << c.name;
    EXPECT_EQ(mac::Lookup("001B63").Vendor, "Apple Inc.") << c.name;
  }

  Run refused = update(HTTPTestServer::RefusingBase());
  EXPECT_EQ(refused.code, 1);
  // The wording of a refused connection is left open: the message needs its fixed start and end
  // with some reason between them.
  EXPECT_TRUE(refused.err.starts_with("MAC vendor update failed: ")) << refused.err;
  EXPECT_TRUE(refused.err.ends_with(kept)) << refused.err;
  EXPECT_GT(refused.err.size(), std::string("MAC vendor update failed: ").size() + kept.size());
  EXPECT_EQ(readFile(cachePath()), cache);

  // The replacement itself works once the registry answers properly.
  HTTPTestServer s;
  serveRegistry(s, otherMAL);
  ASSERT_EQ(update(s.Base()).code, 0);
  EXPECT_EQ(mac::Lookup("001B63").Vendor, "Someone Else");
}

TEST_F(MacCmdTest, AFailedFirstUpdateNamesThePathAndPromisesNoOldTable) {
  // Something in the cache file's place that cannot be replaced by a file.
  std::filesystem::create_directories(cachePath());
  // This server answers properly, so the sole obstacle is the write: a directory occupies the
  // cache path, and EISDIR is the reason reported.
  HTTPTestServer s;
  serveRegistry(s);
  Run u = update(s.Base());
  EXPECT_EQ(u.code, 1);
  EXPECT_EQ(u.err, "MAC vendor update failed: write " + cachePath() + ": " + std::strerror(EISDIR) +
                       ". There is no vendor table yet; lookups find no vendor.\n");
  mac::resetTable();
  EXPECT_EQ(mac::Lookup("001B63").Vendor, "vendor unknown");
}

TEST_F(MacCmdTest, WithoutACacheTheSystemsCopyOfTheRegistryAnswers) {
  const std::string sys = dir_.Path("ieee-data");
  std::filesystem::create_directories(sys);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // lookup reads it.
  std::ofstream(sys + "/oui.csv") << "Registry,Assignment,Organization Name,Organization Address\n"
                                     "MA-L,001B63,Apple Inc.,1 Infinite Loop Cupertino CA US 95014\n";
  std::ofstream(sys + "/mam.csv") << "Registry,Assignment,Organization Name,Organization Address\n"
                                     "MA-M,70B3D50,Small Maker,\n";
  mac::setSystemRegistryDir(sys);
  // The second address starts with the hex digits 70B3D50, the 28-bit assignment written to
  // mam.csv above, hence the kind "mam".
  auto r = testing::RunCLI({"--json", "mac", "lookup", "00:1b:63:84:45:e6", "70:b3:d5:01:02:03"});
  EXPECT_EQ(r.code, 0);
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j[0]["vendor"], "Apple Inc.");
  EXPECT_EQ(j[0]["source"], "system");
  EXPECT_EQ(j[1]["vendor"], "Small Maker");
  EXPECT_EQ(j[1]["kind"], "mam");
  // A failed update keeps it and says so; a good one replaces it.
  Run refused = update(HTTPTestServer::RefusingBase());
  // The system's copy counts as a previous table here, although no update has ever succeeded.
  EXPECT_TRUE(refused.err.ends_with(". The previous table is still in use.\n")) << refused.err;
  HTTPTestServer s;
  serveRegistry(s, "Registry,Assignment,Organization Name,Organization Address\nMA-L,001B63,Newer Name,\n");
  ASSERT_EQ(update(s.Base()).code, 0);
  EXPECT_EQ(mac::Lookup("001B63").Vendor, "Newer Name");
  mac::resetTable();
  // The system folder still maps 001B63 to the older name, so the source reported here shows which
  // of the two is consulted first.
  EXPECT_EQ(mac::Lookup("001B63").Source, "cached") << "the cache comes first once it exists";
}

}  // namespace
}  // namespace tarnwick::cli
