#pragma once

#include <string>
#include <string_view>

#include "decode/frame.hpp"
#include "support/packet_builder.hpp"
#include "util/addr.hpp"

namespace tarnwick::decode {

// Addresses the tests' frames travel between.
inline constexpr const char* kA = "10.0.0.1";
inline constexpr const char* kB = "10.0.0.2";
inline constexpr const char* k6A = "2001:db8::1";
inline constexpr const char* k6B = "2001:db8::2";

// A decoded frame together with the packet whose bytes it views.
struct Decoded {
  pcapio::Packet packet;
  Frame f;
};

inline Decoded decodePacket(pcapio::Packet p, std::string_view decap = {}) {
  Decoded d{std::move(p), {}};
  DecodeInto(d.packet, decap, d.f);
  return d;
}

inline Decoded decodeBuilt(const testing::PacketBuilder& b, std::string_view decap = {}, int64_t snap = -1) {
  return decodePacket(b.Packet(snap), decap);
}

inline std::string text(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }
inline std::string ip(const util::IPAddr& a) { return util::IPString(a); }
inline std::string mac(const util::MACAddr& m) { return util::MACString(m); }

// Offset of the payload in the packet's data, or -1 without payload.
inline long payloadOffset(const Decoded& d) {
  if (d.f.Payload.empty()) return -1;
  return long(d.f.Payload.data() - d.packet.Data.data());
}

}  // namespace tarnwick::decode
