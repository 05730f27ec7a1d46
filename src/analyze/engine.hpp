#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/options.hpp"
#include "model/document.hpp"
#include "util/error.hpp"

namespace tarnwick::analyze {

// Analyses every capture of the options in one pass, file after file, and
// returns the finished (scrubbed) report document.  A file that cannot be
// opened or is not a capture fails the run with the opener's or reader's
// error; a truncated file gives an input warning instead, and so does a file
// whose reading failed after its first packet ("FILE: reading stopped after
// N packets: REASON").
//
// severityCounts, when given, receives the findings per severity as counted
// before the document was scrubbed: a captured secret that equals a severity
// word ("High") is scrubbed from the document's own counts too, and an exit
// code taken from those would report a run with findings as clean.
//
// notes, when given, receives what the run saw that the document does not
// say on its own (for warnings on standard error).
struct RunNotes {
  bool hostsCapped = false;  // hosts past the host table's cap were not counted
  bool flowsCapped = false;  // the flow table reached its cap
};
Result<model::Document> Run(const Options& o, std::map<std::string, int64_t>* severityCounts = nullptr,
                            RunNotes* notes = nullptr);

// The pass without the document: the accumulator after every file, and the
// input warnings of the files.
Result<std::unique_ptr<acc>> runPass(const Options& o, std::vector<std::string>& warnings);

}  // namespace tarnwick::analyze
