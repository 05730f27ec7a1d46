// SSH: the banner and first KEXINIT of each side of a connection, and the
// findings on outdated protocol versions and algorithms.

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/keys.hpp"
#include "analyze/modules/ssh/reader.hpp"
#include "analyze/phase1.hpp"
#include "util/netconst.hpp"

namespace tarnwick::analyze {

namespace {

using ssh::sshSide;

constexpr size_t kMaxConns = 2000;
constexpr size_t kMaxFrames = 8;

struct sshConn {
  // Side a sent the first payload; the connection is stored under the
  // direction key of that payload, so side a is its source.
  sshSide a, b;
  std::array<uint64_t, kMaxFrames> frames{};
  size_t nFrames = 0;
  util::Time first, last;
};

struct sshState : ModuleState {
  static constexpr Slot slot = Slot::ssh;
  std::unordered_map<DirKey, sshConn, DirKey::Hash> conns;
  // Whether a record exists for the recent directions, either way.  A record
  // added or removed clears it: it stands for two directions.
  DirMemo<bool> memo;
};

const char kCite9142[] = "RFC 9142, https://www.rfc-editor.org/rfc/rfc9142.html";
const char kCite8758[] = "RFC 8758, https://www.rfc-editor.org/rfc/rfc8758.html";
const char kAlgLimit[] =
    "One capture point. The first shared name in the client's list is treated as the choice, which is the SSH rule "
    "when both lists were visible.";

constexpr std::string_view kHybrids[] = {"mlkem768x25519-sha256", "sntrup761x25519-sha512",
                                         "mlkem768x25519-sha256@openssh.com", "sntrup761x25519-sha512@openssh.com"};

// Pseudo-algorithms in the key-exchange list that only a client, or only a
// server, sends: 1 for a client, -1 for a server, 0 when there is neither.
int marksSide(const sshSide& s) {
  const auto& k = s.lists.kex;
  if (ssh::hasName(k, "ext-info-c") || ssh::hasName(k, "kex-strict-c-v00@openssh.com")) return 1;
  if (ssh::hasName(k, "ext-info-s") || ssh::hasName(k, "kex-strict-s-v00@openssh.com")) return -1;
  return 0;
}

// The key exchange both sides end up with: the first name of the client's
// list that the server also lists (RFC 4253 section 7.1).  A client without
// the markers (ssh-keyscan, older libraries) is still told apart by the
// server's markers.
std::string negotiatedKex(const sshConn& c, const DirKey& key) {
  if (c.a.lists.kex.empty() || c.b.lists.kex.empty()) return {};
  bool aClient;
  if (int m = marksSide(c.a) - marksSide(c.b); m != 0) {
    aClient = m > 0;
  } else if ((key.SrcPort() == util::kPortSSH) != (key.DstPort() == util::kPortSSH)) {
    aClient = key.DstPort() == util::kPortSSH;
  } else {
    aClient = true;  // the first to speak
  }
  const auto& client = aClient ? c.a.lists.kex : c.b.lists.kex;
  const auto& server = aClient ? c.b.lists.kex : c.a.lists.kex;
  for (const auto& name : client)
    if (ssh::hasName(server, name)) return name;
  return {};
}

struct sideContext {
  std::string ip;
  model::Subject subject;
  model::Evidence evidence;
};

model::Finding base(const sideContext& s, std::string type, std::string severity) {
  model::Finding f;
  f.Module = "crypto";
  f.Type = std::move(type);
  f.Severity = std::move(severity);
  f.Confidence = "high";
  f.Subject = s.subject;
  f.Evidence = s.evidence;
  return f;
}

void sshAlgs(std::vector<model::Finding>& out, const sideContext& s, const std::string& negotiated,
             const sshSide& side) {
  auto add = [&](const std::string& name, std::string severity, bool isNegotiated, std::string_view tail,
                 const char* citation) {
    auto f = base(s, "crypto-ssh", std::move(severity));
    f.Verdict = s.ip + (isNegotiated ? " negotiated " : " offers ") + name + ". " + std::string(tail);
    f.Values["algorithm"] = name;
    f.Values["negotiated"] = isNegotiated;
    if (citation) f.Values["citation"] = citation;
    f.Filters = {"ssh.kex_algorithms"};
    f.Limits = {kAlgLimit};
    out.push_back(std::move(f));
  };
  for (const auto& name : side.lists.kex) {
    bool isNegotiated = !negotiated.empty() && name == negotiated;
    if (name == "diffie-hellman-group1-sha1")
      add(name, isNegotiated ? "High" : "Low", isNegotiated,
          "RFC 9142 changes this from MUST to SHOULD NOT, and says MODP groups under 2048 bits MUST NOT be used.",
          kCite9142);
    else if (name == "diffie-hellman-group14-sha1" || name == "diffie-hellman-group-exchange-sha1")
      add(name, "Low", isNegotiated,
          "RFC 9142: SHA-1 key exchange is no longer required (group14-sha1 moved from MUST to MAY). It is not "
          "forbidden by that RFC.",
          kCite9142);
  }
  for (const auto& name : side.lists.host)
    if (name == "ssh-dss") add(name, "Medium", false, "ssh-dss host key. No host-key RFC is cited in this build.", nullptr);
  for (const auto& name : side.lists.ciphers) {
    if (name.find("arcfour") != std::string::npos)
      add(name, "High", false, "RFC 8758 deprecates RC4 in SSH.", kCite8758);
    else if (name.find("-cbc") != std::string::npos)
      add(name, "Medium", false, "CBC cipher. No SSH CBC RFC is cited in this build.", nullptr);
  }
}

model::Finding sshPQFinding(const sideContext& s, const std::vector<std::string>& kex) {
  std::vector<std::string> found;
  for (const auto& name : kex)
    for (auto hybrid : kHybrids)
      if (name == hybrid) found.push_back(name);
  auto f = base(s, "crypto-ssh-pq", "Info");
  f.Values["pq_hybrid"] = !found.empty();
  f.Values["pq_algorithms"] = found;
  f.Values["kex_algorithms"] = kex;
  f.Filters = {"ssh.kex_algorithms"};
  f.Limits = {"Passive read of the SSH KEXINIT name-list. No authentication was attempted."};
  if (!found.empty()) {
    std::string names;
    for (const auto& n : found) names += (names.empty() ? "" : ", ") + n;
    f.Verdict = s.ip + " post-quantum hybrid KEX supported (" + names + ").";
    f.HowSpotted = "The SSH KEXINIT key-exchange list included a hybrid post-quantum algorithm.";
    f.WhatToDo = "No change is required for this note. The peer offered a hybrid post-quantum key exchange.";
  } else {
    f.Verdict = s.ip +
                " post-quantum hybrid KEX supported: absent. The KEXINIT list has neither mlkem768x25519-sha256 nor "
                "sntrup761x25519-sha512.";
    f.HowSpotted =
        "The SSH KEXINIT key-exchange list was read and did not include mlkem768x25519-sha256 or "
        "sntrup761x25519-sha512, including the @openssh.com names.";
    f.WhatToDo = "This is a note, not a failure. Add a hybrid post-quantum key exchange if the SSH software supports it.";
  }
  return f;
}

// An SSH identification line: "SSH-", a version digit and a line feed
// where one can be.
bool identificationLine(std::span<const uint8_t> payload) {
  if (payload.size() < 5 || util::asText(payload.first(4)) != "SSH-" || payload[4] < '1' || payload[4] > '9')
    return false;
  auto head = payload.first(std::min(payload.size(), ssh::kMaxBanner + 2));
  return std::find(head.begin(), head.end(), uint8_t('\n')) != head.end();
}

}  // namespace

bool hasSSH(phase1& p, const decode::Frame& f) {
  auto* s = p.find<sshState>();
  if (!s || s->conns.empty()) return false;
  const RecentDir& recent = p.recent(f);
  if (const bool* known = s->memo.find(recent)) return *known;
  const DirKey& k = p.key(f);
  bool has = s->conns.contains(k) || s->conns.contains(k.Reverse());
  s->memo.set(recent, has);
  return has;
}

void seeSSH(phase1& p, acc& a, uint64_t number, util::Time ts, std::span<const uint8_t> payload,
            const decode::Frame& f) {
  if (payload.empty()) return;
  auto& s = p.state<sshState>();
  const DirKey& k = p.key(f);
  bool fromA = true;
  auto it = s.conns.find(k);
  if (it == s.conns.end()) {
    it = s.conns.find(k.Reverse());
    fromA = false;
  }
  if (it == s.conns.end()) {
    if (payload.size() < 4 || util::asText(payload.first(4)) != "SSH-") return;
    if (s.conns.size() >= kMaxConns) {
      p.capped = true;
      return;
    }
    it = s.conns.try_emplace(k).first;
    s.memo.clear();
    fromA = true;
  }
  // The payload is normally the frame's own; its place in the segment
  // gives its sequence number.
  auto at = uintptr_t(payload.data()), start = uintptr_t(f.Payload.data());
  bool inFrame = at >= start && at - start < f.Payload.size();
  bool tcp = f.Proto == util::kProtoTCP && inFrame;
  uint32_t seq = tcp ? f.Seq + uint32_t(at - start) : 0;
  if (tcp && identificationLine(payload) && (fromA ? it->second.a : it->second.b).outside(seq)) {
    // The addresses and ports were used again by a later connection: the
    // record follows the later one, whose first speaker is side a.
    s.conns.erase(it);
    it = s.conns.try_emplace(k).first;
    s.memo.clear();
    fromA = true;
  }
  sshConn& c = it->second;
  if (c.nFrames < kMaxFrames) c.frames[c.nFrames++] = number;
  if (c.first.IsZero()) c.first = ts;
  c.last = ts;
  sshSide& side = fromA ? c.a : c.b;
  if (tcp)
    side.segment(seq, payload);
  else
    side.feed(payload);
}

void sshFindings(phase1& p, acc& a, findingSink& sink) {
  std::vector<model::Finding> out;  // one connection's
  auto* s = p.find<sshState>();
  if (!s) return;
  for (const auto& [keyText, entry] : byText(s->conns)) {
    const auto& [key, c] = *entry;
    std::string negotiated = negotiatedKex(c, key);
    model::Evidence ev;
    ev.Frames.assign(c.frames.begin(), c.frames.begin() + ptrdiff_t(c.nFrames));
    if (!c.first.IsZero()) {
      ev.First = util::RFC3339Nano(c.first);
      ev.Last = util::RFC3339Nano(c.last);
    }
    std::string vlan = key.VLANText();
    for (int which = 0; which < 2; which++) {
      const sshSide& side = which == 0 ? c.a : c.b;
      if (!side.have) continue;
      sideContext ctx;
      ctx.ip = a.book.IP(which == 0 ? key.Src() : key.Dst());
      ctx.subject.IP = ctx.ip;
      ctx.subject.VLAN = vlan;
      ctx.evidence = ev;
      if (side.banner.starts_with("SSH-1.")) {
        auto f = base(ctx, "crypto-ssh", "Critical");
        f.Values["banner"] = side.banner;
        f.Verdict = ctx.ip + " sent an SSH-1 banner (" + side.banner +
                    "). No RFC is cited for the SSH-1 banner in this build.";
        f.Filters = {"ssh.protocol"};
        out.push_back(std::move(f));
      }
      sshAlgs(out, ctx, negotiated, side);
      if (side.kexSeen) out.push_back(sshPQFinding(ctx, side.lists.kex));
    }
    sink.addAll(out);
  }
}

}  // namespace tarnwick::analyze
