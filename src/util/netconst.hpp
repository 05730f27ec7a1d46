#pragma once

// Numbers that protocols assign: IP protocol numbers, EtherTypes, capture
// link types and the well-known ports the analysis keys on.

#include <cstdint>

namespace tarnwick::util {

// IP protocol numbers (IANA "Assigned Internet Protocol Numbers"), IPv6
// extension headers among them.
inline constexpr uint8_t kProtoHopByHop = 0;
inline constexpr uint8_t kProtoICMP = 1;
inline constexpr uint8_t kProtoIPIP = 4;
inline constexpr uint8_t kProtoTCP = 6;
inline constexpr uint8_t kProtoUDP = 17;
inline constexpr uint8_t kProtoIPv6 = 41;
inline constexpr uint8_t kProtoIPv6Route = 43;
inline constexpr uint8_t kProtoIPv6Fragment = 44;
inline constexpr uint8_t kProtoGRE = 47;
inline constexpr uint8_t kProtoESP = 50;
inline constexpr uint8_t kProtoAH = 51;
inline constexpr uint8_t kProtoICMPv6 = 58;
inline constexpr uint8_t kProtoIPv6NoNext = 59;
inline constexpr uint8_t kProtoIPv6Options = 60;

// EtherTypes.  Values up to 1535 in the type field are 802.3 lengths.
inline constexpr uint16_t kEther8023MaxLength = 1535;
inline constexpr uint16_t kEtherIPv4 = 0x0800;
inline constexpr uint16_t kEtherARP = 0x0806;
inline constexpr uint16_t kEtherTEB = 0x6558;  // transparent Ethernet bridging (GRE)
inline constexpr uint16_t kEtherRARP = 0x8035;
inline constexpr uint16_t kEtherVLAN = 0x8100;
inline constexpr uint16_t kEtherIPv6 = 0x86DD;
inline constexpr uint16_t kEtherMPLS = 0x8847;
inline constexpr uint16_t kEtherMPLSMulticast = 0x8848;
inline constexpr uint16_t kEtherPPPoEDiscovery = 0x8863;
inline constexpr uint16_t kEtherPPPoESession = 0x8864;
inline constexpr uint16_t kEtherQinQ = 0x88A8;
// Outer tags of stacked VLANs before 802.1ad gave them 0x88A8.
inline constexpr uint16_t kEtherQinQOld = 0x9100;
inline constexpr uint16_t kEtherQinQOld2 = 0x9200;
inline constexpr uint16_t kEtherERSPAN2 = 0x88BE;
inline constexpr uint16_t kEtherLLDP = 0x88CC;
inline constexpr uint16_t kEtherERSPAN3 = 0x22EB;

// Capture link types (tcpdump.org "Link-layer header types").
inline constexpr uint16_t kLinkNull = 0;
inline constexpr uint16_t kLinkEthernet = 1;
// Raw IP under the number some BSDs gave it before 101 was assigned.
inline constexpr uint16_t kLinkRawBSD = 12;
inline constexpr uint16_t kLinkSLIP = 8;
inline constexpr uint16_t kLinkPPP = 9;
inline constexpr uint16_t kLinkRaw = 101;
inline constexpr uint16_t kLinkPPPHDLC = 50;
inline constexpr uint16_t kLinkCiscoHDLC = 104;
inline constexpr uint16_t kLinkIEEE80211 = 105;
inline constexpr uint16_t kLinkFrameRelay = 107;
inline constexpr uint16_t kLinkLoop = 108;
inline constexpr uint16_t kLinkSLL = 113;
inline constexpr uint16_t kLinkRadiotap = 127;
inline constexpr uint16_t kLinkPKTAPDarwin = 149;
inline constexpr uint16_t kLinkIPv4 = 228;
inline constexpr uint16_t kLinkIPv6 = 229;
inline constexpr uint16_t kLinkNFLOG = 239;
inline constexpr uint16_t kLinkIPoIB = 242;
inline constexpr uint16_t kLinkPKTAP = 258;
inline constexpr uint16_t kLinkSLL2 = 276;

// Well-known ports.
inline constexpr uint16_t kPortFTP = 21;
inline constexpr uint16_t kPortSSH = 22;
inline constexpr uint16_t kPortTelnet = 23;
inline constexpr uint16_t kPortSMTP = 25;
inline constexpr uint16_t kPortDNS = 53;
inline constexpr uint16_t kPortDHCPServer = 67;
inline constexpr uint16_t kPortDHCPClient = 68;
inline constexpr uint16_t kPortHTTP = 80;
inline constexpr uint16_t kPortPOP3 = 110;
inline constexpr uint16_t kPortIMAP = 143;
inline constexpr uint16_t kPortSNMP = 161;
inline constexpr uint16_t kPortSNMPTrap = 162;
inline constexpr uint16_t kPortHTTPS = 443;
inline constexpr uint16_t kPortSubmission = 587;
inline constexpr uint16_t kPortVXLAN = 4789;
inline constexpr uint16_t kPortGeneve = 6081;
inline constexpr uint16_t kPortRTP = 5004;  // RTP media (RFC 3551)

// Ports of game networks.
inline constexpr uint16_t kPortXboxLive = 3074;
inline constexpr uint16_t kPortPSNFirst = 3478, kPortPSNSecond = 3479, kPortPSNThird = 9308;
inline constexpr uint16_t kPortGame = 7777;  // Unreal-engine game servers
inline constexpr uint16_t kPortSteamFirst = 27000, kPortSteamLast = 27050;

// ICMP (IPv4) message types, and the code of a port unreachable.
inline constexpr uint8_t kICMPUnreachable = 3;
inline constexpr uint8_t kICMPPortUnreachable = 3;

}  // namespace tarnwick::util
