#include "compare/compare.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

// Inline, so that hashing a short payload costs no call.
#define XXH_INLINE_ALL
#include <xxhash.h>

#ifdef TARNWICK_XXH3_DISPATCH
// Declared here, outside the inline functions' namespace: the library's
// header for it does not mix with XXH_INLINE_ALL.
extern "C" XXH64_hash_t XXH3_64bits_dispatch(const void* input, size_t len);
#endif

#include "analyze/explain.hpp"
#include "analyze/flat_table.hpp"
#include "analyze/health_score.hpp"
#include "analyze/keys.hpp"
#include "decode/frame.hpp"
#include "pcapio/reader.hpp"
#include "util/bytes.hpp"
#include "util/handoff.hpp"
#include "util/netconst.hpp"
#include "util/progress.hpp"
#include "util/version.hpp"

namespace tarnwick::compare {

namespace {

using util::Duration;
using util::Time;

constexpr size_t kSampleKeys = 4096;
constexpr size_t kReadAhead = 8192;
constexpr size_t kHeld = 8192;
// Evidence candidates kept per millisecond of delay: enough for the first
// evidence frames whichever delays turn out to be far from the median.
constexpr size_t kEvidence = 8;
constexpr int64_t kDelayThresholdMs = 5;
// Records of each file the merge reads itself before that file's reading
// moves to a thread of its own: a small capture is done before a thread
// would pay.
constexpr uint64_t kInTurn = 2048;


// A packet's identity across the two files: both addresses, protocol,
// ports, the TCP sequence number and a 64-bit hash of the payload.  The
// hash only tells packets apart and never reaches a report; XXH3 keeps it
// far below the cost of reading the two files, where a cryptographic digest
// of every payload would cost more than the rest of the comparison.
struct matchKey : analyze::ByteKey<56> {};

// XXH3 of a payload.  Past 240 bytes XXH3 runs its vector loop: there the
// library's dispatcher, where it has one, picks the widest vector unit the
// processor has, where the inline code is built for the baseline one.  The
// value is the same.
inline uint64_t payloadHash(std::span<const uint8_t> b) {
#ifdef TARNWICK_XXH3_DISPATCH
  if (b.size() > 240) return XXH3_64bits_dispatch(b.data(), b.size());
#endif
  return XXH3_64bits(b.data(), b.size());
}

// Builds the key of a frame, and gives its payload hash; false when the
// frame has no source address.
bool keyOf(const decode::Frame& f, matchKey& k, uint64_t& payload) {
  if (f.SrcIP.empty()) return false;
  uint8_t* p = k.b.data();
  std::memset(p, 0, k.b.size());
  analyze::packAddr(f.SrcIP, p);
  analyze::packAddr(f.DstIP, p + analyze::kAddrBytes);
  size_t at = 2 * analyze::kAddrBytes;
  std::span<uint8_t> out(k.b);
  out[at++] = f.Proto;
  util::putBE16(out, at, f.SrcPort);
  util::putBE16(out, at + 2, f.DstPort);
  at += 4;
  if (f.Proto == util::kProtoTCP) {
    out[at] = 1;
    util::putBE32(out, at + 1, f.Seq);
  }
  at += 5;
  payload = payloadHash(f.Payload);
  std::memcpy(p + at, &payload, 8);
  return true;
}

// The address as keyOf packs it, in two words: nothing, the IPv4 address
// (IPv4-mapped ones too) or the 16 bytes.
inline void addrWords(const util::IPAddr& a, uint64_t& w0, uint64_t& w1) {
  if (a.empty()) {
    w0 = w1 = 0;
  } else if (a.IsV4()) {
    uint32_t v;
    std::memcpy(&v, a.V4().data(), 4);
    w0 = v;
    w1 = 4;
  } else {
    std::memcpy(&w0, a.b.data(), 8);
    std::memcpy(&w1, a.b.data() + 8, 8);
  }
}

// A hash of the key keyOf builds, from the fields it is built of: a
// function of the key alone, worked out without reading back the bytes just
// written.  payload is the key's payload hash.
inline uint64_t keyHash(const decode::Frame& f, uint64_t payload) {
  uint64_t a0, a1, b0, b1;
  addrWords(f.SrcIP, a0, a1);
  addrWords(f.DstIP, b0, b1);
  const bool tcp = f.Proto == util::kProtoTCP;
  const uint64_t ports = uint64_t(f.Proto) << 40 | uint64_t(tcp) << 32 | uint64_t(f.SrcPort) << 16 | f.DstPort;
  const uint64_t seq = tcp ? f.Seq : 0;
  uint64_t h = payload ^ (a0 * 0x9E3779B97F4A7C15ULL) ^ (a1 * 0xC2B2AE3D27D4EB4FULL) ^
               (b0 * 0x165667B19E3779F9ULL) ^ (b1 * 0xD6E8FEB86659FD93ULL) ^ (ports * 0xFF51AFD7ED558CCDULL) ^
               (seq * 0xC4CEB9FE1A85EC53ULL);
  return analyze::WordHash{}(h);
}

struct cmpPkt {
  uint64_t n = 0;
  Time ts;
  uint8_t ttl = 0;
};

struct slot {
  matchKey key;
  uint64_t hash = 0;  // of key, for the hold sets' tables
  cmpPkt pkt;
  Time adj;
};

// Heap order: the earliest adj on top, ties to the smaller frame number.
inline bool later(const Time& xAdj, uint64_t xN, const Time& yAdj, uint64_t yN) {
  if (!(xAdj < yAdj) && !(yAdj < xAdj)) return xN > yN;
  return yAdj < xAdj;
}
inline bool later(const slot& x, const slot& y) { return later(x.adj, x.pkt.n, y.adj, y.pkt.n); }

bool isTruncation(const Error& e) { return e.IsKind(pcapio::kKindTruncated); }

// Slots cross from the keying thread's core to the merge's: ask for them a
// few ahead, for writing on the one side and reading on the other.
constexpr size_t kSlotsAhead = 4;
inline void prefetchSlot(const slot& s, int write) {
  const char* p = reinterpret_cast<const char*>(&s);
  for (size_t at = 0; at < sizeof s; at += 64) {
    if (write) __builtin_prefetch(p + at, 1);
    else __builtin_prefetch(p + at, 0);
  }
}

// The keyed packets of one file in time order: its records wait a little
// (kReadAhead slots, or the window) so that packets slightly out of time
// order inside the file still come out in order.  One thread at a time
// drives it.
class feed {
 public:
  feed(std::string path, pcapio::Reader& rd, Duration off, Duration window)
      : path_(std::move(path)), rd_(rd), off_(off), window_(window) {
    slots_.resize(kReadAhead);
    free_.reserve(kReadAhead);
    for (size_t i = kReadAhead; i > 0; i--) free_.push_back(uint32_t(i - 1));
  }

