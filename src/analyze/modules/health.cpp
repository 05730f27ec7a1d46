#include "analyze/modules/health.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "analyze/accumulator.hpp"
#include "analyze/modules/gaming/titles.hpp"
#include "util/addr.hpp"
#include "util/netconst.hpp"

namespace tarnwick::analyze {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNotReal = "Not a real problem";

model::Finding finding(std::string_view module, std::string_view type, std::string_view severity,
                       std::string_view confidence, std::string verdict) {
  model::Finding f;
  f.Module = module;
  f.Type = type;
  f.Severity = severity;
  f.Confidence = confidence;
  f.Verdict = std::move(verdict);
  return f;
}

double millis(util::Duration d) { return double(d.count()) / 1e6; }

// The findings of one connection, in their fixed order.
struct connFindings {
  acc& a;
  const hflow& c;
  std::string vlan;
  std::vector<model::Finding>& out;
  std::optional<model::Subject> subject;
  std::optional<model::Evidence> evidence;

  connFindings(acc& a, const hflow& c, std::string vlan, std::vector<model::Finding>& out)
      : a(a), c(c), vlan(std::move(vlan)), out(out) {
    if (!c.frames.empty()) {
      evidence.emplace();
      evidence->Frames.assign(c.frames.begin(), c.frames.end());
    }
  }

  // The placeholder of side A is taken when the connection's first finding
  // is made, so that placeholders follow the order of the findings.
  const model::Subject& subj() {
    if (!subject) {
      subject.emplace();
      subject->IP = a.book.IP(c.aIP);
      subject->VLAN = vlan;
    }
    return *subject;
  }
  model::Finding& add(model::Finding f) {
    f.Subject = subj();
    f.Evidence = evidence;
    out.push_back(std::move(f));
    return out.back();
  }
  // The connection's evidence with one more frame that shows the fact.
  void withFrame(model::Finding& f, uint64_t frame) {
    if (frame == 0) return;
    if (!f.Evidence) f.Evidence = model::Evidence{};
    auto& frames = f.Evidence->Frames;
    if (std::find(frames.begin(), frames.end(), frame) == frames.end()) frames.push_back(frame);
  }

  void health() {
    if (c.haveRST && injectedRST(c)) {
      auto& f = add(finding("health", "health-injected-rst", "High", "medium",
                            subj().IP + " received a TCP reset whose TTL, IP ID, or sequence does not match the rest "
                                        "of that flow."));
      f.Values["rst_ttl"] = int64_t(c.rstTTL);
      f.Values["rst_window"] = int64_t(c.rstWin);
      withFrame(f, c.rstFrame);
      f.Filters = {"tcp.flags.reset == 1"};
      f.WhatToDo =
          "Check the firewall or IPS on the path. An injected reset is not a failure of the server you connected to.";
    }
    if (c.icmpAfterIdle)
      add(finding("health", "health-idle-timeout", "Medium", "medium",
                  "A flow was idle between 30 seconds and 5 minutes, then the next packet was reset, unreachable, or a "
                  "new handshake."));
    if (c.spurious > 0) {
      bool minor = c.spurious <= 3 || (c.pkts > 0 && c.pkts >= 20 * c.spurious);
      auto& f = add(finding("health", "health-spurious-retransmit", minor ? "Info" : "Low", "high",
                            "A retransmission was spurious: the data was already acknowledged, covered by a D-SACK, or "
                            "resent sooner than the measured round trip."));
      f.Values["count"] = c.spurious;
      f.Values["class"] = "spurious";
      f.Filters = {"tcp.analysis.retransmission"};
    }
    if (c.realLoss > 0 && !c.badSynAck) {
      auto& f = add(finding("health", "health-loss", "Medium", "medium",
                            "True loss: data was resent and the receiver had not acknowledged it yet."));
      f.Values["count"] = c.realLoss;
      f.Values["class"] = "real";
    }
    if (c.oneGap >= 2) {
      auto& f = add(finding("health", "health-recur-gap", "Medium", "medium",
                            "A gap in TCP data came back after the flow had already been moving in order."));
      f.Values["gaps"] = c.oneGap;
      f.WhatToDo =
          "Treat a single 'previous segment not captured' at the start of a file as the capture joining a flow. "
          "Investigate only gaps that repeat.";
    }
    if (c.windowFull) {
      auto& f = add(finding("health", "health-window-limited", "Medium", "medium",
                            "Throughput is limited by the receive window on a long round trip, without a loss or "
                            "zero-window error required."));
      double seconds = double(c.rtt.count()) / 1e9;
      f.Values["rtt_ms"] = millis(c.rtt);
      f.Values["possible_bits_per_s"] = c.rtt >= 1ns ? 524280.0 / seconds : 0.0;
      f.Values["bytes"] = c.bytes;
      f.Filters = {"tcp.analysis.window_full"};
    }
    if (c.haveRTT && c.rtt >= 50ms && c.bytes > 0 && !c.sawScaleA && !c.sawScaleB) {
      auto& f = add(finding("health", "health-no-wscale", "Low", "medium",
                            "Window scaling was not negotiated, so the receive window cannot grow past 64 KiB on this "
                            "long path."));
      f.Filters = {"tcp.options.wscale"};
    }
    if (c.sawScaleA != c.sawScaleB && c.a.haveSyn && c.b.haveSyn)
      add(finding("health", "health-wscale-stripped", "Low", "medium",
                  "One side offered window scaling and the other side's SYN did not. A middlebox may have stripped the "
                  "option."));
    if (c.a.dataPkts > 2 && c.b.dataPkts == 0 && c.b.pkts == 0) {
      auto& f = add(finding("health", "health-one-direction", "Low", "low",
                            "Only one direction of this flow is in the capture. Loss and retransmissions read from one "
                            "side are easy to misjudge."));
      f.HowSpotted = "Packets were seen from " + subj().IP + " and none from " + a.book.IP(c.bIP) +
                     ". The higher TTL, when both sides are present, is the side closer to the capture.";
      f.WhatToDo = "Capture on a mirror or tap that sees both directions before calling a one-sided repeat 'loss'.";
    }
    if (c.ackUnseen) {
      auto& f = add(finding("health", "health-ack-unseen", "Low", "medium",
                            "An ACK covers data that is not in this capture. The capture point is not seeing that "
                            "direction's bytes."));
      withFrame(f, c.ackUnseenFrame);
    }
  }

