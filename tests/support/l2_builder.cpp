/*
 * Builds complete Ethernet control frames by filling a byte buffer with the protocol's fields and
 * handing it to the packet builder as payload. LLDP goes out under its own EtherType, while CDP
 * and DTP share a SNAP header and an 802.3 length field.
 */
#include "support/l2_builder.hpp"

#include <vector>

namespace tarnwick::testing {

namespace {

using Buf = std::vector<uint8_t>;

// The type takes the upper seven bits of the first two bytes and the length the lower nine: type
// 127 with six bytes gives FE 06. A value of 512 bytes or more would spill into the type.
void lldpTLV(Buf& out, int type, const Buf& value) {
  out.push_back(uint8_t(type << 1 | (value.size() >> 8)));
  out.push_back(uint8_t(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

Buf snap(uint16_t proto) { return {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, uint8_t(proto >> 8), uint8_t(proto)}; }

// 802.3: the type field holds the length.
PacketBuilder ieee8023(const Buf& payload) {
  return Eth().Src("00:1b:21:aa:bb:01").Dst("01:00:0c:cc:cc:cc").EtherType(uint16_t(payload.size())).Payload(payload);
}

}  // namespace

PacketBuilder LLDPPortVLAN(uint16_t vid) {
  Buf p;
  lldpTLV(p, 1, {4, 0x00, 0x1b, 0x21, 0xaa, 0xbb, 0x02});  // chassis id: MAC
  lldpTLV(p, 2, {5, 'G', 'i', '0', '/', '1'});             // port id: interface name
  lldpTLV(p, 3, {0, 120});                                 // TTL
  // Organisation-specific TLV: OUI 00 80 C2, subtype 1, then the VLAN id.
  lldpTLV(p, 127, {0x00, 0x80, 0xC2, 0x01, uint8_t(vid >> 8), uint8_t(vid)});
  lldpTLV(p, 0, {});
  return Eth().Src("00:1b:21:aa:bb:02").Dst("01:80:c2:00:00:0e").EtherType(0x88CC).Payload(p);
}

PacketBuilder CDPNativeVLAN(uint16_t vid) {
  Buf p = snap(0x2000);
  const Buf header = {2, 180, 0, 0};                      // version, TTL, checksum
  const Buf device = {0x00, 0x01, 0x00, 0x06, 's', '1'};  // device id
  // CDP lengths include the four bytes of type and length, so a two-byte VLAN id gives 6.
  const Buf native = {0x00, 0x0A, 0x00, 0x06, uint8_t(vid >> 8), uint8_t(vid)};
  for (const Buf* part : {&header, &device, &native}) p.insert(p.end(), part->begin(), part->end());
  return ieee8023(p);
}

PacketBuilder DTPFrame() {
  Buf p = snap(0x2004);
  Buf body = {0x01, 0x00, 0x01, 0x00, 0x0D, 'd', 'o', 'm', 'a', 'i', 'n', 0, 0, 0x00, 0x02, 0x00, 0x05, 0x03};
  p.insert(p.end(), body.begin(), body.end());
  return ieee8023(p);
}

}  // namespace tarnwick::testing
