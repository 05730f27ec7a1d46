/*
 * Writes and opens signed rule packs and supplies the date and version helpers that go with them.
 * Sign turns a Pack into JSON, compresses and masks it, and signs the masked bytes. Open goes the
 * other way and checks the header, the length and the signature before it unmasks or decompresses
 * anything. The decoding helpers throw on a wrong type, and Open turns that into an error result,
 * so no exception of theirs reaches a caller.
 */
#include "rules/pack.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "util/bytes.hpp"
#include "util/crypto.hpp"
#include "util/gzip.hpp"
#include "util/json_writer.hpp"
#include "util/strings.hpp"
#include "util/version.hpp"

namespace tarnwick::rules {
namespace {

using nlohmann::json;

// A signed pack is small; this only stops a runaway decompression.
constexpr size_t kMaxPayload = 64u << 20;

// XOR with one fixed byte is its own inverse, so this function both masks in Sign and unmasks in
// Open.
std::string mask(std::string_view in) {
  std::string out(in);
  for (char& c : out) c = static_cast<char>(static_cast<uint8_t>(c) ^ kPackMask);
  return out;
}

// The date is taken from Created; CreatedText and Raw are not written. Tables is a std::map, so
// the tables come out in name order however they were added.
std::string encodeFileDoc(const Pack& p) {
  util::JSONWriter w(false);
  w.BeginObject();
  w.Key("manifest").BeginObject();
  w.Field("pack_version", p.Version);
  w.Field("min_engine", p.MinEngine.empty() ? std::string("0.1.0") : p.MinEngine);
  w.Field("created", formatDate(p.Created));
  w.Key("sources");
  // An empty list is written as null, which decodeFileDoc reads back as an empty list.
  if (p.Sources.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& s : p.Sources) {
      w.BeginObject();
      w.Field("name", s.Name).Field("version", s.Version).Field("retrieved", s.Retrieved).Field("sha256", s.SHA256);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("tables_sha256").BeginObject();
  // One hash per table, which Open compares with the decoded content.
  for (const auto& [name, content] : p.Tables) w.Field(name, util::HexEncode(util::SHA256(content)));
  w.EndObject();
  w.EndObject();
  w.Key("tables").BeginObject();
  for (const auto& [name, content] : p.Tables) w.Field(name, content);
  w.EndObject();
  w.Key("canaries");
  if (p.Canaries.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& c : p.Canaries) w.String(c);
    w.EndArray();
  }
  w.Key("order").BeginArray().String("tables").String("canaries").String("manifest").EndArray();
  w.EndObject();
  return w.take();
}

// Decoding follows the usual rules for a JSON record: unknown keys are
// ignored, null leaves a field empty, a value of the wrong type is an error.
struct badType : std::runtime_error {
  // Being a std::exception, it ends in the same catch in Open as the JSON parser's own errors.
  badType() : std::runtime_error("wrong type") {}
};

// A missing key and an explicit null both give nullptr, so callers treat them alike. The result
// points into obj and must not outlive it.
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// A text value; null is the empty text.
std::string textValue(const json& v) {
  if (v.is_null()) return {};
  if (!v.is_string()) throw badType();
  return v.get<std::string>();
}

std::string text(const json& obj, const char* key) {
  const json* v = member(obj, key);
  return v ? textValue(*v) : std::string();
}

const json* object(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (v && !v->is_object()) throw badType();
  return v;
}

const json* array(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (v && !v->is_array()) throw badType();
  return v;
}

// A null pointer gives an empty map, while a null value keeps its key with an empty text.
std::map<std::string, std::string> textMap(const json* m) {
  std::map<std::string, std::string> out;
  if (!m) return out;
  for (const auto& [k, v] : m->items()) out[k] = textValue(v);
  return out;
}

// Carries the recorded hashes beside the pack, because Pack has no field for them and they are
// needed only until Open has compared them.
struct fileDoc {
  Pack pack;  // without Created and Raw
  std::map<std::string, std::string> tablesSHA256;
};

fileDoc decodeFileDoc(const json& doc) {
  fileDoc d;
  // A document that is just null decodes to empty fields; Open then refuses it because the created
  // date is missing.
  if (doc.is_null()) return d;
  if (!doc.is_object()) throw badType();
  if (const json* m = object(doc, "manifest")) {
    d.pack.Version = text(*m, "pack_version");
    d.pack.MinEngine = text(*m, "min_engine");
    d.pack.CreatedText = text(*m, "created");
    if (const json* srcs = array(*m, "sources")) {
      for (const auto& s : *srcs) {
        Source src;
        // A null entry still adds an empty Source, so the list keeps its length.
        if (!s.is_null()) {
          if (!s.is_object()) throw badType();
          src = {text(s, "name"), text(s, "version"), text(s, "retrieved"), text(s, "sha256")};
        }
        d.pack.Sources.push_back(std::move(src));
      }
    }
    d.tablesSHA256 = textMap(object(*m, "tables_sha256"));
  }
  d.pack.Tables = textMap(object(doc, "tables"));
  if (const json* c = array(doc, "canaries")) {
    for (const auto& v : *c) d.pack.Canaries.push_back(textValue(v));
  }
  return d;
}

// Splits a version part into its digits, without leading zeros, so that
// parts of any length compare exactly.
std::vector<std::string> splitVer(std::string_view v) {
  std::vector<std::string> out;
  for (const auto& part : util::Split(v, ".")) {
    // Digits of one part are joined across other characters: "v1.02-rc3" gives "1" and "23".
    std::string digits;
    bool any = false;
    for (char c : part) {
      if (c < '0' || c > '9') continue;
      any = true;
      if (digits.empty() && c == '0') continue;
      digits.push_back(c);
    }
    // A part of zeros alone is kept as an empty string, meaning 0. A part without digits is
    // dropped, and later parts move up: "1.x.2" gives "1" and "2".
    if (any) out.push_back(std::move(digits));
  }
  return out;
}

// Needs numbers without leading zeros: then the longer one is larger, so "10" beats "9", and equal
// lengths compare correctly as text.
int compareNumber(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

}  // namespace

std::string Pack::Text() const { return fmt::format("Rules last updated: {} (pack {})", CreatedText, Version); }

std::string Pack::Table(std::string_view name) const {
  auto it = Tables.find(std::string(name));
  return it == Tables.end() ? std::string() : it->second;
}

Result<util::Time> parseDate(std::string_view s) {
  auto bad = [] { return Fail("not a date"); };
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return bad();
  auto num = [&](size_t from, size_t len, int& out) {
    out = 0;
    for (size_t i = from; i < from + len; i++) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, m, d;
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return bad();
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  // ok() knows month lengths and leap years: "2025-02-29" passes the digit tests and is refused
  // here.
  if (!ymd.ok()) return bad();
  int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  return util::Time::Unix(days * 86400);
}

std::string formatDate(const util::Time& t) {
  int64_t days = t.sec / 86400;
  // Division rounds toward zero, so a time before 1970 that is not exactly midnight needs one day
  // less: for -1 second the quotient is 0, and the step back gives 1969-12-31.
  if (t.sec % 86400 < 0) days--;
  std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::days(days))};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

bool versionLess(std::string_view a, std::string_view b) {
  auto pa = splitVer(a), pb = splitVer(b);
  // Stands in for missing parts. splitVer also writes 0 as an empty string, so "1.2" and "1.2.0"
  // compare as equal.
  static const std::string zero;
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); i++) {
    const std::string& x = i < pa.size() ? pa[i] : zero;
    const std::string& y = i < pb.size() ? pb[i] : zero;
    int c = compareNumber(x, y);
    if (c != 0) return c < 0;
  }
  return false;
}

