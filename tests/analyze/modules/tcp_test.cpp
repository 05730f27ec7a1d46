#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "analyze/engine.hpp"
#include "analyze/explain.hpp"
#include "analyze/memory_captures.hpp"
#include "decode/frame.hpp"
#include "support/capture_writer.hpp"
#include "support/cli_runner.hpp"
#include "support/packet_builder.hpp"
#include "support/tcp_builder.hpp"
#include "support/tempdir.hpp"

namespace tarnwick::analyze {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Side;
using testing::TCPConversation;
using testing::TCPSegmentSent;
using namespace decode;

constexpr size_t MSS = 1460;
const Side C = Side::Client;
const Side S = Side::Server;

model::Document analyze(const std::string& pcap, bool redact = false, std::vector<std::string> modules = {"tcp"}) {
  Options o = memoryCaptures({{"c.pcap", pcap}});
  o.Modules = std::move(modules);
  o.Redact = redact;
  auto doc = Run(o);
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : model::Document{};
}
model::Document analyze(const TCPConversation& c, bool redact = false) { return analyze(c.Pcap(), redact); }

std::vector<const model::Finding*> ofType(const model::Document& d, std::string_view type) {
  std::vector<const model::Finding*> out;
  for (const auto& f : d.Findings)
    if (f.Type == type) out.push_back(&f);
  return out;
}
// The one finding of a type from the given source address, or nullptr.
const model::Finding* one(const model::Document& d, std::string_view type, std::string_view source = "") {
  const model::Finding* found = nullptr;
  for (const auto* f : ofType(d, type)) {
    if (!source.empty() && f->Subject.IP != source) continue;
    EXPECT_EQ(found, nullptr) << "more than one " << type;
    found = f;
  }
  return found;
}
std::vector<uint64_t> frames(const model::Finding* f) { return f && f->Evidence ? f->Evidence->Frames : std::vector<uint64_t>{}; }
std::vector<std::string> types(const model::Document& d) {
  std::vector<std::string> out;
  for (const auto& f : d.Findings) out.push_back(f.Type);
  return out;
}

TEST(TCPLoss, TimeoutResendIsARetransmissionWithItsFullRecord) {
  TCPConversation c;
  c.Handshake();
  auto first = c.Data(C, MSS);
  c.Data(C, MSS);
  c.Ack(S);
  auto again = c.Resend(C, first);
  c.Ack(S);
  model::Document d = analyze(c);

  ASSERT_THAT(types(d), ElementsAre("tcp-retransmission"));
  const model::Finding& f = d.Findings[0];
  EXPECT_EQ(f.ID, "tcp-0001");
  EXPECT_EQ(f.Module, "tcp");
  EXPECT_EQ(f.Severity, "Medium");
  EXPECT_EQ(f.Confidence, "high");
  EXPECT_EQ(f.Subject.IP, "10.0.0.1");
  EXPECT_EQ(f.Subject.VLAN, "untagged");
  EXPECT_EQ(f.Verdict, "10.0.0.1 retransmitted 1 TCP segment(s) to 10.0.0.2.");
  EXPECT_EQ(frames(&f), std::vector<uint64_t>{again.frame});
  EXPECT_THAT(f.Filters, ElementsAre("tcp.analysis.retransmission"));
  EXPECT_TRUE(f.Limits.empty());
  EXPECT_EQ(f.Label, "");
  EXPECT_EQ(f.Values.at("count").asInt(), 1);
  EXPECT_EQ(f.Values.at("src_port").asInt(), 40000);
  EXPECT_EQ(f.Values.at("dst_port").asInt(), 80);
  EXPECT_EQ(f.Values.at("measured"), model::Value(std::vector<std::string>{"count"}));
  EXPECT_EQ(f.Values.count("offload_seen"), 0u);
  EXPECT_EQ(f.HowSpotted, explain("tcp-retransmission")->howSpotted);
  EXPECT_EQ(f.WhatToDo, explain("tcp-retransmission")->whatToDo);
  ASSERT_TRUE(d.FindingCounts.has_value());
  EXPECT_EQ(d.FindingCounts->at("tcp-retransmission"), 1);
}

TEST(TCPLoss, LossAfterThreeDuplicateACKsIsAFastRetransmit) {
  TCPConversation c;
  c.Handshake();
  auto lost = c.Data(C, MSS);
  // The first segment is lost after the capture point; the receiver asks for
  // it with every later segment.
  std::vector<uint64_t> dups;
  c.Data(C, MSS);
  auto ask = c.AckOf(S, lost.seq);
  for (int i = 0; i < 4; i++) {
    c.Data(C, MSS);
    dups.push_back(c.AckOf(S, lost.seq).frame);
  }
  auto resend = c.Resend(C, lost);
  c.Ack(S);
  // A later timeout resend without duplicate ACKs before it.
  auto late = c.Data(C, MSS);
  c.Resend(C, late);
  model::Document d = analyze(c);

  const model::Finding* fast = one(d, "tcp-fast-retransmit");
  ASSERT_NE(fast, nullptr);
  EXPECT_EQ(ofType(d, "tcp-retransmission").size(), 0u) << "one fast resend makes the direction's finding fast";
  EXPECT_EQ(fast->Verdict, "10.0.0.1 retransmitted after duplicate ACKs 2 TCP segment(s) to 10.0.0.2.");
  EXPECT_EQ(fast->Values.at("count").asInt(), 2);
  EXPECT_EQ(frames(fast), (std::vector<uint64_t>{resend.frame, resend.frame + 3}));

  const model::Finding* dup = one(d, "tcp-dup-ack");
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->Subject.IP, "10.0.0.2");
  EXPECT_EQ(dup->Severity, "Low");
  EXPECT_EQ(dup->Verdict, "10.0.0.2 sent duplicate ACKs for the same sequence.");
  EXPECT_EQ(frames(dup), std::vector<uint64_t>{dups[2]}) << "the third duplicate, after the ACK at frame " << ask.frame;
  EXPECT_EQ(dup->Values.at("count").asInt(), 4) << "the longest run, not the run open at the end (0)";
  EXPECT_THAT(dup->Filters, ElementsAre("tcp.analysis.duplicate_ack"));
}

