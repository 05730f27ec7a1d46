/*
 * Drives seqCounter with hand-made sequence numbers and checks what it reports as missing,
 * duplicate, late or restarted. Most tests build a stream with run and join, pass it through feed
 * and compare the totals at the end; two call a counter directly to see the verdict on single
 * values or to force a restart. Order within a stream is the whole input, since a value is judged
 * against those before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyze/modules/udp/seq_counter.hpp"

namespace tarnwick::analyze {
namespace {

using Seen = seqCounter::Seen;

// Starts a fresh counter per call, so totals never carry over between cases. Values are reduced by
// the modulus before they reach note.
seqCounter::Totals feed(const std::vector<uint32_t>& values, uint32_t modulus = 65536) {
  seqCounter c(modulus);
  for (uint32_t v : values) c.note(v % modulus);
  return c.totals();
}

// Wraps at 65536 whatever modulus feed is given: run(65000, 1000) ends at 463.
std::vector<uint32_t> run(uint64_t first, uint64_t n) {
  std::vector<uint32_t> out;
  for (uint64_t i = 0; i < n; i++) out.push_back(uint32_t((first + i) % 65536));
  return out;
}

std::vector<uint32_t> join(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SeqCounter, ShortStreams) {
  struct Case {
    const char* name;
    std::vector<uint32_t> values;
    uint64_t missing, gaps, duplicates, reorders;
  };
  // Missing counts values and gaps counts unbroken holes: in 10, 11, 14, 15, 20 the holes are
  // 12-13 and 16-19, so 6 missing in 2 gaps. A late value below the first one extends the range
  // downwards: after 100, 103 the value 97 adds 98-99 to 101-102. The limits are 3000 forward and
  // 100 back, so 901 after 1001 is late and leaves 902-999 open, while 900 is ignored.
  const std::vector<Case> cases = {
      {"one missing", {1, 2, 3, 5, 6, 7}, 1, 1, 0, 0},
      {"a late packet closes the hole", {1, 2, 4, 3, 5}, 0, 0, 0, 1},
      {"late, then again", {1, 2, 4, 3, 5, 3}, 0, 0, 1, 1},
      {"repeat of the highest", {1, 2, 2, 3}, 0, 0, 1, 0},
      {"across the wrap", {65534, 65535, 0, 2}, 1, 1, 0, 0},
      {"two holes", {10, 11, 14, 15, 20}, 6, 2, 0, 0},
      {"late before the first", {100, 101, 99, 102}, 0, 0, 0, 1},
      {"late before the first leaves a hole", {100, 103, 97}, 4, 2, 0, 1},
      {"largest forward step still a gap", {0, 3000}, 2999, 1, 0, 0},
      {"furthest late value", {1000, 1001, 901}, 98, 1, 0, 1},
      {"one further is a stray", {1000, 1001, 900}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = feed(c.values);
    EXPECT_EQ(t.missing, c.missing) << c.name;
    EXPECT_EQ(t.gaps, c.gaps) << c.name;
    EXPECT_EQ(t.duplicates, c.duplicates) << c.name;
    EXPECT_EQ(t.reorders, c.reorders) << c.name;
    EXPECT_EQ(t.restarts, 0u) << c.name;
  }
}

TEST(SeqCounter, WhatEachValueWas) {
  seqCounter c;
  EXPECT_EQ(c.note(10), Seen::first);
  EXPECT_EQ(c.note(11), Seen::next);
  EXPECT_EQ(c.note(13), Seen::ahead);
  EXPECT_EQ(c.note(12), Seen::late);
  EXPECT_EQ(c.note(12), Seen::duplicate);
  EXPECT_EQ(c.note(13), Seen::duplicate);
  EXPECT_EQ(c.note(20000), Seen::stray);
  // The expected 14 drops the pending 20000, so the next 20000 is a stray again and it takes 20001
  // right after it to confirm a restart.
  EXPECT_EQ(c.note(14), Seen::next);
  EXPECT_EQ(c.note(20000), Seen::stray);
  EXPECT_EQ(c.note(20001), Seen::restart);
  EXPECT_EQ(c.note(20002), Seen::next);
}

TEST(SeqCounter, LongStreamsAcrossManyWraps) {
  // Two hours at 50 packets a second: 360000 values, five and a half wraps.
  auto clean = feed(run(12345, 360000));
  EXPECT_EQ(clean.missing, 0u);
  EXPECT_EQ(clean.gaps, 0u);
  EXPECT_EQ(clean.duplicates, 0u);
  EXPECT_EQ(clean.reorders, 0u);

  // One loss, one duplicate and one swap, all after several wraps.
  std::vector<uint32_t> v = run(0, 300000);
  // The order of the edits matters because the indexes move. After the erase, index 279999 holds
  // 280000; the inserted copy shifts the rest back, so from index 280001 on each value equals its
  // index again, before wrapping. The swap then sends 290001 ahead of 290000, which closes its own
  // hole and counts as a reorder, not a loss.
  v.erase(v.begin() + 250000);                      // value 250000 % 65536 lost
  v.insert(v.begin() + 280000, v[280000 - 1]);      // a copy right after the original
  std::swap(v[290000], v[290001]);                  // a late packet
  auto t = feed(v);
  EXPECT_EQ(t.missing, 1u);
  EXPECT_EQ(t.gaps, 1u);
  EXPECT_EQ(t.duplicates, 1u);
  EXPECT_EQ(t.reorders, 1u);
}

TEST(SeqCounter, GapsLeavingTheWindowAreStillCounted) {
  // Losses spread over a long stream leave the window long before the end.
  std::vector<uint32_t> v;
  uint64_t lost = 0;
  for (uint64_t i = 0; i < 200000; i++) {
    // Drops 500, 1500 and so on up to 199500, 200 single losses. None is at either end of the
    // stream, where no neighbour would reveal it.
    if (i % 1000 == 500) {
      lost++;
      continue;
    }
    v.push_back(uint32_t(i % 65536));
  }
  auto t = feed(v);
  EXPECT_EQ(t.missing, lost);
  EXPECT_EQ(t.gaps, lost);

  // A run of missing values wider than the window is one gap.
  auto wide = feed(join({run(0, 10), run(2510, 10)}));
  EXPECT_EQ(wide.missing, 2500u);
  EXPECT_EQ(wide.gaps, 1u);
  // One that straddles the window's edge as values retire is one gap too.
  auto straddle = feed(join({run(0, 10), run(1000, 2000)}));
  EXPECT_EQ(straddle.missing, 990u);
  EXPECT_EQ(straddle.gaps, 1u);
}

TEST(SeqCounter, RestartsAreConfirmedByTheNextValue) {
  struct Case {
    const char* name;
    std::vector<uint32_t> values;
    uint64_t missing, gaps, duplicates, reorders, restarts;
  };
  // A step of 3001 is one beyond the largest gap, so 99 to 3100 is a restart and the values
  // between are not counted as missing. Backwards, 5099 to 4000 and 463 to 0 both exceed the 100
  // allowed for late values. In the last case 50000 does not follow 30000, so neither is confirmed
  // and 11 still continues from 10.
  const std::vector<Case> cases = {
      {"jump far ahead", join({run(1, 100), run(40000, 100)}), 0, 0, 0, 0, 1},
      {"jump just past the dropout", join({run(0, 100), run(99 + 3001, 100)}), 0, 0, 0, 0, 1},
      {"jump behind", join({run(5000, 100), run(4000, 100)}), 0, 0, 0, 0, 1},
      {"restart to zero after the wrap point", join({run(65000, 1000), run(0, 100)}), 0, 0, 0, 0, 1},
      {"holes before the restart are kept", join({run(1, 10), run(12, 10), run(30000, 10)}), 1, 1, 0, 0, 1},
      {"holes after the restart are found", join({run(1, 10), run(30000, 5), run(30006, 5)}), 1, 1, 0, 0, 1},
      // A lone stray value (a stray packet of another stream) changes nothing.
      {"lone stray", join({run(1, 10), {30000}, run(11, 10)}), 0, 0, 0, 0, 0},
      {"two strays that do not follow each other", join({run(1, 10), {30000, 50000}, run(11, 10)}), 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = feed(c.values);
    EXPECT_EQ(t.missing, c.missing) << c.name;
    EXPECT_EQ(t.gaps, c.gaps) << c.name;
    EXPECT_EQ(t.duplicates, c.duplicates) << c.name;
    EXPECT_EQ(t.reorders, c.reorders) << c.name;
    EXPECT_EQ(t.restarts, c.restarts) << c.name;
  }
}

TEST(SeqCounter, ForcedRestartKeepsTheTotals) {
  seqCounter c;
  for (uint32_t v : {1u, 2u, 4u}) c.note(v);
  // The value given counts as already seen, which makes 101 the next one. The hole at 3 stays in
  // the totals, and the forced restart is counted like a detected one.
  c.restart(100);
  EXPECT_EQ(c.note(101), Seen::next);
  auto t = c.totals();
  EXPECT_EQ(t.missing, 1u);
  EXPECT_EQ(t.restarts, 1u);
}

// With the default modulus the step from 65534 to 0 would leave 65535 missing. In the second
// stream 65534 itself is the lost value.
TEST(SeqCounter, OtherModulus) {
  // A counter of 65535 values (0 to 65534) wraps from 65534 to 0.
  auto t = feed({65532, 65533, 65534, 0, 1}, 65535);
  EXPECT_EQ(t.missing, 0u);
  auto gap = feed({65533, 0, 1}, 65535);
  EXPECT_EQ(gap.missing, 1u);
}

}  // namespace
}  // namespace tarnwick::analyze
