/*
 * Checks that lookup tables made by tableBuilder give the same answers as tables held in plain
 * maps, which serve as the reference. The same input, CSV bodies or cache bytes, goes down both
 * paths, and expectSameAnswers then probes the two results with the reference's keys. The CSV
 * reader under the builder is compared separately, row by row, with a reference reader. The last
 * two tests go through the process-wide table, so they redirect the config folder and drop the
 * loaded table before asking it anything.
 */
#include "mac/build.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <set>

#include "mac/mac.hpp"
#include "mac/registry_csv.hpp"
#include "mac/text.hpp"
#include "support/cli_runner.hpp"
#include "support/csv_reference.hpp"
#include "support/tempdir.hpp"
#include "util/io.hpp"
#include "util/strings.hpp"

namespace tarnwick::mac {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Copies the fields of each row into strings of their own, so the rows can be compared as a whole
// after the reader has moved on.
Rows viewRows(std::string_view body) {
  Rows rows;
  csvReader r(body);
  while (r.next()) rows.emplace_back(r.fields().begin(), r.fields().end());
  return rows;
}

// Every prefix of the map table, its neighbours and its CIDs answer the same
// in the other table.
void expectSameAnswers(const table& maps, const table& other, const std::string& what) {
  // Only keys of maps and their neighbours are probed, so the reference table has to be the first
  // argument.
  size_t checked = 0;
  for (const auto& [bits, m] : maps.byBits)
    for (const auto& [prefix, name] : m) {
      // The arithmetic is unsigned: for prefix 0 the lower neighbour wraps to the largest 64-bit
      // value, which is still a valid question to ask both tables.
      for (uint64_t p : {prefix - 1, prefix, prefix + 1})
        ASSERT_EQ(other.vendor(bits, p), maps.vendor(bits, p)) << what << ": " << bits << " bits, " << p;
      checked++;
    }
  for (const auto& [id, name] : maps.cid)
    for (uint32_t p : {id - 1, id, id + 1}) ASSERT_EQ(other.cidVendor(p), maps.cidVendor(p)) << what << ": CID " << p;
  // An empty reference would pass both loops without comparing anything, so it counts as a
  // failure.
  EXPECT_GT(checked + maps.cid.size(), 0u) << what;
}

table fromBuilder(std::initializer_list<std::string_view> bodies, std::string_view cid = {}) {
  // Bodies go in by argument order because a later row replaces an earlier one with the same
  // prefix. fromMaps keeps the same order, with the CIDs last.
  tableBuilder b;
  for (std::string_view body : bodies) b.addCSV(body, false);
  b.addCSV(cid, true);
  return b.build("downloaded");
}

table fromMaps(std::initializer_list<std::string_view> bodies, std::string_view cid = {}) {
  table t;
  for (std::string_view body : bodies) addCSV(t, body, false);
  addCSV(t, cid, true);
  return t;
}

TEST(MacCSVViewTest, SameRowsAsTheLenientReader) {
  // The last case is built with an explicit length of 9, since a plain literal would end at its
  // first NUL.
  const std::string cases[] = {
      "a,b,c\n1,2\n",
      "a,b",
      "a,b\r\n\r\n\nc\r\n",
      "a,b\r",
      "a\r\r",
      "a\r\r\nb\r\r\r\n",
      "a\rb,c\r\n",
      ",,\n",
      "a,",
      "a,\n",
      "\n\n\r\n",
      "\r",
      "x,\"a, b\",y\n",
      "\"say \"\"hi\"\"\",z\n",
      "\"\"\"\"\n",
      "\"\"\n\"\",\"\"\r\n",
      "\"line1\nline2\",z\nnext\n",
      "\"a\r\nb\"\r\n",
      "\"a\n\n\r\nb\",c\n",
      "\"a\n",
      "\"a\r\n",
      "\"",
      "\"\"",
      "a,\"",
      "ab\"c,d\n",
      "\"a\"b\",c\n",
      "\"a\"b\n",
      "\"a\" ,b\n",
      "\"a\"\r,b\nc,d\n",
      "\"a\"\"\n",
      "\"a\"\"b\"c\"\",d\"e\n",
      "x,\"open\nrest",
      "x,\"open\nrest\r",
      " a , b \n",
      " \"a\",b\n",
      "",
      std::string("a\0b,\"c\0\"\n", 9),
  };
  for (const auto& body : cases) EXPECT_EQ(viewRows(body), testing::ReferenceCSVRows(body)) << '"' << body << '"';
}

TEST(MacCSVViewTest, SameRowsOnRandomInput) {
  // The fixed seed repeats the same inputs on every run. Lengths run from 0 to 23, and quotes make
  // up three of the ten letters so that quoting states change often within such short bodies.
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'b', ',', ',', '"', '"', '"', '\r', '\n', ' '};
  for (int i = 0; i < 20000; i++) {
    std::string body(rng() % 24, ' ');
    for (char& c : body) c = alphabet[rng() % sizeof alphabet];
    ASSERT_EQ(viewRows(body), testing::ReferenceCSVRows(body)) << '"' << body << '"';
  }
}

