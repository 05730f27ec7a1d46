#include "analyze/accumulator.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "analyze/catalogue.hpp"
#include "mac/mac.hpp"
#include "util/bytes.hpp"
#include "util/netconst.hpp"

namespace tarnwick::analyze {

namespace {

// The six bytes as a big-endian number, read as two loads and not byte by
// byte: this runs for every frame.
uint64_t macWord(const util::MACAddr& m) {
  uint32_t hi;
  uint16_t lo;
  std::memcpy(&hi, m.b.data(), 4);
  std::memcpy(&lo, m.b.data() + 4, 2);
  if constexpr (std::endian::native == std::endian::little) {
    hi = __builtin_bswap32(hi);
    lo = __builtin_bswap16(lo);
  }
  return uint64_t(hi) << 16 | lo;
}

util::MACAddr macOfWord(uint64_t v) {
  util::MACAddr m;
  for (int i = 5; i >= 0; i--) {
    m.b[size_t(i)] = uint8_t(v);
    v >>= 8;
  }
  m.present = true;
  return m;
}

bool isPrivate(std::span<const uint8_t> v4) {
  return v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) || (v4[0] == 192 && v4[1] == 168);
}

}  // namespace

MACVLANKey MACVLANKey::Of(uint64_t mac, const VLANLabel& label) {
  MACVLANKey k;
  std::memcpy(k.b.data(), &mac, 8);
  std::memcpy(k.b.data() + 8, label.b.data(), kVLANBytes);
  return k;
}

MACPairKey MACPairKey::Of(uint64_t src, uint64_t dst) {
  MACPairKey k;
  std::memcpy(k.b.data(), &src, 8);
  std::memcpy(k.b.data() + 8, &dst, 8);
  return k;
}

Switches Switches::Of(const Options& o) {
  Switches s;
  s.secrets = moduleOn("secrets", o);
  s.vlan = moduleOn("vlan", o);
  s.crypto = moduleOn("crypto", o);
  s.gaps = moduleOn("gaps", o);
  s.jitter = moduleOn("jitter", o);
  s.tcp = moduleOn("tcp", o);
  s.quic = moduleOn("quic", o);
  s.health = moduleOn("health", o);
  s.gaming = moduleOn("gaming", o);
  s.capture = moduleOn("capture", o);
  s.phase = s.crypto || s.gaps || s.jitter || s.tcp || s.quic || s.health || s.gaming || s.capture;
  return s;
}

void smallIPv4Set::insert(uint32_t v) {
  // A full set stays as it is whatever comes: most frames stop here.
  if (n == kSmallSetMax) return;
  for (size_t i = 0; i < n; i++)
    if (items[i] == v) return;
  if (n < kSmallSetMax) items[n++] = v;
}

void subnetSet::insert(uint32_t net24) {
  if (blocks.empty()) blocks.resize(size_t(1) << (24 - kBlockShift));
  auto& block = blocks[net24 >> kBlockShift];
  if (!block) block = std::make_unique<uint64_t[]>(kBlockWords);
  uint64_t& w = block[(net24 & ((uint32_t(1) << kBlockShift) - 1)) >> 6];
  uint64_t bit = uint64_t(1) << (net24 & 63);
  if (!(w & bit)) {
    w |= bit;
    n++;
  }
}

std::set<std::string> subnetSet::Texts() const {
  std::set<std::string> out;
  for (size_t b = 0; b < blocks.size(); b++) {
    if (!blocks[b]) continue;
    for (size_t i = 0; i < kBlockWords; i++) {
      for (uint64_t w = blocks[b][i]; w; w &= w - 1) {
        uint32_t net = uint32_t((b << kBlockShift) + i * 64 + size_t(__builtin_ctzll(w)));
        out.insert(std::to_string(net >> 16) + "." + std::to_string((net >> 8) & 255) + "." +
                   std::to_string(net & 255) + ".0/24");
      }
    }
  }
  return out;
}

