#include "analyze/secrets.hpp"

#include <algorithm>
#include <cstring>

#include "analyze/accumulator.hpp"
#include "analyze/modules/cleartext/snmp.hpp"
#include "fmt/format.h"
#include "util/bytes.hpp"
#include "util/netconst.hpp"

namespace tarnwick::analyze {

namespace {

constexpr size_t kScanBytes = 400;
constexpr size_t kTokenMax = 200;

char lower(uint8_t c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Whether the bytes start with the lower-case pattern, ignoring the case of
// the bytes.
bool matchFold(util::Bytes b, std::string_view pat) {
  if (b.size() < pat.size()) return false;
  for (size_t i = 0; i < pat.size(); i++)
    if (lower(b[i]) != pat[i]) return false;
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

constexpr std::string_view kAuthorization = "authorization";
constexpr std::string_view kPassLine = "\npass ";
constexpr std::string_view kPass = "pass ";
constexpr size_t kColonAt = kAuthorization.size();  // of "authorization:"

secretMatch hit(size_t kindIndex, std::string_view token) {
  return {true, kindIndex, kSecretKinds[kindIndex], token};
}

constexpr size_t kFTP = 0, kBasicKind = 1, kDigestKind = 2, kSNMP = 3;

}  // namespace

std::string_view tokenAfter(std::string_view text) {
  size_t i = 0, j = text.size();
  while (i < j && isSpace(text[i])) i++;
  while (j > i && isSpace(text[j - 1])) j--;
  text = text.substr(i, j - i);
  size_t cut = text.find_first_of(" \r\n\t");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  if (text.size() > kTokenMax) text = text.substr(0, kTokenMax);
  return text;
}

snmpHeader snmpVersion(std::span<const uint8_t> p) {
  // Long-form community lengths (128 bytes and more) are read too, so that
  // a long community is noted and scrubbed like a short one.
  cleartext::snmpMessage m = cleartext::readSNMP(p);
  snmpHeader h;
  if (!m.header) return h;
  h.version = m.version;
  h.ok = m.version <= 1;
  if (h.ok) h.community = util::asText(m.community);
  return h;
}

secretMatch secretIn(const decode::Frame& f) {
  secretMatch m;
  if (f.Proto == util::kProtoUDP && (f.SrcPort == util::kPortSNMP || f.DstPort == util::kPortSNMP)) {
    snmpHeader h = snmpVersion(f.Payload);
    if (h.ok && !h.community.empty()) return hit(kSNMP, h.community);
    return m;
  }
  auto data = f.Payload.first(std::min(f.Payload.size(), kScanBytes));
  const size_t n = data.size();
  if (n < kPass.size()) return m;
  // Basic outranks Digest, which outranks a PASS line; each counts at its
  // first place.  Both authorization patterns have their only ':' at the
  // same offset and a PASS line starts with '\n', so memchr jumps between
  // the few places that can match and the other bytes are never looked at.
  size_t digest = SIZE_MAX, passLine = SIZE_MAX, basic = SIZE_MAX;
  auto next = [&](size_t from, char c) {
    if (from >= n) return SIZE_MAX;
    util::Bytes rest = data.subspan(from);
    const void* at = std::memchr(rest.data(), c, rest.size());
    return at ? from + size_t(static_cast<const uint8_t*>(at) - rest.data()) : SIZE_MAX;
  };
  // Clients differ in the blanks around the scheme ("Authorization:Basic",
  // "Authorization:  Basic\t..."): basic and digest hold where the
  // credential starts.
  auto scheme = [&](size_t colon, std::string_view name) {
    size_t j = colon + 1;
    while (j < n && (data[j] == ' ' || data[j] == '\t')) j++;
    size_t end = j + name.size();
    bool ok = j < n && matchFold(data.subspan(j), name) && end < n && (data[end] == ' ' || data[end] == '\t');
    return ok ? end : SIZE_MAX;
  };
  for (size_t c = next(kColonAt, ':'); c != SIZE_MAX; c = next(c + 1, ':')) {
    size_t i = c - kColonAt;
    if (!matchFold(data.subspan(i), kAuthorization)) continue;
    if ((basic = scheme(c, "basic")) != SIZE_MAX) break;
    if (digest == SIZE_MAX) digest = scheme(c, "digest");
  }
  if (basic == SIZE_MAX && digest == SIZE_MAX) {
    for (size_t i = next(0, '\n'); i != SIZE_MAX; i = next(i + 1, '\n')) {
      if (matchFold(data.subspan(i), kPassLine)) {
        passLine = i;
        break;
      }
    }
  }
  std::string_view text = util::asText(data);
  auto tokenAt = [&](size_t pos) { return tokenAfter(text.substr(pos)); };
  // An empty Basic or Digest credential yields nothing and hides any PASS
  // line; an empty PASS is still a hit.
  if (basic != SIZE_MAX) {
    auto token = tokenAt(basic);
    return token.empty() ? m : hit(kBasicKind, token);
  }
  if (digest != SIZE_MAX) {
    auto token = tokenAt(digest);
    return token.empty() ? m : hit(kDigestKind, token);
  }
  if (passLine != SIZE_MAX) return hit(kFTP, tokenAt(passLine + kPassLine.size()));
  if (matchFold(data, kPass)) return hit(kFTP, tokenAt(kPass.size()));
  return m;
}

std::vector<model::Finding> secretFindings(const acc& a) {
  std::vector<model::Finding> out;
  if (!a.on.secrets || a.secretHits.empty()) return out;
  int number = 0;
  for (size_t k = 0; k < kSecretKinds.size(); k++) {
    if (a.secretCounts[k] == 0) continue;
    std::string kind(kSecretKinds[k]);
    std::vector<const secretHit*> hits;
    for (const auto& h : a.secretHits)
      if (h.kind == kind) hits.push_back(&h);
    if (hits.empty()) continue;
    model::Finding f;
    f.ID = fmt::format("secrets-{:04d}", ++number);
    f.Module = "secrets";
    f.Type = "secret-present";
    f.Severity = "High";
    f.Confidence = "high";
    f.Subject.VLAN = hits.front()->vlan;
    f.Subject.File = hits.front()->file;
    f.Verdict = "A plaintext credential was present (" + kind + ") and was masked. The value is not shown.";
    f.Values["kind"] = kind;
    f.Values["count"] = int64_t(a.secretCounts[k]);
    f.Values["measured"] = std::vector<std::string>{"count"};
    model::Evidence ev;
    for (size_t i = 0; i < hits.size() && i < kSecretHitsKept; i++) ev.Frames.push_back(hits[i]->frame);
    f.Evidence = std::move(ev);
    f.Limits = {"The credential bytes were dropped and are not in this report."};
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace tarnwick::analyze
