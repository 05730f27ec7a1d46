#include "analyze/decode_ahead.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <system_error>

#include "util/progress.hpp"

namespace tarnwick::analyze {

namespace {

constexpr size_t kPrefetchBytes = 2048;
// How many records ahead the analysis asks for a record, and half as many
// for its bytes: far enough for memory another core wrote.
constexpr size_t kReadAhead = 4;

// Tells the processor that this is a wait loop.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void prefetchRecord(const decodedRecord& rec) {
  const char* f = reinterpret_cast<const char*>(&rec);
  for (size_t at = 0; at < sizeof rec; at += 64) __builtin_prefetch(f + at);
}

constexpr size_t kWriteAhead = 3;

void prefetchForWrite(const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  for (size_t at = 0; at < n; at += 64) __builtin_prefetch(c + at, 1);
}

uint8_t* alignUp(uint8_t* p) { return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63)); }

// Copies n bytes to to (16-byte aligned) with stores that go past the caches
// straight to memory: the analysis, on another core, read these lines last,
// and ordinary stores would first have to take them back from it.  The
// last bytes up to a multiple of 16 are written as zeros.
[[maybe_unused]] void streamCopy(uint8_t* to, const uint8_t* from, size_t n) {
#if defined(__SSE2__)
  size_t i = 0;
  for (; n - i >= 16; i += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  if (i < n) {
    alignas(16) uint8_t tail[16] = {};
    std::memcpy(tail, from + i, n - i);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
  }
#else
  std::memcpy(to, from, n);
#endif
}

// Stores that went past the caches are ordered before what follows.
void streamFence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

void prefetchBytes(const decodedRecord& rec) {
  const uint8_t* d = rec.data.data();
  size_t n = std::min(rec.data.size(), kPrefetchBytes);
  for (size_t at = 0; at < n; at += 64) __builtin_prefetch(d + at);
}

}  // namespace

decodeAhead::decodeAhead(pcapio::Reader& r, pcapio::Packet& pkt, std::string_view decap)
    : r_(r), pkt_(pkt), decap_(decap) {
  for (auto& b : batches_) {
    b.records.resize(kRecords);
    b.bytes.resize(kBytes + 64);
#ifdef TARNWICK_EXACT_PACKETS
    b.exact.resize(kRecords);
#endif
  }
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
  }
}

decodeAhead::~decodeAhead() {
  stopping_.store(true);
  wake(readerSleeps_);
  if (worker_.joinable()) worker_.join();
}

void decodeAhead::wake(std::atomic<bool>& sleeps) {
  if (!sleeps.load()) return;
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

// Spins up to spins times, then sleeps until ready() holds.  The sleeper's flag and
// the waker's count are both sequentially consistent: either the waker sees
// the flag and wakes it, or the sleeper sees the new count.
template <typename Ready>
void decodeAhead::await(std::atomic<bool>& sleeps, int spins, Ready ready) {
  for (int spin = 0; spin < spins; spin++) {
    if (ready()) return;
    relax();
  }
  std::unique_lock lock(mu_);
  sleeps.store(true);
  cv_.wait(lock, ready);
  sleeps.store(false);
}

void decodeAhead::run() {
  for (uint64_t n = 0;; n++) {
    // With the batches ahead full the analysis has work for a while: sleep.
    await(readerSleeps_, 0, [&] { return stopping_.load() || n - taken_.load() < kBatches; });
    if (stopping_.load()) return;
    // The batch is the thread's alone until filled_ moves past it.
    batch* b = &batches_[n % kBatches];
    bool more;
    try {
      more = fill(*b);
    } catch (...) {
      b->thrown = std::current_exception();
      b->last = true;
      more = false;
    }
    streamFence();
    filled_.store(n + 1);
    wake(analysisSleeps_);
    if (!more) return;
  }
}

bool decodeAhead::fill(batch& b) {
  b.count = 0;
  b.used = 0;
  b.last = false;
  b.err.reset();
  b.thrown = nullptr;
  util::ProgressLine* progress = util::ActiveProgress();
  // The copies start on cache lines of their own.
  for (size_t i = 0; i < kWriteAhead; i++) prefetchForWrite(&b.records[i], sizeof(decodedRecord));
  [[maybe_unused]] uint8_t* const base = alignUp(b.bytes.data());
  [[maybe_unused]] const size_t room = b.bytes.size() - size_t(base - b.bytes.data());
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
    if (room - b.used < n) {
      // The record waits in pkt_ for the next batch; one larger than a
      // batch's bytes gets a batch of its own.
      if (b.count > 0) {
        pending_ = true;
        return true;
      }
      b.bytes.resize(n + 64);
      return fillAlone(b);
    }
#endif
    decodedRecord& rec = staging_;
    rec.facts = recordFacts::Of(pkt_);
    rec.drops = pkt_.Drops;
    rec.stats = pkt_.Stats;
    rec.data = {};
    if (!pkt_.Stats) {
#ifdef TARNWICK_EXACT_PACKETS
      auto& exact = b.exact[b.count];
      exact.reset(new uint8_t[n]);
      if (n > 0) std::memcpy(exact.get(), pkt_.Data.data(), n);
      pkt_.Data = std::span<const uint8_t>(exact.get(), n);
      decode::DecodeInto(pkt_, decap_, rec.f);
      rec.data = pkt_.Data;
#else
      // Decoded where the reader left the bytes, which the checksums bring
      // into this core's cache; then copied out, and the frame's view moved
      // to the copy.
      const std::span<const uint8_t> from = pkt_.Data;
      decode::DecodeInto(pkt_, decap_, rec.f);
      uint8_t* to = base + b.used;
      b.used = std::min(room, b.used + ((n + 63) & ~size_t(63)));
      streamCopy(to, from.data(), n);
      rec.data = std::span<const uint8_t>(to, n);
      const uint8_t* payload = rec.f.Payload.data();
      if (payload >= from.data() && payload <= from.data() + n)
        rec.f.Payload = std::span<const uint8_t>(to + (payload - from.data()), rec.f.Payload.size());
#endif
      rec.keys = frameKeys::Of(rec.f);
    }
    if (b.count + kWriteAhead < kRecords) prefetchForWrite(&b.records[b.count + kWriteAhead], sizeof rec);
    b.records[b.count] = rec;
    b.count++;
  }
  return true;
}

// A record larger than a batch's bytes, alone in its batch once the bytes
// have grown for it.
bool decodeAhead::fillAlone(batch& b) {
  pending_ = true;
  return fill(b);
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
      wake(readerSleeps_);
      continue;
    }
    await(analysisSleeps_, kSpins, [&] { return filled_.load() > taken; });
    cur_ = &batches_[taken % kBatches];
    at_ = 0;
    for (size_t i = 0; i < kReadAhead && i < cur_->count; i++) prefetchRecord(cur_->records[i]);
    for (size_t i = 0; i < kReadAhead / 2 && i < cur_->count; i++) prefetchBytes(cur_->records[i]);
  }
}

}  // namespace tarnwick::analyze
