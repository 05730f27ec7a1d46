#pragma once

// Binary pieces of the record layout shared by the builder and the readers.

#include <cstdint>
#include <cstring>
#include <span>

#include "util/addr.hpp"

namespace tarnwick::index {

inline void putLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t getLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getLE32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}
inline uint64_t getLE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// An IPv6 address that is not of the IPv4-mapped form.
inline bool wideAddr(const util::IPAddr& a) { return !a.empty() && !a.IsV4(); }

// 0.0.0.0 (also IPv4-mapped), ::, or nothing: all of these are stored as
// zero bytes.
bool zeroAddr(const util::IPAddr& a);

// The fields of one record in binary form.
struct rawRec {
  uint32_t number = 0;
  int64_t offset = 0;
  int64_t nanos = 0;
  uint16_t sport = 0;
  uint16_t dport = 0;
  uint8_t proto = 0;
  util::IPAddr src;
  util::IPAddr dst;
};

// Encodes into out[0, recSize); recSize is 40 or 64.  v6 forces family 6 in a
// 64-byte record.  Returns whether the record has an IPv6 address.
bool encodeRaw(size_t recSize, const rawRec& r, bool v6, uint8_t* out);

}  // namespace tarnwick::index
