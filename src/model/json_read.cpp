/*
 * Turns JSON text back into a Document or a Value in two passes: parseStrict builds a json tree
 * and refuses malformed text and repeated keys, then a Reader copies that tree into the model
 * field by field. Each record method hands object a lambda that matches keys and sends the value
 * to a typed reader such as text, u64 or list. The readers return bool, and the first false
 * unwinds the whole read with one message left in err. Repeated keys have to be caught in the
 * first pass, because the finished tree no longer shows them.
 */
#include "model/json.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace tarnwick::model {

namespace {

using json = nlohmann::json;

// Holds the error state of a single read. The methods fill the caller's object in place, so after
// a false return that object may be half written and has to be dropped. Use a fresh Reader per
// text, since nothing here clears err.
class Reader {
 public:
  std::string err;

  // Keeps the earliest message and returns false, so a reader can report and stop in one return
  // statement. A string under the summary's "packets" ends as "document json: summary.packets:
  // want an unsigned integer".
  bool fail(std::string_view where, std::string_view what) {
    if (err.empty()) err = "document json: " + std::string(where) + ": " + std::string(what);
    return false;
  }

  // Null is refused here, unlike in the list, map and optional readers; an empty string is
  // accepted.
  bool text(const json& j, std::string_view where, std::string& out) {
    if (!j.is_string()) return fail(where, "want a string");
    out = j.get_ref<const std::string&>();
    return true;
  }

  bool boolean(const json& j, std::string_view where, bool& out) {
    if (!j.is_boolean()) return fail(where, "want a boolean");
    out = j.get<bool>();
    return true;
  }

  // The JSON library stores plain non-negative integers as unsigned and negative ones as signed,
  // hence the two branches. A literal with a fraction or an exponent, such as 3.0 or 1e3, is
  // stored as a float and refused although its value is whole.
  bool u64(const json& j, std::string_view where, uint64_t& out) {
    if (j.is_number_unsigned()) {
      out = j.get<uint64_t>();
      return true;
    }
    // The sign is tested before the cast, which would otherwise turn -1 into 18446744073709551615.
    if (j.is_number_integer() && j.get<int64_t>() >= 0) {
      out = uint64_t(j.get<int64_t>());
      return true;
    }
    return fail(where, "want an unsigned integer");
  }

  bool i64(const json& j, std::string_view where, int64_t& out) {
    if (j.is_number_unsigned()) {
      uint64_t u = j.get<uint64_t>();
      // Compared while still unsigned, because 9223372036854775808 would become negative once
      // cast; 9223372036854775807 is the largest value let through.
      if (u > uint64_t(std::numeric_limits<int64_t>::max())) return fail(where, "integer out of range");
      out = int64_t(u);
      return true;
    }
    if (j.is_number_integer()) {
      out = j.get<int64_t>();
      return true;
    }
    return fail(where, "want an integer");
  }

  bool i32(const json& j, std::string_view where, int& out) {
    int64_t v = 0;
    if (!i64(j, where, v)) return false;
    // i64 has settled the type and the 64-bit range. With a 32-bit int, this check stops
    // 2147483648 from being changed by the cast below; out stays untouched on failure.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      return fail(where, "integer out of range");
    out = int(v);
    return true;
  }

  // Whole numbers are accepted too, because a double may be written without a fraction: a share of
  // 1 reads as 1.0.
  bool number(const json& j, std::string_view where, double& out) {
    if (!j.is_number()) return fail(where, "want a number");
    out = j.get<double>();
    return true;
  }

  // Null and [] both end as an empty vector. Where that difference matters, the field goes through
  // optStrings instead.
  bool strings(const json& j, std::string_view where, std::vector<std::string>& out) {
    out.clear();
    if (j.is_null()) return true;
    if (!j.is_array()) return fail(where, "want a list");
    for (const auto& x : j) {
      // The entry is added first and then filled in place, so a failed read leaves a blank last
      // entry behind.
      out.emplace_back();
      if (!text(x, where, out.back())) return false;
    }
    return true;
  }

  // Null leaves the optional unset, while [] gives a set but empty list. The null test has to come
  // before the call to strings, which would take null for an empty list.
  bool optStrings(const json& j, std::string_view where, std::optional<std::vector<std::string>>& out) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return strings(j, where, *out);
  }

