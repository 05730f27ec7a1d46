/*
 * Runs the analyze command from flags to exit code. cmdAnalyze parses the options, loads rules,
 * policy and profile, fills analyze::Options, runs the engine once and writes the result as HTML,
 * JSON or text. Reports for the reader of the data go to standard output, while warnings and
 * errors go to standard error, so JSON output can be piped. A failure on the way ends the command
 * with 2; after a full run findingsExit chooses the code.
 */
#include "cli/analyze_cmd.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <map>
#include <ostream>

#include <fmt/format.h>

#include "analyze/engine.hpp"
#include "analyze/modules/udp.hpp"
#include "analyze/textfmt.hpp"
#include "cli/flags.hpp"
#include "cli/profile_cmd.hpp"
#include "policy/policy.hpp"
#include "report/html.hpp"
#include "report/json.hpp"
#include "rules/store.hpp"
#include "util/io.hpp"
#include "util/progress.hpp"
#include "util/strings.hpp"

namespace tarnwick::cli {

// Copies field by field between two separate types, so a field added to analyze::Pack keeps its
// default until it is copied here too.
analyze::Pack analysisPack(const rules::Pack& p) {
  analyze::Pack out;
  out.Version = p.Version;
  out.Created = p.Created;
  out.CreatedText = p.CreatedText;
  out.Tables = p.Tables;
  return out;
}

namespace {

// Values the run would take without complaint but that do nothing, or
// something else than meant: said on standard error, the run goes on as
// before.
void warnOptions(const std::string& modules, const std::string& skip, const std::string& decap,
                 const std::string& seqField, const std::string& failOn, std::span<const std::string> files,
                 std::ostream& err) {
  warnUnknownModules(splitCSV(modules), "--modules", "it is listed as not in this build", err);
  warnUnknownModules(splitCSV(skip), "--skip", "nothing is skipped for it", err);
  // An empty value is the default and means that no tunnel was asked for, so it brings no warning.
  if (!decap.empty() && decap != "vxlan" && decap != "geneve" && decap != "erspan" && decap != "gre")
    err << "warning: --decap " << util::Quote(decap)
        << " is not vxlan, geneve, erspan or gre; no tunnel is decapsulated\n";
  // Upper case is read as lower case.
  if (!analyze::knownSeqField(seqField))
    err << "warning: --seq-field " << util::Quote(seqField)
        << " is not auto, rtp, mpegts, pw or timing; no UDP sequence field is read\n";
  // A negative level marks a word that is not a known severity.
  if (model::SeverityLevel(failOn) < 0)
    err << "warning: --fail-on " << util::Quote(failOn)
        << " is not info, low, medium, high or critical; it counts as low\n";
  // The same file twice (under two names, perhaps) counts every packet twice.
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const auto& f : files) {
    struct stat st;
    // A file that cannot be examined is passed over without a word; this check is just about
    // duplicates.
    if (::stat(f.c_str(), &st) != 0) continue;
    // Device and inode together identify a file, and stat follows symbolic links, so a link and
    // its target are recognised as the same capture.
    auto id = std::pair{st.st_dev, st.st_ino};
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
      err << "warning: " << f << " is given more than once; its packets are counted each time\n";
      continue;
    }
    seen.push_back(id);
  }
}

}  // namespace

