/*
 * Checks how MAC addresses and bare prefixes become vendor names, from registry CSV text to the
 * cache file on disk. The table tests build their own table and query it with labelWith for raw
 * bytes or lookupWith for text, or turn it into bytes and back. The MacStoreTest cases use the one
 * table shared by the process: SaveCache writes the file and replaces that table, Lookup and Label
 * read it, and resetTable sends the next lookup back to the file, so the order of their steps
 * matters.
 */
#include "mac/mac.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <random>
#include <filesystem>
#include <thread>

#include "mac/registry_csv.hpp"
#include "support/cli_runner.hpp"
#include "support/tempdir.hpp"
#include "util/gzip.hpp"
#include "util/io.hpp"

namespace tarnwick::mac {
namespace {

using testing::kCIDCSV;
using testing::kMALCSV;
using testing::kMAMCSV;
using testing::kMASCSV;

// Lowest byte first, whatever the byte order of the machine: 0x001B63 becomes 63 1b 00 00.
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(v >> (8 * i) & 0xff));
  return s;
}
std::string le64(uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); }
// Builds one 16-byte record by hand: the prefix length in bits, three zero bytes, the prefix in
// eight bytes and the name in four. The name is an offset into the name pool.
std::string record(uint8_t bits, uint64_t prefix, uint32_t name) {
  return std::string(1, static_cast<char>(bits)) + std::string(3, '\0') + le64(prefix) + le32(name);
}

// ASSERT_TRUE needs a function that returns nothing, so a failure is only noted here. The empty
// table then lets the caller's own checks fail instead of reading a value that is not there.
table registryTable() {
  auto t = fromCSV(kMALCSV, kMAMCSV, kMASCSV, kCIDCSV);
  EXPECT_TRUE(t) << t.error().message;
  return t ? *t : table{};
}

// Two bits of the first byte decide before any lookup: 0x01 marks a group address and 0x02 a local
// one. ff has both set and is expected as multicast, so the group bit has to be tested first.
// Three raw bytes are no address here; bare prefixes belong to lookupWith.
TEST(MacLabelTest, AddressesWithoutAVendor) {
  table t = registryTable();
  struct Case {
    std::vector<uint8_t> addr;
    std::string mac, kind, vendor;
  } cases[] = {
      {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, "01:00:5e:00:00:01", "multicast", "multicast/broadcast, no vendor"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "ff:ff:ff:ff:ff:ff", "multicast", "multicast/broadcast, no vendor"},
      {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, "02:00:00:00:00:01", "local", "randomized/local, no vendor"},
      // A registered prefix with the local bit set is still never looked up.
      {{0x02, 0x1b, 0x63, 0x00, 0x00, 0x01}, "02:1b:63:00:00:01", "local", "randomized/local, no vendor"},
      {{0x00, 0x1b, 0x63}, "", "none", "not a MAC"},
  };
  for (const auto& c : cases) {
    Result r = labelWith(&t, c.addr);
    EXPECT_EQ(r.MAC, c.mac);
    EXPECT_EQ(r.Kind, c.kind) << c.mac;
    EXPECT_EQ(r.Vendor, c.vendor) << c.mac;
    EXPECT_FALSE(r.Found) << c.mac;
    EXPECT_EQ(r.Source, "none") << c.mac;
    EXPECT_EQ(r.Bits, 0) << c.mac;
  }
  // A null table is allowed. With a null or an empty table the answer is "vendor unknown", which
  // keeps having no data apart from "no vendor registered", the answer of a filled table without a
  // match.
  const uint8_t unicast[] = {0x00, 0x1b, 0x63, 0x84, 0x45, 0xe6};
  Result noTable = labelWith(nullptr, unicast);
  EXPECT_EQ(noTable.Vendor, "vendor unknown");
  EXPECT_EQ(noTable.Kind, "none");
  EXPECT_EQ(noTable.Source, "none");
  EXPECT_FALSE(noTable.Found);
  table empty;
  EXPECT_EQ(labelWith(&empty, unicast).Vendor, "vendor unknown");
}

