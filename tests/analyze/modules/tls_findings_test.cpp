// The judgement over connection facts: which weak-crypto findings a TLS
// connection yields, with their severities, verdicts, citations and values.

#include <gtest/gtest.h>

#include <functional>

#include "analyze/accumulator.hpp"
#include "analyze/modules/tls.hpp"
#include "analyze/modules/tls_findings/names.hpp"
#include "support/packet_builder.hpp"

namespace tarnwick::analyze {
namespace {

using testing::Eth;

// The bare connection the other builders start from: endpoints, frames and times are set but no
// hello, so on its own it yields no findings. Tests switch on just the facts they need.
tlsConn conn(std::string client = "10.0.0.1", std::string server = "10.0.0.2", uint16_t port = 50000) {
  tlsConn c;
  auto f = decode::Decode(Eth().IPv4(client, server).TCP(port, 443).Packet());
  // The key is taken from a decoded client-to-server packet, so it has the form real traffic would
  // give. Findings come out in key order, so the addresses passed in decide a connection's place.
  c.key = c.clientKey = DirKey::Of(f);
  c.vlan = "untagged";
  c.client = client;
  c.server = server;
  c.mac = "02:00:00:00:00:01";
  c.sp = port;
  c.dp = 443;
  c.frames = {1, 2, 3};
  c.first = util::Time::Unix(1700000000);
  // The second argument is nanoseconds: 500 becomes the fraction .0000005 in the Evidence->Last
  // string checked below.
  c.last = util::Time::Unix(1700000001, 500);
  return c;
}

// A TLS 1.2 handshake answered by the server with the given suite.
tlsConn tls12(uint16_t suite, std::vector<uint16_t> offered = {0xC02F}) {
  tlsConn c = conn();
  c.clientH.have = true;
  c.clientH.legacy = 0x0303;
  c.clientH.suites = std::move(offered);
  c.serverH.have = true;
  // Both version fields agree here. Cases override one of them to show which is used: selectedVer
  // wins when set, and legacy counts when selectedVer is 0.
  c.serverH.legacy = c.serverH.selectedVer = 0x0303;
  c.serverH.selected = suite;
  // With a certificate seen, the handshake counts as full. The resumption cases have to clear this
  // flag first.
  c.sawCert = true;
  return c;
}

tlsConn tls13(std::vector<uint16_t> groups, uint16_t serverGroup) {
  // Starts from the TLS 1.2 builder, so both legacy fields stay 0x0303 as in real TLS 1.3 hellos,
  // and the version is carried by versions and selectedVer instead.
  tlsConn c = tls12(0x1301, {0x1301});
  c.clientH.versions = {0x0304};
  c.clientH.groups = std::move(groups);
  c.serverH.selectedVer = 0x0304;
  c.serverH.versions = {0x0304};
  c.serverH.ks = {serverGroup};
  // TLS 1.3 encrypts the certificate message, so a passive capture does not show it.
  c.sawCert = false;
  return c;
}

// Runs the judgement alone, by placing hand-made connections in the module state where the packet
// phase would leave them. With redaction off by default, verdicts contain the literal addresses.
std::vector<model::Finding> findingsOf(std::vector<tlsConn> conns, bool redact = false) {
  Options o;
  o.Redact = redact;
  acc a(o);
  phase1 p;
  for (auto& c : conns) p.state<tlsState>().conns.push_back(std::move(c));
  return tlsFindings(p, a);
}

// Joining type and severity lets one vector comparison check the number, order and rating of
// findings together.
std::vector<std::string> typesAndSeverities(const std::vector<model::Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.Type + " " + f.Severity);
  return out;
}

// Gives an empty string when no citation is present, so a test can expect "" for a finding without
// an RFC.
std::string cited(const model::Finding& f) {
  auto it = f.Values.find("citation");
  return it == f.Values.end() ? "" : it->second.asString();
}

TEST(TLSFindings, WhatEachConnectionYields) {
  using S = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<tlsConn()> make;
    S expected;
  };
  // A negotiated suite is rated by its class, from Low for cbc-sha1 to Critical for null. A suite
  // that is merely offered gives Low, or Medium when 3DES is among the offers, and several weak
  // offers still give one finding. A selected suite of 0 counts as none selected, so the offer
  // {0x0004} is judged and gives Low.
  const Case cases[] = {
      {"clean TLS 1.2", [] { return tls12(0xC02F); }, {}},
      {"negotiated cbc-sha1", [] { return tls12(0xC013); }, {"crypto-tls-suite Low"}},
      {"negotiated null", [] { return tls12(0x0001); }, {"crypto-tls-suite Critical"}},
      {"negotiated export", [] { return tls12(0x0003); }, {"crypto-tls-suite High"}},
      {"negotiated anon", [] { return tls12(0xC018); }, {"crypto-tls-suite High"}},
      {"negotiated rc4", [] { return tls12(0x0005); }, {"crypto-tls-suite High"}},
      {"negotiated 3des", [] { return tls12(0x000A); }, {"crypto-tls-suite Medium"}},
      {"anonymous export suites have no class", [] { return tls12(0x0017, {0x0019}); }, {}},
      {"selected 0 falls back to the offer", [] { return tls12(0, {0x0004}); }, {"crypto-tls-suite Low"}},
      {"offered rc4 and null", [] { return tls12(0xC02F, {0x0005, 0x0001}); }, {"crypto-tls-suite Low"}},
      {"offered 3des and null keeps Medium", [] { return tls12(0xC02F, {0x0001, 0x000A}); },
       {"crypto-tls-suite Medium"}},
      {"SSL 3.0", [] {
         auto c = tls12(0xC02F);
         // Legacy stays at 0x0303, so the Critical result proves that selectedVer takes
         // precedence.
         c.serverH.selectedVer = 0x0300;
         return c;
       }, {"crypto-tls-version Critical"}},
      {"TLS 1.1 from legacy only", [] {
         auto c = tls12(0xC02F);
         c.serverH.selectedVer = 0;
         c.serverH.legacy = 0x0302;
         return c;
       }, {"crypto-tls-version High"}},
      {"still offers TLS 1.0", [] {
         auto c = tls12(0xC02F);
         // Without a supported_versions list, the legacy field is the client's offer. The
         // connection still negotiates TLS 1.2, hence Low.
         c.clientH.legacy = 0x0301;
         return c;
       }, {"crypto-tls-version Low"}},
      {"DH prime of 1024 bits", [] {
         auto c = tls12(0x009E);
         // Suite 0x009E has no weak class, so the prime size is the sole cause of the finding.
         c.dhBits = 1024;
         return c;
       }, {"crypto-tls-kex High"}},
      {"DH prime of 2048 bits", [] {
         auto c = tls12(0x009E);
         // 2048 is the boundary and is accepted.
         c.dhBits = 2048;
         return c;
       }, {}},
      {"ECH", [] {
         auto c = tls13({0x001D}, 0x001D);
         c.ech = true;
         return c;
       }, {"crypto-ech Info", "crypto-tls13-hidden Info"}},
      {"TLS 1.3 never judges certificates", [] {
         auto c = tls13({0x001D}, 0x001D);
         // Facts that would give findings in TLS 1.2 are planted here and must be ignored.
         c.certs = {certFact{.expired = true, .self = true}};
         return c;
       }, {"crypto-tls13-hidden Info"}},
      {"ClientHello only with a certificate read", [] {
         auto c = conn();
         c.clientH.have = true;
         // No ServerHello is present, so the version is unknown, and the certificate is judged all
         // the same.
         c.certs = {certFact{.self = true}};
         return c;
       }, {"crypto-tls-cert Medium"}},
      {"every certificate fact in order", [] {
         auto c = tls12(0xC02F);
         // Five flags on one certificate give five findings, not one at the worst severity. The
         // order is fixed and not sorted by severity.
         c.certs = {certFact{.expired = true, .notYet = true, .sha1 = true, .short_ = true, .self = true, .bits = 1024}};
         return c;
       }, {"crypto-tls-cert High", "crypto-tls-cert Medium", "crypto-tls-cert High", "crypto-tls-cert High",
           "crypto-tls-cert Medium"}},
      {"resumed: the server echoes the session id", [] {
         auto c = tls12(0xC02F);
         c.sawCert = false;
         // Resumption by session id needs an id from both sides and the two to be equal. The next
         // case differs only in the server's id, 8 against 7, and yields nothing.
         c.clientH.session = c.serverH.session = true;
         c.clientH.sessionID.push_back(7);
         c.serverH.sessionID.push_back(7);
         return c;
       }, {"crypto-resumed Info"}},
      {"a new session id is a full handshake", [] {
         auto c = tls12(0xC02F);
         c.sawCert = false;
         c.clientH.session = c.serverH.session = true;
         c.clientH.sessionID.push_back(7);
         c.serverH.sessionID.push_back(8);
         return c;
       }, {}},
      {"resumed with a pre-shared key", [] {
         auto c = tls12(0xC02F);
         c.sawCert = false;
         // The pre-shared key is enough on its own; no session ids are set.
         c.clientH.psk = true;
         return c;
       }, {"crypto-resumed Info"}},
      {"no hello at all", [] {
         auto c = conn();
         // A 512-bit prime would be far below the limit, but without either hello the connection
         // is not judged at all.
         c.dhBits = 512;
         return c;
       }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fs = findingsOf({c.make()});
    EXPECT_EQ(typesAndSeverities(fs), c.expected);
    for (const auto& f : fs) {
      EXPECT_EQ(f.Module, "crypto");
      // The subject is the client in each case, even where the fault lies in the server's
      // certificate.
      EXPECT_EQ(f.Subject.IP, "10.0.0.1");
      EXPECT_EQ(f.Subject.VLAN, "untagged");
      // Asserted, not expected, because the next lines dereference it.
      ASSERT_TRUE(f.Evidence);
      EXPECT_EQ(f.Evidence->Frames, (std::vector<uint64_t>{1, 2, 3}));
      EXPECT_EQ(f.Evidence->Last, "2023-11-14T22:13:21.0000005Z");
      EXPECT_FALSE(f.Limits.empty());
    }
  }
}

TEST(TLSFindings, VerdictsAndCitations) {
  auto suite = findingsOf({tls12(0xC013)});
  ASSERT_EQ(suite.size(), 1u);
  EXPECT_EQ(suite[0].Verdict,
            "10.0.0.1 negotiated TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA (cbc-sha1) with 10.0.0.2. CBC with SHA-1 is "
            "legacy. No RFC is cited for that MAC in this build.");
  EXPECT_EQ(cited(suite[0]), "");
  EXPECT_EQ(suite[0].Filters, (std::vector<std::string>{"tls.handshake.type == 1"}));

  // The null suite supplies the wording, while the table above rates this same pair Medium because
  // of 3DES. Text and severity can thus come from different suites in the offer.
  auto offered = findingsOf({tls12(0xC02F, {0x0001, 0x000A})});
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].Verdict,
            "10.0.0.1 offers a null cipher suite and it was not the suite selected in this capture. RFC 9325: "
            "implementations MUST NOT negotiate cipher suites with NULL encryption.");
  EXPECT_EQ(cited(offered[0]), "RFC 9325, https://www.rfc-editor.org/rfc/rfc9325.html");

  auto ssl3 = tls12(0xC02F);
  ssl3.serverH.selectedVer = 0x0300;
  auto v = findingsOf({ssl3});
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].Verdict, "10.0.0.1 negotiated SSL 3.0 with 10.0.0.2. RFC 7568: SSLv3 is not secure.");
  EXPECT_TRUE(cited(v[0]).starts_with("RFC 7568, "));

  auto still = tls12(0xC02F);
  // The weak entry is 0x0302 at the end of the list; the legacy field stays 0x0303, so the finding
  // must come from this list.
  still.clientH.versions = {0x0304, 0x0303, 0x0302};
  still.serverH.selectedVer = 0x0304;
  auto s = findingsOf({still});
  // Only the first finding matters here: with TLS 1.3 selected, others may follow the version
  // finding.
  ASSERT_GE(s.size(), 1u);
  EXPECT_EQ(s[0].Verdict,
            "10.0.0.1 still offers TLS 1.0 or 1.1, and this connection negotiated TLS 1.3. RFC 8996 deprecates TLS "
            "1.0 and TLS 1.1.");

  auto kex = tls12(0x0033);
  kex.dhBits = 1024;
  auto k = findingsOf({kex});
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0].Verdict,
            "10.0.0.1 saw a ServerKeyExchange Diffie-Hellman prime of 1024 bits. RFC 9325 requires a certificate "
            "modulus of at least 2048 bits; this finding applies that size to the visible prime.");

  auto cert = tls12(0xC02F);
  // The short_ flag triggers the finding, and bits supplies the number in the verdict.
  cert.certs = {certFact{.short_ = true, .bits = 1024}};
  auto c = findingsOf({cert});
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Verdict,
            "The certificate 10.0.0.2 sent has an RSA key of 1024 bits. RFC 9325: servers MUST authenticate using a "
            "certificate with at least a 2048-bit modulus.");
  EXPECT_EQ(c[0].Subject.IP, "10.0.0.1");
}