acc::acc(Options o) : book(o.Redact), opts(std::move(o)) {
  if (opts.MaxFindings < 1) opts.MaxFindings = 200;
  if (opts.Now.IsZero()) opts.Now = util::Time::Now();
  on = Switches::Of(opts);
  filterOn = !opts.VLANs.empty();
  for (const auto& v : opts.VLANs) {
    VLANLabel l;
    if (VLANLabel::Parse(v, l) && std::find(vlanFilter.begin(), vlanFilter.end(), l) == vlanFilter.end())
      vlanFilter.push_back(l);
  }
  flowSlots = std::make_unique<std::array<flowSlot, kFlowSlots>>();
  doubleTagFrames.reserve(kMaxFrameList);
  dhcpOffVLAN.reserve(kMaxFrameList);
  nativeVLAN = policy::NativeVLAN(opts.Policy);
  dhcpVLANs = opts.Policy.VLAN.DHCP;
}

acc::~acc() = default;

bool acc::keeps(const decode::Frame& f) const {
  if (!filterOn) return true;
  VLANLabel l = VLANLabel::Of(f);
  return std::find(vlanFilter.begin(), vlanFilter.end(), l) != vlanFilter.end();
}

frameKeys frameKeys::Of(const decode::Frame& f) {
  frameKeys k;
  packVLAN(f, k.label.b.data());
  k.proto = protoOf(f);
  FlowKey::Into(f, k.proto, k.srcSecond, k.flow);
  k.flowHash = FlowKey::Hash{}(k.flow);
  if (secretMatch m = secretIn(f); m.found) {
    k.secretKind = uint8_t(m.kindIndex);
    if (!m.token.empty()) {
      k.tokenAt = uint32_t(reinterpret_cast<const uint8_t*>(m.token.data()) - f.Payload.data());
      k.tokenLen = uint32_t(m.token.size());
    }
  }
  return k;
}

void frameKeys::Into(const decode::Frame& f, frameKeys& out) {
  // Built byte by byte and then read by words: on this thread's own stack
  // the loads wait only for the stores before them; out may be memory that
  // another core read last.
  const frameKeys k = Of(f);
  out = k;
}

void acc::noteRecord(const pcapio::Packet& pkt, const decode::Frame& f, const std::string& path,
                     const frameKeys* keys) {
  uint64_t byteCount = f.IPLen > 0 ? uint64_t(f.IPLen) : uint64_t(std::max<int64_t>(pkt.CapLen, 0));
  packets++;
  bytes += byteCount;
  if (pkt.TS.valid) {
    if (!first.valid || pkt.TS < first) first = pkt.TS;
    if (!last.valid || pkt.TS > last) last = pkt.TS;
  }

  if (!linkCount || linkOfCount != pkt.Link) {
    linkCount = &linkTypes[pkt.Link];
    linkOfCount = pkt.Link;
  }
  (*linkCount)++;
  if (pkt.Link == util::kLinkIEEE80211 || pkt.Link == util::kLinkRadiotap) wireless = true;
  if (f.Tunnel == decode::kTunnelERSPAN) mirrorFrames++;

  if (f.Skipped) skipped++;
  if (f.Truncated || (pkt.OrigLen > 0 && pkt.CapLen < pkt.OrigLen)) {
    truncatedPkts++;
    if (f.Proto == util::kProtoTCP) tcpTruncated = true;
    if (f.Proto == util::kProtoUDP) udpTruncated = true;
  }
  noteFrame(pkt.Number, pkt.TS, f, path, byteCount, keys);
}

