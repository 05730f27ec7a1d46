/*
 * Turns a report document into JSON by walking its records and writing each field to a JSONWriter.
 * DocumentJSON creates the writer, WriteDocument goes through the sections, and a helper for each
 * kind of record opens and closes its own object. The caller therefore writes the key first and
 * calls the helper right after it. The order of the calls is the order of the keys in the output.
 * A field is written in every case, left out when empty, zero or absent, or, for three fields of
 * the document, written as null when absent.
 */
#include "model/json.hpp"

namespace tarnwick::model {

namespace {

using util::JSONWriter;

// An empty list comes out as [], so a key that should vanish goes through stringsOmitEmpty
// instead.
void writeStrings(JSONWriter& w, const std::vector<std::string>& xs) {
  w.BeginArray();
  for (const auto& x : xs) w.String(x);
  w.EndArray();
}

// A list key that is left out when the list is empty.
void stringsOmitEmpty(JSONWriter& w, std::string_view key, const std::vector<std::string>& xs) {
  if (xs.empty()) return;
  w.Key(key);
  writeStrings(w, xs);
}

void textOmitEmpty(JSONWriter& w, std::string_view key, const std::string& v) {
  if (!v.empty()) w.Key(key).String(v);
}

// A reader of the JSON has to take the missing key as 0.
void uintOmitZero(JSONWriter& w, std::string_view key, uint64_t v) {
  if (v != 0) w.Key(key).Uint(v);
}

void intOmitZero(JSONWriter& w, std::string_view key, int64_t v) {
  if (v != 0) w.Key(key).Int(v);
}

// Serves unsigned packet counts and signed finding counts alike: the map's value type picks Int or
// Uint at compile time. The maps passed here are std::map, so the keys come out sorted.
template <typename Map>
void writeCounts(JSONWriter& w, const Map& m) {
  w.BeginObject();
  for (const auto& [k, v] : m) {
    w.Key(k);
    if constexpr (std::is_signed_v<typename Map::mapped_type>)
      w.Int(v);
    else
      w.Uint(v);
  }
  w.EndObject();
}

void writeRules(JSONWriter& w, const RulesInfo& r) {
  w.BeginObject();
  w.Key("version").String(r.Version);
  w.Key("updated").String(r.Updated);
  textOmitEmpty(w, "stale", r.Stale);
  textOmitEmpty(w, "notice", r.Notice);
  w.EndObject();
}

void writeVantage(JSONWriter& w, const Vantage& v) {
  w.BeginObject();
  w.Key("kind").String(v.Kind);
  w.Key("banner").String(v.Banner);
  stringsOmitEmpty(w, "limits", v.Limits);
  stringsOmitEmpty(w, "signals", v.Signals);
  w.EndObject();
}

void writeSummary(JSONWriter& w, const Summary& s) {
  w.BeginObject();
  stringsOmitEmpty(w, "files", s.Files);
  // These four totals and the three tag counters below are written even at 0, unlike the error and
  // drop counts.
  w.Key("packets").Uint(s.Packets);
  w.Key("bytes").Uint(s.Bytes);
  w.Key("flows").Int(s.Flows);
  w.Key("hosts").Int(s.Hosts);
  if (!s.Protocols.empty()) {
    w.Key("protocols");
    writeCounts(w, s.Protocols);
  }
  if (!s.LinkTypes.empty()) {
    w.Key("link_types");
    writeCounts(w, s.LinkTypes);
  }
  uintOmitZero(w, "decode_errors", s.DecodeErrors);
  uintOmitZero(w, "truncated_packets", s.TruncatedPkts);
  uintOmitZero(w, "interface_drops", s.Drops);
  w.Key("tagged_frames").Uint(s.TaggedFrames);
  w.Key("untagged_frames").Uint(s.UntaggedFrames);
  w.Key("priority_tagged_frames").Uint(s.PriorityTagged);
  uintOmitZero(w, "secrets_masked", s.SecretsMasked);
  textOmitEmpty(w, "first", s.First);
  textOmitEmpty(w, "last", s.Last);
  textOmitEmpty(w, "format", s.Format);
  textOmitEmpty(w, "format_note", s.FormatNote);
  intOmitZero(w, "snaplen", s.Snaplen);
  // Compares with exactly 0, so even a very small share is written.
  if (s.TruncatedShare != 0) w.Key("truncated_share").Float(s.TruncatedShare);
  textOmitEmpty(w, "truncation_note", s.TruncationNote);
  stringsOmitEmpty(w, "limited_checks", s.LimitedChecks);
  w.EndObject();
}

void writeHealth(JSONWriter& w, const Health& h) {
  w.BeginObject();
  w.Key("score").Int(h.Score);
  stringsOmitEmpty(w, "notes", h.Notes);
  w.EndObject();
}

void writeGaming(JSONWriter& w, const Gaming& g) {
  w.BeginObject();
  // Left out at 0, unlike the flows of the summary, while the score below is written even at 0.
  intOmitZero(w, "flows", g.Flows);
  stringsOmitEmpty(w, "titles", g.Titles);
  w.Key("score").Int(g.Score);
  textOmitEmpty(w, "summary", g.Summary);
  w.EndObject();
}

void writeVLANStat(JSONWriter& w, const VLANStat& v) {
  w.BeginObject();
  w.Key("vlan").String(v.VLAN);
  w.Key("tagged").String(v.Tagged);
  w.Key("packets").Uint(v.Packets);
  w.Key("bytes").Uint(v.Bytes);
  w.Key("hosts").Int(v.Hosts);
  w.Key("flows").Int(v.Flows);
  if (!v.PCPSeen.empty()) {
    w.Key("pcp").BeginArray();
    for (int p : v.PCPSeen) w.Int(p);
    w.EndArray();
  }
  // Only true is written, so a missing key means false.
  if (v.DEISeen) w.Key("dei").Bool(true);
  w.EndObject();
}

void writeTalker(JSONWriter& w, const Talker& t) {
  w.BeginObject();
  textOmitEmpty(w, "ip", t.IP);
  textOmitEmpty(w, "mac", t.MAC);
  textOmitEmpty(w, "vlan", t.VLAN);
  textOmitEmpty(w, "vendor", t.Vendor);
  w.Key("packets").Uint(t.Packets);
  w.Key("bytes").Uint(t.Bytes);
  w.EndObject();
}

// A subject without any field set still gives {}, which the key already written by WriteFinding
// needs as its value.
void writeSubject(JSONWriter& w, const Subject& s) {
  w.BeginObject();
  textOmitEmpty(w, "ip", s.IP);
  textOmitEmpty(w, "mac", s.MAC);
  textOmitEmpty(w, "vlan", s.VLAN);
  textOmitEmpty(w, "vendor", s.Vendor);
  textOmitEmpty(w, "hostname", s.Hostname);
  textOmitEmpty(w, "file", s.File);
  w.EndObject();
}

void writeEvidence(JSONWriter& w, const Evidence& e) {
  w.BeginObject();
  if (!e.Frames.empty()) {
    w.Key("frames").BeginArray();
    for (uint64_t f : e.Frames) w.Uint(f);
    w.EndArray();
  }
  textOmitEmpty(w, "first", e.First);
  textOmitEmpty(w, "last", e.Last);
  stringsOmitEmpty(w, "files", e.Files);
  w.EndObject();
}

}  // namespace

// Writes one complete object, so the writer must stand where a value may follow, such as inside
// the findings array.
void WriteFinding(JSONWriter& w, const Finding& f) {
  w.BeginObject();
  w.Key("id").String(f.ID);
  w.Key("module").String(f.Module);
  textOmitEmpty(w, "type", f.Type);
  w.Key("severity").String(f.Severity);
  w.Key("confidence").String(f.Confidence);
  w.Key("subject");
  writeSubject(w, f.Subject);
  w.Key("verdict").String(f.Verdict);
  textOmitEmpty(w, "how_spotted", f.HowSpotted);
  textOmitEmpty(w, "what_to_do", f.WhatToDo);
  textOmitEmpty(w, "label", f.Label);
  if (!f.Values.empty()) {
    w.Key("values").BeginObject();
    for (const auto& [k, v] : f.Values) {
      w.Key(k);
      WriteValue(w, v);
    }
    w.EndObject();
  }
  // Presence decides, not content: an Evidence with all its fields empty still gives an empty
  // object.
  if (f.Evidence) {
    w.Key("evidence");
    writeEvidence(w, *f.Evidence);
  }
  stringsOmitEmpty(w, "wireshark_filters", f.Filters);
  stringsOmitEmpty(w, "limits", f.Limits);
  w.EndObject();
}

// Writes one JSON value for each kind, calling itself for the items of arrays and objects, so
// nesting depth is also call depth. The switch has no default: a kind added to Value needs a case
// here, or its key would be left without a value.
void WriteValue(JSONWriter& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: w.Null(); break;
    case Value::Kind::Bool: w.Bool(v.asBool()); break;
    case Value::Kind::Int: w.Int(v.asInt()); break;
    case Value::Kind::Uint: w.Uint(v.asUint()); break;
    case Value::Kind::Float: w.Float(v.asFloat()); break;
    case Value::Kind::String: w.String(v.asString()); break;
    case Value::Kind::Array:
      w.BeginArray();
      for (const auto& x : v.asArray()) WriteValue(w, x);
      w.EndArray();
      break;
    case Value::Kind::Object:
      w.BeginObject();
      for (const auto& [k, x] : v.asObject()) {
        w.Key(k);
        WriteValue(w, x);
      }
      w.EndObject();
      break;
  }
}

