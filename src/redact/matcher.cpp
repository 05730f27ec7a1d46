/*
 * Builds a trie of the patterns with suffix links and runs a text through it once to report the
 * matches. States are numbers that index parallel arrays, with 0 as the root. The constructor
 * works in a fixed order: trie states from the sorted patterns, edges packed per state, then the
 * links breadth first, which already step through the packed edges with next. Find only reads the
 * result.
 */
#include "redact/matcher.hpp"

#include <algorithm>
#include <numeric>

namespace tarnwick::redact {

namespace {

std::vector<std::string_view> viewsOf(std::span<const std::string> patterns) {
  return {patterns.begin(), patterns.end()};
}

}  // namespace

// The temporary views only need to last through the delegated constructor, which keeps lengths and
// not text.
multiMatcher::multiMatcher(std::span<const std::string> patterns) : multiMatcher(viewsOf(patterns)) {}

multiMatcher::multiMatcher(std::span<const std::string_view> patterns) {
  std::fill(std::begin(root_), std::end(root_), 0u);
  length_.reserve(patterns.size());
  for (const auto& p : patterns) length_.push_back(uint32_t(p.size()));

  // Inserting the patterns in byte order builds the trie depth first, so
  // each state's children are created in ascending byte order and only the
  // path of the previous pattern is needed.
  std::vector<uint32_t> order(patterns.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return patterns[a] < patterns[b]; });

  struct edge {
    uint32_t parent, target;
    uint8_t byte;
  };
  std::vector<edge> edges;
  std::vector<uint32_t> path = {0};  // states along the previous pattern
  ends_.push_back(kNone);
  std::string_view prev;
  for (uint32_t idx : order) {
    std::string_view p = patterns[idx];
    size_t common = 0;
    while (common < p.size() && common < prev.size() && p[common] == prev[common]) common++;
    // path[d] is the state at depth d; "hers" after "he" keeps the root and two states and adds
    // only two.
    path.resize(common + 1);
    for (size_t d = common; d < p.size(); d++) {
      uint32_t state = uint32_t(ends_.size());
      ends_.push_back(kNone);
      edges.push_back({path.back(), state, uint8_t(p[d])});
      path.push_back(state);
    }
    ends_[path.back()] = idx;
    prev = p;
  }

  const size_t states = ends_.size();
  // Counts go one place to the right, so the running sum turns entry s into the first edge of
  // state s.
  edgeStart_.assign(states + 1, 0);
  for (const auto& e : edges) edgeStart_[e.parent + 1]++;
  for (size_t s = 0; s < states; s++) edgeStart_[s + 1] += edgeStart_[s];
  edgeByte_.resize(edges.size());
  edgeTarget_.resize(edges.size());
  {
    std::vector<uint32_t> fill(edgeStart_.begin(), edgeStart_.end() - 1);
    for (const auto& e : edges) {
      uint32_t at = fill[e.parent]++;
      edgeByte_[at] = e.byte;
      edgeTarget_[at] = e.target;
      if (e.parent == 0) root_[e.byte] = e.target;
    }
  }
  edges = {};

  fail_.assign(states, 0);
  output_.assign(states, kNone);
  std::vector<uint32_t> queue;
  queue.reserve(states);
  queue.push_back(0);
  for (size_t head = 0; head < queue.size(); head++) {
    uint32_t u = queue[head];
    for (uint32_t e = edgeStart_[u]; e < edgeStart_[u + 1]; e++) {
      uint32_t c = edgeTarget_[e];
      queue.push_back(c);
      if (u == 0) continue;  // the root's children fall back to the root
      // fail_[u] is a shorter state than u, so breadth-first order has already settled it and its
      // chain. The loop ends at the root at the latest, where a missing byte gives 0 and not
      // kNone.
      uint32_t f = fail_[u];
      uint32_t t;
      while ((t = next(f, edgeByte_[e])) == kNone) f = fail_[f];
      fail_[c] = t;
      output_[c] = ends_[t] != kNone ? t : output_[t];
    }
  }
}

uint32_t multiMatcher::next(uint32_t state, uint8_t byte) const {
  if (state == 0) return root_[byte];
  const uint8_t* first = edgeByte_.data() + edgeStart_[state];
  const uint8_t* last = edgeByte_.data() + edgeStart_[state + 1];
  const uint8_t* it = std::lower_bound(first, last, byte);
  if (it == last || *it != byte) return kNone;
  return edgeTarget_[size_t(it - edgeByte_.data())];
}

bool multiMatcher::Find(std::string_view text, std::vector<patternHit>& hits) const {
  size_t before = hits.size();
  uint32_t s = 0;
  for (size_t i = 0; i < text.size(); i++) {
    uint8_t b = uint8_t(text[i]);
    uint32_t t;
    while ((t = next(s, b)) == kNone) s = fail_[s];
    s = t;
    // With patterns "he" and "she", the text "she" ends in the state of "she", whose output_ leads
    // to "he": hits at 0 and at 3 - 2 = 1.
    for (uint32_t u = ends_[s] != kNone ? s : output_[s]; u != kNone; u = output_[u]) {
      uint32_t p = ends_[u];
      hits.push_back({p, i + 1 - length_[p]});
    }
  }
  return hits.size() > before;
}

}  // namespace tarnwick::redact
