#include "decode/parse.hpp"

#include <cstring>

namespace tarnwick::decode {

namespace {

// An address of 4 or 16 bytes straight into the frame: one built apart
// and then assigned is copied through the stack in pieces that the
// processor cannot forward, on every frame.
void takeIP(util::IPAddr& a, Bytes bytes) {
  a.b = {};
  std::memcpy(a.b.data(), bytes.data(), bytes.size());
  a.len = uint8_t(bytes.size());
}

}  // namespace

IPStart finishL3(Bytes data, uint16_t type, Frame& f) {
  switch (type) {
    case util::kEtherIPv4:
      return parseIPv4(data, f);
    case util::kEtherIPv6:
      return parseIPv6(data, f);
    case util::kEtherMPLS:
    case util::kEtherMPLSMulticast:
      return parseMPLS(data, f);
    default:
      f.Payload = data;
      return nullptr;
  }
}

IPStart parseMPLS(Bytes data, Frame& f) {
  bool bottom = false;
  while (!bottom && !f.Labels.full()) {
    if (data.size() < 4) {
      f.Truncated = true;
      return nullptr;
    }
    uint32_t entry = be32(data, 0);
    Label l;
    l.Value = entry >> 12;
    l.TC = uint8_t((entry >> 9) & 7);
    l.Bottom = (entry >> 8) & 1;
    l.TTL = uint8_t(entry);
    f.Labels.push_back(l);
    bottom = l.Bottom;
    data = data.subspan(4);
  }
  // A stack deeper than we hold has no known end, so nothing after it can be
  // placed.  This also bounds pseudowires nested inside pseudowires.
  if (!bottom) {
    f.Payload = data;
    return nullptr;
  }
  if (data.size() >= 4 && data[0] < 16) {
    f.PWControl = true;
    f.PWSeq = be16(data, 2);
    data = data.subspan(4);
  }
  if (data.empty()) return nullptr;
  switch (data[0] >> 4) {
    case 4:
      return parseIPv4(data, f);
    case 6:
      return parseIPv6(data, f);
    default:
      if (data.size() > 13) return parseEther(data, f, false);
      f.Payload = data;
      return nullptr;
  }
}

IPStart parseIPv4(Bytes data, Frame& f) {
  if (data.size() < 20 || data[0] >> 4 != 4) {
    f.Truncated = true;
    return nullptr;
  }
  size_t headerLen = size_t(data[0] & 0x0F) * 4;
  if (headerLen < 20 || headerLen > data.size()) {
    f.Truncated = true;
    return nullptr;
  }
  f.IPVersion = 4;
  f.TTL = data[8];
  f.IPID = be16(data, 4);
  f.Proto = data[9];
  takeIP(f.SrcIP, data.subspan(12, 4));
  takeIP(f.DstIP, data.subspan(16, 4));
  f.IPLen = be16(data, 2);
  f.IPSumOK = foldSum(sumWords(data.first(headerLen))) == 0xFFFF;

  size_t total = size_t(f.IPLen), end = total;
  if (total < headerLen) {
    end = data.size();
  } else if (data.size() < total) {
    end = data.size();
    f.Truncated = true;
  }
  Bytes transport = data.subspan(headerLen, end - headerLen);

  // Only the first fragment carries the transport header; later ones are
  // bare pieces of the datagram's data.
  uint16_t fragment = be16(data, 6);
  bool moreFragments = fragment & 0x2000;
  if ((fragment & 0x1FFF) != 0) {
    f.Fragment = true;
    f.Payload = transport;
    return data.data();
  }
  // A first fragment's length is not the segment's.
  parseL4(transport, f, !moreFragments,
          !moreFragments && total >= headerLen ? total - headerLen : SIZE_MAX);
  return data.data();
}

IPStart parseIPv6(Bytes data, Frame& f) {
  if (data.size() < 40 || data[0] >> 4 != 6) {
    f.Truncated = true;
    return nullptr;
  }
  f.IPVersion = 6;
  f.TTL = data[7];
  takeIP(f.SrcIP, data.subspan(8, 16));
  takeIP(f.DstIP, data.subspan(24, 16));
  size_t payloadLen = be16(data, 4);
  size_t ipLen = payloadLen + 40;
  f.IPLen = int(ipLen);

  // The upper-layer data from offset on.  A payload length of 0 (a jumbogram)
  // or one that points before offset leaves the end to the captured data.
  auto upperFrom = [&](size_t offset) {
    size_t end = ipLen;
    if (data.size() < ipLen || ipLen < offset) {
      if (data.size() < ipLen && payloadLen != 0) f.Truncated = true;
      end = data.size();
    }
    return data.subspan(offset, end - offset);
  };
  auto fits = [&](size_t offset, size_t len) {
    if (data.size() >= offset + len) return true;
    f.Truncated = true;
    return false;
  };

  uint8_t next = data[6];
  size_t offset = 40;
  bool whole = true;
  for (int extensions = 0;; extensions++) {
    bool extension = next == util::kProtoHopByHop || next == util::kProtoIPv6Route || next == util::kProtoIPv6Options ||
                     next == util::kProtoIPv6Fragment || next == util::kProtoAH;
    if (extension && extensions == 8) {
      f.Proto = 0;
      return data.data();
    }
    switch (next) {
      case util::kProtoHopByHop:
      case util::kProtoIPv6Route:
      case util::kProtoIPv6Options: {
        if (!fits(offset, 2)) return data.data();
        size_t len = (size_t(data[offset + 1]) + 1) * 8;
        if (!fits(offset, len)) return data.data();
        next = data[offset];
        offset += len;
        break;
      }
      case util::kProtoIPv6Fragment: {
        if (!fits(offset, 8)) return data.data();
        next = data[offset];
        uint16_t fragment = be16(data, offset + 2);
        offset += 8;
        if ((fragment >> 3) != 0) {
          f.Fragment = true;
          f.Proto = next;
          f.Payload = upperFrom(offset);
          return data.data();
        }
        if (fragment & 1) whole = false;
        break;
      }
      case util::kProtoAH: {
        if (!fits(offset, 2)) return data.data();
        size_t len = size_t(data[offset + 1]) * 4 + 8;
        if (!fits(offset, len)) return data.data();
        next = data[offset];
        offset += len;
        break;
      }
      case util::kProtoESP:
      case util::kProtoIPv6NoNext:
        // Sealed or empty: nothing to bound, so everything captured is kept.
        f.Proto = next;
        f.Payload = data.subspan(offset);
        return data.data();
      default:
        f.Proto = next;
        parseL4(upperFrom(offset), f, whole, whole && payloadLen != 0 && ipLen >= offset ? ipLen - offset : SIZE_MAX);
        return data.data();
    }
  }
}

}  // namespace tarnwick::decode
