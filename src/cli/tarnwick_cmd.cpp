/*
 * Carries one run from its arguments to the exit code. RunTarnwick starts the run log, which first
 * has prepareRunFlags move the process-wide options into the shared RunFlags and then wraps the
 * output streams. dispatch takes the first remaining word as the command and hands the words after
 * it to a handler. The flags are reset by that first pass, so they must be read after it. The
 * other functions are helpers for argument order, lists, opening captures, exit codes and the
 * progress line.
 */
#include "cli/tarnwick_cmd.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <istream>
#include <ostream>

#include "cli/commands.hpp"
#include "cli/polish.hpp"
#include "cli/runlog.hpp"
#include "model/document.hpp"
#include "util/strings.hpp"
#include "util/version.hpp"

namespace tarnwick::cli {

// dispatch prints this on out when help is asked for, and on err after an unknown command.
const std::string_view kUsage =
    "Heronvale Tarnwick - capture analysis\n"
    "\n"
    "Tarnwick reads a pcap or pcapng file. It does not need administrator rights, Npcap, or Wireshark.\n"
    "Captures and reports stay on this computer.\n"
    "\n"
    "Usage:\n"
    "  tarnwick analyze FILE... [--json] [--ndjson] [--report out.html|--html out.html] [--verbose] [--no-redact]\n"
    "            [--seq-field auto|rtp|mpegts|pw|timing]\n"
    "            [--modules a,b] [--skip id] [--profile NAME] [--policy file]\n"
    "            [--vlan 10|100/200] [--decap vxlan|geneve|erspan|gre] [--fail-on info|low|medium|high|critical]\n"
    "            [--max-findings N] [--no-rules-update]\n"
    "  tarnwick compare A.pcap B.pcap [--window 2s] [--json] [--ndjson] [--verbose]\n"
    "  tarnwick index FILE\n"
    "  tarnwick find FILE [--packet N] [--from TIME] [--to TIME] [--ip A] [--port N]\n"
    "            [--proto 6|17] [--flow A:port-B:port] [--limit N] [--index] [--json] [--ndjson]\n"
    "  tarnwick mcp\n"
    "  tarnwick mac lookup MAC [MAC...]\n"
    "  tarnwick mac update\n"
    "  tarnwick rules status|update|import FILE|rollback\n"
    "  tarnwick profile list|save NAME --modules a,b\n"
    "  tarnwick verify [REPORT.html]\n"
    "  tarnwick version\n"
    "\n"
    "The text report groups repeated findings and prints the advice once. --verbose prints every finding. --json and "
    "the HTML report keep every finding.\n"
    "\n"
    "A large compare or index build takes longer on a low-power computer such as a Raspberry Pi.\n"
    "\n"
    "Exit codes for analyze: 0 no findings at or above --fail-on, 1 findings, 2 input error.\n";

namespace {

// Options whose value may be the next argument. flagsBeforeArgs needs the list to keep the two
// together: an option missing here would be moved to the front while its value stayed among the
// positional arguments.
constexpr std::string_view kValueOptions[] = {
    "--modules", "--skip",  "--profile", "--policy",     "--report",     "--html",      "--max-findings", "--fail-on",
    "--decap",   "--vlan",  "--save-profile", "--thresholds", "--seq-field", "--packet",  "--from",         "--to",
    "--time",    "--ip",    "--port",    "--proto",      "--flow",       "--limit",     "--window",
};
// A changed number of entries stops the build until this count is changed as well.
static_assert(std::size(kValueOptions) == 23);

// A duration that does not parse leaves the earlier value in place, so a bad --timeout keeps what
// HERONVALE_TIMEOUT set.
void setTimeout(RunFlags& f, std::string_view v) {
  if (auto d = util::ParseDuration(v)) f.timeout = *d;
}

}  // namespace

// One object for the whole process. prepareRunFlags assigns new contents to it, so a reference
// taken earlier stays valid and sees the new values.
RunFlags& runFlags() {
  static RunFlags flags;
  return flags;
}

// An unset variable and one holding only white space both give an empty string; callers cannot
// tell them apart.
std::string envTrimmed(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(util::TrimSpace(v)) : std::string();
}

std::vector<std::string> prepareRunFlags(std::span<const std::string> args) {
  RunFlags& f = runFlags();
  // Starts from the defaults, so nothing carries over from an earlier run in the same process. The
  // environment is read next and the arguments last, so that an argument wins.
  f = RunFlags{};
  f.json = envTrimmed("HERONVALE_JSON") == "1";
  f.logVerbose = envTrimmed("HERONVALE_LOG_VERBOSE") == "1";
  f.logRedact = envTrimmed("HERONVALE_LOG_REDACT") == "1";
  f.logDir = envTrimmed("HERONVALE_LOG");
  if (std::string t = envTrimmed("HERONVALE_TIMEOUT"); !t.empty()) setTimeout(f, t);

  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // A --timeout or --log that comes last has no value; it then matches no branch and stays in
    // rest for the command to deal with.
    bool more = i + 1 < args.size();
    // The options handled in this loop are taken out wherever they stand, even after the command
    // word or after "--". A handler therefore learns of --json from runFlags and not from its
    // arguments.
    if (a == "--json") {
      f.json = true;
    } else if (a == "--no-progress") {
      f.noProgress = true;
    } else if (a == "--no-log") {
      // The run log reads the unchanged argument list to decide this.
    } else if (a == "--log-verbose") {
      f.logVerbose = true;
    } else if (a == "--log-redact") {
      f.logRedact = true;
    } else if (util::HasPrefix(a, "--log-redact=")) {
      // Skips the 13 characters of "--log-redact=". The values 0 and false, in either case, switch
      // masking off even if the environment switched it on; any other value, an empty one
      // included, switches it on.
      std::string_view v = std::string_view(a).substr(13);
      f.logRedact = !(v == "0" || util::EqualFold(v, "false"));
    } else if (a == "--timeout" && more) {
      setTimeout(f, args[++i]);
    } else if (util::HasPrefix(a, "--timeout=")) {
      setTimeout(f, std::string_view(a).substr(10));
    } else if (a == "--log" && more) {
      f.logDir = args[++i];
      // A blank folder does not count as given and is not stored, but it still replaces the one
      // from the environment.
      f.logDirGiven = !util::TrimSpace(f.logDir).empty();
    } else if (util::HasPrefix(a, "--log=")) {
      f.logDir = a.substr(6);
      f.logDirGiven = !util::TrimSpace(f.logDir).empty();
    } else {
      rest.push_back(a);
    }
  }
  // Both best effort: a damaged configuration never stops a run.
  if (f.logDirGiven) storeLogDir(f.logDir);
  // Gets the arguments as typed, not rest, which has already lost the process-wide options.
  rememberCommand(args);
  return rest;
}

