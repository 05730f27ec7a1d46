/*
 * Checks reading of classic pcap captures built in memory: six header variants, packet fields,
 * size limits, truncated ends and records that cross the reader's buffer. Most tests write records
 * with PcapWriter, pass its bytes to ReadCapture and compare the records, error or end position
 * that come back. The last one drives two readers by hand, because it needs one Packet shared
 * between them.
 */
#include <gtest/gtest.h>

#include "pcapio/reader.hpp"
#include "support/capture_writer.hpp"
#include "util/io.hpp"

namespace tarnwick::pcapio {
namespace {

using testing::HexString;
using testing::PcapOptions;
using testing::PcapWriter;
using testing::ReadCapture;

constexpr std::string_view kTooLarge = "capture packet is larger than 1 MiB; the file looks corrupt";

TEST(Classic, EveryVariantReadsAndDescribesItself) {
  struct Case {
    PcapOptions opts;
    std::string magic;  // the first four bytes the file must start with
    const char* describe;
  } cases[] = {
      {{}, "d4c3b2a1", "pcap little-endian, microsecond"},
      {{.nano = true}, "4d3cb2a1", "pcap little-endian, nanosecond"},
      {{.modified = true}, "34cdb2a1", "pcap little-endian, modified"},
      {{.bigEndian = true}, "a1b2c3d4", "pcap big-endian, microsecond"},
      {{.bigEndian = true, .nano = true}, "a1b23c4d", "pcap big-endian, nanosecond"},
      {{.bigEndian = true, .modified = true}, "a1b2cd34", "pcap big-endian, modified"},
  };
  for (const auto& c : cases) {
    PcapOptions o = c.opts;
    o.link = 0x00aa0071;  // the upper bits are not part of the link type
    o.snaplen = 65535;
    PcapWriter w(o);
    w.Add(util::Time::Unix(1700000000, 123456789), "first", 60);
    w.Add(util::Time::Unix(1700000002, 0), "");
    w.Add(util::Time::Unix(1700000003, 999999999), std::string(1500, 'z'));
    ASSERT_EQ(w.Bytes().substr(0, 4), HexString(c.magic)) << c.describe;

    auto got = ReadCapture(w.Bytes());
    ASSERT_FALSE(got.error) << c.describe << ": " << got.ErrorText();
    EXPECT_EQ(got.describe, c.describe);
    EXPECT_EQ(got.format, "pcap");
    EXPECT_EQ(got.snaplen, 65535);
    ASSERT_EQ(got.records.size(), 3u) << c.describe;

    // The modified variant has 8 more bytes in each record header, which shifts the later offsets:
    // the second record starts at 24 + 16 + 5 = 45 normally and at 53 when modified.
    const int64_t recHeader = c.opts.modified ? 24 : 16;
    const Packet& p = got.records[0].packet;
    EXPECT_EQ(p.Number, 1u);
    EXPECT_EQ(p.Link, 0x71);
    EXPECT_EQ(p.Iface, 0);
    EXPECT_EQ(p.CapLen, 5);
    EXPECT_EQ(p.OrigLen, 60);
    // An offset points at the record's header, not its data, so the first one equals the length of
    // the file header.
    EXPECT_EQ(p.Offset, 24);
    EXPECT_FALSE(p.Stats);
    EXPECT_EQ(got.records[0].data, "first");
    // Microsecond files cannot hold the last three digits, so 123456789 ns comes back as
    // 123456000.
    EXPECT_EQ(p.TS, util::Time::Unix(1700000000, c.opts.nano ? 123456789 : 123456000)) << c.describe;

    EXPECT_EQ(got.records[1].packet.Number, 2u);
    EXPECT_EQ(got.records[1].packet.CapLen, 0);
    EXPECT_EQ(got.records[1].packet.Offset, 24 + recHeader + 5);
    EXPECT_EQ(got.records[2].packet.Offset, 24 + 2 * recHeader + 5);
    EXPECT_EQ(got.records[2].data, std::string(1500, 'z'));
    EXPECT_EQ(got.pos, int64_t(w.Bytes().size()));
  }
}

TEST(Classic, FractionBeyondOneSecondCarriesOver) {
  PcapWriter w({.nano = true});
  // 2500000000 ns is 2.5 s, so a stamp of 10 s becomes 12.5 s.
  w.AddRaw(10, 2500000000u, 1, 1, "x");
  auto got = ReadCapture(w.Bytes());
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].packet.TS, util::Time::Unix(12, 500000000));
}

