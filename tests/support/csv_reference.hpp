#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// The rows of a lenient CSV body (quotes may appear anywhere, rows may have
// any number of fields), read by a second, independent reader: the vendor
// registry's reader must give the same rows.
std::vector<std::vector<std::string>> ReferenceCSVRows(std::string_view body);

}  // namespace tarnwick::testing
