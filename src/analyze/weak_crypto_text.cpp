/*
 * Turns crypto findings into the weak-crypto block of the text report. In verbose mode
 * writeWeakCrypto wraps the entries from model::WeakCryptoClients. Otherwise weakCryptoLine
 * tallies the labels from weakBitLabel, gathers the distinct hosts, and hands both to fitWeakLine,
 * which tries ever shorter lines from composeWeak until one fits.
 */
#include "analyze/weak_crypto_text.hpp"

#include <algorithm>
#include <map>

#include "analyze/textfmt.hpp"

namespace tarnwick::analyze {

namespace {

// A missing value, or one that is not a boolean, counts as not excluded; the type is tested before
// asBool is called.
bool serverExcludedValue(const model::Finding& f) {
  auto it = f.Values.find("server_excluded");
  return it != f.Values.end() && it->second.isBool() && it->second.asBool();
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string joined(const std::vector<std::string>& xs, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && i < xs.size(); i++) {
    if (i) out += ", ";
    out += xs[i];
  }
  return out;
}

}  // namespace

std::string suiteClassIn(std::string_view verdict) {
  // The search starts from the last opening parenthesis, so earlier remarks in parentheses do not
  // matter: a verdict ending in "(rc4)" gives "RC4". Without a closing one after it, or with
  // nothing in between, the result is empty and weakBitLabel falls back to the type.
  size_t open = verdict.rfind('(');
  if (open == std::string_view::npos) return "";
  size_t close = verdict.find(')', open + 1);
  if (close == std::string_view::npos || close == open + 1) return "";
  std::string_view inside = verdict.substr(open + 1, close - open - 1);
  if (inside == "rc4") return "RC4";
  if (inside == "null") return "NULL";
  if (inside == "anon") return "anonymous";
  if (inside == "3des") return "3DES";
  if (inside == "export") return "export";
  if (inside == "cbc-sha1") return "CBC-SHA1";
  // A class without a display name of its own is shown as the verdict spells it.
  return std::string(inside);
}

std::string weakBitLabel(const model::Finding& f) {
  std::string label;
  if (f.Type == "crypto-plaintext") {
    label = plaintextHeadline(f);
  } else if (f.Type == "crypto-tls-suite") {
    label = suiteClassIn(f.Verdict);
  } else if (f.Type == "crypto-tls-version") {
    auto it = f.Values.find("negotiated_version");
    std::string v = it != f.Values.end() && it->second.isString() ? it->second.asString() : "";
    // The recorded version is preferred to the wording of the verdict. Among the wordings, "still
    // offers" is tested before "TLS 1.0", so a verdict holding both becomes "TLS 1.0 offered".
    if (v.size() == 7 && v == "SSL 3.0") label = "SSLv3";
    else if (v.size() == 7 && (v == "TLS 1.0" || v == "TLS 1.1")) label = v;
    else if (contains(f.Verdict, "SSL 3.0")) label = "SSLv3";
    else if (contains(f.Verdict, "still offers")) label = "TLS 1.0 offered";
    else if (contains(f.Verdict, "TLS 1.0")) label = "TLS 1.0";
    else if (contains(f.Verdict, "TLS 1.1")) label = "TLS 1.1";
  }
  // An empty label means that no branch recognised the finding; the type, or else the severity,
  // stands in so that it is still counted under some name.
  if (!label.empty()) return label;
  return f.Type.empty() ? f.Severity : f.Type;
}

std::string composeWeak(size_t clients, const std::vector<std::string>& items, const std::vector<std::string>& hosts,
                        size_t shownItems, size_t shownHosts) {
  // The counts are capped first, because the subtractions below are unsigned and the comparison
  // with the full sizes decides which ending is used.
  shownItems = std::min(shownItems, items.size());
  shownHosts = std::min(shownHosts, hosts.size());
  std::string line = "Weak crypto: " + (clients == 1 ? std::string("1 client") : std::to_string(clients) + " clients");
  if (shownItems >= 1) line += ", " + joined(items, shownItems);
  if (shownHosts >= 1) line += ", " + joined(hosts, shownHosts);
  if (shownItems == items.size() && shownHosts == hosts.size()) {
    line += " (see --verbose / --html)";
  } else {
    // The number refers to hidden clients when there are any, else to hidden items: 5 hosts with 3
    // shown give "+2 more", whether or not items are hidden too.
    size_t more = shownHosts < hosts.size() ? hosts.size() - shownHosts : items.size() - shownItems;
    line += " +" + std::to_string(more) + " more (see --verbose / --html)";
  }
  return line;
}

std::string fitWeakLine(size_t clients, const std::vector<std::string>& items, const std::vector<std::string>& hosts,
                        int width) {
  if (width < 1) width = 80;
  // Both loops test before they decrement, so the unsigned counters run down to 0 without
  // wrapping. With 2 items and 5 hosts the order is 2 items with 3, 2, 1 and 0 hosts, then 1 item
  // with 3 hosts, and so on.
  for (size_t n = items.size() + 1; n-- > 0;)
    for (size_t c = std::min<size_t>(hosts.size(), 3) + 1; c-- > 0;) {
      std::string line = composeWeak(clients, items, hosts, n, c);
      if (visibleWidth(line) <= width) return line;
    }
  // Reached when even the line without items and hosts is too wide; it is returned regardless, so
  // the caller has to accept a line longer than width.
  return composeWeak(clients, items, hosts, 0, 0);
}

std::string weakCryptoLine(const std::vector<model::Finding>& findings, bool utf8, int width) {
  std::map<std::string, int> counts;
  std::vector<std::string> labels, hosts;
  for (const auto& f : findings) {
    if (f.Module != "crypto" || model::SeverityLevel(f.Severity) < 1 || serverExcludedValue(f)) continue;
    std::string label = weakBitLabel(f);
    // The counter is 0 when a label is first met, so each label enters the list once while its
    // count goes on rising. The counts are of findings, not of clients.
    if (counts[label]++ == 0) labels.push_back(label);
    std::string host = hostText(f.Subject);
    // The linear search keeps hosts in the order of the findings, and that order decides which
    // clients the line names.
    if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
  }
  if (hosts.empty()) return "";
  // Commonest label first; equal counts go by name, so the order does not depend on the order of
  // the findings.
  std::stable_sort(labels.begin(), labels.end(), [&](const std::string& x, const std::string& y) {
    if (counts[x] != counts[y]) return counts[x] > counts[y];
    return x < y;
  });
  std::vector<std::string> items;
  items.reserve(labels.size());
  for (const auto& l : labels) items.push_back(l + " " + (utf8 ? "×" : "x") + std::to_string(counts[l]));
  return fitWeakLine(hosts.size(), items, hosts, width);
}

void writeWeakCrypto(std::string& buf, const std::vector<model::Finding>& findings, bool verbose, int width,
                     bool utf8) {
  std::vector<std::string> clients = model::WeakCryptoClients(findings);
  if (clients.empty()) return;
  if (verbose) {
    buf += "Clients using weak or outdated encryption:\n";
    for (const auto& line : clients)
      for (const auto& l : wrapParagraph(line, width, 2, 4)) {
        buf += l;
        buf += '\n';
      }
    return;
  }
  // The summary is held to 80 columns even on a wider terminal; a width below 1 also becomes 80.
  std::string line = weakCryptoLine(findings, utf8, width >= 1 && width <= 80 ? width : 80);
  if (line.empty()) return;
  buf += line;
  buf += '\n';
}

}  // namespace tarnwick::analyze
