#include "compare/compare.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>

#include <xxhash.h>

#include "analyze/explain.hpp"
#include "analyze/health_score.hpp"
#include "analyze/keys.hpp"
#include "decode/frame.hpp"
#include "pcapio/reader.hpp"
#include "util/bytes.hpp"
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

// A packet's identity across the two files: both addresses, protocol,
// ports, the TCP sequence number and a 64-bit hash of the payload.  The
// hash only tells packets apart and never reaches a report; XXH3 keeps it
// far below the cost of reading the two files, where a cryptographic digest
// of every payload would cost more than the rest of the comparison.
struct matchKey : analyze::ByteKey<56> {};

// Builds the key of a frame; false when the frame has no source address.
bool keyOf(const decode::Frame& f, matchKey& k) {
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
  uint64_t h = XXH3_64bits(f.Payload.data(), f.Payload.size());
  std::memcpy(p + at, &h, 8);
  return true;
}

struct cmpPkt {
  uint64_t n = 0;
  Time ts;
  uint8_t ttl = 0;
};

struct slot {
  matchKey key;
  cmpPkt pkt;
  Time adj;
};

// Heap order: the earliest adj on top, ties to the smaller frame number.
bool later(const slot& x, const slot& y) {
  if (!(x.adj < y.adj) && !(y.adj < x.adj)) return x.pkt.n > y.pkt.n;
  return y.adj < x.adj;
}

bool isTruncation(const Error& e) { return e.IsKind(pcapio::kKindTruncated); }

// One input file, read ahead into a heap so that packets slightly out of
// time order inside the file still come out in order.
class cursor {
 public:
  static Result<std::unique_ptr<cursor>> open(const std::string& path, const util::Opener& opener, Duration off,
                                              Duration window) {
    auto c = std::unique_ptr<cursor>(new cursor());
    c->path_ = path;
    c->off_ = off;
    c->window_ = window;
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
    return c;
  }
  ~cursor() { close(); }

  // The earliest slot, or nullptr at the end of both the file and the heap.
  Result<const slot*> peek() {
    if (auto f = fill(); !f) return Fail(std::move(f.error()));
    if (h_.empty()) return static_cast<const slot*>(nullptr);
    return &h_.front();
  }
  slot pop() {
    std::pop_heap(h_.begin(), h_.end(), later);
    slot s = h_.back();
    h_.pop_back();
    // The popped slot is the earliest; when it was also the latest, every
    // slot left has that same time, so the latest left is unchanged.
    if (h_.empty()) haveMax_ = false;
    return s;
  }
  void close() {
    if (rd_) (void)rd_->Close();
    rd_.reset();
    if (rc_) (void)rc_->Close();
    rc_.reset();
  }
  uint64_t packets() const { return pkts_; }
  uint64_t bytes() const { return bytes_; }
  bool truncated() const { return truncated_; }

 private:
  cursor() = default;

  bool ready() const {
    if (h_.empty()) return false;
    if (eof_ || h_.size() >= kReadAhead) return true;
    return haveMax_ && maxAdj_.Sub(h_.front().adj) > window_;
  }

  Result<void> fill() {
    while (!eof_ && !ready()) {
      auto more = rd_->Next(pkt_);
      if (!more) {
        // Damage further on still fails the comparison, but says which
        // file and how far it was read.
        if (!isTruncation(more.error()))
          return Fail(Error(pcapio::StopWarning(path_, pkts_, more.error()), more.error().kind));
        // A writer killed mid-record leaves a cut last record: the file
        // ends there, as the analysis treats it.
        truncated_ = true;
        eof_ = true;
        break;
      }
      if (!*more) {
        eof_ = true;
        break;
      }
      if (pkt_.Stats) continue;
      if (auto* progress = util::ActiveProgress()) progress->Packet();
      pkts_++;
      bytes_ += uint64_t(std::max<int64_t>(pkt_.CapLen, 0));
      decode::DecodeInto(pkt_, {}, frame_);
      slot s;
      if (!keyOf(frame_, s.key)) continue;
      s.pkt = {pkt_.Number, pkt_.TS, frame_.TTL};
      s.adj = pkt_.TS.Add(off_);
      if (!haveMax_ || maxAdj_ < s.adj) {
        maxAdj_ = s.adj;
        haveMax_ = true;
      }
      h_.push_back(s);
      std::push_heap(h_.begin(), h_.end(), later);
    }
    return {};
  }

