#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <iostream>
#include <string>
#include <vector>

#include "cli/tarnwick_cmd.hpp"
#include "util/version.hpp"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION ""
#endif

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
  // glibc raises its threshold for mapping a large block to the size of
  // each mapped block freed, up to 32 MiB; a run frees several of some MiB
  // early (the vendor registry files, gzip input kept for a member), and
  // every large block after that, hash table buckets and buffers, would
  // come from the heap and keep its pages when freed.  A fixed threshold
  // hands them back.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
#endif
  std::ios::sync_with_stdio(false);
  tarnwick::util::SetVersion(TARNWICK_VERSION);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code = tarnwick::cli::RunTarnwick(args, std::cout, std::cerr, std::cin, tarnwick::util::Version());
  std::cout.flush();
  std::cerr.flush();
  return code;
}
