// Cleartext services and SNMP: one "crypto-plaintext" finding per direction
// that shows a Telnet session, an FTP, IMAP or POP3 login, HTTP Basic
// authorization or an SNMPv1/v2c community.  Credential text is handed to
// the redaction book and never written into a finding.

#include <memory>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/flat_table.hpp"
#include "analyze/modules/cleartext/plain.hpp"
#include "analyze/modules/cleartext/snmp.hpp"
#include "analyze/phase1.hpp"
#include "util/netconst.hpp"

namespace tarnwick::analyze {

namespace {

using cleartext::plainProto;

// Directions followed and findings kept.  A capture with more cleartext
// directions than this is reported as truncated.
constexpr size_t kMaxPlainDirs = 100000;
constexpr size_t kMaxPlainHits = 100000;

constexpr uint8_t kPlainDone = 1;  // this direction gave its cleartext finding
constexpr uint8_t kStartTLS = 2;   // STARTTLS (or STLS) was sent in this direction
constexpr uint8_t kSNMPDone = 4;   // this direction gave its SNMP finding

struct plainDir {
  uint8_t flags = 0;
  // The unfinished last line of the previous segment, valid for the segment
  // that starts at nextSeq.
  uint32_t nextSeq = 0;
  cleartext::lineHead head;
};

// One reported direction, as much as its finding needs.  The placeholders
// are taken from the book when the hit is seen, so that their numbering
// follows the capture; the finding itself is built only if the document
// keeps it.
enum class hitKind : uint8_t { plain, snmpv1, snmpv2c };
struct plainHit {
  uint64_t frame = 0;
  util::Time ts;
  std::string ip, mac, vlan;
  hitKind kind = hitKind::plain;
  plainProto proto = plainProto::telnet;  // of a plain hit
  bool community = false;                 // of an SNMP hit: a community string was seen
  bool serverExcluded = false;
};

struct plainState : ModuleState {
  static constexpr Slot slot = Slot::plain;
  FlatMap<DirKey, plainDir> dirs;
  std::vector<plainHit> hits;
  // The records of the recent directions, null for none.  Records are only
  // added, for the frame's own direction, and never move.
  DirMemo<plainDir*> memo;
};

bool eitherPort(const decode::Frame& f, uint16_t port) { return f.SrcPort == port || f.DstPort == port; }

// The record of the frame's direction, or null.
plainDir* dirOf(phase1& p, plainState& s, const decode::Frame& f) {
  const RecentDir& recent = p.recent(f);
  if (plainDir* const* known = s.memo.find(recent)) return *known;
  plainDir* d = s.dirs.find(p.key(f));
  s.memo.set(recent, d);
  return d;
}

// The record of the frame's direction, created unless the table is full.
plainDir* dirFor(phase1& p, plainState& s, const decode::Frame& f) {
  if (plainDir* d = dirOf(p, s, f)) return d;
  if (s.dirs.size() >= kMaxPlainDirs) return nullptr;
  plainDir* d = &s.dirs.addNew(p.key(f), DirKey::Hash{}(p.key(f)))->second;
  s.memo.set(p.recent(f), d);
  return d;
}

// A hit from the frame, its placeholders taken from the book (address
// first, then MAC).  A hit past the cap still takes them, as its finding
// would have, so that the numbering does not depend on the cap.  Null when
// the hit list is full, which the run reports as truncated.
plainHit* keep(phase1& p, acc& a, plainState& s, const decode::Frame& f, uint64_t number, util::Time ts) {
  std::string ip = a.book.IP(f.SrcIP);
  std::string mac = f.SrcMAC.empty() ? std::string() : a.book.MAC(f.SrcMAC);
  if (s.hits.size() >= kMaxPlainHits) {
    p.capped = true;
    return nullptr;
  }
  plainHit& h = s.hits.emplace_back();
  h.frame = number;
  h.ts = ts;
  h.ip = std::move(ip);
  h.mac = std::move(mac);
  h.vlan = f.VLANKey();
  return &h;
}

// The parts every "crypto-plaintext" finding shares.
model::Finding plainFinding(const plainHit& h, std::string_view verdictTail) {
  model::Finding out;
  out.Module = "crypto";
  out.Type = "crypto-plaintext";
  out.Severity = "High";
  out.Confidence = "high";
  out.Subject.IP = h.ip;
  out.Subject.MAC = h.mac;
  out.Subject.VLAN = h.vlan;
  out.Verdict = out.Subject.IP + " " + std::string(verdictTail);
  out.Values["credentials_shown"] = false;
  out.Values["measured"] = std::vector<std::string>{"credentials_shown"};
  if (h.serverExcluded) out.Values["server_excluded"] = true;
  out.Evidence = model::Evidence{};
  out.Evidence->Frames = {h.frame};
  out.Evidence->First = util::RFC3339Nano(h.ts);
  return out;
}

model::Finding serviceFinding(const plainHit& h) {
  cleartext::plainCopy copy = cleartext::plainCopyFor(h.proto);
  model::Finding out =
      plainFinding(h, std::string(copy.headline) +
                          " No RFC is cited; this is legacy cleartext, not a numbered TLS or SSH requirement.");
  out.HowSpotted = copy.howSpotted;
  out.WhatToDo = copy.whatToDo;
  out.Limits = {std::string(copy.limit)};
  out.Values["protocol"] = std::string(cleartext::protoOf(copy.headline));
  out.Evidence->Last = out.Evidence->First;
  out.Filters = {std::string(cleartext::filterOf(copy.headline))};
  return out;
}

model::Finding snmpFinding(const plainHit& h) {
  std::string name = h.kind == hitKind::snmpv1 ? "SNMPv1" : "SNMPv2c";
  std::string tail, how, what, limit;
  if (h.community) {
    tail = "uses " + name +
           ". The community string was seen and is not copied into this report. No RFC is cited for SNMP versions "
           "in this build.";
    how = "An " + name + " community string was readable. The string is not copied into this report.";
    what = "Move this host to SNMPv3 and rotate the community string if the capture left the machine.";
    limit =
        "One capture point. The community string is not copied into this report. SNMPv3 is not flagged by this "
        "check.";
  } else {
    tail = name +
           " in use (cleartext). No community string was in this packet. No RFC is cited for SNMP versions in this "
           "build.";
    how = name + " was in use. No community string was in this packet.";
    what =
        "SNMP in the clear can expose a community string. Prefer SNMPv3. This finding is not a captured community "
        "string.";
    limit = "One capture point. No community string was in this packet. SNMPv3 is not flagged by this check.";
  }
  model::Finding out = plainFinding(h, tail);
  out.HowSpotted = std::move(how);
  out.WhatToDo = std::move(what);
  out.Limits = {std::move(limit)};
  out.Values["protocol"] = h.kind == hitKind::snmpv1 ? "snmpv1" : "snmpv2c";
  out.Filters = {"snmp"};
  return out;
}

}  // namespace

void seePlain(phase1& p, acc& a, uint64_t number, util::Time ts, std::span<const uint8_t> payload,
              const decode::Frame& f) {
  if (payload.empty()) return;
  auto& s = p.state<plainState>();
  plainDir* d = dirOf(p, s, f);
  if (d && (d->flags & kPlainDone)) return;
  std::string_view head = d && d->head.size > 0 && d->nextSeq == f.Seq ? d->head.text() : std::string_view{};

  // Commands travel on the control connection (21).  Port 20 is the server
  // end of active-mode data connections, whose files may well hold lines
  // such as "user nobody" or "pass in on em0".
  bool ftpPorts = eitherPort(f, util::kPortFTP);
  bool pop3Port = eitherPort(f, util::kPortPOP3);
  std::optional<plainProto> proto;
  bool upgrade = false;
  size_t lastBreak = std::string_view::npos;
  if (cleartext::telnetLead(payload) || (eitherPort(f, util::kPortTelnet) && cleartext::telnetPair(payload))) {
    proto = plainProto::telnet;
  } else {
    cleartext::lineFacts lines;
    cleartext::readLines(head, payload, f.DstPort == util::kPortIMAP, lines, lastBreak);
    upgrade = lines.starttls || (pop3Port && lines.stls);
    if (ftpPorts && (lines.user || lines.pass))
      proto = plainProto::ftp;
    else if (lines.basic)
      proto = plainProto::httpBasic;
    // Towards an IMAP server any LOGIN command line counts.  Elsewhere only
    // a payload that is one LOGIN command, sent towards the lower port as a
    // client sends it to a service: a server's segments carry text (FETCH
    // replies, a web page's body sent apart from its header) in which a
    // lone line such as "Please login to continue" is no command.
    else if ((f.DstPort == util::kPortIMAP ? lines.login : (lines.loneLogin && f.SrcPort > f.DstPort)) && !pop3Port &&
             !upgrade)
      proto = plainProto::imap;
    // Only a client sends USER; a server's lines are replies and the mail
    // it hands out, where "User ID: ..." is just text.
    else if (f.DstPort == util::kPortPOP3 && lines.user && !upgrade)
      proto = plainProto::pop3;
  }

  if (proto == plainProto::httpBasic)
    cleartext::noteBasic(a.book, head, payload);
  else if (proto && proto != plainProto::telnet)
    cleartext::noteLineSecret(a.book, head, payload);

  cleartext::lineHead next;
  if (!proto) next = cleartext::nextHead(head, payload, lastBreak);
  if (!d) {
    if (!proto && !upgrade && next.size == 0) return;
    d = dirFor(p, s, f);
    if (!d) {
      // The finding or the upgrade this segment shows is lost to the cap.
      if (proto || upgrade) p.capped = true;
      return;
    }
  }
  d->head = next;
  d->nextSeq = f.Seq + uint32_t(payload.size());
  if (!proto) {
    if (upgrade) d->flags |= kStartTLS;
    return;
  }
  // A mail login after the upgrade went over TLS, whatever this segment
  // looks like.
  if ((proto == plainProto::imap || proto == plainProto::pop3) && (d->flags & kStartTLS)) return;
  d->flags |= kPlainDone;

  plainHit* h = keep(p, a, s, f, number, ts);
  if (!h) return;
  h->proto = *proto;
  h->serverExcluded = !cleartext::serverPort(*proto, f.DstPort) && cleartext::serverPort(*proto, f.SrcPort);
}

void seeSNMP(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f) {
  auto payload = f.Payload;
  // Nearly every datagram stops here.
  if (payload.size() < 7 || payload[0] != 0x30) return;
  cleartext::snmpMessage m = cleartext::readSNMP(payload);
  if (!m.header || m.version > 1) return;
  // Away from the SNMP ports a BER sequence that starts with a small
  // INTEGER is common enough: there only a whole message counts.
  bool snmpPort = eitherPort(f, util::kPortSNMP) || eitherPort(f, util::kPortSNMPTrap);
  if (!snmpPort && !m.whole) return;
  // A message cut inside its community cannot say whether it had one.
  if (m.cut && !m.hasCommunity) return;
  std::string_view community = util::asText(m.community);
  // Every community goes to the book, also in a direction already reported.
  if (!community.empty()) a.book.NoteSecret(community);

  auto& s = p.state<plainState>();
  plainDir* d = dirFor(p, s, f);
  if (!d) {
    p.capped = true;
    return;
  }
  if (d->flags & kSNMPDone) return;
  d->flags |= kSNMPDone;

  plainHit* h = keep(p, a, s, f, number, ts);
  if (!h) return;
  h->kind = m.version == 0 ? hitKind::snmpv1 : hitKind::snmpv2c;
  h->community = !community.empty();
  h->serverExcluded = f.DstPort != util::kPortSNMP && f.SrcPort == util::kPortSNMP;
}

findingBatch plainFindings(phase1& p, acc& a) {
  (void)a;
  // Called once, at the end of the run: the hits move into the batch.
  findingBatch out;
  out.module = "crypto";
  out.severity = "High";
  plainState* s = p.find<plainState>();
  if (!s || s->hits.empty()) return out;
  auto hits = std::make_shared<const std::vector<plainHit>>(std::move(s->hits));
  out.count = hits->size();
  out.build = [hits](size_t i) {
    const plainHit& h = (*hits)[i];
    return h.kind == hitKind::plain ? serviceFinding(h) : snmpFinding(h);
  };
  return out;
}

}  // namespace tarnwick::analyze
