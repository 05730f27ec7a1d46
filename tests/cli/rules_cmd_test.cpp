/*
 * Checks the rules subcommands: status, import, rollback, update and sign. Most tests call
 * cmdRulesWith with test keys and a local HTTP server, so packs can be signed and served on the
 * spot; others go through RunCLI to cover the program's own keys and flag parsing. Installed packs
 * and the clock file stay in the test's config folder between calls, so the order of runs within a
 * test matters. The signing tests open the written pack again with the matching public key and
 * then import it.
 */
#include "cli/rules_cmd.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/user_state.hpp"
#include "rules/http_test_server.hpp"
#include "rules/pack_fixtures.hpp"
#include "rules/store.hpp"
#include "util/crypto.hpp"

namespace tarnwick::cli {
namespace {

using testing::HTTPTestServer;
using testing::MakePack;
using testing::SignPack;

constexpr std::string_view kLatest = "/rules/tarnwick-rules-latest.trp";

class RulesCmdTest : public UserStateTest {
 protected:
  struct Run {
    int code;
    std::string out, err;
  };
  // Each call gets fresh streams, but the trust settings, the server and the config folder carry
  // over, so successive calls behave like successive starts of the program on one machine.
  Run run(std::vector<std::string> args) {
    std::istringstream in;
    std::ostringstream out, err;
    Streams io{in, out, err};
    int code = cmdRulesWith(args, io, keys.trust, server.URL(kLatest));
    return {code, out.str(), err.str()};
  }
  std::string rulesDir() const { return dir_.Path("config/heronvale/tarnwick"); }
  // Builds a pack signed with the first test key and returns its path. Versions made with the
  // default arguments share one creation date, so in such tests only the version tells the packs
  // apart.
  std::string packFile(const std::string& version, std::map<std::string, std::string> tables = {},
                       std::string_view created = "2026-02-03") {
    return dir_.Write("in/" + version + ".trp", SignPack(keys.first, MakePack(version, created, std::move(tables))));
  }

  testing::TestTrust keys;
  HTTPTestServer server;
};

TEST_F(RulesCmdTest, StatusShowsThePackInUse) {
  // Created today: not stale.
  std::string today = rules::formatDate(util::Time::Now());
  // The pack is zero days old against a limit of 30, so the first status prints no age line.
  Run fresh = run({"import", packFile("2.0", {{"stale_days", "30"}}, today)});
  ASSERT_EQ(fresh.code, 0) << fresh.err;
  Run status = run({"status"});
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.out, "Rules last updated: " + today + " (pack 2.0)\n");
  EXPECT_EQ(status.err, "");
  EXPECT_TRUE(exists(rulesDir() + "/rules.clock"));

