#include "analyze/health_score.hpp"

#include <algorithm>
#include <map>
#include <string>

namespace tarnwick::analyze {

namespace {

struct severityCost {
  int points;
  int cap;
};

// Only the exact capitalised words count: the findings are canonicalised
// before scoring, and anything else is not a severity this score knows.
severityCost costOf(std::string_view severity) {
  if (severity == "Critical") return {25, 40};
  if (severity == "High") return {15, 30};
  if (severity == "Medium") return {8, 15};
  if (severity == "Low") return {3, 6};
  return {0, 0};
}

struct healthTally {
  int64_t n = 0;
  int64_t sum = 0;
  int64_t cap = 0;
  std::string sev;
};

}  // namespace

model::Health healthScore(std::span<const model::Finding> findings) {
  // Keyed in byte order, which is the order the notes are written in.
  std::map<std::string, healthTally> tallies;
  for (const auto& f : findings) {
    healthTally& t = tallies[f.Type.empty() ? f.Module : f.Type];
    t.n++;
    if (f.Label == "Not a real problem" || f.Severity == "Info") continue;
    severityCost c = costOf(f.Severity);
    if (c.points == 0) continue;
    t.sum += c.points;
    if (c.points > costOf(t.sev).points) {
      t.sev = f.Severity;
      t.cap = c.cap;
    }
  }

  model::Health h;
  h.Notes.push_back("Each finding type is capped: critical 40, high 30, medium 15, low 6. Informational findings subtract 0.");
  int64_t score = 100;
  for (const auto& [key, t] : tallies) {
    if (t.sum == 0) {
      h.Notes.push_back(key + ": 0 (informational)");
      continue;
    }
    int64_t deduction = std::min(t.sum, t.cap);
    score -= deduction;
    std::string note = key + ": -" + std::to_string(deduction) + " (cap " + std::to_string(t.cap) + ", ";
    note += t.n == 1 ? std::string("1 finding") : std::to_string(t.n) + " findings";
    note += ")";
    h.Notes.push_back(std::move(note));
  }
  h.Score = int(std::max<int64_t>(score, 0));
  h.Notes.push_back("Findings labeled Not a real problem are not in this score.");
  return h;
}

}  // namespace tarnwick::analyze