// Without withFindings the findings list is left out, but finding_counts and severity_counts are
// still written. An empty list is left out as well, so a missing key alone doesn't tell the two
// cases apart.
void WriteDocument(JSONWriter& w, const Document& d, bool withFindings) {
  w.BeginObject();
  w.Key("tool").String(d.Tool);
  w.Key("schema").String(d.Schema);
  w.Key("engine").String(d.Engine);
  w.Key("detail").String(d.Detail);
  w.Key("rules");
  writeRules(w, d.Rules);
  w.Key("vantage");
  writeVantage(w, d.Vantage);
  w.Key("redacted").Bool(d.Redacted);
  w.Key("summary");
  writeSummary(w, d.Summary);
  w.Key("health");
  writeHealth(w, d.Health);
  if (d.Gaming) {
    w.Key("gaming");
    writeGaming(w, *d.Gaming);
  }
  if (!d.VLANs.empty()) {
    w.Key("vlans").BeginArray();
    for (const auto& v : d.VLANs) writeVLANStat(w, v);
    w.EndArray();
  }
  if (!d.TopTalkers.empty()) {
    w.Key("top_talkers").BeginArray();
    for (const auto& t : d.TopTalkers) writeTalker(w, t);
    w.EndArray();
  }
  if (withFindings && !d.Findings.empty()) {
    w.Key("findings").BeginArray();
    for (const auto& f : d.Findings) WriteFinding(w, f);
    w.EndArray();
  }
  // The key is written before the test because both branches supply a value: null when no module
  // ran, [] for a list that is present but empty.
  w.Key("modules_run");
  if (d.ModulesRun)
    writeStrings(w, *d.ModulesRun);
  else
    w.Null();
  if (!d.ModulesSkipped.empty()) {
    w.Key("modules_skipped").BeginArray();
    for (const auto& m : d.ModulesSkipped) {
      w.BeginObject();
      w.Key("id").String(m.ID);
      w.Key("reason").String(m.Reason);
      w.EndObject();
    }
    w.EndArray();
  }
  textOmitEmpty(w, "policy_sha256", d.PolicySHA256);
  w.Key("truncated").Bool(d.Truncated);
  // Unlike the maps of the summary, which are left out when empty, these two counts keep their key
  // in every case.
  w.Key("finding_counts");
  if (d.FindingCounts)
    writeCounts(w, *d.FindingCounts);
  else
    w.Null();
  w.Key("severity_counts");
  if (d.SeverityCounts)
    writeCounts(w, *d.SeverityCounts);
  else
    w.Null();
  stringsOmitEmpty(w, "input_warnings", d.InputWarnings);
  w.EndObject();
}

std::string DocumentJSON(const Document& doc, bool indent, bool withFindings) {
  JSONWriter w(indent);
  WriteDocument(w, doc, withFindings);
  // Taken only after WriteDocument has closed the outermost object, so the text is complete.
  return w.take();
}

}  // namespace tarnwick::model
