#include "analyze/modules/health.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/document.hpp"
#include "analyze/engine.hpp"
#include "../memory_captures.hpp"
#include "support/capture_writer.hpp"
#include "support/cli_runner.hpp"
#include "support/packet_builder.hpp"
#include "support/tcp_session.hpp"
#include "support/tempdir.hpp"

namespace tarnwick::analyze {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Client;
using testing::Eth;
using testing::PacketBuilder;
using testing::RawIP;
using testing::Server;
using testing::TCPSession;
using testing::TCPSessionOptions;

Options optionsFor(const std::string& pcap, std::vector<std::string> modules = {}) {
  Options o = memoryCaptures({{"a.pcap", pcap}});
  o.Modules = std::move(modules);
  o.Redact = false;
  return o;
}

model::Document analyzed(const TCPSession& s, std::vector<std::string> modules = {"health", "capture"}) {
  auto doc = analyze::Run(optionsFor(s.Pcap(), std::move(modules)));
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : model::Document{};
}

std::vector<model::Finding> ofType(const model::Document& d, std::string_view type) {
  std::vector<model::Finding> out;
  for (const auto& f : d.Findings)
    if (f.Type == type) out.push_back(f);
  return out;
}

bool has(const model::Document& d, std::string_view type) { return !ofType(d, type).empty(); }

// The accumulator after the session's frames, for the facts the findings
// are judged from.
struct Pass {
  std::unique_ptr<acc> a;
  const hflow& only() const {
    const auto& conns = a->phase->find<healthState>()->conns;
    EXPECT_EQ(conns.size(), 1u);
    return conns.begin()->second;
  }
};

Pass pass(const TCPSession& s) {
  std::vector<std::string> warnings;
  auto a = runPass(optionsFor(s.Pcap(), {"health", "capture", "gaming"}), warnings);
  EXPECT_TRUE(a.has_value());
  return Pass{std::move(*a)};
}

// A short exchange in both directions after the handshake: the server's
// frames are the SYN-ACK and two data segments.
TCPSession exchange(TCPSessionOptions o = {}) {
  TCPSession s(o);
  s.Handshake().Data(Client, 100).Data(Server, 200).Ack(Client).Data(Client, 100).Data(Server, 200).Ack(Client);
  return s;
}

TEST(HealthResets, InjectedByTTLOrIPIDButNotAfterANormalClose) {
  using Change = TCPSession::Change;
  struct Case {
    const char* name;
    uint16_t serverIPID;  // the server's three frames carry this and the next two
    Change rst;
    bool injected;
    bool closeFirst = false;
    bool dataAfter = false;
    bool senderClosed = false;  // the server sent its FIN, then the client data
  };
  auto ttl = [](uint8_t t) -> Change { return [t](PacketBuilder b) { return b.TTL(t); }; };
  auto id = [](uint16_t i) -> Change { return [i](PacketBuilder b) { return b.ID(i); }; };
  std::vector<Case> cases = {
      {"matching reset", 100, {}, false},
      {"TTL 7 below the flow's", 100, ttl(57), true},
      {"TTL one below", 100, ttl(63), false},
      {"IP ID next", 100, id(103), false},
      {"IP ID far away", 100, id(5000), true},
      {"IP ID a few ahead", 100, id(110), false},
      {"IP ID a few behind", 100, id(97), false},
      {"IP ID past the wrap", 65531, id(2), false},
      {"IP ID far from the wrap", 65531, id(40000), true},
      {"IP ID 0 of a socket already closed", 100, id(0), false},
      {"after both FINs", 100, ttl(30), false, true},
      {"sender goes on with data", 100, {}, true, false, true},
      // A host that closed its side answers further data with resets from
      // a counter of no connection: Linux does so.
      {"IP ID far away from a sender that had closed", 100, id(5000), false, false, false, true},
      {"TTL 7 below from a sender that had closed", 100, ttl(57), true, false, false, true},
  };
  for (const auto& c : cases) {
    TCPSession s = exchange({.serverTTL = 64, .serverIPID = c.serverIPID});
    if (c.closeFirst) s.Fin(Client).Fin(Server);
    if (c.senderClosed) s.Fin(Server).Data(Client, 100);
    s.Rst(Server, c.rst);
    if (c.dataAfter) s.Data(Server, 100);
    auto doc = analyzed(s);
    EXPECT_EQ(has(doc, "health-injected-rst"), c.injected) << c.name;
  }
}

// A client that closes with a reset and opens again from the same port:
// each connection's reset matches that connection's packets, though the
// first was followed by data and the IP IDs jumped between the two.
TEST(HealthResets, APortReusedAfterAResetStartsAfresh) {
  TCPSession s;
  s.Handshake().Data(Client, 3000).Ack(Server).Data(Server, 3000).Ack(Client).Rst(Client);
  s.IPID(Client, 40000).IPID(Server, 9);
  s.Segment(Client, decode::kSYN, 777777, 0, 0);
  s.Segment(Server, decode::kSYN | decode::kACK, 888888, 777778, 0);
  s.Segment(Client, decode::kACK, 777778, 888889, 0);
  s.Segment(Client, decode::kACK, 777778, 888889, 1000);
  s.Segment(Server, decode::kACK, 888889, 778778, 0);
  s.Rst(Client);
  EXPECT_FALSE(has(analyzed(s), "health-injected-rst"));

  // An injected reset on the new connection is still told apart.
  s.Segment(Client, decode::kSYN, 999999, 0, 0);
  s.Segment(Server, decode::kSYN | decode::kACK, 111111, 1000000, 0);
  s.Segment(Client, decode::kACK, 1000000, 111112, 0);
  s.Segment(Client, decode::kACK, 1000000, 111112, 100);
  s.Rst(Client, [](PacketBuilder b) { return b.ID(20000); });
  EXPECT_TRUE(has(analyzed(s), "health-injected-rst"));
}

TEST(HealthResets, FindingNamesTheResetFrameAndItsValues) {
  TCPSession s = exchange({.serverTTL = 64});
  s.Rst(Server, [](PacketBuilder b) { return b.TTL(50).Window(0); });
  auto doc = analyzed(s);
  auto f = ofType(doc, "health-injected-rst");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Severity, "High");
  EXPECT_EQ(f[0].Subject.IP, "10.0.0.1");
  EXPECT_EQ(f[0].Verdict,
            "10.0.0.1 received a TCP reset whose TTL, IP ID, or sequence does not match the rest of that flow.");
  EXPECT_EQ(f[0].Values.at("rst_ttl"), model::Value(50));
  EXPECT_EQ(f[0].Values.at("rst_window"), model::Value(0));
  ASSERT_TRUE(f[0].Evidence);
  // The first eight frames of the connection, then the reset (frame 10).
  EXPECT_EQ(f[0].Evidence->Frames.size(), 9u);
  EXPECT_EQ(f[0].Evidence->Frames.back(), 10u);
  EXPECT_EQ(f[0].Filters, std::vector<std::string>{"tcp.flags.reset == 1"});
  EXPECT_EQ(f[0].WhatToDo,
            "Check the firewall or IPS on the path. An injected reset is not a failure of the server you connected to.");
  EXPECT_THAT(f[0].HowSpotted, HasSubstr("most recent packets"));
}

