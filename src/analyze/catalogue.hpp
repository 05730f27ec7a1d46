#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyze/options.hpp"
#include "model/document.hpp"
#include "policy/profile.hpp"

namespace tarnwick::analyze {

// The module ids shared by the programs of the family, in catalogue order.
std::span<const std::string_view> catalogueModules();

// The 12 module ids this build implements, in the order "modules_run"
// lists them: core, vantage, secrets, vlan, crypto, gaps, jitter, tcp, quic,
// health, gaming, capture.
std::span<const std::string_view> buildModules();

// True when id is a module of this build, compared ignoring case.
bool inBuild(std::string_view id);

// Whether a module runs, given the run's module list and skip list:
// skipped (entry trimmed, ignoring case) is off; core, vantage and secrets
// are otherwise on; with a module list, on when listed; without one, on
// when it is a module of this build.
bool moduleOn(std::string_view id, std::span<const std::string> modules, std::span<const std::string> skip);
inline bool moduleOn(std::string_view id, const Options& o) { return moduleOn(id, o.Modules, o.Skip); }

// The ids of this build that run, in build order; nullopt when none runs
// (the document then writes "modules_run": null).
std::optional<std::vector<std::string>> modulesRun(std::span<const std::string> modules,
                                                   std::span<const std::string> skip);
inline std::optional<std::vector<std::string>> modulesRun(const Options& o) { return modulesRun(o.Modules, o.Skip); }

// The requested ids this build lacks (each trimmed entry once, as written),
// or without a module list the catalogue ids this build lacks; all with the
// reason "not in this build".
std::vector<model::ModuleSkip> modulesSkipped(std::span<const std::string> modules);
inline std::vector<model::ModuleSkip> modulesSkipped(const Options& o) { return modulesSkipped(o.Modules); }

// The built-in profiles in the order "profile list" prints them.
std::span<const policy::Profile> BuiltinProfiles();

// The built-in profile for a name or one of its aliases, matched after
// trimming and lower-casing; nullopt for any other name.
std::optional<policy::Profile> Builtin(std::string_view name);

}  // namespace tarnwick::analyze
