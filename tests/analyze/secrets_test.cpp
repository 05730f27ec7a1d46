#include "analyze/secrets.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/engine.hpp"
#include "support/capture_writer.hpp"
#include "support/packet_builder.hpp"
#include "util/io.hpp"

namespace tarnwick::analyze {
namespace {

using testing::Eth;
using testing::PacketBuilder;

struct Scan {
  pcapio::Packet packet;
  decode::Frame f;
  secretMatch m;
};

Scan scan(const PacketBuilder& b) {
  Scan s{b.Packet(), {}, {}};
  decode::DecodeInto(s.packet, {}, s.f);
  s.m = secretIn(s.f);
  return s;
}

PacketBuilder tcpTo(uint16_t port, std::string_view payload) {
  return Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, port).Payload(payload);
}

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

// An SNMP message: SEQUENCE, INTEGER version, OCTET STRING community, and a
// few bytes of PDU.
std::vector<uint8_t> snmp(int version, std::string community) {
  std::vector<uint8_t> body = {0x02, 0x01, uint8_t(version), 0x04, uint8_t(community.size())};
  body.insert(body.end(), community.begin(), community.end());
  body.insert(body.end(), {0xA0, 0x02, 0x00, 0x00});
  std::vector<uint8_t> out = {0x30, uint8_t(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(Secrets, TokenAfter) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"dXNlcjpwYXNz\r\nHost: x", "dXNlcjpwYXNz"},
      {"   hunter2 more", "hunter2"},
      {"\t\r\n", ""},
      {"", ""},
      {"a\tb", "a"},
      {"\vtok\f", "tok"},
      {std::string(300, 'z'), std::string(200, 'z')},
      {std::string(250, 'y') + " tail", std::string(200, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenAfter(c.in), c.want) << c.in;
}

TEST(Secrets, TextPatterns) {
  struct Case {
    const char* name;
    PacketBuilder frame;
    bool found;
    std::string kind, token;
  } cases[] = {
      {"basic", tcpTo(80, "GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n"), true, "HTTP Basic",
       "dXNlcjpwYXNz"},
      {"basic in any case, token as sent", tcpTo(8080, "get /\r\nAUTHORIZATION: BASIC AbCd==\r\n"), true,
       "HTTP Basic", "AbCd=="},
      {"basic without a blank after the colon", tcpTo(80, "GET /\r\nAuthorization:Basic dG9r\r\n"), true,
       "HTTP Basic", "dG9r"},
      {"basic with blanks and tabs", tcpTo(80, "GET /\r\nAuthorization: \t Basic\t\tdG9r\r\n"), true,
       "HTTP Basic", "dG9r"},
      {"a scheme that only begins with basic", tcpTo(80, "GET /\r\nAuthorization: Basically x\r\n"), false, "",
       ""},
      {"basic at the very end", tcpTo(80, "GET /\r\nAuthorization: Basic QWxhZGRpbg=="), true, "HTTP Basic",
       "QWxhZGRpbg=="},
      {"empty basic gives nothing and hides a PASS line",
       tcpTo(80, "PASS hunter2\r\nAuthorization: Basic \r\n\r\n"), false, "", ""},
      {"empty digest gives nothing", tcpTo(80, "GET /\r\nAuthorization: Digest  \t\r\n"), false, "", ""},
      {"digest", tcpTo(80, "GET /\r\nAuthorization: Digest username=\"bob\", realm=\"x\"\r\n"), true, "HTTP Digest",
       "username=\"bob\","},
      {"basic outranks an earlier digest",
       tcpTo(80, "Authorization: Digest d1\r\nAuthorization: Basic b1\r\n"), true, "HTTP Basic", "b1"},
      {"digest outranks a pass line", tcpTo(80, "PASS p1\r\nAuthorization: Digest d1\r\n"), true, "HTTP Digest",
       "d1"},
      {"pass at the start", tcpTo(21, "PASS s3cret\r\n"), true, "FTP PASS", "s3cret"},
      {"pass line", tcpTo(21, "USER bob\r\npass Sekr1t\r\n"), true, "FTP PASS", "Sekr1t"},
      {"empty pass is still a hit", tcpTo(21, "USER bob\nPASS \r\n"), true, "FTP PASS", ""},
      {"any port", Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(5000, 5001).Payload("PASS udp\r\n"), true, "FTP PASS",
       "udp"},
      {"passive is no pass", tcpTo(21, "PASSIVE mode\r\n"), false, "", ""},
      {"pass inside a line", tcpTo(21, "XPASS nope\r\n"), false, "", ""},
      {"nothing", tcpTo(80, "GET / HTTP/1.1\r\nHost: example\r\n"), false, "", ""},
      {"short payload", tcpTo(21, "PAS"), false, "", ""},
      {"beyond the first 400 bytes", tcpTo(80, std::string(390, 'a') + "\r\nAuthorization: Basic late\r\n"), false,
       "", ""},
      {"pattern cut at byte 400", tcpTo(21, std::string(394, 'a') + "\nPASS x"), true, "FTP PASS", ""},
      {"header at byte 0", tcpTo(80, "authorization: basic first\r\n"), true, "HTTP Basic", "first"},
      {"after other colons and line feeds",
       tcpTo(80, ":\n::\r\nHost: a:8080\r\nX-Authorization: Digest no\r\nAuthorization: Basic tok\r\n"), true,
       "HTTP Basic", "tok"},
      {"near misses around a pass line",
       tcpTo(21, "a:\nauthorization: basix\nAuthorization :Basic x\n\npas\nPASS  two words\r\n"), true,
       "FTP PASS", "two"},
      {"empty header ending at byte 400 still hides a PASS",
       tcpTo(80, "PASS p\r\n" + std::string(371, 'b') + "Authorization: Basic "), false, "", ""},
  };
  for (const auto& c : cases) {
    auto s = scan(c.frame);
    EXPECT_EQ(s.m.found, c.found) << c.name;
    EXPECT_EQ(s.m.kind, c.kind) << c.name;
    EXPECT_EQ(s.m.token, c.token) << c.name;
    if (s.m.found) {
      EXPECT_EQ(kSecretKinds[s.m.kindIndex], s.m.kind) << c.name;
    }
  }
}

TEST(Secrets, SNMPCommunities) {
  auto udp = [](uint16_t sp, uint16_t dp, std::vector<uint8_t> payload) {
    return Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(sp, dp).Payload(std::move(payload));
  };
  struct Case {
    const char* name;
    PacketBuilder frame;
    std::string kind, token;  // no kind: nothing found
  } cases[] = {
      {"v1 request", udp(40000, 161, snmp(0, "public")), "SNMP community", "public"},
      {"v2c answer", udp(161, 40000, snmp(1, "private")), "SNMP community", "private"},
      {"v3", udp(40000, 161, snmp(3, "ignored")), "", ""},
      {"empty community", udp(40000, 161, snmp(1, "")), "", ""},
      // Port 161 is read as SNMP only; the text patterns are not tried.
      {"text on 161", udp(40000, 161, std::vector<uint8_t>{'P', 'A', 'S', 'S', ' ', 'x', 'y', 'z'}), "", ""},
      // SNMP off port 161 is not a credential for the scanner.
      {"v2c elsewhere", udp(40000, 1161, snmp(1, "public")), "", ""},
      {"tcp 161", Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 161).Payload("PASS tcp\r\n"), "FTP PASS", "tcp"},
  };
  for (const auto& c : cases) {
    auto s = scan(c.frame);
    EXPECT_EQ(s.m.found, !c.kind.empty()) << c.name;
    EXPECT_EQ(s.m.kind, c.kind) << c.name;
    EXPECT_EQ(s.m.token, c.token) << c.name;
  }
}

TEST(Secrets, SNMPVersionHeader) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    int version;
    std::string community;
    bool ok;
  } cases[] = {
      {"v1", snmp(0, "public"), 0, "public", true},
      {"v2c", snmp(1, "c"), 1, "c", true},
      {"v3", snmp(3, "x"), 3, "", false},
      {"long form length, one byte", bytes({0x30, 0x81, 0x0C, 0x02, 0x01, 0x01, 0x04, 0x02, 'a', 'b', 0, 0}), 1,
       "ab", true},
      {"long form length, two bytes", bytes({0x30, 0x82, 0x00, 0x0C, 0x02, 0x01, 0x00, 0x04, 0x01, 'z', 0, 0}), 0,
       "z", true},
      {"long form with three length bytes", bytes({0x30, 0x83, 0, 0, 0x0C, 0x02, 0x01, 0x00, 0x04, 0x01, 'z'}), -1,
       "", false},
      {"long form bytes missing", bytes({0x30, 0x82, 0x00, 0x02, 0x01, 0x01, 0x00}), -1, "", false},
      {"too short", bytes({0x30, 0x05, 0x02, 0x01, 0x01, 0x04}), -1, "", false},
      {"not a sequence", bytes({0x31, 0x0A, 0x02, 0x01, 0x01, 0x04, 0x01, 'a', 0, 0}), -1, "", false},
      {"version not one byte", bytes({0x30, 0x0A, 0x02, 0x02, 0x00, 0x01, 0x04, 0x01, 'a', 0}), -1, "", false},
      // Past the version, anything unreadable still gives the version.
      {"community overruns", bytes({0x30, 0x0A, 0x02, 0x01, 0x01, 0x04, 0x09, 'a', 'b'}), 1, "", true},
      {"long community length", bytes({0x30, 0x0A, 0x02, 0x01, 0x01, 0x04, 0x81, 'a', 'b', 'c'}), 1, "", true},
      {"no octet string", bytes({0x30, 0x0A, 0x02, 0x01, 0x00, 0x02, 0x01, 0x05, 0, 0}), 0, "", true},
      {"only the version", bytes({0x30, 0x05, 0x02, 0x01, 0x01, 0x04, 0x00}), 1, "", true},
  };
  for (const auto& c : cases) {
    auto h = snmpVersion(c.in);
    EXPECT_EQ(h.ok, c.ok) << c.name;
    if (c.version >= 0) {
      EXPECT_EQ(h.version, c.version) << c.name;
    }
    EXPECT_EQ(std::string(h.community), c.community) << c.name;
  }
}

