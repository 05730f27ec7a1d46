#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/document.hpp"
#include "analyze/modules/cleartext/plain.hpp"
#include "analyze/modules/cleartext/snmp.hpp"
#include "analyze/textfmt.hpp"
#include "report/html.hpp"
#include "report/json.hpp"
#include "support/packet_builder.hpp"
#include "support/session_builder.hpp"

namespace tarnwick::analyze {
namespace {

using cleartext::lineFacts;
using testing::Eth;
using testing::PacketBuilder;
using testing::SNMPMessage;
using testing::TCPStream;

util::Bytes B(std::string_view s) { return util::asBytes(s); }

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

// Bytes that look like compressed data: no text, and IAC pairs here and there.
std::vector<uint8_t> binary(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) {
    seed = seed * 1103515245 + 12345;
    b = uint8_t(seed >> 16);
  }
  return out;
}

TEST(CleartextReaders, Telnet) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    bool lead, pair;
  } cases[] = {
      {"server negotiation", bytes({0xFF, 0xFD, 0x18, 0xFF, 0xFD, 0x20, 0xFF, 0xFD, 0x23}), true, true},
      {"one command and nothing else", bytes({0xFF, 0xFC, 0x01}), true, true},
      {"negotiation, subnegotiation, then text",
       bytes({0xFF, 0xFB, 0x18, 0xFF, 0xFA, 0x18, 0x00, 'x', 0xFF, 0xF0, 'l', 'o', 'g'}), true, true},
      {"negotiation then a cut subnegotiation", bytes({0xFF, 0xFD, 0x01, 0xFF, 0xFA, 0x18, 0x01}), true, true},
      {"lone IAC DO at the start of binary data", bytes({0xFF, 0xFD, 0x18, 'a', 0x91, 0x02}), false, true},
      {"IAC DO inside binary data", bytes({0x17, 0x44, 0xFF, 0xFD, 0x10, 0xFF}), false, true},
      {"option byte missing", bytes({0xFF, 0xFB}), false, true},
      {"subnegotiation without negotiation", bytes({0xFF, 0xFA, 0x18, 0xFF, 0xF0}), false, false},
      {"escaped 255 data", bytes({0xFF, 0xFF, 0xFB, 0x01}), false, true},
      {"IAC at the very end", bytes({'a', 0xFF}), false, false},
      {"text", bytes({'l', 'o', 'g', 'i', 'n', ':'}), false, false},
      {"empty", {}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleartext::telnetLead(c.in), c.lead) << c.name;
    EXPECT_EQ(cleartext::telnetPair(c.in), c.pair) << c.name;
  }
}

