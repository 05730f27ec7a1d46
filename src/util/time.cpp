/*
 * Converts instants and durations to and from text, using its own calendar arithmetic and no time
 * zone data. An instant is whole seconds since 1970 plus nanoseconds that count forward, a form
 * Time::Unix establishes and RFC3339Nano relies on. Parsing goes from calendar fields through
 * daysFromCivil to seconds, and formatting goes back through civilFromDays. The duration functions
 * work on a signed 64-bit nanosecond count, and the parsers return an error for text they cannot
 * read in full.
 */
#include "util/time.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tarnwick::util {

namespace {

constexpr int64_t kNanos = 1000000000LL;

// Days since 1970-01-01 for a proleptic Gregorian date, and back
// (Howard Hinnant's algorithms).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so that a leap day falls at its end and shifts no later month.
  // January and February belong to the year before.
  y -= m <= 2;
  // Division rounds toward zero, so negative years are moved down first: year -1 lands in era -1
  // as year 399 of it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since March 1; the 153/5 term follows the 31 and 30 day months. April has index 1 and
  // gives 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For
  // that date: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. Day 0 has doe 135080, and (135080 - 92 + 3 -
  // 0) / 365 gives year 369 of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March, so 10 and 11 are January and February, for which the year then goes up
  // by one.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

// Accepts ns of any size and sign and carries it into the seconds, leaving nsec in 0..999999999.
// Unix(5, -1) becomes 4 s and 999999999 ns.
Time Time::Unix(int64_t s, int64_t ns) {
  Time t;
  t.valid = true;
  s += ns / kNanos;
  ns %= kNanos;
  if (ns < 0) {
    ns += kNanos;
    s -= 1;
  }
  t.sec = s;
  t.nsec = static_cast<int32_t>(ns);
  return t;
}

Time Time::Now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return Unix(ns / kNanos, ns % kNanos);
}

Duration Time::Sub(const Time& o) const {
  // Saturate instead of overflowing for instants centuries apart.
  const long double diff = (static_cast<long double>(sec) - o.sec) * kNanos + (nsec - o.nsec);
  // Where long double is no wider than double, the limit rounds up to 2^63, so equality has to
  // saturate as well.
  if (diff >= static_cast<long double>(std::numeric_limits<int64_t>::max())) return Duration::max();
  if (diff <= static_cast<long double>(std::numeric_limits<int64_t>::min())) return Duration::min();
  // Computed again in integers, because the floating value may have lost nanoseconds.
  return Duration((sec - o.sec) * kNanos + (nsec - o.nsec));
}

std::string RFC3339Nano(const Time& t) {
  int64_t days = t.sec / 86400;
  int64_t rem = t.sec % 86400;
  // Round the day down for instants before 1970: second -1 is day -1 with 86399 left,
  // 1969-12-31T23:59:59Z.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                        static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (t.nsec != 0) {
    char frac[16];
    // Nine digits keep the leading zeros, then trailing ones go: 250000000 ends as ".25". nsec is
    // not zero here, so a digit always stops the trimming.
    std::snprintf(frac, sizeof frac, ".%09d", t.nsec);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += 'Z';
  return out;
}

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail("cannot parse \"" + std::string(s) + "\" as RFC 3339 time"); };
  // Reads exactly len digits and checks the bounds itself, so callers may pass a position past the
  // end.
  auto num = [&](size_t pos, size_t len, int64_t& v) {
    if (pos + len > s.size()) return false;
    v = 0;
    for (size_t i = pos; i < pos + len; i++) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  int64_t y, mo, d, h, mi, se;
  // The shortest accepted text, "2023-01-02T03:04:05Z", has 20 characters. The length is tested
  // before the fixed positions are indexed.
  if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) ||
      s[16] != ':' || !num(17, 2, se))
    return bad();
  // Second 60 is let in for leap seconds and counts as the first second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return bad();
  // A day the month does not have (2023-02-30) is refused, not rolled over.
  static constexpr int64_t kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kMonthDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return bad();
  size_t i = 19;
  int64_t ns = 0;
  if (i < s.size() && s[i] == '.') {
    i++;
    size_t start = i;
    // Weight of the first fraction digit in nanoseconds. It reaches 0 after nine digits, so
    // further ones are read but dropped.
    int64_t scale = 100000000;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      ns += (s[i] - '0') * scale;
      scale /= 10;
      i++;
    }
    if (i == start) return bad();
  }
  int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int64_t oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return bad();
    // Subtracted at the end to reach UTC: 12:00:00+02:00 is stored as 10:00:00.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  // Text after the zone is an error.
  if (i != s.size()) return bad();
  int64_t secs = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
                 se - offset;
  return Time::Unix(secs, ns);
}

