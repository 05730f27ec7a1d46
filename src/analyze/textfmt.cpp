#include "analyze/textfmt.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <tuple>

#include "model/document.hpp"
#include "util/strings.hpp"
#include "util/time.hpp"
#include "util/version.hpp"

namespace tarnwick::analyze {

namespace {

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The line with its leading word coloured for severity, when it starts with word.
std::string paintStart(const std::string& line, std::string_view word, std::string_view severity) {
  if (word.empty() || !line.starts_with(word)) return line;
  std::string out(colourOf(severity));
  out += word;
  out += kReset;
  out.append(line, word.size());
  return out;
}

void appendLines(std::string& buf, const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    buf += l;
    buf += '\n';
  }
}

void paragraph(std::string& buf, std::string_view text, int width, int indent, int hang) {
  appendLines(buf, wrapParagraph(text, width, indent, hang));
}

std::string plural(uint64_t n, std::string_view one, std::string_view many) {
  return n == 1 ? std::string(one) : std::string(many);
}

bool serverExcluded(const model::Finding& f) {
  auto it = f.Values.find("server_excluded");
  return it != f.Values.end() && it->second.isBool() && it->second.asBool();
}

// The document's texts as the report may print them.  Texts taken from the
// capture (an SSH banner, a server name) reach verdicts and values, and their
// control characters would otherwise reach the terminal.
model::Document terminalDocument(const model::Document& in) {
  model::Document d = in;
  model::ForEachText(d, [](std::string& s) { s = terminalSafe(s); });
  return d;
}

}  // namespace

std::string FormatForTerminal(bool verbose, std::string_view htmlPath, std::ostream& out, const model::Document& doc) {
  return FormatForTerminal(verbose, htmlPath, writerFor(out), doc);
}

std::string FormatForTerminal(bool verbose, std::string_view htmlPath, const Writer& w, const model::Document& doc) {
  termLayout l = layoutFromFacts(detectWriter(w));
  return renderText(verbose, htmlPath, l.width, l.colour, l.utf8, doc);
}

termLayout layoutFromFacts(const termFacts& f) {
  termLayout l;
  l.width = f.width < 1 ? 80 : f.width;
  const char* noColour = std::getenv("NO_COLOR");
  l.colour = (!noColour || !*noColour) && f.console && f.vt;
  l.utf8 = f.utf8;
  return l;
}

std::string plaintextHeadline(const model::Finding& f) {
  const std::string& v = f.Verdict;
  bool applies = f.Type == "crypto-plaintext" || (f.Type.empty() && (contains(v, "Telnet") || contains(v, "cleartext")));
  if (!applies) return "";
  std::string vh = util::Lower(v + " " + f.HowSpotted);
  std::string protocol;
  if (auto it = f.Values.find("protocol"); it != f.Values.end() && it->second.isString()) protocol = it->second.asString();
  if (protocol == "ftp") return "FTP credential in cleartext";
  if (protocol == "imap") return "IMAP credential in cleartext";
  if (protocol == "pop3") return "POP3 credential in cleartext";
  if (protocol == "telnet") return "Telnet in cleartext";
  if (protocol == "http-basic") return "HTTP Basic credential in cleartext";
  if (protocol == "snmpv1" || protocol == "snmpv2c")
    return contains(vh, "no community string") ? "SNMP in cleartext" : "SNMP community in cleartext";
  if (contains(v, "Telnet")) return "Telnet in cleartext";
  if (contains(v, "FTP USER") || contains(v, "FTP credential")) return "FTP credential in cleartext";
  if (contains(v, "HTTP Basic")) return "HTTP Basic credential in cleartext";
  if (contains(v, "IMAP")) return "IMAP credential in cleartext";
  if (contains(v, "POP3")) return "POP3 credential in cleartext";
  if (contains(vh, "snmp") && contains(vh, "no community string")) return "SNMP in cleartext";
  if (contains(vh, "community string was seen") || contains(vh, "community string is present"))
    return "SNMP community in cleartext";
  return "";
}

