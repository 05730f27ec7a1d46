/*
 * Checks fixed-width loads and stores in both byte orders, and the Cursor that reads
 * length-prefixed data from the front of a buffer. A Cursor read returns false when the data does
 * not fit, clears its output, and leaves the cursor failed, so later reads fail too. Lengths come
 * from the input, so the cases centre on lengths that exceed the bytes present, wrap around or use
 * a refused encoding.
 */
#include "util/bytes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::util {
namespace {

TEST(Bytes, LoadsAndStoresBothOrders) {
  std::vector<uint8_t> b(8);
  putBE32(b, 0, 0x01020304);
  putLE32(b, 4, 0x01020304);
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3, 4, 4, 3, 2, 1}));
  // Offset 1 is odd, so loads must work without alignment: bytes 2 and 3 give 0x0203.
  EXPECT_EQ(be16(b, 1), 0x0203);
  EXPECT_EQ(be24(b, 0), 0x010203u);
  EXPECT_EQ(le32(b, 4), 0x01020304u);
  EXPECT_EQ(be64(b), 0x0102030404030201ull);
  putLE64(b, 0, 0x1122334455667788ull);
  EXPECT_EQ(le64(b), 0x1122334455667788ull);
}

TEST(Cursor, VectorsFitOrFailForGood) {
  // A 16-bit length of 3 with only 2 bytes behind it.
  std::vector<uint8_t> b{0x00, 0x03, 'a', 'b'};
  Cursor c(b);
  Bytes v;
  EXPECT_FALSE(c.vec16(v));
  EXPECT_FALSE(c.ok());
  EXPECT_TRUE(v.empty());
  uint8_t x = 7;
  EXPECT_FALSE(c.u8(x)) << "a failed cursor stays failed";
  // The failed read overwrote the 7 with zero, so no stale value survives it.
  EXPECT_EQ(x, 0);
  EXPECT_EQ(c.remaining(), 0u);

  std::vector<uint8_t> ok{0x02, 'h', 'i', 0x00, 0x00, 0x01, 'z', 0xFF};
  Cursor d(ok);
  ASSERT_TRUE(d.vec8(v));
  EXPECT_EQ(asText(v), "hi");
  Cursor inner;
  // The length 00 00 01 hands one byte, 'z', to inner and moves d past it, which leaves only 0xFF
  // in d.
  ASSERT_TRUE(d.sub24(inner));
  uint8_t z = 0;
  EXPECT_TRUE(inner.u8(z));
  EXPECT_EQ(z, 'z');
  EXPECT_TRUE(inner.empty());
  EXPECT_EQ(d.remaining(), 1u);
}

TEST(Cursor, HugeLengthsDoNotWrap) {
  // A 32-bit length near 2^32 must not pass by overflowing offset + length.
  std::vector<uint8_t> b{0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3};
  Cursor d(b);
  Bytes v;
  // Added in 32 bits, the 4 bytes already read plus 0xFFFFFFFE would wrap to 2 and seem to fit in
  // 7.
  EXPECT_FALSE(d.vec32(v));
  Cursor e(b);
  ASSERT_TRUE(e.skip(2));
  // From offset 2, adding SIZE_MAX would wrap to 1, which also looks in range.
  EXPECT_FALSE(e.skip(SIZE_MAX));
}

TEST(Cursor, QUICVarints) {
  struct Case {
    std::vector<uint8_t> in;
    uint64_t want;
    bool ok;
  };
  // RFC 9000 appendix A.1 examples, and a cut eight-byte form.
  std::vector<Case> cases{
      {{0xc2, 0x19, 0x7c, 0x5e, 0xff, 0x14, 0xe8, 0x8c}, 151288809941952652ull, true},
      {{0x9d, 0x7f, 0x3e, 0x7d}, 494878333, true},
      {{0x7b, 0xbd}, 15293, true},
      {{0x25}, 37, true},
      {{0x40, 0x25}, 37, true},
      {{0xc0, 0x00, 0x00}, 0, false},
      {{}, 0, false},
  };
  for (const auto& k : cases) {
    Cursor c(k.in);
    // Starting at 99 shows that a failed read sets the value to 0. The top two bits of the first
    // byte choose the size: 0x40 0x25 is a two-byte form holding 37, accepted although one byte
    // would do.
    uint64_t v = 99;
    EXPECT_EQ(c.varint(v), k.ok);
    EXPECT_EQ(v, k.want);
  }
}

TEST(Cursor, BERLengths) {
  struct Case {
    std::vector<uint8_t> in;
    bool ok;
    size_t length;
  };
  // 130 is above 127, the most a short-form length can hold, so 0x81 announces one length byte and
  // 130 follows it.
  std::vector<uint8_t> long130{0x04, 0x81, 130};
  long130.resize(3 + 130, 'c');
  std::vector<Case> cases{
      {{0x30, 0x03, 1, 2, 3}, true, 3},
      {long130, true, 130},
      {{0x04, 0x82, 0x01, 0x00, 1}, false, 0},   // 256 claimed, 1 there
      {{0x04, 0x80, 0x00, 0x00}, false, 0},      // indefinite form
      {{0x04, 0x89, 1, 1, 1, 1, 1, 1, 1, 1, 1}, false, 0},  // nine length bytes
      {{0x1F, 0x01, 0x00}, false, 0},            // high tag number form
      {{0x04}, false, 0},
  };
  for (const auto& k : cases) {
    Cursor c(k.in);
    uint8_t tag = 0;
    Bytes contents;
    // The failure message reads in[0], so each row needs at least one byte.
    EXPECT_EQ(c.ber(tag, contents), k.ok) << int(k.in[0]) << " " << k.in.size();
    EXPECT_EQ(contents.size(), k.length);
  }
}

}  // namespace
}  // namespace tarnwick::util