  // Reads until the earliest slot is ready or the file has ended; also stops
  // once limit records have been read, and says so.
  Result<bool> fill(uint64_t limit) {
    while (!eof_ && !ready()) {
      if (read_ >= limit) return true;
      auto more = rd_.Next(pkt_);
      if (!more) {
        if (auto r = stopped(more.error()); !r) return Fail(std::move(r.error()));
        eof_ = true;
        break;
      }
      if (!*more) {
        eof_ = true;
        break;
      }
      read_++;
      if (pkt_.Stats) continue;
      if (auto* progress = util::ActiveProgress()) progress->Packet();
      decode::DecodeInto(pkt_, {}, frame_, decode::Sums::SkipTCP);
      pkts_++;
      bytes_ += uint64_t(std::max<int64_t>(pkt_.CapLen, 0));
      const uint32_t at = free_.back();
      slot& s = slots_[at];
      uint64_t payload;
      if (!keyOf(frame_, s.key, payload)) continue;
      s.hash = keyHash(frame_, payload);
      // Field by field: the reader wrote the time so, and copying it whole
      // reads it back wider than it was written, which waits for the
      // stores to land.
      s.pkt.n = pkt_.Number;
      s.pkt.ts.sec = pkt_.TS.sec;
      s.pkt.ts.nsec = pkt_.TS.nsec;
      s.pkt.ts.valid = pkt_.TS.valid;
      s.pkt.ttl = frame_.TTL;
      const Time adj = pkt_.TS.Add(off_);
      s.adj = adj;
      if (!haveMax_ || maxAdj_ < adj) {
        maxAdj_ = adj;
        haveMax_ = true;
      }
      h_.push(adj, s.pkt.n, at);
      free_.pop_back();
    }
    return false;
  }

  // The earliest slot, or nullptr once the file and the heap are both done.
  const slot* front() const { return h_.empty() ? nullptr : &slots_[h_.front().at]; }
  // Takes the earliest slot; valid until the next fill.
  const slot& pop() {
    const uint32_t at = h_.pop();
    free_.push_back(at);
    // The popped slot is the earliest; when it was also the latest, every
    // slot left has that same time, so the latest left is unchanged.
    if (h_.empty()) haveMax_ = false;
    // The next one to go was read thousands of records ago: ask for it now.
    else __builtin_prefetch(&slots_[h_.front().at]), __builtin_prefetch(&slots_[h_.front().at].adj);
    return slots_[at];
  }

  uint64_t packets() const { return pkts_; }
  uint64_t bytes() const { return bytes_; }
  bool truncated() const { return truncated_; }

