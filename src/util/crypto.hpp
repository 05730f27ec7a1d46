#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tarnwick::util {

// Thin wrappers over OpenSSL 3.
using Digest = std::array<uint8_t, 32>;

Digest SHA256(std::string_view data);
// Incremental SHA-256.
class SHA256Stream {
 public:
  SHA256Stream();
  ~SHA256Stream();
  SHA256Stream(const SHA256Stream&) = delete;
  SHA256Stream& operator=(const SHA256Stream&) = delete;
  void Update(std::string_view data);
  void Update(std::span<const uint8_t> data);
  Digest Final();

 private:
  void* ctx_;
};

Digest HMACSHA256(std::string_view key, std::string_view data);
// RFC 5869 HKDF with SHA-256.
std::string HKDFExtract(std::string_view salt, std::string_view ikm);
std::string HKDFExpand(std::string_view prk, std::string_view info, size_t length);

// AES-128 in ECB mode on one 16-byte block.
Result<std::array<uint8_t, 16>> AES128Block(std::span<const uint8_t> key, std::span<const uint8_t> block);
// AES-128-GCM open; fails when the tag does not match.
Result<std::string> AES128GCMOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                  std::span<const uint8_t> ciphertextAndTag, std::span<const uint8_t> aad);

// Ed25519 with keys from 32-byte seeds; public keys and signatures are raw bytes.
Result<std::string> Ed25519PublicFromSeed(std::string_view seed32);
Result<std::string> Ed25519Sign(std::string_view seed32, std::string_view message);
bool Ed25519Verify(std::string_view public32, std::string_view message, std::string_view signature64);
// 32 random bytes from the system's generator.
std::string RandomBytes(size_t n);

std::string HexEncode(std::span<const uint8_t> data);
std::string HexEncode(std::string_view data);
Result<std::string> HexDecode(std::string_view hex);
std::string Base64Encode(std::string_view data);
Result<std::string> Base64Decode(std::string_view b64);

// CRC-32 (IEEE), as zlib computes it.
uint32_t CRC32(std::span<const uint8_t> data, uint32_t crc = 0);

}  // namespace tarnwick::util