namespace {

// Picks the command by its first word and runs it.
int dispatch(const std::vector<std::string>& rest, Streams& io, std::string_view version) {
  // Nothing left counts as a request for help, so a run with just "--json" prints the usage and
  // ends with 0.
  if (rest.empty() || rest[0] == "-h" || rest[0] == "--help" || rest[0] == "help") {
    io.out << kUsage;
    return 0;
  }
  const std::string& word = rest[0];
  if (word == "version" || word == "--version") {
    io.out << "tarnwick " << version << "\n" << model::kOfflineNotice << "\n";
    return 0;
  }
  for (const auto& [name, handler] : commandTable()) {
    if (name == word) {
      // For "find x.pcap --json" this holds only "x.pcap": the command word is dropped here, and
      // --json was taken out by prepareRunFlags.
      std::vector<std::string> sub(rest.begin() + 1, rest.end());
      return handler(sub, io);
    }
  }
  io.err << "unknown command " << util::Quote(word) << "\n" << kUsage;
  return 2;
}

}  // namespace

int RunTarnwick(std::span<const std::string> args, std::ostream& out, std::ostream& err, std::istream& in,
                std::string_view version) {
  // Reports, the rule-pack check and the MCP server read the version from here.
  util::SetVersion(version);
  // The run log may stand in for out and err to copy what the command
  // prints; it records the exit code on every way out.
  auto [rest, log] = beginRunLog(args, out, err);
  // Commands must print through these streams; text written to out or err directly would be absent
  // from the run log.
  Streams io{in, log->out(), log->err()};
  RunFlags& flags = runFlags();
  // isatty looks at the process's descriptor, which says nothing about some other stream passed as
  // err, hence the comparison with std::cerr first. This has to follow beginRunLog, which resets
  // the flags and sets noProgress.
  flags.progress = &err == &std::cerr && ::isatty(STDERR_FILENO) == 1 && !flags.noProgress &&
                   envTrimmed("NO_PROGRESS").empty();
  // Stands when dispatch throws, since the handlers below only print a message.
  int code = 2;
  try {
    code = dispatch(rest, io, util::Version());
  } catch (const std::exception& e) {
    // A command that throws (out of memory, a library error nobody caught)
    // ends the run as an error instead of aborting the process unrecorded.
    io.err << "error: " << e.what() << "\n";
  } catch (...) {
    io.err << "error: unexpected failure\n";
  }
  // Returns the code unchanged after writing the record. Without this call the log's destructor
  // would record 2 whatever the command returned.
  return log->Finish(code);
}

