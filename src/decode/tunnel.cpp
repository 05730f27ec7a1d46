/*
 * Decodes a packet's outer headers into a local frame and, if they lead to the chosen tunnel,
 * returns what follows the tunnel header.
 */
#include "decode/parse.hpp"

namespace tarnwick::decode {

namespace {

constexpr size_t kVXLANHeader = 8;

}  // namespace

std::optional<Inner> decapTunnel(Bytes data, uint16_t link, std::string_view choice) {
  // The outer headers are decoded into a scratch frame that is thrown away.
  Frame outer;
  if (choice == kERSPAN || choice == kGRE) {
    decodeLink(data, link, outer);
    if (outer.Proto != util::kProtoGRE || outer.Fragment) return std::nullopt;
    return decapGRE(outer.Payload, choice);
  }

  if (link == util::kLinkNull)
    parseLoopback(data, outer);
  else
    parseEther(data, outer);
  // At least 8 payload bytes must remain, so reading udp[0] below is in bounds.
  if (outer.Proto != util::kProtoUDP || outer.Fragment || outer.Payload.size() <= 7) return std::nullopt;

  Bytes udp = outer.Payload;
  auto onPort = [&](uint16_t port) { return outer.SrcPort == port || outer.DstPort == port; };
  if (choice == kVXLAN) {
    if (onPort(util::kPortVXLAN) && udp.size() > kVXLANHeader) return Inner{udp.subspan(kVXLANHeader)};
  } else if (choice == kGeneve) {
    if (onPort(util::kPortGeneve)) {
      // The low six bits count four-byte option words: a value of 2 gives 8 + 4 * 2 = 16 bytes to
      // skip. A packet that ends there has no inner frame.
      size_t header = 8 + 4 * size_t(udp[0] & 0x3F);
      if (header < udp.size()) return Inner{udp.subspan(header)};
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick::decode
