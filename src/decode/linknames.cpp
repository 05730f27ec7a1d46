#include <string>

#include "decode/frame.hpp"
#include "util/netconst.hpp"

namespace tarnwick::decode {

std::string LinkTypeName(uint16_t link) {
  // The names of the public registry of pcap link-layer header types, for
  // the types one meets in saved captures.
  switch (link) {
    case util::kLinkNull: return "NULL";
    case util::kLinkEthernet: return "ETHERNET";
    case 3: return "AX25";
    case 6: return "IEEE802_5";
    case 7: return "ARCNET_BSD";
    case util::kLinkSLIP: return "SLIP";
    case util::kLinkPPP: return "PPP";
    case 10: return "FDDI";
    case util::kLinkRawBSD: return "RAW";
    case util::kLinkPPPHDLC: return "PPP_HDLC";
    case 51: return "PPP_ETHER";
    case 100: return "ATM_RFC1483";
    case util::kLinkRaw: return "RAW";
    case util::kLinkCiscoHDLC: return "C_HDLC";
    case util::kLinkIEEE80211: return "IEEE802_11";
    case util::kLinkFrameRelay: return "FRELAY";
    case util::kLinkLoop: return "LOOP";
    case util::kLinkSLL: return "LINUX_SLL";
    case 114: return "LTALK";
    case 119: return "IEEE802_11_PRISM";
    case 122: return "IP_OVER_FC";
    case 123: return "SUNATM";
    case util::kLinkRadiotap: return "IEEE802_11_RADIOTAP";
    case 129: return "ARCNET_LINUX";
    case 138: return "APPLE_IP_OVER_IEEE1394";
    case 139: return "MTP2_WITH_PHDR";
    case 140: return "MTP2";
    case 141: return "MTP3";
    case 142: return "SCCP";
    case 143: return "DOCSIS";
    case 144: return "LINUX_IRDA";
    case 163: return "IEEE802_11_AVS";
    case 165: return "BACNET_MS_TP";
    case 166: return "PPP_PPPD";
    case 169: return "GPRS_LLC";
    case 177: return "LINUX_LAPD";
    case 187: return "BLUETOOTH_HCI_H4";
    case 189: return "USB_LINUX";
    case 192: return "PPI";
    case 195: return "IEEE802_15_4_WITHFCS";
    case 197: return "ERF";
    case 201: return "BLUETOOTH_HCI_H4_WITH_PHDR";
    case 203: return "LAPD";
    case 204: return "PPP_WITH_DIR";
    case 205: return "C_HDLC_WITH_DIR";
    case 206: return "FRELAY_WITH_DIR";
    case 220: return "USB_LINUX_MMAPPED";
    case 227: return "CAN_SOCKETCAN";
    case util::kLinkIPv4: return "IPV4";
    case util::kLinkIPv6: return "IPV6";
    case 230: return "IEEE802_15_4_NOFCS";
    case util::kLinkNFLOG: return "NFLOG";
    case 240: return "NETANALYZER";
    case 241: return "NETANALYZER_TRANSPARENT";
    case util::kLinkIPoIB: return "IPOIB";
    case 249: return "USBPCAP";
    case 252: return "WIRESHARK_UPPER_PDU";
    case util::kLinkPKTAP: return "PKTAP";
    case 264: return "NETLINK";
    case util::kLinkSLL2: return "LINUX_SLL2";
  }
  // 149 is among them: the registry's USER2, which Darwin also uses for
  // PKTAP.  Only frames whose header is no PKTAP header are named, and for
  // those the Apple name would be wrong.
  if (link >= 147 && link <= 162) return "USER" + std::to_string(link - 147);
  return "unknown";
}

}  // namespace tarnwick::decode
