// The comparison of two captures held in memory: the clock offset sample,
// the per-file time ordering and the merge of the two files.
//
// Input: "TWC2", the length of the first capture (4 bytes, little-endian),
// that capture and then the second; any other input is compared with
// itself, so that plain capture files serve as seeds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "compare/compare.hpp"
#include "util/io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  const std::string in(reinterpret_cast<const char*>(data), size);
  std::string a = in, b = in;
  if (size >= 8 && in.compare(0, 4, "TWC2") == 0) {
    uint32_t n;
    std::memcpy(&n, data + 4, 4);
    const size_t first = std::min<size_t>(n, size - 8);
    a = in.substr(8, first);
    b = in.substr(8 + first);
  }
  util::Opener open = [&](const std::string& path) -> Result<util::StreamPtr> {
    return util::MemoryStream(path == "fuzz-a.pcap" ? a : b);
  };
  auto doc = compare::CompareWindow("fuzz-a.pcap", "fuzz-b.pcap", open, std::chrono::seconds(2));
  (void)doc;
  return 0;
}
