#pragma once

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
// error; a truncated file gives an input warning instead.
Result<model::Document> Run(const Options& o);

// The pass without the document: the accumulator after every file, and the
// input warnings of the files.
Result<std::unique_ptr<acc>> runPass(const Options& o, std::vector<std::string>& warnings);

}  // namespace tarnwick::analyze