// A run over one capture held in memory.
std::unique_ptr<acc> runOver(const std::vector<PacketBuilder>& frames, std::vector<std::string> skip = {},
                             std::string path = "creds.pcap") {
  testing::PcapWriter w;
  for (size_t i = 0; i < frames.size(); i++) w.Add(util::Time::Unix(1700000000 + int64_t(i)), frames[i].Build());
  Options o;
  o.Paths = {path};
  o.Skip = std::move(skip);
  std::string file = w.Bytes();
  o.Opener = [file](const std::string&) -> Result<util::StreamPtr> { return util::MemoryStream(file); };
  std::vector<std::string> warnings;
  auto a = runPass(o, warnings);
  EXPECT_TRUE(a);
  return a ? std::move(*a) : nullptr;
}

TEST(Secrets, HitsAreCountedNotedAndTurnedIntoFindings) {
  std::vector<PacketBuilder> frames;
  frames.push_back(tcpTo(80, "GET /\r\nAuthorization: Basic QWxhZGRpbjpvcGVu\r\n"));  // 1
  frames.push_back(Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 80).Payload("no credential"));
  for (int i = 0; i < 10; i++)  // 3..12
    frames.push_back(Eth().VLAN(30).IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 21).Payload("PASS ftp-pw-" +
                                                                                          std::to_string(i) + "\r\n"));
  frames.push_back(tcpTo(21, "PASS ab\r\n"));  // 13: too short for the book
  // The scanner alone: the cleartext inspector notes whole login lines too.
  auto a = runOver(frames, {"crypto"});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->secrets, 12u);
  EXPECT_EQ(a->secretCounts, (std::array<uint64_t, 4>{11, 1, 0, 0}));
  ASSERT_EQ(a->secretHits.size(), 9u);  // 8 FTP PASS and the Basic one
  EXPECT_EQ(a->secretHits[0].frame, 1u);
  EXPECT_EQ(a->secretHits[0].kind, "HTTP Basic");
  EXPECT_EQ(a->secretHits[0].file, "creds.pcap");
  EXPECT_EQ(a->secretHits[0].vlan, "untagged");
  EXPECT_EQ(a->secretHits[1].vlan, "30");
  std::vector<std::string> noted = a->book.Secrets();
  EXPECT_EQ(noted.size(), 11u);
  EXPECT_EQ(noted.front(), "QWxhZGRpbjpvcGVu");
  EXPECT_EQ(std::count(noted.begin(), noted.end(), "ab"), 0);

  auto found = secretFindings(*a);
  ASSERT_EQ(found.size(), 2u);
  // Kinds in byte order: "FTP PASS" before "HTTP Basic".
  const auto& ftp = found[0];
  EXPECT_EQ(ftp.ID, "secrets-0001");
  EXPECT_EQ(ftp.Module, "secrets");
  EXPECT_EQ(ftp.Type, "secret-present");
  EXPECT_EQ(ftp.Severity, "High");
  EXPECT_EQ(ftp.Confidence, "high");
  EXPECT_EQ(ftp.Subject.VLAN, "30");
  EXPECT_EQ(ftp.Subject.File, "creds.pcap");
  EXPECT_EQ(ftp.Subject.IP, "");
  EXPECT_EQ(ftp.Verdict, "A plaintext credential was present (FTP PASS) and was masked. The value is not shown.");
  EXPECT_EQ(ftp.Values.at("kind"), model::Value(std::string("FTP PASS")));
  EXPECT_EQ(ftp.Values.at("count"), model::Value(int64_t(11)));
  EXPECT_EQ(ftp.Values.at("measured"), model::Value(std::vector<std::string>{"count"}));
  ASSERT_TRUE(ftp.Evidence);
  EXPECT_EQ(ftp.Evidence->Frames, (std::vector<uint64_t>{3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(ftp.Limits, std::vector<std::string>{"The credential bytes were dropped and are not in this report."});
  EXPECT_EQ(found[1].ID, "secrets-0002");
  EXPECT_EQ(found[1].Values.at("count"), model::Value(int64_t(1)));
  EXPECT_EQ(found[1].Evidence->Frames, std::vector<uint64_t>{1});
  EXPECT_EQ(found[1].Subject.VLAN, "untagged");
}

TEST(Secrets, ScannerRunsWhateverTheModules) {
  std::vector<PacketBuilder> frames = {tcpTo(21, "PASS hunter22\r\n"),
                                       Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(40000, 161).Payload(snmp(1, "commun"))};
  auto off = runOver(frames, {"secrets", "crypto"});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->secrets, 2u);
  EXPECT_EQ(off->book.Secrets(), (std::vector<std::string>{"hunter22", "commun"}));
  EXPECT_TRUE(secretFindings(*off).empty());

  auto none = runOver({Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1, 2).Payload("clean")});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->secrets, 0u);
  EXPECT_TRUE(secretFindings(*none).empty());
}

}  // namespace
}  // namespace tarnwick::analyze
