/*
 * Holds the program version in one static string; setting an empty one brings back
 * kDefaultVersion.
 */
#include "util/version.hpp"

namespace tarnwick::util {

namespace {
std::string& current() {
  static std::string v(kDefaultVersion);
  return v;
}
}  // namespace

const std::string& Version() { return current(); }
void SetVersion(std::string_view v) { current() = v.empty() ? std::string(kDefaultVersion) : std::string(v); }

}  // namespace tarnwick::util
