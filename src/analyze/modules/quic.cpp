// QUIC: long headers per address pair, the client's Initials opened so that
// its ClientHello reaches the TLS reader, and the version negotiation,
// Retry and no-reply findings.

#include <algorithm>

#include "analyze/accumulator.hpp"
#include "analyze/modules/quic/flow.hpp"
#include "analyze/modules/quic/initial.hpp"
#include "analyze/phase1.hpp"
#include "util/netconst.hpp"
#include "util/time.hpp"

namespace tarnwick::analyze {

namespace {

using quic::PacketKind;
using quic::quicFlow;
using quic::quicState;

// The TLS record layer takes at most 2^14 bytes per record.
constexpr size_t kMaxRecord = 16384;

// Only the first frames up to the array's size are kept as evidence, while first and last go on
// spanning the whole flow.
void noteFrame(quicFlow& q, uint64_t number, util::Time ts) {
  if (q.nFrames < q.frames.size()) q.frames[q.nFrames++] = number;
  if (q.first.IsZero()) q.first = ts;
  q.last = ts;
}

// Gives the flow's held bytes back to the total shared by all flows, then frees the stream. The
// min stops the unsigned total from wrapping below zero. A second call does nothing.
void releaseGather(quicState& s, quicFlow& q) {
  if (!q.gather) return;
  s.gatherBytes -= std::min(s.gatherBytes, q.gather->held());
  q.gather.reset();
}

// Remembers one key set per flow, derived again when the version or connection ID differs. The
// result refers to q.keys, so a later call with another ID overwrites it.
const quic::InitialKeys& keysFor(quicFlow& q, uint32_t version, util::Bytes dcid) {
  if (!q.keysSet || q.keysVersion != version || !q.keysFor.equals(dcid)) {
    q.keys = quic::quicInitialSecrets(version, dcid, true);
    q.keysFor.set(dcid);
    q.keysVersion = version;
    q.keysSet = true;
  }
  return q.keys;
}

// Opens the Initials of one client datagram into the flow's CRYPTO stream.
int open(quicState& s, quicFlow& q, uint32_t version, util::Bytes datagram, util::Bytes dcid) {
  // The stream is charged to the shared total by its growth, so each datagram adds only what it
  // brought.
  size_t before = q.gather->held();
  int n = quic::openInitials(datagram, version, keysFor(q, version, dcid), *q.gather, s.plain);
  s.gatherBytes += q.gather->held() - before;
  return n;
}

// The ClientHello as TLS handshake records, as they would come over TCP.
void handOver(phase1& p, acc& a, quicState& s, uint64_t number, util::Time ts, util::Bytes hello,
              const decode::Frame& f) {
  s.record.clear();
  // A hello of 20000 bytes becomes two records, of 16384 and 3616 bytes, each behind its own
  // five-byte header: type 22 for handshake, version 3.3 and the length.
  for (size_t at = 0; at < hello.size(); at += kMaxRecord) {
    size_t n = std::min(kMaxRecord, hello.size() - at);
    s.record.push_back(22);
    s.record.push_back(3);
    s.record.push_back(3);
    util::appendBE16(s.record, uint16_t(n));
    s.record.insert(s.record.end(), hello.begin() + ptrdiff_t(at), hello.begin() + ptrdiff_t(at + n));
  }
#ifdef TARNWICK_MODULE_TLS
  seeTLS(p, a, number, ts, s.record, f);
#endif
  (void)p;
  (void)a;
  (void)number;
  (void)ts;
  (void)f;
}

// Needs a flow whose clientDCID is set and that has neither hello nor givenUp; seeQUIC checks
// this. The CRYPTO stream lives across datagrams until its first message is complete, the stream
// is hopeless or too many datagrams have failed to open.
void gatherHello(phase1& p, acc& a, quicState& s, quicFlow& q, const quic::LongHeader& h, uint64_t number,
                 util::Time ts, const decode::Frame& f) {
  if (!q.gather) {
    // The budget is tested only before a stream is made. The flow is not given up here, so a later
    // Initial can still start one once other flows have released theirs.
    if (s.gatherBytes >= quic::kGatherBudget) {
      p.capped = true;
      return;
    }
    q.gather = std::make_unique<quic::CryptoStream>();
  }
  int n = open(s, q, h.version, f.Payload, q.clientDCID.bytes());
  if (n == 0 && !q.clientDCID.equals(h.dcid)) {
    // A later connection between the same two addresses: its keys come from
    // its own first Destination Connection ID.
    quic::CryptoStream fresh;
    // The trial goes into a separate stream, so a failure leaves the bytes gathered so far
    // untouched and uncharged.
    int m = quic::openInitials(f.Payload, h.version, keysFor(q, h.version, h.dcid), fresh, s.plain);
    if (m > 0) {
      q.clientDCID.set(h.dcid);
      // The old stream's bytes have to leave the total before the move replaces it, and the new
      // ones join after it.
      s.gatherBytes -= std::min(s.gatherBytes, q.gather->held());
      *q.gather = std::move(fresh);
      s.gatherBytes += q.gather->held();
      n = m;
    }
  }
  if (n == 0) {
    // Failures add up over the whole flow; a datagram that opens does not reset them here.
    if (++q.failures >= quic::kMaxFailures) {
      q.givenUp = true;
      releaseGather(s, q);
    }
    return;
  }
  util::Bytes hello = q.gather->firstMessage();
  if (!hello.empty()) {
    // Handshake type 1 is the ClientHello. Another first message ends the gathering for good.
    if (hello[0] == 1) {
      q.hello = true;
      q.helloLen = hello.size();
      handOver(p, a, s, number, ts, hello, f);
    } else {
      q.givenUp = true;
    }
    // The stream goes only after the handover, since hello is a view of bytes and not a copy.
    releaseGather(s, q);
  } else if (q.gather->hopeless()) {
    q.givenUp = true;
    releaseGather(s, q);
  }
}

}  // namespace

void seeQUIC(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f) {
  if (f.Truncated || f.Payload.size() < 7) return;
  quic::LongHeader h;
  if (!quic::quicLongHeader(f.Payload, h)) return;

  auto& s = p.state<quicState>();
  bool reverse = false;
  // Flows are stored client to server, so a hit on the swapped key means that the server sent this
  // frame.
  quicFlow* it = s.flows.find(quic::FlowKey::Of(f, false));
  if (!it) {
    it = s.flows.find(quic::FlowKey::Of(f, true));
    reverse = true;
  }
  if (!it) {
    // Unknown versions (and other UDP that happens to look like a long
    // header) make no flow.
    if (h.kind == PacketKind::unknown) return;
    if (s.flows.size() >= quic::kMaxFlows) {
      p.capped = true;
      return;
    }
    // Only a server sends Version Negotiation and Retry packets; and a
    // packet from port 443 to another port is the server's too (the capture
    // began after the client's first Initial).
    reverse = h.kind == PacketKind::versionNegotiation || h.kind == PacketKind::retry ||
              (f.SrcPort == util::kPortHTTPS && f.DstPort != util::kPortHTTPS);
    quicFlow q;
    q.clientPort = reverse ? f.DstPort : f.SrcPort;
    q.serverPort = reverse ? f.SrcPort : f.DstPort;
    // With one address at both ends the key is the same in either direction, so later frames must
    // be told apart by their ports.
    q.oneAddress = f.SrcIP == f.DstIP;
    it = &s.flows.emplace(quic::FlowKey::Of(f, reverse), std::move(q)).first->second;
  }
  quicFlow& q = *it;
  // Noted before the kind is looked at, so Retry, version negotiation and server frames count as
  // evidence too.
  noteFrame(q, number, ts);

  switch (h.kind) {
    case PacketKind::versionNegotiation:
      q.versionNeg = true;
      return;
    case PacketKind::retry:
      q.retry = true;
      return;
    case PacketKind::unknown:
      return;
    default:
      break;
  }

  // With client port 50000 and server port 443 on one address, a frame from 443 to 50000 is the
  // server's, and one from 50001 to 443 is still a client's.
  bool fromClient = q.oneAddress ? f.SrcPort == q.clientPort || (f.DstPort == q.serverPort && f.SrcPort != q.serverPort)
                                 : !reverse;
  if (!fromClient) {
    // Any other long header from the server counts as a reply, not just an Initial.
    q.serverN++;
    return;
  }
  if (h.kind != PacketKind::initial) return;
  // Counted before the crypto check, so the no-reply finding works with decryption off.
  q.clientN++;
  // Initial keys derive from the client's first Destination Connection ID. Later Initials may
  // carry an ID chosen by the server, so the first one is kept.
  if (q.clientDCID.len == 0) q.clientDCID.set(h.dcid);
  if (!a.on.crypto || q.hello || q.givenUp || q.clientDCID.len == 0) return;
  gatherHello(p, a, s, q, h, number, ts, f);
}

void quicFindings(phase1& p, acc& a, findingSink& out) {
  auto* s = p.find<quicState>();
  if (!s || !a.on.quic) return;
  for (const auto& [keyText, entry] : byText(s->flows)) {
    const auto& [key, q] = *entry;
    std::string c = a.book.IP(key.Client());
    std::string srv = a.book.IP(key.Server());
    model::Evidence ev;
    ev.Frames.assign(q.frames.begin(), q.frames.begin() + ptrdiff_t(q.nFrames));
    if (!q.first.IsZero()) {
      ev.First = util::RFC3339Nano(q.first);
      ev.Last = util::RFC3339Nano(q.last);
    }
    // Fills in what the flow's findings share. Evidence and subject are copied, as one flow can
    // yield both a version negotiation and a Retry finding.
    auto finding = [&](std::string type, std::string severity, std::string confidence, std::string verdict) {
      model::Finding x;
      x.Module = "quic";
      x.Type = std::move(type);
      x.Severity = std::move(severity);
      x.Confidence = std::move(confidence);
      x.Subject.IP = c;
      x.Subject.VLAN = key.VLANText();
      x.Verdict = std::move(verdict);
      x.Evidence = ev;
      return x;
    };
    if (q.versionNeg) {
      auto x = finding("quic-version-negotiation", "Low", "high",
                       c + " and " + srv + " exchanged a QUIC version negotiation packet.");
      x.Values["measured"] = std::vector<std::string>{"version"};
      x.Filters = {"quic.version == 0"};
      x.Limits = {"The version field is visible. Packet numbers after the handshake stay encrypted without keys."};
      out.add(std::move(x));
    }
    if (q.retry) {
      auto x = finding("quic-retry", "Low", "high", srv + " sent a QUIC Retry.");
      x.Values["retry"] = true;
      x.Values["measured"] = std::vector<std::string>{"retry"};
      x.Filters = {"quic.long.packet_type == 3"};
      out.add(std::move(x));
    }
    // A Retry or a Version Negotiation is an answer, even though the client
    // then repeats its Initial.
    if (q.clientN > 1 && q.serverN == 0 && !q.retry && !q.versionNeg) {
      auto x = finding("quic-no-reply", "Medium", "low",
                       c + " repeated a QUIC Initial to " + srv +
                           " and no reply was visible. Loss after the handshake is not measured: short-header "
                           "packet numbers are encrypted.");
      x.Values["client_initials"] = q.clientN;
      x.Values["server_packets"] = q.serverN;
      x.Values["inferred"] = std::vector<std::string>{"blocked"};
      x.Filters = {"quic.long.packet_type == 0"};
      x.Limits = {"Inferred from Initials with no reply. This is not a measured loss percentage."};
      out.add(std::move(x));
    }
  }
}

}  // namespace tarnwick::analyze
