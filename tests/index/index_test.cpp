/*
 * Checks the capture index: how packets are written as fixed-size records, how an index is tied to
 * its capture, and how searches use it. Most file tests write a small capture into a temporary
 * folder, run BuildStream, and then compare the index bytes with values worked out separately or
 * query it through FindIndexed. ScanStats answers the same queries from the capture itself and
 * serves as the yardstick for the index. The packets of v4Frames, their times from at() and their
 * offsets from pcapOffsets together give v4Expected, so a change to one has to be followed in the
 * others.
 */
#include "index/index.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "index/file.hpp"
#include "support/capture_writer.hpp"
#include "support/packet_builder.hpp"
#include "support/tempdir.hpp"
#include "util/crypto.hpp"

namespace tarnwick::index {
namespace {

using testing::Eth;
using testing::PcapngWriter;
using testing::PcapWriter;

// The fraction is a whole number of microseconds, so no digits are lost in a capture with
// microsecond time stamps.
const util::Time T0 = util::Time::Unix(1700000000, 123456000);

util::Time at(int64_t micros) { return T0.Add(std::chrono::microseconds(micros)); }

// 28 filler bytes take the place of an ARP message; nothing here is IP, so its record has no
// addresses, ports or protocol.
std::vector<uint8_t> arpFrame() { return Eth().EtherType(0x0806).Payload(std::vector<uint8_t>(28, 1)).Build(); }

// Five packets of the kinds a search has to tell apart: both directions of a
// TCP conversation, a frame without IP, a DHCP request from 0.0.0.0 and ICMP.
std::vector<std::vector<uint8_t>> v4Frames() {
  return {
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1234, 80).Payload("GET /").Build(),
      Eth().IPv4("10.0.0.2", "10.0.0.1").TCP(80, 1234).Payload("200 OK").Build(),
      arpFrame(),
      Eth().IPv4("0.0.0.0", "255.255.255.255").UDP(68, 67).Zeros(20).Build(),
      Eth().IPv4("10.0.0.1", "10.0.0.3").ICMPEcho().Build(),
  };
}

std::string pcapOf(const std::vector<std::vector<uint8_t>>& frames) {
  PcapWriter w;
  // Frame i is stamped i milliseconds after T0, which the time queries below rely on.
  for (size_t i = 0; i < frames.size(); i++) w.Add(at(static_cast<int64_t>(i) * 1000), frames[i]);
  return w.Bytes();
}

// The offsets of classic pcap records: a 24-byte file header, then a 16-byte
// header before each packet.
std::vector<int64_t> pcapOffsets(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<int64_t> out;
  int64_t off = 24;
  for (const auto& f : frames) {
    out.push_back(off);
    // The first frame of v4Frames is 14 + 20 + 20 + 5 = 59 bytes, so the second record starts at
    // 24 + 16 + 59 = 99.
    off += 16 + static_cast<int64_t>(f.size());
  }
  return out;
}

Rec rec(uint32_t n, int64_t off, util::Time ts, std::string src, std::string dst, uint16_t sp, uint16_t dp,
        uint8_t proto) {
  return Rec{n, off, ts, std::move(src), std::move(dst), sp, dp, proto};
}

// Must match v4Frames entry by entry. ICMP has no ports, so they are 0, and the ARP frame keeps
// only its number, offset and time.
std::vector<Rec> v4Expected() {
  auto off = pcapOffsets(v4Frames());
  return {
      rec(1, off[0], at(0), "10.0.0.1", "10.0.0.2", 1234, 80, 6),
      rec(2, off[1], at(1000), "10.0.0.2", "10.0.0.1", 80, 1234, 6),
      rec(3, off[2], at(2000), "", "", 0, 0, 0),
      // 0.0.0.0 is stored like a missing address and reads back as none.
      rec(4, off[3], at(3000), "", "255.255.255.255", 68, 67, 17),
      rec(5, off[4], at(4000), "10.0.0.1", "10.0.0.3", 0, 0, 1),
  };
}

std::string bytesOf(std::span<const uint8_t> b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

uint32_t zcrc(const std::string& s, size_t n) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(n)));
}