// 00:50:c2:12:3a:bc has 0x0050C2123 as its top 36 bits, which is registered, so the small block
// wins over 0x0050C2 at 24 bits. With 12:4a the top 36 bits are 0x0050C2124, which is not, and the
// 24-bit owner answers. The same goes for 0x001BC50 and 0x001BC51 at 28 bits.
TEST(MacLabelTest, LongestPrefixWins) {
  table t = registryTable();
  struct Case {
    std::vector<uint8_t> addr;
    bool found;
    std::string kind, vendor;
    int bits;
  } cases[] = {
      {{0x00, 0x1b, 0x63, 0x84, 0x45, 0xe6}, true, "mal", "Apple Inc.", 24},
      {{0x00, 0x50, 0xc2, 0x12, 0x3a, 0xbc}, true, "mas", "Small Block GmbH", 36},
      {{0x00, 0x50, 0xc2, 0x12, 0x4a, 0xbc}, true, "mal", "IEEE Registration Authority", 24},
      {{0x00, 0x1b, 0xc5, 0x01, 0x23, 0x45}, true, "mam", "Medium Block Ltd", 28},
      {{0x00, 0x1b, 0xc5, 0x11, 0x23, 0x45}, true, "mal", "IEEE Registration Authority", 24},
      {{0x00, 0x00, 0x0c, 0x07, 0xac, 0x01}, true, "mal", "Cisco Systems, Inc", 24},
      {{0xac, 0xde, 0x48, 0x00, 0x11, 0x22}, true, "mal", "registered, owner private", 24},
      {{0x70, 0xb3, 0xd5, 0xff, 0xf0, 0x01}, true, "mas", "registered, owner private", 36},
      {{0x08, 0x00, 0x27, 0x12, 0x34, 0x56}, true, "mal", "PCS Systemtechnik GmbH", 24},
      {{0x00, 0xe0, 0x4c, 0x68, 0x00, 0x01}, true, "mal", "REALTEK SEMICONDUCTOR CORP.", 24},
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, false, "none", "no vendor registered", 0},
  };
  for (const auto& c : cases) {
    Result r = labelWith(&t, c.addr);
    EXPECT_EQ(r.Found, c.found) << r.MAC;
    EXPECT_EQ(r.Kind, c.kind) << r.MAC;
    EXPECT_EQ(r.Vendor, c.vendor) << r.MAC;
    EXPECT_EQ(r.Bits, c.bits) << r.MAC;
    EXPECT_EQ(r.Source, "downloaded") << r.MAC;
  }
}

// Lookups in a frozen table give what the maps gave, for every entry, its
// neighbours and addresses that hit a longer prefix's block but not it.
TEST(MacLabelTest, AFrozenTableAnswersAsItsMaps) {
  std::mt19937_64 rng(11);
  table maps;
  maps.source = "cached";
  // The length 10 is needed for the third name, since the bare literal would stop at the zero
  // byte. The empty name checks that a blank owner is not taken for a miss.
  const std::vector<std::string> names = {"Apple, Inc.", "", std::string("nul\0inside", 10), "IEEE Registration Authority",
                                          "x", "A much longer organisation name that no small string holds"};
  std::vector<std::pair<int, uint64_t>> keys;
  for (int bits : {24, 28, 36})
    for (int i = 0; i < 300; i++) {
      uint64_t prefix = rng() >> (64 - bits);
      if (i % 7 == 0) prefix &= ~uint64_t(0xff);  // some share their first bytes
      maps.byBits[bits][prefix] = names[rng() % names.size()];
      keys.emplace_back(bits, prefix);
    }
  for (int i = 0; i < 100; i++) maps.cid[uint32_t(rng() >> 40)] = names[rng() % names.size()];
  table frozen = maps;
  frozen.freeze();

  // Puts the prefix at the top of a 48-bit address and splits it highest byte first: 24 bits of
  // 0x001B63 give 00 1b 63 00 00 00.
  auto addrOf = [](int bits, uint64_t prefix) {
    uint64_t a = prefix << (48 - bits);
    std::vector<uint8_t> out;
    for (int i = 5; i >= 0; i--) out.push_back(uint8_t(a >> (8 * i)));
    // Addresses with either bit set are labelled without a lookup and would test nothing. The
    // change can move an address off its prefix, which is why vendor is also asked directly with
    // the unchanged prefix.
    out[0] &= 0xfc;  // unicast, globally administered
    return out;
  };
  // The values beside a key are usually misses, and a miss has to match too. For prefix 0, prefix
  // - 1 wraps to the largest 64-bit number.
  for (const auto& [bits, prefix] : keys)
    for (uint64_t p : {prefix - 1, prefix, prefix + 1}) {
      EXPECT_EQ(frozen.vendor(bits, p), maps.vendor(bits, p)) << bits << " " << p;
      auto addr = addrOf(bits, p);
      EXPECT_EQ(labelWith(&frozen, addr), labelWith(&maps, addr)) << bits << " " << p;
    }
  EXPECT_EQ(frozen.vendor(32, keys.front().second), std::nullopt);
  for (const auto& [id, name] : maps.cid) {
    // Comparing with a filled optional matters for the empty name, which must come back as present
    // and blank.
    EXPECT_EQ(frozen.cidVendor(id), std::optional<std::string_view>(name));
    EXPECT_EQ(frozen.cidVendor(id + 1), maps.cidVendor(id + 1));
    char text[16];
    std::snprintf(text, sizeof text, "%06x", id);
    EXPECT_EQ(lookupWith(&frozen, text), lookupWith(&maps, text)) << text;
  }
}

