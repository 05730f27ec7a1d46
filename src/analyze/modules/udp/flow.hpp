#pragma once

// The state of one direction of a UDP flow as the gaps and jitter modules
// see it: which counter it carries, what that counter did, the RTP jitter
// and the packet timing.  Facts only; what is worth reporting is decided at
// the end of the run.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analyze/modules/udp/rtp.hpp"
#include "analyze/modules/udp/seq_counter.hpp"
#include "util/bytes.hpp"
#include "util/fixed_vector.hpp"
#include "util/time.hpp"

namespace tarnwick::analyze {

enum class udpKind : uint8_t { none, rtp, pw, mpegts };

// A continuity-counter jump of an MPEG-TS programme id: the counter expected
// and the one received, in the frame that showed it.
struct seqGap {
  uint16_t from = 0;
  uint16_t to = 0;
  uint64_t before = 0;
  uint64_t after = 0;
};

inline constexpr size_t kMaxMPEGGaps = 32;
inline constexpr size_t kMaxArrivals = 64;
inline constexpr size_t kMaxFlowFrames = 8;

// Per programme id, the last continuity counter, or kNoCC before the first.
inline constexpr uint8_t kNoCC = 0xFF;
using ccTable = std::array<uint8_t, 8192>;

struct udpFlow {
  udpKind kind = udpKind::none;
  uint64_t count = 0;  // datagrams taken into account
  util::FixedVector<uint64_t, kMaxFlowFrames> frames;

  // The counter's values as they came (for MPEG-TS, each programme id's
  // counter against its previous value): the basis of the plausibility test.
  uint32_t lastSeq = 0;
  bool haveSeq = false;
  uint64_t steps = 0;   // values after the first
  uint64_t steady = 0;  // those one to three away from the previous value
  // RTP and pseudowire counters; created when the flow gets its kind.  For
  // RTP it counts the flow's first synchronisation source; each source has
  // its own sequence numbers, so the others (the video beside the audio of
  // a bundled call, a source that took over) are counted apart.
  std::unique_ptr<seqCounter> counter;
  uint32_t counterSSRC = 0;
  struct rtpSource {
    uint32_t ssrc = 0;
    bool used = false;
    bool haveSeq = false;
    uint32_t lastSeq = 0;
    uint64_t lastUse = 0;  // count when last seen
    seqCounter counter{65536};
  };
  static constexpr size_t kMaxOtherSources = 15;  // simulcast layers and their resends fit
  using otherSources = std::array<rtpSource, kMaxOtherSources>;
  std::unique_ptr<otherSources> others;
  seqCounter::Totals retired;  // of other sources that gave their place to newer ones

  // RTP: the stream is timed by the first synchronisation source of the
  // flow, until it falls silent and two packets in a row show another one.
  uint32_t ssrc = 0;
  util::Time ssrcSeen;  // arrival of the timed source's last packet
  bool haveSSRC = false;
  bool otherPending = false;  // otherSSRC / otherSeq are a candidate stream
  uint32_t otherSSRC = 0;
  uint16_t otherSeq = 0;
  uint8_t otherPT = 0;
  uint8_t pt = 0;  // the payload type the stream is timed by: its first, unless that was comfort noise
  int clock = 0;   // its clock rate, 0 when not static
  double jitter = 0;  // RFC 3550 interarrival jitter, timestamp units
  bool haveJ = false;     // jitter was started
  bool anchored = false;  // lastArr is the arrival of the packet with lastTS
  util::Time lastArr;
  uint32_t lastTS = 0;
  bool haveTS = false;
  bool sameFrame = false;  // a marked packet repeated the previous timestamp

  // MPEG-TS.
  std::unique_ptr<ccTable> cc;
  std::vector<seqGap> gaps;  // the first kMaxMPEGGaps jumps
  uint64_t mpegMissing = 0, mpegGaps = 0, mpegDups = 0;

  // Timing, for flows without a counter.
  util::FixedVector<util::Duration, kMaxArrivals> arrivals;
  util::Time lastArrival;
  bool haveArrival = false;
  // The recorded intervals already rule out the one doubled gap in a steady
  // stream that timingGap looks for, whatever intervals follow.
  bool noTimingGap = false;
  util::Duration shortest{}, longest{};

  // Storage of a counter or continuity table that a reused flow no longer
  // needs, kept so that the next flow in its place allocates nothing.
  std::unique_ptr<seqCounter> spareCounter;
  std::unique_ptr<ccTable> spareCC;
  std::unique_ptr<otherSources> spareOthers;

  void noteFrame(uint64_t number);
  // Makes the flow one of a counter kind.
  void becomes(udpKind k);
  // Forgets everything, as for a flow not seen yet, keeping the storage.
  void reuse();
  // Forgets the counter kind and what it counted, so that the flow is
  // classified again by the datagrams that follow.
  void dropCounter();
  // One counter value, already within the counter's range.
  seqCounter::Seen noteSeq(uint32_t value);
  // One RTP sequence number, counted with those of its source.
  seqCounter::Seen noteSource(uint32_t source, uint16_t seq);
  // One RTP packet of the flow.
  void noteRTP(const rtpFields& h, util::Time arrival);
  void noteJitter(util::Time arrival, uint32_t timestamp, bool marker);
  // Times the stream by another payload type from here on.
  void timeBy(uint8_t payloadType);
  // A pseudowire control word's sequence number.
  void notePW(uint16_t seq);
  void noteMPEG(util::Bytes payload, uint64_t number);
  void noteTiming(util::Time arrival);
  bool plausible() const;

  struct seqTotals {
    uint64_t missing = 0, gaps = 0, reorders = 0, duplicates = 0;
  };
  seqTotals totals() const;
};

// Whether the intervals show exactly one doubled gap in an otherwise steady
// stream; intervalMS is then the steady interval in milliseconds.
bool timingGap(std::span<const util::Duration> intervals, double& intervalMS);
// The jitter as a whole number: negative counts as 0, halves round up.
std::string formatJitter(double jitter);

}  // namespace tarnwick::analyze
