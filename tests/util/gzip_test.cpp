#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnwick::util