// Assembled byte by byte from the high end, so the result does not depend on the host's byte order
// or on the code under test.
uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
uint64_t le64(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

std::string digestOf(std::string_view s) {
  auto d = util::SHA256(s);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// A failed search is reported here and yields an empty list, so the caller carries on. A default
// query returns at most 100 records.
std::vector<Rec> all(const std::string& idx, const std::string& cap, Query q = {}) {
  auto r = FindIndexed(idx, cap, q);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  return r ? *r : std::vector<Rec>{};
}

// The two record sizes share the first 26 bytes and differ in the address fields: 4 bytes each in
// a 40-byte record, 16 in a 64-byte one. The checksum follows at 34 or 58, then two zero bytes.
// Family 4 in a wide record uses the first 4 bytes of each field; once one side is IPv6 the family
// is 6 and an IPv4 address is stored as ::ffff:a.b.c.d.
TEST(IndexRecord, LayoutOfEachRecordForm) {
  struct Case {
    const char* name;
    size_t size;
    Rec r;
    uint8_t family;
    std::string src, dst;  // expected field bytes
    size_t srcAt, dstAt, sumAt;
  };
  const std::string v4a = testing::HexString("0a000001"), v4b = testing::HexString("0a000002");
  const std::string mapped = testing::HexString("00000000000000000000ffff0a000001");
  const std::string six = testing::HexString("20010db8000000000000000000000002");
  const Case cases[] = {
      {"narrow", 40, rec(7, 1234567890123, at(5), "10.0.0.1", "10.0.0.2", 1234, 80, 6), 4, v4a, v4b, 26, 30, 34},
      {"wide family 4", 64, rec(7, 99, at(5), "10.0.0.1", "10.0.0.2", 53, 5353, 17), 4,
       v4a + std::string(12, '\0'), v4b + std::string(12, '\0'), 26, 42, 58},
      {"wide family 6 with an IPv4 side", 64, rec(8, 99, at(6), "10.0.0.1", "2001:db8::2", 1, 2, 17), 6, mapped, six,
       26, 42, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b(c.size);
    // The third argument is the v6 mark; while it is false the family follows from the addresses.
    encodeRec(c.size, c.r, false, b);
    const std::string s = bytesOf(b);
    EXPECT_EQ(le32(s, 0), c.r.Number);
    EXPECT_EQ(static_cast<int64_t>(le64(s, 4)), c.r.Offset);
    EXPECT_EQ(static_cast<int64_t>(le64(s, 12)), c.r.TS.UnixNano());
    EXPECT_EQ(static_cast<uint8_t>(s[20]) | static_cast<uint8_t>(s[21]) << 8, c.r.Sport);
    EXPECT_EQ(static_cast<uint8_t>(s[22]) | static_cast<uint8_t>(s[23]) << 8, c.r.Dport);
    EXPECT_EQ(static_cast<uint8_t>(s[24]), c.r.Proto);
    EXPECT_EQ(static_cast<uint8_t>(s[25]), c.family);
    EXPECT_EQ(s.substr(c.srcAt, c.src.size()), c.src);
    EXPECT_EQ(s.substr(c.dstAt, c.dst.size()), c.dst);
    // The CRC-32 covers everything in front of it, so its own offset is also the number of bytes
    // summed.
    EXPECT_EQ(le32(s, c.sumAt), zcrc(s, c.sumAt));
    EXPECT_EQ(s.substr(c.sumAt + 4), std::string(2, '\0'));

    Rec back;
    ASSERT_TRUE(decodeRec(b, back));
    EXPECT_EQ(back, c.r);
    // Every byte the checksum covers is protected by it.
    for (size_t i = 0; i < c.sumAt + 4; i++) {
      // Each byte is damaged on its own copy. The checksum bytes are included; the two zero bytes
      // after them are not tested.
      auto bad = b;
      bad[i] ^= 0x40;
      EXPECT_FALSE(decodeRec(bad, back)) << "byte " << i;
    }
  }
}

TEST(IndexRecord, FamilyAndSizeChecks) {
  std::vector<uint8_t> b(64);
  encodeRec(64, rec(1, 0, at(0), "2001:db8::1", "2001:db8::2", 0, 0, 58), false, b);
  Rec r;
  // A family-6 record cut to 40 bytes can never be intact.
  EXPECT_FALSE(decodeRec(std::span(b).first(40), r));
  EXPECT_FALSE(decodeRec(std::span(b).first(39), r));
  // A 64-byte record is checked at 58 whichever family it carries.
  std::vector<uint8_t> f4(64);
  encodeRec(64, rec(1, 0, at(0), "10.0.0.1", "10.0.0.2", 0, 0, 1), false, f4);
  ASSERT_TRUE(decodeRec(f4, r));
  f4[40] ^= 1;  // inside the 16-byte source field, past a 40-byte record's checksum
  EXPECT_FALSE(decodeRec(f4, r));
  // The v6 mark forces family 6 even for IPv4 addresses.
  std::vector<uint8_t> forced(64);
  encodeRec(64, rec(1, 0, at(0), "10.0.0.1", "10.0.0.2", 0, 0, 1), true, forced);
  EXPECT_EQ(forced[25], 6);
  ASSERT_TRUE(decodeRec(forced, r));
  // The mapped form turns back into plain IPv4 text on reading, so the mark does not show in the
  // result.
  EXPECT_EQ(r.Src, "10.0.0.1");
  // An IPv6 address does not fit a 40-byte record and is left out.
  std::vector<uint8_t> narrow(40);
  encodeRec(40, rec(1, 0, at(0), "2001:db8::1", "10.0.0.2", 0, 0, 17), false, narrow);
  ASSERT_TRUE(decodeRec(narrow, r));
  EXPECT_EQ(r.Src, "");
  EXPECT_EQ(r.Dst, "10.0.0.2");
}

TEST(IndexRecord, AddressHelpers) {
  EXPECT_TRUE(is6("2001:db8::1"));
  EXPECT_TRUE(is6("::"));
  EXPECT_FALSE(is6("::ffff:10.0.0.1"));
  EXPECT_FALSE(is6("10.0.0.1"));
  EXPECT_FALSE(is6(""));
  EXPECT_FALSE(is6("not an address"));

  // Starting from 9s shows that putRaw clears the field when an address does not fit or cannot be
  // parsed, instead of leaving old bytes.
  uint8_t four[4] = {9, 9, 9, 9};
  putRaw(four, "2001:db8::1");  // does not fit
  EXPECT_EQ(bytesOf(four), std::string(4, '\0'));
  putRaw(four, "::ffff:192.168.1.2");
  EXPECT_EQ(bytesOf(four), testing::HexString("c0a80102"));
  putRaw(four, "bogus");
  EXPECT_EQ(bytesOf(four), std::string(4, '\0'));
  uint8_t sixteen[16];
  putRaw(sixteen, "192.168.1.2");
  EXPECT_EQ(bytesOf(sixteen), testing::HexString("00000000000000000000ffffc0a80102"));

  // The second argument is the family. All-zero addresses, mapped or not, read as no address, and
  // so does a field too short for its family.
  EXPECT_EQ(getRaw(sixteen, 6), "192.168.1.2");
  EXPECT_EQ(getRaw(std::span<const uint8_t>(four), 4), "");
  putRaw(sixteen, "::ffff:0.0.0.0");
  EXPECT_EQ(getRaw(sixteen, 6), "");
  putRaw(sixteen, "2001:db8::7");
  EXPECT_EQ(getRaw(sixteen, 6), "2001:db8::7");
  EXPECT_EQ(getRaw(std::span<const uint8_t>(sixteen).first(8), 6), "");
}

// 2^40 seconds is about 1.1e21 nanoseconds, beyond the 9.2e18 an int64_t can hold, so the value is
// pinned to the nearest limit instead of wrapping. Going back, -1 ns becomes second -1 plus
// 999999999 ns, since the nanosecond part does not go negative.
TEST(IndexRecord, TimesOutsideTheRecordRangeSaturate) {
  EXPECT_EQ(timeNanos(util::Time::Unix(1700000000, 5)), 1700000000000000005);
  EXPECT_EQ(timeNanos(util::Time::Unix(int64_t(1) << 40)), INT64_MAX);
  EXPECT_EQ(timeNanos(util::Time::Unix(-(int64_t(1) << 40))), INT64_MIN);
  EXPECT_EQ(timeFromNanos(-1), util::Time::Unix(-1, 999999999));
}

// Gives each test its own temporary folder, since gtest creates a new fixture object for each one.
// Tests overwrite captures and indexes freely with put() and look for leftovers through names().
class IndexFiles : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string write(const std::string& name, const std::string& bytes) { return dir.Write(name, bytes); }
  std::string build(const std::string& cap) {
    const std::string idx = cap + ".twidx";
    auto n = BuildStream(cap, idx);
    EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().text());
    return idx;
  }
  // A file that cannot be opened reads as an empty string.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(IndexFiles, IPv4CaptureGivesNarrowRecordsAndAFullHeader) {
  const std::string capBytes = pcapOf(v4Frames());
  const std::string cap = write("a.pcap", capBytes);
  auto n = BuildStream(cap, cap + ".twidx");
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 5u);

  const std::string idx = read(cap + ".twidx");
  // 120 bytes of header, five records of 40 and a 32-byte SHA-256 trailer: 352 in all.
  ASSERT_EQ(idx.size(), 120u + 5 * 40 + 32);
  // The length 8 is given because the magic ends in a zero byte, which a plain C string would
  // lose.
  EXPECT_EQ(idx.substr(0, 8), std::string("TWIDX2\n\0", 8));
  EXPECT_EQ(le32(idx, 8), 40u);  // record size and the zero after it
  EXPECT_EQ(le32(idx, 12), 5u);
  EXPECT_EQ(le64(idx, 16), capBytes.size());
  EXPECT_EQ(idx.substr(24, 32), digestOf(capBytes));
  // In a capture this small the first and last 4096 bytes are both the whole file, so all three
  // digests in the header agree.
  ASSERT_LT(capBytes.size(), 4096u);
  EXPECT_EQ(idx.substr(56, 32), digestOf(capBytes));
  EXPECT_EQ(idx.substr(88, 32), digestOf(capBytes));
  EXPECT_EQ(idx.substr(120 + 5 * 40), digestOf(idx.substr(0, 120 + 5 * 40)));

  EXPECT_EQ(all(cap + ".twidx", cap), v4Expected());
  // Only the index itself is left behind.
  EXPECT_EQ(names(), (std::vector<std::string>{"a.pcap", "a.pcap.twidx"}));
  struct stat st;
  ASSERT_EQ(::stat((cap + ".twidx").c_str(), &st), 0);
  // umask can only be read by setting it, so it is put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(IndexFiles, HeadAndTailHashesOfALargeCapture) {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 100; i++)
    frames.push_back(Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1000, static_cast<uint16_t>(i)).Zeros(100).Build());
  const std::string capBytes = pcapOf(frames);
  // Above 8192 bytes the head and the tail no longer overlap, so a mix-up of the two would show.
  // Here 100 records of 16 + 142 bytes make 15824 with the file header.
  ASSERT_GT(capBytes.size(), 8192u);
  const std::string cap = write("big.pcap", capBytes);
  const std::string idx = read(build(cap));
  EXPECT_EQ(idx.substr(24, 32), digestOf(capBytes));
  EXPECT_EQ(idx.substr(56, 32), digestOf(capBytes.substr(0, 4096)));
  EXPECT_EQ(idx.substr(88, 32), digestOf(capBytes.substr(capBytes.size() - 4096)));
}

