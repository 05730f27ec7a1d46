#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/strings.hpp"

namespace tarnwick::analyze {

// Which per-packet counter the UDP sequence analysis looks for.  none reads
// no counter at all: flows are only counted.
enum class SeqMode : uint8_t { automatic, rtp, mpegts, pw, timing, none };

// The sequence-field option: "auto", "rtp", "mpegts", "pw" or "timing" in
// any case; empty means "auto"; any other word is none.
inline SeqMode seqMode(std::string_view field) {
  std::string word = util::Lower(field);
  if (word.empty() || word == "auto") return SeqMode::automatic;
  if (word == "rtp") return SeqMode::rtp;
  if (word == "mpegts") return SeqMode::mpegts;
  if (word == "pw") return SeqMode::pw;
  if (word == "timing") return SeqMode::timing;
  return SeqMode::none;
}
// Whether seqMode understands the word.
inline bool knownSeqField(std::string_view field) { return seqMode(field) != SeqMode::none; }

}  // namespace tarnwick::analyze
