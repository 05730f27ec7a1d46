#pragma once

// The path-health state of a run, shared by the health, capture and gaming
// analyses: one record per TCP or UDP connection, both directions together.

#include <cstddef>
#include <optional>
#include <vector>

#include "analyze/flat_table.hpp"
#include "analyze/modules/health/conn.hpp"
#include "analyze/phase1.hpp"
#include "model/document.hpp"

namespace tarnwick::analyze {

inline constexpr size_t kMaxHealthConns = 4096;

struct healthState : ModuleState {
  static constexpr Slot slot = Slot::health;
  healthState() {
    conns.reserve(kMaxHealthConns);
    byAddrs.reserve(kMaxHealthConns);
  }
  FlatMap<ConnKey, hflow> conns;
  KeyFilter inConns;
  // The connections between two addresses, whatever the VLAN, protocol and
  // ports: an ICMP message quotes only the addresses.  Each leads to the
  // last one added, which leads on through hflow::sameAddrs.  Records of
  // conns do not move, so the pointers stay valid.
  FlatMap<AddrPairKey, hflow*> byAddrs;
  // The connections of the recent directions and which end each one's
  // frames come from; a null connection for one left out of the full table,
  // which it then stays, as records are never removed.  A new record
  // changes nothing remembered for another direction.  Direction keys leave
  // the protocol out, so the answer holds for the protocol it was found for.
  struct known {
    hflow* conn = nullptr;
    bool fromLow = false;
    uint8_t proto = 0;
    uint8_t title = 0;  // gameTitle of the direction's ports
  };
  DirMemo<known> memo;
};

// An ICMP message: a destination unreachable that quotes the addresses of
// connections that had been quiet for an idle-timer's length marks them.
void noteICMP(healthState& s, uint64_t number, util::Time ts, const decode::Frame& f);

// The gaming findings of one connection with a game title, without the
// Subject and evidence that every finding of the connection shares.
std::vector<model::Finding> gamingFindings(const hflow& c);

}  // namespace tarnwick::analyze
