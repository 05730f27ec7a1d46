#pragma once

#include <span>
#include <string>

#include "analyze/options.hpp"
#include "cli/tarnwick_cmd.hpp"
#include "rules/pack.hpp"

namespace tarnwick::cli {

// The "analyze" command: analyses the capture files and prints the report.
int cmdAnalyze(std::span<const std::string> args, Streams& io);

// The parts of a verified rule pack the analysis reads.
analyze::Pack analysisPack(const rules::Pack& p);

}  // namespace tarnwick::cli