 private:
  // A waiting slot's place in slots_ with what orders it.
  struct entry {
    Time adj;
    uint64_t n;
    uint32_t at;
  };
  static bool entryLater(const entry& x, const entry& y) { return later(x.adj, x.n, y.adj, y.n); }

  // The slots waiting, earliest first.  Most packets come in time order:
  // those wait in a ring, in the order they came, each after the one
  // before; a packet earlier than the ring's last waits in a heap.  The
  // earliest slot is the earlier of the two fronts.
  class waiting {
   public:
    waiting() : ring_(kReadAhead) { heap_.reserve(kReadAhead); }
    bool empty() const { return n_ == 0 && heap_.empty(); }
    size_t size() const { return n_ + heap_.size(); }
    void push(const Time& adj, uint64_t n, uint32_t at) {
      if (n_ == 0) {
        put(ring_[head_], adj, n, at);
        n_++;
        return;
      }
      const entry& last = ring_[(head_ + n_ - 1) & kMask];
      if (later(adj, n, last.adj, last.n)) {
        put(ring_[(head_ + n_) & kMask], adj, n, at);
        n_++;
        return;
      }
      heap_.push_back({adj, n, at});
      std::push_heap(heap_.begin(), heap_.end(), entryLater);
    }
    const entry& front() const { return fromRing() ? ring_[head_] : heap_.front(); }
    // Takes the earliest; its place.
    uint32_t pop() {
      if (fromRing()) {
        const uint32_t at = ring_[head_].at;
        head_ = (head_ + 1) & kMask;
        n_--;
        return at;
      }
      std::pop_heap(heap_.begin(), heap_.end(), entryLater);
      const uint32_t at = heap_.back().at;
      heap_.pop_back();
      return at;
    }

   private:
    // Written in place, field by field, rather than built and copied.
    static void put(entry& e, const Time& adj, uint64_t n, uint32_t at) {
      e.adj.sec = adj.sec;
      e.adj.nsec = adj.nsec;
      e.adj.valid = adj.valid;
      e.n = n;
      e.at = at;
    }
    static constexpr size_t kMask = kReadAhead - 1;
    static_assert((kReadAhead & kMask) == 0, "the ring's size is a power of two");
    bool fromRing() const { return heap_.empty() || (n_ > 0 && entryLater(heap_.front(), ring_[head_])); }
    std::vector<entry> ring_;
    size_t head_ = 0, n_ = 0;
    std::vector<entry> heap_;  // a heap under entryLater
  };

  bool ready() const {
    if (h_.empty()) return false;
    if (eof_ || h_.size() >= kReadAhead) return true;
    return haveMax_ && maxAdj_.Since(h_.front().adj) > window_;
  }

  // Reading ended with err: a cut last record ends the file, as the
  // analysis treats it; other damage fails the comparison, saying which
  // file and how far it was read.
  Result<void> stopped(const Error& err) {
    if (!isTruncation(err)) return Fail(Error(pcapio::StopWarning(path_, pkts_, err), err.kind));
    truncated_ = true;
    return {};
  }

  std::string path_;
  pcapio::Reader& rd_;
  pcapio::Packet pkt_;
  decode::Frame frame_;
  uint64_t read_ = 0;  // records read
  std::vector<slot> slots_;
  std::vector<uint32_t> free_;  // places in slots_ not in the heap
  waiting h_;
  bool eof_ = false;
  bool truncated_ = false;
  Duration off_{0};
  Duration window_{0};
  uint64_t pkts_ = 0;
  uint64_t bytes_ = 0;
  Time maxAdj_;
  bool haveMax_ = false;
};

// One input file for the merge.  Its first records are read by the merge
// itself; after kInTurn of them a thread of its own takes over its feed,
// reading, decoding, keying and ordering the records, and hands the slots
// over in batches.  Slots, the end, read errors and exceptions come out of
// peek exactly where the merge reading them itself would have given them.
// Each file's reading stays on one thread: handing records to a further
// thread as the analysis does cost more in copies and cache traffic than
// it won, with two threads already reading and one merging (on two
// processors the comparison took 1.7 times as long).
class cursor {
 public:
  static Result<std::unique_ptr<cursor>> open(const std::string& path, const util::Opener& opener, Duration off,
                                              Duration window) {
    auto c = std::unique_ptr<cursor>(new cursor());
    auto stream = opener(path);
    if (!stream) return Fail(std::move(stream.error()));
    c->rc_ = std::move(*stream);
    auto rd = pcapio::Reader::Open(path, *c->rc_);
    if (!rd) {
      (void)c->rc_->Close();
      c->rc_.reset();
      return Fail(std::move(rd.error()));
    }
    c->rd_ = std::move(*rd);
    c->feed_.emplace(path, *c->rd_, off, window);
    return c;
  }
  ~cursor() {
    stop();
    close();
  }

