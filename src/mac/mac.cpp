#include "mac/mac.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>

#include "appdir/appdir.hpp"
#include "util/gzip.hpp"
#include "util/io.hpp"
#include "util/strings.hpp"

#ifndef TARNWICK_IEEE_BASE_URL
#error "TARNWICK_IEEE_BASE_URL must be set by the build"
#endif

namespace tarnwick::mac {
namespace {

// Far above any real registry; only stops a runaway decompression.
constexpr size_t kMaxRaw = 256u << 20;

std::mutex tableMu;
std::shared_ptr<const table> current;
bool loaded = false;

std::shared_ptr<const table> emptyTable() { return std::make_shared<const table>(); }

std::shared_ptr<const table> readCache() {
  auto path = cacheFile();
  if (!path) return emptyTable();
  auto data = util::ReadFile(*path);
  if (!data) return emptyTable();
  auto t = decodeCache(*data);
  if (!t) return emptyTable();
  return std::make_shared<const table>(std::move(*t));
}

// The table in use, loading it on first use.
std::shared_ptr<const table> active() {
  std::lock_guard lock(tableMu);
  if (!loaded) {
    current = readCache();
    loaded = true;
  }
  return current;
}

bool isHex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::optional<uint64_t> parseHex(std::string_view s, int maxBits) {
  if (!isHex(s)) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (maxBits < 64 && v >> maxBits) return std::nullopt;
  return v;
}

std::string strip(std::string_view s, std::string_view chars) {
  std::string out;
  for (char c : s)
    if (chars.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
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
  if (s.size() < 14) return false;
  auto sizeOK = [](size_t n) { return n == 6 || n == 8 || n == 20; };
  if (s[2] == ':' || s[2] == '-') {
    if ((s.size() + 1) % 3 != 0) return false;
    size_t n = (s.size() + 1) / 3;
    if (!sizeOK(n)) return false;
    hw.assign(n, 0);
    for (size_t i = 0, x = 0; i < n; i++, x += 3)
      if (!hexPair(s.substr(x), s[2], hw[i])) return false;
    return true;
  }
  if (s[4] == '.') {
    if ((s.size() + 1) % 5 != 0) return false;
    size_t n = 2 * (s.size() + 1) / 5;
    if (!sizeOK(n)) return false;
    hw.assign(n, 0);
    for (size_t i = 0, x = 0; i < n; i += 2, x += 5) {
      if (!hexPair(s.substr(x, 2), 0, hw[i]) || !hexPair(s.substr(x + 2), s[4], hw[i + 1])) return false;
    }
    return true;
  }
  return false;
}

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; i++) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
uint32_t getU32(std::string_view b, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(b[off + i]);
  return v;
}
uint64_t getU64(std::string_view b, size_t off) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(b[off + i]);
  return v;
}

// Writes path + ".tmp" and renames it over path, so that a crash or a full
// disk never leaves a broken cache in place of a good one.
tarnwick::Result<void> writeReplacing(const std::string& path, std::string_view bytes) {
  std::string tmp = path + ".tmp";
  auto osFail = [&](const char* op) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(std::string(op) + " " + tmp + ": " + std::strerror(e));
  };
  // O_NOFOLLOW: a link planted under the temporary name is not written through.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return osFail("open");
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return osFail("write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    ::close(fd);
    return osFail("write");
  }
  if (::close(fd) != 0) return osFail("close");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return osFail("rename");
  return {};
}

}  // namespace

tarnwick::Result<std::string> cacheFile() {
  auto base = appdir::ConfigBase();
  if (!base) return Fail(base.error());
  std::string dir = *base;
  if (!dir.empty() && dir.back() != '/') dir += "/";
  return dir + "heronvale/oui.cache";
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
  if (!t || t->source == "none") {
    r.Vendor = "vendor unknown";
    r.Kind = "none";
    return r;
  }
  r.Source = t->source;
  uint64_t addr = 0;
  for (size_t i = 0; i < 6; i++) addr = addr << 8 | a[i];
  static constexpr std::pair<int, const char*> lengths[] = {{36, "mas"}, {28, "mam"}, {24, "mal"}};
  for (const auto& [bits, kind] : lengths) {
    auto m = t->byBits.find(bits);
    if (m == t->byBits.end()) continue;
    auto hit = m->second.find(addr >> (48 - bits));
    if (hit == m->second.end()) continue;
    r.Found = true;
    r.Vendor = hit->second;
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
      uint8_t a[6] = {static_cast<uint8_t>(*v >> 16), static_cast<uint8_t>(*v >> 8), static_cast<uint8_t>(*v), 0, 0, 0};
      Result r = labelWith(t, a);
      if (!r.Found && t) {
        if (auto hit = t->cid.find(static_cast<uint32_t>(*v)); hit != t->cid.end()) {
          r.Found = true;
          r.Kind = "cid";
          r.Bits = 24;
          r.Vendor = hit->second;
          r.Source = t->source;
        }
      }
      r.MAC = cleaned;
      return r;
    }
  }

  std::vector<uint8_t> hw;
  if (!parseLinkAddress(trimmed, hw)) {
    hw.clear();
    std::string digits = strip(trimmed, ":-");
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
  return labelWith(t, std::span(hw).first(6));
}

