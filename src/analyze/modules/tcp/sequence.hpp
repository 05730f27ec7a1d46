#pragma once

// The sequence space of one direction of a TCP connection: where the next
// byte is expected, which segments wait beyond a gap, and which ranges came
// as capture-offload segments (several wire segments coalesced by the
// capturing host, never taken as loss).
//
// Sequence numbers wrap at 2^32.  Inside the tracker every position is
// unwrapped into a 64-bit number relative to the expected position, so that
// held ranges and offload spans stay ordered across a wrap and can be kept
// sorted and merged.  A 32-bit number is unwrapped to the position nearest
// the expected one, which is the serial comparison (a before b when
// int32(a - b) < 0) spelled as a position.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnwick::analyze {

// a before b in 32-bit serial arithmetic.
inline bool seqBefore(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

// Disjoint ranges held beyond a gap.  More than this many means a gap that
// will not be filled (the capture missed the bytes): the tracker gives it up.
inline constexpr size_t kMaxHeldRanges = 32;
// Held data reaching this far past the expected byte means the same, well
// before the distance becomes ambiguous in 32-bit sequence space.
inline constexpr int64_t kMaxHeldReach = int64_t(1) << 30;
// Disjoint offload spans kept per direction; beyond it the lowest is
// forgotten.
inline constexpr size_t kMaxOffloadSpans = 256;

class sequenceTracker {
 public:
  // What one tracked segment turned out to be.
  struct outcome {
    bool retransmission = false;
    // Segments that were waiting beyond a gap when this one arrived at the
    // expected position.
    uint64_t heldBefore = 0;
    // The segment was held beyond a gap, below data held already: it filled
    // a hole that is not the first one.
    bool filledLaterHole = false;
    // Old data that may lie in a forgotten offload span: not counted.
    bool spanForgotten = false;
  };

  bool haveNext() const { return haveNext_; }
  uint32_t next() const { return uint32_t(nextPos_); }
  size_t heldRanges() const { return heldN_; }
  uint64_t heldSegments() const;
  size_t offloadSpans() const { return spans_.size(); }

  // A segment of ordinary size covering [seq, end); length is its payload
  // length (end also counts a SYN or FIN).
  outcome advance(uint32_t seq, uint32_t end, uint32_t length) {
    // Most segments are the next one with nothing held.
    if (haveNext_ && heldN_ == 0 && seq == uint32_t(nextPos_)) {
      nextPos_ += int64_t(uint32_t(end - seq));
      return {};
    }
    return advanceSlow(seq, end, length);
  }
  // An offload-size segment covering [seq, end): moves the expected position
  // without ever counting a retransmission, and remembers the range.
  void grow(uint32_t seq, uint32_t end);
  // The receiver acknowledged ack: when that covers the start of held data,
  // the bytes of the gap reached it without passing the capture, so the gap
  // is given up.
  void acknowledged(uint32_t ack) {
    if (heldN_) acknowledgedSlow(ack);
  }
  // Forgets everything: a new connection on the same ports.
  void reset();

 private:
  outcome advanceSlow(uint32_t seq, uint32_t end, uint32_t length);
  void acknowledgedSlow(uint32_t ack);

  struct range {
    int64_t start = 0, end = 0;
    uint64_t segments = 0;
  };
  struct span {
    int64_t start = 0, end = 0;
  };

  int64_t pos(uint32_t seq) const { return nextPos_ + int32_t(seq - uint32_t(nextPos_)); }
  void begin(uint32_t end);
  void moveTo(int64_t p);
  void drain();
  // Whether the range lies below data held already.
  bool hold(int64_t start, int64_t end);
  void giveUpGap();
  void addSpan(int64_t start, int64_t end);
  // Whether p lies in a recorded offload span; forgotten is set when it may
  // lie in one that was dropped.
  bool inSpan(int64_t p, bool& forgotten) const;

  bool haveNext_ = false;
  // The expected position; its low 32 bits are the expected sequence number.
  int64_t nextPos_ = 0;
  void eraseHeld(size_t from, size_t to);

  // Sorted by start, disjoint and not touching; one slot more than the cap
  // so that an insertion can overflow before the gap is given up.  Made on
  // the first hole: most directions never see one.
  std::unique_ptr<range[]> held_;
  size_t heldN_ = 0;
  // Sorted, disjoint and not touching.
  std::vector<span> spans_;
  int64_t forgottenEnd_ = INT64_MIN;
};

}  // namespace tarnwick::analyze
