/*
 * Pins which modules an analysis runs, which requested ones it reports as skipped, and what the
 * built-in profiles expand to. The module tests are tables of a module list and a skip list, fed
 * to modulesRun, modulesSkipped and moduleOn. Both id constants are compared as ordered vectors,
 * so a module added to the build or the catalogue has to be entered at its right position. Profile
 * names go through Builtin, and the module list it returns is compared in order too.
 */
#include "analyze/catalogue.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::analyze {
namespace {

using Ids = std::vector<std::string>;

// Reduces the skip records to their ids so that the tables can hold plain strings. The reason is
// checked here, which is why the cases never mention it.
Ids skippedIds(const std::vector<model::ModuleSkip>& s) {
  Ids out;
  for (const auto& m : s) {
    EXPECT_EQ(m.Reason, "not in this build") << m.ID;
    out.push_back(m.ID);
  }
  return out;
}

// Build order, not alphabetical. The first three entries stay on when a module list names
// something else, as the "tcp alone" case shows.
const Ids kAllRun = {"core", "vantage", "secrets", "vlan", "crypto", "gaps",
                     "jitter", "tcp", "quic", "health", "gaming", "capture"};
// Catalogue order. These 27 ids and the 9 shared ones counted below make up the 36 of the
// catalogue.
const Ids kNotInBuild = {"diff", "ping", "qos", "dhcp", "rogue-dhcp", "ipv6-prov", "dup", "arp", "ntp",
                         "ntp-clock", "oam", "tdm-pw", "voip", "colors", "noise", "dns-policy", "copies", "vpn",
                         "activity", "remote-access", "file-transfer", "remote-control", "scans", "throughput",
                         "binding-segments", "interop", "inventory"};

TEST(Catalogue, ThirtySixSharedIdsTwelveInThisBuild) {
  EXPECT_EQ(catalogueModules().size(), 36u);
  EXPECT_EQ(Ids(buildModules().begin(), buildModules().end()), kAllRun);
  // inBuild adds 1 for an id that is built. Nine of the twelve built modules are found this way,
  // so three of them have no catalogue entry.
  size_t shared = 0;
  for (auto id : catalogueModules()) shared += inBuild(id);
  EXPECT_EQ(shared, 9u);
}

// modulesSkipped gets the module list alone, so an id that was switched off by the skip list is
// not reported. With an empty module list it reports the catalogue entries that are not built.
TEST(Catalogue, ModulesRunAndSkipped) {
  struct Case {
    const char* name;
    Ids modules, skip;
    // No value means that nothing runs at all, which differs from an empty list.
    std::optional<Ids> run;
    Ids skipped;
  } cases[] = {
      {"defaults", {}, {}, kAllRun, kNotInBuild},
      {"tcp alone", {"tcp"}, {}, Ids{"core", "vantage", "secrets", "tcp"}, {}},
      {"case and a missing id", {"TCP", "dns"}, {}, Ids{"core", "vantage", "secrets", "tcp"}, {"dns"}},
      {"skip secrets", {}, {"secrets"},
       Ids{"core", "vantage", "vlan", "crypto", "gaps", "jitter", "tcp", "quic", "health", "gaming", "capture"},
       kNotInBuild},
      {"security sweep profile",
       {"crypto", "dup", "rogue-dhcp", "arp", "copies", "vpn", "remote-access", "remote-control", "file-transfer",
        "dns-policy", "scans", "vlan"},
       {},
       Ids{"core", "vantage", "secrets", "vlan", "crypto"},
       {"dup", "rogue-dhcp", "arp", "copies", "vpn", "remote-access", "remote-control", "file-transfer", "dns-policy",
        "scans"}},
      {"nothing runs", {"x"}, {"core", "vantage", "secrets"}, std::nullopt, {"x"}},
      {"entries trimmed, blanks and repeats passed over", {" tcp ", "", "  ", "Dns", " Dns", "dns", "tcp"},
       {}, Ids{"core", "vantage", "secrets", "tcp"}, {"Dns", "dns"}},
      {"skip trimmed and in any case", {}, {" HEALTH ", "Gaming"},
       Ids{"core", "vantage", "secrets", "vlan", "crypto", "gaps", "jitter", "tcp", "quic", "capture"}, kNotInBuild},
      {"skipped modules are not listed as skipped", {"tcp", "quic"}, {"quic"},
       Ids{"core", "vantage", "secrets", "tcp"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modulesRun(c.modules, c.skip), c.run) << c.name;
    EXPECT_EQ(skippedIds(modulesSkipped(c.modules)), c.skipped) << c.name;
  }
}

// Asks about one id at a time. An empty module list stands for the whole build, while a filled one
// admits its own entries plus the three always-on ids.
TEST(Catalogue, ModuleOn) {
  struct Case {
    const char* id;
    Ids modules, skip;
    bool on;
  } cases[] = {
      {"tcp", {}, {}, true},
      {"dns-policy", {}, {}, false},  // in the catalogue, not in this build
      {"nonsense", {}, {}, false},
      {"secrets", {"tcp"}, {}, true},  // always on unless skipped
      {"core", {"x"}, {}, true},
      {"vantage", {}, {" Vantage"}, false},
      {"health", {"tcp"}, {}, false},
      {"health", {"HEALTH "}, {}, true},
      {"gaps", {"gap\xC5\xBF"}, {}, true},      // U+017F folds onto s
      {"gaps", {"gapss"}, {}, false},
      {"jitter", {"jitter"}, {"jitter"}, false},  // skip wins
      {"TCP", {"tcp"}, {}, true},               // the id's own case does not matter
      {"dns", {"dns"}, {}, true},               // listed ids run, known or not
  };
  for (const auto& c : cases) {
    Options o;
    o.Modules = c.modules;
    o.Skip = c.skip;
    EXPECT_EQ(moduleOn(c.id, o), c.on) << c.id << " modules " << ::testing::PrintToString(c.modules) << " skip "
                                       << ::testing::PrintToString(c.skip);
  }
}

TEST(Catalogue, BuiltinProfiles) {
  const Ids security = {"crypto",         "dup",           "rogue-dhcp", "arp",   "copies", "vpn",
                        "remote-access", "remote-control", "file-transfer", "dns-policy", "scans", "vlan"};
  const Ids voip = {"voip", "qos", "gaps", "jitter", "noise", "dhcp", "vlan"};
  const Ids tcp = {"tcp", "throughput", "qos", "diff", "quic", "vlan"};
  struct Case {
    const char* name;
    const char* profile;
    // A pointer, because several spellings of a name must give the same list.
    const Ids* modules;
  } cases[] = {
      {"security", "security-sweep", &security},
      {"Security Sweep", "security-sweep", &security},
      {"  security-sweep\t", "security-sweep", &security},
      {"VOIP", "voip", &voip},
      {"voip-troubleshooting", "voip", &voip},
      {"tcp", "tcp-performance", &tcp},
      {"TCP-Performance", "tcp-performance", &tcp},
  };
  for (const auto& c : cases) {
    auto p = Builtin(c.name);
    // Has to stop the test on failure, as the next lines dereference p.
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->Name, c.profile) << c.name;
    EXPECT_EQ(p->Modules, *c.modules) << c.name;
  }
  // Near misses: "Security Sweep" is accepted with a space above, but the longer names of the
  // other two profiles need their hyphen.
  for (const char* other : {"", "securitysweep", "voip troubleshooting", "mine", "tcp performance"})
    EXPECT_FALSE(Builtin(other)) << other;
  ASSERT_EQ(BuiltinProfiles().size(), 3u);
  EXPECT_EQ(BuiltinProfiles()[0].Name, "security-sweep");
}

}  // namespace
}  // namespace tarnwick::analyze
