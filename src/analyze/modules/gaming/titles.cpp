#include "analyze/modules/gaming/titles.hpp"

#include <array>

#include "util/netconst.hpp"

namespace tarnwick::analyze {

namespace {

enum : uint8_t { kNone, kXbox, kPSN, kGeneric, kSteam };

constexpr std::array<std::string_view, 5> kNames = {"", "Xbox Live", "PlayStation Network", "game", "Steam"};

}  // namespace

uint8_t gameTitle(uint16_t port) {
  using namespace util;
  if (port == kPortXboxLive) return kXbox;
  if (port == kPortPSNFirst || port == kPortPSNSecond || port == kPortPSNThird) return kPSN;
  if (port == kPortGame) return kGeneric;
  if (port >= kPortSteamFirst && port <= kPortSteamLast) return kSteam;
  return kNone;
}

std::string_view gameName(uint8_t title) { return title < kNames.size() ? kNames[title] : std::string_view(); }

}  // namespace tarnwick::analyze