// The number of hex digits left after trimming and dropping separators decides: 12, 16 or 40 make
// an address, reported in lower case with colons, and 6 make a bare prefix, reported in upper case
// without them. Other counts, such as 10 or 14, are not a MAC. 0A1B2C has the local bit set, yet
// as a bare prefix it is still found among the company IDs, while 01005E is stopped by its group
// bit.
TEST(MacLookupTest, TextForms) {
  table t = registryTable();
  struct Case {
    const char* text;
    std::string mac, kind, vendor;
    bool found;
    int bits;
  } cases[] = {
      {"00:1B:63:84:45:E6", "00:1b:63:84:45:e6", "mal", "Apple Inc.", true, 24},
      {"00-1b-63-84-45-e6", "00:1b:63:84:45:e6", "mal", "Apple Inc.", true, 24},
      {"001b.6384.45e6", "00:1b:63:84:45:e6", "mal", "Apple Inc.", true, 24},
      {"001B638445E6", "00:1b:63:84:45:e6", "mal", "Apple Inc.", true, 24},
      {"001b6384-45:e6", "00:1b:63:84:45:e6", "mal", "Apple Inc.", true, 24},
      {"  00:1b:63:84:45:e6\t", "00:1b:63:84:45:e6", "mal", "Apple Inc.", true, 24},
      // EUI-64 and 20-byte forms: the first six bytes count.
      {"00:1b:63:84:45:e6:ff:fe", "00:1b:63:84:45:e6", "mal", "Apple Inc.", true, 24},
      {"0050.c212.3abc.0000", "00:50:c2:12:3a:bc", "mas", "Small Block GmbH", true, 36},
      {"00:50:c2:12:3a:bc:00:00:00:00:00:00:00:00:00:00:00:00:00:00", "00:50:c2:12:3a:bc", "mas", "Small Block GmbH",
       true, 36},
      // Bare 24-bit prefixes.
      {"00-1B-63", "001B63", "mal", "Apple Inc.", true, 24},
      {"001b63", "001B63", "mal", "Apple Inc.", true, 24},
      {"0x001b63", "001B63", "mal", "Apple Inc.", true, 24},
      {"0X00:1B:63", "001B63", "mal", "Apple Inc.", true, 24},
      {"0A-1B-2C", "0A1B2C", "cid", "Company ID Holder", true, 24},
      {"001122", "001122", "none", "no vendor registered", false, 0},
      {"01005E", "01005E", "multicast", "multicast/broadcast, no vendor", false, 0},
      // Not addresses: the trimmed word comes back.
      {" nothing ", "nothing", "none", "not a MAC", false, 0},
      {"00:1b:63:84:45", "00:1b:63:84:45", "none", "not a MAC", false, 0},
      {"00:1b:63:84:45:e6:11", "00:1b:63:84:45:e6:11", "none", "not a MAC", false, 0},
      {"00:1b-63:84:45:e6", "00:1b:63:84:45:e6", "mal", "Apple Inc.", true, 24},  // 12 digits once separators go
      {"GG1B63", "GG1B63", "none", "not a MAC", false, 0},
      {"", "", "none", "not a MAC", false, 0},
  };
  for (const auto& c : cases) {
    Result r = lookupWith(&t, c.text);
    EXPECT_EQ(r.MAC, c.mac) << c.text;
    EXPECT_EQ(r.Kind, c.kind) << c.text;
    EXPECT_EQ(r.Vendor, c.vendor) << c.text;
    EXPECT_EQ(r.Found, c.found) << c.text;
    EXPECT_EQ(r.Bits, c.bits) << c.text;
  }
  Result cid = lookupWith(&t, "0a1b2c");
  EXPECT_EQ(cid.Source, "downloaded");
  // Without a table a bare prefix is unknown, and nothing is found.
  Result none = lookupWith(nullptr, "00-1B-63");
  EXPECT_EQ(none.Vendor, "vendor unknown");
  EXPECT_EQ(none.MAC, "001B63");
  EXPECT_FALSE(none.Found);
}

