#pragma once

#include <span>
#include <string>

#include "cli/tarnwick_cmd.hpp"

namespace tarnwick::cli {

// "verify REPORT.html": checks the integrity comment and any portal
// signature of a saved HTML report; 0 when it passes, 1 when not, 2 for a
// usage or read error.
int cmdVerify(std::span<const std::string> args, Streams& io);

}  // namespace tarnwick::cli