// Assignments become prefixes exactly as parseHex(upper(strip(trimmed, "-")))
// reads them, with lengths of 6, 7 and 9 digits only (any length for CIDs).
TEST(MacCSVViewTest, AssignmentsAsTheRegistryReaderTakesThem) {
  // The last literal is split in two because a hex escape takes every hex digit after it, and
  // would otherwise swallow 0027.
  const std::string assignments[] = {
      "080027", " 08-00-27 ", "\t0800-27\r", "-080027-", "08--0027", "0a1B2c", "0800271", "080027123", "08002712",
      "08002", "0800271234", "", "-", " ", "08:00:27", "0x0027", "+08002", "08 027", "GG0027", "0800Z7",
      "000000000000000000000000A1B2C", "0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-1", "0000000000000000FFFFFFFFFFFFFFFF", "FFFFFFFF", "100000000", "FFFFFFFFFFFFFFFF", "10000000000000000", "\xc3\xa9" "0027",
  };
  for (const std::string& a : assignments) {
    std::string body = "Registry,Assignment,Organization Name\nX,\"" + a + "\",Holder\n";
    std::string cleaned = upper(strip(util::TrimSpace(a), "-"));
    size_t n = cleaned.size();
    auto v = parseHex(cleaned, 64);
    table maps = fromMaps({body});
    for (int bits : {24, 28, 36}) {
      // Four bits per digit: 080027 gives 24, 0800271 gives 28 and 080027123 gives 36. The eight
      // digits of 08002712 give 32, which matches none of the lengths, so no entry is expected.
      bool want = v && n * 4 == size_t(bits);
      EXPECT_EQ(maps.byBits[bits].size(), want ? 1u : 0u) << a << " " << bits;
      if (want) EXPECT_EQ(maps.byBits[bits][*v], "Holder") << a;
    }
    // CIDs have no digit count to match, only the 32-bit limit, so 0800271 is expected as a CID as
    // well as a 28-bit prefix.
    auto id = parseHex(cleaned, 32);
    table cids = fromMaps({}, body);
    EXPECT_EQ(cids.cid.size(), id ? 1u : 0u) << a;
    if (id) EXPECT_EQ(cids.cid[uint32_t(*id)], "Holder") << a;
    // The stock rows come first so the reference has entries even when this assignment is
    // rejected; expectSameAnswers fails on an empty one.
    expectSameAnswers(fromMaps({testing::kMALCSV, body}, body),
                      fromBuilder({testing::kMALCSV, body}, body), a);
  }
}


