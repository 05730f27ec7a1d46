#pragma once

// The round trip of a TCP handshake as the capture point saw it: from the
// SYN to the first segment with ACK that the SYN's side sent after the
// SYN-ACK to it.  That is the loop through both ends, wherever the capture
// point lies on the path; a data-to-ACK sample covers only the part beyond
// the capture point, which beside the receiver is next to nothing.

#include <chrono>
#include <cstdint>

#include "decode/frame.hpp"
#include "util/time.hpp"

namespace tarnwick::analyze {

struct handshakeLoop {
  bool have = false;
  util::Duration loop{0};

  // One segment of the connection, sent by side A (fromA) or the other,
  // with its TCP flags.  The latest SYN is the one timed.
  void see(bool fromA, uint8_t flags, util::Time ts) {
    using namespace std::chrono_literals;
    const bool syn = flags & decode::kSYN, ack = flags & decode::kACK, rst = flags & decode::kRST;
    if (syn && !ack) {
      synAt = ts;
      synFromA = fromA;
      answered = false;
    } else if (syn) {
      answered = synAt.valid && synFromA != fromA;
    } else if (answered && synFromA == fromA) {
      answered = false;
      const util::Duration d = ts.Since(synAt);
      if (ack && !rst && d >= 1ns && d < 10s) {
        loop = d;
        have = true;
      }
    }
  }

 private:
  util::Time synAt;  // the latest SYN, until the handshake's ACK
  bool synFromA = false, answered = false;
};

}  // namespace tarnwick::analyze
