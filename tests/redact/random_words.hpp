#pragma once

#include <random>
#include <string>

namespace tarnwick::redact {

// Random words over a small alphabet, where secrets and texts overlap all
// the time; the alphabet may change between rounds.
struct randomWords {
  std::mt19937 rng;
  std::string alphabet;
  explicit randomWords(unsigned seed) : rng(seed) {}
  std::string operator()(size_t lo, size_t hi) {
    std::string w(std::uniform_int_distribution<size_t>(lo, hi)(rng), 'a');
    for (auto& ch : w) ch = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    return w;
  }
};

}  // namespace tarnwick::redact
