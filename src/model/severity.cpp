/*
 * Ranks severity words from 0 to 4 and folds loose spellings into capitalised ones that the
 * ranking knows.
 */
#include <string_view>
#include <utility>

#include "model/document.hpp"
#include "util/strings.hpp"

namespace tarnwick::model {

int SeverityLevel(std::string_view severity) {
  static constexpr std::pair<std::string_view, int> levels[] = {
      {"info", 0}, {"low", 1}, {"medium", 2}, {"high", 3}, {"critical", 4},
      {"Info", 0}, {"Low", 1}, {"Medium", 2}, {"High", 3}, {"Critical", 4},
  };
  // The match is exact: "High" gives 3, but "HIGH" gives -1 unless canonicalSeverity is applied
  // first.
  for (const auto& [w, l] : levels)
    if (w == severity) return l;
  return -1;
}

std::string canonicalSeverity(std::string_view severity) {
  std::string_view trimmed = util::TrimSpace(severity);
  std::string lower = util::Lower(trimmed);
  if (lower == "low") return "Low";
  if (lower == "medium") return "Medium";
  if (lower == "high") return "High";
  if (lower == "critical") return "Critical";
  if (lower == "info" || lower.empty()) return "Info";
  // An unknown word keeps its case and loses only outer blanks.
  return std::string(trimmed);
}

}  // namespace tarnwick::model
