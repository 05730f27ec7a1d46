// VLAN hygiene at the end of a run, judged from the layer-2 facts the
// accumulator gathers from every frame: tags that seem stripped, priority
// tags, one MAC on several VLANs, double tags under the native VLAN, DTP,
// native-VLAN disagreement between CDP and LLDP, and DHCP replies on VLANs
// the policy does not list.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/phase1.hpp"
#include "fmt/format.h"

namespace tarnwick::analyze {

namespace {

// The verdict from the rule pack's table of that name, or the built-in one.
std::string verdictOf(const acc& a, std::string_view table, std::string_view builtIn) {
  auto it = a.opts.Rules.Tables.find(std::string(table));
  return it == a.opts.Rules.Tables.end() || it->second.empty() ? std::string(builtIn) : it->second;
}

// The private /24 networks that look like separate layer-2 segments.  A
// network counts only through a MAC that sent from it alone: a router's
// MAC carries the sources of every network it forwards from.  Two such MACs
// that exchanged frames directly share one segment, whatever their
// addresses say (one of them forwards for the other's network), so their
// networks count once.  Hosts on VLANs whose tags were stripped never reach
// each other but through a router.
size_t privateNetworks(const acc& a) {
  std::map<uint32_t, uint32_t> parent;  // network to a network of its segment
  for (const auto& [word, m] : a.macs)
    if (m.nets == 1) parent.emplace(m.net24, m.net24);
  auto root = [&](uint32_t n) {
    while (parent[n] != n) n = parent[n] = parent[parent[n]];
    return n;
  };
  auto netOf = [&](uint64_t word) -> std::optional<uint32_t> {
    const macSeen* m = a.macs.find(word);
    if (!m || m->nets != 1) return std::nullopt;
    return m->net24;
  };
  for (const auto& k : a.macPeers) {
    uint64_t src, dst;
    std::memcpy(&src, k.b.data(), 8);
    std::memcpy(&dst, k.b.data() + 8, 8);
    auto x = netOf(src), y = netOf(dst);
    if (x && y && *x != *y) parent[root(*x)] = root(*y);
  }
  size_t n = 0;
  for (const auto& [net, up] : parent)
    if (root(net) == net) n++;
  return n;
}

util::MACAddr macOf(uint64_t word) {
  util::MACAddr m;
  for (int i = 5; i >= 0; i--) {
    m.b[size_t(i)] = uint8_t(word);
    word >>= 8;
  }
  m.present = true;
  return m;
}

model::Finding vlanFinding(std::string type, std::string severity, std::string confidence, std::string verdict) {
  model::Finding f;
  f.Module = "vlan";
  f.Type = std::move(type);
  f.Severity = std::move(severity);
  f.Confidence = std::move(confidence);
  f.Verdict = std::move(verdict);
  return f;
}

model::Evidence framesOf(std::vector<uint64_t> frames) {
  model::Evidence e;
  e.Frames = std::move(frames);
  return e;
}

}  // namespace

void vlanFindings(acc& a, findingSink& sink) {
  // Numbered in the order given.
  int number = 0;
  auto give = [&](model::Finding f) {
    f.ID = fmt::format("vlan-{:04d}", ++number);
    sink.add(std::move(f));
  };

  // A capture without tags but with several private networks looks like a
  // trunk whose tags were lost.  Public networks are the far ends of
  // internet traffic, not VLANs; a radio link carries no 802.1Q tags to
  // lose; and with a VLAN filter the tagged frames were dropped on purpose.
  // A relayed DHCP message alone is no sign: every client of a central DHCP
  // server receives its offer with the relay's address in it, so it is only
  // reported beside the networks.
  // When the table of MAC pairs overflowed, networks that share a segment
  // may look apart: no judgement then.
  const bool untaggedLAN = a.mayBeStrippedLAN() && a.packets > 3;
  // Counting the networks walks every MAC: only when the answer matters.
  size_t nets = !untaggedLAN || a.macPeersFull ? 0 : privateNetworks(a);
  if (untaggedLAN && nets > 1) {
    auto f = vlanFinding(
        "vlan-stripped", "Medium", "medium",
        verdictOf(a, "vlan.stripped", "No VLAN tags seen; the NIC, driver or capture tool may have stripped them."));
    f.Values["subnets"] = int64_t(nets);
    f.Values["giaddr"] = a.dhcpRelay;
    f.Values["measured"] = std::vector<std::string>{"subnets", "giaddr"};
    f.Limits = {"Results are not a single untagged network until the tags are confirmed."};
    give(std::move(f));
  }

  if (a.priorityTagged != 0) {
    auto f =
        vlanFinding("vlan-priority", "Info", "high",
                    verdictOf(a, "vlan.priority", "Priority-tagged frames (VLAN ID 0) carry PCP/DEI and no VLAN ID."));
    f.Values["frames"] = int64_t(a.priorityTagged);
    f.Values["measured"] = std::vector<std::string>{"frames"};
    give(std::move(f));
  }

  struct shared {
    std::string text;
    util::MACAddr mac;
    std::set<std::string> labels;
  };
  std::vector<shared> macs;
  for (const auto& [word, seen] : a.macs) {
    if (seen.vlans.size() < 2) continue;
    shared s{"", macOf(word), {}};
    s.text = util::MACString(s.mac);
    // A priority tag (VLAN ID 0) puts the frame on the port's own VLAN, the
    // one its untagged frames use: a phone or a host with 802.1p on is on
    // one VLAN however it tags.
    std::set<std::string> vlans;
    for (const auto& l : seen.vlans) {
      auto t = l.Text();
      vlans.insert(t.find_first_not_of("0/") == std::string::npos ? "untagged" : t);
      s.labels.insert(std::move(t));
    }
    if (vlans.size() < 2) continue;
    macs.push_back(std::move(s));
  }
  std::sort(macs.begin(), macs.end(), [](const shared& x, const shared& y) { return x.text < y.text; });
  for (const auto& m : macs) {
    auto f = vlanFinding("vlan-same-mac", "Info", "medium",
                         verdictOf(a, "vlan.same_mac",
                                   "The same MAC address appears on more than one VLAN. That is normal for a router or "
                                   "switch and is flagged for review."));
    f.Subject.MAC = a.book.On ? a.book.MACString(m.text) : m.text;
    f.Subject.Vendor = vendorOf(m.mac);
    f.Values["vlans"] = std::vector<std::string>(m.labels.begin(), m.labels.end());
    f.Values["measured"] = std::vector<std::string>{"vlans"};
    f.Filters = {"eth.addr == " + f.Subject.MAC};
    f.Limits = {"One capture point cannot tell a router from a mispatched host."};
    give(std::move(f));
  }

  if (!a.doubleTagFrames.empty()) {
    auto f = vlanFinding("vlan-hop", "Medium", "low",
                         verdictOf(a, "vlan.hop",
                                   "Frames carry two VLAN tags and the outer tag is the native VLAN. This pattern can "
                                   "be VLAN hopping."));
    f.Values["native"] = a.nativeVLAN;
    f.Values["measured"] = std::vector<std::string>{"native"};
    f.Evidence = framesOf(a.doubleTagFrames);
    f.Limits = {"This is a pattern only. It is not proof of an attack."};
    give(std::move(f));
  }

  if (a.dtpFrames != 0) {
    auto f = vlanFinding("vlan-dtp", "Low", "high",
                         verdictOf(a, "vlan.dtp", "Cisco DTP frames were seen. Trunk negotiation is on."));
    f.Values["frames"] = int64_t(a.dtpFrames);
    f.Values["measured"] = std::vector<std::string>{"frames"};
    f.Evidence = framesOf({a.firstDTP});
    give(std::move(f));
  }

  if (a.cdpVLAN && a.lldpVLAN && *a.cdpVLAN != *a.lldpVLAN) {
    auto f = vlanFinding("vlan-native-mismatch", "High", "medium",
                         verdictOf(a, "vlan.native", "The two sides announce different native VLANs."));
    model::Value::Object announced;
    for (const auto& [proto, vid] : a.l2VLAN()) announced[proto] = vid;
    f.Values["announced"] = std::move(announced);
    f.Values["measured"] = std::vector<std::string>{"announced"};
    f.Limits = {
        "CDP and LLDP native-VLAN fields were read from this capture. IEEE text was not re-checked for this "
        "build."};
    give(std::move(f));
  }

  if (!a.dhcpVLANs.empty() && a.dhcpFrames != 0 && !a.dhcpOffVLAN.empty()) {
    auto f = vlanFinding(
        "vlan-dhcp", "High", "medium",
        verdictOf(a, "vlan.dhcp", "DHCP replies were seen on a VLAN that is not in the expected-VLAN map."));
    f.Values["expected"] = a.dhcpVLANs;
    f.Values["measured"] = std::vector<std::string>{"expected"};
    f.Evidence = framesOf(a.dhcpOffVLAN);
    give(std::move(f));
  }
}

}  // namespace tarnwick::analyze
