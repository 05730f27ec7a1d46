/*
 * Publishes the tool catalogue and runs one tool call at a time. The catalogue is built from a
 * fixed table of specs. A call goes the other way: its raw params are parsed and shape-checked,
 * the name picks a handler, and the handler's text is wrapped as a single text content block.
 * Handlers pass capture and policy paths through allowPath before opening them, and report
 * failures as text with an error flag instead of throwing. The table and the name dispatch are
 * separate, so a new tool needs an entry in both.
 */
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "analyze/catalogue.hpp"
#include "analyze/engine.hpp"
#include "analyze/health_score.hpp"
#include "cli/analyze_cmd.hpp"
#include "cli/mac_cmd.hpp"
#include "cli/mcp.hpp"
#include "cli/profile_cmd.hpp"
#include "compare/compare.hpp"
#include "index/index.hpp"
#include "mac/mac.hpp"
#include "model/json.hpp"
#include "policy/policy.hpp"
#include "report/json.hpp"
#include "rules/store.hpp"
#include "util/strings.hpp"

namespace tarnwick::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::string_view kReadOnly = "Safety: read-only. This tool reads local state or files and sends no probes.";
constexpr std::string_view kActive = "Safety: active. This tool can write a local file and sends no probes.";
// A policy file is a few kilobytes; anything far larger is not one.
constexpr uintmax_t kMaxPolicyBytes = 16u << 20;
// A larger limit is cut to this value, not refused.
constexpr int64_t kMaxLimit = 10000;

// One catalogue entry. The property names must match the keys the handlers read from the
// arguments, and required is only published: a handler finds out for itself that an argument is
// missing.
struct toolSpec {
  std::string_view name;
  std::string_view description;
  std::vector<std::string_view> properties;
  std::vector<std::string_view> required;
  // Set for a tool that can write a file; it selects the safety sentence and clears readOnlyHint.
  bool active = false;
};

const std::vector<toolSpec>& specs() {
  static const std::vector<toolSpec> all = {
      {"capture_summary", "Summarize a capture.", {"file"}, {"file"}},
      {"capture_findings", "Findings with evidence.", {"file"}, {"file"}},
      {"capture_vantage", "Where this capture appears to have been taken.", {"file"}, {"file"}},
      {"capture_udp_gaps", "UDP sequence gaps, duplicates, reorders, and timing gaps.", {"file"}, {"file"}},
      {"capture_jitter", "RFC 3550 interarrival jitter for RTP.", {"file"}, {"file"}},
      {"capture_dhcp", "DHCP DORA. Not in this build.", {"file"}, {"file"}},
      {"capture_binding_segments", "Binding by segment. Not in this build.", {"file"}, {"file"}},
      {"capture_crypto", "Clients and servers using weak or outdated encryption.", {"file"}, {"file"}},
      {"capture_scans", "Scan detection. Not in this build.", {"file"}, {"file"}},
      {"capture_throughput", "Throughput diagnosis. Not in this build.", {"file"}, {"file"}},
      {"capture_compare",
       "Diff two captures of the same traffic inside a 2 second window: missing packets, added delay, changed TTL.",
       {"file", "other"},
       {"file", "other"}},
      {"find_packets",
       "Jump to packet numbers from a finding. Uses a .twidx index when it is present and builds one with "
       "index=true.",
       {"file", "packet", "ip", "port", "limit", "index"},
       {"file"},
       true},
      {"capture_ntp", "NTP audit. Not in this build.", {"file"}, {"file"}},
      {"capture_interop", "Interop mode. Not in this build.", {"file"}, {"file"}},
      {"mac_vendor_lookup", "Look up a MAC vendor offline.", {"mac"}, {"mac"}},
      {"rules_status", "Show the installed rule pack.", {}, {}},
      {"list_modules", "List Tarnwick modules and which ones this build runs.", {}, {}},
      {"run_profile", "Run a saved or built-in profile.", {"file", "profile"}, {"file", "profile"}},
      {"check_policy",
       "Load a policy file and report its hash. Enforcement modules beyond VLAN are not in this build.",
       {"policy"},
       {"policy"}},
  };
  return all;
}

// The schema depends on the property name alone, so a name shared by several tools means the same
// in each of them. Names without a case of their own, such as mac, profile and policy, become
// plain strings.
json propertySchema(std::string_view p) {
  if (p == "file")
    return {{"type", "string"},
            {"description", "Path to a pcap or pcapng file. Must be under the working directory or TARNWICK_ALLOW_DIRS."}};
  if (p == "other") return {{"type", "string"}, {"description", "Second capture of the same traffic."}};
  if (p == "packet" || p == "port" || p == "limit") return {{"type", "integer"}};
  if (p == "index") return {{"type", "boolean"}};
  if (p == "ip")
    return {{"type", "string"},
            {"description", "Address on either side, in any spelling, or an address/bits prefix such as 10.10.0.0/16."}};
  return {{"type", "string"}};
}

