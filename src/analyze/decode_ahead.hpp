#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "analyze/accumulator.hpp"
#include "decode/frame.hpp"
#include "pcapio/reader.hpp"
#include "util/error.hpp"
#include "util/handoff.hpp"

namespace tarnwick::analyze {

// One record read and decoded ahead, with the keys the accumulator takes
// from its frame.  The packet carries what the analysis
// reads of it: number, time, lengths, link type, interface, offset, the
// statistics fields and its bytes (a copy the frame views); not the
// interface name, comment or metadata tags, which only decoding reads.
struct decodedRecord {
  pcapio::Packet pkt;
  decode::Frame f;
  frameKeys keys;  // of f
  bool decoded = false;  // f and keys were filled while reading
#ifdef TARNWICK_EXACT_PACKETS
  std::unique_ptr<uint8_t[]> exact;  // the packet alone, so that over-reads show
#endif
};

// Reads and decodes the records of a capture on threads of their own, in
// batches a few ahead of the analysis, so that reading, decoding and
// checksumming overlap the analysis of earlier records.  Records come out
// in the order the reader gave them, then the end or the reader's error,
// exactly as reading and decoding in turn would give them.  From the start
// the reader and pkt belong to the threads until this object is gone; an
// exception thrown while reading or decoding comes out of Next where the
// record would have.
//
// With several workers the reader is handed from one to the next in batch
// order: a worker reads its batch, hands the reader on and decodes while the
// next one reads, so each batch's bytes are copied and decoded on one core.
// A single worker decodes every other batch and leaves the rest to the
// analysis, which then decodes them just before it reads them.
class decodeAhead {
 public:
  // workers 0 picks by the processor count.
  decodeAhead(pcapio::Reader& r, pcapio::Packet& pkt, std::string_view decap, size_t workers = 0);
  ~decodeAhead();
  decodeAhead(const decodeAhead&) = delete;
  decodeAhead& operator=(const decodeAhead&) = delete;

  // False when no thread could be started: read in turn then.
  bool Running() const { return !workers_.empty(); }
  // The next record, valid until the next call; null at the end, after
  // which Error tells how reading ended (nothing for a clean end).
  const decodedRecord* Next();
  const std::optional<Error>& ReadError() const { return err_; }

  static constexpr size_t kMaxWorkers = 4;

 private:
  static constexpr size_t kBatches = 6;
  static constexpr size_t kRecords = 256;
  static constexpr size_t kBytes = size_t(256) << 10;
  // The analysis waits on a batch's ready count while a worker fills the
  // next batch, counting its records and bytes one by one: the count gets a
  // cache line of its own, and so does each batch, so that those stores do
  // not hit the line the analysis is polling.
  struct alignas(64) batch {
    std::vector<decodedRecord> records;
    size_t count = 0;
    std::vector<uint8_t> bytes;
    size_t used = 0;
    bool last = false;  // reading ended after these records
    std::optional<Error> err;
    std::exception_ptr thrown;
    // The number of the batch plus one once its records are read and
    // decoded, or only read when the analysis decodes them (analysisDecodes).
    alignas(64) std::atomic<uint64_t> ready{0};
  };

  static constexpr int kSpins = 4000;
  const int spins_ = util::SpinsFor(kSpins);
  // Whether the analysis decodes batch n itself: with one worker it takes
  // every other batch, since reading and copying alone keep that worker
  // busier than the analysis.
  bool analysisDecodes(uint64_t n) const { return analysisDecodes_ && n % 2 == 0; }
  void run(size_t worker);
  void wakeWorkers();
  // Reads records into b; false once reading has ended.
  bool read(batch& b);
  // Decodes the records read into b.
  void decode(batch& b);
  // Decodes one record's packet p into rec, with its frame keys.
  void decodeOne(const pcapio::Packet& p, decodedRecord& rec);

  pcapio::Reader& r_;
  pcapio::Packet& pkt_;
  std::string_view decap_;
  // Reading state, passed on with the turn.
  bool pending_ = false;  // pkt_ holds a record that the last batch had no room for
  bool readEnded_ = false;
  bool analysisDecodes_ = false;  // set before the workers start

  std::array<batch, kBatches> batches_;
  // Polled by waiting workers; moved once a batch, by a worker and by the
  // analysis in turn.
  alignas(64) std::atomic<uint64_t> turn_{0};   // the batch whose records are to be read next
  alignas(64) std::atomic<uint64_t> taken_{0};  // batches the analysis has finished with
  alignas(64) std::atomic<bool> stopping_{false};
  std::array<std::atomic<bool>, kMaxWorkers> workerSleeps_{};
  std::atomic<bool> analysisSleeps_{false};
  util::Handoff handoff_;
  std::vector<std::thread> workers_;

  // The analysis side.
  batch* cur_ = nullptr;
  size_t at_ = 0;
  bool ended_ = false;
  std::optional<Error> err_;
};

}  // namespace tarnwick::analyze
