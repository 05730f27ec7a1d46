#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "model/json.hpp"
#include "redact/book.hpp"
#include "redact/random_words.hpp"

namespace tarnwick::redact {
namespace {

using model::Document;
using model::Finding;
using model::Value;

// A document that carries the text t in every kind of place where capture
// bytes can stand: plain fields, list items, map keys and values, nested
// finding values.  The program's own fields hold its usual words.
Document carrying(const std::string& t) {
  Document d;
  d.Tool = std::string(model::kTool);
  d.Schema = std::string(model::kSchema);
  d.Engine = "0.3.2";
  d.Detail = std::string(model::kDetail);
  d.Rules = {"none", "", "", "Rule pack updated."};
  d.Vantage = {"mirror", "banner", {"per-device top talkers"}, {"several hosts"}};
  d.Summary.Files = {"/captures/" + t + ".pcap"};
  d.Summary.Packets = 12;
  d.Summary.Protocols = {{"tcp", 10}, {"udp", 2}};
  d.Summary.LinkTypes = {{"ethernet", 12}};
  d.Summary.Format = "pcapng little-endian";
  d.Summary.First = "2024-05-01T10:00:00.25Z";
  d.Health = {92, {"tcp-cleartext: -8 (cap 15, 1 finding)"}};
  d.Gaming = model::Gaming{1, {"Valorant"}, 70, "summary " + t};
  d.VLANs = {{"100", "tagged", 5, 500, 2, 1, {3}, false}};
  d.TopTalkers = {{"ip-1 " + t, "mac-1", "100", "Acme Networks", 5, 500}};
  Finding f;
  f.ID = "cleartext-0001";
  f.Module = "cleartext";
  f.Type = "cleartext-ftp";
  f.Severity = "High";
  f.Confidence = "high";
  f.Subject = {"ip-1", "", "100", "", "host-" + t, ""};
  f.Verdict = "ip-1 sent the FTP password " + t + " in clear text.";
  f.HowSpotted = "The FTP PASS command carries the password.";
  f.WhatToDo = "Use FTPS or SFTP.";
  f.Label = "Cleartext password";
  f.Values = {{"user", t},
              {t, 1},
              {"seen", Value::Array{t, 3, Value::Object{{"deep", "x" + t + "x"}}}},
              {"rtt_ms", 12.5}};
  f.Evidence = model::Evidence{{7, 9}, "2024-05-01T10:00:00.25Z", "", {t}};
  f.Filters = {"ftp.request.arg == \"" + t + "\""};
  d.Findings = {f};
  d.ModulesRun = std::vector<std::string>{"core", "cleartext"};
  d.FindingCounts = std::map<std::string, int64_t>{{"cleartext-ftp", 1}};
  d.SeverityCounts = std::map<std::string, int64_t>{{"High", 1}};
  d.InputWarnings = {"warning " + t};
  return d;
}

// Every text of the document as JSON shows it, decoded: each string value,
// and the keys of the objects built from maps (the record keys such as
// "verdict" are the format's own and stay).
void eachText(const nlohmann::json& j, bool isMap, const std::function<void(const std::string&)>& see) {
  static const std::set<std::string> mapKeys = {"protocols", "link_types", "values", "finding_counts",
                                                "severity_counts"};
  if (j.is_string()) see(j.get<std::string>());
  if (j.is_object())
    for (const auto& [k, v] : j.items()) {
      if (isMap) see(k);
      eachText(v, isMap || mapKeys.contains(k), see);
    }
  if (j.is_array())
    for (const auto& v : j) eachText(v, isMap, see);
}

// The secret appears in no text of the document.
void expectGone(const Document& d, const std::string& secret) {
  std::string text = model::DocumentJSON(d, true);
  auto j = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  int texts = 0;
  eachText(j, false, [&](const std::string& s) {
    texts++;
    EXPECT_EQ(s.find(secret), std::string::npos) << "secret " << secret << " survives in " << s;
  });
  EXPECT_GT(texts, 20);
  // Still a document of the right shape.
  EXPECT_TRUE(model::ParseDocument(text)) << secret;
}

TEST(ScrubDocument, WithoutSecretsTheDocumentIsUnchanged) {
  Book b(true);
  b.NoteSecret("ab");  // too short to be kept
  Document d = carrying("hunter2");
  d.Findings[0].Values["nan"] = std::nan("");
  Document got = ScrubDocument(b, d);
  EXPECT_EQ(model::DocumentJSON(got, false), model::DocumentJSON(d, false));
  EXPECT_TRUE(std::isnan(got.Findings[0].Values["nan"].asFloat()));
}

TEST(ScrubDocument, PlainSecretIsReplacedEverywhereAndTheRestKept) {
  Book b(false);
  b.NoteSecret("hunter2");
  Document got = ScrubDocument(b, carrying("hunter2"));
  expectGone(got, "hunter2");
  Document want = carrying("[redacted]");
  EXPECT_EQ(got, want) << model::DocumentJSON(got, true);
}

TEST(ScrubDocument, SecretsThatCollideWithJSONSyntax) {
  const std::vector<std::string> secrets = {
      "pa\"ss",          // a quote, escaped as \"
      "back\\slash",     // a backslash, escaped as \\.
      "{\"}",            // braces and a quote
      "\\u003c",         // the text of an escape sequence
      "<pw>",            // written as \u003cpw\u003e
      "u003cpw",         // the tail of the escaped form of "<pw"
      "a&b",             // written as \u0026
      "line\nbreak",     // a control character
      "bell\x07",        // one without a short escape
      "nul\0x",          // NUL inside
      "sep\xe2\x80\xa8", // U+2028, escaped by the writer
      "\":\"",           // quote, colon, quote
      "\",\"",           // what separates two strings of a list
      "],[",
      "}{\"",
      "\\\"\\",          // backslash, quote, backslash
      "tab\t\\n",        // a real tab next to the letters \n
  };
  for (std::string s : secrets) {
    if (s == "nul") s = std::string("nul\0x", 5);
    SCOPED_TRACE(s);
    Book b(true);
    b.NoteSecret(s);
    Document got = ScrubDocument(b, carrying(s));
    expectGone(got, s);
    // Texts without the secret are kept.
    EXPECT_EQ(got.Engine, "0.3.2");
    EXPECT_EQ(got.Findings.at(0).ID, "cleartext-0001");
    EXPECT_EQ(got.Findings.at(0).Verdict, "ip-1 sent the FTP password [redacted] in clear text.");
    EXPECT_EQ(got.Findings.at(0).Values.at("rtt_ms"), Value(12.5));
    EXPECT_EQ(got.Summary.Packets, 12u);
  }
}

TEST(ScrubDocument, SecretsThatAreNotValidUTF8) {
  // Bytes from the wire need not be UTF-8.  Alone they are written as
  // U+FFFD and matched so; inside a valid character ("\xac" ends the euro
  // sign) the written text does not show them, and the texts are scrubbed.
  for (std::string s : {"pw\xff" "1", "\xac" "pw1", "\xe2\x82\xac" "pw1"}) {
    SCOPED_TRACE(s);
    Book b(true);
    b.NoteSecret(s);
    Document d = carrying(s);
    d.Findings[0].Subject.Hostname = "Change \xe2\x82\xac" "pw1 now.";
    Document got = ScrubDocument(b, d);
    expectGone(got, s);
    EXPECT_EQ(got.Findings.at(0).Verdict, "ip-1 sent the FTP password [redacted] in clear text.");
  }
}

TEST(ScrubDocument, TheProgramsOwnWordsStay) {
  // A password equal to a word the program prints must not rewrite the
  // report's fixed fields: that would break it and show which word the
  // password was.  Capture texts are scrubbed as always.
  for (std::string s : {"High", "high", "ethernet", "Tarnwick", "tcp", "cleartext", "verdict", "FTP", "mirror", "pcapng"}) {
    SCOPED_TRACE(s);
    Book b(true);
    b.NoteSecret(s);
    Document d = carrying("pw");
    d.Findings[0].Verdict = "the " + s + " here";
    d.Findings[0].Values["user"] = s;
    d.InputWarnings = {"x.pcap " + s};
    Document got = ScrubDocument(b, d);
    Document want = d;
    want.Findings[0].Verdict = ScrubOneByOne(b.Secrets(), d.Findings[0].Verdict);
    want.Findings[0].Values["user"] = "[redacted]";
    want.InputWarnings = {"x.pcap [redacted]"};
    // Other capture texts that held the word lose it too.
    model::ForEachCaptureText(want, [&](std::string& t) { t = ScrubOneByOne(b.Secrets(), t); });
    EXPECT_EQ(got, want) << model::DocumentJSON(got, true);
    EXPECT_EQ(got.Findings[0].Verdict, "the [redacted] here");
    EXPECT_EQ(got.Tool, "Heronvale Tarnwick");
    EXPECT_EQ(got.Findings[0].Severity, "High");
    EXPECT_EQ(got.Summary.LinkTypes, (std::map<std::string, uint64_t>{{"ethernet", 12}}));
    EXPECT_EQ(got.SeverityCounts, (std::map<std::string, int64_t>{{"High", 1}}));
    EXPECT_EQ(got.Summary.Format, "pcapng little-endian");
  }
}

TEST(ScrubDocument, SecretThatAppearsAsANumberKeepsTheNumber) {
  // Only texts are scrubbed; a count that happens to match stays a count.
  Book b(true);
  b.NoteSecret("12345");
  Document d = carrying("12345");
  d.Summary.Packets = 12345;
  Document got = ScrubDocument(b, d);
  expectGone(got, "12345");
  EXPECT_EQ(got.Summary.Packets, 12345u);
}

TEST(ScrubDocument, MapKeysThatCollideOnceScrubbed) {
  Book b(true);
  b.NoteSecret("s3cret");
  Document d = carrying("s3cret");
  // Finding values: the first key in byte order keeps its value.
  d.Findings[0].Values = {{"x-s3cret", 1}, {"x-[redacted]", 2}, {"y", 3}};
  Document got = ScrubDocument(b, d);
  expectGone(got, "s3cret");
  EXPECT_EQ(got.Findings[0].Values, (std::map<std::string, Value>{{"x-[redacted]", 2}, {"y", 3}}));
  // Counts, when every text is scrubbed, add up.
  d.FindingCounts = std::map<std::string, int64_t>{{"x-s3cret", 2}, {"x-[redacted]", 3}, {"y", 1}};
  ScrubTexts(b, d);
  EXPECT_EQ(*d.FindingCounts, (std::map<std::string, int64_t>{{"x-[redacted]", 5}, {"y", 1}}));
}

TEST(ScrubDocument, EverySecretInTurn) {
  Book b(true);
  b.NoteSecret("alpha-pw");
  b.NoteSecret("community<1>");
  b.NoteSecret("pw-alpha");
  Document d = carrying("alpha-pw");
  d.Findings[0].Verdict = "Rotate community<1> and pw-alpha.";
  Document got = ScrubDocument(b, d);
  for (const auto& s : b.Secrets()) expectGone(got, s);
  EXPECT_EQ(got.Findings[0].Verdict, "Rotate [redacted] and [redacted].");
}

TEST(ScrubDocument, SameAsScrubbingEveryTextWithEverySecret) {
  // The document scrub leaves out the secrets that cannot be in it; the
  // result must be what every secret gives.  A secret with a bracket may
  // match only once another secret was replaced by "[redacted]", as "d]x"
  // in "abcx".
  {
    Book b(true);
    b.NoteSecret("abc");
    b.NoteSecret("d]x");
    Document got = ScrubDocument(b, carrying("abcx"));
    EXPECT_EQ(got.Findings[0].Verdict, "ip-1 sent the FTP password [redacte[redacted] in clear text.");
  }
  {
    // Secrets that stand only at the very start or end of one text, or are
    // the whole of it.
    Book b(true);
    for (const char* s : {"pw1", "pw2x", "pw3"}) b.NoteSecret(s);
    Document d;
    d.InputWarnings = {"pw1 leads", "ends in pw2x", "pw3"};
    Document got = ScrubDocument(b, d);
    EXPECT_EQ(got.InputWarnings, (std::vector<std::string>{"[redacted] leads", "ends in [redacted]", "[redacted]"}));
  }
  // Many random secrets and texts over small alphabets, with and without
  // brackets, and many secrets that are in no text.
  randomWords word(11);
  int changed = 0;
  for (int round = 0; round < 200; round++) {
    word.alphabet = round % 2 ? "abcdefgh" : "ab[]de";
    Book b(true);
    for (int k = 0; k < 8; k++) b.NoteSecret(word(3, 6));
    for (int k = 0; k < 300; k++) b.NoteSecret("absent-" + std::to_string(k));
    Document d = carrying(word(0, 30));
    d.Findings[0].Verdict = word(0, 60);
    d.InputWarnings = {word(0, 40), word(0, 40)};
    Document want = d;
    model::ForEachCaptureText(want, [&](std::string& t) { t = b.Scrub(t); });
    Document got = ScrubDocument(b, d);
    EXPECT_EQ(model::DocumentJSON(got, true), model::DocumentJSON(want, true)) << round;
    if (!(got == d)) changed++;
  }
  EXPECT_GT(changed, 50);
}

TEST(ScrubTexts, ReachesEveryText) {
  Book b(false);
  b.NoteSecret("zz9");
  Document d = carrying("zz9");
  d.Tool = "zz9";
  d.Schema = "zz9";
  d.Detail = "zz9";
  d.PolicySHA256 = "zz9";
  d.Rules = {"zz9", "zz9", "zz9", "zz9"};
  d.Vantage = {"zz9", "zz9", {"zz9"}, {"zz9"}};
  auto& s = d.Summary;
  s.LinkTypes = {{"zz9", 1}};
  s.First = s.Last = s.Format = s.FormatNote = s.TruncationNote = "zz9";
  s.LimitedChecks = {"zz9"};
  d.Health.Notes = {"zz9"};
  d.VLANs[0].VLAN = d.VLANs[0].Tagged = "zz9";
  d.TopTalkers[0] = {"zz9", "zz9", "zz9", "zz9", 1, 1};
  auto& f = d.Findings[0];
  f.ID = f.Module = f.Type = f.Severity = f.Confidence = f.WhatToDo = f.Label = "zz9";
  f.Subject = {"zz9", "zz9", "zz9", "zz9", "zz9", "zz9"};
  f.Evidence->First = f.Evidence->Last = "zz9";
  f.Limits = {"zz9"};
  d.ModulesRun = std::vector<std::string>{"zz9"};
  d.ModulesSkipped = {{"zz9", "zz9"}};
  d.FindingCounts = std::map<std::string, int64_t>{{"zz9", 1}};
  d.SeverityCounts = std::map<std::string, int64_t>{{"zz9", 1}};
  ScrubTexts(b, d);
  expectGone(d, "zz9");
  EXPECT_EQ(d.Tool, "[redacted]");
  EXPECT_EQ(d.Summary.Packets, 12u);
}

}  // namespace
}  // namespace tarnwick::redact
