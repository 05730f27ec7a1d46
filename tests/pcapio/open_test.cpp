/*
 * Gives the reader small captures and checks what it opens, what it refuses and in which words.
 * Plain, compressed and damaged inputs are put together in memory, mostly from one two-packet
 * capture, and go through a helper that collects the records, the final position and the error.
 * Where it matters how the bytes arrive, the tests hand the reader a stream of their own and step
 * through the packets themselves. A failure to open is told apart from an error after some
 * packets, since records read before the damage must still be delivered.
 */
#include <gtest/gtest.h>

#include "pcapio/reader.hpp"
#include "support/capture_writer.hpp"
#include "support/tempdir.hpp"
#include "util/gzip.hpp"
#include "util/io.hpp"

namespace tarnwick::pcapio {
namespace {

using testing::HexString;
using testing::PcapWriter;
using testing::ReadCapture;

// The refusal texts are compared whole, so a change of wording in the reader has to be made here
// too.
const std::string kETL =
    "this is a Windows pktmon ETL file. Convert it with: pktmon etl2pcap <file>.etl --out <file>.pcapng";
const std::string kZstd =
    "this capture is zstd-compressed; decompress it (zstd -d) and analyze the pcap or pcapng. A native zstd reader "
    "is not in this build.";
const std::string kLZ4 =
    "this capture is lz4-compressed; decompress it (lz4 -d) and analyze the pcap or pcapng. A native lz4 reader is "
    "not in this build.";
const std::string kNetmon =
    "this is a Microsoft Network Monitor file. Convert it with: editcap -F pcapng <in> <out.pcapng>";
const std::string kSnoop = "this is a Solaris snoop file. Convert it with: editcap -F pcapng <in> <out.pcapng>";

// Two records of 4 and 6 bytes behind a 24-byte file header. With 16 bytes ahead of each packet
// the first record ends at byte 44 and the file at 66; the cuts made in the tests below rely on
// this layout.
std::string smallPcap() {
  PcapWriter w;
  w.Add(util::Time::Unix(1700000000, 1000), "abcd");
  w.Add(util::Time::Unix(1700000001, 2000), "efghij");
  return w.Bytes();
}

TEST(Open, RefusesWhatItCannotRead) {
  // With .etl or .ETL as extension the name alone is enough to refuse, even though the bytes are a
  // readable pcap. The gzip cases show that the check is repeated on the decompressed bytes: zstd
  // inside gzip gets the zstd text. The snoop strings carry explicit lengths, or they would end at
  // their first zero byte.
  struct Case {
    const char* label;
    std::string name;
    std::string bytes;
    std::string_view kind;
    std::string text;
  } cases[] = {
      {"empty", "a.pcap", "", kKindUnknown, std::string(kNotCapture)},
      {"three bytes", "a.pcap", "\xd4\xc3\xb2", kKindUnknown, std::string(kNotCapture)},
      {"unknown magic", "a.pcap", "hello, world", kKindUnknown, std::string(kNotCapture)},
      {"etl by name", "trace.etl", smallPcap(), kKindETL, kETL},
      {"etl by upper-case name", "C:\\cap\\TRACE.ETL", smallPcap(), kKindETL, kETL},
      {"etl by PktMon text", "trace.Etl", "xxPktMonyy", kKindETL, kETL},
      {"etl by wide text", "x.bin", HexString("0100 0045 0054 004c"), kKindETL, kETL},
      {"zstd", "a.pcap.zst", HexString("28b52ffd 0000 0000"), kKindZstd, kZstd},
      {"lz4", "a.pcap.lz4", HexString("04224d18 0000 0000"), kKindLZ4, kLZ4},
      {"netmon", "a.cap", "GMBU\x00\x02", kKindNetmon, kNetmon},
      {"snoop", "a.snoop", std::string("snoop\0\0\0\0\0\0\2", 12), kKindSnoop, kSnoop},
      {"snoop needs eight bytes", "a.snoop", std::string("snoop\0\0", 7), kKindUnknown, std::string(kNotCapture)},
      {"gzip of zstd", "a.pcap.gz", util::Gzip(HexString("28b52ffd 0102 0304 0506")), kKindZstd, kZstd},
      {"gzip of nothing", "a.pcap.gz", util::Gzip(""), kKindUnknown, std::string(kNotCapture)},
  };
  for (const auto& c : cases) {
    auto got = ReadCapture(c.bytes, c.name);
    EXPECT_FALSE(got.opened) << c.label;
    ASSERT_TRUE(got.error) << c.label;
    EXPECT_EQ(got.error->message, c.text) << c.label;
    EXPECT_EQ(got.error->kind, c.kind) << c.label;
  }
}

// An extension in mixed case does not refuse by itself: this capture opens, while the same name
// over PktMon text is refused above.
TEST(Open, MixedCaseETLNameIsSniffedByContent) {
  auto got = ReadCapture(smallPcap(), "trace.Etl");
  ASSERT_FALSE(got.error) << got.ErrorText();
  EXPECT_EQ(got.records.size(), 2u);
}

TEST(Open, ShortClassicHeaderIsTruncated) {
  // 20 of the 24 header bytes. The magic is there, so the error is a cut capture and not an
  // unknown file.
  std::string file = smallPcap().substr(0, 20);
  auto got = ReadCapture(file);
  EXPECT_FALSE(got.opened);
  EXPECT_EQ(got.ErrorText(), kTruncated);
}

TEST(Open, GzipReadsLikeThePlainFile) {
  std::string plain = smallPcap();
  auto want = ReadCapture(plain);
  ASSERT_FALSE(want.error);
  // The split at byte 30 falls inside the header of the first record (bytes 24 to 39), so that
  // header has to be joined from two gzip members.
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"gzip", util::Gzip(plain)},
      {"gzip of gzip", util::Gzip(util::Gzip(plain))},
      {"two members", util::Gzip(plain.substr(0, 30)) + util::Gzip(plain.substr(30))},
      {"trailing junk after the member", util::Gzip(plain) + "\0\0\0junk"},
  };
  for (const auto& c : cases) {
    auto got = ReadCapture(c.bytes, "a.pcap.gz");
    ASSERT_FALSE(got.error) << c.label << ": " << got.ErrorText();
    EXPECT_EQ(got.describe, "pcap little-endian, microsecond") << c.label;
    ASSERT_EQ(got.records.size(), want.records.size()) << c.label;
    for (size_t i = 0; i < want.records.size(); i++) {
      EXPECT_EQ(got.records[i].data, want.records[i].data) << c.label;
      EXPECT_EQ(got.records[i].packet.TS, want.records[i].packet.TS) << c.label;
      EXPECT_EQ(got.records[i].packet.Offset, want.records[i].packet.Offset) << c.label;
    }
    // Positions count decompressed bytes.
    EXPECT_EQ(got.pos, int64_t(plain.size())) << c.label;
  }
}

