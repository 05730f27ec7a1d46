#pragma once

// Builds frames for tests, layer by layer, outermost first:
//
//   auto bytes = Eth().VLAN(100).IPv4("10.0.0.1", "10.0.0.2").TCP(1234, 80)
//                    .Flags(decode::kSYN).Seq(1).Payload("hi").Build();
//
// A builder is a value: every call returns a new builder and leaves the one
// it was called on unchanged, so a common prefix can be kept and extended.
// Calls that add a layer (VLAN, IPv4, TCP ...) append it after the current
// innermost layer.  Calls that set a field (Src, TTL, Seq, BadChecksum ...)
// change the nearest layer, counting from the innermost, that has the field;
// calling one when no layer has it throws std::logic_error, and an address
// text that does not parse throws std::invalid_argument.
//
// Length, type and checksum fields are computed from what follows unless set
// explicitly, so a frame is well-formed unless a test asks otherwise.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pcapio/reader.hpp"
#include "util/time.hpp"

namespace tarnwick::testing {

class PacketBuilder;

// Starting points, one per link layer.
PacketBuilder Eth();  // link 1, 02:00:00:00:00:01 -> 02:00:00:00:00:02
PacketBuilder SLL();  // link 113
PacketBuilder SLL2();  // link 276
PacketBuilder Loopback();  // link 0
PacketBuilder RawIP(uint16_t link = 101);
PacketBuilder WiFi();  // link 105 (127 with Radiotap), a data frame

struct SackBlock {
  uint32_t left = 0;
  uint32_t right = 0;
};

class PacketBuilder {
 public:
  PacketBuilder();
  PacketBuilder(const PacketBuilder&);
  PacketBuilder(PacketBuilder&&) noexcept;
  PacketBuilder& operator=(const PacketBuilder&);
  PacketBuilder& operator=(PacketBuilder&&) noexcept;
  ~PacketBuilder();

  // Tags and labels.
  PacketBuilder VLAN(uint16_t vid, uint8_t pcp = 0, bool dei = false) const;  // 802.1Q, TPID 0x8100
  PacketBuilder QinQ(uint16_t vid, uint8_t pcp = 0, bool dei = false) const;  // 802.1ad, TPID 0x88A8
  PacketBuilder Tag(uint16_t tpid, uint16_t vid, uint8_t pcp = 0, bool dei = false) const;
  // The bottom-of-stack bit is set on the last label of a run.
  PacketBuilder MPLS(uint32_t label, uint8_t ttl = 64, uint8_t tc = 0) const;
  PacketBuilder ControlWord(uint16_t seq = 0) const;  // pseudowire control word

  // Network layer.
  PacketBuilder IPv4(std::string_view src, std::string_view dst) const;
  PacketBuilder IPv6(std::string_view src, std::string_view dst) const;
  // IPv6 extension headers, in the order called.  Options are padded to a
  // multiple of 8 bytes.
  PacketBuilder HopByHop(std::vector<uint8_t> options = {}) const;
  PacketBuilder DestOpts(std::vector<uint8_t> options = {}) const;
  PacketBuilder Routing(uint8_t type = 0, uint8_t segmentsLeft = 0, std::vector<uint8_t> data = {}) const;
  PacketBuilder AH(uint32_t spi = 1, size_t icvLen = 12) const;
  // Any extension header: the builder writes the next-header byte and then
  // rest verbatim (rest starts with the length byte).
  PacketBuilder ExtHeader(uint8_t type, std::vector<uint8_t> rest) const;
  // offset is in 8-byte units, as in the header.  On IPv4 this sets the
  // header's fragment fields; after IPv6 or an extension header it adds a
  // fragment extension header.
  PacketBuilder Fragment(uint16_t offset, bool more = false, uint32_t id = 1) const;

  // Transport layer.
  PacketBuilder TCP(uint16_t src, uint16_t dst) const;
  PacketBuilder UDP(uint16_t src, uint16_t dst) const;
  // ICMP or ICMPv6, following the enclosing IP version.
  PacketBuilder ICMPEcho(uint16_t id = 1, uint16_t seq = 1, bool reply = false) const;
  PacketBuilder ICMP(uint8_t type, uint8_t code, std::vector<uint8_t> rest = {}) const;

  // Bytes after the last header.
  PacketBuilder Payload(std::string_view text) const;
  PacketBuilder Payload(std::vector<uint8_t> bytes) const;
  PacketBuilder Zeros(size_t n) const;
  // Another builder's frame as the payload (an Ethernet pseudowire, say).
  PacketBuilder Inner(const PacketBuilder& frame) const;
  // Tunnels: UDP to port 4789 (VXLAN) or 6081 (Geneve) is added unless the
  // innermost layer already is UDP, then the tunnel header and the inner frame.
  PacketBuilder VXLAN(const PacketBuilder& inner, uint32_t vni = 1) const;
  PacketBuilder Geneve(const PacketBuilder& inner, uint32_t vni = 1, std::vector<uint8_t> options = {}) const;