std::optional<std::string> captureDuration(const model::Summary& s) {
  if (s.First.empty() || s.Last.empty()) return std::nullopt;
  auto first = util::ParseRFC3339(s.First);
  auto last = util::ParseRFC3339(s.Last);
  if (!first || !last) return std::nullopt;
  int64_t ns = last->Sub(*first).count();
  if (ns < 0) ns = 0;
  int64_t secs = ns / 1000000000 + (ns % 1000000000 >= 500000000 ? 1 : 0);
  int64_t h = secs / 3600, m = secs % 3600 / 60, sec = secs % 60;
  if (h >= 1) return std::to_string(h) + "h " + std::to_string(m) + "m " + std::to_string(sec) + "s";
  if (m == 0) return std::to_string(sec) + "s";
  return std::to_string(m) + "m " + std::to_string(sec) + "s";
}

std::vector<textRow> captureRows(const model::Summary& s) {
  auto count = [](int64_t n) { return static_cast<uint64_t>(std::max<int64_t>(n, 0)); };
  std::vector<textRow> rows;
  rows.push_back({plural(s.Packets, "Packet", "Packets"), fmtComma(s.Packets), ""});
  rows.push_back({plural(s.Bytes, "Byte", "Bytes"), fmtComma(s.Bytes), ""});
  if (auto d = captureDuration(s)) rows.push_back({"Duration", *d, ""});
  rows.push_back({plural(count(s.Hosts), "Host", "Hosts"), fmtComma(count(s.Hosts)), ""});
  rows.push_back({plural(count(s.Flows), "Flow", "Flows"), fmtComma(count(s.Flows)), ""});
  if (s.TaggedFrames != 0 || s.UntaggedFrames != 0) {
    rows.push_back({"Tagged", fmtComma(s.TaggedFrames), ""});
    rows.push_back({"Untagged", fmtComma(s.UntaggedFrames), ""});
  }
  return rows;
}

std::vector<textRow> severityRows(const std::map<std::string, int64_t>& counts) {
  static constexpr std::string_view order[] = {"Critical", "High", "Medium", "Low", "Info"};
  int64_t total = 0;
  for (const auto& [_, n] : counts) total += n;
  std::vector<textRow> rows;
  rows.push_back({"Total", fmtComma(static_cast<uint64_t>(std::max<int64_t>(total, 0))), ""});
  auto text = [](int64_t n) { return n < 0 ? std::to_string(n) : fmtComma(static_cast<uint64_t>(n)); };
  for (auto word : order) {
    auto it = counts.find(std::string(word));
    if (it != counts.end() && it->second != 0) rows.push_back({std::string(word), text(it->second), std::string(word)});
  }
  for (const auto& [key, n] : counts) {
    if (std::find(std::begin(order), std::end(order), key) != std::end(order)) continue;
    rows.push_back({key, text(n), key});
  }
  return rows;
}

void writeAligned(std::string& buf, std::string_view title, const std::vector<textRow>& rows, bool colour, int width) {
  if (!title.empty()) {
    buf += title;
    buf += '\n';
  }
  int lw = 0, vw = 0;
  for (const auto& r : rows) {
    lw = std::max(lw, codePoints(r.label));
    vw = std::max(vw, codePoints(r.value));
  }
  for (const auto& r : rows) {
    std::string row = "  " + r.label + pad(lw - codePoints(r.label)) + "  " + pad(vw - codePoints(r.value)) + r.value;
    std::vector<std::string> lines;
    if (visibleWidth(row) > width) lines = wrapParagraph(row, width, 2, 4);
    else lines.push_back(std::move(row));
    if (colour && !r.sev.empty() && !lines.empty()) lines[0] = paintLabel(lines[0], r.label, r.sev);
    appendLines(buf, lines);
  }
}

