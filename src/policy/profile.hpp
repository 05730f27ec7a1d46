#pragma once

#include <string>
#include <vector>

namespace tarnwick::policy {

// A named list of analysis modules: a built-in profile or one saved by the user.
struct Profile {
  std::string Name;                  // "name"
  std::vector<std::string> Modules;  // "modules"
};

}  // namespace tarnwick::policy
