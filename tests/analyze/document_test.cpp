/*
 * Checks how an analysis becomes a document: findings are ordered and numbered, cut to a limit,
 * tallied and scored, then assembled with the summary, VLAN, vantage and talker sections and
 * scrubbed of secrets. Many tests write small captures in memory and send them through Run or
 * runPass, while others hand made-up findings straight to the ordering and assembly functions.
 * Order matters throughout: numbers are given after sorting, and the score is taken after
 * severities are canonicalised and the list is cut. The later tests compare keepFindings, which
 * builds batched findings on demand, with plainer routes that build them all first.
 */
#include "analyze/document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "analyze/engine.hpp"
#include "analyze/explain.hpp"
#include "fmt/format.h"
#include "memory_captures.hpp"
#include "model/json.hpp"
#include "support/capture_writer.hpp"
#include "support/packet_builder.hpp"
#include "support/session_builder.hpp"
#include "support/tls_builder.hpp"
#include "util/io.hpp"
#include "util/version.hpp"

namespace tarnwick::analyze {
namespace {

using testing::Eth;
using testing::PacketBuilder;
using testing::PcapOptions;
using testing::PcapWriter;

// 2023-11-14T22:13:20Z, the text that the summary test expects for the first packet.
const util::Time kT0 = util::Time::Unix(1700000000);

// Options that read the named in-memory captures, in the order given.  Only
// the always-on modules run, so that findings and placeholders come from
// the assembly alone.
Options memoryRun(std::vector<std::pair<std::string, std::string>> files) {
  // The files are moved on into the options, so the caller's strings need not outlive this call.
  Options o = memoryCaptures(std::move(files));
  o.Modules = {"core"};
  return o;
}

// One pcap of the frames, a millisecond apart.
std::string pcapOf(const std::vector<PacketBuilder>& frames, PcapOptions po = {}) {
  PcapWriter w(po);
  // Frame i is stamped i milliseconds after kT0, which keeps timestamps rising in the order of the
  // list.
  for (size_t i = 0; i < frames.size(); i++) w.Add(kT0.Add(std::chrono::milliseconds(i)), frames[i].Build());
  return w.Bytes();
}

// A failed run is reported as a test failure and gives an empty document, so the caller carries
// on. Tests that index into a list therefore assert its size first.
model::Document run(const Options& o) {
  auto d = Run(o);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message);
  return d ? *d : model::Document{};
}

// With the ID left empty, orderFindings assigns one. The severity is stored as written, so that
// odd spellings reach the code under test unchanged.
model::Finding finding(std::string module, std::string severity, std::string id = "", std::string type = "") {
  model::Finding f;
  f.ID = std::move(id);
  f.Module = std::move(module);
  f.Type = std::move(type);
  f.Severity = std::move(severity);
  f.Confidence = "high";
  return f;
}

// Shows an expected order as a plain list of IDs, which also makes a failed comparison readable.
std::vector<std::string> ids(const std::vector<model::Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.ID);
  return out;
}

// Ties the explanation table to a fixed list of finding types. A new type needs an entry in both,
// and both of its texts must be filled in.
TEST(Explain, CoversEveryFindingTypeOnce) {
  const std::set<std::string> types = {
      "secret-present", "vlan-stripped", "vlan-priority", "vlan-same-mac", "vlan-hop", "vlan-dtp",
      "vlan-native-mismatch", "vlan-dhcp", "crypto-plaintext", "crypto-tls-version", "crypto-tls-suite",
      "crypto-tls-kex", "crypto-tls-cert", "crypto-ech", "crypto-tls13-hidden", "crypto-resumed", "crypto-ssh",
      "crypto-ssh-pq", "tcp-retransmission", "tcp-fast-retransmit", "tcp-dup-ack", "tcp-zero-window", "tcp-reset",
      "tcp-out-of-order", "tcp-handshake", "gaps-sequence", "gaps-reorder", "gaps-duplicate", "gaps-timing",
      "jitter-rtp", "quic-version-negotiation", "quic-retry", "quic-no-reply", "health-injected-rst",
      "health-idle-timeout", "health-spurious-retransmit", "health-loss", "health-recur-gap",
      "health-window-limited", "health-no-wscale", "health-wscale-stripped", "health-one-direction",
      "health-ack-unseen", "capture-bad-synack", "capture-checksum-offload", "capture-fcs",
      "capture-unknown-service", "capture-rtp-same-timestamp", "gaming-disconnect", "gaming-latency", "gaming-loss",
      "compare-missing", "compare-delay", "compare-ttl"};
  // A set drops repeats silently, so the size check catches a type typed twice in the list above.
  ASSERT_EQ(types.size(), 54u);
  std::set<std::string> seen;
  for (const auto& e : explanations()) {
    // The insertion fails for a type already seen, which would mean two entries compete for one
    // lookup.
    EXPECT_TRUE(seen.insert(std::string(e.type)).second) << "twice: " << e.type;
    EXPECT_FALSE(e.howSpotted.empty()) << e.type;
    EXPECT_FALSE(e.whatToDo.empty()) << e.type;
    const explanation* found = explain(e.type);
    ASSERT_NE(found, nullptr) << e.type;
    EXPECT_EQ(found->howSpotted, e.howSpotted);
  }
  // Comparing whole sets finds a missing type as well as an unexpected one.
  EXPECT_EQ(seen, types);
  // Unknown and empty types give a null pointer, so callers must test the result before they read
  // it.
  EXPECT_EQ(explain("tcp-nonsense"), nullptr);
  EXPECT_EQ(explain(""), nullptr);
}

// Severities rank without regard to case, and "severe" and the empty text share the lowest level,
// below Info. Within a level the IDs compare as text, so "x-0" comes before its extension "x-00".
TEST(OrderFindings, MostSevereFirstThenByID) {
  std::vector<model::Finding> fs = {
      finding("x", "Low", "x-b"),    finding("x", "critical", "x-z"), finding("x", "High", "x-b"),
      finding("x", "High", "x-a"),   finding("x", "severe", "x-0"),  finding("x", "", "x-00"),
      finding("x", "Info", "x-i"),
  };
  orderFindings(fs);
  EXPECT_EQ(ids(fs), (std::vector<std::string>{"x-z", "x-a", "x-b", "x-b", "x-i", "x-0", "x-00"}));
  // Sorting must leave the spelling alone.
  EXPECT_EQ(fs[0].Severity, "critical");  // canonicalised by the tally, not here
  EXPECT_EQ(fs[2].Severity, "High");
  EXPECT_EQ(fs[3].Severity, "Low");
}

// Equal level and equal ID leave nothing to compare, so the sort has to be stable for the output
// to be repeatable.
TEST(OrderFindings, EqualIDsKeepCollectionOrder) {
  std::vector<model::Finding> fs = {finding("a", "High", "same"), finding("b", "High", "same"),
                                    finding("c", "High", "same")};
  orderFindings(fs);
  EXPECT_EQ(fs[0].Module, "a");
  EXPECT_EQ(fs[1].Module, "b");
  EXPECT_EQ(fs[2].Module, "c");
}

// Numbers follow the sorted order, not the order of arrival. The High tcp finding arrives third
// and becomes tcp-0001, the Medium one tcp-0002, and the Low one, first to arrive, tcp-0003.
TEST(OrderFindings, NumbersPerModuleInSortedOrder) {
  std::vector<model::Finding> fs = {
      finding("tcp", "Low"),          finding("health", "Medium"), finding("tcp", "High"),
      finding("vlan", "High", "vlan-0001"), finding("health", "Low"),    finding("tcp", "Medium"),
      finding("", "Info"),
  };
  // The verdicts identify the records, since the IDs are assigned during the call.
  fs[0].Verdict = "tcp low";
  fs[2].Verdict = "tcp high";
  fs[5].Verdict = "tcp medium";
  orderFindings(fs);
  // Unnumbered findings sort before numbered ones of the same level (the
  // empty ID is the lowest), and a kept ID does not advance any counter.
  EXPECT_EQ(ids(fs), (std::vector<std::string>{"tcp-0001", "vlan-0001", "health-0001", "tcp-0002", "tcp-0003",
                                               "health-0002", "tarnwick-0001"}));
  EXPECT_EQ(fs[0].Verdict, "tcp high");
  EXPECT_EQ(fs[3].Verdict, "tcp medium");
  EXPECT_EQ(fs[4].Verdict, "tcp low");
}

