/*
 * Turns the facts gathered about each TLS connection into findings on version, cipher suite, key
 * exchange, certificate and resumption. tlsFindings sorts the connections and passes those with a
 * readable hello to connFindings, which hands its results back through a vector that goes to the
 * sink. connFindings first fills a connFacts with what the findings share, then tests one topic
 * after another. The negotiated version worked out at the start steers most of the later tests, so
 * it has to be settled before them.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/modules/tls.hpp"
#include "analyze/modules/tls_findings/names.hpp"

namespace tarnwick::analyze {

namespace {

// Wire values grow with the protocol version, which is what lets the code below test for anything
// older than TLS 1.3 with a plain n < kTLS13.
constexpr uint16_t kSSL30 = 0x0300, kTLS10 = 0x0301, kTLS11 = 0x0302, kTLS12 = 0x0303, kTLS13 = 0x0304;
constexpr std::string_view kBaseLimit =
    "One capture point shows what was offered and negotiated here. It does not show the device's full configuration.";
constexpr std::string_view kHelloFilter = "tls.handshake.type == 1";

// The first post-quantum hybrid group of a list, or 0.
uint16_t firstPQ(const std::vector<uint16_t>& groups) {
  // List order decides: the first group that pqGroupName knows wins. 0 can stand for none because
  // pqGroupName has no name for it.
  for (uint16_t g : groups)
    if (!pqGroupName(g).empty()) return g;
  return 0;
}

// Gives severities an order, so that two of them can be compared as numbers.
int severityLevel(std::string_view s) { return model::SeverityLevel(s); }

// What every finding of one connection shares.
struct connFacts {
  model::Subject subject;
  model::Evidence evidence;
  std::map<std::string, model::Value> values;
  std::string C, S;

  // Builds a finding from copies of the shared facts, so a caller may extend the result, as the
  // TLS 1.3 finding does with its limits, without touching the next one.
  model::Finding make(std::string type, std::string_view severity, std::string_view confidence, std::string verdict,
                      int cite, std::string_view filter) const {
    model::Finding f;
    f.Module = "crypto";
    f.Type = std::move(type);
    f.Severity = std::string(severity);
    f.Confidence = std::string(confidence);
    f.Subject = subject;
    f.Verdict = std::move(verdict);
    f.Values = values;
    // 0 means no RFC is cited. The 3DES and CBC-SHA1 classes carry 0, so their findings have no
    // citation value.
    if (cite) f.Values["citation"] = citation(cite);
    f.Evidence = evidence;
    if (!filter.empty()) f.Filters.push_back(std::string(filter));
    f.Limits.push_back(std::string(kBaseLimit));
    return f;
  }
};

void connFindings(const tlsConn& c, redact::Book& book, std::vector<model::Finding>& out) {
  connFacts k;
  // Addresses go through the book before they reach a subject or a verdict; use k.C and k.S in new
  // messages, not c.client and c.server.
  k.C = book.IPString(c.client);
  k.S = book.IPString(c.server);
  // The subject is the client in every finding made here, even in those about the server's
  // certificate.
  k.subject.IP = k.C;
  if (!c.mac.empty()) k.subject.MAC = book.MACString(c.mac);
  k.subject.VLAN = c.vlan;
  k.evidence.Frames = c.frames;
  k.evidence.First = rfc(c.first);
  k.evidence.Last = rfc(c.last);

  const tlsHello& ch = c.clientH;
  const tlsHello& sh = c.serverH;
  std::vector<uint16_t> offered = ch.versions;
  // Without supported_versions only the legacy version counts as offered. A hello with 0x0303 and
  // no extension gives "TLS 1.2" alone; older versions are not assumed.
  if (offered.empty() && ch.legacy != 0) offered.push_back(ch.legacy);
  // Stays 0 when no ServerHello was read, which keeps the version findings and the TLS 1.3 and
  // resumption branches from applying.
  uint16_t n = sh.selectedVer ? sh.selectedVer : sh.legacy;
  uint16_t pqOffered = firstPQ(ch.groups);
  if (!pqOffered) pqOffered = firstPQ(ch.ks);
  uint16_t pqNegotiated = sh.ks.empty() ? 0 : (pqGroupName(sh.ks[0]).empty() ? 0 : sh.ks[0]);

  // With no ClientHello the value is left empty, which differs from a list with nothing in it.
  k.values["offered_versions"] = ch.have ? model::Value(verNames(offered)) : model::Value();
  k.values["negotiated_version"] = sh.have ? verName(n) : std::string("unknown");
  k.values["pq_offered"] = pqOffered != 0;
  k.values["pq_negotiated"] = pqNegotiated != 0;

  const std::string& C = k.C;
  const std::string& S = k.S;

  if (c.ech || ch.ech)
    out.push_back(k.make("crypto-ech", "Info", "high",
                         C + " sent a ClientHello with ECH. ECH in use: outer hello only. The inner hello was not guessed.",
                         0, "tls.handshake.extension.type == 65037"));

  auto offers = [&](uint16_t v) { return std::find(offered.begin(), offered.end(), v) != offered.end(); };
  // At most one version finding comes out. An old version that was negotiated outranks one merely
  // offered: offers of 0x0304 and 0x0301 with 0x0304 negotiated give Low, but the same offers with
  // 0x0301 negotiated give High.
  if (n == kSSL30) {
    out.push_back(k.make("crypto-tls-version", "Critical", "high",
                         C + " negotiated SSL 3.0 with " + S + ". RFC 7568: SSLv3 is not secure.", 7568, kHelloFilter));
  } else if (n == kTLS10 || n == kTLS11) {
    out.push_back(k.make("crypto-tls-version", "High", "high",
                         C + " negotiated " + verName(n) + " with " + S +
                             ". RFC 8996 deprecates TLS 1.0 and TLS 1.1.",
                         8996, kHelloFilter));
  } else if ((offers(kTLS10) || offers(kTLS11)) && (n == kTLS12 || n == kTLS13)) {
    out.push_back(k.make("crypto-tls-version", "Low", "high",
                         C + " still offers TLS 1.0 or 1.1, and this connection negotiated " + verName(n) +
                             ". RFC 8996 deprecates TLS 1.0 and TLS 1.1.",
                         8996, kHelloFilter));
  }

  // A weak negotiated suite is reported alone; the offered list is looked at only when there is
  // none, so a connection gets at most one suite finding.
  auto negotiated = sh.have ? suiteWorst(sh.selected) : std::nullopt;
  if (negotiated) {
    const suiteClass& cl = *negotiated->first;
    out.push_back(k.make("crypto-tls-suite", cl.negotiated, "high",
                         C + " negotiated " + suiteName(sh.selected) + " (" + std::string(cl.name) + ") with " + S +
                             ". " + std::string(cl.reason),
                         cl.rfc, kHelloFilter));
  } else if (auto worst = suiteWorstList(ch.suites)) {
    // The class named is the worst by weight; the severity is the highest
    // of every class offered, so offering more weak suites never lowers it.
    const suiteClass& cl = *worst->first;
    // For offers 0x0001 (null, weight 6, Low) and 0x000A (3des, weight 2, Medium) the finding
    // names the null class and cites its RFC, but has severity Medium.
    std::string_view severity = cl.offered;
    for (uint16_t s : ch.suites)
      if (auto other = suiteWorst(s); other && severityLevel(other->first->offered) > severityLevel(severity))
        severity = other->first->offered;
    out.push_back(k.make("crypto-tls-suite", severity, "high",
                         C + " offers a " + std::string(cl.name) +
                             " cipher suite and it was not the suite selected in this capture. " +
                             std::string(cl.reason),
                         cl.rfc, kHelloFilter));
  }

  // 0 means no prime was measured, so it must not count as a short one. 1024 is reported, 2048 is
  // not.
  if (c.dhBits >= 1 && c.dhBits <= 2047)
    out.push_back(k.make("crypto-tls-kex", "High", "high",
                         C + " saw a ServerKeyExchange Diffie-Hellman prime of " + std::to_string(c.dhBits) +
                             " bits. RFC 9325 requires a certificate modulus of at least 2048 bits; this finding "
                             "applies that size to the visible prime.",
                         9325, kHelloFilter));

  // Both ids must be non-empty, or two absent ids would pass for an echo. The size test has to
  // come before std::equal, which reads as many bytes from the second id as the first one holds.
  bool echoed = ch.session && sh.session && ch.sessionID.size() == sh.sessionID.size() &&
                std::equal(ch.sessionID.begin(), ch.sessionID.end(), sh.sessionID.begin());
  // Tested before resumption because a TLS 1.3 server echoes the session id in full handshakes
  // too, so an echo proves nothing there.
  if (n == kTLS13) {
    std::string pq;
    if (pqNegotiated)
      pq = "Post-quantum hybrid " + std::string(pqGroupName(pqNegotiated)) + ": negotiated.";
    else if (pqOffered)
      pq = "Post-quantum hybrid " + std::string(pqGroupName(pqOffered)) + ": offered, not negotiated.";
    else
      pq = "Post-quantum hybrid X25519MLKEM768: not offered.";
    auto f = k.make("crypto-tls13-hidden", "Info", "high", "Certificate not visible (TLS 1.3). Not guessed. " + pq, 0,
                    "tls.handshake.extensions.supported_version == 0x0304");
    f.Limits.push_back("TLS 1.3 encrypts the certificate. This build does not guess it and does not read an SSLKEYLOGFILE.");
    out.push_back(std::move(f));
  } else if (n != 0 && n < kTLS13 && !c.sawCert && sh.have && (echoed || ch.psk)) {
    // Browsers send a session id with every ClientHello; only a server that
    // echoes it resumed the session.
    out.push_back(k.make("crypto-resumed", "Info", "low",
                         "Resumed, no handshake visible. The certificate was not in this capture.", 0, {}));
  }

  // Also true when n is 0, so a certificate is still judged when the ServerHello was not read. The
  // checks are independent: an expired, self-signed certificate gives two findings.
  if (n < kTLS13)
    for (const certFact& cert : c.certs) {
      std::string sent = "The certificate " + S + " sent";
      if (cert.expired)
        out.push_back(k.make("crypto-tls-cert", "High", "high",
                             sent + " was expired at the capture timestamp. No RFC is cited for expiry itself.", 0,
                             kHelloFilter));
      if (cert.notYet)
        out.push_back(k.make("crypto-tls-cert", "Medium", "high",
                             sent + " was not yet valid at the capture timestamp. No RFC is cited for that.", 0, {}));
      if (cert.sha1 || cert.md5)
        out.push_back(k.make("crypto-tls-cert", "High", "high",
                             sent + " is signed with SHA-1 or MD5. RFC 9155 deprecates those signature hashes in TLS 1.2.",
                             9155, kHelloFilter));
      if (cert.short_)
        out.push_back(k.make("crypto-tls-cert", "High", "high",
                             sent + " has an RSA key of " + std::to_string(cert.bits) +
                                 " bits. RFC 9325: servers MUST authenticate using a certificate with at least a "
                                 "2048-bit modulus.",
                             9325, kHelloFilter));
      if (cert.self)
        out.push_back(k.make("crypto-tls-cert", "Medium", "high",
                             sent + " is self-signed. No RFC is cited for self-signed certificates in this finding.", 0,
                             {}));
    }
}

}  // namespace

// Sorting by key text makes the order of the findings independent of the order in which the
// connections are stored.
void tlsFindings(phase1& p, acc& a, findingSink& sink) {
  tlsState* s = p.find<tlsState>();
  if (!s) return;
  std::vector<std::pair<std::string, const tlsConn*>> order;
  order.reserve(s->conns.size());
  // The text is built once per connection rather than in each comparison. The pointers refer into
  // s->conns, which must not change while order is in use.
  for (const auto& c : s->conns) order.emplace_back(c.key.Text(), &c);
  std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<model::Finding> out;  // one connection's
  for (const auto& [key, c] : order) {
    // Without a hello nothing is reported, even if a certificate was read.
    if (!c->clientH.have && !c->serverH.have) continue;
    connFindings(*c, a.book, out);
    sink.addAll(out);
  }
}

}  // namespace tarnwick::analyze
