/*
 * Produces TCP segments with running sequence numbers, BER-encoded SNMP messages, and a probe of
 * the accumulator. TCPStream keeps one header template and one next sequence number per direction;
 * its public senders all go through segment, which fills in a template and advances the sender's
 * number. SNMPMessage nests elements from the inside out.
 */
#include "support/session_builder.hpp"

#include "analyze/accumulator.hpp"
#include "decode/frame.hpp"

namespace tarnwick::testing {

// The server's MAC addresses are set on link before IPv4 is added, since Src and Dst change the
// innermost layer with an address and would otherwise hit the IP header. A link without addresses
// makes Src throw std::logic_error.
TCPStream::TCPStream(const PacketBuilder& link, std::string_view client, std::string_view server, uint16_t clientPort,
                     uint16_t serverPort)
    : client_(link.IPv4(client, server).TCP(clientPort, serverPort)),
      server_(link.Src("02:00:00:00:00:02").Dst("02:00:00:00:00:01").IPv4(server, client).TCP(serverPort, clientPort)) {
}

PacketBuilder TCPStream::segment(bool fromClient, std::vector<uint8_t> data) {
  // A reference, so the advance below persists. After a 10-byte first client segment at 1000, the
  // server's next segment acknowledges 1010.
  uint32_t& seq = fromClient ? clientSeq_ : serverSeq_;
  uint32_t ack = fromClient ? serverSeq_ : clientSeq_;
  PacketBuilder b = (fromClient ? client_ : server_).Flags(decode::kPSH | decode::kACK).Seq(seq).Ack(ack).Payload(data);
  seq += uint32_t(data.size());
  if (fromClient) lastClient_ = b;
  return b;
}

PacketBuilder TCPStream::Client(std::string_view data) { return segment(true, {data.begin(), data.end()}); }
PacketBuilder TCPStream::Server(std::string_view data) { return segment(false, {data.begin(), data.end()}); }
PacketBuilder TCPStream::Client(const std::vector<uint8_t>& data) { return segment(true, data); }
PacketBuilder TCPStream::Server(const std::vector<uint8_t>& data) { return segment(false, data); }

// The long form gives the digit count with the high bit set, then big-endian digits: 300 becomes
// 82 01 2c.
std::vector<uint8_t> BERLength(size_t n) {
  if (n < 128) return {uint8_t(n)};
  std::vector<uint8_t> digits;
  for (size_t v = n; v; v >>= 8) digits.insert(digits.begin(), uint8_t(v));
  digits.insert(digits.begin(), uint8_t(0x80 | digits.size()));
  return digits;
}

namespace {

void element(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& contents) {
  out.push_back(tag);
  auto len = BERLength(contents.size());
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), contents.begin(), contents.end());
}

}  // namespace

std::vector<uint8_t> SNMPMessage(int version, std::string_view community, uint8_t pdu) {
  std::vector<uint8_t> pduBody;
  element(pduBody, 0x02, {0x12, 0x34});  // request-id
  element(pduBody, 0x02, {0x00});        // error-status
  element(pduBody, 0x02, {0x00});        // error-index
  element(pduBody, 0x30, {});            // variable bindings
  std::vector<uint8_t> body;
  // One content byte, read as signed in BER, so version should stay within 0 to 127.
  element(body, 0x02, {uint8_t(version)});
  element(body, 0x04, {community.begin(), community.end()});
  element(body, pdu, pduBody);
  std::vector<uint8_t> out;
  element(out, 0x30, body);
  return out;
}

bool CleartextDispatched() {
  // The probe runs once, on the first call, and the result is kept for the process. It feeds one
  // FTP login line to a fresh accumulator and looks for a resulting finding.
  static const bool dispatched = [] {
    analyze::Options o;
    o.Modules = {"crypto"};
    analyze::acc a(o);
    auto pkt = Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 21).Payload("USER probe\r\n").Packet();
    decode::Frame f = decode::Decode(pkt);
    a.noteFrame(1, pkt.TS, f, "probe.pcap", pkt.Data.size());
    return a.phase && analyze::plainFindings(*a.phase, a).count > 0;
  }();
  return dispatched;
}

}  // namespace tarnwick::testing