  // Addresses: MAC text on link layers ("02:00:00:00:00:01"), IP text on IP layers.
  PacketBuilder Src(std::string_view addr) const;
  PacketBuilder Dst(std::string_view addr) const;
  // The type after the link header or tag: Ethernet, SLL, SLL2, 802.11, tags.
  PacketBuilder EtherType(uint16_t type) const;
  // IPv4 protocol or IPv6 / extension next header.
  PacketBuilder Proto(uint8_t proto) const;
  // IPv4 TTL, IPv6 hop limit or MPLS label TTL.
  PacketBuilder TTL(uint8_t ttl) const;
  PacketBuilder Version(uint8_t version) const;  // IPv4 or IPv6 version nibble

  // IPv4.
  PacketBuilder ID(uint16_t id) const;
  PacketBuilder TOS(uint8_t tos) const;
  PacketBuilder DF() const;
  PacketBuilder IPOptions(std::vector<uint8_t> options) const;  // padded to 4 bytes
  PacketBuilder IHL(uint8_t words) const;
  PacketBuilder TotalLength(uint16_t len) const;
  // IPv6.
  PacketBuilder PayloadLength(uint16_t len) const;
  PacketBuilder FlowLabel(uint32_t label) const;

  // TCP.
  PacketBuilder SrcPort(uint16_t port) const;  // also UDP
  PacketBuilder DstPort(uint16_t port) const;  // also UDP
  PacketBuilder Seq(uint32_t seq) const;
  PacketBuilder Ack(uint32_t ack) const;  // the number only; the flag is Flags'
  PacketBuilder Flags(uint8_t flags) const;
  PacketBuilder Window(uint16_t window) const;
  PacketBuilder Urgent(uint16_t pointer) const;
  PacketBuilder DataOffset(uint8_t words) const;
  // TCP options, in the order called; the option area is padded with zeros.
  PacketBuilder MSS(uint16_t mss) const;
  PacketBuilder SACKPermitted() const;
  PacketBuilder Timestamps(uint32_t value, uint32_t echo) const;
  PacketBuilder NOP() const;
  PacketBuilder WScale(uint8_t shift) const;
  PacketBuilder SACK(std::vector<SackBlock> blocks) const;
  PacketBuilder TCPOption(uint8_t kind, std::vector<uint8_t> data) const;  // kind, 2 + size, data
  PacketBuilder RawTCPOptions(std::vector<uint8_t> bytes) const;           // verbatim
  // UDP.
  PacketBuilder UDPLength(uint16_t len) const;

  // A wrong checksum on the nearest IPv4 header, TCP, UDP or ICMP layer.
  PacketBuilder BadChecksum() const;

  // Ethernet: zero padding up to n bytes (before the trailer) and a CRC-32
  // trailer, right or wrong.
  PacketBuilder PadTo(size_t n) const;
  PacketBuilder FCS() const;
  PacketBuilder BadFCS() const;
  // BSD loopback: the family word (default from what follows: 2, or 30 for
  // IPv6) and its byte order (default little-endian).
  PacketBuilder Family(uint32_t family) const;
  PacketBuilder BigEndian() const;
  // Linux cooked capture.
  PacketBuilder PacketType(uint16_t type) const;
  PacketBuilder AddrLen(uint16_t len) const;
  // 802.11: distribution-system bits, QoS control, the BSSID, a management
  // frame instead of data, no LLC/SNAP header, and a radiotap header.
  PacketBuilder ToDS() const;
  PacketBuilder FromDS() const;
  PacketBuilder QoS(uint8_t tid = 0) const;
  PacketBuilder BSSID(std::string_view mac) const;
  PacketBuilder Management(uint8_t subtype) const;
  PacketBuilder NoSNAP() const;
  PacketBuilder Radiotap(size_t len = 8) const;

  // Keeps only the first n bytes of the built frame.
  PacketBuilder Cut(size_t n) const;

  std::vector<uint8_t> Build() const;
  // The link-layer type for the outermost layer.
  uint16_t Link() const;
  // A capture record of the frame; snap >= 0 cuts it to that many captured
  // bytes while the wire length stays the full size.
  pcapio::Packet Packet(int64_t snap = -1) const;

  struct Layer;

 private:
  friend PacketBuilder Eth();
  friend PacketBuilder SLL();
  friend PacketBuilder SLL2();
  friend PacketBuilder Loopback();
  friend PacketBuilder RawIP(uint16_t link);
  friend PacketBuilder WiFi();

  PacketBuilder add(Layer layer) const;
  template <typename... Kinds, typename Change>
  PacketBuilder change(const char* what, Change&& c) const;

  std::vector<Layer> layers_;
  size_t cut_ = SIZE_MAX;
};

// A capture record holding a copy of bytes; origLen < 0 means bytes.size().
pcapio::Packet MakePacket(std::span<const uint8_t> bytes, uint16_t link = 1, int64_t origLen = -1,
                          util::Time ts = util::Time::Unix(1700000000));
// Bytes from hex text; blanks, newlines and ':' between bytes are ignored.
std::vector<uint8_t> Hex(std::string_view text);

}  // namespace tarnwick::testing
