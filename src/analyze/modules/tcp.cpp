// The TCP loss module: follows every direction of every TCP connection
// through sequence space and reports resends, duplicate ACKs, zero windows,
// resets, out-of-order data and failed handshakes.

#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/flat_table.hpp"
#include "analyze/modules/tcp/direction.hpp"
#include "analyze/modules/tcp/findings.hpp"
#include "analyze/phase1.hpp"

namespace tarnwick::analyze {

namespace {

inline constexpr size_t kMaxTCPDirections = 4096;

struct tcpEntry {
  tcpDir dir;
  tcpEntry* peer = nullptr;  // the reverse direction, when seen
};

struct tcpState : ModuleState {
  static constexpr Slot slot = Slot::tcp;
  // Every direction seen, by its key; entries never move.
  FlatMap<DirKey, tcpEntry> dirs;
  KeyFilter inDirs;

  // The entry of a direction, or nullptr.
  tcpEntry* entryOf(const DirKey& key, uint64_t hash) const {
    return inDirs.mayHold(hash) ? dirs.find(key, hash) : nullptr;
  }
  // The entries of the recent directions; leftOut() for a direction left
  // out of the full table.  The table never shrinks, so once full such a
  // key stays missing, and remembering that saves the lookup for every
  // later segment of a direction beyond the cap.  Adding a direction
  // changes nothing that is remembered for another one.
  DirMemo<tcpEntry*> memo;
  tcpEntry* leftOut() { return reinterpret_cast<tcpEntry*>(&inDirs); }
};

}  // namespace

void seeTCP(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f) {
  // A later fragment of a datagram carries no TCP header.
  if (f.Fragment) return;
  auto& s = p.state<tcpState>();
  const RecentDir& recent = p.recent(f);
  tcpEntry* e = nullptr;
  if (tcpEntry* const* known = s.memo.find(recent)) {
    e = *known;
  } else {
    const DirKey& key = p.key(f);
    if ((e = s.entryOf(key, DirKey::Hash{}(key)))) s.memo.set(recent, e);
  }
  if (e == s.leftOut()) {
    p.capped = true;
    return;
  }
  if (!e) {
    if (s.dirs.size() >= kMaxTCPDirections) {
      p.capped = true;
      s.memo.set(recent, s.leftOut());
      return;
    }
    const DirKey& key = p.key(f);
    const uint64_t hash = DirKey::Hash{}(key);
    e = &s.dirs.addNew(key, hash)->second;
    s.inDirs.add(hash);
    s.memo.set(recent, e);
    const DirKey rev = key.Reverse();
    if (tcpEntry* r = s.entryOf(rev, DirKey::Hash{}(rev))) {
      e->peer = r;
      r->peer = e;
    }
  }
  tcpDir* peer = e->peer ? &e->peer->dir : nullptr;
  if (!seeSegment(e->dir, peer, tcpSegment::Of(f, ts), number)) p.capped = true;
}

void tcpFindings(phase1& p, acc& a, findingSink& out) {
  auto* s = p.find<tcpState>();
  if (!s) return;
  for (const auto& [text, entry] : byText(s->dirs)) {
    const tcpEntry& e = entry->second;
    const tcpDir* peer = e.peer ? &e.peer->dir : nullptr;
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
