#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::redact {

// Distinct texts numbered 0, 1, ... in the order first added, held one
// after another in one buffer.  A capture can hand the book a new address
// and a new password with every packet: each text costs its bytes and about
// two dozen more, where a node-based map of strings costs a hundred and a
// few cache misses per lookup.
class textIndex {
 public:
  // The text's number, and whether it was added now.
  std::pair<uint32_t, bool> insert(std::string_view text);
  size_t size() const { return ends_.size(); }
  std::string_view at(size_t i) const {
    size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_.data() + start, ends_[i] - start);
  }

 private:
  // Open addressing: each slot holds a text's number plus one (0 for a free
  // slot) and the high bits of its hash, so that most probes that do not
  // match read no text.
  struct slot {
    uint32_t number = 0;
    uint32_t tag = 0;
  };
  void place(uint32_t number, size_t hash);

  std::vector<char> bytes_;
  std::vector<size_t> ends_;
  std::vector<slot> slots_;
};

}  // namespace tarnwick::redact