// Rows may differ in width, blank lines give no row, and a carriage return before a line feed goes
// away even inside quotes. A quote opens a quoted field only at the start of the field; a stray
// one elsewhere is kept as text, and a field left open runs to the end of the input.
TEST(MacCSVTest, LenientReader) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::string body;
    Rows want;
  } cases[] = {
      {"plain", "a,b,c\n1,2\n", {{"a", "b", "c"}, {"1", "2"}}},
      {"no final newline", "a,b", {{"a", "b"}}},
      {"crlf and empty lines", "a,b\r\n\r\n\nc\r\n", {{"a", "b"}, {"c"}}},
      {"trailing cr at end", "a,b\r", {{"a", "b"}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"quoted comma", "x,\"a, b\",y\n", {{"x", "a, b", "y"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",z\n", {{"say \"hi\"", "z"}}},
      {"newline in quotes", "\"line1\nline2\",z\nnext\n", {{"line1\nline2", "z"}, {"next"}}},
      {"crlf in quotes", "\"a\r\nb\"\r\n", {{"a\nb"}}},
      {"bare quote in field", "ab\"c,d\n", {{"ab\"c", "d"}}},
      {"stray quote inside quotes", "\"a\"b\",c\n", {{"a\"b", "c"}}},
      {"unterminated quote", "x,\"open\nrest", {{"x", "open\nrest"}}},
      {"spaces kept", " a , b \n", {{" a ", " b "}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(readCSV(c.body), c.want) << c.name;
}

TEST(MacCSVTest, RegistryRows) {
  table t = registryTable();
  EXPECT_EQ(t.source, "downloaded");
  // Eight rows of the file are usable, but 00E04C occurs twice and the later row replaces the
  // earlier, which leaves 7 entries.
  const auto& mal = t.byBits.at(24);
  EXPECT_EQ(mal.size(), 7u);  // bad hex, 5 and 8 digits, the short row and the header are skipped
  EXPECT_EQ(mal.at(0x080027), "PCS Systemtechnik GmbH");
  EXPECT_EQ(mal.at(0xACDE48), "registered, owner private");
  EXPECT_EQ(mal.at(0x00E04C), "REALTEK SEMICONDUCTOR CORP.");
  EXPECT_EQ(t.byBits.size(), 3u);  // no other prefix lengths
  EXPECT_EQ(t.byBits.at(28).size(), 1u);
  EXPECT_EQ(t.byBits.at(28).at(0x001BC50), "Medium Block Ltd");
  EXPECT_EQ(t.byBits.at(36).size(), 2u);
  EXPECT_EQ(t.byBits.at(36).at(0x0050C2123ull), "Small Block GmbH");
  EXPECT_EQ(t.cid.size(), 1u);
  EXPECT_EQ(t.cid.at(0x0A1B2C), "Company ID Holder");

  // The length of the assignment decides the prefix length, whatever file it is in.
  auto mixed = fromCSV(kMALCSV, "", "Registry,Assignment,Organization Name\nMA-S,AABBCC,Six In The Small File\n", "");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->byBits.at(24).at(0xAABBCC), "Six In The Small File");
  // at throws for a missing key, so this also requires a map for 36 bits to exist when it has no
  // rows.
  EXPECT_TRUE(mixed->byBits.at(36).empty());
  EXPECT_TRUE(mixed->cid.empty());
}

TEST(MacCSVTest, NoMALAssignments) {
  for (const std::string& mal : {std::string(), std::string("Registry,Assignment,Organization Name\n"),
                                 std::string("Registry,Assignment,Organization Name\nMA-L,XYZ,Bad\n")}) {
    auto t = fromCSV(mal, kMAMCSV, kMASCSV, kCIDCSV);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, "OUI CSV had no MA-L assignments");
  }
}

TEST(MacCacheTest, RawTableLayout) {
  table t;
  t.source = "downloaded";
  t.byBits[24] = {{0x001B63, "A"}, {0x000001, "B"}};
  t.byBits[36] = {{0x0050C2123ull, "A"}};
  t.cid = {{0x0A1B2C, "C"}, {0x000002, "B"}};
  // Records are sorted by length and then prefix, and a name enters the pool at its first use.
  // 000001 puts B at 0, 001B63 puts A at 2, the 36-bit record reuses A at 2, company ID 000002
  // reuses B at 0, and C lands at 4. The company IDs follow the pool as a count and pairs of
  // number and offset.
  std::string want = le32(3) + record(24, 0x000001, 0) + record(24, 0x001B63, 2) + record(36, 0x0050C2123ull, 2) +
                     le32(6) + std::string("B\0A\0C\0", 6) + le32(2) + le32(0x000002) + le32(0) + le32(0x0A1B2C) +
                     le32(4);
  EXPECT_EQ(encodeRaw(t), want);

  auto back = parseRaw(want);
  ASSERT_TRUE(back) << back.error().message;
  // The source is not part of the bytes; parsing sets it to cached.
  EXPECT_EQ(back->source, "cached");
  EXPECT_EQ(back->byBits, t.byBits);
  EXPECT_EQ(back->cid, t.cid);

  std::string file = encodeCache(t);
  EXPECT_EQ(file.substr(0, 4), "TSOC");
  EXPECT_EQ(*util::Gunzip(file.substr(4)), want);
  auto decoded = decodeCache(file);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->byBits, t.byBits);
}

// Damage in the records or the name pool is an error, but missing or cut company IDs are accepted,
// which leaves the vendors usable.
TEST(MacCacheTest, DamagedRawTables) {
  std::string head = le32(1) + record(24, 0x001B63, 0);
  struct Case {
    const char* name;
    std::string raw;
    std::string want;  // empty: parses
  } cases[] = {
      {"nothing", "", "vendor table is empty"},
      {"three bytes", "abc", "vendor table is empty"},
      {"record cut", le32(2) + record(24, 1, 0) + "x", "vendor table is truncated"},
      {"count far too big", le32(0xffffffff), "vendor table is truncated"},
      {"no pool length", head, "vendor table is truncated"},
      {"pool cut", head + le32(10) + "Apple", "vendor table names are truncated"},
      {"no CID count", head + le32(6) + std::string("Apple\0", 6), ""},
      {"partial CID entry", head + le32(6) + std::string("Apple\0", 6) + le32(3) + le32(5) + le32(0) + "abc", ""},
  };
  for (const auto& c : cases) {
    auto r = parseRaw(c.raw);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->byBits.at(24).at(0x001B63), "Apple") << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.want) << c.name;
    }
  }
  auto partial = parseRaw(head + le32(6) + std::string("Apple\0", 6) + le32(3) + le32(5) + le32(0) + "abc");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->cid.size(), 1u);  // the rest is ignored
  EXPECT_EQ(partial->cid.at(5), "Apple");

  // Names end at a zero byte or the end of the pool; an offset past the pool is empty.
  auto names = parseRaw(le32(3) + record(24, 1, 2) + record(24, 2, 6) + record(28, 3, 99) + le32(6) +
                        std::string("ab\0cdef", 7).substr(0, 6));
  ASSERT_TRUE(names);
  // The pool is ab, a zero byte, then cde. Offset 2 points at the zero byte, 6 at the end and 99
  // beyond it.
  EXPECT_EQ(names->byBits.at(24).at(1), "");
  EXPECT_EQ(names->byBits.at(24).at(2), "");
  EXPECT_EQ(names->byBits.at(28).at(3), "");
  auto tail = parseRaw(le32(1) + record(24, 1, 3) + le32(6) + std::string("ab\0cde", 6));
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->byBits.at(24).at(1), "cde");

  for (std::string bad : {std::string(), std::string("TSOC"), std::string("TSOC\x1f"), std::string("OCST\x1f\x8b....")}) {
    auto r = decodeCache(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "vendor cache is not a Tarnwick cache");
  }
  EXPECT_FALSE(decodeCache("TSOC not gzip at all"));
}