  // The item callback gets the JSON element and a default-made T to fill, and reports its own
  // failures; list itself adds a message only when the value is neither null nor an array.
  template <typename T, typename F>
  bool list(const json& j, std::string_view where, std::vector<T>& out, F item) {
    out.clear();
    if (j.is_null()) return true;
    if (!j.is_array()) return fail(where, "want a list");
    for (const auto& x : j) {
      out.emplace_back();
      if (!item(x, out.back())) return false;
    }
    return true;
  }

  template <typename T>
  bool counts(const json& j, std::string_view where, std::map<std::string, T>& out) {
    out.clear();
    if (j.is_null()) return true;
    if (!j.is_object()) return fail(where, "want an object");
    for (const auto& [k, v] : j.items()) {
      T n{};
      bool ok;
      // T picks the reader at compile time: a signed map takes negative counts, an unsigned one
      // refuses them. A plain if would not compile, because i64 and u64 each take a reference to
      // their own integer type.
      if constexpr (std::is_signed_v<T>)
        ok = i64(v, where, n);
      else
        ok = u64(v, where, n);
      if (!ok) return false;
      // emplace would ignore a second entry under the same key, which cannot come up here because
      // parseStrict has already refused such text.
      out.emplace(k, n);
    }
    return true;
  }

  // The map counterpart of optStrings: null unsets the optional, {} sets it to an empty map.
  template <typename T>
  bool optCounts(const json& j, std::string_view where, std::optional<std::map<std::string, T>>& out) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return counts(j, where, *out);
  }

  // Walks the keys of an object; field returns false for an unknown key.
  template <typename F>
  bool object(const json& j, std::string_view where, F field) {
    if (!j.is_object()) return fail(where, "want an object");
    for (const auto& [k, v] : j.items()) {
      // There are two ways to fail here. False from field means a nested reader has already put
      // its message in err; true with known cleared means the key matched nothing, and the message
      // is made here.
      bool known = true;
      if (!field(k, v, known)) return false;
      // Dumping the key as JSON quotes and escapes it, so odd characters in a key cannot garble
      // the message.
      if (!known) return fail(where, "unknown key " + json(k).dump());
    }
    return true;
  }

  // Takes any kind of JSON value, null included, and calls itself for elements and members. A
  // caller that needs a certain shape has to check it beforehand, as finding does.
  bool value(const json& j, Value& out) {
    switch (j.type()) {
      case json::value_t::null: out = Value(); return true;
      case json::value_t::boolean: out = Value(j.get<bool>()); return true;
      case json::value_t::number_integer: out = Value(j.get<int64_t>()); return true;
      case json::value_t::number_unsigned: {
        uint64_t u = j.get<uint64_t>();
        // The library hands over a plain 5 as unsigned, so without this split small numbers would
        // come back as Uint. 5 becomes an Int, 9223372036854775808 a Uint.
        if (u <= uint64_t(std::numeric_limits<int64_t>::max()))
          out = Value(int64_t(u));
        else
          out = Value(u);
        return true;
      }
      case json::value_t::number_float: out = Value(j.get<double>()); return true;
      case json::value_t::string: out = Value(j.get_ref<const std::string&>()); return true;
      case json::value_t::array: {
        Value::Array a;
        a.reserve(j.size());
        for (const auto& x : j) {
          a.emplace_back();
          if (!value(x, a.back())) return false;
        }
        out = Value(std::move(a));
        return true;
      }
      case json::value_t::object: {
        Value::Object o;
        for (const auto& [k, v] : j.items()) {
          Value x;
          if (!value(v, x)) return false;
          o.emplace(k, std::move(x));
        }
        out = Value(std::move(o));
        return true;
      }
      // Left for kinds the library has but JSON text cannot produce, such as binary data.
      default: return fail("value", "unsupported JSON value");
    }
  }

  bool rules(const json& j, RulesInfo& r) {
    return object(j, "rules", [&](const std::string& k, const json& v, bool& known) {
      if (k == "version") return text(v, "rules.version", r.Version);
      if (k == "updated") return text(v, "rules.updated", r.Updated);
      if (k == "stale") return text(v, "rules.stale", r.Stale);
      if (k == "notice") return text(v, "rules.notice", r.Notice);
      // The comma expression clears known and then returns true: an unmatched key is not a failure
      // of the handler itself, and object turns it into the "unknown key" error. The record
      // readers below end the same way, so a new field needs its own line above this one or its
      // key is refused.
      return known = false, true;
    });
  }

  bool vantage(const json& j, Vantage& x) {
    return object(j, "vantage", [&](const std::string& k, const json& v, bool& known) {
      if (k == "kind") return text(v, "vantage.kind", x.Kind);
      if (k == "banner") return text(v, "vantage.banner", x.Banner);
      if (k == "limits") return strings(v, "vantage.limits", x.Limits);
      if (k == "signals") return strings(v, "vantage.signals", x.Signals);
      return known = false, true;
    });
  }

  // Number fields differ in what they accept: "packets" goes through u64 and refuses -1, while
  // "flows", "hosts" and "snaplen" go through i64 and would take it.
  bool summary(const json& j, Summary& s) {
    return object(j, "summary", [&](const std::string& k, const json& v, bool& known) {
      if (k == "files") return strings(v, "summary.files", s.Files);
      if (k == "packets") return u64(v, "summary.packets", s.Packets);
      if (k == "bytes") return u64(v, "summary.bytes", s.Bytes);
      if (k == "flows") return i64(v, "summary.flows", s.Flows);
      if (k == "hosts") return i64(v, "summary.hosts", s.Hosts);
      // counts deduces its number type from the target map, so changing that type in Summary also
      // changes whether negative counts are accepted.
      if (k == "protocols") return counts(v, "summary.protocols", s.Protocols);
      if (k == "link_types") return counts(v, "summary.link_types", s.LinkTypes);
      if (k == "decode_errors") return u64(v, "summary.decode_errors", s.DecodeErrors);
      if (k == "truncated_packets") return u64(v, "summary.truncated_packets", s.TruncatedPkts);
      if (k == "interface_drops") return u64(v, "summary.interface_drops", s.Drops);
      if (k == "tagged_frames") return u64(v, "summary.tagged_frames", s.TaggedFrames);
      if (k == "untagged_frames") return u64(v, "summary.untagged_frames", s.UntaggedFrames);
      if (k == "priority_tagged_frames") return u64(v, "summary.priority_tagged_frames", s.PriorityTagged);
      if (k == "secrets_masked") return u64(v, "summary.secrets_masked", s.SecretsMasked);
      if (k == "first") return text(v, "summary.first", s.First);
      if (k == "last") return text(v, "summary.last", s.Last);
      if (k == "format") return text(v, "summary.format", s.Format);
      if (k == "format_note") return text(v, "summary.format_note", s.FormatNote);
      if (k == "snaplen") return i64(v, "summary.snaplen", s.Snaplen);
      if (k == "truncated_share") return number(v, "summary.truncated_share", s.TruncatedShare);
      if (k == "truncation_note") return text(v, "summary.truncation_note", s.TruncationNote);
      if (k == "limited_checks") return strings(v, "summary.limited_checks", s.LimitedChecks);
      return known = false, true;
    });
  }

  bool health(const json& j, Health& h) {
    return object(j, "health", [&](const std::string& k, const json& v, bool& known) {
      if (k == "score") return i32(v, "health.score", h.Score);
      if (k == "notes") return strings(v, "health.notes", h.Notes);
      return known = false, true;
    });
  }

  bool gaming(const json& j, std::optional<Gaming>& out) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    // The record is created before any key is read, so {} gives a present record with its default
    // values while null gives none. g refers into the optional, which therefore must not be reset
    // during the walk.
    Gaming& g = out.emplace();
    return object(j, "gaming", [&](const std::string& k, const json& v, bool& known) {
      if (k == "flows") return i64(v, "gaming.flows", g.Flows);
      if (k == "titles") return strings(v, "gaming.titles", g.Titles);
      if (k == "score") return i32(v, "gaming.score", g.Score);
      if (k == "summary") return text(v, "gaming.summary", g.Summary);
      return known = false, true;
    });
  }

  bool vlanStat(const json& j, VLANStat& s) {
    return object(j, "vlans", [&](const std::string& k, const json& v, bool& known) {
      if (k == "vlan") return text(v, "vlans.vlan", s.VLAN);
      if (k == "tagged") return text(v, "vlans.tagged", s.Tagged);
      if (k == "packets") return u64(v, "vlans.packets", s.Packets);
      if (k == "bytes") return u64(v, "vlans.bytes", s.Bytes);
      if (k == "hosts") return i64(v, "vlans.hosts", s.Hosts);
      if (k == "flows") return i64(v, "vlans.flows", s.Flows);
      // list passes only the element and its slot, so the lambda supplies the path that i32 needs
      // for its messages.
      if (k == "pcp")
        return list(v, "vlans.pcp", s.PCPSeen, [&](const json& x, int& p) { return i32(x, "vlans.pcp", p); });
      if (k == "dei") return boolean(v, "vlans.dei", s.DEISeen);
      return known = false, true;
    });
  }

  bool talker(const json& j, Talker& t) {
    return object(j, "top_talkers", [&](const std::string& k, const json& v, bool& known) {
      if (k == "ip") return text(v, "top_talkers.ip", t.IP);
      if (k == "mac") return text(v, "top_talkers.mac", t.MAC);
      if (k == "vlan") return text(v, "top_talkers.vlan", t.VLAN);
      if (k == "vendor") return text(v, "top_talkers.vendor", t.Vendor);
      if (k == "packets") return u64(v, "top_talkers.packets", t.Packets);
      if (k == "bytes") return u64(v, "top_talkers.bytes", t.Bytes);
      return known = false, true;
    });
  }

  // The subject is a plain field rather than an optional one, so null fails with "want an object",
  // whereas evidence accepts null.
  bool subject(const json& j, Subject& s) {
    return object(j, "subject", [&](const std::string& k, const json& v, bool& known) {
      if (k == "ip") return text(v, "subject.ip", s.IP);
      if (k == "mac") return text(v, "subject.mac", s.MAC);
      if (k == "vlan") return text(v, "subject.vlan", s.VLAN);
      if (k == "vendor") return text(v, "subject.vendor", s.Vendor);
      if (k == "hostname") return text(v, "subject.hostname", s.Hostname);
      if (k == "file") return text(v, "subject.file", s.File);
      return known = false, true;
    });
  }

  // Works like gaming: null unsets the record, and an object, even an empty one, sets it.
  bool evidence(const json& j, std::optional<Evidence>& out) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    Evidence& e = out.emplace();
    return object(j, "evidence", [&](const std::string& k, const json& v, bool& known) {
      if (k == "frames")
        return list(v, "evidence.frames", e.Frames,
                    [&](const json& x, uint64_t& n) { return u64(x, "evidence.frames", n); });
      if (k == "first") return text(v, "evidence.first", e.First);
      if (k == "last") return text(v, "evidence.last", e.Last);
      if (k == "files") return strings(v, "evidence.files", e.Files);
      return known = false, true;
    });
  }

  // Shape errors and unknown keys are reported under "findings", errors in a field under
  // "finding." plus its key; neither says which entry of the list was meant.
  bool finding(const json& j, Finding& f) {
    return object(j, "findings", [&](const std::string& k, const json& v, bool& known) {
      if (k == "id") return text(v, "finding.id", f.ID);
      if (k == "module") return text(v, "finding.module", f.Module);
      if (k == "type") return text(v, "finding.type", f.Type);
      if (k == "severity") return text(v, "finding.severity", f.Severity);
      if (k == "confidence") return text(v, "finding.confidence", f.Confidence);
      if (k == "subject") return subject(v, f.Subject);
      if (k == "verdict") return text(v, "finding.verdict", f.Verdict);
      if (k == "how_spotted") return text(v, "finding.how_spotted", f.HowSpotted);
      if (k == "what_to_do") return text(v, "finding.what_to_do", f.WhatToDo);
      if (k == "label") return text(v, "finding.label", f.Label);
      if (k == "values") {
        f.Values.clear();
        if (v.is_null()) return true;
        // Has to be checked here, because value accepts any kind and the mutable object() below
        // would quietly turn a list or a number into an empty map.
        if (!v.is_object()) return fail("finding.values", "want an object");
        Value all;
        if (!value(v, all)) return false;
        f.Values = std::move(all.object());
        return true;
      }
      if (k == "evidence") return evidence(v, f.Evidence);
      if (k == "wireshark_filters") return strings(v, "finding.wireshark_filters", f.Filters);
      if (k == "limits") return strings(v, "finding.limits", f.Limits);
      return known = false, true;
    });
  }

  // The keys may come in any order, and a key that is absent leaves the field of d as it was.
  // Texts such as "schema" are copied as they are, without comparing them to an expected content.
  bool document(const json& j, Document& d) {
    return object(j, "document", [&](const std::string& k, const json& v, bool& known) {
      if (k == "tool") return text(v, "tool", d.Tool);
      if (k == "schema") return text(v, "schema", d.Schema);
      if (k == "engine") return text(v, "engine", d.Engine);
      if (k == "detail") return text(v, "detail", d.Detail);
      if (k == "rules") return rules(v, d.Rules);
      if (k == "vantage") return vantage(v, d.Vantage);
      if (k == "redacted") return boolean(v, "redacted", d.Redacted);
      if (k == "summary") return summary(v, d.Summary);
      if (k == "health") return health(v, d.Health);
      if (k == "gaming") return gaming(v, d.Gaming);
      if (k == "vlans")
        return list(v, "vlans", d.VLANs, [&](const json& x, VLANStat& s) { return vlanStat(x, s); });
      if (k == "top_talkers")
        return list(v, "top_talkers", d.TopTalkers, [&](const json& x, Talker& t) { return talker(x, t); });
      if (k == "findings")
        return list(v, "findings", d.Findings, [&](const json& x, Finding& f) { return finding(x, f); });
      if (k == "modules_run") return optStrings(v, "modules_run", d.ModulesRun);
      if (k == "modules_skipped")
        return list(v, "modules_skipped", d.ModulesSkipped, [&](const json& x, ModuleSkip& m) {
          // The inner walk needs its own flag. Clearing the outer known for a stray key inside an
          // entry would let the inner object call succeed and blame "modules_skipped" itself.
          return object(x, "modules_skipped", [&](const std::string& mk, const json& mv, bool& mknown) {
            if (mk == "id") return text(mv, "modules_skipped.id", m.ID);
            if (mk == "reason") return text(mv, "modules_skipped.reason", m.Reason);
            return mknown = false, true;
          });
        });
      if (k == "policy_sha256") return text(v, "policy_sha256", d.PolicySHA256);
      if (k == "truncated") return boolean(v, "truncated", d.Truncated);
      if (k == "finding_counts") return optCounts(v, "finding_counts", d.FindingCounts);
      if (k == "severity_counts") return optCounts(v, "severity_counts", d.SeverityCounts);
      if (k == "input_warnings") return strings(v, "input_warnings", d.InputWarnings);
      return known = false, true;
    });
  }
};

