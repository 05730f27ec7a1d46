#include "analyze/modules/udp/flow.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace tarnwick::analyze {

namespace {

// The pseudowire sequence number runs 1 to 65535 and then wraps to 1; 0
// means the pseudowire is not sequenced (RFC 4385 section 4).
constexpr uint32_t kPWModulus = 65535;
constexpr uint32_t kRTPModulus = 65536;
// How long the timed RTP source must have been silent before another takes
// over: ten packets of a 20 ms voice stream.
constexpr util::Duration kTimedSourceQuiet = std::chrono::milliseconds(200);
// Comfort noise, RFC 3389.
constexpr uint8_t kComfortNoise = 13;

uint32_t modulusOf(udpKind k) { return k == udpKind::pw ? kPWModulus : kRTPModulus; }

}  // namespace

void udpFlow::noteFrame(uint64_t number) {
  if (frames.full() || std::find(frames.begin(), frames.end(), number) != frames.end()) return;
  frames.push_back(number);
}

void udpFlow::becomes(udpKind k) {
  kind = k;
  if (k == udpKind::rtp || k == udpKind::pw) {
    if (spareCounter) {
      counter = std::move(spareCounter);
      *counter = seqCounter(modulusOf(k));
    } else {
      counter = std::make_unique<seqCounter>(modulusOf(k));
    }
  } else if (k == udpKind::mpegts) {
    cc = spareCC ? std::move(spareCC) : std::make_unique<ccTable>();
    cc->fill(kNoCC);
  }
}

void udpFlow::reuse() {
  auto keptCounter = counter ? std::move(counter) : std::move(spareCounter);
  auto keptCC = cc ? std::move(cc) : std::move(spareCC);
  auto keptOthers = others ? std::move(others) : std::move(spareOthers);
  auto keptGaps = std::move(gaps);
  keptGaps.clear();
  *this = udpFlow{};
  spareCounter = std::move(keptCounter);
  spareCC = std::move(keptCC);
  spareOthers = std::move(keptOthers);
  gaps = std::move(keptGaps);
}

void udpFlow::dropCounter() {
  kind = udpKind::none;
  if (counter) spareCounter = std::move(counter);
  lastSeq = 0;
  haveSeq = false;
  steps = steady = 0;
}

namespace {

// Adds one value to the plausibility count of a counter.
void countStep(uint32_t value, uint32_t modulus, uint32_t& last, bool& have, uint64_t& steps, uint64_t& steady) {
  if (have) {
    steps++;
    // A counter that stands still is no counter: fixed bytes that happen to
    // sit where one would be must not look steady.
    uint32_t up = (value + modulus - last) % modulus;
    if ((up >= 1 && up <= 3) || (up != 0 && modulus - up <= 3)) steady++;
  }
  have = true;
  last = value;
}

void add(seqCounter::Totals& to, const seqCounter::Totals& t) {
  to.missing += t.missing;
  to.gaps += t.gaps;
  to.duplicates += t.duplicates;
  to.reorders += t.reorders;
  to.restarts += t.restarts;
}

}  // namespace

seqCounter::Seen udpFlow::noteSeq(uint32_t value) {
  countStep(value, modulusOf(kind), lastSeq, haveSeq, steps, steady);
  return counter ? counter->note(value) : seqCounter::Seen::first;
}

seqCounter::Seen udpFlow::noteSource(uint32_t source, uint16_t seq) {
  if (source == counterSSRC) return noteSeq(seq);
  if (!others) {
    others = spareOthers ? std::move(spareOthers) : std::make_unique<otherSources>();
    *others = otherSources{};
  }
  rtpSource* at = nullptr;
  for (rtpSource& o : *others) {
    if (o.used && o.ssrc == source) {
      at = &o;
      break;
    }
  }
  if (!at) {
    // A free place, else the least recently seen source's.
    at = &(*others)[0];
    for (rtpSource& o : *others) {
      if (!o.used) {
        at = &o;
        break;
      }
      if (o.lastUse < at->lastUse) at = &o;
    }
    if (at->used) add(retired, at->counter.totals());
    *at = rtpSource{};
    at->used = true;
    at->ssrc = source;
  }
  at->lastUse = count;
  countStep(seq, kRTPModulus, at->lastSeq, at->haveSeq, steps, steady);
  return at->counter.note(seq);
}

