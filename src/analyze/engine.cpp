#include "analyze/engine.hpp"

#include <utility>

#include "analyze/document.hpp"
#include "decode/frame.hpp"
#include "pcapio/reader.hpp"

namespace tarnwick::analyze {

namespace {

// The records a file gave before it ended, and the error that ended it.
struct consumed {
  uint64_t decoded = 0;
  std::optional<Error> err;
};

// Reads every record of one file into the accumulator.  The packet and
// frame are reused from file to file so that reading does not allocate.
consumed consume(acc& a, const std::string& path, pcapio::Reader& r, pcapio::Packet& pkt, decode::Frame& f) {
  consumed c;
  a.files.push_back(path);
  // Link types rarely change within a file: remember the last counter used
  // (references into the map stay valid while it grows).
  uint64_t* linkCount = nullptr;
  uint16_t linkOfCount = 0;
  while (true) {
    auto more = r.Next(pkt);
    if (!more) {
      c.err = std::move(more.error());
      return c;
    }
    if (!*more) return c;
    if (pkt.Stats) {
      a.drops += pkt.Drops;
      continue;
    }
    decode::DecodeInto(pkt, a.opts.Decap, f);
    c.decoded++;
    if (!a.keeps(f)) continue;

    uint64_t byteCount = f.IPLen > 0 ? uint64_t(f.IPLen) : uint64_t(std::max<int64_t>(pkt.CapLen, 0));
    a.packets++;
    a.bytes += byteCount;
    if (pkt.TS.valid) {
      if (!a.first.valid || pkt.TS < a.first) a.first = pkt.TS;
      if (!a.last.valid || pkt.TS > a.last) a.last = pkt.TS;
    }

    if (!linkCount || linkOfCount != pkt.Link) {
      linkCount = &a.linkTypes[pkt.Link];
      linkOfCount = pkt.Link;
    }
    (*linkCount)++;
    if (pkt.Link == 105 || pkt.Link == 127) a.wireless = true;

    if (f.Skipped) a.skipped++;
    if (f.Truncated || (pkt.OrigLen > 0 && pkt.CapLen < pkt.OrigLen)) {
      a.truncatedPkts++;
      if (f.Proto == 6) a.tcpTruncated = true;
      if (f.Proto == 17) a.udpTruncated = true;
    }
    a.noteFrame(pkt.Number, pkt.TS, f, path, byteCount);
  }
}

bool isTruncation(const Error& e) {
  return e.Is(pcapio::kTruncated) || e.message.find("truncated") != std::string::npos;
}

}  // namespace

Result<std::unique_ptr<acc>> runPass(const Options& o, std::vector<std::string>& warnings) {
  if (o.Paths.empty()) return Fail("no capture file");
  auto a = std::make_unique<acc>(o);
  util::Opener open = o.Opener ? o.Opener : util::Opener(util::OpenFileStream);
  pcapio::Packet pkt;
  decode::Frame frame;
  for (const auto& path : o.Paths) {
    auto stream = open(path);
    if (!stream) return Fail(std::move(stream.error()));
    auto reader = pcapio::Reader::Open(path, **stream);
    if (!reader) {
      (void)(*stream)->Close();
      return Fail(std::move(reader.error()));
    }
    int64_t snap = (*reader)->Snaplen();
    if (snap > int64_t(a->snaplen)) a->snaplen = uint32_t(std::min<int64_t>(snap, UINT32_MAX));
    consumed c = consume(*a, path, **reader, pkt, frame);
    a->formatNotes.push_back((*reader)->Describe());
    (void)(*reader)->Close();
    (void)(*stream)->Close();
    // Packet data may view the reader's memory; drop it with the reader.
    pkt.Data = {};
    pkt.hold.reset();
    reader->reset();
    if (c.err) {
      if (isTruncation(*c.err)) {
        warnings.push_back(path + ": " + std::string(pcapio::kTruncated));
      } else if (c.decoded == 0) {
        return Fail(std::move(*c.err));
      } else {
        // Damage further on must not pass for the end of the capture.
        warnings.push_back(StoppedWarning(path, c.decoded, *c.err));
      }
    }
  }
  return a;
}

std::string StoppedWarning(const std::string& path, uint64_t packets, const Error& why) {
  return path + ": reading stopped after " + std::to_string(packets) + (packets == 1 ? " packet: " : " packets: ") +
         why.text();
}

Result<model::Document> Run(const Options& o, std::map<std::string, int64_t>* severityCounts, RunNotes* notes) {
  std::vector<std::string> warnings;
  auto a = runPass(o, warnings);
  if (!a) return Fail(std::move(a.error()));
  if (notes) {
    notes->hostsCapped = (*a)->hostsCapped;
    notes->flowsCapped = (*a)->flowsCapped;
  }
  model::Document doc = document(**a, warnings);
  if (severityCounts) *severityCounts = doc.SeverityCounts.value_or(std::map<std::string, int64_t>{});
  return scrub((*a)->book, std::move(doc));
}

}  // namespace tarnwick::analyze
