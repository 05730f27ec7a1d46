#include "analyze/l2control.hpp"

#include <algorithm>

#include "analyze/accumulator.hpp"
#include "util/netconst.hpp"

namespace tarnwick::analyze {

namespace {

constexpr size_t kLLDPEnd = 0;
constexpr size_t kLLDPOrgSpecific = 127;
constexpr uint16_t kCDPNativeVLAN = 0x000A;
constexpr uint16_t kSNAPCDP = 0x2000;
constexpr uint16_t kSNAPDTP = 0x2004;
// giaddr: after op, htype, hlen, hops, xid, secs, flags, ciaddr, yiaddr, siaddr.
constexpr size_t kDHCPGiaddr = 24;

}  // namespace

std::optional<uint16_t> lldpPortVLAN(util::Bytes p) {
  std::optional<uint16_t> vlan;
  while (p.size() >= 2) {
    uint16_t h = util::be16(p);
    size_t type = h >> 9, len = h & 0x1FF;
    if (len > p.size() - 2) break;
    auto v = p.subspan(2, len);
    if (type == kLLDPEnd) break;
    // 00-80-C2 subtype 1: the IEEE 802.1 port VLAN ID; 0 says the port has
    // none, which is not a native VLAN to compare with.
    if (type == kLLDPOrgSpecific && len >= 6 && v[0] == 0x00 && v[1] == 0x80 && v[2] == 0xC2 && v[3] == 1 &&
        util::be16(v, 4) != 0)
      vlan = util::be16(v, 4);
    p = p.subspan(2 + len);
  }
  return vlan;
}

std::optional<uint16_t> cdpNativeVLAN(util::Bytes p) {
  std::optional<uint16_t> vlan;
  if (p.size() < 4) return vlan;
  p = p.subspan(4);  // version, TTL, checksum
  while (p.size() >= 4) {
    uint16_t type = util::be16(p);
    size_t len = util::be16(p, 2);
    if (len < 4 || len > p.size()) break;
    if (type == kCDPNativeVLAN && len > 5) vlan = util::be16(p, 4);
    p = p.subspan(len);
  }
  return vlan;
}

ciscoSNAP ciscoSNAPOf(util::Bytes p) {
  // LLC AA-AA-03, then the Cisco OUI 00-00-0C and the protocol.
  if (p.size() < kSNAPHeader || p[0] != 0xAA || p[1] != 0xAA || p[2] != 0x03 || p[3] != 0x00 || p[4] != 0x00 ||
      p[5] != 0x0C)
    return ciscoSNAP::none;
  uint16_t proto = util::be16(p, 6);
  if (proto == kSNAPCDP) return ciscoSNAP::cdp;
  if (proto == kSNAPDTP) return ciscoSNAP::dtp;
  return ciscoSNAP::none;
}

bool dhcpRelayed(util::Bytes p) {
  return p.size() > kDHCPGiaddr + 3 &&
         (p[kDHCPGiaddr] | p[kDHCPGiaddr + 1] | p[kDHCPGiaddr + 2] | p[kDHCPGiaddr + 3]) != 0;
}

void acc::noteL2(uint64_t number, const decode::Frame& f) {
  auto p = f.Payload;
  // Length-field (802.3) frames only exist below an Ethernet-like header;
  // a raw IP frame has no EtherType and its payload is transport data.
  bool ieee8023 = f.EtherType <= util::kEther8023MaxLength && f.IPVersion == 0;
  // LLDP has an EtherType of its own; CDP and DTP frames behind a SNAP
  // header are no LLDP, however their bytes read as TLVs.
  if (f.EtherType == util::kEtherLLDP) {
    if (auto lldp = lldpPortVLAN(p)) lldpVLAN = *lldp;
  }
  if (!ieee8023) return;
  switch (ciscoSNAPOf(p)) {
    case ciscoSNAP::cdp:
      if (auto v = cdpNativeVLAN(p.subspan(kSNAPHeader))) cdpVLAN = *v;
      break;
    case ciscoSNAP::dtp:
      if (dtpFrames == 0) firstDTP = number;
      dtpFrames++;
      break;
    case ciscoSNAP::none:
      break;
  }
}

void acc::noteDHCP(uint64_t number, const decode::Frame& f) {
  if (f.Proto != util::kProtoUDP) return;
  auto isDHCP = [](uint16_t port) { return port == util::kPortDHCPServer || port == util::kPortDHCPClient; };
  if (!isDHCP(f.SrcPort) && !isDHCP(f.DstPort)) return;
  dhcpFrames++;
  if (dhcpRelayed(f.Payload)) dhcpRelay = true;
  // Replies to clients only: a relay agent and the server talk from port 67
  // to port 67 on their own segment, wherever the clients are.
  if (f.SrcPort == util::kPortDHCPServer && f.DstPort == util::kPortDHCPClient && !dhcpVLANs.empty() &&
      dhcpOffVLAN.size() < kMaxFrameList) {
    // Untagged and priority-tagged frames travel on the native VLAN.
    int64_t vlan = f.Tags.empty() || f.Tags[0].VID == 0 ? nativeVLAN : int64_t(f.Tags[0].VID);
    bool listed = std::find(dhcpVLANs.begin(), dhcpVLANs.end(), vlan) != dhcpVLANs.end();
    if (!listed) dhcpOffVLAN.push_back(number);
  }
}

}  // namespace tarnwick::analyze