TEST(CleartextReaders, CommandLines) {
  enum { U = 1, P = 2, BA = 4, L = 8, ST = 16, STLS = 32 };
  struct Case {
    const char* line;
    int want;
  } cases[] = {
      {"USER bob\r", U},
      {"user bob", U},
      {"PASS hunter2\r", P},
      {"pass  x", P},
      {"USER \r", 0},
      {"USERS bob", 0},
      {"230 User bob logged in", 0},
      {"Authorization: Basic dXNlcjpwYXNz\r", BA},
      {"authorization:basic\tdXNlcjpwYXNz", BA},
      {"AUTHORIZATION \t:  BASIC   abc", BA},
      {"Proxy-Authorization: Basic abc", BA},
      {"Authorization: Basic", 0},
      {"Authorization: Bearer abc", 0},
      {"Authorization: Basically yes", 0},
      {"X-Authorization: Basic abc", 0},
      {"a1 LOGIN bob secret\r", L},
      {"A001 login \"bob\" \"pw\"", L},
      {"a1 LOGIN\r", 0},
      {"a1 LOGIN  \r", 0},
      {"a002 OK LOGIN completed", 0},
      {"* CAPABILITY IMAP4rev1 LOGIN-REFERRALS AUTH=PLAIN", 0},
      {"* LOGIN x", 0},
      {"AUTH LOGIN dXNlcg==", 0},
      {"a1 STARTTLS\r", ST},
      {"STARTTLS", ST},
      {"starttls \r", ST},
      {"250-STARTTLS", 0},
      {"STLS\r", STLS},
      {"stls", STLS},
      {"STLS now", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    lineFacts f = cleartext::readLine(c.line);
    int got = (f.user ? U : 0) | (f.pass ? P : 0) | (f.basic ? BA : 0) | (f.login ? L : 0) | (f.starttls ? ST : 0) |
              (f.stls ? STLS : 0);
    EXPECT_EQ(got, c.want) << c.line;
  }
}

TEST(CleartextReaders, LinesJoinTheHeadOfTheLastSegment) {
  // Every line of a payload counts, the first one with the head in front.
  lineFacts f = cleartext::readLines("", B("HTTP/1.1 200 OK\r\nServer: x\r\n\r\nPASS a\r\n"));
  EXPECT_TRUE(f.pass);
  EXPECT_FALSE(cleartext::readLines("", B("ER bob\r\n")).user);
  EXPECT_TRUE(cleartext::readLines("US", B("ER bob\r\n")).user);
  EXPECT_TRUE(cleartext::readLines("a1 LOG", B("IN bob pw")).login);
  EXPECT_TRUE(cleartext::readLines("a1 LOG", B("IN bob pw\r\n")).loneLogin);
  EXPECT_FALSE(cleartext::readLines("", B("a1 LOGIN bob pw")).loneLogin);
  EXPECT_FALSE(cleartext::readLines("", B("Click login to go\r\nmore\r\n")).loneLogin);
  // A segment without bytes (whose span may have no address at all) adds
  // nothing and keeps the head.
  EXPECT_FALSE(cleartext::readLines("a1 LOG", util::Bytes{}).login);
  EXPECT_FALSE(cleartext::readLines("", util::Bytes{}).login);
  EXPECT_EQ(cleartext::nextHead("US", util::Bytes{}).text(), "US");
  EXPECT_EQ(cleartext::nextHead("", util::Bytes{}).text(), "");
  // A numbered server reply is no tagged command.
  EXPECT_FALSE(cleartext::readLines("", B("230 Login successful.\r\n"), false).loneLogin);
  EXPECT_FALSE(cleartext::readLines("", B("530 Login incorrect.\r\n"), false).loneLogin);
  EXPECT_TRUE(cleartext::readLines("", B("1 LOGIN bob pw\r\n"), false).loneLogin);
  EXPECT_TRUE(cleartext::readLines("", B("Click login to go\r\nmore\r\n")).login);
  // Tagged commands count in every line only towards an IMAP server; the
  // untagged ones count anywhere.
  EXPECT_TRUE(cleartext::readLines("", B("a0 NOOP\r\na1 LOGIN bob pw\r\n"), true).login);
  EXPECT_FALSE(cleartext::readLines("", B("a0 NOOP\r\na1 LOGIN bob pw\r\n"), false).login);
  EXPECT_TRUE(cleartext::readLines("", B("a1 LOGIN bob pw\r\n"), false).loneLogin);
  EXPECT_TRUE(cleartext::readLines("", B("NOOP\r\nuser bob\r\nSTLS\r\n"), false).user);
  EXPECT_TRUE(cleartext::readLines("", B("NOOP\r\nuser bob\r\nSTLS\r\n"), false).stls);
  // Tags are at most 64 bytes.
  EXPECT_TRUE(cleartext::readLine(std::string(64, 't') + " LOGIN bob pw").login);
  EXPECT_FALSE(cleartext::readLine(std::string(65, 't') + " LOGIN bob pw").login);
  // A first line longer than the join buffer is read on its own.
  EXPECT_FALSE(cleartext::readLines("US", B("ER " + std::string(400, 'b'))).user);

  struct Case {
    const char* name;
    std::string head, payload, want;
  } cases[] = {
      {"command cut", "", "US", "US"},
      {"after a full line", "", "NOOP\r\nPA", "PA"},
      {"header cut", "", "GET / HTTP/1.1\r\nAuthoriz", "Authoriz"},
      {"header cut after the colon", "", "Proxy-Authorization : ba", "Proxy-Authorization : ba"},
      {"typed one byte at a time", "PASS", " ", "PASS "},
      {"imap tag", "", "a1", "a1"},
      {"imap tag and part of LOGIN", "a1", " LOG", "a1 LOG"},
      {"line complete", "", "USER bob\r\n", ""},
      {"carriage return last", "", "USER", "USER"},
      {"already an argument", "", "USER bob", ""},
      {"some other header", "", "Host: exam", ""},
      {"binary", "", "\x01\x02\x80", ""},
      {"longer than the head keeps", std::string(40, 'x'), std::string(10, 'y'), ""},
      {"imap tag then another word", "", "a1 SELECT", ""},
      {"line feed before the last 49 bytes", "", "NOOP\r\n" + std::string(60, 'x'), ""},
      {"short last line of a long payload", "", std::string(60, 'x') + "\r\nPA", "PA"},
      {"last line of 48 bytes", "", std::string(60, 'y') + "\n" + std::string(48, 't'), std::string(48, 't')},
      {"last line of 49 bytes", "", std::string(60, 'y') + "\n" + std::string(49, 't'), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleartext::nextHead(c.head, B(c.payload)).text(), c.want) << c.name;
    // The hook hands on the line feed readLines found instead of a search.
    size_t lastBreak = 0;
    lineFacts facts;
    cleartext::readLines(c.head, B(c.payload), false, facts, lastBreak);
    EXPECT_EQ(cleartext::nextHead(c.head, B(c.payload), lastBreak).text(), c.want) << c.name << ", after readLines";
  }
}

TEST(CleartextReaders, CredentialTextGoesToTheBook) {
  redact::Book book;
  cleartext::noteLineSecret(book, "", B("user alice\r\nPASS  s3cr3t!\r\nUSER\r\nNOOP\r\n"));
  cleartext::noteLineSecret(book, "a1 LOG", B("IN bob \"pa ss\"\r\n"));
  cleartext::noteLineSecret(book, "", B("a2 login carol hunter22\r\n"));
  EXPECT_EQ(book.Secrets(), (std::vector<std::string>{"user alice", "PASS  s3cr3t!", "a1 LOGIN bob \"pa ss\"", "pa ss",
                                                      "a2 login carol hunter22", "hunter22"}));

  redact::Book basic;
  cleartext::noteBasic(basic, "",
                       B("GET / HTTP/1.1\r\nauthorization :basic   dG9rZW4=\r\nAuthorization: Basic two\r\n"));
  cleartext::noteBasic(basic, "Authoriz", B("ation: Basic c3BsaXQ=\n"));
  // Cut by the end of the segment: possibly incomplete, not noted.
  cleartext::noteBasic(basic, "", B("Authorization: Basic Y3V0"));
  EXPECT_EQ(basic.Secrets(), (std::vector<std::string>{"dG9rZW4=", "c3BsaXQ="}));
}

TEST(CleartextReaders, SNMPMessages) {
  std::string longCommunity(200, 'c');
  auto whole = SNMPMessage(1, "public");
  auto cut = whole;
  cut.resize(cut.size() - 3);
  auto noPDU = bytes({0x30, 0x09, 0x02, 0x01, 0x00, 0x04, 0x01, 'x', 0x02, 0x01, 0x05});
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    bool header;
    int version;
    std::string community;
    bool whole;
  } cases[] = {
      {"v1", SNMPMessage(0, "public"), true, 0, "public", true},
      {"v2c trap", SNMPMessage(1, "traps", 0xA7), true, 1, "traps", true},
      {"v2c report tag ends the range", SNMPMessage(1, "r", 0xA8), true, 1, "r", true},
      {"not a PDU tag", SNMPMessage(1, "r", 0xA9), true, 1, "r", false},
      {"v3", SNMPMessage(3, "x"), true, 3, "x", true},
      {"long community", SNMPMessage(1, longCommunity), true, 1, longCommunity, true},
      {"empty community", SNMPMessage(1, ""), true, 1, "", true},
      {"cut by the capture", cut, true, 1, "public", false},
      {"no PDU", noPDU, true, 0, "x", false},
      {"community longer than the datagram", bytes({0x30, 0x0A, 0x02, 0x01, 0x01, 0x04, 0x81, 0xC8, 'a', 'b'}), true, 1,
       "", false},
      {"sequence length in three bytes", bytes({0x30, 0x83, 0, 0, 0x0C, 0x02, 0x01, 0x00, 0x04, 0x01, 'z'}), false, -1,
       "", false},
      {"not a sequence", bytes({0x31, 0x0A, 0x02, 0x01, 0x01, 0x04, 0x01, 'a', 0, 0}), false, -1, "", false},
      {"too short", bytes({0x30, 0x05, 0x02, 0x01, 0x01, 0x04}), false, -1, "", false},
  };
  for (const auto& c : cases) {
    auto m = cleartext::readSNMP(c.in);
    EXPECT_EQ(m.header, c.header) << c.name;
    EXPECT_EQ(m.version, c.version) << c.name;
    EXPECT_EQ(std::string(util::asText(m.community)), c.community) << c.name;
    EXPECT_EQ(m.whole, c.whole) << c.name;
  }
  EXPECT_TRUE(cleartext::readSNMP(cut).cut);
  EXPECT_FALSE(cleartext::readSNMP(whole).cut);
  // The scanner's header reading takes long communities too.
  EXPECT_EQ(snmpVersion(SNMPMessage(0, longCommunity)).community, longCommunity);
}

