#include <iostream>
#include <string>
#include <vector>

#include "cli/tarnwick_cmd.hpp"
#include "util/version.hpp"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION ""
#endif

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  tarnwick::util::SetVersion(TARNWICK_VERSION);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code = tarnwick::cli::RunTarnwick(args, std::cout, std::cerr, std::cin, tarnwick::util::Version());
  std::cout.flush();
  std::cerr.flush();
  return code;
}
