#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

#include "analyze/modules/udp/flow.hpp"
#include "support/media_builder.hpp"

namespace tarnwick::analyze {
namespace {

using namespace std::chrono_literals;
using testing::TSBytes;
using testing::TSCell;

const util::Time T0 = util::Time::Unix(1700000000);

util::Time at(util::Duration d) { return T0.Add(d); }

udpFlow rtpFlow(uint8_t pt, int clock) {
  udpFlow f;
  f.becomes(udpKind::rtp);
  f.pt = pt;
  f.clock = clock;
  return f;
}

rtpFields pkt(uint16_t seq, uint32_t ts, uint8_t pt = 0, bool marker = false, uint32_t ssrc = 7) {
  return {.seq = seq, .timestamp = ts, .ssrc = ssrc, .payloadType = pt, .marker = marker};
}

TEST(UDPFlow, JitterByHand) {
  udpFlow f = rtpFlow(0, 8000);
  // D = 8000 * arrival gap - timestamp gap: 0, then 8000 * 0.025 - 160 =
  // 40, then 8000 * 0.015 - 160 = -40.
  f.noteRTP(pkt(1, 0), at(0ms));
  f.noteRTP(pkt(2, 160), at(20ms));
  EXPECT_DOUBLE_EQ(f.jitter, 0);
  f.noteRTP(pkt(3, 320), at(45ms));
  EXPECT_DOUBLE_EQ(f.jitter, 2.5);
  f.noteRTP(pkt(4, 480), at(60ms));
  EXPECT_DOUBLE_EQ(f.jitter, 2.5 + (40 - 2.5) / 16);
  EXPECT_TRUE(f.haveJ);
}

TEST(UDPFlow, TimestampWrapIsASmallStep) {
  udpFlow f = rtpFlow(0, 8000);
  f.noteRTP(pkt(1, 0xFFFFFF60), at(0ms));
  f.noteRTP(pkt(2, 0), at(20ms));  // 160 later across the 32-bit wrap
  f.noteRTP(pkt(3, 160), at(40ms));
  EXPECT_DOUBLE_EQ(f.jitter, 0);
}

TEST(UDPFlow, OtherPayloadTypesShareTheCounterButNotTheJitter) {
  udpFlow f = rtpFlow(0, 8000);
  uint16_t seq = 100;
  uint32_t ts = 0;
  for (int i = 0; i < 50; i++) {
    util::Time t = at(std::chrono::milliseconds(20 * i));
    if (i >= 20 && i < 26) {
      // A telephone event (dynamic type 101): one timestamp for the whole
      // event, the marker on its first packet.
      f.noteRTP(pkt(seq++, 20 * 160, 101, i == 20), t);
    } else {
      f.noteRTP(pkt(seq++, ts), t);
    }
    ts += 160;
  }
  auto t = f.totals();
  EXPECT_EQ(t.missing, 0u);
  EXPECT_EQ(t.gaps, 0u);
  EXPECT_DOUBLE_EQ(f.jitter, 0);
  EXPECT_FALSE(f.sameFrame);
  EXPECT_EQ(f.steps, 49u);
  EXPECT_EQ(f.steady, 49u);
}

TEST(UDPFlow, SameTimestampWithMarkerIsOneVideoFrameWhateverTheClock) {
  for (int clock : {90000, 0}) {
    udpFlow f = rtpFlow(clock ? 26 : 96, clock);
    uint8_t pt = f.pt;
    f.noteRTP(pkt(1, 3000, pt), at(0ms));
    f.noteRTP(pkt(2, 3000, pt), at(1ms));
    f.noteRTP(pkt(3, 3000, pt, true), at(2ms));
    f.noteRTP(pkt(4, 6000, pt), at(33ms));
    EXPECT_TRUE(f.sameFrame) << "clock " << clock;
    EXPECT_EQ(f.haveJ, clock != 0);
  }
  // The marker alone, on a new timestamp, is the start of a talkspurt.
  udpFlow voice = rtpFlow(0, 8000);
  voice.noteRTP(pkt(1, 0), at(0ms));
  voice.noteRTP(pkt(2, 160, 0, true), at(20ms));
  EXPECT_FALSE(voice.sameFrame);
}

TEST(UDPFlow, AnotherSourceTakesOverOnlyWhenTwoPacketsInARowShowIt) {
  udpFlow f = rtpFlow(0, 8000);
  for (uint16_t s = 1; s <= 10; s++) f.noteRTP(pkt(s, s * 160u), at(std::chrono::milliseconds(20 * s)));
  // One packet of another source in between changes nothing.
  f.noteRTP(pkt(500, 0, 0, false, 99), at(210ms));
  for (uint16_t s = 11; s <= 20; s++) f.noteRTP(pkt(s, s * 160u), at(std::chrono::milliseconds(20 * s)));
  EXPECT_EQ(f.ssrc, 7u);
  EXPECT_EQ(f.counter->totals().restarts, 0u);
  // A restarted sender: new source, new sequence close to the old one, new
  // timestamps.  Neither a gap, a duplicate nor a timing jump.
  for (uint16_t s = 15; s <= 40; s++)
    f.noteRTP(pkt(s, 90000u + s * 160u, 0, false, 42), at(std::chrono::milliseconds(20 * (s + 6))));
  EXPECT_EQ(f.ssrc, 42u);
  auto t = f.totals();
  EXPECT_EQ(t.missing, 0u);
  EXPECT_EQ(t.duplicates, 0u);
  EXPECT_EQ(t.reorders, 0u);
  EXPECT_EQ(f.counter->totals().restarts, 0u) << "each source keeps its own numbers";
  EXPECT_LT(f.jitter, 1);
  EXPECT_EQ(f.steady, f.steps) << "the switch is a step of one";
}

TEST(UDPFlow, BundledSourcesAreCountedApart) {
  // Audio every 20 ms beside video frames of one to five packets on the same
  // ports, each source with its own numbers; one video packet is lost.  An
  // old source that stopped and new ones that come and go (beyond the
  // places kept) take nothing from the count.
  udpFlow f = rtpFlow(111, 0);
  auto see = [&](const rtpFields& h, util::Time t) {
    f.count++;
    f.noteRTP(h, t);
  };
  uint16_t audio = 1000, video = 50000;
  uint32_t quiet = 0x100;
  for (int i = 0; i < 300; i++) {
    util::Time t = at(std::chrono::milliseconds(20 * i));
    see(pkt(audio++, 960u * i, 111, false, 0xA), t);
    if (i % 3 == 0) {
      for (int k = 0; k <= i % 5; k++) {
        if (i == 153 && k == 1) {
          video++;
          continue;
        }
        see(pkt(video++, 3000u * i, 96, k == i % 5, 0xB), t.Add(std::chrono::microseconds(500 * k)));
      }
    }
    if (i % 50 == 25)
      for (int k = 0; k < 3; k++) see(pkt(uint16_t(7 * i + k), 0, 97, false, quiet++), t.Add(3ms));
  }
  auto t = f.totals();
  EXPECT_EQ(t.missing, 1u);
  EXPECT_EQ(t.gaps, 1u);
  EXPECT_EQ(t.reorders, 0u);
  EXPECT_EQ(t.duplicates, 0u);
  EXPECT_TRUE(f.plausible());
}

TEST(UDPFlow, ManyForwardedSourcesKeepTheirCounts) {
  // A conference server forwarding eight sources over one pair of ports in
  // no fixed order; each source loses one packet.
  udpFlow f = rtpFlow(96, 0);
  std::array<uint16_t, 8> next{};
  for (size_t s = 0; s < next.size(); s++) next[s] = uint16_t(1000 * s);
  uint64_t lcg = 99;
  for (int i = 0; i < 4000; i++) {
    lcg = lcg * 6364136223846793005ULL + 1442695040888963407ULL;
    size_t s = (lcg >> 33) % next.size();
    uint16_t seq = next[s]++;
    if (seq == 1000 * s + 200) continue;
    f.count++;
    f.noteRTP(pkt(seq, 90u * i, 96, false, uint32_t(0x100 + s)), at(std::chrono::milliseconds(2 * i)));
  }
  EXPECT_EQ(f.totals().missing, 8u);
  EXPECT_EQ(f.totals().gaps, 8u);
}

TEST(UDPFlow, BundledVideoLeavesTheAudioTiming) {
  // PCMU arriving up to 3 ms late, alone and with video bursts between its
  // packets: the jitter is the audio's either way.
  auto run = [](bool withVideo) {
    udpFlow f = rtpFlow(0, 8000);
    uint16_t video = 9000;
    for (int i = 0; i < 200; i++) {
      util::Time t = at(std::chrono::microseconds(20000 * i + 1000 * ((i * 7) % 4)));
      f.noteRTP(pkt(uint16_t(100 + i), 160u * i, 0, false, 0xA), t);
      if (withVideo && i % 2 == 0)
        for (int k = 0; k < 4; k++)
          f.noteRTP(pkt(video++, 4500u * i, 96, k == 3, 0xB), t.Add(std::chrono::microseconds(4000 + 1000 * k)));
    }
    EXPECT_EQ(f.pt, 0);
    return f.jitter;
  };
  const double alone = run(false);
  EXPECT_GT(alone, 1);
  EXPECT_DOUBLE_EQ(run(true), alone);
}

TEST(UDPFlow, AStaticMediaTypeTakesOverTheTiming) {
  // A capture that starts inside a key press (telephone events, type 101),
  // then PCMU; later the sender changes to G.729 (type 18) and its packets
  // arrive 4 ms late in turn.
  udpFlow f = rtpFlow(101, 0);
  uint16_t seq = 10;
  for (int k = 0; k < 3; k++) f.noteRTP(pkt(seq++, 800, 101, k == 0), at(std::chrono::milliseconds(20 * k)));
  for (int i = 0; i < 40; i++) {
    uint8_t type = i < 20 ? 0 : 18;
    util::Time t = at(std::chrono::milliseconds(60 + 20 * i + (i >= 20 && i % 2 ? 4 : 0)));
    f.noteRTP(pkt(seq++, 1120u + 160u * i, type), t);
  }
  EXPECT_EQ(f.pt, 18);
  EXPECT_EQ(f.clock, 8000);
  EXPECT_TRUE(f.haveJ);
  // The late G.729 packets give D of 32 units each way from the second on.
  EXPECT_GT(f.jitter, 20);
}

TEST(UDPFlow, AStreamThatTakesOverBringsItsPayloadType) {
  // The flow's first packet was something else that passed as RTP.
  udpFlow f = rtpFlow(99, 0);
  f.noteRTP(pkt(4242, 1, 99, false, 0xDEAD), at(0ms));
  for (uint16_t s = 1; s <= 20; s++) f.noteRTP(pkt(s, s * 160u), at(std::chrono::milliseconds(20 * s)));
  EXPECT_EQ(f.ssrc, 7u);
  EXPECT_EQ(f.pt, 0);
  EXPECT_EQ(f.clock, 8000);
  EXPECT_TRUE(f.haveJ);
  EXPECT_DOUBLE_EQ(f.jitter, 0);
}

TEST(UDPFlow, ACallThatStartsInSilenceIsTimedByItsAudio) {
  udpFlow f = rtpFlow(13, 8000);
  f.noteRTP(pkt(1, 0, 13), at(0ms));
  f.noteRTP(pkt(2, 1600, 13), at(200ms));
  for (uint16_t s = 3; s <= 20; s++)
    f.noteRTP(pkt(s, 1600u + (s - 2) * 160u, 8), at(std::chrono::milliseconds(200 + 20 * (s - 2))));
  // Comfort noise again in a pause: part of the stream, not of its timing.
  f.noteRTP(pkt(21, 99999, 13), at(700ms));
  EXPECT_EQ(f.pt, 8);
  EXPECT_EQ(f.clock, 8000);
  EXPECT_DOUBLE_EQ(f.jitter, 0);
  EXPECT_EQ(f.totals().missing, 0u);
}

TEST(UDPFlow, TwoStreamsInterleavedOnOneFlowInventNothing) {
  // Audio and video of one call sharing a port pair, each with its own
  // source and sequence: video in bursts of three, audio between them.
  udpFlow f = rtpFlow(0, 8000);
  uint16_t audio = 100, video = 30000;
  uint32_t audioTS = 0;
  for (int i = 0; i < 300; i++) {
    util::Time t = at(std::chrono::milliseconds(20 * i));
    f.noteRTP(pkt(audio++, audioTS, 0, false, 1), t);
    audioTS += 160;
    if (i % 2 == 0)
      for (int k = 0; k < 3; k++)
        f.noteRTP(pkt(video++, uint32_t(i * 1800), 96, k == 2, 2), t.Add(std::chrono::microseconds(100 * (k + 1))));
  }
  auto t = f.totals();
  EXPECT_EQ(t.missing, 0u);
  EXPECT_EQ(t.duplicates, 0u);
  EXPECT_EQ(t.reorders, 0u);
}

TEST(UDPFlow, StrayValuesLeaveTheJitterAlone) {
  udpFlow f = rtpFlow(0, 8000);
  for (uint16_t s = 1; s <= 10; s++) f.noteRTP(pkt(s, s * 160u), at(std::chrono::milliseconds(20 * s)));
  f.noteRTP(pkt(30000, 123456789), at(205ms));
  for (uint16_t s = 11; s <= 20; s++) f.noteRTP(pkt(s, s * 160u), at(std::chrono::milliseconds(20 * s)));
  EXPECT_DOUBLE_EQ(f.jitter, 0);
  EXPECT_EQ(f.totals().missing, 0u);
}

TEST(UDPFlow, OnlyMovingCountersAreSteady) {
  struct Case {
    const char* name;
    std::vector<uint16_t> values;
    bool plausible;
  };
  const std::vector<Case> cases = {
      {"counting up", {1, 2, 3, 4, 5, 6}, true},
      {"small skips", {1, 3, 6, 7, 9, 10}, true},
      {"standing still", {9, 9, 9, 9, 9, 9}, false},
      {"counting down", {10, 9, 8, 7, 6, 5}, true},
      {"three packets", {1, 2, 3}, false},
      {"jumping on half the steps", {1, 2, 50, 51, 200, 201, 400}, false},
      {"jumping on two of five steps", {1, 2, 3, 4, 100, 200}, true},
  };
  for (const auto& c : cases) {
    udpFlow f = rtpFlow(96, 0);
    for (uint16_t v : c.values) {
      f.count++;
      f.noteSeq(v);
    }
    EXPECT_EQ(f.plausible(), c.plausible) << c.name;
  }
}

TEST(UDPFlow, PseudowireSequenceSkipsZero) {
  udpFlow pw;
  pw.becomes(udpKind::pw);
  for (uint32_t s : {65533u, 65534u, 65535u, 1u, 2u, 3u}) {
    pw.count++;
    pw.notePW(uint16_t(s));
  }
  auto t = pw.totals();
  EXPECT_EQ(t.missing, 0u) << "65535 is followed by 1";
  EXPECT_EQ(t.gaps, 0u);
  EXPECT_TRUE(pw.plausible());

  udpFlow unsequenced;
  unsequenced.becomes(udpKind::pw);
  for (int i = 0; i < 20; i++) {
    unsequenced.count++;
    unsequenced.notePW(0);
  }
  EXPECT_EQ(unsequenced.totals().duplicates, 0u);
  EXPECT_EQ(unsequenced.steps, 0u);
  EXPECT_FALSE(unsequenced.plausible());

  udpFlow lossy;
  lossy.becomes(udpKind::pw);
  for (uint32_t s : {65534u, 1u, 2u}) lossy.notePW(uint16_t(s));
  EXPECT_EQ(lossy.totals().missing, 1u) << "65535 was lost";
}

TEST(UDPFlow, MPEGContinuity) {
  struct Case {
    const char* name;
    std::vector<TSCell> cells;
    uint64_t missing, gaps, duplicates;
  };
  const std::vector<Case> cases = {
      {"3 then 6", {{.cc = 3}, {.cc = 6}}, 2, 1, 0},
      {"3 then 3 is a duplicate", {{.cc = 3}, {.cc = 3}}, 0, 0, 1},
      {"3 then 1 goes back", {{.cc = 3}, {.cc = 1}}, 0, 0, 0},
      {"wrap", {{.cc = 14}, {.cc = 15}, {.cc = 0}, {.cc = 1}}, 0, 0, 0},
      {"seven missing", {{.cc = 0}, {.cc = 8}}, 7, 1, 0},
      {"two programme ids", {{.pid = 1, .cc = 0}, {.pid = 2, .cc = 9}, {.pid = 1, .cc = 1}, {.pid = 2, .cc = 10}}, 0, 0,
       0},
      // The null packet's counter means nothing.
      {"null packets", {{.pid = 0x1FFF, .cc = 0}, {.pid = 0x1FFF, .cc = 0}, {.pid = 0x1FFF, .cc = 7}}, 0, 0, 0},
      // No payload: the counter does not move.
      {"adaptation only", {{.cc = 3}, {.cc = 3, .control = 2}, {.cc = 4}}, 0, 0, 0},
      {"reserved control", {{.cc = 3}, {.cc = 9, .control = 0}, {.cc = 4}}, 0, 0, 0},
      {"discontinuity flagged", {{.cc = 3}, {.cc = 9, .control = 3, .discontinuity = true}, {.cc = 10}}, 0, 0, 0},
      {"transport error", {{.cc = 3}, {.cc = 12, .error = true}, {.cc = 4}}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    udpFlow f;
    f.becomes(udpKind::mpegts);
    // One cell per datagram, frame numbers from 1.
    for (size_t i = 0; i < c.cells.size(); i++) f.noteMPEG(TSBytes({c.cells[i]}), i + 1);
    auto t = f.totals();
    EXPECT_EQ(t.missing, c.missing) << c.name;
    EXPECT_EQ(t.gaps, c.gaps) << c.name;
    EXPECT_EQ(t.duplicates, c.duplicates) << c.name;
  }
}

TEST(UDPFlow, MPEGGapRecordsStopButTotalsDoNot) {
  udpFlow f;
  f.becomes(udpKind::mpegts);
  for (uint64_t n = 1; n <= 100; n++) f.noteMPEG(TSBytes({{.cc = uint8_t(n * 2)}}), n);
  EXPECT_EQ(f.gaps.size(), kMaxMPEGGaps);
  EXPECT_EQ(f.gaps[0].from, 3);
  EXPECT_EQ(f.gaps[0].to, 4);
  EXPECT_EQ(f.gaps[0].before, 2u);
  EXPECT_EQ(f.gaps[0].after, 2u);
  auto t = f.totals();
  EXPECT_EQ(t.gaps, 99u);
  EXPECT_EQ(t.missing, 99u);
}

TEST(UDPFlow, TimingIntervalsStopAt64) {
  udpFlow f;
  for (int i = 0; i < 100; i++) f.noteTiming(at(std::chrono::milliseconds(20 * i)));
  EXPECT_EQ(f.arrivals.size(), kMaxArrivals);
  EXPECT_EQ(f.arrivals[0], 20ms);
}

TEST(TimingGap, OneDoubledGap) {
  struct Case {
    const char* name;
    std::vector<util::Duration> intervals;
    bool gap;
    double ms;
  };
  auto steady = [](size_t n, util::Duration d) { return std::vector<util::Duration>(n, d); };
  auto with = [](std::vector<util::Duration> v, size_t i, util::Duration d) {
    v[i] = d;
    return v;
  };
  const std::vector<Case> cases = {
      {"one 40 ms pause", with(steady(9, 20ms), 4, 40ms), true, 20},
      {"two pauses", with(with(steady(9, 20ms), 2, 40ms), 6, 40ms), false, 0},
      {"a 30 ms interval", with(steady(9, 20ms), 4, 30ms), false, 0},
      {"no pause", steady(9, 20ms), false, 0},
      {"six intervals", with(steady(6, 20ms), 2, 40ms), false, 0},
      {"small wobble is steady", with(with(steady(9, 20ms), 1, 24ms), 5, 41ms), true, 20},
      {"too fast", with(steady(9, 100us), 3, 200us), false, 0},
      {"too slow", with(steady(9, 600ms), 3, 1200ms), false, 0},
      {"fastest allowed", with(steady(9, 200us), 3, 400us), true, 0.2},
  };
  for (const auto& c : cases) {
    double ms = -1;
    EXPECT_EQ(timingGap(c.intervals, ms), c.gap) << c.name;
    if (c.gap) {
      EXPECT_DOUBLE_EQ(ms, c.ms) << c.name;
    }
  }
}

TEST(FormatJitter, RoundsHalfUpAndNeverBelowZero) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},       {-3.7, "0"},       {0.49, "0"},     {0.5, "1"},
      {2.5, "3"},     {3.49999, "3"},    {1234.5, "1235"}, {1e9, "1000000000"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(formatJitter(v), text) << v;
}

}  // namespace
}  // namespace tarnwick::analyze
