#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "support/capture_writer.hpp"
#include "support/zlib_reference.hpp"
#include "util/gzip.hpp"
#include "util/io.hpp"

namespace tarnwick::util {
namespace {

std::string sample(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245 + 12345;
    s[i] = char(i % 3 == 0 ? x >> 24 : 'a' + i % 5);  // partly compressible
  }
  return s;
}

// Reads through the decompressor a few bytes at a time.
Result<std::string> readInSmallPieces(std::string_view gz) {
  auto src = MemoryStream(std::string(gz));
  auto r = GzipReader(*src);
  if (!r) return Fail(r.error());
  std::string out;
  uint8_t piece[97];
  for (;;) {
    auto n = (*r)->Read(piece);
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<char*>(piece), *n);
  }
}

TEST(Gzip, RoundTrips) {
  for (size_t n : {size_t(0), size_t(1), size_t(70000), size_t(1 << 20)}) {
    std::string data = sample(n);
    std::string gz = Gzip(data);
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(gz.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(Gunzip(gz).value(), data) << n;
    EXPECT_EQ(readInSmallPieces(gz).value(), data) << n;
  }
  std::string repetitive(100000, 'r');
  EXPECT_LT(Gzip(repetitive).size(), 1000u);
}

TEST(Gzip, ConcatenatedMembersAndTrailingBytes) {
  std::string a = sample(5000), b = sample(300), c = "tail";
  std::string joined = Gzip(a) + Gzip(b) + Gzip("") + Gzip(c);
  EXPECT_EQ(Gunzip(joined).value(), a + b + c);
  EXPECT_EQ(readInSmallPieces(joined).value(), a + b + c);
  for (std::string junk : {std::string("\0\0\0\0\0\0", 6), std::string("x"), std::string("not gzip at all")})
    EXPECT_EQ(Gunzip(Gzip(a) + junk).value(), a);
}

TEST(Gzip, BrokenStreamsFail) {
  std::string data = sample(200000);
  std::string gz = Gzip(data);

  auto notGzip = GzipReader(*MemoryStream(std::string("plain text, not compressed")));
  ASSERT_FALSE(notGzip);
  EXPECT_TRUE(notGzip.error().message.starts_with("gzip: ")) << notGzip.error().message;

  auto empty = GzipReader(*MemoryStream(std::string()));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, kUnexpectedEOF);

  auto cut = readInSmallPieces(gz.substr(0, gz.size() / 2));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, kUnexpectedEOF);
  auto noTrailer = Gunzip(gz.substr(0, gz.size() - 4));
  ASSERT_FALSE(noTrailer);
  EXPECT_EQ(noTrailer.error().message, kUnexpectedEOF);

  std::string badCRC = gz;
  badCRC[badCRC.size() - 8] ^= 1;
  auto crc = Gunzip(badCRC);
  ASSERT_FALSE(crc);
  EXPECT_TRUE(crc.error().message.starts_with("gzip: ")) << crc.error().message;

  auto limited = Gunzip(gz, 1000);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message, "too large");
}


using Reading = testing::GzipReading;

Reading readWithReader(std::string_view gz, size_t piece, size_t readSize) {
  testing::PieceStream src(gz, piece);
  return testing::ReadGzipWithReader(src, readSize);
}

Reading readWithZlib(std::string_view gz, size_t piece) {
  testing::PieceStream src(gz, piece);
  return testing::ReadGzipWithZlib(src);
}