json defineMCPTool(const toolSpec& t) {
  std::string description(t.description);
  const std::string_view summary = t.active ? kActive : kReadOnly;
  // A description that already carries a safety sentence is kept as it is; otherwise the sentence
  // goes on a line of its own, after trailing newlines are dropped so that no blank line appears.
  if (description.find("Safety:") == std::string::npos) {
    while (!description.empty() && description.back() == '\n') description.pop_back();
    description += "\n";
    description += summary;
  }
  // Starts as an object, not the default null, so that a tool without arguments still publishes
  // "properties": {}.
  json props = json::object();
  // The json object sorts its keys, so the table's order is lost here: find_packets lists file,
  // index, ip, limit, packet, port.
  for (auto p : t.properties) props[std::string(p)] = propertySchema(p);
  json schema = {{"type", "object"}, {"properties", props}};
  // Left out entirely for tools that need nothing, such as rules_status; the array keeps the
  // table's order.
  if (!t.required.empty()) {
    json req = json::array();
    for (auto r : t.required) req.push_back(std::string(r));
    schema["required"] = req;
  }
  return {{"name", t.name},
          {"description", description},
          {"inputSchema", schema},
          {"annotations", {{"readOnlyHint", !t.active}, {"destructiveHint", false}, {"openWorldHint", false}}}};
}

// What a handler hands back. Returning just {text} means success, because the other two members
// have defaults.
struct toolAnswer {
  std::string text;
  bool known = true;
  bool isError = false;
};

toolAnswer failed(std::string text) { return {std::move(text), true, true}; }

// A missing argument and one of another type both read as empty text. For a path that ends in
// allowPath's "file is required" error.
std::string textArg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A whole number argument, or none when absent or not a number; out of
// [lo, hi] after truncation is an error.
Result<std::optional<int64_t>> wholeArg(const json& args, const char* key, double lo, double hi) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::optional<int64_t>{};
  // The unsigned test must come first, because is_number_integer is also true for unsigned values:
  // 18446744073709551615 read as int64_t would turn into -1. Fractions are cut toward zero, so a
  // port of 80.9 is 80, while a packet of 0.5 becomes 0 and fails its lower bound of 1.
  double v = it->is_number_unsigned()  ? double(it->get<uint64_t>())
             : it->is_number_integer() ? double(it->get<int64_t>())
                                       : std::trunc(it->get<double>());
  // Checked while still a double, since converting an out-of-range double to int64_t is undefined.
  if (!std::isfinite(v) || v < lo || v > hi)
    return Fail(std::string(key) + " must be a whole number from " + std::to_string(int64_t(lo)) + " to " +
                std::to_string(int64_t(hi)));
  return std::optional<int64_t>(int64_t(v));
}

// Rebuilds both count maps from scratch and rescores, so it must run after findings are removed on
// purpose, never after they are cleared merely to shorten the answer.
void recount(model::Document& d) {
  std::map<std::string, int64_t> byType, bySeverity;
  for (const auto& f : d.Findings) {
    byType[f.Type]++;
    bySeverity[f.Severity]++;
  }
  d.FindingCounts = std::move(byType);
  d.SeverityCounts = std::move(bySeverity);
  d.Health = analyze::healthScore(d.Findings);
}

// Opens the checked, resolved path of each file argument, so that reports
// name files as the client wrote them while a link swapped in after the
// check cannot redirect the read.
util::Opener confinedOpener(std::map<std::string, std::string> resolved) {
  return [resolved = std::move(resolved)](const std::string& path) -> Result<util::StreamPtr> {
    auto it = resolved.find(path);
    // A path that is not in the map is opened as it stands, so callers must enter each path they
    // pass on, spelled exactly as in the request.
    return openFile(it != resolved.end() ? it->second : path);
  };
}