void acc::noteFrame(uint64_t number, util::Time ts, const decode::Frame& f, const std::string& path,
                    uint64_t byteCount, const frameKeys* keys) {
  if (!keys) {
    const frameKeys own = frameKeys::Of(f);
    noteFrame(number, ts, f, path, byteCount, &own);
    return;
  }
  const VLANLabel& label = keys->label;

  if (f.Tags.empty()) {
    untagged++;
  } else {
    bool anyVID = std::any_of(f.Tags.begin(), f.Tags.end(), [](const decode::Tag& t) { return t.VID != 0; });
    (anyVID ? tagged : priorityTagged)++;
    if (f.Tags.size() >= 2 && f.Tags[0].VID == nativeVLAN && f.Tags[1].VID != 0 &&
        doubleTagFrames.size() < kMaxFrameList)
      doubleTagFrames.push_back(number);
  }

  protocols[size_t(keys->proto)]++;

  // A full table is frozen: not even existing flows change any more.
  flowEnd* sender = nullptr;  // the sending end of the frame's flow
  if (flows.size() < kMaxFlows) {
    const FlowKey& fk = keys->flow;
    // Keys are compared only when their hashes agree.
    if (!lastFlow || keys->flowHash != lastFlowHash || !(fk == lastFlowKey)) {
      flowSlot& slot = (*flowSlots)[keys->flowHash % kFlowSlots];
      if (!slot.entry || slot.hash != keys->flowHash || !(slot.key == fk)) {
        slot.entry = &flows.try_emplace(fk, keys->flowHash).first->second;
        slot.key = fk;
        slot.hash = keys->flowHash;
      }
      lastFlow = slot.entry;
      lastFlowKey = fk;
      lastFlowHash = keys->flowHash;
    }
    sender = &lastFlow->ends[keys->srcSecond ? 1 : 0];
    if (flows.size() == kMaxFlows) flowsCapped = true;
  } else {
    flowsCapped = true;
  }

  macSeen* srcMAC = nullptr;  // a unicast source MAC in the table
  if (!f.SrcMAC.empty()) {
    uint64_t key = macWord(f.SrcMAC);
    macSeen* found = nullptr;
    if (sender && sender->mac) {
      auto& e = macs.entryAt(sender->mac - 1);
      if (e.first == key) found = &e.second;
    }
    if (!found) {
      const uint64_t hash = WordHash{}(key);
      uint32_t place = macs.findPlace(key, hash);
      if (!place && macs.size() < kMaxMACs) {
        macs.addNew(key, hash);
        place = uint32_t(macs.size());
      }
      if (place) {
        found = &macs.entryAt(place - 1).second;
        if (sender) sender->mac = place;
      }
    }
    if (found) {
      macSeen& m = *found;
      if ((f.SrcMAC.b[0] & 1) == 0) srcMAC = &m;
      m.frames++;
      // Most frames of a MAC repeat its previous label: only a change needs
      // the pair table.
      if ((f.SrcMAC.b[0] & 1) == 0 && !(m.any && m.last == label)) {
        m.last = label;
        m.any = true;
        if (macVLANPairs.size() < kMaxMACVLANs && macVLANPairs.insert(MACVLANKey::Of(key, label)))
          m.vlans.push_back(label);
      }
    }
  }

  // IPv4 frames only: an IPv6 source in the IPv4-mapped form is no IPv4
  // source.
  if (f.IPVersion == 4 && f.SrcIP.IsV4()) {
    auto v4 = f.SrcIP.V4();
    subnets.insert(util::be24(v4));
    uint32_t whole = util::be32(v4);
    if (isPrivate(v4)) {
      privateSrcs.insert(whole);
      // Networks and MAC pairs serve only to count the networks of a
      // stripped LAN: the first tagged frame frees them for good.
      if (mayBeStrippedLAN()) {
        if (srcMAC) notePrivateSource(*srcMAC, f, util::be24(v4));
      } else if (!macPeers.empty()) {
        macPeers.clear();
      }
    } else if (v4[0] != 0 && v4[0] != 127 && v4[0] <= 223)
      publicSrcs.insert(whole);
  }

  if (f.TTL != 0) ttls.set(f.TTL);

  if (f.EtherType == util::kEtherARP) arpFrames++;
  noteDHCP(number, f);

  if (keys->secretKind != frameKeys::kNoSecret) {
    secrets++;
    if (keys->tokenLen > 0) book.NoteSecret(util::asText(f.Payload.subspan(keys->tokenAt, keys->tokenLen)));
    if (secretCounts[keys->secretKind]++ < kSecretHitsKept)
      secretHits.push_back({number, path, std::string(kSecretKinds[keys->secretKind]), label.Text()});
  }

  noteL2(number, f);

  observe(number, ts, f);

  // The flow's sending end knows its host once a frame has found it.
  host* h = sender && sender->host ? &hosts.entryAt(sender->host - 1).second : nullptr;
  HostKey hk;
  if (!h && HostKey::Of(f, hk)) {
    uint32_t place = lastHost && hk == lastHostKey ? lastHost : 0;
    if (!place) {
      const uint64_t hash = HostKey::Hash{}(hk);
      place = hosts.findPlace(hk, hash);
      if (!place) {
        if (hosts.size() < kMaxHosts) {
          hosts.addNew(hk, hash);
          place = uint32_t(hosts.size());
        } else {
          hostsCapped = true;
        }
      }
      if (place) {
        lastHost = place;
        lastHostKey = hk;
      }
    }
    if (place) {
      h = &hosts.entryAt(place - 1).second;
      if (sender) sender->host = place;
    }
  }
  if (h) {
    h->packets++;
    h->bytes += byteCount;
    if (!f.SrcMAC.empty()) h->mac = f.SrcMAC;
  }
}

