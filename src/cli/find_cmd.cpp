/*
 * Runs the find command, which lists the packets of one capture that match a query, and builds the
 * same kind of query from JSON arguments. cmdFind checks each flag, fills an index::Query, passes
 * it to findRecs and prints the records as JSON or as text rows. Values are checked before they
 * are narrowed or parsed into the query, so a bad flag ends the command with 2 before the capture
 * is searched.
 */
#include "cli/find_cmd.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/flags.hpp"
#include "util/strings.hpp"

namespace tarnwick::cli {
namespace {

constexpr std::string_view kFindUsage =
    "usage: find FILE [--packet N] [--from T] [--to T] [--ip A] [--port N] [--proto N] [--flow A:p-B:p] [--limit N] "
    "[--index]";

// Numbers that do not fit their field are refused rather than cut down to a
// different frame number, port or protocol.
bool inRange(const FlagSet& fs, std::string_view name, uint64_t v, uint64_t max, std::ostream& err) {
  // The limit is the largest value of the target field: for a port 65535, so 70000 is refused,
  // where a cast would have searched for port 4464.
  if (v <= max) return true;
  err << "invalid value " << util::Quote(std::to_string(v)) << " for flag -" << name << ": value out of range\n";
  fs.PrintDefaults(err);
  return false;
}

// A JSON number cut to its whole part, as a signed 64-bit value; anything
// else, or a number beyond that range, is 0.
int64_t wholeNumber(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return 0;
  if (it->is_number_unsigned()) return static_cast<int64_t>(it->get<uint64_t>());
  if (it->is_number_integer()) return it->get<int64_t>();
  // The fraction is dropped towards zero, so 7.9 gives 7 and -7.9 gives -7.
  const double d = std::trunc(it->get<double>());
  // Written as a negated range so that NaN, which fails both comparisons, is turned away as well.
  // The bounds lie just inside the 64-bit range, because converting a double outside it is
  // undefined.
  if (!(d > -9.2e18 && d < 9.2e18)) return 0;
  return static_cast<int64_t>(d);
}

}  // namespace

// Reads packet, ip, port and limit; other members have no effect. A member that is missing or of
// the wrong type leaves its field at the default, and arguments that are not an object give a
// query with just the limit of 100.
index::Query indexQuery(const nlohmann::json& args) {
  index::Query q;
  q.Limit = 100;
  if (!args.is_object()) return q;
  q.Packet = static_cast<uint32_t>(wholeNumber(args, "packet"));
  if (auto it = args.find("ip"); it != args.end() && it->is_string()) q.IP = it->get<std::string>();
  q.Port = static_cast<uint16_t>(wholeNumber(args, "port"));
  const int64_t limit = wholeNumber(args, "limit");
  // A missing, zero or negative limit becomes 100, so a caller cannot ask for an unlimited list
  // this way.
  q.Limit = limit > 0 ? limit : 100;
  return q;
}

int cmdFind(std::span<const std::string> args, Streams& io) {
  FlagSet fs("find");
  uint64_t* packet = fs.Uint("packet", 0, "packet number");
  std::string* from = fs.String("from", "", "RFC3339 start time");
  std::string* to = fs.String("to", "", "RFC3339 end time");
  std::string* at = fs.String("time", "", "alias of --from for a single timestamp");
  std::string* ip = fs.String("ip", "", "address on either side");
  uint64_t* port = fs.Uint("port", 0, "port on either side");
  uint64_t* proto = fs.Uint("proto", 0, "IP protocol number, 6 or 17");
  std::string* flow = fs.String("flow", "", "A:port-B:port");
  int64_t* limit = fs.Int("limit", 100, "maximum rows");
  bool* build = fs.Bool("index", false, "build a .twidx sidecar if it is missing or stale");
  bool* ndjson = fs.Bool("ndjson", false, "one JSON object per line");

  const std::vector<std::string> ordered = flagsBeforeArgs(args);
  if (fs.Parse(ordered, io.err) != FlagSet::Status::Ok) return 2;
  // These checks have to stay ahead of the casts below, which would drop the high bits silently.
  // The first value out of range ends the chain, so one error is reported at a time.
  if (!inRange(fs, "packet", *packet, std::numeric_limits<uint32_t>::max(), io.err) ||
      !inRange(fs, "port", *port, std::numeric_limits<uint16_t>::max(), io.err) ||
      !inRange(fs, "proto", *proto, std::numeric_limits<uint8_t>::max(), io.err))
    return 2;
  if (fs.Args().size() != 1) {
    io.err << kFindUsage << "\n";
    return 2;
  }
  const std::string& path = fs.Args()[0];

  index::Query q;
  q.Packet = static_cast<uint32_t>(*packet);
  q.Port = static_cast<uint16_t>(*port);
  q.Proto = static_cast<uint8_t>(*proto);
  q.Limit = *limit;
  // An address is compared in its standard text, so any spelling finds it;
  // a value that is no address, prefix or flow would otherwise just find
  // nothing.
  if (!ip->empty() && !index::ParseIPQuery(util::TrimSpace(*ip), q)) {
    io.err << "invalid value " << util::Quote(*ip) << " for flag -ip: not an address or an address/bits prefix\n";
    return 2;
  }
  if (!flow->empty() && !index::ParseFlowQuery(util::TrimSpace(*flow), q)) {
    io.err << "invalid value " << util::Quote(*flow)
           << " for flag -flow: not A:port-B:port (an IPv6 address in brackets: [2001:db8::1]:443)\n";
    return 2;
  }
  const bool textRows = !(runFlags().json || *ndjson);
  // The full number of matches is needed just for the --limit warning of the text form, so JSON
  // output does not ask for it.
  q.CountAll = textRows;
  // --time counts only when --from is absent. Its text is copied into from, so the loop below
  // parses and checks it like a start time.
  if (from->empty()) *from = *at;
  // Each pair ties the text of a flag to the query field it fills; an empty text leaves that field
  // at its default.
  for (auto [text, field] : {std::pair{from, &q.From}, std::pair{to, &q.To}}) {
    if (text->empty()) continue;
    auto t = util::ParseRFC3339(*text);
    if (!t) {
      io.err << t.error().text() << "\n";
      return 2;
    }
    *field = *t;
  }

  std::vector<std::string> warnings;
  uint64_t matched = 0;
  auto recs = findRecs(path, *build, q, &warnings, &matched);
  if (!recs) {
    io.err << recs.error().text() << "\n";
    return 2;
  }
  // Printed for both output forms, on standard error, so the JSON on standard output stays
  // parseable.
  for (const auto& w : warnings) io.err << "warning: " << w << "\n";
  if (!textRows) {
    io.out << index::JSON(*recs, *ndjson);
    return 0;
  }
  // With 250 matches and the default limit this says that 250 packets matched and the first 100
  // are shown.
  if (matched > recs->size())
    io.err << fmt::format("warning: {} packets matched; {} (--limit)\n", matched,
                          recs->size() == 1 ? std::string("only the first is shown")
                                            : fmt::format("the first {} are shown", recs->size()));
  // Finding nothing is a normal outcome and returns 0, as it does with JSON output.
  if (recs->empty()) {
    io.out << "no packets\n";
    return 0;
  }
  std::string line;
  for (const index::Rec& r : *recs) {
    // The formatter appends to line, so without this each row would repeat the ones before it.
    // Reusing one string also saves an allocation for most rows.
    line.clear();
    // An IPv6 address with a port stands in brackets (RFC 5952).
    fmt::format_to(std::back_inserter(line), "{}  {}  {} -> {}  proto {}  offset {}\n", r.Number,
                   util::RFC3339Nano(r.TS), index::HostPortText(r.Src, r.Sport), index::HostPortText(r.Dst, r.Dport),
                   r.Proto, r.Offset);
    io.out << line;
  }
  return 0;
}

}  // namespace tarnwick::cli
