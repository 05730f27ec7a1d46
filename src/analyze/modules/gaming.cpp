#include <set>
#include <string>

#include "analyze/modules/gaming/titles.hpp"
#include "analyze/modules/health.hpp"
#include "analyze/phase1.hpp"
#include "util/time.hpp"

namespace tarnwick::analyze {

namespace {

using namespace std::chrono_literals;

// 100 less the cost of every gaming finding that is a real problem, not
// below 0.
int gamingScore(const std::vector<model::Finding>& findings) {
  int score = 100;
  for (const auto& f : findings) {
    if (f.Module != "gaming" || f.Label == "Not a real problem") continue;
    score -= f.Severity == "High" ? 15 : f.Severity == "Medium" ? 8 : f.Severity == "Low" ? 3 : 0;
  }
  return score < 0 ? 0 : score;
}

model::Finding gamingFinding(std::string_view type, std::string verdict, const std::string& title) {
  model::Finding f;
  f.Module = "gaming";
  f.Type = type;
  f.Severity = type == "gaming-disconnect" ? "High" : "Medium";
  f.Confidence = "medium";
  f.Verdict = std::move(verdict);
  f.Values["title"] = title;
  return f;
}

}  // namespace

std::vector<model::Finding> gamingFindings(const hflow& c) {
  std::vector<model::Finding> out;
  const std::string title(gameName(c.game));
  if (c.haveRST || c.icmpAfterIdle)
    out.push_back(gamingFinding(
        "gaming-disconnect",
        title + " flow stopped with a reset, an unreachable, or a new handshake after it had been running.", title));
  if (c.haveRTT && c.rtt > 100ms) {
    auto f = gamingFinding("gaming-latency", title + " round trip went over 100 ms.", title);
    f.Values["rtt_ms"] = double(c.rtt.count()) / 1e6;
    std::vector<std::string> timeline;
    for (const auto& t : c.rttLine) timeline.push_back(util::RFC3339Nano(t));
    f.Values["timeline"] = timeline;
    f.HowSpotted = "Data and the matching ACK were more than 100 ms apart.";
    out.push_back(std::move(f));
  }
  if (c.pkts > 7) {
    int64_t pct = c.realLoss * 100 / c.pkts;
    if (pct >= 2) {
      auto f = gamingFinding("gaming-loss",
                             title + " lost about " + std::to_string(pct) +
                                 "% of the packets seen here. Two to three percent is already noticeable in play.",
                             title);
      f.Values["loss_pct"] = pct;
      f.HowSpotted = "Resent TCP data that was not yet acknowledged, as a share of the packets in the flow.";
      out.push_back(std::move(f));
    }
  }
  return out;
}

std::optional<model::Gaming> gamingReport(phase1& p, const std::vector<model::Finding>& findings) {
  const auto* s = p.find<healthState>();
  if (!s) return gamingSummary(findings);
  int64_t flows = 0;
  std::set<std::string> titles;
  for (const auto& [key, c] : s->conns) {
    if (c.game == 0 || c.pkts < 1) continue;
    flows++;
    titles.emplace(gameName(c.game));
  }
  if (flows == 0) return gamingSummary(findings);

  model::Gaming g;
  g.Score = gamingScore(findings);
  g.Flows = flows;
  g.Titles.assign(titles.begin(), titles.end());
  g.Summary = "Gaming health is " + std::to_string(g.Score) + " across " + std::to_string(flows) + " flow(s). " +
              (g.Score == 100 ? "No disconnect, no round trip over 100 ms, and loss under about 2%."
                         : "Disconnects, latency over 100 ms, and about 2% loss are listed with the findings.");
  return g;
}

std::optional<model::Gaming> gamingSummary(const std::vector<model::Finding>& findings) {
  int64_t n = 0;
  std::set<std::string> titles;
  for (const auto& f : findings) {
    if (f.Module != "gaming") continue;
    n++;
    if (auto it = f.Values.find("title"); it != f.Values.end() && !it->second.asString().empty())
      titles.insert(it->second.asString());
  }
  if (n == 0) return std::nullopt;
  model::Gaming g;
  g.Score = gamingScore(findings);
  g.Flows = n;
  g.Titles.assign(titles.begin(), titles.end());
  g.Summary = "Gaming health is " + std::to_string(g.Score) +
              ". Disconnects, latency over 100 ms, and about 2% loss are listed with the findings. A capture that "
              "merely ends is not a disconnect.";
  return g;
}

}  // namespace tarnwick::analyze
