#include "decode/parse.hpp"

namespace tarnwick::decode {

namespace {

constexpr uint16_t kGREChecksum = 0x8000;
constexpr uint16_t kGRERouting = 0x4000;
constexpr uint16_t kGREKey = 0x2000;
constexpr uint16_t kGRESequence = 0x1000;
constexpr uint16_t kGREVersion = 0x0007;
// A source route longer than this is not one a router sends.
constexpr int kMaxSourceRouteEntries = 16;

constexpr size_t kERSPAN2Header = 8;
constexpr size_t kERSPAN3Header = 12;
constexpr size_t kERSPAN3PlatformHeader = 8;
constexpr uint8_t kERSPAN2Version = 1;
constexpr uint8_t kERSPAN3Version = 2;
constexpr uint8_t kERSPAN3FrameEthernet = 0;
constexpr uint8_t kERSPAN3FrameIP = 2;

std::optional<Inner> nonEmpty(Inner in) {
  if (in.bytes.empty()) return std::nullopt;
  return in;
}

// Type II: version, VLAN, COS, encapsulation, truncation bit, session, then
// reserved bits and the port index.
std::optional<Inner> erspan2(Bytes b) {
  if (b.size() < kERSPAN2Header || b[0] >> 4 != kERSPAN2Version) return std::nullopt;
  Inner in;
  in.mirrorVLAN = be16(b, 0) & 0x0FFF;
  in.bytes = b.subspan(kERSPAN2Header);
  return nonEmpty(in);
}

// Type III: as type II up to the session, a timestamp, the security group
// tag, and a word ending in the frame type, the direction bit and the flag
// of an optional platform sub-header.
std::optional<Inner> erspan3(Bytes b) {
  if (b.size() < kERSPAN3Header || b[0] >> 4 != kERSPAN3Version) return std::nullopt;
  Inner in;
  in.mirrorVLAN = be16(b, 0) & 0x0FFF;
  uint16_t last = be16(b, 10);
  uint8_t frameType = (last >> 10) & 0x1F;
  in.direction = (last & 0x0008) ? kNoteERSPANEgress : kNoteERSPANIngress;
  size_t header = kERSPAN3Header;
  if (last & 0x0001) header += kERSPAN3PlatformHeader;
  if (b.size() < header) return std::nullopt;
  if (frameType == kERSPAN3FrameEthernet)
    in.innerLink = util::kLinkEthernet;
  else if (frameType == kERSPAN3FrameIP)
    in.innerLink = util::kLinkRaw;
  else
    return std::nullopt;
  in.bytes = b.subspan(header);
  return nonEmpty(in);
}

}  // namespace

std::optional<Inner> decapGRE(Bytes gre, std::string_view choice) {
  util::Cursor c(gre);
  uint16_t flags = 0, proto = 0;
  c.u16(flags);
  c.u16(proto);
  // Version 1 is PPTP's enhanced GRE, which carries PPP, not frames.
  if (!c.ok() || (flags & kGREVersion) != 0) return std::nullopt;
  // RFC 1701: checksum and offset travel together when either bit is set.
  if (flags & (kGREChecksum | kGRERouting)) c.skip(4);
  if (flags & kGREKey) c.skip(4);
  bool sequenced = flags & kGRESequence;
  if (sequenced) c.skip(4);
  if (flags & kGRERouting) {
    // Source route entries up to the empty one: family, offset, length.
    bool ended = false;
    for (int i = 0; i < kMaxSourceRouteEntries && c.ok() && !ended; i++) {
      uint16_t family = 0;
      uint8_t offset = 0, length = 0;
      c.u16(family);
      c.u8(offset);
      c.u8(length);
      ended = family == 0 && length == 0;
      c.skip(length);
    }
    if (!ended) return std::nullopt;
  }
  if (!c.ok()) return std::nullopt;
  Bytes rest = c.rest();

  if (choice == kERSPAN) {
    if (proto == util::kEtherERSPAN2) {
      // Type I has no sequence number and no header of its own.
      if (!sequenced) return nonEmpty(Inner{rest});
      return erspan2(rest);
    }
    if (proto == util::kEtherERSPAN3) return erspan3(rest);
    return std::nullopt;
  }
  if (choice == kGRE) {
    if (proto == util::kEtherTEB) return nonEmpty(Inner{rest});
    if (proto == util::kEtherIPv4 || proto == util::kEtherIPv6) return nonEmpty(Inner{rest, util::kLinkRaw});
  }
  return std::nullopt;
}

}  // namespace tarnwick::decode
