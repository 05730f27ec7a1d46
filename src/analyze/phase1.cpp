#include "analyze/phase1.hpp"

#include "analyze/accumulator.hpp"
#include "util/netconst.hpp"

namespace tarnwick::analyze {

void append(std::vector<model::Finding>& out, std::vector<model::Finding> more) {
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
  size_t before = out.built.size();
  append(out.built, std::move(more.built));
  for (auto& b : more.batches) out.batches.push_back({before + b.at, std::move(b.batch)});
}

void phase1::see(acc& a, uint64_t number, util::Time ts, const decode::Frame& f) {
  keySet_ = false;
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

findingList cryptoFindings(phase1& p, acc& a) {
  findingList out;
#ifdef TARNWICK_MODULE_TLS_FINDINGS
  append(out, tlsFindings(p, a));
#endif
#ifdef TARNWICK_MODULE_SSH
  append(out, sshFindings(p, a));
#endif
#ifdef TARNWICK_MODULE_CLEARTEXT
  append(out, plainFindings(p, a));
#endif
  (void)p;
  (void)a;
  return out;
}

findingList phase1::finish(acc& a) {
  findingList out;
  const Switches& on = a.on;
#ifdef TARNWICK_MODULE_TCP
  if (on.tcp) append(out, tcpFindings(*this, a));
#endif
#ifdef TARNWICK_MODULE_UDP
  if (on.gaps || on.jitter) append(out, udpFindings(*this, a));
#endif
  if (on.crypto) append(out, cryptoFindings(*this, a));
#ifdef TARNWICK_MODULE_QUIC
  if (on.quic || on.crypto) append(out, quicFindings(*this, a));
#endif
#ifdef TARNWICK_MODULE_HEALTH
  append(out, healthFindings(*this, a));
#endif
  return out;
}

}  // namespace tarnwick::analyze
