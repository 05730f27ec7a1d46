#include "analyze/modules/udp/seq_counter.hpp"

#include <algorithm>

namespace tarnwick::analyze {

seqCounter::seqCounter(uint32_t modulus) : modulus_(modulus), base_(uint64_t(modulus) << 24) {}

void seqCounter::start(uint32_t value) {
  started_ = true;
  low_ = high_ = base_ + value;
  set(high_);
}

void seqCounter::retire(uint64_t x) {
  if (test(x)) {
    clear(x);
    inGap_ = false;
    return;
  }
  t_.missing++;
  if (!inGap_) t_.gaps++;
  inGap_ = true;
}

void seqCounter::advance(uint64_t x) {
  uint64_t newLow = std::max(low_, x - (kWindow - 1));
  uint64_t end = std::min(newLow, high_ + 1);
  for (uint64_t v = low_; v < end; v++) retire(v);
  if (newLow > high_ + 1) {
    // Values skipped by a jump wider than the window never entered it.
    t_.missing += newLow - (high_ + 1);
    if (!inGap_) t_.gaps++;
    inGap_ = true;
  }
  // The values between the old and the new highest are clear: their slots
  // last held values that have just been retired.
  low_ = newLow;
  high_ = x;
  set(x);
}

void seqCounter::flush() {
  for (uint64_t v = low_; v <= high_; v++) retire(v);
  inGap_ = false;
  started_ = false;
}

void seqCounter::restart(uint32_t value) {
  stray_ = false;
  if (started_) {
    flush();
    t_.restarts++;
  }
  start(value % modulus_);
}

seqCounter::Seen seqCounter::note(uint32_t value) {
  value %= modulus_;
  if (!started_) {
    start(value);
    return Seen::first;
  }
  const uint32_t highest = uint32_t(high_ % modulus_);
  const uint32_t ahead = (value + modulus_ - highest) % modulus_;
  const uint32_t behind = modulus_ - ahead;
  if (ahead == 0) {
    stray_ = false;
    t_.duplicates++;
    return Seen::duplicate;
  }
  if (ahead <= kMaxDropout) {
    stray_ = false;
    advance(high_ + ahead);
    return ahead == 1 ? Seen::next : Seen::ahead;
  }
  if (behind <= kMaxMisorder) {
    stray_ = false;
    uint64_t x = high_ - behind;
    if (x >= low_ && test(x)) {
      t_.duplicates++;
      return Seen::duplicate;
    }
    // Before the first value of the stream the window still has room,
    // because it spans fewer values than it holds; the values in between
    // are clear and count as missing unless they arrive too.
    low_ = std::min(low_, x);
    set(x);
    t_.reorders++;
    return Seen::late;
  }
  if (stray_ && value == strayNext_) {
    restart((value + modulus_ - 1) % modulus_);
    advance(high_ + 1);
    return Seen::restart;
  }
  stray_ = true;
  strayNext_ = (value + 1) % modulus_;
  return Seen::stray;
}

seqCounter::Totals seqCounter::totals() const {
  Totals t = t_;
  if (!started_) return t;
  bool inGap = inGap_;
  for (uint64_t v = low_; v <= high_; v++) {
    if (test(v)) {
      inGap = false;
      continue;
    }
    t.missing++;
    if (!inGap) t.gaps++;
    inGap = true;
  }
  return t;
}

}  // namespace tarnwick::analyze
