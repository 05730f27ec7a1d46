#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct CLIResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program's dispatcher in-process with the given arguments (without
// the program name) and standard input, capturing both output streams.
CLIResult RunCLI(const std::vector<std::string>& args, const std::string& stdinText = "");

// Sets an environment variable for the life of the object and restores the
// previous value (or its absence) afterwards.  value nullptr unsets it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace tarnwick::testing
