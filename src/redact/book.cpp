/*
 * Turns addresses, MACs and host names into numbered placeholders when On is set, and cuts noted
 * secrets out of text. Each kind of name has its own textIndex, and a key's position there gives
 * the placeholder its number. Secrets flow from NoteSecret into secrets_ and on into a
 * secretScrub, either the cached one over all of them or one that ScrubFor narrows with a
 * trigramSet. The scrubber collects the matches in one pass, then settles overlaps by the order of
 * noting. It holds views into secrets_, so a newly added secret makes an existing scrubber
 * unusable.
 */
#include "redact/book.hpp"

#include <algorithm>
#include <map>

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
  // An empty needle would match at every position without moving from forward, so the loop below
  // would not end.
  if (needle.empty()) return false;
  size_t at = s.find(needle);
  if (at == std::string::npos) return false;
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  while (at != std::string::npos) {
    out.append(s, from, at - from);
    out += with;
    // The search resumes behind the match in the untouched s, so inserted text is not searched
    // again, even when with contains needle.
    from = at + needle.size();
    at = s.find(needle, from);
  }
  out.append(s, from, std::string::npos);
  s = std::move(out);
  return true;
}

bool ParseMAC(std::string_view s, std::vector<uint8_t>& out) {
  out.clear();
  // 14 is the length of the shortest accepted form, aabb.ccdd.eeff; the check also keeps the reads
  // of s[2] and s[4] in range.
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
    // Each group of four digits carries two bytes, and g groups take 5g - 1 characters: a length
    // of 14 gives 3 groups, so 6 bytes.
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

std::string Book::placeholder(textIndex& table, std::string_view prefix, std::string_view key) {
  std::string ph(prefix);
  // insert returns the old number for a known key and the next one for a new key; its numbers
  // start at 0, placeholders at 1.
  ph += std::to_string(table.insert(key).first + 1);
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
  if (!On) return key;
  return placeholder(ip_, "ip-", key);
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
  // Keyed by the raw bytes, so colon, hyphen and dotted spellings of one address, once parsed,
  // share a placeholder.
  if (On) return placeholder(mac_, "mac-", std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
  std::string text;
  text.reserve(mac.size() * 3);
  for (size_t i = 0; i < mac.size(); i++) {
    if (i) text += ':';
    text += kHex[mac[i] >> 4];
    text += kHex[mac[i] & 15];
  }
  return text;
}

std::string Book::MAC(const util::MACAddr& mac) { return MAC(mac.bytes()); }

std::string Book::MACString(std::string_view text) {
  if (text.empty()) return {};
  std::vector<uint8_t> bytes;
  if (ParseMAC(text, bytes)) return MAC(bytes);
  if (!On) return std::string(text);
  // Six bytes long, so that MAC does not take it for too short and return an empty string.
  static constexpr uint8_t unparseable[6] = {0, 0, 0, 0, 0, 1};
  return MAC(unparseable);
}

std::string Book::Host(std::string_view name) {
  name = util::TrimSpace(name);
  if (name.empty()) return {};
  if (!On) return std::string(name);
  return placeholder(host_, "host-", util::Lower(name));
}

std::vector<std::string> Book::Secrets() const {
  std::vector<std::string> out;
  out.reserve(SecretCount());
  for (size_t i = 0; i < SecretCount(); i++) out.emplace_back(Secret(i));
  return out;
}

void Book::NoteSecret(std::string_view text) {
  text = util::TrimSpace(text);
  // With three bytes or more a secret holds at least one trigram, without which
  // trigramSet::mayHold accepts it for any text. Adding a secret may also move the buffer that the
  // cached scrubber views, so a new one drops that cache.
  if (text.size() < 3) return;
  // The same credential recurs on every frame of a session.
  if (secrets_.insert(text).second) scrub_.scrub.reset();
}

std::string ScrubOneByOne(std::span<const std::string> secrets, std::string_view text) {
  std::string out(text);
  for (const auto& s : secrets) replaceAll(out, s, kRedacted);
  return out;
}

bool bracketed(std::string_view secret) {
  // An inserted kRedacted starts and ends with a bracket, so a secret without one cannot reach
  // across its edge and can only match inside it. With "abc" and then "red" noted, "abc" becomes
  // "[redacted]" and then "[[redacted]acted]".
  return secret.find_first_of("[]") != std::string_view::npos || kRedacted.find(secret) != std::string_view::npos;
}

secretScrub::secretScrub(std::vector<std::string_view> secrets) : secrets_(std::move(secrets)), matcher_(secrets_) {
  for (size_t i = 0; i < secrets_.size(); i++)
    if (bracketed(secrets_[i])) bracketed_.push_back(uint32_t(i));
}

trigramSet::trigramSet() : blocks_(size_t(1) << (24 - kBlockShift)) {}

namespace {

uint32_t trigramAt(std::string_view s, size_t i) {
  return uint32_t(uint8_t(s[i])) << 16 | uint32_t(uint8_t(s[i + 1])) << 8 | uint8_t(s[i + 2]);
}

}  // namespace

void trigramSet::add(std::string_view text) {
  for (size_t i = 0; i + 3 <= text.size(); i++) {
    uint32_t t = trigramAt(text, i);
    auto& block = blocks_[t >> kBlockShift];
    if (!block) block = std::make_unique<uint64_t[]>(kBlockWords);
    // "abc" is 0x616263: block 194, word 393 within it, bit 35.
    block[(t & ((uint32_t(1) << kBlockShift) - 1)) >> 6] |= uint64_t(1) << (t & 63);
  }
}

// False proves absence, but true does not prove presence: "abcd" passes when one text holds "abc"
// and another "bcd".
bool trigramSet::mayHold(std::string_view secret) const {
  for (size_t i = 0; i + 3 <= secret.size(); i++) {
    uint32_t t = trigramAt(secret, i);
    const auto& block = blocks_[t >> kBlockShift];
    if (!block || !(block[(t & ((uint32_t(1) << kBlockShift) - 1)) >> 6] >> (t & 63) & 1)) return false;
  }
  return true;
}

secretScrub Book::ScrubFor(const trigramSet& texts) const {
  std::vector<std::string_view> use;
  for (size_t i = 0; i < SecretCount(); i++) {
    std::string_view s = Secret(i);
    // A bracketed secret may match only once another was replaced, so it
    // is kept whatever the texts hold.
    if (texts.mayHold(s) || bracketed(s)) use.push_back(s);
  }
  return secretScrub(std::move(use));
}

std::string Book::Scrub(std::string_view text) const {
  if (SecretCount() == 0 || text.empty()) return std::string(text);
  if (!scrub_.scrub) {
    std::vector<std::string_view> all;
    all.reserve(SecretCount());
    for (size_t i = 0; i < SecretCount(); i++) all.push_back(Secret(i));
    scrub_.scrub = std::make_unique<secretScrub>(std::move(all));
  }
  return scrub_.scrub->Scrub(text);
}

std::string secretScrub::Scrub(std::string_view text) const {
  if (secrets_.empty() || text.empty()) return std::string(text);
  hits_.clear();
  if (!matcher_.Find(text, hits_)) return std::string(text);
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
    // With "abc" noted before "]xy", the text "abcxy" holds "]xy" only after the first replacement
    // gives "[redacted]xy", so Find cannot report it.
    use.insert(use.end(), bracketed_.begin(), bracketed_.end());
    std::sort(use.begin(), use.end());
    use.erase(std::unique(use.begin(), use.end()), use.end());
    std::string out(text);
    for (uint32_t i : use) replaceAll(out, secrets_[i], kRedacted);
    return out;
  }
  std::map<size_t, size_t> taken;  // start to end of every replaced range
  auto overlaps = [&](size_t from, size_t to) {
    // Taken ranges do not overlap each other, so only the first one starting at or after from and
    // the one before it need checking.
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
      // Secrets "abcd" and "cdef" in "abcdef": the first takes 0 to 4, the second would start at 2
      // and is dropped, leaving "[redacted]ef".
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
