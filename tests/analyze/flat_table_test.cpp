/*
 * Checks the insertion-ordered hash table behind FlatMap and FlatSet: lookup, stable entry
 * addresses, iteration order, rekeying in place and reserving. Most tests fill a table with
 * generated keys and look them up again. The rekey test compares the table with a
 * std::unordered_map that goes through the same changes.
 */
#include "analyze/flat_table.hpp"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "analyze/keys.hpp"

namespace tarnwick::analyze {
namespace {

struct Key16 : ByteKey<16> {
  static Key16 Of(uint64_t a, uint64_t b) {
    Key16 k;
    std::memcpy(k.b.data(), &a, 8);
    std::memcpy(k.b.data() + 8, &b, 8);
    return k;
  }
};

// A hash with few distinct top halves, so that many keys share a home slot,
// runs of slots run into each other and wrap around the end of the index
// (300 keys take 512 slots, and homes 480 to 540 wrap past 511).
struct CrowdedHash {
  // The upper half picks the home slot and the lower half keeps the hashes of different keys
  // distinct. Keys 0 and 61 both get home 480; key 40 gets 520, which in 512 slots is slot 8.
  size_t operator()(uint64_t v) const { return (v % 61 + 480) << 32 | (v & 0xFFFFFFFF); }
};

TEST(FlatTable, FindsWhatWasAddedAndNothingElse) {
  FlatMap<uint64_t, int, WordHash> t;
  EXPECT_EQ(t.find(1), nullptr);
  for (uint64_t i = 0; i < 10000; i++) {
    auto [e, added] = t.try_emplace(i * 977);
    ASSERT_TRUE(added);
    e->second = int(i);
  }
  EXPECT_EQ(t.size(), 10000u);
  for (uint64_t i = 0; i < 10000; i++) {
    ASSERT_NE(t.find(i * 977), nullptr);
    EXPECT_EQ(*t.find(i * 977), int(i));
    EXPECT_FALSE(t.try_emplace(i * 977).second);
    // Stored keys are multiples of 977, so a key one higher is never present.
    EXPECT_EQ(t.find(i * 977 + 1), nullptr);
  }
}

// Nothing is reserved, so the table grows many times while the addresses are collected; callers
// may keep entry pointers across later additions.
TEST(FlatTable, EntriesStayWhereTheyWere) {
  FlatMap<Key16, uint64_t> t;
  std::vector<const void*> at;
  for (uint64_t i = 0; i < 5000; i++) at.push_back(t.try_emplace(Key16::Of(i, ~i)).first);
  for (uint64_t i = 0; i < 5000; i++) EXPECT_EQ(static_cast<const void*>(t.findEntry(Key16::Of(i, ~i))), at[i]);
}

TEST(FlatTable, IteratesInTheOrderOfAdding) {
  FlatMap<uint64_t, uint64_t, WordHash> t;
  for (uint64_t i = 100; i > 0; i--) t[i] = i * 2;
  uint64_t want = 100;
  for (const auto& [k, v] : t) {
    EXPECT_EQ(k, want);
    EXPECT_EQ(v, want * 2);
    want--;
  }
  // Reaching zero shows that all 100 entries were visited, none twice.
  EXPECT_EQ(want, 0u);
  FlatSet<Key16> s;
  EXPECT_TRUE(s.insert(Key16::Of(3, 4)));
  EXPECT_FALSE(s.insert(Key16::Of(3, 4)));
  EXPECT_TRUE(s.insert(Key16::Of(1, 2)));
  std::vector<Key16> keys(s.begin(), s.end());
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0] == Key16::Of(3, 4));
  EXPECT_TRUE(keys[1] == Key16::Of(1, 2));
}

TEST(FlatTable, RekeyKeepsEveryOtherKeyFindable) {
  FlatMap<uint64_t, uint64_t, CrowdedHash> t;
  std::unordered_map<uint64_t, uint64_t> want;  // key to value
  std::vector<uint64_t> keyOf;                  // entry order to its key
  std::mt19937_64 rng(7);
  for (uint64_t i = 0; i < 300; i++) {
    t[i] = i;
    want[i] = i;
    keyOf.push_back(i);
  }
  // New keys count up from 1000 and are never reused, so rekey is never asked for a key that is
  // already present.
  uint64_t next = 1000;
  for (int round = 0; round < 3000; round++) {
    size_t victim = size_t(rng() % keyOf.size());
    auto* e = t.findEntry(keyOf[victim]);
    ASSERT_NE(e, nullptr);
    const void* where = e;
    want.erase(keyOf[victim]);
    // The entry keeps its address and its value; only the key and its place in the index change.
    t.rekey(e, next);
    EXPECT_EQ(static_cast<const void*>(t.findEntry(next)), where);
    want[next] = e->second;
    keyOf[victim] = next++;
    if (round % 100 == 0)
      for (const auto& [k, v] : want) {
        ASSERT_NE(t.find(k), nullptr) << k;
        EXPECT_EQ(*t.find(k), v);
      }
  }
  EXPECT_EQ(t.size(), 300u);
  // Keys that were replaced must be gone, not merely shadowed by the new ones.
  for (uint64_t old = 0; old < 300; old++)
    if (!want.contains(old)) EXPECT_EQ(t.find(old), nullptr);
}

TEST(FlatTable, ReserveAddsNoEntries) {
  FlatMap<uint64_t, int, WordHash> t;
  t.reserve(4096);
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.find(5), nullptr);
  EXPECT_TRUE(t.begin() == t.end());
  t[5] = 1;
  EXPECT_EQ(*t.find(5), 1);
}

}  // namespace
}  // namespace tarnwick::analyze
