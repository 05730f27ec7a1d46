/*
 * Pins the text of the analysis report, from the wrapping helpers up to whole rendered documents.
 * The first tests run single helpers through tables of cases. The grouping tests build findings by
 * hand and compare the grouped list, which merges repeats, with the verbose list, which keeps them
 * apart. The render tests send documents through renderText under different widths, colour and
 * UTF-8 settings, several of them starting from one shared sample. Others check that control
 * characters in capture texts are replaced and that terminal facts lead to the right layout.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analyze/textfmt.hpp"
#include "support/cli_runner.hpp"
#include "util/version.hpp"

namespace tarnwick::analyze {
namespace {

using model::Document;
using model::Finding;
using testing::ScopedEnv;
using Lines = std::vector<std::string>;

// Must match the rendered closing line byte for byte; the whole-report test puts it just before
// the pointer to the full detail.
constexpr std::string_view kClosing = "Offline capture analysis; captures and reports stay on this computer.";

// A final newline adds no empty line at the end, while blank lines in between are kept as empty
// strings.
Lines linesOf(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Leaves advice, label and values empty for the tests to fill in. Many verdicts repeat the address
// at their start, which lets a test see whether it is stripped.
Finding finding(std::string id, std::string module, std::string type, std::string sev, std::string ip,
                std::string verdict) {
  Finding f;
  f.ID = std::move(id);
  f.Module = std::move(module);
  f.Type = std::move(type);
  f.Severity = std::move(sev);
  f.Confidence = "high";
  f.Subject.IP = std::move(ip);
  f.Verdict = std::move(verdict);
  return f;
}

TEST(TextWrap, ParagraphCases) {
  struct Case {
    // Runs of white space shrink to one blank and vanish at both ends. A blank text still gives
    // one line, holding just the indent.
    std::string text;
    // The indent applies to the first line and the hang to the later ones, and both count towards
    // the width. A value that is negative or not below the width acts as 0: at width 4, an indent
    // of 4 and a hang of 9 both disappear. With width 6 and hang 4 a long word is cut into pieces
    // of 2, even on the first line, where an indent of 2 would leave room for 4.
    int width, indent, hang;
    Lines want;
  } cases[] = {
      {"a b c", 80, 0, 0, {"a b c"}},
      {"  a \t\n b  ", 80, 2, 4, {"  a b"}},
      {"", 80, 2, 4, {"  "}},
      {" \n ", 80, 0, 0, {""}},
      {"aaa bbb ccc", 7, 0, 2, {"aaa bbb", "  ccc"}},
      // A word longer than the line is cut to the chunk limit (width - hang).
      {"abcdefghij", 6, 2, 4, {"  ab", "    cd", "    ef", "    gh", "    ij"}},
      {"see https://example.org/a/very/long/path now", 12, 0, 2,
       {"see", "  https://ex", "  ample.org/", "  a/very/lon", "  g/path now"}},
      {"x", 0, 0, 0, {"x"}},
      {"ab cd", 4, 4, 1, {"ab", " cd"}},
      {"ab cd", 4, -1, 9, {"ab", "cd"}},
      {"ääää ö", 5, 0, 0, {"ääää", "ö"}},
      // Non-breaking space and em space separate words too.
      {"a\u00a0b\u2003c", 80, 0, 0, {"a b c"}},
  };
  // Widths count characters, not bytes: ääää takes 8 bytes but fits into 5 columns, while a blank
  // and ö would make it 6. The last piece of a cut word can share its line with the next word, as
  // in the URL case, where 2 + 6 + 1 + 3 columns fill the width of 12.
  for (const auto& c : cases)
    EXPECT_EQ(wrapParagraph(c.text, c.width, c.indent, c.hang), c.want)
        << c.text << " width " << c.width << " " << c.indent << "/" << c.hang;
}

// The text starts beside the prefix and later lines are indented by the prefix's visible width. At
// width 20 the 9 columns of "HIGH x3  " leave 11, so "one two" fits but "one two three", with 13,
// does not. The prefix "LOW ×1  " has 8 columns: at width 17 the remaining 9 are used, while at
// width 16 the remaining 8 already lead to the hanging paragraph with its indent of 4. A blank
// text gives back the prefix with its trailing blank.
TEST(TextWrap, PrefixCases) {
  struct Case {
    std::string prefix, text;
    int width;
    Lines want;
  } cases[] = {
      {"HIGH x3  ", "short", 80, {"HIGH x3  short"}},
      {"HIGH x3  ", "one two three four", 20, {"HIGH x3  one two", "         three four"}},
      // A prefix that leaves fewer than 8 columns falls back to a hanging paragraph.
      {"CRITICAL x100  ", "alpha beta gamma", 20, {"CRITICAL x100 alpha", "    beta gamma"}},
      {"AB ", std::string(20, ' '), 20, {"AB "}},
      {"LOW ×1  ", "abcdefghijklmnop", 17, {"LOW ×1  abcdefghi", "        jklmnop"}},
      {"LOW ×1  ", "abcdefghijklmnop", 16, {"LOW ×1", "    abcdefghijkl", "    mnop"}},
      {"P  ", "x y", 0, {"P  x y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapWithPrefix(c.prefix, c.text, c.width), c.want) << c.prefix << c.text;
}

TEST(TextWrap, SplitLongCountsCodePoints) {
  EXPECT_EQ(splitLong("abcdefg", 3), (Lines{"abc", "def", "g"}));
  EXPECT_EQ(splitLong("abc", 3), (Lines{"abc"}));
  EXPECT_EQ(splitLong("äöü", 2), (Lines{"äö", "ü"}));
  // A limit of 0 acts as 1, so that every step still takes a character and the split comes to an
  // end.
  EXPECT_EQ(splitLong("ab", 0), (Lines{"a", "b"}));
  // Each invalid byte counts as one character, so the two fill a piece. The literal is in two
  // parts because the hex escape would otherwise take a and b as further digits.
  EXPECT_EQ(splitLong("\xff\xfe" "ab", 2), (Lines{"\xff\xfe", "ab"}));
}

// Colour sequences take no columns, which lets painted lines be measured like plain ones. In the
// third case the 8 letters of Critical, a blank and x give 10.
TEST(TextWrap, VisibleWidth) {
  struct Case {
    std::string text;
    int want;
  } cases[] = {
      {"abc", 3},
      {"\x1b[31mHIGH\x1b[0m", 4},
      {"\x1b[1;31mCritical\x1b[0m x", 10},
      {"ä×™", 3},
      {"\xff\xc3", 2},          // invalid bytes count one each
      {"\xed\xa0\x80", 3},      // an encoded surrogate is not valid UTF-8
      {"a\x1b[31", 1},          // an unfinished sequence runs to the end
      {"\x1b" "x", 2},          // ESC without "[" is an ordinary character
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(visibleWidth(c.text), c.want) << c.text;
}

TEST(TextReport, DigitGrouping) {
  EXPECT_EQ(fmtComma(0), "0");
  EXPECT_EQ(fmtComma(999), "999");
  EXPECT_EQ(fmtComma(1000), "1,000");
  EXPECT_EQ(fmtComma(123456), "123,456");
  EXPECT_EQ(fmtComma(1234567), "1,234,567");
  // The largest unsigned 64-bit value: 20 digits, so the leading group has two.
  EXPECT_EQ(fmtComma(18446744073709551615ull), "18,446,744,073,709,551,615");
}

// The difference is rounded to whole seconds before it is split into units, so 59.6 seconds become
// 60 and read "1m 0s". Half a second rounds up to "1s". Once a larger unit appears, the smaller
// ones follow even at zero, as in "1h 0m 0s".
TEST(TextReport, CaptureDuration) {
  struct Case {
    std::string first, last;
    // No value means that a time could not be parsed. That differs from "0s", which is also the
    // result when the last time lies before the first.
    std::optional<std::string> want;
  } cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:59.6Z", "1m 0s"},
      {"2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z", "1h 0m 0s"},
      {"2024-05-01T10:00:00Z", "2024-05-01T11:02:05.2Z", "1h 2m 5s"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:02:05Z", "2m 5s"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.5Z", "1s"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.499999999Z", "0s"},
      {"2024-05-01T10:00:10Z", "2024-05-01T10:00:00Z", "0s"},
      {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:07Z", "7s"},
      {"2024-05-01T10:00:00Z", "not a time", std::nullopt},
      {"", "2024-05-01T10:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    // Offsets are honoured: 12:00:00+02:00 is 10:00:00Z, which leaves 7 seconds to the end time in
    // that case.
    model::Summary s;
    s.First = c.first;
    s.Last = c.last;
    EXPECT_EQ(captureDuration(s), c.want) << c.first << " .. " << c.last;
  }
}

TEST(TextReport, CaptureRowsUseSingularForOne) {
  model::Summary s;
  s.Packets = 1;
  s.Bytes = 1;
  s.Hosts = 1;
  s.Flows = 1;
  auto rows = captureRows(s);
  ASSERT_EQ(rows.size(), 4u);  // no duration, no tag rows
  EXPECT_EQ(rows[0].label, "Packet");
  EXPECT_EQ(rows[1].label, "Byte");
  EXPECT_EQ(rows[2].label, "Host");
  EXPECT_EQ(rows[3].label, "Flow");
  for (const auto& r : rows) EXPECT_EQ(r.sev, "");

  s.Packets = 2000;
  // Zero takes the plural; the singular is kept for exactly 1.
  s.Bytes = 0;
  s.Hosts = 2;
  s.Flows = 0;
  s.TaggedFrames = 0;
  s.UntaggedFrames = 2000;
  rows = captureRows(s);
  // The four counters plus both tag rows. Tagged is listed although its value is 0, and with First
  // and Last still empty there is no duration.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].label, "Packets");
  EXPECT_EQ(rows[0].value, "2,000");
  EXPECT_EQ(rows[1].label, "Bytes");
  EXPECT_EQ(rows[4].label, "Tagged");
  EXPECT_EQ(rows[4].value, "0");
  EXPECT_EQ(rows[5].label, "Untagged");
}

TEST(TextReport, SeverityRowsOrderAndOddKeys) {
  // Total adds up all the counts, 2 + 0 + 1 + 0 + 3 = 6. Known severities follow by rank and are
  // dropped at zero, as Low is. Unknown keys come after them in alphabetical order and stay even
  // at zero, as zeta does.
  auto rows = severityRows({{"Info", 2}, {"zeta", 0}, {"High", 1}, {"Low", 0}, {"Bogus", 3}});
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : rows) got.push_back({r.label, r.value});
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Total", "6"}, {"High", "1"}, {"Info", "2"}, {"Bogus", "3"}, {"zeta", "0"}}));
  // The sev field selects the colour of the label; it is empty for Total, which therefore stays
  // unpainted.
  EXPECT_EQ(rows[0].sev, "");
  EXPECT_EQ(rows[1].sev, "High");
  EXPECT_EQ(rows[4].sev, "zeta");
}

TEST(TextReport, AlignedTableRewrapsRowsWiderThanTheLine) {
  std::string buf;
  // Labels are aligned left and values right, so the 3 ends in the same column as 1,234,567.
  writeAligned(buf, "Capture", {{"Packets", "1,234,567", ""}, {"Hosts", "3", ""}}, false, 80);
  EXPECT_EQ(buf, "Capture\n  Packets  1,234,567\n  Hosts            3\n");
  buf.clear();
  // The aligned row needs 2 + 7 + 2 + 9 = 20 columns, more than the 14 given, so it is wrapped as
  // a paragraph with indent 2 and hang 4.
  writeAligned(buf, "", {{"Packets", "1,234,567", ""}}, false, 14);
  EXPECT_EQ(buf, "  Packets\n    1,234,567\n");
  buf.clear();
  // Cut to the chunk limit of the hanging indent, the label too.
  writeAligned(buf, "", {{"Packets", "1,234,567", ""}}, false, 10);
  // The limit is 10 - 4 = 6 characters, which cuts both label and value. Pieces are laid out like
  // separate words, so "Packet" and "s" share a line with a blank between them: 2 + 6 + 1 + 1 = 10
  // columns.
  EXPECT_EQ(buf, "  Packet s\n    1,234,\n    567\n");
  buf.clear();
  writeAligned(buf, "Findings", {{"Total", "1", ""}, {"High", "1", "High"}, {"odd", "1", "odd"}}, true, 80);
  // Padding is measured without the escapes, so the values stay in one column. A severity that is
  // not known gets cyan.
  EXPECT_EQ(buf, "Findings\n  Total  1\n  \x1b[31mHigh\x1b[0m   1\n  \x1b[36modd\x1b[0m    1\n");
}

// The label is painted only behind the two-blank indent of a table row; without it the line comes
// back unchanged. The severity that picks the colour is matched without regard to case.
TEST(TextReport, PaintLabelOnlyAtTheStart) {
  EXPECT_EQ(paintLabel("  Critical  4", "Critical", "critical"), "  \x1b[1;31mCritical\x1b[0m  4");
  EXPECT_EQ(paintLabel("  Medium  4", "Medium", "Medium"), "  \x1b[33mMedium\x1b[0m  4");
  EXPECT_EQ(paintLabel("  Low  4", "Low", "low"), "  \x1b[32mLow\x1b[0m  4");
  EXPECT_EQ(paintLabel("Low  4", "Low", "Low"), "Low  4");
}

// A known protocol string decides the headline; otherwise the words of the verdict do. For SNMP,
// the phrase "no community string", in upper or lower case, switches to the headline without a
// community.
TEST(TextReport, CleartextHeadlines) {
  struct Case {
    std::string type, verdict, how;
    // May be missing, an unknown name or even a number; in all these cases the verdict is
    // consulted.
    std::optional<model::Value> protocol;
    // Empty means that the finding gets no cleartext headline. This holds for tcp-reset even with
    // telnet as its protocol, and for a finding without a type whose verdict does not speak of
    // cleartext, even if the protocol is ftp.
    std::string want;
  } cases[] = {
      {"crypto-plaintext", "Login seen", "", "ftp", "FTP credential in cleartext"},
      {"crypto-plaintext", "Login seen", "", "imap", "IMAP credential in cleartext"},
      {"crypto-plaintext", "Login seen", "", "pop3", "POP3 credential in cleartext"},
      {"crypto-plaintext", "Login seen", "", "telnet", "Telnet in cleartext"},
      {"crypto-plaintext", "Login seen", "", "http-basic", "HTTP Basic credential in cleartext"},
      {"crypto-plaintext", "SNMP request", "It had No Community String", "snmpv2c", "SNMP in cleartext"},
      {"crypto-plaintext", "SNMP request", "", "snmpv1", "SNMP community in cleartext"},
      {"crypto-plaintext", "Telnet session", "", "smtp", "Telnet in cleartext"},
      {"crypto-plaintext", "An FTP USER command", "", std::nullopt, "FTP credential in cleartext"},
      {"crypto-plaintext", "HTTP Basic header", "", model::Value(3), "HTTP Basic credential in cleartext"},
      {"crypto-plaintext", "IMAP LOGIN", "", std::nullopt, "IMAP credential in cleartext"},
      {"crypto-plaintext", "POP3 PASS", "", std::nullopt, "POP3 credential in cleartext"},
      {"crypto-plaintext", "SNMP get", "no community string", std::nullopt, "SNMP in cleartext"},
      {"crypto-plaintext", "A community string was seen", "", std::nullopt, "SNMP community in cleartext"},
      {"crypto-plaintext", "Something else", "", std::nullopt, ""},
      {"", "Telnet login in the open", "", std::nullopt, "Telnet in cleartext"},
      {"", "cleartext IMAP login", "", std::nullopt, "IMAP credential in cleartext"},
      {"", "FTP USER without the magic word", "", "ftp", ""},
      {"tcp-reset", "Telnet session reset", "", "telnet", ""},
  };
  for (const auto& c : cases) {
    Finding f = finding("x", "crypto", c.type, "Low", "", c.verdict);
    f.HowSpotted = c.how;
    // Set only when given, so that the other rows test a missing key and not an empty value.
    if (c.protocol) f.Values["protocol"] = *c.protocol;
    EXPECT_EQ(plaintextHeadline(f), c.want) << c.type << " / " << c.verdict;
  }
}

TEST(TextReport, FindingMessageStripsTheSubject) {
  model::Subject s;
  s.IP = "ip-1";
  s.Hostname = "host-1";
  s.MAC = "mac-1";
  // Blanks around the subject go away together with it.
  EXPECT_EQ(stripSubject("  ip-1   dropped packets ", s), "dropped packets");
  EXPECT_EQ(stripSubject("host-1 dropped packets", s), "dropped packets");
  s.Hostname = "ip-1.example";
  EXPECT_EQ(stripSubject("ip-1.example dropped packets", s), ".example dropped packets");  // the address first
  s.IP.clear();
  // A verdict that consists of nothing but the address is kept, so the message does not end up
  // empty.
  EXPECT_EQ(stripSubject("mac-1", s), "mac-1");
  // A subject further inside the sentence stays, since removing it would break the sentence.
  EXPECT_EQ(stripSubject("Dropped by mac-1", s), "Dropped by mac-1");
  Finding f = finding("c", "crypto", "crypto-plaintext", "High", "ip-9", "ip-9 sent a Telnet password");
  // A cleartext headline takes the place of the whole verdict, so findings worded differently can
  // still share one message.
  EXPECT_EQ(findingMessage(f), "Telnet in cleartext");
}

TEST(TextReport, HostList) {
  EXPECT_EQ(formatHosts({}, 3), "");
  EXPECT_EQ(formatHosts({"a", "b", "c"}, 3), "a, b, c");
  // The limit applies to the names shown and the rest is counted: 5 - 3 = 2. A list of exactly
  // three gets no such ending.
  EXPECT_EQ(formatHosts({"a", "b", "c", "d", "e"}, 3), "a, b, c +2 more");
}

TEST(TextGroups, RepeatsShareOneLineWithTheirHosts) {
  std::vector<Finding> fs;
  // The verdicts differ only in the address at their start, so once it is stripped all five have
  // the message "was reset".
  for (int i = 1; i <= 5; i++)
    fs.push_back(finding("t", "tcp", "tcp-reset", "Medium", "ip-" + std::to_string(i),
                         "ip-" + std::to_string(i) + " was reset"));
  std::string buf;
  writeGroups(buf, fs, 80, false, true);
  EXPECT_EQ(buf, "Top issues\nMEDIUM ×5  was reset - ip-1, ip-2, ip-3 +2 more\n");
  // A repeat from a host already listed raises the count to 6 but adds no host, so the ending
  // stays at +2 more.
  fs.push_back(finding("t", "tcp", "tcp-reset", "Medium", "ip-1", "ip-1 was reset"));
  buf.clear();
  writeGroups(buf, fs, 80, false, false);
  // The last argument is now false, which turns × into a plain x.
  EXPECT_EQ(buf, "Top issues\nMEDIUM x6  was reset - ip-1, ip-2, ip-3 +2 more\n");
}

TEST(TextGroups, SortedBySeverityThenCountThenMessage) {
  std::vector<Finding> fs = {
      finding("1", "m", "a", "Low", "", "zulu"),
      finding("2", "m", "b", "weird", "", "first odd one"),
      finding("3", "m", "a", "Low", "", "alpha"),
      finding("4", "m", "c", "Info", "", "info one"),
      finding("5", "m", "a", "Low", "", "zulu"),
      finding("6", "m", "", "critical", "", "alpha"),
      finding("7", "n", "", "Low", "", "alpha"),
  };
  // The two zulu findings merge into a group of 2 and so come before the Low groups of 1, although
  // alpha is first in the alphabet. Lowercase critical still ranks on top.
  auto groups = groupFindings(fs);
  // A finding without a type takes its module as the kind, which is why findings 6 and 7 show up
  // under m and n.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& g : groups) got.push_back({g.typ, g.message});
  // The same message under two kinds stays two groups, ordered by kind.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"m", "alpha"},
                                                                    {"a", "zulu"},
                                                                    {"a", "alpha"},
                                                                    {"n", "alpha"},
                                                                    {"c", "info one"},
                                                                    {"b", "first odd one"}}));
  EXPECT_EQ(groups[1].count, 2);
  // An unknown severity ranks below Info, so its group goes last.
  EXPECT_EQ(groups[5].rank, -1);
}

TEST(TextGroups, AdviceOncePerKindAndTexts) {
  auto withAdvice = [](Finding f, std::string how, std::string what) {
    f.HowSpotted = std::move(how);
    f.WhatToDo = std::move(what);
    return f;
  };
  // All three are of one kind. The first two have the same advice, which is printed once, under
  // whichever of their groups comes first. The third has no text on how it was spotted; that makes
  // its advice a different one, so it is printed again.
  std::vector<Finding> fs = {
      withAdvice(finding("1", "tcp", "tcp-loss", "High", "ip-1", "ip-1 lost a lot"), "Gaps.", "Check."),
      withAdvice(finding("2", "tcp", "tcp-loss", "High", "ip-2", "ip-2 lost a little"), "Gaps.", "Check."),
      withAdvice(finding("3", "tcp", "tcp-loss", "Low", "ip-3", "ip-3 lost less"), "", "Check."),
  };
  // "lost a little" sorts before "lost a lot", so this label appears under the first group. The
  // other finding has no label, yet its advice still counts as a repeat.
  fs[1].Label = "Not a real problem";
  std::string buf;
  writeGroups(buf, fs, 80, false, false);
  EXPECT_EQ(buf,
            "Top issues\n"
            "HIGH x1  lost a little - ip-2\n"
            "  Not a real problem\n"
            "  How we spotted it: Gaps.\n"
            "  What to do: Check.\n"
            "HIGH x1  lost a lot - ip-1\n"
            "LOW x1  lost less - ip-3\n"
            "  What to do: Check.\n");
}

TEST(TextGroups, ServerExcludedOnlyInTheVerboseList) {
  Finding kept = finding("crypto-0001", "crypto", "crypto-tls-version", "High", "ip-1", "ip-1 uses TLS 1.0");
  Finding excluded = finding("crypto-0002", "crypto", "crypto-tls-version", "High", "ip-2", "ip-2 serves TLS 1.0");
  excluded.Values["server_excluded"] = true;
  Finding notReally = finding("crypto-0003", "crypto", "crypto-tls-suite", "Low", "ip-3", "ip-3 offers RC4");
  notReally.Values["server_excluded"] = "true";  // only the boolean counts
  auto groups = groupFindings({kept, excluded, notReally});
  // The excluded finding has a message of its own and would form a third group, so a count of two
  // shows that it was dropped.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].hosts, Lines{"ip-1"});
  EXPECT_EQ(groups[1].hosts, Lines{"ip-3"});
  std::string buf;
  writeFindings(buf, {kept, excluded}, 80, false);
  // The verbose list leaves the address in the verdict and prints the excluded finding like any
  // other.
  EXPECT_EQ(buf, "Every finding\nHigh crypto-0001 ip-1 uses TLS 1.0\nHigh crypto-0002 ip-2 serves TLS 1.0\n");
}

TEST(TextGroups, VerboseListKeepsEveryAdviceAndColoursTheStoredWord) {
  Finding a = finding("tcp-0001", "tcp", "tcp-loss", "high", "ip-1", "ip-1 lost packets");
  a.HowSpotted = "Gaps.";
  a.WhatToDo = "Check.";
  a.Label = "Label.";
  Finding b = a;
  b.ID = "tcp-0002";
  // An empty severity is printed as Info, while "high" keeps its lowercase spelling and still gets
  // the red of High.
  b.Severity = "";
  std::string buf;
  writeFindings(buf, {a, b}, 80, true);
  EXPECT_EQ(buf,
            "Every finding\n"
            "\x1b[31mhigh\x1b[0m tcp-0001 ip-1 lost packets\n"
            "  Label.\n  How we spotted it: Gaps.\n  What to do: Check.\n"
            "\x1b[36mInfo\x1b[0m tcp-0002 ip-1 lost packets\n"
            "  Label.\n  How we spotted it: Gaps.\n  What to do: Check.\n");
}

// Shared by several render tests. The whole-report test spells out every line that results from
// it, so a value changed here must be changed there too. The counts mix 1 with larger numbers to
// bring out both singular and plural labels.
Document sampleDocument() {
  Document d;
  d.Engine = "0.3.2";
  d.Rules.Version = "none";
  d.Rules.Updated = "2024-04-30";
  d.Vantage.Banner = "Captured on the client side.";
  d.Summary.Packets = 1234;
  d.Summary.Bytes = 1;
  d.Summary.First = "2024-05-01T10:00:00Z";
  d.Summary.Last = "2024-05-01T10:00:59.6Z";
  d.Summary.Hosts = 3;
  d.Summary.Flows = 1;
  d.Summary.TaggedFrames = 5;
  // Together with the 5 tagged frames this makes the 1,234 packets above.
  d.Summary.UntaggedFrames = 1229;
  d.Summary.Format = "pcapng";
  d.Summary.FormatNote = "Packet contents are always network byte order.";
  d.Health.Score = 72;
  d.Health.Notes = {"Retransmissions cost 3 points."};
  // The severity table is built from this map, so weird is listed with 0 although no finding has
  // that severity. The total is 2 + 1 + 0 = 3.
  d.SeverityCounts = std::map<std::string, int64_t>{{"High", 2}, {"Low", 1}, {"weird", 0}};
  Finding a = finding("tcp-0001", "tcp", "tcp-retransmission", "High", "ip-1", "ip-1 retransmitted 4% of its segments");
  a.HowSpotted = "Seen twice";
  a.WhatToDo = "Check the link";
  // The copy keeps the advice of the first finding. With both addresses stripped the verdicts are
  // equal, so the two appear as one HIGH x2 group with a single block of advice.
  Finding b = a;
  b.ID = "tcp-0002";
  b.Subject.IP = "ip-2";
  b.Verdict = "ip-2 retransmitted 4% of its segments";
  Finding c = finding("crypto-0001", "crypto", "crypto-plaintext", "Low", "ip-3", "Telnet login seen from ip-3");
  c.Values["protocol"] = "telnet";
  c.Label = "Not a real problem";
  d.Findings = {a, b, c};
  model::VLANStat v;
  v.VLAN = "100";
  v.Tagged = "tagged";
  v.Packets = 1;
  v.Hosts = 2;
  d.VLANs = {v};
  // Filled by position, so it depends on the field order of model::Gaming. The 90 and the text
  // come back in the "Gaming health" line.
  d.Gaming = model::Gaming{0, {}, 90, "Steady."};
  return d;
}

TEST(TextRender, WholeReport) {
  // The version is asked for at run time, so a new version number does not break the comparison.
  std::string want = "Heronvale Tarnwick™ " + util::Version() +
                     "\n"
                     "\n"
                     "Capture\n"
                     "  Packets   1,234\n"
                     "  Byte          1\n"
                     "  Duration  1m 0s\n"
                     "  Hosts         3\n"
                     "  Flow          1\n"
                     "  Tagged        5\n"
                     "  Untagged  1,229\n"
                     "\n"
                     "Health score: 72\n"
                     "\n"
                     "Findings\n"
                     "  Total  3\n"
                     "  High   2\n"
                     "  Low    1\n"
                     "  weird  0\n"
                     "\n"
                     "Top issues\n"
                     "HIGH x2  retransmitted 4% of its segments - ip-1, ip-2\n"
                     "  How we spotted it: Seen twice\n"
                     "  What to do: Check the link\n"
                     "LOW x1  Telnet in cleartext - ip-3\n"
                     "  Not a real problem\n"
                     "\n"
                     "  Retransmissions cost 3 points.\n"
                     "\n"
                     "File format: pcapng\n"
                     "  Packet contents are always network byte order.\n"
                     "Rules last updated: 2024-04-30 (pack none)\n"
                     "Captured on the client side.\n"
                     "VLAN 100 (tagged): 1 packet, 2 hosts\n"
                     "Gaming health: 90. Steady.\n"
                     "Weak crypto: 1 client, Telnet in cleartext x1, ip-3 (see --verbose / --html)\n"
                     "\n" +
                     std::string(kClosing) +
                     "\n"
                     "Full detail for every finding is in out.html\n";
  // UTF-8 is off here, so counts are written with x, but the ™ in the title stays.
  EXPECT_EQ(renderText(false, "out.html", 80, false, false, sampleDocument()), want);
}

TEST(TextRender, EmptyDocumentAndPointerLine) {
  Document d;
  d.Rules.Version = "none";
  d.Summary.TruncationNote = "Frames were cut at 96 bytes.";
  d.Summary.LimitedChecks = {"TLS", "SSH"};
  // A path made of blanks counts as none, so the last line names the command that creates a report
  // instead of a file.
  std::string grouped = renderText(false, "  ", 80, false, false, d);
  EXPECT_NE(grouped.find("Findings\n  Total  0\n\nFrames were cut at 96 bytes.\n"
                         "  Limited because payload was cut: TLS, SSH\n"
                         "Rules last updated: (pack none)\n\n"),
            std::string::npos)
      << grouped;
  // Without findings the grouped list leaves out its heading as well.
  EXPECT_EQ(grouped.find("Top issues"), std::string::npos);
  EXPECT_TRUE(grouped.ends_with("\nFull detail for every finding: tarnwick analyze --html report.html\n"));
  std::string verbose = renderText(true, "", 80, false, false, d);
  // The verbose list prints its heading even when nothing follows it.
  EXPECT_NE(verbose.find("  Total  0\n\nEvery finding\nFrames were cut"), std::string::npos) << verbose;
}

TEST(TextRender, VLANPhrasesAndNoRulesLine) {
  Document d;
  model::VLANStat v;
  v.VLAN = "untagged";
  v.Tagged = "untagged";
  v.Packets = 12;
  v.Hosts = 1;
  d.VLANs = {v};
  std::string out = renderText(false, "", 80, false, false, d);
  EXPECT_NE(out.find("\nVLAN untagged (untagged): 12 packets, 1 host\n"), std::string::npos);
  // This document has neither a rules version nor a date, and the whole line is dropped. A version
  // alone is enough to keep it, as the test before shows.
  EXPECT_EQ(out.find("Rules last updated"), std::string::npos);
}

// The layouts a terminal can give, on a document with long words and texts.
TEST(TextRender, LayoutMatrix) {
  Document d = sampleDocument();
  // The URL has 76 characters, so at width 40 it cannot stay on one line and has to be cut.
  Finding url = finding("crypto-0002", "crypto", "crypto-tls-version", "High", "workstation-with-a-long-name",
                        "Downloads from https://updates.example.org/very/long/path/that/does/not/fit/anywhere/at/all "
                        "still use TLS 1.0 although the server offers better protocols");
  d.Findings.push_back(url);
  for (int width : {40, 80, 120})
    for (bool colour : {false, true})
      for (bool utf8 : {false, true})
        for (bool verbose : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "width " << width << " colour " << colour << " utf8 " << utf8
                                            << " verbose " << verbose);
          std::string out = renderText(verbose, "", width, colour, utf8, d);
          // The weak-crypto summary and the heading of its verbose list are
          // written unwrapped; when not even the summary's shortest form
          // fits, that form is written all the same.
          for (const auto& line : linesOf(out))
            if (!line.starts_with("Weak crypto: ") && !line.starts_with("Clients using weak"))
              EXPECT_LE(visibleWidth(line), width) << line;
          // Escapes must be there exactly when colour is on, so a missing one fails just like a
          // stray one.
          EXPECT_EQ(out.find('\x1b') != std::string::npos, colour);
          EXPECT_NE(out.find("Heronvale Tarnwick™"), std::string::npos);
          // The sign belongs to the counts of the grouped list, so the verbose report has none
          // even with UTF-8.
          EXPECT_EQ(out.find("×") != std::string::npos, utf8 && !verbose);
          EXPECT_EQ(out.find("Every finding\n") != std::string::npos, verbose);
          EXPECT_EQ(out.find("Top issues\n") != std::string::npos, !verbose);
          // Finding IDs are printed in the verbose list but not in the grouped one.
          EXPECT_EQ(out.find("crypto-0002") != std::string::npos, verbose);
          if (colour) {
            EXPECT_NE(out.find("  \x1b[31mHigh\x1b[0m"), std::string::npos);
            // The verbose list prints the severity as stored, the grouped list in capitals. The
            // newline in front ties the match to the start of a line and so excludes the severity
            // table.
            EXPECT_NE(out.find(verbose ? "\n\x1b[31mHigh\x1b[0m tcp-0001" : "\n\x1b[31mHIGH\x1b[0m "),
                      std::string::npos);
            EXPECT_NE(out.find(verbose ? "\n\x1b[32mLow\x1b[0m crypto-0001" : "\n\x1b[32mLOW\x1b[0m "),
                      std::string::npos);
          }
          // Without the escapes and the wrapping the words are all there.
          std::string joined;
          // Dropping blanks and newlines joins a cut URL again across the hanging indent; a search
          // in the wrapped text would miss it.
          for (char ch : out)
            if (ch != ' ' && ch != '\n') joined += ch;
          EXPECT_NE(joined.find("https://updates.example.org/very/long/path/that/does/not/fit/anywhere/at/all"),
                    std::string::npos);
        }
}

// Control characters that act as white space become a blank and the others a question mark. The
// two-byte C1 controls are each replaced as a whole, next line (\xc2\x85) by a blank and \xc2\x9b
// by a question mark. A lone \x9b is replaced too, since a terminal that does not decode UTF-8 can
// read it as the start of a sequence, while \xff is kept. The NUL case passes its length because a
// plain literal would end at the NUL.
TEST(TextReport, TerminalSafeNeutralisesControls) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain ä × text", "plain ä × text"},
      {"a\tb\nc\rd\ve\ff", "a b c d e f"},
      {"\x1b]0;owned\x07\x1b[2J", "?]0;owned??[2J"},
      {std::string("nul\0del\x7f", 8), "nul?del?"},
      {"c1 \xc2\x9b" "31m nel\xc2\x85x", "c1 ?31m nel x"},
      {"stray \x9b and \xff", "stray ? and \xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.in), c.want) << c.in;
}

// Texts from the capture, such as an SSH banner in a verdict, must not drive
// the terminal: no escape character without colour, and no carriage return
// that could overwrite the severity at the start of the line.
TEST(TextRender, CaptureTextsCannotDriveTheTerminal) {
  Document d = sampleDocument();
  // Control characters go into the subject, the verdict, the label and a value, and further down
  // into a severity key and the report path, because these take different routes into the report.
  Finding f = finding("crypto-0009", "crypto", "crypto-ssh", "Critical", "ip-\x1b[8m9",
                      "ip-\x1b[8m9 sent an SSH-1 banner (SSH-1.5-x\x1b]2;title\x07\rLOW fine).");
  f.Label = "\x1b[2J";
  f.Values["banner"] = "SSH-1.5-x\x1b]2;title\x07";
  d.Findings.push_back(f);
  (*d.SeverityCounts)["Critical\x1b[5m"] = 1;
  for (bool verbose : {false, true}) {
    std::string plain = renderText(verbose, "r\x1b[1m.html", 120, false, true, d);
    // With colour off the report adds no escapes of its own, so a single one must come from the
    // document or the path.
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    EXPECT_EQ(plain.find('\r'), std::string::npos) << plain;
    EXPECT_EQ(plain.find('\x07'), std::string::npos) << plain;
    std::string coloured = renderText(verbose, "", 120, true, true, d);
    // With colour on, escapes are expected, so the search is for sequences that occur in the
    // planted texts but not among the report's colours.
    EXPECT_EQ(coloured.find("\x1b]"), std::string::npos) << coloured;
    EXPECT_EQ(coloured.find("\x1b[8m"), std::string::npos) << coloured;
  }
  std::string grouped = renderText(false, "", 120, false, true, d);
  // The address is still recognised and stripped although it contains an escape. The carriage
  // return before LOW has become a blank, so the words stay behind the real severity.
  EXPECT_NE(grouped.find("CRITICAL ×1  sent an SSH-1 banner (SSH-1.5-x?]2;title? LOW fine). - ip-?[8m9\n"),
            std::string::npos)
      << grouped;
}

TEST(TextRender, LayoutFromFacts) {
  struct Case {
    // The order is width, console, utf8, vt. Colour needs both console and vt, UTF-8 is passed on
    // unchanged, and a width of 0 or less becomes 80.
    termFacts facts;
    // An empty NO_COLOR has the same effect as an unset one; the value 1 turns colour off.
    const char* noColour;
    termLayout want;
  } cases[] = {
      {{120, true, true, true}, nullptr, {120, true, true}},
      {{120, true, true, true}, "", {120, true, true}},
      {{120, true, true, true}, "1", {120, false, true}},
      {{0, true, false, true}, nullptr, {80, true, false}},
      {{-5, true, false, false}, nullptr, {80, false, false}},
      {{80, false, true, true}, nullptr, {80, false, true}},
  };
  for (const auto& c : cases) {
    ScopedEnv env("NO_COLOR", c.noColour);
    termLayout l = layoutFromFacts(c.facts);
    EXPECT_EQ(l.width, c.want.width);
    EXPECT_EQ(l.colour, c.want.colour) << (c.noColour ? c.noColour : "(unset)");
    EXPECT_EQ(l.utf8, c.want.utf8);
  }
}

TEST(TextRender, StringStreamsGetPlainText) {
  ScopedEnv noColour("NO_COLOR", nullptr);
  ScopedEnv all("LC_ALL", "en_GB.UTF-8");
  std::ostringstream out;
  std::string text = FormatForTerminal(false, "", out, sampleDocument());
  // Even with NO_COLOR unset a string stream gets no colour because it is not a console. The × is
  // still used, as that depends on the locale.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("HIGH ×2  "), std::string::npos);
  // Overrides the value set above while that guard is still alive; being declared later, this one
  // is destroyed first.
  ScopedEnv c("LC_ALL", "C");
  EXPECT_NE(FormatForTerminal(false, "", out, sampleDocument()).find("HIGH x2  "), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::analyze
