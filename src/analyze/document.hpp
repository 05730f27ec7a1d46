#pragma once

// Assembly of the report document from the accumulator at the end of a run.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/phase1.hpp"
#include "model/document.hpp"
#include "redact/book.hpp"

namespace tarnwick::analyze {

inline constexpr size_t kTopTalkers = 10;

// The whole document, findings capped at the run's MaxFindings; only the
// findings it keeps are built.
model::Document document(acc& a, const std::vector<std::string>& warnings);

// Every finding of the run (credential, VLAN and module findings), most
// severe first and numbered; not capped.
std::vector<model::Finding> findings(acc& a);
// Sorts stably, most severe first, equal levels by ID; then gives every
// finding without an ID its module's next number (tcp-0001, ...).
void orderFindings(std::vector<model::Finding>& all);

// What orderFindings makes of a list in the modules' order, cut to its
// first limit findings (all of them with a limit below 1).  Only the
// findings kept, and with the list cut the gaming findings, are built and
// moved; the others are only counted.
struct keptFindings {
  std::vector<model::Finding> kept;
  size_t total = 0;
  // With the list cut: every gaming finding in order, kept or not, as
  // ordered and numbered (the gaming score counts them all).
  std::vector<model::Finding> gaming;
};
keptFindings keepFindings(findingList all, int limit);
// The document around an ordered, numbered list of findings: what document
// does after collecting them.
model::Document assemble(acc& a, std::vector<model::Finding> all, const std::vector<std::string>& warnings);

struct findingTally {
  std::map<std::string, int64_t> findingCounts;   // per type, or module when the type is empty
  std::map<std::string, int64_t> severityCounts;  // per canonical severity
};
// Fills empty explanations from the table, canonicalises severities and
// counts the findings.
findingTally tallyFindings(std::vector<model::Finding>& kept);

model::RulesInfo rulesInfo(const acc& a);
// The staleness warning of a pack at the reference time, or "".
std::string staleOf(const Pack& pack, util::Time now);
model::Summary summary(const acc& a);
std::vector<model::VLANStat> vlanStats(const acc& a);
// The n busiest hosts by bytes, through the book.
std::vector<model::Talker> talkers(acc& a, size_t n);
model::Vantage vantage(const acc& a);
// The gaming block over the gaming findings (all of them, also those a cap
// dropped), when the gaming module is on and gives one.
std::optional<model::Gaming> gamingBlock(acc& a, const std::vector<model::Finding>& findings);

// The document with every credential the book noted removed.
model::Document scrub(const redact::Book& book, model::Document doc);

}  // namespace tarnwick::analyze