std::string hostText(const model::Subject& s) {
  if (!s.IP.empty()) return s.IP;
  if (!s.Hostname.empty()) return s.Hostname;
  return s.MAC;
}

std::string stripSubject(std::string_view verdict, const model::Subject& s) {
  std::string_view v = util::TrimSpace(verdict);
  for (const std::string* cand : {&s.IP, &s.Hostname, &s.MAC}) {
    if (cand->empty() || !v.starts_with(*cand)) continue;
    std::string_view rest = util::TrimSpace(v.substr(cand->size()));
    return std::string(rest.empty() ? v : rest);
  }
  return std::string(v);
}

std::string findingMessage(const model::Finding& f) {
  std::string h = plaintextHeadline(f);
  return h.empty() ? stripSubject(f.Verdict, f.Subject) : h;
}

std::string formatHosts(const std::vector<std::string>& hosts, size_t limit) {
  std::string out;
  for (size_t i = 0; i < hosts.size() && i < limit; i++) {
    if (i) out += ", ";
    out += hosts[i];
  }
  if (hosts.size() > limit) out += " +" + std::to_string(hosts.size() - limit) + " more";
  return out;
}

std::vector<findingGroup> groupFindings(const std::vector<model::Finding>& findings) {
  std::vector<findingGroup> groups;
  std::map<std::string, size_t> byKey;
  for (const auto& f : findings) {
    if (serverExcluded(f)) continue;
    std::string message = findingMessage(f);
    std::string kind = f.Type.empty() ? f.Module : f.Type;
    std::string key = kind + "\n" + message;
    auto [it, fresh] = byKey.try_emplace(key, groups.size());
    if (fresh) {
      findingGroup g;
      g.sev = f.Severity;
      g.typ = kind;
      g.message = message;
      g.how = f.HowSpotted;
      g.what = f.WhatToDo;
      g.label = f.Label;
      g.rank = model::SeverityLevel(f.Severity);
      groups.push_back(std::move(g));
    }
    findingGroup& g = groups[it->second];
    g.count++;
    std::string host = hostText(f.Subject);
    if (!host.empty() && std::find(g.hosts.begin(), g.hosts.end(), host) == g.hosts.end()) g.hosts.push_back(host);
  }
  std::stable_sort(groups.begin(), groups.end(), [](const findingGroup& a, const findingGroup& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    if (a.count != b.count) return a.count > b.count;
    if (a.message != b.message) return a.message < b.message;
    return a.typ < b.typ;
  });
  return groups;
}

void writeGroups(std::string& buf, const std::vector<model::Finding>& findings, int width, bool colour, bool utf8) {
  auto groups = groupFindings(findings);
  if (groups.empty()) return;
  buf += "Top issues\n";
  std::set<std::tuple<std::string, std::string, std::string>> advised;
  for (const auto& g : groups) {
    std::string word = upperASCII(util::TrimSpace(g.sev));
    if (word.empty()) word = "INFO";
    std::string prefix = word + " " + (utf8 ? "×" : "x") + std::to_string(g.count) + "  ";
    std::string text = g.message;
    if (!g.hosts.empty()) text += " - " + formatHosts(g.hosts, 3);
    auto lines = wrapWithPrefix(prefix, text, width);
    if (colour && !lines.empty()) lines[0] = paintStart(lines[0], word, g.sev);
    appendLines(buf, lines);
    if (!g.label.empty()) paragraph(buf, g.label, width, 2, 4);
    if ((!g.how.empty() || !g.what.empty()) && advised.insert({g.typ, g.how, g.what}).second) {
      if (!g.how.empty()) paragraph(buf, "How we spotted it: " + g.how, width, 2, 4);
      if (!g.what.empty()) paragraph(buf, "What to do: " + g.what, width, 2, 4);
    }
  }
}