// The vendor table of the process, with the configuration folder in a
// temporary place.
class MacStoreTest : public ::testing::Test {
 protected:
  // Sets the mask to 022 so that the file mode checked later does not depend on the shell that
  // started the tests.
  void SetUp() override {
    oldMask_ = ::umask(022);
    // The machine's own copy of the registry must not stand in for the
    // tables these tests build.
    systemDir_ = SystemRegistryDir();
    setSystemRegistryDir(tmp.Path("ieee-data"));
  }
  void TearDown() override {
    setSystemRegistryDir(systemDir_);
    ::umask(oldMask_);
  }
  std::string systemDir_;
  std::string cachePath() const { return tmp.Path("config/heronvale/oui.cache"); }
  std::string cacheBytes() const {
    auto d = util::ReadFile(cachePath());
    return d ? *d : std::string();
  }

  // tmp has to stay above config: members are built in order of declaration, and config takes its
  // path from tmp.
  testing::TempDir tmp;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", tmp.Path("config").c_str()};
  mode_t oldMask_ = 022;
};

TEST_F(MacStoreTest, BeforeAndAfterAnUpdate) {
  // Stops here if the cache path is not in the temporary folder, before a save could replace the
  // user's own cache.
  ASSERT_EQ(*cacheFile(), cachePath());
  EXPECT_TRUE(Load());
  Result before = Lookup("00:1b:63:84:45:e6");
  EXPECT_EQ(before.Vendor, "vendor unknown");
  EXPECT_EQ(before.Source, "none");
  EXPECT_FALSE(before.Found);

  ASSERT_TRUE(SaveCache(kMALCSV, kMAMCSV, kMASCSV, kCIDCSV));
  // The source says downloaded because SaveCache has put the new table into use itself; the file
  // has not been read back yet.
  Result after = Lookup("00:1b:63:84:45:e6");
  EXPECT_EQ(after.Vendor, "Apple Inc.");
  EXPECT_EQ(after.Source, "downloaded");
  const uint8_t addr[] = {0x00, 0x50, 0xc2, 0x12, 0x3a, 0xbc};
  EXPECT_EQ(Label(addr).Vendor, "Small Block GmbH");

  std::string bytes = cacheBytes();
  EXPECT_EQ(bytes.substr(0, 4), "TSOC");
  struct stat st {};
  ASSERT_EQ(::stat(cachePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(std::filesystem::exists(cachePath() + ".tmp"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path("config/heronvale")), {}), 1);

  // A new process reads the cache.
  resetTable();
  Result cached = Lookup("00:1b:63:84:45:e6");
  EXPECT_EQ(cached.Vendor, "Apple Inc.");
  EXPECT_EQ(cached.Source, "cached");
  EXPECT_EQ(Lookup("0A1B2C").Kind, "cid");
}

TEST_F(MacStoreTest, FailedSaveKeepsThePreviousTable) {
  ASSERT_TRUE(SaveCache(kMALCSV, kMAMCSV, kMASCSV, kCIDCSV));
  std::string good = cacheBytes();
  const std::string otherMAL = "Registry,Assignment,Organization Name\nMA-L,001B63,Someone Else\n";

  auto empty = SaveCache("Registry,Assignment,Organization Name\n", kMAMCSV, kMASCSV, kCIDCSV);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "OUI CSV had no MA-L assignments");
  EXPECT_EQ(cacheBytes(), good);
  EXPECT_EQ(Lookup("001B63").Vendor, "Apple Inc.");

  // The new cache cannot be put in place: the old table stays in use and no
  // temporary file is left behind.
  std::filesystem::rename(cachePath(), tmp.Path("good.cache"));
  // A file cannot be moved over a directory, and the folder inside keeps this one from being
  // removed as empty, so the save cannot finish.
  std::filesystem::create_directory(cachePath());
  std::filesystem::create_directory(cachePath() + "/blocker");
  EXPECT_FALSE(SaveCache(otherMAL, "", "", ""));
  // The table in memory may change only once the file is in place; otherwise this process and the
  // next would disagree.
  EXPECT_EQ(Lookup("001B63").Vendor, "Apple Inc.");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path("config/heronvale")), {}), 1);
  std::filesystem::remove_all(cachePath());
  std::filesystem::rename(tmp.Path("good.cache"), cachePath());
  EXPECT_EQ(cacheBytes(), good);

  // A link planted under the old temporary name is not written through, and
  // a stale temporary file from a crash does not stop the save.
  std::string victim = tmp.Write("victim", "keep me");
  std::filesystem::create_symlink(victim, cachePath() + ".tmp");
  ASSERT_TRUE(SaveCache(otherMAL, "", "", ""));
  EXPECT_EQ(*util::ReadFile(victim), "keep me");
  EXPECT_EQ(Lookup("001B63").Vendor, "Someone Else");
  std::filesystem::remove(cachePath() + ".tmp");
  tmp.Write("config/heronvale/oui.cache.tmp", "half written");
  ASSERT_TRUE(SaveCache(kMALCSV, kMAMCSV, kMASCSV, kCIDCSV));
  // Saving the same CSV texts has to give the same bytes, which also rules out a time of saving in
  // the file.
  EXPECT_EQ(cacheBytes(), good);
}