// Four digits are a minimum width. Equal severities and empty IDs keep the 10000 findings in
// place, so index i receives number i + 1.
TEST(OrderFindings, CounterWidensPastFourDigits) {
  std::vector<model::Finding> fs(10000, finding("udp", "Low"));
  orderFindings(fs);
  EXPECT_EQ(fs[0].ID, "udp-0001");
  EXPECT_EQ(fs[9998].ID, "udp-9999");
  EXPECT_EQ(fs[9999].ID, "udp-10000");
}

// The tally changes the findings in place as well as returning counts. It fills in explanation
// texts that are empty, and rewrites known severities in their canonical form.
TEST(Tally, FillsExplanationsCanonicalisesAndCounts) {
  std::vector<model::Finding> fs = {
      finding("tcp", "medium", "tcp-0001", "tcp-zero-window"),
      finding("tcp", "Medium", "tcp-0002", "tcp-zero-window"),
      finding("custom", " low ", "custom-0001"),
      finding("x", "odd", "x-0001", "x-unknown-type"),
  };
  // Text set by a module must survive, so one field is preset on each of two findings. The other
  // field of the same finding is still open to be filled.
  fs[1].WhatToDo = "Own advice.";
  fs[3].HowSpotted = "Module text.";
  findingTally t = tallyFindings(fs);

  const explanation* zw = explain("tcp-zero-window");
  ASSERT_NE(zw, nullptr);
  EXPECT_EQ(fs[0].HowSpotted, "A TCP acknowledgment advertised a window of zero.");
  EXPECT_EQ(fs[0].WhatToDo, "The receiver is not reading. Check the application before you blame the network.");
  EXPECT_EQ(fs[1].HowSpotted, zw->howSpotted);
  EXPECT_EQ(fs[1].WhatToDo, "Own advice.");
  // No type means no explanation to look up, so the text stays empty.
  EXPECT_TRUE(fs[2].HowSpotted.empty());
  EXPECT_EQ(fs[3].HowSpotted, "Module text.");
  EXPECT_TRUE(fs[3].WhatToDo.empty());

  EXPECT_EQ(fs[0].Severity, "Medium");
  // " low " had blanks around it, so canonicalising trims as well as fixing the case.
  EXPECT_EQ(fs[2].Severity, "Low");
  // An unknown severity is kept as written instead of being mapped to a known level.
  EXPECT_EQ(fs[3].Severity, "odd");

  // The finding without a type is counted under its module, "custom".
  EXPECT_EQ(t.findingCounts,
            (std::map<std::string, int64_t>{{"tcp-zero-window", 2}, {"custom", 1}, {"x-unknown-type", 1}}));
  // "medium" and "Medium" land in one bucket of 2, which works only if the severity is
  // canonicalised before it is counted.
  EXPECT_EQ(t.severityCounts, (std::map<std::string, int64_t>{{"Medium", 2}, {"Low", 1}, {"odd", 1}}));
}

// One finding per severity level, returned ordered and numbered: crypto-0001, health-0001, then
// tcp-0001 to tcp-0003 for Medium, Low and Info. Three types belong to tcp, so a cut at two leaves
// no tcp finding.
std::vector<model::Finding> fiveFindings() {
  std::vector<model::Finding> fs = {
      finding("tcp", "Low", "", "tcp-dup-ack"),   finding("tcp", "medium", "", "tcp-zero-window"),
      finding("health", "High", "", "health-injected-rst"), finding("tcp", "Info", "", "tcp-reset"),
      finding("crypto", "critical", "", "crypto-ssh"),
  };
  orderFindings(fs);
  return fs;
}

// The counts must describe the list that the reader sees. With a limit of 2 the three tcp findings
// vanish from both count maps, and the truncated flag tells that something was left out.
TEST(Assemble, CapKeepsTheMostSevereAndCountsOnlyThem) {
  Options o;
  o.MaxFindings = 2;
  acc a(o);
  model::Document d = assemble(a, fiveFindings(), {});
  ASSERT_EQ(d.Findings.size(), 2u);
  EXPECT_EQ(d.Findings[0].ID, "crypto-0001");
  // Given as "critical", so assembly has canonicalised the severity after the ordering.
  EXPECT_EQ(d.Findings[0].Severity, "Critical");
  EXPECT_EQ(d.Findings[1].ID, "health-0001");
  EXPECT_TRUE(d.Truncated);
  EXPECT_EQ(d.FindingCounts, (std::map<std::string, int64_t>{{"crypto-ssh", 1}, {"health-injected-rst", 1}}));
  EXPECT_EQ(d.SeverityCounts, (std::map<std::string, int64_t>{{"Critical", 1}, {"High", 1}}));
  // The score covers the kept findings only: 25 + 15.
  EXPECT_EQ(d.Health.Score, 60);
}

TEST(Assemble, NoCapWhenTheListFits) {
  // A limit equal to the length cuts nothing, and zero or a negative number means no limit.
  for (int max : {5, 200, 0, -3}) {
    Options o;
    o.MaxFindings = max;
    acc a(o);
    model::Document d = assemble(a, fiveFindings(), {});
    EXPECT_EQ(d.Findings.size(), 5u) << max;
    EXPECT_FALSE(d.Truncated) << max;
    // at throws if the level is missing, so this also proves that the lower-case "medium" was
    // canonicalised.
    EXPECT_EQ(d.SeverityCounts->at("Medium"), 1) << max;
  }
}

// The flag has a second cause: a flow table that reached its cap also makes the document
// incomplete, even with no findings.
TEST(Assemble, CappedFlowTableMarksTruncated) {
  acc a(Options{});
  a.flowsCapped = true;
  model::Document d = assemble(a, {}, {});
  EXPECT_TRUE(d.Truncated);
  // The map is present but empty. The JSON test below relies on this difference from an absent
  // value.
  ASSERT_TRUE(d.FindingCounts.has_value());
  EXPECT_TRUE(d.FindingCounts->empty());
}

TEST(Assemble, HealthScoresCanonicalSeverities) {
  // Written "medium" by the module: it costs 8 only because the tally
  // canonicalises before the score is taken.
  acc a(Options{});
  model::Document d = assemble(a, {finding("tcp", "medium", "tcp-0001", "tcp-zero-window")}, {});
  // 100 - 8 for a single Medium finding.
  EXPECT_EQ(d.Health.Score, 92);
  EXPECT_EQ(d.Findings[0].Severity, "Medium");
  // Without gaming findings in the input the gaming section is absent, not empty.
  EXPECT_FALSE(d.Gaming.has_value());
}

// The JSON leaves out an empty findings list but still writes both count maps, so a reader can
// tell zero findings from missing counts. With nothing to deduct, the score is 100.
TEST(Assemble, EmptyDocumentJSON) {
  acc a(Options{});
  std::string json = model::DocumentJSON(assemble(a, {}, {}), true);
  EXPECT_EQ(json.find("\"findings\""), std::string::npos);
  EXPECT_NE(json.find("\"finding_counts\": {}"), std::string::npos);
  EXPECT_NE(json.find("\"severity_counts\": {}"), std::string::npos);
  EXPECT_NE(json.find("\"score\": 100"), std::string::npos);
}

// Age is counted in whole days, and the notice starts at 120. 119 days and 23 hours still count as
// 119, and 400 days and 5 hours are reported as 400.
TEST(Rules, StaleAfter119Days) {
  Pack p;
  p.Created = util::Time::Unix(1700000000);
  auto at = [&](std::chrono::hours h) { return staleOf(p, p.Created.Add(h)); };
  EXPECT_EQ(at(std::chrono::hours(120 * 24)), "Rules are 120 days old; run tarnwick rules update.");
  EXPECT_EQ(at(std::chrono::hours(119 * 24)), "");
  EXPECT_EQ(at(std::chrono::hours(119 * 24 + 23)), "");
  EXPECT_EQ(at(std::chrono::hours(400 * 24 + 5)), "Rules are 400 days old; run tarnwick rules update.");
  // A clock set before the pack's creation gives a negative age, which must not be reported as
  // stale.
  EXPECT_EQ(at(-std::chrono::hours(200 * 24)), "");
  // An unset creation time or an unset current time makes the age meaningless, so neither gives a
  // notice.
  EXPECT_EQ(staleOf(Pack{}, p.Created.Add(std::chrono::hours(1000 * 24))), "");
  EXPECT_EQ(staleOf(p, util::Time{}), "");
}

