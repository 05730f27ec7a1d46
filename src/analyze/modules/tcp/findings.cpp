/*
 * Turns what seeSegment gathered about one direction of a connection into report findings.
 * directionFindings tests the direction's counters and flags in a fixed order and appends a
 * finding for each fact that holds, so a direction without any gives an empty vector. The small
 * predicates above it settle the cases that also depend on the reverse direction, which may be
 * null when it was not seen. Nothing is written back to the directions.
 */
#include "analyze/modules/tcp/findings.hpp"

#include <string_view>

#include "analyze/explain.hpp"

namespace tarnwick::analyze {

namespace {

constexpr std::string_view kOneDirection =
    "One direction is visible. A repeated sequence can be a retransmission or two copies of the same segment. "
    "Confidence is low.";
constexpr std::string_view kOffloadLimit =
    "A segment larger than 1600 bytes was treated as capture offload and was not counted as a retransmission.";

// A null peer counts as no SYN-ACK seen, so two SYNs in a one-sided capture qualify.
bool repeatedSYN(const tcpDir& d, const tcpDir* peer) {
  return d.syn && d.synCount >= 2 && !(peer && peer->synack) && !d.synack;
}

// The reset has to come from the side that sent the SYN, with no data either way and no SYN-ACK
// from the peer. Repeated SYNs take precedence.
bool resetHandshake(const tcpDir& d, const tcpDir* peer) {
  return d.syn && !repeatedSYN(d, peer) && d.rst && !d.sawData && !(peer && (peer->sawData || peer->synack));
}

// Low is left for a reset with hardly any connection around it, such as a lone RST without a peer.
// The FIN test matters when the capture holds just the teardown, with no SYN or data.
std::string resetSeverity(const tcpDir& d, const tcpDir* peer) {
  if (d.fin && peer && peer->fin) return "Info";
  if (d.syn || d.sawData || (peer && (peer->syn || peer->synack || peer->sawData))) return "Info";
  return "Low";
}

// The list stops at kEvidenceFrames distinct frames, so 20 resends give a count of 20 but 8
// frames.
std::optional<model::Evidence> evidenceOf(const frameList& l) {
  if (l.frames.empty()) return std::nullopt;
  model::Evidence e;
  e.Frames.assign(l.frames.begin(), l.frames.end());
  return e;
}

}  // namespace

std::vector<model::Finding> directionFindings(const tcpDir& d, const tcpDir* peer, const tcpNames& names) {
  std::vector<model::Finding> out;
  bool oneSided = !peer && (d.retrans > 0 || d.oooN > 0);
  std::string confidence = oneSided ? "low" : "high";
  // Shared by two findings: a limit added in the retransmission block also reaches the
  // out-of-order finding below.
  std::vector<std::string> limits;
  if (oneSided) limits.emplace_back(kOneDirection);

  // The returned reference points into out and the next call may reallocate it, so finish with one
  // finding before starting another.
  auto finding = [&](std::string type, std::string severity, std::string conf, std::string verdict,
                     const frameList& evidence, std::string filter) -> model::Finding& {
    model::Finding f;
    f.Module = "tcp";
    f.Type = std::move(type);
    f.Severity = std::move(severity);
    f.Confidence = std::move(conf);
    f.Subject.IP = names.source;
    f.Subject.VLAN = names.vlan;
    f.Verdict = std::move(verdict);
    f.Evidence = evidenceOf(evidence);
    f.Filters = {std::move(filter)};
    return out.emplace_back(std::move(f));
  };
  auto base = [&](model::Finding& f) {
    f.Values["src_port"] = names.srcPort;
    f.Values["dst_port"] = names.dstPort;
    f.Values["measured"] = std::vector<std::string>{"count"};
  };

  if (d.retrans > 0) {
    // One fast resend names the whole finding: with retrans 5 and fast 1 the type is
    // tcp-fast-retransmit and the count 5.
    bool fast = d.fast > 0;
    auto& f = finding(fast ? "tcp-fast-retransmit" : "tcp-retransmission", "Medium", confidence,
                      names.source + " " + (fast ? "retransmitted after duplicate ACKs" : "retransmitted") + " " +
                          std::to_string(d.retrans) + " TCP segment(s) to " + names.destination + ".",
                      d.retransF, "tcp.analysis.retransmission");
    base(f);
    f.Values["count"] = d.retrans;
    if (d.offload) {
      f.Values["offload_seen"] = true;
      limits.emplace_back(kOffloadLimit);
    }
    f.Limits = limits;
    if (d.badRetrans) {
      // The first data after a SYN-ACK that acknowledged the wrong number
      // looks like a resend without being one.
      f.Label = "Not a real problem";
      f.Severity = "Info";
      if (const explanation* e = explain("capture-bad-synack")) {
        f.HowSpotted = e->howSpotted;
        f.WhatToDo = e->whatToDo;
      }
    }
  }
  if (d.dupFired) {
    auto& f = finding("tcp-dup-ack", "Low", "high", names.source + " sent duplicate ACKs for the same sequence.",
                      d.dupF, "tcp.analysis.duplicate_ack");
    base(f);
    // The longest run, not a total: the same ACK sent five times in a row with an unchanged window
    // gives 4, as the first is no duplicate.
    f.Values["count"] = d.dupMax;
  }
  if (d.zero) {
    auto& f = finding("tcp-zero-window", "Medium", "high", names.source + " advertised a TCP window of zero.", d.zeroF,
                      "tcp.analysis.zero_window");
    base(f);
  }
  if (d.rst) {
    auto& f = finding("tcp-reset", resetSeverity(d, peer), "high",
                      names.source + " sent a TCP reset. Resets are counted apart from retransmissions.", d.rstF,
                      "tcp.flags.reset == 1");
    base(f);
  }
  if (d.oooN > 0) {
    auto& f = finding("tcp-out-of-order", "Low", confidence,
                      "TCP data from " + names.source +
                          " arrived out of order and a later segment filled the hole. That is not counted as loss.",
                      d.oooF, "tcp.analysis.out_of_order");
    base(f);
    f.Values["count"] = d.oooN;
    f.Limits = limits;
  }
  if (repeatedSYN(d, peer)) {
    auto& f = finding("tcp-handshake", "Medium", "high",
                      names.source + " repeated a TCP SYN and no SYN-ACK was visible.", d.hsF,
                      "tcp.flags.syn == 1 && tcp.flags.ack == 0");
    f.Values["syns"] = d.synCount;
    f.Values["measured"] = std::vector<std::string>{"syns"};
  } else if (resetHandshake(d, peer)) {
    // The tcp-reset finding was added too, since d.rst is set; it carries the reset's frames,
    // while hsF holds the SYN's.
    auto& f = finding("tcp-handshake", "Medium", "high",
                      "The TCP handshake from " + names.source + " ended with a reset before it completed.", d.hsF,
                      "tcp.flags.syn == 1 && tcp.flags.reset == 1");
    f.Values["reset"] = true;
    f.Values["measured"] = std::vector<std::string>{"reset"};
  }
  return out;
}

}  // namespace tarnwick::analyze
