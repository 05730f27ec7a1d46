#include "redact/book.hpp"

#include <algorithm>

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

std::string ScrubOneByOne(std::span<const std::string> secrets, std::string_view text) {
  std::string out(text);
  for (const auto& s : secrets) replaceAll(out, s, kRedacted);
  return out;
}

const multiMatcher& Book::matcher() const {
  if (!matcher_ || matcherSecrets_ != secrets_.size()) {
    matcher_ = std::make_shared<multiMatcher>(secrets_);
    for (size_t i = matcherSecrets_; i < secrets_.size(); i++) {
      const std::string& s = secrets_[i];
      if (s.find_first_of("[]") != std::string::npos || kRedacted.find(s) != std::string_view::npos)
        bracketed_.push_back(uint32_t(i));
    }
    matcherSecrets_ = secrets_.size();
  }
  return *matcher_;
}

std::string Book::Scrub(std::string_view text) const {
  if (secrets_.empty() || text.empty()) return std::string(text);
  hits_.clear();
  if (!matcher().Find(text, hits_)) return std::string(text);
  // Replacing one secret after another gives each earlier secret the bytes
  // it covers; a later secret matches only where no earlier replacement
  // took a byte, leftmost first without overlapping itself.  That holds as
  // long as no secret can match bytes of an inserted kRedacted, which needs
  // a bracket or a piece of the word itself.
  std::sort(hits_.begin(), hits_.end());
  if (!bracketed_.empty()) {
    // Rare: replace one by one, but only with the secrets that occur in the
    // text or could arise from a replacement.
    std::vector<uint32_t> use;
    for (const auto& h : hits_)
      if (use.empty() || use.back() != h.pattern) use.push_back(h.pattern);
    use.insert(use.end(), bracketed_.begin(), bracketed_.end());
    std::sort(use.begin(), use.end());
    use.erase(std::unique(use.begin(), use.end()), use.end());
    std::string out(text);
    for (uint32_t i : use) replaceAll(out, secrets_[i], kRedacted);
    return out;
  }
  std::map<size_t, size_t> taken;  // start to end of every replaced range
  auto overlaps = [&](size_t from, size_t to) {
    auto it = taken.lower_bound(from);
    if (it != taken.end() && it->first < to) return true;
    return it != taken.begin() && std::prev(it)->second > from;
  };
  size_t i = 0;
  while (i < hits_.size()) {
    uint32_t p = hits_[i].pattern;
    size_t len = secrets_[p].size();
    for (; i < hits_.size() && hits_[i].pattern == p; i++) {
      size_t at = hits_[i].at;
      if (!overlaps(at, at + len)) taken.emplace(at, at + len);
    }
  }
  std::string out;
  out.reserve(text.size() + taken.size() * kRedacted.size());
  size_t from = 0;
  for (const auto& [start, end] : taken) {
    out.append(text.substr(from, start - from));
    out += kRedacted;
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace tarnwick::redact