TEST(TCPLoss, AResendTheReceiverAskedForFillsAHoleAsLoss) {
  // The segment is lost before the capture point, so its resend is the first
  // copy seen.  Asked for by three ACKs of its number it is a resend, a fast
  // one after three duplicates; asked for by two it is taken as reordering.
  struct Case {
    int duplicates;
    std::vector<std::string> types;
  };
  const std::vector<Case> cases = {
      {1, {"tcp-out-of-order"}},
      {2, {"tcp-retransmission"}},
      {3, {"tcp-fast-retransmit", "tcp-dup-ack"}},
  };
  for (const Case& k : cases) {
    TCPConversation c;
    c.Handshake();
    c.Data(C, MSS);
    auto lost = c.Skip(C, MSS);
    c.AckOf(S, lost.seq);
    for (int i = 0; i < k.duplicates; i++) {
      c.Data(C, MSS);
      c.AckOf(S, lost.seq);
    }
    auto resend = c.Resend(C, lost);
    c.Ack(S);
    model::Document d = analyze(c);
    EXPECT_EQ(types(d), k.types) << k.duplicates;
    if (k.duplicates < 2) continue;
    const model::Finding* re = &d.Findings[0];
    EXPECT_EQ(re->Values.at("count").asInt(), 1) << k.duplicates;
    EXPECT_EQ(frames(re), std::vector<uint64_t>{resend.frame}) << k.duplicates;
  }
}

TEST(TCPLoss, ACKsBeforeAHoleOpenedAskedForNothing) {
  // The receiver repeats the ACK of everything so far while it reads (its
  // window moves); only then do later segments overtake the next ones, which
  // arrive just after them.  That is reordering, however often the number
  // was repeated before the hole.
  TCPConversation c;
  c.Handshake();
  c.Data(C, MSS);
  for (uint16_t w = 1000; w < 1004; w++) c.AckOf(S, c.Next(C), w);
  auto late = c.Skip(C, MSS);
  c.Data(C, MSS);
  c.Data(C, MSS);
  auto fill = c.Resend(C, late);
  c.Ack(S);
  model::Document d = analyze(c);
  EXPECT_THAT(types(d), ElementsAre("tcp-out-of-order"));
  const model::Finding* ooo = one(d, "tcp-out-of-order");
  ASSERT_NE(ooo, nullptr);
  EXPECT_EQ(frames(ooo), std::vector<uint64_t>{fill.frame});
}

TEST(TCPLoss, AFillerSoonerThanTheHandshakeRoundTripWasReordered) {
  // Captured beside the receiver of the client's data: the client's ACK of
  // the SYN-ACK comes 40 ms after it, so the loop through both ends is
  // 40 ms.  The receiver asks for the hole with three ACKs at once; the
  // answer to them cannot pass here sooner than that loop after the data
  // that overtook the hole, which later packets may cross up to twice as
  // fast as the handshake's.
  struct Case {
    const char* name;
    bool handshake;  // the SYN is in the capture
    int64_t fillAfterMs;
    bool resend;
  };
  const std::vector<Case> cases = {
      {"filled 3 ms after the hole opened: reordered", true, 0, false},
      {"filled 30 ms after: the resend asked for, on a faster loop", true, 27, true},
      {"filled 50 ms after: the resend asked for", true, 47, true},
      {"no handshake in the capture: taken as asked for", false, 0, true},
  };
  for (const auto& k : cases) {
    TCPConversation c;
    if (k.handshake) {
      c.Segment(C, kSYN, c.Next(C), 0, 0);
      c.SetNext(C, c.Next(C) + 1);
    } else {
      c.SetNext(C, c.Next(C) + 1);
    }
    c.Segment(S, kSYN | kACK, c.Next(S), c.Next(C), 0);
    c.SetNext(S, c.Next(S) + 1);
    c.Wait(40);
    c.Ack(C);
    c.Data(C, MSS);
    c.Ack(S);
    auto late = c.Skip(C, MSS);
    c.Data(C, MSS);
    for (int i = 0; i < 2; i++) c.AckOf(S, late.seq);
    c.Wait(k.fillAfterMs);
    auto fill = c.Resend(C, late);
    c.Ack(S);
    model::Document d = analyze(c);
    const model::Finding* re = one(d, "tcp-retransmission");
    const model::Finding* ooo = one(d, "tcp-out-of-order");
    EXPECT_EQ(re != nullptr, k.resend) << k.name;
    EXPECT_EQ(ooo != nullptr, !k.resend) << k.name;
    EXPECT_EQ(frames(k.resend ? re : ooo), std::vector<uint64_t>{fill.frame}) << k.name;
  }
}

