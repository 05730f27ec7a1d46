/*
 * Checks two severity helpers against tables: one turns a word into a rank, the other into a
 * canonical spelling.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "model/document.hpp"

namespace tarnwick::model {
namespace {

// Unlike the canonical form below, the rank depends on case: CRITICAL gives -1, just as an unknown
// word does.
TEST(Severity, Levels) {
  const std::pair<std::string, int> cases[] = {
      {"critical", 4}, {"Critical", 4}, {"high", 3}, {"High", 3}, {"Medium", 2}, {"low", 1},
      {"Info", 0},     {"info", 0},     {"", -1},    {"CRITICAL", -1}, {"severe", -1},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SeverityLevel(in), want) << "'" << in << "'";
}

// Blank input becomes Info, while an unknown word is trimmed and kept.
TEST(Severity, CanonicalWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"low", "Low"},       {"Medium", "Medium"}, {" HIGH\t", "High"}, {"critical", "Critical"},
      {"info", "Info"},     {"INFO", "Info"},     {"", "Info"},        {"  ", "Info"},
      {" severe ", "severe"}, {"Weird", "Weird"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(canonicalSeverity(in), want) << "'" << in << "'";
}

}  // namespace
}  // namespace tarnwick::model