TEST(TLSFindings, PostQuantumHybrids) {
  struct Case {
    std::vector<uint16_t> groups;
    uint16_t server;
    const char* text;
    bool offered, negotiated;
  };
  // The hybrid named is the one found in the client's groups, and negotiated means that the
  // server's share uses it. The reserved value 0x0A0A is passed over, and with no hybrid offered
  // the text names X25519MLKEM768 by default.
  const Case cases[] = {
      {{0x11EC, 0x001D}, 0x11EC, "Post-quantum hybrid X25519MLKEM768: negotiated.", true, true},
      {{0x11EB, 0x0017}, 0x11EB, "Post-quantum hybrid SecP256r1MLKEM768: negotiated.", true, true},
      {{0x11ED}, 0x11ED, "Post-quantum hybrid SecP384r1MLKEM1024: negotiated.", true, true},
      {{0x6399, 0x001D}, 0x001D, "Post-quantum hybrid X25519Kyber768Draft00: offered, not negotiated.", true, false},
      {{0x0A0A, 0x11EC, 0x001D}, 0x001D, "Post-quantum hybrid X25519MLKEM768: offered, not negotiated.", true, false},
      {{0x001D, 0x0017}, 0x001D, "Post-quantum hybrid X25519MLKEM768: not offered.", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto fs = findingsOf({tls13(c.groups, c.server)});
    // Exactly one finding: the post-quantum result is added to the hidden-certificate finding and
    // does not get its own.
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0].Verdict, std::string("Certificate not visible (TLS 1.3). Not guessed. ") + c.text);
    EXPECT_EQ(fs[0].Values.at("pq_offered"), model::Value(c.offered));
    EXPECT_EQ(fs[0].Values.at("pq_negotiated"), model::Value(c.negotiated));
    EXPECT_EQ(fs[0].Limits.size(), 2u);
  }
  // Without supported_groups the key shares tell.
  auto ks = tls13({}, 0x001D);
  // The group list is empty, so 0x11EC can be found only among the key shares.
  ks.clientH.ks = {0x11EC, 0x001D};
  EXPECT_EQ(findingsOf({ks})[0].Values.at("pq_offered"), model::Value(true));
}

