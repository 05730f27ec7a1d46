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
void collect(acc& a, findingSink& out) {
  out.add(secretFindings(a));  // empty with the module off
#ifdef TARNWICK_MODULE_VLAN
  if (a.on.vlan) vlanFindings(a, out);
#endif
  if (a.phase) a.phase->finish(a, out);
}

bool cutAt(int limit, size_t total) { return limit >= 1 && size_t(limit) < total; }

// Takes the findings as the modules give them and keeps only what the
// document can show: the first limit of the document order (most severe
// first, equal levels by ID, and otherwise in the order given) and, in case
// the list turns out cut, every gaming finding.  A finding that falls out
// of the first limit is dropped at once, and a batch record is built only
// once it is known to be kept, so the findings held never outgrow the limit.
class findingKeeper : public findingSink {
 public:
  // Every finding with a limit below 1.
  explicit findingKeeper(int limit) : limit_(limit >= 1 ? size_t(limit) : 0) {}

  keptFindings done() {
    keptFindings out;
    out.total = given();
    bool cut = cutAt(int(limit_), out.total);
    std::sort(best_.begin(), best_.end(), [&](const place& x, const place& y) { return before(x, y); });
    std::map<std::string, int> counters;
    // A number counts the findings of its module before it: past the cut
    // only the gaming findings are wanted, and they count each other.
    auto numbered = [&](const place& p) {
      model::Finding f = build(p);
      if (p.batch != kBuilt || f.ID.empty()) {
        std::string name = f.Module.empty() ? std::string("tarnwick") : f.Module;
        f.ID = fmt::format("{}-{:04d}", name, ++counters[name]);
      }
      return f;
    };
    out.kept.reserve(best_.size());
    std::map<uint64_t, size_t> keptGaming;  // by order given, the place in kept
    for (const place& p : best_) {
      out.kept.push_back(numbered(p));
      if (cut && out.kept.back().Module == "gaming") keptGaming[p.seq] = out.kept.size() - 1;
    }
    if (cut) {
      std::sort(gaming_.begin(), gaming_.end(), [&](const place& x, const place& y) { return before(x, y); });
      for (const place& p : gaming_) {
        auto hit = keptGaming.find(p.seq);
        out.gaming.push_back(hit != keptGaming.end() ? out.kept[hit->second] : numbered(p));
      }
    }
    return out;
  }

 protected:
  void take(model::Finding f) override {
    place p{model::SeverityLevel(f.Severity), kBuilt, seq_++, 0};
    if (limit_ > 0 && f.Module == "gaming") {
      p.index = store(model::Finding(f));
      gaming_.push_back(p);
    }
    if (limit_ > 0 && best_.size() == limit_ && !before(p, f.ID, best_.front())) return;
    p.index = store(std::move(f));
    keep(p);
  }

  void take(findingBatch b) override {
    uint32_t at = uint32_t(batches_.size());
    int level = model::SeverityLevel(b.severity);
    bool gaming = limit_ > 0 && b.module == "gaming";
    size_t count = b.count;
    batches_.push_back(std::move(b));
    uint64_t first = seq_;
    seq_ += count;
    for (size_t i = 0; i < count; i++) {
      place p{level, at, first + i, i};
      if (gaming) gaming_.push_back(p);
      // The later records of the batch come later in the order still.
      if (limit_ > 0 && best_.size() == limit_ && !before(p, kNone, best_.front())) {
        if (!gaming) break;
        continue;
      }
      keep(p);
    }
  }

 private:
  static constexpr uint32_t kBuilt = UINT32_MAX;
  static inline const std::string kNone;
  // A finding's place in the order: its level, the order it was given in,
  // and where it is (a held finding, or a record of a batch).
  struct place {
    int level;
    uint32_t batch;  // kBuilt for a held finding
    uint64_t seq;
    size_t index;    // in held_, or the record of the batch
  };

  const std::string& idOf(const place& p) const { return p.batch == kBuilt ? held_[p.index].ID : kNone; }
  static bool before(int lx, const std::string& ix, uint64_t sx, int ly, const std::string& iy, uint64_t sy) {
    if (lx != ly) return lx > ly;
    if (int c = ix.compare(iy); c != 0) return c < 0;
    return sx < sy;
  }
  bool before(const place& x, const std::string& xID, const place& y) const {
    return before(x.level, xID, x.seq, y.level, idOf(y), y.seq);
  }
  bool before(const place& x, const place& y) const { return before(x, idOf(x), y); }

  size_t store(model::Finding f) {
    if (free_.empty()) {
      held_.push_back(std::move(f));
      return held_.size() - 1;
    }
    size_t at = free_.back();
    free_.pop_back();
    held_[at] = std::move(f);
    return at;
  }
  void release(const place& p) {
    if (p.batch != kBuilt) return;
    held_[p.index] = model::Finding{};
    free_.push_back(p.index);
  }
  model::Finding build(const place& p) {
    if (p.batch != kBuilt) return batches_[p.batch].build(p.index);
    // Each place has a finding of its own: a gaming finding is held twice,
    // once for the gaming list.
    return std::move(held_[p.index]);
  }

  // Adds p to the best so far, dropping the last of them when full.  With
  // a limit best_ is a heap whose front is the last of the order.
  void keep(const place& p) {
    if (limit_ == 0) {
      best_.push_back(p);
      return;
    }
    auto after = [&](const place& x, const place& y) { return before(x, y); };
    if (best_.size() == limit_) {
      std::pop_heap(best_.begin(), best_.end(), after);
      release(best_.back());
      best_.pop_back();
    }
    best_.push_back(p);
    std::push_heap(best_.begin(), best_.end(), after);
  }

  size_t limit_;
  uint64_t seq_ = 0;
  std::vector<place> best_;
  std::vector<place> gaming_;
  std::vector<model::Finding> held_;
  std::vector<size_t> free_;
  std::vector<findingBatch> batches_;
};

}  // namespace

keptFindings keepFindings(findingList list, int limit) {
  findingKeeper keeper(limit);
  size_t next = 0;
  for (auto& placed : list.batches) {
    for (; next < placed.at; next++) keeper.add(std::move(list.built[next]));
    keeper.add(std::move(placed.batch));
  }
  for (; next < list.built.size(); next++) keeper.add(std::move(list.built[next]));
  return keeper.done();
}

std::vector<model::Finding> findings(acc& a) {
  findingKeeper keeper(0);
  collect(a, keeper);
  return keeper.done().kept;
}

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
  findingKeeper keeper(a.opts.MaxFindings);
  collect(a, keeper);
  return assembleKept(a, keeper.done(), warnings);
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
