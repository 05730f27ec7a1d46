/*
 * Tells new bytes, bytes beyond a gap and old bytes of one direction apart by comparing each range
 * with a 64-bit expected position. Ranges past that position go to hold, and drain takes them in
 * once the position reaches them. When a gap will not fill, giveUpGap moves the position over it.
 * Offload ranges are also kept as spans, which advanceSlow consults before it calls old data a
 * retransmission.
 */
#include "analyze/modules/tcp/sequence.hpp"

#include <algorithm>

namespace tarnwick::analyze {

namespace {

// Offload spans further behind the expected position than this can no
// longer be reached: every sequence number unwraps to within 2^31 of it.
constexpr int64_t kReach = int64_t(1) << 31;

}  // namespace

uint64_t sequenceTracker::heldSegments() const {
  uint64_t n = 0;
  for (size_t i = 0; i < heldN_; i++) n += held_[i].segments;
  return n;
}

void sequenceTracker::begin(uint32_t end) {
  haveNext_ = true;
  // Any base works; this one keeps positions positive for a long way back.
  nextPos_ = (int64_t(1) << 40) + end;
}

void sequenceTracker::moveTo(int64_t p) { nextPos_ = p; }

void sequenceTracker::eraseHeld(size_t from, size_t to) {
  std::copy(held_.get() + to, held_.get() + heldN_, held_.get() + from);
  heldN_ -= to - from;
}

void sequenceTracker::drain() {
  size_t done = 0;
  while (done < heldN_ && held_[done].start <= nextPos_) {
    nextPos_ = std::max(nextPos_, held_[done].end);
    done++;
  }
  if (done) eraseHeld(0, done);
}

// Moving to the first held start lets drain take at least that range, so each call on a non-empty
// list shrinks it and the loops around this call end.
void sequenceTracker::giveUpGap() {
  if (heldN_ == 0) return;
  moveTo(held_[0].start);
  drain();
}

bool sequenceTracker::hold(int64_t start, int64_t end) {
  if (!held_) held_ = std::make_unique<range[]>(kMaxHeldRanges + 1);
  bool below = heldN_ && start < held_[heldN_ - 1].end;
  // Ranges that overlap or touch [start, end) merge with it.
  size_t i = 0;
  while (i < heldN_ && held_[i].end < start) i++;
  size_t j = i;
  range merged{start, end, 1};
  while (j < heldN_ && held_[j].start <= end) {
    merged.start = std::min(merged.start, held_[j].start);
    merged.end = std::max(merged.end, held_[j].end);
    merged.segments += held_[j].segments;
    j++;
  }
  // With nothing to merge, the tail shifts up one place, into the spare slot when the list is
  // full. Otherwise the merged range replaces those it swallowed.
  if (j == i) {
    std::copy_backward(held_.get() + i, held_.get() + heldN_, held_.get() + heldN_ + 1);
    heldN_++;
  } else {
    eraseHeld(i + 1, j);
  }
  held_[i] = merged;

  if (heldN_ > kMaxHeldRanges) giveUpGap();
  while (heldN_ && held_[heldN_ - 1].end - nextPos_ > kMaxHeldReach) {
    if (held_[0].start - nextPos_ > kMaxHeldReach) {
      // Nothing held is anywhere near: a sequence number that jumped.
      heldN_ = 0;
    } else {
      giveUpGap();
    }
  }
  return below;
}

bool sequenceTracker::inSpan(int64_t p, bool& forgotten) const {
  // Only the last span starting at or before p can contain it: with [100, 200) and [300, 400), p =
  // 250 is tested against the first and misses.
  auto after = std::upper_bound(spans_.begin(), spans_.end(), p, [](int64_t v, const span& s) { return v < s.start; });
  if (after != spans_.begin() && p < std::prev(after)->end) return true;
  forgotten = p < forgottenEnd_;
  return false;
}

void sequenceTracker::addSpan(int64_t start, int64_t end) {
  size_t unreachable = 0;
  while (unreachable < spans_.size() && spans_[unreachable].end <= nextPos_ - kReach) unreachable++;
  if (unreachable) spans_.erase(spans_.begin(), spans_.begin() + ptrdiff_t(unreachable));

  // Spans are disjoint and sorted, so their ends are sorted too.
  auto first = std::lower_bound(spans_.begin(), spans_.end(), start, [](const span& s, int64_t v) { return s.end < v; });
  auto last = first;
  span merged{start, end};
  while (last != spans_.end() && last->start <= end) {
    merged.start = std::min(merged.start, last->start);
    merged.end = std::max(merged.end, last->end);
    ++last;
  }
  if (first == last) {
    spans_.insert(first, merged);
  } else {
    *first = merged;
    spans_.erase(first + 1, last);
  }
  // The mark only rises until reset, so a later miss below it is reported as uncertain and not as
  // a retransmission.
  if (spans_.size() > kMaxOffloadSpans) {
    forgottenEnd_ = std::max(forgottenEnd_, spans_.front().end);
    spans_.erase(spans_.begin());
  }
}

sequenceTracker::outcome sequenceTracker::advanceSlow(uint32_t seq, uint32_t end, uint32_t length) {
  outcome o;
  if (!haveNext_) {
    begin(end);
    return o;
  }
  int64_t s = pos(seq);
  // The length is taken modulo 2^32, so a segment from 0xFFFFFFF0 to 0x10 spans 32 bytes across
  // the wrap.
  int64_t e = s + int64_t(uint32_t(end - seq));
  if (s == nextPos_) {
    // Counted before drain empties the list.
    if (heldN_) o.heldBefore = heldSegments();
    moveTo(e);
    drain();
    return o;
  }
  if (s > nextPos_) {
    o.filledLaterHole = hold(s, e);
    return o;
  }
  // Old data.  A one-byte keepalive repeats the last byte on purpose.
  bool keepalive = length == 1 && e == nextPos_;
  if (length > 0 && !keepalive) {
    bool forgotten = false;
    if (!inSpan(s, forgotten)) {
      o.spanForgotten = forgotten;
      o.retransmission = !forgotten;
    }
  }
  if (e > nextPos_) {
    moveTo(e);
    drain();
  }
  return o;
}

void sequenceTracker::grow(uint32_t seq, uint32_t end) {
  int64_t s, e;
  if (!haveNext_) {
    begin(end);
    e = nextPos_;
    s = e - int64_t(uint32_t(end - seq));
  } else {
    s = pos(seq);
    e = s + int64_t(uint32_t(end - seq));
    if (s <= nextPos_ && (s == nextPos_ || nextPos_ < e)) {
      if (nextPos_ < e) moveTo(e);
      drain();
    } else if (s > nextPos_) {
      hold(s, e);
    }
  }
  // Held and wholly old ranges are recorded too; s and e stay valid although hold may have moved
  // the position.
  addSpan(s, e);
}

// One acknowledgement can close several gaps: with 100 expected and [200, 300) and [400, 500)
// held, 450 moves the position to 300, then to 500.
void sequenceTracker::acknowledgedSlow(uint32_t ack) {
  if (!haveNext_) return;
  int64_t a = pos(ack);
  while (heldN_ && a >= held_[0].start) giveUpGap();
}

// The held_ buffer stays allocated for reuse; clearing the count is enough to empty it.
void sequenceTracker::reset() {
  haveNext_ = false;
  nextPos_ = 0;
  heldN_ = 0;
  spans_.clear();
  forgottenEnd_ = INT64_MIN;
}

}  // namespace tarnwick::analyze
