#include "decode/parse.hpp"

namespace tarnwick::decode {

namespace {

// Linux NFLOG: family, version and resource id, then netlink attributes.
constexpr size_t kNFLOGHeader = 4;
constexpr size_t kNFLOGAttrHeader = 4;
constexpr uint16_t kNFLOGAttrType = 0x3FFF;  // without the nested and byte-order flags
constexpr uint16_t kNFULAHWAddr = 8;
constexpr uint16_t kNFULAPayload = 9;
constexpr uint8_t kAFInet = 2;
constexpr uint8_t kAFInet6 = 10;

// Apple PKTAP: header length, record type and the link type of the packet
// after the header, all in the capturing host's (little-endian) order.
constexpr size_t kPKTAPMinHeader = 108;
constexpr uint32_t kPKTAPRecordPacket = 1;

// IP over InfiniBand: the 40-byte global route header, then the
// encapsulation header of RFC 4391 section 6 (an EtherType and two reserved
// bytes).
constexpr size_t kInfiniBandGRH = 40;
constexpr size_t kIPoIBHeader = kInfiniBandGRH + 4;

}  // namespace

void parseNFLOG(Bytes data, Frame& f) {
  if (data.size() < kNFLOGHeader) {
    f.Truncated = true;
    return;
  }
  const uint8_t family = data[0];
  Bytes attrs = data.subspan(kNFLOGHeader);
  // Attribute lengths and types are in the capturing host's byte order:
  // little-endian unless only big-endian makes the first length fit.
  bool big = false;
  if (attrs.size() >= kNFLOGAttrHeader) {
    auto fits = [&](uint16_t len) { return len >= kNFLOGAttrHeader && len <= attrs.size(); };
    big = !fits(le16(attrs, 0)) && fits(be16(attrs, 0));
  }
  auto get = [&](Bytes b, size_t at) { return big ? be16(b, at) : le16(b, at); };

  std::optional<Bytes> packet;
  while (attrs.size() >= kNFLOGAttrHeader) {
    size_t len = get(attrs, 0);
    uint16_t type = get(attrs, 2) & kNFLOGAttrType;
    if (len < kNFLOGAttrHeader) break;
    if (len > attrs.size()) {
      // A capture cut short of the packet's end still holds its start.
      if (type == kNFULAPayload) {
        packet = attrs.subspan(kNFLOGAttrHeader);
        f.Truncated = true;
      }
      break;
    }
    Bytes value = attrs.subspan(kNFLOGAttrHeader, len - kNFLOGAttrHeader);
    if (type == kNFULAPayload) {
      packet = value;
      break;
    }
    // The hardware address: a big-endian length, padding, then up to 8 bytes.
    if (type == kNFULAHWAddr && value.size() >= 10 && be16(value, 0) == 6)
      f.SrcMAC = util::MACAddr::From(value.subspan(4, 6));
    // Attributes are padded to four bytes; every step moves at least four.
    size_t step = (len + 3) & ~size_t{3};
    if (step >= attrs.size()) break;
    attrs = attrs.subspan(step);
  }
  if (!packet) {
    f.Skipped = true;
    f.Notes.push_back(kNoteNFLOGNoPacket);
    return;
  }
  if (family == kAFInet) {
    parseIPv4(*packet, f);
  } else if (family == kAFInet6) {
    parseIPv6(*packet, f);
  } else {
    f.Notes.push_back(kNoteNFLOGNotIP);
    f.Payload = *packet;
  }
}

void parsePKTAP(Bytes data, Frame& f, bool strict) {
  bool valid = data.size() >= kPKTAPMinHeader;
  uint32_t headerLen = 0, record = 0, inner = 0;
  if (valid) {
    headerLen = le32(data, 0);
    record = le32(data, 4);
    inner = le32(data, 8);
    valid = headerLen >= kPKTAPMinHeader && headerLen <= data.size() && record == kPKTAPRecordPacket &&
            inner <= 0xFFFF && inner != util::kLinkPKTAP && inner != util::kLinkPKTAPDarwin;
  }
  if (!valid) {
    // Link type 149 belongs to other users outside Darwin: a header that does
    // not check out is then simply a link type we do not know.
    f.Skipped = true;
    f.Notes.push_back(strict ? kNoteUnsupportedLink : kNotePKTAPHeader);
    return;
  }
  decodeLink(data.subspan(headerLen), uint16_t(inner), f);
}

void parseIPoIB(Bytes data, Frame& f) {
  if (data.size() < kIPoIBHeader) {
    f.Truncated = true;
    return;
  }
  uint16_t type = be16(data, kInfiniBandGRH);
  f.EtherType = type;
  finishL3(data.subspan(kIPoIBHeader), type, f);
}

}  // namespace tarnwick::decode