// Shared by the tools that analyze one capture: the name decides which modules run before the
// analysis and how the document is trimmed after it.
toolAnswer analysisTool(std::string_view name, const json& args) {
  const std::string given = textArg(args, "file");
  auto path = allowPath(given);
  if (!path) return failed(path.error().text());
  auto dir = rules::Dir();
  if (!dir) return failed(dir.error().text());
  auto pack = rules::Load(*dir);
  if (!pack) return failed(pack.error().text());

  std::vector<std::string> modules;
  std::string keep;
  // Sets both the module to run and the one whose findings are kept. For run_profile keep stays
  // empty, so the findings of all the profile's modules remain.
  if (name == "capture_crypto") modules = {keep = "crypto"};
  else if (name == "capture_udp_gaps") modules = {keep = "gaps"};
  else if (name == "capture_jitter") modules = {keep = "jitter"};
  else if (name == "run_profile") {
    auto p = loadProfile(textArg(args, "profile"));
    if (!p) return failed(p.error().text());
    modules = p->Modules;
  }

  analyze::Options o;
  // The report shows this spelling, while the opener maps it to the checked path.
  o.Paths = {given};
  o.Opener = confinedOpener({{given, *path}});
  o.Modules = modules;
  // Not an option of the call: each of these tools asks for redaction.
  o.Redact = true;
  o.Rules = analysisPack(*pack);
  o.Now = util::Time::Now();
  auto doc = analyze::Run(o);
  if (!doc) return failed(doc.error().text());

  if (name == "capture_vantage") {
    std::string compact = model::DocumentJSON(*doc, false, false);
    // Cuts the member out as raw text instead of parsing the document again; the text is empty
    // when the document has no such member.
    return {rawMember(compact, "vantage")};
  }
  if (!keep.empty()) {
    std::erase_if(doc->Findings, [&](const model::Finding& f) { return f.Module != keep; });
    // The counts and the score describe the findings the answer carries.
    recount(*doc);
  }
  if (name == "capture_summary") {
    // Only the list is dropped. The counts and the health score stay, so the summary still
    // describes all findings.
    doc->Findings.clear();
    doc->Detail = "summary";
  }
  return {report::JSONBytes(false, *doc)};
}

toolAnswer findTool(const json& args) {
  auto path = allowPath(textArg(args, "file"));
  if (!path) return failed(path.error().text());
  index::Query q;
  auto packet = wholeArg(args, "packet", 1, 4294967295.0);
  if (!packet) return failed(packet.error().text());
  // The outer Result holds a range error, the inner optional an absent argument; the bounds above
  // make the narrowing cast lossless.
  if (*packet) q.Packet = uint32_t(**packet);
  // The same address reading as find --ip: any spelling or a prefix.  An
  // assistant that sends "2001:DB8::1" must not be told there is nothing.
  const std::string ip(util::TrimSpace(textArg(args, "ip")));
  // Blank text counts as no address filter; text that cannot be read as an address is an error,
  // not an empty result.
  if (!ip.empty() && !index::ParseIPQuery(ip, q)) return failed("ip: not an address or an address/bits prefix");
  auto port = wholeArg(args, "port", 0, 65535);
  if (!port) return failed(port.error().text());
  if (*port) q.Port = uint16_t(**port);
  q.Limit = 100;
  if (auto it = args.find("limit"); it != args.end() && it->is_number()) {
    double v = it->is_number_unsigned() ? double(it->get<uint64_t>())
               : it->is_number_integer() ? double(it->get<int64_t>())
                                         : std::trunc(it->get<double>());
    // Unlike packet and port, a limit out of range is no error: 0 or -5 leaves the default of 100,
    // and 50000 becomes 10000.
    if (v >= 1) q.Limit = v > double(kMaxLimit) ? kMaxLimit : int64_t(v);
  }
  auto it = args.find("index");
  // Anything but a JSON true, including the string "true", leaves the index unbuilt.
  const bool build = it != args.end() && it->is_boolean() && it->get<bool>();
  if (build) {
    // The sidecar is written: it must lie inside the allowed folders too,
    // and a link planted in its place must not redirect the write.
    if (auto side = allowNewPath(*path + ".twidx"); !side) return failed(side.error().text());
  }
  auto recs = index::findRecs(*path, build, q);
  if (!recs) return failed(recs.error().text());
  return {index::JSON(*recs, false)};
}

toolAnswer policyTool(const json& args) {
  auto path = allowPath(textArg(args, "policy"));
  if (!path) return failed(path.error().text());
  std::error_code ec;
  // When file_size fails it returns the largest uintmax_t, so ec is tested first; otherwise a
  // missing file would be reported as too large instead of getting the loader's error. A file of
  // exactly 16 MiB still passes.
  if (uintmax_t size = fs::file_size(*path, ec); !ec && size > kMaxPolicyBytes)
    return failed(*path + ": policy file is larger than 16 MiB");
  auto p = policy::Load(*path);
  if (!p) return failed(p.error().text());
  std::string out = "{\"native_vlan\":" + std::to_string(policy::NativeVLAN(*p)) + ",\"sha256\":";
  util::AppendJSONString(out, p->SHA256);
  return {out + "}"};
}