// Sums number and unit pairs in nanoseconds: "1h30m" is 3600e9 + 1800e9. Units may come in any
// order and may repeat; one sign at the front covers the whole sum.
Result<Duration> ParseDuration(std::string_view s) {
  const std::string orig(s);
  auto bad = [&] { return Fail("time: invalid duration \"" + orig + "\""); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return bad();
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double v = 0;
    bool digits = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      v = v * 10 + (s[i] - '0');
      i++;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      i++;
      long double scale = 0.1L;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        v += (s[i] - '0') * scale;
        scale /= 10;
        i++;
        digits = true;
      }
    }
    // ".5s" and "5.s" pass, but a lone point has no digits and fails.
    if (!digits) return bad();
    // The unit runs up to the next digit or point, so in "1h30m" the first unit is "h".
    size_t j = i;
    while (j < s.size() && !std::isdigit(static_cast<unsigned char>(s[j])) && s[j] != '.') j++;
    std::string_view unit = s.substr(i, j - i);
    long double mul;
    // Microseconds can be written with "u", the micro sign U+00B5 or the Greek mu U+03BC.
    if (unit == "ns") mul = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mul = 1e3L;
    else if (unit == "ms") mul = 1e6L;
    else if (unit == "s") mul = 1e9L;
    else if (unit == "m") mul = 60e9L;
    else if (unit == "h") mul = 3600e9L;
    else return bad();
    total += v * mul;
    // The sum never shrinks, so stopping here keeps an oversized total away from the integer
    // conversion. The sign is applied later, so both signs share this limit.
    if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return bad();
    s.remove_prefix(j);
  }
  auto ns = static_cast<int64_t>(std::llround(total));
  return Duration(neg ? -ns : ns);
}

std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign;
  uint64_t u;
  if (ns < 0) {
    sign = "-";
    // The smallest int64_t has no positive counterpart; adding 1 before negating and again
    // afterwards avoids the overflow.
    u = static_cast<uint64_t>(-(ns + 1)) + 1;
  } else {
    u = static_cast<uint64_t>(ns);
  }
  auto frac = [](uint64_t v, uint64_t unit) {
    std::string s = std::to_string(v / unit);
    uint64_t r = v % unit;
    if (r) {
      // Adding unit puts a 1 in front that substr drops, which keeps the leading zeros: 1005000
      // over 1000000 leaves 5000, then "1005000", "005000" and finally "1.005".
      std::string f = std::to_string(r + unit).substr(1);
      while (f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + frac(u, 1000) + "\xC2\xB5s";
  if (u < 1000000000) return sign + frac(u, 1000000) + "ms";
  std::string out = sign;
  uint64_t h = u / 3600000000000ULL;
  u %= 3600000000000ULL;
  uint64_t m = u / 60000000000ULL;
  u %= 60000000000ULL;
  if (h) out += std::to_string(h) + "h";
  // Minutes appear once there are hours, even when zero: 3600 s is "1h0m0s".
  if (h || m) out += std::to_string(m) + "m";
  out += frac(u, 1000000000) + "s";
  return out;
}

}  // namespace tarnwick::util