TEST(Open, DeeplyNestedGzipIsRefused) {
  std::string file = smallPcap();
  // Two layers still open in the test above; forty must be refused rather than unwrapped.
  for (int i = 0; i < 40; i++) file = util::Gzip(file);
  auto got = ReadCapture(file, "a.gz");
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->kind, kKindUnknown);
}

TEST(Open, TruncatedGzipEndsWithTruncated) {
  PcapWriter w;
  // Enough records that half of the compressed stream yields some complete ones but not all 200.
  for (int i = 0; i < 200; i++) w.Add(util::Time::Unix(1700000000 + i), std::string(100 + i, char(i)));
  std::string gz = util::Gzip(w.Bytes());
  auto got = ReadCapture(gz.substr(0, gz.size() / 2), "a.pcap.gz");
  ASSERT_TRUE(got.opened);
  EXPECT_EQ(got.ErrorText(), kTruncated);
  EXPECT_GT(got.records.size(), 0u);
  EXPECT_LT(got.records.size(), 200u);
}

TEST(Open, GzipThatCannotStartIsWrapped) {
  // Right magic, unknown compression method.
  auto got = ReadCapture(HexString("1f8b 09 00 00000000 00 03 0000"), "a.pcap.gz");
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(got.error->message.starts_with("gzip capture: ")) << got.error->message;
  ASSERT_TRUE(got.error->cause);
  // The outer message repeats the text of its cause, and the cause stays reachable as an error of
  // its own.
  EXPECT_EQ(got.error->message, "gzip capture: " + got.error->cause->message);
}

TEST(Open, CorruptGzipDataIsReportedAsSuch) {
  std::string gz = util::Gzip(smallPcap());
  // A gzip member ends with four CRC bytes and four length bytes, so the sixth byte from the end
  // lies in the CRC. No data is missing, which is why "truncated" would be the wrong report.
  gz[gz.size() - 6] ^= 0x55;  // the CRC of the member
  auto got = ReadCapture(gz, "a.pcap.gz");
  ASSERT_TRUE(got.error);
  EXPECT_NE(got.error->message, kTruncated);
  EXPECT_TRUE(got.error->message.starts_with("gzip: ")) << got.error->message;
}