  void capture() {
    if (c.badSynAck && (c.realLoss > 0 || c.synAckResend > 0)) {
      auto& f = add(finding("capture", "capture-bad-synack", "Info", "medium",
                            "A later retransmission lines up with a SYN-ACK whose acknowledgment number does not match "
                            "the SYN."));
      f.Label = kNotReal;
    }
  }
};

}  // namespace

void noteICMP(healthState& s, uint64_t number, util::Time ts, const decode::Frame& f) {
  unreachableQuote q;
  if (!unreachableQuote::Of(f.Payload, q)) return;
  hflow* const* first = s.byAddrs.find(AddrPairKey::Of(q.src, q.dst));
  if (!first) return;
  for (hflow* c = *first; c; c = c->sameAddrs) {
    if (!c->last.valid || !idleGap(ts.Since(c->last)) || !q.names(*c)) continue;
    c->icmpAfterIdle = true;
    c->addFrame(number);
  }
}

void seeHealth(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f) {
  (void)a;
  auto& s = p.state<healthState>();
  if (f.Proto == util::kProtoICMP) {
    noteICMP(s, number, ts, f);
    return;
  }
  // A later IP fragment carries no transport header, so no ports either.
  if ((f.Proto != util::kProtoTCP && f.Proto != util::kProtoUDP) || f.SrcIP.empty() || f.DstIP.empty() ||
      f.Fragment)
    return;

  const RecentDir& recent = p.recent(f);
  const healthState::known* memo = s.memo.find(recent);
  if (!memo || memo->proto != f.Proto) {
    bool fromLow = true;
    ConnKey k = ConnKey::Of(p.key(f), f.Proto, fromLow);
    const uint64_t hash = ConnKey::Hash{}(k);
    hflow* conn = s.inConns.mayHold(hash) ? s.conns.find(k, hash) : nullptr;
    if (!conn && s.conns.size() < kMaxHealthConns) {
      conn = &s.conns.addNew(k, hash)->second;
      s.inConns.add(hash);
      hflow& c = *conn;
      c.aIP = f.SrcIP;
      c.bIP = f.DstIP;
      c.aPort = f.SrcPort;
      c.bPort = f.DstPort;
      c.proto = f.Proto;
      c.aIsLow = fromLow;
      hflow*& last = s.byAddrs[AddrPairKey::Of(f.SrcIP, f.DstIP)];
      c.sameAddrs = last;
      last = &c;
    }
    uint8_t title = gameTitle(f.SrcPort);
    if (title == 0) title = gameTitle(f.DstPort);
    s.memo.set(recent, {conn, fromLow, f.Proto, title});
    memo = s.memo.find(recent);
  }
  if (!memo->conn) {
    p.capped = true;
    return;
  }
  hflow& c = *memo->conn;
  const bool fromLow = memo->fromLow;
  const uint8_t title = memo->title;

  util::Duration gap = c.last.valid ? ts.Since(c.last) : util::Duration(0);
  const bool fromA = fromLow == c.aIsLow;
  hdir& side = fromA ? c.a : c.b;
  c.pkts++;
  setTime(c.last, ts);
  if (!c.frames.full()) c.addFrame(number);

  if (title != 0) c.game = title;
  if (f.Proto == util::kProtoUDP && c.game != 0 && c.pkts > 4 && gap > 100ms && gap < 30s) {
    c.haveRTT = true;
    if (gap > c.rtt) c.rtt = gap;
    c.rttLine.push_back(ts);
  }

  if (f.FCSBad) p.fcsBad++;
  if (f.Proto == util::kProtoTCP && f.TCPSumChecked) (f.TCPSumOK ? side.good : side.badCksum)++;

  if (f.Proto != util::kProtoTCP) return;
  // A frame cut after its TCP header still tells, from the IP length, how
  // many bytes it carried; only one cut inside the header leaves next
  // unknown.
  if (f.Truncated && f.WirePayloadLen < 0) {
    side.truncated = true;
    side.resync = true;
    return;
  }
  if (f.TCPFlags & decode::kRST) c.rstFrame = number;
  noteTCPHealth(c, fromA, gap, number, ts, f);
}

