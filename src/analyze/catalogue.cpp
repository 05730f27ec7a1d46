#include "analyze/catalogue.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "util/strings.hpp"

namespace tarnwick::analyze {

namespace {

constexpr std::array<std::string_view, 36> kCatalogue = {
    "vlan",          "crypto",    "diff",         "gaps",           "jitter",     "ping",
    "qos",           "dhcp",      "rogue-dhcp",   "ipv6-prov",      "dup",        "arp",
    "ntp",           "ntp-clock", "oam",          "tdm-pw",         "voip",       "colors",
    "tcp",           "quic",      "health",       "gaming",         "capture",    "noise",
    "dns-policy",    "copies",    "vpn",          "activity",       "remote-access", "file-transfer",
    "remote-control", "scans",    "throughput",   "binding-segments", "interop",  "inventory",
};

// Indexed by BuildModule.
constexpr std::array<std::string_view, 12> kBuild = {
    "core", "vantage", "secrets", "vlan", "crypto", "gaps", "jitter", "tcp", "quic", "health", "gaming", "capture",
};

struct Alias {
  std::string_view name;
  size_t profile;  // index into profiles()
};

constexpr Alias kAliases[] = {
    {"security", 0}, {"security sweep", 0}, {"security-sweep", 0}, {"voip", 1},
    {"voip-troubleshooting", 1}, {"tcp", 2}, {"tcp-performance", 2},
};

const std::vector<policy::Profile>& profiles() {
  static const std::vector<policy::Profile> table = {
      {"security-sweep",
       {"crypto", "dup", "rogue-dhcp", "arp", "copies", "vpn", "remote-access", "remote-control", "file-transfer",
        "dns-policy", "scans", "vlan"}},
      {"voip", {"voip", "qos", "gaps", "jitter", "noise", "dhcp", "vlan"}},
      {"tcp-performance", {"tcp", "throughput", "qos", "diff", "quic", "vlan"}},
  };
  return table;
}

// Simple Unicode case folding of an entry against a lower-case ASCII id.
// Besides ASCII letters, only two code points fold onto ASCII letters:
// U+017F (long s) onto "s" and U+212A (Kelvin sign) onto "k".
bool foldEqual(std::string_view entry, std::string_view id) {
  size_t i = 0, j = 0;
  while (i < entry.size() && j < id.size()) {
    auto c = static_cast<unsigned char>(entry[i]);
    char want = id[j];
    if (c < 0x80) {
      char lc = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
      if (lc != want) return false;
      i++;
    } else if (entry.substr(i, 2) == "\xC5\xBF" && want == 's') {
      i += 2;
    } else if (entry.substr(i, 3) == "\xE2\x84\xAA" && want == 'k') {
      i += 3;
    } else {
      return false;
    }
    j++;
  }
  return i == entry.size() && j == id.size();
}

bool listed(std::string_view id, std::span<const std::string> entries) {
  for (const auto& e : entries)
    if (foldEqual(util::TrimSpace(e), id)) return true;
  return false;
}

}  // namespace

std::span<const std::string_view> catalogueModules() { return kCatalogue; }

std::span<const std::string_view> buildModules() { return kBuild; }

bool inBuild(std::string_view id) {
  for (auto b : kBuild)
    if (foldEqual(id, b)) return true;
  return false;
}

bool moduleOn(std::string_view id, std::span<const std::string> modules, std::span<const std::string> skip) {
  std::string want = util::Lower(id);  // as the tables write it
  if (listed(want, skip)) return false;
  if (want == "core" || want == "vantage" || want == "secrets") return true;
  if (!modules.empty()) return listed(want, modules);
  return inBuild(want);
}

std::optional<std::vector<std::string>> modulesRun(std::span<const std::string> modules,
                                                   std::span<const std::string> skip) {
  std::vector<std::string> out;
  for (auto id : kBuild)
    if (moduleOn(id, modules, skip)) out.emplace_back(id);
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<model::ModuleSkip> modulesSkipped(std::span<const std::string> modules) {
  std::vector<model::ModuleSkip> out;
  if (!modules.empty()) {
    std::vector<std::string_view> seen;
    for (const auto& raw : modules) {
      std::string_view e = util::TrimSpace(raw);
      if (e.empty()) continue;
      if (std::find(seen.begin(), seen.end(), e) != seen.end()) continue;
      seen.push_back(e);
      if (!inBuild(e)) out.push_back({std::string(e), "not in this build"});
    }
    return out;
  }
  for (auto id : kCatalogue)
    if (!inBuild(id)) out.push_back({std::string(id), "not in this build"});
  return out;
}

std::span<const policy::Profile> BuiltinProfiles() { return profiles(); }

std::optional<policy::Profile> Builtin(std::string_view name) {
  std::string key = util::Lower(util::TrimSpace(name));
  for (const auto& a : kAliases)
    if (a.name == key) return profiles()[a.profile];
  return std::nullopt;
}

}  // namespace tarnwick::analyze
