#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tarnwick_cmd.hpp"
#include "policy/profile.hpp"
#include "util/error.hpp"

namespace tarnwick::cli {

// "profiles" in the rules folder ("heronvale/tarnwick" under the configuration base).
Result<std::string> profileDir();
// A letter or digit, then up to 63 letters, digits, dots, underscores or hyphens.
bool validProfileName(std::string_view name);
// A built-in profile (by name or alias), else the saved profile of that name.
Result<policy::Profile> loadProfile(std::string_view name);
// Stores a profile under its name, replacing an earlier one.
Result<void> saveProfileFile(std::string_view name, const std::vector<std::string>& modules);
// JSON text of a saved profile file.
std::string encodeProfile(const policy::Profile& p);

// The "profile" command: list, save NAME [--modules a,b].
int cmdTarnwickProfile(std::span<const std::string> args, Streams& io);

}  // namespace tarnwick::cli