void udpFlow::noteRTP(const rtpFields& h, util::Time arrival) {
  if (!haveSSRC) {
    haveSSRC = true;
    ssrc = counterSSRC = h.ssrc;
  }
  auto seen = noteSource(h.ssrc, h.seq);
  if (h.ssrc != ssrc) {
    // Sources that share the flow (audio and video bundled on one port)
    // take turns in bursts; only a source that has stopped gives up the
    // timing.
    const bool quiet = arrival.Sub(ssrcSeen) >= kTimedSourceQuiet;
    if (!(quiet && otherPending && h.ssrc == otherSSRC && h.seq == uint16_t(otherSeq + 1))) {
      otherPending = true;
      otherSSRC = h.ssrc;
      otherSeq = h.seq;
      otherPT = h.payloadType;
      return;
    }
    // Two packets in a row of another source: the sender restarted, or
    // another stream took over the flow.  Its timing is measured from here
    // on, in its own payload type.
    ssrc = h.ssrc;
    timeBy(otherPT);
  }
  otherPending = false;
  ssrcSeen = arrival;
  if (seen == seqCounter::Seen::stray) return;
  if (seen == seqCounter::Seen::restart) {
    anchored = false;
    haveTS = false;
  }
  // Comfort noise stands in for the audio during silence, so a call that
  // starts quiet is timed by the first audio that follows.
  if (pt == kComfortNoise && h.payloadType != kComfortNoise) {
    timeBy(h.payloadType);
  } else if (h.payloadType != pt && h.payloadType != kComfortNoise && rtpClock(h.payloadType) != 0) {
    // Telephone events and other helpers have dynamic types, so a static
    // audio or video type is the stream's media: the sender changed codec,
    // or the capture began inside a key press.
    timeBy(h.payloadType);
  }
  // Other payload types of the stream (telephone events, comfort noise)
  // share its sequence numbers but not its timing.  A repeated packet
  // repeats its timestamp and marker too: that is no video frame, and it is
  // timed like any other arrival.
  if (h.payloadType == pt) noteJitter(arrival, h.timestamp, h.marker && seen != seqCounter::Seen::duplicate);
}

void udpFlow::timeBy(uint8_t payloadType) {
  pt = payloadType;
  if (rtpClock(pt) != clock) {
    // A jitter in another clock's units means nothing in this one.
    clock = rtpClock(pt);
    jitter = 0;
    haveJ = false;
  }
  anchored = false;
  haveTS = false;
}

void udpFlow::noteJitter(util::Time arrival, uint32_t timestamp, bool marker) {
  // Packets of one video frame share its timestamp; the last one carries
  // the marker.  Whatever the clock, that is no timing fault.
  if (haveTS && timestamp == lastTS && marker) {
    sameFrame = true;
    return;
  }
  if (clock != 0) {
    if (anchored) {
      double seconds = std::chrono::duration<double>(arrival.Sub(lastArr)).count();
      double d = double(clock) * seconds - double(int32_t(timestamp - lastTS));
      jitter += (std::fabs(d) - jitter) / 16;
    }
    anchored = true;
    haveJ = true;
  }
  haveTS = true;
  lastArr = arrival;
  lastTS = timestamp;
}

void udpFlow::notePW(uint16_t seq) {
  if (seq == 0) return;
  noteSeq(seq - 1u);
}

