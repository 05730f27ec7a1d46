#include "redact/text_index.hpp"

#include <algorithm>
#include <functional>

namespace tarnwick::redact {

namespace {

size_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }
uint32_t tagOf(size_t hash) { return uint32_t(uint64_t(hash) >> 32); }

}  // namespace

void textIndex::place(uint32_t number, size_t hash) {
  size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  while (slots_[at].number != 0) at = (at + 1) & mask;
  slots_[at] = {number + 1, tagOf(hash)};
}

std::pair<uint32_t, bool> textIndex::insert(std::string_view text) {
  size_t hash = hashOf(text);
  if (!slots_.empty()) {
    size_t mask = slots_.size() - 1;
    uint32_t tag = tagOf(hash);
    for (size_t at = hash & mask; slots_[at].number != 0; at = (at + 1) & mask)
      if (slots_[at].tag == tag && this->at(slots_[at].number - 1) == text) return {slots_[at].number - 1, false};
  }
  // At most three slots in four in use: the tags keep the longer probes
  // cheap, and a capture may note a million secrets.
  uint32_t n = uint32_t(ends_.size());
  if ((size_t(n) + 1) * 4 > slots_.size() * 3) {
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), slot{});
    for (uint32_t i = 0; i < n; i++) place(i, hashOf(at(i)));
  }
  // Growing by half rather than doubling: these are the largest tables a
  // capture of many credentials leaves, and they are full at the end.
  if (bytes_.size() + text.size() > bytes_.capacity())
    bytes_.reserve(std::max(bytes_.size() + text.size(), bytes_.capacity() + bytes_.capacity() / 2));
  if (ends_.size() == ends_.capacity()) ends_.reserve(ends_.capacity() + ends_.capacity() / 2 + 16);
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  ends_.push_back(bytes_.size());
  place(n, hash);
  return {n, true};
}

}  // namespace tarnwick::redact