// The start of a TCP segment from src to dst as an unreachable quotes it:
// the IPv4 header and the 8 bytes after it, which hold the ports.
std::vector<uint8_t> unreachableQuoting(const std::string& src, const std::string& dst, uint16_t srcPort = 40000,
                                        uint16_t dstPort = 80) {
  auto quoted = RawIP().IPv4(src, dst).TCP(srcPort, dstPort).Build();
  quoted.resize(28);
  // The ICMP header's 4 unused bytes, then the quoted datagram's start.
  std::vector<uint8_t> rest(4 + quoted.size(), 0);
  std::copy(quoted.begin(), quoted.end(), rest.begin() + 4);
  return rest;
}

TEST(HealthIdle, QuietGapThenResetUnreachableOrNewHandshake) {
  enum Next {
    Reset,
    NewSyn,
    NewSynAfterClose,
    SynRetry,
    Unreachable,
    OtherUnreachable,
    OtherPortUnreachable,
    OtherPortHostUnreachable,
    UnreachableWithoutPorts
  };
  struct Case {
    const char* name;
    double quietMs;
    Next next;
    bool idle;
  };
  std::vector<Case> cases = {
      {"reset after 45 s", 45000, Reset, true},
      {"reset after 20 s", 20000, Reset, false},
      {"reset after 6 min", 360000, Reset, false},
      {"reset after exactly 300 s", 300000, Reset, true},
      {"new handshake after 45 s", 45000, NewSyn, true},
      {"the port used again 45 s after a clean close", 45000, NewSynAfterClose, false},
      {"a SYN resent 32 s after an unanswered one", 32000, SynRetry, false},
      {"unreachable after 45 s", 45000, Unreachable, true},
      {"unreachable after 20 s", 20000, Unreachable, false},
      {"unreachable for other hosts", 45000, OtherUnreachable, false},
      // A port unreachable names one port; a host unreachable, or a port
      // unreachable that quotes no ports, the whole host.
      {"port unreachable for another port of the two hosts", 45000, OtherPortUnreachable, false},
      {"host unreachable quoting another port of the two hosts", 45000, OtherPortHostUnreachable, true},
      {"port unreachable that quotes no ports", 45000, UnreachableWithoutPorts, true},
  };
  for (const auto& c : cases) {
    TCPSession s;
    if (c.next == SynRetry)
      s.Syn().Wait(15000).Segment(Client, decode::kSYN, 1000, 0, 0);
    else
      s.Handshake().Data(Client, 100).Data(Server, 200);
    if (c.next == NewSynAfterClose) s.Fin(Client).Fin(Server).Ack(Client);
    s.Wait(c.quietMs - 1);  // each frame already moves the clock 1 ms
    auto icmp = [&](const char* src, const char* dst, uint16_t srcPort, uint16_t dstPort, uint8_t code = 3,
                    size_t keep = SIZE_MAX) {
      auto quote = unreachableQuoting(src, dst, srcPort, dstPort);
      quote.resize(std::min(quote.size(), keep));
      s.Frame(Eth().IPv4("192.0.2.1", "10.0.0.1").ICMP(3, code).Payload(quote));
    };
    switch (c.next) {
      case Reset: s.Rst(Server); break;
      case NewSyn: s.Segment(Client, decode::kSYN, 1000, 0, 0); break;
      case NewSynAfterClose: s.Segment(Client, decode::kSYN, 90000, 0, 0); break;
      case SynRetry: s.Segment(Client, decode::kSYN, 1000, 0, 0); break;
      case Unreachable: icmp("10.0.0.2", "10.0.0.1", 80, 40000); break;
      case OtherUnreachable: icmp("10.0.0.9", "10.0.0.1", 80, 40000); break;
      case OtherPortUnreachable: icmp("10.0.0.1", "10.0.0.2", 40001, 80); break;
      case OtherPortHostUnreachable: icmp("10.0.0.1", "10.0.0.2", 40001, 80, 1); break;
      case UnreachableWithoutPorts: icmp("10.0.0.1", "10.0.0.2", 40001, 80, 3, 4 + 20); break;
    }
    auto doc = analyzed(s);
    auto f = ofType(doc, "health-idle-timeout");
    ASSERT_EQ(f.size(), c.idle ? 1u : 0u) << c.name;
    if (c.next == Unreachable && c.idle) {
      ASSERT_TRUE(f[0].Evidence);
      EXPECT_THAT(f[0].Evidence->Frames, ::testing::Contains(s.Packets().size())) << c.name;
    }
  }
}

TEST(HealthIdle, UnreachableMarksEveryConnectionBetweenTheTwoHosts) {
  TCPSession one, two({.clientPort = 40001});
  one.Handshake().Data(Client, 100);
  two.Handshake().Data(Client, 100);
  testing::PcapWriter w;
  for (const auto& p : one.Packets()) w.Add(p.TS, p.Data);
  for (const auto& p : two.Packets()) w.Add(p.TS, p.Data);
  w.Add(two.Now().Add(std::chrono::seconds(60)),
        Eth().IPv4("192.0.2.1", "10.0.0.1").ICMP(3, 1).Payload(unreachableQuoting("10.0.0.1", "10.0.0.2")).Build());
  auto doc = analyze::Run(optionsFor(w.Bytes(), {"health"}));
  ASSERT_TRUE(doc);
  EXPECT_EQ(ofType(*doc, "health-idle-timeout").size(), 2u);
}