// A pass over built frames, as the run makes it: each frame through the
// accumulator (credential scanner, SNMP dispatch) and each TCP payload to
// the cleartext inspector, which the TCP payload dispatch calls in a full
// build.
struct Pass {
  std::unique_ptr<acc> a;
  std::vector<model::Finding> hits;
};

// One frame through the accumulator, and its TCP payload to the inspector
// when the build's dispatch does not take it there.
void note(acc& a, uint64_t number, util::Time ts, const decode::Frame& f, const std::string& path, uint64_t size) {
  a.noteFrame(number, ts, f, path, size);
  if (!testing::CleartextDispatched() && a.phase && a.on.crypto && f.Proto == 6 && !f.SrcIP.empty() &&
      !f.DstIP.empty())
    seePlain(*a.phase, a, number, ts, f.Payload, f);
}

Pass feed(const std::vector<PacketBuilder>& frames, Options o = {}) {
  Pass r{std::make_unique<acc>(std::move(o)), {}};
  acc& a = *r.a;
  decode::Frame f;
  for (size_t i = 0; i < frames.size(); i++) {
    pcapio::Packet pkt = frames[i].Packet();
    decode::DecodeInto(pkt, {}, f);
    util::Time ts = util::Time::Unix(1700000000 + int64_t(i));
    if (!a.keeps(f)) continue;
    note(a, i + 1, ts, f, "plain.pcap", pkt.Data.size());
  }
  if (a.phase) r.hits = plainFindings(*a.phase, a).all();
  return r;
}

std::string value(const model::Finding& f, const std::string& key) {
  auto it = f.Values.find(key);
  if (it == f.Values.end()) return "(absent)";
  if (it->second.isString()) return it->second.asString();
  if (it->second.isBool()) return it->second.asBool() ? "true" : "false";
  return "(other)";
}

std::vector<std::string> protocols(const Pass& r) {
  std::vector<std::string> out;
  for (const auto& f : r.hits) out.push_back(value(f, "protocol"));
  return out;
}

