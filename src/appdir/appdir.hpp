#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tarnwick::appdir {

// The per-user configuration base folder.
Result<std::string> ConfigBase();
// The per-user state base folder for the given operating system name
// ("windows", "linux", "darwin", ...).
Result<std::string> StateBase(std::string_view os);
// The operating system this build runs on, in the same words.
std::string_view HostOS();

}  // namespace tarnwick::appdir
