/*
 * Builds test packets from a list of layer descriptions and turns them into bytes. Builder calls
 * work on copies: some append a layer, others edit the innermost layer that has the setting.
 * Nothing is serialized until Build, which runs Writer from the last layer to the first, so each
 * header is written in front of finished bytes. Lengths, checksums and type fields are then
 * derived from the neighbouring layers, unless an optional field holds an override. Overrides
 * change the written field alone, not the bytes around it, which is how malformed packets are
 * made.
 */
#include "support/packet_builder.hpp"

#include <zlib.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "util/addr.hpp"
#include "util/strings.hpp"

namespace tarnwick::testing {

namespace {

using MAC = std::array<uint8_t, 6>;
using Buf = std::vector<uint8_t>;

// Accepts exactly six colon-separated pairs. The length check comes first because the loop indexes
// up to text[16] without further checks; anything else throws std::invalid_argument.
MAC parseMAC(std::string_view text) {
  MAC m{};
  if (text.size() != 17) throw std::invalid_argument("bad MAC address: " + std::string(text));
  for (size_t i = 0; i < 6; i++) {
    int hi = util::HexDigit(text[3 * i]), lo = util::HexDigit(text[3 * i + 1]);
    // The last pair has no separator after it, so the colon test stops at i == 4; at i == 5 it
    // would read text[17], past the end.
    if (hi < 0 || lo < 0 || (i < 5 && text[3 * i + 2] != ':'))
      throw std::invalid_argument("bad MAC address: " + std::string(text));
    m[i] = uint8_t(hi << 4 | lo);
  }
  return m;
}

util::IPAddr parseIP(std::string_view text) {
  util::IPAddr a;
  if (!util::ParseIP(text, a)) throw std::invalid_argument("bad IP address: " + std::string(text));
  return a;
}

util::IPAddr v4Address(std::string_view text) {
  util::IPAddr a = parseIP(text);
  // IPv6 text parses without error above, so the length has to be tested to keep a 16-byte address
  // out of an IPv4 header.
  if (a.len != 4) throw std::invalid_argument("not an IPv4 address: " + std::string(text));
  return a;
}

// Dotted text is carried IPv4-mapped (::ffff:a.b.c.d).
util::IPAddr v6Address(std::string_view text) {
  util::IPAddr a = parseIP(text);
  if (a.len == 4) {
    uint8_t b[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a.b[0], a.b[1], a.b[2], a.b[3]};
    a = util::IPAddr::From(b);
  }
  return a;
}

void put16(Buf& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(Buf& b, uint32_t v) {
  put16(b, uint16_t(v >> 16));
  put16(b, uint16_t(v));
}
void putLE16(Buf& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void putLE32(Buf& b, uint32_t v) {
  putLE16(b, uint16_t(v));
  putLE16(b, uint16_t(v >> 16));
}
void append(Buf& b, std::span<const uint8_t> more) { b.insert(b.end(), more.begin(), more.end()); }
void set16(Buf& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

// Big-endian 16-bit words added to sum; an odd last byte is padded with zero.
uint64_t addWords(std::span<const uint8_t> data, uint64_t sum) {
  // The bound is written as i + 1 < size so that an empty span skips the loop; size() - 1 would
  // wrap around. Bytes 12 34 56 add 0x1234 here and 0x5600 below.
  for (size_t i = 0; i + 1 < data.size(); i += 2) sum += uint16_t(data[i] << 8 | data[i + 1]);
  if (data.size() % 2) sum += uint16_t(data.back() << 8);
  return sum;
}

// One's-complement checksum as the Internet protocols write it.
uint16_t checksum(std::span<const uint8_t> data, uint64_t sum = 0) {
  // The checksum field inside data must still be zero here; callers store the result afterwards.
  // Carries are folded until 16 bits remain: 0x2FFFD becomes 0xFFFD + 2 = 0xFFFF, whose complement
  // is 0.
  sum = addWords(data, sum);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

// A checksum that does not verify: flipping the low bit never turns one
// representation of zero into the other.
uint16_t spoil(uint16_t sum) { return sum ^ 1; }

// Whether an Ethernet frame ends in a frame check sequence, and whether that sequence matches the
// frame.
enum class Trailer { None, Good, Bad };

struct EthL {
  MAC dst = parseMAC("02:00:00:00:00:02");
  MAC src = parseMAC("02:00:00:00:00:01");
  // Left empty, the type is derived from the layer that follows; the same holds for the optional
  // type fields of the other link layers and tags.
  std::optional<uint16_t> type;
  // Minimum frame length without the check sequence; 0 adds no padding.
  size_t padTo = 0;
  Trailer fcs = Trailer::None;
};
struct SLLL {
  bool v2 = false;
  uint16_t packetType = 0;
  // Goes into the length field as given. The address field stays 8 bytes wide whatever this says.
  uint16_t addrLen = 6;
  MAC src = parseMAC("02:00:00:00:00:01");
  std::optional<uint16_t> type;
};
struct LoopL {
  // Left empty, it becomes 30 before an IPv6 layer and 2 before anything else.
  std::optional<uint32_t> family;
  bool big = false;
};
// Writes no bytes. It exists to carry the link type that Link reports.
struct RawL {
  uint16_t link = 101;
};
struct Dot11L {
  bool toDS = false, fromDS = false, qos = false, snap = true;
  uint8_t tid = 0;
  uint8_t type = 2, subtype = 0;
  MAC dst = parseMAC("02:00:00:00:00:02");
  MAC src = parseMAC("02:00:00:00:00:01");
  MAC bssid = parseMAC("02:00:00:00:00:0b");
  // Used only when a SNAP header is written, that is for data frames with snap set.
  std::optional<uint16_t> etype;
  // Length of the whole radiotap header in bytes; 0 leaves the header out and also changes the
  // link type that Link reports.
  size_t radiotap = 0;
};
struct TagL {
  // The tpid is not written by the tag itself: the layer in front picks it up through etherTypeFor
  // and writes it as its own type field.
  uint16_t tpid = 0x8100, vid = 0;
  uint8_t pcp = 0;
  bool dei = false;
  std::optional<uint16_t> type;
};
struct LabelL {
  uint32_t value = 0;
  uint8_t tc = 0, ttl = 64;
};
struct ControlWordL {
  uint16_t seq = 0;
};
struct IPv4L {
  util::IPAddr src, dst;
  uint8_t version = 4, tos = 0, ttl = 64;
  // The fragment offset is in units of 8 bytes, as in the header.
  uint16_t id = 1, fragOffset = 0;
  bool df = false, mf = false, badSum = false;
  Buf options;
  // Empty values are computed by Writer from the next layer and the real header size; set values
  // are written even when they contradict the packet.
  std::optional<uint8_t> proto, ihl;
  std::optional<uint16_t> totalLen;
};
struct IPv6L {
  util::IPAddr src, dst;
  uint8_t version = 6, trafficClass = 0, hopLimit = 64;
  uint32_t flowLabel = 0;
  std::optional<uint8_t> next;
  std::optional<uint16_t> payloadLen;
};
// An IPv6 extension header: the next-header byte, then rest.
struct ExtL {
  // The number by which the preceding header announces this one; it does not appear in this
  // header's own bytes.
  uint8_t type = 0;
  Buf rest;
  std::optional<uint8_t> next;
};
struct TCPL {
  uint16_t src = 0, dst = 0;
  uint32_t seq = 0, ack = 0;
  // 0x10 is the ACK flag.
  uint8_t flags = 0x10;
  uint16_t window = 65535, urgent = 0;
  Buf options;
  std::optional<uint8_t> dataOffset;
  bool badSum = false;
};
struct UDPL {
  uint16_t src = 0, dst = 0;
  std::optional<uint16_t> len;
  bool badSum = false;
};
struct ICMPL {
  uint8_t type = 0, code = 0;
  std::optional<uint8_t> v6type;  // echo types differ between the versions
  // Everything between the checksum and the next layer, such as the identifier and sequence number
  // of an echo.
  Buf rest;
  bool badSum = false;
};
struct BytesL {
  Buf data;
  bool frame = false;  // another builder's Ethernet frame
};
struct VXLANL {
  uint32_t vni = 1;
};
struct GeneveL {
  uint32_t vni = 1;
  Buf options;
};

using LayerVariant = std::variant<EthL, SLLL, LoopL, RawL, Dot11L, TagL, LabelL, ControlWordL, IPv4L, IPv6L, ExtL,
                                  TCPL, UDPL, ICMPL, BytesL, VXLANL, GeneveL>;

// Options padded with PadN / Pad1 so that next header, length and options
// fill a multiple of 8 bytes.
Buf optionHeader(Buf options) {
  // The 2 stands for the next-header and length bytes. Three option bytes give total 5 and pad 3,
  // so 01 01 00 is appended and the header fills 8 bytes.
  size_t total = 2 + options.size();
  size_t pad = (8 - total % 8) % 8;
  // A gap of one byte needs Pad1, a lone zero, because PadN takes at least two bytes for its type
  // and length.
  if (pad == 1) {
    options.push_back(0);
  } else if (pad > 1) {
    options.push_back(1);
    options.push_back(uint8_t(pad - 2));
    options.insert(options.end(), pad - 2, 0);
  }
  // The length byte counts 8-byte units after the first, so an 8-byte header stores 0 and a
  // 16-byte one stores 1. The next-header byte is left out of the result; Writer puts it in front.
  Buf rest{uint8_t((2 + options.size()) / 8 - 1)};
  append(rest, options);
  return rest;
}

}  // namespace

// Defined in this source file because the variant names layer types from the unnamed namespace
// above.
struct PacketBuilder::Layer {
  LayerVariant v;
};

namespace {

using Layers = std::vector<PacketBuilder::Layer>;

// Returns null both for another kind of layer and for an index past the end, so callers may ask
// about i + 1 on the last layer.
template <typename T>
const T* as(const Layers& layers, size_t i) {
  return i < layers.size() ? std::get_if<T>(&layers[i].v) : nullptr;
}

// The nearest IP layer before index i, for pseudo headers.
const PacketBuilder::Layer* enclosingIP(const Layers& layers, size_t i) {
  // The test decrements first, so the search starts at i - 1 and an i of 0 finds nothing.
  // Extension headers and other layers in between are stepped over.
  while (i-- > 0)
    if (as<IPv4L>(layers, i) || as<IPv6L>(layers, i)) return &layers[i];
  return nullptr;
}

bool inIPv6(const Layers& layers, size_t i) {
  auto ip = enclosingIP(layers, i);
  return ip && std::holds_alternative<IPv6L>(ip->v);
}

// The type field a link layer or tag needs to announce the layer at index next. A missing layer
// falls through to the last case, like a plain payload.
uint16_t etherTypeFor(const Layers& layers, size_t next) {
  if (auto t = as<TagL>(layers, next)) return t->tpid;
  if (as<IPv4L>(layers, next)) return 0x0800;
  if (as<IPv6L>(layers, next)) return 0x86DD;
  if (as<LabelL>(layers, next)) return 0x8847;
  // Only bytes made by Inner count as a bridged Ethernet frame; ordinary payload bytes do not.
  if (auto b = as<BytesL>(layers, next); b && b->frame) return 0x6558;
  return 0x88B5;  // local experimental: a payload the decoder leaves alone
}

// The protocol number an IP or extension header needs to announce the layer at index next. v6 is
// true for callers that are IPv6 headers or extension headers.
uint8_t protoFor(const Layers& layers, size_t next, bool v6) {
  if (as<TCPL>(layers, next)) return 6;
  if (as<UDPL>(layers, next)) return 17;
  // The number depends on the IP version, which may be several layers back when extension headers
  // stand in between.
  if (as<ICMPL>(layers, next)) return inIPv6(layers, next) ? 58 : 1;
  if (as<IPv4L>(layers, next)) return 4;
  if (as<IPv6L>(layers, next)) return 41;
  if (auto e = as<ExtL>(layers, next)) return e->type;
  // 59 is IPv6's "no next header". An IPv4 header with nothing after it gets 253 instead.
  if (v6 && next >= layers.size()) return 59;
  return 253;  // experimental
}

// The checksum of an upper-layer segment over the pseudo header of the IP
// layer that encloses it; 0 when there is none.
uint16_t upperSum(const Layers& layers, size_t i, uint8_t proto, const Buf& segment) {
  auto ip = enclosingIP(layers, i);
  if (!ip) return 0;
  uint64_t sum = 0;
  if (auto v4 = std::get_if<IPv4L>(&ip->v)) {
    sum = addWords(v4->dst.bytes(), addWords(v4->src.bytes(), sum));
  } else {
    auto& v6 = std::get<IPv6L>(ip->v);
    sum = addWords(v6.dst.bytes(), addWords(v6.src.bytes(), sum));
  }
  // The pseudo header holds the protocol after zero bytes, so adding it as a plain number is the
  // same as adding those words. It comes from the caller, so a Proto override does not alter the
  // checksum.
  sum += proto;
  // The length is added as two 16-bit words; 65536 bytes add 1 + 0.
  sum += (segment.size() >> 16) + (segment.size() & 0xFFFF);
  return checksum(segment, sum);
}

// Visitor that serializes one layer. Each overload returns a new buffer with the layer's header
// followed by inner, and looks at layers around i to fill in derived fields.
struct Writer {
  const Layers& layers;
  size_t i;     // the layer being written
  Buf& inner;   // what follows it, already written

  Buf operator()(const EthL& l) const {
    Buf b(l.dst.begin(), l.dst.end());
    append(b, l.src);
    put16(b, l.type.value_or(etherTypeFor(layers, i + 1)));
    append(b, inner);
    // Padding has to come before the check sequence, which covers it: padTo 60 with a trailer
    // gives a 64-byte frame.
    if (b.size() < l.padTo) b.resize(l.padTo, 0);
    if (l.fcs != Trailer::None) {
      uint32_t crc = uint32_t(crc32_z(0, b.data(), b.size()));
      // Ethernet's CRC goes out low byte first, unlike the big-endian header fields. Bad flips one
      // bit, so the trailer is present but does not match.
      putLE32(b, l.fcs == Trailer::Good ? crc : crc ^ 1);
    }
    return b;
  }
  Buf operator()(const SLLL& l) const {
    Buf b;
    uint16_t type = l.type.value_or(etherTypeFor(layers, i + 1));
    Buf addr(l.src.begin(), l.src.end());
    // Both header versions reserve 8 bytes for the address, so the 6-byte MAC is followed by two
    // zeros.
    addr.resize(8, 0);
    if (!l.v2) {
      put16(b, l.packetType);
      put16(b, 1);  // ARPHRD_ETHER
      put16(b, l.addrLen);
      append(b, addr);
      put16(b, type);
    } else {
      // Version 2 moves the protocol type to the front and shrinks packet type and address length
      // to one byte each, making a 20-byte header instead of 16.
      put16(b, type);
      put16(b, 0);
      put32(b, 1);  // interface index
      put16(b, 1);
      b.push_back(uint8_t(l.packetType));
      b.push_back(uint8_t(l.addrLen));
      append(b, addr);
    }
    append(b, inner);
    return b;
  }
  Buf operator()(const LoopL& l) const {
    // The loopback header holds an address family, not an EtherType: 2 is AF_INET and 30 is the
    // AF_INET6 value used on macOS.
    uint32_t family = l.family.value_or(as<IPv6L>(layers, i + 1) ? 30 : 2);
    Buf b;
    if (l.big)
      put32(b, family);
    else
      putLE32(b, family);
    append(b, inner);
    return b;
  }
  Buf operator()(const RawL&) const { return inner; }
  Buf operator()(const Dot11L& l) const {
    Buf b;
    bool data = l.type == 2;
    // In data frames the 0x08 subtype bit marks QoS. With type 2 the first frame control byte then
    // becomes 8 << 4 | 2 << 2 = 0x88.
    uint8_t subtype = l.subtype | (data && l.qos ? 0x08 : 0);
    b.push_back(uint8_t(subtype << 4 | l.type << 2));
    b.push_back(uint8_t((l.toDS ? 1 : 0) | (l.fromDS ? 2 : 0)));
    put16(b, 0);  // duration
    // The meaning of the three addresses depends on the two DS bits. The first is the receiver and
    // the second the transmitter, so the BSSID takes the place of whichever end is the access
    // point.
    const MAC *a1, *a2, *a3;
    if (!l.toDS && !l.fromDS)
      a1 = &l.dst, a2 = &l.src, a3 = &l.bssid;
    else if (l.fromDS && !l.toDS)
      a1 = &l.dst, a2 = &l.bssid, a3 = &l.src;
    else if (l.toDS && !l.fromDS)
      a1 = &l.bssid, a2 = &l.src, a3 = &l.dst;
    else
      a1 = &l.bssid, a2 = &l.bssid, a3 = &l.dst;
    append(b, *a1);
    append(b, *a2);
    append(b, *a3);
    put16(b, 0);  // sequence control
    // With both bits set, the first three slots hold no source, so it follows as a fourth address
    // after sequence control.
    if (l.toDS && l.fromDS) append(b, l.src);
    if (data && l.qos) putLE16(b, l.tid);
    if (data && l.snap) {
      // LLC/SNAP header with a zero organization code, after which the EtherType follows in
      // big-endian order.
      append(b, std::array<uint8_t, 6>{0xAA, 0xAA, 0x03, 0, 0, 0});
      put16(b, l.etype.value_or(etherTypeFor(layers, i + 1)));
    }
    append(b, inner);
    if (l.radiotap == 0) return b;
    Buf r{0, 0};
    // Radiotap fields are little-endian, and the length covers the whole header including these
    // first four bytes. The 802.11 frame starts right after it.
    putLE16(r, uint16_t(l.radiotap));
    r.resize(l.radiotap, 0);  // present flags 0: no fields follow
    append(r, b);
    return r;
  }
  Buf operator()(const TagL& l) const {
    Buf b;
    // Packs priority, drop-eligible bit and VLAN number: pcp 3 with vid 5 gives 0x6005. The vid is
    // cut to 12 bits.
    put16(b, uint16_t(l.pcp << 13 | (l.dei ? 1 : 0) << 12 | (l.vid & 0x0FFF)));
    put16(b, l.type.value_or(etherTypeFor(layers, i + 1)));
    append(b, inner);
    return b;
  }
  Buf operator()(const LabelL& l) const {
    // The bottom-of-stack bit belongs on the last label alone, so it follows from whether another
    // label comes next.
    bool bottom = !as<LabelL>(layers, i + 1);
    Buf b;
    // Label 16 with tc 0 and ttl 64 at the bottom of the stack gives 0x00010140.
    put32(b, (l.value & 0xFFFFF) << 12 | uint32_t(l.tc & 7) << 9 | uint32_t(bottom) << 8 | l.ttl);
    append(b, inner);
    return b;
  }
  Buf operator()(const ControlWordL& l) const {
    // The leading zero nibble is what lets a receiver tell a control word from an IP header, which
    // would start with 4 or 6.
    Buf b{0, 0};
    put16(b, l.seq);
    append(b, inner);
    return b;
  }
  Buf operator()(const IPv4L& l) const {
    Buf opts = l.options;
    // The header length is counted in 4-byte words, so options are filled up with zeros: 5 bytes
    // become 8, giving a 28-byte header and an IHL of 7.
    opts.resize((opts.size() + 3) / 4 * 4, 0);
    size_t headerLen = 20 + opts.size();
    Buf b;
    b.push_back(uint8_t(l.version << 4 | (l.ihl.value_or(uint8_t(headerLen / 4)) & 0x0F)));
    b.push_back(l.tos);
    put16(b, l.totalLen.value_or(uint16_t(headerLen + inner.size())));
    put16(b, l.id);
    // The offset is masked to 13 bits so that it cannot spill into the flag bits above it.
    put16(b, uint16_t((l.df ? 0x4000 : 0) | (l.mf ? 0x2000 : 0) | (l.fragOffset & 0x1FFF)));
    b.push_back(l.ttl);
    b.push_back(l.proto.value_or(protoFor(layers, i + 1, false)));
    put16(b, 0);
    append(b, l.src.bytes());
    append(b, l.dst.bytes());
    append(b, opts);
    // Computed before inner is appended, since IPv4 checksums its header alone, and while bytes 10
    // and 11 are still zero.
    uint16_t sum = checksum(b);
    set16(b, 10, l.badSum ? spoil(sum) : sum);
    append(b, inner);
    return b;
  }
  Buf operator()(const IPv6L& l) const {
    Buf b;
    put32(b, uint32_t(l.version) << 28 | uint32_t(l.trafficClass) << 20 | (l.flowLabel & 0xFFFFF));
    // Counts everything after the fixed 40 bytes, extension headers included, because those are
    // already part of inner.
    put16(b, l.payloadLen.value_or(uint16_t(inner.size())));
    b.push_back(l.next.value_or(protoFor(layers, i + 1, true)));
    b.push_back(l.hopLimit);
    append(b, l.src.bytes());
    append(b, l.dst.bytes());
    append(b, inner);
    return b;
  }
  Buf operator()(const ExtL& l) const {
    // Only the next-header byte is added here; rest has to bring its own length byte where the
    // header type has one.
    Buf b{l.next.value_or(protoFor(layers, i + 1, true))};
    append(b, l.rest);
    append(b, inner);
    return b;
  }
  Buf operator()(const TCPL& l) const {
    Buf opts = l.options;
    opts.resize((opts.size() + 3) / 4 * 4, 0);
    Buf b;
    put16(b, l.src);
    put16(b, l.dst);
    put32(b, l.seq);
    put32(b, l.ack);
    b.push_back(uint8_t(l.dataOffset.value_or(uint8_t((20 + opts.size()) / 4)) << 4));
    b.push_back(l.flags);
    put16(b, l.window);
    put16(b, 0);
    put16(b, l.urgent);
    append(b, opts);
    append(b, inner);
    // Runs after options and payload are in place because TCP's checksum covers the whole segment.
    // Without an IP layer upperSum returns 0 and the field is written from that.
    uint16_t sum = upperSum(layers, i, 6, b);
    set16(b, 16, l.badSum ? spoil(sum) : sum);
    return b;
  }
  Buf operator()(const UDPL& l) const {
    Buf b;
    put16(b, l.src);
    put16(b, l.dst);
    put16(b, l.len.value_or(uint16_t(8 + inner.size())));
    put16(b, 0);
    append(b, inner);
    uint16_t sum = upperSum(layers, i, 17, b);
    // One's-complement arithmetic treats 0xFFFF and 0 as equal, so the replacement still verifies.
    // It has to come before spoil, which then works on the value that would really be sent.
    if (sum == 0) sum = 0xFFFF;  // 0 would mean "no checksum"
    set16(b, 6, l.badSum ? spoil(sum) : sum);
    return b;
  }
  Buf operator()(const ICMPL& l) const {
    bool v6 = inIPv6(layers, i);
    // v6type is set by ICMPEcho alone; a type given to ICMP is written unchanged under either IP
    // version.
    Buf b{v6 && l.v6type ? *l.v6type : l.type, l.code, 0, 0};
    append(b, l.rest);
    append(b, inner);
    // ICMPv6 includes the pseudo header in its checksum, while ICMP over IPv4 covers just the
    // message.
    uint16_t sum = v6 ? upperSum(layers, i, 58, b) : checksum(b);
    set16(b, 2, l.badSum ? spoil(sum) : sum);
    return b;
  }
  Buf operator()(const BytesL& l) const {
    Buf b = l.data;
    append(b, inner);
    return b;
  }
  Buf operator()(const VXLANL& l) const {
    Buf b{0x08, 0, 0, 0};  // flags: the network identifier is valid
    // The identifier fills the upper 24 bits and the low byte is reserved: vni 5 is written as 00
    // 00 05 00.
    put32(b, l.vni << 8);
    append(b, inner);
    return b;
  }
  Buf operator()(const GeneveL& l) const {
    Buf opts = l.options;
    opts.resize((opts.size() + 3) / 4 * 4, 0);
    // The first byte holds version 0 and the option length in 4-byte words, so 12 option bytes
    // give 3.
    Buf b{uint8_t(opts.size() / 4 & 0x3F), 0};
    put16(b, 0x6558);  // transparent Ethernet bridging
    put32(b, l.vni << 8);
    append(b, opts);
    append(b, inner);
    return b;
  }
};

}  // namespace

// These members are defined here, after Layer is complete, because copying or destroying the layer
// vector needs the full type.
PacketBuilder::PacketBuilder() = default;
PacketBuilder::PacketBuilder(const PacketBuilder&) = default;
PacketBuilder::PacketBuilder(PacketBuilder&&) noexcept = default;
PacketBuilder& PacketBuilder::operator=(const PacketBuilder&) = default;
PacketBuilder& PacketBuilder::operator=(PacketBuilder&&) noexcept = default;
PacketBuilder::~PacketBuilder() = default;

// Works on a copy, so a test can keep a common prefix and extend it in several ways without the
// results affecting each other.
PacketBuilder PacketBuilder::add(Layer layer) const {
  PacketBuilder c = *this;
  c.layers_.push_back(std::move(layer));
  return c;
}

// Applies c to the innermost layer of one of the given kinds.
template <typename... Kinds, typename Change>
PacketBuilder PacketBuilder::change(const char* what, Change&& c) const {
  PacketBuilder copy = *this;
  // Searches from the end, so a setting applies to what was added last: Src changes the MAC
  // address right after Eth(), but the IP address once IPv4 has been added.
  for (auto it = copy.layers_.rbegin(); it != copy.layers_.rend(); ++it) {
    bool done = false;
    std::visit(
        [&](auto& l) {
          using T = std::decay_t<decltype(l)>;
          // std::visit instantiates this lambda for all layer kinds. The compile-time test keeps c
          // from being compiled for kinds that lack the field it sets.
          if constexpr ((std::is_same_v<T, Kinds> || ...)) {
            c(l);
            done = true;
          }
        },
        it->v);
    if (done) return copy;
  }
  // A setting with no matching layer throws, so a misplaced call does not quietly build an
  // unchanged packet.
  throw std::logic_error(std::string("PacketBuilder: no layer takes ") + what);
}

PacketBuilder Eth() { return PacketBuilder().add({EthL{}}); }
PacketBuilder SLL() { return PacketBuilder().add({SLLL{}}); }
PacketBuilder SLL2() {
  SLLL l;
  l.v2 = true;
  return PacketBuilder().add({l});
}
PacketBuilder Loopback() { return PacketBuilder().add({LoopL{}}); }
PacketBuilder RawIP(uint16_t link) { return PacketBuilder().add({RawL{link}}); }
PacketBuilder WiFi() { return PacketBuilder().add({Dot11L{}}); }

PacketBuilder PacketBuilder::VLAN(uint16_t vid, uint8_t pcp, bool dei) const { return Tag(0x8100, vid, pcp, dei); }
PacketBuilder PacketBuilder::QinQ(uint16_t vid, uint8_t pcp, bool dei) const { return Tag(0x88A8, vid, pcp, dei); }
PacketBuilder PacketBuilder::Tag(uint16_t tpid, uint16_t vid, uint8_t pcp, bool dei) const {
  TagL t;
  t.tpid = tpid, t.vid = vid, t.pcp = pcp, t.dei = dei;
  return add({t});
}
PacketBuilder PacketBuilder::MPLS(uint32_t label, uint8_t ttl, uint8_t tc) const {
  // The field order in LabelL is value, tc, ttl, which differs from the order of the parameters.
  return add({LabelL{label, tc, ttl}});
}
PacketBuilder PacketBuilder::ControlWord(uint16_t seq) const { return add({ControlWordL{seq}}); }

PacketBuilder PacketBuilder::IPv4(std::string_view src, std::string_view dst) const {
  IPv4L l;
  l.src = v4Address(src), l.dst = v4Address(dst);
  return add({l});
}
PacketBuilder PacketBuilder::IPv6(std::string_view src, std::string_view dst) const {
  IPv6L l;
  l.src = v6Address(src), l.dst = v6Address(dst);
  return add({l});
}
PacketBuilder PacketBuilder::HopByHop(std::vector<uint8_t> options) const {
  return ExtHeader(0, optionHeader(std::move(options)));
}
PacketBuilder PacketBuilder::DestOpts(std::vector<uint8_t> options) const {
  return ExtHeader(60, optionHeader(std::move(options)));
}
PacketBuilder PacketBuilder::Routing(uint8_t type, uint8_t segmentsLeft, std::vector<uint8_t> data) const {
  Buf body{type, segmentsLeft};
  append(body, data);
  // The fixed part is 8 bytes (next header, length, type, segments, 4 more).
  size_t total = std::max<size_t>(8, (2 + body.size() + 7) / 8 * 8);
  // body leaves out the next-header and length bytes, hence total - 2. With 16 data bytes body has
  // 18, total rounds up to 24, and the length byte below is 2.
  body.resize(total - 2, 0);
  Buf rest{uint8_t(total / 8 - 1)};
  append(rest, body);
  return ExtHeader(43, std::move(rest));
}
PacketBuilder PacketBuilder::AH(uint32_t spi, size_t icvLen) const {
  size_t total = 12 + icvLen;
  // AH counts its length in 4-byte words minus 2, unlike the 8-byte units of the other extension
  // headers: a 12-byte ICV gives 24 / 4 - 2 = 4.
  Buf rest{uint8_t(total / 4 - 2), 0, 0};
  put32(rest, spi);
  put32(rest, 1);  // sequence number
  // One byte short of total because Writer adds the next-header byte in front.
  rest.resize(total - 1, 0);
  return ExtHeader(51, std::move(rest));
}
PacketBuilder PacketBuilder::ExtHeader(uint8_t type, std::vector<uint8_t> rest) const {
  ExtL l;
  l.type = type, l.rest = std::move(rest);
  return add({l});
}
PacketBuilder PacketBuilder::Fragment(uint16_t offset, bool more, uint32_t id) const {
  // IPv6 fragments through a separate header, so for IPv6 this must be called directly after the
  // IP layer or an extension header. Anywhere else it edits the innermost IPv4 layer, and throws
  // if there is none.
  if (!layers_.empty() && (std::holds_alternative<IPv6L>(layers_.back().v) ||
                           std::holds_alternative<ExtL>(layers_.back().v))) {
    Buf rest{0};
    // The offset is in 8-byte units and sits above three low bits: offset 185 (byte 1480) with
    // more set gives 0x05C9.
    put16(rest, uint16_t(offset << 3 | (more ? 1 : 0)));
    put32(rest, id);
    return ExtHeader(44, std::move(rest));
  }
  return change<IPv4L>("Fragment", [&](IPv4L& l) {
    l.fragOffset = offset;
    l.mf = more;
    l.id = uint16_t(id);
  });
}

PacketBuilder PacketBuilder::TCP(uint16_t src, uint16_t dst) const {
  TCPL l;
  l.src = src, l.dst = dst;
  return add({l});
}
PacketBuilder PacketBuilder::UDP(uint16_t src, uint16_t dst) const {
  UDPL l;
  l.src = src, l.dst = dst;
  return add({l});
}
PacketBuilder PacketBuilder::ICMPEcho(uint16_t id, uint16_t seq, bool reply) const {
  ICMPL l;
  l.type = reply ? 0 : 8;
  // Both echo types are stored, and Writer picks one when it knows the enclosing IP version.
  l.v6type = reply ? 129 : 128;
  put16(l.rest, id);
  put16(l.rest, seq);
  return add({l});
}
PacketBuilder PacketBuilder::ICMP(uint8_t type, uint8_t code, std::vector<uint8_t> rest) const {
  ICMPL l;
  l.type = type, l.code = code, l.rest = std::move(rest);
  return add({l});
}

PacketBuilder PacketBuilder::Payload(std::string_view text) const {
  return add({BytesL{Buf(text.begin(), text.end())}});
}
PacketBuilder PacketBuilder::Payload(std::vector<uint8_t> bytes) const { return add({BytesL{std::move(bytes)}}); }
PacketBuilder PacketBuilder::Zeros(size_t n) const { return add({BytesL{Buf(n, 0)}}); }
// The inner frame is serialized right away and becomes opaque bytes, so later settings reach the
// outer layers only.
PacketBuilder PacketBuilder::Inner(const PacketBuilder& frame) const { return add({BytesL{frame.Build(), true}}); }
PacketBuilder PacketBuilder::VXLAN(const PacketBuilder& inner, uint32_t vni) const {
  PacketBuilder c = *this;
  // A UDP layer is added only when the last layer is not one already, so a test can choose its own
  // ports by calling UDP first. 4789 is the registered VXLAN port.
  if (c.layers_.empty() || !std::holds_alternative<UDPL>(c.layers_.back().v)) c = c.UDP(49152, 4789);
  return c.add({VXLANL{vni}}).Inner(inner);
}
PacketBuilder PacketBuilder::Geneve(const PacketBuilder& inner, uint32_t vni, std::vector<uint8_t> options) const {
  PacketBuilder c = *this;
  // Same rule as for VXLAN, with Geneve's registered port 6081.
  if (c.layers_.empty() || !std::holds_alternative<UDPL>(c.layers_.back().v)) c = c.UDP(49152, 6081);
  return c.add({GeneveL{vni, std::move(options)}}).Inner(inner);
}

PacketBuilder PacketBuilder::Src(std::string_view addr) const {
  return change<EthL, SLLL, Dot11L, IPv4L, IPv6L>("Src", [&](auto& l) {
    using T = std::decay_t<decltype(l)>;
    if constexpr (std::is_same_v<T, IPv4L>)
      l.src = v4Address(addr);
    else if constexpr (std::is_same_v<T, IPv6L>)
      l.src = v6Address(addr);
    else
      l.src = parseMAC(addr);
  });
}
PacketBuilder PacketBuilder::Dst(std::string_view addr) const {
  // The Linux cooked header is missing from this list because it has no destination address.
  return change<EthL, Dot11L, IPv4L, IPv6L>("Dst", [&](auto& l) {
    using T = std::decay_t<decltype(l)>;
    if constexpr (std::is_same_v<T, IPv4L>)
      l.dst = v4Address(addr);
    else if constexpr (std::is_same_v<T, IPv6L>)
      l.dst = v6Address(addr);
    else
      l.dst = parseMAC(addr);
  });
}
// After a VLAN tag this changes the type inside the tag, not the one in the Ethernet header.
PacketBuilder PacketBuilder::EtherType(uint16_t type) const {
  return change<EthL, SLLL, Dot11L, TagL>("EtherType", [&](auto& l) {
    using T = std::decay_t<decltype(l)>;
    if constexpr (std::is_same_v<T, Dot11L>)
      l.etype = type;
    else
      l.type = type;
  });
}
PacketBuilder PacketBuilder::Proto(uint8_t proto) const {
  return change<IPv4L, IPv6L, ExtL>("Proto", [&](auto& l) {
    using T = std::decay_t<decltype(l)>;
    if constexpr (std::is_same_v<T, IPv4L>)
      l.proto = proto;
    else
      l.next = proto;
  });
}
PacketBuilder PacketBuilder::TTL(uint8_t ttl) const {
  return change<IPv4L, IPv6L, LabelL>("TTL", [&](auto& l) {
    using T = std::decay_t<decltype(l)>;
    if constexpr (std::is_same_v<T, IPv6L>)
      l.hopLimit = ttl;
    else
      l.ttl = ttl;
  });
}
PacketBuilder PacketBuilder::Version(uint8_t version) const {
  return change<IPv4L, IPv6L>("Version", [&](auto& l) { l.version = version; });
}

PacketBuilder PacketBuilder::ID(uint16_t id) const {
  return change<IPv4L>("ID", [&](IPv4L& l) { l.id = id; });
}
PacketBuilder PacketBuilder::TOS(uint8_t tos) const {
  return change<IPv4L>("TOS", [&](IPv4L& l) { l.tos = tos; });
}
PacketBuilder PacketBuilder::DF() const {
  return change<IPv4L>("DF", [&](IPv4L& l) { l.df = true; });
}
PacketBuilder PacketBuilder::IPOptions(std::vector<uint8_t> options) const {
  // Replaces earlier options, unlike the TCP option calls, which append.
  return change<IPv4L>("IPOptions", [&](IPv4L& l) { l.options = std::move(options); });
}
PacketBuilder PacketBuilder::IHL(uint8_t words) const {
  return change<IPv4L>("IHL", [&](IPv4L& l) { l.ihl = words; });
}
PacketBuilder PacketBuilder::TotalLength(uint16_t len) const {
  return change<IPv4L>("TotalLength", [&](IPv4L& l) { l.totalLen = len; });
}
PacketBuilder PacketBuilder::PayloadLength(uint16_t len) const {
  return change<IPv6L>("PayloadLength", [&](IPv6L& l) { l.payloadLen = len; });
}
PacketBuilder PacketBuilder::FlowLabel(uint32_t label) const {
  return change<IPv6L>("FlowLabel", [&](IPv6L& l) { l.flowLabel = label; });
}

PacketBuilder PacketBuilder::SrcPort(uint16_t port) const {
  return change<TCPL, UDPL>("SrcPort", [&](auto& l) { l.src = port; });
}
PacketBuilder PacketBuilder::DstPort(uint16_t port) const {
  return change<TCPL, UDPL>("DstPort", [&](auto& l) { l.dst = port; });
}
PacketBuilder PacketBuilder::Seq(uint32_t seq) const {
  return change<TCPL>("Seq", [&](TCPL& l) { l.seq = seq; });
}
PacketBuilder PacketBuilder::Ack(uint32_t ack) const {
  return change<TCPL>("Ack", [&](TCPL& l) { l.ack = ack; });
}
PacketBuilder PacketBuilder::Flags(uint8_t flags) const {
  // Replaces the whole flag byte, including the default ACK.
  return change<TCPL>("Flags", [&](TCPL& l) { l.flags = flags; });
}
PacketBuilder PacketBuilder::Window(uint16_t window) const {
  return change<TCPL>("Window", [&](TCPL& l) { l.window = window; });
}
PacketBuilder PacketBuilder::Urgent(uint16_t pointer) const {
  return change<TCPL>("Urgent", [&](TCPL& l) { l.urgent = pointer; });
}
PacketBuilder PacketBuilder::DataOffset(uint8_t words) const {
  return change<TCPL>("DataOffset", [&](TCPL& l) { l.dataOffset = words; });
}
PacketBuilder PacketBuilder::RawTCPOptions(std::vector<uint8_t> bytes) const {
  // Appends, so repeated option calls line up on the wire in call order; Writer pads the final
  // list to a multiple of 4 bytes.
  return change<TCPL>("TCP options", [&](TCPL& l) { append(l.options, bytes); });
}
PacketBuilder PacketBuilder::TCPOption(uint8_t kind, std::vector<uint8_t> data) const {
  // The length byte counts the kind and itself too: MSS writes 02 04 and then two value bytes.
  Buf b{kind, uint8_t(2 + data.size())};
  append(b, data);
  return RawTCPOptions(b);
}
PacketBuilder PacketBuilder::MSS(uint16_t mss) const {
  Buf b;
  put16(b, mss);
  return TCPOption(2, b);
}
PacketBuilder PacketBuilder::SACKPermitted() const { return TCPOption(4, {}); }
PacketBuilder PacketBuilder::Timestamps(uint32_t value, uint32_t echo) const {
  Buf b;
  put32(b, value);
  put32(b, echo);
  return TCPOption(8, b);
}
// NOP is a single byte with no length, so it cannot go through TCPOption.
PacketBuilder PacketBuilder::NOP() const { return RawTCPOptions({1}); }
PacketBuilder PacketBuilder::WScale(uint8_t shift) const { return TCPOption(3, {shift}); }
PacketBuilder PacketBuilder::SACK(std::vector<SackBlock> blocks) const {
  Buf b;
  for (const SackBlock& s : blocks) {
    put32(b, s.left);
    put32(b, s.right);
  }
  // Each block takes 8 bytes, so two blocks give an option length of 18.
  return TCPOption(5, b);
}
PacketBuilder PacketBuilder::UDPLength(uint16_t len) const {
  return change<UDPL>("UDPLength", [&](UDPL& l) { l.len = len; });
}

PacketBuilder PacketBuilder::BadChecksum() const {
  // Marks the innermost checksummed layer: call it right after IPv4 to spoil the IP header, or
  // after TCP, UDP or ICMP to spoil that one.
  return change<IPv4L, TCPL, UDPL, ICMPL>("BadChecksum", [&](auto& l) { l.badSum = true; });
}

PacketBuilder PacketBuilder::PadTo(size_t n) const {
  return change<EthL>("PadTo", [&](EthL& l) { l.padTo = n; });
}
PacketBuilder PacketBuilder::FCS() const {
  return change<EthL>("FCS", [&](EthL& l) { l.fcs = Trailer::Good; });
}
PacketBuilder PacketBuilder::BadFCS() const {
  return change<EthL>("BadFCS", [&](EthL& l) { l.fcs = Trailer::Bad; });
}
PacketBuilder PacketBuilder::Family(uint32_t family) const {
  return change<LoopL>("Family", [&](LoopL& l) { l.family = family; });
}
PacketBuilder PacketBuilder::BigEndian() const {
  return change<LoopL>("BigEndian", [&](LoopL& l) { l.big = true; });
}
PacketBuilder PacketBuilder::PacketType(uint16_t type) const {
  return change<SLLL>("PacketType", [&](SLLL& l) { l.packetType = type; });
}
PacketBuilder PacketBuilder::AddrLen(uint16_t len) const {
  return change<SLLL>("AddrLen", [&](SLLL& l) { l.addrLen = len; });
}
PacketBuilder PacketBuilder::ToDS() const {
  return change<Dot11L>("ToDS", [&](Dot11L& l) { l.toDS = true; });
}
PacketBuilder PacketBuilder::FromDS() const {
  return change<Dot11L>("FromDS", [&](Dot11L& l) { l.fromDS = true; });
}
PacketBuilder PacketBuilder::QoS(uint8_t tid) const {
  return change<Dot11L>("QoS", [&](Dot11L& l) {
    l.qos = true;
    l.tid = tid;
  });
}
PacketBuilder PacketBuilder::BSSID(std::string_view mac) const {
  return change<Dot11L>("BSSID", [&](Dot11L& l) { l.bssid = parseMAC(mac); });
}
PacketBuilder PacketBuilder::Management(uint8_t subtype) const {
  return change<Dot11L>("Management", [&](Dot11L& l) {
    // With a type other than 2, Writer leaves out the QoS control and SNAP headers, even if QoS
    // was set.
    l.type = 0;
    l.subtype = subtype;
  });
}
PacketBuilder PacketBuilder::NoSNAP() const {
  return change<Dot11L>("NoSNAP", [&](Dot11L& l) { l.snap = false; });
}
PacketBuilder PacketBuilder::Radiotap(size_t len) const {
  // Version, pad, length and the present word take 8 bytes; Writer sizes the header to exactly
  // len, so less would cut into them.
  if (len < 8) throw std::invalid_argument("a radiotap header has at least 8 bytes");
  return change<Dot11L>("Radiotap", [&](Dot11L& l) { l.radiotap = len; });
}

PacketBuilder PacketBuilder::Cut(size_t n) const {
  PacketBuilder c = *this;
  // Applies to the finished frame, wherever it is called in the chain. Lengths and checksums still
  // describe the uncut packet.
  c.cut_ = n;
  return c;
}

std::vector<uint8_t> PacketBuilder::Build() const {
  Buf out;
  // Goes from the innermost layer outwards because outer headers need the size and checksum of
  // what they carry. The visitor reads out through a reference, and the assignment replaces it
  // only after the new buffer is complete.
  for (size_t i = layers_.size(); i-- > 0;) out = std::visit(Writer{layers_, i, out}, layers_[i].v);
  if (out.size() > cut_) out.resize(cut_);
  return out;
}

// The pcap link type follows from the first layer alone; an empty builder and anything not listed
// count as Ethernet, 1.
uint16_t PacketBuilder::Link() const {
  if (layers_.empty()) return 1;
  const LayerVariant& first = layers_.front().v;
  if (auto s = std::get_if<SLLL>(&first)) return s->v2 ? 276 : 113;
  if (std::holds_alternative<LoopL>(first)) return 0;
  if (auto r = std::get_if<RawL>(&first)) return r->link;
  // 127 is 802.11 with a radiotap header in front, 105 is 802.11 without one.
  if (auto w = std::get_if<Dot11L>(&first)) return w->radiotap ? 127 : 105;
  if (std::holds_alternative<IPv4L>(first) || std::holds_alternative<IPv6L>(first)) return 101;
  return 1;
}

pcapio::Packet PacketBuilder::Packet(int64_t snap) const {
  Buf bytes = Build();
  // Taken before the snap cut, so the packet looks like a truncated capture. Bytes removed by Cut
  // are already gone and do not count. A negative snap keeps everything.
  int64_t wire = int64_t(bytes.size());
  if (snap >= 0 && snap < wire) bytes.resize(size_t(snap));
  return MakePacket(bytes, Link(), wire);
}

pcapio::Packet MakePacket(std::span<const uint8_t> bytes, uint16_t link, int64_t origLen, util::Time ts) {
  pcapio::Packet p;
  // Copies the bytes into storage the packet shares in owning, and Data is set from that copy, so
  // the caller's buffer need not outlive the call.
  p.hold = std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end());
  p.Data = *p.hold;
  p.Number = 1;
  p.TS = ts;
  p.CapLen = int64_t(bytes.size());
  // A negative origLen means the packet was captured whole.
  p.OrigLen = origLen < 0 ? p.CapLen : origLen;
  p.Link = link;
  return p;
}

std::vector<uint8_t> Hex(std::string_view text) {
  Buf out;
  // Holds the first digit of a pair until its second arrives; -1 means none is waiting. Separators
  // are skipped even between the two digits, so "0 a" gives the byte 0x0A.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == ':') continue;
    int v = util::HexDigit(c);
    if (v < 0) throw std::invalid_argument("bad hex text");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high << 4 | v));
      high = -1;
    }
  }
  // A digit still waiting at the end means the last byte is incomplete: "0a:1" throws, while empty
  // text returns an empty buffer.
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

}  // namespace tarnwick::testing