Result Label(std::span<const uint8_t> addr) {
  auto t = active();
  return labelWith(t.get(), addr);
}

Result Lookup(std::string_view text) {
  auto t = active();
  return lookupWith(t.get(), text);
}

std::vector<std::vector<std::string>> readCSV(std::string_view body) {
  std::vector<std::vector<std::string>> rows;
  size_t pos = 0;
  // One line including its "\n" ("\r\n" becomes "\n"; a "\r" before the end
  // of the input is dropped).  False at the end of the input.
  auto readLine = [&](std::string& line) {
    if (pos >= body.size()) return false;
    size_t nl = body.find('\n', pos);
    if (nl == std::string_view::npos) {
      line.assign(body.substr(pos));
      pos = body.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    } else {
      line.assign(body.substr(pos, nl + 1 - pos));
      pos = nl + 1;
    }
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') line.erase(line.size() - 2, 1);
    return true;
  };
  auto lengthNL = [](std::string_view l) -> size_t { return !l.empty() && l.back() == '\n' ? 1 : 0; };

  std::string lineBuf;
  for (;;) {
    bool got = false;
    while (readLine(lineBuf)) {
      if (lineBuf.size() == lengthNL(lineBuf)) continue;  // empty line
      got = true;
      break;
    }
    if (!got) break;

    std::vector<std::string> fields;
    std::string_view line = lineBuf;
    std::string more;  // storage for continuation lines of a quoted field
    for (;;) {
      if (line.empty() || line[0] != '"') {
        size_t i = line.find(',');
        std::string_view field = i == std::string_view::npos ? line.substr(0, line.size() - lengthNL(line)) : line.substr(0, i);
        fields.emplace_back(field);
        if (i == std::string_view::npos) break;
        line.remove_prefix(i + 1);
        continue;
      }
      // Quoted field; quotes that are not doubled and do not end the field
      // are kept as they are.
      line.remove_prefix(1);
      std::string field;
      bool nextField = false;
      for (;;) {
        size_t i = line.find('"');
        if (i != std::string_view::npos) {
          field.append(line.substr(0, i));
          line.remove_prefix(i + 1);
          if (!line.empty() && line[0] == '"') {
            field.push_back('"');
            line.remove_prefix(1);
          } else if (!line.empty() && line[0] == ',') {
            line.remove_prefix(1);
            nextField = true;
            break;
          } else if (line.size() == lengthNL(line)) {
            break;
          } else {
            field.push_back('"');
          }
        } else if (!line.empty()) {
          field.append(line);
          if (!readLine(more)) break;
          line = more;
        } else {
          break;  // the input ends inside the quotes
        }
      }
      fields.push_back(std::move(field));
      if (!nextField) break;
    }
    rows.push_back(std::move(fields));
  }
  return rows;
}

