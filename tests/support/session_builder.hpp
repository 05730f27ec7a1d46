#pragma once

// Conversations for tests of the payload readers: a TCP connection whose
// segments carry the sequence numbers a real one would, and SNMP messages.
//
//   TCPStream s(Eth(), "10.0.0.1", "10.0.0.2", 40000, 21);
//   frames.push_back(s.Client("USER bob\r\n"));
//   frames.push_back(s.Server("331 Password required\r\n"));

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/packet_builder.hpp"

namespace tarnwick::testing {

class TCPStream {
 public:
  // link is the link layer (and any tags) both directions share; the server
  // side swaps its MAC addresses.
  TCPStream(const PacketBuilder& link, std::string_view client, std::string_view server, uint16_t clientPort,
            uint16_t serverPort);
  // The next data segment of each side (PSH, ACK), advancing its sequence.
  PacketBuilder Client(std::string_view data);
  PacketBuilder Server(std::string_view data);
  PacketBuilder Client(const std::vector<uint8_t>& data);
  PacketBuilder Server(const std::vector<uint8_t>& data);
  // The client's previous segment once more, with its sequence number.
  PacketBuilder ClientAgain() const { return lastClient_; }

 private:
  PacketBuilder segment(bool fromClient, std::vector<uint8_t> data);

  PacketBuilder client_, server_, lastClient_;
  uint32_t clientSeq_ = 1000, serverSeq_ = 50000;
};

// BER length octets: short form below 128, else the long form.
std::vector<uint8_t> BERLength(size_t n);
// An SNMP message: SEQUENCE { INTEGER version, OCTET STRING community,
// PDU (tag pdu) { request-id, error-status, error-index, empty bindings } }.
std::vector<uint8_t> SNMPMessage(int version, std::string_view community, uint8_t pdu = 0xA0);

// Whether the accumulator's TCP payload dispatch hands cleartext payloads to
// the cleartext inspector in this build: the TLS reader routes them, and a
// build without it never calls the inspector.  Tests that drive the
// inspector through the accumulator call it themselves when this is false.
bool CleartextDispatched();

}  // namespace tarnwick::testing