TEST(HealthResends, SpuriousAgainstRealLoss) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<void(TCPSession&)> build;
    int64_t spurious, realLoss;
  };
  // The server's data is acknowledged 50 ms later: the connection's round
  // trip.  Then segment [x, x+1000) is sent and resent.
  auto withRTT = [](TCPSession& s) { s.Handshake().Data(Server, 1000).Wait(49).Ack(Client); };
  std::vector<Case> cases = {
      {"resend of acknowledged bytes",
       [&](TCPSession& s) {
         withRTT(s);
         s.Resend(Server, s.Next(Server) - 1000, 1000);
       },
       1, 0},
      {"unacknowledged resend 10 ms after the last new data",
       [&](TCPSession& s) {
         withRTT(s);
         s.Data(Server, 1000).Wait(10);
         s.Resend(Server, s.Next(Server) - 1000, 1000);
       },
       1, 0},
      {"unacknowledged resend 200 ms after the last new data",
       [&](TCPSession& s) {
         withRTT(s);
         s.Data(Server, 1000).Wait(200);
         s.Resend(Server, s.Next(Server) - 1000, 1000);
       },
       0, 1},
      {"resend during recovery, just after new data, of bytes sent a round trip before",
       [&](TCPSession& s) {
         withRTT(s);
         s.Data(Server, 1000).Skip(Server, 1000);
         uint32_t lost = s.Next(Server) - 1000;
         for (int i = 0; i < 20; i++) s.Data(Server, 1000);
         s.Wait(60).Data(Server, 1000);
         s.Resend(Server, lost, 1000);
       },
       0, 1},
      {"resend of bytes sent within the round trip, new data after them",
       [&](TCPSession& s) {
         withRTT(s);
         s.Data(Server, 1000).Wait(5).Data(Server, 1000);
         s.Resend(Server, s.Next(Server) - 2000, 1000);
       },
       1, 0},
      {"resend without a round-trip sample",
       [&](TCPSession& s) {
         s.Handshake().Data(Server, 1000).Wait(200);
         s.Resend(Server, s.Next(Server) - 1000, 1000);
       },
       0, 1},
      {"D-SACK below the ACK",
       [&](TCPSession& s) {
         withRTT(s);
         uint32_t ack = s.Next(Server);
         s.AckAt(Client, ack, [&](PacketBuilder b) { return b.SACK({{ack - 1000, ack}}); });
       },
       1, 0},
      {"a late resend that the receiver then reports twice",
       [&](TCPSession& s) {
         withRTT(s);
         s.Data(Server, 1000).Wait(200);
         uint32_t x = s.Next(Server) - 1000;
         s.Resend(Server, x, 1000);
         s.AckAt(Client, x + 1000, [&](PacketBuilder b) { return b.SACK({{x, x + 1000}}); });
       },
       1, 0},
      // The capture saw the resend arrive and then the receiver's report
      // of it: one spurious resend, not two.
      {"resends of acknowledged bytes that the receiver then reports twice",
       [&](TCPSession& s) {
         withRTT(s);
         s.Data(Server, 1000).Data(Server, 1000).Ack(Client);
         uint32_t x = s.Next(Server) - 3000;
         for (uint32_t i = 0; i < 3; i++) s.Resend(Server, x + 1000 * i, 1000);
         for (uint32_t i = 0; i < 3; i++)
           s.AckAt(Client, x + 3000, [&](PacketBuilder b) { return b.SACK({{x + 1000 * i, x + 1000 * (i + 1)}}); });
       },
       3, 0},
      {"a D-SACK of other bytes than the spurious resend's",
       [&](TCPSession& s) {
         withRTT(s);
         s.Data(Server, 1000).Data(Server, 1000).Ack(Client);
         uint32_t x = s.Next(Server) - 1000;
         s.Resend(Server, x, 1000);
         s.AckAt(Client, x + 1000, [&](PacketBuilder b) { return b.SACK({{x - 2000, x - 1000}}); });
       },
       2, 0},
      // The last segment and the FIN resent together: the D-SACK reports
      // the FIN's sequence number along with the bytes.
      {"a late resend with the FIN that the receiver then reports twice",
       [&](TCPSession& s) {
         withRTT(s);
         uint32_t x = s.Next(Server);
         s.Data(Server, 1000).Fin(Server).Wait(200);
         s.Segment(Server, decode::kACK | decode::kFIN | decode::kPSH, x, s.Next(Client), 1000);
         s.AckAt(Client, x + 1001, [&](PacketBuilder b) { return b.SACK({{x, x + 1001}}); });
       },
       1, 0},
      // Each acknowledged keepalive counts once; the D-SACK that answers it
      // is no second one.
      {"a D-SACK of the byte a keepalive repeated",
       [&](TCPSession& s) {
         withRTT(s);
         uint32_t next = s.Next(Server);
         for (int i = 0; i < 4; i++) {
           s.Wait(1000).Segment(Server, decode::kACK, next - 1, s.Next(Client), 1);
           s.AckAt(Client, next, [&](PacketBuilder b) { return b.SACK({{next - 1, next}}); });
         }
       },
       4, 0},
      {"SACK above the ACK is no D-SACK",
       [&](TCPSession& s) {
         withRTT(s);
         uint32_t ack = s.Next(Server);
         s.AckAt(Client, ack, [&](PacketBuilder b) { return b.SACK({{ack + 1000, ack + 2000}}); });
       },
       0, 0},
  };
  for (const auto& c : cases) {
    TCPSession s;
    c.build(s);
    auto p = pass(s);
    EXPECT_EQ(p.only().spurious, c.spurious) << c.name;
    EXPECT_EQ(p.only().realLoss, c.realLoss) << c.name;
  }
}

TEST(HealthResends, DSACKAcrossTheSequenceWrap) {
  struct Case {
    uint32_t serverISN;
    uint32_t sackLeftBelowAck;  // how far the block's left edge lies below the ACK (negative: above)
    int64_t spurious;
  };
  // The server's ISN puts its ACKed sequence just past (or just before) 2^32.
  std::vector<Case> cases = {
      {0xFFFFFF00u, 1000, 1},                 // ACK past the wrap, block before it: a D-SACK
      {0xFFFFF000u, uint32_t(-0x2000), 0},   // ACK before the wrap, block above it past the wrap: plain SACK
  };
  for (const auto& c : cases) {
    TCPSession s({.serverISN = c.serverISN});
    s.Handshake().Data(Server, 1000).Wait(50).Ack(Client);
    uint32_t ack = s.Next(Server);
    uint32_t left = ack - c.sackLeftBelowAck;
    s.AckAt(Client, ack, [&](PacketBuilder b) { return b.SACK({{left, left + 500}}); });
    EXPECT_EQ(pass(s).only().spurious, c.spurious) << std::hex << c.serverISN;
  }
}

