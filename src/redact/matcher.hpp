#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::redact {

// One occurrence of a pattern: its index in the list the matcher was built
// from, and the byte offset where it starts.
struct patternHit {
  uint32_t pattern = 0;
  size_t at = 0;
  friend auto operator<=>(const patternHit&, const patternHit&) = default;
};

// Finds every occurrence of every pattern of a fixed list in one pass over
// a text (Aho-Corasick).  The list may hold tens of thousands of patterns;
// the automaton keeps its edges in one sorted array per state rather than a
// table of 256 per state, so memory stays proportional to the total pattern
// length.  Patterns must be distinct and non-empty.
class multiMatcher {
 public:
  explicit multiMatcher(std::span<const std::string_view> patterns);
  explicit multiMatcher(std::span<const std::string> patterns);

  // Appends every occurrence in text, overlapping ones included, to hits;
  // true when there was at least one.
  bool Find(std::string_view text, std::vector<patternHit>& hits) const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t next(uint32_t state, uint8_t byte) const;

  std::vector<uint32_t> edgeStart_;   // per state: first edge; one extra entry at the end
  std::vector<uint8_t> edgeByte_;     // per edge, ascending within a state
  std::vector<uint32_t> edgeTarget_;  // per edge
  std::vector<uint32_t> fail_;        // per state: longest proper suffix that is a state
  std::vector<uint32_t> output_;      // per state: nearest suffix state that ends a pattern
  std::vector<uint32_t> ends_;        // per state: the pattern it ends, or kNone
  std::vector<uint32_t> length_;      // per pattern
  uint32_t root_[256];                // the root's edges, dense: the root is left on most bytes
};

}  // namespace tarnwick::redact
