#pragma once

#include <span>

#include "model/document.hpp"

namespace tarnwick::analyze {

// The health score of a finished (canonicalised) list of findings: 100 less
// a deduction per finding type (or module, for findings without a type),
// each capped by the worst severity of that type, never below 0; and the
// notes that explain it.  Findings labelled "Not a real problem", "Info"
// findings and severities not written exactly Critical/High/Medium/Low cost
// nothing.
model::Health healthScore(std::span<const model::Finding> findings);

}  // namespace tarnwick::analyze
