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
// Stores a profile under its name, replacing an earlier one.  The name or
// alias of a built-in profile is refused: loading would always find the
// built-in one.
Result<void> saveProfileFile(std::string_view name, const std::vector<std::string>& modules);

// Warns on err about each id of a module list that names no module (of this
// build or of the family's catalogue); option is the flag it came from.
// What the run does with it is said after the warning.
void warnUnknownModules(std::span<const std::string> ids, std::string_view option, std::string_view effect,
                        std::ostream& err);
// JSON text of a saved profile file.
std::string encodeProfile(const policy::Profile& p);

// The "profile" command: list, save NAME [--modules a,b].
int cmdTarnwickProfile(std::span<const std::string> args, Streams& io);

}  // namespace tarnwick::cli