void acc::notePrivateSource(macSeen& m, const decode::Frame& f, uint32_t net24) {
  // Without the destination MAC (a cooked capture of a host's interfaces)
  // nothing tells which frames shared a segment.
  if (f.DstMAC.empty()) return;
  if (m.nets == 0) {
    m.net24 = net24;
    m.nets = 1;
  } else if (m.nets == 1 && m.net24 != net24) {
    m.nets = 2;
  }
  // Only a unicast frame between two private networks can join the
  // networks of its two MACs: one of them forwards for the other's.
  if ((f.DstMAC.b[0] & 1) != 0 || !f.DstIP.IsV4()) return;
  auto dst = f.DstIP.V4();
  if (!isPrivate(dst) || util::be24(dst) == net24) return;
  uint64_t peer = macWord(f.DstMAC);
  if (m.anyPeer && m.lastPeer == peer) return;
  m.lastPeer = peer;
  m.anyPeer = true;
  auto pair = MACPairKey::Of(macWord(f.SrcMAC), peer);
  if (macPeers.size() < kMaxMACVLANs)
    macPeers.insert(pair);
  else if (!macPeers.contains(pair))
    macPeersFull = true;
}

void acc::observe(uint64_t number, util::Time ts, const decode::Frame& f) {
  if (!on.phase) return;
  if (!phase) phase = std::make_unique<phase1>();
  phase->see(*this, number, ts, f);
}

std::map<std::string, uint64_t> acc::protocolCounts() const {
  std::map<std::string, uint64_t> out;
  for (size_t i = 0; i < protocols.size(); i++)
    if (protocols[i]) out[std::string(protoText(ProtoName(i)))] += protocols[i];
  return out;
}

std::map<std::string, uint64_t> acc::linkTypeCounts() const {
  std::map<std::string, uint64_t> out;
  for (const auto& [link, n] : linkTypes) out[linkName(link)] += n;
  return out;
}

std::map<std::string, uint64_t> acc::macFrameCounts() const {
  std::map<std::string, uint64_t> out;
  for (const auto& [key, m] : macs) out[util::MACString(macOfWord(key))] = m.frames;
  return out;
}

std::map<std::string, std::set<std::string>> acc::macVLANs() const {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& [key, m] : macs) {
    if (m.vlans.empty()) continue;
    auto& set = out[util::MACString(macOfWord(key))];
    for (const auto& l : m.vlans) set.insert(l.Text());
  }
  return out;
}

std::map<std::string, int64_t> acc::l2VLAN() const {
  std::map<std::string, int64_t> out;
  if (cdpVLAN) out["cdp"] = *cdpVLAN;
  if (lldpVLAN) out["lldp"] = *lldpVLAN;
  return out;
}

uint64_t acc::topMACFrames() const {
  uint64_t top = 0;
  for (const auto& [key, m] : macs) top = std::max(top, m.frames);
  return top;
}

std::string vendorOf(const util::MACAddr& mac) {
  if (mac.empty()) return {};
  return mac::Label(mac.bytes()).Vendor;
}

hostView viewHost(const HostKey& k, const host& h) {
  hostView v;
  v.ip = k.IPText();
  v.vlan = k.VLANText();
  if (!h.mac.empty()) {
    v.mac = util::MACString(h.mac);
    v.vendor = vendorOf(h.mac);
  } else if (!k.HasIP()) {
    v.mac = k.MACText();
  }
  v.packets = h.packets;
  v.bytes = h.bytes;
  return v;
}

}  // namespace tarnwick::analyze
