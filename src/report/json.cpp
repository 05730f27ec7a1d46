/*
 * Writes a document either as one indented JSON text or as compact lines, where each finding's
 * line repeats the document's schema and tool so that the line can be read on its own.
 */
#include "report/json.hpp"

#include "model/json.hpp"
#include "util/json_writer.hpp"

namespace tarnwick::report {

std::string JSONBytes(bool ndjson, const model::Document& doc) {
  if (!ndjson) {
    std::string out = model::DocumentJSON(doc, true);
    out += '\n';
    return out;
  }
  std::string out = model::DocumentJSON(doc, false, false);
  out += '\n';
  for (const auto& f : doc.Findings) {
    util::JSONWriter w(false);
    w.BeginObject();
    w.Key("finding");
    model::WriteFinding(w, f);
    w.Key("schema").String(doc.Schema);
    w.Key("tool").String(doc.Tool);
    w.EndObject();
    out += w.take();
    out += '\n';
  }
  return out;
}

}  // namespace tarnwick::report
