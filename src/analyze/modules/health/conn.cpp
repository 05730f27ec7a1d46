#include "analyze/modules/health/conn.hpp"

#include <algorithm>
#include <cstring>

#include "util/bytes.hpp"
#include "util/netconst.hpp"

namespace tarnwick::analyze {

namespace {

// The layout of a direction key: VLAN label, source address and port,
// destination address and port, one spare byte.
constexpr size_t kSrc = kVLANBytes;
constexpr size_t kEnd = kAddrBytes + 2;
constexpr size_t kDst = kSrc + kEnd;
constexpr size_t kProtoAt = kDst + kEnd;
static_assert(kProtoAt == 55, "the protocol takes the direction key's spare byte");

DirKey asDir(const ConnKey& k) {
  DirKey d;
  std::memcpy(d.b.data(), k.b.data(), kProtoAt);
  return d;
}

std::string endText(const util::IPAddr& a, uint16_t port) { return hostPort(a, port); }

// memcmp(x, y, kEnd) <= 0, by big-endian words: this runs for every frame.
bool endNotAfter(const uint8_t* x, const uint8_t* y) {
  for (size_t i = 0; i < 16; i += 8) {
    uint64_t u = util::be64(util::Bytes(x + i, 8)), v = util::be64(util::Bytes(y + i, 8));
    if (u != v) return u < v;
  }
  uint32_t u = util::be24(util::Bytes(x + 16, 3)), v = util::be24(util::Bytes(y + 16, 3));
  return u <= v;
}

// Window-scale shifts above 14 are taken as 14.
constexpr int kMaxShift = 14;

}  // namespace

ConnKey ConnKey::Of(const DirKey& dir, uint8_t proto, bool& fromLow) {
  ConnKey k;
  const uint8_t* d = dir.b.data();
  fromLow = endNotAfter(d + kSrc, d + kDst);
  std::memcpy(k.b.data(), d, kVLANBytes);
  std::memcpy(k.b.data() + kSrc, d + (fromLow ? kSrc : kDst), kEnd);
  std::memcpy(k.b.data() + kDst, d + (fromLow ? kDst : kSrc), kEnd);
  k.b[kProtoAt] = proto;
  return k;
}

std::string ConnKey::VLANText() const { return asDir(*this).VLANText(); }

std::string ConnKey::Text() const {
  DirKey d = asDir(*this);
  std::string x = endText(d.Src(), d.SrcPort()), y = endText(d.Dst(), d.DstPort());
  if (y < x) std::swap(x, y);
  return d.VLANText() + "|" + std::to_string(Proto()) + "|" + x + "|" + y;
}

AddrPairKey AddrPairKey::Of(const util::IPAddr& x, const util::IPAddr& y) {
  AddrPairKey k;
  uint8_t px[kAddrBytes] = {}, py[kAddrBytes] = {};
  packAddr(x, px);
  packAddr(y, py);
  bool swap = std::memcmp(px, py, kAddrBytes) > 0;
  std::memcpy(k.b.data(), swap ? py : px, kAddrBytes);
  std::memcpy(k.b.data() + kAddrBytes, swap ? px : py, kAddrBytes);
  return k;
}

void hdir::noteSend(uint32_t start, util::Time at) {
  if (sendsN < sends.size()) {
    send& x = sends[(sendsFirst + sendsN++) % sends.size()];
    x.start = start;
    setTime(x.at, at);
    return;
  }
  sends[sendsFirst].start = start;
  setTime(sends[sendsFirst].at, at);
  sendsFirst = uint8_t((sendsFirst + 1) % sends.size());
}

const util::Time* hdir::firstSent(uint32_t seq) const {
  // The newest segment that starts at or before seq holds it, or was sent
  // before the bytes at seq were.
  for (size_t i = sendsN; i-- > 0;) {
    const send& x = sends[(sendsFirst + i) % sends.size()];
    if (!seqAfter(x.start, seq)) return &x.at;
  }
  return nullptr;
}

void hdir::openHole(uint32_t start, uint32_t end, util::Time at) {
  if (holes.full()) holes.erase(holes.begin());
  hole h;
  h.start = start;
  h.end = end;
  setTime(h.at, at);
  holes.push_back(h);
}

hdir::hole* hdir::holeOf(uint32_t start, uint32_t end) {
  for (hole& h : holes)
    if (seqWithin(start, end, h.start, h.end)) return &h;
  return nullptr;
}

void hdir::fill(hole* h, uint32_t start, uint32_t end) {
  if (start == h->start) h->start = end;
  if (end == h->end) h->end = start;
  if (!seqBefore(h->start, h->end)) holes.erase(h);
}

void hdir::noteSpurious(uint32_t start, uint32_t end) {
  if (spuriousSent.full()) spuriousSent.erase(spuriousSent.begin());
  spuriousSent.push_back({start, end});
}

bool hdir::takeSpurious(uint32_t left, uint32_t right) {
  for (span& s : spuriousSent)
    if (seqWithin(left, right, s.start, s.end)) {
      spuriousSent.erase(&s);
      return true;
    }
  return false;
}

void hflow::addFrame(uint64_t number) {
  if (frames.full() || std::find(frames.begin(), frames.end(), number) != frames.end()) return;
  frames.push_back(number);
}

void noteTCPHealth(hflow& c, bool fromA, util::Duration gap, uint64_t number, util::Time ts, const decode::Frame& f) {
  using namespace std::chrono_literals;
  hdir& side = fromA ? c.a : c.b;
  hdir& other = fromA ? c.b : c.a;
  const uint8_t flags = f.TCPFlags;
  const bool syn = flags & decode::kSYN, ack = flags & decode::kACK, rst = flags & decode::kRST,
             fin = flags & decode::kFIN;
  const size_t len = f.WirePayloadLen >= 0 ? size_t(f.WirePayloadLen) : f.Payload.size();

  if (c.haveRST && !c.rstHandshakeAfter && c.rstFromA == fromA && len > 0 && !rst) c.rstRaced = true;

  // The connection before this segment ended on purpose: both FINs, or a
  // reset after its handshake.
  const bool closed = (side.fin && other.fin) || (c.haveRST && !c.rstHandshakeAfter);
  if (syn && !ack && (side.haveSyn ? f.Seq != side.isn : side.pkts > 0)) {
    // A new connection on the same ports: what the old one's reset, close
    // and IP IDs showed says nothing of the packets of this one.
    c.rstRaced = false;
    c.rstHandshakeAfter = c.haveRST;
    for (hdir* d : {&side, &other}) {
      d->fin = false;
      d->haveLast = false;
      d->ipidPairs = d->ipidSteps = 0;
    }
  }
  if (!c.handshake.have) c.handshake.see(fromA, flags, ts);
  if (syn) {
    if (!ack && side.haveSyn) c.newSyn++;
    // A repeated SYN with the same initial sequence keeps what the side
    // has sent since; a new initial sequence starts the side over.
    if (!(side.haveSyn && side.haveNext && f.Seq == side.isn)) {
      side.next = f.Seq + 1;
      side.sentEnd = side.next;
    }
    side.haveSyn = true;
    side.isn = f.Seq;
    side.haveNext = true;
    if (ack && other.haveSyn && f.Ack != other.isn + 1) c.badSynAck = true;
    if (f.WScale >= 0) {
      side.wscale = std::min(f.WScale, kMaxShift);
      (fromA ? c.sawScaleA : c.sawScaleB) = true;
    }
  }

  const bool pureAck = ack && len == 0 && !rst;
  const bool hadAck = side.haveAck;
  const uint32_t prevAck = side.lastAck;
  if (pureAck) {
    side.haveAck = true;
    side.lastAck = f.Ack;
    // A D-SACK: the receiver reports bytes below its cumulative ACK, which
    // it had therefore received twice.
    if (!f.SACK.empty() && seqBefore(f.SACK[0].Left, f.Ack)) {
      const decode::TCPSack& dup = f.SACK[0];
      // The byte just below the ACK alone is the answer to a keepalive,
      // which repeats that byte on purpose.
      const bool keepalive = dup.Right == f.Ack && uint32_t(dup.Right - dup.Left) == 1;
      if (!keepalive) {
        // A resend judged real loss when it was sent arrived twice after
        // all: it was spurious.
        if (other.lossOpen && seqWithin(dup.Left, dup.Right, other.lossStart, other.lossEnd)) {
          c.realLoss--;
          other.lossOpen = false;
          c.spurious++;
        } else if (!other.takeSpurious(dup.Left, dup.Right)) {
          // Not a resend seen and counted already: the receiver alone
          // tells of it.
          c.spurious++;
        }
      }
    }
  }

  // A new handshake tells of a cut only after a connection that had been
  // running and was not closed: not a SYN resent to a silent server, nor a
  // port used again after a clean close.
  if (side.pkts > 0 && idleGap(gap) && (rst || (syn && c.newSyn > 0 && other.pkts > 0 && !closed)))
    c.icmpAfterIdle = true;

  if (rst) {
    c.haveRST = true;
    c.rstHandshakeAfter = false;
    c.rstFromA = fromA;
    c.rstTTL = f.TTL;
    c.rstWin = f.Window;
    c.rstIPID = f.IPVersion == 4 ? f.IPID : 0;
    c.normalClose = side.fin && other.fin;
    if (idleGap(gap)) c.icmpAfterIdle = true;
    return;
  }

  if (len > 0) side.dataPkts++;
  if (len > 0 && side.haveNext) {
    // Data on a SYN (TCP Fast Open) starts after the SYN's own number.
    const uint32_t start = syn ? f.Seq + 1 : f.Seq;
    const uint32_t end = start + uint32_t(len);
    // A FIN sent with the bytes takes a sequence number too, and the
    // D-SACK of such a resend reports it along with them.
    const uint32_t sentTo = fin ? end + 1 : end;
    auto realLoss = [&] {
      c.realLoss++;
      side.lossOpen = true;
      side.lossStart = start;
      side.lossEnd = sentTo;
    };
    auto spurious = [&] {
      c.spurious++;
      side.noteSpurious(start, sentTo);
    };
    auto newData = [&](bool inOrder) {
      if (inOrder) side.inOrder++;
      side.next = end;
      setTime(side.lastSend, ts);
      side.noteSend(start, ts);
      c.bytes += int64_t(len);
    };
    if (side.resync && !seqBefore(start, side.next)) {
      // After a cut segment next is stale: the first whole segment at or
      // beyond it is where the side stands, not a gap.
      side.resync = false;
      newData(start == side.next);
    } else if (seqBefore(start, side.next)) {
      const bool acked = other.haveAck && !seqBefore(other.lastAck, end);
      // A keepalive or a repeated zero-window probe: one byte just below
      // next, sent again on purpose.
      const bool keepalive = len == 1 && end == side.next;
      if (keepalive) {
        if (acked) c.spurious++;
      } else {
        hdir::hole* filled = side.holeOf(start, end);
        const bool fillsHole = filled != nullptr;
        util::Time holeAt;
        if (filled) {
          holeAt = filled->at;
          side.fill(filled, start, end);
        }
        if (c.badSynAck)
          c.synAckResend++;
        else if (acked)
          spurious();
        else if (fillsHole) {
          // Inside one round trip of the data that overtook it (the bytes
          // just after the hole) the segment was only reordered on the way;
          // later it was lost before the capture point and resent.  The
          // resend of a lost segment passes the capture point a whole round
          // trip after that data at the earliest: the data has to reach the
          // receiver, and its duplicate ACKs the sender.
          const bool anyRTT = c.haveRTT || c.handshake.have;
          const util::Duration loop = std::max(c.haveRTT ? c.rtt : util::Duration(0),
                                               c.handshake.have ? c.handshake.loop : util::Duration(0));
          if (!(anyRTT && ts.Since(holeAt) < loop)) realLoss();
        } else if (c.haveRTT && side.lastSend.valid) {
          // Sooner than a round trip after the bytes first went out, no
          // loss can have been noticed; bytes sent longer ago than the
          // segments remembered were.
          const util::Time* first = side.firstSent(start);
          if (first && ts.Since(*first) < c.rtt)
            spurious();
          else
            realLoss();
        } else {
          realLoss();
        }
        // A resend that carries new bytes beyond next moves it.
        if (seqAfter(end, side.next)) {
          c.bytes += int64_t(uint32_t(end - side.next));
          side.next = end;
        }
      }
    } else if (seqAfter(start, side.next)) {
      // A hole: counted once, and the side goes on from this segment so
      // that the segments after it are in order again.
      if (side.inOrder >= 2) c.oneGap++;
      side.openHole(side.next, start, ts);
      newData(false);
    } else {
      newData(true);
    }
  }
  if (side.haveNext) {
    uint32_t sent = (syn ? f.Seq + 1 : f.Seq) + uint32_t(len) + (fin ? 1 : 0);
    if (seqAfter(sent, side.sentEnd)) side.sentEnd = sent;
  }

  if (pureAck && !syn) {
    if (other.lastSend.valid && !c.haveRTT) {
      c.rtt = ts.Since(other.lastSend);
      if (c.rtt >= 1ns && c.rtt < 10s) {
        c.haveRTT = true;
        if (c.rtt > 100ms) c.rttLine.push_back(ts);
      }
    }
    // Acknowledgments beyond everything the other side was seen sending:
    // the capture misses that side's bytes.  One such ACK can follow a
    // single segment the capture dropped, so it takes two.
    const bool advanced = hadAck && seqAfter(f.Ack, prevAck);
    if (advanced) side.ackAdvances++;
    if (!c.ackUnseen && !other.truncated) {
      bool unseen = false;
      if (other.haveNext) {
        if (seqAfter(f.Ack, other.sentEnd) && (!hadAck || advanced)) side.ackAhead++;
        unseen = side.ackAhead >= 2;
      } else if (!other.haveSyn && other.dataPkts == 0) {
        unseen = side.ackAdvances >= 2;
      }
      if (unseen) {
        c.ackUnseen = true;
        c.ackUnseenFrame = number;
      }
    }
  }

  // The sender filled the window the receiver offered: it had to wait for
  // the next ACK, which on a long round trip holds the throughput down.
  if (len > 0 && other.haveEdge && !seqBefore(f.Seq + uint32_t(len), other.windowEdge) && c.haveRTT &&
      c.rtt >= 50ms)
    c.windowFull = true;
  if (ack) {
    uint64_t window = f.Window;
    // Windows are scaled only when both SYNs offered the option, and never
    // on a SYN itself.
    if (!syn && c.sawScaleA && c.sawScaleB && side.wscale > 0) window <<= side.wscale;
    side.haveEdge = window != 0;
    side.windowEdge = f.Ack + uint32_t(std::min<uint64_t>(window, UINT32_MAX >> 1));
  }

  side.ttl.push_back(f.TTL);
  if (side.haveLast) {
    side.ipidPairs++;
    if (uint16_t(f.IPID - side.lastIPID) == 1) side.ipidSteps++;
  }
  side.lastIPID = f.IPID;
  side.lastTTL = f.TTL;
  side.haveLast = true;
  if (fin) side.fin = true;
  side.pkts++;
}

bool injectedRST(const hflow& c) {
  if (!c.haveRST || c.normalClose) return false;
  const hdir& s = c.rstFromA ? c.a : c.b;
  if (c.rstRaced && s.pkts > 1) return true;
  if (s.ttl.size() >= 3 && std::all_of(s.ttl.begin(), s.ttl.end(), [&](uint8_t t) { return t == s.ttl[0]; })) {
    int ref = s.haveLast ? s.lastTTL : s.ttl[0];
    int diff = int(c.rstTTL) - ref;
    if (c.rstTTL != 0 && (diff >= 2 || diff <= -2)) return true;
  }
  // A side that has sent its FIN answers the data that still comes with
  // resets of its own; Linux sends them with IP ID 0 or from a counter of
  // no connection, so the IP ID says nothing about who sent them.
  if (!s.haveLast || s.fin) return false;
  // An endpoint whose IP ID always went up by one would have sent the reset
  // with the next ID or close to it; the distance wraps at 65536.  Linux
  // answers segments for a socket it has closed with IP ID 0, from no
  // connection's counter.
  if (s.ipidPairs >= 2 && s.ipidPairs == s.ipidSteps && c.rstIPID != 0 && c.rstIPID != uint16_t(s.lastIPID + 1) &&
      ipidDistance(c.rstIPID, s.lastIPID) > 10)
    return true;
  return false;
}

bool unreachableQuote::Of(std::span<const uint8_t> icmp, unreachableQuote& out) {
  util::Cursor cur(icmp);
  uint8_t type = 0, code = 0, versionIHL = 0, proto = 0;
  util::Bytes s, d;
  cur.u8(type);
  cur.u8(code);
  cur.skip(6);  // checksum, unused
  cur.u8(versionIHL);
  cur.skip(8);  // to the quoted protocol
  cur.u8(proto);
  cur.skip(2);  // checksum
  cur.bytes(4, s);
  cur.bytes(4, d);
  if (!cur.ok() || type != util::kICMPUnreachable || versionIHL >> 4 != 4) return false;
  out = unreachableQuote{};
  out.src = util::IPAddr::From(s);
  out.dst = util::IPAddr::From(d);
  // A port unreachable is about one port of one host: the other
  // connections between the two hosts are not told anything by it.  Without
  // the quoted ports it stands for the two hosts, like the other codes.
  const size_t headerLen = size_t(versionIHL & 0x0F) * 4;
  if (code == util::kICMPPortUnreachable && (proto == util::kProtoTCP || proto == util::kProtoUDP) &&
      headerLen >= 20 && cur.skip(headerLen - 20) && cur.u16(out.srcPort) && cur.u16(out.dstPort)) {
    out.onePort = true;
    out.proto = proto;
  }
  return true;
}

bool unreachableQuote::names(const hflow& c) const {
  const bool forward = c.aIP == src && c.bIP == dst, backward = c.aIP == dst && c.bIP == src;
  if (!forward && !backward) return false;
  if (!onePort) return true;
  if (c.proto != proto) return false;
  return (forward && c.aPort == srcPort && c.bPort == dstPort) ||
         (backward && c.aPort == dstPort && c.bPort == srcPort);
}

}  // namespace tarnwick::analyze