// One record size holds for the whole file, so the sixth packet being IPv6 also widens the five
// before it and the one after.
TEST_F(IndexFiles, OneIPv6PacketWidensEveryRecord) {
  auto frames = v4Frames();
  frames.push_back(Eth().IPv6("2001:db8::1", "2001:db8::2").UDP(5000, 53).Zeros(8).Build());
  frames.push_back(Eth().IPv4("10.0.0.9", "10.0.0.8").UDP(7, 9).Build());
  const std::string cap = write("six.pcap", pcapOf(frames));
  const std::string idxPath = build(cap);
  const std::string idx = read(idxPath);
  ASSERT_EQ(idx.size(), 120u + 7 * 64 + 32);
  EXPECT_EQ(le32(idx, 8), 64u);
  // An IPv4 record: family 4, each address in the first 4 bytes of its field.
  const std::string r1 = idx.substr(120, 64);
  EXPECT_EQ(r1[25], 4);
  EXPECT_EQ(r1.substr(26, 16), testing::HexString("0a000001") + std::string(12, '\0'));
  EXPECT_EQ(r1.substr(42, 16), testing::HexString("0a000002") + std::string(12, '\0'));
  const std::string r6 = idx.substr(120 + 5 * 64, 64);
  EXPECT_EQ(r6[25], 6);
  EXPECT_EQ(r6.substr(26, 16), testing::HexString("20010db8000000000000000000000001"));

  auto got = all(idxPath, cap);
  ASSERT_EQ(got.size(), 7u);
  auto want = v4Expected();
  // Widening changes the layout only: the first five read back as they do from 40-byte records.
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(got[i], want[i]);
  EXPECT_EQ(got[5].Src, "2001:db8::1");
  EXPECT_EQ(got[5].Dst, "2001:db8::2");
  EXPECT_EQ(got[6].Src, "10.0.0.9");
  EXPECT_EQ(names(), (std::vector<std::string>{"six.pcap", "six.pcap.twidx"}));
}