TEST(Rules, BlockFromThePackAndNotice) {
  Options o;
  // 130 days after the pack was created, so the stale text must appear along with the notice.
  o.Now = util::Time::Unix(1700000000).Add(std::chrono::hours(24 * 130));
  o.Rules.Version = "2024.05.1";
  o.Rules.Created = util::Time::Unix(1700000000);
  // The block shows this text as it stands in Updated, while the age is worked out from Created.
  o.Rules.CreatedText = "2023-11-14";
  o.RulesNotice = "Rule pack updated.";
  acc a(o);
  model::RulesInfo r = rulesInfo(a);
  EXPECT_EQ(r.Version, "2024.05.1");
  EXPECT_EQ(r.Updated, "2023-11-14");
  EXPECT_EQ(r.Stale, "Rules are 130 days old; run tarnwick rules update.");
  EXPECT_EQ(r.Notice, "Rule pack updated.");

  acc none(Options{});
  // Without a pack the version reads "none" and the other three fields stay empty.
  EXPECT_EQ(rulesInfo(none), (model::RulesInfo{"none", "", "", ""}));
}

// On the wire this is 14 bytes of Ethernet, 20 of IPv4 and 20 of TCP plus the payload, so its IP
// length is payload + 40.
PacketBuilder tcpFrame(size_t payload) {
  return Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 443).Zeros(payload);
}
// As above but with the 8-byte UDP header, so the IP length is payload + 28. Both helpers share
// one address pair, so the tests see a single sending host.
PacketBuilder udpFrame(size_t payload) {
  return Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(40000, 5004).Zeros(payload);
}

// Frames cut to the snapshot length, as a capture with that snaplen holds them.
std::string snappedPcap(const std::vector<PacketBuilder>& frames, uint32_t snap) {
  PcapWriter w({.snaplen = snap});
  for (size_t i = 0; i < frames.size(); i++) {
    auto b = frames[i].Build();
    // The length must be taken before the cut. A record counts as truncated because its original
    // length exceeds the bytes stored.
    int64_t orig = int64_t(b.size());
    if (b.size() > snap) b.resize(snap);
    // A second apart, so the summary's first and last times differ visibly at whole-second
    // precision.
    w.Add(kT0.Add(std::chrono::seconds(i)), b, orig);
  }
  return w.Bytes();
}

// A 10-byte payload makes a 64-byte frame, which fits in 96 bytes. A 200-byte payload makes 254
// bytes and is cut. Half of the ten frames are therefore truncated, and as they are all TCP, just
// the two TCP-related checks are limited.
TEST(Summary, TruncationNoteAndLimitedChecks) {
  std::vector<PacketBuilder> frames;
  for (int i = 0; i < 5; i++) frames.push_back(tcpFrame(10));
  for (int i = 0; i < 5; i++) frames.push_back(tcpFrame(200));
  model::Document d = run(memoryRun({{"a.pcap", snappedPcap(frames, 96)}}));
  const model::Summary& s = d.Summary;
  EXPECT_EQ(s.Packets, 10u);
  EXPECT_EQ(s.TruncatedPkts, 5u);
  EXPECT_EQ(s.Snaplen, 96);
  EXPECT_DOUBLE_EQ(s.TruncatedShare, 0.5);
  EXPECT_EQ(s.TruncationNote,
            "Capture truncated: snaplen 96, 5 packets of 10 packets cut (50%). Recapture with -s 0 or a larger "
            "snaplen.");
  EXPECT_EQ(s.LimitedChecks, (std::vector<std::string>{"TLS certificate checks", "TCP payload length"}));
  EXPECT_EQ(s.First, "2023-11-14T22:13:20Z");
  // Ten frames one second apart span nine seconds.
  EXPECT_EQ(s.Last, "2023-11-14T22:13:29Z");
  EXPECT_EQ(s.Files, (std::vector<std::string>{"a.pcap"}));
  EXPECT_FALSE(s.Format.empty());
  EXPECT_EQ(s.FormatNote, "Packet contents are always network byte order.");
}

// Covers the singular "1 packet" in both places of the note. The cut frame is UDP, so the RTP
// check alone is listed.
TEST(Summary, OneCutPacketOfOne) {
  model::Document d = run(memoryRun({{"u.pcap", snappedPcap({udpFrame(300)}, 128)}}));
  EXPECT_EQ(d.Summary.TruncationNote,
            "Capture truncated: snaplen 128, 1 packet of 1 packet cut (100%). Recapture with -s 0 or a larger "
            "snaplen.");
  EXPECT_DOUBLE_EQ(d.Summary.TruncatedShare, 1.0);
  EXPECT_EQ(d.Summary.LimitedChecks, (std::vector<std::string>{"RTP sequence and jitter"}));
}

TEST(Summary, PercentRoundsAndChecksKeepTheirOrder) {
  // 1 of 3 cut is 33%; a cut TCP and a cut UDP frame give all three checks.
  model::Document one = run(memoryRun({{"a.pcap", snappedPcap({tcpFrame(300), tcpFrame(1), tcpFrame(1)}, 100)}}));
  EXPECT_NE(one.Summary.TruncationNote.find("1 packet of 3 packets cut (33%)"), std::string::npos)
      << one.Summary.TruncationNote;
  // 2 of 3 is 66.7%, so the share is rounded, not cut off, to reach 67%. The UDP frame comes
  // first, yet the TCP checks are still listed first.
  model::Document both = run(memoryRun({{"a.pcap", snappedPcap({udpFrame(300), tcpFrame(300), tcpFrame(1)}, 100)}}));
  EXPECT_NE(both.Summary.TruncationNote.find("2 packets of 3 packets cut (67%)"), std::string::npos)
      << both.Summary.TruncationNote;
  EXPECT_EQ(both.Summary.LimitedChecks,
            (std::vector<std::string>{"TLS certificate checks", "TCP payload length", "RTP sequence and jitter"}));
}

// Truncation fields appear only when something was cut. Two files are read so that the merging of
// names, formats, flows and hosts is covered too.
TEST(Summary, WholeCaptureHasNoTruncationFields) {
  model::Document d = run(memoryRun({{"a.pcap", pcapOf({tcpFrame(10), udpFrame(10)})}, {"b.pcap", pcapOf({tcpFrame(5)})}}));
  const model::Summary& s = d.Summary;
  EXPECT_EQ(s.Packets, 3u);
  // 40 + 10 for the first TCP frame, 28 + 10 for UDP and 40 + 5 for the second file's frame. The
  // Ethernet header is not counted.
  EXPECT_EQ(s.Bytes, 50u + 38u + 45u);  // IP lengths
  EXPECT_EQ(s.TruncatedPkts, 0u);
  EXPECT_EQ(s.TruncatedShare, 0);
  EXPECT_TRUE(s.TruncationNote.empty());
  EXPECT_TRUE(s.LimitedChecks.empty());
  EXPECT_EQ(s.Files, (std::vector<std::string>{"a.pcap", "b.pcap"}));
  // The separator shows that a format description was joined from both files.
  EXPECT_EQ(s.Format.find("; ") != std::string::npos, true) << s.Format;
  EXPECT_EQ(s.Protocols, (std::map<std::string, uint64_t>{{"tcp", 2}, {"udp", 1}}));
  EXPECT_EQ(s.LinkTypes, (std::map<std::string, uint64_t>{{"ethernet", 3}}));
  EXPECT_EQ(s.UntaggedFrames, 3u);
  // The TCP frames of both files have the same addresses and ports and make one flow. The UDP
  // frame is the other.
  EXPECT_EQ(s.Flows, 2);
  EXPECT_EQ(s.Hosts, 1);
  std::string json = model::DocumentJSON(d, true);
  // A zero share is left out of the JSON, while a zero count of tagged frames is still written.
  EXPECT_EQ(json.find("truncated_share"), std::string::npos);
  EXPECT_NE(json.find("\"tagged_frames\": 0"), std::string::npos);
}

