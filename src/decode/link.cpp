#include <zlib.h>

#include <cstring>

#include "decode/parse.hpp"

namespace tarnwick::decode {

namespace {

bool isTagType(uint16_t type) {
  return type == util::kEtherVLAN || type == util::kEtherQinQ || type == util::kEtherQinQOld ||
         type == util::kEtherQinQOld2;
}

// The tag stack and everything after a link header whose next type stands
// at the given offset's last two bytes.
IPStart afterLinkHeader(Bytes data, uint16_t type, size_t offset, Frame& f) {
  TagEnd end = takeTags(data, type, offset, f);
  f.EtherType = end.type;
  // A frame cut inside a tag keeps the bytes of that tag as its payload.
  if (!end.complete) {
    f.Payload = data.subspan(end.offset);
    return nullptr;
  }
  return finishL3(data.subspan(end.offset), end.type, f);
}

// Straight into the frame: an address built apart and then assigned costs
// a chain of overlapping stack copies on every frame.
void takeMAC(util::MACAddr& m, Bytes six) {
  std::memcpy(m.b.data(), six.data(), m.b.size());
  m.present = true;
}

// A trailing CRC-32 can only be told apart from padding when at least four
// bytes follow the IP datagram in a frame of minimum size or more.
void checkFCS(Bytes data, IPStart ip, Frame& f) {
  if (f.IPLen <= 0 || ip == nullptr || data.size() < 64) return;
  size_t ipOffset = size_t(ip - data.data());
  if (data.size() < ipOffset + size_t(f.IPLen) + 4) return;
  size_t body = data.size() - 4;
  uint32_t want = le32(data, body);
  uint32_t got = uint32_t(crc32_z(0, data.data(), body));
  f.FCSBad = got != want;
}

}  // namespace

IPStart parseEther(Bytes data, Frame& f, bool withFCS) {
  if (data.size() < 14) {
    f.Truncated = true;
    return nullptr;
  }
  takeMAC(f.DstMAC, data.subspan(0, 6));
  takeMAC(f.SrcMAC, data.subspan(6, 6));
  IPStart ip = afterLinkHeader(data, be16(data, 12), 14, f);
  if (withFCS) checkFCS(data, ip, f);
  return ip;
}

TagEnd takeTags(Bytes data, uint16_t type, size_t offset, Frame& f) {
  while (isTagType(type)) {
    if (f.Tags.full()) break;
    if (data.size() < offset + 4) {
      f.Truncated = true;
      return {type, offset, false};
    }
    f.Tags.push_back(tagOf(type, be16(data, offset)));
    type = be16(data, offset + 2);
    offset += 4;
  }
  return {type, offset, true};
}

void parseSLL(Bytes data, Frame& f) {
  if (data.size() < 16) {
    f.Truncated = true;
    return;
  }
  if (be16(data, 4) >= 6) f.SrcMAC = util::MACAddr::From(data.subspan(6, 6));
  afterLinkHeader(data, be16(data, 14), 16, f);
}

void parseSLL2(Bytes data, Frame& f) {
  if (data.size() < 20) {
    f.Truncated = true;
    return;
  }
  if (data[11] >= 6) f.SrcMAC = util::MACAddr::From(data.subspan(12, 6));
  afterLinkHeader(data, be16(data, 0), 20, f);
}

void parseRawIP(Bytes data, Frame& f) {
  if (data.empty()) {
    f.Truncated = true;
    return;
  }
  switch (data[0] >> 4) {
    case 4:
      parseIPv4(data, f);
      return;
    case 6:
      parseIPv6(data, f);
      return;
    default:
      f.Notes.push_back(kNoteRawNotIP);
  }
}

// BSD loopback: a 4-byte protocol family in the capturing host's byte order,
// which the file does not record, so both orders are tried.  IPv6 has a
// different number on each BSD.
void parseLoopback(Bytes data, Frame& f) {
  if (data.size() < 4) {
    f.Truncated = true;
    return;
  }
  auto version = [](uint32_t family) {
    switch (family) {
      case 2:
        return 4;
      case 24:
      case 28:
      case 30:
        return 6;
      default:
        return 0;
    }
  };
  int v = version(le32(data, 0));
  if (v == 0) v = version(be32(data, 0));
  Bytes rest = data.subspan(4);
  if (v == 4) {
    parseIPv4(rest, f);
  } else if (v == 6) {
    parseIPv6(rest, f);
  } else {
    f.Notes.push_back(kNoteLoopbackFamily);
    f.Payload = rest;
  }
}

void parseRadiotap(Bytes data, Frame& f) {
  if (data.size() >= 4) {
    size_t len = le16(data, 2);
    if (len > 3 && len <= data.size()) data = data.subspan(len);
  }
  parse80211(data, f);
}

void parse80211(Bytes data, Frame& f) {
  if (data.size() <= 23) {
    f.Skipped = true;
    f.Notes.push_back(kNoteShort80211);
    return;
  }
  uint16_t fc = le16(data, 0);
  if (((fc >> 2) & 3) != 2) {
    f.Notes.push_back(kNote80211Mgmt);
    return;
  }
  bool toDS = fc & 0x0100, fromDS = fc & 0x0200;
  size_t header = 24;
  if (toDS && fromDS) {
    if (data.size() < 30) {
      f.Truncated = true;
      return;
    }
    header += 6;
  }
  auto addr = [&](size_t at) { return util::MACAddr::From(data.subspan(at, 6)); };
  if (!toDS && !fromDS) {
    f.DstMAC = addr(4), f.SrcMAC = addr(10);
  } else if (fromDS && !toDS) {
    f.DstMAC = addr(4), f.SrcMAC = addr(16);
  } else if (toDS && !fromDS) {
    f.DstMAC = addr(16), f.SrcMAC = addr(10);
  } else {
    f.DstMAC = addr(16), f.SrcMAC = addr(24);
  }
  if (fc & 0x0080) header += 2;  // QoS data subtypes carry a QoS control field
  if (data.size() < header + 8) {
    f.Truncated = true;
    return;
  }
  if (data[header] != 0xAA || data[header + 1] != 0xAA || data[header + 2] != 0x03) return;
  afterLinkHeader(data, be16(data, header + 6), header + 8, f);
}

}  // namespace tarnwick::decode
