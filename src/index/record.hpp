#pragma once

// Binary pieces of the record layout shared by the builder and the readers.

#include <cstdint>
#include <cstring>
#include <span>

#include "util/addr.hpp"
#include "util/bytes.hpp"

namespace tarnwick::index {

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
bool encodeRaw(size_t recSize, const rawRec& r, bool v6, std::span<uint8_t> out);

}  // namespace tarnwick::index