TEST(TLSFindings, BaseValues) {
  auto grease = tls13({0x001D}, 0x001D);
  // A reserved value such as 0x3A3A is shown in hex and not dropped, and the client's order is
  // kept. It does not count as an old version either, since only the TLS 1.3 finding appears.
  grease.clientH.versions = {0x3A3A, 0x0304, 0x0303};
  auto fs = findingsOf({grease});
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].Values.at("offered_versions"), model::Value(std::vector<std::string>{"0x3a3a", "TLS 1.3", "TLS 1.2"}));
  EXPECT_EQ(fs[0].Values.at("negotiated_version"), model::Value("TLS 1.3"));

  // Only a ServerHello: no offer known, and the legacy version alone when
  // the client sent no supported_versions.
  auto serverOnly = conn();
  serverOnly.serverH.have = true;
  serverOnly.serverH.legacy = serverOnly.serverH.selectedVer = 0x0300;
  auto s = findingsOf({serverOnly});
  ASSERT_EQ(s.size(), 1u);
  // Null says that the offer is unknown, which differs from an empty list.
  EXPECT_TRUE(s[0].Values.at("offered_versions").isNull());
  auto legacy = tls12(0xC02F);
  legacy.clientH.legacy = 0x0301;
  auto l = findingsOf({legacy});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Values.at("offered_versions"), model::Value(std::vector<std::string>{"TLS 1.0"}));
  EXPECT_EQ(l[0].Values.at("negotiated_version"), model::Value("TLS 1.2"));

  auto clientOnly = conn();
  clientOnly.clientH.have = true;
  // A 3DES offer with no answer still gives a finding, at Medium, and the negotiated version reads
  // "unknown". The unset legacy field does not add a version finding.
  clientOnly.clientH.suites = {0x000A};
  auto c = findingsOf({clientOnly});
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Values.at("negotiated_version"), model::Value("unknown"));
  EXPECT_EQ(c[0].Severity, "Medium");
}