// Parses JSON text, refusing duplicate keys in any object (nlohmann keeps
// only one of them, which would silently drop data).
Result<json> parseStrict(std::string_view text) {
  // One set of keys for each object still being read, the innermost last, so a key may recur at
  // another level: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
  std::vector<std::set<std::string>> open;
  bool duplicate = false;
  std::string dupKey;
  json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        // insert gives false in its second member when the key is already in the set. Only the
        // first repeated key is remembered for the message.
        if (!open.empty() && parsed.is_string() && !open.back().insert(parsed.get<std::string>()).second) {
          if (!duplicate) dupKey = parsed.get<std::string>();
          duplicate = true;
        }
        break;
      default: break;
    }
    // Returning true keeps each parsed piece in the tree. Parsing thus runs on after a repeated
    // key, which is reported once the text has ended.
    return true;
  };
  // With exceptions off, a syntax error or an empty text gives a discarded value instead of a
  // throw.
  json j = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  // Tested before duplicate, so a text that is both malformed and has a repeated key is reported
  // as not valid JSON.
  if (j.is_discarded()) return Fail("document json: not valid JSON");
  if (duplicate) return Fail("document json: duplicate key " + json(dupKey).dump());
  return j;
}

}  // namespace

Result<Document> ParseDocument(std::string_view text) {
  auto j = parseStrict(text);
  if (!j) return std::unexpected(j.error());
  Reader r;
  Document d;
  // d leaves this function only after a complete read; a half-filled one is dropped here and just
  // the message is returned.
  if (!r.document(*j, d)) return Fail(r.err);
  return d;
}

// The top level may be any JSON kind here, so "null" or "5" is a valid input, whereas
// ParseDocument wants an object.
Result<Value> ParseValue(std::string_view text) {
  auto j = parseStrict(text);
  if (!j) return std::unexpected(j.error());
  Reader r;
  Value v;
  if (!r.value(*j, v)) return Fail(r.err);
  return v;
}

}  // namespace tarnwick::model