// An empty MinEngine has no parts and counts as 0, so such a pack suits every engine version.
bool engineOlder(const Pack& pack) { return versionLess(util::Version(), pack.MinEngine); }

Result<std::string> Sign(std::string_view privateKey, const Pack& pack) {
  if (privateKey.size() != 64) return Fail("rule pack key is not valid");
  std::string_view seed = privateKey.substr(0, 32);
  // The second half must be the seed's own public key; a mismatched pair
  // would produce a pack that no one can verify.
  auto pub = util::Ed25519PublicFromSeed(seed);
  if (!pub || *pub != privateKey.substr(32)) return Fail("rule pack key is not valid");
  if (pack.Version.empty() || pack.Created.IsZero()) return Fail("rule pack needs a version and a created date");

  std::string payload = mask(util::Gzip(encodeFileDoc(pack), 9));
  // The header stores the length in 32 bits, so a longer payload could not be recorded.
  if (payload.size() > UINT32_MAX) return Fail("rule pack is too large");
  auto sig = util::Ed25519Sign(seed, payload);
  if (!sig) return Fail(sig.error());

  std::string out;
  // The header is 4 bytes of magic, 64 of signature and 4 of length, 72 in all; Open reads at
  // these same offsets.
  out.reserve(kPackHeaderSize + payload.size());
  out.append(kPackMagic);
  out.append(*sig);
  util::appendLE32(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

Result<Pack> Open(std::string_view data, std::span<const std::string> keys) {
  if (data.size() < kPackHeaderSize || data.substr(0, 4) != kPackMagic)
    return Fail("this file is not a signed Tarnwick rule pack");
  // The length must match exactly, so a cut file and one with extra bytes are both refused. The
  // size test above keeps the subtraction from wrapping.
  if (util::le32(util::asBytes(data.substr(68, 4))) != data.size() - kPackHeaderSize) return Fail("rule pack length does not match");

  std::string_view sig = data.substr(4, 64);
  std::string_view payload = data.substr(kPackHeaderSize);
  bool verified = false;
  for (const auto& key : keys) {
    if (util::Ed25519Verify(key, payload, sig)) {
      verified = true;
      break;
    }
  }
  if (!verified) return Fail("rule pack signature is not valid. The previous rules are still in use.");

  fileDoc doc;
  {
    // The inner block frees the decompressed text as soon as doc holds its own copies.
    auto plain = util::Gunzip(mask(payload), kMaxPayload);
    if (!plain) return Fail("rule pack could not be read. The previous rules are still in use.");
    try {
      doc = decodeFileDoc(json::parse(*plain));
    } catch (const std::exception&) {
      return Fail("rule pack could not be read. The previous rules are still in use.");
    }
  }

  // The signature already covers these tables; one with no recorded hash, or an empty one, is
  // accepted without this comparison.
  for (const auto& [name, content] : doc.pack.Tables) {
    auto it = doc.tablesSHA256.find(name);
    if (it == doc.tablesSHA256.end() || it->second.empty()) continue;
    if (util::Lower(it->second) != util::HexEncode(util::SHA256(content)))
      return Fail("rule pack table was modified. The previous rules are still in use.");
  }

  // Created is derived only here, so a pack whose date text is not a real YYYY-MM-DD date does not
  // open.
  auto created = parseDate(doc.pack.CreatedText);
  if (!created) return Fail("rule pack has no created date");

  Pack p = std::move(doc.pack);
  p.Created = *created;
  p.Raw = std::string(data);
  return p;
}

}  // namespace tarnwick::rules
