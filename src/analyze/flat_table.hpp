#pragma once

// Hash tables for the per-frame tables of a run (flows, hosts, MACs and the
// modules' direction tables).
//
// Entries live in chunks of a fixed number of entries that are never
// moved nor freed while the table lives: an entry's address stays valid for
// good, as node-based maps promise, without one allocation per entry.  The
// index over them is open addressing with linear probing in a power-of-two
// array of 8-byte slots, each the top 32 bits of the key's hash (which
// also choose the slot) and the entry's place plus one (0: empty).  A
// lookup reads one or two slots of one cache line and then the entry; a
// table that grows re-places its slots from their stored hash bits alone,
// without touching the entries.
//
// Iteration visits entries in the order they were added.  Output that
// depends on an order sorts first (byText); nothing here keeps a key order.
//
// Hashes must mix all 64 bits (hashBytes does; WordHash for plain words).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnwick::analyze {

// A hash of a 64-bit word whose high bits depend on every bit of it.
struct WordHash {
  size_t operator()(uint64_t v) const {
    v ^= v >> 33;
    v *= 0xFF51AFD7ED558CCDULL;
    v ^= v >> 33;
    v *= 0xC4CEB9FE1A85EC53ULL;
    v ^= v >> 33;
    return v;
  }
};

// What a set's entries hold besides the key.
struct flatNone {};

template <typename K, typename V>
struct flatEntry {
  K first;
  [[no_unique_address]] V second;
};

template <typename K, typename V, typename H, bool KeysOnly>
class flatTable {
 public:
  using key_type = K;
  using value_type = flatEntry<K, V>;