  // A clock set back behind a time already seen: staleness uses that time.
  int64_t ahead = util::Time::Now().sec + 200 * 86400;
  // The stored time is 200 days ahead of the real clock. Measured from it the pack is 200 days
  // old, over the limit of 30, so the warning appears although the pack was created today.
  dir_.Write("config/heronvale/tarnwick/rules.clock", std::to_string(ahead) + "\n");
  Run stale = run({"status"});
  EXPECT_EQ(stale.code, 0);
  EXPECT_EQ(stale.out, "Rules last updated: " + today + " (pack 2.0)\nRules are 200 days old; run tarnwick rules update.\n");
  // The later time must survive the run; writing the present time here would make the pack look
  // fresh again on the next status.
  EXPECT_EQ(readFile(rulesDir() + "/rules.clock"), std::to_string(ahead) + "\n");
}

TEST_F(RulesCmdTest, StatusFailsWhenTheBuiltinPackIsBroken) {
  // No pack has been installed, so status depends on the built-in one and has nothing to fall back
  // on when it cannot be opened.
  keys.trust.builtin = "broken";
  Run r = run({"status"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "this file is not a signed Tarnwick rule pack\n");
}

TEST_F(RulesCmdTest, ImportAndRollback) {
  // Nothing has been imported yet, so there is nothing to go back to. This gives exit code 1,
  // while the missing argument below is a usage error with 2.
  Run none = run({"rollback"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "there is no previous signed rule pack to restore\n");

  Run usage = run({"import"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.err, "usage: rules import FILE.trp\n");

  Run missing = run({"import", dir_.Path("nope.trp")});
  EXPECT_EQ(missing.code, 2);
  // Only the start is compared, because the text after the path is the system's reason for the
  // failure.
  EXPECT_TRUE(missing.err.starts_with("open " + dir_.Path("nope.trp") + ": ")) << missing.err;

  std::string good = packFile("2.0");
  std::string tampered = readFile(good);
  // Flips a single bit; the signature check must catch even that. The import then has to stop
  // before anything is installed, so rules.trp must not exist afterwards.
  tampered[90] ^= 1;
  Run bad = run({"import", dir_.Write("in/tampered.trp", tampered)});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "rule pack signature is not valid. The previous rules are still in use.\n");
  EXPECT_FALSE(exists(rulesDir() + "/rules.trp"));

  Run ok = run({"import", good});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "Rules last updated: 2026-02-03 (pack 2.0)\n");

  // Version 1.5 is validly signed but lower than the installed 2.0. Both have the same creation
  // date, so the version decides. Going back is left to the explicit rollback command.
  Run older = run({"import", packFile("1.5")});
  EXPECT_EQ(older.code, 1);
  EXPECT_EQ(older.err, "rule pack is older than the one installed; run rules rollback to use a signed older pack\n");

  // 2.0 was the only import that succeeded, so the state before it is the built-in pack 1.0.0; the
  // refused packs must not have become the previous one.
  Run back = run({"rollback"});
  EXPECT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(back.out, "Rules last updated: 2026-01-01 (pack 1.0.0)\n");
  // The expected line is 44 characters long with its newline. Cutting there leaves out a possible
  // age line, which would depend on the day the test runs.
  EXPECT_EQ(run({"status"}).out.substr(0, 44), "Rules last updated: 2026-01-01 (pack 1.0.0)\n");
}

TEST_F(RulesCmdTest, UpdateFromTheEndpoint) {
  // The server has no pack at this path yet. A failed update still prints the rules in use on
  // stdout, while the reason goes to stderr.
  Run missing = run({"update"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "rule update returned 404 Not Found. Your installed rules keep working.\n");
  EXPECT_EQ(missing.out, "Rules last updated: 2026-01-01 (pack 1.0.0)\n");

  // Signed with the second key, where packFile uses the first, so this shows that either trusted
  // key is accepted.
  server.Set(std::string(kLatest), SignPack(keys.second, MakePack("2.5", "2026-06-07")));
  Run ok = run({"update"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.out, "Rules last updated: 2026-06-07 (pack 2.5)\n");
  // One request from the failed update and one from the successful one, so neither retried. The
  // assertion also guards the index below.
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].path, kLatest);
}

TEST_F(RulesCmdTest, UsageAndMissingFolder) {
  // No argument, an unknown word and a wrongly cased one all give the general usage, so subcommand
  // names are case-sensitive.
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"bogus"},
                                        std::vector<std::string>{"STATUS"}}) {
    Run r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "usage: rules status|update|import FILE|rollback|sign -key FILE -out FILE.trp\n");
  }
  setEnv("XDG_CONFIG_HOME", nullptr);
  setEnv("HOME", nullptr);
  Run r = run({"status"});
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(r.out, "");
}

