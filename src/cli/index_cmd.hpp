#pragma once

#include <span>
#include <string>

#include "cli/tarnwick_cmd.hpp"

namespace tarnwick::cli {

// tarnwick index FILE: writes FILE.twidx.
int cmdIndex(std::span<const std::string> args, Streams& io);

}  // namespace tarnwick::cli
