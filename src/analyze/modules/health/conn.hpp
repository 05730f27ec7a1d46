#pragma once

// One TCP or UDP connection as the path-health and gaming analyses see it:
// both directions in one record, and the per-segment bookkeeping that turns
// TCP segments into facts (resends, gaps, round trips, resets).  Nothing
// here knows about the run or its findings.

#include <array>
#include <cstdint>
#include <string>

#include "analyze/handshake_loop.hpp"
#include "analyze/keys.hpp"
#include "decode/frame.hpp"
#include "util/addr.hpp"
#include "util/fixed_vector.hpp"
#include "util/time.hpp"

namespace tarnwick::analyze {

// Serial comparison of 32-bit sequence numbers (RFC 1982): a is before b
// when the signed difference is negative, so the order survives the wrap.
inline bool seqBefore(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }
inline bool seqAfter(uint32_t a, uint32_t b) { return int32_t(a - b) > 0; }
// [start, end) lies within [lo, hi).
inline bool seqWithin(uint32_t start, uint32_t end, uint32_t lo, uint32_t hi) {
  return !seqBefore(start, lo) && !seqAfter(end, hi);
}
// How far apart two IP IDs are on the 16-bit circle (0 to 32768).
inline uint16_t ipidDistance(uint16_t a, uint16_t b) {
  uint16_t d = uint16_t(a - b);
  return d > 32768 ? uint16_t(65536 - d) : d;
}

// Both directions of a connection: the direction key with its two
// endpoints in a fixed order (the lower packed endpoint first) and the IP
// protocol in the key's spare last byte.
struct ConnKey : ByteKey<56> {
  // The key of the frame's connection from the frame's direction key;
  // fromLow tells whether the frame's source is the first endpoint.
  static ConnKey Of(const DirKey& dir, uint8_t proto, bool& fromLow);
  uint8_t Proto() const { return b[55]; }
  std::string VLANText() const;
  // VLAN label, "|", protocol number, "|", the two endpoint texts (address,
  // ":", port), the smaller text first, joined by "|".
  std::string Text() const;
};

// Two addresses in a fixed order, whatever the direction: the index from an
// ICMP quote to the connections between the two hosts.
struct AddrPairKey : ByteKey<40> {
  static AddrPairKey Of(const util::IPAddr& x, const util::IPAddr& y);
};

// One side's packets.
struct hdir {
  int64_t pkts = 0;  // non-reset TCP segments taken into account
  util::FixedVector<uint8_t, 8> ttl;  // TTLs of the first of them
  uint32_t isn = 0;
  bool haveSyn = false;
  uint32_t next = 0;  // next expected sequence number
  bool haveNext = false;
  uint32_t lastAck = 0;  // of the last pure ACK
  bool haveAck = false;
  int64_t badCksum = 0, good = 0;
  int64_t dataPkts = 0;
  int64_t inOrder = 0;  // segments that started exactly at next
  util::Time lastSend;  // last in-order (new) data segment
  uint16_t lastIPID = 0;
  uint8_t lastTTL = 0;
  bool haveLast = false;
  int64_t ipidPairs = 0, ipidSteps = 0;
  bool fin = false;
  int wscale = -1;  // the window-scale shift of this side's SYN, -1 without
  // A segment of this side was cut short by the capture: its length, and so
  // next, is unknown until a whole segment lands at or beyond next.
  bool truncated = false;
  bool resync = false;
  // The sequence number just past everything this side was seen sending,
  // SYN and FIN included (valid with haveNext).
  uint32_t sentEnd = 0;
  // This side's pure ACKs that went beyond everything the other side sent,
  // and those that advanced the acknowledgment number.
  int ackAhead = 0;
  int ackAdvances = 0;
  // The latest holes this side's data jumped over, oldest first: bytes not
  // seen at the capture point, so a segment inside one is the first copy
  // seen here, late or resent from before the capture point, never a second
  // copy.  Reordering on a fast path often opens several before the first
  // is filled.
  struct hole {
    uint32_t start = 0, end = 0;
    util::Time at;  // when the data beyond the hole came
  };
  util::FixedVector<hole, 4> holes;
  void openHole(uint32_t start, uint32_t end, util::Time at);
  // The hole that holds all of [start, end), or null.
  hole* holeOf(uint32_t start, uint32_t end);
  // Takes [start, end) out of h: a segment at either edge shrinks it, one
  // in its middle leaves it whole; an emptied hole goes.
  void fill(hole* h, uint32_t start, uint32_t end);
  // The right edge of the receive window this side last offered: its
  // acknowledgment number plus its (scaled) window, when that was not 0.
  bool haveEdge = false;
  uint32_t windowEdge = 0;
  // The last resend of this side that was counted as real loss, until the
  // other side reports it received twice.
  bool lossOpen = false;
  uint32_t lossStart = 0, lossEnd = 0;
  // The latest resends of this side already counted as spurious: the
  // D-SACK that reports one of them is the same event, not another.
  struct span {
    uint32_t start = 0, end = 0;
  };
  util::FixedVector<span, 4> spuriousSent;
  void noteSpurious(uint32_t start, uint32_t end);
  // Forgets and returns true for the counted resend that [left, right)
  // lies in.
  bool takeSpurious(uint32_t left, uint32_t right);
  // When this side's latest new data segments were sent, oldest first: a
  // resend is judged by how long ago its bytes first went out.
  struct send {
    uint32_t start = 0;
    util::Time at;
  };
  std::array<send, 16> sends;
  uint8_t sendsN = 0, sendsFirst = 0;
  void noteSend(uint32_t start, util::Time at);
  // When the bytes from seq on were first sent, if that is still known.
  const util::Time* firstSent(uint32_t seq) const;
};

struct hflow {
  util::IPAddr aIP, bIP;  // source and destination of the first frame
  uint16_t aPort = 0, bPort = 0;
  uint8_t proto = 0;
  bool aIsLow = false;  // side A is the key's first endpoint
  int64_t pkts = 0;
  util::Time last;  // the previous frame of the connection
  hdir a, b;
  uint8_t game = 0;  // gameTitle of the ports, 0 for none
  bool haveRST = false, rstFromA = false;
  uint8_t rstTTL = 0;
  uint16_t rstWin = 0, rstIPID = 0;
  bool rstRaced = false;
  // A new connection on the same ports began after the last reset: data
  // from then on is no race with it.
  bool rstHandshakeAfter = false;
  uint64_t rstFrame = 0;
  bool normalClose = false;
  int64_t synAckResend = 0, newSyn = 0, spurious = 0, realLoss = 0, oneGap = 0;
  bool badSynAck = false;
  int64_t bytes = 0;  // payload of new data, both directions
  util::Duration rtt{0};  // TCP: the first data-to-ACK sample; UDP games: the largest gap
  bool haveRTT = false;
  // The whole round trip between the two ends, side A as the sender of the
  // first frame.
  handshakeLoop handshake;
  bool windowFull = false;
  bool sawScaleA = false, sawScaleB = false;
  bool icmpAfterIdle = false;
  bool ackUnseen = false;
  uint64_t ackUnseenFrame = 0;
  util::FixedVector<uint64_t, 8> frames;
  util::FixedVector<util::Time, 8> rttLine;
  // The connection between the same two addresses added before this one.
  hflow* sameAddrs = nullptr;

