#include "support/cli_runner.hpp"

#include <cstdlib>
#include <sstream>

#include "cli/tarnwick_cmd.hpp"
#include "support/tempdir.hpp"
#include "util/version.hpp"

namespace tarnwick::testing {

namespace {

// Every run of the dispatcher remembers its command line and appends to the
// run log, and analyze may look for a newer rule pack.  Before any test of a
// program that runs the dispatcher starts, the per-user folders point into a
// folder of the test's own and the switches of the user's shell are gone, so
// that no test reads or changes the real user's files or goes online.  Tests
// that need other values set them with ScopedEnv.
void isolateUserFolders() {
  static TempDir dir;
  for (const char* name : {"APPDATA", "LOCALAPPDATA", "XDG_CACHE_HOME", "XDG_DATA_HOME", "USERPROFILE",
                           "HERONVALE_JSON", "HERONVALE_LOG", "HERONVALE_LOG_REDACT", "HERONVALE_LOG_VERBOSE",
                           "HERONVALE_NO_LOG", "HERONVALE_TIMEOUT"})
    ::unsetenv(name);
  ::setenv("XDG_CONFIG_HOME", dir.Path("config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", dir.Path("state").c_str(), 1);
  ::setenv("HOME", dir.Path("home").c_str(), 1);
  ::setenv("TARNWICK_NO_RULES_UPDATE", "1", 1);
}

[[maybe_unused]] const bool kIsolated = (isolateUserFolders(), true);

}  // namespace

CLIResult RunCLI(const std::vector<std::string>& args, const std::string& stdinText) {
  std::ostringstream out, err;
  std::istringstream in(stdinText);
  CLIResult r;
  r.code = cli::RunTarnwick(args, out, err, in, util::Version());
  r.out = out.str();
  r.err = err.str();
  return r;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* v = std::getenv(name)) {
    had_ = true;
    old_ = v;
  }
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace tarnwick::testing
