/*
 * Finds the organisation behind a link-layer address in one process-wide table, which is loaded on
 * first use. Loading tries the cache file, then the system's CSV files, and ends with an empty
 * table if both fail. Label and Lookup get the table from active() and hand it to labelWith and
 * lookupWith, which touch no shared state. SaveCache builds a table from new CSV bodies, writes
 * the cache and then swaps the table in. One mutex guards the shared variables, and callers keep
 * their table alive through their own shared_ptr.
 */
#include "mac/mac.hpp"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "mac/build.hpp"
#include "mac/text.hpp"
#include "util/bytes.hpp"
#include "util/io.hpp"
#include "util/strings.hpp"

#ifndef TARNWICK_IEEE_BASE_URL
#error "TARNWICK_IEEE_BASE_URL must be set by the build"
#endif
#ifndef TARNWICK_IEEE_DATA_DIR
#error "TARNWICK_IEEE_DATA_DIR must be set by the build"
#endif

namespace tarnwick::mac {
namespace {

// Guards the three variables below. It isn't recursive, so code that holds it must not call
// active().
std::mutex tableMu;
// Never destroyed: taking apart tens of thousands of vendor names when the
// process ends would only delay its end.
std::shared_ptr<const table>& current = *new std::shared_ptr<const table>();
bool loaded = false;
std::string systemDir = TARNWICK_IEEE_DATA_DIR;

// Keeps the default source "none", which labelWith answers with "vendor unknown".
std::shared_ptr<const table> emptyTable() { return std::make_shared<const table>(); }

// The system's copy of the registry (Debian's ieee-data): the same CSV files
// as a download, read by the same reader.  It has no CID file.
std::shared_ptr<const table> readSystemRegistry() {
  // Reads systemDir without locking, because active() already holds tableMu on the way here.
  if (systemDir.empty()) return emptyTable();
  auto file = [](const char* name) {
    auto data = util::ReadFile(systemDir + "/" + name);
    return data ? std::move(*data) : std::string();
  };
  // One file at a time, each gone before the next is read, as fromCSV
  // would read them together.
  tableBuilder b;
  {
    std::string mal = file("oui.csv");
    if (mal.empty()) return emptyTable();
    b.addCSV(mal, false);
  }
  for (const char* name : {"mam.csv", "oui36.csv"}) b.addCSV(file(name), false);
  b.addCSV(file("cid.csv"), true);
  if (!b.hasMAL()) return emptyTable();
  return std::make_shared<const table>(b.build("system"));
}

std::shared_ptr<const table> readCache() {
  auto path = cacheFile();
  if (!path) return readSystemRegistry();
  auto data = util::ReadFile(*path);
  if (!data) return readSystemRegistry();
  auto raw = unpackCache(*data);
  if (!raw) return readSystemRegistry();
  *data = std::string();  // the compressed bytes are done with before the table grows
  tableBuilder b;
  // A cache that fails partway leaves no entries behind, as the fallback starts with a builder of
  // its own.
  if (!b.addRaw(*raw)) return readSystemRegistry();
  return std::make_shared<const table>(b.build("cached"));
}

// Reading the registry leaves freed memory behind, the file texts and the
// builder's entries and names, which would stay resident for the rest of the process
// (in the arena of the thread that loaded it, which nothing else may use).
void handBackFreed() {
#ifdef M_TRIM_THRESHOLD
  malloc_trim(0);
#endif
}

// The table in use, loading it on first use.
std::shared_ptr<const table> active() {
  // The lock is held while the files are read, so threads that arrive during the first load wait
  // and share its result.
  std::lock_guard lock(tableMu);
  if (!loaded) {
    current = readCache();
    loaded = true;
    // Runs after readCache has returned, when its buffers and builder are gone and their memory
    // can be given back.
    handBackFreed();
  }
  return current;
}

// The two hexadecimal digits at s, which must be followed by sep (or end).
bool hexPair(std::string_view s, char sep, uint8_t& out) {
  if (s.size() < 2) return false;
  if (s.size() > 2 && s[2] != sep) return false;
  int hi = util::HexDigit(s[0]), lo = util::HexDigit(s[1]);
  if (hi < 0 || lo < 0) return false;
  out = static_cast<uint8_t>(hi << 4 | lo);
  return true;
}

// The textual forms of 48-bit, 64-bit and 20-byte link-layer addresses:
// pairs separated by ":" or "-", or groups of four separated by ".".
bool parseLinkAddress(std::string_view s, std::vector<uint8_t>& hw) {
  // The shortest accepted form is "0011.2233.4455" with 14 characters; the test also keeps s[2]
  // and s[4] in range.
  if (s.size() < 14) return false;
  auto sizeOK = [](size_t n) { return n == 6 || n == 8 || n == 20; };
  if (s[2] == ':' || s[2] == '-') {
    // n pairs and n - 1 separators take 3n - 1 characters, so 17 characters give (17 + 1) / 3 = 6
    // bytes.
    if ((s.size() + 1) % 3 != 0) return false;
    size_t n = (s.size() + 1) / 3;
    if (!sizeOK(n)) return false;
    hw.assign(n, 0);
    for (size_t i = 0, x = 0; i < n; i++, x += 3)
      if (!hexPair(s.substr(x), s[2], hw[i])) return false;
    return true;
  }
  if (s[4] == '.') {
    // Each group with its dot takes 5 characters and holds two bytes: 14 characters give 2 * 15 /
    // 5 = 6.
    if ((s.size() + 1) % 5 != 0) return false;
    size_t n = 2 * (s.size() + 1) / 5;
    if (!sizeOK(n)) return false;
    hw.assign(n, 0);
    for (size_t i = 0, x = 0; i < n; i += 2, x += 5) {
      // The first pair is cut to two characters, as no separator follows it; the second must be
      // followed by the dot or the end.
      if (!hexPair(s.substr(x, 2), 0, hw[i]) || !hexPair(s.substr(x + 2), s[4], hw[i + 1])) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

// First gives each distinct name a place in the text, then turns each map into sorted arrays that
// refer to those places. The maps must stay untouched until the end, because placed holds views of
// their strings. It needs exclusive access to the table; a second call does nothing.
void table::freeze() {
  if (frozen_) return;
  // Names repeat (one organisation holds many prefixes): each is kept once,
  // placed in one text sized to the distinct names.
  size_t count = cid.size();
  for (const auto& [bits, m] : byBits) count += m.size();
  std::unordered_map<std::string_view, uint64_t> placed;
  placed.reserve(count);
  size_t size = 0;
  auto place = [&](const std::string& name) {
    auto [at, fresh] = placed.try_emplace(name, 0);
    if (!fresh) return;
    // Offset in the upper half, length in the lower: a 9-byte name at offset 20 becomes 20 << 32 |
    // 9. Both must fit in 32 bits.
    at->second = uint64_t(size) << 32 | uint32_t(name.size());
    size += name.size();
  };
  for (const auto& [bits, m] : byBits)
    for (const auto& [prefix, name] : m) place(name);
  for (const auto& [id, name] : cid) place(name);
  names_.resize(size);
  for (const auto& [name, at] : placed)
    if (!name.empty()) std::memcpy(names_.data() + (at >> 32), name.data(), name.size());
  auto nameOf = [&](const std::string& name) { return placed.find(name)->second; };
  auto sorted = [&](const auto& m, frozenBits& into) {
    std::vector<std::pair<uint64_t, const std::string*>> entries;
    entries.reserve(m.size());
    for (const auto& [prefix, name] : m) entries.emplace_back(prefix, &name);
    // findIn searches by halving, so the prefixes must ascend. Sorting moves numbers and pointers,
    // not the strings.
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    into.prefixes.reserve(entries.size());
    into.names.reserve(entries.size());
    for (const auto& [prefix, name] : entries) {
      into.prefixes.push_back(prefix);
      into.names.push_back(nameOf(*name));
    }
  };
  for (const auto& [bits, m] : byBits) {
    frozenBits_.push_back({bits, {}, {}});
    sorted(m, frozenBits_.back());
  }
  sorted(cid, frozenCID_);
  byBits.clear();
  cid.clear();
  // clear() may keep the bucket array; rehash(0) lets it shrink.
  cid.rehash(0);
  frozen_ = true;
}

namespace {

std::optional<uint64_t> findIn(const std::vector<uint64_t>& prefixes, const std::vector<uint64_t>& names,
                               uint64_t prefix) {
  // Both arrays run in step, so a hit at index 1 of prefixes has its name at index 1 of names.
  auto at = std::lower_bound(prefixes.begin(), prefixes.end(), prefix);
  if (at == prefixes.end() || *at != prefix) return std::nullopt;
  return names[size_t(at - prefixes.begin())];
}

}  // namespace

// Reads the maps before freeze() and the arrays after it. The view points into the table, so it
// must not outlive it, and freeze() invalidates views taken from the maps.
std::optional<std::string_view> table::vendor(int bits, uint64_t prefix) const {
  if (!frozen_) {
    auto m = byBits.find(bits);
    if (m == byBits.end()) return std::nullopt;
    auto hit = m->second.find(prefix);
    if (hit == m->second.end()) return std::nullopt;
    return hit->second;
  }
  for (const auto& f : frozenBits_) {
    if (f.bits != bits) continue;
    if (auto at = findIn(f.prefixes, f.names, prefix)) return nameAt(*at);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string_view> table::cidVendor(uint32_t id) const {
  if (!frozen_) {
    auto hit = cid.find(id);
    if (hit == cid.end()) return std::nullopt;
    return hit->second;
  }
  if (auto at = findIn(frozenCID_.prefixes, frozenCID_.names, id)) return nameAt(*at);
  return std::nullopt;
}

std::string RegistryBaseURL() {
  std::string base = TARNWICK_IEEE_BASE_URL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

tarnwick::Result<void> Load() {
  (void)active();
  return {};
}

void resetTable() {
  std::lock_guard lock(tableMu);
  current.reset();
  loaded = false;
}

std::string SystemRegistryDir() {
  std::lock_guard lock(tableMu);
  return systemDir;
}

void setSystemRegistryDir(std::string dir) {
  std::lock_guard lock(tableMu);
  // A usable cache still comes before this folder at the next load.
  systemDir = std::move(dir);
  current.reset();
  loaded = false;
}

std::string TableSource() { return active()->source; }

Result labelWith(const table* t, std::span<const uint8_t> a) {
  Result r;
  r.Source = "none";
  if (a.size() < 6) {
    r.Vendor = "not a MAC";
    r.Kind = "none";
    return r;
  }
  static constexpr char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < 6; i++) {
    if (i) r.MAC.push_back(':');
    r.MAC.push_back(digits[a[i] >> 4]);
    r.MAC.push_back(digits[a[i] & 15]);
  }
  // Bit 0 of the first byte marks a group address, bit 1 a locally administered one. Broadcast
  // ff:ff:ff:ff:ff:ff has both set and counts as multicast because this test comes first.
  if (a[0] & 0x01) {
    r.Kind = "multicast";
    r.Vendor = "multicast/broadcast, no vendor";
    return r;
  }
  if (a[0] & 0x02) {
    r.Kind = "local";
    r.Vendor = "randomized/local, no vendor";
    return r;
  }
  // With no table Source stays "none", whereas a miss in a loaded table below names the source
  // that was searched.
  if (!t || t->source == "none") {
    r.Vendor = "vendor unknown";
    r.Kind = "none";
    return r;
  }
  r.Source = t->source;
  uint64_t addr = uint64_t(util::be16(a)) << 32 | util::be32(a, 2);
  // Longest first, because a 24-bit block can be divided into longer prefixes held by other
  // organisations.
  static constexpr std::pair<int, const char*> lengths[] = {{36, "mas"}, {28, "mam"}, {24, "mal"}};
  for (const auto& [bits, kind] : lengths) {
    // Shifts out the bits after the prefix: for 24 bits, 0x001122334455 >> 24 leaves 0x001122.
    auto hit = t->vendor(bits, addr >> (48 - bits));
    if (!hit) continue;
    r.Found = true;
    r.Vendor = std::string(*hit);
    r.Bits = bits;
    r.Kind = kind;
    return r;
  }
  r.Kind = "none";
  r.Vendor = "no vendor registered";
  return r;
}

Result lookupWith(const table* t, std::string_view text) {
  std::string_view trimmed = util::TrimSpace(text);
  std::string cleaned = upper(strip(trimmed, ":-"));
  if (util::HasPrefix(cleaned, "0X")) cleaned.erase(0, 2);

  if (cleaned.size() == 6) {
    if (auto v = parseHex(cleaned, 24)) {
      // Pads the prefix with zero bytes to reuse labelWith, so the longer lengths are tried with
      // zeros after it.
      uint8_t a[6] = {static_cast<uint8_t>(*v >> 16), static_cast<uint8_t>(*v >> 8), static_cast<uint8_t>(*v), 0, 0, 0};
      Result r = labelWith(t, a);
      // Also reached when the local bit made labelWith stop before the table; a company ID found
      // here then replaces the "local" answer.
      if (!r.Found && t) {
        if (auto hit = t->cidVendor(static_cast<uint32_t>(*v))) {
          r.Found = true;
          r.Kind = "cid";
          r.Bits = 24;
          r.Vendor = std::string(*hit);
          r.Source = t->source;
        }
      }
      // Puts the caller's six digits, in upper case, in place of the padded address.
      r.MAC = cleaned;
      return r;
    }
  }

  std::vector<uint8_t> hw;
  if (!parseLinkAddress(trimmed, hw)) {
    // A failed parse can leave bytes behind: "00:11:22:33:44:zz" leaves six, which would pass the
    // size test below.
    hw.clear();
    std::string digits = strip(trimmed, ":-");
    // Accepts other groupings too, such as "001122-334455".
    if (digits.size() == 12 && isHex(digits)) {
      for (size_t i = 0; i < 12; i += 2)
        hw.push_back(static_cast<uint8_t>(util::HexDigit(digits[i]) << 4 | util::HexDigit(digits[i + 1])));
    }
  }
  if (hw.size() < 6) {
    Result r;
    r.MAC = std::string(trimmed);
    r.Kind = "none";
    r.Vendor = "not a MAC";
    return r;
  }
  // Of an 8-byte or 20-byte address only the first six bytes are labelled.
  return labelWith(t, std::span(hw).first(6));
}

Result Label(std::span<const uint8_t> addr) {
  auto t = active();
  // t keeps the table alive during the call, and the Result holds its own copies of the texts.
  return labelWith(t.get(), addr);
}

Result Lookup(std::string_view text) {
  auto t = active();
  return lookupWith(t.get(), text);
}

// Each error returns before the swap, so a failed save leaves the table in use as it was.
tarnwick::Result<void> SaveCache(std::string_view mal, std::string_view mam, std::string_view mas,
                                 std::string_view cid) {
  auto t = fromCSV(mal, mam, mas, cid);
  if (!t) return Fail(t.error());
  auto path = cacheFile();
  if (!path) return Fail(path.error());
  // The table is encoded before freeze() empties its maps.
  std::string bytes = encodeCache(*t);
  if (auto made = util::MkdirAll(path->substr(0, path->rfind('/'))); !made) return Fail(made.error());
  if (auto w = util::WriteFileAtomic(*path, bytes); !w) return Fail(Error::Wrap("write " + *path + ": ", w.error()));
  t->freeze();
  auto fresh = std::make_shared<const table>(std::move(*t));
  // Taken only for the swap, so lookups aren't held up by the parsing and writing above.
  std::lock_guard lock(tableMu);
  current = std::move(fresh);
  loaded = true;
  return {};
}

}  // namespace tarnwick::mac