  flatTable() = default;
  flatTable(const flatTable&) = delete;
  flatTable& operator=(const flatTable&) = delete;
  ~flatTable() { clear(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Room in the index for n entries without growing it.
  void reserve(size_t n) {
    size_t want = kMinSlots;
    while (want - want / 4 < n) want *= 2;
    if (want > slotCount()) rehash(want);
    chunks_.reserve((n + kChunk - 1) / kChunk);
  }

  value_type* findEntry(const K& k, uint64_t hash) const {
    const uint32_t place = findPlace(k, hash);
    return place ? &at(place - 1) : nullptr;
  }
  value_type* findEntry(const K& k) const { return findEntry(k, H{}(k)); }
  // An entry's place, for holders that keep 4 bytes instead of a pointer:
  // the place plus one of k's entry, or 0 when k is missing.
  uint32_t findPlace(const K& k, uint64_t hash) const {
    if (size_ == 0) return 0;
    const uint32_t tag = uint32_t(hash >> 32);
    for (size_t i = tag & mask_;; i = (i + 1) & mask_) {
      const uint64_t s = slots_[i];
      if (s == 0) return 0;
      if (uint32_t(s >> 32) == tag && at(uint32_t(s) - 1).first == k) return uint32_t(s);
    }
  }
  // The entry at a place findPlace gave (minus one), or of the i-th entry
  // added.
  value_type& entryAt(uint32_t place) const { return at(place); }
  V* find(const K& k, uint64_t hash) const {
    value_type* e = findEntry(k, hash);
    return e ? &e->second : nullptr;
  }
  V* find(const K& k) const { return find(k, H{}(k)); }
  bool contains(const K& k) const { return findEntry(k) != nullptr; }
  const V& at(const K& k) const {
    if (const V* v = find(k)) return *v;
    throw std::out_of_range("flat table: no such key");
  }

  // The entry of k, added (its value default-constructed) when missing;
  // true when added.
  std::pair<value_type*, bool> try_emplace(const K& k, uint64_t hash) {
    if (value_type* e = findEntry(k, hash)) return {e, false};
    return {add(k, hash), true};
  }
  std::pair<value_type*, bool> try_emplace(const K& k) { return try_emplace(k, H{}(k)); }
  V& operator[](const K& k) { return try_emplace(k).first->second; }
  // The entry of k, added with the value v when missing.
  std::pair<value_type*, bool> emplace(const K& k, V v) {
    auto r = try_emplace(k);
    if (r.second) r.first->second = std::move(v);
    return r;
  }
  // Adds k, which must be missing.
  value_type* addNew(const K& k, uint64_t hash) { return add(k, hash); }
  // For sets: true when k was added.
  bool insert(const K& k) { return try_emplace(k).second; }

  // Gives the entry e, with its value, the key k, which must be missing; e
  // stays where it is.
  void rekey(value_type* e, const K& k) {
    const uint32_t place = removeSlot(e, H{}(e->first));
    e->first = k;
    putSlot(H{}(k), place);
  }

  void clear() {
    for (size_t i = 0; i < size_; i++) at(uint32_t(i)).~value_type();
    for (auto* c : chunks_) ::operator delete(c, std::align_val_t(alignof(value_type)));
    chunks_.clear();
    size_ = 0;
    slots_.reset();
    mask_ = 0;
  }

  // Entries in the order they were added.
  template <bool Const>
  class iter {
   public:
    using Table = std::conditional_t<Const, const flatTable, flatTable>;
    using Entry = std::conditional_t<Const, const flatEntry<K, V>, flatEntry<K, V>>;
    using reference = std::conditional_t<KeysOnly, const K&, Entry&>;
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::conditional_t<KeysOnly, K, flatEntry<K, V>>;
    using difference_type = std::ptrdiff_t;
    using pointer = std::remove_reference_t<reference>*;
    iter() = default;
    iter(Table* t, size_t i) : t_(t), i_(i) {}
    reference operator*() const {
      if constexpr (KeysOnly)
        return t_->at(uint32_t(i_)).first;
      else
        return t_->at(uint32_t(i_));
    }
    auto* operator->() const { return &**this; }
    iter& operator++() {
      i_++;
      return *this;
    }
    iter operator++(int) {
      iter was = *this;
      i_++;
      return was;
    }
    bool operator==(const iter& o) const { return i_ == o.i_; }

   private:
    Table* t_ = nullptr;
    size_t i_ = 0;
  };
  iter<false> begin() { return {this, 0}; }
  iter<false> end() { return {this, size_}; }
  iter<true> begin() const { return {this, 0}; }
  iter<true> end() const { return {this, size_}; }

 private:
  // Entries per chunk: a power of two near 16 KiB of entries, at least 8.
  static constexpr size_t chunkEntries() {
    size_t n = 8;
    while (n * 2 * sizeof(value_type) <= (size_t(16) << 10)) n *= 2;
    return n;
  }
  static constexpr size_t kChunk = chunkEntries();
  static constexpr unsigned kChunkShift = __builtin_ctzll(kChunk);
  static constexpr size_t kMinSlots = 16;

  size_t slotCount() const { return slots_ ? mask_ + 1 : 0; }

  value_type& at(uint32_t i) const { return chunks_[i >> kChunkShift][i & (kChunk - 1)]; }

  value_type* add(const K& k, uint64_t hash) {
    if (size_ + 1 > slotCount() - slotCount() / 4) rehash(slots_ ? slotCount() * 2 : kMinSlots);
    const uint32_t place = uint32_t(size_);
    if ((place & (kChunk - 1)) == 0)
      chunks_.push_back(static_cast<value_type*>(
          ::operator new(kChunk * sizeof(value_type), std::align_val_t(alignof(value_type)))));
    value_type* e = &chunks_[place >> kChunkShift][place & (kChunk - 1)];
    ::new (static_cast<void*>(e)) value_type{k, V{}};
    size_++;
    putSlot(hash, place);
    return e;
  }

  void putSlot(uint64_t hash, uint32_t place) {
    const uint32_t tag = uint32_t(hash >> 32);
    size_t i = tag & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = uint64_t(tag) << 32 | (uint64_t(place) + 1);
  }

  // Takes the slot of entry e, whose key has the hash, out of the index,
  // moving later slots of its run back so that no lookup stops early
  // (deletion without tombstones); returns e's place.
  uint32_t removeSlot(const value_type* e, uint64_t hash) {
    const uint32_t tag = uint32_t(hash >> 32);
    size_t i = tag & mask_;
    while (uint32_t(slots_[i]) == 0 || &at(uint32_t(slots_[i]) - 1) != e) i = (i + 1) & mask_;
    const uint32_t place = uint32_t(slots_[i]) - 1;
    for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      const uint64_t s = slots_[j];
      if (s == 0) break;
      const size_t home = uint32_t(s >> 32) & mask_;
      // s may move to i when i lies on its way from home to j.
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = s;
        i = j;
      }
    }
    slots_[i] = 0;
    return place;
  }

  void rehash(size_t n) {
    const size_t oldCount = slotCount();
    std::unique_ptr<uint64_t[]> old = std::move(slots_);
    slots_ = std::make_unique<uint64_t[]>(n);  // zeroed
    mask_ = n - 1;
    for (size_t i = 0; i < oldCount; i++) {
      const uint64_t s = old[i];
      if (s == 0) continue;
      size_t j = uint32_t(s >> 32) & mask_;
      while (slots_[j] != 0) j = (j + 1) & mask_;
      slots_[j] = s;
    }
  }

  std::vector<value_type*> chunks_;
  size_t size_ = 0;
  std::unique_ptr<uint64_t[]> slots_;
  size_t mask_ = 0;
};

template <typename K, typename V, typename H = typename K::Hash>
using FlatMap = flatTable<K, V, H, false>;
template <typename K, typename H = typename K::Hash>
using FlatSet = flatTable<K, flatNone, H, true>;

}  // namespace tarnwick::analyze
