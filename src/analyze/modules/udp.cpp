// UDP sequence gaps and RTP jitter: the "gaps" and "jitter" modules.
//
// Each direction of a UDP conversation is one flow.  A flow is classified
// once, by the first counter that fits its datagrams (a pseudowire control
// word, MPEG-TS continuity counters, an RTP header), and keeps that kind;
// flows without a counter are judged by their packet timing.  A flow whose
// counter does not keep step is not reported at all: random payloads can
// pass for RTP or MPEG-TS, but their counters do not count.  Findings come
// out at the end of the run.
//
// The flow table is bounded.  Once it is full, a new flow takes the place of
// the least recently seen flow that cannot be reported as it stands: one
// with too few datagrams (the single datagrams of DNS and the like), or one
// without a counter whose timing already rules out a timing gap (web and
// QUIC traffic), rather than being turned away: only when every flow in the
// table could be reported is a new flow refused, and the document says it
// is truncated.  A flow whose place was
// given away and that comes back is tracked from its return and keeps its
// place; it marks the document truncated if it has a counter or is reported,
// because what it lost might have changed its findings.

#include "analyze/modules/udp.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "analyze/accumulator.hpp"
#include "analyze/flat_table.hpp"
#include "analyze/modules/udp/flow.hpp"

namespace tarnwick::analyze {

namespace {

inline constexpr size_t kMaxUDPFlows = 512;
// Below this many datagrams a flow yields no finding of any kind: a counter
// is only believed after four, and packet timing needs eight.
inline constexpr uint64_t kFewestReported = 4;
// Keys of flows whose place was given away, remembered one per slot; a later
// one in the same slot overwrites an earlier, so the memory stays fixed and
// flows that come back soon are the ones recognised.
inline constexpr size_t kGivenSlots = size_t(1) << 14;

struct udpEntry;
using udpSlot = flatEntry<DirKey, udpEntry>;

struct udpEntry {
  udpFlow flow;
  bool resumed = false;  // the flow had a place before and lost it
  // In the list of flows whose place may be given away; the list runs from
  // the least recently seen to the most recently seen.
  bool listed = false;
  udpSlot* older = nullptr;
  udpSlot* newer = nullptr;
};

// A pseudowire's control-word sequence numbers every frame of the
// pseudowire, so they are one UDP flow's counter only while that flow is all
// the pseudowire is seen to carry.
struct pwUse {
  DirKey owner;
  bool shared = false;
};
inline constexpr size_t kMaxPseudowires = 512;

struct udpState : ModuleState {
  static constexpr Slot slot = Slot::udp;
  SeqMode mode = SeqMode::automatic;
  FlatMap<DirKey, udpEntry> flows;
  // By label stack; pseudowires beyond the cap lend their counter to none,
  // and the document says it is truncated.
  FlatMap<uint64_t, pwUse, WordHash> pseudowires;
  bool pseudowiresCapped = false;
  udpSlot* oldest = nullptr;
  udpSlot* newest = nullptr;
  // The slots of the recent directions that have one.  A slot handed to a
  // new flow by replace() takes its key from another direction, so that
  // clears the memo.
  DirMemo<udpSlot*> memo;
  std::unique_ptr<std::array<uint64_t, kGivenSlots>> given;  // hash | 1, 0 for none