TEST(HealthResends, FindingsCarryCountsAndClass) {
  TCPSession s;
  s.Handshake().Data(Server, 1000).Wait(50).Ack(Client);
  s.Resend(Server, s.Next(Server) - 1000, 1000);  // acknowledged: spurious
  s.Data(Server, 1000).Wait(300);
  s.Resend(Server, s.Next(Server) - 1000, 1000);  // not acknowledged, late: real loss
  auto doc = analyzed(s);
  auto sp = ofType(doc, "health-spurious-retransmit");
  auto loss = ofType(doc, "health-loss");
  ASSERT_EQ(sp.size(), 1u);
  ASSERT_EQ(loss.size(), 1u);
  EXPECT_EQ(sp[0].Severity, "Info");
  EXPECT_EQ(sp[0].Values.at("class"), model::Value("spurious"));
  EXPECT_EQ(sp[0].Values.at("count"), model::Value(1));
  EXPECT_EQ(loss[0].Values.at("class"), model::Value("real"));
  EXPECT_EQ(loss[0].Values.at("count"), model::Value(1));
  EXPECT_EQ(loss[0].Severity, "Medium");
}

// A bulk transfer of MSS-sized segments from the server, each acknowledged.
void bulk(TCPSession& s, int segments) {
  for (int i = 0; i < segments; i++) {
    s.Data(Server, 1460);
    if (i % 2 == 1) s.Ack(Client);
  }
}

// Data that jumped over a hole: the segment that fills it later is the first
// copy the capture point sees, so it is never a spurious resend.
TEST(HealthResends, SegmentsThatFillAHole) {
  struct Case {
    const char* name;
    double fillAfterMs;  // after the segment that overtook it; the round trip is 50 ms
    bool secondCopy;     // the filler is sent once more 1 ms later
    int64_t spurious, realLoss;
  };
  std::vector<Case> cases = {
      {"reordered: arrives right after the segment that overtook it", 0, false, 0, 0},
      {"lost before the capture point and resent after a round trip", 120, false, 0, 1},
      {"a second copy of the filler is a resend again", 0, true, 1, 0},
  };
  for (const auto& c : cases) {
    TCPSession s;
    s.Handshake().Data(Server, 1000).Wait(49).Ack(Client);
    bulk(s, 4);
    uint32_t hole = s.Next(Server);
    s.Skip(Server, 1000).Data(Server, 1000);
    if (c.fillAfterMs > 0) {
      for (int i = 0; i < 3; i++) s.AckAt(Client, hole);  // duplicate ACKs for the hole
      s.Wait(c.fillAfterMs);
    }
    s.Resend(Server, hole, 1000);
    if (c.secondCopy) s.Resend(Server, hole, 1000);
    bulk(s, 4);
    auto p = pass(s);
    EXPECT_EQ(p.only().spurious, c.spurious) << c.name;
    EXPECT_EQ(p.only().realLoss, c.realLoss) << c.name;
    EXPECT_EQ(p.only().b.next, s.Next(Server)) << c.name;
  }
}

// Reordering on a fast path can open several holes before the first is
// filled; each filler is the first copy seen, judged by when its own hole
// opened.
TEST(HealthResends, SeveralHolesOpenBeforeTheFirstIsFilled) {
  struct Case {
    const char* name;
    double fillAfterMs;  // after the data beyond the last hole; the round trip is 50 ms
    int64_t realLoss;
  };
  std::vector<Case> cases = {
      {"reordered: both fillers come right after", 0, 0},
      {"both lost before the capture point and resent a round trip later", 120, 2},
  };
  for (const auto& c : cases) {
    TCPSession s;
    s.Handshake().Data(Server, 1000).Wait(49).Ack(Client);
    bulk(s, 4);
    uint32_t first = s.Next(Server);
    s.Skip(Server, 1000).Data(Server, 1000);
    uint32_t second = s.Next(Server);
    s.Skip(Server, 1000).Data(Server, 1000);
    s.Wait(c.fillAfterMs);
    s.Resend(Server, second, 1000);
    s.Resend(Server, first, 1000);
    bulk(s, 4);
    auto p = pass(s);
    EXPECT_EQ(p.only().realLoss, c.realLoss) << c.name;
    EXPECT_EQ(p.only().spurious, 0) << c.name;
    EXPECT_EQ(p.only().b.next, s.Next(Server)) << c.name;
  }
}

TEST(HealthResends, AHoleFilledWithinTheHandshakeRoundTripIsReordering) {
  // Captured beside the client: the server's SYN-ACK comes 80 ms after the
  // SYN, but the client acknowledges the server's data within 1 ms, so the
  // data-to-ACK sample is 1 ms.  A resend of a segment lost on the way needs
  // the whole 80 ms loop after the data that overtook it.
  struct Case {
    const char* name;
    bool handshake;      // the handshake is in the capture
    double fillAfterMs;  // after the segment that overtook the hole
    int64_t realLoss;
  };
  std::vector<Case> cases = {
      {"filled 10 ms later: reordered on the way", true, 10, 0},
      {"filled 200 ms later: lost and resent", true, 200, 1},
      // Without the SYN only the 1 ms sample is known.
      {"filled 10 ms later, the SYN not seen", false, 10, 1},
  };
  for (const auto& c : cases) {
    TCPSession s;
    if (c.handshake) s.Syn().Wait(79);  // else the capture began after the SYN
    s.SynAck().Ack(Client);
    s.Data(Server, 1000).Ack(Client);
    bulk(s, 4);
    uint32_t hole = s.Next(Server);
    s.Skip(Server, 1000).Data(Server, 1000);
    for (int i = 0; i < 3; i++) s.AckAt(Client, hole);
    s.Wait(c.fillAfterMs);
    s.Resend(Server, hole, 1000);
    bulk(s, 4);
    auto p = pass(s);
    EXPECT_EQ(p.only().realLoss, c.realLoss) << c.name;
    EXPECT_EQ(p.only().spurious, 0) << c.name;
  }
}

TEST(HealthGaps, OneHoleThenALongInOrderRun) {
  TCPSession s;
  s.Handshake();
  bulk(s, 6);
  s.Skip(Server, 1460);  // the capture missed one segment
  bulk(s, 60);
  // A resend of acknowledged bytes late in the run is still recognised.
  s.Resend(Server, s.Next(Server) - 1460, 1460);
  auto p = pass(s);
  const hflow& c = p.only();
  EXPECT_EQ(c.oneGap, 1);
  EXPECT_EQ(c.spurious, 1);
  EXPECT_EQ(c.realLoss, 0);
  EXPECT_EQ(c.b.next, s.Next(Server));
  EXPECT_EQ(c.bytes, 66 * 1460);
  EXPECT_FALSE(has(analyzed(s), "health-recur-gap"));
}

