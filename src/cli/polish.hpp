#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tarnwick::cli {

// The family-wide user configuration ("config.json").  Empty values are left
// out of the file.
struct userConfig {
  std::string iface;                     // "iface": used by the family's other tools, kept as it is
  std::string logDir;                    // "log_dir": the folder chosen with --log
  std::vector<std::string> lastCommand;  // "last_command": the last remembered command line
};

// Error kind of loadUserConfig when there is no configuration file yet.
inline constexpr std::string_view kNotExist = "not-exist";

// "config.json" in "heronvale" under the configuration base.
Result<std::string> configPath();
// The stored configuration.  A missing file is an error of kind kNotExist.
Result<userConfig> loadUserConfig();
// Applies change to the stored configuration and writes it back.  A file that
// cannot be read or decoded is never overwritten: its error is returned.
Result<void> updateUserConfig(const std::function<void(userConfig&)>& change);
// The log folder of this run: --log or HERONVALE_LOG, else the saved
// "log_dir"; empty when there is none.
std::string activeLogDir();
// Stores a folder given with --log as "log_dir", best effort.
void storeLogDir(std::string_view dir);

// The arguments as typed without the ones that say nothing about the command
// ("--no-log", "--quiet", "--timeout"/"--log" and their values).
std::vector<std::string> keepCommand(std::span<const std::string> args);
// Remembers the command line as "last_command", best effort, with secrets
// masked as in the run log; help, version, mcp and the like are not
// remembered.
void rememberCommand(std::span<const std::string> args);

// JSON text of the configuration as the file holds it.
std::string encodeUserConfig(const userConfig& c);

// Creates a folder and its missing parents with mode 0755.  Not
// util::MkdirAll: the commands' messages name a file in the way "not a
// directory", and a folder that exists is accepted whatever mkdir reported.
Result<void> makeFolders(const std::string& dir);
// The folder part of a path ("." when there is none).
std::string folderOf(const std::string& path);

}  // namespace tarnwick::cli
