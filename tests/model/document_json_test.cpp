/*
 * Fixes the exact JSON text of a Document and checks that ParseDocument turns it back into an
 * equal one. fullFinding feeds fullDocument, whose filled fields are written out, read back, and
 * altered one place at a time to see the reader refuse them. Smaller tests change an empty
 * document and look for the compact text around the change. The order of keys and the difference
 * between an absent and an empty field are part of what is checked. The last tests cover how Value
 * compares numbers and how WeakCryptoClients groups findings by client.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>

#include "model/json.hpp"

namespace tarnwick::model {
namespace {

// Fills the fields with values that are written, not left out as empty. The subject and the
// evidence are set by position, so their members must keep this order: the six subject texts come
// out as ip, mac, vlan, vendor, hostname and file.
Finding fullFinding() {
  Finding f;
  f.ID = "tcp-0001";
  f.Module = "tcp";
  f.Type = "tcp-zero-window";
  f.Severity = "Medium";
  f.Confidence = "high";
  f.Subject = {"ip-1", "mac-1", "100", "Acme", "host-1", "a.pcap"};
  f.Verdict = "ip-1 <advertised> a zero window & stalled";
  f.HowSpotted = "A TCP acknowledgment advertised a window of zero.";
  f.WhatToDo = "Check the application.";
  f.Label = "Not a real problem";
  // The entries are out of key order, while the writer sorts them: big comes first in the text.
  // 150.0 is written as 150, and the keys of the nested object are sorted as well.
  f.Values = {
      {"count", 3},
      {"rtt_ms", 12.5},
      {"whole", 150.0},
      {"measured", std::vector<std::string>{"count", "rtt_ms"}},
      {"none", nullptr},
      {"ok", true},
      {"big", std::numeric_limits<uint64_t>::max()},
      {"neg", -4},
      {"empty", std::vector<std::string>{}},
      {"nested", Value::Object{{"b", 1}, {"a", "x"}}},
  };
  f.Evidence = Evidence{{1, 2}, "2024-05-01T10:00:00.25Z", "2024-05-01T10:00:01Z", {"a.pcap"}};
  f.Filters = {"tcp.analysis.zero_window"};
  f.Limits = {"One capture point."};
  return f;
}

// The counters agree with each other: udp 5 and tcp 15 make 20 packets, as do 10 tagged, 9
// untagged and 1 priority-tagged frame, and 5 truncated packets of 20 give the share 0.25. They
// are plain inputs here, so they have to be kept in step by hand.
Document fullDocument() {
  Document d;
  d.Tool = std::string(kTool);
  d.Schema = std::string(kSchema);
  d.Engine = "0.3.2";
  d.Detail = std::string(kDetail);
  d.Rules = {"2024.05.1", "2024-05-01", "Rules are 130 days old; run tarnwick rules update.", "update failed"};
  d.Vantage = {"mirror", "banner text", {"limit"}, {"several hosts"}};
  d.Redacted = true;
  auto& s = d.Summary;
  s.Files = {"a.pcap", "b.pcap"};
  s.Packets = 20;
  s.Bytes = 3000;
  s.Flows = 3;
  s.Hosts = 4;
  s.Protocols = {{"udp", 5}, {"tcp", 15}};
  s.LinkTypes = {{"ethernet", 20}};
  s.DecodeErrors = 1;
  s.TruncatedPkts = 5;
  s.Drops = 2;
  s.TaggedFrames = 10;
  s.UntaggedFrames = 9;
  s.PriorityTagged = 1;
  s.SecretsMasked = 1;
  s.First = "2024-05-01T10:00:00.25Z";
  s.Last = "2024-05-01T10:00:01Z";
  s.Format = "pcap; pcapng";
  s.FormatNote = "Packet contents are always network byte order.";
  s.Snaplen = 96;
  s.TruncatedShare = 0.25;
  s.TruncationNote = "Capture truncated.";
  s.LimitedChecks = {"TLS certificate checks", "TCP payload length"};
  d.Health = {92, {"first note", "last note"}};
  d.Gaming = Gaming{2, {"Fortnite"}, 80, "game summary"};
  d.VLANs = {{"100", "tagged", 10, 1000, 2, 1, {0, 5}, true}};
  d.TopTalkers = {{"ip-1", "mac-1", "100", "Acme", 10, 1000}};
  d.Findings = {fullFinding()};
  // ModulesRun and both count maps are optional, so an explicit vector or map is given; left unset
  // they are written as null.
  d.ModulesRun = std::vector<std::string>{"core", "tcp"};
  d.ModulesSkipped = {{"dns", "not in this build"}};
  d.PolicySHA256 = "ab12";
  d.Truncated = true;
  d.FindingCounts = std::map<std::string, int64_t>{{"tcp-zero-window", 1}};
  d.SeverityCounts = std::map<std::string, int64_t>{{"Medium", 1}};
  d.InputWarnings = {"b.pcap: capture file is truncated"};
  return d;
}

TEST(DocumentJSON, EveryFieldFilledInOrder) {
  // The whole text is compared, so a moved key, another indent or a newline at the end fails. A
  // new field has to be added here at its place as well as in fullDocument.
  const char* want = R"({
  "tool": "Heronvale Tarnwick",
  "schema": "heronvale.capture.v1",
  "engine": "0.3.2",
  "detail": "full",
  "rules": {
    "version": "2024.05.1",
    "updated": "2024-05-01",
    "stale": "Rules are 130 days old; run tarnwick rules update.",
    "notice": "update failed"
  },
  "vantage": {
    "kind": "mirror",
    "banner": "banner text",
    "limits": [
      "limit"
    ],
    "signals": [
      "several hosts"
    ]
  },
  "redacted": true,
  "summary": {
    "files": [
      "a.pcap",
      "b.pcap"
    ],
    "packets": 20,
    "bytes": 3000,
    "flows": 3,
    "hosts": 4,
    "protocols": {
      "tcp": 15,
      "udp": 5
    },
    "link_types": {
      "ethernet": 20
    },
    "decode_errors": 1,
    "truncated_packets": 5,
    "interface_drops": 2,
    "tagged_frames": 10,
    "untagged_frames": 9,
    "priority_tagged_frames": 1,
    "secrets_masked": 1,
    "first": "2024-05-01T10:00:00.25Z",
    "last": "2024-05-01T10:00:01Z",
    "format": "pcap; pcapng",
    "format_note": "Packet contents are always network byte order.",
    "snaplen": 96,
    "truncated_share": 0.25,
    "truncation_note": "Capture truncated.",
    "limited_checks": [
      "TLS certificate checks",
      "TCP payload length"
    ]
  },
  "health": {
    "score": 92,
    "notes": [
      "first note",
      "last note"
    ]
  },
  "gaming": {
    "flows": 2,
    "titles": [
      "Fortnite"
    ],
    "score": 80,
    "summary": "game summary"
  },
  "vlans": [
    {
      "vlan": "100",
      "tagged": "tagged",
      "packets": 10,
      "bytes": 1000,
      "hosts": 2,
      "flows": 1,
      "pcp": [
        0,
        5
      ],
      "dei": true
    }
  ],
  "top_talkers": [
    {
      "ip": "ip-1",
      "mac": "mac-1",
      "vlan": "100",
      "vendor": "Acme",
      "packets": 10,
      "bytes": 1000
    }
  ],
  "findings": [
    {
      "id": "tcp-0001",
      "module": "tcp",
      "type": "tcp-zero-window",
      "severity": "Medium",
      "confidence": "high",
      "subject": {
        "ip": "ip-1",
        "mac": "mac-1",
        "vlan": "100",
        "vendor": "Acme",
        "hostname": "host-1",
        "file": "a.pcap"
      },
      "verdict": "ip-1 \u003cadvertised\u003e a zero window \u0026 stalled",
      "how_spotted": "A TCP acknowledgment advertised a window of zero.",
      "what_to_do": "Check the application.",
      "label": "Not a real problem",
      "values": {
        "big": 18446744073709551615,
        "count": 3,
        "empty": [],
        "measured": [
          "count",
          "rtt_ms"
        ],
        "neg": -4,
        "nested": {
          "a": "x",
          "b": 1
        },
        "none": null,
        "ok": true,
        "rtt_ms": 12.5,
        "whole": 150
      },
      "evidence": {
        "frames": [
          1,
          2
        ],
        "first": "2024-05-01T10:00:00.25Z",
        "last": "2024-05-01T10:00:01Z",
        "files": [
          "a.pcap"
        ]
      },
      "wireshark_filters": [
        "tcp.analysis.zero_window"
      ],
      "limits": [
        "One capture point."
      ]
    }
  ],
  "modules_run": [
    "core",
    "tcp"
  ],
  "modules_skipped": [
    {
      "id": "dns",
      "reason": "not in this build"
    }
  ],
  "policy_sha256": "ab12",
  "truncated": true,
  "finding_counts": {
    "tcp-zero-window": 1
  },
  "severity_counts": {
    "Medium": 1
  },
  "input_warnings": [
    "b.pcap: capture file is truncated"
  ]
})";
  EXPECT_EQ(DocumentJSON(fullDocument(), true), want);
}

TEST(DocumentJSON, EverythingEmpty) {
  // Always-written keys stay, absent lists and maps are null, and every
  // omitted-when-empty key is gone.
  const char* want = R"({
  "tool": "",
  "schema": "",
  "engine": "",
  "detail": "",
  "rules": {
    "version": "",
    "updated": ""
  },
  "vantage": {
    "kind": "",
    "banner": ""
  },
  "redacted": false,
  "summary": {
    "packets": 0,
    "bytes": 0,
    "flows": 0,
    "hosts": 0,
    "tagged_frames": 0,
    "untagged_frames": 0,
    "priority_tagged_frames": 0
  },
  "health": {
    "score": 0
  },
  "modules_run": null,
  "truncated": false,
  "finding_counts": null,
  "severity_counts": null
})";
  // The three nulls come from the optional fields that were never set. Protocols, a plain map, is
  // left out when empty instead, and the counters that stay are written even at 0.
  EXPECT_EQ(DocumentJSON(Document{}, true), want);
}

// One change to an empty document per case; each case names the compact
// text that must appear (with its neighbours, so the order is checked too)
// and the keys that must not.
TEST(DocumentJSON, OmissionAndOrderPerField) {
  // present holds pieces of text that must occur, often cut across neighbouring keys; absent holds
  // key names with their quotes, so that a key is not found inside a longer name.
  struct Case {
    std::string name;
    std::function<void(Document&)> change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Resizing to 1 creates the finding on the first call and keeps it on later ones, so a case may
  // call this once per field. The cases capture it by reference, so it has to outlive them.
  auto finding = [](Document& d) -> Finding& {
    d.Findings.resize(1);
    return d.Findings[0];
  };
  const std::vector<Case> cases = {
      {"nothing set", [](Document&) {},
       {R"("redacted":false,"summary":{"packets":0,)", R"("health":{"score":0},"modules_run":null,"truncated":false,)"},
       {R"("stale")", R"("gaming")", R"("vlans")", R"("top_talkers")", R"("findings")", R"("modules_skipped")",
        R"("policy_sha256")", R"("input_warnings")", R"("notes")", R"("first")", R"("truncated_share")"}},
      {"stale alone", [](Document& d) { d.Rules.Stale = "s"; },
       {R"("rules":{"version":"","updated":"","stale":"s"})"}, {R"("notice")"}},
      {"notice alone", [](Document& d) { d.Rules.Notice = "n"; },
       {R"("rules":{"version":"","updated":"","notice":"n"})"}, {R"("stale")"}},
      {"vantage signals alone", [](Document& d) { d.Vantage.Signals = {"s"}; },
       {R"("vantage":{"kind":"","banner":"","signals":["s"]})"}, {R"("limits")"}},
      {"one drop count", [](Document& d) { d.Summary.Drops = 3; },
       {R"("hosts":0,"interface_drops":3,"tagged_frames":0,)"}, {R"("decode_errors")", R"("truncated_packets")"}},
      {"secrets masked closes the counters", [](Document& d) { d.Summary.SecretsMasked = 2; },
       {R"("priority_tagged_frames":0,"secrets_masked":2})"}, {}},
      {"an empty protocol map is left out", [](Document& d) { d.Summary.Protocols = {}; }, {},
       {R"("protocols")", R"("link_types")"}},
      {"map keys in byte order and escaped",
       [](Document& d) { d.Summary.Protocols = {{"\xc3\xa9", 1}, {"udp", 2}, {"UDP", 3}, {"a<b", 4}, {"a", 0}}; },
       {R"("hosts":0,"protocols":{"UDP":3,"a":0,"a\u003cb":4,"udp":2,")" "\xc3\xa9" R"(":1},"tagged_frames")"}, {}},
      {"times, then the format note", [](Document& d) {
         // With First unset the times start at last, and format_note follows directly because
         // format is empty too.
         d.Summary.Last = "2024-05-01T10:00:01Z";
         d.Summary.FormatNote = "n";
       },
       {R"("priority_tagged_frames":0,"last":"2024-05-01T10:00:01Z","format_note":"n"})"}, {R"("first")"}},
      {"negative snaplen is not empty", [](Document& d) { d.Summary.Snaplen = -1; }, {R"("snaplen":-1})"}, {}},
      {"truncation block", [](Document& d) {
         d.Summary.TruncatedShare = 0.5;
         d.Summary.LimitedChecks = {"c"};
       },
       {R"("truncated_share":0.5,"limited_checks":["c"]})"}, {R"("truncation_note")"}},
      {"health notes", [](Document& d) { d.Health = {100, {"a"}}; }, {R"("health":{"score":100,"notes":["a"]})"}, {}},
      {"gaming present keeps its score", [](Document& d) { d.Gaming = Gaming{}; },
       {R"("health":{"score":0},"gaming":{"score":0},"modules_run")"}, {}},
      {"gaming flows and summary", [](Document& d) { d.Gaming = Gaming{1, {}, 5, "s"}; },
       {R"("gaming":{"flows":1,"score":5,"summary":"s"})"}, {R"("titles")"}},
      {"an empty VLAN record", [](Document& d) { d.VLANs.resize(1); },
       {R"("vlans":[{"vlan":"","tagged":"","packets":0,"bytes":0,"hosts":0,"flows":0}],"modules_run")"}, {}},
      {"priority 0 is still a list item", [](Document& d) {
         // A priority of 0 is a value that was seen: what is left out is an empty list, not a zero
         // in it.
         d.VLANs.resize(1);
         d.VLANs[0].PCPSeen = {0};
       },
       {R"("flows":0,"pcp":[0]}])"}, {R"("dei")"}},
      {"an empty talker", [](Document& d) { d.TopTalkers.resize(1); },
       {R"("top_talkers":[{"packets":0,"bytes":0}],"modules_run")"}, {}},
      {"talker vendor alone", [](Document& d) {
         d.TopTalkers.resize(1);
         d.TopTalkers[0].Vendor = "v";
       },
       {R"("top_talkers":[{"vendor":"v","packets":0,)"}, {}},
      {"every module skipped", [](Document& d) { d.ModulesSkipped = {{"tcp", ""}}; },
       {R"("modules_run":null,"modules_skipped":[{"id":"tcp","reason":""}],"truncated")"}, {}},
      {"no module skipped but an empty run list", [](Document& d) { d.ModulesRun = std::vector<std::string>{}; },
       {R"("modules_run":[],"truncated")"}, {}},
      {"policy digest", [](Document& d) { d.PolicySHA256 = "ab"; },
       {R"("modules_run":null,"policy_sha256":"ab","truncated":false)"}, {}},
      {"counts present but empty", [](Document& d) {
         // An empty map that is set gives {}, which differs from null, and a count of 0 inside a
         // map is kept.
         d.FindingCounts = std::map<std::string, int64_t>{};
         d.SeverityCounts = std::map<std::string, int64_t>{{"Low", 0}};
       },
       {R"("finding_counts":{},"severity_counts":{"Low":0}})"}, {}},
      {"input warnings close the document", [](Document& d) { d.InputWarnings = {"w"}; },
       {R"("severity_counts":null,"input_warnings":["w"]})"}, {}},
      {"an empty finding", [&](Document& d) { finding(d); },
       {R"("findings":[{"id":"","module":"","severity":"","confidence":"","subject":{},"verdict":""}],"modules_run")"},
       {R"("type")", R"("evidence")", R"("values")", R"("label")"}},
      {"finding type", [&](Document& d) { finding(d).Type = "t"; }, {R"("module":"","type":"t","severity":"")"}, {}},
      {"part of a subject", [&](Document& d) {
         finding(d).Subject.VLAN = "7";
         finding(d).Subject.File = "f";
       },
       {R"("subject":{"vlan":"7","file":"f"},"verdict")"}, {R"("hostname")"}},
      {"label then filters and limits", [&](Document& d) {
         // how_spotted and what_to_do are empty, so label directly follows the verdict, and limits
         // closes the finding.
         finding(d).Label = "L";
         finding(d).Filters = {"f"};
         finding(d).Limits = {"l"};
       },
       {R"("verdict":"","label":"L","wireshark_filters":["f"],"limits":["l"]})"}, {R"("how_spotted")"}},
      {"an empty text inside values is written", [&](Document& d) { finding(d).Values = {{"k", ""}, {"a&b", 0}}; },
       {R"("verdict":"","values":{"a\u0026b":0,"k":""}})"}, {}},
      {"evidence of frame 0 only", [&](Document& d) {
         // emplace is needed because evidence is optional. Frame 0 keeps the list, while the unset
         // times and files leave no key.
         finding(d).Evidence.emplace().Frames = {0};
       },
       {R"("verdict":"","evidence":{"frames":[0]}})"}, {R"("files")"}},
      {"escapes inside texts", [&](Document& d) {
         finding(d).Verdict = "<a & b> \"q\" \\ \n\x01 \xe2\x80\xa8 bad\xff";
       },
       {R"("verdict":"\u003ca \u0026 b\u003e \"q\" \\ \n\u0001 \u2028 bad)" "\xef\xbf\xbd" R"("})"}, {}},
  };
  // Each case starts from a fresh document, so a change cannot leak into the next. The searches go
  // over the whole text, so an absent key must be missing in every object, not just the one
  // changed.
  for (const auto& c : cases) {
    Document d;
    c.change(d);
    std::string got = DocumentJSON(d, false);
    for (const auto& p : c.present) EXPECT_NE(got.find(p), std::string::npos) << c.name << ": want " << p << "\n" << got;
    for (const auto& a : c.absent) EXPECT_EQ(got.find(a), std::string::npos) << c.name << ": not " << a << "\n" << got;
  }
}

// Optional fields that are set but empty are kept, as [] or {}, while a plain list such as
// Findings disappears with its last item.
TEST(DocumentJSON, EmptyButPresentAndEmptyRecords) {
  Document d;
  d.ModulesRun = std::vector<std::string>{};
  d.FindingCounts = std::map<std::string, int64_t>{};
  d.SeverityCounts = std::map<std::string, int64_t>{};
  d.Gaming = Gaming{};
  Finding f;
  f.ID = "x-0001";
  f.Evidence = Evidence{};
  d.Findings = {f};
  std::string got = DocumentJSON(d, false);
  EXPECT_NE(got.find(R"("modules_run":[])"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("finding_counts":{},"severity_counts":{})"), std::string::npos) << got;
  // An empty gaming block keeps its always-written score.
  EXPECT_NE(got.find(R"("gaming":{"score":0})"), std::string::npos) << got;
  // A finding keeps its subject as {} and an empty evidence record as {}.
  EXPECT_NE(got.find(R"({"id":"x-0001","module":"","severity":"","confidence":"","subject":{},"verdict":"","evidence":{}})"),
            std::string::npos)
      << got;

  d.Findings[0].Evidence.reset();
  got = DocumentJSON(d, false);
  EXPECT_EQ(got.find("\"evidence\""), std::string::npos) << got;
  EXPECT_NE(got.find(R"("subject":{})"), std::string::npos);
  d.Findings.clear();
  EXPECT_EQ(DocumentJSON(d, false).find("\"findings\""), std::string::npos);
}

// A whole float drops its decimal point, so 1.0 becomes 1, and a very small one takes an exponent
// with two digits, so 1e-7 becomes 1e-07.
TEST(DocumentJSON, NumberForms) {
  Document d;
  d.Summary.TruncatedShare = 0.5;
  EXPECT_NE(DocumentJSON(d, false).find(R"("truncated_share":0.5)"), std::string::npos);
  d.Summary.TruncatedShare = 1;
  // The share is the last key of this summary, hence the brace.
  EXPECT_NE(DocumentJSON(d, false).find(R"("truncated_share":1})"), std::string::npos);
  d.Summary.TruncatedShare = 1e-7;
  EXPECT_NE(DocumentJSON(d, false).find(R"("truncated_share":1e-07})"), std::string::npos);

  Finding f;
  // The lowest 64-bit integer is spelled as a subtraction because 9223372036854775808 alone does
  // not fit a signed 64-bit type. NaN has no JSON form and is written as null. 2/3 takes 16 digits
  // to read back exactly.
  f.Values = {{"f", 2.0 / 3.0}, {"i", int64_t(-9223372036854775807LL - 1)}, {"nan", std::nan("")}};
  util::JSONWriter w(false);
  WriteFinding(w, f);
  EXPECT_NE(w.str().find(R"("values":{"f":0.6666666666666666,"i":-9223372036854775808,"nan":null})"),
            std::string::npos)
      << w.str();
}

TEST(DocumentJSON, ReadsBackExactly) {
  for (const Document& d : {fullDocument(), Document{}}) {
    std::string text = DocumentJSON(d, false);
    auto back = ParseDocument(text);
    ASSERT_TRUE(back) << back.error().message;
    // Holds although 150.0 is written as 150 and comes back as an integer, because Value compares
    // numbers by value. Writing the result again must also give the same text.
    EXPECT_EQ(*back, d);
    EXPECT_EQ(DocumentJSON(*back, false), text);
    // The indented form reads back too.
    auto indented = ParseDocument(DocumentJSON(d, true));
    ASSERT_TRUE(indented);
    EXPECT_EQ(*indented, d);
  }
  // Absent and empty stay apart.
  Document e;
  e.ModulesRun = std::vector<std::string>{};
  e.FindingCounts = std::map<std::string, int64_t>{};
  auto back = ParseDocument(DocumentJSON(e, false));
  ASSERT_TRUE(back);
  // An empty list or map must not come back as unset. ASSERT_TRUE guards the access in the next
  // line, which needs a value.
  ASSERT_TRUE(back->ModulesRun.has_value());
  EXPECT_TRUE(back->ModulesRun->empty());
  ASSERT_TRUE(back->FindingCounts.has_value());
  EXPECT_FALSE(back->SeverityCounts.has_value());
}

// JSON has a single number type, so the kind on the way back follows from the text: 7 becomes Int,
// 0.25 Float, and 18446744073709551615, too big for a signed 64-bit integer, Uint. Its quotes keep
// the text "7" a string.
TEST(DocumentJSON, ValuesKeepTheirKinds) {
  Document d;
  Finding f;
  f.Values = {{"int", 7}, {"float", 0.25}, {"whole_float", 20.0}, {"big", std::numeric_limits<uint64_t>::max()},
              {"text", "7"}, {"list", Value::Array{1, "a", true, nullptr}}, {"empty_list", Value::Array{}}};
  d.Findings = {f};
  auto back = ParseDocument(DocumentJSON(d, false));
  ASSERT_TRUE(back);
  const auto& v = back->Findings.at(0).Values;
  EXPECT_EQ(v.at("int").kind(), Value::Kind::Int);
  EXPECT_EQ(v.at("float").kind(), Value::Kind::Float);
  EXPECT_EQ(v.at("float").asFloat(), 0.25);
  EXPECT_EQ(v.at("big").kind(), Value::Kind::Uint);
  EXPECT_EQ(v.at("text").kind(), Value::Kind::String);
  EXPECT_EQ(v.at("text").asString(), "7");
  EXPECT_EQ(v.at("list").asArray().size(), 4u);
  EXPECT_TRUE(v.at("empty_list").isArray());
  // 20.0 is written as 20 and comes back as an integer of the same value.
  EXPECT_EQ(v.at("whole_float").kind(), Value::Kind::Int);
  EXPECT_EQ(v.at("whole_float"), Value(20.0));
  EXPECT_EQ(v.at("whole_float").asFloat(), 20.0);
}

// All but the first two cases change one place of a document that parses, so the refusal comes
// from that change. Renaming udp to tcp makes a key appear twice, and 99999999999 does not fit 32
// bits.
TEST(DocumentJSON, ReaderRefusesAnotherShape) {
  std::string good = DocumentJSON(fullDocument(), false);
  ASSERT_TRUE(ParseDocument(good));
  // Replaces only the first match in the text; for files, that is the list in the summary. When
  // nothing matches, the case is reported and the text is returned unchanged.
  auto swap = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  struct Case {
    std::string name, text;
  } cases[] = {
      {"not json", "{\"tool\":"},
      {"not an object", "[]"},
      {"unknown top key", swap(R"("engine")", R"("[redacted]")")},
      {"unknown nested key", swap(R"("verdict")", R"("[redacted]")")},
      {"string where a number goes", swap(R"("packets":20)", R"("packets":"20")")},
      {"negative count", swap(R"("packets":20)", R"("packets":-20)")},
      {"float count", swap(R"("packets":20)", R"("packets":20.5)")},
      {"number where a string goes", swap(R"("engine":"0.3.2")", R"("engine":3)")},
      {"null where a string goes", swap(R"("engine":"0.3.2")", R"("engine":null)")},
      {"list item of the wrong type", swap(R"("files":["a.pcap")", R"("files":[1)")},
      {"duplicate map key", swap(R"("udp":5)", R"("tcp":5)")},
      {"duplicate value key", swap(R"("count":3)", R"("big":3)")},
      {"score out of range", swap(R"("score":92)", R"("score":99999999999)")},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseDocument(c.text)) << c.name;
}

// Signed, unsigned and floating kinds compare with each other, but the string "3" and the bool
// false stay different from the numbers 3 and 0.
TEST(Value, NumbersCompareByValue) {
  EXPECT_EQ(Value(3), Value(uint64_t(3)));
  EXPECT_EQ(Value(3), Value(3.0));
  EXPECT_NE(Value(3), Value(3.5));
  // As raw 64-bit patterns these two are the same, so a comparison that simply cast one to the
  // other's type would call them equal.
  EXPECT_NE(Value(-1), Value(std::numeric_limits<uint64_t>::max()));
  EXPECT_NE(Value(3), Value("3"));
  EXPECT_NE(Value(false), Value(0));
  // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(Value(std::vector<int>{1, 2}), (Value::Array{1, 2}));
  EXPECT_EQ(Value(std::vector<std::string>{}).kind(), Value::Kind::Array);
  EXPECT_TRUE(Value().isNull());
  // A string literal decays to a pointer, which C++ converts to bool more readily than to a string
  // class, so the text has to be picked up explicitly.
  EXPECT_EQ(Value("x").kind(), Value::Kind::String);  // not a bool
  EXPECT_EQ(Value(size_t(4)).kind(), Value::Kind::Uint);
  EXPECT_EQ(Value(2.9).asInt(), 2);
  // A negative number gives 0, not the huge value a plain cast to unsigned would give.
  EXPECT_EQ(Value(-2).asUint(), 0u);
}

// Only crypto findings of an accepted severity count. A client is named by its IP, else its MAC,
// else "unknown client", and appears at the place of its first finding, with its labels joined in
// the order they came.
TEST(WeakCryptoClients, GroupsByClientInFirstSeenOrder) {
  auto f = [](std::string module, std::string sev, std::string type, std::string ip, std::string mac = "") {
    Finding x;
    x.Module = std::move(module);
    x.Severity = std::move(sev);
    x.Type = std::move(type);
    x.Subject.IP = std::move(ip);
    x.Subject.MAC = std::move(mac);
    return x;
  };
  std::vector<Finding> fs = {
      f("crypto", "Low", "crypto-tls-version", "ip-3"),
      f("crypto", "Info", "crypto-ech", "ip-4"),  // info is never listed
      f("crypto", "medium", "crypto-tls-suite", "ip-3"),
      f("crypto", "High", "crypto-tls-cert", "ip-2"),
      f("crypto", "High", "crypto-tls-cert", "ip-2"),  // same label once
      f("tcp", "High", "tcp-reset", "ip-9"),            // not crypto
      f("crypto", "Critical", "", "", "mac-1"),         // label falls back to the severity
      f("crypto", "Medium", "crypto-ssh", ""),
      f("crypto", "MEDIUM", "crypto-ssh", "ip-7"),  // neither accepted spelling
  };
  // ip-3 leads because its Low finding comes first, though ip-2 has a graver one. Its second
  // finding, written medium in lower case, still counts, while ip-7 with MEDIUM does not.
  std::vector<std::string> want = {"ip-3: crypto-tls-version, crypto-tls-suite", "ip-2: crypto-tls-cert",
                                   "mac-1: Critical", "unknown client: crypto-ssh"};
  EXPECT_EQ(WeakCryptoClients(fs), want);
}

}  // namespace
}  // namespace tarnwick::model
