#include "analyze/modules/tcp/sequence.hpp"

#include <gtest/gtest.h>

namespace tarnwick::analyze {
namespace {

constexpr uint32_t MSS = 1460;

// Sends [seq, seq + len) of ordinary data.
sequenceTracker::outcome data(sequenceTracker& t, uint32_t seq, uint32_t len = MSS) {
  return t.advance(seq, seq + len, len);
}

TEST(SequenceTracker, SerialComparisonWrapsAtTwoToTheThirtyTwo) {
  EXPECT_TRUE(seqBefore(1, 2));
  EXPECT_FALSE(seqBefore(2, 2));
  EXPECT_TRUE(seqBefore(0xFFFFFF00u, 0x10));
  EXPECT_FALSE(seqBefore(0x10, 0xFFFFFF00u));
  EXPECT_TRUE(seqBefore(0, 0x7FFFFFFFu));
  EXPECT_FALSE(seqBefore(0x7FFFFFFFu, 0));
}

TEST(SequenceTracker, OldDataIsAResendUnlessItIsAKeepalive) {
  sequenceTracker t;
  data(t, 1000);
  data(t, 2460);
  EXPECT_EQ(t.next(), 3920u);
  EXPECT_TRUE(data(t, 1000).retransmission);
  EXPECT_FALSE(t.advance(3919, 3920, 1).retransmission) << "one byte ending at next is a keepalive";
  EXPECT_TRUE(t.advance(3918, 3919, 1).retransmission) << "one old byte that is not the last is a resend";
  EXPECT_FALSE(t.advance(3000, 3001, 0).retransmission) << "a bare FIN carries no data";
  // A resend that also carries new bytes moves next.
  EXPECT_TRUE(data(t, 3000, 2000).retransmission);
  EXPECT_EQ(t.next(), 5000u);
}

TEST(SequenceTracker, KeepalivesAndResendsAcrossTheWrap) {
  sequenceTracker t;
  uint32_t seq = 0xFFFFFFFFu - 2 * MSS;
  for (int i = 0; i < 4; i++, seq += MSS) EXPECT_FALSE(data(t, seq).retransmission);
  EXPECT_LT(t.next(), 0x10000u) << "next wrapped";
  for (int i = 0; i < 3; i++) EXPECT_FALSE(t.advance(t.next() - 1, t.next(), 1).retransmission);
  EXPECT_TRUE(data(t, 0xFFFFFFFFu - MSS).retransmission) << "data sent before the wrap, resent after it";
  EXPECT_FALSE(data(t, t.next()).retransmission);
}

TEST(SequenceTracker, ReorderedSegmentFillsTheHole) {
  sequenceTracker t;
  data(t, 0);                        // A
  EXPECT_EQ(data(t, 2 * MSS).heldBefore, 0u);  // C, beyond a gap
  EXPECT_EQ(t.heldSegments(), 1u);
  auto b = data(t, MSS);             // B fills it
  EXPECT_FALSE(b.retransmission);
  EXPECT_EQ(b.heldBefore, 1u);
  EXPECT_EQ(t.next(), 3 * MSS);
  EXPECT_EQ(t.heldRanges(), 0u);

  // An in-order segment while another waits ahead counts it again.
  data(t, 5 * MSS);
  EXPECT_EQ(data(t, 3 * MSS).heldBefore, 1u);
  EXPECT_EQ(t.next(), 4 * MSS);
  EXPECT_EQ(data(t, 4 * MSS).heldBefore, 1u);
  EXPECT_EQ(t.next(), 6 * MSS);
}

TEST(SequenceTracker, SaysWhenALaterHoleIsFilled) {
  sequenceTracker t;
  data(t, 0);
  data(t, 2 * MSS);
  data(t, 4 * MSS);
  EXPECT_FALSE(data(t, 6 * MSS).filledLaterHole) << "above everything held";
  EXPECT_TRUE(data(t, 3 * MSS).filledLaterHole);
  EXPECT_EQ(t.heldRanges(), 2u);
}

TEST(SequenceTracker, ALongHoleStaysOneRangeAndDoesNotWedge) {
  sequenceTracker t;
  data(t, 0);
  // The second segment is lost before the capture point; forty more follow.
  for (uint32_t i = 2; i < 42; i++) data(t, i * MSS);
  EXPECT_EQ(t.heldRanges(), 1u);
  EXPECT_EQ(t.heldSegments(), 40u);
  auto fill = data(t, MSS);
  EXPECT_EQ(fill.heldBefore, 40u);
  EXPECT_EQ(t.next(), 42 * MSS) << "every held segment was delivered";
  // Tracking goes on: new data is new, old data is a resend.
  EXPECT_FALSE(data(t, 42 * MSS).retransmission);
  EXPECT_TRUE(data(t, 10 * MSS).retransmission);
}

TEST(SequenceTracker, DuplicateHeldSegmentsEachCount) {
  sequenceTracker t;
  data(t, 0);
  data(t, 2 * MSS);
  data(t, 2 * MSS);
  data(t, 3 * MSS);
  EXPECT_EQ(t.heldRanges(), 1u);
  EXPECT_EQ(data(t, MSS).heldBefore, 3u);
}

TEST(SequenceTracker, TooManySeparateHolesGiveUpTheFirstGap) {
  sequenceTracker t;
  data(t, 0);
  // Every other segment missing: 33 separate ranges.
  for (uint32_t i = 0; i < 33; i++) data(t, (2 + 2 * i) * MSS);
  EXPECT_EQ(t.heldRanges(), kMaxHeldRanges);
  EXPECT_EQ(t.next(), 3 * MSS) << "next moved over the first gap and through the range behind it";
  EXPECT_FALSE(data(t, 3 * MSS).retransmission) << "the next missing segment is still awaited";
  EXPECT_EQ(t.next(), 5 * MSS);
}

TEST(SequenceTracker, AnAcknowledgmentPastAGapGivesItUp) {
  sequenceTracker t;
  data(t, 0);
  for (uint32_t i = 2; i < 6; i++) data(t, i * MSS);  // the capture missed segment 1
  t.acknowledged(MSS);
  EXPECT_EQ(t.next(), MSS) << "an ACK of the gap's start proves nothing";
  t.acknowledged(2 * MSS);
  EXPECT_EQ(t.next(), 6 * MSS);
  EXPECT_EQ(t.heldRanges(), 0u);
  EXPECT_TRUE(data(t, 3 * MSS).retransmission);
}

TEST(SequenceTracker, HeldDataFarAheadIsNotKeptForever) {
  sequenceTracker t;
  data(t, 0);
  // A sequence number that jumps a long way ahead.
  data(t, 0x70000000u);
  EXPECT_EQ(t.heldRanges(), 0u) << "nothing that far ahead is held";
  EXPECT_EQ(t.next(), MSS);
  EXPECT_FALSE(data(t, MSS).retransmission);

  // One missing segment, then a gigabyte of data behind it.
  sequenceTracker u;
  data(u, 0);
  uint32_t seq = 2 * 65536;
  for (int i = 0; i < (1 << 14) + 1; i++, seq += 65536) u.grow(seq, seq + 65536);
  EXPECT_LE(u.heldRanges(), 1u);
  EXPECT_FALSE(seqBefore(u.next(), 2 * 65536)) << "next moved over the gap before the distance got ambiguous";
}

TEST(SequenceTracker, OffloadSpansAreNeverResends) {
  sequenceTracker t;
  t.grow(0, 64000);
  t.grow(64000, 128000);
  EXPECT_EQ(t.offloadSpans(), 1u) << "adjacent spans merge";
  data(t, 128000);
  EXPECT_FALSE(data(t, 100000).retransmission) << "inside an offload span";
  EXPECT_TRUE(data(t, 128000).retransmission) << "after the span";
  t.grow(1000, 66000);  // wholly old: nothing happens
  EXPECT_EQ(t.next(), 128000u + MSS);

  // Spans behind a gap are held like other segments.
  t.grow(200000, 260000);
  EXPECT_EQ(t.heldSegments(), 1u);
  EXPECT_EQ(t.offloadSpans(), 2u);
}

TEST(SequenceTracker, ForgottenOffloadSpansAreNotTakenAsLoss) {
  sequenceTracker t;
  uint32_t seq = 0;
  // Offload segments separated by ordinary ones, so that no two spans touch.
  for (size_t i = 0; i < kMaxOffloadSpans + 4; i++) {
    t.grow(seq, seq + 10000);
    data(t, seq + 10000, 100);
    seq += 10100;
  }
  EXPECT_EQ(t.offloadSpans(), kMaxOffloadSpans);
  // Below the forgotten spans nothing is certain any more: not counted, and
  // the caller learns that the cap changed the answer.
  for (uint32_t old : {50u, 10000u}) {
    auto o = data(t, old, 100);
    EXPECT_FALSE(o.retransmission) << old;
    EXPECT_TRUE(o.spanForgotten) << old;
  }
  auto kept = data(t, seq - 10100 + 50, 100);
  EXPECT_FALSE(kept.retransmission) << "a span that is kept";
  EXPECT_FALSE(kept.spanForgotten);
  EXPECT_TRUE(data(t, seq - 100, 100).retransmission) << "ordinary data above every forgotten span";
}

TEST(SequenceTracker, AnyInputKeepsItsTablesBounded) {
  sequenceTracker t;
  uint32_t x = 99;
  uint32_t base = 0;
  for (int i = 0; i < 200000; i++) {
    x = x * 1664525u + 1013904223u;
    // Mostly near the expected position, sometimes anywhere.
    uint32_t seq = (x & 0x10000) ? x : base + (x >> 20) * 700;
    uint32_t len = (x >> 8) % 5000;
    switch (x >> 29) {
      case 0:
        t.grow(seq, seq + 1601 + len);
        break;
      case 1:
        t.acknowledged(seq);
        break;
      default:
        t.advance(seq, seq + len + (len == 0), len);
    }
    if (t.haveNext()) base = t.next();
    ASSERT_LE(t.heldRanges(), kMaxHeldRanges);
    ASSERT_LE(t.offloadSpans(), kMaxOffloadSpans);
  }
}

TEST(SequenceTracker, ResetStartsAfresh) {
  sequenceTracker t;
  data(t, 0);
  data(t, 3 * MSS);
  t.grow(10 * MSS, 60 * MSS);
  t.reset();
  EXPECT_FALSE(t.haveNext());
  EXPECT_EQ(t.heldRanges(), 0u);
  EXPECT_EQ(t.offloadSpans(), 0u);
  EXPECT_FALSE(data(t, 77).retransmission);
  EXPECT_EQ(t.next(), 77 + MSS);
}

}  // namespace
}  // namespace tarnwick::analyze
