#pragma once

#include <string>
#include <string_view>

namespace tarnwick::util {

inline constexpr std::string_view kDefaultVersion = "0.3.2";

// The program version, settled once by the entry point: the build's own
// value when non-empty, else kDefaultVersion.  Reports, the rule-pack check
// and the MCP server read it from here.
const std::string& Version();
void SetVersion(std::string_view v);

}  // namespace tarnwick::util
