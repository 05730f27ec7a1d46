/*
 * Writes link-layer and tunnel headers into byte vectors, mostly with the carried bytes appended.
 * The GRE and ERSPAN builders return the header alone, to be joined by Concat in wire order: GRE,
 * ERSPAN, inner frame. Small append helpers set the byte order, and no state is kept between
 * calls. Fields are cut to their width without an error.
 */
#include "support/link_frames.hpp"

namespace tarnwick::testing {
namespace {

void be16(Frame& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void be32(Frame& b, uint32_t v) {
  be16(b, uint16_t(v >> 16));
  be16(b, uint16_t(v));
}
void le32(Frame& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void n16(Frame& b, uint16_t v, bool big) {
  if (big) {
    be16(b, v);
  } else {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
}
void append(Frame& b, const Frame& more) { b.insert(b.end(), more.begin(), more.end()); }

// A two-byte Q.922 address: DLCI high six bits, then low four bits and EA.
void q922(Frame& b, uint16_t dlci) {
  // DLCI 100 gives 18 41: 100 >> 4 is 6, shifted to 0x18, and the low bits 4 become 0x40 plus the
  // end-of-address bit. Bits above the tenth are lost.
  b.push_back(uint8_t((dlci >> 4) << 2));
  b.push_back(uint8_t((dlci & 0x0F) << 4 | 0x01));
}

}  // namespace

Frame Concat(std::initializer_list<Frame> parts) {
  Frame out;
  for (const auto& p : parts) append(out, p);
  return out;
}

Frame PPPFrame(const Frame& payload, uint16_t protocol, bool hdlcFraming, bool compressed) {
  Frame b;
  if (hdlcFraming) b = {0xFF, 0x03};
  // Compression keeps only the low byte, 0x0021 becoming 21, so it suits only protocols whose high
  // byte is zero.
  if (compressed)
    b.push_back(uint8_t(protocol));
  else
    be16(b, protocol);
  append(b, payload);
  return b;
}

Frame CiscoHDLCFrame(const Frame& payload, uint16_t etherType, uint8_t address) {
  Frame b{address, 0x00};
  be16(b, etherType);
  append(b, payload);
  return b;
}

Frame FrameRelayNLPID(const Frame& payload, uint8_t nlpid, uint16_t dlci, bool pad) {
  Frame b;
  q922(b, dlci);
  b.push_back(0x03);
  if (pad) b.push_back(0x00);
  b.push_back(nlpid);
  append(b, payload);
  return b;
}

Frame FrameRelaySNAP(const Frame& payload, uint32_t oui, uint16_t pid, uint16_t dlci) {
  Frame b;
  q922(b, dlci);
  b.push_back(0x03);
  b.push_back(0x00);  // pad: SNAP starts on an even offset
  // NLPID 0x80 announces SNAP: a 24-bit OUI, whose top byte in the argument is dropped, then the
  // protocol id.
  b.push_back(0x80);
  b.push_back(uint8_t(oui >> 16));
  b.push_back(uint8_t(oui >> 8));
  b.push_back(uint8_t(oui));
  be16(b, pid);
  append(b, payload);
  return b;
}

Frame FrameRelayCisco(const Frame& payload, uint16_t etherType, uint16_t dlci) {
  Frame b;
  q922(b, dlci);
  be16(b, etherType);
  append(b, payload);
  return b;
}

Frame SLIPFrame(const Frame& payload, uint8_t direction) {
  Frame b(16, 0);
  b[0] = direction;
  append(b, payload);
  return b;
}

Frame NFLOGFrame(uint8_t family, const std::vector<NFLOGAttr>& attrs, bool bigEndian) {
  Frame b{family, 0};
  be16(b, 0);  // resource id, always big-endian
  for (const auto& a : attrs) {
    // The length counts the four header bytes and the value but not the padding: a five-byte
    // prefix gives 9 and takes 12 bytes. Padding by the size of the whole frame works because the
    // record header is itself four bytes long.
    n16(b, uint16_t(4 + a.value.size()), bigEndian);
    n16(b, a.type, bigEndian);
    append(b, a.value);
    while (b.size() % 4) b.push_back(0);
  }
  return b;
}

Frame NFLOGPacket(const Frame& ip, uint8_t family, bool bigEndian) {
  Frame prefix{'d', 'r', 'o', 'p', 0};
  Frame hw;
  // Address length 6, two unused bytes, then an eight-byte field of which six bytes count. The
  // length is big-endian even when the attribute headers are not.
  be16(hw, 6);
  be16(hw, 0);
  append(hw, {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0, 0});
  return NFLOGFrame(family, {{kNFULAPrefix, prefix}, {kNFULAHWAddr, hw}, {kNFULAPayload, ip}}, bigEndian);
}

Frame PKTAPFrame(const Frame& inner, uint32_t innerLink, uint32_t headerLen, uint32_t recordType) {
  Frame b;
  le32(b, headerLen);
  le32(b, recordType);
  le32(b, innerLink);
  const char name[] = "en0";
  // The name starts at offset 12 without its NUL. Zeros then fill up to headerLen, 141 of them for
  // the default 156, so that the inner packet starts where the first field says. A headerLen below
  // 15 does not shorten what is written.
  b.insert(b.end(), name, name + 3);
  while (b.size() < headerLen) b.push_back(0);
  append(b, inner);
  return b;
}

Frame IPoIBFrame(const Frame& payload, uint16_t etherType) {
  Frame b(40, 0);
  b[0] = 0x60;  // IP version 6, as a global route header says
  be16(b, etherType);
  be16(b, 0);
  append(b, payload);
  return b;
}

Frame GREHeader(uint16_t protocol, const GREOptions& o) {
  uint16_t flags = o.version & 7;
  if (o.checksum) flags |= 0x8000;
  if (!o.route.empty() || o.unterminatedRoute) flags |= 0x4000;
  if (o.key) flags |= 0x2000;
  if (o.sequence) flags |= 0x1000;
  Frame b;
  be16(b, flags);
  be16(b, protocol);
  // Checksum and offset share one word that is present when either the checksum or the routing bit
  // is set, hence the mask of both.
  if (flags & 0xC000) be32(b, 0);  // checksum (not checked) and offset
  // Key before sequence is the order in which a reader expects them: with both and nothing else,
  // the flags are 0x3000 and the header takes 12 bytes.
  if (o.key) be32(b, o.keyValue);
  if (o.sequence) be32(b, o.sequenceValue);
  for (const auto& [family, bytes] : o.route) {
    be16(b, family);
    b.push_back(0);
    // The length has one byte, so an entry holds at most 255 bytes; the zero before it is the
    // offset.
    b.push_back(uint8_t(bytes.size()));
    append(b, bytes);
  }
  if (!o.route.empty() && !o.unterminatedRoute) be32(b, 0);
  return b;
}

Frame ERSPAN2Header(uint16_t vlan, uint16_t session) {
  Frame b;
  // The version sits in the top four bits and the VLAN in the lower twelve: VLAN 100 gives 10 64.
  be16(b, uint16_t(0x1000 | (vlan & 0x0FFF)));  // version 1
  be16(b, session & 0x03FF);
  be32(b, 0);  // reserved and index
  return b;
}

Frame ERSPAN3Header(uint16_t vlan, bool egress, uint8_t frameType, bool platform, uint16_t session) {
  Frame b;
  be16(b, uint16_t(0x2000 | (vlan & 0x0FFF)));  // version 2
  be16(b, session & 0x03FF);
  be32(b, 123456);  // timestamp
  be16(b, 0);       // security group tag
  // Frame type from bit 10, direction in bit 3, and bit 0 announcing the subheader: type 0,
  // egress, with platform gives 0x0009. The same flag must control the eight bytes below, which
  // take the header from 12 to 20 bytes.
  be16(b, uint16_t((frameType & 0x1F) << 10 | (egress ? 0x0008 : 0) | (platform ? 0x0001 : 0)));
  if (platform) append(b, Frame(8, 0xAB));
  return b;
}

}  // namespace tarnwick::testing