int cmdAnalyze(std::span<const std::string> args, Streams& io) {
  FlagSet fs("analyze");
  auto* modules = fs.String("modules", "", "comma-separated module ids");
  auto* skip = fs.String("skip", "", "comma-separated module ids to skip");
  auto* profile = fs.String("profile", "", "built-in or saved profile");
  auto* policyPath = fs.String("policy", "", "policy file (JSON or YAML)");
  auto* reportPath = fs.String("report", "", "write a self-contained HTML report");
  auto* htmlPath = fs.String("html", "", "alias of --report");
  auto* ndjson = fs.Bool("ndjson", false, "one JSON object per line");
  auto* noRedact = fs.Bool("no-redact", false, "keep addresses; for local use");
  auto* maxFindings = fs.Int("max-findings", 200, "cap on findings in the output");
  auto* failOn = fs.String("fail-on", "low", "lowest severity that sets exit code 1");
  auto* decap = fs.String("decap", "", "vxlan, geneve, erspan or gre");
  auto* vlan = fs.String("vlan", "", "comma-separated VLAN ids, QinQ as 100/200");
  auto* seqField = fs.String("seq-field", "auto", "UDP sequence field: auto, rtp, mpegts, pw, or timing");
  auto* verbose = fs.Bool("verbose", false, "print every finding; the default groups repeats");
  auto* tap = fs.Bool("tap", false, "not in this build");
  auto* noRulesUpdate = fs.Bool("no-rules-update", false, "do not check for a rule pack");
  auto* saveProfile = fs.String("save-profile", "", "save the module list under this name");

  const auto ordered = flagsBeforeArgs(args);
  switch (fs.Parse(ordered, io.err)) {
    case FlagSet::Status::Help:
      return 0;
    case FlagSet::Status::Error:
      return 2;
    case FlagSet::Status::Ok:
      break;
  }
  std::string report = *reportPath;
  // --report wins when both it and its alias are given.
  if (report.empty()) report = *htmlPath;

  // The flag is registered although it has no effect, so that a user who gives it gets this
  // explanation; it comes before the file check because a tap call may name no file.
  if (*tap) {
    io.err << "Live tap analysis is not in this build. Analyze a file saved by heronvale tap capture.\n";
    return 2;
  }
  const auto& files = fs.Args();
  if (files.empty()) {
    io.err << "usage: analyze FILE...\n";
    return 2;
  }

  auto dir = rules::Dir();
  if (!dir) {
    io.err << dir.error().text() << "\n";
    return 2;
  }
  std::string notice;
  // Runs before Load, so a pack it puts in the folder is already used by this run. Its result is a
  // notice passed on to the report, and nothing here stops the run because of it.
  if (!*noRulesUpdate) notice = rules::MaybeAuto(*dir);
  auto pack = rules::Load(*dir);
  if (!pack) {
    io.err << pack.error().text() << "\n";
    return 2;
  }
  // The analysis uses the time NoteClock returns, not the system clock directly.
  const util::Time now = rules::NoteClock(*dir, util::Time::Now());

  // Without --policy the run goes on with a default-constructed policy.
  policy::Policy pol;
  if (!policyPath->empty()) {
    auto loaded = policy::Load(*policyPath);
    if (!loaded) {
      io.err << loaded.error().text() << "\n";
      return 2;
    }
    pol = std::move(*loaded);
  }

  warnOptions(*modules, *skip, *decap, *seqField, *failOn, files, io.err);

  // A profile replaces the --modules list as a whole; the two are not merged.
  std::vector<std::string> moduleList = splitCSV(*modules);
  if (!profile->empty()) {
    auto p = loadProfile(*profile);
    if (!p) {
      io.err << p.error().text() << "\n";
      return 2;
    }
    moduleList = p->Modules;
  }
  // Saving comes after the profile is loaded, so --profile a --save-profile b copies a to b. It
  // also comes before the analysis, so the profile is kept even if the run then fails. The --skip
  // list is not part of it.
  if (!saveProfile->empty()) {
    if (auto saved = saveProfileFile(*saveProfile, moduleList); !saved) {
      io.err << saved.error().text() << "\n";
      return 2;
    }
  }

  analyze::Options o;
  o.Paths = files;
  o.Opener = openFile;
  o.Modules = moduleList;
  o.Skip = splitCSV(*skip);
  o.Policy = std::move(pol);
  o.Redact = !*noRedact;
  // The flag is 64 bits wide and the option an int. Clamping turns 5000000000 into 2147483647,
  // where a plain cast would give an unrelated number.
  o.MaxFindings = static_cast<int>(std::clamp<int64_t>(*maxFindings, INT32_MIN, INT32_MAX));
  o.Decap = *decap;
  o.VLANs = splitCSV(*vlan);
  o.SeqField = *seqField;
  o.Rules = analysisPack(*pack);
  o.RulesNotice = notice;
  o.Now = now;
  // One run per process.
  o.LeaveTablesAtExit = true;

  std::map<std::string, int64_t> severityCounts;
  analyze::RunNotes notes;
  Result<model::Document> doc;
  {
    // The inner block ends the progress display before any message or report is written. The scope
    // is declared after the object whose pointer it holds, so it is destroyed first.
    auto progress = progressLine(files);
    util::ProgressScope scope(progress.get());
    doc = analyze::Run(o, &severityCounts, &notes);
  }
  if (!doc) {
    io.err << doc.error().text() << "\n";
    return 2;
  }

  // A filter that lets nothing through still gives a valid document, which could be mistaken for a
  // capture without findings.
  if (!o.VLANs.empty() && doc->Summary.Packets == 0)
    io.err << "warning: --vlan " << *vlan << " matched no frame; the report covers nothing\n";

  const bool jsonMode = runFlags().json || *ndjson;
  // The page is written before the main output, so if it fails the command ends with 2 and prints
  // no report to standard output.
  if (!report.empty()) {
    // The page is written whole or not at all, so an interrupted run never
    // leaves a half report where an earlier one was.
    if (auto w = util::WriteFileAtomic(report, report::HTML(*doc), 0644); !w) {
      io.err << report << ": " << w.error().text() << "\n";
      return 2;
    }
    // With --json this confirmation is left out.
    if (!runFlags().json) io.err << fmt::format("wrote {}\n", report);
  }

  if (jsonMode) {
    io.out << report::JSONBytes(*ndjson, *doc);
  } else {
    // The text report has no place for these, and without them a cut or
    // damaged capture, or a full table, would read as complete and exact.
    for (const auto& w : doc->InputWarnings) io.err << "warning: " << w << "\n";
    if (notes.hostsCapped)
      io.err << fmt::format("warning: the host table is full ({} hosts); hosts past it are not counted, so the "
                            "host count and host figures are not exact\n",
                            analyze::fmtComma(analyze::kMaxHosts));
    if (notes.flowsCapped)
      io.err << fmt::format("warning: the flow table is full ({} flows); flows past it are not counted, so the "
                            "flow count and flow figures are not exact\n",
                            analyze::fmtComma(analyze::kMaxFlows));
    io.out << analyze::FormatForTerminal(*verbose, report, io.out, *doc);
  }
  // The exit code rests on the counts Run filled in, not on the findings listed in the document,
  // whose number --max-findings limits.
  return findingsExit(*failOn, severityCounts);
}

}  // namespace tarnwick::cli