TEST_F(MacStoreTest, BrokenCacheIsIgnoredSilently) {
  table t = registryTable();
  std::string raw = encodeRaw(t);
  size_t records = 0;
  for (const auto& [bits, m] : t.byBits) records += m.size();
  // The test registry has 10 records, so the pool starts at 4 + 160 + 4 = 168 and the cut falls at
  // byte 173, inside the first name.
  size_t poolStart = 4 + 16 * records + 4;  // the count, the records, the pool length
  std::string cut = raw.substr(0, poolStart + 5);
  // The first case is sound gzip around a cut table, so it gets past unpacking and is caught only
  // by the parser.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut in the name pool", std::string(kCacheMagic) + util::Gzip(cut, 9)},
      {"gzip cut", encodeCache(t).substr(0, 40)},
      {"wrong magic", "XSOC" + util::Gzip(raw, 9)},
      {"empty", ""},
  };
  ASSERT_TRUE(parseRaw(raw));
  for (const auto& c : cases) {
    tmp.Write("config/heronvale/oui.cache", c.bytes);
    resetTable();
    Result r = Lookup("00:1b:63:84:45:e6");
    EXPECT_EQ(r.Vendor, "vendor unknown") << c.name;
    EXPECT_EQ(r.Source, "none") << c.name;
  }
}

// Four threads look up while the table is replaced 20 times. Each answer has to come from one
// whole table, so "vendor unknown" or an empty name in between counts as odd.
TEST_F(MacStoreTest, LookupsDuringAReplacement) {
  const std::string first = "Registry,Assignment,Organization Name\nMA-L,001B63,First\n";
  const std::string second = "Registry,Assignment,Organization Name\nMA-L,001B63,Second\n";
  ASSERT_TRUE(SaveCache(first, "", "", ""));
  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; i++)
    readers.emplace_back([&] {
      while (!done) {
        std::string v = Lookup("00:1b:63:00:00:01").Vendor;
        if (v != "First" && v != "Second") odd++;
      }
    });
  // The last round is i = 19, which is odd and saves first; the final check relies on that.
  for (int i = 0; i < 20; i++) ASSERT_TRUE(SaveCache(i % 2 ? first : second, "", "", ""));
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd, 0);
  EXPECT_EQ(Lookup("001B63").Vendor, "First");
}

}  // namespace
}  // namespace tarnwick::mac