TEST(TCPLoss, RecoveryFromLossBeforeTheCaptureCountsEveryResend) {
  // Three segments lost before the capture point, with data between them.
  // The receiver's ACKs repeat while its window moves.  After the resend it
  // asked for, the sender resends the other holes in the order it likes.
  TCPConversation c;
  c.Handshake();
  c.Data(C, MSS);
  std::vector<TCPSegmentSent> lost;
  for (int i = 0; i < 3; i++) {
    lost.push_back(c.Skip(C, MSS));
    c.Data(C, MSS);
    c.AckOf(S, lost[0].seq, uint16_t(1000 + i));
  }
  c.Data(C, MSS);
  c.AckOf(S, lost[0].seq, 999);
  std::vector<uint64_t> resends;
  resends.push_back(c.Resend(C, lost[0]).frame);
  c.AckOf(S, lost[1].seq);
  resends.push_back(c.Resend(C, lost[2]).frame);
  resends.push_back(c.Resend(C, lost[1]).frame);
  c.Ack(S);
  c.Data(C, MSS);
  c.Ack(S);
  // Reordering in the same direction afterwards stays reordering.
  c.Data(C, MSS);
  auto late = c.Skip(C, MSS);
  c.Data(C, MSS);
  c.AckOf(S, late.seq);
  c.Resend(C, late);
  model::Document d = analyze(c);
  EXPECT_THAT(types(d), ElementsAre("tcp-retransmission", "tcp-out-of-order"));
  const model::Finding* re = one(d, "tcp-retransmission");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Values.at("count").asInt(), 3);
  EXPECT_EQ(frames(re), resends);
  const model::Finding* ooo = one(d, "tcp-out-of-order");
  ASSERT_NE(ooo, nullptr);
  EXPECT_EQ(ooo->Values.at("count").asInt(), 1);
}

TEST(TCPLoss, DuplicateACKRunsNeedTheSameNumberAndWindow) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint16_t>> acks;  // acknowledgment number, window
    bool fired;
    int64_t count;
  };
  const std::vector<Case> cases = {
      {"three duplicates", {{1, 100}, {1, 100}, {1, 100}, {1, 100}}, true, 3},
      {"two duplicates", {{1, 100}, {1, 100}, {1, 100}}, false, 0},
      {"a window update breaks the run", {{1, 100}, {1, 100}, {1, 200}, {1, 200}, {1, 200}}, false, 0},
      {"the longest of two runs", {{1, 100}, {1, 100}, {1, 100}, {1, 100}, {1, 100}, {2, 100}, {2, 100}, {2, 100}, {2, 100}},
       true, 4},
  };
  for (const Case& k : cases) {
    TCPConversation c;
    c.Handshake();
    for (auto [ack, win] : k.acks) c.AckOf(S, 1001 + ack, win);
    model::Document d = analyze(c);
    const model::Finding* dup = one(d, "tcp-dup-ack");
    EXPECT_EQ(dup != nullptr, k.fired) << k.name;
    if (dup) {
      EXPECT_EQ(dup->Values.at("count").asInt(), k.count) << k.name;
    }
  }
}

TEST(TCPLoss, KeepalivesAcrossTheSequenceWrapAreNotResends) {
  TCPConversation::Ends e;
  e.clientISN = 0xFFFFFFFFu - 3 * MSS;
  TCPConversation c(e);
  c.Handshake();
  for (int i = 0; i < 6; i++) {
    c.Data(C, MSS);
    c.Ack(S);
  }
  ASSERT_LT(c.Next(C), 0x10000u) << "the client's sequence wrapped";
  for (int i = 0; i < 3; i++) {
    c.Segment(C, kACK, c.Next(C) - 1, c.Next(S), 1);
    c.Ack(S);
  }
  model::Document d = analyze(c);
  // The replies to keepalives repeat one acknowledgment on purpose; they are
  // no duplicate ACKs.
  EXPECT_THAT(types(d), ::testing::IsEmpty());
}