// The statistics blocks lie before, between and after the packets. If one took a record or a
// number, packet 2 would not be found at the second place.
TEST_F(IndexFiles, StatisticsBlocksGetNoRecord) {
  PcapngWriter w;
  // tsresol 9 means nanoseconds, which the last digit of each time stamp needs.
  w.Interface({.name = "eth0", .tsresol = 9});
  auto f = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2).Build();
  w.Stats({.ifdrop = 1});
  w.Enhanced({.ts = 1700000000000000001, .data = f});
  w.Stats({.ifdrop = 2});
  w.Enhanced({.ts = 1700000000000000002, .data = f});
  w.Stats({.ifdrop = 3});
  const std::string cap = write("s.pcapng", w.Bytes());
  auto got = all(build(cap), cap);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Number, 1u);
  EXPECT_EQ(got[1].Number, 2u);
  EXPECT_EQ(got[1].TS, util::Time::Unix(1700000000, 2));
  Query q;
  q.Packet = 2;
  auto two = all(cap + ".twidx", cap, q);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0], got[1]);
}

TEST_F(IndexFiles, DamagedCapturesAndUnreadableInput) {
  const auto frames = v4Frames();
  const std::string good = pcapOf(frames);
  // Cut in the middle of the fourth packet: the three before it are indexed.
  const auto off = pcapOffsets(frames);
  // Record 4 keeps its 16-byte header and only 4 bytes of data, so it is dropped, and the build
  // still succeeds.
  const std::string cap = write("cut.pcap", good.substr(0, static_cast<size_t>(off[3]) + 20));
  auto n = BuildStream(cap, cap + ".twidx");
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 3u);
  auto got = all(cap + ".twidx", cap);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], v4Expected()[2]);

  // Corrupt in the middle of a capture larger than the read buffer: the
  // records before the damage are indexed and the index is used afterwards.
  std::vector<std::vector<uint8_t>> many;
  for (int i = 0; i < 3000; i++) many.push_back(Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2).Zeros(100).Build());
  std::string big = pcapOf(many);
  // Packet 1001 begins after 1000 records of 16 + 142 bytes. Its captured length is at offset 8 of
  // the record header, after the two time fields.
  const size_t at = 24 + 1000 * (16 + many[0].size());
  big[at + 8] = '\xff';  // captured length of record 1001 far above 1 MiB
  big[at + 9] = '\xff';
  big[at + 10] = '\xff';
  const std::string bigCap = write("corrupt.pcap", big);
  n = BuildStream(bigCap, bigCap + ".twidx");
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 1000u);
  Query last;
  last.Packet = 1000;
  EXPECT_EQ(all(bigCap + ".twidx", bigCap, last).size(), 1u);

  struct Bad {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // In each of these no packet at all can be read, so unlike the captures above the build fails;
  // the third ends 10 bytes into the first record header.
  const Bad bad[] = {
      {"empty", "", "not a capture file Tarnwick can read"},
      {"text", "hello world, no capture here", "not a capture file Tarnwick can read"},
      {"first packet cut", good.substr(0, 24 + 10), "capture file is truncated"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const std::string p = write(std::string(b.name) + ".pcap", b.bytes);
    // A good index of other data already in place must survive a failed build.
    put(p + ".twidx", "previous");
    auto r = BuildStream(p, p + ".twidx");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), b.error);
    EXPECT_EQ(read(p + ".twidx"), "previous");
  }
  auto missing = BuildStream(dir.Path("nope.pcap"), dir.Path("nope.pcap.twidx"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text().starts_with("not a capture file Tarnwick can read: "));
  for (const auto& name : names()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(IndexFiles, TemporaryFilesAreNewAndLeftoversOfDeadBuildsGo) {
  const std::string cap = write("c.pcap", pcapOf(v4Frames()));
  const std::string idx = cap + ".twidx";
  const std::string victim = write("victim", "keep me");

  // A link planted where a file is to be created is refused, not followed.
  const std::string planted = idx + ".tmp-1-planted";
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  // Creation is exclusive: a symbolic link counts as an existing name wherever it leads, so the
  // result is EEXIST.
  auto h = fileHandle::createNew(planted);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().text(), std::strerror(EEXIST));

  // The process id of a build that is gone, and one that is running.
  pid_t child = ::fork();
  // _exit skips the test program's exit handlers and buffered output in the child. The child has
  // to be reaped as well: until waitpid returns, its process id is still taken, and a leftover
  // with that id could look as if its build were running.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = idx + ".tmp-" + std::to_string(child) + "-0";
  const std::string deadToo = idx + ".tmp-" + std::to_string(child) + "-1a2b3c";
  // getppid names a process that is still alive but is not this one.
  const std::string running = idx + ".tmp-" + std::to_string(::getppid()) + "-0";
  const std::string otherIndex = dir.Path("d.pcap.twidx.tmp-") + std::to_string(child) + "-0";
  const std::string deadLink = idx + ".tmp-" + std::to_string(child) + "-link";
  for (const auto& p : {dead, deadToo, running, otherIndex}) put(p, std::string(1000, 'x'));
  ASSERT_EQ(::symlink(victim.c_str(), deadLink.c_str()), 0);

  // The build removes a leftover only if it is a regular file, belongs to this index by name and
  // carries the id of a process that is gone. running, otherIndex and deadLink each fail one of
  // these conditions and stay.
  build(cap);
  EXPECT_EQ(all(idx, cap).size(), v4Expected().size());
  EXPECT_EQ(read(victim), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_FALSE(std::filesystem::exists(deadToo));
  EXPECT_TRUE(std::filesystem::exists(running));
  EXPECT_TRUE(std::filesystem::exists(otherIndex));
  EXPECT_TRUE(std::filesystem::is_symlink(deadLink));
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
  // The index itself is a new regular file; a link in its place is
  // replaced, its target untouched.
  ::unlink(idx.c_str());
  ASSERT_EQ(::symlink(victim.c_str(), idx.c_str()), 0);
  build(cap);
  EXPECT_FALSE(std::filesystem::is_symlink(idx));
  EXPECT_EQ(read(victim), "keep me");
}

// A new index gets the usual mode less the umask; a rebuilt one keeps the
// mode the user gave the one it replaces.
TEST_F(IndexFiles, ModeFollowsTheUmaskAndSurvivesARebuild) {
  const std::string cap = write("c.pcap", pcapOf(v4Frames()));
  const std::string idx = cap + ".twidx";
  auto modeOf = [](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // 07777 also takes in the set-id and sticky bits, so an unexpected one would fail the
    // comparison.
    return st.st_mode & 07777;
  };
  // umask belongs to the whole process, so the old value is kept and set again before the test
  // ends.
  mode_t saved = ::umask(077);
  build(cap);
  EXPECT_EQ(modeOf(idx), 0600u);
  ::chmod(idx.c_str(), 0644);
  build(cap);
  // Under umask 077 a new file would be 0600, so 0644 can only come from the index being replaced.
  EXPECT_EQ(modeOf(idx), 0644u);
  ::umask(022);
  ::chmod(idx.c_str(), 0640);
  build(cap);
  EXPECT_EQ(modeOf(idx), 0640u);
  ::unlink(idx.c_str());
  build(cap);
  // With no index left to take the mode from, 0666 less 022 gives 0644 again, not the 0640 of
  // before.
  EXPECT_EQ(modeOf(idx), 0644u);
  ::umask(saved);
  EXPECT_EQ(all(idx, cap), v4Expected());
}

TEST_F(IndexFiles, WriteErrorsNameTheIndex) {
  const std::string cap = write("c.pcap", pcapOf(v4Frames()));
  const std::string noFolder = dir.Path("gone/c.pcap.twidx");
  auto r = BuildStream(cap, noFolder);
  ASSERT_FALSE(r.has_value());
  // The message names the index path that was asked for, not a temporary name.
  EXPECT_EQ(r.error().text(), "write " + noFolder + ": " + std::strerror(ENOENT));
  // A folder where the index should go.
  const std::string folder = cap + ".twidx";
  std::filesystem::create_directory(folder);
  r = BuildStream(cap, folder);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with("write " + folder + ": ")) << r.error().text();
  for (const auto& name : names()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// The fingerprint is taken from the compressed file, while the record offsets are those of the
// unpacked capture, which is why v4Expected fits unchanged.
TEST_F(IndexFiles, GzipCaptureIsFingerprintedOnItsOwnBytes) {
  const std::string cap = write("z.pcap.gz", testing::Gzipped(pcapOf(v4Frames())));
  const std::string idx = build(cap);
  EXPECT_EQ(le64(read(idx), 16), read(cap).size());
  EXPECT_EQ(all(idx, cap), v4Expected());
}

// Only the size and the first and last 4096 bytes are compared, so at most 8192 bytes of the
// capture are read. A change between them does not make the index stale, as the middle byte shows;
// 4095 is the last byte of the head and 4096 the first outside it.
TEST_F(IndexFiles, StalenessFollowsSizeHeadAndTail) {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 200; i++)
    frames.push_back(Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1000, static_cast<uint16_t>(i)).Zeros(60).Build());
  const std::string orig = pcapOf(frames);
  ASSERT_GT(orig.size(), 3 * 4096u);
  const std::string cap = write("c.pcap", orig);
  const std::string idx = build(cap);
  const std::string idxBytes = read(idx);

  struct Change {
    const char* name;
    std::string bytes;
    bool stale;
  };
  auto flip = [&](size_t at) {
    std::string s = orig;
    s[at] ^= 1;
    return s;
  };
  const Change changes[] = {
      {"middle byte", flip(orig.size() / 2), false},
      {"byte 4095", flip(4095), true},
      {"byte 4096", flip(4096), false},
      {"last byte", flip(orig.size() - 1), true},
      {"first of the last 4096", flip(orig.size() - 4096), true},
      {"longer", orig + "x", true},
      {"shorter", orig.substr(0, orig.size() - 1), true},
  };
  Query q;
  q.Packet = 7;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // Both files are written anew for each change, so the changes do not add up.
    put(cap, c.bytes);
    put(idx, idxBytes);
    Header h = *decodeHeader(std::span(reinterpret_cast<const uint8_t*>(idxBytes.data()), 120));
    auto fp = fingerprintsMatch(cap, h.CaptureSize, h.Head, h.Tail);
    ASSERT_TRUE(fp.has_value());
    EXPECT_EQ(fp->match, !c.stale);
    EXPECT_LE(fp->read, 8192);
    auto r = FindIndexed(idx, cap, q);
    if (c.stale) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), "index does not match the capture");
    } else {
      ASSERT_TRUE(r.has_value());
      ASSERT_EQ(r->size(), 1u);
    }
  }
}

