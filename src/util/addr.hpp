#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::util {

// An IPv4 (4 bytes) or IPv6 (16 bytes) address, or none (len 0), stored
// inline so that frames and keys never allocate.
struct IPAddr {
  std::array<uint8_t, 16> b{};
  uint8_t len = 0;

  IPAddr() = default;
  // 4 or 16 bytes, else empty
  static IPAddr From(std::span<const uint8_t> bytes) {
    IPAddr a;
    if (bytes.size() != 4 && bytes.size() != 16) return a;
    std::memcpy(a.b.data(), bytes.data(), bytes.size());
    a.len = uint8_t(bytes.size());
    return a;
  }
  bool empty() const { return len == 0; }
  std::span<const uint8_t> bytes() const { return {b.data(), len}; }
  // 4 bytes, or 16 bytes of the form ::ffff:a.b.c.d
  bool IsV4() const { return len == 4 || IsV4Mapped(); }
  bool IsV4Mapped() const {
    static constexpr uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return len == 16 && std::memcmp(b.data(), prefix, 12) == 0;
  }
  // The IPv4 part of a 4-byte or IPv4-mapped address; only valid when IsV4().
  std::span<const uint8_t> V4() const { return {b.data() + (len == 4 ? 0 : 12), 4}; }
  friend bool operator==(const IPAddr& x, const IPAddr& y) {
    return x.len == y.len && std::equal(x.b.begin(), x.b.begin() + x.len, y.b.begin());
  }
};

struct MACAddr {
  std::array<uint8_t, 6> b{};
  bool present = false;

  // 6 bytes, else empty
  static MACAddr From(std::span<const uint8_t> bytes) {
    MACAddr m;
    if (bytes.size() != 6) return m;
    std::memcpy(m.b.data(), bytes.data(), 6);
    m.present = true;
    return m;
  }
  bool empty() const { return !present; }
  std::span<const uint8_t> bytes() const { return {b.data(), present ? size_t(6) : size_t(0)}; }
  friend bool operator==(const MACAddr& x, const MACAddr& y) { return x.present == y.present && x.b == y.b; }
};

// Dotted decimal for IPv4 and IPv4-mapped IPv6, RFC 5952 for other IPv6,
// "" for an empty address.
std::string IPString(const IPAddr& a);
std::string IPString(std::span<const uint8_t> bytes);
// Appends the text to out without building a temporary string.
void AppendIP(std::string& out, const IPAddr& a);
// Six lower-case two-digit hex bytes joined by ":"; "" when empty.
std::string MACString(const MACAddr& m);
std::string MACString(std::span<const uint8_t> bytes);

// Parses dotted IPv4 or IPv6 text (with "::" and an embedded IPv4 tail).
bool ParseIP(std::string_view text, IPAddr& out);

}  // namespace tarnwick::util