// Frames are grouped by their VLAN label. A priority tag has the label "0" and its own kind, and
// stacked tags join as "100/200". Bytes are IP lengths, except that the non-IP frame counts its
// whole 42 bytes.
TEST(VLANStats, GroupsHostsAndFlowsByLabel) {
  const std::string macA = "02:00:00:00:00:0a", macB = "02:00:00:00:00:0b";
  auto a = Eth().Src(macA);
  auto b = Eth().Src(macB);
  // The builders a and b are reused for several frames, which works because a builder call returns
  // a new builder and leaves the old one as it was.
  std::vector<PacketBuilder> frames = {
      a.IPv4("10.0.0.1", "10.0.0.2").UDP(1000, 2000).Zeros(10),        // untagged, 38 bytes
      a.IPv4("10.0.0.1", "10.0.0.2").UDP(1000, 2000).Zeros(10),        // same flow
      b.IPv4("10.0.0.2", "10.0.0.1").UDP(2000, 1000).Zeros(2),         // 30 bytes, same flow
      a.EtherType(0x0806).Zeros(28),                                   // MAC-only host, 42 bytes
      a.VLAN(100).IPv4("10.0.1.1", "10.0.1.2").UDP(1, 2).Zeros(0),     // 28 bytes
      a.VLAN(100).IPv4("10.0.1.1", "10.0.1.2").TCP(1, 2),              // 40 bytes, second flow
      a.VLAN(0).IPv4("10.0.2.1", "10.0.2.2").UDP(1, 2).Zeros(2),       // priority tag, 30 bytes
      a.QinQ(100).VLAN(200).IPv4("10.0.3.1", "10.0.3.2").UDP(1, 2),    // 28 bytes
  };
  Options o = memoryRun({{"v.pcap", pcapOf(frames)}});
  model::Document d = run(o);
  ASSERT_EQ(d.VLANs.size(), 4u);
  // Builds a whole expected record, so a field that is not set here must hold its default in the
  // result as well.
  auto stat = [](std::string vlan, std::string tagged, uint64_t packets, uint64_t bytes, int64_t hosts,
                 int64_t flows) {
    model::VLANStat s;
    s.VLAN = std::move(vlan);
    s.Tagged = std::move(tagged);
    s.Packets = packets;
    s.Bytes = bytes;
    s.Hosts = hosts;
    s.Flows = flows;
    return s;
  };
  // The labels come out in text order, so "untagged" follows the numeric ones.
  EXPECT_EQ(d.VLANs[0], stat("0", "priority-tagged", 1, 30, 1, 1));
  // 28 bytes of UDP and 40 of TCP make 68. Both come from one host, but the protocols differ and
  // so make two flows.
  EXPECT_EQ(d.VLANs[1], stat("100", "tagged", 2, 68, 1, 2));
  EXPECT_EQ(d.VLANs[2], stat("100/200", "tagged", 1, 28, 1, 1));
  // Both directions of the UDP exchange are one flow, and the non-IP frame accounts for the
  // second. The hosts are the two addresses plus the sender known only by its MAC.
  EXPECT_EQ(d.VLANs[3], stat("untagged", "untagged", 4, 38 + 38 + 30 + 42, 3, 2));
}

// n frames from each MAC, private addresses, untagged unless vlan is set.
std::vector<PacketBuilder> fromMACs(const std::vector<int>& counts, uint16_t vlan = 0) {
  std::vector<PacketBuilder> frames;
  for (size_t m = 0; m < counts.size(); m++) {
    // The index is appended as a decimal digit, so the list may hold at most ten MACs before the
    // last address byte becomes too long.
    std::string mac = "02:00:00:00:01:0" + std::to_string(m);
    std::string ip = "192.168.1." + std::to_string(m + 1);
    auto base = Eth().Src(mac);
    // The tag has to go on before the IPv4 layer, as layers are added from the outside in.
    if (vlan) base = base.VLAN(vlan);
    for (int i = 0; i < counts[m]; i++) frames.push_back(base.IPv4(ip, "192.168.1.200").UDP(5000, 6000).Zeros(4));
  }
  return frames;
}

model::Vantage vantageOf(const std::string& pcap) { return run(memoryRun({{"c.pcap", pcap}})).Vantage; }

// Each spoiled WAN case changes one thing about a capture that passes, so a failure points to a
// single rule. Only the first signal is compared; the next test checks the full list for a WAN
// capture.
TEST(Vantage, KindsBySignal) {
  struct vantageCase {
    const char* name;
    std::string pcap;
    std::string kind;
    std::string signal;
  };
  // Each source its own MAC, and too few frames for "host": what is left
  // when a WAN signal fails is "unknown" (or "mirror" with four MACs).
  std::vector<PacketBuilder> wan;
  // One public source with three TTL values, the smallest number in these cases that counts as
  // several.
  for (uint8_t ttl : {50, 60, 70})
    wan.push_back(Eth().Src("02:00:00:00:03:01").IPv4("198.51.100.7", "203.0.113.9").TTL(ttl).TCP(443, 50000));
  // The second MAC holds the busier one to 3 of 4 frames, or 75%, below the 80% that "host" needs.
  wan.push_back(Eth().Src("02:00:00:00:03:02").IPv4("203.0.113.9", "198.51.100.7").TTL(64).TCP(50000, 443));
  std::vector<PacketBuilder> wanWithARP = wan;
  // 0x0806 is the EtherType of ARP, which belongs to a local network and so rules out the WAN
  // side.
  wanWithARP.push_back(Eth().Src("02:00:00:00:03:03").EtherType(0x0806).Zeros(28));
  std::vector<PacketBuilder> wanWithPrivate = wan;
  wanWithPrivate.push_back(Eth().Src("02:00:00:00:03:03").IPv4("10.1.1.1", "203.0.113.9").TCP(1, 2));
  std::vector<PacketBuilder> wanWithDHCP = wan;
  // Ports 68 to 67 mark a DHCP client's request. The source address is one already used, so the
  // number of public sources stays at two.
  wanWithDHCP.push_back(Eth().Src("02:00:00:00:03:03").IPv4("198.51.100.7", "203.0.113.9").UDP(68, 67).Zeros(8));
  std::vector<PacketBuilder> wanTagged;
  for (const auto& f : wan) wanTagged.push_back(f);
  // Replaces the first frame but keeps its TTL of 50, so the tag is the one signal that changes
  // the verdict.
  wanTagged[0] = Eth().Src("02:00:00:00:03:01").VLAN(5).IPv4("198.51.100.7", "203.0.113.9").TTL(50).TCP(1, 2);
  // Leaves the TTLs 50 and 60 from a single MAC. Two frames are also too few for "host", so the
  // result is "unknown".
  std::vector<PacketBuilder> wanTwoTTLs(wan.begin(), wan.begin() + 2);
  // Adds two sources to the two in wan, which makes four public addresses and four MACs.
  std::vector<PacketBuilder> fourPublic = wan;
  fourPublic.push_back(Eth().Src("02:00:00:00:03:03").IPv4("192.0.2.1", "203.0.113.9").TCP(1, 2));
  fourPublic.push_back(Eth().Src("02:00:00:00:03:04").IPv4("192.0.2.2", "203.0.113.9").TCP(1, 2));

  // The capture header must carry this frame's own link type, which is why the cases pass Link()
  // to the writer.
  PacketBuilder wifiFrame = testing::WiFi().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2);

  // For "host", 8 of 10 frames from one MAC is exactly 80% and passes, while 7 of 9 is about 78%
  // and fails. Three MACs are not several but four are, and with four the host count outranks VLAN
  // tags as the first signal.
  const vantageCase cases[] = {
      {"802.11", pcapOf({wifiFrame, wifiFrame}, {.link = wifiFrame.Link()}), "wifi", "802.11 link type"},
      {"wan", pcapOf(wan), "wan", "few public sources"},
      {"wan spoiled by ARP", pcapOf(wanWithARP), "unknown", "no strong vantage signal"},
      {"wan spoiled by DHCP", pcapOf(wanWithDHCP), "unknown", "no strong vantage signal"},
      {"wan spoiled by a private source", pcapOf(wanWithPrivate), "unknown", "no strong vantage signal"},
      {"wan spoiled by a VLAN tag", pcapOf(wanTagged), "mirror", "VLAN tags"},
      {"two TTLs are not several", pcapOf(wanTwoTTLs), "unknown", "no strong vantage signal"},
      {"four public sources are not few", pcapOf(fourPublic), "mirror", "several hosts"},
      {"one busy MAC and a quiet one", pcapOf(fromMACs({100, 5})), "host", "one or two MAC addresses"},
      {"exactly 80%", pcapOf(fromMACs({8, 2})), "host", "one or two MAC addresses"},
      {"just under 80%", pcapOf(fromMACs({7, 2})), "unknown", "no strong vantage signal"},
      {"one MAC, four frames", pcapOf(fromMACs({4})), "unknown", "no strong vantage signal"},
      {"two equal MACs untagged", pcapOf(fromMACs({50, 50})), "unknown", "no strong vantage signal"},
      {"two equal MACs tagged", pcapOf(fromMACs({50, 50}, 100)), "mirror", "VLAN tags"},
      {"three MACs", pcapOf(fromMACs({10, 10, 10})), "unknown", "no strong vantage signal"},
      {"four MACs", pcapOf(fromMACs({10, 10, 10, 10})), "mirror", "several hosts"},
      {"four MACs tagged", pcapOf(fromMACs({10, 10, 10, 10}, 100)), "mirror", "several hosts"},
  };
  for (const auto& c : cases) {
    model::Vantage v = vantageOf(c.pcap);
    EXPECT_EQ(v.Kind, c.kind) << c.name;
    // A result without signals is compared as the empty text, so the case fails with its name
    // instead of reading past the end.
    EXPECT_EQ(v.Signals.empty() ? "" : v.Signals[0], c.signal) << c.name;
    EXPECT_FALSE(v.Banner.empty()) << c.name;
    // Limits belong to the WAN verdict alone; the other kinds must leave the list empty.
    if (v.Kind != "wan") {
      EXPECT_TRUE(v.Limits.empty()) << c.name;
    }
  }
}