// The captured length may reach 1 MiB and the original length 256 MiB, both inclusive; one more
// byte in either gives the same error and no record.
TEST(Classic, PacketSizeLimits) {
  struct Case {
    uint32_t capLen;
    uint32_t origLen;
    bool ok;
  } cases[] = {
      {1048576, 1048576, true},
      {1048577, 1048577, false},
      {10, 268435456, true},
      {10, 268435457, false},
  };
  for (const auto& c : cases) {
    PcapWriter w;
    // The data really has capLen bytes, so a refusal comes from the length check and not from a
    // short file.
    w.AddRaw(1, 0, c.capLen, c.origLen, std::string(c.capLen, '\x5a'));
    auto got = ReadCapture(w.Bytes());
    if (c.ok) {
      ASSERT_FALSE(got.error) << c.capLen << " " << got.ErrorText();
      ASSERT_EQ(got.records.size(), 1u);
      EXPECT_EQ(got.records[0].data, std::string(c.capLen, '\x5a'));
    } else {
      EXPECT_EQ(got.ErrorText(), kTooLarge) << c.capLen << "/" << c.origLen;
      EXPECT_TRUE(got.records.empty());
    }
  }
}

TEST(Classic, EndsInsideARecordAreTruncated) {
  PcapWriter w;
  w.Add(util::Time::Unix(1), "aaaa");
  w.Add(util::Time::Unix(2), "bbbbbbbb");
  const std::string& full = w.Bytes();
  // The file header takes 24 bytes and the first record 16 + 4 = 20, so the second record starts
  // at 44; each cut falls inside it, and the first record must still be returned.
  struct Case {
    const char* label;
    size_t cut;
    size_t packets;
  } cases[] = {
      {"mid data", full.size() - 3, 1},
      {"mid record header", 24 + 20 + 9, 1},
      {"right after a record header", 24 + 20 + 16, 1},
  };
  for (const auto& c : cases) {
    auto got = ReadCapture(full.substr(0, c.cut));
    EXPECT_EQ(got.ErrorText(), kTruncated) << c.label;
    EXPECT_EQ(got.records.size(), c.packets) << c.label;
  }
  // A header with no records is an empty capture, not an error.
  auto empty = ReadCapture(full.substr(0, 24));
  EXPECT_FALSE(empty.error);
  EXPECT_TRUE(empty.records.empty());
}

TEST(Classic, RecordsStraddlingTheReadBufferAreIntact) {
  // Sizes chosen so that records end at every offset of the 256 KiB buffer,
  // including ones larger than the buffer itself.
  PcapWriter w;
  std::vector<std::string> frames;
  for (int i = 0; i < 400; i++) {
    // Every 50th frame is over 300000 bytes, more than the 262144 of the buffer; the others stay
    // below 9000.
    size_t n = i % 50 == 49 ? 300000 + size_t(i) : size_t(i * 7919 % 9000);
    std::string f(n, '\0');
    // Content depends on both the position and the frame, so bytes shifted or taken from a
    // neighbour would not match.
    for (size_t j = 0; j < n; j++) f[j] = char(j * 31 + size_t(i));
    frames.push_back(f);
    w.Add(util::Time::Unix(i), f);
  }
  auto got = ReadCapture(w.Bytes());
  ASSERT_FALSE(got.error) << got.ErrorText();
  ASSERT_EQ(got.records.size(), frames.size());
  for (size_t i = 0; i < frames.size(); i++) {
    ASSERT_EQ(got.records[i].data, frames[i]) << i;
    ASSERT_EQ(got.records[i].packet.Number, i + 1);
  }
}

TEST(Classic, PacketIsReusedWithoutStaleFields) {
  // A Packet that last held a pcapng record carries no comment or tags into
  // a classic one.
  testing::PcapngWriter ng;
  ng.Interface({.name = "eth9"});
  ng.Enhanced({.data = "x", .comment = "note", .vlan = {{0x8100, 5}}});
  auto ngStream = util::MemoryStream(ng.Bytes());
  auto a = Reader::Open("a", *ngStream);
  ASSERT_TRUE(a);
  Packet p;
  ASSERT_TRUE((*a)->Next(p).value());
  // Confirms the packet really holds a comment first; otherwise the empty one below would prove
  // nothing.
  ASSERT_EQ(p.Comment, "note");

  PcapWriter w;
  w.Add(util::Time::Unix(5), "yy");
  auto stream = util::MemoryStream(w.Bytes());
  auto b = Reader::Open("b", *stream);
  ASSERT_TRUE(b);
  ASSERT_TRUE((*b)->Next(p).value());
  EXPECT_EQ(p.Comment, "");
  EXPECT_TRUE(p.Meta.empty());
  EXPECT_EQ(p.IfName, "");
  EXPECT_EQ(p.Number, 1u);
}

}  // namespace
}  // namespace tarnwick::pcapio
