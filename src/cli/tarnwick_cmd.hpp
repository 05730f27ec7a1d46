#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/io.hpp"
#include "util/progress.hpp"
#include "util/time.hpp"

namespace tarnwick::model {
struct Document;
}

namespace tarnwick::cli {

// The standard streams a command works with.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// A command handler: the arguments after the command word; returns the exit code.
using Handler = int (*)(std::span<const std::string> args, Streams& io);

// Process-wide settings, filled once per run before dispatch.
struct RunFlags {
  bool json = false;
  // Long reads may show a progress line: standard error is the process's
  // own and a terminal, and neither "--no-progress" nor NO_PROGRESS said no.
  bool progress = false;
  bool noProgress = false;
  bool logVerbose = false;
  bool logRedact = false;
  std::string logDir;
  // "--log"/"--log=" was given with a non-blank value.
  bool logDirGiven = false;
  util::Duration timeout{0};
};

// The settings of the current run.
RunFlags& runFlags();

// An environment variable with surrounding white space removed; "" when unset.
std::string envTrimmed(const char* name);

// Takes the process-wide options out of args (environment first, then the
// arguments) into runFlags(), stores a folder given with --log and remembers
// the command line; returns the arguments that remain.
std::vector<std::string> prepareRunFlags(std::span<const std::string> args);

// The dispatcher: returns the process exit code.
int RunTarnwick(std::span<const std::string> args, std::ostream& out, std::ostream& err, std::istream& in,
                std::string_view version);

// The usage text.
extern const std::string_view kUsage;

// Moves options in front of positional arguments so that options given after
// file names still reach the option parser.
std::vector<std::string> flagsBeforeArgs(std::span<const std::string> args);

// "a, b,,c " -> {"a","b","c"}; blank -> {}.
std::vector<std::string> splitCSV(std::string_view v);

// Opens a capture file for reading.
Result<util::StreamPtr> openFile(const std::string& path);

// 1 when a severity at or above failOn has a count above zero, else 0.
int findingsExit(std::string_view failOn, const std::map<std::string, int64_t>& severityCounts);
// The same over a finished document's severity counts.
int findingsExit(std::string_view failOn, const model::Document& doc);

// The progress line of a command that reads these files, or null when no
// line is to be shown (see RunFlags::progress).
std::unique_ptr<util::ProgressLine> progressLine(std::span<const std::string> files);

}  // namespace tarnwick::cli