// Fixes the full banner text for each kind. The limits in the WAN banner must match the Limits
// list in wording and order.
TEST(Vantage, BannersSignalsAndLimits) {
  std::vector<PacketBuilder> wan;
  // All three frames share one MAC and one public source, so the TTLs alone make this look like a
  // WAN link.
  for (uint8_t ttl : {50, 60, 70}) wan.push_back(Eth().IPv4("198.51.100.7", "203.0.113.9").TTL(ttl).UDP(1, 2));
  model::Vantage w = vantageOf(pcapOf(wan));
  EXPECT_EQ(w.Banner,
            "This capture looks like it was taken on the WAN side of a NAT router. Limited from here: per-device top "
            "talkers, device inventory, duplicates, DHCP. See the placement guide (link).");
  EXPECT_EQ(w.Signals, (std::vector<std::string>{"few public sources", "several TTL values", "no ARP or DHCP"}));
  EXPECT_EQ(w.Limits, (std::vector<std::string>{"per-device top talkers", "device inventory", "duplicates", "DHCP"}));

  EXPECT_EQ(vantageOf(pcapOf(fromMACs({100, 5}))).Banner,
            "This capture looks like it was taken on a single host. It shows that host, not the rest of the LAN.");
  EXPECT_EQ(vantageOf(pcapOf(fromMACs({5, 5, 5, 5}))).Banner,
            "This capture looks like it was taken on a network tap, switch mirror or SPAN. Several hosts are visible, "
            "and VLAN tags are kept when the tap or mirror kept them.");
  EXPECT_EQ(vantageOf(pcapOf(fromMACs({5, 5}, 7))).Banner,
            "This capture looks like a switch mirror or SPAN: VLAN tags are visible, and they are kept when the "
            "mirror kept them.");
  EXPECT_EQ(vantageOf(pcapOf(fromMACs({5, 5}))).Banner,
            "The capture point is not clear from the packets alone. Where the capture was taken changes what these "
            "results can prove.");
  PacketBuilder wifiFrame = testing::WiFi().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2);
  EXPECT_EQ(vantageOf(pcapOf({wifiFrame}, {.link = wifiFrame.Link()})).Banner,
            "This capture is 802.11. What you can see depends on whether the frames were on the air or from one "
            "associated client.");
}

// Twelve hosts, 10.0.0.1 to 10.0.0.12, each with its own MAC; host i sends
// one frame of 100 + i payload bytes, except that hosts 9 and 10 send the
// same amount.
std::string talkerPcap() {
  std::vector<PacketBuilder> frames;
  for (int i = 1; i <= 12; i++) {
    char mac[32];
    // Two hex digits, so host 12 has the MAC ending in 0c, the value the test below looks for.
    std::snprintf(mac, sizeof mac, "02:00:00:00:02:%02x", i);
    // Host 9 gets host 10's payload of 110 bytes, so these two tie and only their addresses can
    // order them.
    size_t payload = 100 + size_t(i == 9 ? 10 : i);
    frames.push_back(Eth().Src(mac).IPv4("10.0.0." + std::to_string(i), "10.0.0.200").UDP(1, 2).Zeros(payload));
  }
  return pcapOf(frames);
}

TEST(Talkers, BusiestFirstTiesByAddressText) {
  Options o = memoryRun({{"t.pcap", talkerPcap()}});
  // Redaction is on by default, and with it the real addresses could not be compared.
  o.Redact = false;
  model::Document d = run(o);
  EXPECT_FALSE(d.Redacted);
  ASSERT_EQ(d.TopTalkers.size(), 10u);
  std::vector<std::string> order;
  for (const auto& t : d.TopTalkers) order.push_back(t.IP);
  // 10.0.0.10 and 10.0.0.9 tie; "10.0.0.10" is the lower text.
  EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.12", "10.0.0.11", "10.0.0.10", "10.0.0.9", "10.0.0.8",
                                             "10.0.0.7", "10.0.0.6", "10.0.0.5", "10.0.0.4", "10.0.0.3"}));
  const model::Talker& top = d.TopTalkers[0];
  EXPECT_EQ(top.MAC, "02:00:00:00:02:0c");
  EXPECT_EQ(top.VLAN, "untagged");
  EXPECT_FALSE(top.Vendor.empty());
  EXPECT_EQ(top.Packets, 1u);
  // IPv4 header, UDP header and host 12's payload of 100 + 12 bytes.
  EXPECT_EQ(top.Bytes, 20u + 8u + 112u);
}

// Placeholders are numbered as addresses are first asked for. Nothing in this run asks before the
// talker list does, so the busiest host becomes ip-1 and mac-1.
TEST(Talkers, RedactedThroughTheBook) {
  model::Document d = run(memoryRun({{"t.pcap", talkerPcap()}}));
  EXPECT_TRUE(d.Redacted);
  ASSERT_EQ(d.TopTalkers.size(), 10u);
  for (size_t i = 0; i < d.TopTalkers.size(); i++) {
    EXPECT_EQ(d.TopTalkers[i].IP, "ip-" + std::to_string(i + 1));
    EXPECT_EQ(d.TopTalkers[i].MAC, "mac-" + std::to_string(i + 1));
  }
  // Redaction hides names, not amounts: this is still host 12's 20 + 8 + 112 bytes.
  EXPECT_EQ(d.TopTalkers[0].Bytes, 140u);
  std::string json = model::DocumentJSON(d, true);
  // Searches the whole JSON by common prefix, so an address left in another section would fail the
  // test as well.
  EXPECT_EQ(json.find("10.0.0."), std::string::npos);
  EXPECT_EQ(json.find("02:00:00:00:02"), std::string::npos);
}

TEST(Talkers, DirectFromTheAccumulatorKeepsPlaceholdersStable) {
  // Asking twice gives the same placeholders: the book remembers them.
  Options o = memoryRun({{"t.pcap", talkerPcap()}});
  std::vector<std::string> warnings;
  auto a = runPass(o, warnings);
  ASSERT_TRUE(a.has_value());
  // Takes ip-1 for a quiet host, which pushes the busiest one to ip-2. That shows the numbers come
  // from the book and not from the rank.
  std::string before = (*a)->book.IPString("10.0.0.3");  // ip-1, before the talkers ask
  auto first = talkers(**a, 3);
  auto again = talkers(**a, 3);
  EXPECT_EQ(first, again);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(before, "ip-1");
  EXPECT_EQ(first[0].IP, "ip-2");  // 10.0.0.12
  // A limit of zero gives an empty list, and one beyond the number of senders gives all twelve.
  EXPECT_EQ(talkers(**a, 0).size(), 0u);
  EXPECT_EQ(talkers(**a, 50).size(), 12u);
}

