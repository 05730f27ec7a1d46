#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "cli/user_state.hpp"
#include "support/capture_writer.hpp"
#include "support/packet_builder.hpp"
#include "support/session_builder.hpp"

namespace tarnwick::cli {
namespace {

using testing::Eth;
using testing::RunCLI;
using testing::SNMPMessage;
using testing::TCPStream;

class CleartextCLITest : public UserStateTest {
 protected:
  void SetUp() override {
    UserStateTest::SetUp();
    setEnv("TARNWICK_NO_RULES_UPDATE", "1");
    setEnv("NO_COLOR", "1");
  }

  // Logins of every cleartext kind, and SNMP with a long community.
  std::string capture() {
    TCPStream ftp(Eth(), "10.0.0.1", "10.0.0.2", 40000, 21);
    TCPStream http(Eth().VLAN(20), "10.0.0.1", "10.0.0.3", 40001, 80);
    TCPStream imap(Eth(), "10.0.0.1", "10.0.0.4", 40002, 143);
    TCPStream pop(Eth(), "10.0.0.1", "10.0.0.5", 40003, 110);
    std::vector<testing::PacketBuilder> frames = {
        ftp.Server("220 ready\r\n"),
        ftp.Client("user ftp-user-1\r\n"),
        ftp.Client("PASS Hunter2-ftp\r\n"),
        http.Client("GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpodHRwLXBhc3M=\r\n\r\n"),
        imap.Client("a1 LOGIN imapuser imap-pass-9\r\n"),
        pop.Client("USER pop-user-7\r\n"),
        pop.Client("PASS pop-pass-7\r\n"),
        Eth().IPv4("10.0.0.1", "10.0.0.6").UDP(40004, 161).Payload(SNMPMessage(1, community())),
        Eth().IPv4("10.0.0.6", "10.0.0.1").UDP(161, 40004).Payload(SNMPMessage(1, community(), 0xA2)),
    };
    testing::PcapWriter w;
    for (size_t i = 0; i < frames.size(); i++) w.Add(util::Time::Unix(1790000000 + int64_t(i)), frames[i].Build());
    std::string path = dir_.Path("logins.pcap");
    std::ofstream(path, std::ios::binary) << w.Bytes();
    return path;
  }
  static std::string community() { return "snmp-community-" + std::string(140, 'k'); }
  static std::vector<std::string> secrets() {
    return {"Hunter2-ftp", "user ftp-user-1", "dXNlcjpodHRwLXBhc3M=", "a1 LOGIN imapuser imap-pass-9",
            "imap-pass-9", "USER pop-user-7", "pop-pass-7",           community()};
  }
};

TEST_F(CleartextCLITest, NoCredentialInAnyOutputOrTheRunLog) {
  const std::string cap = capture();
  const std::string html = dir_.Path("report.html");
  struct Run {
    std::vector<std::string> args;
    bool json;
  } runs[] = {
      {{"analyze", cap}, false},
      {{"analyze", "--json", cap}, true},
      {{"analyze", "--ndjson", cap}, false},
      {{"analyze", "--json", "--no-redact", cap}, true},
      {{"analyze", "--json", "--skip", "secrets", "--html", html, cap}, true},
      {{"analyze", "--log-verbose", "--modules", "crypto", cap}, false},
  };
  for (const auto& run : runs) {
    auto r = RunCLI(run.args);
    std::string name = run.args[1];
    EXPECT_EQ(r.code, 1) << name << ": " << r.err;
    for (const auto& s : secrets()) {
      EXPECT_EQ(r.out.find(s), std::string::npos) << name << ": " << s;
      EXPECT_EQ(r.err.find(s), std::string::npos) << name << ": " << s;
    }
    if (!run.json) continue;
    auto doc = nlohmann::json::parse(r.out);
    // Two PASS commands, the Basic header and the community of both SNMP messages.
    EXPECT_EQ(doc["summary"]["secrets_masked"], 5) << name;
    std::vector<std::string> snmp, tcp;
    for (const auto& f : doc["findings"]) {
      if (f["type"] != "crypto-plaintext") continue;
      std::string protocol = f["values"]["protocol"];
      if (protocol.starts_with("snmp"))
        snmp.push_back(f["values"].value("server_excluded", false) ? "answer" : "request");
      else
        tcp.push_back(protocol);
    }
    EXPECT_EQ(snmp, (std::vector<std::string>{"request", "answer"})) << name;
    // TCP payloads reach the inspector through the TLS reader's dispatch.
    std::sort(tcp.begin(), tcp.end());
    if (testing::CleartextDispatched()) {
      EXPECT_EQ(tcp, (std::vector<std::string>{"ftp", "http-basic", "imap", "pop3"})) << name;
    } else {
      EXPECT_TRUE(tcp.empty()) << name;
    }
  }
  // Without the crypto module no cleartext finding is made, and the scanner
  // still counts and scrubs what it sees.
  auto vlanOnly = RunCLI({"analyze", "--json", "--modules", "vlan", cap});
  EXPECT_EQ(vlanOnly.code, 1) << vlanOnly.err;
  auto doc = nlohmann::json::parse(vlanOnly.out);
  EXPECT_EQ(doc["summary"]["secrets_masked"], 5);
  for (const auto& f : doc["findings"]) EXPECT_NE(f["type"], "crypto-plaintext");
  for (const auto& s : secrets()) EXPECT_EQ(vlanOnly.out.find(s), std::string::npos) << s;

  std::string report = readFile(html);
  ASSERT_FALSE(report.empty());
  std::string log = readFile(defaultLog());
  ASSERT_FALSE(log.empty());
  for (const auto& s : secrets()) {
    EXPECT_EQ(report.find(s), std::string::npos) << s;
    EXPECT_EQ(log.find(s), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace tarnwick::cli