TEST(TLSFindings, ConnectionsInKeyOrderThroughTheRedactionBook) {
  auto b = tls12(0x0005);
  // Moves the RC4 hellos to a client with a higher address. The lambda reads the old b and returns
  // before the assignment replaces it.
  b = [&] {
    auto c = conn("10.0.0.9", "10.0.0.2");
    c.clientH = b.clientH;
    c.serverH = b.serverH;
    return c;
  }();
  auto a = conn("10.0.0.1", "10.0.0.3");
  a.clientH = b.clientH;
  a.serverH = b.serverH;
  // An empty MAC must stay empty and use up no placeholder, which is why the other connection gets
  // mac-1.
  a.mac.clear();
  auto fs = findingsOf({b, a}, true);
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].Subject.IP, "ip-1");
  EXPECT_EQ(fs[0].Subject.MAC, "");
  // 32 characters reach exactly to the end of "RC4", leaving out the rest of the suite name.
  EXPECT_EQ(fs[0].Verdict.substr(0, 32), "ip-1 negotiated TLS_RSA_WITH_RC4");
  EXPECT_NE(fs[0].Verdict.find("with ip-2."), std::string::npos);
  EXPECT_EQ(fs[1].Subject.IP, "ip-3");
  EXPECT_EQ(fs[1].Subject.MAC, "mac-1");
  EXPECT_NE(fs[1].Verdict.find("with ip-4."), std::string::npos);
}

