/*
 * Checks how SSH connections are read from TCP payloads and turned into findings. The reader tests
 * feed a single sshSide with sequence numbers and bytes, covering the identification line,
 * KEXINIT, NEWKEYS, reordering, oversized input and malformed packets. The connection tests build
 * frames with Conn, which advances a sequence number per direction, and pass them through SshFeed,
 * which decides frame by frame whether the SSH hook sees them; sshFindings then reports on the
 * collected state. The two sample KEXINITs order their shared algorithms differently, so a result
 * shows whose list decided.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analyze/modules/ssh/reader.hpp"
#include "harness.hpp"
#include "support/ssh_builder.hpp"

namespace tarnwick::analyze {
namespace {

namespace s = testing::ssh;
using ssh::sshSide;
using testing::Eth;
using testing::PacketBuilder;

const std::string kBanner = "SSH-2.0-OpenSSH_9.6p1 Debian-3\r\n";

s::KexInit clientKex() {
  return {{"sntrup761x25519-sha512@openssh.com", "curve25519-sha256", "diffie-hellman-group1-sha1", "ext-info-c",
           "kex-strict-c-v00@openssh.com"},
          {"ssh-ed25519", "ssh-dss"},
          {"aes128-cbc", "arcfour256", "aes128-ctr"}};
}

// group1 stands first here but after curve25519-sha256 in clientKex. By the client's order
// curve25519-sha256 is the first shared method, by the server's it would be group1, so a test can
// tell which order was used.
s::KexInit serverKex() {
  return {{"diffie-hellman-group1-sha1", "curve25519-sha256", "ext-info-s", "kex-strict-s-v00@openssh.com"},
          {"ssh-ed25519"},
          {"aes128-ctr"}};
}

s::Bytes stream(const std::string& banner, const s::KexInit& k) {
  return s::Join({s::Text(banner), s::KexInitPacket(k), s::NewKeysPacket()});
}

// The stream cut into segments at the given offsets, sent in the given
// order (indexes into the cuts; an index may repeat for a retransmission).
void sendCut(sshSide& side, const s::Bytes& bytes, std::vector<size_t> cuts, std::vector<size_t> order,
             uint32_t isn = 1000) {
  // Adding 0 and the total size turns k cuts into k + 1 segments, segment i running from cuts[i]
  // to cuts[i + 1]. Cuts {10, 30} on 50 bytes give 0-10, 10-30 and 30-50. The sequence number
  // follows the offset, so a segment sent late or twice still names its true place.
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(bytes.size());
  if (order.empty())
    for (size_t i = 0; i + 1 < cuts.size(); i++) order.push_back(i);
  for (size_t i : order) {
    util::Bytes piece = util::Bytes(bytes).subspan(cuts[i], cuts[i + 1] - cuts[i]);
    side.segment(isn + uint32_t(cuts[i]), piece);
  }
}

TEST(SshReader, BannerAndKexInitInOneSegment) {
  sshSide side;
  side.segment(1, stream(kBanner, clientKex()));
  EXPECT_EQ(side.banner, "SSH-2.0-OpenSSH_9.6p1 Debian-3");
  EXPECT_TRUE(side.kexSeen);
  EXPECT_EQ(side.lists.kex, clientKex().kex);
  EXPECT_EQ(side.lists.host, clientKex().host);
  EXPECT_EQ(side.lists.ciphers, clientKex().ciphers);
  EXPECT_TRUE(side.newKeys);
  EXPECT_TRUE(side.stopped);
}

TEST(SshReader, SegmentsSplitRepeatedAndOutOfOrder) {
  s::Bytes bytes = stream(kBanner, clientKex());
  std::vector<size_t> every7;
  for (size_t at = 7; at < bytes.size(); at += 7) every7.push_back(at);
  size_t kex = kBanner.size();
  // kex is the offset of the first KEXINIT byte, so a cut at kex - 1 leaves the carriage return in
  // one segment and the line feed in the next. With cuts at kex and kex + 50, segment 0 is the
  // banner, 1 the first 50 bytes of the packet and 2 the rest; the order {0, 1, 1, 2, 1} repeats
  // segment 1 both before and after the packet is complete.
  struct Case {
    const char* name;
    std::vector<size_t> cuts, order;
  } cases[] = {
      {"whole", {}, {}},
      {"seven bytes a segment", every7, {}},
      {"banner split before its line feed", {kex - 1, kex + 20}, {}},
      {"KEXINIT segment retransmitted", {kex, kex + 50}, {0, 1, 1, 2, 1}},
      {"banner retransmitted after the KEXINIT started", {kex, kex + 50}, {0, 1, 0, 2}},
      {"later segment first", {kex, kex + 50}, {0, 2, 1}},
      {"reverse order", {10, kex, kex + 50}, {3, 2, 1, 0}},
  };
  for (const auto& c : cases) {
    sshSide side;
    // A reverse order starts mid-stream; the first segment sets where the
    // stream begins, so begin with the first byte there too.
    if (c.order.size() == 4 && c.order[0] == 3) side.segment(1000, util::Bytes(bytes).first(1));
    sendCut(side, bytes, c.cuts, c.order);
    EXPECT_EQ(side.banner, "SSH-2.0-OpenSSH_9.6p1 Debian-3") << c.name;
    EXPECT_TRUE(side.kexSeen) << c.name;
    EXPECT_EQ(side.lists.kex, clientKex().kex) << c.name;
    EXPECT_TRUE(side.newKeys) << c.name;
  }

  // A repacketised retransmission that overlaps what was read.
  sshSide side;
  side.segment(1000, util::Bytes(bytes).first(kex + 30));
  // This segment starts 30 bytes before the end of what was read, so only the part past that point
  // is new; appending it whole would duplicate the start of the packet.
  side.segment(1000 + uint32_t(kex), util::Bytes(bytes).subspan(kex));
  EXPECT_TRUE(side.kexSeen);
  EXPECT_EQ(side.lists.kex, clientKex().kex);
}

TEST(SshReader, LinesBeforeTheIdentificationLine) {
  s::Bytes kex = s::KexInitPacket(clientKex());
  std::string longBanner = "SSH-2.0-" + std::string(400, 'v');
  // The stored banner leaves out the line ending, including a doubled carriage return, is cut at
  // kMaxBanner and has the escape byte replaced by a question mark. Lines that do not begin with
  // SSH- are passed over, even one of 300 characters.
  struct Case {
    const char* name;
    std::string text;
    std::string banner;
  } cases[] = {
      {"greeting lines", "Welcome\r\nplease wait\r\n" + kBanner, "SSH-2.0-OpenSSH_9.6p1 Debian-3"},
      {"an overlong line without a line feed in sight", std::string(300, 'x') + "\r\n" + kBanner,
       "SSH-2.0-OpenSSH_9.6p1 Debian-3"},
      {"an overlong identification line", longBanner + "\r\n", longBanner.substr(0, ssh::kMaxBanner)},
      {"bare line feeds", "SSH-2.0-dropbear\n", "SSH-2.0-dropbear"},
      {"control characters", "SSH-2.0-\x1b[31mred\r\r\n", "SSH-2.0-?[31mred"},
  };
  for (const auto& c : cases) {
    s::Bytes bytes = s::Join({s::Text(c.text), kex});
    for (size_t step : {bytes.size(), size_t(100), size_t(13)}) {
      sshSide side;
      std::vector<size_t> cuts;
      for (size_t at = step; at < bytes.size(); at += step) cuts.push_back(at);
      sendCut(side, bytes, cuts, {});
      EXPECT_EQ(side.banner, c.banner) << c.name << " step " << step;
      EXPECT_TRUE(side.kexSeen) << c.name << " step " << step;
    }
  }
}

// A line that runs past any identification line and never ends: the
// packets that follow it are still read.
TEST(SshReader, AnOverlongLineWithoutALineFeed) {
  s::KexInit k = clientKex();
  k.kex.front() = "sntrup761x25519-sha512";  // no line feed byte in the packet
  s::Bytes kex = s::KexInitPacket(k);
  // A 0x0a byte inside the packet would end the overlong line by itself, and the test would no
  // longer cover a line without an end; hence the changed first name and this check.
  ASSERT_EQ(std::count(kex.begin(), kex.end(), uint8_t('\n')), 0);
  // The last runs past the bytes tolerated before an identification line.
  for (std::string line : {"SSH-2.0-" + std::string(400, 'v'), std::string(400, 'x'), std::string(10000, 'x')}) {
    for (bool oneSegment : {false, true}) {
      sshSide side;
      s::Bytes text = s::Text(line);
      if (oneSegment) {
        side.segment(1, s::Join({text, kex}));
      } else {
        side.segment(1, text);
        side.segment(1 + uint32_t(text.size()), kex);
      }
      EXPECT_TRUE(side.kexSeen) << line.substr(0, 9) << " one segment " << oneSegment;
      EXPECT_EQ(side.lists.kex, k.kex) << line.substr(0, 9) << " one segment " << oneSegment;
      EXPECT_EQ(side.banner, line.starts_with("SSH-") ? line.substr(0, ssh::kMaxBanner) : "");
    }
  }
}

TEST(SshReader, AKexInitWithoutABannerBeforeIt) {
  // The capture joined after the identification line.
  s::Bytes bytes = s::Join({s::KexInitPacket(clientKex()), s::NewKeysPacket()});
  // With five-byte segments the first one ends after the packet length and padding length, before
  // the message type, so the start of a KEXINIT has to be recognised across segments.
  for (size_t step : {bytes.size(), size_t(5)}) {
    sshSide side;
    std::vector<size_t> cuts;
    for (size_t at = step; at < bytes.size(); at += step) cuts.push_back(at);
    sendCut(side, bytes, cuts, {});
    EXPECT_TRUE(side.banner.empty());
    EXPECT_TRUE(side.kexSeen) << step;
    EXPECT_EQ(side.lists.kex, clientKex().kex) << step;
  }
}

TEST(SshReader, NothingIsReadAfterNewKeys) {
  s::KexInit second = serverKex();
  // The second KEXINIT has different lists, so lists.kex shows which one was kept. On a real
  // connection the bytes after NEWKEYS are encrypted, and ones that happen to look like a KEXINIT
  // must not be parsed.
  s::Bytes bytes = s::Join({s::Text(kBanner), s::KexInitPacket(clientKex()), s::NewKeysPacket(),
                            s::KexInitPacket(second), s::Bytes(5000, 0x9c)});
  sshSide side;
  side.segment(1, bytes);
  EXPECT_EQ(side.lists.kex, clientKex().kex);
  EXPECT_TRUE(side.stopped);
  // Later segments are taken and ignored.
  side.segment(1 + uint32_t(bytes.size()), s::KexInitPacket(second));
  EXPECT_EQ(side.lists.kex, clientKex().kex);

  // Before NEWKEYS a later KEXINIT replaces the lists.
  sshSide again;
  again.segment(1, s::Join({s::Text(kBanner), s::KexInitPacket(clientKex()), s::KexInitPacket(second)}));
  EXPECT_EQ(again.lists.kex, second.kex);
  EXPECT_FALSE(again.stopped);
}

// Captures taken with segmentation offload hold payloads far larger than a
// segment.
TEST(SshReader, PayloadsLargerThanTheBuffer) {
  // In the first row each packet fits and only the sum is too large, so room must be regained as
  // packets are consumed. In the second the packet itself never fits, so its bytes have to be
  // counted and skipped to find where the KEXINIT starts.
  struct Case {
    const char* name;
    s::Bytes bytes;
  } cases[] = {
      {"packets that fit, more than the buffer in all",
       s::Join({s::Text(kBanner), s::IgnorePacket(5000), s::IgnorePacket(5000), s::KexInitPacket(clientKex())})},
      {"a packet larger than the buffer",
       s::Join({s::Text(kBanner), s::IgnorePacket(20000), s::KexInitPacket(clientKex())})},
  };
  for (const auto& c : cases) {
    for (size_t step : {c.bytes.size(), size_t(1448)}) {
      sshSide side;
      std::vector<size_t> cuts;
      for (size_t at = step; at < c.bytes.size(); at += step) cuts.push_back(at);
      sendCut(side, c.bytes, cuts, {});
      EXPECT_TRUE(side.kexSeen) << c.name << " step " << step;
      EXPECT_EQ(side.lists.kex, clientKex().kex) << c.name << " step " << step;
    }
  }
}

TEST(SshReader, MalformedPackets) {
  s::Bytes kexPayload = s::KexInitPayload(clientKex());
  auto withLength = [](uint32_t len) { return s::Bytes{uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len), 4, 0, 0, 0}; };
  // A KEXINIT whose host-key list announces more bytes than there are.
  s::Bytes overrun(kexPayload.begin(), kexPayload.begin() + 17);
  // The 17 bytes kept so far are the message type and the 16-byte cookie. The first list has
  // length 4 and reads a,bc; the second announces 0x1000 = 4096 bytes and has one.
  overrun.insert(overrun.end(), {0, 0, 0, 4, 'a', ',', 'b', 'c', 0, 0, 0x10, 0, 'x'});
  // A bad packet length stops the side, since the start of the next packet can no longer be found.
  // A bad padding length does not: length 8 with padding 8 leaves 8 - 1 - 8 = -1 bytes of payload,
  // but the boundary still holds and the KEXINIT behind it is read. A malformed KEXINIT body is
  // ignored without stopping the side.
  struct Case {
    const char* name;
    s::Bytes packets;
    bool kexSeen, stopped;
  } cases[] = {
      {"length zero", s::Join({withLength(0), s::KexInitPacket(clientKex())}), false, true},
      {"length past any real packet", s::Join({withLength(35001), s::KexInitPacket(clientKex())}), false, true},
      {"padding as long as the packet", s::Join({s::Bytes{0, 0, 0, 8, 8, 1, 2, 3, 4, 5, 6, 7}, s::KexInitPacket(clientKex())}),
       true, false},
      {"padding under four bytes", s::Join({s::Packet({2, 0, 0, 0, 0}, 3), s::KexInitPacket(clientKex())}), true, false},
      {"name-list overrun", s::Packet(overrun), false, false},
      {"KEXINIT without lists", s::Packet(s::Bytes(kexPayload.begin(), kexPayload.begin() + 17)), false, false},
  };
  for (const auto& c : cases) {
    sshSide side;
    side.segment(1, s::Join({s::Text(kBanner), c.packets}));
    EXPECT_EQ(side.kexSeen, c.kexSeen) << c.name;
    EXPECT_EQ(side.stopped, c.stopped) << c.name;
    // The overrun row has one readable list before the broken one. None of it may remain, so that
    // a failed KEXINIT is not half applied.
    if (!c.kexSeen) {
      EXPECT_TRUE(side.lists.kex.empty()) << c.name;
    }
  }

  ssh::KexInit k;
  // The length 9 covers a,,b,cd,, and the empty names between and after the commas are dropped.
  // Input that ends after the first list is accepted and leaves the host list empty, but three
  // bytes cannot hold even one list length.
  s::Bytes one = {0, 0, 0, 9, 'a', ',', ',', 'b', ',', 'c', 'd', ',', ','};
  ASSERT_TRUE(ssh::readNameLists(one, k));
  EXPECT_EQ(k.kex, (std::vector<std::string>{"a", "b", "cd"}));
  EXPECT_TRUE(k.host.empty());
  EXPECT_FALSE(ssh::readNameLists(s::Bytes{0, 0, 0}, k));
}

// Frames of one connection, each direction with its own sequence numbers.
struct Conn {
  std::string cIP = "10.0.0.1", sIP = "10.0.0.2";
  uint16_t cPort = 40000, sPort = 22;
  uint32_t cSeq = 100, sSeq = 9000;
  // Each call uses the current sequence number and then moves it past the payload, so frames must
  // be built in stream order, and a retransmission is made by winding cSeq back first. server()
  // does the same with its own counter.
  PacketBuilder client(const s::Bytes& b) {
    auto p = Eth().IPv4(cIP, sIP).TCP(cPort, sPort).Seq(cSeq).Flags(decode::kACK | decode::kPSH).Payload(b);
    cSeq += uint32_t(b.size());
    return p;
  }
  PacketBuilder server(const s::Bytes& b) {
    auto p = Eth().IPv4(sIP, cIP).TCP(sPort, cPort).Seq(sSeq).Flags(decode::kACK | decode::kPSH).Payload(b);
    sSeq += uint32_t(b.size());
    return p;
  }
};

// Hands frames to the SSH hooks directly, as the TCP payload dispatch does.
struct SshFeed {
  acc a{[] {
    Options o;
    o.Redact = false;
    return o;
  }()};
  phase1 p;
  uint64_t n = 0;
  void send(const PacketBuilder& b) {
    pcapio::Packet pk = b.Packet();
    decode::Frame f = decode::Decode(pk);
    // Raised before use, so frame numbers and times start at 1. The p.see call has to come before
    // the gate below, because hasSSH looks the connection up by the key kept for the current
    // frame.
    n++;
    // A new frame: the per-frame direction key is built afresh.
    p.see(a, n, harness::at(n), decode::Frame{});
    if (seeSSHWanted(f)) seeSSH(p, a, n, harness::at(n), f.Payload, f);
  }
  // A frame passes if its payload begins with SSH- or its connection already has a record. A
  // connection can therefore only start with a banner, and text sent before that is not read. The
  // size test protects first(4) on short payloads.
  bool seeSSHWanted(const decode::Frame& f) {
    bool banner = f.Payload.size() >= 4 && util::asText(f.Payload.first(4)) == "SSH-";
    return !f.Payload.empty() && (banner || hasSSH(p, f));
  }
  std::vector<model::Finding> findings() { return sshFindings(p, a); }
};

std::vector<std::string> verdicts(const std::vector<model::Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.Severity + " " + f.Subject.IP);
  return out;
}

TEST(SshConnections, ServerSpeaksFirstAndTheClientsListDecides) {
  Conn c;
  SshFeed feed;
  feed.send(c.server(s::Text("SSH-2.0-OpenSSH_9.6\r\n")));
  feed.send(c.client(s::Text("SSH-2.0-PuTTY_0.80\r\n")));
  feed.send(c.server(s::KexInitPacket(serverKex())));
  s::Bytes kex = s::KexInitPacket(clientKex());
  // The client's KEXINIT in two segments, the first one retransmitted.
  feed.send(c.client(s::Bytes(kex.begin(), kex.begin() + 100)));
  c.cSeq -= 100;
  feed.send(c.client(s::Bytes(kex.begin(), kex.begin() + 100)));
  feed.send(c.client(s::Bytes(kex.begin() + 100, kex.end())));
  feed.send(c.client(s::NewKeysPacket()));
  feed.send(c.server(s::NewKeysPacket()));

  // The client lists curve25519-sha256 before diffie-hellman-group1-sha1, so
  // group1 is offered and not negotiated, although the server (who spoke
  // first) lists it first.
  EXPECT_EQ(verdicts(feed.findings()),
            (std::vector<std::string>{"Low 10.0.0.2", "Info 10.0.0.2", "Low 10.0.0.1", "Medium 10.0.0.1",
                                      "Medium 10.0.0.1", "High 10.0.0.1", "Info 10.0.0.1"}));
  // The side that spoke first is reported first: the server's group1 and its note, then the
  // client's group1, ssh-dss, aes128-cbc, arcfour256 and its note. Index 2 is thus the client's
  // group1 entry.
  auto fs = feed.findings();
  EXPECT_EQ(fs[0].Subject.IP, "10.0.0.2");
  EXPECT_EQ(fs[0].Verdict.substr(0, 46), "10.0.0.2 offers diffie-hellman-group1-sha1. RF");
  EXPECT_EQ(fs[2].Subject.IP, "10.0.0.1");
  EXPECT_EQ(fs[2].Verdict.substr(0, 44), "10.0.0.1 offers diffie-hellman-group1-sha1. ");
  EXPECT_FALSE(fs[2].Values.at("negotiated").asBool());
}

TEST(SshConnections, WhichSideIsTheClient) {
  // group1 is first in a's list, curve25519 first in b's: the client's list
  // decides which one is negotiated.
  s::KexInit aKex = {{"diffie-hellman-group1-sha1", "curve25519-sha256"}, {}, {}};
  s::KexInit bKex = {{"curve25519-sha256", "diffie-hellman-group1-sha1"}, {}, {}};
  // group1Negotiated is true exactly when side a is the client. The rows show the precedence: a
  // mark in the key-exchange list outweighs the port, as with a marked client on port 22; port 22
  // decides next; without either, the side that spoke first is the client. A server mark on one
  // side is enough to make the other the client.
  struct Case {
    const char* name;
    std::string aMark, bMark;
    uint16_t aPort, bPort;
    bool group1Negotiated;
  } cases[] = {
      {"b marks itself a client", "ext-info-s", "ext-info-c", 22, 40000, false},
      {"b says strict client", "", "kex-strict-c-v00@openssh.com", 40000, 2222, false},
      {"a marks itself a client", "ext-info-c", "ext-info-s", 22, 40000, true},
      {"no marks, b on port 22", "", "", 40000, 22, true},
      {"no marks, a on port 22", "", "", 22, 40000, false},
      {"no marks, no port 22: the first to speak", "", "", 2222, 40000, true},
      // A client that sends no marks (ssh-keyscan, libssh2) to a server that
      // spoke first on another port than 22.
      {"only a marks itself a server", "kex-strict-s-v00@openssh.com", "", 2222, 40000, false},
      {"only b marks itself a server", "", "ext-info-s", 40000, 2222, true},
  };
  for (const auto& cs : cases) {
    s::KexInit ak = aKex, bk = bKex;
    if (!cs.aMark.empty()) ak.kex.push_back(cs.aMark);
    if (!cs.bMark.empty()) bk.kex.push_back(cs.bMark);
    Conn c;
    c.cPort = cs.aPort;
    c.sPort = cs.bPort;
    SshFeed feed;
    // client() and server() only stand for sides a and b here. Side a speaks first in each row, so
    // the rows where b is the client also show that speaking first was outweighed.
    feed.send(c.client(stream("SSH-2.0-a\r\n", ak)));
    feed.send(c.server(stream("SSH-2.0-b\r\n", bk)));
    auto fs = feed.findings();
    ASSERT_EQ(fs.size(), 4u) << cs.name;  // group1 and the note, per side
    for (int i : {0, 2}) {
      EXPECT_EQ(fs[i].Values.at("negotiated").asBool(), cs.group1Negotiated) << cs.name;
      EXPECT_EQ(fs[i].Severity, cs.group1Negotiated ? "High" : "Low") << cs.name;
      EXPECT_NE(fs[i].Verdict.find(cs.group1Negotiated ? " negotiated " : " offers "), std::string::npos) << cs.name;
    }
  }
}

TEST(SshConnections, LoopbackSidesAndConnectionsByPort) {
  SshFeed feed;
  // Both sides share one address, so the ports separate the directions, and the changing client
  // port separates the two connections.
  for (uint16_t port : {40000, 40001}) {
    Conn c;
    c.cIP = c.sIP = "127.0.0.1";
    c.cPort = port;
    feed.send(c.client(stream("SSH-1.99-old\r\n", {{"curve25519-sha256"}, {}, {}})));
    feed.send(c.server(stream("SSH-2.0-new\r\n", {{"curve25519-sha256"}, {}, {}})));
  }
  auto fs = feed.findings();
  // Per connection: the client's SSH-1 banner and each side's note.
  ASSERT_EQ(fs.size(), 6u);
  for (size_t i : {0, 3}) {
    EXPECT_EQ(fs[i].Type, "crypto-ssh");
    EXPECT_EQ(fs[i].Severity, "Critical");
    EXPECT_EQ(fs[i].Values.at("banner").asString(), "SSH-1.99-old");
    EXPECT_EQ(fs[i + 1].Type, "crypto-ssh-pq");
    EXPECT_EQ(fs[i + 2].Type, "crypto-ssh-pq");
  }
}

TEST(SshConnections, FindingsOfOneSide) {
  Conn c;
  SshFeed feed;
  feed.send(c.client(stream("SSH-1.99-OpenSSH_3.9\r\n", clientKex())));
  feed.send(c.server(s::Text("SSH-2.0-OpenSSH_9.6\r\n")));
  auto fs = feed.findings();
  // Two parallel lists, where an empty string stands for a finding without an algorithm: the
  // banner and the post-quantum note. group1 stays Low because the server sent no list, so nothing
  // was negotiated.
  std::vector<std::string> types, algs;
  for (const auto& f : fs) {
    types.push_back(f.Type + "/" + f.Severity);
    algs.push_back(f.Values.contains("algorithm") ? f.Values.at("algorithm").asString() : "");
  }
  // The server's side was seen but sent no KEXINIT: no note for it.
  EXPECT_EQ(types, (std::vector<std::string>{"crypto-ssh/Critical", "crypto-ssh/Low", "crypto-ssh/Medium",
                                             "crypto-ssh/Medium", "crypto-ssh/High", "crypto-ssh-pq/Info"}));
  EXPECT_EQ(algs, (std::vector<std::string>{"", "diffie-hellman-group1-sha1", "ssh-dss", "aes128-cbc", "arcfour256", ""}));
  EXPECT_EQ(fs[0].Verdict,
            "10.0.0.1 sent an SSH-1 banner (SSH-1.99-OpenSSH_3.9). No RFC is cited for the SSH-1 banner in this build.");
  EXPECT_EQ(fs[0].Filters, (std::vector<std::string>{"ssh.protocol"}));
  EXPECT_TRUE(fs[0].Limits.empty());
  EXPECT_EQ(fs[1].Values.at("citation").asString().substr(0, 10), "RFC 9142, ");
  EXPECT_FALSE(fs[2].Values.contains("citation"));
  EXPECT_EQ(fs[3].Verdict, "10.0.0.1 offers aes128-cbc. CBC cipher. No SSH CBC RFC is cited in this build.");
  EXPECT_EQ(fs[4].Values.at("citation").asString().substr(0, 10), "RFC 8758, ");
  EXPECT_EQ(fs[4].Limits.size(), 1u);
  EXPECT_EQ(fs[4].Module, "crypto");

  const auto& pq = fs[5];
  EXPECT_TRUE(pq.Values.at("pq_hybrid").asBool());
  EXPECT_EQ(pq.Values.at("pq_algorithms"), model::Value(std::vector<std::string>{"sntrup761x25519-sha512@openssh.com"}));
  EXPECT_EQ(pq.Values.at("kex_algorithms"), model::Value(clientKex().kex));
  EXPECT_EQ(pq.Verdict, "10.0.0.1 post-quantum hybrid KEX supported (sntrup761x25519-sha512@openssh.com).");
  EXPECT_EQ(pq.HowSpotted, "The SSH KEXINIT key-exchange list included a hybrid post-quantum algorithm.");

  SshFeed none;
  Conn d;
  none.send(d.client(stream("SSH-2.0-x\r\n", {{"curve25519-sha256"}, {}, {}})));
  auto absent = none.findings();
  ASSERT_EQ(absent.size(), 1u);
  EXPECT_FALSE(absent[0].Values.at("pq_hybrid").asBool());
  EXPECT_EQ(absent[0].Values.at("pq_algorithms"), model::Value(std::vector<std::string>{}));
  EXPECT_NE(absent[0].Verdict.find("supported: absent."), std::string::npos);
}

TEST(SshConnections, EvidenceKeepsTheFirstFramesAndTheLastTime) {
  Conn c;
  SshFeed feed;
  feed.send(c.client(stream(kBanner, clientKex())));
  // NEWKEYS was in the first frame, so the payloads that follow are no longer parsed, yet their
  // frames still move Last: 1 + 40 frames end at at(41). The list of frames stops at eight.
  for (int i = 0; i < 40; i++) feed.send(c.client(s::Bytes(1400, uint8_t(i))));  // ciphertext of a long copy
  auto fs = feed.findings();
  ASSERT_FALSE(fs.empty());
  ASSERT_TRUE(fs[0].Evidence);
  EXPECT_EQ(fs[0].Evidence->Frames, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(fs[0].Evidence->First, util::RFC3339Nano(harness::at(1)));
  EXPECT_EQ(fs[0].Evidence->Last, util::RFC3339Nano(harness::at(41)));
}

TEST(SshConnections, PortsUsedAgainByALaterConnection) {
  Conn c;
  SshFeed feed;
  s::Bytes firstBanner = s::Text("SSH-2.0-old\r\n");
  feed.send(c.client(s::Join({firstBanner, s::KexInitPacket(clientKex()), s::NewKeysPacket()})));
  feed.send(c.server(stream("SSH-2.0-server\r\n", serverKex())));
  for (int i = 0; i < 5; i++) feed.send(c.client(s::Bytes(1400, 0x77)));
  // A retransmission of the first banner belongs to the first connection.
  Conn again = c;
  // 100 is the sequence number Conn starts with, so this banner repeats bytes read long before. A
  // banner alone must not reset the record; its sequence number has to show that it is new.
  again.cSeq = 100;
  feed.send(again.client(firstBanner));
  size_t before = feed.findings().size();
  EXPECT_EQ(before, 7u);

  // The same ports, new initial sequence numbers; the server speaks first.
  Conn later;
  later.cSeq = 0x90000000;
  later.sSeq = 0x10000000;
  // This banner lies far from the old sequence numbers, so the record starts anew and the seven
  // earlier findings disappear. The client's banner that follows has to join the new record
  // instead of replacing it again, or the server's note would be lost.
  feed.send(later.server(stream("SSH-2.0-server\r\n", {{"curve25519-sha256"}, {"ssh-ed25519"}, {"aes128-ctr"}})));
  feed.send(later.client(stream("SSH-2.0-new\r\n", {{"mlkem768x25519-sha256", "curve25519-sha256"}, {}, {}})));
  auto fs = feed.findings();
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].Subject.IP, "10.0.0.2");
  EXPECT_FALSE(fs[0].Values.at("pq_hybrid").asBool());
  EXPECT_EQ(fs[1].Subject.IP, "10.0.0.1");
  EXPECT_TRUE(fs[1].Values.at("pq_hybrid").asBool());
}

TEST(SshConnections, AServerThatWritesBeforeItsBannerWhileAnotherConnectionIsKnown) {
  SshFeed feed;
  Conn other;
  other.cIP = "10.0.0.9";
  feed.send(other.client(s::Text(kBanner)));
  // Before its banner the server's direction has no record; once the banner
  // made one, its KEXINIT is read as the first one was not.
  Conn c;
  feed.send(c.server(s::Text("Welcome\r\n")));
  // The greeting took 9 bytes, so this banner has sequence number 9009. The record begins here,
  // and the side must take its start from this segment instead of waiting for earlier bytes.
  feed.send(c.server(s::Text("SSH-2.0-OpenSSH_9.6\r\n")));
  feed.send(c.client(s::Text("SSH-2.0-PuTTY_0.80\r\n")));
  feed.send(c.server(s::KexInitPacket(serverKex())));
  std::vector<std::string> fromServer;
  for (const auto& f : feed.findings())
    if (f.Subject.IP == "10.0.0.2") fromServer.push_back(f.Type + "/" + f.Severity);
  EXPECT_EQ(fromServer, (std::vector<std::string>{"crypto-ssh/Low", "crypto-ssh-pq/Info"}));
}

TEST(SshConnections, TheTableIsCapped) {
  SshFeed feed;
  for (int i = 0; i <= 2000; i++) {
    Conn c;
    c.cIP = "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    feed.send(c.client(s::Text(kBanner)));
  }
  EXPECT_TRUE(feed.p.capped);
  Conn last;
  last.cIP = "10.2.8.1";  // the 2001st
  pcapio::Packet pk = last.server(s::Text(kBanner)).Packet();
  decode::Frame f = decode::Decode(pk);
  // hasSSH is asked directly here, so the per-frame key must be renewed as send does; otherwise a
  // lookup could answer for the frame before it.
  feed.p.see(feed.a, 9999, harness::at(9999), decode::Frame{});
  EXPECT_FALSE(hasSSH(feed.p, f));
  Conn first;
  first.cIP = "10.2.0.1";
  pcapio::Packet pk1 = first.server(s::Text(kBanner)).Packet();
  decode::Frame f1 = decode::Decode(pk1);
  feed.p.see(feed.a, 10000, harness::at(10000), decode::Frame{});
  EXPECT_TRUE(hasSSH(feed.p, f1)) << "the reverse direction of a known connection";
  EXPECT_EQ(feed.findings().size(), 0u) << "banners without KEXINITs say nothing";
}

}  // namespace
}  // namespace tarnwick::analyze