toolAnswer modulesTool() {
  static const std::set<std::string_view> available = {"core", "vantage", "secrets", "vlan",   "crypto", "gaps",
                                                        "jitter", "tcp",   "quic",    "health", "gaming", "capture"};
  std::string out = "[";
  auto add = [&](std::string_view id) {
    // Only the opening bracket is there before the first entry, so a length above 1 means a comma
    // is due.
    if (out.size() > 1) out += ",";
    out += std::string("{\"available\":") + (available.count(id) ? "true" : "false") + ",\"id\":";
    util::AppendJSONString(out, id);
    out += "}";
  };
  for (std::string_view id : {"core", "vantage", "secrets"}) add(id);
  for (std::string_view id : analyze::catalogueModules()) add(id);
  return {out + "]"};
}

toolAnswer call(std::string_view name, const json& args) {
  static const std::set<std::string_view> absent = {"capture_dhcp",       "capture_binding_segments", "capture_scans",
                                                     "capture_throughput", "capture_ntp",              "capture_interop"};
  // These names are in the catalogue but have no handler. They are answered before any argument is
  // looked at, and as a normal result, not an error.
  if (absent.count(name)) return {std::string(name) + " is not in this build"};
  if (name == "capture_summary" || name == "capture_findings" || name == "capture_vantage" ||
      name == "capture_crypto" || name == "capture_udp_gaps" || name == "capture_jitter" || name == "run_profile")
    return analysisTool(name, args);
  if (name == "capture_compare") {
    const std::string first = textArg(args, "file"), second = textArg(args, "other");
    auto a = allowPath(first);
    if (!a) return failed(a.error().text());
    auto b = allowPath(second);
    if (!b) return failed(b.error().text());
    // Both paths are checked before either file is opened. If both arguments have the same
    // spelling, the map keeps one entry and it serves both reads.
    auto doc = compare::CompareWindow(first, second, confinedOpener({{first, *a}, {second, *b}}),
                                      std::chrono::seconds(2));
    if (!doc) return failed(doc.error().text());
    return {report::JSONBytes(false, *doc)};
  }
  if (name == "find_packets") return findTool(args);
  if (name == "mac_vendor_lookup") {
    if (auto loaded = mac::Load(); !loaded) return failed(loaded.error().text());
    return {macResultJSON(mac::Lookup(textArg(args, "mac")))};
  }
  if (name == "rules_status") {
    auto dir = rules::Dir();
    if (!dir) return failed(dir.error().text());
    auto pack = rules::Load(*dir);
    if (!pack) return failed(pack.error().text());
    return {pack->Text()};
  }
  if (name == "list_modules") return modulesTool();
  if (name == "check_policy") return policyTool(args);
  // An empty name, from a request that gave none, ends here too.
  return {"unknown tool", false, true};
}

json toolResult(const std::string& text, bool isError) {
  json r = {{"content", json::array({{{"type", "text"}, {"text", text}}})}};
  // The key is present only on failure; a successful result carries content alone.
  if (isError) r["isError"] = true;
  return r;
}

}  // namespace

json tarnwickMCPTools() {
  json tools = json::array();
  for (const auto& t : specs()) tools.push_back(defineMCPTool(t));
  return tools;
}

// Malformed params also come back as a tool result flagged as an error, so the caller gets the
// same shape in each case.
json tarnwickToolsCall(std::string_view params) {
  json p;
  try {
    // Absent params take the same path as text that does not parse.
    if (params.empty()) throw std::invalid_argument("no params");
    p = json::parse(params);
  } catch (const std::exception&) {
    return toolResult("invalid tool arguments", true);
  }
  if (!p.is_object()) return toolResult("invalid tool arguments", true);
  // A missing name is an empty one, which names no tool.
  std::string name;
  if (auto it = p.find("name"); it != p.end() && !it->is_null()) {
    if (!it->is_string()) return toolResult("invalid tool arguments", true);
    name = it->get<std::string>();
  }
  json args = json::object();
  // Null arguments count as absent, and the handlers then see an empty object; any other type that
  // is not an object is refused.
  if (auto a = p.find("arguments"); a != p.end() && !a->is_null()) {
    if (!a->is_object()) return toolResult("invalid tool arguments", true);
    args = *a;
  }
  toolAnswer t = call(name, args);
  return toolResult(t.text, t.isError);
}

}  // namespace tarnwick::cli
