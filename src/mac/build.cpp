#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include "mac/build.hpp"

namespace tarnwick::mac {

uint32_t tableBuilder::intern(std::string_view s) {
  uint64_t hash = std::hash<std::string_view>{}(s);
  // A slot holds the high half of its name's hash above the name's index
  // + 1, so that a probe reads a name only when the halves agree.
  auto slotOf = [](uint64_t h, size_t n) { return (h & ~uint64_t(0xffffffff)) | (n + 1); };
  if ((names_.size() + 1) * 2 > slots_.size()) {
    // Grown at half full from the kept hashes, reading no name.
    std::vector<uint64_t> grown(std::max<size_t>(4096, slots_.size() * 2), 0);
    size_t mask = grown.size() - 1;
    for (size_t n = 0; n < names_.size(); n++) {
      size_t i = names_[n].hash & mask;
      while (grown[i]) i = (i + 1) & mask;
      grown[i] = slotOf(names_[n].hash, n);
    }
    slots_ = std::move(grown);
  }
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    uint64_t slot = slots_[i];
    if (!slot) {
      slots_[i] = slotOf(hash, names_.size());
      names_.push_back({static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(s.size()), hash});
      text_.append(s);
      return static_cast<uint32_t>(names_.size() - 1);
    }
    if ((slot ^ hash) >> 32) continue;
    uint32_t at = uint32_t(slot) - 1;
    const placedName& n = names_[at];
    if (n.hash == hash && std::string_view(text_).substr(n.at, n.size) == s) return at;
  }
}

void tableBuilder::addNamed(int bits, uint64_t prefix, uint32_t name) {
  switch (bits) {
    case 24:
      return entries_[0].push_back({prefix, name});
    case 28:
      return entries_[1].push_back({prefix, name});
    case 36:
      return entries_[2].push_back({prefix, name});
    default:
      return;
  }
}

void tableBuilder::add(int bits, uint64_t prefix, std::string_view name) {
  if (bits == 24 || bits == 28 || bits == 36) addNamed(bits, prefix, intern(name));
}

void tableBuilder::addCID(uint32_t id, std::string_view name) { entries_[3].push_back({id, intern(name)}); }

namespace {

// Sorts by prefix keeping entries of one prefix in the order read: a radix
// sort, a byte at a time from the lowest (as many bytes as the prefixes
// have), which costs a fraction of a comparison sort of the registry.
template <typename Entry>
void sortByPrefix(std::vector<Entry>& entries) {
  auto before = [](const Entry& a, const Entry& b) { return a.prefix < b.prefix; };
  if (std::is_sorted(entries.begin(), entries.end(), before)) return;  // a cache's table is
  uint64_t bits = 0;
  for (const Entry& e : entries) bits |= e.prefix;
  std::vector<Entry> other(entries.size());
  for (int shift = 0; shift < 64 && bits >> shift; shift += 8) {
    size_t at[256] = {};
    for (const Entry& e : entries) at[e.prefix >> shift & 0xff]++;
    if (*std::max_element(std::begin(at), std::end(at)) == entries.size()) continue;  // one byte for all
    size_t sum = 0;
    for (size_t& n : at) sum += std::exchange(n, sum);
    for (const Entry& e : entries) other[at[e.prefix >> shift & 0xff]++] = e;
    entries.swap(other);
  }
}

}  // namespace

table tableBuilder::build(std::string source) {
  // Of the entries of a prefix only the last read stays.
  bool dropped = false;
  for (auto& entries : entries_) {
    sortByPrefix(entries);
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); i++)
      if (i + 1 == entries.size() || entries[i + 1].prefix != entries[i].prefix) entries[kept++] = entries[i];
    dropped |= kept < entries.size();
    entries.resize(kept);
  }
  // A name only a replaced entry had is left out of the text; the names lie
  // in the text in the order of their indexes, so the rest moves down.
  if (dropped) {
    std::vector<uint8_t> used(names_.size(), 0);
    for (const auto& entries : entries_)
      for (const entry& e : entries) used[e.name] = 1;
    size_t to = 0;
    for (uint32_t n = 0; n < names_.size(); n++) {
      if (!used[n]) continue;
      placedName& p = names_[n];
      if (p.at != to) std::char_traits<char>::move(text_.data() + to, text_.data() + p.at, p.size);
      p.at = static_cast<uint32_t>(to);
      to += p.size;
    }
    text_.resize(to);
  }
  text_.shrink_to_fit();

  table t;
  t.source = std::move(source);
  t.byBits.clear();
  auto frozen = [&](const std::vector<entry>& entries, table::frozenBits& into) {
    into.prefixes.reserve(entries.size());
    into.names.reserve(entries.size());
    for (const entry& e : entries) {
      into.prefixes.push_back(e.prefix);
      into.names.push_back(uint64_t(names_[e.name].at) << 32 | names_[e.name].size);
    }
  };
  static constexpr int kBits[] = {24, 28, 36};
  t.frozenBits_.reserve(3);
  for (size_t k = 0; k < 3; k++) {
    t.frozenBits_.push_back({kBits[k], {}, {}});
    frozen(entries_[k], t.frozenBits_.back());
  }
  frozen(entries_[3], t.frozenCID_);
  t.names_ = std::move(text_);
  t.frozen_ = true;
  *this = tableBuilder();
  return t;
}

}  // namespace tarnwick::mac
