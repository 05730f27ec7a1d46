/*
 * Renders an analysis document as one HTML page held in a string, with style, script and icon
 * inlined. HTML appends the sections from top to bottom, leaving out optional ones with nothing to
 * show, and calls cell for numbers and findingRow for each finding. Text fields of the document go
 * through esc once, just before they join the markup. The last step hashes all that was written
 * and appends the digest, so the page content has to be complete by then.
 */
#include "report/html.hpp"

#include <cstdint>

#include "report/icon.hpp"
#include "util/strings.hpp"

namespace tarnwick::report {

namespace {

// The .sev- class names have to match the severity words that findingRow puts into its class
// attribute.
constexpr std::string_view kStyle =
    "body{font-family:Segoe UI,Ubuntu,sans-serif;margin:2rem;color:#1c1917;background:#fafaf9}"
    "h1{font-size:1.4rem;margin-bottom:.2rem}table{border-collapse:collapse;width:100%;margin:1rem 0}"
    "th,td{border:1px solid #d6d3d1;padding:.4rem .6rem;text-align:left;vertical-align:top}"
    "th{background:#f5f5f4}.banner{background:#fff7ed;border:1px solid #fdba74;padding:.8rem 1rem;margin:1rem 0}"
    ".sev-Critical{color:#9f1239}.sev-High{color:#c2410c}.sev-Medium{color:#a16207}.sev-Low{color:#3f6212}"
    ".sev-Info{color:#44403c}"
    "button{font:inherit;padding:.15rem .4rem}footer{margin-top:2rem;color:#57534e;font-size:.9rem}";

// getAttribute returns the value with its entities decoded, so the clipboard gets the filter text
// as it was before esc. Without navigator.clipboard a click does nothing.
constexpr std::string_view kScript =
    "document.querySelectorAll(\"button.copy\").forEach(function(b){b.addEventListener(\"click\",function(){"
    "var t=b.getAttribute(\"data-copy\");if(navigator.clipboard){navigator.clipboard.writeText(t);}});});";

template <typename N>
void cell(std::string& out, N n) {
  out += "<td>";
  out += std::to_string(n);
  out += "</td>";
}

void findingRow(std::string& out, const model::Finding& f) {
  // Stays empty without evidence or frames, which leaves a blank cell and keeps the columns in
  // line; frames 3 and 7 give "frames [3 7]".
  std::string evidence;
  if (f.Evidence && !f.Evidence->Frames.empty()) {
    evidence = "frames [";
    for (size_t i = 0; i < f.Evidence->Frames.size(); i++) {
      if (i) evidence += ' ';
      evidence += std::to_string(f.Evidence->Frames[i]);
    }
    evidence += ']';
  }
  std::string sev = esc(f.Severity);
  out += "<tr><td class=\"sev-" + sev + "\">" + sev + "</td><td>" + esc(f.Module) + "</td><td>" + esc(f.Verdict) +
         "</td><td>" + esc(evidence) + "</td><td>";
  if (!f.Filters.empty()) {
    // Escaped once and used twice: as visible text and inside a double-quoted attribute, which a
    // raw quote would end early. The line feeds between filters survive in the attribute, so each
    // is copied on its own line.
    std::string filters = esc(util::Join(f.Filters, "\n"));
    out += "<code>" + filters + "</code> <button class=\"copy\" data-copy=\"" + filters + "\">Copy</button>";
  }
  if (!f.HowSpotted.empty()) out += "<div>How we spotted it: " + esc(f.HowSpotted) + "</div>";
  if (!f.WhatToDo.empty()) out += "<div>What to do: " + esc(f.WhatToDo) + "</div>";
  if (!f.Label.empty()) out += "<div>" + esc(f.Label) + "</div>";
  out += "</td></tr>";
}

}  // namespace

std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // One pass over the input means the & of an inserted entity is not escaped again: a<b gives
  // a&lt;b. Running that result through esc a second time would give a&amp;lt;b.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

util::Digest integritySum(std::string_view text) {
  util::SHA256Stream h;
  h.Update(text);
  // The length is given because a view made from the bare literal would stop at the zero byte and
  // add nothing to the hash. Whoever recomputes the sum has to append the same byte.
  h.Update(std::string_view("\0", 1));
  return h.Final();
}

std::string HTML(const model::Document& doc) {
  const model::Summary& s = doc.Summary;
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  out += "<link rel=\"icon\" type=\"image/png\" href=\"data:image/png;base64,";
  out += util::Base64Encode(iconPNG());
  out += "\">";
  out += "<title>Heronvale Tarnwick™ report</title>";
  out += "<style>";
  out += kStyle;
  out += "</style></head><body>";
  out += "<h1>Heronvale Tarnwick™ report</h1>";
  std::string rulesLine = "Rules last updated: " + doc.Rules.Updated + " (pack " + doc.Rules.Version + ")";
  out += "<p>" + esc(doc.Rules.Version) + " · " + esc(util::TrimSpace(rulesLine)) + "</p>";
  if (!doc.Rules.Stale.empty()) out += "<p>" + esc(doc.Rules.Stale) + "</p>";
  if (!doc.Rules.Notice.empty()) out += "<p>" + esc(doc.Rules.Notice) + "</p>";
  out += "<div class=\"banner\">" + esc(doc.Vantage.Banner) + "</div>";

  // Summed from the severity counts and not from the length of doc.Findings; without counts the
  // cell shows 0.
  int64_t total = 0;
  if (doc.SeverityCounts)
    for (const auto& [_, n] : *doc.SeverityCounts) total += n;
  out += "<h2>Summary</h2><table><tr><th>Packets</th><th>Bytes</th><th>Flows</th><th>Hosts</th><th>Tagged</th>"
         "<th>Untagged</th><th>Findings</th></tr><tr>";
  cell(out, s.Packets);
  cell(out, s.Bytes);
  cell(out, s.Flows);
  cell(out, s.Hosts);
  cell(out, s.TaggedFrames);
  cell(out, s.UntaggedFrames);
  cell(out, total);
  out += "</tr></table>";

  if (doc.SeverityCounts && !doc.SeverityCounts->empty()) {
    out += "<p>";
    // The fixed list sets the order, worst first; a severity outside it counts in total but is not
    // printed here.
    for (const char* word : {"Critical", "High", "Medium", "Low", "Info"}) {
      auto it = doc.SeverityCounts->find(word);
      if (it != doc.SeverityCounts->end() && it->second > 0)
        out += std::string(word) + " " + std::to_string(it->second) + " · ";
    }
    out += "</p>";
  }

  if (!doc.VLANs.empty()) {
    out += "<h2>VLANs</h2><table><tr><th>VLAN</th><th>Tag</th><th>Packets</th><th>Bytes</th><th>Hosts</th>"
           "<th>Flows</th></tr>";
    for (const auto& v : doc.VLANs) {
      out += "<tr><td>" + esc(v.VLAN) + "</td><td>" + esc(v.Tagged) + "</td>";
      cell(out, v.Packets);
      cell(out, v.Bytes);
      cell(out, v.Hosts);
      cell(out, v.Flows);
      out += "</tr>";
    }
    out += "</table>";
  }

  if (!doc.TopTalkers.empty()) {
    out += "<h2>Top talkers</h2><table><tr><th>Host</th><th>MAC</th><th>VLAN</th><th>Vendor</th><th>Packets</th>"
           "<th>Bytes</th></tr>";
    for (const auto& t : doc.TopTalkers) {
      out += "<tr><td>" + esc(t.IP) + "</td><td>" + esc(t.MAC) + "</td><td>" + esc(t.VLAN) + "</td><td>" +
             esc(t.Vendor) + "</td>";
      cell(out, t.Packets);
      cell(out, t.Bytes);
      out += "</tr>";
    }
    out += "</table>";
  }

  if (auto clients = model::WeakCryptoClients(doc.Findings); !clients.empty()) {
    out += "<h2>Clients using weak or outdated encryption</h2><ul>";
    for (const auto& line : clients) out += "<li>" + esc(line) + "</li>";
    out += "</ul>";
  }

  if (!s.Format.empty()) out += "<p>File format: " + esc(s.Format) + ". " + esc(s.FormatNote) + "</p>";
  // LimitedChecks is printed only together with a truncation note.
  if (!s.TruncationNote.empty()) {
    out += "<p>" + esc(s.TruncationNote) + "</p>";
    if (!s.LimitedChecks.empty())
      out += "<p>Limited because payload was cut: " + esc(util::Join(s.LimitedChecks, ", ")) + "</p>";
  }
  out += "<p>Health score: " + std::to_string(doc.Health.Score) + "</p>";
  if (!doc.Health.Notes.empty()) {
    out += "<ul>";
    for (const auto& n : doc.Health.Notes) out += "<li>" + esc(n) + "</li>";
    out += "</ul>";
  }
  if (doc.Gaming)
    out += "<h2>Gaming health</h2><p>Score " + std::to_string(doc.Gaming->Score) + ". " + esc(doc.Gaming->Summary) +
           "</p>";

  if (!doc.Findings.empty()) {
    out += "<h2>Findings</h2><table><tr><th>Severity</th><th>Module</th><th>Verdict</th><th>Evidence</th>"
           "<th>Filter</th></tr>";
    for (const auto& f : doc.Findings) findingRow(out, f);
    out += "</table>";
  }
  for (const auto& w : doc.InputWarnings) out += "<p>" + esc(w) + "</p>";
  out += "<footer>Heronvale Tarnwick™ report · " + esc(model::kOfflineNotice) + "</footer>";
  out += "<p>" + std::string(kIntegrityUnchanged) + "</p>";
  out += "<script>";
  out += kScript;
  out += "</script></body></html>\n";

  // Covers everything up to and including the line feed after the closing html tag. The digest
  // cannot cover itself, so a check has to hash only what precedes the marker, and text added to
  // out between these two statements would not be in the sum.
  util::Digest sum = integritySum(out);
  out += std::string(kIntegrityMarker) + util::HexEncode(sum) + "-->\n";
  return out;
}

}  // namespace tarnwick::report
