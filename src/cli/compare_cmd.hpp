#pragma once

#include <span>
#include <string>

#include "cli/tarnwick_cmd.hpp"

namespace tarnwick::cli {

// tarnwick compare A.pcap B.pcap [--window 2s] [--json] [--ndjson] [--verbose]
int cmdCompare(std::span<const std::string> args, Streams& io);

}  // namespace tarnwick::cli