// Probes of an idle or closed window, as Linux sends them: no payload, one
// below next.  Neither they nor their answers are duplicate ACKs, whichever
// side they come from, while a real run next to them still counts.
TEST(TCPLoss, KeepaliveAndWindowProbesAreNoDuplicateACKs) {
  for (bool zeroWindow : {false, true}) {
    TCPConversation c;
    c.Handshake();
    c.Data(C, MSS);
    uint16_t win = zeroWindow ? 0 : 65535;
    c.Ack(S, win);
    for (int i = 0; i < 5; i++) {
      c.Segment(C, kACK, c.Next(C) - 1, c.Next(S), 0);
      c.Ack(S, win);
    }
    model::Document d = analyze(c);
    EXPECT_TRUE(ofType(d, "tcp-dup-ack").empty()) << "zero window " << zeroWindow;
    EXPECT_EQ(ofType(d, "tcp-zero-window").size(), zeroWindow ? 1u : 0u);

    // Three real duplicates after the probes are still a run.
    c.Data(S, 100);
    c.Data(C, MSS);
    uint32_t hole = c.Next(C);
    c.Skip(C, MSS);
    for (int i = 0; i < 4; i++) c.Data(C, MSS), c.AckOf(S, hole, 65535);
    d = analyze(c);
    EXPECT_EQ(ofType(d, "tcp-dup-ack").size(), 1u) << "zero window " << zeroWindow;
  }
}

TEST(TCPLoss, ReorderedDataIsOutOfOrderNotLoss) {
  TCPConversation c;
  c.Handshake();
  c.Data(C, MSS);                  // A
  auto b = c.Skip(C, MSS);         // B is late
  c.Data(C, MSS);                  // C
  auto late = c.Resend(C, b);      // B arrives
  c.Ack(S);
  model::Document d = analyze(c);
  ASSERT_THAT(types(d), ElementsAre("tcp-out-of-order"));
  const model::Finding& f = d.Findings[0];
  EXPECT_EQ(f.Severity, "Low");
  EXPECT_EQ(f.Confidence, "high");
  EXPECT_EQ(f.Verdict,
            "TCP data from 10.0.0.1 arrived out of order and a later segment filled the hole. That is not counted as loss.");
  EXPECT_EQ(f.Values.at("count").asInt(), 1);
  EXPECT_EQ(frames(&f), std::vector<uint64_t>{late.frame});
  EXPECT_THAT(f.Filters, ElementsAre("tcp.analysis.out_of_order"));
}

TEST(TCPLoss, ALongHoleIsFilledAndTrackingGoesOn) {
  TCPConversation c;
  c.Handshake();
  c.Data(C, MSS);
  auto lost = c.Skip(C, MSS);  // lost before the capture point
  for (int i = 0; i < 40; i++) c.Data(C, MSS);
  c.Resend(C, lost);
  c.Ack(S);
  auto later = c.Data(C, MSS);
  auto resend = c.Resend(C, later);
  c.Ack(S);
  model::Document d = analyze(c);
  const model::Finding* ooo = one(d, "tcp-out-of-order");
  ASSERT_NE(ooo, nullptr);
  EXPECT_EQ(ooo->Values.at("count").asInt(), 40);
  const model::Finding* re = one(d, "tcp-retransmission");
  ASSERT_NE(re, nullptr) << "the tracker did not wedge on the long hole";
  EXPECT_EQ(frames(re), std::vector<uint64_t>{resend.frame});
}

TEST(TCPLoss, ASegmentTheCaptureMissedDoesNotStopTracking) {
  TCPConversation c;
  c.Handshake();
  c.Data(C, MSS);
  c.Skip(C, MSS);  // the tap dropped it, the server got it
  for (int i = 0; i < 5; i++) {
    c.Data(C, MSS);
    c.Ack(S);
  }
  auto x = c.Data(C, MSS);
  auto resend = c.Resend(C, x);
  model::Document d = analyze(c);
  EXPECT_EQ(ofType(d, "tcp-out-of-order").size(), 0u);
  const model::Finding* re = one(d, "tcp-retransmission");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(frames(re), std::vector<uint64_t>{resend.frame});
}

TEST(TCPLoss, OffloadSizeSegmentsAreNeverLoss) {
  TCPConversation c;
  c.Handshake();
  auto big = c.Data(C, 20000);
  auto exact = c.Data(C, 1600);
  c.Ack(S);
  c.Resend(C, big);                                  // never a resend
  c.Segment(C, kACK, big.seq + 5000, c.Next(S), MSS);  // inside the offload range
  auto counted = c.Resend(C, exact);                 // 1600 bytes is ordinary
  model::Document d = analyze(c);
  const model::Finding* re = one(d, "tcp-retransmission");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Values.at("count").asInt(), 1);
  EXPECT_EQ(frames(re), std::vector<uint64_t>{counted.frame});
  EXPECT_TRUE(re->Values.at("offload_seen").asBool());
  EXPECT_THAT(re->Limits, ElementsAre("A segment larger than 1600 bytes was treated as capture offload and was not "
                                      "counted as a retransmission."));
}

