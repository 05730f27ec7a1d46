#pragma once

// The judgement of the loss module: what one followed direction amounts to.

#include <cstdint>
#include <string>
#include <vector>

#include "analyze/modules/tcp/direction.hpp"
#include "model/document.hpp"

namespace tarnwick::analyze {

// How a direction is named in its findings: its two addresses as the report
// shows them (placeholders when redacting), its VLAN label and its ports.
struct tcpNames {
  std::string source;
  std::string destination;
  std::string vlan;
  uint16_t srcPort = 0;
  uint16_t dstPort = 0;
};

// The findings of one direction, in their fixed order.
std::vector<model::Finding> directionFindings(const tcpDir& d, const tcpDir* peer, const tcpNames& names);

}  // namespace tarnwick::analyze
