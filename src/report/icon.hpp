#pragma once

#include <string_view>

namespace tarnwick::report {

// The report's icon: a 32 by 32 pixel PNG image with 8-bit RGBA colour.
std::string_view iconPNG();

}  // namespace tarnwick::report
