#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/tarnwick_cmd.hpp"
#include "index/index.hpp"

namespace tarnwick::cli {

// The records of a capture that match q: from its index when that still
// belongs to the capture, else by scanning the capture, or, with buildIndex,
// from a freshly built index.
Result<std::vector<index::Rec>> findRecs(const std::string& capturePath, bool buildIndex, const index::Query& q);

// tarnwick find FILE [--packet N] [--from T] [--to T] [--ip A] ...
int cmdFind(std::span<const std::string> args, Streams& io);

}  // namespace tarnwick::cli