TEST(Cleartext, FTPLoginInTwoSegments) {
  TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 21);
  auto r = feed({s.Server("220 ready\r\n"), s.Client("user bob\r\n"), s.Server("331 Password required\r\n"),
                 s.Client("pass Hunter2x\r\n"), s.Server("230 User bob logged in\r\n")});
  ASSERT_EQ(r.hits.size(), 1u);
  const auto& f = r.hits[0];
  EXPECT_EQ(f.Type, "crypto-plaintext");
  EXPECT_EQ(f.Module, "crypto");
  EXPECT_EQ(f.Severity, "High");
  EXPECT_EQ(f.Confidence, "high");
  EXPECT_EQ(f.Subject.IP, "ip-1");
  EXPECT_EQ(f.Subject.MAC, "mac-1");
  EXPECT_EQ(f.Subject.VLAN, "untagged");
  EXPECT_EQ(f.Verdict,
            "ip-1 FTP USER or PASS is in cleartext. The command text is not shown. No RFC is cited; this is legacy "
            "cleartext, not a numbered TLS or SSH requirement.");
  EXPECT_EQ(f.HowSpotted, "FTP USER or PASS was readable. The command text is not copied into this report.");
  EXPECT_EQ(f.Limits,
            std::vector<std::string>{"One capture point. The credential bytes are not copied into this report."});
  EXPECT_EQ(f.Filters, std::vector<std::string>{"ftp.request.command == \"USER\""});
  EXPECT_EQ(value(f, "protocol"), "ftp");
  EXPECT_EQ(value(f, "credentials_shown"), "false");
  EXPECT_EQ(value(f, "server_excluded"), "(absent)");
  EXPECT_EQ(f.Values.at("measured"), model::Value(std::vector<std::string>{"credentials_shown"}));
  ASSERT_TRUE(f.Evidence);
  EXPECT_EQ(f.Evidence->Frames, std::vector<uint64_t>{2});
  EXPECT_EQ(f.Evidence->First, "2023-11-14T22:13:21Z");
  EXPECT_EQ(f.Evidence->Last, f.Evidence->First);

  ASSERT_EQ(r.a->secretHits.size(), 1u);
  EXPECT_EQ(r.a->secretHits[0].kind, "FTP PASS");
  EXPECT_EQ(r.a->secretHits[0].frame, 4u);
  const auto& noted = r.a->book.Secrets();
  EXPECT_NE(std::find(noted.begin(), noted.end(), "user bob"), noted.end());
  EXPECT_NE(std::find(noted.begin(), noted.end(), "Hunter2x"), noted.end());
}

TEST(Cleartext, FTPCommandsInOneSegmentSplitOrRepeated) {
  {
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 21);
    auto r = feed({s.Client("USER bob\r\nPASS Hunter2x\r\n")});
    ASSERT_EQ(r.hits.size(), 1u);
    const auto& noted = r.a->book.Secrets();
    EXPECT_NE(std::find(noted.begin(), noted.end(), "USER bob"), noted.end());
    EXPECT_NE(std::find(noted.begin(), noted.end(), "PASS Hunter2x"), noted.end());
  }
  {
    // The command word split over two segments, the first one sent twice.
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 21);
    std::vector<PacketBuilder> frames = {s.Client("US")};
    frames.push_back(s.ClientAgain());
    frames.push_back(s.Client("ER bob\r\n"));
    auto r = feed(frames);
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.hits[0].Evidence->Frames, std::vector<uint64_t>{3});
    const auto& noted = r.a->book.Secrets();
    EXPECT_NE(std::find(noted.begin(), noted.end(), "USER bob"), noted.end());
  }
  {
    // A segment that does not continue the cut line is read on its own.
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 21);
    auto first = s.Client("US");
    s.Client("lost segment");
    auto r = feed({first, s.Client("ER bob\r\n")});
    EXPECT_TRUE(r.hits.empty());
  }
  {
    // FTP commands only count on the FTP ports, and a server's reply
    // holding "User" is no command.
    TCPStream web(Eth(), "10.0.0.1", "10.0.0.2", 40000, 8080);
    TCPStream ftp(Eth(), "10.0.0.3", "10.0.0.2", 40001, 21);
    auto r = feed({web.Client("USER bob\r\n"), ftp.Server("331 User bob OK, send password\r\n")});
    EXPECT_TRUE(r.hits.empty());
  }
  {
    // An active-mode data connection from the server's port 20 carries a
    // file, here a firewall and a VPN configuration, not commands.
    TCPStream data(Eth(), "10.0.0.2", "10.0.0.1", 20, 40002);
    auto r = feed({data.Client("# pf.conf\npass in on em0 proto tcp to port 22\nuser nobody\n")});
    EXPECT_TRUE(r.hits.empty());
  }
}

TEST(Cleartext, HTTPBasic) {
  const char* requests[] = {
      "GET / HTTP/1.1\r\nHost: a\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n",
      "GET / HTTP/1.1\r\nauthorization:basic  dXNlcjpwYXNz\r\n\r\n",
      "GET / HTTP/1.1\r\nAUTHORIZATION\t: BASIC\tdXNlcjpwYXNz\n\n",
      "CONNECT a:443 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
  };
  for (const char* req : requests) {
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 80);
    auto r = feed({s.Client(req), s.Server("HTTP/1.1 200 OK\r\n\r\n")});
    ASSERT_EQ(r.hits.size(), 1u) << req;
    EXPECT_EQ(value(r.hits[0], "protocol"), "http-basic");
    EXPECT_EQ(r.hits[0].Filters, std::vector<std::string>{"http.authbasic"});
    const auto& noted = r.a->book.Secrets();
    EXPECT_NE(std::find(noted.begin(), noted.end(), "dXNlcjpwYXNz"), noted.end()) << req;
  }
  {
    // The header cut between two MSS-sized segments.
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 8080);
    std::string first = "GET /" + std::string(1400, 'p') + " HTTP/1.1\r\nAuthoriz";
    auto r = feed({s.Client(first), s.Client("ation: Basic c3BsaXQ6Y3JlZA==\r\n\r\n")});
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.hits[0].Evidence->Frames, std::vector<uint64_t>{2});
    const auto& noted = r.a->book.Secrets();
    EXPECT_NE(std::find(noted.begin(), noted.end(), "c3BsaXQ6Y3JlZA=="), noted.end());
  }
  {
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 80);
    auto r = feed({s.Client("GET / HTTP/1.1\r\nX-Authorization: Basic abc\r\nAuthorization: Bearer t\r\n\r\n")});
    EXPECT_TRUE(r.hits.empty());
  }
}