TEST(HealthGaps, GapsThatComeBackAreReported) {
  TCPSession s;
  s.Handshake();
  bulk(s, 6);
  s.Skip(Server, 1460);
  bulk(s, 10);
  s.Skip(Server, 2920);
  bulk(s, 10);
  auto doc = analyzed(s);
  auto f = ofType(doc, "health-recur-gap");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Values.at("gaps"), model::Value(2));
  EXPECT_THAT(f[0].WhatToDo, HasSubstr("'previous segment not captured'"));
}

TEST(HealthGaps, ResendThatCarriesNewBytesMovesNext) {
  TCPSession s;
  s.Handshake();
  bulk(s, 4);
  // Repacketised: 500 old bytes and 1000 new ones, then in order again.
  uint32_t from = s.Next(Server) - 500;
  s.Resend(Server, from, 1500);
  s.Skip(Server, 1000);
  s.Data(Server, 1460);
  auto p = pass(s);
  EXPECT_EQ(p.only().oneGap, 0);
  EXPECT_EQ(p.only().b.next, s.Next(Server));
  EXPECT_EQ(p.only().realLoss + p.only().spurious, 1);
}

TEST(HealthGaps, CutSegmentsResynchroniseWithoutAGap) {
  TCPSession s;
  s.Handshake();
  bulk(s, 4);
  s.Snap(Server, 80);  // two segments cut by the snapshot length
  s.Data(Server, 1460).Data(Server, 1460);
  s.Snap(Server, 0);
  bulk(s, 10);
  auto p = pass(s);
  EXPECT_EQ(p.only().oneGap, 0);
  EXPECT_EQ(p.only().b.next, s.Next(Server));
  EXPECT_EQ(p.only().realLoss, 0);
}

// A header-only capture (snapshot length 96, the common setting) still shows
// what the segments carried: loss and in-order data are told as in a full
// capture.
TEST(HealthGaps, HeaderOnlyCapturesAreJudgedLikeFullOnes) {
  for (int64_t snap : {int64_t(0), int64_t(96)}) {
    TCPSession s;
    s.Snap(Server, snap).Handshake().Data(Server, 1000).Wait(49).Ack(Client);
    bulk(s, 6);
    s.Data(Server, 1460).Wait(300);  // not acknowledged: resent on a timeout
    s.Resend(Server, s.Next(Server) - 1460, 1460);
    bulk(s, 6);
    s.Skip(Server, 1460);
    bulk(s, 6);
    auto p = pass(s);
    EXPECT_EQ(p.only().realLoss, 1) << "snap " << snap;
    EXPECT_EQ(p.only().spurious, 0) << "snap " << snap;
    EXPECT_EQ(p.only().oneGap, 1) << "snap " << snap;
    EXPECT_EQ(p.only().b.next, s.Next(Server)) << "snap " << snap;
    EXPECT_EQ(p.only().bytes, 1000 + 19 * 1460) << "snap " << snap;
  }
}

TEST(HealthGaps, KeepalivesAndRepeatedWindowProbesChangeNothing) {
  TCPSession s;
  s.Handshake();
  bulk(s, 4);
  s.Ack(Client);
  // A zero-window probe: one new byte the receiver does not take, sent again.
  s.Data(Server, 1);
  s.AckAt(Client, s.Next(Server) - 1, [](PacketBuilder b) { return b.Window(0); });
  auto before = pass(s).only();
  for (int i = 0; i < 5; i++) s.Wait(500).Resend(Server, s.Next(Server) - 1, 1);
  auto p = pass(s);
  EXPECT_EQ(p.only().bytes, before.bytes);
  EXPECT_EQ(p.only().b.inOrder, before.b.inOrder);
  EXPECT_EQ(p.only().b.next, before.b.next);
  EXPECT_EQ(p.only().realLoss, 0);
  EXPECT_EQ(p.only().spurious, 0);
}

TEST(HealthGaps, MidStreamConnectionIsNeverClassified) {
  TCPSession s;
  bulk(s, 10);  // no handshake in the capture
  s.Skip(Server, 1460);
  bulk(s, 4);
  s.Skip(Server, 1460);
  bulk(s, 4);
  s.Wait(300).Resend(Server, s.Next(Server) - 1460, 1460);
  auto doc = analyzed(s);
  for (const char* type : {"health-loss", "health-recur-gap", "health-window-limited", "health-no-wscale",
                           "health-wscale-stripped"})
    EXPECT_FALSE(has(doc, type)) << type;
}

TEST(HealthWindows, ScaledAndUnscaledWindowsOnALongPath) {
  struct Case {
    const char* name;
    std::optional<uint8_t> clientScale, serverScale;
    uint16_t rawWindow;  // what the client advertises
    bool limited, noScale, stripped;
  };
  // Over a 60 ms round trip the server sends 33580 bytes that the client has
  // not acknowledged yet.
  std::vector<Case> cases = {
      {"unscaled, 32 KiB window filled", {}, {}, 32768, true, true, false},
      {"unscaled, less sent than the window", {}, {}, 65535, false, true, false},
      {"scaled by 2^7: 512 is 64 KiB", 7, 7, 512, false, false, false},
      {"scaled by 2^7: 256 is 32 KiB", 7, 7, 256, true, false, false},
      {"stripped: the raw window counts", 7, {}, 512, true, false, true},
  };
  for (const auto& c : cases) {
    TCPSession s;
    s.Handshake(c.clientScale, c.serverScale).Window(Client, c.rawWindow);
    s.Data(Server, 1460).Wait(59).Ack(Client);
    for (int i = 0; i < 23; i++) s.Data(Server, 1460);
    s.Ack(Client);
    auto doc = analyzed(s);
    EXPECT_EQ(has(doc, "health-window-limited"), c.limited) << c.name;
    EXPECT_EQ(has(doc, "health-no-wscale"), c.noScale) << c.name;
    EXPECT_EQ(has(doc, "health-wscale-stripped"), c.stripped) << c.name;
    if (c.limited) {
      auto f = ofType(doc, "health-window-limited")[0];
      EXPECT_EQ(f.Values.at("rtt_ms"), model::Value(60.0)) << c.name;
      EXPECT_NEAR(f.Values.at("possible_bits_per_s").asFloat(), 524280 / 0.060, 1e-3) << c.name;
    }
  }
}

