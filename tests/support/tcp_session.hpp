#pragma once

// A TCP conversation between a client and a server, written frame by frame
// with both sides' sequence and acknowledgment numbers kept, the way a
// capture of it would show them:
//
//   TCPSession s;                       // 10.0.0.1:40000 -> 10.0.0.2:80
//   s.Handshake().Data(Client, 100).Wait(30).Ack(Server);
//   s.Data(Server, 1460).Skip(Server, 1460).Data(Server, 1460);  // one segment the capture missed
//   std::string pcap = s.Pcap();
//
// Every frame is taken at the session's clock, which then moves 1 ms on;
// Wait moves it further.  IP IDs go up by one per frame of a side and TTLs
// stay as set, as an ordinary endpoint's do.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pcapio/reader.hpp"
#include "support/packet_builder.hpp"
#include "util/time.hpp"

namespace tarnwick::testing {

enum Side { Client, Server };

struct TCPSessionOptions {
  std::string client = "10.0.0.1", server = "10.0.0.2";
  uint16_t clientPort = 40000, serverPort = 80;
  uint32_t clientISN = 1000, serverISN = 500000;
  uint8_t clientTTL = 64, serverTTL = 57;
  uint16_t clientIPID = 100, serverIPID = 7000;
  uint16_t window = 65535;
  bool ipv6 = false;
  util::Time start = util::Time::Unix(1700000000);
};

class TCPSession {
 public:
  using Change = std::function<PacketBuilder(PacketBuilder)>;

  explicit TCPSession(TCPSessionOptions o = {});

  // SYN, SYN-ACK, ACK; a window-scale shift adds the option to that SYN.
  TCPSession& Handshake(std::optional<uint8_t> clientScale = {}, std::optional<uint8_t> serverScale = {});
  TCPSession& Syn(std::optional<uint8_t> scale = {});
  TCPSession& SynAck(std::optional<uint8_t> scale = {});
  // New data from a side, acknowledging everything the other side sent.
  TCPSession& Data(Side s, size_t len, Change c = {});
  // Data that the capture did not see: the side's sequence moves on.
  TCPSession& Skip(Side s, size_t len);
  // A pure ACK of everything the other side sent, or of a given number.
  TCPSession& Ack(Side s, Change c = {});
  TCPSession& AckAt(Side s, uint32_t ack, Change c = {});
  // A resend of len bytes starting at seq.
  TCPSession& Resend(Side s, uint32_t seq, size_t len, Change c = {});
  TCPSession& Fin(Side s);
  TCPSession& Rst(Side s, Change c = {});
  // Any segment: flags, sequence, acknowledgment and payload length as given.
  TCPSession& Segment(Side s, uint8_t flags, uint32_t seq, uint32_t ack, size_t len, Change c = {});
  // A frame of any kind at the session's clock.
  TCPSession& Frame(const PacketBuilder& b, int64_t snap = -1);

  TCPSession& Wait(double ms);
  TCPSession& TTL(Side s, uint8_t ttl);
  TCPSession& IPID(Side s, uint16_t next);
  TCPSession& Window(Side s, uint16_t window);
  // Cuts the data frames of a side to a snapshot length (0: whole frames).
  TCPSession& Snap(Side s, int64_t snap);
  // A change made to every later frame of a side (a wrong checksum, say).
  TCPSession& Always(Side s, Change c);

  // The side's next sequence number, and what it acknowledges.
  uint32_t Next(Side s) const;
  util::Time Now() const { return now_; }
  // The builder of a side's next frame: link, IP and TCP headers with the
  // side's addresses, ports, TTL and IP ID.
  PacketBuilder Base(Side s) const;

  const std::vector<pcapio::Packet>& Packets() const { return packets_; }
  // The frames as a classic pcap file.
  std::string Pcap() const;

 private:
  struct side {
    uint32_t next = 0;
    uint8_t ttl = 64;
    uint16_t ipid = 0;
    uint16_t window = 65535;
    int64_t snap = -1;
    Change always;
  };
  side& of(Side s) { return s == Client ? client_ : server_; }
  const side& of(Side s) const { return s == Client ? client_ : server_; }
  const side& peer(Side s) const { return s == Client ? server_ : client_; }
  void emit(Side s, const PacketBuilder& b, int64_t snap = -1);

  TCPSessionOptions o_;
  side client_, server_;
  util::Time now_;
  std::vector<pcapio::Packet> packets_;
};

}  // namespace tarnwick::testing