TEST_F(RulesCmdTest, TheBuiltinPackThroughTheProgram) {
  // The expected text is taken from the pack built into the program, so replacing that pack does
  // not break the test. Only the start is compared, since an age line may follow.
  auto builtin = rules::Open(rules::BuiltinPack(), rules::VerifyKeys());
  ASSERT_TRUE(builtin) << builtin.error().message;
  auto r = testing::RunCLI({"rules", "status"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(builtin->Text() + "\n")) << r.out;
}

class RulesSignTest : public UserStateTest {
 protected:
  // The seed must be declared before pub, because members are initialized in declaration order and
  // pub is derived from it. Each test gets a new fixture and therefore a new key pair.
  std::string seed = util::RandomBytes(32);
  std::string pub = *util::Ed25519PublicFromSeed(seed);
};

TEST_F(RulesSignTest, SignsWithAHexOrRawSeed) {
  // The hex form has spaces in front and a newline behind, which must be trimmed before the 64
  // digits are decoded to 32 bytes.
  std::string hexSeed = dir_.Write("keys/seed.hex", "  " + util::HexEncode(seed) + "\n");
  std::string out = dir_.Path("out/pack.trp");
  // sign does not create missing parent folders, as the "unwritable out" case further down shows,
  // so the folder has to be made here.
  std::filesystem::create_directories(dir_.Path("out"));
  auto r = testing::RunCLI({"rules", "sign", "-key", hexSeed, "-out", out, "-version", "3.1", "-created", " 2026-04-05 "});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wrote " + out + "\n");
  EXPECT_EQ(modeOf(out), 0644u);
  // The list holds just the public key derived from the seed, so opening the pack proves that this
  // seed signed it. The checks that follow show the defaults: minimum engine 0.1.0 and no tables,
  // sources or canaries.
  auto p = rules::Open(readFile(out), std::vector<std::string>{pub});
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->Version, "3.1");
  EXPECT_EQ(p->CreatedText, "2026-04-05");
  EXPECT_EQ(p->MinEngine, "0.1.0");
  EXPECT_TRUE(p->Tables.empty());
  EXPECT_TRUE(p->Sources.empty());
  EXPECT_TRUE(p->Canaries.empty());

  // The same seed as 32 raw bytes. This run also covers flags with two dashes and values joined by
  // an equals sign.
  std::string rawSeed = dir_.Write("keys/seed.bin", seed);
  std::string out2 = dir_.Path("out/pack2.trp");
  r = testing::RunCLI({"rules", "sign", "--key=" + rawSeed, "--out", out2, "--version=3.2", "--created=2026-04-06",
                       "--min-engine", "0.2.0"});
  ASSERT_EQ(r.code, 0) << r.err;
  p = rules::Open(readFile(out2), std::vector<std::string>{pub});
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->MinEngine, "0.2.0");

  // What sign writes, import takes when the key is trusted.
  rules::Trust trust{{pub}, readFile(out)};
  std::istringstream in;
  std::ostringstream o, e;
  Streams io{in, o, e};
  std::vector<std::string> args{"import", out2};
  // The first pack, 3.1, acts as the built-in one, so 3.2 is newer and is not refused as an older
  // pack.
  EXPECT_EQ(cmdRulesWith(args, io, trust, "https://unused.example/x"), 0) << e.str();
  EXPECT_EQ(o.str(), "Rules last updated: 2026-04-06 (pack 3.2)\n");
}

TEST_F(RulesSignTest, Errors) {
  std::string hexSeed = dir_.Write("seed.hex", util::HexEncode(seed));
  std::string out = dir_.Path("pack.trp");
  const std::string usage = "usage: tarnwick rules sign -key SEEDFILE -out pack.trp -version VER -created YYYY-MM-DD\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;  // exact, or the start when it ends with "..."
  } cases[] = {
      {"no flags", {}, 2, usage},
      {"no key", {"-out", out, "-version", "1", "-created", "2026-01-01"}, 2, usage},
      {"no out", {"-key", hexSeed, "-version", "1", "-created", "2026-01-01"}, 2, usage},
      {"no version", {"-key", hexSeed, "-out", out, "-created", "2026-01-01"}, 2, usage},
      {"no created", {"-key", hexSeed, "-out", out, "-version", "1"}, 2, usage},
      {"bad created", {"-key", hexSeed, "-out", out, "-version", "1", "-created", "01/02/2026"}, 2,
       "-created must be YYYY-MM-DD\n"},
      {"unknown flag", {"-key", hexSeed, "-bogus", "x"}, 2, "..."},
      {"seed of wrong size", {"-key", dir_.Write("short.seed", "abc"), "-out", out, "-version", "1", "-created",
                              "2026-01-01"}, 1, "seed file must be 32 bytes or 64 hex characters\n"},
      {"64 characters, not hex", {"-key", dir_.Write("nothex.seed", std::string(64, 'g')), "-out", out, "-version", "1",
                                  "-created", "2026-01-01"}, 1, "seed file must be 32 bytes or 64 hex characters\n"},
      {"missing seed", {"-key", dir_.Path("absent.seed"), "-out", out, "-version", "1", "-created", "2026-01-01"}, 1,
       "open " + dir_.Path("absent.seed") + ": ..."},
      {"unwritable out", {"-key", hexSeed, "-out", dir_.Path("no/such/dir/p.trp"), "-version", "1", "-created",
                          "2026-01-01"}, 1, "..."},
  };
  // Flag problems exit with 2, while failures to read the seed or write the pack exit with 1. A
  // seed of 64 letters g has the right length but is not hex, so length alone must not be enough.
  for (const auto& c : cases) {
    std::vector<std::string> args{"rules", "sign"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = testing::RunCLI(args);
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    if (c.err.ends_with("...")) {
      // Dropping the three dots leaves the required start. For a bare "..." that is an empty
      // string, which matches any text, so the check for non-empty output is what counts there.
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << c.name << ": " << r.err;
      EXPECT_FALSE(r.err.empty()) << c.name;
    } else {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
    // No failing case may leave a pack behind, not even an empty file.
    EXPECT_FALSE(exists(out)) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::cli
