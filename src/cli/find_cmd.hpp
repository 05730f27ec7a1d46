#pragma once

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/tarnwick_cmd.hpp"
#include "index/index.hpp"

namespace tarnwick::cli {

// The strategy (index, scan or build) lives with the index so that the MCP
// tool shares it.
using index::findRecs;

// The query of an MCP "find_packets" call: "packet", "ip", "port" and
// "limit".  Its "index" argument, the build flag, is read by the caller.
index::Query indexQuery(const nlohmann::json& args);

// tarnwick find FILE [--packet N] [--from T] [--to T] [--ip A] ...
int cmdFind(std::span<const std::string> args, Streams& io);

}  // namespace tarnwick::cli
