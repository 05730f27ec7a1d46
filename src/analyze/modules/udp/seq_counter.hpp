#pragma once

// The bookkeeping of one per-packet sequence counter, after RFC 3550
// appendix A.1: values are extended across wraps of the counter, a window of
// the most recent values tells duplicates from late arrivals, and what
// leaves the window is added to running totals, so a stream of any length
// is tracked in fixed memory.
//
// A value more than kMaxDropout ahead of the highest so far, or more than
// kMaxMisorder behind it, does not fit the stream.  When the next value
// follows it, the sender has restarted (or a new stream took over the
// flow): the old stream's holes are counted and tracking starts again from
// the new values.  Otherwise the stray value is ignored.

#include <array>
#include <cstdint>

namespace tarnwick::analyze {

class seqCounter {
 public:
  static constexpr uint32_t kMaxDropout = 3000;
  static constexpr uint32_t kMaxMisorder = 100;
  // Values kept for duplicate and late-arrival checks; more than
  // kMaxMisorder, so every value that still counts as late is inside.
  static constexpr uint64_t kWindow = 1024;

  // What a value was to the stream.
  enum class Seen : uint8_t {
    first,      // the first value
    next,       // the highest plus one
    ahead,      // ahead of the highest, skipping values
    late,       // before the highest and not seen yet: it fills a hole
    duplicate,  // seen already
    stray,      // does not fit the stream; ignored unless the next value follows it
    restart,    // followed a stray value: tracking started again from that value
  };

  struct Totals {
    uint64_t missing = 0;     // values never seen
    uint64_t gaps = 0;        // runs of missing values
    uint64_t duplicates = 0;  // values seen again
    uint64_t reorders = 0;    // values that arrived after a later one
    uint64_t restarts = 0;
  };

  // Counters run from 0 to modulus - 1 and then wrap to 0.
  explicit seqCounter(uint32_t modulus = 65536);

  Seen note(uint32_t value);
  // Starts the stream again from value, as when another stream takes over.
  void restart(uint32_t value);
  // The totals so far, with the holes still inside the window counted as
  // missing: what the stream shows if nothing more arrives.
  Totals totals() const;

 private:
  bool test(uint64_t x) const { return bits_[(x / 64) % kWords] >> (x % 64) & 1; }
  void set(uint64_t x) { bits_[(x / 64) % kWords] |= uint64_t(1) << (x % 64); }
  void clear(uint64_t x) { bits_[(x / 64) % kWords] &= ~(uint64_t(1) << (x % 64)); }
  void start(uint32_t value);
  // Moves the highest value to x, retiring what falls out of the window.
  void advance(uint64_t x);
  // Counts one value leaving the window.
  void retire(uint64_t x);
  // Retires every value of the window.
  void flush();

  static constexpr uint64_t kWords = kWindow / 64;
  uint32_t modulus_;
  uint64_t base_;  // a multiple of the modulus far above 0, where extended values start
  bool started_ = false;
  // The window holds the extended values low_ to high_; no bit outside it is set.
  uint64_t low_ = 0, high_ = 0;
  bool stray_ = false;  // strayNext_ is valid
  uint32_t strayNext_ = 0;
  Totals t_;
  bool inGap_ = false;  // the last value retired was missing
  std::array<uint64_t, kWords> bits_{};
};

}  // namespace tarnwick::analyze