// Records have one size and are stored in packet order, so packet n is at 120 + (n - 1) * 40 and
// can be read directly: for 2500 that is byte 100080. The 160 index bytes counted are the header
// and that record; the trailer is not read for a lookup.
TEST_F(IndexFiles, PacketLookupReadsTheHeaderTheFingerprintAndOneRecord) {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 5000; i++)
    frames.push_back(Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1000, static_cast<uint16_t>(i)).Zeros(40).Build());
  const std::string cap = write("l.pcap", pcapOf(frames));
  const std::string idx = build(cap);
  const auto off = pcapOffsets(frames);
  for (uint32_t n : {1u, 2500u, 5000u}) {
    Query q;
    q.Packet = n;
    Trace tr;
    auto r = FindIndexed(idx, cap, q, nullptr, &tr);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].Number, n);
    EXPECT_EQ((*r)[0].Offset, off[n - 1]);
    EXPECT_EQ((*r)[0].Dport, static_cast<uint16_t>(n - 1));
    EXPECT_LE(tr.captureBytes, 8192);
    EXPECT_EQ(tr.indexBytes, 120 + 40);
    EXPECT_EQ(tr.recordsRead, 1u);
  }
  Query past;
  past.Packet = 5001;
  // A number past the end is an empty result, not an error.
  EXPECT_TRUE(all(idx, cap, past).empty());
  // A frame number that exists but fails the rest of the query.
  Query other;
  other.Packet = 3;
  other.Port = 9;
  EXPECT_TRUE(all(idx, cap, other).empty());

  // A sequential search stops at its limit.
  Query lim;
  lim.Limit = 3;
  Trace tr;
  auto r = FindIndexed(idx, cap, lim, nullptr, &tr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 3u);
  EXPECT_EQ(tr.recordsRead, 3u);
  Trace scan;
  auto s = ScanStats(cap, lim, &scan);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, *r);
  EXPECT_EQ(scan.recordsRead, 3u);
  Trace scanOne;
  Query one;
  one.Packet = 10;
  ASSERT_TRUE(ScanStats(cap, one, &scanOne).has_value());
  // Without an index the ten packets up to the wanted one have to be read, and reading stops
  // there.
  EXPECT_EQ(scanOne.recordsRead, 10u);
}

