#pragma once

#include <string>
#include <string_view>

#include "model/document.hpp"
#include "util/error.hpp"
#include "util/json_writer.hpp"

namespace tarnwick::model {

// The JSON form of the document: keys in field order, omitted-when-empty
// keys left out, absent lists and maps as null, map keys ascending, and
// "<", ">", "&" inside strings as \u003c, \u003e, \u0026.  The printed
// bytes (final newline, NDJSON lines) are report::JSONBytes.

// The document as JSON text without a final newline; withFindings false
// leaves the "findings" key out.
std::string DocumentJSON(const Document& doc, bool indent, bool withFindings = true);

// Writers for embedding the records in other JSON output.
void WriteDocument(util::JSONWriter& w, const Document& doc, bool withFindings = true);
void WriteFinding(util::JSONWriter& w, const Finding& f);
void WriteValue(util::JSONWriter& w, const Value& v);

// Reads JSON text of a document back.  The reader is strict so that a text
// that no longer has the document's shape is refused instead of silently
// losing fields: unknown keys, duplicate keys, values of the wrong type and
// numbers out of range are errors.  Keys that are missing keep their zero
// value.
Result<Document> ParseDocument(std::string_view json);
Result<Value> ParseValue(std::string_view json);

}  // namespace tarnwick::model
