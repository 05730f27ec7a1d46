#pragma once

// Game networks recognised by their ports.

#include <cstdint>
#include <string_view>

#include "util/netconst.hpp"

namespace tarnwick::analyze {

// The title of a port as a small number (0: no game), so that connection
// records carry no text while frames are read.
// Looked up twice for every frame, so inline.
inline uint8_t gameTitle(uint16_t port) {
  using namespace util;
  if (port == kPortXboxLive) return 1;
  if (port == kPortPSNFirst || port == kPortPSNSecond || port == kPortPSNThird) return 2;
  if (port == kPortGame) return 3;
  if (port >= kPortSteamFirst && port <= kPortSteamLast) return 4;
  return 0;
}
// "Xbox Live", "PlayStation Network", "game", "Steam"; "" for 0.
std::string_view gameName(uint8_t title);

}  // namespace tarnwick::analyze
