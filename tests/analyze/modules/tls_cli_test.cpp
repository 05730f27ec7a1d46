// The TLS findings end to end, through the command a user runs.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/cli_runner.hpp"
#include "support/tempdir.hpp"
#include "support/tls_builder.hpp"

namespace tarnwick::analyze {
namespace {

using namespace tarnwick::testing;

// Three clients: one whose capture starts at an SSL 3.0 ServerHello, one
// that offers RC4 and gets a SHA-1 signed 1024-bit certificate over TLS
// 1.2, and a TLS 1.3 browser with a post-quantum key share.
std::string captureOfThreeClients() {
  std::vector<PacketBuilder> frames;
  TLSConversation old("10.1.0.1", "192.0.2.10", 40001);
  // Only the server side is captured, so nothing is known of what this client offered. Suite
  // 0x000A is a 3DES suite, so the connection yields a suite finding besides the SSL 3.0 one.
  Append(frames, old.Server(Record(22, ServerHello({.legacy = 0x0300, .suites = {0x000A}}), 0x0300)));

  TLSConversation legacy("10.1.0.2", "192.0.2.20", 40002);
  // RC4 (0x0005) is offered but the server picks 0xC02F, so the suite finding below is rated Low,
  // not High as for a negotiated RC4 suite.
  Append(frames, legacy.Client(Record(22, ClientHello({.suites = {0xC02F, 0x0005}, .extensions = {ServerName("legacy.example")}}))));
  // The one certificate has two faults, a 1024-bit key and a SHA-1 signature, and each gives its
  // own finding.
  Append(frames, legacy.Server(Records(22, Concat({ServerHello({.suites = {0xC02F}}),
                                                   CertificateMsg({MakeCert({.bits = 1024, .hash = CertSpec::Hash::sha1})}),
                                                   ServerHelloDone()}))));

  TLSConversation modern("10.1.0.3", "192.0.2.30", 40003);
  // The hybrid share is 1216 bytes: a 1184-byte ML-KEM-768 key plus 32 bytes of X25519. The
  // server's 1120 bytes are a 1088-byte ciphertext plus the same 32.
  Append(frames, modern.Client(Record(22, ClientHello({.suites = {0x1301, 0x1302},
                                                       .extensions = {SupportedGroups({0x11EC, 0x001D}),
                                                                      KeyShare({{0x11EC, 1216}, {0x001D, 32}}),
                                                                      SupportedVersions({0x0304})}}))));
  Append(frames, modern.Server(Record(22, ServerHello({.suites = {0x1301}, .extensions = {SelectedVersion(0x0304),
                                                                                          SelectedKeyShare(0x11EC, 1120)}}))));
  return PcapOf(frames);
}

class TLSCommand : public ::testing::Test {
 protected:
  // Must stay declared before path, whose initializer writes into this directory; members are
  // initialized in declaration order.
  TempDir dir;
  // The tests compare exact output, including a non-ASCII ×, so the environment is pinned before
  // any command runs.
  ScopedEnv noColor{"NO_COLOR", "1"};
  ScopedEnv noLog{"HERONVALE_NO_LOG", "1"};
  ScopedEnv lang{"LC_ALL", "C.UTF-8"};
  std::string path = dir.Write("tls.pcap", captureOfThreeClients());
};

TEST_F(TLSCommand, TextReportEndsWithTheWeakCryptoLine) {
  auto r = RunCLI({"analyze", path});
  EXPECT_EQ(r.code, 1) << r.err;  // findings at Low or above
  // The TLS 1.3 client is not counted, since its one finding is not a weakness. The other two have
  // five findings: two certificate ones, then three more of two types, which is the "+2 more".
  EXPECT_NE(r.out.find("\nWeak crypto: 2 clients, crypto-tls-cert ×2 +2 more (see --verbose / --html)\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("10.1.0."), std::string::npos) << "addresses are redacted by default";

  // Placeholders are handed out in the order hosts are first named, which
  // the loss module changes by naming every direction's hosts.
  auto v = RunCLI({"analyze", path, "--verbose", "--skip", "tcp"});
  EXPECT_NE(v.out.find("Clients using weak or outdated encryption:\n  ip-5: crypto-tls-version, crypto-tls-suite\n  ip-1: "
                       "crypto-tls-cert, crypto-tls-suite\n"),
            std::string::npos)
      << v.out;
}

TEST_F(TLSCommand, JSONCarriesTheFindingsWithTheirCitations) {
  // Redaction is off so that findings can be looked up by real address.
  auto r = RunCLI({"analyze", path, "--json", "--no-redact"});
  ASSERT_EQ(r.code, 1) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  // Findings keep their report order within a client, so index 0 below is the first one reported.
  std::map<std::string, std::vector<nlohmann::json>> byClient;
  for (const auto& f : doc["findings"]) {
    EXPECT_EQ(f["module"], "crypto");
    byClient[f["subject"]["ip"]].push_back(f);
  }
  // A client with no findings would get an empty vector from operator[], so the size is asserted
  // before indexing.
  ASSERT_EQ(byClient["10.1.0.1"].size(), 2u);
  const auto& ssl3 = byClient["10.1.0.1"][0];
  EXPECT_EQ(ssl3["type"], "crypto-tls-version");
  EXPECT_EQ(ssl3["severity"], "Critical");
  EXPECT_EQ(ssl3["verdict"], "10.1.0.1 negotiated SSL 3.0 with 192.0.2.10. RFC 7568: SSLv3 is not secure.");
  EXPECT_EQ(ssl3["values"]["citation"], "RFC 7568, https://www.rfc-editor.org/rfc/rfc7568.html");
  EXPECT_EQ(ssl3["values"]["negotiated_version"], "SSL 3.0");
  // Null stands for an unseen ClientHello.
  EXPECT_TRUE(ssl3["values"]["offered_versions"].is_null());
  EXPECT_FALSE(ssl3["how_spotted"].get<std::string>().empty());

  std::vector<std::string> legacy;
  for (const auto& f : byClient["10.1.0.2"]) legacy.push_back(f["type"].get<std::string>() + " " + f["severity"].get<std::string>());
  // Certificate findings come before the suite finding, in this order.
  EXPECT_EQ(legacy, (std::vector<std::string>{"crypto-tls-cert High", "crypto-tls-cert High", "crypto-tls-suite Low"}));

  ASSERT_EQ(byClient["10.1.0.3"].size(), 1u);
  const auto& hidden = byClient["10.1.0.3"][0];
  EXPECT_EQ(hidden["type"], "crypto-tls13-hidden");
  EXPECT_EQ(hidden["values"]["pq_offered"], true);
  EXPECT_EQ(hidden["values"]["pq_negotiated"], true);
  EXPECT_EQ(hidden["values"]["offered_versions"], nlohmann::json::array({"TLS 1.3"}));
}

TEST_F(TLSCommand, HTMLReportListsTheClients) {
  std::string report = dir.Path("report.html");
  auto r = RunCLI({"analyze", path, "--html", report, "--skip", "tcp"});
  ASSERT_EQ(r.code, 1) << r.err;
  std::string html = dir.Read("report.html");
  EXPECT_NE(html.find("<h2>Clients using weak or outdated encryption</h2><ul><li>ip-5: crypto-tls-version, "
                      "crypto-tls-suite</li><li>ip-1: crypto-tls-cert, crypto-tls-suite</li></ul>"),
            std::string::npos);
  // This sentence comes from the SHA-1 certificate of the second client.
  EXPECT_NE(html.find("RFC 9155 deprecates those signature hashes in TLS 1.2."), std::string::npos);
  EXPECT_EQ(RunCLI({"verify", report}).code, 0);
}

}  // namespace
}  // namespace tarnwick::analyze
