#include "analyze/modules/tls.hpp"

#include <cstring>

#include "analyze/accumulator.hpp"
#include "util/netconst.hpp"

namespace tarnwick::analyze {

namespace {

// The handshake types only a server sends first: ServerHello, Certificate,
// ServerKeyExchange, ServerHelloDone.
bool startsWithServerMessage(util::Bytes b) {
  if (b.size() < 6 || b[0] != 22 || b[1] != 3) return false;
  uint8_t t = b[5];
  return t == kHSServerHello || t == kHSCertificate || t == kHSServerKeyExchange || t == kHSServerHelloDone;
}

tlsConn& createConn(tlsState& s, const DirKey& k, const decode::Frame& f, util::Bytes payload) {
  tlsConn c;
  c.key = k;
  c.vlan = f.VLANKey();
  c.quic = f.Proto != util::kProtoTCP;
  // A capture that starts at the ServerHello (or lost the ClientHello)
  // still names the client as the client.
  bool inverted = startsWithServerMessage(payload);
  c.clientKey = inverted ? k.Reverse() : k;
  c.client = util::IPString(inverted ? f.DstIP : f.SrcIP);
  c.server = util::IPString(inverted ? f.SrcIP : f.DstIP);
  const util::MACAddr& mac = inverted ? f.DstMAC : f.SrcMAC;
  if (!mac.empty()) c.mac = util::MACString(mac);
  c.sp = inverted ? f.DstPort : f.SrcPort;
  c.dp = inverted ? f.SrcPort : f.DstPort;
  c.frames.reserve(kMaxFrameList);
  uint32_t at = uint32_t(s.conns.size());
  s.conns.push_back(std::move(c));
  s.index.emplace(k, at);
  s.index.emplace(k.Reverse(), at);
  s.inIndex.add(DirKey::Hash{}(k));
  s.inIndex.add(DirKey::Hash{}(k.Reverse()));
  s.memo.clear();
  s.notePorts(f.SrcPort, f.DstPort);
  return s.conns.back();
}

// Follows the sequence numbers of one direction and hands on the bytes that
// continue its stream: retransmitted bytes are not read twice, and a gap
// drops the carried record and waits for a record boundary.
void followTCP(tlsConn& c, bool fromClient, util::Time ts, util::Bytes payload, const decode::Frame& f,
               tlsBudget& b) {
  tlsDir& d = c.dirs[fromClient ? 0 : 1];
  uint32_t seq = f.Seq + ((f.TCPFlags & decode::kSYN) ? 1 : 0);
  if (!d.seqSet) {
    d.seqSet = true;
    d.next = seq;
  }
  int32_t delta = int32_t(seq - d.next);
  util::Bytes in = payload;
  if (delta < 0) {
    uint32_t old = uint32_t(-int64_t(delta));
    if (old >= in.size()) return;
    in = in.subspan(old);
  } else if (delta > 0) {
    loseBytes(c, fromClient, d, b);
  }
  d.next = seq + uint32_t(payload.size());
  parseTLSRecords(in, c, fromClient, ts, d, b);
}

}  // namespace

tlsConn* findTLSConn(phase1& p, const decode::Frame& f) {
  tlsState* s = p.find<tlsState>();
  if (!s || s->conns.empty() || !s->mayHold(f.SrcPort, f.DstPort)) return nullptr;
  return s->find(p, f);
}

namespace {

// One payload of a connection record that exists, or of a new one when c is
// null.
void readTLS(phase1& p, tlsState& s, tlsConn* c, uint64_t number, util::Time ts, util::Bytes payload,
             const decode::Frame& f) {
  const DirKey& k = p.key(f);
  if (!c) {
    if (s.conns.size() >= kMaxTLSConns) {
      // Only a connection whose handshake could be read would have changed
      // the findings.
      if (!payload.empty() && payload[0] == 22) p.capped = true;
      return;
    }
    c = &createConn(s, k, f, payload);
  }
  if (c->frames.size() < kMaxFrameList) c->frames.push_back(number);
  if (c->first.IsZero()) c->first = ts;
  c->last = ts;
  bool fromClient = k == c->clientKey;
  if (f.Proto != util::kProtoTCP) {
    // QUIC hands over whole records built from CRYPTO data: no sequence
    // numbers to follow, nothing carried to the next datagram.
    tlsDir d;
    d.synced = true;
    parseTLSRecords(payload, *c, fromClient, ts, d, s.budget);
    dropCarry(d, s.budget);
  } else {
    followTCP(*c, fromClient, ts, payload, f, s.budget);
  }
  // A message skipped for want of buffer room may have held a finding.
  if (s.budget.refused) p.capped = true;
}

}  // namespace

void seeTLS(phase1& p, acc&, uint64_t number, util::Time ts, std::span<const uint8_t> payload,
            const decode::Frame& f) {
  auto& s = p.state<tlsState>();
  readTLS(p, s, s.find(p, f), number, ts, payload, f);
}

void seeCryptoTCP(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f) {
  util::Bytes payload = f.Payload;
  if (payload.empty()) {
    // A new handshake on the addresses and ports of a known connection
    // starts its direction's stream afresh.
    if (f.TCPFlags & decode::kSYN)
      if (tlsConn* c = findTLSConn(p, f)) {
        bool fromClient = p.key(f) == c->clientKey;
        tlsBudget& b = p.state<tlsState>().budget;
        loseBytes(*c, fromClient, c->dirs[fromClient ? 0 : 1], b);
        restartDir(c->dirs[fromClient ? 0 : 1], b);
      }
    return;
  }
  if (payload.size() >= 4 && std::memcmp(payload.data(), "SSH-", 4) == 0) {
#ifdef TARNWICK_MODULE_SSH
    seeSSH(p, a, number, ts, payload, f);
#endif
    return;
  }
#ifdef TARNWICK_MODULE_SSH
  if (hasSSH(p, f)) {
    seeSSH(p, a, number, ts, payload, f);
    return;
  }
#endif
  // A later IP fragment has no TCP header and so no place in a stream.
  if (!f.Fragment) {
    tlsConn* c = findTLSConn(p, f);
    if (c || (payload.size() >= 3 && payload[0] >= 20 && payload[0] <= 23 && payload[1] == 3)) {
      readTLS(p, p.state<tlsState>(), c, number, ts, payload, f);
      return;
    }
  }
#ifdef TARNWICK_MODULE_CLEARTEXT
  seePlain(p, a, number, ts, payload, f);
#endif
}

}  // namespace tarnwick::analyze
