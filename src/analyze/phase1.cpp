#include "analyze/phase1.hpp"

#include "analyze/accumulator.hpp"
#include "util/netconst.hpp"

namespace tarnwick::analyze {

void append(std::vector<model::Finding>& out, std::vector<model::Finding> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

RecentDir phase1::place(const DirKey& k) {
  uses_++;
  size_t oldest = 0;
  for (size_t i = 0; i < kRecentDirs; i++) {
    if (recentStamps_[i] != 0 && recentKeys_[i] == k) {
      recentUse_[i] = uses_;
      return {uint32_t(i), recentStamps_[i]};
    }
    if (recentUse_[i] < recentUse_[oldest]) oldest = i;
  }
  recentKeys_[oldest] = k;
  recentStamps_[oldest] = ++stamps_;
  recentUse_[oldest] = uses_;
  return {uint32_t(oldest), stamps_};
}

void phase1::see(acc& a, uint64_t number, util::Time ts, const decode::Frame& f) {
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

std::vector<model::Finding> cryptoFindings(phase1& p, acc& a) {
  std::vector<model::Finding> out;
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

std::vector<model::Finding> phase1::finish(acc& a) {
  std::vector<model::Finding> out;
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