// A gzip member with every optional header field, written by hand: FEXTRA,
// FNAME, FCOMMENT and a header CRC.
std::string memberWithHeaderFields(std::string_view data) {
  std::string h("\x1f\x8b\x08\x1e\x01\x02\x03\x04\x00\x03", 10);
  h += std::string("\x06\x00" "ab\x02\x00xy", 8);
  h += std::string("capture.pcap\0", 13);
  h += std::string("taken at the edge\0", 18);
  uint32_t hcrc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(h.data()), uInt(h.size())));
  h += char(hcrc & 0xff);
  h += char(hcrc >> 8 & 0xff);
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string body(deflateBound(&zs, uLong(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(body.data());
  zs.avail_out = uInt(body.size());
  deflate(&zs, Z_FINISH);
  body.resize(zs.total_out);
  deflateEnd(&zs);
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
  std::string trailer;
  for (uint32_t v : {crc, uint32_t(data.size())})
    for (int i = 0; i < 4; i++) trailer += char(v >> (8 * i) & 0xff);
  return h + body + trailer;
}

void expectReadsLikeZlib(const std::string& label, std::string_view gz,
                         std::initializer_list<size_t> pieces = {1, 7, SIZE_MAX}) {
  for (size_t piece : pieces) {
    Reading want = readWithZlib(gz, piece);
    for (size_t readSize : {size_t(97), size_t(1) << 20})
      ASSERT_EQ(readWithReader(gz, piece, readSize), want) << label << " piece " << piece << " reads " << readSize;
  }
}

// Every way of damaging a small stream reads as zlib reads it: the same
// bytes come out, then the same error, or the same refusal to open.
TEST(GzipLikeZlib, DamagedStreams) {
  const std::string a = sample(3000), b = sample(200);
  const std::string stream = memberWithHeaderFields(a) + Gzip("") + Gzip(b, 1) + Gzip(sample(700), 0);
  expectReadsLikeZlib("whole", stream);
  for (size_t cut = 0; cut < stream.size(); cut++) {
    SCOPED_TRACE(cut);
    Reading want = readWithZlib(stream.substr(0, cut), SIZE_MAX);
    ASSERT_EQ(readWithReader(stream.substr(0, cut), SIZE_MAX, 1 << 20), want) << "cut at " << cut;
    ASSERT_EQ(readWithReader(stream.substr(0, cut), 3, 97), readWithZlib(stream.substr(0, cut), 3)) << "cut at " << cut;
  }
  for (size_t at = 0; at < stream.size(); at++) {
    for (int bit = 0; bit < 8; bit++) {
      std::string flipped = stream;
      flipped[at] ^= char(1 << bit);
      ASSERT_EQ(readWithReader(flipped, SIZE_MAX, 1 << 20), readWithZlib(flipped, SIZE_MAX))
          << "bit " << bit << " of byte " << at;
    }
  }
}

// Streams on which the reader and zlib once differed.
TEST(GzipLikeZlib, StreamsFoundByFuzzing) {
  const std::string streams[] = {
      // ISA-L fails with its input position moved back before where the
      // call started; read in pieces of 4096 bytes and 97 at a time.
      std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"
                  "cjA\xdf:d\x01\x00\x30`\x00\x00\x00\x00\x00\x30\x00\x00",
                  28),
  };
  for (const auto& gz : streams) expectReadsLikeZlib("fuzzed", gz, {1, 7, 4096, SIZE_MAX});

  // ISA-L decodes a block header that zlib refuses, gives nothing and ends
  // the member, and the zero bytes after it pass as an empty member's
  // trailer.  Read a byte or seven at a time, zlib had not yet seen that
  // block when the member started.
  const std::string emptyEnd = testing::HexString(
      "1f8b0800000000000003d5b18e8e8e8e8e8e8e8e8e8e8e8e8e848e8e8e8e8e8e8e8e8e8e8e8e0000000000000000000000040000"
      "000000000000000000008e8e8e8e8e0000000000000000000000000000000000000000000000000000000000000000000000001b"
      "000000000000000000000000000021000000000000000000000000000000000000ff00005afffb00004b4b4b4b4b4b4b4b4b4b4b"
      "4b4b4b4b4b004b4b00004b");
  expectReadsLikeZlib("fuzzed", emptyEnd, {1, 7, 4096, SIZE_MAX});
  EXPECT_EQ(readWithZlib(emptyEnd, SIZE_MAX).error, "gzip: invalid literal/lengths set");

  // A second block whose code length code zlib refuses as incomplete and
  // ISA-L decodes on.  Fed a byte at a time, ISA-L gives bytes of that block
  // before zlib, reading the member again, stops at its header: zlib's bytes
  // and zlib's error come out, with more bytes in between.  With the input
  // at hand at once, the reading is zlib's exactly.
  const std::string lenient = testing::HexString(
      "1f8b080000000000000332a1000058585858585858587458585858ab585858585858000000000019692a5858585800000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000fdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfd"
      "fdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfd"
      "fdfdfd5800000000009e0032");
  Reading zlibs = readWithZlib(lenient, SIZE_MAX);
  EXPECT_EQ(zlibs.error, "gzip: invalid code lengths set");
  EXPECT_EQ(readWithReader(lenient, SIZE_MAX, 1 << 20), zlibs);
  Reading bytewise = readWithReader(lenient, 1, 1 << 20);
  EXPECT_EQ(bytewise.error, zlibs.error);
  EXPECT_TRUE(bytewise.out.starts_with(zlibs.out)) << bytewise;
}

// Larger members with a few random bit flips and cuts, read through several
// outputs.
TEST(GzipLikeZlib, DamagedLargerMembers) {
  const std::string stream = Gzip(sample(300000), 6) + Gzip(sample(80000), 1);
  std::mt19937 rng(7);
  for (int t = 0; t < 200; t++) {
    std::string damaged = stream;
    for (int j = 0; j <= t % 3; j++) damaged[rng() % damaged.size()] ^= char(1 << (rng() % 8));
    if (t % 4 == 0) damaged.resize(rng() % damaged.size());
    expectReadsLikeZlib("trial " + std::to_string(t), damaged, {4093, SIZE_MAX});
  }
}

// Level-0 members of every size from `from` to `to` that a whole number of
// bytes gives (stored blocks add five bytes each).
std::vector<std::string> storedMembers(size_t from, size_t to) {
  std::vector<std::string> found;
  for (size_t n = from > 64 ? from - 64 : 0;; n++) {
    std::string gz = Gzip(sample(n), 0);
    if (gz.size() > to) return found;
    if (gz.size() >= from && (found.empty() || found.back().size() != gz.size())) found.push_back(gz);
  }
}

// Members that end right at, just before or just after the reader's 64 KiB
// refills, so that the trailer and the next header are split there.
TEST(GzipLikeZlib, MemberBoundariesAtTheBufferEdge) {
  const auto firsts = storedMembers(65536 - 24, 65536 + 4);
  EXPECT_GT(firsts.size(), 20u);
  for (const std::string& first : firsts) {
    const size_t size = first.size();
    std::string stream = first + Gzip(sample(5000), 9) + Gzip("end");
    expectReadsLikeZlib("first member of " + std::to_string(size), stream, {7, SIZE_MAX});
    expectReadsLikeZlib("cut trailer " + std::to_string(size), stream.substr(0, size - 3), {7, SIZE_MAX});
    std::string badCRC = stream;
    badCRC[size - 8] ^= 1;
    expectReadsLikeZlib("bad CRC " + std::to_string(size), badCRC, {7, SIZE_MAX});
  }
}

// The texts of faults in the trailer and the headers, in a member small
// enough to be kept and in one too large for that.
TEST(GzipLikeZlib, TrailerAndHeaderFaults) {
  std::mt19937 rng(3);
  std::string noise(5 << 20, '\0');
  for (auto& c : noise) c = char(rng());
  for (const std::string& data : {sample(20000), noise}) {
    const std::string gz = Gzip(data, 1);
    const size_t n = gz.size();
    struct Case {
      std::string name, bytes, error;
      bool allData;  // every byte of data comes out before the error
    };
    std::string badCRC = gz, badLength = gz, badBoth = gz;
    badCRC[n - 8] ^= 0x40;
    badLength[n - 1] ^= 0x01;
    badBoth[n - 8] ^= 0x40;
    std::string badMethod = Gzip("x");
    badMethod[2] = 9;
    std::string badFlags = Gzip("x");
    badFlags[3] = char(0x20);
    std::string badHeaderCRC = memberWithHeaderFields("y");
    badHeaderCRC[10] ^= 1;  // inside FEXTRA, covered by the header CRC
    const Case cases[] = {
        {"bad CRC", badCRC, "gzip: incorrect data check", true},
        {"bad length", badLength, "gzip: incorrect length check", true},
        {"bad CRC, length cut", badBoth.substr(0, n - 2), "gzip: incorrect data check", true},
        {"CRC cut", gz.substr(0, n - 6), std::string(kUnexpectedEOF), true},
        {"length cut", gz.substr(0, n - 2), std::string(kUnexpectedEOF), true},
        {"data cut", gz.substr(0, n / 2), std::string(kUnexpectedEOF), false},
        {"next header cut", gz + std::string("\x1f\x8b\x08\x00", 4), std::string(kUnexpectedEOF), true},
        {"next method", gz + badMethod, "gzip: unknown compression method", true},
        {"next flags", gz + badFlags, "gzip: unknown header flags set", true},
        {"next header CRC", gz + badHeaderCRC, "gzip: header crc mismatch", true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (data.size() > 1000000 ? " (large)" : ""));
      Reading got = readWithReader(c.bytes, SIZE_MAX, 1 << 20);
      EXPECT_TRUE(got.opened);
      EXPECT_EQ(got.error, c.error);
      if (c.allData)
        EXPECT_TRUE(got.out == data);
      else
        EXPECT_TRUE(got.out.size() < data.size() && data.starts_with(got.out)) << got.out.size();
      EXPECT_EQ(got, readWithZlib(c.bytes, SIZE_MAX));
    }
  }
  // A first member whose header is broken does not open.
  std::string method = Gzip("x");
  method[2] = 7;
  auto refused = GzipReader(*MemoryStream(method));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "gzip: unknown compression method");
}

