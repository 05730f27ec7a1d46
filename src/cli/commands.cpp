/*
 * Maps each command word to the function that runs it.
 */
#include "cli/commands.hpp"

#include "cli/analyze_cmd.hpp"
#include "cli/compare_cmd.hpp"
#include "cli/find_cmd.hpp"
#include "cli/index_cmd.hpp"
#include "cli/mcp.hpp"
#include "cli/profile_cmd.hpp"
#include "cli/rules_cmd.hpp"
#include "cli/mac_cmd.hpp"
#include "cli/verify_cmd.hpp"

#include <vector>

namespace tarnwick::cli {

// The table is a function-local static, built on the first call and kept until the program ends.
// The returned span points into it, so a table that was an ordinary local would leave callers with
// a dangling span.
std::span<const std::pair<std::string_view, Handler>> commandTable() {
  // One line per command; a command word without a handler is unknown.
  static const std::vector<std::pair<std::string_view, Handler>> table = {
      {"analyze", cmdAnalyze},
      {"compare", cmdCompare},
      {"index", cmdIndex},
      {"find", cmdFind},
      {"mcp", cmdTarnwickMCP},
      {"profile", cmdTarnwickProfile},
      {"rules", cmdRules},
      {"mac", cmdMac},
      {"verify", cmdVerify},
  };
  return table;
}

}  // namespace tarnwick::cli