// Lowest byte first, so 7 becomes 07 00 00 00. The shift binds tighter than the mask.
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(v >> (8 * i) & 0xff));
  return s;
}
// One 16-byte cache record: the length in bits, three zero bytes, the low and high halves of the
// prefix, then the byte offset of the name in the pool.
std::string record(uint8_t bits, uint64_t prefix, uint32_t name) {
  return std::string(1, static_cast<char>(bits)) + std::string(3, '\0') + le32(uint32_t(prefix)) +
         le32(uint32_t(prefix >> 32)) + le32(name);
}

table fromRaw(std::string_view raw) {
  tableBuilder b;
  auto read = b.addRaw(raw);
  // A non-fatal check, because gtest's fatal ones can't be used in a function that returns a
  // value.
  EXPECT_TRUE(read) << read.error().message;
  return b.build("cached");
}

// Entries in a random order with many repeats of a prefix, prefixes of all
// sizes (the radix sort's every byte) and names replaced by later rows in
// between names that stay (the text of names closing up).
table randomMaps(uint64_t seed, tableBuilder* mirror) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> names = {"", std::string("nul\0inside", 10), "IEEE Registration Authority"};
  for (int i = 0; i < 400; i++) names.push_back("Organisation " + std::to_string(i) + std::string(rng() % 40, 'x'));
  table maps;
  std::vector<uint64_t> used;
  for (int i = 0; i < 6000; i++) {
    // Drawn apart from the prefix, so a repeated prefix may come back under another length, where
    // it is a separate entry.
    int bits = std::array{24, 28, 36}[rng() % 3];
    uint64_t prefix;
    switch (rng() % 5) {
      case 0:
        prefix = rng();
        break;
      case 1:
        // A single byte that may be non-zero, at any of the eight positions.
        prefix = (rng() & 0xff) << (8 * (rng() % 8));
        break;
      case 2:
        // Keeps the top bits of the random number, so the prefix fits its length.
        prefix = rng() >> (64 - bits);
        break;
      default:
        prefix = used.empty() ? 0 : used[rng() % used.size()];
    }
    used.push_back(prefix);
    const std::string& name = names[rng() % names.size()];
    // Assignment lets the last name win. The mirror gets the same entries in the same order and
    // must end with the same winners.
    maps.byBits[bits][prefix] = name;
    if (mirror) mirror->add(bits, prefix, name);
    if (rng() % 4 == 0) {
      uint32_t id = uint32_t(used[rng() % used.size()]);
      maps.cid[id] = name;
      if (mirror) mirror->addCID(id, name);
    }
  }
  return maps;
}

TEST(MacBuilderTest, AnswersAsTheMapsTheSameRowsMake) {
  tableBuilder b;
  table maps = randomMaps(3, &b);
  table built = b.build("cached");
  expectSameAnswers(maps, built, "random entries");
  EXPECT_EQ(built.source, "cached");
  EXPECT_FALSE(b.hasMAL());  // the builder starts over

  using testing::kCIDCSV, testing::kMALCSV, testing::kMAMCSV, testing::kMASCSV;
  expectSameAnswers(fromMaps({kMALCSV, kMAMCSV, kMASCSV}, kCIDCSV), fromBuilder({kMALCSV, kMAMCSV, kMASCSV}, kCIDCSV),
                    "registry rows");
  // Across files in the order read, whichever file the row is in.
  table later = fromBuilder({"h\nMA-L,001122,First\nMA-L,001122,Second\n", "h\n", "h\nMA-S,00-11-22,Later File\n"});
  // The length comes from the digits, not from the file or the registry column: 00-11-22 has six,
  // so this MA-S row replaces Second at 24 bits and adds nothing at 36.
  EXPECT_EQ(later.vendor(24, 0x001122), "Later File");
  EXPECT_EQ(later.vendor(36, 0x001122), std::nullopt);
  tableBuilder odd;
  odd.add(32, 7, "no lookup tries it");
  odd.add(48, 7, "nor this");
  EXPECT_FALSE(odd.hasMAL());
  table none = odd.build("system");
  for (int bits : {24, 28, 32, 36, 48}) EXPECT_EQ(none.vendor(bits, 7), std::nullopt) << bits;
}