// Moves options in front of the positional arguments and keeps the order within each group, for a
// parser that stops at the first positional one. For example, "a.pcap --limit 5 b.pcap" becomes
// "--limit 5 a.pcap b.pcap".
std::vector<std::string> flagsBeforeArgs(std::span<const std::string> args) {
  std::vector<std::string> opts, pos;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--") {
      // Everything after "--" is positional even with a leading hyphen. The marker itself is
      // dropped.
      pos.insert(pos.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (!a.empty() && a[0] == '-') {
      opts.push_back(a);
      // "--limit=5" carries its value with it, so the word after it is left alone.
      bool takesValue = a.find('=') == std::string::npos &&
                        std::find(std::begin(kValueOptions), std::end(kValueOptions), a) != std::end(kValueOptions);
      if (takesValue && i + 1 < args.size()) {
        const std::string& next = args[i + 1];
        // A word with a leading hyphen is taken as the next option, not as a value, so "--limit
        // --index" leaves --limit without one. An empty word is accepted as a value.
        if (next.empty() || next[0] != '-') {
          opts.push_back(next);
          i++;
        }
      }
      continue;
    }
    pos.push_back(a);
  }
  opts.insert(opts.end(), pos.begin(), pos.end());
  return opts;
}

// Order and duplicates are kept while blank items are dropped: "a, ,b,a," gives a, b, a.
std::vector<std::string> splitCSV(std::string_view v) {
  std::vector<std::string> out;
  if (util::TrimSpace(v).empty()) return out;
  for (const auto& item : util::Split(v, ",")) {
    std::string_view t = util::TrimSpace(item);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

Result<util::StreamPtr> openFile(const std::string& path) {
  auto s = util::OpenFileStream(path);
  if (!s) {
    // The system's text says what went wrong, not with which of several files.
    Error cause("open " + path + ": " + s.error().message);
    // Keeps the stream's own error beneath the longer text, so a caller can still get at it.
    cause.cause = std::make_shared<const Error>(s.error());
    return Fail(Error::Wrap("not a capture file Tarnwick can read: ", cause));
  }
  return s;
}

int findingsExit(std::string_view failOn, const std::map<std::string, int64_t>& severityCounts) {
  int threshold = model::SeverityLevel(failOn);
  // A negative level, as for a word that is no severity, falls back to 1. The threshold is then
  // never negative, so a severity with a negative level cannot lead to exit code 1.
  if (threshold < 0) threshold = 1;
  for (const auto& [sev, count] : severityCounts) {
    int l = model::SeverityLevel(sev);
    // A severity listed with a count of 0 does not count as a finding.
    if (count > 0 && l >= threshold) return 1;
  }
  return 0;
}

int findingsExit(std::string_view failOn, const model::Document& doc) {
  // A document without counts gives 0, the same as one without findings.
  return doc.SeverityCounts ? findingsExit(failOn, *doc.SeverityCounts) : 0;
}

// Returns null when progress is off, so callers must check the pointer before using it.
std::unique_ptr<util::ProgressLine> progressLine(std::span<const std::string> files) {
  if (!runFlags().progress) return nullptr;
  uint64_t total = 0;
  for (const auto& f : files) {
    struct stat st;
    // Only regular files have a size known in advance. A pipe or a missing file adds nothing, so
    // the total can be lower than what is read.
    if (::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += uint64_t(st.st_size);
  }
  return std::make_unique<util::ProgressLine>(STDERR_FILENO, total);
}

}  // namespace tarnwick::cli
