#include "cli/commands.hpp"

#include <vector>

namespace tarnwick::cli {

std::span<const std::pair<std::string_view, Handler>> commandTable() {
  // One line per command; a command word without a handler is unknown.
  static const std::vector<std::pair<std::string_view, Handler>> table = {
  };
  return table;
}

}  // namespace tarnwick::cli
