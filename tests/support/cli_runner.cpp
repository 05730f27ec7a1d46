#include "support/cli_runner.hpp"

#include <cstdlib>
#include <sstream>

#include "cli/tarnwick_cmd.hpp"
#include "util/version.hpp"

namespace tarnwick::testing {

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