void writeFindings(std::string& buf, const std::vector<model::Finding>& findings, int width, bool colour) {
  buf += "Every finding\n";
  for (const auto& f : findings) {
    std::string sev = f.Severity.empty() ? "Info" : f.Severity;
    auto lines = wrapParagraph(sev + " " + f.ID + " " + f.Verdict, width, 0, 2);
    if (colour && !lines.empty()) lines[0] = paintStart(lines[0], sev, sev);
    appendLines(buf, lines);
    if (!f.Label.empty()) paragraph(buf, f.Label, width, 2, 4);
    if (!f.HowSpotted.empty()) paragraph(buf, "How we spotted it: " + f.HowSpotted, width, 2, 4);
    if (!f.WhatToDo.empty()) paragraph(buf, "What to do: " + f.WhatToDo, width, 2, 4);
  }
}

std::string renderText(bool verbose, std::string_view htmlPathIn, int width, bool colour, bool utf8,
                       const model::Document& in) {
  if (width < 1) width = 80;
  const model::Document doc = terminalDocument(in);
  const std::string htmlPath = terminalSafe(htmlPathIn);
  std::string buf;
  const model::Summary& s = doc.Summary;
  paragraph(buf, "Heronvale Tarnwick™  " + util::Version(), width, 0, 0);
  buf += '\n';
  writeAligned(buf, "Capture", captureRows(s), colour, width);
  buf += '\n';
  paragraph(buf, "Health score: " + std::to_string(doc.Health.Score), width, 0, 2);
  buf += '\n';
  static const std::map<std::string, int64_t> none;
  writeAligned(buf, "Findings", severityRows(doc.SeverityCounts ? *doc.SeverityCounts : none), colour, width);
  buf += '\n';
  if (verbose) writeFindings(buf, doc.Findings, width, colour);
  else writeGroups(buf, doc.Findings, width, colour, utf8);
  if (!doc.Health.Notes.empty()) {
    buf += '\n';
    for (const auto& n : doc.Health.Notes) paragraph(buf, n, width, 2, 4);
  }
  if (!s.Format.empty()) {
    buf += '\n';
    paragraph(buf, "File format: " + s.Format, width, 0, 2);
    if (!s.FormatNote.empty()) paragraph(buf, s.FormatNote, width, 2, 4);
  }
  if (!s.TruncationNote.empty()) {
    paragraph(buf, s.TruncationNote, width, 0, 2);
    if (!s.LimitedChecks.empty())
      paragraph(buf, "Limited because payload was cut: " + util::Join(s.LimitedChecks, ", "), width, 2, 4);
  }
  if (!doc.Rules.Version.empty() || !doc.Rules.Updated.empty())
    paragraph(buf, "Rules last updated: " + doc.Rules.Updated + " (pack " + doc.Rules.Version + ")", width, 0, 2);
  for (const std::string* t : {&doc.Rules.Stale, &doc.Rules.Notice, &doc.Vantage.Banner})
    if (!t->empty()) paragraph(buf, *t, width, 0, 2);
  for (const auto& v : doc.VLANs) {
    std::string packets = v.Packets == 1 ? "1 packet" : std::to_string(v.Packets) + " packets";
    std::string hosts = v.Hosts == 1 ? "1 host" : std::to_string(v.Hosts) + " hosts";
    paragraph(buf, "VLAN " + v.VLAN + " (" + v.Tagged + "): " + packets + ", " + hosts, width, 0, 2);
  }
  if (doc.Gaming)
    paragraph(buf, "Gaming health: " + std::to_string(doc.Gaming->Score) + ". " + doc.Gaming->Summary, width, 0, 2);
  writeWeakCrypto(buf, doc.Findings, verbose, width, utf8);
  buf += '\n';
  paragraph(buf, model::kOfflineNotice, width, 0, 2);
  if (!util::TrimSpace(htmlPath).empty())
    paragraph(buf, "Full detail for every finding is in " + std::string(htmlPath), width, 0, 2);
  else
    paragraph(buf, "Full detail for every finding: tarnwick analyze --html report.html", width, 0, 2);
  return buf;
}

}  // namespace tarnwick::analyze
