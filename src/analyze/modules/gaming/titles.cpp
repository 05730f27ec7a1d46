#include "analyze/modules/gaming/titles.hpp"

#include <array>

namespace tarnwick::analyze {

namespace {

// In the order of gameTitle's numbers.
constexpr std::array<std::string_view, 5> kNames = {"", "Xbox Live", "PlayStation Network", "game", "Steam"};

}  // namespace

std::string_view gameName(uint8_t title) { return title < kNames.size() ? kNames[title] : std::string_view(); }

}  // namespace tarnwick::analyze