TEST(TCPLoss, ForgottenOffloadSpansMarkTheDocumentTruncated) {
  // Offload segments with ordinary ones between them keep their spans
  // apart, until the span table is full.
  TCPConversation c;
  c.Handshake();
  auto first = c.Data(C, 100);
  for (int i = 0; i < 300; i++) {
    c.Data(C, 3000);
    c.Data(C, 100);
  }
  c.Ack(S);
  auto recent = c.Data(C, 3000);
  c.Data(C, 100);
  c.Resend(C, recent);
  model::Document d = analyze(c);
  EXPECT_FALSE(d.Truncated);
  EXPECT_TRUE(ofType(d, "tcp-retransmission").empty());
  c.Resend(C, first);
  d = analyze(c);
  EXPECT_TRUE(d.Truncated) << "the old segment may lie in a forgotten span";
  EXPECT_TRUE(ofType(d, "tcp-retransmission").empty());
}

TEST(TCPLoss, OneDirectionCapturesHaveLowConfidence) {
  TCPConversation c;
  c.Segment(C, kACK, 7000, 1, 0);  // joined mid-stream, no server frames
  c.SetNext(C, 7000);
  auto a = c.Data(C, MSS);
  auto hidden = c.Skip(C, MSS);
  c.Data(C, MSS);
  c.Resend(C, hidden);
  c.Resend(C, a);
  model::Document d = analyze(c);
  const std::string limit =
      "One direction is visible. A repeated sequence can be a retransmission or two copies of the same segment. "
      "Confidence is low.";
  for (const char* type : {"tcp-retransmission", "tcp-out-of-order"}) {
    const model::Finding* f = one(d, type);
    ASSERT_NE(f, nullptr) << type;
    EXPECT_EQ(f->Confidence, "low") << type;
    EXPECT_THAT(f->Limits, ElementsAre(limit)) << type;
  }
}

TEST(TCPLoss, ZeroWindowAndItsEvidence) {
  TCPConversation c;
  c.Handshake();
  c.Data(C, MSS);
  auto z1 = c.Ack(S, 0);
  auto z2 = c.Ack(S, 0);
  c.Ack(S, 65535);
  model::Document d = analyze(c);
  const model::Finding* z = one(d, "tcp-zero-window");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->Subject.IP, "10.0.0.2");
  EXPECT_EQ(z->Verdict, "10.0.0.2 advertised a TCP window of zero.");
  EXPECT_EQ(z->Severity, "Medium");
  EXPECT_EQ(frames(z), (std::vector<uint64_t>{z1.frame, z2.frame}));
  EXPECT_THAT(z->Filters, ElementsAre("tcp.analysis.zero_window"));
}

TEST(TCPLoss, ResetSeverityFollowsWhatElseTheConnectionShowed) {
  struct Case {
    const char* name;
    void (*build)(TCPConversation&);
    const char* severity;
  };
  const std::vector<Case> cases = {
      {"a lone reset", [](TCPConversation& c) { c.Reset(C); }, "Low"},
      {"after data",
       [](TCPConversation& c) {
         c.SetNext(C, 1);
         c.Data(C, 10);
         c.Reset(C);
       },
       "Info"},
      {"after a handshake", [](TCPConversation& c) { c.Handshake().Reset(S); }, "Info"},
      {"after both FINs",
       [](TCPConversation& c) {
         c.Segment(S, kACK, 5000, 1000, 0);
         c.Fin(C);
         c.Fin(S);
         c.Reset(C);
       },
       "Info"},
  };
  for (const Case& k : cases) {
    TCPConversation c;
    k.build(c);
    model::Document d = analyze(c);
    auto resets = ofType(d, "tcp-reset");
    ASSERT_EQ(resets.size(), 1u) << k.name;
    EXPECT_EQ(resets[0]->Severity, k.severity) << k.name;
    EXPECT_THAT(resets[0]->Verdict, HasSubstr(" sent a TCP reset. Resets are counted apart from retransmissions."));
    EXPECT_THAT(resets[0]->Filters, ElementsAre("tcp.flags.reset == 1"));
  }
}

TEST(TCPLoss, FailedHandshakes) {
  {
    TCPConversation c;
    auto s1 = c.Segment(C, kSYN, 1000, 0, 0);
    auto s2 = c.Segment(C, kSYN, 1000, 0, 0);
    model::Document d = analyze(c);
    const model::Finding* h = one(d, "tcp-handshake");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Verdict, "10.0.0.1 repeated a TCP SYN and no SYN-ACK was visible.");
    EXPECT_EQ(h->Values.at("syns").asInt(), 2);
    EXPECT_EQ(h->Values.at("measured"), model::Value(std::vector<std::string>{"syns"}));
    EXPECT_EQ(h->Values.count("src_port"), 0u);
    EXPECT_EQ(frames(h), (std::vector<uint64_t>{s1.frame, s2.frame}));
    EXPECT_THAT(h->Filters, ElementsAre("tcp.flags.syn == 1 && tcp.flags.ack == 0"));
  }
  {
    TCPConversation c;
    c.Segment(C, kSYN, 1000, 0, 0);
    c.Segment(C, kRST, 1001, 0, 0);
    model::Document d = analyze(c);
    const model::Finding* h = one(d, "tcp-handshake");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Verdict, "The TCP handshake from 10.0.0.1 ended with a reset before it completed.");
    EXPECT_TRUE(h->Values.at("reset").asBool());
    EXPECT_THAT(h->Filters, ElementsAre("tcp.flags.syn == 1 && tcp.flags.reset == 1"));
  }
  {
    // A refused connection: the reset comes from the server, and a
    // completed handshake is no failure.
    TCPConversation c;
    c.Segment(C, kSYN, 1000, 0, 0);
    c.Segment(S, kRST | kACK, 0, 1001, 0);
    TCPConversation ok;
    ok.Handshake();
    ok.Reset(C);
    EXPECT_TRUE(ofType(analyze(c), "tcp-handshake").empty());
    EXPECT_TRUE(ofType(analyze(ok), "tcp-handshake").empty());
  }
}