  void addFrame(uint64_t number);
};

// to = from, field by field.  A time that came in registers and is copied
// whole goes through the stack in two stores and is read back in two
// overlapping loads, the second of which waits for both stores; on every
// frame that wait is measurable.
inline void setTime(util::Time& to, const util::Time& from) {
  to.sec = from.sec;
  to.nsec = from.nsec;
  to.valid = from.valid;
}

// The quiet gap after which a reset, an unreachable or a new handshake is
// taken for a state table that timed out.
inline constexpr util::Duration kIdleMin = std::chrono::seconds(30);
inline constexpr util::Duration kIdleMax = std::chrono::seconds(300);
inline bool idleGap(util::Duration gap) { return gap >= kIdleMin && gap <= kIdleMax; }

// One TCP segment that was not cut short: side is the sender's record,
// gap the time since the connection's previous frame.
void noteTCPHealth(hflow& c, bool fromA, util::Duration gap, uint64_t number, util::Time ts, const decode::Frame& f);

// Whether the last reset of a connection with haveRST looks injected by a
// middlebox rather than sent by the endpoint.
bool injectedRST(const hflow& c);

// What an ICMPv4 destination-unreachable message quotes of the packet that
// caused it: the addresses of its IPv4 header and, when the message is a
// port unreachable that quotes the TCP or UDP ports too, the one port pair
// it names.
struct unreachableQuote {
  util::IPAddr src, dst;
  bool onePort = false;  // a port unreachable with the ports below
  uint8_t proto = 0;
  uint16_t srcPort = 0, dstPort = 0;
  // false for any other message, or a quote cut before the addresses.
  static bool Of(std::span<const uint8_t> icmp, unreachableQuote& out);
  // Whether the quote is about connection c: the same two addresses and,
  // for a port unreachable, the same protocol and the same two ends.
  bool names(const hflow& c) const;
};

}  // namespace tarnwick::analyze
