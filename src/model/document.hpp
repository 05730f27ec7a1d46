#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/value.hpp"

namespace tarnwick::model {

// The report document that one analysis or one comparison produces, and the
// records inside it.  All plain values; the JSON form (json.hpp) writes the
// fields in declaration order.  Lists and maps that the JSON form writes as
// null when absent (rather than leaving them out) are std::optional here so
// that absent and empty stay apart.

inline constexpr std::string_view kTool = "Heronvale Tarnwick";
inline constexpr std::string_view kSchema = "heronvale.capture.v1";
inline constexpr std::string_view kDetail = "full";
// The closing line of the text and HTML reports.
inline constexpr std::string_view kOfflineNotice = "Offline capture analysis; captures and reports stay on this computer.";

struct RulesInfo {
  std::string Version;  // "none" without a pack version
  std::string Updated;  // the pack's creation date as written in the pack
  std::string Stale;    // staleness warning; omitted when empty
  std::string Notice;   // rule update notice; omitted when empty
  friend bool operator==(const RulesInfo&, const RulesInfo&) = default;
};

struct Vantage {
  std::string Kind;
  std::string Banner;
  std::vector<std::string> Limits;
  std::vector<std::string> Signals;
  friend bool operator==(const Vantage&, const Vantage&) = default;
};

struct Summary {
  std::vector<std::string> Files;
  uint64_t Packets = 0;
  uint64_t Bytes = 0;
  int64_t Flows = 0;
  int64_t Hosts = 0;
  std::map<std::string, uint64_t> Protocols;
  std::map<std::string, uint64_t> LinkTypes;
  uint64_t DecodeErrors = 0;
  uint64_t TruncatedPkts = 0;
  uint64_t Drops = 0;
  uint64_t TaggedFrames = 0;
  uint64_t UntaggedFrames = 0;
  uint64_t PriorityTagged = 0;
  uint64_t SecretsMasked = 0;
  std::string First;  // RFC 3339 UTC, nanosecond fraction without trailing zeros
  std::string Last;
  std::string Format;
  std::string FormatNote;
  int64_t Snaplen = 0;
  double TruncatedShare = 0;
  std::string TruncationNote;
  std::vector<std::string> LimitedChecks;
  friend bool operator==(const Summary&, const Summary&) = default;
};

struct Health {
  int Score = 0;
  std::vector<std::string> Notes;
  friend bool operator==(const Health&, const Health&) = default;
};

struct Gaming {
  int64_t Flows = 0;
  std::vector<std::string> Titles;
  int Score = 0;
  std::string Summary;
  friend bool operator==(const Gaming&, const Gaming&) = default;
};

struct VLANStat {
  std::string VLAN;    // the VLAN label: "untagged", "100", "100/200"
  std::string Tagged;  // "untagged", "priority-tagged" or "tagged"
  uint64_t Packets = 0;
  uint64_t Bytes = 0;
  int64_t Hosts = 0;
  int64_t Flows = 0;
  std::vector<int> PCPSeen;
  bool DEISeen = false;
  friend bool operator==(const VLANStat&, const VLANStat&) = default;
};

struct Talker {
  std::string IP;
  std::string MAC;
  std::string VLAN;
  std::string Vendor;
  uint64_t Packets = 0;
  uint64_t Bytes = 0;
  friend bool operator==(const Talker&, const Talker&) = default;
};

struct ModuleSkip {
  std::string ID;
  std::string Reason;
  friend bool operator==(const ModuleSkip&, const ModuleSkip&) = default;
};

// The host a finding concerns; every field may be empty.
struct Subject {
  std::string IP;
  std::string MAC;
  std::string VLAN;
  std::string Vendor;
  std::string Hostname;
  std::string File;
  friend bool operator==(const Subject&, const Subject&) = default;
};

struct Evidence {
  std::vector<uint64_t> Frames;  // frame numbers within their capture file
  std::string First;
  std::string Last;
  std::vector<std::string> Files;
  friend bool operator==(const Evidence&, const Evidence&) = default;
};

struct Finding {
  std::string ID;
  std::string Module;
  std::string Type;
  std::string Severity;
  std::string Confidence;
  model::Subject Subject;
  std::string Verdict;
  std::string HowSpotted;
  std::string WhatToDo;
  std::string Label;
  std::map<std::string, Value> Values;
  std::optional<model::Evidence> Evidence;
  std::vector<std::string> Filters;
  std::vector<std::string> Limits;
  friend bool operator==(const Finding&, const Finding&) = default;
};

struct Document {
  std::string Tool;    // kTool
  std::string Schema;  // kSchema
  std::string Engine;  // program version
  std::string Detail;  // kDetail
  RulesInfo Rules;
  model::Vantage Vantage;
  bool Redacted = false;
  model::Summary Summary;
  model::Health Health;
  std::optional<model::Gaming> Gaming;
  std::vector<VLANStat> VLANs;
  std::vector<Talker> TopTalkers;
  std::vector<Finding> Findings;
  // Absent (null in JSON) when no module ran.
  std::optional<std::vector<std::string>> ModulesRun;
  std::vector<ModuleSkip> ModulesSkipped;
  std::string PolicySHA256;
  bool Truncated = false;
  // Written as {} when present and empty, null when absent.
  std::optional<std::map<std::string, int64_t>> FindingCounts;
  std::optional<std::map<std::string, int64_t>> SeverityCounts;
  std::vector<std::string> InputWarnings;
  friend bool operator==(const Document&, const Document&) = default;
};

// 4 for "critical" down to 0 for "info", each word in lower case or with a
// capital first letter; -1 for any other word.
int SeverityLevel(std::string_view severity);
// "Low", "Medium", "High", "Critical"; "Info" for info and the empty word;
// any other word trimmed and otherwise as written.
std::string canonicalSeverity(std::string_view severity);

// Calls fn on every non-empty text of the document: each text field, list
// item, map key and map value, at any depth of finding values; fn may change
// the text.  Of map keys that collide once changed, counts add up and the
// first finding value in key order is kept.
void ForEachText(Document& doc, const std::function<void(std::string&)>& fn);

// Like ForEachText, but only the texts that can carry bytes from a capture:
// subjects, verdicts, finding values, display filters, file names, the
// gaming summary, talkers' addresses, input warnings.  The program's own
// vocabulary and reference data (tool, schema, ids, types, modules,
// severities, confidences, labels, explanations, protocol and link-type
// names, format and truncation notes, the VLAN table, talkers' vendors,
// rule-pack and vantage texts, times, counts' keys) is left out.
void ForEachCaptureText(Document& doc, const std::function<void(std::string&)>& fn);

// One line per client that uses weak or outdated encryption: the subject's
// address (or MAC, or "unknown client"), ": ", and the distinct finding
// labels, from the crypto findings of severity low and above.
std::vector<std::string> WeakCryptoClients(const std::vector<Finding>& findings);

}  // namespace tarnwick::model