tarnwick::Result<table> fromCSV(std::string_view mal, std::string_view mam, std::string_view mas,
                                std::string_view cid) {
  table t;
  t.source = "downloaded";
  auto rowsOf = [](std::string_view body, auto&& each) {
    if (body.empty()) return;
    auto rows = readCSV(body);
    for (size_t i = 1; i < rows.size(); i++) {
      const auto& row = rows[i];
      if (row.size() < 3) continue;
      std::string assignment = upper(strip(util::TrimSpace(row[1]), "-"));
      std::string org(util::TrimSpace(row[2]));
      if (util::EqualFold(org, "PRIVATE")) org = "registered, owner private";
      each(assignment, std::move(org));
    }
  };
  auto blocks = [&](const std::string& assignment, std::string org) {
    size_t n = assignment.size();
    if (n != 6 && n != 7 && n != 9) return;
    auto v = parseHex(assignment, 64);
    if (!v) return;
    t.byBits[static_cast<int>(n * 4)][*v] = std::move(org);
  };
  for (std::string_view body : {mal, mam, mas}) rowsOf(body, blocks);
  rowsOf(cid, [&](const std::string& assignment, std::string org) {
    if (auto v = parseHex(assignment, 32)) t.cid[static_cast<uint32_t>(*v)] = std::move(org);
  });
  if (t.byBits[24].empty()) return Fail("OUI CSV had no MA-L assignments");
  return t;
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
  putU32(out, static_cast<uint32_t>(records.size()));
  for (const auto& r : records) {
    out.push_back(static_cast<char>(r.bits));
    out.append(3, '\0');
    putU64(out, r.prefix);
    putU32(out, offsetOf(*r.name));
  }
  std::vector<uint32_t> cidOffsets;
  for (const auto& c : cids) cidOffsets.push_back(offsetOf(*c.second));
  putU32(out, static_cast<uint32_t>(pool.size()));
  out.append(pool);
  putU32(out, static_cast<uint32_t>(cids.size()));
  for (size_t i = 0; i < cids.size(); i++) {
    putU32(out, cids[i].first);
    putU32(out, cidOffsets[i]);
  }
  return out;
}

tarnwick::Result<table> parseRaw(std::string_view b) {
  if (b.size() < 4) return Fail("vendor table is empty");
  uint32_t n = getU32(b, 0);
  size_t off = 4;
  struct record {
    int bits;
    uint64_t prefix;
    uint32_t name;
  };
  std::vector<record> records;
  // The count comes from the file; never reserve more than the bytes allow.
  records.reserve(std::min<size_t>(n, (b.size() - off) / 16));
  for (uint32_t i = 0; i < n; i++) {
    if (b.size() - off < 16) return Fail("vendor table is truncated");
    records.push_back({static_cast<uint8_t>(b[off]), getU64(b, off + 4), getU32(b, off + 12)});
    off += 16;
  }
  if (b.size() - off < 4) return Fail("vendor table is truncated");
  uint32_t poolLen = getU32(b, off);
  off += 4;
  if (b.size() - off < poolLen) return Fail("vendor table names are truncated");
  std::string_view pool = b.substr(off, poolLen);
  off += poolLen;
  auto name = [&](uint32_t at) {
    if (at >= pool.size()) return std::string();
    std::string_view s = pool.substr(at);
    return std::string(s.substr(0, s.find('\0')));
  };

  table t;
  t.source = "cached";
  for (const auto& r : records) {
    auto m = t.byBits.find(r.bits);
    if (m == t.byBits.end()) continue;  // a length no lookup would try
    m->second[r.prefix] = name(r.name);
  }
  if (b.size() - off >= 4) {
    uint32_t c = getU32(b, off);
    off += 4;
    for (uint32_t i = 0; i < c && b.size() - off >= 8; i++, off += 8) t.cid[getU32(b, off)] = name(getU32(b, off + 4));
  }
  return t;
}

std::string encodeCache(const table& t) { return std::string(kCacheMagic) + util::Gzip(encodeRaw(t), 9); }

tarnwick::Result<table> decodeCache(std::string_view data) {
  if (data.size() <= 5 || data.substr(0, 4) != kCacheMagic) return Fail("vendor cache is not a Tarnwick cache");
  auto raw = util::Gunzip(data.substr(4), kMaxRaw);
  if (!raw) return Fail(raw.error());
  return parseRaw(*raw);
}

tarnwick::Result<void> SaveCache(std::string_view mal, std::string_view mam, std::string_view mas,
                                 std::string_view cid) {
  auto t = fromCSV(mal, mam, mas, cid);
  if (!t) return Fail(t.error());
  auto path = cacheFile();
  if (!path) return Fail(path.error());
  std::string bytes = encodeCache(*t);
  if (auto made = util::MkdirAll(path->substr(0, path->rfind('/'))); !made) return Fail(made.error());
  if (auto w = writeReplacing(*path, bytes); !w) return Fail(w.error());
  auto fresh = std::make_shared<const table>(std::move(*t));
  std::lock_guard lock(tableMu);
  current = std::move(fresh);
  loaded = true;
  return {};
}

}  // namespace tarnwick::mac