// Hands out its good bytes first and then fails, where an ordinary stream would return 0 for its
// end.
class failingStream : public util::ReadCloser {
 public:
  failingStream(std::string good) : good_(std::move(good)) {}
  Result<size_t> Read(std::span<uint8_t> dst) override {
    if (good_.empty()) return Fail("disk on fire");
    size_t n = std::min(dst.size(), good_.size());
    std::copy_n(good_.begin(), n, dst.begin());
    good_.erase(0, n);
    return n;
  }

 private:
  std::string good_;
};

TEST(Open, ReadErrorsOfTheStreamPassThrough) {
  failingStream none("");
  auto rd = Reader::Open("a.pcap", none);
  ASSERT_FALSE(rd);
  EXPECT_EQ(rd.error().message, "disk on fire");
  // The error arrives as the stream made it, with no file kind added.
  EXPECT_EQ(rd.error().kind, "");

  // Mid-file the stream's own error wins over "truncated".
  std::string file = smallPcap();
  // 63 of the 66 bytes: the first record is whole at byte 44, the second still lacks three data
  // bytes when the stream fails.
  failingStream half(file.substr(0, file.size() - 3));
  auto r2 = Reader::Open("a.pcap", half);
  ASSERT_TRUE(r2);
  Packet p;
  ASSERT_TRUE((*r2)->Next(p).value());
  auto last = (*r2)->Next(p);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().message, "disk on fire");
}

// Hands out a few bytes per call, so that every record straddles reads.
class tricklingStream : public util::ReadCloser {
 public:
  explicit tricklingStream(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<uint8_t> dst) override {
    // From offset 0 the sizes run 1, 2, 4, 1, 2, 4 as long as dst has room. At the end of the data
    // the remainder is 0, which reports the end of the stream.
    size_t n = std::min({dst.size(), data_.size() - off_, size_t(1 + off_ % 7)});
    std::copy_n(data_.begin() + off_, n, dst.begin());
    off_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t off_ = 0;
};

TEST(Open, ShortReadsOfTheStreamDoNotMatter) {
  testing::PcapngWriter ng;
  ng.Interface({.name = "eth0"});
  PcapWriter classic;
  std::vector<std::string> frames;
  for (int i = 0; i < 300; i++) {
    // The lengths start at 0, so an empty packet has to come through as a record too, and they
    // stay below 1500.
    frames.push_back(std::string(size_t(i * 37 % 1500), char('a' + i % 26)));
    classic.Add(util::Time::Unix(1700000000 + i), frames.back());
    ng.Enhanced({.ts = uint64_t(i), .data = frames.back()});
  }
  for (const std::string& file : {classic.Bytes(), ng.Bytes(), util::Gzip(classic.Bytes())}) {
    tricklingStream s(file);
    auto rd = Reader::Open("x", s);
    ASSERT_TRUE(rd) << rd.error().message;
    Packet p;
    size_t n = 0;
    for (;;) {
      auto more = (*rd)->Next(p);
      ASSERT_TRUE(more) << more.error().message;
      if (!*more) break;
      // Keeps a surplus packet from indexing past the end of frames.
      ASSERT_LT(n, frames.size());
      EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(p.Data.data()), p.Data.size()), frames[n]);
      n++;
    }
    EXPECT_EQ(n, frames.size());
  }
}

TEST(Open, ReadsFromAFile) {
  testing::TempDir dir;
  std::string path = dir.Write("a.pcap.gz", util::Gzip(smallPcap()));
  auto s = util::OpenFileStream(path);
  ASSERT_TRUE(s);
  auto rd = Reader::Open(path, **s);
  ASSERT_TRUE(rd) << rd.error().message;
  Packet p;
  ASSERT_TRUE((*rd)->Next(p).value());
  EXPECT_EQ(p.CapLen, 4);
  ASSERT_TRUE((*rd)->Next(p).value());
  // False is the regular end of the capture, not an error. After it the reader and then the stream
  // must both close without one.
  EXPECT_FALSE((*rd)->Next(p).value());
  EXPECT_TRUE((*rd)->Close());
  EXPECT_TRUE((*s)->Close());
}

}  // namespace
}  // namespace tarnwick::pcapio
