#pragma once

// The per-protocol state of one run and the seam where analysis modules
// plug in.
//
// A module is one source file, src/analyze/modules/<name>.cpp (optionally
// with a header for what other modules call).  The build defines
// TARNWICK_MODULE_<NAME> for every such file, and the dispatch below calls
// the hooks of the modules that are present; without the file the hook is
// simply not called.  A module defines the hooks listed here for its name:
//
//   tcp.cpp           seeTCP, tcpFindings
//   udp.cpp           seeUDP, udpFindings
//   tls.cpp           seeCryptoTCP (routes TCP payloads to TLS, SSH, cleartext),
//                     seeTLS
//   tls_findings.cpp  tlsFindings
//   ssh.cpp           hasSSH, seeSSH, sshFindings
//   cleartext.cpp     seePlain, seeSNMP, plainFindings (a findingBatch)
//   quic.cpp          seeQUIC, quicFindings
//   health.cpp        seeHealth, healthFindings
//   gaming.cpp        gamingReport, gamingSummary
//   vlan.cpp          vlanFindings
//
// Per-module state lives in phase1: a module derives its state from
// ModuleState, names its slot, and reaches it with state<T>(), which creates
// it on first use:
//
//   struct tcpState : ModuleState {
//     static constexpr Slot slot = Slot::tcp;
//     std::unordered_map<DirKey, tcpDir, DirKey::Hash> dirs;
//   };
//   void seeTCP(phase1& p, acc& a, uint64_t n, util::Time ts, const decode::Frame& f) {
//     auto& s = p.state<tcpState>();
//     ...
//   }
//
// A module's helpers live in src/analyze/modules/<name>/: readers that turn
// bytes into facts (no acc, no phase1) apart from the judgement that turns
// facts into findings.  The build refuses a file in modules/ whose name is
// not one of the hook files above.
//
// Tables walked at the end of the run are walked in ascending byte order of
// their text keys (DirKey::Text and friends), so that findings and
// placeholders come out in a fixed order.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analyze/keys.hpp"
#include "decode/frame.hpp"
#include "model/document.hpp"
#include "util/time.hpp"

namespace tarnwick::analyze {

struct acc;

class ModuleState {
 public:
  virtual ~ModuleState() = default;
};

// Many findings of one module and one severity, all without an ID, that a
// module keeps as compact records and builds one at a time.  A capture can
// give a hundred thousand of them while a capped document keeps a few
// hundred findings: only those are built.
struct findingBatch {
  std::string module, severity;
  size_t count = 0;
  // The finding of record i < count, the same every time it is asked for.
  std::function<model::Finding(size_t)> build;

  // Every finding of the batch, in order.
  std::vector<model::Finding> all() const;
};

// Where the end-of-run hooks put their findings, in the order they give
// them.  A sink may keep only some of them: a run's document keeps the
// first few hundred of the order, and holding every finding a large capture
// gives until the end would double the memory of the run's tables.
class findingSink {
 public:
  virtual ~findingSink() = default;
  void add(model::Finding f) {
    given_++;
    take(std::move(f));
  }
  // An empty batch gives nothing.
  void add(findingBatch b) {
    given_ += b.count;
    if (b.count > 0) take(std::move(b));
  }
  void add(std::vector<model::Finding> fs) { addAll(fs); }
  // Moves every finding of fs, in order, and leaves fs empty.
  void addAll(std::vector<model::Finding>& fs) {
    for (auto& f : fs) add(std::move(f));
    fs.clear();
  }
  // Findings and batch records given so far.
  size_t given() const { return given_; }

 protected:
  virtual void take(model::Finding f) = 0;
  virtual void take(findingBatch b) = 0;

 private:
  size_t given_ = 0;
};

// End-of-run findings in the order the modules gave them: built findings
// with batches between them.
struct findingList : findingSink {
  std::vector<model::Finding> built;
  // Each batch follows the first `at` built findings and the batches listed
  // before it.
  struct placed {
    size_t at = 0;
    findingBatch batch;
  };
  std::vector<placed> batches;