TEST(Talkers, TiesAtTheCutGoByAddressTextThenKeyText) {
  // Seventeen senders, all but two of the same size: one larger, one
  // smaller, hosts known only by MAC (the empty address), one address on
  // two VLANs.  Every cut takes the same prefix of one order.
  auto udp = [](std::string_view mac, const std::string& ip, size_t payload) {
    return Eth().Src(mac).IPv4(ip, "10.0.0.200").UDP(1, 2).Zeros(payload);
  };
  std::vector<PacketBuilder> frames;
  // Added from high to low, so an order that merely followed arrival would not pass. Each frame
  // has an IP length of 128 bytes.
  for (int i = 12; i >= 2; i--) frames.push_back(udp("02:00:00:00:01:01", "10.0.0." + std::to_string(i), 100));
  // 14 + 114 is 128 bytes, equal to the IP length of the UDP frames, so this sender joins the tie.
  // Its address text is empty and sorts ahead of the others.
  frames.push_back(Eth().Src("02:00:00:00:00:bb").EtherType(0x88b5).Zeros(114));
  frames.push_back(udp("02:00:00:00:01:01", "10.0.0.50", 50));
  frames.push_back(udp("02:00:00:00:01:01", "10.0.0.1", 100));
  // Arrives after the sender ending in bb but must be listed before it, since their keys are
  // compared as text.
  frames.push_back(Eth().Src("02:00:00:00:00:aa").EtherType(0x88b5).Zeros(114));
  frames.push_back(udp("02:00:00:00:01:01", "10.0.0.99", 300));
  // The same address and size as an earlier frame but on VLAN 100, so it is a separate talker. Its
  // "100" sorts before "untagged".
  frames.push_back(Eth().Src("02:00:00:00:01:01").VLAN(100).IPv4("10.0.0.1", "10.0.0.200").UDP(1, 2).Zeros(100));
  Options o = memoryRun({{"t.pcap", pcapOf(frames)}});
  o.Redact = false;
  std::vector<std::string> warnings;
  auto a = runPass(o, warnings);
  ASSERT_TRUE(a.has_value());
  const std::vector<std::string> order = {
      "10.0.0.99 untagged",          " untagged 02:00:00:00:00:aa", " untagged 02:00:00:00:00:bb",
      "10.0.0.1 100",                "10.0.0.1 untagged",           "10.0.0.10 untagged",
      "10.0.0.11 untagged",          "10.0.0.12 untagged",          "10.0.0.2 untagged",
      "10.0.0.3 untagged",           "10.0.0.4 untagged",           "10.0.0.5 untagged",
      "10.0.0.6 untagged",           "10.0.0.7 untagged",           "10.0.0.8 untagged",
      "10.0.0.9 untagged",           "10.0.0.50 untagged"};
  // Runs from an empty list to one more than exists. A selection that handled ties differently at
  // the cut would break the prefix for some n.
  for (size_t n = 0; n <= order.size() + 1; n++) {
    std::vector<std::string> got;
    // The MAC is added only where there is no address, because nothing else tells the two MAC-only
    // senders apart.
    for (const auto& t : talkers(**a, n))
      got.push_back(t.IP + " " + t.VLAN + (t.IP.empty() ? " " + t.MAC : std::string()));
    EXPECT_EQ(got, std::vector<std::string>(order.begin(), order.begin() + ptrdiff_t(std::min(n, order.size()))))
        << n;
  }
}

PacketBuilder basicAuthFrame() {
  return Eth().IPv4("10.0.0.5", "10.0.0.80").TCP(40000, 80)
      .Payload("GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic dXNlcjpodW50ZXIy\r\n\r\n");
}

// Follows one cleartext credential from the packet to the report. The secrets module runs although
// the options list only "core", since it is on unless skipped.
TEST(Document, CredentialFindingCollectedExplainedAndScrubbed) {
  Options o = memoryRun({{"s.pcap", pcapOf({tcpFrame(10), basicAuthFrame()})}});
  model::Document d = run(o);
  ASSERT_EQ(d.Findings.size(), 1u);
  const model::Finding& f = d.Findings[0];
  EXPECT_EQ(f.ID, "secrets-0001");
  EXPECT_EQ(f.Type, "secret-present");
  EXPECT_EQ(f.Severity, "High");
  EXPECT_EQ(f.HowSpotted,
            "A credential pattern was in the clear, and the bytes were masked before the report was written.");
  EXPECT_EQ(f.WhatToDo, "Stop sending that secret in the clear. Rotate it if the capture left the machine.");
  ASSERT_TRUE(f.Evidence.has_value());
  // Frame numbers start at 1, and the credential is in the second frame.
  EXPECT_EQ(f.Evidence->Frames, (std::vector<uint64_t>{2}));
  EXPECT_EQ(d.Summary.SecretsMasked, 1u);
  EXPECT_EQ(d.FindingCounts, (std::map<std::string, int64_t>{{"secret-present", 1}}));
  EXPECT_EQ(d.SeverityCounts, (std::map<std::string, int64_t>{{"High", 1}}));
  // 100 - 15 for one High finding.
  EXPECT_EQ(d.Health.Score, 85);
  // The encoded credential from the packet must not appear anywhere in the output.
  EXPECT_EQ(model::DocumentJSON(d, true).find("dXNlcjpodW50ZXIy"), std::string::npos);

  // Skipping the module removes the finding and its cost to the score, but the masked count stays
  // at 1, so masking does not depend on the module.
  o.Skip = {"secrets"};
  model::Document skipped = run(o);
  EXPECT_TRUE(skipped.Findings.empty());
  EXPECT_EQ(skipped.Summary.SecretsMasked, 1u);
  EXPECT_EQ(skipped.Health.Score, 100);
}

TEST(Document, FixedFieldsAndPassThrough) {
  std::string whole = pcapOf({tcpFrame(10), tcpFrame(20)});
  // Losing 5 bytes breaks the second record of cut.pcap, so it yields one packet and a warning.
  // With the packet from a.pcap that makes two.
  Options o = memoryRun({{"a.pcap", pcapOf({tcpFrame(1)})}, {"cut.pcap", whole.substr(0, whole.size() - 5)}});
  // "TCP" and "tcp" name one module and must appear once. "dns" is requested but not built, so it
  // is reported as skipped.
  o.Modules = {"core", "TCP", "dns", "tcp"};
  o.Policy.SHA256 = std::string(64, 'a');
  model::Document d = run(o);
  EXPECT_EQ(d.Tool, "Heronvale Tarnwick");
  EXPECT_EQ(d.Schema, "heronvale.capture.v1");
  EXPECT_EQ(d.Engine, util::Version());
  EXPECT_EQ(d.Detail, "full");
  EXPECT_TRUE(d.Redacted);
  EXPECT_EQ(d.PolicySHA256, std::string(64, 'a'));
  EXPECT_EQ(d.InputWarnings, (std::vector<std::string>{"cut.pcap: capture file is truncated"}));
  EXPECT_EQ(d.Summary.Packets, 2u);
  EXPECT_EQ(d.Rules.Version, "none");
  ASSERT_TRUE(d.ModulesRun.has_value());
  EXPECT_EQ(*d.ModulesRun, (std::vector<std::string>{"core", "vantage", "secrets", "tcp"}));
  EXPECT_EQ(d.ModulesSkipped, (std::vector<model::ModuleSkip>{{"dns", "not in this build"}}));
  EXPECT_FALSE(d.Truncated);

  // The options are reused with the policy cleared, so its hash must disappear from the document.
  o.Policy = {};
  o.Modules = {"x"};
  o.Skip = {"core", "vantage", "secrets"};
  model::Document none = run(o);
  EXPECT_TRUE(none.PolicySHA256.empty());
  // With the always-on modules skipped and only an unknown id requested, nothing runs and the list
  // is absent.
  EXPECT_FALSE(none.ModulesRun.has_value());
  EXPECT_EQ(none.ModulesSkipped, (std::vector<model::ModuleSkip>{{"x", "not in this build"}}));
  // The summary and the vantage are built whatever modules run.
  EXPECT_EQ(none.Summary.Packets, 2u);
  EXPECT_FALSE(none.Vantage.Kind.empty());
}