  // The earliest slot, or nullptr at the end of both the file and the heap.
  Result<const slot*> peek() {
    if (!threaded_) {
      auto spent = feed_->fill(limit_);
      if (!spent) return Fail(std::move(spent.error()));
      if (!*spent) return feed_->front();
      if (!start()) {
        limit_ = UINT64_MAX;
        return peek();
      }
    }
    for (;;) {
      if (cur_ && at_ < cur_->count) return &cur_->slots[at_];
      if (cur_) {
        if (cur_->last) {
          if (cur_->thrown) std::rethrow_exception(cur_->thrown);
          if (cur_->err) return Fail(*cur_->err);
          return static_cast<const slot*>(nullptr);
        }
        cur_ = nullptr;
        taken_.store(taken_.load(std::memory_order_relaxed) + 1);
        handoff_.Wake(keyerSleeps_);
      }
      const uint64_t taken = taken_.load(std::memory_order_relaxed);
      handoff_.Await(mergeSleeps_, util::SpinsFor(kMergeSpins), [&] { return filled_.load() > taken; });
      cur_ = &batches_[taken % kBatches];
      at_ = 0;
      for (size_t i = 0; i < kSlotsAhead && i < cur_->count; i++) prefetchSlot(cur_->slots[i], 0);
    }
  }
  // Takes the slot peek gave; valid until the next peek.
  const slot& pop() {
    if (!threaded_) return feed_->pop();
    if (at_ + kSlotsAhead < cur_->count) prefetchSlot(cur_->slots[at_ + kSlotsAhead], 0);
    return cur_->slots[at_++];
  }
  // A slot a little after the one pop gave, when this batch has it: the
  // merge asks for its places in the hold sets' tables before it comes.
  const slot* upcoming() const {
    return threaded_ && at_ + kSlotsAhead / 2 < cur_->count ? &cur_->slots[at_ + kSlotsAhead / 2] : nullptr;
  }
  // After the end: the file's counts.
  uint64_t packets() const { return feed_->packets(); }
  uint64_t bytes() const { return feed_->bytes(); }
  bool truncated() const { return feed_->truncated(); }

 private:
  static constexpr size_t kBatches = 4;
  static constexpr size_t kSlots = 512;
  static constexpr int kMergeSpins = 4000;
  static constexpr int kKeyerSpins = 1000;
  struct batch {
    std::array<slot, kSlots> slots;
    size_t count = 0;
    bool last = false;  // the feed ended after these slots
    std::optional<Error> err;
    std::exception_ptr thrown;
  };

  cursor() = default;

  // Moves the feed to a thread of its own; false when none could be started.
  bool start() {
    try {
      keyer_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    threaded_ = true;
    return true;
  }

  void stop() {
    if (!keyer_.joinable()) return;
    stopping_.store(true);
    handoff_.Wake(keyerSleeps_);
    keyer_.join();
  }

  void close() {
    if (rd_) (void)rd_->Close();
    rd_.reset();
    if (rc_) (void)rc_->Close();
    rc_.reset();
  }

  // The keying thread: the feed's slots, batch by batch, as peek and pop
  // in turn would have taken them.
  void run() {
    for (uint64_t n = 0;; n++) {
      handoff_.Await(keyerSleeps_, util::SpinsFor(kKeyerSpins), [&] { return stopping_.load() || n - taken_.load() < kBatches; });
      if (stopping_.load()) break;
      // The batch is this thread's alone until filled_ moves past it.
      batch& b = batches_[n % kBatches];
      b.count = 0;
      b.last = false;
      b.err.reset();
      b.thrown = nullptr;
      for (size_t i = 0; i < kSlotsAhead; i++) prefetchSlot(b.slots[i], 1);
      try {
        while (!b.last && b.count < kSlots) {
          auto spent = feed_->fill(UINT64_MAX);
          if (!spent) {
            b.err = std::move(spent.error());
            b.last = true;
          } else if (!feed_->front()) {
            b.last = true;
          } else {
            if (b.count + kSlotsAhead < kSlots) prefetchSlot(b.slots[b.count + kSlotsAhead], 1);
            b.slots[b.count++] = feed_->pop();
          }
          if (stopping_.load(std::memory_order_relaxed)) break;
        }
      } catch (...) {
        b.thrown = std::current_exception();
        b.last = true;
      }
      filled_.store(n + 1);
      handoff_.Wake(mergeSleeps_);
      if (b.last) break;
    }
  }

  util::StreamPtr rc_;
  std::unique_ptr<pcapio::Reader> rd_;
  std::optional<feed> feed_;
  uint64_t limit_ = kInTurn;  // records the merge reads before the thread
  bool threaded_ = false;

  std::array<batch, kBatches> batches_;
  std::atomic<uint64_t> filled_{0};  // batches the keying thread has filled
  std::atomic<uint64_t> taken_{0};   // batches the merge has finished with
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keyerSleeps_{false}, mergeSleeps_{false};
  util::Handoff handoff_;
  std::thread keyer_;

  // The merge's side.
  batch* cur_ = nullptr;
  size_t at_ = 0;
};

// A queue of pool places, oldest first, in a ring that grows by doubling.
class placeQueue {
 public:
  bool empty() const { return n_ == 0; }
  size_t size() const { return n_; }
  uint32_t front() const { return v_[head_]; }
  void pop_front() {
    head_ = (head_ + 1) & mask_;
    n_--;
  }
  void push_back(uint32_t i) {
    if (n_ == v_.size()) grow();
    v_[(head_ + n_) & mask_] = i;
    n_++;
  }
  // Keeps the places for which keep(i) holds, in order.
  template <typename Keep>
  void filter(Keep keep) {
    size_t w = 0;
    for (size_t k = 0; k < n_; k++) {
      uint32_t i = v_[(head_ + k) & mask_];
      if (keep(i)) v_[(head_ + w++) & mask_] = i;
    }
    n_ = w;
  }