// A long transfer that never has a window's worth of bytes in flight is
// not limited by the window, however much it moves in all.
TEST(HealthWindows, ALongTransferWithinTheWindowIsNotLimited) {
  for (bool scaled : {false, true}) {
    TCPSession s;
    if (scaled)
      s.Handshake(7, 7).Window(Client, 512).Window(Server, 502);
    else
      s.Handshake().Window(Client, 65535).Window(Server, 64240);
    s.Data(Client, 300).Data(Server, 1460).Wait(59).Ack(Client);
    bulk(s, 200);
    auto doc = analyzed(s);
    EXPECT_FALSE(has(doc, "health-window-limited")) << "scaled " << scaled;
  }
}

TEST(HealthWindows, ShortPathIsNeverWindowLimited) {
  TCPSession s;
  s.Handshake().Window(Client, 1000);
  s.Data(Server, 1460).Wait(5).Ack(Client);
  bulk(s, 20);
  auto doc = analyzed(s);
  EXPECT_FALSE(has(doc, "health-window-limited"));
  EXPECT_FALSE(has(doc, "health-no-wscale"));
}

TEST(HealthCapture, ChecksumOffloadOnTheCapturingHost) {
  using Change = TCPSession::Change;
  auto bad = [](PacketBuilder b) { return b.BadChecksum(); };
  {
    // The capturing host's own segments go out before the NIC fills in the
    // sums; the segments it receives pass.
    TCPSession s;
    s.Always(Client, bad).Handshake();
    for (int i = 0; i < 8; i++) s.Data(Client, 100).Data(Server, 300);
    auto f = ofType(analyzed(s), "capture-checksum-offload");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].Values.at("bad"), model::Value(10));
    EXPECT_EQ(f[0].Values.at("good"), model::Value(9));
    EXPECT_EQ(f[0].Label, "Not a real problem");
    EXPECT_FALSE(f[0].Evidence);
  }
  {
    // A host with a few corrupt segments among good ones is no offload.
    TCPSession s;
    s.Handshake();
    for (int i = 0; i < 8; i++) s.Data(Client, 100, i < 3 ? Change(bad) : Change()).Data(Server, 300);
    EXPECT_FALSE(has(analyzed(s), "capture-checksum-offload"));
  }
}

TEST(HealthCapture, BadSynAckExplainsTheResendInsteadOfLoss) {
  TCPSession s;
  s.Syn();
  s.Segment(Server, decode::kSYN | decode::kACK, 500000, 12345, 0);  // acknowledges the wrong number
  s.Skip(Server, 1);
  s.Ack(Client).Data(Client, 100).Wait(300);
  s.Resend(Client, s.Next(Client) - 100, 100);
  auto doc = analyzed(s);
  EXPECT_TRUE(has(doc, "capture-bad-synack"));
  EXPECT_FALSE(has(doc, "health-loss"));
}

TEST(HealthCapture, BadFCSAndUnknownServices) {
  testing::PcapWriter w;
  util::Time t = util::Time::Unix(1700000000);
  auto udp = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(5000, 53).Payload("q").PadTo(60);
  for (int i = 0; i < 3; i++) w.Add(t, udp.BadFCS().Build());
  auto tcp = Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 8081).Flags(decode::kACK);
  w.Add(t, tcp.Build()).Add(t, tcp.Build());
  w.Add(t, Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40001, 5004).Flags(decode::kACK).Build());
  auto doc = analyze::Run(optionsFor(w.Bytes(), {"capture"}));
  ASSERT_TRUE(doc);
  auto fcs = ofType(*doc, "capture-fcs");
  ASSERT_EQ(fcs.size(), 1u);
  EXPECT_EQ(fcs[0].Values.at("frames"), model::Value(3));
  auto unknown = ofType(*doc, "capture-unknown-service");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].Values.at("flows"), model::Value(1));
  EXPECT_EQ(doc->Health.Score, 100);  // none of these costs anything
}

TEST(HealthVantage, OneDirectionOnly) {
  TCPSession s;
  s.Syn();
  for (int i = 0; i < 4; i++) s.Data(Client, 100);
  auto doc = analyzed(s);
  auto f = ofType(doc, "health-one-direction");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].HowSpotted,
            "Packets were seen from 10.0.0.1 and none from 10.0.0.2. The higher TTL, when both sides are present, is "
            "the side closer to the capture.");
}

TEST(HealthVantage, AcknowledgmentsOfBytesTheCaptureNeverSaw) {
  struct Case {
    const char* name;
    std::function<void(TCPSession&)> build;
    bool unseen;
  };
  std::vector<Case> cases = {
      {"server's data missing after its SYN-ACK",
       [](TCPSession& s) {
         s.Handshake();
         for (int i = 0; i < 4; i++) s.Skip(Server, 1460).Ack(Client);
       },
       true},
      {"only the client's ACKs, mid-stream",
       [](TCPSession& s) {
         for (int i = 0; i < 4; i++) s.Skip(Server, 1460).Ack(Client);
       },
       true},
      {"a single segment the capture dropped",
       [](TCPSession& s) {
         s.Handshake();
         bulk(s, 4);
         s.Skip(Server, 1460).Ack(Client);
         bulk(s, 6);
         s.Ack(Client);
       },
       false},
      {"a whole conversation closed with FINs",
       [](TCPSession& s) {
         s.Handshake();
         bulk(s, 10);
         s.Fin(Server).Ack(Client).Fin(Client).Ack(Server);
       },
       false},
      {"server's segments cut by the snapshot length",
       [](TCPSession& s) {
         s.Handshake().Snap(Server, 70);
         for (int i = 0; i < 4; i++) s.Data(Server, 1460).Ack(Client);
       },
       false},
      {"ACKs that do not advance",
       [](TCPSession& s) {
         s.Skip(Server, 1460);
         for (int i = 0; i < 4; i++) s.Ack(Client);
       },
       false},
  };
  for (const auto& c : cases) {
    TCPSession s;
    c.build(s);
    auto doc = analyzed(s);
    auto f = ofType(doc, "health-ack-unseen");
    ASSERT_EQ(f.size(), c.unseen ? 1u : 0u) << c.name;
    if (c.unseen) {
      EXPECT_EQ(f[0].Severity, "Low");
      EXPECT_EQ(f[0].Verdict,
                "An ACK covers data that is not in this capture. The capture point is not seeing that direction's "
                "bytes.");
      EXPECT_EQ(f[0].HowSpotted, "The acknowledgment number moved past every payload byte visible here.");
    }
  }
}

TEST(HealthJudgement, SpuriousSeverityFollowsTheShareOfPackets) {
  struct Case {
    int64_t spurious, pkts;
    const char* severity;
  };
  std::vector<Case> cases = {{3, 10, "Info"}, {10, 150, "Low"}, {10, 200, "Info"}, {4, 0, "Low"}};
  for (const auto& c : cases) {
    Options o;
    o.Modules = {"health"};
    acc a(o);
    phase1 p;
    hflow conn;
    conn.spurious = c.spurious;
    conn.pkts = c.pkts;
    p.state<healthState>().conns.emplace(ConnKey{}, conn);
    auto out = healthFindings(p, a);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Severity, c.severity) << c.spurious << " in " << c.pkts;
  }
}