// Secrets noted in the book are replaced in finding texts, values and warnings alike.
TEST(Scrub, RemovesNotedSecretsEverywhere) {
  redact::Book book(false);
  book.NoteSecret("hunter2");
  model::Document d;
  d.Tool = "Heronvale Tarnwick";
  model::Finding f = finding("crypto", "High", "crypto-0001", "crypto-plaintext");
  f.Verdict = "password hunter2 was sent";
  // Two occurrences with nothing between them must both be replaced.
  f.Values["note"] = "hunter2hunter2";
  d.Findings.push_back(f);
  d.InputWarnings = {"x hunter2"};
  model::Document s = scrub(book, d);
  EXPECT_EQ(s.Findings[0].Verdict, "password [redacted] was sent");
  EXPECT_EQ(s.Findings[0].Values.at("note"), model::Value("[redacted][redacted]"));
  EXPECT_EQ(s.InputWarnings, (std::vector<std::string>{"x [redacted]"}));
  EXPECT_EQ(s.Tool, "Heronvale Tarnwick");
}

}  // namespace
}  // namespace tarnwick::analyze

namespace tarnwick::analyze {
namespace {

// A batch of count findings of the module, each telling its record apart;
// calls counts the records built.
findingBatch batchOf(const std::string& module, const std::string& severity, size_t count,
                     std::shared_ptr<size_t> calls) {
  findingBatch b;
  b.module = module;
  b.severity = severity;
  b.count = count;
  // Captured by value, since build is called long after this function has returned. The counter is
  // a shared pointer so that copies of the batch add to the same number.
  b.build = [module, severity, calls](size_t i) {
    ++*calls;
    // The ID stays empty because numbering comes with the final order. The "-batched" ending of
    // the type is what the tests use to recognise these records.
    model::Finding f = finding(module, severity, "", module + "-batched");
    f.Verdict = module + " record " + std::to_string(i);
    return f;
  };
  return b;
}

// The verdict serves as a label that stays the same while IDs are assigned.
model::Finding named(std::string module, std::string severity, std::string verdict, std::string id = "") {
  model::Finding f = finding(std::move(module), std::move(severity), std::move(id));
  f.Verdict = std::move(verdict);
  return f;
}

// Shaped like a run's list: findings of every level around a large batch
// that shares its module with findings before and after it, a finding with
// its own ID, an unknown severity, gaming findings on both sides, and a
// second small batch.
findingList runLike(std::shared_ptr<size_t> calls) {
  // 5 built findings, 40 batched, 5 built, 5 batched and 1 built, which makes 56 in all.
  findingList l;
  append(l, std::vector<model::Finding>{named("secrets", "Critical", "s1"), named("vlan", "High", "v1", "vlan-0001"),
                                        named("tcp", "Medium", "t1"), named("gaming", "Low", "g1"),
                                        named("crypto", "High", "tls before")});
  append(l, batchOf("crypto", "High", 40, calls));
  append(l, std::vector<model::Finding>{named("quic", "Low", "q1"), named("health", "High", "h1"),
                                        named("gaming", "Medium", "g2"), named("x", "severe", "odd"),
                                        named("crypto", "Critical", "ssh after")});
  append(l, batchOf("health", "Low", 5, calls));
  append(l, std::vector<model::Finding>{named("gaming", "High", "g3")});
  return l;
}

// Every finding of the list built, in the list's order.
std::vector<model::Finding> everyFinding(const findingList& l) {
  std::vector<model::Finding> out;
  // Index of the next built finding to copy. A batch's "at" is the number of built findings that
  // precede it: here 5 for the crypto batch and 10 for the health batch.
  size_t next = 0;
  for (const auto& placed : l.batches) {
    while (next < placed.at) out.push_back(l.built[next++]);
    append(out, placed.batch.all());
  }
  while (next < l.built.size()) out.push_back(l.built[next++]);
  return out;
}

// Cutting must give exactly the first entries of the complete order, with the same numbers, and
// must not build batch records that fall outside it.
TEST(KeepFindings, ACutListIsThePrefixOfTheWholeOrder) {
  auto calls = std::make_shared<size_t>(0);
  std::vector<model::Finding> whole = everyFinding(runLike(calls));
  orderFindings(whole);
  ASSERT_EQ(whole.size(), 56u);
  std::vector<model::Finding> gaming;
  for (const auto& f : whole)
    if (f.Module == "gaming") gaming.push_back(f);

  // Chosen around the borders. The batch starts at the fourth place, and the Critical and High
  // levels end at 46, where vlan-0001 stands last because it has an ID. 55 drops just the unknown
  // severity, while 56, 57, 0 and -1 cut nothing.
  for (int limit : {1, 2, 3, 5, 6, 20, 45, 46, 50, 55, 56, 57, 0, -1}) {
    *calls = 0;
    // The list is made afresh for each limit, with the same counter, which was set back to zero
    // just before.
    keptFindings k = keepFindings(runLike(calls), limit);
    // The sign is tested first, because a negative limit converted to size_t would become a huge
    // number.
    bool cut = limit >= 1 && size_t(limit) < whole.size();
    size_t keep = cut ? size_t(limit) : whole.size();
    EXPECT_EQ(k.total, whole.size()) << limit;
    EXPECT_EQ(k.kept, std::vector<model::Finding>(whole.begin(), whole.begin() + ptrdiff_t(keep))) << limit;
    // When the list is cut, all three gaming findings are returned with the numbers of the whole
    // order, including those beyond the cut. Without a cut this list is empty, as kept already
    // holds them.
    EXPECT_EQ(k.gaming, cut ? gaming : std::vector<model::Finding>{}) << limit;
    // Batch records are built only when kept.
    size_t batched = 0;
    for (const auto& f : k.kept) batched += f.Type.ends_with("-batched");
    // Equality is possible here because no batch belongs to the gaming module, so the gaming list
    // needs no extra records.
    EXPECT_EQ(*calls, batched) << limit;
  }
  // The batch shares the crypto numbers with the built crypto findings.
  EXPECT_EQ(whole[0].ID, "secrets-0001");
  // Both Critical findings lack an ID, so they keep their order of arrival and each starts its own
  // module's numbers. The two crypto findings before the batch then take 0001 and 0002, so record
  // 0 becomes crypto-0003.
  EXPECT_EQ(whole[1].ID, "crypto-0001");
  EXPECT_EQ(whole[1].Verdict, "ssh after");
  EXPECT_EQ(whole[2].Verdict, "tls before");
  EXPECT_EQ(whole[3].ID, "crypto-0003");
  EXPECT_EQ(whole[3].Verdict, "crypto record 0");
}

// The document order written out plainly: every finding built, sorted
// stably (most severe first, equal levels by ID; batch records have none),
// numbered per module, then cut.
keptFindings plainlyKept(const findingList& l, int limit) {
  // The flag has to travel with the finding through the sort, because a batch record counts as
  // having no ID whatever its build function sets.
  std::vector<std::pair<bool, model::Finding>> all;  // batched, finding
  size_t next = 0;
  // Copies the built findings that stand before a given position. next is shared between the
  // calls, so none is copied twice.
  auto builtUpTo = [&](size_t end) {
    for (; next < end; next++) all.emplace_back(false, l.built[next]);
  };
  for (const auto& placed : l.batches) {
    builtUpTo(placed.at);
    for (size_t i = 0; i < placed.batch.count; i++) all.emplace_back(true, placed.batch.build(i));
  }
  // The findings after the last batch, or all of them when there is no batch.
  builtUpTo(l.built.size());
  auto id = [](const std::pair<bool, model::Finding>& x) { return x.first ? std::string() : x.second.ID; };
  // Stability matters here, since batch records of one level all compare equal and have to stay in
  // index order.
  std::stable_sort(all.begin(), all.end(), [&](const auto& x, const auto& y) {
    int lx = model::SeverityLevel(x.second.Severity), ly = model::SeverityLevel(y.second.Severity);
    if (lx != ly) return lx > ly;
    return id(x) < id(y);
  });
  // Counting starts after the sort, so the numbers follow the document order. A finding that
  // brings its own ID does not advance its module's counter.
  std::map<std::string, int> counters;
  for (auto& [batched, f] : all)
    if (batched || f.ID.empty()) {
      std::string name = f.Module.empty() ? "tarnwick" : f.Module;
      f.ID = fmt::format("{}-{:04d}", name, ++counters[name]);
    }
  keptFindings out;
  out.total = all.size();
  bool cut = limit >= 1 && size_t(limit) < all.size();
  for (size_t i = 0; i < all.size(); i++) {
    // limit is converted only when the list is cut, and then it is known to be at least 1.
    if (!cut || i < size_t(limit)) out.kept.push_back(all[i].second);
    // Taken from the full order, so gaming findings beyond the limit are included with their final
    // numbers.
    if (cut && all[i].second.Module == "gaming") out.gaming.push_back(all[i].second);
  }
  return out;
}

TEST(KeepFindings, RandomListsKeepWhatThePlainOrderKeeps) {
  // A fixed seed, so a failing round can be run again. The messages name the round and the limit.
  std::mt19937 rng(7);
  // Mixed case, an empty level and an unknown one, so that ranking by level meets every kind of
  // spelling.
  const std::vector<std::string> levels = {"Critical", "high", "Medium", "low", "Info", "", "severe"};
  const std::vector<std::string> modules = {"tcp", "gaming", "crypto", "", "vlan"};
  // Half of the entries are empty, and vlan-0001 may repeat or match a number assigned by the
  // counter, so ties and clashes occur.
  const std::vector<std::string> givenIDs = {"", "", "", "vlan-0001", "vlan-0002", "a"};
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  for (int round = 0; round < 60; round++) {
    auto calls = std::make_shared<size_t>(0);
    findingList l;
    size_t pieces = 1 + rng() % 12;
    for (size_t p = 0; p < pieces; p++) {
      // About one piece in three is a batch of 0 to 29 records, so empty batches and neighbouring
      // batches turn up as well.
      if (rng() % 3 == 0) {
        append(l, batchOf(pick(modules), pick(levels), rng() % 30, calls));
      } else {
        std::vector<model::Finding> fs;
        for (size_t n = rng() % 8; n > 0; n--)
          fs.push_back(named(pick(modules), pick(levels), "given " + std::to_string(rng() % 1000), pick(givenIDs)));
        append(l, std::move(fs));
      }
    }
    size_t total = l.size();
    // The borders around "no cut", plus four random limits below. For an empty list total - 1 is
    // -1, which simply means no limit.
    std::vector<int> limits = {0, -1, 1, 2, int(total) - 1, int(total), int(total) + 1};
    for (int i = 0; i < 4; i++) limits.push_back(1 + int(rng() % (total + 1)));
    for (int limit : limits) {
      // Building the expected result calls the same build functions, which is why the counter is
      // set back to zero after it.
      keptFindings want = plainlyKept(l, limit);
      *calls = 0;
      // The list is not moved, because the next limit needs it again.
      keptFindings got = keepFindings(l, limit);
      EXPECT_EQ(got.total, want.total) << round << " " << limit;
      EXPECT_EQ(got.kept, want.kept) << round << " " << limit;
      EXPECT_EQ(got.gaming, want.gaming) << round << " " << limit;
      // Batch records are built only when kept, or for the gaming list.
      size_t wanted = 0;
      for (const auto& f : got.kept) wanted += f.Type.ends_with("-batched");
      for (const auto& f : got.gaming) wanted += f.Type.ends_with("-batched");
      // An upper bound, not equality: a gaming batch record can be in both lists and is then
      // counted twice in wanted, though building it once is enough.
      EXPECT_LE(*calls, wanted) << round << " " << limit;
    }
  }
}

// With no batches the result must match the cap test above: the same two IDs survive out of five.
// None of the findings belongs to gaming, so that list is empty although the list was cut.
TEST(KeepFindings, WithoutBatchesIsOrderFindings) {
  auto calls = std::make_shared<size_t>(0);
  findingList l;
  append(l, fiveFindings());
  keptFindings k = keepFindings(std::move(l), 2);
  EXPECT_EQ(ids(k.kept), (std::vector<std::string>{"crypto-0001", "health-0001"}));
  EXPECT_EQ(k.total, 5u);
  EXPECT_TRUE(k.gaming.empty());
}

// FTP logins from many hosts among the findings of other modules: an SSL
// 3.0 server before them in the capture, an SNMP community after them.
std::string loginsAmongOthers() {
  std::vector<PacketBuilder> frames;
  testing::TLSConversation old("10.1.0.1", "192.0.2.10", 40001);
  // Version 0x0300 in both the record and the hello. It stands first in the capture, so its
  // finding is collected before the batch of logins.
  testing::Append(frames,
                  old.Server(testing::Record(22, testing::ServerHello({.legacy = 0x0300, .suites = {0x000A}}), 0x0300)));
  for (int i = 0; i < 30; i++) {
    // Each login has its own client address, so the placeholders of the clients can be checked one
    // by one. Port 21 makes the stream FTP.
    testing::TCPStream s(Eth(), "10.2.0." + std::to_string(i + 1), "10.9.0.1", uint16_t(40000 + i), 21);
    frames.push_back(s.Server("220 ready\r\n"));
    frames.push_back(s.Client("PASS pw-" + std::to_string(i) + "-login\r\n"));
  }
  frames.push_back(
      Eth().IPv4("10.3.0.1", "10.9.0.2").UDP(40000, 161).Payload(testing::SNMPMessage(1, "community-x")));
  return testing::PcapOf(frames);
}

// Compares the direct route, which builds only what it keeps, with building everything and cutting
// afterwards. The JSON must be identical for each limit, placeholders included.
TEST(Document, CapBuildsOnlyWhatItKeepsAndChangesNothing) {
  Options o = memoryCaptures({{"logins.pcap", loginsAmongOthers()}});
  std::vector<std::string> all;
  for (const auto& m : {"core", "vantage", "secrets", "vlan", "crypto", "gaps", "jitter", "tcp", "quic", "health",
                        "gaming", "capture"})
    all.push_back(m);
  o.Modules = all;
  // Both ways: the document as the run makes it, and every finding built,
  // ordered and then cut by assemble.
  auto twoWays = [&](int limit) {
    Options lo = o;
    lo.MaxFindings = limit;
    std::vector<std::string> w1, w2;
    // Two separate passes, because each book hands out placeholders as it is asked. Sharing one
    // would let the first route decide the numbers seen by the second.
    auto a = runPass(lo, w1);
    auto b = runPass(lo, w2);
    EXPECT_TRUE(a && b);
    // A fatal assertion needs a function that returns nothing, so the lambda returns an empty pair
    // instead of dereferencing a failed pass.
    if (!a || !b) return std::pair<model::Document, model::Document>{};
    model::Document capped = scrub((*a)->book, document(**a, w1));
    model::Document whole = scrub((*b)->book, assemble(**b, findings(**b), w2));
    return std::pair{std::move(capped), std::move(whole)};
  };
  // A limit far above the number of findings, so this shows the total before any cut.
  auto [unCapped, reference] = twoWays(1000);
  size_t total = unCapped.Findings.size();
  // More findings than the 30 logins, the old server and the community account for, so the limits
  // below cut through a mixed list.
  ASSERT_GT(total, 32u);
  EXPECT_FALSE(unCapped.Truncated);
  EXPECT_EQ(model::DocumentJSON(unCapped, true), model::DocumentJSON(reference, true));

  std::set<std::string> modules;
  for (const auto& f : unCapped.Findings) modules.insert(f.Module);
  // With a single module the batch would have no neighbours, and the comparison would prove
  // little.
  EXPECT_GT(modules.size(), 1u);

  // total - 1 drops one finding and total drops none, which places the truncated flag on both
  // sides of its border.
  for (int limit : {1, 2, 5, 12, int(total) - 1, int(total)}) {
    auto [capped, whole] = twoWays(limit);
    EXPECT_EQ(model::DocumentJSON(capped, true), model::DocumentJSON(whole, true)) << limit;
    EXPECT_EQ(capped.Findings.size(), std::min(total, size_t(limit))) << limit;
    EXPECT_EQ(capped.Truncated, size_t(limit) < total) << limit;
  }

  // Addresses are numbered in capture order, whatever the cap keeps: the
  // logins come first, one placeholder per client.
  auto [capped, whole] = twoWays(12);
  std::vector<std::string> clients;
  for (const auto& f : capped.Findings)
    if (f.Type == "crypto-plaintext") clients.push_back(f.Subject.IP);
  // Without a login in the kept list the loop below would pass without checking anything.
  ASSERT_FALSE(clients.empty());
  for (size_t i = 0; i < clients.size(); i++) EXPECT_EQ(clients[i], "ip-" + std::to_string(i + 1));
}

}  // namespace
}  // namespace tarnwick::analyze
