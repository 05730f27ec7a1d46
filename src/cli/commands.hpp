#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "cli/tarnwick_cmd.hpp"

namespace tarnwick::cli {

// The command words and their handlers, matched exactly on the first word.
std::span<const std::pair<std::string_view, Handler>> commandTable();

}  // namespace tarnwick::cli