TEST(TCPLoss, ABadSYNACKMakesTheResendNotARealProblem) {
  TCPConversation c;
  c.Segment(C, kSYN, 1000, 0, 0);
  c.Segment(S, kSYN | kACK, 5000, 777, 0);  // acknowledges the wrong number
  c.SetNext(C, 1001);
  c.SetNext(S, 5001);
  c.Ack(C);
  auto x = c.Data(C, MSS);
  c.Resend(C, x);
  model::Document d = analyze(c);
  const model::Finding* re = one(d, "tcp-retransmission");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Label, "Not a real problem");
  EXPECT_EQ(re->Severity, "Info");
  EXPECT_EQ(re->HowSpotted, explain("capture-bad-synack")->howSpotted);
  EXPECT_EQ(re->WhatToDo, explain("capture-bad-synack")->whatToDo);
}

TEST(TCPLoss, ASYNACKResentAfterDataIsStillAGoodOne) {
  TCPConversation c;
  c.Handshake();
  c.Data(C, MSS);
  c.Segment(S, kSYN | kACK, 5000, 1001, 0);  // the same SYN-ACK again
  auto x = c.Data(C, MSS);
  c.Resend(C, x);
  model::Document d = analyze(c);
  const model::Finding* re = one(d, "tcp-retransmission");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Label, "");
  EXPECT_EQ(re->Severity, "Medium");
}

TEST(TCPLoss, AReusedPortPairStartsANewSequenceSpace) {
  TCPConversation c;
  c.Handshake();
  auto x = c.Data(C, MSS);
  auto resend = c.Resend(C, x);
  for (int i = 0; i < 20; i++) c.Data(C, MSS);
  c.Fin(C);
  c.Fin(S);
  c.Ack(C);
  // The same ports again, with initial sequence numbers below the old ones.
  c.SetNext(C, 10);
  c.SetNext(S, 20);
  c.Handshake();
  for (int i = 0; i < 5; i++) {
    c.Data(C, MSS);
    c.Ack(S);
  }
  model::Document d = analyze(c);
  const model::Finding* re = one(d, "tcp-retransmission");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Values.at("count").asInt(), 1) << "the new connection's data is new; the old count stays";
  EXPECT_EQ(frames(re), std::vector<uint64_t>{resend.frame});
}

TEST(TCPLoss, SnapLengthCapturesKeepTheirPayloadLengths) {
  for (bool ipv6 : {false, true}) {
    TCPConversation::Ends e;
    if (ipv6) {
      e.client = "2001:db8::1";
      e.server = "2001:db8::2";
      e.ipv6 = true;
    }
    TCPConversation c(e);
    // 68 bytes: an IPv6 capture cuts the TCP header after its flags; IPv4
    // keeps the header and 14 payload bytes.
    const int64_t snap = 68;
    c.Handshake();
    // Back-to-back data: the same acknowledgment and window every time.
    auto first = c.Data(C, MSS, snap);
    for (int i = 0; i < 5; i++) c.Data(C, MSS, snap);
    c.Ack(S, 65535, snap);
    c.Data(S, 100, snap);
    c.Ack(C, 65535, snap);
    c.Segment(C, kACK | kPSH, first.seq, c.Next(S), MSS, 65535, snap);
    model::Document d = analyze(c);
    EXPECT_TRUE(ofType(d, "tcp-dup-ack").empty()) << "cut data segments are not pure ACKs; ipv6=" << ipv6;
    EXPECT_TRUE(ofType(d, "tcp-zero-window").empty()) << "a window that was not captured is not zero; ipv6=" << ipv6;
    EXPECT_EQ(ofType(d, "tcp-retransmission").size(), ipv6 ? 0u : 1u)
        << "the resend is seen when the header was captured; ipv6=" << ipv6;
  }
}

TEST(TCPLoss, ADirectionContinuesInTheNextFile) {
  TCPConversation first, second;
  first.Handshake();
  auto x = first.Data(C, MSS);
  first.Data(C, MSS);
  second.SetNext(C, first.Next(C));
  second.SetNext(S, first.Next(S));
  second.Ack(S);
  auto resend = second.Resend(C, x);
  Options o = memoryCaptures({{"a.pcap", first.Pcap()}, {"b.pcap", second.Pcap()}});
  o.Modules = {"tcp"};
  o.Redact = false;
  auto d = analyze::Run(o);
  ASSERT_TRUE(d.has_value());
  const model::Finding* re = one(*d, "tcp-retransmission");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(frames(re), std::vector<uint64_t>{resend.frame}) << "numbered within the second file";
  EXPECT_EQ(re->Confidence, "high");
}

