#pragma once

// Readers of the layer-2 control frames the run keeps facts of: LLDP and
// CDP (the native VLAN a switch port announces), the Cisco SNAP types of CDP
// and DTP, and DHCP relaying.  They turn bytes into facts and keep no state.

#include <cstdint>
#include <optional>

#include "util/bytes.hpp"

namespace tarnwick::analyze {

// The port VLAN of the 802.1 organisationally specific TLV in an LLDPDU;
// the last one when there are several, none when absent or unreadable.
std::optional<uint16_t> lldpPortVLAN(util::Bytes tlvs);
// The native VLAN TLV of a CDP message (after the SNAP header); the last
// one when there are several.
std::optional<uint16_t> cdpNativeVLAN(util::Bytes message);

// What an 802.3 frame with a Cisco SNAP header carries.
enum class ciscoSNAP { none, cdp, dtp };
ciscoSNAP ciscoSNAPOf(util::Bytes payload);
// The frame's LLC/SNAP header length when it is one; 8.
inline constexpr size_t kSNAPHeader = 8;

// A BOOTP/DHCP message whose relay agent address (giaddr) is set.
bool dhcpRelayed(util::Bytes message);

}  // namespace tarnwick::analyze
