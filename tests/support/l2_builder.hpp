#pragma once

// Layer-2 control frames for tests: LLDP with a port VLAN id, CDP with a
// native VLAN, Cisco DTP.

#include <cstdint>

#include "support/packet_builder.hpp"

namespace tarnwick::testing {

// LLDP (EtherType 0x88CC) with chassis, port and TTL TLVs, the IEEE 802.1
// port VLAN id TLV, and the end TLV.
PacketBuilder LLDPPortVLAN(uint16_t vid);
// CDP in an 802.3 SNAP frame (Cisco OUI, protocol 0x2000) with a device id
// and the native VLAN TLV.
PacketBuilder CDPNativeVLAN(uint16_t vid);
// A DTP frame (Cisco OUI, protocol 0x2004).
PacketBuilder DTPFrame();

}  // namespace tarnwick::testing