TEST(TCPLoss, EvidenceKeepsTheFirstEightDistinctFrames) {
  TCPConversation c;
  c.Handshake();
  auto x = c.Data(C, MSS);
  std::vector<uint64_t> resends;
  for (int i = 0; i < 10; i++) resends.push_back(c.Resend(C, x).frame);
  model::Document d = analyze(c);
  const model::Finding* re = one(d, "tcp-retransmission");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Values.at("count").asInt(), 10);
  EXPECT_EQ(frames(re), std::vector<uint64_t>(resends.begin(), resends.begin() + 8));
}

TEST(TCPLoss, TheDirectionCapMarksTheDocumentTruncated) {
  auto pcapWith = [](int directions) {
    TCPConversation c;
    for (int i = 0; i < directions; i++) {
      auto b = c.Base(C).SrcPort(uint16_t(1024 + i % 60000)).Src(i < 60000 ? "10.0.0.1" : "10.0.0.3");
      c.Add(b.Flags(kACK).Seq(1).Ack(1));
    }
    // A resend in the last direction.
    auto last = c.Base(C).SrcPort(uint16_t(1024 + (directions - 1) % 60000));
    c.Add(last.Flags(kACK | kPSH).Seq(1).Ack(1).Zeros(100));
    c.Add(last.Flags(kACK | kPSH).Seq(1).Ack(1).Zeros(100));
    return c.Pcap();
  };
  model::Document full = analyze(pcapWith(4096));
  EXPECT_FALSE(full.Truncated);
  EXPECT_EQ(ofType(full, "tcp-retransmission").size(), 1u);
  model::Document over = analyze(pcapWith(4097));
  EXPECT_TRUE(over.Truncated);
  EXPECT_TRUE(ofType(over, "tcp-retransmission").empty()) << "the 4097th direction is ignored";
}

// Segments of a direction left out by the cap come between those of a kept
// direction: each keeps its place (in the table or out of it) however the
// two alternate.
TEST(TCPLoss, ADirectionLeftOutByTheCapStaysOutBetweenSegmentsOfAKeptOne) {
  TCPConversation c;
  auto dir = [&](int i) { return c.Base(C).SrcPort(uint16_t(1024 + i)); };
  for (int i = 0; i < 4096; i++) c.Add(dir(i).Flags(kACK).Seq(1).Ack(1));
  for (int i = 0; i < 3; i++) {
    c.Add(dir(4096).Flags(kACK | kPSH).Seq(1).Ack(1).Zeros(100));
    c.Add(dir(0).Flags(kACK | kPSH).Seq(1).Ack(1).Zeros(100));
  }
  model::Document d = analyze(c.Pcap());
  EXPECT_TRUE(d.Truncated);
  auto re = ofType(d, "tcp-retransmission");
  ASSERT_EQ(re.size(), 1u) << "only the kept direction's resends count";
  EXPECT_EQ(re[0]->Values.at("src_port").asInt(), 1024);
  EXPECT_EQ(re[0]->Values.at("count").asInt(), 2);
}

TEST(TCPLoss, ManyDirectionsInTurnKeepTheirOwnSegments) {
  // More directions in turn than the run keeps at hand: each frame's
  // direction is found again in the table, never mistaken for another.
  for (int directions : {2, 5, 9}) {
    TCPConversation c;
    auto dir = [&](int i) { return c.Base(C).SrcPort(uint16_t(2000 + i)); };
    for (int round = 0; round < 3; round++)
      for (int i = 0; i < directions; i++) {
        // Data at 1, 101, then 1 again: one resend per direction, whose
        // segments are spread over the run.
        uint32_t seq = round == 1 ? 101 : 1;
        c.Add(dir(i).Flags(kACK | kPSH).Seq(seq).Ack(1).Zeros(100));
      }
    model::Document d = analyze(c.Pcap());
    auto re = ofType(d, "tcp-retransmission");
    ASSERT_EQ(re.size(), size_t(directions)) << directions;
    for (const auto* f : re) EXPECT_EQ(f->Values.at("count").asInt(), 1) << directions;
  }
}