void udpFlow::noteMPEG(util::Bytes payload, uint64_t number) {
  if (!cc) return;
  for (size_t at = 0; payload.size() - at >= kTSPacket; at += kTSPacket) {
    tsPacket t = readTSPacket(payload.subspan(at, kTSPacket));
    // The null packet's counter is undefined; a packet marked in error or
    // with the reserved control value is to be discarded.
    if (t.pid == kTSNullPID || t.error || t.reserved) continue;
    uint8_t& last = (*cc)[t.pid];
    if (t.discontinuity) last = kNoCC;
    // The counter does not move on packets without payload.
    if (!t.payload) continue;
    if (last != kNoCC) {
      uint8_t expected = (last + 1) & 0x0F;
      uint8_t skipped = (t.cc - expected) & 0x0F;
      // Sync bytes in the right places are not proof of a transport stream;
      // counters that keep step are.
      uint8_t up = (t.cc - last) & 0x0F;
      steps++;
      if ((up >= 1 && up <= 3) || up >= 13) steady++;
      if (t.cc == last) {
        mpegDups++;
      } else if (skipped >= 1 && skipped <= 7) {
        mpegMissing += skipped;
        mpegGaps++;
        if (gaps.size() < kMaxMPEGGaps) gaps.push_back({expected, t.cc, number, number});
      }
    }
    last = t.cc;
  }
}

void udpFlow::noteTiming(util::Time arrival) {
  if (haveArrival && arrivals.size() < kMaxArrivals) {
    const util::Duration d = arrival.Sub(lastArrival);
    arrivals.push_back(d);
    shortest = arrivals.size() == 1 ? d : std::min(shortest, d);
    longest = arrivals.size() == 1 ? d : std::max(longest, d);
    // timingGap accepts intervals from 0.75 to 2.4 times a steady interval
    // of 0.2 to 500 ms, so no two may lie 3.2 times apart, none below
    // 0.15 ms and none from 1.2 s.  The margins keep rounding out of it.
    using namespace std::chrono_literals;
    noTimingGap = shortest < 140us || longest > 1300ms || double(longest.count()) > 3.3 * double(shortest.count());
  }
  haveArrival = true;
  lastArrival = arrival;
}

bool udpFlow::plausible() const { return count >= 4 && steps != 0 && steady * 100 / steps >= 60; }

udpFlow::seqTotals udpFlow::totals() const {
  seqTotals t;
  if (kind == udpKind::mpegts) {
    t.missing = mpegMissing;
    t.gaps = mpegGaps;
    t.duplicates = mpegDups;
  } else if (counter) {
    auto c = counter->totals();
    add(c, retired);
    if (others)
      for (const rtpSource& o : *others)
        if (o.used) add(c, o.counter.totals());
    t.missing = c.missing;
    t.gaps = c.gaps;
    t.reorders = c.reorders;
    t.duplicates = c.duplicates;
  }
  return t;
}

bool timingGap(std::span<const util::Duration> intervals, double& intervalMS) {
  intervalMS = 0;
  if (intervals.size() < 7) return false;
  std::vector<util::Duration> sorted(intervals.begin(), intervals.end());
  std::sort(sorted.begin(), sorted.end());
  const util::Duration steadyInterval = sorted[sorted.size() / 2];
  if (steadyInterval < std::chrono::microseconds(200) || steadyInterval > std::chrono::milliseconds(500)) return false;
  const double base = double(steadyInterval.count());
  int doubled = 0, steady = 0;
  for (util::Duration d : intervals) {
    double ratio = double(d.count()) / base;
    if (ratio > 1.7 && ratio < 2.4) {
      doubled++;
    } else if (std::fabs(ratio - 1) > 0.25) {
      return false;
    } else {
      steady++;
    }
  }
  if (doubled != 1 || steady == 0) return false;
  intervalMS = base / 1e6;
  return true;
}

std::string formatJitter(double jitter) {
  if (!(jitter > 0)) return "0";
  return fmt::format("{:.0f}", std::floor(jitter + 0.5));
}

}  // namespace tarnwick::analyze
