#include "analyze/engine.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "analyze/decode_ahead.hpp"
#include "analyze/document.hpp"
#include "decode/frame.hpp"
#include "mac/mac.hpp"
#include "pcapio/reader.hpp"
#include "util/progress.hpp"

namespace tarnwick::analyze {

namespace {

// The records a file gave before it ended, and the error that ended it.
struct consumed {
  uint64_t decoded = 0;
  std::optional<Error> err;
  std::map<uint16_t, uint64_t> undecodedLinks;  // frames skipped for their link type
};

// Records read in turn before reading and decoding move to a thread of
// their own: a small capture is done before a thread would pay.
constexpr uint64_t kInTurn = 2048;

// Reads every record of one file into the accumulator.  The packet and
// frame are reused from file to file so that reading does not allocate.
consumed consume(acc& a, const std::string& path, pcapio::Reader& r, pcapio::Packet& pkt, decode::Frame& f) {
  consumed c;
  a.files.push_back(path);
  util::ProgressLine* progress = util::ActiveProgress();
  auto note = [&](const pcapio::Packet& p, const decode::Frame& fr, const frameKeys* keys) {
    c.decoded++;
    if (fr.Skipped)
      for (auto n : fr.Notes)
        if (n == decode::kNoteUnsupportedLink) c.undecodedLinks[p.Link]++;
    if (a.keeps(fr)) a.noteRecord(p, fr, path, keys);
  };
#ifdef TARNWICK_EXACT_PACKETS
  std::unique_ptr<uint8_t[]> exact;
#endif
  // True while records remain; limit bounds the records read.
  auto inTurn = [&](uint64_t limit) {
    for (uint64_t n = 0; n < limit; n++) {
      auto more = r.Next(pkt);
      if (!more) {
        c.err = std::move(more.error());
        return false;
      }
      if (!*more) return false;
      if (pkt.Stats) {
        a.drops += pkt.Drops;
        continue;
      }
      if (progress) progress->Packet();
#ifdef TARNWICK_EXACT_PACKETS
      exact.reset(new uint8_t[pkt.Data.size()]);
      std::copy(pkt.Data.begin(), pkt.Data.end(), exact.get());
      pkt.Data = std::span<const uint8_t>(exact.get(), pkt.Data.size());
#endif
      decode::DecodeInto(pkt, a.opts.Decap, f);
      note(pkt, f, nullptr);
    }
    return true;
  };
  if (!inTurn(kInTurn)) return c;
  decodeAhead ahead(r, pkt, a.opts.Decap);
  if (!ahead.Running()) {
    inTurn(UINT64_MAX);
    return c;
  }
  while (const decodedRecord* rec = ahead.Next()) {
    if (rec->pkt.Stats)
      a.drops += rec->pkt.Drops;
    else
      note(rec->pkt, rec->f, &rec->keys);
  }
  c.err = ahead.ReadError();
  return c;
}

bool isTruncation(const Error& e) { return e.IsKind(pcapio::kKindTruncated); }

}  // namespace

Result<std::unique_ptr<acc>> runPass(const Options& o, std::vector<std::string>& warnings) {
  if (o.Paths.empty()) return Fail("no capture file");
  // With several captures in one run, a reader error must say which one.
  auto named = [&](const std::string& path, const Error& e) {
    return o.Paths.size() > 1 ? Error::Wrap(path + ": ", e) : e;
  };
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
      return Fail(named(path, reader.error()));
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
    // Otherwise such a capture reads as an empty, healthy network.
    for (const auto& [link, n] : c.undecodedLinks)
      warnings.push_back(path + ": " + std::to_string(n) + " of " + std::to_string(c.decoded) +
                         " frames use link type " + std::to_string(link) + " (" + decode::LinkTypeName(link) +
                         "), which is not decoded");
    if (c.err) {
      if (isTruncation(*c.err)) {
        warnings.push_back(path + ": " + std::string(pcapio::kTruncated));
      } else if (c.decoded == 0) {
        return Fail(named(path, *c.err));
      } else {
        // Damage further on must not pass for the end of the capture.
        warnings.push_back(pcapio::StopWarning(path, c.decoded, *c.err));
      }
    }
  }
  return a;
}

Result<model::Document> Run(const Options& o, std::map<std::string, int64_t>* severityCounts, RunNotes* notes) {
  // The document names the vendors of the hosts' MACs: the vendor table
  // loads on a thread of its own while the captures are read.  It stays
  // loaded, so only the first run of a process starts the thread.
  static std::atomic<bool> vendorsLoading{false};
  std::thread vendors;
  if (!vendorsLoading.exchange(true)) {
    try {
      vendors = std::thread([] { (void)mac::Load(); });
    } catch (const std::system_error&) {
    }
  }
  struct joined {
    std::thread& t;
    ~joined() {
      if (t.joinable()) t.join();
    }
  } join{vendors};
  std::vector<std::string> warnings;
  auto a = runPass(o, warnings);
  if (vendors.joinable()) vendors.join();
  if (!a) return Fail(std::move(a.error()));
  if (notes) {
    notes->hostsCapped = (*a)->hostsCapped;
    notes->flowsCapped = (*a)->flowsCapped;
  }
  model::Document doc = document(**a, warnings);
  if (severityCounts) *severityCounts = doc.SeverityCounts.value_or(std::map<std::string, int64_t>{});
  model::Document out = scrub((*a)->book, std::move(doc));
  if (o.LeaveTablesAtExit) {
    // Still reachable from here, so leak checkers see no leak.
    static auto* left = new std::vector<std::unique_ptr<acc>>;
    left->push_back(std::move(*a));
  }
  return out;
}

}  // namespace tarnwick::analyze