 private:
  void grow() {
    std::vector<uint32_t> v(v_.empty() ? 1024 : 2 * v_.size());
    for (size_t k = 0; k < n_; k++) v[k] = v_[(head_ + k) & mask_];
    v_.swap(v);
    head_ = 0;
    mask_ = v_.size() - 1;
  }
  std::vector<uint32_t> v_;
  size_t head_ = 0, n_ = 0, mask_ = 0;
};

// The unmatched packets of one file that wait for their partner.  Packets
// of the same key (repeated pure ACKs, retransmissions) are all held, each
// with its own time, in a chain from the oldest: a match takes the oldest
// copy, and each copy that ages out counts as missing, so the counts do not
// depend on which file's copy came first.
class holdSet {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct held {
    matchKey key;
    uint64_t hash = 0;
    cmpPkt pkt;
    Time adj;
    uint32_t next = kNone;  // the next copy of the same key
    bool alive = false;
  };

  holdSet() : table_(kTable) {}

  // The oldest live copy of a key, or nullptr.
  held* find(const slot& s) {
    size_t at = locate(s.key, s.hash);
    return at == kAbsent ? nullptr : &pool_[table_[at].head];
  }

  // Takes the oldest copy of a key, the one find() returned.
  void take(const slot& s) {
    size_t at = locate(s.key, s.hash);
    if (at == kAbsent) return;
    unlink(at);
    collapse();
  }

  void hold(const slot& s, uint64_t& missing) {
    while (count_ >= kHeld && !queue_.empty()) {
      uint32_t i = queue_.front();
      queue_.pop_front();
      if (pool_[i].alive) {
        missing++;
        unlink(locate(pool_[i].key, pool_[i].hash));
      } else {
        dead_--;
      }
      free_.push_back(i);
    }
    uint32_t i;
    if (!free_.empty()) {
      i = free_.back();
      free_.pop_back();
    } else {
      i = uint32_t(pool_.size());
      pool_.emplace_back();
    }
    held& h = pool_[i];
    h.key = s.key;
    h.hash = s.hash;
    h.pkt = s.pkt;
    h.adj = s.adj;
    h.next = kNone;
    h.alive = true;
    // The key's chain, or the empty place where it goes.
    size_t at = s.hash & kMask;
    while (table_[at].head != kNone && !(table_[at].hash == s.hash && pool_[table_[at].head].key == s.key))
      at = (at + 1) & kMask;
    chain& c = table_[at];
    if (c.head == kNone) {
      c = {s.hash, i, i};
    } else {
      pool_[c.tail].next = i;
      c.tail = i;
    }
    queue_.push_back(i);
    count_++;
  }

  // Every copy held before cutoff is done waiting.  Copies are held in time
  // order, so the oldest in the queue is the oldest of its key.
  void evict(Time cutoff, uint64_t& missing) {
    while (!queue_.empty()) {
      uint32_t i = queue_.front();
      if (pool_[i].alive) {
        if (!(pool_[i].adj < cutoff)) break;
        missing++;
        unlink(locate(pool_[i].key, pool_[i].hash));
      } else {
        dead_--;
      }
      queue_.pop_front();
      free_.push_back(i);
    }
  }

  uint64_t remaining() const { return count_; }
  // Asks for the place in the table where a key of this hash starts.
  void prefetch(uint64_t hash) const { __builtin_prefetch(&table_[hash & kMask]); }

