#pragma once

// One direction of a TCP connection as the loss module follows it, and the
// facts one segment adds to it.  Nothing here knows the accumulator or the
// report: the hook file keys directions and turns them into findings.

#include <cstdint>

#include "analyze/handshake_loop.hpp"
#include "analyze/modules/tcp/sequence.hpp"
#include "decode/frame.hpp"
#include "util/fixed_vector.hpp"
#include "util/time.hpp"

namespace tarnwick::analyze {

// Segments longer than this are taken as capture offload.
inline constexpr uint32_t kOffloadSize = 1600;
inline constexpr size_t kEvidenceFrames = 8;

// What the module reads from one decoded TCP frame.
struct tcpSegment {
  uint8_t flags = 0;
  uint32_t seq = 0;
  uint32_t ack = 0;
  uint16_t window = 0;
  // Payload bytes on the wire, also when the capture cut them off.
  uint32_t length = 0;
  // The whole TCP header was captured: the window and the payload length
  // can be trusted.
  bool header = false;
  util::Time at;  // when the segment passed the capture point

  static tcpSegment Of(const decode::Frame& f, util::Time at);
};

// The first distinct frame numbers of one kind of evidence.
struct frameList {
  util::FixedVector<uint64_t, kEvidenceFrames> frames;
  void add(uint64_t frame);
};

struct tcpDir {
  uint64_t packets = 0;
  uint64_t synCount = 0;
  bool syn = false;
  bool synack = false;
  bool rst = false;
  bool fin = false;
  bool sawData = false;
  bool badAck = false;
  bool badRetrans = false;
  // The initial sequence number of the SYN or SYN-ACK of this direction.
  bool haveISN = false;
  uint32_t isn = 0;
  sequenceTracker seq;
  // A resend the receiver asked for filled a hole and data is still held
  // beyond the next one: the sender is recovering from that loss.
  bool recovering = false;
  // When the data beyond the oldest open hole came.
  util::Time holeAt;
  // The connection's handshake as this direction (side A) and its peer
  // sent it; the direction that sent the SYN learns its round trip.  The
  // resend of data lost on the way passes the capture point about that
  // long after the data beyond the hole or later: that data has to reach
  // the receiver, and its ACKs the sender.
  handshakeLoop handshake;
  uint64_t retrans = 0;
  uint64_t fast = 0;
  uint64_t dupN = 0;
  // Pure ACKs in a row that repeated the acknowledgment number, whatever
  // their window.
  uint64_t sameAck = 0;
  // The longest run of duplicate ACKs that reached three.
  uint64_t dupMax = 0;
  // The peer sent a keepalive or zero-window probe that this direction has
  // not answered yet: the answer repeats the last acknowledgment on purpose.
  bool probeToAnswer = false;
  uint64_t oooN = 0;
  bool dupFired = false;
  bool zero = false;
  bool offload = false;
  bool haveAck = false;
  uint32_t lastAck = 0;
  uint16_t lastWin = 0;
  frameList retransF, dupF, zeroF, rstF, oooF, hsF;
};

// Adds one segment of d's direction, numbered frame, to d; peer is the
// reverse direction when it exists.  Returns false when the result rests on
// an offload span that was forgotten (the span table was full).
bool seeSegment(tcpDir& d, tcpDir* peer, const tcpSegment& s, uint64_t frame);

}  // namespace tarnwick::analyze