TEST(HealthTable, ConnectionsBeyondTheCapAreIgnoredAndTheDocumentSaysSo) {
  auto capture = [](int flows) {
    testing::PcapWriter w;
    util::Time t = util::Time::Unix(1700000000);
    for (int i = 0; i < flows; i++)
      w.Add(t, Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(uint16_t(10000 + i), 53).Payload("q").Build());
    return w.Bytes();
  };
  auto full = analyze::Run(optionsFor(capture(int(kMaxHealthConns)), {"health"}));
  auto over = analyze::Run(optionsFor(capture(int(kMaxHealthConns) + 1), {"health"}));
  ASSERT_TRUE(full && over);
  EXPECT_FALSE(full->Truncated);
  EXPECT_TRUE(over->Truncated);
}

TEST(HealthTable, AConnectionLeftOutByTheCapStaysOutBetweenFramesOfAKeptOne) {
  testing::PcapWriter w;
  util::Time t = util::Time::Unix(1700000000);
  auto kept = Eth().IPv4("10.0.0.7", "10.0.0.8").TCP(40000, 80).Flags(decode::kACK | decode::kPSH);
  auto out = Eth().IPv4("10.0.0.9", "10.0.0.8").TCP(40000, 80).Flags(decode::kACK | decode::kPSH);
  w.Add(t, kept.Seq(1).Payload(std::string(100, 'x')).Build());
  for (int i = 1; i < int(kMaxHealthConns); i++)
    w.Add(t, Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(uint16_t(10000 + i), 53).Payload("q").Build());
  // The left-out connection, then two frames of the kept one.
  w.Add(t, out.Seq(1).Payload(std::string(100, 'x')).Build());
  for (uint32_t i = 1; i <= 2; i++) w.Add(t, kept.Seq(1 + 100 * i).Payload(std::string(100, 'x')).Build());
  auto doc = analyze::Run(optionsFor(w.Bytes(), {"health"}));
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->Truncated);
  auto one = ofType(*doc, "health-one-direction");
  ASSERT_EQ(one.size(), 1u) << "the kept connection sent three data segments, the other one is not followed";
  EXPECT_EQ(one[0].Subject.IP, "10.0.0.7");
}

TEST(HealthTable, TCPAndUDPOnTheSameAddressesAndPortsAreTwoConnections) {
  testing::PcapWriter w;
  util::Time t = util::Time::Unix(1700000000);
  auto tcp = Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(5353, 53).Flags(decode::kACK);
  auto udp = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(5353, 53).Payload("q");
  // Interleaved, and in both directions, so that each frame follows one of
  // the other protocol on the same addresses and ports.
  for (int i = 0; i < 3; i++) {
    w.Add(t, tcp.Build()).Add(t, udp.Build());
    w.Add(t, Eth().IPv4("10.0.0.2", "10.0.0.1").UDP(53, 5353).Payload("r").Build());
  }
  std::vector<std::string> warnings;
  auto a = runPass(optionsFor(w.Bytes(), {"health"}), warnings);
  ASSERT_TRUE(a.has_value());
  const auto& conns = (*a)->phase->find<healthState>()->conns;
  ASSERT_EQ(conns.size(), 2u);
  for (const auto& [key, c] : conns) {
    if (c.proto == 6) {
      EXPECT_EQ(c.pkts, 3);
      EXPECT_EQ(c.a.pkts, 3) << "every TCP frame came from the first sender";
    } else {
      EXPECT_EQ(c.proto, 17);
      EXPECT_EQ(c.pkts, 6);
    }
  }
}

TEST(HealthFacts, ICMPQuoteReader) {
  unreachableQuote q;
  auto msg = Eth().IPv4("192.0.2.1", "10.0.0.1").ICMP(3, 3).Payload(unreachableQuoting("10.0.0.1", "10.0.0.2"));
  auto packet = msg.Packet();  // the frame views its bytes
  auto f = decode::Decode(packet);
  ASSERT_TRUE(unreachableQuote::Of(f.Payload, q));
  EXPECT_EQ(util::IPString(q.src), "10.0.0.1");
  EXPECT_EQ(util::IPString(q.dst), "10.0.0.2");
  EXPECT_TRUE(q.onePort);
  EXPECT_EQ(q.proto, 6);
  EXPECT_EQ(q.srcPort, 40000);
  EXPECT_EQ(q.dstPort, 80);
  std::vector<uint8_t> bytes(f.Payload.begin(), f.Payload.end());
  // The ports come after the quoted header's options.
  {
    auto withOptions = bytes;
    withOptions[8] = 0x46;
    withOptions.insert(withOptions.begin() + 28, {1, 1, 1, 0});
    ASSERT_TRUE(unreachableQuote::Of(withOptions, q));
    EXPECT_TRUE(q.onePort);
    EXPECT_EQ(q.srcPort, 40000);
    EXPECT_EQ(q.dstPort, 80);
  }
  // Other codes, other protocols and quotes without the ports stand for
  // the two hosts.
  {
    auto host = bytes;
    host[1] = 1;
    ASSERT_TRUE(unreachableQuote::Of(host, q));
    EXPECT_FALSE(q.onePort);
    auto icmpQuoted = bytes;
    icmpQuoted[17] = 1;
    ASSERT_TRUE(unreachableQuote::Of(icmpQuoted, q));
    EXPECT_FALSE(q.onePort);
    ASSERT_TRUE(unreachableQuote::Of(std::span(bytes).first(30), q));
    EXPECT_FALSE(q.onePort);
    EXPECT_EQ(util::IPString(q.dst), "10.0.0.2");
  }
  // Not an unreachable, a quote cut short, a quote of something not IPv4.
  auto echoPacket = Eth().IPv4("192.0.2.1", "10.0.0.1").ICMPEcho().Packet();
  auto echo = decode::Decode(echoPacket);
  EXPECT_FALSE(unreachableQuote::Of(echo.Payload, q));
  EXPECT_FALSE(unreachableQuote::Of(std::span(bytes).first(27), q));
  bytes[8] = 0x60;
  EXPECT_FALSE(unreachableQuote::Of(bytes, q));
}

