#pragma once

// Builds TCP conversations for tests, segment by segment, the way they look
// in a capture:
//
//   TCPConversation c;             // 10.0.0.1:40000 <-> 10.0.0.2:80
//   c.Handshake();
//   auto first = c.Data(Side::Client, 1460);
//   c.Resend(Side::Client, first);
//   std::string pcap = c.Pcap();
//
// Each side keeps its next sequence number; Data sends from it and moves it,
// and every segment acknowledges what the other side has sent so far.  Calls
// return the frame number (1-based) of the segment they added, so a test can
// name its evidence.  Segments can be cut by a snapshot length, and frames
// of other conversations can be interleaved through Add.

#include <cstdint>
#include <string>
#include <vector>

#include "support/packet_builder.hpp"
#include "util/time.hpp"

namespace tarnwick::testing {

enum class Side { Client, Server };

struct TCPSegmentSent {
  uint64_t frame = 0;
  uint32_t seq = 0;
  size_t length = 0;
};

class TCPConversation {
 public:
  struct Ends {
    std::string client = "10.0.0.1";
    uint16_t clientPort = 40000;
    std::string server = "10.0.0.2";
    uint16_t serverPort = 80;
    bool ipv6 = false;
    uint16_t vlan = 0;  // 0: untagged
    uint32_t clientISN = 1000;
    uint32_t serverISN = 5000;
  };
  TCPConversation() : TCPConversation(Ends{}) {}
  explicit TCPConversation(Ends e);

  // SYN, SYN-ACK, ACK.
  TCPConversation& Handshake();
  // Frames are one millisecond apart; this puts ms more before the next.
  TCPConversation& Wait(int64_t ms) {
    extra_ += util::Duration(ms * 1000000);
    return *this;
  }
  // Any segment, numbers as given.  len payload bytes of zeros; snap >= 0
  // cuts the captured frame to that many bytes.
  TCPSegmentSent Segment(Side from, uint8_t flags, uint32_t seq, uint32_t ack, size_t len, uint16_t window = 65535,
                         int64_t snap = -1);
  // New data from the side's next sequence number, with ACK and PSH.
  TCPSegmentSent Data(Side from, size_t len, int64_t snap = -1);
  // The same bytes again.
  TCPSegmentSent Resend(Side from, const TCPSegmentSent& original);
  // Data that is sent but not captured (it moves the side's sequence).
  TCPSegmentSent Skip(Side from, size_t len);
  // A pure ACK of everything the other side sent, with the given window.
  TCPSegmentSent Ack(Side from, uint16_t window = 65535, int64_t snap = -1);
  // A pure ACK of an explicit number.
  TCPSegmentSent AckOf(Side from, uint32_t ack, uint16_t window = 65535);
  TCPSegmentSent Fin(Side from);
  TCPSegmentSent Reset(Side from);
  // A frame that is not part of this conversation.
  uint64_t Add(const PacketBuilder& frame);

  uint32_t Next(Side s) const { return s == Side::Client ? clientNext_ : serverNext_; }
  void SetNext(Side s, uint32_t seq) { (s == Side::Client ? clientNext_ : serverNext_) = seq; }
  // The IP and TCP layers of a segment from a side, before its TCP fields.
  PacketBuilder Base(Side from) const;

  const std::vector<pcapio::Packet>& Packets() const { return packets_; }
  std::string Pcap() const;

 private:
  Ends e_;
  uint32_t clientNext_, serverNext_;
  std::vector<pcapio::Packet> packets_;
  util::Duration extra_{0};  // added to every frame's time since the Waits
};

}  // namespace tarnwick::testing
