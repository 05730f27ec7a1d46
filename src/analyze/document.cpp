#include "analyze/document.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "analyze/catalogue.hpp"
#include "analyze/explain.hpp"
#include "analyze/health_score.hpp"
#include "analyze/secrets.hpp"
#include "fmt/format.h"
#include "util/addr.hpp"
#include "util/strings.hpp"
#include "util/version.hpp"

namespace tarnwick::analyze {

namespace {

// "1 packet", "5 packets".
std::string packetCount(uint64_t n) { return n == 1 ? "1 packet" : std::to_string(n) + " packets"; }

std::string percentRounded(double share) {
  // printf's rounding of %.0f, so that halves come out as the format says.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", share * 100);
  return buf;
}

constexpr std::string_view kFormatNote = "Packet contents are always network byte order.";

// Every finding of the run in the order the modules gave them.
findingList collect(acc& a) {
  findingList out;
  append(out, secretFindings(a));  // empty with the module off
#ifdef TARNWICK_MODULE_VLAN
  if (a.on.vlan) append(out, vlanFindings(a));
#endif
  if (a.phase) append(out, a.phase->finish(a));
  return out;
}

// A finding's place in the document order, without the finding: its level,
// its ID, and where it is (a built finding, or a record of a batch).
constexpr uint32_t kBuilt = UINT32_MAX;
struct ranked {
  int level;
  const std::string* id;
  uint32_t batch;  // kBuilt for a built finding
  size_t index;
};

// The findings of the list, most severe first, equal levels by ID, and
// otherwise in the order given.  Batch records have no ID.
std::vector<ranked> rank(const findingList& list) {
  static const std::string none;
  std::vector<ranked> out;
  out.reserve(list.size());
  size_t next = 0;
  auto builtUpTo = [&](size_t end) {
    for (; next < end; next++) {
      const model::Finding& f = list.built[next];
      out.push_back({model::SeverityLevel(f.Severity), &f.ID, kBuilt, next});
    }
  };
  for (uint32_t b = 0; b < list.batches.size(); b++) {
    const auto& placed = list.batches[b];
    builtUpTo(placed.at);
    int level = model::SeverityLevel(placed.batch.severity);
    for (size_t i = 0; i < placed.batch.count; i++) out.push_back({level, &none, b, i});
  }
  builtUpTo(list.built.size());
  std::stable_sort(out.begin(), out.end(), [](const ranked& x, const ranked& y) {
    if (x.level != y.level) return x.level > y.level;
    return *x.id < *y.id;
  });
  return out;
}

bool cutAt(int limit, size_t total) { return limit >= 1 && size_t(limit) < total; }

}  // namespace

keptFindings keepFindings(findingList list, int limit) {
  std::vector<ranked> order = rank(list);
  keptFindings out;
  out.total = order.size();
  bool cut = cutAt(limit, out.total);
  size_t keep = cut ? size_t(limit) : out.total;
  out.kept.reserve(keep);

  std::map<std::string, int> counters;
  for (size_t i = 0; i < order.size(); i++) {
    const ranked& r = order[i];
    const findingBatch* batch = r.batch == kBuilt ? nullptr : &list.batches[r.batch].batch;
    const std::string& module = batch ? batch->module : list.built[r.index].Module;
    bool kept = i < keep;
    bool gaming = cut && module == "gaming";
    // A number counts the findings of its module before it: past the cut
    // only the gaming findings are wanted, and they count each other.
    if (!kept && !gaming) continue;
    bool numbered = !r.id->empty();
    model::Finding f = batch ? batch->build(r.index) : std::move(list.built[r.index]);
    if (!numbered) {
      std::string name = f.Module.empty() ? std::string("tarnwick") : f.Module;
      int n = ++counters[name];
      f.ID = fmt::format("{}-{:04d}", name, n);
    }
    if (kept && gaming) out.gaming.push_back(f);
    if (kept)
      out.kept.push_back(std::move(f));
    else
      out.gaming.push_back(std::move(f));
  }
  return out;
}

std::vector<model::Finding> findings(acc& a) { return keepFindings(collect(a), 0).kept; }

void orderFindings(std::vector<model::Finding>& out) {
  findingList list;
  list.built = std::move(out);
  out = keepFindings(std::move(list), 0).kept;
}

findingTally tallyFindings(std::vector<model::Finding>& kept) {
  findingTally t;
  for (auto& f : kept) {
    if (const explanation* e = explain(f.Type)) {
      if (f.HowSpotted.empty()) f.HowSpotted = e->howSpotted;
      if (f.WhatToDo.empty()) f.WhatToDo = e->whatToDo;
    }
    f.Severity = model::canonicalSeverity(f.Severity);
    t.findingCounts[f.Type.empty() ? f.Module : f.Type]++;
    t.severityCounts[f.Severity]++;
  }
  return t;
}

std::string staleOf(const Pack& pack, util::Time now) {
  if (pack.Created.IsZero() || now.IsZero()) return {};
  auto hours = std::chrono::duration_cast<std::chrono::hours>(now.Sub(pack.Created)).count();
  // Whole days, rounded down also before the creation time.
  int64_t days = hours >= 0 ? hours / 24 : -((-hours + 23) / 24);
  if (days > 119) return fmt::format("Rules are {} days old; run tarnwick rules update.", days);
  return {};
}

model::RulesInfo rulesInfo(const acc& a) {
  model::RulesInfo r;
  const Pack& p = a.opts.Rules;
  r.Version = p.Version.empty() ? std::string("none") : p.Version;
  r.Updated = p.CreatedText;
  r.Stale = staleOf(p, a.opts.Now);
  r.Notice = a.opts.RulesNotice;
  return r;
}

model::Summary summary(const acc& a) {
  model::Summary s;
  s.Files = a.files;
  s.Packets = a.packets;
  s.Bytes = a.bytes;
  s.Flows = int64_t(a.flows.size());
  s.Hosts = int64_t(a.hosts.size());
  s.Protocols = a.protocolCounts();
  s.LinkTypes = a.linkTypeCounts();
  s.DecodeErrors = a.skipped;
  s.TruncatedPkts = a.truncatedPkts;
  s.Drops = a.drops;
  s.TaggedFrames = a.tagged;
  s.UntaggedFrames = a.untagged;
  s.PriorityTagged = a.priorityTagged;
  s.SecretsMasked = a.secrets;
  if (a.packets > 0 && a.first.valid) {
    s.First = util::RFC3339Nano(a.first);
    s.Last = util::RFC3339Nano(a.last);
  }
  s.Format = util::Join(a.formatNotes, "; ");
  s.FormatNote = kFormatNote;
  s.Snaplen = int64_t(a.snaplen);
  if (a.packets > 0 && a.truncatedPkts > 0) {
    s.TruncatedShare = double(a.truncatedPkts) / double(a.packets);
    s.TruncationNote = "Capture truncated: snaplen " + std::to_string(a.snaplen) + ", " +
                       packetCount(a.truncatedPkts) + " of " + packetCount(a.packets) + " cut (" +
                       percentRounded(s.TruncatedShare) + "%). Recapture with -s 0 or a larger snaplen.";
    if (a.tcpTruncated) {
      s.LimitedChecks.push_back("TLS certificate checks");
      s.LimitedChecks.push_back("TCP payload length");
    }
    if (a.udpTruncated) s.LimitedChecks.push_back("RTP sequence and jitter");
  }
  return s;
}

std::vector<model::VLANStat> vlanStats(const acc& a) {
  struct group {
    uint64_t packets = 0, bytes = 0;
    int64_t hosts = 0, flows = 0;
  };
  // Tables hold a few labels for many entries: they are counted by the
  // binary label, and each label's text is made once.
  std::unordered_map<VLANLabel, group, VLANLabel::Hash> byKey;
  // Within one label a host key stands for one address (or one MAC), so
  // every key is a host of its own.
  for (const auto& [k, h] : a.hosts) {
    group& g = byKey[k.VLAN()];
    g.packets += h.packets;
    g.bytes += h.bytes;
    g.hosts++;
  }
  for (const auto& [k, fl] : a.flows) byKey[k.VLAN()].flows++;
  std::map<std::string, group> byLabel;
  for (const auto& [label, g] : byKey) {
    group& into = byLabel[label.Text()];
    into.packets += g.packets;
    into.bytes += g.bytes;
    into.hosts += g.hosts;
    into.flows += g.flows;
  }

  std::vector<model::VLANStat> out;
  out.reserve(byLabel.size());
  for (auto& [label, g] : byLabel) {
    model::VLANStat s;
    s.VLAN = label;
    if (label == "untagged")
      s.Tagged = "untagged";
    else if (label == "0" || util::HasPrefix(label, "0/"))
      s.Tagged = "priority-tagged";
    else
      s.Tagged = "tagged";
    s.Packets = g.packets;
    s.Bytes = g.bytes;
    s.Hosts = g.hosts;
    s.Flows = g.flows;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<model::Talker> talkers(acc& a, size_t n) {
  // The n busiest hosts are picked in one pass that keeps the best n so far.
  // Most hosts lose on their byte count alone; texts are built only for a
  // tie, and the key text only when the addresses tie too.
  using entry = hostTable::value_type;
  struct ranked {
    explicit ranked(const entry* entry) : e(entry) {}
    const entry* e;
    mutable std::string ip;
    mutable bool ipSet = false;
    mutable std::string key;
    mutable bool keySet = false;
    uint64_t bytes() const { return e->second.bytes; }
    const std::string& ipText() const {
      if (!ipSet) ip = e->first.IPText(), ipSet = true;
      return ip;
    }
    const std::string& keyText() const {
      if (!keySet) key = e->first.Text(), keySet = true;
      return key;
    }
  };
  // The host key breaks the remaining ties (hosts known only by MAC share
  // the empty address) so that the list and its placeholders are fixed.
  auto before = [](const ranked& x, const ranked& y) {
    if (x.bytes() != y.bytes()) return x.bytes() > y.bytes();
    if (int c = x.ipText().compare(y.ipText()); c != 0) return c < 0;
    return x.keyText() < y.keyText();
  };
  // A heap whose front is the last of the best so far.
  std::vector<ranked> best;
  best.reserve(n + 1);
  if (n > 0)
    for (const auto& e : a.hosts) {
      if (best.size() == n && e.second.bytes < best.front().bytes()) continue;
      best.emplace_back(&e);
      std::push_heap(best.begin(), best.end(), before);
      if (best.size() > n) {
        std::pop_heap(best.begin(), best.end(), before);
        best.pop_back();
      }
    }
  std::sort_heap(best.begin(), best.end(), before);

  std::vector<model::Talker> out;
  out.reserve(best.size());
  for (const ranked& r : best) {
    hostView v = viewHost(r.e->first, r.e->second);
    model::Talker t;
    t.IP = a.book.On ? a.book.IPString(v.ip) : std::move(v.ip);
    t.MAC = a.book.On ? a.book.MACString(v.mac) : std::move(v.mac);
    t.VLAN = std::move(v.vlan);
    t.Vendor = std::move(v.vendor);
    t.Packets = v.packets;
    t.Bytes = v.bytes;
    out.push_back(std::move(t));
  }
  return out;
}

model::Vantage vantage(const acc& a) {
  model::Vantage v;
  if (a.wireless) {
    v.Kind = "wifi";
    v.Banner =
        "This capture is 802.11. What you can see depends on whether the frames were on the air or from one "
        "associated client.";
    v.Signals = {"802.11 link type"};
    return v;
  }
  if (a.mirrorFrames > 0) {
    v.Kind = "mirror";
    v.Banner =
        "This capture holds ERSPAN mirror sessions: the frames are the copies a switch mirror or SPAN sent over "
        "GRE. VLAN tags are kept when the mirror kept them.";
    v.Signals = {"ERSPAN mirror traffic"};
    return v;
  }
  size_t publics = a.publicSrcs.size();
  if (a.tagged == 0 && a.arpFrames == 0 && a.dhcpFrames == 0 && publics >= 1 && publics <= 3 &&
      a.ttlCount() > 2 && a.privateSrcs.size() == 0) {
    v.Kind = "wan";
    v.Banner =
        "This capture looks like it was taken on the WAN side of a NAT router. Limited from here: per-device top "
        "talkers, device inventory, duplicates, DHCP. See the placement guide (link).";
    v.Signals = {"few public sources", "several TTL values", "no ARP or DHCP"};
    v.Limits = {"per-device top talkers", "device inventory", "duplicates", "DHCP"};
    return v;
  }
  size_t m = a.macCount();
  uint64_t top = a.topMACFrames();
  if (a.packets >= 5 && (m == 1 || m == 2) && top * 10 >= a.packets * 8) {
    v.Kind = "host";
    v.Banner = "This capture looks like it was taken on a single host. It shows that host, not the rest of the LAN.";
    v.Signals = {"one or two MAC addresses"};
    return v;
  }
  if (m > 3) {
    v.Kind = "mirror";
    v.Banner =
        "This capture looks like it was taken on a network tap, switch mirror or SPAN. Several hosts are visible, "
        "and VLAN tags are kept when the tap or mirror kept them.";
    v.Signals = {"several hosts"};
    return v;
  }
  if (a.tagged > 0) {
    v.Kind = "mirror";
    v.Banner =
        "This capture looks like a switch mirror or SPAN: VLAN tags are visible, and they are kept when the mirror "
        "kept them.";
    v.Signals = {"VLAN tags"};
    return v;
  }
  v.Kind = "unknown";
  v.Banner =
      "The capture point is not clear from the packets alone. Where the capture was taken changes what these "
      "results can prove.";
  v.Signals = {"no strong vantage signal"};
  return v;
}

std::optional<model::Gaming> gamingBlock(acc& a, const std::vector<model::Finding>& findings) {
#ifdef TARNWICK_MODULE_GAMING
  if (!a.on.gaming) return std::nullopt;
  if (a.phase)
    if (auto g = gamingReport(*a.phase, findings)) return g;
  return gamingSummary(findings);
#else
  return std::nullopt;
#endif
}

namespace {

model::Document assembleKept(acc& a, keptFindings k, const std::vector<std::string>& warnings) {
  std::vector<model::Finding>& all = k.kept;
  bool cut = cutAt(a.opts.MaxFindings, k.total);

  model::Document d;
  findingTally t = tallyFindings(all);
  d.FindingCounts = std::move(t.findingCounts);
  d.SeverityCounts = std::move(t.severityCounts);

  d.Tool = model::kTool;
  d.Schema = model::kSchema;
  d.Engine = util::Version();
  d.Detail = model::kDetail;
  d.Rules = rulesInfo(a);
  d.Vantage = vantage(a);
  d.Redacted = a.book.On;
  d.Summary = summary(a);
  d.VLANs = vlanStats(a);
  d.TopTalkers = talkers(a, kTopTalkers);
  d.ModulesRun = modulesRun(a.opts);
  d.ModulesSkipped = modulesSkipped(a.opts);
  d.PolicySHA256 = a.opts.Policy.SHA256;
  d.Truncated = a.flowsCapped || (a.phase && a.phase->capped) || cut;
  d.InputWarnings = warnings;

  d.Health = healthScore(all);
  // The gaming score counts every gaming finding, also those the cap drops.
  d.Gaming = gamingBlock(a, cut ? k.gaming : all);
  d.Findings = std::move(all);
  return d;
}

}  // namespace

model::Document document(acc& a, const std::vector<std::string>& warnings) {
  return assembleKept(a, keepFindings(collect(a), a.opts.MaxFindings), warnings);
}

model::Document assemble(acc& a, std::vector<model::Finding> all, const std::vector<std::string>& warnings) {
  keptFindings k;
  k.total = all.size();
  int limit = a.opts.MaxFindings;
  if (cutAt(limit, k.total)) {
    for (const auto& f : all)
      if (f.Module == "gaming") k.gaming.push_back(f);
    all.resize(size_t(limit));
  }
  k.kept = std::move(all);
  return assembleKept(a, std::move(k), warnings);
}

model::Document scrub(const redact::Book& book, model::Document doc) {
  return redact::ScrubDocument(book, std::move(doc));
}

}  // namespace tarnwick::analyze