// A source that gives its bytes and then fails.
class failingStream final : public ReadCloser {
 public:
  explicit failingStream(std::string_view good) : good_(good) {}
  Result<size_t> Read(std::span<uint8_t> dst) override {
    if (good_.empty()) return Fail("disk on fire");
    size_t n = std::min(dst.size(), good_.size());
    std::memcpy(dst.data(), good_.data(), n);
    good_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view good_;
};

// A read error of the source comes after every byte that the input before
// it holds, as many as zlib finds there, or instead of the first header.
TEST(GzipLikeZlib, SourceErrorsComeAfterTheBytesBeforeThem) {
  const std::string gz = Gzip(sample(100000), 6) + Gzip(sample(3000), 1);
  for (size_t cut : {size_t(0), size_t(5), size_t(11), gz.size() / 3, gz.size() / 2 + 1, gz.size() - 3, gz.size()}) {
    failingStream ours(std::string_view(gz).substr(0, cut)), zlibs(std::string_view(gz).substr(0, cut));
    Reading got = testing::ReadGzipWithReader(ours, 4096);
    EXPECT_EQ(got.error, "disk on fire") << cut;
    EXPECT_EQ(got, testing::ReadGzipWithZlib(zlibs)) << cut;
  }
}

// Header fields are passed over, whatever the refill sizes.
TEST(GzipLikeZlib, HeaderFieldsAreSkipped) {
  const std::string data = sample(10000);
  const std::string gz = memberWithHeaderFields(data) + memberWithHeaderFields("second");
  for (size_t piece : {size_t(1), size_t(2), size_t(13), size_t(SIZE_MAX)}) {
    Reading got = readWithReader(gz, piece, 4096);
    EXPECT_EQ(got.error, "") << piece;
    EXPECT_TRUE(got.out == data + "second") << piece;
  }
}

}  // namespace
}  // namespace tarnwick::util