void healthFindings(phase1& p, acc& a, findingSink& sink) {
  std::vector<model::Finding> out;  // one connection's
  const Switches& on = a.on;
  if (!on.health && !on.gaming && !on.capture) return;
  auto* s = p.find<healthState>();
  if (!s) return;

  int64_t bad = 0, good = 0, unknownFlows = 0;
  bool oneHostFails = false;
  for (const auto& [text, entry] : byText(s->conns)) {
    const ConnKey& key = entry->first;
    const hflow& c = entry->second;
    connFindings cf(a, c, key.VLANText(), out);
    if (on.health) cf.health();
    if (on.capture) cf.capture();
    if (on.gaming && c.game != 0 && c.pkts > 3)
      for (auto& f : gamingFindings(c)) cf.add(std::move(f));

    for (const hdir* d : {&c.a, &c.b}) {
      bad += d->badCksum;
      good += d->good;
      if (d->badCksum >= 3 && d->good == 0) oneHostFails = true;
    }
    if (c.proto == util::kProtoTCP && c.bPort >= 1024 && c.game == 0 && c.pkts >= 2 && c.bPort != util::kPortRTP)
      unknownFlows++;
    sink.addAll(out);
  }

  if (on.capture) {
    // An offloading host fails every checksum it sends while the segments
    // it receives pass, so passed sums elsewhere do not speak against it.
    if (bad >= 3 && oneHostFails) {
      auto f = finding("capture", "capture-checksum-offload", "Info", "high",
                       "TCP checksums from one host are missing or wrong on every packet, which is what a NIC checksum "
                       "offload looks like in a capture.");
      f.Label = kNotReal;
      f.Values["bad"] = bad;
      f.Values["good"] = good;
      out.push_back(std::move(f));
    }
    if (p.fcsBad >= 3) {
      auto f = finding("capture", "capture-fcs", "Info", "medium",
                       "Several frames end with an Ethernet FCS that does not match. That points at the capture setup, "
                       "not at a bad packet on the wire.");
      f.Label = kNotReal;
      f.Values["frames"] = int64_t(p.fcsBad);
      out.push_back(std::move(f));
    }
    if (unknownFlows > 0) {
      auto f = finding("capture", "capture-unknown-service", "Info", "low",
                       "A flow uses a port Tarnwick does not name. An unknown service is not a fault by itself.");
      f.Label = kNotReal;
      f.Values["flows"] = unknownFlows;
      out.push_back(std::move(f));
    }
  }
  sink.addAll(out);
}

}  // namespace tarnwick::analyze
