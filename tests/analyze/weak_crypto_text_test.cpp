#include "analyze/weak_crypto_text.hpp"

#include <gtest/gtest.h>

#include "analyze/textfmt.hpp"

namespace tarnwick::analyze {
namespace {

model::Finding crypto(std::string ip, std::string type, std::string severity, std::string verdict = "",
                      std::string negotiated = "") {
  model::Finding f;
  f.Module = "crypto";
  f.Type = std::move(type);
  f.Severity = std::move(severity);
  f.Subject.IP = std::move(ip);
  f.Verdict = std::move(verdict);
  if (!negotiated.empty()) f.Values["negotiated_version"] = negotiated;
  return f;
}

model::Finding tls10(std::string ip) { return crypto(std::move(ip), "crypto-tls-version", "High", "", "TLS 1.0"); }

std::vector<model::Finding> threeClients() {
  return {tls10("ip-1"), tls10("ip-2"), tls10("ip-1"), tls10("ip-3"),
          crypto("ip-2", "crypto-tls-version", "Critical", "x negotiated SSL 3.0 with y.", "SSL 3.0"),
          crypto("ip-3", "crypto-tls-suite", "High", "x negotiated TLS_RSA_WITH_RC4_128_SHA (rc4) with y. RFC 7465.")};
}

TEST(WeakCryptoLine, CountsAndOrdersLabels) {
  EXPECT_EQ(weakCryptoLine(threeClients(), true, 200),
            "Weak crypto: 3 clients, TLS 1.0 ×4, RC4 ×1, SSLv3 ×1, ip-1, ip-2, ip-3 (see --verbose / --html)");
  EXPECT_EQ(weakCryptoLine(threeClients(), false, 200),
            "Weak crypto: 3 clients, TLS 1.0 x4, RC4 x1, SSLv3 x1, ip-1, ip-2, ip-3 (see --verbose / --html)");
  EXPECT_EQ(weakCryptoLine({tls10("ip-9")}, false, 80), "Weak crypto: 1 client, TLS 1.0 x1, ip-9 (see --verbose / --html)");
}

TEST(WeakCryptoLine, ShortensClientsBeforeLabels) {
  std::vector<model::Finding> eight;
  for (int i = 1; i <= 8; i++) eight.push_back(tls10("ip-" + std::to_string(i)));
  eight.push_back(crypto("ip-1", "crypto-tls-cert", "Medium"));
  // Three clients never fit into 80 columns beside the prefix and the
  // suffix; fewer clients are tried before fewer labels.
  EXPECT_EQ(weakCryptoLine(eight, true, 80), "Weak crypto: 8 clients, TLS 1.0 ×8, ip-1, ip-2 +6 more (see --verbose / --html)");
  EXPECT_EQ(weakCryptoLine(eight, true, 90),
            "Weak crypto: 8 clients, TLS 1.0 ×8, crypto-tls-cert ×1 +8 more (see --verbose / --html)");
  EXPECT_EQ(weakCryptoLine(eight, false, 120),
            "Weak crypto: 8 clients, TLS 1.0 x8, crypto-tls-cert x1, ip-1, ip-2, ip-3 +5 more (see --verbose / --html)");
  EXPECT_EQ(weakCryptoLine(eight, true, 60), "Weak crypto: 8 clients +8 more (see --verbose / --html)");
  // Nothing fits: the shortest line all the same.
  EXPECT_EQ(weakCryptoLine(eight, true, 20), "Weak crypto: 8 clients +8 more (see --verbose / --html)");
  // With every client shown the suffix counts the labels left out.
  EXPECT_EQ(composeWeak(2, {"RC4 x1", "NULL x1"}, {"a", "b"}, 1, 2), "Weak crypto: 2 clients, RC4 x1, a, b +1 more (see --verbose / --html)");
}

TEST(WeakCryptoLine, WhatIsNotCounted) {
  auto info = crypto("ip-1", "crypto-tls13-hidden", "Info");
  auto excluded = tls10("ip-2");
  excluded.Values["server_excluded"] = true;
  auto other = tls10("ip-3");
  other.Module = "tcp";
  EXPECT_EQ(weakCryptoLine({info, excluded, other}, false, 80), "");

  // Findings without any host name no client: no line, although the client
  // list of the HTML report has an "unknown client" line for them.
  auto nobody = tls10("");
  EXPECT_EQ(weakCryptoLine({nobody}, false, 80), "");
  std::string buf;
  writeWeakCrypto(buf, {nobody}, false, 80, false);
  EXPECT_EQ(buf, "");
  EXPECT_EQ(model::WeakCryptoClients({nobody}), (std::vector<std::string>{"unknown client: crypto-tls-version"}));

  // A MAC address or a host name is a host too.
  auto byMAC = tls10("");
  byMAC.Subject.MAC = "mac-1";
  EXPECT_EQ(weakCryptoLine({byMAC}, false, 80), "Weak crypto: 1 client, TLS 1.0 x1, mac-1 (see --verbose / --html)");
}

TEST(WeakCryptoLine, Labels) {
  struct Case {
    model::Finding f;
    const char* label;
  };
  auto plain = crypto("h", "crypto-plaintext", "High", "FTP USER alice");
  plain.Values["protocol"] = "ftp";
  const Case cases[] = {
      {crypto("h", "crypto-tls-version", "Critical", "", "SSL 3.0"), "SSLv3"},
      {crypto("h", "crypto-tls-version", "High", "", "TLS 1.1"), "TLS 1.1"},
      {crypto("h", "crypto-tls-version", "Low", "h still offers TLS 1.0 or 1.1, and ...", "TLS 1.2"), "TLS 1.0 offered"},
      {crypto("h", "crypto-tls-version", "High", "h negotiated TLS 1.0 with s."), "TLS 1.0"},
      {crypto("h", "crypto-tls-version", "High", "nothing to go by"), "crypto-tls-version"},
      {crypto("h", "crypto-tls-suite", "Low", "a (b) negotiated X (cbc-sha1) with s."), "CBC-SHA1"},
      {crypto("h", "crypto-tls-suite", "Low", "h offers a null cipher suite"), "crypto-tls-suite"},
      {plain, "FTP credential in cleartext"},
      {crypto("h", "", "Low"), "Low"},
      {crypto("h", "crypto-ssh", "Critical"), "crypto-ssh"},
  };
  for (const auto& c : cases) EXPECT_EQ(weakBitLabel(c.f), c.label) << c.f.Verdict;

  const std::pair<const char*, const char*> classes[] = {
      {"(rc4)", "RC4"}, {"(null)", "NULL"}, {"(anon)", "anonymous"}, {"(3des)", "3DES"},
      {"(export)", "export"}, {"(cbc-sha1)", "CBC-SHA1"}, {"(RC4)", "RC4"}, {"x (a) y (weird) z", "weird"},
      {"()", ""}, {"(open", ""}, {"none", ""}, {"a) (b", ""},
  };
  for (auto [verdict, cls] : classes) EXPECT_EQ(suiteClassIn(verdict), cls) << verdict;
}

TEST(WeakCryptoBlock, SummaryOrVerboseList) {
  // The full line is 95 code points; a layout of 0 or of more than 80
  // columns fits it into 80.
  for (int width : {0, 80, 300}) {
    std::string buf;
    writeWeakCrypto(buf, threeClients(), false, width, false);
    EXPECT_EQ(buf, "Weak crypto: 3 clients, TLS 1.0 x4, RC4 x1 +3 more (see --verbose / --html)\n") << width;
  }
  std::string buf;
  buf.clear();
  writeWeakCrypto(buf, threeClients(), true, 30, false);
  EXPECT_EQ(buf,
            "Clients using weak or outdated encryption:\n"
            "  ip-1: crypto-tls-version\n"
            "  ip-2: crypto-tls-version\n"
            "  ip-3: crypto-tls-version,\n"
            "    crypto-tls-suite\n");
  buf.clear();
  writeWeakCrypto(buf, {crypto("ip-1", "crypto-ech", "Info")}, true, 80, false);
  EXPECT_EQ(buf, "");
}

TEST(WeakCryptoBlock, EndsTheReportBody) {
  model::Document d;
  d.Findings = threeClients();
  std::string text = renderText(false, "", 80, false, true, d);
  EXPECT_NE(text.find("\nWeak crypto: 3 clients, TLS 1.0 ×4, RC4 ×1 +3 more (see --verbose / --html)\n\n" +
                      std::string(model::kOfflineNotice)),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tarnwick::analyze