TEST(TCPLoss, AnIPv4MappedAddressIsTheSameDirection) {
  // The two forms of one address are one direction: a segment sent again in
  // the other form is a resend, whether or not another direction came in
  // between.
  for (bool between : {false, true}) {
    TCPConversation c;
    auto v4 = testing::Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 80);
    auto mapped = testing::Eth().IPv6("::ffff:10.0.0.1", "::ffff:10.0.0.2").TCP(40000, 80);
    c.Add(v4.Flags(kACK | kPSH).Seq(1).Ack(1).Zeros(100));
    if (between) c.Add(c.Base(C).SrcPort(40001).Flags(kACK).Seq(1).Ack(1));
    c.Add(mapped.Flags(kACK | kPSH).Seq(1).Ack(1).Zeros(100));
    c.Add(v4.Flags(kACK | kPSH).Seq(1).Ack(1).Zeros(100));
    model::Document d = analyze(c.Pcap());
    auto re = ofType(d, "tcp-retransmission");
    ASSERT_EQ(re.size(), 1u) << between;
    EXPECT_EQ(re[0]->Values.at("count").asInt(), 2) << between;
  }
}

TEST(TCPLoss, DirectionsComeOutInKeyOrderWithPlaceholders) {
  TCPConversation::Ends e;
  e.vlan = 20;
  TCPConversation c(e);
  c.Handshake();
  c.Reset(S);
  c.Reset(C);
  model::Document d = analyze(c.Pcap(), true);
  auto resets = ofType(d, "tcp-reset");
  ASSERT_EQ(resets.size(), 2u);
  // "20|10.0.0.1:40000>..." sorts before "20|10.0.0.2:80>...".
  EXPECT_EQ(resets[0]->ID, "tcp-0001");
  EXPECT_EQ(resets[0]->Subject.IP, "ip-1");
  EXPECT_EQ(resets[1]->Subject.IP, "ip-2");
  EXPECT_EQ(resets[0]->Subject.VLAN, "20");
  EXPECT_EQ(resets[1]->Verdict, "ip-2 sent a TCP reset. Resets are counted apart from retransmissions.");
}

TEST(TCPLoss, HostileSequencesStayBounded) {
  // Sequence numbers that jump, repeat, go backwards and overlap, SYN and
  // RST storms on one port pair: the run finishes with sane counts.
  TCPConversation c;
  uint32_t x = 12345;
  for (int i = 0; i < 20000; i++) {
    x = x * 1103515245u + 12345u;
    uint8_t flags = uint8_t(x >> 24) & (kSYN | kACK | kRST | kFIN | kPSH);
    c.Segment(i % 2 ? S : C, flags, x, x >> 3, (x >> 8) % 3000, uint16_t(x >> 16));
  }
  model::Document d = analyze(c);
  EXPECT_FALSE(d.Findings.empty());
  std::set<std::string> subjects;
  for (const auto& f : d.Findings) {
    EXPECT_EQ(f.Module, "tcp");
    subjects.insert(f.Subject.IP);
    if (f.Evidence) {
      EXPECT_LE(f.Evidence->Frames.size(), 8u);
    }
    if (f.Values.count("count")) {
      EXPECT_LE(f.Values.at("count").asInt(), 10000) << f.Type << ": more than the frames of one direction";
    }
  }
  EXPECT_LE(subjects.size(), 2u) << "one port pair, two directions";
}

// The findings as a user sees them: the text report, JSON and HTML.
TEST(TCPLoss, FindingsReachEveryReportFormat) {
  testing::TempDir dir;
  testing::ScopedEnv noUpdate("TARNWICK_NO_RULES_UPDATE", "1");
  testing::ScopedEnv noLog("HERONVALE_NO_LOG", "1");
  testing::ScopedEnv noColor("NO_COLOR", "1");
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir.Path("config").c_str());
  testing::ScopedEnv state("XDG_STATE_HOME", dir.Path("state").c_str());
  TCPConversation c;
  c.Handshake();
  auto x = c.Data(C, MSS);
  c.Resend(C, x);
  const std::string pcap = dir.Write("loss.pcap", c.Pcap());

  auto json = testing::RunCLI({"analyze", "--json", "--modules", "tcp", pcap});
  ASSERT_EQ(json.code, 1) << json.err;  // a Medium finding with --fail-on low
  auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["findings"].size(), 1u);
  const auto& f = doc["findings"][0];
  EXPECT_EQ(f["id"], "tcp-0001");
  EXPECT_EQ(f["type"], "tcp-retransmission");
  EXPECT_EQ(f["subject"]["ip"], "ip-1") << "addresses are redacted by default";
  EXPECT_EQ(f["verdict"], "ip-1 retransmitted 1 TCP segment(s) to ip-2.");
  EXPECT_EQ(f["values"]["count"], 1);
  EXPECT_EQ(f["evidence"]["frames"], nlohmann::json::array({5}));
  EXPECT_EQ(doc["finding_counts"]["tcp-retransmission"], 1);

  auto text = testing::RunCLI({"analyze", "--modules", "tcp", "--html", dir.Path("r.html"), pcap});
  EXPECT_EQ(text.code, 1) << text.err;
  EXPECT_THAT(text.out, HasSubstr("retransmitted 1 TCP segment(s) to ip-2. - ip-1"));
  std::string html = dir.Read("r.html");
  EXPECT_THAT(html, HasSubstr("tcp-retransmission"));
  EXPECT_THAT(html, HasSubstr("ip-1 retransmitted 1 TCP segment(s) to ip-2."));
}

}  // namespace
}  // namespace tarnwick::analyze