TEST(Cleartext, MailLoginsAndTheirUpgrades) {
  {
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 143);
    auto r = feed({s.Server("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n"),
                   s.Client("a1 STARTTLS\r\n"), s.Server("a1 OK Begin TLS\r\n"), s.Client("a2 LOGIN bob pw123\r\n")});
    EXPECT_TRUE(r.hits.empty());
    // The login line is noted all the same.
    const auto& noted = r.a->book.Secrets();
    EXPECT_NE(std::find(noted.begin(), noted.end(), "a2 LOGIN bob pw123"), noted.end());
  }
  {
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 143);
    auto r = feed({s.Server("* OK IMAP4rev1 ready\r\n"), s.Client("a1 login bob pw123\r\n"),
                   s.Server("a1 OK LOGIN completed\r\n")});
    ASSERT_EQ(protocols(r), std::vector<std::string>{"imap"});
    EXPECT_EQ(r.hits[0].Evidence->Frames, std::vector<uint64_t>{2});
    EXPECT_EQ(r.hits[0].Filters, std::vector<std::string>{"imap"});
  }
  {
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 110);
    auto r = feed({s.Server("+OK POP3 ready\r\n"), s.Client("STLS\r\n"), s.Server("+OK Begin TLS\r\n"),
                   s.Client("USER bob\r\n")});
    EXPECT_TRUE(r.hits.empty());
  }
  {
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 110);
    auto r = feed({s.Server("+OK POP3 ready\r\n"), s.Client("CAPA\r\nuser bob\r\n"), s.Client("PASS pop-pass\r\n")});
    ASSERT_EQ(protocols(r), std::vector<std::string>{"pop3"});
    EXPECT_EQ(r.hits[0].Filters, std::vector<std::string>{"pop"});
    EXPECT_EQ(r.hits[0].Verdict.substr(0, 30), "ip-1 POP3 USER is in cleartext");
  }
  {
    // A mail handed out by the server whose lines begin with "User".
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 110);
    auto r = feed({s.Client("RETR 1\r\n"), s.Server("+OK 120 octets\r\nSubject: account\r\n\r\n"
                                                      "User ID: 4711\r\nuser guide attached\r\n.\r\n")});
    EXPECT_TRUE(r.hits.empty());
  }
  {
    // Text about logging in is no IMAP command: a web page, an SMTP AUTH,
    // a capability line.
    TCPStream web(Eth(), "10.0.0.1", "10.0.0.2", 40000, 80);
    TCPStream smtp(Eth(), "10.0.0.1", "10.0.0.2", 40001, 587);
    TCPStream imap(Eth(), "10.0.0.1", "10.0.0.2", 40002, 143);
    auto r = feed({web.Server("HTTP/1.1 200 OK\r\n\r\n<p>Please login here</p>\r\nClick login to continue\r\n"),
                   smtp.Client("AUTH LOGIN dXNlcg==\r\n"),
                   imap.Server("* CAPABILITY IMAP4rev1 LOGIN-REFERRALS AUTH=PLAIN\r\n"),
                   imap.Server("* 1 FETCH (BODY[] {40}\r\nHi,\r\nPlease login to the portal.\r\n)\r\n")});
    EXPECT_TRUE(r.hits.empty());
  }
  {
    // An FTP server's numbered replies to a login read like a tagged LOGIN
    // sent on its own: on the FTP port only the client's USER line counts,
    // on another port nothing does.
    for (uint16_t port : {uint16_t(21), uint16_t(2121)}) {
      TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, port);
      auto r = feed({s.Server("220 (vsFTPd 3.0.3)\r\n"), s.Client("USER ftpuser\r\n"),
                     s.Server("331 Please specify the password.\r\n"), s.Client("PASS Ftp-Pa55word\r\n"),
                     s.Server("230 Login successful.\r\n"), s.Server("530 Login incorrect.\r\n"),
                     s.Server("530 Login authentication failed\r\n")});
      EXPECT_EQ(protocols(r), port == 21 ? std::vector<std::string>{"ftp"} : std::vector<std::string>{}) << port;
    }
  }
  {
    // IMAP on another port: a client's lone LOGIN command.
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 10143);
    auto r = feed({s.Server("* OK ready\r\n"), s.Client("A001 LOGIN bob pw123\r\n")});
    EXPECT_EQ(protocols(r), std::vector<std::string>{"imap"});
  }
  {
    // A web server that sends a one-line body apart from its header, as
    // Python's http.server does, and the same line from an IMAP server:
    // lines from the service's side are no commands.
    TCPStream web(Eth(), "10.0.0.1", "10.0.0.2", 40000, 8000);
    TCPStream imap(Eth(), "10.0.0.1", "10.0.0.2", 40001, 10143);
    auto r = feed({web.Client("GET /msg.txt HTTP/1.1\r\nHost: x\r\n\r\n"),
                   web.Server("HTTP/1.0 200 OK\r\nContent-Length: 26\r\n\r\n"),
                   web.Server("Please login to continue\r\n"), imap.Server("a1 LOGIN bob pw123\r\n")});
    EXPECT_TRUE(r.hits.empty());
  }
}

