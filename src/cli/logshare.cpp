#include "cli/logshare.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>

#include "util/strings.hpp"

namespace tarnwick::cli {

namespace {

// The patterns are ASCII; Latin-1 matching treats every byte as one
// character, so a secret holding bytes that are not valid UTF-8 is still
// masked whole.
std::unique_ptr<RE2> compile(std::string_view pattern) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return std::make_unique<RE2>(std::string(pattern), o);
}

struct Rule {
  std::unique_ptr<RE2> re;
  std::string rewrite;
};

// The masking rules, applied one after the other to the whole text.
const std::array<Rule, 6>& secretRules() {
  static const std::array<Rule, 6> rules = {
      Rule{compile(R"((?i)(--key(?:=|\s+))\S+)"), R"(\1[redacted])"},
      Rule{compile(R"((?i)(--(?:password|passwd|token|secret|webhook)(?:=|\s+))\S+)"), R"(\1[redacted])"},
      Rule{compile(R"((?i)(\b(?:password|passwd|token|secret)\s*[:=]\s*)[^\s"'\\,]+)"), R"(\1[redacted])"},
      Rule{compile(R"((?i)(Bearer\s+)\S+)"), R"(\1[redacted])"},
      // Slack incoming webhooks, Discord webhooks (both domains, with the
      // ptb/canary sub-hosts) and Microsoft's Outlook Office connector host.
      Rule{compile(R"((?i)https?://(?:hooks\.slack\.com|(?:[a-z0-9-]+\.)?discord(?:app)?\.com/api/webhooks|)"
                   R"(outlook\.office(?:365)?\.com)[^\s'"]*)"),
           "[redacted]"},
      Rule{compile(R"((?i)https?://[^\s'"]*ntfy[^\s'"]*)"), "[redacted]"},
  };
  return rules;
}

const RE2& macPattern() {
  static const auto re = compile(R"((?i)\b[0-9a-f]{2}(?::[0-9a-f]{2}){5}\b)");
  return *re;
}
const RE2& ipv4Pattern() {
  static const auto re = compile(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)");
  return *re;
}
const RE2& ipv6Pattern() {
  static const auto re = compile(R"((?i)\b(?:[0-9a-f]{1,4}:){2,7}[0-9a-f]{0,4}\b)");
  return *re;
}
// The pattern above cannot see the "::" of a compressed address (fe80::1,
// 2001:db8::5), which is how IPv6 addresses are nearly always written; this
// second pass finds those, with an optional IPv4 tail (::ffff:10.1.2.3).
// The form with the tail comes first: otherwise the hex groups would take
// the tail's first number ("192" of ::ffff:192.0.2.7) and the rest would
// no longer be tried.
const RE2& ipv6CompressedPattern() {
  static const auto re = compile(
      R"((?i)(?:\b[0-9a-f]{1,4}(?::[0-9a-f]{1,4}){0,5})?::(?:[0-9a-f]{1,4}:){0,5}(?:\d{1,3}\.){3}\d{1,3}\b|)"
      R"((?:\b[0-9a-f]{1,4}(?::[0-9a-f]{1,4}){0,6})?::(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4}){0,6}\b)?)");
  return *re;
}

// Replaces every match that parses as an IP address not kept by keepIP.
std::string maskIPs(const std::string& text, const RE2& re) {
  std::string out;
  out.reserve(text.size());
  re2::StringPiece whole(text), m;
  size_t pos = 0;
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t start = static_cast<size_t>(m.data() - text.data());
    out.append(text, pos, start - pos);
    if (m.empty()) {
      if (start < text.size()) out += text[start];
      pos = start + 1;
      continue;
    }
    util::IPAddr a;
    if (util::ParseIP(std::string_view(m.data(), m.size()), a) && !keepIP(a))
      out += "[redacted-ip]";
    else
      out.append(m.data(), m.size());
    pos = start + m.size();
  }
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

bool inV4Net(std::span<const uint8_t> v4, uint8_t a, uint8_t b, uint8_t c) {
  return v4[0] == a && v4[1] == b && v4[2] == c;
}

}  // namespace

bool secretOption(std::string_view arg) {
  static constexpr std::string_view kOptions[] = {"--key",   "-key",   "--password", "-password",
                                                  "--passwd", "-passwd", "--token",    "-token",
                                                  "--secret", "-secret", "--webhook",  "-webhook"};
  std::string lower = util::Lower(arg);
  for (auto o : kOptions)
    if (lower == o) return true;
  return false;
}

bool documentationIP(const util::IPAddr& a) {
  if (!a.IsV4()) return false;
  auto v4 = a.V4();
  return inV4Net(v4, 192, 0, 2) || inV4Net(v4, 198, 51, 100) || inV4Net(v4, 203, 0, 113);
}

bool keepIP(const util::IPAddr& a) {
  if (a.empty()) return false;
  if (documentationIP(a)) return true;
  if (a.IsV4()) {
    auto v4 = a.V4();
    bool unspecified = v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && v4[3] == 0;
    return unspecified || v4[0] == 127 || (v4[0] & 0xF0) == 224;  // loopback, multicast
  }
  auto b = a.bytes();
  bool zeroHead = std::all_of(b.begin(), b.begin() + 15, [](uint8_t x) { return x == 0; });
  if (zeroHead && (b[15] == 0 || b[15] == 1)) return true;  // unspecified, loopback
  return b[0] == 0xFF;                                        // multicast, link-local multicast included
}

std::string scrubAddresses(std::string_view text) {
  std::string s(text);
  RE2::GlobalReplace(&s, macPattern(), "[redacted-mac]");
  s = maskIPs(s, ipv4Pattern());
  s = maskIPs(s, ipv6Pattern());
  s = maskIPs(s, ipv6CompressedPattern());
  return s;
}

std::string redactLog(std::string_view text, bool addresses) {
  std::string s(text);
  for (const auto& r : secretRules()) RE2::GlobalReplace(&s, *r.re, r.rewrite);
  if (addresses) s = scrubAddresses(s);
  return s;
}

std::vector<std::string> redactArgs(std::span<const std::string> args, bool addresses) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0 && secretOption(args[i - 1]))
      out.emplace_back("[redacted]");
    else
      out.push_back(redactLog(args[i], addresses));
  }
  return out;
}

}  // namespace tarnwick::cli
