#pragma once

// Game networks recognised by their ports.

#include <cstdint>
#include <string_view>

namespace tarnwick::analyze {

// The title of a port as a small number (0: no game), so that connection
// records carry no text while frames are read.
uint8_t gameTitle(uint16_t port);
// "Xbox Live", "PlayStation Network", "game", "Steam"; "" for 0.
std::string_view gameName(uint8_t title);

}  // namespace tarnwick::analyze
