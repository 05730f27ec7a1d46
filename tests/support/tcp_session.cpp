/*
 * Builds a scripted two-sided TCP capture in memory. Calls such as Data and Ack take their numbers
 * from the two side records and go through Segment, which lays the fields over Base and hands the
 * builder to emit; Syn and SynAck call emit themselves because they add options. emit stamps,
 * numbers and stores the packet, and Pcap writes out what was stored. Order matters, since a call
 * sees the counters, clock and settings as earlier calls left them.
 */
#include "support/tcp_session.hpp"

#include <cmath>

#include "decode/frame.hpp"
#include "support/capture_writer.hpp"

namespace tarnwick::testing {

// now_ reads o_.start because o has been moved from by then; this relies on o_ being declared
// before now_.
TCPSession::TCPSession(TCPSessionOptions o) : o_(std::move(o)), now_(o_.start) {
  client_.next = o_.clientISN;
  client_.ttl = o_.clientTTL;
  client_.ipid = o_.clientIPID;
  client_.window = o_.window;
  server_.next = o_.serverISN;
  server_.ttl = o_.serverTTL;
  server_.ipid = o_.serverIPID;
  server_.window = o_.window;
}

PacketBuilder TCPSession::Base(Side s) const {
  const side& me = of(s);
  bool c = s == Client;
  const std::string& src = c ? o_.client : o_.server;
  const std::string& dst = c ? o_.server : o_.client;
  PacketBuilder b = o_.ipv6 ? Eth().IPv6(src, dst).TTL(me.ttl) : Eth().IPv4(src, dst).TTL(me.ttl).ID(me.ipid);
  return b.TCP(c ? o_.clientPort : o_.serverPort, c ? o_.serverPort : o_.clientPort).Window(me.window);
}

// The side's Always change runs here, after any per-call change, so it has the last word. The IP
// ID goes up once the frame is built and wraps from 65535 to 0.
void TCPSession::emit(Side s, const PacketBuilder& b, int64_t snap) {
  pcapio::Packet p = of(s).always ? of(s).always(b).Packet(snap) : b.Packet(snap);
  p.TS = now_;
  p.Number = packets_.size() + 1;
  packets_.push_back(std::move(p));
  of(s).ipid++;
  now_ = now_.Add(std::chrono::milliseconds(1));
}

// Takes a number and a millisecond as emit does, but leaves the sides' IP IDs alone and skips
// their Always changes.
TCPSession& TCPSession::Frame(const PacketBuilder& b, int64_t snap) {
  pcapio::Packet p = b.Packet(snap);
  p.TS = now_;
  p.Number = packets_.size() + 1;
  packets_.push_back(std::move(p));
  now_ = now_.Add(std::chrono::milliseconds(1));
  return *this;
}

TCPSession& TCPSession::Segment(Side s, uint8_t flags, uint32_t seq, uint32_t ack, size_t len, Change c) {
  PacketBuilder b = Base(s).Flags(flags).Seq(seq).Ack(ack);
  if (len > 0) b = b.Zeros(len);
  if (c) b = c(b);
  // The side's snapshot length applies to segments with payload; those without stay whole.
  emit(s, b, len > 0 ? of(s).snap : -1);
  return *this;
}

TCPSession& TCPSession::Syn(std::optional<uint8_t> scale) {
  PacketBuilder b = Base(Client).Flags(decode::kSYN).Seq(client_.next).MSS(1460);
  if (scale) b = b.WScale(*scale);
  emit(Client, b);
  // A SYN uses up one sequence number: from the default 1000 the next is 1001, which SynAck then
  // acknowledges.
  client_.next++;
  return *this;
}

TCPSession& TCPSession::SynAck(std::optional<uint8_t> scale) {
  PacketBuilder b = Base(Server).Flags(decode::kSYN | decode::kACK).Seq(server_.next).Ack(client_.next).MSS(1460);
  if (scale) b = b.WScale(*scale);
  emit(Server, b);
  server_.next++;
  return *this;
}

TCPSession& TCPSession::Handshake(std::optional<uint8_t> clientScale, std::optional<uint8_t> serverScale) {
  Syn(clientScale);
  SynAck(serverScale);
  return Ack(Client);
}

TCPSession& TCPSession::Data(Side s, size_t len, Change c) {
  Segment(s, decode::kPSH | decode::kACK, of(s).next, peer(s).next, len, std::move(c));
  // Moved after the segment is built: following a default handshake, Data(Client, 100) goes out at
  // 1001 and leaves next at 1101.
  of(s).next += uint32_t(len);
  return *this;
}

TCPSession& TCPSession::Skip(Side s, size_t len) {
  of(s).next += uint32_t(len);
  return *this;
}

TCPSession& TCPSession::Ack(Side s, Change c) { return AckAt(s, peer(s).next, std::move(c)); }

TCPSession& TCPSession::AckAt(Side s, uint32_t ack, Change c) {
  return Segment(s, decode::kACK, of(s).next, ack, 0, std::move(c));
}

TCPSession& TCPSession::Resend(Side s, uint32_t seq, size_t len, Change c) {
  return Segment(s, decode::kPSH | decode::kACK, seq, peer(s).next, len, std::move(c));
}

TCPSession& TCPSession::Fin(Side s) {
  Segment(s, decode::kFIN | decode::kACK, of(s).next, peer(s).next, 0);
  of(s).next++;
  return *this;
}

TCPSession& TCPSession::Rst(Side s, Change c) {
  return Segment(s, decode::kRST | decode::kACK, of(s).next, peer(s).next, 0, std::move(c));
}

TCPSession& TCPSession::Wait(double ms) {
  // Rounded to whole nanoseconds, so fractions work: Wait(0.5) adds 500000.
  now_ = now_.Add(util::Duration(int64_t(std::llround(ms * 1e6))));
  return *this;
}

TCPSession& TCPSession::TTL(Side s, uint8_t ttl) {
  of(s).ttl = ttl;
  return *this;
}

TCPSession& TCPSession::IPID(Side s, uint16_t next) {
  of(s).ipid = next;
  return *this;
}

TCPSession& TCPSession::Window(Side s, uint16_t window) {
  of(s).window = window;
  return *this;
}

TCPSession& TCPSession::Snap(Side s, int64_t snap) {
  of(s).snap = snap > 0 ? snap : -1;
  return *this;
}

TCPSession& TCPSession::Always(Side s, Change c) {
  of(s).always = std::move(c);
  return *this;
}

uint32_t TCPSession::Next(Side s) const { return of(s).next; }

std::string TCPSession::Pcap() const {
  PcapWriter w;
  // OrigLen goes along with the data so that a cut frame still records its full length.
  for (const auto& p : packets_) w.Add(p.TS, p.Data, p.OrigLen);
  return w.Bytes();
}

}  // namespace tarnwick::testing
