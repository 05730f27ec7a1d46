/*
 * Signs packs with keys made on the spot, opens them again and checks fields, byte layout and the
 * exact error messages. Valid packs come from SignPack; SignRawDoc wraps arbitrary payload text in
 * a correct frame and signature, to reach the checks that come after the signature. Open works
 * through magic, length, signature, payload, table hashes and date, and the tests depend on that
 * order. The remaining tests cover version order, dates, key settings and the pack built into the
 * program.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "rules/keys.hpp"
#include "rules/pack.hpp"
#include "rules/pack_fixtures.hpp"
#include "util/crypto.hpp"

namespace tarnwick::rules {
namespace {

using testing::MakePack;
using testing::SignPack;
using testing::SignRawDoc;
using testing::TestKey;

// Hex digest of a table's text, the form in which the manifest stores it under tables_sha256.
std::string sha(std::string_view s) { return util::HexEncode(util::SHA256(s)); }
std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so each char goes through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Sets every manifest field to something other than its default, so that a field lost on the way
// through Sign and Open shows up.
TEST(PackTest, SignedPackOpensWithEveryField) {
  TestKey key = TestKey::Make();
  Pack p = MakePack("2.1.0", "2026-03-04", {{"stale_days", "30"}, {"vlan.hop", "hop text"}}, "0.2.0");
  p.Sources = {{"oui", "2026-03", "2026-03-01", "ab12"}};
  p.Canaries = {"canary-1", "canary-2"};
  std::string file = SignPack(key, p);

  auto opened = Open(file, std::vector<std::string>{key.pub});
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->Version, "2.1.0");
  EXPECT_EQ(opened->MinEngine, "0.2.0");
  EXPECT_EQ(opened->CreatedText, "2026-03-04");
  EXPECT_EQ(opened->Created, util::Time::Unix(1772582400));  // 2026-03-04T00:00:00Z
  EXPECT_EQ(opened->Sources, p.Sources);
  EXPECT_EQ(opened->Tables, p.Tables);
  EXPECT_EQ(opened->Canaries, p.Canaries);
  // Raw keeps the complete file, header and signature included, not just the payload.
  EXPECT_EQ(opened->Raw, file);
  EXPECT_EQ(opened->Text(), "Rules last updated: 2026-03-04 (pack 2.1.0)");
  EXPECT_EQ(opened->Table("vlan.hop"), "hop text");
  // A table that the pack lacks reads as empty text and is not an error.
  EXPECT_EQ(opened->Table("vlan.dtp"), "");
}

TEST(PackTest, FileLayoutAndFileDoc) {
  TestKey key = TestKey::Make();
  // The tables are given as b, then a; the lookups below go by name, so their order in the file is
  // not fixed by this test.
  std::string file = SignPack(key, MakePack("1.2", "2026-01-02", {{"b", "two"}, {"a", "one"}}));
  ASSERT_GE(file.size(), kPackHeaderSize);
  EXPECT_EQ(file.substr(0, 4), "TRP1");
  uint32_t len = 0;
  // The layout is 4 bytes of magic, 64 of signature, 4 of length, then the payload from byte 72.
  // The length has its lowest byte first, so the loop runs from byte 71 down to 68: 2c 01 00 00
  // gives 0x12c, which is 300.
  for (int i = 3; i >= 0; i--) len = len << 8 | static_cast<uint8_t>(file[68 + i]);
  EXPECT_EQ(len, file.size() - 72);
  // The signature covers the payload as stored, still masked and compressed. It can therefore be
  // checked before anything is unpacked.
  EXPECT_TRUE(util::Ed25519Verify(key.pub, file.substr(72), file.substr(4, 64)));

  std::string doc = testing::PackPayload(file);
  // ordered_json keeps the keys as they stand in the file; the plain json type would sort them and
  // hide a changed order.
  auto j = nlohmann::ordered_json::parse(doc);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"manifest", "tables", "canaries", "order"}));
  EXPECT_EQ(j["order"], nlohmann::json::parse(R"(["tables","canaries","manifest"])"));
  std::vector<std::string> manifestKeys;
  for (const auto& [k, v] : j["manifest"].items()) manifestKeys.push_back(k);
  EXPECT_EQ(manifestKeys,
            (std::vector<std::string>{"pack_version", "min_engine", "created", "sources", "tables_sha256"}));
  EXPECT_EQ(j["manifest"]["min_engine"], "0.1.0");  // default when not given
  EXPECT_EQ(j["manifest"]["created"], "2026-01-02");
  EXPECT_EQ(j["manifest"]["tables_sha256"]["a"], sha("one"));
  EXPECT_EQ(j["manifest"]["tables_sha256"]["b"], sha("two"));
  EXPECT_EQ(j["tables"]["a"], "one");
  // Compact JSON: no blank outside strings.
  EXPECT_EQ(doc.find(": "), std::string::npos);
}

// A pack without tables must still contain {} and not null or a missing key.
TEST(PackTest, EmptyTablesAreWrittenAsAnObject) {
  TestKey key = TestKey::Make();
  auto j = nlohmann::json::parse(testing::PackPayload(SignPack(key, MakePack("1", "2026-01-02"))));
  EXPECT_TRUE(j["tables"].is_object());
  EXPECT_TRUE(j["tables"].empty());
}

// Sign takes 64 bytes, the seed followed by its public key. One byte less and the seed alone are
// both refused, as is a pack without a version or a date.
TEST(PackTest, SignRefusesBadKeysAndMissingFields) {
  TestKey key = TestKey::Make();
  Pack good = MakePack("1.0", "2026-01-01");
  EXPECT_EQ(Sign(key.priv().substr(0, 63), good).error().message, "rule pack key is not valid");
  EXPECT_EQ(Sign(key.seed, good).error().message, "rule pack key is not valid");
  // A seed with someone else's public key would sign packs nobody can verify.
  EXPECT_EQ(Sign(key.seed + TestKey::Make().pub, good).error().message, "rule pack key is not valid");

  Pack noVersion = good;
  noVersion.Version.clear();
  EXPECT_EQ(Sign(key.priv(), noVersion).error().message, "rule pack needs a version and a created date");
  Pack noDate = good;
  noDate.Created = {};
  EXPECT_EQ(Sign(key.priv(), noDate).error().message, "rule pack needs a version and a created date");
}

TEST(PackTest, OpenTriesEachKeyInOrder) {
  TestKey a = TestKey::Make(), b = TestKey::Make(), c = TestKey::Make();
  // Signed with b, which stands second in the first list below, so a mismatch with the first key
  // must not end the search.
  std::string file = SignPack(b, MakePack("1", "2026-01-01"));
  EXPECT_TRUE(Open(file, std::vector<std::string>{a.pub, b.pub}));
  EXPECT_TRUE(Open(file, std::vector<std::string>{b.pub}));
  auto foreign = Open(file, std::vector<std::string>{a.pub, c.pub});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "rule pack signature is not valid. The previous rules are still in use.");
}

// Each input breaks one step while the steps before it still hold, so the message tells which
// check refused it. Inputs with two faults, such as the cut and foreign one, show which check
// comes first.
TEST(PackTest, OpenChecksInOrder) {
  TestKey key = TestKey::Make();
  std::vector<std::string> keys{key.pub};
  std::string good = SignPack(key, MakePack("1.0", "2026-01-01", {{"t", "content"}}));

  const std::string notPack = "this file is not a signed Tarnwick rule pack";
  const std::string badLength = "rule pack length does not match";
  const std::string badSig = "rule pack signature is not valid. The previous rules are still in use.";
  const std::string unreadable = "rule pack could not be read. The previous rules are still in use.";
  const std::string modified = "rule pack table was modified. The previous rules are still in use.";
  const std::string noDate = "rule pack has no created date";

  std::string flipped = good;
  // Byte 80 lies in the payload, eight bytes past the 72-byte header, so magic and length stay
  // right and only the signature fails.
  flipped[80] ^= 1;
  std::string badMagic = good;
  badMagic[3] = '2';
  std::string shortLength = good;
  // Changes the lowest byte of the length field only; the file keeps its size, so the two no
  // longer agree.
  shortLength[68] = static_cast<char>(shortLength[68] - 1);
  // Cut and wrongly signed: the length check comes before the signature.
  std::string cutAndForeign = SignPack(TestKey::Make(), MakePack("1.0", "2026-01-01"));
  cutAndForeign.pop_back();

  // The first inputs sit on either side of the header size: 71 bytes are too few, and 72 zero
  // bytes are enough but lack the magic. The raw documents at the end are properly signed, so they
  // get past the signature and fail on their content. A date must be a real calendar day without a
  // time, which rules out 2026-02-30.
  struct Case {
    const char* name;
    std::string data;
    std::string want;
  } cases[] = {
      {"empty", "", notPack},
      {"71 bytes", good.substr(0, 71), notPack},
      {"72 bytes of zero", std::string(72, '\0'), notPack},
      {"wrong magic", badMagic, notPack},
      {"byte appended", good + "x", badLength},
      {"byte cut", good.substr(0, good.size() - 1), badLength},
      {"length field", shortLength, badLength},
      {"cut and foreign", cutAndForeign, badLength},
      {"payload byte changed", flipped, badSig},
      {"signature changed", [&] { std::string s = good; s[10] ^= 0x40; return s; }(), badSig},
      {"not JSON", SignRawDoc(key, "not json"), unreadable},
      {"JSON array", SignRawDoc(key, "[1,2]"), unreadable},
      {"table of wrong type", SignRawDoc(key, R"({"manifest":{"created":"2026-01-01"},"tables":{"a":1}})"), unreadable},
      {"trailing bytes after JSON", SignRawDoc(key, R"({"manifest":{"created":"2026-01-01"}} x)"), unreadable},
      {"table changed after hashing",
       SignRawDoc(key, R"({"manifest":{"pack_version":"1","created":"2026-01-01","tables_sha256":{"t":")" +
                           sha("content") + R"("}},"tables":{"t":"changed"}})"),
       modified},
      {"created missing", SignRawDoc(key, R"({"manifest":{"pack_version":"1"},"tables":{}})"), noDate},
      {"created not a date", SignRawDoc(key, R"({"manifest":{"pack_version":"1","created":"2026-02-30"}})"), noDate},
      {"created with time", SignRawDoc(key, R"({"manifest":{"pack_version":"1","created":"2026-01-01T00:00:00Z"}})"),
       noDate},
  };
  for (const auto& c : cases) {
    auto r = Open(c.data, keys);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.want) << c.name;
  }

  // A signed payload that is not gzip once unmasked.
  std::string raw = "TRP1" + *util::Ed25519Sign(key.seed, "plain bytes") + std::string("\x0b\0\0\0", 4) + "plain bytes";
  // The length bytes give 0x0b, the 11 characters of "plain bytes", and the signature is made over
  // that text. Unpacking is the first step that can fail.
  auto notGzip = Open(raw, keys);
  ASSERT_FALSE(notGzip);
  EXPECT_EQ(notGzip.error().message, unreadable);
}

TEST(PackTest, TableHashesAreCheckedOnlyWhereGiven) {
  TestKey key = TestKey::Make();
  std::vector<std::string> keys{key.pub};
  // No entry, an empty entry, and an upper-case entry are all accepted.
  std::string doc = R"({"manifest":{"pack_version":"3","created":"2026-05-06","tables_sha256":{"empty":"","upper":")" +
                    upper(sha("U")) + R"("}},"tables":{"free":"anything","empty":"x","upper":"U"}})";
  // Only a hash that is present and not empty is compared, and letter case does not matter in it.
  auto p = Open(SignRawDoc(key, doc), keys);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->Tables.at("free"), "anything");
  EXPECT_EQ(p->Tables.at("upper"), "U");
  // The default of 0.1.0 is written by Sign; Open does not fill it in for a document that lacks
  // the field.
  EXPECT_TRUE(p->MinEngine.empty());
}

// Parts compare as numbers, so 1.10 comes after 1.9, and missing parts count as zero. Characters
// that are no digits drop out: "3-beta4" reads as 34, and "1.x.3" equals "1.3" because the part x
// disappears altogether. Equal versions are listed both ways round, since neither may be less. The
// longest numbers exceed 64 bits and must still compare sensibly.
TEST(PackTest, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"1.10", "1.9", false},   {"1.9", "1.10", true},    {"2", "2.0.0", false},      {"2.0.0", "2", false},
      {"1.x.3", "1.3", false},  {"1.3", "1.x.3", false},  {"1.x.3", "1.4", true},     {"1.2.3-beta4", "1.2.34", false},
      {"1.2.34", "1.2.3-beta4", false}, {"1.2.3-beta4", "1.2.35", true}, {"0.3.2", "9.0", true}, {"9.0", "0.3.2", false},
      {"", "0.0.1", true},      {"", "", false},          {"1.01", "1.1", false},     {"1.1", "1.02", true},
      {"99999999999999999999999.1", "99999999999999999999999.2", true},
      {"99999999999999999999999", "9999999999999999999999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(versionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(PackTest, DatesAreCalendarDays) {
  EXPECT_EQ(parseDate("1970-01-01")->sec, 0);
  // A leap day: 19782 days after 1970-01-01, times 86400 seconds.
  EXPECT_EQ(parseDate("2024-02-29")->sec, 1709164800);
  // Besides impossible days this rules out missing leading zeros, other separators and trailing
  // blanks, so a date has one accepted spelling.
  for (const char* bad : {"2023-02-29", "2026-13-01", "2026-1-01", "26-01-01", "2026/01/01", "2026-01-01 ", ""})
    EXPECT_FALSE(parseDate(bad)) << bad;
  // One hour past midnight still formats as the same day; the time of day is dropped.
  EXPECT_EQ(formatDate(util::Time::Unix(1709164800 + 3600)), "2024-02-29");
}

TEST(PackTest, VerifyKeySettings) {
  // The 64 hex digits mix upper and lower case and must decode to 32 bytes.
  const std::string_view good[] = {std::string_view("00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF")};
  auto keys = parseVerifyKeys(good);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ(keys->front().size(), 32u);
  for (std::string_view bad : {std::string_view(""), std::string_view("0011"),
                               std::string_view("zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"),
                               std::string_view("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff00")}) {
    // The bad entry stands after a good one, which shows that a single bad key fails the whole
    // list instead of being skipped.
    const std::string_view list[] = {good[0], bad};
    auto r = parseVerifyKeys(list);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "rule pack public key is not 32 bytes of hex");
  }
}

// Uses the pack and keys compiled into the program, not test keys, so replacing one without the
// other fails here.
TEST(PackTest, BuiltinPackVerifiesWithTheBuiltKeys) {
  ASSERT_EQ(VerifyKeys().size(), 2u);
  auto p = Open(BuiltinPack(), VerifyKeys());
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_FALSE(p->Version.empty());
  // The built-in pack must not ask for a newer engine than the one it ships with.
  EXPECT_FALSE(engineOlder(*p));
  // Table values are text even when they hold a number.
  EXPECT_EQ(p->Table("stale_days"), "120");
  for (const char* t : {"vlan.stripped", "vlan.priority", "vlan.same_mac", "vlan.hop", "vlan.dtp", "vlan.native",
                        "vlan.dhcp"})
    EXPECT_FALSE(p->Table(t).empty()) << t;
  EXPECT_EQ(Endpoint().substr(0, 8), "https://");
  EXPECT_TRUE(Endpoint().ends_with("/rules/tarnwick-rules-latest.trp"));
}

}  // namespace
}  // namespace tarnwick::rules
