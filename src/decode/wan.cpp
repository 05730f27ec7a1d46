#include "decode/parse.hpp"

namespace tarnwick::decode {

namespace {

constexpr uint8_t kHDLCAllStations = 0xFF;
constexpr uint8_t kHDLCUnnumbered = 0x03;
constexpr uint8_t kCiscoUnicast = 0x0F;
constexpr uint8_t kCiscoBroadcast = 0x8F;
constexpr size_t kCiscoHeader = 4;

// PPP protocol numbers (RFC 1661 and the IANA PPP DLL protocol registry).
constexpr uint16_t kPPPIPv4 = 0x0021;
constexpr uint16_t kPPPIPv6 = 0x0057;
constexpr uint16_t kPPPMPLS = 0x0281;
constexpr uint16_t kPPPMPLSMulticast = 0x0283;

// RFC 2427 network layer protocol identifiers.
constexpr uint8_t kNLPIDPad = 0x00;
constexpr uint8_t kNLPIDSNAP = 0x80;
constexpr uint8_t kNLPIDIPv6 = 0x8E;
constexpr uint8_t kNLPIDIPv4 = 0xCC;
constexpr size_t kSNAPLength = 5;  // OUI and protocol identifier
// Bridged Ethernet in SNAP (OUI 00-80-C2), with and without the frame check sequence.
constexpr uint16_t kBridgedWithFCS = 0x0001;
constexpr uint16_t kBridgedNoFCS = 0x0007;

constexpr size_t kSLIPHeader = 16;

uint16_t etherOfPPP(uint16_t proto) {
  switch (proto) {
    case kPPPIPv4:
      return util::kEtherIPv4;
    case kPPPIPv6:
      return util::kEtherIPv6;
    case kPPPMPLS:
      return util::kEtherMPLS;
    case kPPPMPLSMulticast:
      return util::kEtherMPLSMulticast;
    default:
      return 0;
  }
}

// The PPP protocol field and what follows it.  A field whose first byte is
// odd is the one-byte compressed form (RFC 1661 section 6.5).
void afterPPPProtocol(Bytes data, Frame& f) {
  if (data.empty()) {
    f.Truncated = true;
    return;
  }
  uint16_t proto = data[0];
  size_t len = 1;
  if ((data[0] & 1) == 0) {
    if (data.size() < 2) {
      f.Truncated = true;
      return;
    }
    proto = be16(data, 0);
    len = 2;
  }
  Bytes rest = data.subspan(len);
  uint16_t type = etherOfPPP(proto);
  if (type == 0) {
    f.Notes.push_back(kNotePPPNotIP);
    f.Payload = rest;
    return;
  }
  f.EtherType = type;
  finishL3(rest, type, f);
}

// The type after an address and control field, for what follows a known
// EtherType; anything else keeps its bytes as the payload.
void afterType(Bytes data, uint16_t type, size_t offset, Frame& f) {
  f.EtherType = type;
  finishL3(data.subspan(offset), type, f);
}

}  // namespace

// Either bare PPP or PPP in HDLC-like framing (RFC 1662), told apart by the
// all-stations address and unnumbered control field that start the latter.
void parsePPP(Bytes data, Frame& f) {
  // 0xFF is no protocol number of its own: the framing was cut.
  if (data.size() == 1 && data[0] == kHDLCAllStations) {
    f.Truncated = true;
    return;
  }
  if (data.size() >= 2 && data[0] == kHDLCAllStations && data[1] == kHDLCUnnumbered) data = data.subspan(2);
  afterPPPProtocol(data, f);
}

// Link type 50 also carries Cisco PPP with HDLC framing (RFC 1547 4.3.1).
void parsePPPHDLC(Bytes data, Frame& f) {
  if (!data.empty() && (data[0] == kCiscoUnicast || data[0] == kCiscoBroadcast)) {
    parseCiscoHDLC(data, f);
    return;
  }
  parsePPP(data, f);
}

// Address, control and an EtherType.
void parseCiscoHDLC(Bytes data, Frame& f) {
  if (data.size() < kCiscoHeader) {
    f.Truncated = true;
    return;
  }
  afterType(data, be16(data, 2), kCiscoHeader, f);
}

// A Q.922 address of two to four bytes (the low bit ends it), the UI control
// byte and an NLPID (RFC 2427); routers that use Cisco's encapsulation put an
// EtherType right after the address instead.
void parseFrameRelay(Bytes data, Frame& f) {
  size_t address = 0;
  for (size_t i = 0; i < 4 && i < data.size(); i++) {
    if (data[i] & 1) {
      address = i + 1;
      break;
    }
  }
  if (address == 0 && data.size() < 4) {
    f.Truncated = true;
    return;
  }
  if (address < 2) {
    f.Notes.push_back(kNoteFrameRelayNotIP);
    f.Payload = data;
    return;
  }
  if (data.size() - address < 2) {
    f.Truncated = true;
    return;
  }
  if (data[address] != kHDLCUnnumbered) {
    uint16_t type = be16(data, address);
    if (type == util::kEtherIPv4 || type == util::kEtherIPv6) {
      afterType(data, type, address + 2, f);
      return;
    }
    f.Notes.push_back(kNoteFrameRelayNotIP);
    f.Payload = data.subspan(address);
    return;
  }
  size_t at = address + 1;
  if (data[at] == kNLPIDPad) at++;
  if (at >= data.size()) {
    f.Truncated = true;
    return;
  }
  uint8_t nlpid = data[at++];
  Bytes rest = data.subspan(at);
  switch (nlpid) {
    case kNLPIDIPv4:
      f.EtherType = util::kEtherIPv4;
      parseIPv4(rest, f);
      return;
    case kNLPIDIPv6:
      f.EtherType = util::kEtherIPv6;
      parseIPv6(rest, f);
      return;
    case kNLPIDSNAP: {
      if (rest.size() < kSNAPLength) {
        f.Truncated = true;
        return;
      }
      uint16_t pid = be16(rest, 3);
      if (rest[0] == 0 && rest[1] == 0 && rest[2] == 0) {
        afterType(rest, pid, kSNAPLength, f);
        return;
      }
      if (rest[0] == 0x00 && rest[1] == 0x80 && rest[2] == 0xC2 && (pid == kBridgedWithFCS || pid == kBridgedNoFCS)) {
        parseEther(rest.subspan(kSNAPLength), f, pid == kBridgedWithFCS);
        return;
      }
      break;
    }
    default:
      break;
  }
  f.Notes.push_back(kNoteFrameRelayNotIP);
  f.Payload = rest;
}

// libpcap's SLIP header: the direction and the compression state of the
// packet, 16 bytes in all, then the datagram.  A compressed TCP/IP header
// (RFC 1144) cannot be read without the link's history.
void parseSLIP(Bytes data, Frame& f) {
  if (data.size() <= kSLIPHeader) {
    f.Truncated = true;
    return;
  }
  Bytes rest = data.subspan(kSLIPHeader);
  switch (rest[0] >> 4) {
    case 4:
      parseIPv4(rest, f);
      return;
    case 6:
      parseIPv6(rest, f);
      return;
    default:
      f.Notes.push_back(kNoteSLIPNotIP);
      f.Payload = rest;
  }
}

}  // namespace tarnwick::decode