TEST(Cleartext, TelnetOncePerDirection) {
  {
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 23);
    auto r = feed({s.Server(bytes({0xFF, 0xFD, 0x18, 0xFF, 0xFD, 0x20})), s.Client(bytes({0xFF, 0xFB, 0x18})),
                   s.Server(std::string("login: ")), s.Client(std::string("root\r\n")),
                   s.Server(bytes({'x', 0xFF, 0xFB, 0x01}))});
    ASSERT_EQ(protocols(r), (std::vector<std::string>{"telnet", "telnet"}));
    EXPECT_EQ(r.hits[0].Evidence->Frames, std::vector<uint64_t>{1});
    EXPECT_EQ(value(r.hits[0], "server_excluded"), "true");
    EXPECT_EQ(r.hits[1].Evidence->Frames, std::vector<uint64_t>{2});
    EXPECT_EQ(value(r.hits[1], "server_excluded"), "(absent)");
    EXPECT_EQ(r.hits[0].Filters, std::vector<std::string>{"telnet"});
  }
  {
    // On port 23 a pair anywhere counts; elsewhere only negotiation first.
    TCPStream t23(Eth(), "10.0.0.1", "10.0.0.2", 40000, 23);
    TCPStream t2323(Eth(), "10.0.0.1", "10.0.0.2", 40001, 2323);
    auto r = feed({t23.Client(bytes({'a', 'b', 0xFF, 0xFE, 0x01})),
                   t2323.Server(bytes({0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x03, 'W', 'e', 'l', 'c', 'o', 'm', 'e'}))});
    EXPECT_EQ(protocols(r), (std::vector<std::string>{"telnet", "telnet"}));
  }
  {
    // A download: MSS-sized binary segments full of IAC pairs, one of them
    // starting with a lone IAC DO.
    TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 8080);
    std::vector<PacketBuilder> frames;
    size_t pairs = 0;
    for (uint32_t i = 0; i < 40; i++) {
      auto data = binary(1448, i + 1);
      if (i == 7) data[0] = 0xFF, data[1] = 0xFD, data[3] = 'x';
      pairs += cleartext::telnetPair(data);
      frames.push_back(s.Server(data));
    }
    EXPECT_GT(pairs, 0u);  // the data does hold pairs
    EXPECT_TRUE(feed(frames).hits.empty());
  }
}

TEST(Cleartext, SNMPVersionsAndCommunities) {
  auto udp = [](std::string_view src, std::string_view dst, uint16_t sp, uint16_t dp, std::vector<uint8_t> payload) {
    return Eth().IPv4(src, dst).UDP(sp, dp).Payload(std::move(payload));
  };
  std::string longCommunity = "long-" + std::string(150, 'q');
  auto cut = SNMPMessage(1, "cutcommunity");
  cut.resize(cut.size() - 4);
  auto r = feed({
      udp("10.0.0.1", "10.0.0.2", 40000, 161, SNMPMessage(1, "commstr")),        // 1: request
      udp("10.0.0.2", "10.0.0.1", 161, 40000, SNMPMessage(1, "commstr", 0xA2)),  // 2: response
      udp("10.0.0.1", "10.0.0.2", 40000, 161, SNMPMessage(1, "commstr")),        // 3: same direction again
      udp("10.0.0.3", "10.0.0.2", 40000, 161, SNMPMessage(3, "v3")),             // 4: SNMPv3
      udp("10.0.0.4", "10.0.0.2", 40000, 161, SNMPMessage(0, longCommunity)),    // 5: long community
      udp("10.0.0.5", "10.0.0.9", 40000, 162, SNMPMessage(0, "", 0xA4)),         // 6: v1 trap, no community
      udp("10.0.0.6", "10.0.0.2", 40000, 1161, SNMPMessage(1, "offport")),       // 7: whole, off the ports
      udp("10.0.0.7", "10.0.0.2", 40000, 1161, cut),                             // 8: cut, off the ports
      udp("10.0.0.8", "10.0.0.2", 40000, 5000, bytes({0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x07})),  // 9
      // On port 161, cut by a short snapshot length: inside the community
      // nothing is claimed; after it the community counts.
      udp("10.0.0.10", "10.0.0.2", 40000, 161, std::vector<uint8_t>(cut.begin(), cut.begin() + 10)),  // 10
      udp("10.0.0.11", "10.0.0.2", 40000, 161, cut),                                                  // 11
  });
  ASSERT_EQ(protocols(r), (std::vector<std::string>{"snmpv2c", "snmpv2c", "snmpv1", "snmpv1", "snmpv2c", "snmpv2c"}));
  EXPECT_EQ(r.hits[5].Evidence->Frames, std::vector<uint64_t>{11});
  EXPECT_EQ(r.hits[5].HowSpotted.substr(0, 40), "An SNMPv2c community string was readable");
  const auto& req = r.hits[0];
  EXPECT_EQ(req.Verdict,
            "ip-1 uses SNMPv2c. The community string was seen and is not copied into this report. No RFC is cited "
            "for SNMP versions in this build.");
  EXPECT_EQ(req.HowSpotted, "An SNMPv2c community string was readable. The string is not copied into this report.");
  EXPECT_EQ(req.WhatToDo, "Move this host to SNMPv3 and rotate the community string if the capture left the machine.");
  EXPECT_EQ(req.Filters, std::vector<std::string>{"snmp"});
  EXPECT_EQ(value(req, "server_excluded"), "(absent)");
  ASSERT_TRUE(req.Evidence);
  EXPECT_EQ(req.Evidence->Frames, std::vector<uint64_t>{1});
  EXPECT_EQ(req.Evidence->First, "2023-11-14T22:13:20Z");
  EXPECT_EQ(req.Evidence->Last, "");
  EXPECT_EQ(value(r.hits[1], "server_excluded"), "true");
  EXPECT_EQ(r.hits[1].Subject.IP, "ip-2");
  EXPECT_EQ(r.hits[2].Evidence->Frames, std::vector<uint64_t>{5});
  const auto& trap = r.hits[3];
  EXPECT_EQ(trap.Evidence->Frames, std::vector<uint64_t>{6});
  EXPECT_EQ(trap.Verdict.substr(trap.Subject.IP.size()),
            " SNMPv1 in use (cleartext). No community string was in this packet. No RFC is cited for SNMP versions "
            "in this build.");
  EXPECT_EQ(trap.Limits, std::vector<std::string>{"One capture point. No community string was in this packet. "
                                                  "SNMPv3 is not flagged by this check."});
  EXPECT_EQ(r.hits[4].Evidence->Frames, std::vector<uint64_t>{7});

  // The scanner counts the communities on port 161, the long one included;
  // every community read is noted.
  EXPECT_EQ(r.a->secrets, 5u);
  EXPECT_EQ(r.a->secretCounts[3], 5u);
  const auto& noted = r.a->book.Secrets();
  for (std::string c : {"commstr", longCommunity.c_str(), "offport", "cutcommunity"})
    EXPECT_NE(std::find(noted.begin(), noted.end(), c), noted.end()) << c;
}

