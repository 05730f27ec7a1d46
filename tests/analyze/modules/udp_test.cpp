/*
 * Exercises the UDP analysis of a packet capture: sequence gaps, reorders, duplicates, RTP jitter,
 * timing gaps and the bounded flow table. A typical test builds packets at offsets from one fixed
 * time, writes them into an in-memory capture, runs the engine and compares the resulting
 * document's findings with hand-computed numbers. Two tests skip the engine and feed decoded
 * frames straight to the accumulators, to count allocations or to run hours of traffic. The last
 * tests run the command line program on a capture file and read its text, JSON and HTML reports.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/document.hpp"
#include "analyze/engine.hpp"
#include "analyze/memory_captures.hpp"
#include "analyze/phase1.hpp"
#include "support/cli_runner.hpp"
#include "support/media_builder.hpp"
#include "support/tempdir.hpp"
#include "util/bytes.hpp"

// The heap allocation counter of support/alloc_counter.hpp.  That header
// replaces the allocation functions and may be included by one file of a
// test executable only (here the accumulator tests); this file shares its
// counter, an inline variable defined alike in both.
namespace tarnwick::testing {
inline std::atomic<long> allocationCount{0};
}  // namespace tarnwick::testing

namespace tarnwick::analyze {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Eth;
using testing::PcapOf;
using testing::RTP;
using testing::RTPBytes;
using testing::Timed;
using testing::TSBytes;
using testing::TSCell;
using testing::Voice;
using testing::VoicePackets;

// The fixed start keeps every capture reproducible; packet times are offsets from it, so the order
// of events can be read off the offsets alone.
const util::Time T0 = util::Time::Unix(1700000000);

// Wraps the packets as a single capture file and runs the chosen modules over it. When the run
// fails, the expectation below marks the test as failed and an empty document is returned, so a
// check for no findings may hold by itself while the test still fails.
model::Document analyse(const std::vector<Timed>& packets, const std::string& seqField = "auto",
                        std::vector<std::string> modules = {"gaps", "jitter", "capture"}) {
  Options o = memoryCaptures({{"call.pcap", PcapOf(packets)}});
  o.Modules = std::move(modules);
  o.SeqField = seqField;
  o.MaxFindings = 100000;  // so that truncated speaks of the flow table alone
  auto doc = Run(o);
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(doc) << doc.error().text();
  return doc ? *doc : model::Document{};
}

// The returned pointers point into d.Findings, so the document must outlive them. Calls on a
// temporary document are good only for checks such as empty() within the same expression; callers
// that read a finding keep the document in a variable first.
std::vector<const model::Finding*> ofType(const model::Document& d, std::string_view type) {
  std::vector<const model::Finding*> out;
  for (const auto& f : d.Findings)
    if (f.Type == type) out.push_back(&f);
  return out;
}

// Sorting frees the comparisons from the order of the findings. Repeats are kept, so two findings
// of one type show up as two entries and fail a list that names the type once.
std::vector<std::string> types(const model::Document& d) {
  std::vector<std::string> out;
  for (const auto& f : d.Findings) out.push_back(f.Type);
  std::sort(out.begin(), out.end());
  return out;
}

// Appends without looking at times; where the two lists overlap in time the result has to go
// through sorted() before it becomes a capture.
std::vector<Timed> join(std::vector<Timed> a, const std::vector<Timed>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The numbers run from 65500 through 65535 and on from 0, and the lost one lies just after the
// wrap. Exactly one value must be missing: a plain comparison of 0 with 65535 would see a huge
// step backwards instead of the next number.
TEST(UDPModule, GapAcrossTheWrapInAVoiceCall) {
  Voice v{.seqs = testing::Run(65500, 100)};
  v.seqs.erase(v.seqs.begin() + 37);  // 65537: sequence number 1
  auto d = analyse(VoicePackets(v));
  EXPECT_THAT(types(d), ElementsAre("gaps-sequence", "jitter-rtp"));
  auto gaps = ofType(d, "gaps-sequence");
  // Stops the test here when the count is wrong, since the next line indexes the list.
  ASSERT_EQ(gaps.size(), 1u);
  const model::Finding& g = *gaps[0];
  EXPECT_EQ(g.ID, "gaps-0001");
  EXPECT_EQ(g.Module, "gaps");
  EXPECT_EQ(g.Severity, "Medium");
  EXPECT_EQ(g.Confidence, "high");
  EXPECT_EQ(g.Subject.IP, "ip-1");
  EXPECT_EQ(g.Subject.VLAN, "untagged");
  EXPECT_EQ(g.Verdict,
            "ip-1 to ip-2 VLAN untagged is missing 1 RTP sequence number value(s). The sequence number is the RTP "
            "field in RFC 3550.");
  EXPECT_EQ(g.Values.at("missing").asInt(), 1);
  EXPECT_EQ(g.Values.at("gaps").asInt(), 1);
  EXPECT_EQ(g.Values.at("field").asString(), "rtp");
  EXPECT_EQ(g.Values.at("reorders").asInt(), 0);
  EXPECT_EQ(g.Values.at("duplicates").asInt(), 0);
  EXPECT_EQ(g.Values.at("measured"),
            model::Value(std::vector<std::string>{"missing", "gaps", "reorders", "duplicates"}));
  EXPECT_FALSE(g.Evidence) << "an RTP gap has no frame to show";
  EXPECT_THAT(g.Filters, ElementsAre("udp && ip.addr == ip-1"));
  EXPECT_THAT(g.Limits, ElementsAre("One capture point. A gap is packets missing at this point, not proof of which "
                                    "link dropped them."));
  EXPECT_EQ(g.HowSpotted, "The RTP, pseudowire, or MPEG-TS sequence counter jumped forward.");
  EXPECT_FALSE(g.WhatToDo.empty());

  auto j = ofType(d, "jitter-rtp");
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]->Confidence, "high");
  EXPECT_EQ(j[0]->Verdict, "ip-1 to ip-2 VLAN untagged RFC 3550 interarrival jitter is 0 timestamp units at 8000 Hz.");
  EXPECT_EQ(j[0]->Values.at("clock_hz").asInt(), 8000);
  EXPECT_EQ(j[0]->Values.at("payload_type").asInt(), 0);
  // The loss leaves jitter at zero, because jitter compares the spacing of arrivals with the
  // spacing of timestamps and does not count packets.
  EXPECT_DOUBLE_EQ(j[0]->Values.at("jitter_timestamp_units").asFloat(), 0);
  ASSERT_TRUE(j[0]->Evidence);
  EXPECT_THAT(j[0]->Evidence->Frames, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_FALSE(d.Truncated);
}

// Recomputes the RFC 3550 running estimate J += (|D| - J) / 16 by hand. A delay of 5 ms at 8000 Hz
// is 40 timestamp units, seen once when the packet comes late and once more when the next one is
// on time again.
TEST(UDPModule, JitterOfADelayedPacket) {
  // One packet 5 ms late: D is +40 then -40 timestamp units, so the
  // jitter is 40/16 = 2.5, then 2.5 + 37.5/16, then decays by 15/16 a packet.
  Voice v{.seqs = testing::Run(1, 20)};
  v.jitterMicros.assign(20, 0);
  v.jitterMicros[10] = 5000;
  auto d = analyse(VoicePackets(v));
  auto j = ofType(d, "jitter-rtp");
  ASSERT_EQ(j.size(), 1u);
  double want = 0;
  for (double dv : {40.0, 40.0}) want += (dv - want) / 16;
  // Packets 12 to 19 are the eight on-time ones after the disturbance; each takes a sixteenth off
  // the estimate, from 4.84 down to about 2.89.
  for (int i = 0; i < 8; i++) want += (0 - want) / 16;
  EXPECT_NEAR(j[0]->Values.at("jitter_timestamp_units").asFloat(), want, 1e-9);
  // The verdict rounds to whole units, so 2.89 reads as 3, while the value checked above keeps its
  // fraction.
  EXPECT_THAT(j[0]->Verdict, HasSubstr(" is 3 timestamp units at 8000 Hz."));
}

// Counter and jitter state must carry over from one file to the next. If each file started afresh,
// neither half would contain a gap and the loss would go unnoticed.
TEST(UDPModule, ACallContinuesIntoTheNextFile) {
  // A capture rotated mid-call, one packet lost at the cut.
  Voice v{.seqs = testing::Run(100, 60)};
  auto all = VoicePackets(v);
  // Index 30, sequence number 130, goes into neither file: the first ends with 129 and the second
  // begins with 131.
  std::vector<Timed> first(all.begin(), all.begin() + 30), second(all.begin() + 31, all.end());
  Options o = memoryCaptures({{"a.pcap", PcapOf(first)}, {"b.pcap", PcapOf(second)}});
  o.Modules = {"gaps", "jitter"};
  auto d = analyze::Run(o);
  ASSERT_TRUE(d) << d.error().text();
  auto gaps = ofType(*d, "gaps-sequence");
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0]->Values.at("missing").asInt(), 1);
  EXPECT_DOUBLE_EQ(ofType(*d, "jitter-rtp")[0]->Values.at("jitter_timestamp_units").asFloat(), 0);
}

// Tells a late packet from a repeated one. When 4 follows 2, number 3 is missing for the moment;
// its later arrival fills the hole, which must turn the loss into a reorder and leave no
// gaps-sequence finding.
TEST(UDPModule, ReorderAndDuplicate) {
  Voice v{.seqs = {1, 2, 4, 3, 5, 6, 7, 8, 9, 10}};
  auto reordered = analyse(VoicePackets(v));
  EXPECT_THAT(types(reordered), ElementsAre("gaps-reorder", "jitter-rtp"));
  auto r = ofType(reordered, "gaps-reorder");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->Verdict, "ip-1 to ip-2 VLAN untagged reordered 1 packet(s). A late packet closed the gap, so it is "
                           "not counted as lost.");
  EXPECT_EQ(r[0]->Values.at("reorders").asInt(), 1);
  EXPECT_TRUE(r[0]->Filters.empty());

  // The first 3 fills the hole left by 4 and counts as the reorder. The second 3 finds no hole to
  // fill, so it is a duplicate and must not raise the reorder count.
  v.seqs = {1, 2, 4, 3, 5, 3, 6, 7, 8, 9};
  auto repeated = analyse(VoicePackets(v));
  EXPECT_THAT(types(repeated), ElementsAre("gaps-duplicate", "gaps-reorder", "jitter-rtp"));
  auto dup = ofType(repeated, "gaps-duplicate");
  ASSERT_EQ(dup.size(), 1u);
  EXPECT_EQ(dup[0]->Verdict, "ip-1 to ip-2 VLAN untagged repeated 1 sequence value(s).");
  EXPECT_EQ(dup[0]->Severity, "Low");
  EXPECT_THAT(dup[0]->Evidence->Frames, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
}

TEST(UDPModule, CapturesOfHeadersOnly) {
  // A short snapshot length keeps the RTP header (here with a header
  // extension whose data was cut off) and drops the audio.
  auto link = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(40000, 40002);
  // The Ethernet, IPv4 and UDP headers take 14 + 20 + 8 = 42 bytes. The first cut keeps only the
  // fixed 12-byte RTP header, the second adds the 4-byte extension header without its data, and 96
  // bytes reach past the 8 bytes of extension data into the audio.
  for (size_t keep : {size_t(42 + 12), size_t(42 + 16), size_t(96)}) {
    std::vector<Timed> call;
    for (uint16_t i = 0; i < 50; i++) {
      // Skips one packet but not its number or time slot, so 7020 is the single missing value for
      // every cut length.
      if (i == 20) continue;
      RTP r{.seq = uint16_t(7000 + i), .ts = 160u * i, .extension = true, .extWords = 2};
      call.push_back({T0.Add(std::chrono::milliseconds(20 * i)), link.Payload(RTPBytes(r)).Cut(keep)});
    }
    auto d = analyse(call);
    EXPECT_THAT(types(d), ElementsAre("gaps-sequence", "jitter-rtp")) << keep;
    auto gaps = ofType(d, "gaps-sequence");
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0]->Values.at("missing").asInt(), 1);
  }
  // Transport stream cells cut off are not lost ones.
  std::vector<Timed> tv;
  // Counts cells across datagrams. Only the low four bits are sent, and as 256 is a multiple of 16
  // the wrap of the byte itself leaves the counter unbroken.
  uint8_t cc = 0;
  for (int i = 0; i < 40; i++) {
    std::vector<TSCell> cells;
    for (int k = 0; k < 7; k++) cells.push_back({.pid = 0x100, .cc = uint8_t(cc++ & 15)});
    // The 376 bytes hold two of the seven cells of 188 bytes. The visible counters go 0, 1 and
    // then 7, 8; taken at face value that would be five lost cells, 2 to 6, in the first step
    // alone.
    tv.push_back({T0.Add(std::chrono::milliseconds(2 * i)),
                  Eth().IPv4("10.1.0.1", "239.1.1.1").UDP(1234, 1234).Payload(TSBytes(cells)).Cut(42 + 376)});
  }
  EXPECT_TRUE(analyse(tv).Findings.empty());
}

// Each flow here has a flaw that would be reported in a longer or steadier flow, and must yield no
// finding of any type, jitter included.
TEST(UDPModule, FlowsThatAreNotReported) {
  // Three packets are too few; a counter that stands still or jumps about
  // is not a counter.
  Voice three{.seqs = {1, 2, 4}};
  EXPECT_TRUE(analyse(VoicePackets(three)).Findings.empty());

  // Thirty packets with one sequence number and one timestamp: read as RTP they would be 29
  // duplicates.
  std::vector<Timed> still;
  for (int i = 0; i < 30; i++)
    still.push_back({T0.Add(std::chrono::milliseconds(20 * i)),
                     Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(5000, 5002).Payload(RTPBytes({.seq = 7, .ts = 99}))});
  EXPECT_TRUE(analyse(still).Findings.empty()) << "fixed bytes that look like RTP";

  // Five of the nine steps are by one, but the other four skip 57, 238, 598 and 1098 numbers.
  // Counting those as loss would report far more missing packets than were captured.
  Voice jumpy{.seqs = {1, 2, 60, 61, 300, 301, 900, 901, 2000, 2001}};
  EXPECT_TRUE(analyse(VoicePackets(jumpy)).Findings.empty());
}

// Payload type 96 belongs to the range whose clock rate is agreed outside RTP, so timestamp units
// cannot be turned into time. The flow still gets its jitter-rtp finding, but with low confidence,
// a clock of 0 and a limit that says why nothing was computed.
TEST(UDPModule, DynamicPayloadTypeHasNoClock) {
  Voice v{.seqs = testing::Run(1, 10), .pt = 96};
  auto d = analyse(VoicePackets(v));
  auto j = ofType(d, "jitter-rtp");
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]->Confidence, "low");
  EXPECT_EQ(j[0]->Verdict, "ip-1 to ip-2 VLAN untagged looks like RTP, but this payload type has no static clock rate, "
                           "so RFC 3550 jitter was not computed.");
  EXPECT_EQ(j[0]->Values.at("clock_hz").asInt(), 0);
  EXPECT_EQ(j[0]->Values.at("payload_type").asInt(), 96);
  EXPECT_THAT(j[0]->Limits, ElementsAre("RFC 3550 section 6.4.1 needs the timestamp clock rate. It was not guessed."));
}

// Both payload types draw on one sequence counter, so reading voice alone would show numbers 3050
// to 3059 as lost. Jitter has the opposite need: the event packets must stay out of it, since
// their timestamp stands still.
TEST(UDPModule, TelephoneEventsInterleavedWithVoiceAreNotLoss) {
  auto link = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(40000, 40002);
  std::vector<Timed> call;
  for (uint16_t i = 0; i < 200; i++) {
    bool event = i >= 50 && i < 60;  // a key press: payload type 101, one timestamp
    // All ten event packets carry timestamp 8000 while they arrive 20 ms apart, which would add
    // 160 units of difference per packet. Voice resumes at i = 60 with 9600, in step with its
    // arrival time, so the jitter stays at exactly 0.
    RTP r{.seq = uint16_t(3000 + i), .ts = event ? 50u * 160 : i * 160u, .pt = uint8_t(event ? 101 : 0),
          .marker = i == 50};
    call.push_back({T0.Add(std::chrono::milliseconds(20 * i)), link.Payload(RTPBytes(r))});
  }
  // Comfort noise (static type 13) is part of the stream too.
  call[120].frame = link.Payload(RTPBytes({.seq = 3120, .ts = 120 * 160, .pt = 13, .body = 1}));
  // The comfort noise packet carries the number and timestamp its slot would have had anyway, so
  // it disturbs neither the counter nor the jitter.
  auto d = analyse(call);
  EXPECT_THAT(types(d), ElementsAre("jitter-rtp"));
  EXPECT_DOUBLE_EQ(ofType(d, "jitter-rtp")[0]->Values.at("jitter_timestamp_units").asFloat(), 0);
}

TEST(UDPModule, RestartedSenderIsNeitherLossNorReorder) {
  // The same source starting again far from its old numbers, and a new
  // source starting close to them.
  Voice first{.seqs = testing::Run(1000, 50)};
  // Modulo 65536 the step from 1049 to 40000 is 38951 forwards, or 26585 backwards the shorter
  // way, while the next restart, from 40049 to 100, is 25587 forwards. The pair therefore covers a
  // jump in either direction.
  Voice farJump{.seqs = testing::Run(40000, 50), .firstTS = 777777, .start = T0.Add(2s)};
  Voice behind{.seqs = testing::Run(100, 50), .firstTS = 5, .start = T0.Add(4s)};
  auto d = analyse(join(join(VoicePackets(first), VoicePackets(farJump)), VoicePackets(behind)));
  EXPECT_THAT(types(d), ElementsAre("jitter-rtp"));
  // The timestamps also start again, at 777777 and then at 5. A difference taken across such a
  // restart would still leave the estimate far above 1 after the fifty packets that follow, so
  // this bound shows that the restart is kept out of it.
  EXPECT_LT(ofType(d, "jitter-rtp")[0]->Values.at("jitter_timestamp_units").asFloat(), 1);

  auto link = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(40000, 40002);
  std::vector<Timed> newSource;
  for (uint16_t i = 0; i < 40; i++) {
    bool second = i >= 20;
    // The first source ends at sequence number 20 and the second begins at 30. Without regard to
    // the changed ssrc this would pass for nine lost packets, since the numbers are close enough
    // to belong together.
    RTP r{.seq = uint16_t(second ? 10 + i : 1 + i), .ts = i * 160u + (second ? 4000000u : 0u),
          .ssrc = second ? 0xB0Bu : 0xA11CEu};
    newSource.push_back({T0.Add(std::chrono::milliseconds(20 * i)), link.Payload(RTPBytes(r))});
  }
  EXPECT_THAT(types(analyse(newSource)), ElementsAre("jitter-rtp"));
}

// Five frames of three packets each, with the marker on the last part. The whole flow must give
// one informational finding, not one per frame.
TEST(UDPModule, VideoFramesShareATimestamp) {
  auto link = Eth().IPv4("10.0.0.5", "10.0.0.6").UDP(50000, 50002);
  std::vector<Timed> video;
  uint16_t seq = 1;
  for (int frame = 0; frame < 5; frame++)
    for (int part = 0; part < 3; part++)
      video.push_back({T0.Add(std::chrono::milliseconds(33 * frame + part)),
                       link.Payload(RTPBytes({.seq = seq++, .ts = uint32_t(3000 * frame), .pt = 96,
                                              .marker = part == 2}))});
  auto d = analyse(video);
  auto same = ofType(d, "capture-rtp-same-timestamp");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0]->Module, "capture");
  EXPECT_EQ(same[0]->Severity, "Info");
  EXPECT_EQ(same[0]->Label, "Not a real problem");
  EXPECT_EQ(same[0]->Verdict,
            "H.264-style RTP packets share one timestamp and the marker bit. That is one video frame, not a gap.");
  EXPECT_EQ(same[0]->HowSpotted,
            "Several RTP packets in a row used the same timestamp, and one of them had the marker bit set.");
  // The capture switch governs it like every capture finding.
  EXPECT_TRUE(ofType(analyse(video, "auto", {"gaps", "jitter"}), "capture-rtp-same-timestamp").empty());

  // A voice call whose talkspurt starts carry the marker, one of them
  // arriving twice: a duplicate, not a video frame.
  auto voiceLink = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(40000, 40002);
  std::vector<Timed> call;
  for (uint16_t i = 0; i < 60; i++) {
    auto packet = voiceLink.Payload(RTPBytes({.seq = uint16_t(100 + i), .ts = 160u * i + (i >= 30 ? 8000u : 0u),
                                              .marker = i == 0 || i == 30}));
    // The second talkspurt comes one second late and its timestamps are 8000 units ahead, which is
    // the same second at 8000 Hz, so the pause itself causes no jitter.
    util::Time at = T0.Add(std::chrono::milliseconds(20 * i + (i >= 30 ? 1000 : 0)));
    call.push_back({at, packet});
    // The copy arrives 200 microseconds after the original, so two neighbouring packets share a
    // timestamp and a set marker. That is the pattern of a video frame except that the sequence
    // number is the same too.
    if (i == 30) call.push_back({at.Add(std::chrono::microseconds(200)), packet});
  }
  EXPECT_THAT(types(analyse(call)), ElementsAre("gaps-duplicate", "jitter-rtp"));
}

// Continuity counters are four bits wide and run separately for each PID. At the loss, PID 0x100
// goes from 11 to 14, so 12 and 13 are missing.
TEST(UDPModule, MPEGTSWithNullPackets) {
  auto link = Eth().VLAN(30).IPv4("10.1.0.1", "239.1.1.1").UDP(1234, 1234);
  std::vector<Timed> tv;
  uint8_t cc = 0;
  for (int i = 0; i < 40; i++) {
    if (i == 10) cc += 2;  // two packets of PID 0x100 lost before frame 11
    std::vector<TSCell> cells;
    for (int k = 0; k < 6; k++) cells.push_back({.pid = 0x100, .cc = uint8_t(cc++ & 15)});
    // PID 0x1FFF carries null packets, whose counter means nothing. It stays at 0 in all forty
    // datagrams here and would look like a long run of duplicates if it were read.
    cells.push_back({.pid = 0x1FFF, .cc = 0});
    tv.push_back({T0.Add(std::chrono::milliseconds(2 * i)), link.Payload(TSBytes(cells))});
  }
  auto d = analyse(tv);
  EXPECT_THAT(types(d), ElementsAre("gaps-sequence"));
  // The reference stays valid after the temporary list is gone, because the finding itself lives
  // in d.
  const model::Finding& g = *ofType(d, "gaps-sequence")[0];
  EXPECT_EQ(g.Verdict, "ip-1 to ip-2 VLAN 30 is missing 2 MPEG-TS continuity counter value(s).");
  EXPECT_EQ(g.Values.at("field").asString(), "mpegts");
  EXPECT_EQ(g.Values.at("missing").asInt(), 2);
  EXPECT_EQ(g.Values.at("duplicates").asInt(), 0);
  ASSERT_TRUE(g.Evidence);
  EXPECT_THAT(g.Evidence->Frames, ElementsAre(11));
  EXPECT_EQ(g.Subject.VLAN, "30");

  // A repeated counter on a packet with payload is a duplicate.
  tv[20].frame = link.Payload(TSBytes({{.pid = 0x200, .cc = 5}, {.pid = 0x200, .cc = 5}}));
  // The replaced datagram also took six counters of PID 0x100 with it, so only the duplicate
  // finding is checked from here on.
  auto withDuplicate = analyse(tv);
  auto dup = ofType(withDuplicate, "gaps-duplicate");
  ASSERT_EQ(dup.size(), 1u);
  EXPECT_EQ(dup[0]->Values.at("duplicates").asInt(), 1);
}

// A control word with sequence number 0 means that the pseudowire is not sequenced, so thirty
// zeros are no duplicates. For the same reason the counter wraps from 65535 to 1, and the skipped
// 0 is no loss.
TEST(UDPModule, Pseudowires) {
  auto pwFrame = [](uint16_t seq) {
    return Eth().MPLS(100).ControlWord(seq).IPv4("10.2.0.1", "10.2.0.2").UDP(7000, 7002).Payload("pw");
  };
  std::vector<Timed> unsequenced, wrapping, lossy;
  for (int i = 0; i < 30; i++) {
    util::Time t = T0.Add(std::chrono::milliseconds(i));
    unsequenced.push_back({t, pwFrame(0)});
    wrapping.push_back({t, pwFrame(uint16_t(i < 15 ? 65521 + i : i - 14))});  // ..., 65535, 1, ...
    // Runs from 100 to 119 and goes on with 121, which leaves out 120 alone.
    lossy.push_back({t, pwFrame(uint16_t(i < 20 ? 100 + i : 101 + i))});
  }
  EXPECT_TRUE(analyse(unsequenced).Findings.empty());
  EXPECT_TRUE(analyse(wrapping).Findings.empty());
  auto d = analyse(lossy);
  EXPECT_THAT(types(d), ElementsAre("gaps-sequence"));
  EXPECT_EQ(ofType(d, "gaps-sequence")[0]->Verdict,
            "ip-1 to ip-2 VLAN untagged is missing 1 pseudowire control-word sequence value(s).");
}

// A call carried inside a pseudowire, one RTP packet lost, with the
// pseudowire's own numbering (or none) in its control words.
TEST(UDPModule, CallsInsidePseudowires) {
  // Builds a frame inside the labelled pseudowire; pwSeq numbers the pseudowire's frames, while
  // any RTP number sits deeper, in the payload.
  auto inPW = [](uint32_t label, uint16_t pwSeq, std::string_view src, std::string_view dst, uint16_t port,
                 std::vector<uint8_t> payload) {
    return Eth().MPLS(label).ControlWord(pwSeq).IPv4(src, dst).UDP(port, port).Payload(std::move(payload));
  };
  // The RTP number follows i and not pwSeq, so the call's own counter is the same whether or not
  // the pseudowire is sequenced.
  auto voice = [&](uint32_t label, int i, uint16_t pwSeq) {
    return inPW(label, pwSeq, "10.2.0.1", "10.2.0.2", 16000,
                RTPBytes({.seq = uint16_t(500 + i), .ts = uint32_t(160 * i)}));
  };
  std::vector<Timed> unsequenced, shared;
  uint16_t pwSeq = 1;
  for (int i = 0; i < 100; i++) {
    util::Time t = T0.Add(std::chrono::milliseconds(20 * i));
    if (i != 40) unsequenced.push_back({t, voice(100, i, 0)});
    // The same pseudowire numbers a syslog flow's frames between the call's.
    if (i != 40) shared.push_back({t, voice(200, i, pwSeq)});
    // Advances even when the call's packet was left out, so the pseudowire has a hole as well:
    // round 40 would have used number 81. The loss must still be reported once, from the RTP
    // counter.
    pwSeq++;
    // The call and the syslog flow take turns, so each sees only every second pseudowire number.
    // Judged flow by flow, that counter would show a loss at every step.
    shared.push_back({t.Add(5ms), inPW(200, pwSeq++, "10.2.0.3", "10.2.0.4", 514, std::vector<uint8_t>(40, 'x'))});
  }
  // Each pseudowire's owner is remembered up to a bound; beyond it the
  // document says it is truncated.
  for (uint32_t labels : {512u, 513u}) {
    std::vector<Timed> many;
    for (uint32_t l = 0; l < labels; l++)
      many.push_back({T0.Add(std::chrono::microseconds(l)), inPW(1000 + l, 1, "10.2.1.1", "10.2.1.2", 7, {1, 2})});
    // The 512 labels just fit; the 513th finds no room for its owner and must set the truncated
    // mark.
    EXPECT_EQ(analyse(many).Truncated, labels > 512) << labels;
  }
  for (const auto* capture : {&unsequenced, &shared}) {
    auto d = analyse(*capture);
    EXPECT_THAT(types(d), ElementsAre("gaps-sequence", "jitter-rtp"));
    auto gaps = ofType(d, "gaps-sequence");
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0]->Values.at("field").asString(), "rtp");
    EXPECT_EQ(gaps[0]->Values.at("missing").asInt(), 1);
    EXPECT_EQ(gaps[0]->Subject.IP, "ip-1");
  }
}

TEST(UDPModule, TimingGapWithoutACounter) {
  auto link = Eth().IPv4("10.3.0.1", "10.3.0.2").UDP(9000, 9002);
  // Makes one datagram at the start and one more after each interval, so a list of n intervals
  // gives n + 1 datagrams.
  auto flow = [&](std::vector<int> gapsMs) {
    std::vector<Timed> out;
    util::Time t = T0;
    out.push_back({t, link.Payload("tick")});
    for (int g : gapsMs) {
      t = t.Add(std::chrono::milliseconds(g));
      out.push_back({t, link.Payload("tick")});
    }
    return out;
  };
  // Nine datagrams with a steady 20 ms interval and one interval of twice that. The word timing
  // asks for this inference in place of a sequence counter.
  auto d = analyse(flow({20, 20, 20, 40, 20, 20, 20, 20}), "timing");
  EXPECT_THAT(types(d), ElementsAre("gaps-timing"));
  const model::Finding& g = *ofType(d, "gaps-timing")[0];
  EXPECT_EQ(g.Confidence, "low");
  EXPECT_DOUBLE_EQ(g.Values.at("interval_ms").asFloat(), 20);
  EXPECT_DOUBLE_EQ(g.Values.at("tolerance").asFloat(), 0.25);
  EXPECT_EQ(g.Verdict, "ip-1 to ip-2 VLAN untagged has a gap about twice the steady packet interval. No sequence "
                       "counter was visible, so this is inferred.");
  // Two long intervals among eight are too many for a single gap in a steady flow.
  EXPECT_TRUE(analyse(flow({20, 40, 20, 20, 40, 20, 20, 20}), "timing").Findings.empty());
  // An interval of 30 ms is one and a half times the steady one, too short to stand for a missing
  // datagram.
  EXPECT_TRUE(analyse(flow({20, 20, 20, 30, 20, 20, 20, 20}), "timing").Findings.empty());
  EXPECT_TRUE(analyse(flow({20, 20, 40, 20, 20, 20}), "timing").Findings.empty()) << "seven datagrams";
}

TEST(UDPModule, SequenceFieldChoosesTheCounter) {
  Voice v{.seqs = testing::Run(1, 20)};
  v.seqs.erase(v.seqs.begin() + 5);
  auto call = VoicePackets(v);
  // Sequence number 6 is missing from the call, so every choice that reads RTP must report a gap,
  // and a choice that does not must stay silent although the loss is there.
  EXPECT_THAT(types(analyse(call, "RTP")), ElementsAre("gaps-sequence", "jitter-rtp")) << "case is ignored";
  EXPECT_TRUE(analyse(call, "mpegts").Findings.empty()) << "RTP is not tried";
  EXPECT_TRUE(analyse(call, "bogus").Findings.empty()) << "an unknown word reads no counter";

  auto link = Eth().IPv4("10.1.0.1", "10.1.0.2").UDP(1234, 1234);
  // The first cell's counter goes from 4 to 6 while PID 0x101 in the same datagrams counts without
  // a break, so the gap comes from one PID only.
  std::vector<Timed> tv;
  for (int i = 0; i < 10; i++)
    tv.push_back({T0.Add(std::chrono::milliseconds(i)),
                  link.Payload(TSBytes({{.cc = uint8_t(i < 5 ? i : i + 1)}, {.pid = 0x101, .cc = uint8_t(i)}}))});
  EXPECT_THAT(types(analyse(tv, "mpegts")), ElementsAre("gaps-sequence"));
  EXPECT_TRUE(analyse(tv, "rtp").Findings.empty()) << "MPEG-TS is never classified";
}

// A DNS query from its own client port to a resolver: one datagram a flow.
// Many query ids (most of 0x8000 to 0x80FF, for one) make its first bytes pass for an
// RTP header.
testing::PacketBuilder dnsQuery(uint16_t clientPort, uint16_t id) {
  // The id fills the first two bytes, where RTP has its version and payload type. A high byte of
  // 0x80 gives version 2, which is how a query can be taken for RTP.
  std::vector<uint8_t> q = {uint8_t(id >> 8), uint8_t(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,
                            7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1};
  return Eth().IPv4("10.8.0.7", "10.8.0.53").UDP(clientPort, 53).Payload(q);
}

// Every query has its own client port and so opens a new flow. The ids are spread over the 16-bit
// range, which lets only some of them pass for RTP. The queries are 300 microseconds apart, so 600
// of them last about 180 ms.
std::vector<Timed> dnsBurst(size_t n, util::Time start) {
  std::vector<Timed> out;
  for (size_t i = 0; i < n; i++)
    out.push_back({start.Add(std::chrono::microseconds(300 * int64_t(i))),
                   dnsQuery(uint16_t(10000 + i), uint16_t(0x3000 + 0x2345 * i))});
  return out;
}

// A stable sort keeps packets with equal times in the order they were given, so the capture is the
// same on each run.
std::vector<Timed> sorted(std::vector<Timed> packets) {
  std::stable_sort(packets.begin(), packets.end(), [](const Timed& x, const Timed& y) { return x.at < y.at; });
  return packets;
}

// The flow table holds 512 flows. A flow of a single datagram could never have been reported, so
// giving its place away loses nothing and must not mark the document as truncated, even at 513
// flows.
TEST(UDPModule, OneDatagramFlowsDoNotCrowdOutALaterCall) {
  EXPECT_FALSE(analyse(dnsBurst(512, T0)).Truncated);
  EXPECT_FALSE(analyse(dnsBurst(513, T0)).Truncated);

  // Much DNS, an NTP poll before and after it, then a call that loses one packet.
  Voice v{.seqs = testing::Run(200, 60), .start = T0.Add(2s)};
  v.seqs.erase(v.seqs.begin() + 25);
  auto ntp = Eth().IPv4("10.8.0.7", "10.8.0.123").UDP(123, 123).Payload(std::vector<uint8_t>(48, 0x23));
  // The poll returns six seconds later on the same ports, after 600 other flows have gone through
  // the table. Its two datagrams are too few for any finding, so its return must not count as
  // something lost.
  std::vector<Timed> capture = {{T0.Add(-1s), ntp}, {T0.Add(5s), ntp}};
  capture = join(capture, dnsBurst(600, T0));
  capture = sorted(join(capture, VoicePackets(v)));

  auto alone = analyse(VoicePackets(v));
  auto d = analyse(capture);
  EXPECT_FALSE(d.Truncated);
  EXPECT_THAT(types(d), ElementsAre("gaps-sequence", "jitter-rtp"));
  auto gaps = ofType(d, "gaps-sequence");
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0]->Values.at("missing").asInt(), 1);
  // The call is measured as it would be on its own, apart from frame numbers.
  EXPECT_EQ(gaps[0]->Values, ofType(alone, "gaps-sequence")[0]->Values);
  EXPECT_EQ(ofType(d, "jitter-rtp")[0]->Values, ofType(alone, "jitter-rtp")[0]->Values);
}

// Here 513 flows each have enough packets for a finding, one more than the table holds. Whichever
// call is left out, the document has to say that it is truncated.
TEST(UDPModule, FlowsThatCouldBeReportedStillMarkTheCap) {
  auto call = [](int i, util::Time start) {
    Voice v{.seqs = testing::Run(1, 10), .start = start};
    v.link = Eth().IPv4("10.5.0.1", "10.6.0.1").UDP(uint16_t(20000 + 2 * i), 30000);
    return VoicePackets(v);
  };
  std::vector<Timed> oneAfterAnother, interleaved;
  for (int i = 0; i < 513; i++) {
    // Each call lasts 180 ms and the next begins 250 ms after it started, so no two overlap and
    // all 512 places are taken by finished calls when the last one begins.
    oneAfterAnother = join(oneAfterAnother, call(i, T0.Add(std::chrono::milliseconds(250 * i))));
    // The starts are 20 microseconds apart, about 10 ms in all, while a call's second packet comes
    // after 20 ms. The table therefore meets 513 flows of one packet each before it can tell which
    // will go on.
    interleaved = join(interleaved, call(i, T0.Add(std::chrono::microseconds(20 * i))));
  }
  auto d = analyse(oneAfterAnother, "auto", {"jitter"});
  EXPECT_TRUE(d.Truncated);
  EXPECT_EQ(ofType(d, "jitter-rtp").size(), 512u) << "the calls already in the table keep their places";
  // Calls that each start before any sends its second packet: those that
  // come back hold their places, so all but one are reported.
  auto crowded = analyse(sorted(interleaved), "auto", {"jitter"});
  EXPECT_TRUE(crowded.Truncated);
  EXPECT_EQ(ofType(crowded, "jitter-rtp").size(), 512u);

  // A call whose first two packets lost their place to DNS is reported from
  // its return, and the document says it may be short of what was sent.
  Voice v{.seqs = testing::Run(1, 30)};
  auto packets = VoicePackets(v);
  // The first two packets stay at 0 and 20 ms and the rest move to 1040 ms and later. The DNS
  // burst, from 50 to about 230 ms, falls into the pause and needs more places than there are.
  for (size_t i = 2; i < packets.size(); i++) packets[i].at = packets[i].at.Add(1s);
  auto cut = analyse(sorted(join(packets, dnsBurst(600, T0.Add(50ms)))));
  EXPECT_TRUE(cut.Truncated);
  EXPECT_THAT(types(cut), ElementsAre("jitter-rtp"));
}

// With 511 calls of ten packets and one of three the table is exactly full, so the newcomer can
// enter only in place of another flow. The packets that follow must not be booked to the flow that
// now holds the place.
TEST(UDPModule, ACallBackRightAfterItsPlaceWasGivenAway) {
  // 511 calls that keep their places, then a call of three packets, whose
  // place the next new flow takes, and the rest of that call straight after.
  std::vector<Timed> capture;
  for (int i = 0; i < 511; i++) {
    Voice v{.seqs = testing::Run(1, 10), .start = T0.Add(std::chrono::milliseconds(250 * i))};
    v.link = Eth().IPv4("10.5.0.1", "10.6.0.1").UDP(uint16_t(20000 + 2 * i), 30000);
    capture = join(capture, VoicePackets(v));
  }
  // Starts well after the last of the 511 calls has ended, at about 128 s, so the capture is in
  // time order without sorting.
  Voice back{.seqs = testing::Run(1, 30), .start = T0.Add(200s)};
  back.link = Eth().IPv4("10.7.0.1", "10.7.0.2").UDP(40000, 40002);
  auto call = VoicePackets(back);
  capture.insert(capture.end(), call.begin(), call.begin() + 3);
  auto newcomer = Eth().IPv4("10.8.0.1", "10.8.0.2").UDP(5000, 53).Payload("q");
  // Falls between the call's third and fourth packets, which are 20 ms apart.
  capture.push_back({call[2].at.Add(5ms), newcomer});
  capture.insert(capture.end(), call.begin() + 3, call.end());
  Options o = memoryCaptures({{"call.pcap", PcapOf(capture)}});
  o.Modules = {"jitter"};
  // The real addresses are needed below to tell the returning call from the 511 others.
  o.Redact = false;
  o.MaxFindings = 100000;
  auto d = analyze::Run(o);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->Truncated) << "the call lost its place once";
  std::vector<std::string> sources;
  for (const auto* f : ofType(*d, "jitter-rtp"))
    if (!f->Subject.IP.starts_with("10.5.")) sources.push_back(f->Subject.IP);
  // One entry means that the returning call was reported once, under its own source, and that the
  // newcomer's address got none of it.
  EXPECT_THAT(sources, ElementsAre("10.7.0.1")) << "the call's later packets are its own, not the newcomer's";
}

TEST(UDPModule, BusyWebTrafficDoesNotCrowdOutACall) {
  // Six hundred QUIC connections, each sending at uneven intervals all
  // through a call that loses one packet.
  Voice v{.seqs = testing::Run(200, 150), .start = T0.Add(1s)};
  v.seqs.erase(v.seqs.begin() + 70);
  std::vector<Timed> capture = VoicePackets(v);
  for (int c = 0; c < 600; c++) {
    auto link = Eth().IPv4("10.9.0.7", "10.9.1.1").UDP(uint16_t(50000 + c), 443);
    for (int k = 0; k < 12; k++) {
      // The intervals of a connection repeat as 550, 550 and 100 ms, which is no steady rate that
      // could show a timing gap. Such flows can give up their places without anything being lost.
      auto at = T0.Add(std::chrono::microseconds(1000 * c + 400000 * k + 150000 * (k % 3)));
      // The two top bits are 01, where RTP version 2 needs 10, so these payloads never pass for
      // RTP.
      capture.push_back({at, link.Payload(std::vector<uint8_t>(60, uint8_t(0x40 | (k & 0x3F))))});
    }
  }
  auto d = analyse(sorted(capture));
  EXPECT_FALSE(d.Truncated);
  EXPECT_THAT(types(d), ElementsAre("gaps-sequence", "jitter-rtp"));
  auto gaps = ofType(d, "gaps-sequence");
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0]->Values.at("missing").asInt(), 1);

  // Flows whose steady timing could still show a gap keep their places: a
  // call that starts while they tick finds the table full.
  std::vector<Timed> ticking = VoicePackets(v);
  for (int c = 0; c < 512; c++) {
    auto link = Eth().IPv4("10.9.0.8", "10.9.1.2").UDP(uint16_t(50000 + c), 9999);
    for (int k = 0; k < 40; k++)
      ticking.push_back({T0.Add(std::chrono::microseconds(100 * c + 100000 * k)), link.Payload("tick")});
  }
  auto full = analyse(sorted(ticking));
  EXPECT_TRUE(full.Truncated);
  EXPECT_TRUE(ofType(full, "gaps-sequence").empty());
}

// A full table that keeps taking new one-datagram flows, beside a call that
// goes on, allocates nothing once every place has held a flow with a
// counter.  The module is fed through the frame hooks alone: the run-wide
// tables grow with every new flow by design.
TEST(UDPModule, AFullTableTakesNewFlowsWithoutAllocating) {
  Options o;
  o.Modules = {"gaps", "jitter"};
  acc a(o);
  phase1 p;
  const size_t rounds = 3 * 1024;
  std::vector<pcapio::Packet> dns, voice;
  for (size_t i = 0; i < rounds; i++) {
    // Warm-up queries all pass for RTP; the later ones are mixed.
    uint16_t id = i < rounds / 2 ? uint16_t(0x8000 + i % 64) : uint16_t(0x3000 + 0x2345 * i);
    dns.push_back(dnsQuery(uint16_t(1024 + i), id).Packet());
    voice.push_back(Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(40000, 40002)
                        .Payload(RTPBytes({.seq = uint16_t(i), .ts = uint32_t(160 * i)}))
                        .Packet());
  }
  // Packets are built and decoded up front, so the counted part below contains only the work of
  // the module.
  std::vector<decode::Frame> dnsFrames, voiceFrames;
  for (size_t i = 0; i < rounds; i++) {
    dnsFrames.push_back(decode::Decode(dns[i]));
    voiceFrames.push_back(decode::Decode(voice[i]));
  }
  uint64_t n = 0;
  // Sends one voice packet and one new DNS flow per round, so the call stays active while the
  // table has to take in a stranger each time. The frame number runs on across both calls of this
  // function.
  auto feed = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
      util::Time t = T0.Add(std::chrono::milliseconds(20 * int64_t(i)));
      p.see(a, ++n, t, voiceFrames[i]);
      p.see(a, ++n, t.Add(1ms), dnsFrames[i]);
    }
  };
  long start = testing::allocationCount.load();
  // The warm-up brings 1536 new flows, three times the size of the table, all with ids that pass
  // for RTP, so that the places have already held a flow with a counter before measuring starts.
  feed(0, rounds / 2);
  long warm = testing::allocationCount.load();
  // Guards the zero below, which would also hold if the counter were not hooked up at all.
  EXPECT_GT(warm - start, 0) << "the allocation counter is not counting";
  feed(rounds / 2, rounds);
  EXPECT_EQ(testing::allocationCount.load() - warm, 0);

  // All the DNS flows that lost their places had sent a single datagram, so nothing reportable was
  // dropped.
  EXPECT_FALSE(p.capped);
  auto found = udpFindings(p, a);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Type, "jitter-rtp");
}

TEST(UDPModule, NoiseInventsNothing) {
  // Random payloads, some of which pass as RTP headers; random 188-byte
  // multiples with sync bytes; truncated and overlong headers.
  uint64_t s = 12345;
  // A linear congruential generator with a fixed seed gives the same noise on each run. The top
  // byte is used because the low bits of such a generator repeat after short periods.
  auto next = [&] {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return uint8_t(s >> 56);
  };
  std::vector<Timed> noise;
  for (int i = 0; i < 3000; i++) {
    // A byte is at most 255, so the lengths lie between 1 and 256.
    std::vector<uint8_t> p(size_t(next()) % 300 + 1);
    for (auto& b : p) b = next();
    if (i % 3 == 0 && p.size() > 1) p[0] = uint8_t(0x80 | (p[0] & 0x3F));  // version 2
    if (i % 7 == 0) {
      // Gives one to three whole cells. The sync byte overwrites the first byte, so a packet that
      // was also made to look like RTP above ends up as transport stream.
      p.resize(188 * (1 + i % 3));
      for (size_t at = 0; at < p.size(); at += 188) p[at] = 0x47;
    }
    // Spreads the noise over 40 flows of 75 packets each, long enough for a false counter to be
    // reported.
    uint16_t port = uint16_t(20000 + i % 40);
    noise.push_back({T0.Add(std::chrono::milliseconds(i)),
                     Eth().IPv4("10.7.0.1", "10.7.0.2").UDP(port, port).Payload(p)});
  }
  auto d = analyse(noise, "auto", {"gaps", "jitter"});
  // Reports each unexpected finding by type and verdict, which says more than a failed check for
  // an empty list.
  for (const auto& f : d.Findings) ADD_FAILURE() << f.Type << ": " << f.Verdict;

  // Garbage behind sync bytes on a flow of its own: the programme ids
  // repeat now and then, with counters that keep no step.
  std::vector<Timed> fakeTS;
  for (int i = 0; i < 400; i++) {
    std::vector<uint8_t> p(188 * 7);
    for (auto& b : p) b = next();
    for (size_t at = 0; at < p.size(); at += 188) {
      p[at] = 0x47;
      // Leaves two of the five high bits of the PID, so the 2800 cells fall on 1024 ids and many
      // ids come up more than once.
      p[at + 1] &= 0x03;  // programme ids below 1024, so that they repeat often
    }
    fakeTS.push_back({T0.Add(std::chrono::milliseconds(i)),
                      Eth().IPv4("10.7.0.3", "10.7.0.4").UDP(1234, 1234).Payload(p)});
  }
  auto ts = analyse(fakeTS, "auto", {"gaps", "jitter"});
  for (const auto& f : ts.Findings) ADD_FAILURE() << f.Type << ": " << f.Verdict;
}

// Steady-state memory and a long call: one loss-free two-hour call, then a
// call with one loss after several wraps, fed frame by frame.
TEST(UDPModule, TwoHourCall) {
  // Feeds one call frame by frame, leaving out packet number lose, and returns the finished
  // document. A single frame buffer is reused, so hundreds of thousands of packets need no capture
  // in memory.
  auto runCall = [](size_t packets, size_t lose) {
    Options o;
    o.Modules = {"gaps", "jitter"};
    acc a(o);
    auto bytes = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(40000, 40002).Payload(RTPBytes({})).Build();
    // The RTP packet is the last 172 bytes of the frame, a 12-byte header and 160 bytes of audio.
    const size_t rtpAt = bytes.size() - 172;
    pcapio::Packet packet;
    packet.Link = 1;
    // The loop rewrites the buffer and decodes the same packet again without setting Data anew, so
    // it counts on Data viewing this buffer. The buffer must not be resized while the loop runs.
    packet.Data = bytes;
    packet.CapLen = packet.OrigLen = int64_t(bytes.size());
    uint64_t n = 0;
    for (size_t i = 0; i < packets; i++) {
      // Leaves before the frame number is raised, as a capture would: frame numbers have no hole,
      // while sequence number, timestamp and time do.
      if (i == lose) continue;
      // The sequence number is at offset 2 of the RTP header and the timestamp at offset 4. The
      // cast wraps the number every 65536 packets.
      util::putBE16(bytes, rtpAt + 2, uint16_t(i));
      util::putBE32(bytes, rtpAt + 4, uint32_t(160 * i));
      decode::Frame f = decode::Decode(packet);
      a.noteFrame(++n, T0.Add(std::chrono::milliseconds(20 * int64_t(i))), f, "call.pcap", 200);
    }
    return document(a, {});
  };
  // At 20 ms a packet, 360000 packets are 7200 seconds, in which the sequence number wraps five
  // times. SIZE_MAX matches no index, so nothing is left out.
  auto clean = runCall(360000, SIZE_MAX);
  std::vector<std::string> got;
  for (const auto& f : clean.Findings) got.push_back(f.Type);
  EXPECT_THAT(got, ElementsAre("jitter-rtp"));

  // The lost packet comes after three wraps, and 50000 more follow it. The count must be 1 and not
  // grow with the wraps.
  auto lossy = runCall(300000, 250000);
  got.clear();
  for (const auto& f : lossy.Findings) got.push_back(f.Type);
  // These types are not sorted, so the order of the document is checked too; the next line relies
  // on the gap being first.
  EXPECT_THAT(got, ElementsAre("gaps-sequence", "jitter-rtp"));
  EXPECT_EQ(lossy.Findings[0].Values.at("missing").asInt(), 1);
}

// The findings reach the three report forms through the program itself.
class UDPReports : public ::testing::Test {
 protected:
  // Points the program's config, state and cache directories into the temporary directory, so the
  // results do not depend on the files of the user who runs the tests.
  void SetUp() override {
    env_.emplace_back(std::make_unique<testing::ScopedEnv>("XDG_CONFIG_HOME", dir_.Path("config").c_str()));
    env_.emplace_back(std::make_unique<testing::ScopedEnv>("XDG_STATE_HOME", dir_.Path("state").c_str()));
    env_.emplace_back(std::make_unique<testing::ScopedEnv>("XDG_CACHE_HOME", dir_.Path("cache").c_str()));
    env_.emplace_back(std::make_unique<testing::ScopedEnv>("TARNWICK_NO_RULES_UPDATE", "1"));
    env_.emplace_back(std::make_unique<testing::ScopedEnv>("HERONVALE_NO_LOG", "1"));
    env_.emplace_back(std::make_unique<testing::ScopedEnv>("NO_COLOR", "1"));
    env_.emplace_back(std::make_unique<testing::ScopedEnv>("HERONVALE_JSON", nullptr));
    Voice v{.seqs = testing::Run(1, 60)};
    // Takes out sequence numbers 31, 32 and 33, one gap of three values, which is the 3 the
    // reports must show.
    v.seqs.erase(v.seqs.begin() + 30, v.seqs.begin() + 33);
    path_ = dir_.Write("call.pcap", PcapOf(VoicePackets(v)));
  }
  // Removes the settings last one first. Clearing the vector in one go would leave the order of
  // destruction open, and nested settings have to be undone in reverse.
  void TearDown() override {
    while (!env_.empty()) env_.pop_back();
  }
  // Declared before the settings that refer to its paths, so it is destroyed after them.
  testing::TempDir dir_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  std::string path_;
};

TEST_F(UDPReports, TextJSONAndHTML) {
  auto json = testing::RunCLI({"analyze", "--json", "--modules", "gaps,jitter", path_});
  EXPECT_EQ(json.code, 1) << json.err;  // a Medium finding at the default --fail-on low
  EXPECT_EQ(json.err, "");
  auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["findings"].size(), 2u);
  EXPECT_EQ(doc["findings"][0]["type"], "gaps-sequence");
  EXPECT_EQ(doc["findings"][0]["values"]["missing"], 3);
  EXPECT_EQ(doc["findings"][0]["values"]["field"], "rtp");
  EXPECT_EQ(doc["findings"][1]["type"], "jitter-rtp");
  EXPECT_EQ(doc["finding_counts"]["gaps-sequence"], 1);

  // The second run prints the text report and writes the HTML file, and must give the same exit
  // code as the JSON run.
  auto text = testing::RunCLI({"analyze", "--modules", "gaps,jitter", "--html", dir_.Path("r.html"), path_});
  EXPECT_EQ(text.code, 1) << text.err;
  EXPECT_THAT(text.out, HasSubstr("is missing 3 RTP sequence number value(s)."));
  std::string html = dir_.Read("r.html");
  EXPECT_THAT(html, HasSubstr("gaps-sequence"));
  EXPECT_THAT(html, HasSubstr("RFC 3550 interarrival jitter is 0 timestamp units at 8000 Hz."));
}

// Upper case is accepted without a warning. An unknown word is only warned about on the error
// stream: the run goes on without a sequence counter, finds nothing in the same capture and exits
// with 0.
TEST_F(UDPReports, SequenceFieldWords) {
  auto upper = testing::RunCLI({"analyze", "--json", "--seq-field", "RTP", "--modules", "gaps", path_});
  EXPECT_EQ(upper.err, "");
  EXPECT_THAT(upper.out, HasSubstr("\"gaps-sequence\""));

  auto unknown = testing::RunCLI({"analyze", "--json", "--seq-field", "rtcp", "--modules", "gaps", path_});
  EXPECT_EQ(unknown.code, 0);
  EXPECT_EQ(unknown.err,
            "warning: --seq-field \"rtcp\" is not auto, rtp, mpegts, pw or timing; no UDP sequence field is read\n");
  EXPECT_THAT(unknown.out, ::testing::Not(HasSubstr("gaps-sequence")));
}

}  // namespace
}  // namespace tarnwick::analyze
