/*
 * Builds the lookup key under which QUIC traffic between two addresses is gathered, and keeps
 * copies of connection IDs for later comparison. The VLAN label and both addresses sit at fixed
 * offsets in one byte array, which the accessors and text forms decode again.
 */
#include "analyze/modules/quic/flow.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick::analyze::quic {

namespace {
constexpr size_t kClient = kVLANBytes;
constexpr size_t kServer = kVLANBytes + kAddrBytes;
}  // namespace

// With reverse set the addresses swap places, so a reply frame yields the same key as the client's
// own frames.
FlowKey FlowKey::Of(const decode::Frame& f, bool reverse) {
  FlowKey k;
  packVLAN(f, k.b.data());
  packAddr(reverse ? f.DstIP : f.SrcIP, k.b.data() + kClient);
  packAddr(reverse ? f.SrcIP : f.DstIP, k.b.data() + kServer);
  return k;
}

util::IPAddr FlowKey::Client() const { return unpackAddr(b.data() + kClient); }
util::IPAddr FlowKey::Server() const { return unpackAddr(b.data() + kServer); }

std::string FlowKey::VLANText() const {
  std::string s;
  appendVLAN(s, b.data());
  return s;
}

std::string FlowKey::Text() const {
  std::string s;
  appendVLAN(s, b.data());
  s.push_back('|');
  util::AppendIP(s, Client());
  s.push_back('|');
  util::AppendIP(s, Server());
  s += "|quic";
  return s;
}

void ConnectionID::set(util::Bytes id) {
  // Clamping before the cast keeps len within the array; an ID cut short here no longer equals its
  // full form.
  len = uint8_t(std::min(id.size(), b.size()));
  if (len) std::memcpy(b.data(), id.data(), len);
}

bool ConnectionID::equals(util::Bytes id) const {
  return id.size() == len && std::equal(id.begin(), id.end(), b.begin());
}

}  // namespace tarnwick::analyze::quic
