/*
 * Turns IP and MAC addresses into text and parses IP text back into bytes. An empty address gives
 * no text. ParseIP chooses the IPv6 parser when the text holds a colon, else the IPv4 one, and
 * sets its output only on success. Both parsers eat their input from the front, and text left over
 * at the end is an error.
 */
#include "util/addr.hpp"

#include <charconv>

#include "util/bytes.hpp"
#include "util/strings.hpp"

namespace tarnwick::util {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendDecimal(std::string& out, unsigned v) {
  char buf[4];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void appendV4(std::string& out, std::span<const uint8_t> b) {
  for (size_t i = 0; i < 4; i++) {
    if (i) out.push_back('.');
    appendDecimal(out, b[i]);
  }
}

// RFC 5952: lower-case hex without leading zeros; the longest run of two or
// more zero groups (the first of equal runs) becomes "::".
void appendV6(std::string& out, std::span<const uint8_t> b) {
  uint16_t g[8];
  for (size_t i = 0; i < 8; i++) g[i] = be16(b, 2 * i);

  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      i++;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) j++;
    // The strict comparison keeps the first of equal runs: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
    if (j - i > bestLen) bestStart = i, bestLen = j - i;
    i = j;
  }
  // A single zero group is not shortened and prints as "0".
  if (bestLen < 2) bestStart = -1;

  for (int i = 0; i < 8; i++) {
    if (i == bestStart) {
      out += "::";
      // The loop's own i++ steps over the last group of the run.
      i += bestLen - 1;
      continue;
    }
    // "::" already ends in a colon, so the group after it gets none. Without a run bestStart is -1
    // and bestLen at most 1, so their sum never matches an i above 0.
    if (i > 0 && i != bestStart + bestLen) out.push_back(':');
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned nibble = (g[i] >> shift) & 0xF;
      // The test for shift 0 makes a zero group print one digit.
      if (nibble || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
  }
}

bool parseV4(std::string_view s, uint8_t out[4]) {
  for (int i = 0; i < 4; i++) {
    if (i) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    // The scan takes up to four digits so that "1234" is seen as too long and not cut to "123".
    size_t n = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') n++;
    // One to three digits, no leading zero: "010" is ambiguous (octal to some).
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return false;
    unsigned v = 0;
    for (size_t k = 0; k < n; k++) v = v * 10 + unsigned(s[k] - '0');
    if (v > 255) return false;
    out[i] = uint8_t(v);
    s.remove_prefix(n);
  }
  return s.empty();
}

bool parseV6(std::string_view s, uint8_t out[16]) {
  uint8_t buf[16] = {};
  int n = 0;          // bytes written
  int ellipsis = -1;  // byte index where "::" stood

  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) {
      std::fill(out, out + 16, 0);
      return true;
    }
  }
  while (n < 16) {
    // An IPv4 tail takes the last four bytes.
    if (n <= 12 && s.find('.') != std::string_view::npos && s.find(':') == std::string_view::npos) {
      if (!parseV4(s, buf + n)) return false;
      n += 4;
      s = {};
      break;
    }
    size_t k = 0;
    unsigned v = 0;
    while (k < s.size() && k < 5 && HexDigit(s[k]) >= 0) v = v * 16 + unsigned(HexDigit(s[k++]));
    if (k == 0 || k > 4) return false;
    buf[n++] = uint8_t(v >> 8);
    buf[n++] = uint8_t(v);
    s.remove_prefix(k);
    if (s.empty()) break;
    if (s[0] != ':') return false;
    s.remove_prefix(1);
    if (!s.empty() && s[0] == ':') {
      // A second "::" would leave the length of both gaps open.
      if (ellipsis >= 0) return false;
      ellipsis = n;
      s.remove_prefix(1);
      if (s.empty()) break;
    } else if (s.empty()) {
      return false;  // a single trailing colon
    }
  }
  // After 16 bytes the loop stops, so a ninth group is still here and is refused.
  if (!s.empty()) return false;
  if (ellipsis < 0) {
    if (n != 16) return false;
  } else {
    // "::" stands for at least one zero group.
    if (n > 14) return false;
    // Moves the groups after "::" to the end and clears the gap. For "1::2", n is 4 and ellipsis
    // 2, so bytes 2 and 3 go to 14 and 15, and bytes 2 to 13 become 0. The ranges can overlap,
    // hence the copy from the back.
    int tail = n - ellipsis;
    std::copy_backward(buf + ellipsis, buf + n, buf + 16);
    std::fill(buf + ellipsis, buf + 16 - tail, 0);
  }
  std::copy(buf, buf + 16, out);
  return true;
}

}  // namespace

void AppendIP(std::string& out, const IPAddr& a) {
  if (a.empty()) return;
  if (a.IsV4())
    appendV4(out, a.V4());
  else
    appendV6(out, a.bytes());
}

std::string IPString(const IPAddr& a) {
  std::string s;
  AppendIP(s, a);
  return s;
}

std::string IPString(std::span<const uint8_t> bytes) { return IPString(IPAddr::From(bytes)); }

std::string MACString(const MACAddr& m) {
  std::string s;
  if (m.empty()) return s;
  // Six pairs of digits and five colons make 17 characters.
  s.reserve(17);
  for (size_t i = 0; i < 6; i++) {
    if (i) s.push_back(':');
    s.push_back(kHex[m.b[i] >> 4]);
    s.push_back(kHex[m.b[i] & 0xF]);
  }
  return s;
}

std::string MACString(std::span<const uint8_t> bytes) { return MACString(MACAddr::From(bytes)); }

bool ParseIP(std::string_view text, IPAddr& out) {
  uint8_t buf[16];
  if (text.find(':') == std::string_view::npos) {
    if (!parseV4(text, buf)) return false;
    out = IPAddr::From({buf, 4});
    return true;
  }
  if (!parseV6(text, buf)) return false;
  out = IPAddr::From({buf, 16});
  return true;
}

}  // namespace tarnwick::util
