#pragma once

#include <string>

#include "model/document.hpp"

namespace tarnwick::report {

// The bytes that analyze --json / --ndjson, compare and the MCP tools print.
// Without ndjson: the whole document indented by two spaces, then one
// newline.  With ndjson: the document without its findings on one compact
// line, then one compact line per finding holding {"finding", "schema",
// "tool"}; every line ends in "\n".  "<", ">" and "&" inside strings are
// written as \u003c, \u003e and \u0026 in both forms.
std::string JSONBytes(bool ndjson, const model::Document& doc);

}  // namespace tarnwick::report
