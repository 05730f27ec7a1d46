#include "redact/book.hpp"

#include "util/strings.hpp"

namespace tarnwick::redact {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The byte written as two hex digits at s[at]; the separator after them is
// the caller's to check.
bool hexPair(std::string_view s, size_t at, uint8_t& out) {
  if (at + 2 > s.size()) return false;
  int hi = util::HexDigit(s[at]), lo = util::HexDigit(s[at + 1]);
  if (hi < 0 || lo < 0) return false;
  out = uint8_t(hi << 4 | lo);
  return true;
}

}  // namespace

bool replaceAll(std::string& s, std::string_view needle, std::string_view with) {
  if (needle.empty()) return false;
  size_t at = s.find(needle);
  if (at == std::string::npos) return false;
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  while (at != std::string::npos) {
    out.append(s, from, at - from);
    out += with;
    from = at + needle.size();
    at = s.find(needle, from);
  }
  out.append(s, from, std::string::npos);
  s = std::move(out);
  return true;
}

bool ParseMAC(std::string_view s, std::vector<uint8_t>& out) {
  out.clear();
  if (s.size() < 14) return false;
  auto validCount = [](size_t n) { return n == 6 || n == 8 || n == 20; };
  if (s[2] == ':' || s[2] == '-') {
    char sep = s[2];
    if ((s.size() + 1) % 3 != 0) return false;
    size_t n = (s.size() + 1) / 3;
    if (!validCount(n)) return false;
    out.resize(n);
    for (size_t i = 0; i < n; i++) {
      size_t at = i * 3;
      if (!hexPair(s, at, out[i])) return false;
      if (i + 1 < n && s[at + 2] != sep) return false;
    }
    return true;
  }
  if (s[4] == '.') {
    if ((s.size() + 1) % 5 != 0) return false;
    size_t n = 2 * ((s.size() + 1) / 5);
    if (!validCount(n)) return false;
    out.resize(n);
    for (size_t i = 0; i < n; i += 2) {
      size_t at = (i / 2) * 5;
      if (!hexPair(s, at, out[i]) || !hexPair(s, at + 2, out[i + 1])) return false;
      if (i + 2 < n && s[at + 4] != '.') return false;
    }
    return true;
  }
  return false;
}

std::string Book::placeholder(std::map<std::string, std::string, std::less<>>& table, int& counter,
                              std::string_view prefix, std::string key) {
  if (!On) return key;
  auto it = table.find(key);
  if (it != table.end()) return it->second;
  std::string ph = std::string(prefix) + std::to_string(++counter);
  table.emplace(std::move(key), ph);
  return ph;
}

std::string Book::IP(std::span<const uint8_t> addr) {
  if (addr.empty()) return {};
  std::string key;
  if (addr.size() == 4 || addr.size() == 16) {
    key = util::IPString(addr);
  } else {
    // Not an address length: keep the bytes visible in the key so that
    // distinct garbage does not share one placeholder.
    key = "?";
    for (uint8_t b : addr) {
      key += kHex[b >> 4];
      key += kHex[b & 15];
    }
  }
  return placeholder(ip_, nip_, "ip-", std::move(key));
}

std::string Book::IP(const util::IPAddr& addr) { return IP(addr.bytes()); }

std::string Book::IPString(std::string_view text) {
  if (text.empty()) return {};
  util::IPAddr a;
  if (util::ParseIP(text, a)) return IP(a);
  return Host(text);
}

std::string Book::MAC(std::span<const uint8_t> mac) {
  if (mac.size() < 6) return {};
  std::string key;
  key.reserve(mac.size() * 3);
  for (size_t i = 0; i < mac.size(); i++) {
    if (i) key += ':';
    key += kHex[mac[i] >> 4];
    key += kHex[mac[i] & 15];
  }
  return placeholder(mac_, nmac_, "mac-", std::move(key));
}

std::string Book::MAC(const util::MACAddr& mac) { return MAC(mac.bytes()); }

std::string Book::MACString(std::string_view text) {
  if (text.empty()) return {};
  std::vector<uint8_t> bytes;
  if (ParseMAC(text, bytes)) return MAC(bytes);
  if (!On) return std::string(text);
  static constexpr uint8_t unparseable[6] = {0, 0, 0, 0, 0, 1};
  return MAC(unparseable);
}

std::string Book::Host(std::string_view name) {
  name = util::TrimSpace(name);
  if (name.empty()) return {};
  if (!On) return std::string(name);
  return placeholder(host_, nhost_, "host-", util::Lower(name));
}

void Book::NoteSecret(std::string_view text) {
  text = util::TrimSpace(text);
  if (text.size() < 3) return;
  // The same credential recurs on every frame of a session: look it up
  // before building a string for it.
  if (noted_.find(text) != noted_.end()) return;
  noted_.emplace(text);
  secrets_.emplace_back(text);
}

std::string Book::Scrub(std::string_view text) const {
  std::string out(text);
  for (const auto& s : secrets_) replaceAll(out, s, kRedacted);
  return out;
}

}  // namespace tarnwick::redact