TEST_F(IndexFiles, DamagedOrForeignIndexIsNeverTrusted) {
  const std::string cap = write("d.pcap", pcapOf(v4Frames()));
  const std::string idx = build(cap);
  const std::string good = read(idx);
  const std::string other = write("o.pcap", pcapOf({v4Frames()[0]}));
  const std::string foreign = read(build(other));

  auto with = [&](size_t at, char v) {
    std::string s = good;
    s[at] = v;
    return s;
  };
  std::string swapped = good;  // records 2 and 3 exchanged, both intact
  // Each record is 40 bytes, so record 2 is at 160 and record 3 at 200. Both keep valid checksums,
  // and only their numbers show that they are out of place.
  std::swap_ranges(swapped.begin() + 160, swapped.begin() + 200, swapped.begin() + 200);
  std::string recount = good;  // fewer records claimed
  // Four records would make 312 bytes, but the file has 352.
  recount[12] = 4;

  struct Case {
    const char* name;
    std::string bytes;
    uint32_t packet;   // query
    std::string error;  // expected error
  };
  // Byte 120 + 40 + 5 is in the offset field of record 2. The same damage gives a checksum error
  // in a sequential read and the general record error in a lookup. The foreign index is intact in
  // itself and fails only because it describes another capture.
  const Case cases[] = {
      {"empty", "", 0, "unexpected EOF"},
      {"short header", good.substr(0, 60), 0, "unexpected EOF"},
      {"magic", with(3, 'Y'), 0, "index magic"},
      {"record size", with(8, 48), 0, "index record size"},
      {"cut in the records", good.substr(0, 120 + 2 * 40 + 7), 0, "index size does not match its header"},
      {"no trailer", good.substr(0, good.size() - 32), 0, "index size does not match its header"},
      {"count", recount, 0, "index size does not match its header"},
      {"foreign", foreign, 0, "index does not match the capture"},
      {"record bit sequential", with(120 + 40 + 5, 'Q'), 0, "index record checksum"},
      {"record bit lookup", with(120 + 40 + 5, 'Q'), 2, "index record"},
      {"swapped sequential", swapped, 0, "index record"},
      {"swapped lookup", swapped, 2, "index record"},
      {"garbage", std::string(good.size(), '\x5a'), 0, "index magic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(idx, c.bytes);
    Query q;
    q.Packet = c.packet;
    // Receives the matches found before the error, so a search that fails midway still hands over
    // what came first.
    std::vector<Rec> partial;
    auto r = FindIndexed(idx, cap, q, &partial);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
    if (std::string(c.name) == "record bit sequential") {
      EXPECT_EQ(partial, std::vector<Rec>{v4Expected()[0]});
    }
  }
  // A damaged record does not spoil lookups of the intact ones.
  put(idx, with(120 + 40 + 5, 'Q'));
  Query q;
  q.Packet = 4;
  // The lookup goes straight to record 4 and does not meet the damage in record 2.
  EXPECT_EQ(all(idx, cap, q), std::vector<Rec>{v4Expected()[3]});
  EXPECT_FALSE(FindIndexed(dir.Path("absent.twidx"), cap, q).has_value());
}

// The three records have times 3000, 4000 and 5000 microseconds after T0; each row gives the
// expected answers for r, six and none in that order. All conditions set in a query must hold.
// Address text is compared as written, a port may be on either side, and a flow may run in either
// direction but must match to the last digit.
TEST(IndexMatch, EachTest) {
  const Rec r = rec(4, 100, at(3000), "10.0.0.1", "10.0.0.2", 1234, 80, 6);
  const Rec six = rec(5, 200, at(4000), "2001:db8::1", "2001:db8::2", 5000, 53, 17);
  const Rec none = rec(6, 300, at(5000), "", "", 0, 0, 0);
  auto q = [](auto set) {
    Query x;
    set(x);
    return x;
  };
  struct Case {
    const char* name;
    Query q;
    bool r, six, none;
  };
  const Case cases[] = {
      {"empty query", Query{}, true, true, true},
      {"packet", q([](Query& x) { x.Packet = 4; }), true, false, false},
      {"from inclusive", q([](Query& x) { x.From = at(3000); }), true, true, true},
      {"from after", q([](Query& x) { x.From = at(3001); }), false, true, true},
      {"to inclusive", q([](Query& x) { x.To = at(3000); }), true, false, false},
      {"from and to", q([](Query& x) { x.From = at(3500), x.To = at(4000); }), false, true, false},
      {"ip source", q([](Query& x) { x.IP = "10.0.0.1"; }), true, false, false},
      {"ip destination", q([](Query& x) { x.IP = "2001:db8::2"; }), false, true, false},
      {"ip text must be exact", q([](Query& x) { x.IP = "2001:db8:0::2"; }), false, false, false},
      {"port either side", q([](Query& x) { x.Port = 80; }), true, false, false},
      {"port source", q([](Query& x) { x.Port = 5000; }), false, true, false},
      {"proto", q([](Query& x) { x.Proto = 17; }), false, true, false},
      {"flow forward", q([](Query& x) { x.Flow = "10.0.0.1:1234-10.0.0.2:80"; }), true, false, false},
      {"flow reverse", q([](Query& x) { x.Flow = "10.0.0.2:80-10.0.0.1:1234"; }), true, false, false},
      {"flow wrong port", q([](Query& x) { x.Flow = "10.0.0.1:1234-10.0.0.2:8"; }), false, false, false},
      {"flow longer", q([](Query& x) { x.Flow = "10.0.0.1:1234-10.0.0.2:800"; }), false, false, false},
      {"flow ipv6 without brackets", q([](Query& x) { x.Flow = "2001:db8::2:53-2001:db8::1:5000"; }), false, true,
       false},
      {"flow without addresses", q([](Query& x) { x.Flow = ":0-:0"; }), false, false, true},
      {"all together", q([](Query& x) { x.Packet = 4, x.IP = "10.0.0.2", x.Port = 1234, x.Proto = 6; }), true, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Match(r, c.q), c.r);
    EXPECT_EQ(Match(six, c.q), c.six);
    EXPECT_EQ(Match(none, c.q), c.none);
  }
  // An unset or negative limit means 100.
  EXPECT_EQ(Query{}.limit(), 100);
  EXPECT_EQ(q([](Query& x) { x.Limit = -5; }).limit(), 100);
  EXPECT_EQ(q([](Query& x) { x.Limit = 7; }).limit(), 7);
}

// A scan and the index answer every query alike, for a capture that has
// IPv6, frames without IP, a zero address and a v4-mapped address.
TEST_F(IndexFiles, ScanAndIndexAgree) {
  // The capture has 14 packets: five, then four IPv6 ones, then the first five again.
  auto frames = v4Frames();
  frames.push_back(Eth().IPv6("2001:db8::1", "2001:db8::2").UDP(5000, 53).Zeros(8).Build());
  frames.push_back(Eth().IPv6("::", "ff02::1:ff00:1").ICMP(135, 0, std::vector<uint8_t>(20)).Build());
  frames.push_back(Eth().IPv6("::ffff:10.0.0.7", "::ffff:10.0.0.8").UDP(1, 2).Build());
  frames.push_back(Eth().IPv6("fe80::1", "ff02::2").HopByHop().ICMP(133, 0, std::vector<uint8_t>(4)).Build());
  for (const auto& f : v4Frames()) frames.push_back(f);
  const std::string cap = write("mix.pcap", pcapOf(frames));
  const std::string idx = build(cap);

  std::vector<Query> queries(1);
  auto add = [&](auto set) {
    Query x;
    set(x);
    queries.push_back(x);
  };
  add([](Query& x) { x.IP = "0.0.0.0"; });
  add([](Query& x) { x.IP = "::"; });
  add([](Query& x) { x.IP = "10.0.0.7"; });
  add([](Query& x) { x.IP = "2001:db8::1"; });
  add([](Query& x) { x.Port = 80; });
  add([](Query& x) { x.Proto = 58; });
  add([](Query& x) { x.Flow = "10.0.0.2:80-10.0.0.1:1234"; });
  add([](Query& x) { x.Flow = ":0-:0"; });
  // Selects packets 4 to 7, as frame i is at i * 1000 microseconds and both ends count.
  add([](Query& x) { x.From = at(3000), x.To = at(6000); });
  add([](Query& x) { x.Packet = 8; });
  add([](Query& x) { x.Packet = 13; });
  add([](Query& x) { x.Limit = 4, x.Proto = 6; });
  for (size_t i = 0; i < queries.size(); i++) {
    SCOPED_TRACE(i);
    auto fromIndex = FindIndexed(idx, cap, queries[i]);
    auto fromScan = ScanStats(cap, queries[i]);
    ASSERT_TRUE(fromIndex.has_value()) << fromIndex.error().text();
    ASSERT_TRUE(fromScan.has_value()) << fromScan.error().text();
    EXPECT_EQ(*fromIndex, *fromScan);
  }
  auto everything = all(idx, cap);
  ASSERT_EQ(everything.size(), frames.size());
  EXPECT_EQ(everything[3].Src, "");  // 0.0.0.0
  EXPECT_EQ(everything[6].Src, "");  // ::
  EXPECT_EQ(everything[6].Dst, "ff02::1:ff00:1");
  EXPECT_EQ(everything[7].Src, "10.0.0.7");
  // The hop-by-hop header is passed over: the protocol is ICMPv6, not 0.
  EXPECT_EQ(everything[8].Proto, 58);
  EXPECT_EQ(everything[2].Src, "");
}

// Real captures: each is indexed or refused with the reader's message, and
// the index answers exactly as a scan does, record by record.
TEST_F(IndexFiles, CorpusIndexesAgreeWithScans) {
  std::filesystem::path corpus(TARNWICK_CORPUS_DIR);
  // The corpus is optional; without it the test is skipped, not failed.
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no capture corpus at " << corpus;
  int indexed = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    SCOPED_TRACE(entry.path().string());
    // Works on a copy, so that no index is written into the corpus.
    const std::string cap = write(entry.path().filename().string(), read(entry.path().string()));
    Query everything;
    // The default limit of 100 would cut both lists and hide differences further on.
    everything.Limit = 1 << 30;
    auto scan = ScanStats(cap, everything);
    auto n = BuildStream(cap, cap + ".twidx");
    if (!n) {
      ASSERT_FALSE(scan.has_value());
      EXPECT_EQ(n.error().text(), scan.error().text());
      continue;
    }
    indexed++;
    ASSERT_TRUE(scan.has_value()) << scan.error().text();
    auto got = FindIndexed(cap + ".twidx", cap, everything);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, *scan);
    EXPECT_EQ(got->size(), *n);
    // Looks each packet up by number too, which takes the direct path instead of the sequential
    // one.
    for (const Rec& r : *got) {
      Query one;
      one.Packet = r.Number;
      EXPECT_EQ(all(cap + ".twidx", cap, one), std::vector<Rec>{r});
    }
  }
  // A corpus in which nothing could be indexed would otherwise pass.
  EXPECT_GT(indexed, 0);
}

