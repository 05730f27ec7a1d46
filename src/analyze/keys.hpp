#pragma once

// Keys of the per-flow and per-host tables.
//
// The tables are looked up once per frame, so they are keyed by compact
// binary keys: fixed-size byte arrays (no padding, compared with memcmp,
// hashed by words) that stand one-to-one for the text keys the report is
// ordered by.  Addresses are normalised the way their text is written (an
// IPv4-mapped IPv6 address is stored as the IPv4 address), so two binary
// keys are equal exactly when their texts are.  The texts are built only
// when an entry needs them: when it is created by a consumer that keeps
// text, or when a table is sorted for output.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/frame.hpp"
#include "util/addr.hpp"

namespace tarnwick::analyze {

// "?" without an address, else the address text, ":" and the port.
std::string hostPort(const util::IPAddr& addr, uint16_t port);
// VLAN label, "|", source hostPort, ">", destination hostPort.
std::string dirKey(const decode::Frame& f);
// The same with source and destination swapped: the dirKey of the reverse
// direction.
std::string revKey(const decode::Frame& f);
// "ethernet", "raw", "802.11", "sll", "radiotap", "ipv4", "ipv6", "sll2",
// or "link-<number>".
std::string linkName(uint16_t link);

// A word-wise hash of a fixed-size byte array.  Inline: keys have a fixed
// size, so the loop unrolls at every table lookup.
inline uint64_t hashBytes(const uint8_t* p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  return h;
}

template <size_t N>
struct ByteKey {
  static_assert(N % 8 == 0, "keys are hashed by 64-bit words");
  std::array<uint8_t, N> b{};
  friend bool operator==(const ByteKey& x, const ByteKey& y) {
    uint64_t diff = 0;
    for (size_t i = 0; i < N; i += 8) {
      uint64_t u, v;
      std::memcpy(&u, x.b.data() + i, 8);
      std::memcpy(&v, y.b.data() + i, 8);
      diff |= u ^ v;
    }
    return diff == 0;
  }
  friend bool operator<(const ByteKey& x, const ByteKey& y) { return std::memcmp(x.b.data(), y.b.data(), N) < 0; }
  struct Hash {
    size_t operator()(const ByteKey& k) const { return hashBytes(k.b.data(), N); }
  };
};

// The VLAN label of a frame in binary: the tag count and the VLAN ids,
// outermost first.  17 bytes.
inline constexpr size_t kVLANBytes = 1 + 2 * decode::kMaxTags;
void packVLAN(const decode::Frame& f, uint8_t* out);
// "untagged", "100", "100/200" from packed bytes.
void appendVLAN(std::string& out, const uint8_t* packed);

// An address packed as 17 bytes: its length (0, 4 or 16) and the address,
// IPv4-mapped IPv6 stored as IPv4.
inline constexpr size_t kAddrBytes = 17;
void packAddr(const util::IPAddr& a, uint8_t* out);
util::IPAddr unpackAddr(const uint8_t* packed);

// A standalone VLAN label, as held in per-MAC VLAN sets.
struct VLANLabel : ByteKey<24> {
  static VLANLabel Of(const decode::Frame& f);
  // The label of a text as the frames write it: "untagged", or up to eight
  // VLAN ids in plain decimal joined by "/".  Texts no frame can carry give
  // false.
  static bool Parse(std::string_view text, VLANLabel& out);
  std::string Text() const;
};

// One direction of a conversation: VLAN label, source address and port,
// destination address and port.  Its text is dirKey.
struct DirKey : ByteKey<56> {
  static DirKey Of(const decode::Frame& f);
  DirKey Reverse() const;
  std::string Text() const;
  VLANLabel VLAN() const;
  std::string VLANText() const;
  util::IPAddr Src() const;
  util::IPAddr Dst() const;
  uint16_t SrcPort() const;
  uint16_t DstPort() const;
};

// The protocol names counted per frame, in a fixed order.
enum class ProtoName : uint8_t { arp, mpls, icmp, tcp, udp, icmpv6, ipv4, ipv6, lldp, other, count };
std::string_view protoText(ProtoName p);
ProtoName protoOf(const decode::Frame& f);

// A conversation: VLAN label, protocol name and the two endpoints, the lower
// one first.  An endpoint is an address and port, a MAC address when there
// is no address, or nothing ("?").  The endpoint order inside the binary key
// is the order of the packed endpoints, which is not the text order: the text
// form (flowEnds) puts the lower text first as the report's key does.
struct FlowKey : ByteKey<56> {
  static FlowKey Of(const decode::Frame& f, ProtoName proto);
  // The same; srcSecond tells whether the frame's source is the second
  // endpoint of the key.
  static FlowKey Of(const decode::Frame& f, ProtoName proto, bool& srcSecond);
  // The same into out, which must be all zeros.
  static void Into(const decode::Frame& f, ProtoName proto, bool& srcSecond, FlowKey& out);
  VLANLabel VLAN() const;
  std::string VLANText() const;
  ProtoName Proto() const;
  // The two endpoint texts, lower first in byte order.
  std::pair<std::string, std::string> Ends() const;
  // VLAN label, "|", protocol name, "|", lower endpoint, "|", higher endpoint.
  std::string Text() const;
};

// A host: VLAN label and source address, or VLAN label and source MAC when
// the frame has no address.
struct HostKey : ByteKey<40> {
  // False when the frame has neither a source address nor a source MAC.
  static bool Of(const decode::Frame& f, HostKey& out);
  VLANLabel VLAN() const;
  std::string VLANText() const;
  bool HasIP() const;
  std::string IPText() const;   // "" for a MAC-keyed host
  std::string MACText() const;  // the key's MAC for a MAC-keyed host, else ""
  // VLAN label, "|", address text; or VLAN label, "|mac|", MAC text.
  std::string Text() const;
};

// The entries of a table keyed by one of the keys above, in ascending byte
// order of the keys' texts: the order in which tables are walked for output.
// Each text is built once.
template <typename Map>
std::vector<std::pair<std::string, const typename Map::value_type*>> byText(const Map& table) {
  std::vector<std::pair<std::string, const typename Map::value_type*>> out;
  out.reserve(table.size());
  for (const auto& entry : table) out.emplace_back(entry.first.Text(), &entry);
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return out;
}

}  // namespace tarnwick::analyze