  size_t size() const;

 protected:
  void take(model::Finding f) override { built.push_back(std::move(f)); }
  void take(findingBatch b) override { batches.push_back({built.size(), std::move(b)}); }
};

// One slot per table of per-protocol state.
enum class Slot : uint8_t { tcp, udp, tls, ssh, plain, quic, health, gaming, vlan, count };

// The directions of the last few frames.  A frame's direction is found
// among them once, and modules remember what their tables said for each
// (DirMemo), so that the frames of a transfer, which alternate between its
// data and its ACKs, reach every module's entry without a table lookup.
inline constexpr size_t kRecentDirs = 4;

// The place of the frame's direction among the recent ones.  A place taken
// over by another direction gets a new stamp, so an answer remembered for
// the place counts only while its stamp is the frame's.
struct RecentDir {
  uint32_t place = 0;
  uint64_t stamp = 0;
};

// What a module's table said for each recent direction.  A module forgets
// it all (clear) when its table changes in a way that could make a
// remembered answer wrong for another direction than the frame's: an entry
// added under another key, or one removed or handed to another key.
template <typename T>
struct DirMemo {
  std::array<uint64_t, kRecentDirs> stamps{};
  std::array<T, kRecentDirs> values{};
  const T* find(const RecentDir& r) const { return stamps[r.place] == r.stamp ? &values[r.place] : nullptr; }
  void set(const RecentDir& r, T v) {
    stamps[r.place] = r.stamp;
    values[r.place] = v;
  }
  void clear() { stamps.fill(0); }
};

// The hashes of the keys a table holds, as a set that can only say "no" or
// "maybe": a key the table lacks is mostly told so here, without the walk
// through the table's nodes that a missed lookup costs once the table has
// outgrown the cache.  Only for tables that never remove a key.
class KeyFilter {
 public:
  void add(uint64_t hash) { bits_[bit(hash) >> 6] |= uint64_t(1) << (bit(hash) & 63); }
  bool mayHold(uint64_t hash) const { return (bits_[bit(hash) >> 6] >> (bit(hash) & 63)) & 1; }

 private:
  static size_t bit(uint64_t hash) { return size_t(hash >> 48); }
  std::array<uint64_t, 1024> bits_{};
};

struct phase1 {
  // Frames with a bad frame check sequence.
  int fcsBad = 0;
  // A module's table reached its cap and that changed the result: the
  // document says it is truncated.
  bool capped = false;

  // The direction key of the frame being handled, built once per frame and
  // shared by every module that follows directions (TCP, path health, the
  // TCP payload readers, UDP).  Valid only during see().
  const DirKey& key(const decode::Frame& f) {
    if (!keySet_) {
      key_ = DirKey::Of(f);
      keySet_ = true;
    }
    return key_;
  }
  // The place of the frame's direction among the recent ones, found once
  // per frame.  Valid only during see(), like the key.
  const RecentDir& recent(const decode::Frame& f) {
    if (!recentSet_) {
      recent_ = place(f);
      recentSet_ = true;
    }
    return recent_;
  }

  template <typename T>
  T& state() {
    auto& s = slots_[size_t(T::slot)];
    if (!s) s = std::make_unique<T>();
    return static_cast<T&>(*s);
  }
  // nullptr when the state was never created.
  template <typename T>
  T* find() const {
    return static_cast<T*>(slots_[size_t(T::slot)].get());
  }

  // The handlers of one kept frame, in their fixed order.
  void see(acc& a, uint64_t number, util::Time ts, const decode::Frame& f);
  // The end-of-run findings of the modules, in their fixed order.
  void finish(acc& a, findingSink& out);
  findingList finish(acc& a);

 private:
  // The recent place of the frame's direction, taking over the one used
  // longest ago when it is not among them.
  RecentDir place(const decode::Frame& f);
  void use(size_t i);

