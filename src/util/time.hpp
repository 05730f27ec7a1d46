#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tarnwick::util {

using Duration = std::chrono::nanoseconds;

// An instant: whole seconds since 1970-01-01T00:00:00Z and nanoseconds
// (0..999999999).  The zero value is the Unix epoch; IsZero() tests for the
// "no time" value used by records that carry no time.
struct Time {
  int64_t sec = 0;
  int32_t nsec = 0;
  bool valid = false;  // false: the zero/absent time

  static Time Unix(int64_t s, int64_t ns = 0);
  static Time Now();
  bool IsZero() const { return !valid; }
  // Saturates for instants beyond what 64-bit nanoseconds hold (corrupt
  // capture timestamps reach far past the year 2262).
  int64_t UnixNano() const {
    int64_t ns;
    if (__builtin_mul_overflow(sec, int64_t{1000000000}, &ns) || __builtin_add_overflow(ns, int64_t{nsec}, &ns))
      return sec < 0 ? INT64_MIN : INT64_MAX;
    return ns;
  }
  // Saturates at the first and last instants an int64 of seconds holds:
  // a corrupt capture's times reach that far, and an offset or a window
  // added to them must not wrap around.  Inline: the comparison adds to
  // every packet's time.
  Time Add(Duration d) const {
    constexpr int64_t kNanos = 1000000000;
    const int64_t ns = d.count();
    int64_t n = int64_t{nsec} + ns % kNanos;
    int64_t carry = n / kNanos;
    n %= kNanos;
    if (n < 0) {
      n += kNanos;
      carry -= 1;
    }
    Time t;
    t.valid = true;
    if (__builtin_add_overflow(sec, ns / kNanos, &t.sec) || __builtin_add_overflow(t.sec, carry, &t.sec)) {
      const bool up = ns / kNanos + carry > 0;
      t.sec = up ? INT64_MAX : INT64_MIN;
      t.nsec = up ? int32_t(kNanos - 1) : 0;
      return t;
    }
    t.nsec = int32_t(n);
    return t;
  }
  Duration Sub(const Time& o) const;  // saturating
  // The same as Sub in integers alone, inline: cheap enough for every packet.
  Duration Since(const Time& earlier) const {
    int64_t s = 0, ns = 0;
    if (__builtin_sub_overflow(sec, earlier.sec, &s) || __builtin_mul_overflow(s, int64_t{1000000000}, &ns) ||
        __builtin_add_overflow(ns, int64_t{nsec} - earlier.nsec, &ns))
      return *this < earlier ? Duration::min() : Duration::max();
    return Duration(ns);
  }
  friend bool operator==(const Time& a, const Time& b) { return a.valid == b.valid && a.sec == b.sec && a.nsec == b.nsec; }
  friend bool operator<(const Time& a, const Time& b) { return a.sec != b.sec ? a.sec < b.sec : a.nsec < b.nsec; }
  friend bool operator>(const Time& a, const Time& b) { return b < a; }
  friend bool operator<=(const Time& a, const Time& b) { return !(b < a); }
  friend bool operator>=(const Time& a, const Time& b) { return !(a < b); }
};

// RFC 3339 in UTC with up to nine fractional digits, trailing zeros dropped
// ("2023-11-14T22:13:20.123456789Z", "2023-11-14T22:13:20Z").
std::string RFC3339Nano(const Time& t);
// RFC 3339 parse (with offset or Z, optional fraction).
Result<Time> ParseRFC3339(std::string_view s);

// Durations written and read as decimal numbers with units ns, us (µs), ms,
// s, m, h, e.g. "2s", "500ms", "1m30s", "1.5h"; an optional leading sign.
Result<Duration> ParseDuration(std::string_view s);
// The same format back: "1m30s", "500ms", "0s", "1.5s".
std::string FormatDuration(Duration d);

}  // namespace tarnwick::util
