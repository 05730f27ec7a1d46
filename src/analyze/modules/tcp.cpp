// The TCP loss module: follows every direction of every TCP connection
// through sequence space and reports resends, duplicate ACKs, zero windows,
// resets, out-of-order data and failed handshakes.

#include <unordered_map>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/modules/tcp/direction.hpp"
#include "analyze/modules/tcp/findings.hpp"
#include "analyze/phase1.hpp"

namespace tarnwick::analyze {

namespace {

inline constexpr size_t kMaxTCPDirections = 4096;
// No direction: a missing peer, or a key not in the table.
inline constexpr uint32_t kNoPeer = UINT32_MAX;
// A key known to be missing from a full table.  The table never shrinks,
// so once full such a key stays missing, and remembering that saves the
// lookup for every later segment of a direction beyond the cap.  Adding a
// direction changes nothing that is remembered for another one.
inline constexpr uint32_t kLeftOut = UINT32_MAX - 1;

struct tcpEntry {
  tcpDir dir;
  uint32_t peer = kNoPeer;
};

struct tcpState : ModuleState {
  static constexpr Slot slot = Slot::tcp;
  // Direction key to its place in dirs, which only grows, so that places
  // stay valid.
  std::unordered_map<DirKey, uint32_t, DirKey::Hash> index;
  KeyFilter inIndex;
  std::vector<tcpEntry> dirs;

  // The place of a direction in dirs, or kNoPeer.
  uint32_t placeOf(const DirKey& key) const {
    if (!inIndex.mayHold(DirKey::Hash{}(key))) return kNoPeer;
    auto it = index.find(key);
    return it == index.end() ? kNoPeer : it->second;
  }
  // The places of the recent directions, kLeftOut for one left out.
  DirMemo<uint32_t> memo;
};

}  // namespace

void seeTCP(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f) {
  // A later fragment of a datagram carries no TCP header.
  if (f.Fragment) return;
  auto& s = p.state<tcpState>();
  const RecentDir& recent = p.recent(f);
  uint32_t at = kNoPeer;
  if (const uint32_t* known = s.memo.find(recent)) {
    at = *known;
  } else if ((at = s.placeOf(p.key(f))) != kNoPeer) {
    s.memo.set(recent, at);
  }
  if (at == kLeftOut) {
    p.capped = true;
    return;
  }
  if (at == kNoPeer) {
    if (s.dirs.size() >= kMaxTCPDirections) {
      p.capped = true;
      s.memo.set(recent, kLeftOut);
      return;
    }
    const DirKey& key = p.key(f);
    at = uint32_t(s.dirs.size());
    s.index.emplace(key, at);
    s.inIndex.add(DirKey::Hash{}(key));
    s.dirs.emplace_back();
    s.memo.set(recent, at);
    if (uint32_t rev = s.placeOf(key.Reverse()); rev != kNoPeer) {
      s.dirs[at].peer = rev;
      s.dirs[rev].peer = at;
    }
  }
  tcpEntry& e = s.dirs[at];
  tcpDir* peer = e.peer == kNoPeer ? nullptr : &s.dirs[e.peer].dir;
  if (!seeSegment(e.dir, peer, tcpSegment::Of(f), number)) p.capped = true;
}

void tcpFindings(phase1& p, acc& a, findingSink& out) {
  auto* s = p.find<tcpState>();
  if (!s) return;
  for (const auto& [text, entry] : byText(s->index)) {
    const tcpEntry& e = s->dirs[entry->second];
    const tcpDir* peer = e.peer == kNoPeer ? nullptr : &s->dirs[e.peer].dir;
    // Every direction names its hosts, in key order, whether or not it
    // has findings: placeholders are numbered in that order.
    const DirKey& key = entry->first;
    tcpNames names;
    names.source = a.book.IP(key.Src());
    names.destination = a.book.IP(key.Dst());
    names.vlan = key.VLANText();
    names.srcPort = key.SrcPort();
    names.dstPort = key.DstPort();
    out.add(directionFindings(e.dir, peer, names));
  }
}

}  // namespace tarnwick::analyze
