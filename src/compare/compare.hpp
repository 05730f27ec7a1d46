#pragma once

// Two captures of the same traffic taken at two points of a path: packets
// only one of them holds, matched packets whose transit time differs from
// the usual clock difference, and matched packets whose TTL changed.

#include <cstdint>
#include <string>
#include <vector>

#include "model/document.hpp"
#include "util/error.hpp"
#include "util/io.hpp"
#include "util/time.hpp"

namespace tarnwick::compare {

// Compares capture a with capture b, matching packets whose clock-corrected
// times lie within window of each other; a window below 1 ns means 2 s.
// The document is complete.  A file that cannot be opened or read fails the
// comparison; a capture whose last record was cut short ends there with an
// input warning.
Result<model::Document> CompareWindow(const std::string& a, const std::string& b, const util::Opener& open,
                                      util::Duration window);

// The duration to add to a's timestamps so that they line up with b's: the
// median time difference of the packets both files start with.
Result<util::Duration> clockOffset(const std::string& a, const std::string& b, const util::Opener& open);

// The element at index n / 2 of the sorted list; 0 for an empty list.
util::Duration medianDelta(std::vector<util::Duration> deltas);

struct compareCounts {
  uint64_t packets = 0;
  uint64_t bytes = 0;
  uint64_t onlyA = 0;
  uint64_t onlyB = 0;
  uint64_t delayed = 0;
  std::vector<uint64_t> evidence;  // A's frame numbers of delayed matches
  uint64_t ttlChanged = 0;
  util::Duration median{0};
};

model::Document compareDocument(const std::string& a, const std::string& b, const compareCounts& c,
                                std::vector<std::string> warnings = {});

}  // namespace tarnwick::compare
