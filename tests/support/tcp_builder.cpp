/*
 * Records a TCP conversation as numbered, timestamped capture packets and can write them out as a
 * pcap. Segment builds on Base's headers and stores a packet without moving any sequence number;
 * Handshake, Data, Skip and Fin do the moving. Calls must therefore follow the order of the
 * intended capture. Add stores any other frame and leaves the sequence state alone.
 */
#include "support/tcp_builder.hpp"

#include "decode/frame.hpp"
#include "support/capture_writer.hpp"

namespace tarnwick::testing {

namespace {

// One millisecond apart.
util::Time timeOf(size_t index) {
  // Index 1500 gives second 1700000001 plus 500000000 ns.
  return util::Time::Unix(1700000000 + int64_t(index / 1000), int64_t(index % 1000) * 1000000);
}

}  // namespace

// The sequence numbers read e_, as e has been moved from; e_ must be declared before them.
TCPConversation::TCPConversation(Ends e) : e_(std::move(e)), clientNext_(e_.clientISN), serverNext_(e_.serverISN) {}

PacketBuilder TCPConversation::Base(Side from) const {
  bool c = from == Side::Client;
  PacketBuilder b = Eth();
  // Set while Ethernet is the only layer, so Src and Dst reach the MAC addresses and not the IP
  // ones.
  if (c) b = b.Src("02:00:00:00:00:01").Dst("02:00:00:00:00:02");
  else b = b.Src("02:00:00:00:00:02").Dst("02:00:00:00:00:01");
  if (e_.vlan) b = b.VLAN(e_.vlan);
  const std::string& src = c ? e_.client : e_.server;
  const std::string& dst = c ? e_.server : e_.client;
  b = e_.ipv6 ? b.IPv6(src, dst) : b.IPv4(src, dst);
  return c ? b.TCP(e_.clientPort, e_.serverPort) : b.TCP(e_.serverPort, e_.clientPort);
}

uint64_t TCPConversation::Add(const PacketBuilder& frame) {
  pcapio::Packet p = frame.Packet();
  // Numbers start at 1 while the time index starts at 0, so the first packet is number 1 at the
  // base time plus extra_.
  p.Number = packets_.size() + 1;
  p.TS = timeOf(packets_.size()).Add(extra_);
  packets_.push_back(std::move(p));
  return packets_.size();
}

// snap limits the captured bytes only; the wire length and the returned length stay full.
TCPSegmentSent TCPConversation::Segment(Side from, uint8_t flags, uint32_t seq, uint32_t ack, size_t len,
                                        uint16_t window, int64_t snap) {
  PacketBuilder b = Base(from).Flags(flags).Seq(seq).Ack(ack).Window(window);
  if (len) b = b.Zeros(len);
  pcapio::Packet p = b.Packet(snap);
  p.Number = packets_.size() + 1;
  p.TS = timeOf(packets_.size()).Add(extra_);
  packets_.push_back(std::move(p));
  return {packets_.size(), seq, len};
}

TCPConversation& TCPConversation::Handshake() {
  using namespace decode;
  Segment(Side::Client, kSYN, clientNext_, 0, 0);
  // A SYN uses up one sequence number, so this must precede the reply, which acknowledges the
  // client's ISN + 1.
  clientNext_++;
  Segment(Side::Server, kSYN | kACK, serverNext_, clientNext_, 0);
  serverNext_++;
  Segment(Side::Client, kACK, clientNext_, serverNext_, 0);
  return *this;
}

TCPSegmentSent TCPConversation::Data(Side from, size_t len, int64_t snap) {
  uint32_t& next = from == Side::Client ? clientNext_ : serverNext_;
  uint32_t ack = from == Side::Client ? serverNext_ : clientNext_;
  TCPSegmentSent s = Segment(from, decode::kACK | decode::kPSH, next, ack, len, 65535, snap);
  next += uint32_t(len);
  return s;
}

// Repeats the old sequence range with the current acknowledgement. Payloads are zeros, so the
// length is enough to recreate the bytes.
TCPSegmentSent TCPConversation::Resend(Side from, const TCPSegmentSent& original) {
  uint32_t ack = from == Side::Client ? serverNext_ : clientNext_;
  return Segment(from, decode::kACK | decode::kPSH, original.seq, ack, original.length);
}

// Leaves a gap, as if the segment was lost before capture. Number 0 means no packet was stored;
// passing the result to Resend fills the gap later.
TCPSegmentSent TCPConversation::Skip(Side from, size_t len) {
  uint32_t& next = from == Side::Client ? clientNext_ : serverNext_;
  TCPSegmentSent s{0, next, len};
  next += uint32_t(len);
  return s;
}

TCPSegmentSent TCPConversation::Ack(Side from, uint16_t window, int64_t snap) {
  uint32_t seq = from == Side::Client ? clientNext_ : serverNext_;
  uint32_t ack = from == Side::Client ? serverNext_ : clientNext_;
  return Segment(from, decode::kACK, seq, ack, 0, window, snap);
}

// Takes the acknowledgement from the caller, for duplicate or partial ACKs.
TCPSegmentSent TCPConversation::AckOf(Side from, uint32_t ack, uint16_t window) {
  uint32_t seq = from == Side::Client ? clientNext_ : serverNext_;
  return Segment(from, decode::kACK, seq, ack, 0, window);
}

TCPSegmentSent TCPConversation::Fin(Side from) {
  uint32_t& next = from == Side::Client ? clientNext_ : serverNext_;
  uint32_t ack = from == Side::Client ? serverNext_ : clientNext_;
  TCPSegmentSent s = Segment(from, decode::kFIN | decode::kACK, next, ack, 0);
  // A FIN also occupies one sequence number, which the peer's next ACK then covers.
  next++;
  return s;
}

TCPSegmentSent TCPConversation::Reset(Side from) {
  uint32_t seq = from == Side::Client ? clientNext_ : serverNext_;
  return Segment(from, decode::kRST, seq, 0, 0, 0);
}

std::string TCPConversation::Pcap() const {
  PcapWriter w;
  // OrigLen keeps the wire size of packets shortened by snap.
  for (const auto& p : packets_) w.Add(p.TS, p.Data, p.OrigLen);
  return w.Bytes();
}

}  // namespace tarnwick::testing
