#include <algorithm>
#include <unordered_map>

#include "appdir/appdir.hpp"
#include "mac/build.hpp"
#include "mac/mac.hpp"
#include "util/bytes.hpp"
#include "util/gzip.hpp"

namespace tarnwick::mac {
namespace {

// Far above any real registry; only stops a runaway decompression.
constexpr size_t kMaxRaw = 256u << 20;

}  // namespace

tarnwick::Result<std::string> cacheFile() {
  auto base = appdir::ConfigBase();
  if (!base) return Fail(base.error());
  std::string dir = *base;
  if (!dir.empty() && dir.back() != '/') dir += "/";
  return dir + "heronvale/oui.cache";
}

std::string encodeRaw(const table& t) {
  struct record {
    int bits;
    uint64_t prefix;
    const std::string* name;
  };
  std::vector<record> records;
  for (const auto& [bits, m] : t.byBits)
    for (const auto& [prefix, name] : m) records.push_back({bits, prefix, &name});
  std::sort(records.begin(), records.end(),
            [](const record& a, const record& b) { return a.bits != b.bits ? a.bits < b.bits : a.prefix < b.prefix; });
  std::vector<std::pair<uint32_t, const std::string*>> cids;
  for (const auto& [v, name] : t.cid) cids.emplace_back(v, &name);
  std::sort(cids.begin(), cids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string pool;
  std::unordered_map<std::string_view, uint32_t> offsets;
  auto offsetOf = [&](const std::string& name) {
    auto it = offsets.find(name);
    if (it != offsets.end()) return it->second;
    uint32_t off = static_cast<uint32_t>(pool.size());
    pool.append(name);
    pool.push_back('\0');
    offsets.emplace(name, off);
    return off;
  };

  std::string out;
  util::appendLE32(out, static_cast<uint32_t>(records.size()));
  for (const auto& r : records) {
    out.push_back(static_cast<char>(r.bits));
    out.append(3, '\0');
    util::appendLE64(out, r.prefix);
    util::appendLE32(out, offsetOf(*r.name));
  }
  std::vector<uint32_t> cidOffsets;
  for (const auto& c : cids) cidOffsets.push_back(offsetOf(*c.second));
  util::appendLE32(out, static_cast<uint32_t>(pool.size()));
  out.append(pool);
  util::appendLE32(out, static_cast<uint32_t>(cids.size()));
  for (size_t i = 0; i < cids.size(); i++) {
    util::appendLE32(out, cids[i].first);
    util::appendLE32(out, cidOffsets[i]);
  }
  return out;
}

namespace {

// A name of a raw table: where it starts in the pool of names.
struct rawName {
  std::string_view pool;
  uint32_t at;
  // Up to a zero byte or the end of the pool; empty past the pool.
  std::string_view text() const {
    if (at >= pool.size()) return {};
    std::string_view s = pool.substr(at);
    return s.substr(0, s.find('\0'));
  }
};

// The entries of a raw table in the order they are stored, for a table's
// maps or a builder alike; an error before any entry when the table is cut.
template <typename Add, typename AddCID>
tarnwick::Result<void> rawEntries(std::string_view text, Add&& add, AddCID&& addCID) {
  const util::Bytes b = util::asBytes(text);
  if (b.size() < 4) return Fail("vendor table is empty");
  uint32_t n = util::le32(b, 0);
  size_t off = 4;
  // The count comes from the file: checked against the bytes before use.
  if ((b.size() - off) / 16 < n) return Fail("vendor table is truncated");
  size_t records = off;
  off += size_t(n) * 16;
  if (b.size() - off < 4) return Fail("vendor table is truncated");
  uint32_t poolLen = util::le32(b, off);
  off += 4;
  if (b.size() - off < poolLen) return Fail("vendor table names are truncated");
  std::string_view pool = text.substr(off, poolLen);
  off += poolLen;
  for (uint32_t i = 0; i < n; i++, records += 16) {
    int bits = b[records];
    if (bits != 24 && bits != 28 && bits != 36) continue;  // a length no lookup would try
    add(bits, util::le64(b, records + 4), rawName{pool, util::le32(b, records + 12)});
  }
  if (b.size() - off >= 4) {
    uint32_t c = util::le32(b, off);
    off += 4;
    for (uint32_t i = 0; i < c && b.size() - off >= 8; i++, off += 8)
      addCID(util::le32(b, off), rawName{pool, util::le32(b, off + 4)});
  }
  return {};
}

// The names of a raw table by their place in the pool, each read and kept
// once: a saved table's records name an organisation by one place, so most
// records find their name here without reading or hashing its text.
template <typename Intern>
class rawNames {
 public:
  explicit rawNames(Intern intern) : intern_(std::move(intern)) {}
  uint32_t operator()(const rawName& n) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = spot(n.at, mask);; i = (i + 1) & mask) {
      slot& s = slots_[i];
      if (!s.id) {
        s = {n.at, intern_(n.text()) + 1};
        used_++;
        return s.id - 1;
      }
      if (s.at == n.at) return s.id - 1;
    }
  }

 private:
  struct slot {
    uint32_t at;
    uint32_t id;  // the builder's name + 1; 0: free
  };
  static size_t spot(uint32_t at, size_t mask) { return size_t((at * 0x9E3779B97F4A7C15ull) >> 32) & mask; }
  void grow() {
    std::vector<slot> grown(std::max<size_t>(4096, slots_.size() * 2));
    size_t mask = grown.size() - 1;
    for (const slot& s : slots_) {
      if (!s.id) continue;
      size_t i = spot(s.at, mask);
      while (grown[i].id) i = (i + 1) & mask;
      grown[i] = s;
    }
    slots_ = std::move(grown);
  }
  Intern intern_;
  std::vector<slot> slots_;
  size_t used_ = 0;
};

}  // namespace

tarnwick::Result<table> parseRaw(std::string_view text) {
  table t;
  t.source = "cached";
  auto read = rawEntries(
      text, [&](int bits, uint64_t prefix, const rawName& n) { t.byBits[bits][prefix] = std::string(n.text()); },
      [&](uint32_t id, const rawName& n) { t.cid[id] = std::string(n.text()); });
  if (!read) return Fail(read.error());
  return t;
}

tarnwick::Result<void> tableBuilder::addRaw(std::string_view raw) {
  rawNames names([this](std::string_view s) { return intern(s); });
  return rawEntries(
      raw, [&](int bits, uint64_t prefix, const rawName& n) { addNamed(bits, prefix, names(n)); },
      [&](uint32_t id, const rawName& n) { entries_[3].push_back({id, names(n)}); });
}

std::string encodeCache(const table& t) { return std::string(kCacheMagic) + util::Gzip(encodeRaw(t), 9); }

tarnwick::Result<std::string> unpackCache(std::string_view data) {
  if (data.size() <= 5 || data.substr(0, 4) != kCacheMagic) return Fail("vendor cache is not a Tarnwick cache");
  return util::Gunzip(data.substr(4), kMaxRaw);
}

tarnwick::Result<table> decodeCache(std::string_view data) {
  auto raw = unpackCache(data);
  if (!raw) return Fail(raw.error());
  return parseRaw(*raw);
}

}  // namespace tarnwick::mac