  void unlink(udpSlot* s) {
    udpEntry& e = s->second;
    (e.older ? e.older->second.newer : oldest) = e.newer;
    (e.newer ? e.newer->second.older : newest) = e.older;
    e.older = e.newer = nullptr;
    e.listed = false;
  }
  void append(udpSlot* s) {
    udpEntry& e = s->second;
    e.older = newest;
    e.newer = nullptr;
    (newest ? newest->second.newer : oldest) = s;
    newest = s;
    e.listed = true;
  }
  // The slot of a new flow in a full table: the place of the least recently
  // seen listed flow, or nullptr when there is none.  Reusing the entry
  // keeps a full table from allocating.
  udpSlot* replace(const DirKey& key) {
    udpSlot* victim = oldest;
    if (!victim) return nullptr;
    unlink(victim);
    if (!given) given = std::make_unique<std::array<uint64_t, kGivenSlots>>();
    const uint64_t out = DirKey::Hash{}(victim->first), in = DirKey::Hash{}(key);
    const bool resumed = (*given)[in % kGivenSlots] == (in | 1);
    (*given)[out % kGivenSlots] = out | 1;
    memo.clear();
    flows.rekey(victim, key);
    udpEntry& e = victim->second;
    e.flow.reuse();
    e.resumed = resumed;
    return victim;
  }
};

bool allows(SeqMode mode, SeqMode counter) { return mode == SeqMode::automatic || mode == counter; }

uint64_t pseudowireOf(const decode::Frame& f) {
  std::array<uint32_t, decode::kMaxLabels> values{};
  for (size_t i = 0; i < f.Labels.size(); i++) values[i] = f.Labels[i].Value | uint32_t(f.Labels[i].Bottom) << 20;
  return hashBytes(reinterpret_cast<const uint8_t*>(values.data()), sizeof values) ^ f.Labels.size();
}

// Whether the flow of key may be judged by the frame's control-word
// sequence number.  When a second flow turns up inside a pseudowire, the
// flow that had been counting by it starts over with its own counters.
bool ownsPseudowire(udpState& s, const decode::Frame& f, const DirKey& key) {
  const uint64_t id = pseudowireOf(f);
  pwUse* use = s.pseudowires.find(id);
  if (!use) {
    if (s.pseudowires.size() >= kMaxPseudowires) {
      s.pseudowiresCapped = true;
      return false;
    }
    s.pseudowires.emplace(id, pwUse{key});
    return true;
  }
  if (use->shared) return false;
  if (use->owner == key) return true;
  use->shared = true;
  if (udpEntry* owner = s.flows.find(use->owner); owner && owner->flow.kind == udpKind::pw)
    owner->flow.dropCounter();
  return false;
}

std::string_view kindText(udpKind k) {
  switch (k) {
    case udpKind::rtp:
      return "rtp";
    case udpKind::pw:
      return "pw";
    case udpKind::mpegts:
      return "mpegts";
    case udpKind::none:
      break;
  }
  return "";
}

std::string_view fieldText(udpKind k) {
  switch (k) {
    case udpKind::rtp:
      return "RTP sequence number";
    case udpKind::pw:
      return "pseudowire control-word sequence";
    case udpKind::mpegts:
      return "MPEG-TS continuity counter";
    case udpKind::none:
      break;
  }
  return "";
}

model::Evidence framesOf(std::span<const uint64_t> frames) {
  model::Evidence e;
  e.Frames.assign(frames.begin(), frames.end());
  return e;
}

model::Finding start(std::string_view module, std::string_view type, std::string_view severity,
                     std::string_view confidence, const model::Subject& subject) {
  model::Finding f;
  f.Module = module;
  f.Type = type;
  f.Severity = severity;
  f.Confidence = confidence;
  f.Subject = subject;
  return f;
}

// Reads the counter the flow carries, or its timing when it has none.
void readCounters(udpState& st, udpFlow& fl, const DirKey& key, uint64_t number, util::Time ts,
                  const decode::Frame& f) {
  const SeqMode mode = st.mode;
  // Sequence number 0 is a pseudowire that does not number its frames: the
  // flow inside it is read for its own counters.
  if (f.PWControl && f.PWSeq > 0 && allows(mode, SeqMode::pw) && fl.kind != udpKind::rtp &&
      fl.kind != udpKind::mpegts && ownsPseudowire(st, f, key)) {
    if (fl.kind == udpKind::none) fl.becomes(udpKind::pw);
    fl.notePW(uint16_t(f.PWSeq));
    return;
  }
  // Transport stream cells cut off by the capture would read as lost, so a
  // cut datagram tells nothing about them.
  if (allows(mode, SeqMode::mpegts) && fl.kind != udpKind::rtp && fl.kind != udpKind::pw && !f.Truncated &&
      isMPEGTS(f.Payload)) {
    if (fl.kind == udpKind::none) fl.becomes(udpKind::mpegts);
    fl.noteMPEG(f.Payload, number);
    return;
  }
  if (allows(mode, SeqMode::rtp) && fl.kind != udpKind::mpegts && fl.kind != udpKind::pw) {
    // The fixed header of a datagram cut by the capture is enough: the
    // counter and timestamp are in it.
    if (auto h = rtpHeader(f.Payload, f.Truncated)) {
      if (fl.kind == udpKind::none) {
        fl.becomes(udpKind::rtp);
        fl.pt = h->payloadType;
        fl.clock = rtpClock(h->payloadType);
      }
      fl.noteRTP(*h, ts);
      return;
    }
  }
  if (fl.kind == udpKind::none && allows(mode, SeqMode::timing)) fl.noteTiming(ts);
}

// Whether the flow may give its place to a new one: it has no counter and
// its timing can no longer show a gap, or it has too few datagrams to be
// reported yet.  A flow with a counter that lost its place before keeps the
// one it has now, so that a call cut short once is not cut again.
bool mayGiveWay(const udpEntry& e, SeqMode mode) {
  const udpFlow& fl = e.flow;
  if (fl.kind == udpKind::none && (!allows(mode, SeqMode::timing) || fl.noTimingGap)) return true;
  return fl.count < kFewestReported && !(e.resumed && fl.kind != udpKind::none);
}

}  // namespace

void seeUDP(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f) {
  udpState* s = p.find<udpState>();
  if (!s) {
    s = &p.state<udpState>();
    s->mode = seqMode(a.opts.SeqField);
    s->flows.reserve(kMaxUDPFlows);
  }
  const DirKey& key = p.key(f);
  const RecentDir& recent = p.recent(f);
  udpSlot* slot = nullptr;
  if (udpSlot* const* known = s->memo.find(recent)) {
    slot = *known;
  } else {
    const uint64_t hash = DirKey::Hash{}(key);
    slot = s->flows.findEntry(key, hash);
    if (!slot) slot = s->flows.size() < kMaxUDPFlows ? s->flows.addNew(key, hash) : s->replace(key);
    if (!slot) {
      p.capped = true;
      return;
    }
    s->memo.set(recent, slot);
  }
  udpEntry& entry = slot->second;
  udpFlow& fl = entry.flow;
  // Captures with a short snapshot length keep the UDP header and the start
  // of the payload, where the counters are; only a frame cut inside the UDP
  // header (no ports) is of no use.
  if (!f.Truncated || f.SrcPort != 0 || f.DstPort != 0) {
    fl.count++;
    fl.noteFrame(number);
    readCounters(*s, fl, key, number, ts, f);
  }
  // The flow is now the most recently seen; whether it may give up its
  // place follows from what it has shown so far.
  if (entry.listed) s->unlink(slot);
  if (mayGiveWay(entry, s->mode)) s->append(slot);
}

void udpFindings(phase1& p, acc& a, findingSink& sink) {
  // The findings of one flow at a time.
  std::vector<model::Finding> out;
  const udpState* s = p.find<udpState>();
  if (!s) return;
  if (s->pseudowiresCapped) p.capped = true;
  const bool gapsOn = a.on.gaps, jitterOn = a.on.jitter, captureOn = a.on.capture;
  for (const auto& [text, slot] : byText(s->flows)) {
    const DirKey& key = slot->first;
    const udpFlow& fl = slot->second.flow;
    const bool resumed = slot->second.resumed;
    const size_t before = out.size();
    if (resumed && fl.kind != udpKind::none) p.capped = true;
    const bool counted = fl.kind == udpKind::rtp || fl.kind == udpKind::pw;
    const bool plausible = fl.plausible();
    if (fl.kind != udpKind::none && !plausible) continue;

    model::Subject subject;
    subject.IP = a.book.IP(key.Src());
    subject.VLAN = key.VLANText();
    const std::string label = subject.IP + " to " + a.book.IP(key.Dst()) + " VLAN " + subject.VLAN;
    const auto frames = std::span<const uint64_t>(fl.frames.begin(), fl.frames.size());
    const auto t = fl.totals();
    const std::string_view kind = kindText(fl.kind);

    if (gapsOn && fl.kind != udpKind::none && t.gaps > 0) {
      auto f = start("gaps", "gaps-sequence", "Medium", "high", subject);
      f.Verdict = label + " is missing " + std::to_string(t.missing) + " " + std::string(fieldText(fl.kind)) +
                  " value(s).";
      if (fl.kind == udpKind::rtp) f.Verdict += " The sequence number is the RTP field in RFC 3550.";
      f.Values["missing"] = t.missing;
      f.Values["gaps"] = t.gaps;
      f.Values["field"] = kind;
      f.Values["reorders"] = t.reorders;
      f.Values["duplicates"] = t.duplicates;
      f.Values["measured"] = std::vector<std::string>{"missing", "gaps", "reorders", "duplicates"};
      util::FixedVector<uint64_t, kMaxFlowFrames> shown;
      auto show = [&](uint64_t n) {
        if (n != 0 && !shown.full() && std::find(shown.begin(), shown.end(), n) == shown.end()) shown.push_back(n);
      };
      for (const seqGap& g : fl.gaps) {
        show(g.before);
        show(g.after);
      }
      if (!shown.empty()) f.Evidence = framesOf({shown.begin(), shown.size()});
      f.Filters = {"udp && ip.addr == " + subject.IP};
      f.Limits = {"One capture point. A gap is packets missing at this point, not proof of which link dropped them."};
      out.push_back(std::move(f));
    }
    if (gapsOn && counted && t.reorders > 0 && t.gaps == 0) {
      auto f = start("gaps", "gaps-reorder", "Low", "high", subject);
      f.Verdict = label + " reordered " + std::to_string(t.reorders) +
                  " packet(s). A late packet closed the gap, so it is not counted as lost.";
      f.Values["reorders"] = t.reorders;
      f.Values["measured"] = std::vector<std::string>{"reorders"};
      f.Evidence = framesOf(frames);
      out.push_back(std::move(f));
    }
    if (gapsOn && fl.kind != udpKind::none && t.duplicates > 0) {
      auto f = start("gaps", "gaps-duplicate", "Low", "high", subject);
      f.Verdict = label + " repeated " + std::to_string(t.duplicates) + " sequence value(s).";
      f.Values["duplicates"] = t.duplicates;
      f.Values["measured"] = std::vector<std::string>{"duplicates"};
      f.Evidence = framesOf(frames);
      out.push_back(std::move(f));
    }
    double intervalMS = 0;
    if (gapsOn && fl.kind == udpKind::none && fl.count >= 8 &&
        timingGap({fl.arrivals.begin(), fl.arrivals.size()}, intervalMS)) {
      auto f = start("gaps", "gaps-timing", "Low", "low", subject);
      f.Verdict = label +
                  " has a gap about twice the steady packet interval. No sequence counter was visible, so this is "
                  "inferred.";
      f.Values["interval_ms"] = intervalMS;
      f.Values["tolerance"] = 0.25;
      f.Values["inferred"] = std::vector<std::string>{"interval_ms"};
      f.Evidence = framesOf(frames);
      f.Limits = {"Timing gaps are inferred from a steady interval. A pause in the sender looks the same as a drop."};
      out.push_back(std::move(f));
    }
    if (captureOn && fl.sameFrame) {
      auto f = start("capture", "capture-rtp-same-timestamp", "Info", "high", subject);
      f.Verdict = "H.264-style RTP packets share one timestamp and the marker bit. That is one video frame, not a gap.";
      f.Label = "Not a real problem";
      f.Evidence = framesOf(frames);
      out.push_back(std::move(f));
    }
    if (jitterOn && fl.kind == udpKind::rtp && fl.count >= 4 && plausible) {
      if (fl.clock == 0) {
        auto f = start("jitter", "jitter-rtp", "Info", "low", subject);
        f.Verdict = label +
                    " looks like RTP, but this payload type has no static clock rate, so RFC 3550 jitter was not "
                    "computed.";
        f.Values["payload_type"] = fl.pt;
        f.Values["clock_hz"] = 0;
        f.Evidence = framesOf(frames);
        f.Limits = {"RFC 3550 section 6.4.1 needs the timestamp clock rate. It was not guessed."};
        out.push_back(std::move(f));
      } else if (fl.haveJ) {
        auto f = start("jitter", "jitter-rtp", "Info", "high", subject);
        f.Verdict = label + " RFC 3550 interarrival jitter is " + formatJitter(fl.jitter) + " timestamp units at " +
                    std::to_string(fl.clock) + " Hz.";
        f.Values["jitter_timestamp_units"] = fl.jitter;
        f.Values["clock_hz"] = fl.clock;
        f.Values["payload_type"] = fl.pt;
        f.Values["measured"] = std::vector<std::string>{"jitter_timestamp_units", "clock_hz"};
        f.Evidence = framesOf(frames);
        f.Limits = {"RFC 3550 section 6.4.1. J(i) = J(i-1) + (|D(i-1,i)| - J(i-1))/16."};
        out.push_back(std::move(f));
      }
    }
    if (resumed && out.size() > before) p.capped = true;
    sink.addAll(out);
  }
}

}  // namespace tarnwick::analyze
