#pragma once

// The TLS connection table of a run, shared by the frame hooks (tls.cpp)
// and the end-of-run findings (tls_findings.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "analyze/keys.hpp"
#include "analyze/modules/tls/conn.hpp"
#include "analyze/phase1.hpp"

namespace tarnwick::analyze {

inline constexpr size_t kMaxTLSConns = 2000;

struct tlsState : ModuleState {
  static constexpr Slot slot = Slot::tls;
  // Both directions of every connection lead to its index in conns, so a
  // frame finds its connection with one lookup.
  std::unordered_map<DirKey, uint32_t, DirKey::Hash> index;
  std::vector<tlsConn> conns;
  tlsBudget budget;
  // One bit per port pair (either order) of the connections, so that
  // frames of other TCP flows are told apart without a table lookup.
  std::array<uint64_t, 1024> portPairs{};

  static size_t portPair(uint16_t a, uint16_t b) { return size_t(a ^ b); }
  void notePorts(uint16_t a, uint16_t b) { portPairs[portPair(a, b) >> 6] |= uint64_t(1) << (portPair(a, b) & 63); }
  bool mayHold(uint16_t a, uint16_t b) const {
    return portPairs[portPair(a, b) >> 6] >> (portPair(a, b) & 63) & 1;
  }

  tlsConn* find(const DirKey& k) {
    auto it = index.find(k);
    return it == index.end() ? nullptr : &conns[it->second];
  }
};

// The connection of a frame, either direction; nullptr when none.
tlsConn* findTLSConn(phase1& p, const decode::Frame& f);

}  // namespace tarnwick::analyze
