#pragma once

#include <span>
#include <string_view>

namespace tarnwick::analyze {

// How a finding of one type was spotted and what to do about it: the texts
// that fill a finding that left them empty.
struct explanation {
  std::string_view type;
  std::string_view howSpotted;
  std::string_view whatToDo;
};

// The whole table, one entry per finding type.
std::span<const explanation> explanations();
// The entry of a finding type, or nullptr.
const explanation* explain(std::string_view type);

}  // namespace tarnwick::analyze