// Empty addresses, zero ports and a zero protocol are left out rather than printed, and trailing
// zeros of the fraction are dropped: 120000000 ns becomes .12.
TEST(IndexJSON, ArrayAndLines) {
  const std::vector<Rec> recs = {
      rec(1, 24, util::Time::Unix(1700000000, 120000000), "10.0.0.1", "10.0.0.2", 1234, 80, 6),
      rec(2, 90, util::Time::Unix(1700000001), "", "", 0, 0, 0),
  };
  EXPECT_EQ(JSON(recs, false),
            "[\n"
            "  {\n"
            "    \"number\": 1,\n"
            "    \"offset\": 24,\n"
            "    \"time\": \"2023-11-14T22:13:20.12Z\",\n"
            "    \"src\": \"10.0.0.1\",\n"
            "    \"dst\": \"10.0.0.2\",\n"
            "    \"src_port\": 1234,\n"
            "    \"dst_port\": 80,\n"
            "    \"proto\": 6\n"
            "  },\n"
            "  {\n"
            "    \"number\": 2,\n"
            "    \"offset\": 90,\n"
            "    \"time\": \"2023-11-14T22:13:21Z\"\n"
            "  }\n"
            "]\n");
  EXPECT_EQ(JSON(recs, true),
            "{\"number\":1,\"offset\":24,\"time\":\"2023-11-14T22:13:20.12Z\",\"src\":\"10.0.0.1\",\"dst\":\"10.0.0.2\","
            "\"src_port\":1234,\"dst_port\":80,\"proto\":6}\n"
            "{\"number\":2,\"offset\":90,\"time\":\"2023-11-14T22:13:21Z\"}\n");
  // No records give null as an array but no output at all as lines.
  EXPECT_EQ(JSON({}, false), "null\n");
  EXPECT_EQ(JSON({}, true), "");
}

}  // namespace
}  // namespace tarnwick::index
