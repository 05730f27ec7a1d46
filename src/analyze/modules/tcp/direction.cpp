#include "analyze/modules/tcp/direction.hpp"

#include <algorithm>
#include <utility>

namespace tarnwick::analyze {

using decode::kACK;
using decode::kFIN;
using decode::kRST;
using decode::kSYN;

tcpSegment tcpSegment::Of(const decode::Frame& f, util::Time at) {
  tcpSegment s;
  s.at = at;
  s.flags = f.TCPFlags;
  s.seq = f.Seq;
  s.ack = f.Ack;
  s.window = f.Window;
  s.header = f.WirePayloadLen >= 0;
  // Without the whole header the payload length is unknown; a frame cut
  // later still says on the wire how much it carried.
  s.length = s.header ? uint32_t(f.WirePayloadLen) : 0;
  return s;
}

void frameList::add(uint64_t frame) {
  if (frames.full() || std::find(frames.begin(), frames.end(), frame) != frames.end()) return;
  frames.push_back(frame);
}

namespace {

// A SYN or SYN-ACK with another initial sequence number than the one
// recorded starts a new connection on the same ports: what was known about
// the old sequence space would judge the new one wrongly.
void noteISN(tcpDir& d, tcpDir* peer, uint32_t seq) {
  if (d.haveISN ? d.isn != seq : d.seq.haveNext()) {
    d.seq.reset();
    d.recovering = false;
    d.dupN = 0;
    d.sameAck = 0;
    d.haveAck = false;
    // The handshake being judged is the new one.
    d.badAck = false;
    if (peer) peer->badAck = false;
  }
  d.haveISN = true;
  d.isn = seq;
}

// The handshake's round trip of d's connection, when either direction
// learnt it.
const handshakeLoop* loopOf(const tcpDir& d, const tcpDir* peer) {
  if (d.handshake.have) return &d.handshake;
  if (peer && peer->handshake.have) return &peer->handshake;
  return nullptr;
}

}  // namespace

bool seeSegment(tcpDir& d, tcpDir* peer, const tcpSegment& s, uint64_t frame) {
  d.packets++;
  if (s.flags & kFIN) d.fin = true;
  if (s.flags & kRST) {
    d.rst = true;
    d.rstF.add(frame);
    return true;
  }
  bool syn = s.flags & kSYN, ack = s.flags & kACK;
  if (s.header && ack && peer) peer->seq.acknowledged(s.ack);
  if (!loopOf(d, peer)) {
    d.handshake.see(true, s.flags, s.at);
    if (peer) peer->handshake.see(false, s.flags, s.at);
  }

  uint32_t end = s.seq + s.length;
  if (s.length > kOffloadSize) {
    d.offload = true;
    const bool hadHole = d.seq.heldRanges() > 0;
    d.seq.grow(s.seq, end);
    if (!hadHole && d.seq.heldRanges() > 0) d.holeAt = s.at;
    return true;
  }
  if (syn) {
    noteISN(d, peer, s.seq);
    d.hsF.add(frame);
    if (!ack) {
      d.syn = true;
      d.synCount++;
    } else {
      d.synack = true;
      if (peer && peer->haveISN && s.ack != peer->isn + 1) {
        d.badAck = true;
        peer->badAck = true;
      }
    }
    auto o = d.seq.advance(s.seq, s.seq + 1, 0);
    if (o.heldBefore) {
      d.oooN += o.heldBefore;
      d.oooF.add(frame);
    }
    return true;
  }
  // Beyond the flags and numbers nothing of a cut header can be trusted.
  if (!s.header) return true;

  // A keepalive or zero-window probe repeats the byte just below next, with
  // one byte or none; it and the ACK that answers it say nothing of loss.
  bool probe = !(s.flags & kFIN) && s.length <= 1 && d.seq.haveNext() && d.seq.heldRanges() == 0 &&
               s.seq + 1 == d.seq.next();
  if (probe && peer) peer->probeToAnswer = true;

  if (s.length > 0 || (s.flags & kFIN)) {
    if (s.length > 0) d.sawData = true;
    bool afterDupAcks = peer && peer->dupN >= 3;
    // A segment that fills a hole is the resend of data lost before the
    // capture point, not reordering, when the receiver asked for exactly it
    // with three ACKs of that number (their window may move while it reads).
    // The sender is then recovering and resends the other holes it learnt
    // of, the next one or a later one, without waiting to be asked for each.
    // A filler that comes sooner than a round trip after the data beyond
    // the oldest hole cannot answer what that data told the receiver: it
    // was sent before, and only reordered on the way.  The first packets
    // of a connection can take a slower path than the rest (connection
    // tracking, a server's SYN handling), so the bound is half the
    // handshake's loop.
    const bool hadHole = d.seq.heldRanges() > 0;
    const handshakeLoop* loop = hadHole ? loopOf(d, peer) : nullptr;
    const bool tooSoon = loop && d.holeAt.valid && s.at.valid && s.at.Since(d.holeAt) < loop->loop / 2;
    bool askedFor = !tooSoon &&
                    ((peer && peer->haveAck && peer->lastAck == s.seq && peer->sameAck >= 2) || d.recovering);
    auto o = d.seq.advance(s.seq, (s.flags & kFIN) ? end + 1 : end, s.length);
    // Only ACKs sent after the data beyond a hole can ask for the hole: the
    // same number repeated before it (window updates while the receiver
    // reads) asked for nothing.
    if (!hadHole && d.seq.heldRanges() > 0) {
      d.holeAt = s.at;
      if (peer) peer->sameAck = 0;
    }
    bool resent = s.length > 0 && askedFor && (o.heldBefore || (d.recovering && o.filledLaterHole));
    if (resent) {
      o.retransmission = true;
      o.heldBefore = 0;
    }
    d.recovering = (resent || d.recovering) && d.seq.heldRanges() > 0;
    if (o.retransmission) {
      d.retrans++;
      d.retransF.add(frame);
      if (d.badAck || (peer && peer->badAck)) d.badRetrans = true;
      if (afterDupAcks) d.fast++;
    }
    if (o.heldBefore) {
      d.oooN += o.heldBefore;
      d.oooF.add(frame);
    }
    return !o.spanForgotten;
  }
  if (ack) {
    bool answer = std::exchange(d.probeToAnswer, false) && d.haveAck && s.ack == d.lastAck;
    if (probe || answer) {
      // Neither extends nor breaks a run of duplicate ACKs.
    } else if (d.haveAck && s.ack == d.lastAck && s.window == d.lastWin) {
      d.dupN++;
      if (d.dupN == 3) {
        d.dupFired = true;
        d.dupF.add(frame);
      }
      if (d.dupN >= 3) d.dupMax = std::max(d.dupMax, d.dupN);
    } else {
      d.dupN = 0;
    }
    if (!probe && !answer) d.sameAck = d.haveAck && s.ack == d.lastAck ? d.sameAck + 1 : 0;
    d.haveAck = true;
    d.lastAck = s.ack;
    d.lastWin = s.window;
    if (s.window == 0) {
      d.zero = true;
      d.zeroF.add(frame);
    }
  }
  return true;
}

}  // namespace tarnwick::analyze