TEST(Cleartext, TablesAreCapped) {
  // Directions that only announced an upgrade fill the table; a new
  // direction's finding is then lost and the run says so, while a known
  // direction still gives its finding.
  decode::Frame f;
  pcapio::Packet pkt = Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1, 143).Payload("a1 STARTTLS\r\n").Packet();
  decode::DecodeInto(pkt, {}, f);
  Options o;
  o.Modules = {"crypto"};
  acc a(o);
  util::Time ts = util::Time::Unix(1700000000);
  for (uint32_t i = 0; i < 100000; i++) {
    f.SrcPort = uint16_t(1 + i % 60000);
    f.SrcIP.b[3] = uint8_t(1 + i / 60000);
    note(a, i + 1, ts, f, "cap.pcap", 60);
  }
  EXPECT_FALSE(a.phase->capped);
  auto pkt2 = Eth().IPv4("10.0.9.1", "10.0.0.2").TCP(40000, 23).Payload(std::string("\xFF\xFD\x18", 3)).Packet();
  decode::DecodeInto(pkt2, {}, f);
  note(a, 100001, ts, f, "cap.pcap", 60);
  EXPECT_TRUE(a.phase->capped);
  EXPECT_EQ(plainFindings(*a.phase, a).count, 0u);

  // A known direction (10.0.0.1:5 > 10.0.0.2:143) is still followed.
  auto pkt3 = Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(5, 143).Payload(std::string("\xFF\xFB\x01", 3)).Packet();
  decode::DecodeInto(pkt3, {}, f);
  note(a, 100002, ts, f, "cap.pcap", 60);
  auto kept = plainFindings(*a.phase, a).all();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Evidence->Frames, std::vector<uint64_t>{100002});
  EXPECT_TRUE(document(a, {}).Truncated);
}

TEST(Cleartext, HitsPastTheCapStillNumberTheirAddresses) {
  // A direction can give an FTP and an SNMP finding, so that 50000 clients
  // fill the list of hits.  The clients after them are left out of the
  // findings, but their addresses take the placeholders in capture order,
  // so that the rest of the report numbers hosts the same with any cap.
  decode::Frame ftp, snmp;
  pcapio::Packet p1 = Eth().IPv4("10.0.0.1", "10.9.0.1").TCP(40000, 21).Payload("PASS letmein\r\n").Packet();
  pcapio::Packet p2 = Eth().IPv4("10.0.0.1", "10.9.0.1").UDP(40000, 21).Payload(SNMPMessage(1, "commstr")).Packet();
  decode::DecodeInto(p1, {}, ftp);
  decode::DecodeInto(p2, {}, snmp);
  Options o;
  o.Modules = {"crypto"};
  acc a(o);
  util::Time ts = util::Time::Unix(1700000000);
  auto client = [](decode::Frame& f, uint32_t n) {
    f.SrcIP.b[1] = uint8_t(n >> 16);
    f.SrcIP.b[2] = uint8_t(n >> 8);
    f.SrcIP.b[3] = uint8_t(n);
  };
  uint64_t number = 0;
  for (uint32_t n = 1; n <= 50000; n++) {
    client(ftp, n);
    client(snmp, n);
    note(a, ++number, ts, ftp, "cap.pcap", 60);
    note(a, ++number, ts, snmp, "cap.pcap", 60);
  }
  EXPECT_FALSE(a.phase->capped);
  for (uint32_t n = 50001; n <= 50002; n++) {
    client(ftp, n);
    note(a, ++number, ts, ftp, "cap.pcap", 60);
  }
  EXPECT_TRUE(a.phase->capped);
  client(ftp, 50002);
  EXPECT_EQ(a.book.IP(ftp.SrcIP), "ip-50002");
  client(ftp, 50003);
  EXPECT_EQ(a.book.IP(ftp.SrcIP), "ip-50003");

  findingBatch hits = plainFindings(*a.phase, a);
  ASSERT_EQ(hits.count, 100000u);
  model::Finding last = hits.build(hits.count - 1);
  EXPECT_EQ(last.Subject.IP, "ip-50000");
  EXPECT_EQ(value(last, "protocol"), "snmpv2c");
  EXPECT_EQ(last.Evidence->Frames, std::vector<uint64_t>{100000});
}

}  // namespace
}  // namespace tarnwick::analyze