TEST(HealthFacts, ConnectionKeyIsTheSameBothWaysAndSortsAsItsText) {
  auto one = decode::Decode(Eth().VLAN(7).IPv4("10.0.0.9", "10.0.0.10").TCP(80, 40000).Packet());
  auto back = decode::Decode(Eth().VLAN(7).IPv4("10.0.0.10", "10.0.0.9").TCP(40000, 80).Packet());
  bool lowOne = false, lowBack = false;
  ConnKey k1 = ConnKey::Of(DirKey::Of(one), 6, lowOne);
  ConnKey k2 = ConnKey::Of(DirKey::Of(back), 6, lowBack);
  EXPECT_EQ(k1, k2);
  EXPECT_NE(lowOne, lowBack);
  // The text puts the smaller endpoint text first, whatever the packed order.
  EXPECT_EQ(k1.Text(), "7|6|10.0.0.10:40000|10.0.0.9:80");
  bool low = false;
  EXPECT_FALSE(ConnKey::Of(DirKey::Of(one), 17, low) == k1);
}

}  // namespace
}  // namespace tarnwick::analyze

namespace tarnwick::analyze {
namespace {

// Real-shaped clean traffic: a scaled bulk download with delayed ACKs and a
// FIN close, a quiet connection kept alive the Linux way (an empty segment
// just below next), and a request/response exchange joined mid-stream.
std::string cleanTraffic() {
  testing::PcapWriter w;
  auto add = [&](const TCPSession& s) {
    for (const auto& p : s.Packets()) w.Add(p.TS, p.Data);
  };
  TCPSession bulkDown({.serverPort = 443});
  bulkDown.Handshake(7, 7).Window(Client, 2048).Data(Client, 517).Wait(29).Data(Server, 1460).Ack(Client);
  for (int i = 0; i < 140; i++) {
    bulkDown.Data(Server, 1460);
    if (i % 2 == 1) bulkDown.Ack(Client);
  }
  bulkDown.Fin(Server).Ack(Client).Fin(Client).Ack(Server);
  add(bulkDown);

  TCPSession quiet({.clientPort = 40010, .serverPort = 22, .start = bulkDown.Now()});
  quiet.Handshake(7, 7).Data(Client, 40).Data(Server, 40).Ack(Client);
  for (int i = 0; i < 5; i++) {
    quiet.Wait(10000).Segment(Client, decode::kACK, quiet.Next(Client) - 1, quiet.Next(Server), 0);
    quiet.Ack(Server);
  }
  add(quiet);

  TCPSession joined({.clientPort = 40020, .serverPort = 80, .start = quiet.Now()});
  for (int i = 0; i < 6; i++) joined.Data(Client, 300).Wait(20).Data(Server, 1200).Data(Server, 1200).Ack(Client);
  add(joined);
  return w.Bytes();
}

TEST(HealthRealShaped, CleanTrafficRaisesNothing) {
  auto doc = analyze::Run(optionsFor(cleanTraffic(), {"health", "capture", "gaming"}));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->Summary.Flows, 3);
  ASSERT_GT(doc->Summary.Packets, 200u);
  for (const auto& f : doc->Findings) ADD_FAILURE() << f.Type << ": " << f.Verdict;
  EXPECT_EQ(doc->Health.Score, 100);
  EXPECT_FALSE(doc->Gaming);
}

TEST(HealthRealShaped, MissingFirstPacketAndARetransmission) {
  // The capture starts after the client's SYN; the server's SYN-ACK is
  // there, so the server's bytes are followed and its late resend is loss.
  TCPSession s({.serverPort = 443});
  s.Syn();
  s.SynAck().Ack(Client);
  for (int i = 0; i < 10; i++) s.Data(Server, 1460).Wait(1).Ack(Client);
  s.Data(Server, 1460).Data(Server, 1460).Wait(250);
  s.Resend(Server, s.Next(Server) - 2920, 1460);
  testing::PcapWriter w;
  for (size_t i = 1; i < s.Packets().size(); i++) w.Add(s.Packets()[i].TS, s.Packets()[i].Data);
  auto doc = analyze::Run(optionsFor(w.Bytes(), {"health"}));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->Findings.size(), 1u);
  EXPECT_EQ(doc->Findings[0].Type, "health-loss");
  EXPECT_EQ(doc->Findings[0].ID, "health-0001");
}

// The program as a user runs it, over a capture file on disk.
class HealthCLI : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.Path("config").c_str()};
  testing::ScopedEnv state_{"XDG_STATE_HOME", dir_.Path("state").c_str()};
  testing::ScopedEnv cache_{"XDG_CACHE_HOME", dir_.Path("cache").c_str()};
  testing::ScopedEnv noUpdate_{"TARNWICK_NO_RULES_UPDATE", "1"};
  testing::ScopedEnv noLog_{"HERONVALE_NO_LOG", "1"};
  testing::ScopedEnv noColor_{"NO_COLOR", "1"};
};

TEST_F(HealthCLI, InjectedResetInJSONTextAndHTML) {
  TCPSession s = exchange({.serverTTL = 64});
  s.Rst(Server, [](PacketBuilder b) { return b.TTL(50); });
  std::string path = dir_.Write("reset.pcap", s.Pcap());
  std::string html = dir_.Path("report.html");

  // The loss module counts the reset too; this test is about path health's.
  auto r = testing::RunCLI({"analyze", "--json", path, "--html", html, "--skip", "tcp"});
  ASSERT_EQ(r.code, 1) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["findings"].size(), 1u) << r.out;
  const auto& f = doc["findings"][0];
  EXPECT_EQ(f["id"], "health-0001");
  EXPECT_EQ(f["type"], "health-injected-rst");
  EXPECT_EQ(f["subject"]["ip"], "ip-1");  // redacted by default
  EXPECT_EQ(f["values"]["rst_ttl"], 50);
  EXPECT_EQ(doc["health"]["score"], 85);
  EXPECT_THAT(doc["health"]["notes"].dump(), HasSubstr("health-injected-rst: -15 (cap 30, 1 finding)"));
  EXPECT_THAT(dir_.Read("report.html"), HasSubstr("received a TCP reset whose TTL"));

  auto text = testing::RunCLI({"analyze", path, "--skip", "tcp"});
  EXPECT_THAT(text.out, HasSubstr("received a TCP reset whose TTL"));
  EXPECT_THAT(text.out, HasSubstr("Health score: 85"));

  auto skipped = testing::RunCLI({"analyze", "--json", "--skip", "health,tcp", path});
  EXPECT_EQ(skipped.code, 0) << skipped.err;
  EXPECT_FALSE(nlohmann::json::parse(skipped.out).contains("findings"));
}

}  // namespace
}  // namespace tarnwick::analyze
