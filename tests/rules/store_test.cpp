/*
 * Checks the rule pack store end to end on real temporary folders: importing, rolling back and
 * loading signed packs, downloading them, and judging their age against a recorded clock. The
 * fixtures build on one another: the first gives a folder path, keys and a fixed umask, the second
 * adds a local HTTP server, and the third clears the variable that turns automatic updates off.
 * Tests put packs in place through Import, Update or plain file writes, then read the result back
 * with Load and from the raw files. Refusals are checked by exact message and often by comparing
 * the folder's contents before and after.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "rules/http_test_server.hpp"
#include "rules/pack_fixtures.hpp"
#include "rules/store.hpp"
#include "support/cli_runner.hpp"
#include "support/tempdir.hpp"
#include "util/io.hpp"

namespace tarnwick::rules {
namespace {

using testing::HTTPTestServer;
using testing::MakePack;
using testing::SignPack;
using testing::SignRawDoc;

// Signed 64-bit seconds, so that offsets before a date, such as -3 days, work as well.
constexpr int64_t kDay = 86400;

// Every file under a folder with its bytes, to show that nothing changed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // Keys are full paths, so an added, removed or renamed file makes two maps differ just as
  // changed bytes do. Permissions and empty folders are not compared.
  std::map<std::string, std::string> out;
  // The directory iterator throws on a missing path, so a folder that does not exist yet counts as
  // empty.
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().string()] = *util::ReadFile(e.path().string());
  return out;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type. A failed stat
// gives 0, which matches neither 0600 nor 0755, so a missing file fails the check.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Members are built in the order they are declared, and some depend on earlier ones: dir needs
// tmp, and trust refers into keys. Reordering them would read an object before it exists.
class StoreTest : public ::testing::Test {
 protected:
  // The umask belongs to the whole process and shapes the mode of new folders and files. Fixing it
  // at 022 makes the 0755 expected for the folder independent of the caller's shell, and TearDown
  // puts the old value back for later tests.
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  std::string file(std::string_view name) const { return dir + "/" + std::string(name); }
  // A missing file and an empty one both read as "", so a check that a file is absent has to use
  // exists instead.
  std::string read(std::string_view name) const {
    auto d = util::ReadFile(file(name));
    return d ? *d : std::string();
  }
  // Signs with the first key and a fixed creation date, so packs from here differ only in version,
  // tables and minimum engine.
  std::string pack(const std::string& version, std::map<std::string, std::string> tables = {},
                   std::string minEngine = "") const {
    return SignPack(keys.first, MakePack(version, "2026-02-03", std::move(tables), std::move(minEngine)));
  }

  testing::TempDir tmp;
  // Not created yet: Import makes it.
  std::string dir = tmp.Path("config/heronvale/tarnwick");
  testing::TestTrust keys;
  const Trust& trust = keys.trust;
  mode_t oldMask_ = 022;
};

TEST_F(StoreTest, LoadFallsBackToTheBuiltinPack) {
  auto none = Load("", trust);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Version, "1.0.0");
  EXPECT_EQ(none->Raw, trust.builtin);

  EXPECT_EQ(Load(dir, trust)->Version, "1.0.0");  // no folder at all

  // An installed file that cannot be used makes Load fall back instead of failing. The signed
  // packs tried next carry versions above 1.0.0, so accepting one by mistake would show in the
  // version.
  tmp.Write("config/heronvale/tarnwick/rules.trp", "garbage");
  EXPECT_EQ(Load(dir, trust)->Version, "1.0.0");

  tmp.Write("config/heronvale/tarnwick/rules.trp", SignPack(testing::TestKey::Make(), MakePack("5", "2026-01-01")));
  EXPECT_EQ(Load(dir, trust)->Version, "1.0.0");  // foreign key

  tmp.Write("config/heronvale/tarnwick/rules.trp", pack("5.0", {}, "9.0"));
  EXPECT_EQ(Load(dir, trust)->Version, "1.0.0");  // needs a newer engine

  // An installed pack is used even when it is older than the built-in one,
  // and a pack signed with the second key is as good as one with the first.
  tmp.Write("config/heronvale/tarnwick/rules.trp", SignPack(keys.second, MakePack("0.5", "2025-01-01")));
  EXPECT_EQ(Load(dir, trust)->Version, "0.5");
}

TEST_F(StoreTest, LoadFailsOnlyWhenTheBuiltinPackDoesNotOpen) {
  Trust broken = trust;
  // 100 bytes still cover the 72 bytes that precede the body, so the failure is the length check
  // and not the check that this is a rule pack at all.
  broken.builtin = trust.builtin.substr(0, 100);
  // This installed pack is valid, yet Load must still fail: a broken built-in pack is an error
  // even when it would not be the one used.
  tmp.Write("config/heronvale/tarnwick/rules.trp", pack("2.0"));
  auto r = Load(dir, broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "rule pack length does not match");
}

TEST_F(StoreTest, FirstImportKeepsTheBuiltinPackAsPrevious) {
  std::string v2 = pack("2.0.0", {{"vlan.dtp", "v2 dtp"}});
  auto r = Import(dir, v2, false, trust);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Version, "2.0.0");
  EXPECT_EQ(read("rules.trp"), v2);
  // Nothing was installed before, so the built-in pack takes the place of the previous one. That
  // gives Rollback something to restore after the very first import.
  EXPECT_EQ(read("rules.previous.trp"), trust.builtin);
  EXPECT_EQ(read("rules.installed"), "2.0.0\n");
  EXPECT_EQ(modeOf(dir), 0755u);
  for (const char* f : {"rules.trp", "rules.previous.trp", "rules.installed"}) EXPECT_EQ(modeOf(file(f)), 0600u) << f;
  EXPECT_EQ(Load(dir, trust)->Table("vlan.dtp"), "v2 dtp");
  // No temporary file is left beside the installed pack.
  EXPECT_EQ(snapshot(dir).size(), 3u);

  // Rollback swaps the two packs instead of discarding the current one: 1.0.0 becomes current and
  // 2.0.0 becomes previous. This is why a second call undoes the first.
  auto back = Rollback(dir, trust);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->Version, "1.0.0");
  EXPECT_EQ(Load(dir, trust)->Table("vlan.dtp"), "built-in dtp text");
  EXPECT_EQ(read("rules.previous.trp"), v2);
  EXPECT_EQ(read("rules.installed"), "1.0.0\n");

  // A second rollback returns to the pack current before the first.
  ASSERT_TRUE(Rollback(dir, trust));
  EXPECT_EQ(Load(dir, trust)->Version, "2.0.0");
  EXPECT_EQ(read("rules.previous.trp"), trust.builtin);
}

TEST_F(StoreTest, OlderPackNeedsForce) {
  ASSERT_TRUE(Import(dir, pack("3.0"), false, trust));
  auto before = snapshot(dir);
  auto r = Import(dir, pack("2.9"), false, trust);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "rule pack is older than the one installed; run rules rollback to use a signed older pack");
  // The refusal must come before anything is written, including the previous pack and the version
  // record.
  EXPECT_EQ(snapshot(dir), before);

  // The same version again is not older.
  EXPECT_TRUE(Import(dir, pack("3.0", {{"x", "y"}}), false, trust));
  // Force lifts only the version order. RefusedPacksChangeNothing passes it too, and the other
  // checks still refuse.
  auto forced = Import(dir, pack("2.9"), true, trust);
  ASSERT_TRUE(forced);
  EXPECT_EQ(Load(dir, trust)->Version, "2.9");
}

TEST_F(StoreTest, RefusedPacksChangeNothing) {
  ASSERT_TRUE(Import(dir, pack("2.0"), false, trust));
  std::string good = pack("3.0");
  std::string tampered = good;
  // Flips one bit near the end and keeps the size, so the length check passes and the signature
  // has to catch it.
  tampered[tampered.size() - 5] ^= 0x10;
  // Signed with a trusted key, so the signature holds, but the manifest has the hash of "original"
  // while the table says "edited". Only the check of each table's hash can refuse it.
  std::string tableEdited =
      SignRawDoc(keys.first, R"({"manifest":{"pack_version":"4","created":"2026-01-01","tables_sha256":{"vlan.hop":")" +
                                 util::HexEncode(util::SHA256("original")) + R"("}},"tables":{"vlan.hop":"edited"}})");

  // Each entry breaks one thing, so the message shows which check fired. The 71-byte entry is one
  // byte short of the 72 that come before the body, while the truncated one keeps them and loses
  // 10 bytes at the end.
  struct Case {
    const char* name;
    std::string data;
    std::string want;
  } cases[] = {
      {"tampered", tampered, "rule pack signature is not valid. The previous rules are still in use."},
      {"truncated", good.substr(0, good.size() - 10), "rule pack length does not match"},
      {"too short", good.substr(0, 71), "this file is not a signed Tarnwick rule pack"},
      {"foreign", SignPack(testing::TestKey::Make(), MakePack("3.0", "2026-01-01")),
       "rule pack signature is not valid. The previous rules are still in use."},
      {"table edited", tableEdited, "rule pack table was modified. The previous rules are still in use."},
      {"too new", pack("3.0", {}, "9.0"), "rule pack needs engine 9.0 or newer. Your installed rules keep working."},
  };
  auto before = snapshot(dir);
  // Guards the comparisons below: two empty snapshots would be equal and prove nothing.
  ASSERT_EQ(before.size(), 3u);
  for (const auto& c : cases) {
    // Force is on, so a refusal here cannot come from the version order.
    auto r = Import(dir, c.data, true, trust);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.want) << c.name;
    EXPECT_EQ(snapshot(dir), before) << c.name;
  }
  EXPECT_EQ(Load(dir, trust)->Version, "2.0");
}

TEST_F(StoreTest, RollbackWithoutPreviousPack) {
  auto r = Rollback(dir, trust);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "there is no previous signed rule pack to restore");
  // A refused rollback must not create the folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(StoreTest, RollbackRefusesABrokenPreviousPack) {
  ASSERT_TRUE(Import(dir, pack("2.0"), false, trust));
  // Starts with the right four bytes but is only 11 long, so it is refused before any length or
  // signature is looked at.
  tmp.Write("config/heronvale/tarnwick/rules.previous.trp", "TRP1 broken");
  auto before = snapshot(dir);
  auto r = Rollback(dir, trust);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "this file is not a signed Tarnwick rule pack");
  EXPECT_EQ(snapshot(dir), before);
}

TEST_F(StoreTest, ImportFailsWhenThePackCannotBeWritten) {
  tmp.Write("config/heronvale/tarnwick/rules.trp/blocker", "");  // a folder where the file belongs
  // A folder cannot be replaced by a file whatever rights the user has, so this fails for root
  // too, which a read-only folder would not.
  auto r = Import(dir, pack("2.0"), false, trust);
  EXPECT_FALSE(r);
}

// The server is a member, and each test gets a fresh fixture, so request counts start at zero in
// every test.
class UpdateTest : public StoreTest {
 protected:
  static constexpr std::string_view kPath = "/rules/tarnwick-rules-latest.trp";
  std::string url() const { return server.URL(kPath); }
  HTTPTestServer server;
};

TEST_F(UpdateTest, DownloadsAndInstalls) {
  std::string v2 = pack("2.0");
  server.Set(std::string(kPath), v2);
  auto r = Update(dir, url(), nullptr, trust);
  // The text after << is evaluated only when the check fails, which is when error is set, so error
  // is not dereferenced on success.
  EXPECT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.pack.Version, "2.0");
  EXPECT_EQ(read("rules.trp"), v2);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, kPath);
  EXPECT_EQ(reqs[0].Header("User-Agent"), "");  // no headers of our own

  // An older pack is refused; the pack in use stays.
  server.Set(std::string(kPath), pack("1.5"));
  auto older = Update(dir, url(), nullptr, trust);
  ASSERT_TRUE(older.error);
  EXPECT_EQ(older.error->message,
            "rule pack is older than the one installed; run rules rollback to use a signed older pack");
  // Update fills in the pack even when it reports an error, so a caller can go on with the rules
  // in use.
  EXPECT_EQ(older.pack.Version, "2.0");
}

TEST_F(UpdateTest, FailuresKeepThePackInUse) {
  ASSERT_TRUE(Import(dir, pack("2.0"), false, trust));
  std::string good = pack("3.0");

  // A body over 8 MiB is cut at the limit, which the length check then
  // catches; uncut, its length would match and only the signature fail.
  std::string huge(8 * 1024 * 1024 + 4096, 'x');
  huge.replace(0, 4, "TRP1");
  uint32_t len = static_cast<uint32_t>(huge.size() - 72);
  // Writes the body length at offset 68, lowest byte first. The size is 8392704, so len is
  // 8392632, or 0x800FB8, stored as B8 0F 80 00.
  for (int i = 0; i < 4; i++) huge[68 + i] = static_cast<char>(len >> (8 * i) & 0xff);

  // The 503 answer carries a valid newer pack, which shows that the status decides before the body
  // is looked at. The tampered one changes byte 100, past the first 72, so the length still
  // matches.
  struct Case {
    const char* name;
    HTTPTestServer::Answer answer;
    std::string want;
  } cases[] = {
      {"404", {404, "Not Found", "missing"}, "rule update returned 404 Not Found. Your installed rules keep working."},
      {"503", {503, "Service Unavailable", good},
       "rule update returned 503 Service Unavailable. Your installed rules keep working."},
      {"garbage", {200, "OK", "<html>maintenance</html>"}, "this file is not a signed Tarnwick rule pack"},
      {"tampered", {200, "OK", [&] { std::string t = good; t[100] ^= 1; return t; }()},
       "rule pack signature is not valid. The previous rules are still in use."},
      {"oversized", {200, "OK", huge}, "rule pack length does not match"},
      {"too new", {200, "OK", pack("4.0", {}, "9.0")},
       "rule pack needs engine 9.0 or newer. Your installed rules keep working."},
  };
  auto before = snapshot(dir);
  for (const auto& c : cases) {
    server.Set(std::string(kPath), c.answer);
    auto r = Update(dir, url(), nullptr, trust);
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(r.error->message, c.want) << c.name;
    EXPECT_EQ(r.pack.Version, "2.0") << c.name;
    EXPECT_EQ(snapshot(dir), before) << c.name;
  }
}

TEST_F(UpdateTest, SlowOrAbsentServer) {
  server.Set(std::string(kPath), HTTPTestServer::Answer{200, "OK", pack("2.0"), std::chrono::milliseconds(3000)});
  // The client gives up after 300 ms while the answer takes 3000 ms, so the test is quick and the
  // timeout is certain.
  util::HTTPClient quick(std::chrono::milliseconds(300));
  auto slow = Update(dir, url(), &quick, trust);
  ASSERT_TRUE(slow.error);
  // Only the fixed start and end are compared, since the reason in the brackets depends on how the
  // transfer failed.
  EXPECT_TRUE(slow.error->message.starts_with("rule update did not download (")) << slow.error->message;
  EXPECT_TRUE(slow.error->message.ends_with("). Your installed rules keep working.")) << slow.error->message;
  EXPECT_EQ(slow.pack.Version, "1.0.0");
  EXPECT_FALSE(std::filesystem::exists(file("rules.trp")));

  auto refused = Update(dir, HTTPTestServer::RefusingBase() + std::string(kPath), nullptr, trust);
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->message.starts_with("rule update did not download (")) << refused.error->message;
  EXPECT_EQ(refused.pack.Version, "1.0.0");
}

TEST_F(UpdateTest, OnlyHTTPSOrLoopbackIsFetched) {
  // Not fetched at all: the pack in use comes back without an error.
  for (const char* u : {"http://10.0.0.1/rules/tarnwick-rules-latest.trp", "http://127.example.net/x.trp",
                        "ftp://127.0.0.1/x.trp", "file:///etc/passwd", "not a url"}) {
    auto r = Update(dir, u, nullptr, trust);
    EXPECT_FALSE(r.error) << u << ": " << r.error->message;
    EXPECT_EQ(r.pack.Version, "1.0.0") << u;
  }
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://downloads.example/rules.trp", true}, {"HTTPS://downloads.example/x", true},
      {"http://127.0.0.1:8080/x", true},             {"http://127.1.2.3/x", true},
      {"http://localhost/x", true},                  {"http://LOCALHOST:9/x", true},
      {"http://127.0.0.1.example/x", false},         {"http://128.0.0.1/x", false},
      {"http://example.org/x", false},               {"ftp://127.0.0.1/x", false},
      {"http://user@10.0.0.1/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(util::FetchAllowed(c.url), c.allowed) << c.url;
}

class AutoUpdateTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    // A machine where the variable is already set to 1 would skip the requests that these tests
    // count.
    noUpdate_ = std::make_unique<testing::ScopedEnv>("TARNWICK_NO_RULES_UPDATE", nullptr);
  }
  void TearDown() override {
    noUpdate_.reset();
    UpdateTest::TearDown();
  }
  // Parsing stops at the newline. It throws when the file is missing or does not start with a
  // number, which fails the test.
  int64_t checked() const { return std::stoll(read("rules.checked")); }
  size_t requests() const { return server.Requests().size(); }

  std::unique_ptr<testing::ScopedEnv> noUpdate_;
};

TEST_F(AutoUpdateTest, AtMostOnceADayEvenWhenItFails) {
  int64_t now = util::Time::Now().sec;
  auto notice = MaybeAuto(dir, url(), trust);  // nothing served yet: 404
  EXPECT_EQ(notice, "rule update returned 404 Not Found. Your installed rules keep working.");
  EXPECT_EQ(requests(), 1u);
  // The failed attempt is recorded too; otherwise an unreachable server would be asked again on
  // every run. now was taken before the call, so the record cannot be smaller, and 60 seconds are
  // allowed for a slow run.
  EXPECT_GE(checked(), now);
  EXPECT_LE(checked(), now + 60);
  EXPECT_EQ(read("rules.checked"), std::to_string(checked()) + "\n");

  server.Set(std::string(kPath), pack("2.0"));
  // An empty notice means either a skipped check or a successful update, so the request count is
  // what tells them apart.
  EXPECT_EQ(MaybeAuto(dir, url(), trust), "");
  EXPECT_EQ(requests(), 1u);  // checked less than a day ago

  // One day and a minute ago, just past the limit, so the check runs again and installs 2.0.
  tmp.Write("config/heronvale/tarnwick/rules.checked", std::to_string(now - kDay - 60) + "\n");
  EXPECT_EQ(MaybeAuto(dir, url(), trust), "");
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(Load(dir, trust)->Version, "2.0");

  // A recorded time in the future counts as less than a day ago.
  tmp.Write("config/heronvale/tarnwick/rules.checked", std::to_string(now + 10 * kDay) + "\n");
  EXPECT_EQ(MaybeAuto(dir, url(), trust), "");
  EXPECT_EQ(requests(), 2u);

  // Something that is not a time does not stop the check.
  tmp.Write("config/heronvale/tarnwick/rules.checked", "soon\n");
  MaybeAuto(dir, url(), trust);
  EXPECT_EQ(requests(), 3u);
}

TEST_F(AutoUpdateTest, SwitchedOffOnlyByExactlyOne) {
  {
    testing::ScopedEnv off("TARNWICK_NO_RULES_UPDATE", "1");
    EXPECT_EQ(MaybeAuto(dir, url(), trust), "");
    EXPECT_EQ(requests(), 0u);
    // A switched-off check leaves no record, so turning it on again does not have to wait a day.
    EXPECT_FALSE(std::filesystem::exists(file("rules.checked")));
  }
  for (const char* v : {"true", "0", "1 ", ""}) {
    // Without this, the record left by the previous value would hold back the next request for a
    // day.
    std::filesystem::remove(file("rules.checked"));
    size_t before = requests();
    testing::ScopedEnv other("TARNWICK_NO_RULES_UPDATE", v);
    MaybeAuto(dir, url(), trust);
    EXPECT_EQ(requests(), before + 1) << "value " << v;
  }
}

TEST_F(AutoUpdateTest, UsesAShortTimeout) {
  // MaybeAuto takes no client, so its own time limit is under test: it must give up before the 6
  // seconds are over.
  server.Set(std::string(kPath), HTTPTestServer::Answer{200, "OK", pack("2.0"), std::chrono::milliseconds(6000)});
  auto notice = MaybeAuto(dir, url(), trust);
  EXPECT_TRUE(notice.starts_with("rule update did not download (")) << notice;
  EXPECT_EQ(Load(dir, trust)->Version, "1.0.0");
}

TEST_F(StoreTest, ClockNeverRunsBackwards) {
  // With no folder there is nowhere to keep a record, and the given time comes back as it is.
  EXPECT_EQ(NoteClock("", util::Time::Unix(5)), util::Time::Unix(5));

  util::Time t0 = util::Time::Unix(1800000000, 700000000);
  EXPECT_EQ(NoteClock(dir, t0), t0);
  // Only whole seconds are stored; the fraction survives in the returned time but not in the file.
  EXPECT_EQ(read("rules.clock"), "1800000000\n");
  EXPECT_EQ(modeOf(file("rules.clock")), 0600u);

  util::Time later = util::Time::Unix(1800000000 + 100 * kDay);
  EXPECT_EQ(NoteClock(dir, later), later);
  EXPECT_EQ(read("rules.clock"), std::to_string(later.sec) + "\n");

  // The system clock set back: the recorded time is used and kept.
  util::Time earlier = util::Time::Unix(1800000000 + 3 * kDay);
  EXPECT_EQ(NoteClock(dir, earlier), util::Time::Unix(later.sec));
  EXPECT_EQ(read("rules.clock"), std::to_string(later.sec) + "\n");

  // Within the same second is not "backwards".
  util::Time sameSecond = util::Time::Unix(later.sec, 5);
  // The comparison is by whole seconds: this time equals the record, so it is returned with its
  // own fraction.
  EXPECT_EQ(NoteClock(dir, sameSecond), sameSecond);

  tmp.Write("config/heronvale/tarnwick/rules.clock", "junk");
  // An unreadable record counts as none, so even an earlier time is accepted and written over it.
  EXPECT_EQ(NoteClock(dir, earlier), earlier);
  EXPECT_EQ(read("rules.clock"), std::to_string(earlier.sec) + "\n");
}

TEST(StaleWarningTest, ThresholdFromThePack) {
  const util::Time created = *parseDate("2026-01-01");
  auto at = [&](int64_t days, int64_t extraSec = 0) { return util::Time::Unix(created.sec + days * kDay + extraSec); };
  // Age counts whole days and the limit is inclusive: 29 days and 86399 seconds stay silent under
  // "30", while exactly 30 days warn. A missing table, "0" or "abc" falls back to 120 days. The
  // 20-digit value does not fit in 64 bits, yet 5000 days still warn. A creation date in the
  // future gives no warning.
  struct Case {
    const char* staleDays;  // nullptr: no table
    int64_t days;
    int64_t extraSec;
    std::string want;
  } cases[] = {
      {"30", 29, kDay - 1, ""},
      {"30", 30, 0, "Rules are 30 days old; run tarnwick rules update."},
      {"30", 45, 3600, "Rules are 45 days old; run tarnwick rules update."},
      {nullptr, 119, 0, ""},
      {nullptr, 120, 0, "Rules are 120 days old; run tarnwick rules update."},
      {"0", 119, 0, ""},
      {"0", 120, 0, "Rules are 120 days old; run tarnwick rules update."},
      {"-5", 31, 0, ""},
      {"abc", 119, 0, ""},
      {"abc", 121, 0, "Rules are 121 days old; run tarnwick rules update."},
      {"", 100, 0, ""},
      {"1", 1, 0, "Rules are 1 days old; run tarnwick rules update."},
      {"1", -3, 0, ""},
      {"99999999999999999999", 5000, 0, "Rules are 5000 days old; run tarnwick rules update."},
  };
  for (const auto& c : cases) {
    Pack p;
    p.Created = created;
    // A null entry leaves the table out, while "" stores an empty one, so both cases are covered.
    if (c.staleDays) p.Tables["stale_days"] = c.staleDays;
    EXPECT_EQ(StaleWarning(at(c.days, c.extraSec), p), c.want) << (c.staleDays ? c.staleDays : "none") << " " << c.days;
  }
  // A pack without a creation date has no age and never warns here, unlike one dated to second 0,
  // which counts as a real date.
  Pack undated;
  EXPECT_EQ(StaleWarning(at(1000), undated), "");
  // A zero time means now; a pack from 1970 is certainly stale.
  Pack ancient;
  ancient.Created = util::Time::Unix(0);
  EXPECT_TRUE(StaleWarning(util::Time{}, ancient).starts_with("Rules are ")) << StaleWarning(util::Time{}, ancient);
}

TEST_F(StoreTest, StalenessUsesTheNotedClock) {
  Pack p = MakePack("1", "2026-01-01", {{"stale_days", "30"}});
  util::Time late = util::Time::Unix(p.Created.sec + 40 * kDay);
  util::Time setBack = util::Time::Unix(p.Created.sec + 2 * kDay);
  NoteClock(dir, late);
  // The set-back clock alone would give an age of 2 days and no warning. NoteClock returns the
  // recorded day 40 instead, which is past the limit of 30.
  EXPECT_EQ(StaleWarning(NoteClock(dir, setBack), p), "Rules are 40 days old; run tarnwick rules update.");
}

}  // namespace
}  // namespace tarnwick::rules
