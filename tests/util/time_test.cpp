/*
 * Covers conversion of times and durations to and from text, and arithmetic on a time held as
 * whole seconds plus nanoseconds. Much of it works at the edges of int64, where results must stop
 * at the limit instead of wrapping. Expected values are written out as constants, except that
 * Since is compared with Sub.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "util/time.hpp"

namespace tarnwick::util {
namespace {

// Trailing zeros of the fraction go, and the point goes with them when nothing is left: 500000000
// ns prints as .5 and 1000 ns as .000001. The rows also take in a second before the epoch, a leap
// day in a century year and the last second of year 9999.
TEST(Time, RFC3339NanoTrimsFraction) {
  struct Case {
    int64_t sec;
    int64_t nsec;
    const char* want;
  } cases[] = {
      {1700000000, 123456789, "2023-11-14T22:13:20.123456789Z"},
      {1700000000, 0, "2023-11-14T22:13:20Z"},
      {1700000000, 500000000, "2023-11-14T22:13:20.5Z"},
      {0, 0, "1970-01-01T00:00:00Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {951782400, 1000, "2000-02-29T00:00:00.000001Z"},
      {253402300799, 0, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(RFC3339Nano(Time::Unix(c.sec, c.nsec)), c.want);
}

TEST(Time, ParseRFC3339RoundTripsAndOffsets) {
  auto t = ParseRFC3339("2023-11-14T22:13:20.123456789Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->sec, 1700000000);
  EXPECT_EQ(t->nsec, 123456789);
  // 23:13:20 at one hour ahead of UTC is 22:13:20Z, the same instant as above.
  auto o = ParseRFC3339("2023-11-14T23:13:20+01:00");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->sec, 1700000000);
  for (const char* bad : {"", "2023-11-14", "2023-11-14T22:13:20", "2023-13-14T22:13:20Z", "2023-11-14T22:13:20.Z",
                          "2023-11-14T22:13:20Zjunk"})
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
}

TEST(Time, SubAndAdd) {
  // The nanoseconds of b are smaller than those of a, so subtracting has to borrow a second: 12.1
  // - 10.9 = 1.2 s. Adding 1.2 s to a has to carry one.
  Time a = Time::Unix(10, 900000000), b = Time::Unix(12, 100000000);
  EXPECT_EQ(b.Sub(a), std::chrono::milliseconds(1200));
  EXPECT_EQ(a.Sub(b), std::chrono::milliseconds(-1200));
  EXPECT_EQ(a.Add(std::chrono::milliseconds(1200)), b);
  EXPECT_EQ(b.Add(std::chrono::milliseconds(-1200)), a);
  EXPECT_EQ(Time::Unix(5, 999999999).Add(Duration(1)), Time::Unix(6, 0));
  EXPECT_EQ(Time::Unix(5, 0).Add(Duration(-1)), Time::Unix(4, 999999999));
  // Nanoseconds count forward from the second even before the epoch: -3 s plus 0.5 s is -2.5, and
  // two seconds less is -4.5, stored as -5 and 500000000.
  EXPECT_EQ(Time::Unix(-3, 500000000).Add(std::chrono::seconds(-2)), Time::Unix(-5, 500000000));
  // Adding past the last or first instant an int64 of seconds holds stops
  // there rather than wrapping round.
  const Time last = Time::Unix(INT64_MAX, 999999999), first = Time::Unix(INT64_MIN, 0);
  EXPECT_EQ(Time::Unix(INT64_MAX).Add(Duration::max()), last);
  EXPECT_EQ(Time::Unix(INT64_MAX, 999999999).Add(Duration(1)), last);
  EXPECT_EQ(Time::Unix(INT64_MAX - 1, 999999999).Add(Duration(1)), Time::Unix(INT64_MAX, 0));
  EXPECT_EQ(Time::Unix(INT64_MIN).Add(Duration(-1)), first);
  EXPECT_EQ(Time::Unix(INT64_MIN + 5).Add(Duration::min()), first);
  // Duration::min() is -9223372036.854775808 s. Rounding the seconds down gives -9223372037 with
  // 145224192 ns left over, so no clamping is due here.
  EXPECT_EQ(Time::Unix(INT64_MAX).Add(Duration::min()), Time::Unix(INT64_MAX - 9223372037, 145224192));
  // A negative nanosecond count is normalised by borrowing from the seconds.
  EXPECT_EQ(Time::Unix(0, -1).sec, -1);
  // A Duration ends at 9223372036.854775807 s, so this difference clamps. The pairs below include
  // that exact limit and its neighbours one nanosecond further out.
  EXPECT_EQ(Time::Unix(INT64_MAX / 2).Sub(Time::Unix(-INT64_MAX / 2)), Duration::max());
  // Since gives what Sub gives, in integers.
  for (const auto& [x, y] : std::vector<std::pair<Time, Time>>{
           {b, a}, {a, b}, {Time::Unix(INT64_MAX / 2), Time::Unix(-INT64_MAX / 2)},
           {Time::Unix(-INT64_MAX / 2), Time::Unix(INT64_MAX / 2)}, {Time::Unix(INT64_MAX), Time::Unix(INT64_MIN)},
           {Time::Unix(INT64_MIN), Time::Unix(INT64_MAX)}, {Time::Unix(9223372036, 854775807), Time::Unix(0)},
           {Time::Unix(9223372036, 854775808), Time::Unix(0)}, {Time::Unix(0), Time::Unix(9223372036, 854775809)}})
    EXPECT_EQ(x.Since(y), x.Sub(y)) << x.sec << "." << x.nsec << " - " << y.sec << "." << y.nsec;
  EXPECT_EQ(Time::Unix(1700000000, 5).UnixNano(), 1700000000000000005);
  EXPECT_EQ(Time::Unix(-2, 0).UnixNano(), -2000000000);
  // Corrupt capture timestamps lie far outside 64-bit nanoseconds.
  EXPECT_EQ(Time::Unix(INT64_MAX).UnixNano(), INT64_MAX);
  // One nanosecond more than INT64_MAX nanoseconds, the first value that has to clamp.
  EXPECT_EQ(Time::Unix(9223372036, 854775808).UnixNano(), INT64_MAX);
  EXPECT_EQ(Time::Unix(-INT64_MAX).UnixNano(), INT64_MIN);
  EXPECT_FALSE(RFC3339Nano(Time::Unix(INT64_MAX)).empty());
  // The zero time is a default-constructed Time, which is distinct from the Unix epoch.
  EXPECT_TRUE(Time().IsZero());
  EXPECT_FALSE(Time::Unix(0).IsZero());
}

// Text without a unit is refused except for a bare 0, so "5" and "1s2" both fail. When formatting,
// lower units are kept after a larger one even if zero, as in 2h0m0s, while values under a second
// use a smaller unit.
TEST(Duration, ParseAndFormat) {
  struct Case {
    const char* text;
    int64_t ns;
  } cases[] = {
      {"2s", 2000000000}, {"500ms", 500000000}, {"1m30s", 90000000000}, {"1.5h", 5400000000000},
      {"0", 0},           {"-3us", -3000},      {"10ns", 10},           {"+1s", 1000000000},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->count(), c.ns) << c.text;
  }
  for (const char* bad : {"", "5", "s", "1x", ".s", "--1s", "1s2"}) EXPECT_FALSE(ParseDuration(bad)) << bad;
  EXPECT_EQ(FormatDuration(std::chrono::seconds(90)), "1m30s");
  EXPECT_EQ(FormatDuration(std::chrono::milliseconds(500)), "500ms");
  EXPECT_EQ(FormatDuration(std::chrono::milliseconds(1500)), "1.5s");
  EXPECT_EQ(FormatDuration(Duration(0)), "0s");
  EXPECT_EQ(FormatDuration(std::chrono::hours(2)), "2h0m0s");
  EXPECT_EQ(FormatDuration(std::chrono::seconds(-2)), "-2s");
}

}  // namespace
}  // namespace tarnwick::util
