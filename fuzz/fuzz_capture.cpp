/*
 * Runs the capture reader and frame decoder over the input bytes unchanged.
 */
#include "read_all.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  readAll(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
