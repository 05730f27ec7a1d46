/*
 * Runs the compare command: it matches the packets of two captures within a time window and prints
 * the resulting document as JSON or text. The arguments are checked before either capture is
 * opened, and warnings and errors go to standard error, apart from the report.
 */
#include "cli/compare_cmd.hpp"

#include <ostream>

#include "analyze/textfmt.hpp"
#include "cli/flags.hpp"
#include "compare/compare.hpp"
#include "report/json.hpp"
#include "util/progress.hpp"

namespace tarnwick::cli {

int cmdCompare(std::span<const std::string> args, Streams& io) {
  FlagSet fs("compare");
  auto* ndjson = fs.Bool("ndjson", false, "one JSON object per line");
  auto* verbose = fs.Bool("verbose", false, "print every finding; the default groups repeats");
  auto* windowText =
      fs.String("window", "2s", "match packets whose timestamps fall inside this duration after the clock offset");
  const auto ordered = flagsBeforeArgs(args);
  switch (fs.Parse(ordered, io.err)) {
    case FlagSet::Status::Help:
      return 2;
    case FlagSet::Status::Error:
      return 2;
    case FlagSet::Status::Ok:
      break;
  }
  const auto& paths = fs.Args();
  // The order of the two paths matters to the caller: the first is passed on as A, the second as
  // B.
  if (paths.size() != 2) {
    io.err << "usage: compare A.pcap B.pcap [--window 2s] [--json] [--ndjson]\n";
    return 2;
  }
  auto window = util::ParseDuration(*windowText);
  // Zero and negative durations parse but leave no window to match in, so "0s" is refused like a
  // malformed value.
  if (!window || window->count() <= 0) {
    io.err << "window must be a duration such as 2s\n";
    return 2;
  }
  Result<model::Document> doc;
  {
    // The progress line lives just for this block, so it is gone before errors or the report are
    // printed.
    auto progress = progressLine(paths);
    util::ProgressScope scope(progress.get());
    doc = compare::CompareWindow(paths[0], paths[1], openFile, *window);
  }
  if (!doc) {
    io.err << doc.error().text() << "\n";
    return 2;
  }
  if (runFlags().json || *ndjson) {
    io.out << report::JSONBytes(*ndjson, *doc);
  } else {
    for (const auto& w : doc->InputWarnings) io.err << "warning: " << w << "\n";
    io.out << analyze::FormatForTerminal(*verbose, "", io.out, *doc);
  }
  // Differences between the captures do not change the exit code, unlike findings in the analyze
  // command.
  return 0;
}

}  // namespace tarnwick::cli