TEST(TLSNames, SuitesAndVersions) {
  // Suites without a known name print as uppercase hex with no leading zeros, whereas versions
  // print in lowercase. Zero is "0x0" as a suite but "unknown" as a version.
  EXPECT_EQ(suiteName(0x009C), "0x9C");
  EXPECT_EQ(suiteName(0), "0x0");
  EXPECT_EQ(suiteName(0x1301), "TLS_AES_128_GCM_SHA256");
  EXPECT_EQ(verName(0x0A0A), "0xa0a");
  EXPECT_EQ(verName(0), "unknown");
  // An unset time gives an empty string, not a formatted epoch.
  EXPECT_EQ(rfc(util::Time{}), "");
  // RC4 outranks both cbc-sha1 and 3DES. Two suites share that class, and the one returned is
  // 0x0004, which is listed ahead of 0x0005.
  auto worst = suiteWorstList({0xC013, 0x000A, 0x0004, 0x0005, 0x1301});
  ASSERT_TRUE(worst);
  EXPECT_EQ(worst->first->name, "rc4");
  EXPECT_EQ(worst->second, 0x0004);
  // Neither a TLS 1.3 suite nor 0 has a weak class, so the result is empty and must be tested
  // before use.
  EXPECT_FALSE(suiteWorstList({0x1301, 0}));
}

}  // namespace
}  // namespace tarnwick::analyze