  std::string path_;
  util::StreamPtr rc_;
  std::unique_ptr<pcapio::Reader> rd_;
  pcapio::Packet pkt_;
  decode::Frame frame_;
  std::vector<slot> h_;  // a heap under later()
  bool eof_ = false;
  bool truncated_ = false;
  Duration off_{0};
  Duration window_{0};
  uint64_t pkts_ = 0;
  uint64_t bytes_ = 0;
  Time maxAdj_;
  bool haveMax_ = false;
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
    cmpPkt pkt;
    Time adj;
    uint32_t next = kNone;  // the next copy of the same key
    bool alive = false;
  };
  struct chain {
    uint32_t head = kNone, tail = kNone;
  };

  // The oldest live copy of a key, or nullptr.
  held* find(const matchKey& k) {
    auto it = live_.find(k);
    return it == live_.end() ? nullptr : &pool_[it->second.head];
  }

  // Takes the oldest copy of a key, the one find() returned.
  void take(const matchKey& k) {
    auto it = live_.find(k);
    if (it == live_.end()) return;
    unlink(it);
    collapse();
  }

  void hold(const slot& s, uint64_t& missing) {
    while (count_ >= kHeld && !queue_.empty()) {
      uint32_t i = queue_.front();
      queue_.pop_front();
      if (pool_[i].alive) {
        missing++;
        unlink(live_.find(pool_[i].key));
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
    pool_[i] = {s.key, s.pkt, s.adj, kNone, true};
    auto [it, fresh] = live_.try_emplace(s.key, chain{i, i});
    if (!fresh) {
      pool_[it->second.tail].next = i;
      it->second.tail = i;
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
        unlink(live_.find(pool_[i].key));
      } else {
        dead_--;
      }
      queue_.pop_front();
      free_.push_back(i);
    }
  }

  uint64_t remaining() const { return count_; }

 private:
  using liveMap = std::unordered_map<matchKey, chain, matchKey::Hash>;

  // Removes the oldest copy of the chain; the key goes with its last copy.
  void unlink(liveMap::iterator it) {
    held& h = pool_[it->second.head];
    h.alive = false;
    dead_++;
    count_--;
    if (h.next == kNone) live_.erase(it);
    else it->second.head = h.next;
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
    std::deque<uint32_t> kept;
    for (uint32_t i : queue_) {
      if (pool_[i].alive) kept.push_back(i);
      else free_.push_back(i);
    }
    queue_.swap(kept);
    dead_ = 0;
  }

  std::vector<held> pool_;
  std::vector<uint32_t> free_;
  std::deque<uint32_t> queue_;
  size_t dead_ = 0;
  uint64_t count_ = 0;  // live copies
  liveMap live_;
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

  void add(int64_t ms, uint64_t order, uint64_t frameA) {
    matches++;
    bucket& b = byMs[ms];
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
    decode::DecodeInto(pkt, {}, f);
    matchKey k;
    if (!keyOf(f, k)) continue;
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
    slot s = cur[own]->pop();

    // Slots that fell out of the window are counted before matching, so an
    // expired slot cannot swallow a packet that arrives after its time.
    Time cutoff = s.adj.Add(-window);
    held[0].evict(cutoff, missing[0]);
    held[1].evict(cutoff, missing[1]);

    // A copy of a key its own file is already waiting with cannot be the
    // partner of anything the other file holds: hold it behind the first.
    if (held[own].find(s.key)) {
      held[own].hold(s, missing[own]);
      continue;
    }
    holdSet::held* theirs = held[other].find(s.key);
    if (theirs) {
      Duration gap = s.adj < theirs->adj ? theirs->adj.Sub(s.adj) : s.adj.Sub(theirs->adj);
      if (gap > window) theirs = nullptr;
    }
    if (!theirs) {
      held[own].hold(s, missing[own]);
      continue;
    }
    const cmpPkt& pa = own == 0 ? s.pkt : theirs->pkt;
    const cmpPkt& pb = own == 0 ? theirs->pkt : s.pkt;
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(pb.ts.Sub(pa.ts)).count();
    hist.add(ms, order++, pa.n);
    if (pa.ttl != 0 && pb.ttl != 0 && pa.ttl != pb.ttl) ttlChanged++;
    held[other].take(s.key);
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