 private:
  // Live keys: at most kHeld, so the table stays at most half full.
  static constexpr size_t kTable = 2 * kHeld;
  static constexpr size_t kMask = kTable - 1;
  static_assert((kTable & kMask) == 0, "the table's size is a power of two");
  static constexpr size_t kAbsent = SIZE_MAX;
  struct chain {
    uint64_t hash = 0;
    uint32_t head = kNone, tail = kNone;  // head kNone: an empty place
  };

  // The place of a key's chain in the table (open addressing, linear
  // probing), or kAbsent.
  size_t locate(const matchKey& k, uint64_t hash) const {
    for (size_t at = hash & kMask;; at = (at + 1) & kMask) {
      const chain& c = table_[at];
      if (c.head == kNone) return kAbsent;
      if (c.hash == hash && pool_[c.head].key == k) return at;
    }
  }

  // Empties a place, moving later entries of the probe run back so that
  // every key stays reachable from its home place.
  void erase(size_t at) {
    for (size_t j = at;;) {
      j = (j + 1) & kMask;
      if (table_[j].head == kNone) break;
      const size_t home = table_[j].hash & kMask;
      if (((j - home) & kMask) >= ((j - at) & kMask)) {
        table_[at] = table_[j];
        at = j;
      }
    }
    table_[at] = chain{};
  }

  // Removes the oldest copy of the chain at a place; the key goes with its
  // last copy.
  void unlink(size_t at) {
    chain& c = table_[at];
    held& h = pool_[c.head];
    h.alive = false;
    dead_++;
    count_--;
    if (h.next == kNone) erase(at);
    else c.head = h.next;
  }
  // Matched copies leave dead entries in the queue; once they outnumber the
  // live ones, drop them so the queue stays bounded by the live cap.
  void collapse() {
    while (!queue_.empty() && !pool_[queue_.front()].alive) {
      free_.push_back(queue_.front());
      queue_.pop_front();
      dead_--;
    }
    if (dead_ < 1024 || dead_ < queue_.size() / 2) return;
    queue_.filter([&](uint32_t i) {
      if (pool_[i].alive) return true;
      free_.push_back(i);
      return false;
    });
    dead_ = 0;
  }

  std::vector<held> pool_;
  std::vector<uint32_t> free_;
  placeQueue queue_;
  size_t dead_ = 0;
  uint64_t count_ = 0;  // live copies
  std::vector<chain> table_;
};

// Matches per delay in whole milliseconds, with the first few matches of
// each delay as evidence candidates in merge order.
struct delayHist {
  uint64_t matches = 0;
  struct bucket {
    uint64_t count = 0;
    std::vector<std::pair<uint64_t, uint64_t>> firsts;  // merge order, A's frame
  };
  std::map<int64_t, bucket> byMs;
  // The bucket of the last match: delays come in runs.
  int64_t lastMs = 0;
  bucket* last = nullptr;

  void add(int64_t ms, uint64_t order, uint64_t frameA) {
    matches++;
    if (!last || lastMs != ms) {
      last = &byMs[ms];
      lastMs = ms;
    }
    bucket& b = *last;
    b.count++;
    if (b.firsts.size() < kEvidence) b.firsts.emplace_back(order, frameA);
  }

  int64_t median() const {
    if (matches == 0) return 0;
    uint64_t sum = 0;
    for (const auto& [ms, b] : byMs) {
      sum += b.count;
      if (sum > matches / 2) return ms;
    }
    return byMs.rbegin()->first;
  }

  uint64_t delayedFrom(int64_t med) const {
    uint64_t n = 0;
    for (const auto& [ms, b] : byMs)
      if (ms - med > kDelayThresholdMs || med - ms > kDelayThresholdMs) n += b.count;
    return n;
  }