TEST(MacBuilderTest, CacheRecordsAsParseRawReadsThem) {
  table maps = randomMaps(5, nullptr);
  std::string raw = encodeRaw(maps);
  expectSameAnswers(*parseRaw(raw), fromRaw(raw), "a saved table");

  // Records out of order, repeated, of lengths no lookup tries, with names
  // from the middle of another or past the pool.
  std::string pool = std::string("Apple\0Cisco\0", 12);
  // Seven records, the pool size and pool, then three CID pairs of id and name offset. Offset 0 is
  // Apple, 6 is Cisco, 2 is "ple" and 8 is "sco".
  std::string odd = le32(7) + record(24, 5, 6) + record(24, 1, 0) + record(24, 5, 0) + record(32, 9, 0) +
                    record(28, 1ull << 60, 2) + record(36, 3, 99) + record(24, 1, 6) + le32(uint32_t(pool.size())) +
                    pool + le32(3) + le32(4) + le32(0) + le32(2) + le32(6) + le32(4) + le32(8);
  auto mapsOdd = parseRaw(odd);
  ASSERT_TRUE(mapsOdd);
  table builtOdd = fromRaw(odd);
  expectSameAnswers(*mapsOdd, builtOdd, "odd records");
  // Prefix 5 was given Cisco and then Apple, prefix 1 the reverse; the later record wins although
  // neither pair is adjacent.
  EXPECT_EQ(builtOdd.vendor(24, 5), "Apple");
  EXPECT_EQ(builtOdd.vendor(24, 1), "Cisco");
  EXPECT_EQ(builtOdd.vendor(28, 1ull << 60), "ple");
  // Offset 99 lies past the 12-byte pool: the entry stays, with an empty name, and the table is
  // still accepted.
  EXPECT_EQ(builtOdd.vendor(36, 3), "");
  EXPECT_EQ(builtOdd.cidVendor(4), "sco");

  // Damaged tables fail with parseRaw's errors, and a table whose CIDs are
  // cut keeps what came before.
  std::string head = le32(1) + record(24, 0x001B63, 0);
  // In turn: no bytes, too few for a count, a second record cut short, a huge count, no pool size,
  // a pool shorter than its size, and three CIDs announced with only one complete.
  for (const std::string& bad : {std::string(), std::string("abc"), le32(2) + record(24, 1, 0) + "x",
                                 le32(0xffffffff), head, head + le32(10) + "Apple",
                                 head + le32(6) + std::string("Apple\0", 6) + le32(3) + le32(5) + le32(0) + "abc"}) {
    auto want = parseRaw(bad);
    tableBuilder b;
    auto got = b.addRaw(bad);
    // Both must agree on success before either error or table is read below.
    ASSERT_EQ(bool(got), bool(want)) << bad.size();
    if (!want) {
      EXPECT_EQ(got.error().message, want.error().message);
      continue;
    }
    expectSameAnswers(*want, b.build("cached"), "cut CIDs");
  }
}