namespace tarnwick::analyze {
namespace {

// Every output a run can write, of the scrubbed document.
std::vector<std::pair<std::string, std::string>> outputs(acc& a) {
  model::Document doc = scrub(a.book, document(a, {}));
  return {{"json", report::JSONBytes(false, doc)},
          {"ndjson", report::JSONBytes(true, doc)},
          {"html", report::HTML(doc)},
          {"text", renderText(true, "report.html", 100, false, true, doc)}};
}

TEST(Cleartext, NoCredentialReachesAnyOutput) {
  // The capture's own path holds the FTP password, so the password is in
  // the document before the scrub and the scrub is seen to work.
  const std::string ftpPassword = "Hunter2-ftp";
  const std::string path = "/captures/" + ftpPassword + ".pcap";
  const std::vector<std::string> secrets = {ftpPassword,
                                            "USER ftp-user-1",
                                            "dXNlcjpodHRwLXBhc3M=",
                                            "aW1hcDpodHRw",
                                            "a1 LOGIN imapuser imap-pass-9",
                                            "imap-pass-9",
                                            "USER pop-user-7",
                                            "pop-pass-7",
                                            "snmp-community-" + std::string(140, 'k'),
                                            "trap-comm"};
  auto frames = [&] {
    TCPStream ftp(Eth(), "10.0.0.1", "10.0.0.2", 40000, 21);
    TCPStream http(Eth().VLAN(20), "10.0.0.1", "10.0.0.3", 40001, 80);
    TCPStream proxy(Eth(), "10.0.0.1", "10.0.0.3", 40005, 3128);
    TCPStream imap(Eth(), "10.0.0.1", "10.0.0.4", 40002, 143);
    TCPStream pop(Eth(), "10.0.0.1", "10.0.0.5", 40003, 110);
    return std::vector<PacketBuilder>{
        ftp.Client("USER ftp-user-1\r\n"),
        ftp.Client("PASS " + ftpPassword + "\r\n"),
        http.Client("GET / HTTP/1.1\r\nAuthorization:  Basic dXNlcjpodHRwLXBhc3M=\r\n\r\n"),
        proxy.Client("GET http://x/ HTTP/1.1\r\nProxy-Authorization: Basic aW1hcDpodHRw\r\n\r\n"),
        imap.Client("a1 LOGIN imapuser imap-pass-9\r\n"),
        pop.Client("USER pop-user-7\r\n"),
        pop.Client("PASS pop-pass-7\r\n"),
        Eth().IPv4("10.0.0.1", "10.0.0.6").UDP(40004, 161).Payload(SNMPMessage(1, secrets[8])),
        Eth().IPv4("10.0.0.6", "10.0.0.1").UDP(40006, 162).Payload(SNMPMessage(0, secrets[9], 0xA4)),
    };
  };
  struct Variant {
    const char* name;
    bool redact;
    std::vector<std::string> skip;
  } variants[] = {{"default", true, {}}, {"--no-redact", false, {}}, {"--skip secrets", true, {"secrets"}}};
  for (const auto& v : variants) {
    Options o;
    o.Redact = v.redact;
    o.Skip = v.skip;
    Pass r{std::make_unique<acc>(o), {}};
    {
      // As feed does, with the capture path above.
      r.a->files.push_back(path);
      decode::Frame f;
      auto list = frames();
      for (size_t i = 0; i < list.size(); i++) {
        pcapio::Packet pkt = list[i].Packet();
        decode::DecodeInto(pkt, {}, f);
        util::Time ts = util::Time::Unix(1700000000 + int64_t(i));
        note(*r.a, i + 1, ts, f, path, pkt.Data.size());
      }
    }
    auto doc = scrub(r.a->book, document(*r.a, {}));
    std::vector<std::string> kinds;
    size_t plain = 0;
    for (const auto& f : doc.Findings) {
      if (f.Type == "crypto-plaintext") plain++;
      if (f.Type == "secret-present") kinds.push_back(f.Values.at("kind").asString());
    }
    EXPECT_EQ(plain, 7u) << v.name;
    EXPECT_EQ(doc.Summary.SecretsMasked, 5u) << v.name;  // two PASS, two Basic, the community on 161
    if (v.skip.empty()) {
      EXPECT_EQ(kinds, (std::vector<std::string>{"FTP PASS", "HTTP Basic", "SNMP community"})) << v.name;
    } else {
      EXPECT_TRUE(kinds.empty()) << v.name;
    }
    ASSERT_EQ(doc.Summary.Files.size(), 1u);
    EXPECT_EQ(doc.Summary.Files[0], "/captures/[redacted].pcap") << v.name;
    for (const auto& [format, text] : outputs(*r.a)) {
      // The JSON forms carry the capture path; the text and HTML reports do
      // not show it.
      if (format == "json" || format == "ndjson") {
        EXPECT_NE(text.find("[redacted]"), std::string::npos) << v.name << " " << format;
      }
      for (const auto& secret : secrets)
        EXPECT_EQ(text.find(secret), std::string::npos) << v.name << " " << format << ": " << secret;
    }
  }
}

}  // namespace
}  // namespace tarnwick::analyze
