#include "analyze/decode_ahead.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "util/progress.hpp"

namespace tarnwick::analyze {

namespace {

// The first bytes of a record, which the analysis reads of most records
// (the payload only of a few).  Asking for whole packets moved every byte
// to the analysis's core, and the worker that next filled the batch had to
// take each line back: with the two threads on cores that share no cache,
// a quarter of the run.
constexpr size_t kPrefetchBytes = 128;
constexpr size_t kWriteAhead = 3;
// How many records ahead the analysis asks for a record, and half as many
// for its bytes: far enough for memory another core wrote.
constexpr size_t kReadAhead = 4;

void prefetchRecord(const decodedRecord& rec) {
  const char* f = reinterpret_cast<const char*>(&rec);
  for (size_t at = 0; at < sizeof rec; at += 64) __builtin_prefetch(f + at);
}

void prefetchForWrite(const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  for (size_t at = 0; at < n; at += 64) __builtin_prefetch(c + at, 1);
}

void prefetchBytes(const decodedRecord& rec) {
  const uint8_t* d = rec.pkt.Data.data();
  size_t n = std::min(rec.pkt.Data.size(), kPrefetchBytes);
  for (size_t at = 0; at < n; at += 64) __builtin_prefetch(d + at);
}

// Two workers keep ahead of the analysis on this hardware (reading is about
// a third of a worker's time, decoding the rest); with few processors the
// threads would only take turns on them.
size_t defaultWorkers() { return util::UsableProcessors() >= 4 ? 2 : 1; }

}  // namespace

decodeAhead::decodeAhead(pcapio::Reader& r, pcapio::Packet& pkt, std::string_view decap, size_t workers)
    : r_(r), pkt_(pkt), decap_(decap) {
  for (auto& b : batches_) {
    b.records.resize(kRecords);
    b.bytes.resize(kBytes);
  }
  if (workers == 0) workers = defaultWorkers();
  workers = std::min(workers, std::min(kMaxWorkers, kBatches - 1));
  analysisDecodes_ = workers == 1;
  // Every worker is started before any may run: each counts the others by
  // the size of the list.
  std::unique_lock start(handoff_.Mutex());
  try {
    for (size_t k = 0; k < workers; k++) workers_.emplace_back([this, k] { run(k); });
  } catch (const std::system_error&) {
    // Fewer threads than asked: stop those that started and read in turn.
    stopping_.store(true);
    start.unlock();
    wakeWorkers();
    for (auto& w : workers_) w.join();
    workers_.clear();
  }
}

decodeAhead::~decodeAhead() {
  stopping_.store(true);
  wakeWorkers();
  for (auto& w : workers_) w.join();
}

void decodeAhead::wakeWorkers() { handoff_.WakeAny(workerSleeps_); }

void decodeAhead::run(size_t worker) {
  size_t workers;
  {
    std::lock_guard lock(handoff_.Mutex());
    workers = workers_.size();
  }
  if (stopping_.load()) return;
  for (uint64_t n = worker;; n += workers) {
    // The batch is this worker's alone once the turn is its and the analysis
    // is done with the batch that used the place before.
    handoff_.Await(workerSleeps_[worker], spins_,
                   [&] { return stopping_.load() || (turn_.load() == n && n - taken_.load() < kBatches); });
    if (stopping_.load() || readEnded_) return;
    batch* b = &batches_[n % kBatches];
    bool more;
    try {
      more = read(*b);
    } catch (...) {
      b->thrown = std::current_exception();
      b->last = true;
      more = false;
    }
    readEnded_ = !more;
    turn_.store(n + 1);
    wakeWorkers();
    if (!analysisDecodes(n)) decode(*b);
    b->ready.store(n + 1);
    handoff_.Wake(analysisSleeps_);
    if (!more) return;
  }
}

bool decodeAhead::read(batch& b) {
  b.count = 0;
  b.used = 0;
  b.last = false;
  b.err.reset();
  b.thrown = nullptr;
  for (size_t i = 0; i < kWriteAhead; i++) prefetchForWrite(&b.records[i], sizeof(decodedRecord));
  util::ProgressLine* progress = util::ActiveProgress();
  while (b.count < kRecords) {
    if (!pending_) {
      auto more = r_.Next(pkt_);
      if (!more) {
        b.err = std::move(more.error());
        b.last = true;
        return false;
      }
      if (!*more) {
        b.last = true;
        return false;
      }
      if (progress && !pkt_.Stats) progress->Packet();
    }
    pending_ = false;
    const size_t n = pkt_.Stats ? 0 : pkt_.Data.size();
#ifndef TARNWICK_EXACT_PACKETS
    if (b.bytes.size() - b.used < n) {
      // The record waits in pkt_ for the next batch; one larger than a
      // batch's bytes gets a batch of its own.
      if (b.count > 0) {
        pending_ = true;
        return true;
      }
      b.bytes.resize(n);
    }
#endif
    // The analysis read the records last, on its own core: ask for them a
    // few ahead before they are written.  (Asking ahead for the bytes too
    // measured slower: most of their lines were never read there.)
    if (b.count + kWriteAhead < kRecords)
      prefetchForWrite(&b.records[b.count + kWriteAhead], sizeof(decodedRecord));
    decodedRecord& rec = b.records[b.count++];
    pcapio::Packet& p = rec.pkt;
    p.Number = pkt_.Number;
    // Field by field, as the reader stored them: a copy of the whole time
    // reads across those stores and waits for them.
    p.TS.sec = pkt_.TS.sec;
    p.TS.nsec = pkt_.TS.nsec;
    p.TS.valid = pkt_.TS.valid;
    p.CapLen = pkt_.CapLen;
    p.OrigLen = pkt_.OrigLen;
    p.Link = pkt_.Link;
    p.Iface = pkt_.Iface;
    p.Drops = pkt_.Drops;
    p.Stats = pkt_.Stats;
    p.Offset = pkt_.Offset;
    p.Data = {};
    if (pkt_.Stats) continue;
#ifdef TARNWICK_EXACT_PACKETS
    rec.exact.reset(new uint8_t[n]);
    uint8_t* to = rec.exact.get();
#else
    uint8_t* to = b.bytes.data() + b.used;
    // Each copy starts on a cache line of its own.
    b.used = std::min(b.bytes.size(), b.used + ((n + 63) & ~size_t(63)));
#endif
    if (n > 0) std::memcpy(to, pkt_.Data.data(), n);
    p.Data = std::span<const uint8_t>(to, n);
    // The decoder reads the record's metadata tags, which the batch does
    // not carry: such a record is decoded now, while pkt_ still holds them.
    if (!pkt_.Meta.empty()) {
      pkt_.Data = p.Data;
      decodeOne(pkt_, rec);
      rec.decoded = true;
    } else {
      rec.decoded = false;
    }
  }
  return true;
}

void decodeAhead::decode(batch& b) {
  size_t i = 0;
  try {
    for (; i < b.count; i++) {
      decodedRecord& rec = b.records[i];
      if (rec.pkt.Stats || rec.decoded) continue;
      decodeOne(rec.pkt, rec);
    }
  } catch (...) {
    // The record that failed and those after it never come out.
    b.count = i;
    b.thrown = std::current_exception();
    b.last = true;
  }
}

void decodeAhead::decodeOne(const pcapio::Packet& p, decodedRecord& rec) {
  decode::DecodeInto(p, decap_, rec.f);
  frameKeys::Into(rec.f, rec.keys);
}

const decodedRecord* decodeAhead::Next() {
  for (;;) {
    if (cur_ && at_ < cur_->count) {
      // The records were written on another core: ask for the next ones
      // while this one is analysed, a record itself a few ahead and the
      // bytes of one half as far (whose record came with an earlier call,
      // so that reading where its bytes are does not wait).
      if (at_ + kReadAhead < cur_->count) prefetchRecord(cur_->records[at_ + kReadAhead]);
      if (at_ + kReadAhead / 2 < cur_->count) prefetchBytes(cur_->records[at_ + kReadAhead / 2]);
      return &cur_->records[at_++];
    }
    if (ended_) return nullptr;
    const uint64_t taken = taken_.load(std::memory_order_relaxed);
    if (cur_) {
      if (cur_->last) {
        ended_ = true;
        err_ = cur_->err;
        if (cur_->thrown) std::rethrow_exception(cur_->thrown);
        return nullptr;
      }
      cur_ = nullptr;
      taken_.store(taken + 1);
      wakeWorkers();
      continue;
    }
    batch* next = &batches_[taken % kBatches];
    handoff_.Await(analysisSleeps_, spins_, [&] { return next->ready.load() == taken + 1; });
    cur_ = next;
    at_ = 0;
    if (analysisDecodes(taken)) decode(*cur_);
    for (size_t i = 0; i < kReadAhead && i < cur_->count; i++) prefetchRecord(cur_->records[i]);
    for (size_t i = 0; i < kReadAhead / 2 && i < cur_->count; i++) prefetchBytes(cur_->records[i]);
  }
}

}  // namespace tarnwick::analyze
