/*
 * Calls the hooks of the analysis modules compiled in, for each frame through see() and at the end
 * of the run through finish(). While a frame is handled, the hooks share one direction key and one
 * place among the recently used directions, each worked out on first request and kept until the
 * next see() resets it. At the end the hooks give their findings to a sink; a findingList keeps
 * built findings and unbuilt batches in order by recording where each batch falls.
 */
#include "analyze/phase1.hpp"

#include <algorithm>
#include <cstring>

#include "analyze/accumulator.hpp"
#include "util/netconst.hpp"

namespace tarnwick::analyze {

void append(std::vector<model::Finding>& out, std::vector<model::Finding> more) {
  // An empty out takes over the buffer of more, so no finding is moved one by one.
  if (out.empty()) {
    out = std::move(more);
    return;
  }
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::vector<model::Finding> findingBatch::all() const {
  std::vector<model::Finding> out;
  out.reserve(count);
  for (size_t i = 0; i < count; i++) out.push_back(build(i));
  return out;
}

size_t findingList::size() const {
  size_t n = built.size();
  for (const auto& b : batches) n += b.batch.count;
  return n;
}

void append(findingList& out, std::vector<model::Finding> more) { append(out.built, std::move(more)); }

void append(findingList& out, findingBatch more) {
  if (more.count > 0) out.batches.push_back({out.built.size(), std::move(more)});
}

void append(findingList& out, findingList more) {
  // Read before built grows: the positions in more count only its own built findings. With 5
  // already in out, a batch at 2 lands at 7.
  size_t before = out.built.size();
  append(out.built, std::move(more.built));
  for (auto& b : more.batches) out.batches.push_back({before + b.at, std::move(b.batch)});
}

namespace {

// Equal keys.  The directions of a capture mostly differ in their ports and
// the last bytes of their addresses, which the last words hold: comparing
// from the end, a different key costs a word or two.
bool sameKey(const DirKey& x, const DirKey& y) {
  // The key size must be a multiple of 8, or at would step past zero and wrap.
  for (size_t at = x.b.size(); at > 0; at -= 8) {
    uint64_t u, v;
    std::memcpy(&u, x.b.data() + at - 8, 8);
    std::memcpy(&v, y.b.data() + at - 8, 8);
    if (u != v) return false;
  }
  return true;
}

}  // namespace

bool phase1::frameFields::same(const decode::Frame& f) const {
  if (!set || srcPort != f.SrcPort || dstPort != f.DstPort || tags != f.Tags.size()) return false;
  // Compares raw bytes, so one address held in two forms may differ here; that only sends place()
  // on to the key comparison.
  if (std::memcmp(&src, &f.SrcIP, sizeof src) != 0 || std::memcmp(&dst, &f.DstIP, sizeof dst) != 0) return false;
  for (size_t i = 0; i < tags; i++)
    if (vids[i] != f.Tags[i].VID) return false;
  return true;
}

void phase1::frameFields::take(const decode::Frame& f) {
  src = f.SrcIP;
  dst = f.DstIP;
  srcPort = f.SrcPort;
  dstPort = f.DstPort;
  // The frame may hold at most kMaxTags tags, the room in vids.
  tags = uint8_t(f.Tags.size());
  for (size_t i = 0; i < tags; i++) vids[i] = f.Tags[i].VID;
  set = true;
}

// Moves the place at position i of the order to the front.
void phase1::use(size_t i) {
  uint32_t at = recentOrder_[i];
  // The ranges overlap, so the copy runs from the back. With order 2,0,3,1 and i = 2, place 3
  // moves up and gives 3,2,0,1.
  std::copy_backward(recentOrder_.begin(), recentOrder_.begin() + ptrdiff_t(i), recentOrder_.begin() + ptrdiff_t(i) + 1);
  recentOrder_[0] = at;
}

RecentDir phase1::place(const decode::Frame& f) {
  // Places are tried from the one used last: a burst repeats a direction,
  // a transfer alternates between two.
  for (size_t i = 0; i < kRecentDirs; i++) {
    uint32_t at = recentOrder_[i];
    if (recentFields_[at].same(f)) {
      use(i);
      return {at, recentStamps_[at]};
    }
  }
  const DirKey& k = key(f);
  for (size_t i = 0; i < kRecentDirs; i++) {
    uint32_t at = recentOrder_[i];
    // Stamp 0 marks a key that was never filled in, which must not match.
    if (recentStamps_[at] != 0 && sameKey(recentKeys_[at], k)) {
      use(i);
      // Keeps this frame's form of the fields, so the next one like it matches without a key. The
      // stamp stays, and with it what modules remembered for the place.
      recentFields_[at].take(f);
      return {at, recentStamps_[at]};
    }
  }
  // The last position holds the place used longest ago; use() brings it to the front, where it is
  // overwritten.
  use(kRecentDirs - 1);
  uint32_t at = recentOrder_[0];
  recentKeys_[at] = k;
  recentFields_[at].take(f);
  // Counting up before storing makes the first stamp 1 and outdates every DirMemo answer held for
  // the previous direction.
  recentStamps_[at] = ++stamps_;
  return {at, stamps_};
}

void phase1::see(acc& a, uint64_t number, util::Time ts, const decode::Frame& f) {
  // Both flags must drop before any hook runs, or key() and recent() would answer for the previous
  // frame.
  keySet_ = false;
  recentSet_ = false;
  const Switches& on = a.on;
  bool bothAddrs = !f.SrcIP.empty() && !f.DstIP.empty();
  if (f.Proto == util::kProtoTCP && bothAddrs) {
#ifdef TARNWICK_MODULE_TCP
    if (on.tcp) seeTCP(*this, a, number, ts, f);
#endif
#ifdef TARNWICK_MODULE_TLS
    if (on.crypto) seeCryptoTCP(*this, a, number, ts, f);
#endif
  } else if (f.Proto == util::kProtoUDP && bothAddrs) {
#ifdef TARNWICK_MODULE_UDP
    if (on.gaps || on.jitter) seeUDP(*this, a, number, ts, f);
#endif
#ifdef TARNWICK_MODULE_QUIC
    if ((on.quic || on.crypto) && !f.Truncated) seeQUIC(*this, a, number, ts, f);
#endif
#ifdef TARNWICK_MODULE_CLEARTEXT
    if (on.crypto) seeSNMP(*this, a, number, ts, f);
#endif
  }
#ifdef TARNWICK_MODULE_HEALTH
  if (on.health || on.gaming || on.capture) seeHealth(*this, a, number, ts, f);
#endif
  (void)on;
  (void)bothAddrs;
}

void cryptoFindings(phase1& p, acc& a, findingSink& out) {
#ifdef TARNWICK_MODULE_TLS_FINDINGS
  tlsFindings(p, a, out);
#endif
#ifdef TARNWICK_MODULE_SSH
  sshFindings(p, a, out);
#endif
#ifdef TARNWICK_MODULE_CLEARTEXT
  out.add(plainFindings(p, a));
#endif
  (void)p;
  (void)a;
  (void)out;
}

void phase1::finish(acc& a, findingSink& out) {
  const Switches& on = a.on;
#ifdef TARNWICK_MODULE_TCP
  if (on.tcp) tcpFindings(*this, a, out);
#endif
#ifdef TARNWICK_MODULE_UDP
  if (on.gaps || on.jitter) udpFindings(*this, a, out);
#endif
  if (on.crypto) cryptoFindings(*this, a, out);
#ifdef TARNWICK_MODULE_QUIC
  if (on.quic || on.crypto) quicFindings(*this, a, out);
#endif
#ifdef TARNWICK_MODULE_HEALTH
  healthFindings(*this, a, out);
#endif
  (void)on;
}

findingList phase1::finish(acc& a) {
  findingList out;
  finish(a, out);
  return out;
}

namespace {

// A hook's findings as a list, in the order it gives them.
template <typename Hook>
std::vector<model::Finding> listOf(Hook hook) {
  findingList out;
  hook(out);
  // Returns built findings only, so the hook must not give batches. The move is explicit because a
  // member of a local is otherwise copied.
  return std::move(out.built);
}

}  // namespace

#ifdef TARNWICK_MODULE_UDP
std::vector<model::Finding> udpFindings(phase1& p, acc& a) {
  // The third argument selects the sink overload, so this does not call itself.
  return listOf([&](findingSink& out) { udpFindings(p, a, out); });
}
#endif
#ifdef TARNWICK_MODULE_TLS_FINDINGS
std::vector<model::Finding> tlsFindings(phase1& p, acc& a) {
  return listOf([&](findingSink& out) { tlsFindings(p, a, out); });
}
#endif
#ifdef TARNWICK_MODULE_SSH
std::vector<model::Finding> sshFindings(phase1& p, acc& a) {
  return listOf([&](findingSink& out) { sshFindings(p, a, out); });
}
#endif
#ifdef TARNWICK_MODULE_HEALTH
std::vector<model::Finding> healthFindings(phase1& p, acc& a) {
  return listOf([&](findingSink& out) { healthFindings(p, a, out); });
}
#endif
#ifdef TARNWICK_MODULE_VLAN
std::vector<model::Finding> vlanFindings(acc& a) {
  return listOf([&](findingSink& out) { vlanFindings(a, out); });
}
#endif

}  // namespace tarnwick::analyze
