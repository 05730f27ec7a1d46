#pragma once

// QUIC packets and TLS ClientHellos for tests.  The Initial sealer is written
// straight on OpenSSL, apart from the product's decryptor, so that a test
// that opens what it sealed checks the decryptor against an independent
// encryptor.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::testing::quic {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kV1 = 0x00000001;
inline constexpr uint32_t kV2 = 0x6b3343cf;

// A variable-length integer in its shortest form, or in exactly size bytes.
Bytes Varint(uint64_t v, size_t size = 0);

// Frames.
Bytes Crypto(uint64_t offset, std::span<const uint8_t> data);
Bytes Ping();
Bytes Padding(size_t n);
// An ACK of one range; with ECN counts when ecn is set.
Bytes Ack(uint64_t largest, uint64_t firstRange, bool ecn = false);
Bytes Concat(std::initializer_list<Bytes> parts);

struct Initial {
  uint32_t version = kV1;
  Bytes dcid = {0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
  Bytes scid;
  Bytes token;
  uint64_t pn = 0;
  size_t pnLen = 2;
  Bytes frames;
  // Zero padding after the frames so that the packet has this many bytes.
  size_t padTo = 0;
  bool fromClient = true;
  // The connection id the keys come from; empty: dcid.
  Bytes keyID;
  // Size of the Length field (2 or 4).
  size_t lengthSize = 2;
};

// A protected Initial packet.
Bytes Seal(const Initial& in);

// Unprotected long-header packets: a packet of any type with a Length
// field and body bytes (0-RTT, Handshake), a Retry (integrity tag of zeros)
// and a Version Negotiation packet.
Bytes LongPacket(uint32_t version, uint8_t typeBits, const Bytes& dcid, const Bytes& scid, size_t bodyLen);
Bytes Retry(uint32_t version, const Bytes& dcid, const Bytes& scid, const Bytes& token);
Bytes VersionNegotiation(const Bytes& dcid, const Bytes& scid, const std::vector<uint32_t>& versions);

// A TLS 1.3 ClientHello handshake message (type, 24-bit length, body).
struct Hello {
  std::string sni = "example.com";
  std::vector<uint16_t> suites = {0x1301, 0x1302, 0x1303};
  std::vector<uint16_t> groups = {0x001d, 0x0017};
  // Key shares: group and key length.  X25519MLKEM768 (0x11ec) is 1216 bytes.
  std::vector<std::pair<uint16_t, size_t>> shares = {{0x001d, 32}};
  bool ech = false;
  std::string alpn = "h3";
};
Bytes ClientHello(const Hello& h);

// Hex text to bytes; blanks are ignored.
Bytes FromHex(std::string_view hex);

}  // namespace tarnwick::testing::quic