  std::vector<uint64_t> evidenceFrom(int64_t med) const {
    std::vector<std::pair<uint64_t, uint64_t>> all;
    for (const auto& [ms, b] : byMs)
      if (ms - med > kDelayThresholdMs || med - ms > kDelayThresholdMs)
        all.insert(all.end(), b.firsts.begin(), b.firsts.end());
    std::sort(all.begin(), all.end());
    std::vector<uint64_t> out;
    for (size_t i = 0; i < all.size() && out.size() < kEvidence; i++) out.push_back(all[i].second);
    return out;
  }
};

// Key -> time of the first frame with that key, over the first keyed
// frames of a file.
Result<std::unordered_map<matchKey, Time, matchKey::Hash>> sampleKeys(const std::string& path,
                                                                      const util::Opener& opener) {
  auto stream = opener(path);
  if (!stream) return Fail(std::move(stream.error()));
  std::unordered_map<matchKey, Time, matchKey::Hash> keys;
  auto rd = pcapio::Reader::Open(path, **stream);
  if (!rd) {
    (void)(*stream)->Close();
    return Fail(std::move(rd.error()));
  }
  pcapio::Packet pkt;
  decode::Frame f;
  size_t keyed = 0;
  while (keyed < kSampleKeys) {
    auto more = (*rd)->Next(pkt);
    if (!more) {
      if (keyed == 0 && !isTruncation(more.error())) {
        (void)(*rd)->Close();
        (void)(*stream)->Close();
        return Fail(std::move(more.error()));
      }
      break;
    }
    if (!*more) break;
    if (pkt.Stats) continue;
    decode::DecodeInto(pkt, {}, f, decode::Sums::SkipTCP);
    matchKey k;
    uint64_t payload;
    if (!keyOf(f, k, payload)) continue;
    keyed++;
    keys.emplace(k, pkt.TS);
  }
  (void)(*rd)->Close();
  (void)(*stream)->Close();
  return keys;
}

std::string delayVerdict(uint64_t n) {
  return std::to_string(n) +
         " matched packets differ from the median clock offset by more than 5 ms. The threshold is 5 ms.";
}

}  // namespace

Duration medianDelta(std::vector<Duration> deltas) {
  if (deltas.empty()) return Duration{0};
  std::sort(deltas.begin(), deltas.end());
  return deltas[deltas.size() / 2];
}

Result<Duration> clockOffset(const std::string& a, const std::string& b, const util::Opener& open) {
  auto ka = sampleKeys(a, open);
  if (!ka) return Fail(std::move(ka.error()));
  auto kb = sampleKeys(b, open);
  if (!kb) return Fail(std::move(kb.error()));
  std::vector<Duration> deltas;
  for (const auto& [k, ta] : *ka)
    if (auto it = kb->find(k); it != kb->end()) deltas.push_back(it->second.Sub(ta));
  return medianDelta(std::move(deltas));
}

Result<model::Document> CompareWindow(const std::string& a, const std::string& b, const util::Opener& open,
                                      Duration window) {
  if (window < Duration(1)) window = std::chrono::seconds(2);
  // Each capture is read twice, for the clock offset and for the merge, so
  // a pipe or FIFO cannot be compared: refuse it instead of waiting on it.
  for (const std::string* path : {&a, &b}) {
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return Fail(*path + ": not a regular file; compare reads each capture twice");
  }
  auto off = clockOffset(a, b, open);
  if (!off) return Fail(std::move(off.error()));
  // The sample read the first part of both files; the merge reads them
  // whole, and that is what a progress line should count.
  util::ProgressLine* progress = util::ActiveProgress();
  if (progress) progress->Rewind();
  auto ca = cursor::open(a, open, *off, window);
  if (!ca) return Fail(std::move(ca.error()));
  auto cb = cursor::open(b, open, Duration{0}, window);
  if (!cb) return Fail(std::move(cb.error()));

  holdSet held[2];
  uint64_t missing[2] = {0, 0};
  cursor* cur[2] = {ca->get(), cb->get()};
  delayHist hist;
  uint64_t ttlChanged = 0;
  uint64_t order = 0;
  while (true) {
    const slot* top[2];
    for (int i = 0; i < 2; i++) {
      auto p = cur[i]->peek();
      if (!p) return Fail(std::move(p.error()));
      top[i] = *p;
    }
    if (!top[0] && !top[1]) break;
    // The earlier slot goes first; on a tie the smaller frame number, then
    // A's, so that two copies of one file interleave packet by packet even
    // where many packets share a timestamp.
    int own = !top[1] ? 0 : !top[0] ? 1 : later(*top[0], *top[1]) ? 1 : 0;
    int other = 1 - own;
    const slot& s = cur[own]->pop();
    if (const slot* next = cur[own]->upcoming()) {
      held[0].prefetch(next->hash);
      held[1].prefetch(next->hash);
    }

    // Slots that fell out of the window are counted before matching, so an
    // expired slot cannot swallow a packet that arrives after its time.
    Time cutoff = s.adj.Add(-window);
    held[0].evict(cutoff, missing[0]);
    held[1].evict(cutoff, missing[1]);

    // A copy of a key its own file is already waiting with cannot be the
    // partner of anything the other file holds: hold it behind the first.
    if (held[own].find(s)) {
      held[own].hold(s, missing[own]);
      continue;
    }
    holdSet::held* theirs = held[other].find(s);
    if (theirs) {
      Duration gap = s.adj < theirs->adj ? theirs->adj.Since(s.adj) : s.adj.Since(theirs->adj);
      if (gap > window) theirs = nullptr;
    }
    if (!theirs) {
      held[own].hold(s, missing[own]);
      continue;
    }
    const cmpPkt& pa = own == 0 ? s.pkt : theirs->pkt;
    const cmpPkt& pb = own == 0 ? theirs->pkt : s.pkt;
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(pb.ts.Since(pa.ts)).count();
    hist.add(ms, order++, pa.n);
    if (pa.ttl != 0 && pb.ttl != 0 && pa.ttl != pb.ttl) ttlChanged++;
    held[other].take(s);
  }
  missing[0] += held[0].remaining();
  missing[1] += held[1].remaining();

  compareCounts c;
  c.packets = cur[0]->packets() + cur[1]->packets();
  c.bytes = cur[0]->bytes() + cur[1]->bytes();
  c.onlyA = missing[0];
  c.onlyB = missing[1];
  int64_t med = hist.median();
  c.median = std::chrono::milliseconds(med);
  c.delayed = hist.delayedFrom(med);
  c.evidence = hist.evidenceFrom(med);
  c.ttlChanged = ttlChanged;
  std::vector<std::string> warnings;
  if (cur[0]->truncated()) warnings.push_back(a + ": " + std::string(pcapio::kTruncated));
  if (cur[1]->truncated()) warnings.push_back(b + ": " + std::string(pcapio::kTruncated));
  return compareDocument(a, b, c, std::move(warnings));
}

model::Document compareDocument(const std::string& a, const std::string& b, const compareCounts& c,
                                std::vector<std::string> warnings) {
  model::Document d;
  d.Tool = model::kTool;
  d.Schema = model::kSchema;
  d.Engine = util::Version();
  d.Detail = model::kDetail;
  d.Summary.Files = {a, b};
  d.Summary.Packets = c.packets;
  d.Summary.Bytes = c.bytes;
  d.InputWarnings = std::move(warnings);

  auto base = [](std::string type, std::string sev, std::string conf, std::string verdict, std::string how,
                 std::string what) {
    model::Finding f;
    f.Module = "compare";
    f.Type = std::move(type);
    f.Severity = std::move(sev);
    f.Confidence = std::move(conf);
    f.Verdict = std::move(verdict);
    f.HowSpotted = std::move(how);
    f.WhatToDo = std::move(what);
    return f;
  };
  if (c.onlyA > 0 || c.onlyB > 0) {
    auto f = base("compare-missing", "Medium", "medium", "Packets in one capture are absent from the other.",
                  "Each packet was matched on its addresses, ports, protocol, and a short payload hash. Unmatched "
                  "packets are the ones only one file has.",
                  "The side that is missing the packet is the side that lost it, if the two files are the same "
                  "traffic. Check the clock and the capture filters before you trust a one-packet difference.");
    f.Values["only_in_first"] = c.onlyA;
    f.Values["only_in_second"] = c.onlyB;
    f.Values["files"] = std::vector<std::string>{a, b};
    d.Findings.push_back(std::move(f));
  }
  if (c.delayed >= 1) {
    auto f = base("compare-delay", "Low", "medium", delayVerdict(c.delayed),
                  "The clock offset is the median timestamp difference of every matched packet. The count is every "
                  "match whose difference from that median is more than 5 ms.",
                  "Look at the device between the two capture points. A queue or a shaper shows up as added delay, "
                  "not as a missing packet.");
    f.Values["packets"] = c.delayed;
    f.Values["offset_ms"] = double(c.median.count()) / 1e6;
    model::Evidence e;
    e.Frames = c.evidence;
    e.Files = {a, b};
    f.Evidence = std::move(e);
    d.Findings.push_back(std::move(f));
  }
  if (c.ttlChanged > 0) {
    auto f = base("compare-ttl", "Info", "high",
                  "TTL changed between the two captures on matched packets. That is a router hop, not a new flow.",
                  "The same packet hash had a different TTL in the second file.",
                  "Use the TTL drop to see which capture is closer to the sender. A change of one is one routed hop.");
    f.Values["packets"] = c.ttlChanged;
    d.Findings.push_back(std::move(f));
  }

  std::map<std::string, int64_t> byType, bySeverity;
  int n = 0;
  for (auto& f : d.Findings) {
    // Four digits, as every other finding id.
    char id[32];
    std::snprintf(id, sizeof id, "compare-%04d", ++n);
    f.ID = id;
    if (const auto* e = analyze::explain(f.Type)) {
      if (f.HowSpotted.empty()) f.HowSpotted = e->howSpotted;
      if (f.WhatToDo.empty()) f.WhatToDo = e->whatToDo;
    }
    byType[f.Type]++;
    bySeverity[f.Severity]++;
  }
  d.ModulesRun = std::vector<std::string>{"compare"};
  d.FindingCounts = std::move(byType);
  d.SeverityCounts = std::move(bySeverity);
  d.Health = analyze::healthScore(d.Findings);
  return d;
}

}  // namespace tarnwick::compare
