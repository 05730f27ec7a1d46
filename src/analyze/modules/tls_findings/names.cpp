/*
 * Maps TLS code points to the names, weak classes and citations that findings print. suiteWorst
 * and suiteWorstList both rely on classOf and return pointers to the constants below, which live
 * as long as the program. Code points without an entry are not errors: suites and versions fall
 * back to hex, groups to an empty name, classes to nothing.
 */
#include "analyze/modules/tls_findings/names.hpp"

#include <cstdio>

namespace tarnwick::analyze {

namespace {

// Weight ranks the classes against each other and is separate from the severities: 3des weighs
// less than rc4 but is Medium when offered, where rc4 is Low. Weights must be above 0, or
// suiteWorstList would pass the class over.
constexpr suiteClass kNull{"null", 6, "Critical", "Low",
                           "RFC 9325: implementations MUST NOT negotiate cipher suites with NULL encryption.", 9325};
constexpr suiteClass kExport{"export", 5, "High", "Low",
                             "RFC 9325: implementations MUST NOT negotiate export-level encryption.", 9325};
constexpr suiteClass kAnon{"anon", 4, "High", "Low", "RFC 9325: servers MUST authenticate. An anonymous suite does not.",
                           9325};
constexpr suiteClass kRC4{"rc4", 3, "High", "Low", "RFC 7465 prohibits RC4 cipher suites.", 7465};
constexpr suiteClass k3DES{"3des", 2, "Medium", "Medium",
                           "3DES is legacy. No TLS-specific RFC is cited for 3DES in this build.", 0};
constexpr suiteClass kCBCSHA1{"cbc-sha1", 1, "Low", "Low",
                              "CBC with SHA-1 is legacy. No RFC is cited for that MAC in this build.", 0};

// A suite has one class, the heaviest that fits: 0x0003 uses RC4 but counts as export, and 0x0034
// uses CBC with SHA-1 but counts as anon.
const suiteClass* classOf(uint16_t s) {
  switch (s) {
    case 0x0001: case 0x0002: case 0x003B:
      return &kNull;
    case 0x0003: case 0x0006: case 0x0008: case 0x000B: case 0x000E: case 0x0011: case 0x0014:
      return &kExport;
    case 0x0018: case 0x001B: case 0x0034: case 0x003A: case 0x006C: case 0x006D:
    case 0xC015: case 0xC016: case 0xC017: case 0xC018: case 0xC019:
      return &kAnon;
    case 0x0004: case 0x0005: case 0xC007: case 0xC011:
      return &kRC4;
    case 0x000A: case 0x000D: case 0x0010: case 0x0013: case 0x0016: case 0xC008: case 0xC012:
      return &k3DES;
    case 0x002F: case 0x0035: case 0xC009: case 0xC00A: case 0xC013: case 0xC014:
      return &kCBCSHA1;
    default:
      return nullptr;
  }
}

std::string hex(uint16_t v, bool upper) {
  // The longest result, "0xFFFF" with its terminator, takes 7 bytes.
  char buf[8];
  std::snprintf(buf, sizeof buf, upper ? "0x%X" : "0x%x", unsigned(v));
  return buf;
}

}  // namespace

std::optional<std::pair<const suiteClass*, uint16_t>> suiteWorst(uint16_t suite) {
  if (const suiteClass* c = classOf(suite)) return std::pair{c, suite};
  return std::nullopt;
}

std::optional<std::pair<const suiteClass*, uint16_t>> suiteWorstList(const std::vector<uint16_t>& suites) {
  std::optional<std::pair<const suiteClass*, uint16_t>> worst;
  int weight = 0;
  for (uint16_t s : suites) {
    const suiteClass* c = classOf(s);
    // The strict comparison keeps the first of equals: for 0x002F, 0x0005, 0x0004 the weights are
    // 1, 3, 3 and the result is 0x0005.
    if (c && c->weight > weight) {
      worst = std::pair{c, s};
      weight = c->weight;
    }
  }
  return worst;
}

// Covers fewer suites than classOf, so a classed suite may still print as a number: 0x0035 is
// cbc-sha1 and shows as "0x35".
std::string suiteName(uint16_t suite) {
  switch (suite) {
    case 0x0001: return "TLS_RSA_WITH_NULL_MD5";
    case 0x0002: return "TLS_RSA_WITH_NULL_SHA";
    case 0x0003: return "TLS_RSA_EXPORT_WITH_RC4_40_MD5";
    case 0x0004: return "TLS_RSA_WITH_RC4_128_MD5";
    case 0x0005: return "TLS_RSA_WITH_RC4_128_SHA";
    case 0x000A: return "TLS_RSA_WITH_3DES_EDE_CBC_SHA";
    case 0x002F: return "TLS_RSA_WITH_AES_128_CBC_SHA";
    case 0x0034: return "TLS_DH_anon_WITH_AES_128_CBC_SHA";
    case 0xC013: return "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA";
    case 0xC02F: return "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256";
    case 0x1301: return "TLS_AES_128_GCM_SHA256";
    default: return hex(suite, true);
  }
}

std::string verName(uint16_t v) {
  switch (v) {
    case 0: return "unknown";
    case 0x0300: return "SSL 3.0";
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
    default: return hex(v, false);
  }
}

std::vector<std::string> verNames(const std::vector<uint16_t>& versions) {
  std::vector<std::string> out;
  out.reserve(versions.size());
  // Order and repeats are kept, so a version offered in two ClientHellos is listed twice.
  for (uint16_t v : versions) out.push_back(verName(v));
  return out;
}

std::string rfc(util::Time t) { return t.IsZero() ? std::string() : util::RFC3339Nano(t); }

// Expects a real RFC number; the caller leaves out the citation when it is 0.
std::string citation(int number) {
  std::string n = std::to_string(number);
  return "RFC " + n + ", https://www.rfc-editor.org/rfc/rfc" + n + ".html";
}

// The empty result doubles as the test for "not post-quantum" in the findings, so adding a group
// here also changes what counts as offered or negotiated.
std::string_view pqGroupName(uint16_t group) {
  switch (group) {
    case 0x11EB: return "SecP256r1MLKEM768";
    case 0x11EC: return "X25519MLKEM768";
    case 0x11ED: return "SecP384r1MLKEM1024";
    case 0x6399: return "X25519Kyber768Draft00";
    default: return {};
  }
}

}  // namespace tarnwick::analyze
