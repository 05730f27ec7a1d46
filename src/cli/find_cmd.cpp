#include "cli/find_cmd.hpp"

#include <cstdint>
#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "cli/flags.hpp"
#include "util/strings.hpp"

namespace tarnwick::cli {
namespace {

constexpr std::string_view kFindUsage =
    "usage: find FILE [--packet N] [--from T] [--to T] [--ip A] [--port N] [--proto N] [--flow A:p-B:p] [--limit N] "
    "[--index]";

// Numbers that do not fit their field are refused rather than cut down to a
// different frame number, port or protocol.
bool inRange(const FlagSet& fs, std::string_view name, int64_t v, int64_t max, std::ostream& err) {
  if (v >= 0 && v <= max) return true;
  err << "invalid value " << util::Quote(std::to_string(v)) << " for flag -" << name << ": "
      << (v < 0 ? "parse error" : "value out of range") << "\n";
  fs.PrintDefaults(err);
  return false;
}

}  // namespace

Result<std::vector<index::Rec>> findRecs(const std::string& capturePath, bool buildIndex, const index::Query& q) {
  const std::string indexPath = capturePath + std::string(index::kIndexSuffix);
  if (auto found = index::FindIndexed(indexPath, capturePath, q)) return found;
  // Whatever is wrong with the index (missing, stale, damaged), the capture
  // itself still answers.
  if (!buildIndex) return index::ScanStats(capturePath, q);
  if (auto built = index::BuildStream(capturePath, indexPath); !built) return Fail(built.error());
  return index::FindIndexed(indexPath, capturePath, q);
}

int cmdFind(std::span<const std::string> args, Streams& io) {
  FlagSet fs("find");
  int64_t* packet = fs.Int("packet", 0, "packet number");
  std::string* from = fs.String("from", "", "RFC3339 start time");
  std::string* to = fs.String("to", "", "RFC3339 end time");
  std::string* at = fs.String("time", "", "alias of --from for a single timestamp");
  std::string* ip = fs.String("ip", "", "address on either side");
  int64_t* port = fs.Int("port", 0, "port on either side");
  int64_t* proto = fs.Int("proto", 0, "IP protocol number, 6 or 17");
  std::string* flow = fs.String("flow", "", "A:port-B:port");
  int64_t* limit = fs.Int("limit", 100, "maximum rows");
  bool* build = fs.Bool("index", false, "build a .twidx sidecar if it is missing or stale");
  bool* ndjson = fs.Bool("ndjson", false, "one JSON object per line");

  const std::vector<std::string> ordered = flagsBeforeArgs(args);
  if (fs.Parse(ordered, io.err) != FlagSet::Status::Ok) return 2;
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
  q.IP = *ip;
  q.Port = static_cast<uint16_t>(*port);
  q.Proto = static_cast<uint8_t>(*proto);
  q.Flow = *flow;
  q.Limit = *limit;
  if (from->empty()) *from = *at;
  for (auto [text, field] : {std::pair{from, &q.From}, std::pair{to, &q.To}}) {
    if (text->empty()) continue;
    auto t = util::ParseRFC3339(*text);
    if (!t) {
      io.err << t.error().text() << "\n";
      return 2;
    }
    *field = *t;
  }

  auto recs = findRecs(path, *build, q);
  if (!recs) {
    io.err << recs.error().text() << "\n";
    return 2;
  }
  if (runFlags().json || *ndjson) {
    io.out << index::JSON(*recs, *ndjson);
    return 0;
  }
  if (recs->empty()) {
    io.out << "no packets\n";
    return 0;
  }
  std::string line;
  for (const index::Rec& r : *recs) {
    line.clear();
    fmt::format_to(std::back_inserter(line), "{}  {}  {}:{} -> {}:{}  proto {}  offset {}\n", r.Number,
                   util::RFC3339Nano(r.TS), r.Src, r.Sport, r.Dst, r.Dport, r.Proto, r.Offset);
    io.out << line;
  }
  return 0;
}

}  // namespace tarnwick::cli