  // The fields of a frame that its direction key is made of, as the frame
  // holds them.  Frames with equal fields have equal keys, so a frame whose
  // fields match a recent place's is of that direction without building its
  // key; the key (which writes addresses in one form) decides otherwise.
  struct frameFields {
    util::IPAddr src, dst;
    uint16_t srcPort = 0, dstPort = 0;
    uint8_t tags = 0;
    std::array<uint16_t, decode::kMaxTags> vids{};
    bool set = false;
    bool same(const decode::Frame& f) const;
    void take(const decode::Frame& f);
  };

  std::array<std::unique_ptr<ModuleState>, size_t(Slot::count)> slots_;
  DirKey key_;
  bool keySet_ = false;
  std::array<DirKey, kRecentDirs> recentKeys_{};
  std::array<frameFields, kRecentDirs> recentFields_{};
  std::array<uint64_t, kRecentDirs> recentStamps_{};  // 0: a place never used
  // The places, the one used last first.
  std::array<uint32_t, kRecentDirs> recentOrder_ = [] {
    std::array<uint32_t, kRecentDirs> order{};
    for (size_t i = 0; i < kRecentDirs; i++) order[i] = uint32_t(i);
    return order;
  }();
  uint64_t stamps_ = 0;
  RecentDir recent_;
  bool recentSet_ = false;
};

// Moves the findings of more onto the end of out.
void append(std::vector<model::Finding>& out, std::vector<model::Finding> more);
void append(findingList& out, std::vector<model::Finding> more);
void append(findingList& out, findingBatch more);
void append(findingList& out, findingList more);

// Frame hooks: the frame's number within its file, its capture time and the
// decoded frame, which is only valid during the call.
void seeTCP(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f);
void seeCryptoTCP(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f);
void seeUDP(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f);
void seeQUIC(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f);
void seeSNMP(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f);
void seeHealth(phase1& p, acc& a, uint64_t number, util::Time ts, const decode::Frame& f);

// The TCP payload readers behind seeCryptoTCP.  payload is normally the
// frame's Payload; QUIC hands seeTLS a synthetic handshake record built from
// the CRYPTO data of a client Initial, with the UDP frame.  A non-TCP payload
// is read on its own (a record cut short is dropped), while a handshake
// message may continue in the record of a later call from the same side.
void seeTLS(phase1& p, acc& a, uint64_t number, util::Time ts, std::span<const uint8_t> payload,
            const decode::Frame& f);
// Whether an SSH connection record exists for the frame (either direction).
bool hasSSH(phase1& p, const decode::Frame& f);
void seeSSH(phase1& p, acc& a, uint64_t number, util::Time ts, std::span<const uint8_t> payload,
            const decode::Frame& f);
void seePlain(phase1& p, acc& a, uint64_t number, util::Time ts, std::span<const uint8_t> payload,
              const decode::Frame& f);

// End-of-run hooks, each giving its findings to out one table entry at a
// time; the forms that return a list collect what they give.
void tcpFindings(phase1& p, acc& a, findingSink& out);
void udpFindings(phase1& p, acc& a, findingSink& out);
void tlsFindings(phase1& p, acc& a, findingSink& out);
void sshFindings(phase1& p, acc& a, findingSink& out);
void quicFindings(phase1& p, acc& a, findingSink& out);
void healthFindings(phase1& p, acc& a, findingSink& out);
std::vector<model::Finding> udpFindings(phase1& p, acc& a);
std::vector<model::Finding> tlsFindings(phase1& p, acc& a);
std::vector<model::Finding> sshFindings(phase1& p, acc& a);
findingBatch plainFindings(phase1& p, acc& a);
std::vector<model::Finding> healthFindings(phase1& p, acc& a);
// TLS, then SSH, then cleartext findings, of the modules present.
void cryptoFindings(phase1& p, acc& a, findingSink& out);

// Document hooks.  vlanFindings carry their own ids ("vlan-0001", ...).
void vlanFindings(acc& a, findingSink& out);
std::vector<model::Finding> vlanFindings(acc& a);
std::optional<model::Gaming> gamingReport(phase1& p, const std::vector<model::Finding>& findings);
std::optional<model::Gaming> gamingSummary(const std::vector<model::Finding>& findings);

}  // namespace tarnwick::analyze