// The registry files of this machine, when it has them.
TEST(MacBuilderTest, TheSystemRegistry) {
  std::string dir = SystemRegistryDir();
  auto mal = util::ReadFile(dir + "/oui.csv");
  // With an empty dir the read above tries /oui.csv at the root, so a successful read alone
  // doesn't prove there is a registry.
  if (dir.empty() || !mal) GTEST_SKIP() << "no registry files in " << dir;
  std::string mam = util::ReadFile(dir + "/mam.csv").value_or("");
  std::string mas = util::ReadFile(dir + "/oui36.csv").value_or("");
  for (const std::string* body : {&*mal, &mam, &mas}) ASSERT_EQ(viewRows(*body), testing::ReferenceCSVRows(*body));

  table maps = fromMaps({*mal, mam, mas});
  maps.source = "system";
  ASSERT_GT(maps.byBits[24].size(), 1000u);
  table built = fromBuilder({*mal, mam, mas});
  expectSameAnswers(maps, built, "registry");
  expectSameAnswers(maps, fromRaw(encodeRaw(maps)), "registry through a cache");

  // The process's table: no cache, so the system's copy of the registry.
  testing::TempDir tmp;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", tmp.Path("config").c_str()};
  // Must follow the change of XDG_CONFIG_HOME, so that the next lookup loads afresh and finds no
  // cache in the empty folder.
  resetTable();
  EXPECT_EQ(TableSource(), "system");
  for (const auto& [prefix, name] : maps.byBits[24]) {
    uint8_t addr[6] = {uint8_t(prefix >> 16), uint8_t(prefix >> 8), uint8_t(prefix), 0x12, 0x34, 0x56};
    // Clears the multicast and locally administered bits, leaving an ordinary vendor address. This
    // can change the prefix, but both sides label the same changed address.
    addr[0] &= 0xfc;
    ASSERT_EQ(Label(addr), labelWith(&maps, addr)) << prefix;
  }
  resetTable();
}

TEST(MacBuilderTest, SystemRegistryFolder) {
  testing::TempDir tmp;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", tmp.Path("config").c_str()};
  std::string old = SystemRegistryDir();
  const std::string head = "Registry,Assignment,Organization Name,Organization Address\r\n";
  // The quoted address contains a line break, so the first row spans two lines and the Cisco row
  // must still be found after it.
  tmp.Write("ieee/oui.csv", head + "MA-L,001122,First,\"Street 1\r\nTown\"\r\nMA-L,00000C,Cisco,\r\n");
  tmp.Write("ieee/mam.csv", head + "MA-M,0011223,Medium,\r\n");
  tmp.Write("ieee/oui36.csv", head + "MA-S,001122334,Small,\r\nMA-S,001122,Later File,\r\n");
  tmp.Write("ieee/cid.csv", head + "CID,0A1B2C,Company,\r\n");
  // Also drops the loaded table, which is why the calls below repeat the same path after the files
  // change.
  setSystemRegistryDir(tmp.Path("ieee"));
  EXPECT_EQ(TableSource(), "system");
  // The longest match wins: 00:11:22:33:4 is found at 36 bits before 0011223 at 28 or 001122 at
  // 24, while 00:11:22:00 matches only at 24.
  struct Case {
    const char* text;
    std::string vendor, kind;
  } cases[] = {
      {"00:11:22:00:00:00", "Later File", "mal"},   {"00:11:22:30:00:00", "Medium", "mam"},
      {"00:11:22:33:40:00", "Small", "mas"},        {"00:00:0c:12:34:56", "Cisco", "mal"},
      {"0A1B2C", "Company", "cid"},                 {"00:11:23:00:00:00", "no vendor registered", "none"},
  };
  for (const auto& c : cases) {
    Result r = Lookup(c.text);
    EXPECT_EQ(r.Vendor, c.vendor) << c.text;
    EXPECT_EQ(r.Kind, c.kind) << c.text;
    EXPECT_EQ(r.Source, "system") << c.text;
  }
  // Without 24-bit rows, or without the MA-L file, there is no table.
  tmp.Write("ieee/oui.csv", head + "MA-L,00112,Five Digits,\r\n");
  // Rewritten without its six-digit row, which would by itself supply a 24-bit entry and keep the
  // table alive.
  tmp.Write("ieee/oui36.csv", head + "MA-S,001122334,Small,\r\n");
  setSystemRegistryDir(tmp.Path("ieee"));
  EXPECT_EQ(TableSource(), "none");
  std::filesystem::remove(tmp.Path("ieee/oui.csv"));
  setSystemRegistryDir(tmp.Path("ieee"));
  EXPECT_EQ(TableSource(), "none");
  setSystemRegistryDir(old);
}

}  // namespace
}  // namespace tarnwick::mac
