/*
 * Checks healthScore against a table of finding lists, each with its expected score and notes. The
 * score starts at 100, and findings are grouped by type, each group subtracting the sum of its
 * costs up to a cap. The expected values correspond to costs of 25 for Critical, 15 for High, 8
 * for Medium, 3 for Low and 0 for the rest. The notes hold one line per group between two fixed
 * sentences.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyze/health_score.hpp"

namespace tarnwick::analyze {
namespace {

// Both fixed sentences are compared word for word and are expected even when there are no
// findings.
constexpr const char* kFirst =
    "Each finding type is capped: critical 40, high 30, medium 15, low 6. Informational findings subtract 0.";
constexpr const char* kLast = "Findings labeled Not a real problem are not in this score.";

// Takes type and severity first since nearly every case sets just these; module matters when the
// type is empty, and label when it takes a finding out of the score.
model::Finding finding(std::string type, std::string severity, std::string module = "m", std::string label = "") {
  model::Finding f;
  f.Module = std::move(module);
  f.Type = std::move(type);
  f.Severity = std::move(severity);
  f.Label = std::move(label);
  return f;
}

std::vector<model::Finding> repeat(int n, const model::Finding& f) { return std::vector<model::Finding>(n, f); }

// A group's cap is that of its worst severity, in whatever order the findings come. High and Low
// together cost 15 + 3 = 18 under the cap of 30, while three Medium cost 24 and are cut to 15.
TEST(HealthScore, TableOfCases) {
  struct Case {
    std::string name;
    std::vector<model::Finding> findings;
    int score;
    std::vector<std::string> notes;  // between the first and the last note
  };
  // Findings labeled Not a real problem still count in the number of findings but affect neither
  // cost nor cap: a High so labeled beside a Low gives -3 with cap 6. Severities and the label
  // must match exactly, including case and spaces. A finding without a type joins the group named
  // by its module, so two Medium of module tcp and a Low of type tcp add up to 19, cut to 15.
  // Groups are listed in byte order, which puts Zeta before tcp-a.
  const std::vector<Case> cases = {
      {"no findings", {}, 100, {}},
      {"one medium", {finding("tcp-zero-window", "Medium")}, 92, {"tcp-zero-window: -8 (cap 15, 1 finding)"}},
      {"three medium of one type are capped", repeat(3, finding("udp-gap", "Medium")), 85,
       {"udp-gap: -15 (cap 15, 3 findings)"}},
      {"two medium already pass the cap", repeat(2, finding("udp-gap", "Medium")), 85,
       {"udp-gap: -15 (cap 15, 2 findings)"}},
      {"two low reach their cap exactly", {finding("t", "Low"), finding("t", "Low"), finding("u", "Medium")}, 86,
       {"t: -6 (cap 6, 2 findings)", "u: -8 (cap 15, 1 finding)"}},
      {"high and low: the cap of the worst", {finding("t", "Low"), finding("t", "High")}, 82,
       {"t: -18 (cap 30, 2 findings)"}},
      {"a lower severity later keeps the higher cap", {finding("t", "Critical"), finding("t", "Low")}, 72,
       {"t: -28 (cap 40, 2 findings)"}},
      {"a thousand retransmissions cost no more than a handful", repeat(1000, finding("tcp-retransmission", "Low")),
       94, {"tcp-retransmission: -6 (cap 6, 1000 findings)"}},
      {"one critical", {finding("c", "Critical")}, 75, {"c: -25 (cap 40, 1 finding)"}},
      {"info costs nothing", repeat(2, finding("crypto-ech", "Info")), 100, {"crypto-ech: 0 (informational)"}},
      {"not a real problem is counted but free",
       {finding("t", "High", "m", "Not a real problem"), finding("t", "Low")}, 97, {"t: -3 (cap 6, 2 findings)"}},
      {"only not a real problem", {finding("t", "Critical", "m", "Not a real problem")}, 100,
       {"t: 0 (informational)"}},
      {"a label that only looks alike costs", {finding("t", "Low", "m", "not a real problem")}, 97,
       {"t: -3 (cap 6, 1 finding)"}},
      {"words that are not canonical cost nothing",
       {finding("a", "medium"), finding("b", "HIGH"), finding("c", " Low"), finding("d", "")}, 100,
       {"a: 0 (informational)", "b: 0 (informational)", "c: 0 (informational)", "d: 0 (informational)"}},
      {"no type: the module is the key",
       {finding("", "Medium", "tcp"), finding("", "Medium", "tcp"), finding("tcp", "Low", "other")}, 85,
       {"tcp: -15 (cap 15, 3 findings)"}},
      {"keys in byte order, not in order of first use",
       {finding("vlan-b", "Low"), finding("Zeta", "Low"), finding("tcp-a", "Info"), finding("vlan-a", "Medium")}, 86,
       {"Zeta: -3 (cap 6, 1 finding)", "tcp-a: 0 (informational)", "vlan-a: -8 (cap 15, 1 finding)",
        "vlan-b: -3 (cap 6, 1 finding)"}},
      {"never below zero",
       {finding("a", "Critical"), finding("a", "Critical"), finding("b", "Critical"), finding("b", "Critical"),
        finding("c", "Critical"), finding("c", "Critical")},
       0,
       {"a: -40 (cap 40, 2 findings)", "b: -40 (cap 40, 2 findings)", "c: -40 (cap 40, 2 findings)"}},
      {"exactly zero", {finding("a", "Critical"), finding("a", "Critical"), finding("b", "Critical"),
                         finding("b", "Critical"), finding("c", "High")},
       5, {"a: -40 (cap 40, 2 findings)", "b: -40 (cap 40, 2 findings)", "c: -15 (cap 30, 1 finding)"}},
  };
  for (const auto& c : cases) {
    model::Health h = healthScore(c.findings);
    EXPECT_EQ(h.Score, c.score) << c.name;
    std::vector<std::string> want = {kFirst};
    // The notes are compared as a whole list, so a missing, extra or misplaced line fails the
    // case.
    want.insert(want.end(), c.notes.begin(), c.notes.end());
    want.push_back(kLast);
    EXPECT_EQ(h.Notes, want) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::analyze
