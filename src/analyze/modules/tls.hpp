#pragma once

// The TLS connection table of a run, shared by the frame hooks (tls.cpp)
// and the end-of-run findings (tls_findings.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analyze/flat_table.hpp"
#include "analyze/keys.hpp"
#include "analyze/modules/tls/conn.hpp"
#include "analyze/phase1.hpp"

namespace tarnwick::analyze {

inline constexpr size_t kMaxTLSConns = 2000;

struct tlsState : ModuleState {
  static constexpr Slot slot = Slot::tls;
  // Both directions of every connection lead to its index in conns, so a
  // frame finds its connection with one lookup.
  FlatMap<DirKey, uint32_t> index;
  KeyFilter inIndex;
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

  // The connection of the frame's direction, either way, or nullptr.
  tlsConn* find(phase1& p, const decode::Frame& f) {
    const RecentDir& recent = p.recent(f);
    const uint32_t* known = memo.find(recent);
    if (!known) {
      const DirKey& k = p.key(f);
      const uint64_t hash = DirKey::Hash{}(k);
      const uint32_t* at = inIndex.mayHold(hash) ? index.find(k, hash) : nullptr;
      memo.set(recent, at ? *at : kNone);
      known = memo.find(recent);
    }
    return *known == kNone ? nullptr : &conns[*known];
  }

  // The places in conns of the recent directions, kNone for none.  A new
  // connection is entered under both directions, of which only the frame's
  // is known here, so it clears the memo.
  static constexpr uint32_t kNone = UINT32_MAX;
  DirMemo<uint32_t> memo;
};

// The connection of a frame, either direction; nullptr when none.
tlsConn* findTLSConn(phase1& p, const decode::Frame& f);

}  // namespace tarnwick::analyze
