#pragma once

// The run-wide accumulator: counters and tables that every kept frame
// updates, whatever modules are on.
//
// Per frame nothing here allocates once the tables have stopped growing:
// tables are keyed by binary keys (keys.hpp), counted names are indexes into
// fixed tables, and every text (labels, addresses, names) is produced when
// the document is assembled.

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analyze/flat_table.hpp"
#include "analyze/keys.hpp"
#include "analyze/options.hpp"
#include "analyze/phase1.hpp"
#include "analyze/secrets.hpp"
#include "decode/frame.hpp"
#include "pcapio/reader.hpp"
#include "redact/book.hpp"
#include "util/time.hpp"

namespace tarnwick::analyze {

inline constexpr size_t kMaxFlows = 100000;
inline constexpr size_t kMaxHosts = 100000;
// Source MACs are bounded like hosts, so that a capture of random source
// addresses cannot grow the table without limit; past the cap new MACs are
// not counted.
inline constexpr size_t kMaxMACs = 100000;
inline constexpr size_t kMaxFrameList = 8;

// Which modules are on for this run, settled once from the options so that
// the per-frame dispatch tests booleans instead of comparing names.  "core"
// and "vantage" switch nothing: the summary and the vantage block are always
// built.
struct Switches {
  bool secrets = false, vlan = false, crypto = false, gaps = false, jitter = false, tcp = false, quic = false,
       health = false, gaming = false, capture = false;
  // Any module that reads frames through phase1.
  bool phase = false;
  static Switches Of(const Options& o);
};

struct host {
  util::MACAddr mac;  // the last 6-byte source MAC seen for this host
  uint64_t packets = 0;
  uint64_t bytes = 0;
};

// Per source MAC: frames, and for a unicast MAC the VLAN labels it used.
struct macSeen {
  uint64_t frames = 0;
  std::vector<VLANLabel> vlans;  // in order of first use
  VLANLabel last;                // the label of the MAC's previous frame
  bool any = false;              // last is set
  // The private IPv4 /24 it sent from: a host sends from its own network, a
  // router's MAC carries the sources of every network it forwards from.
  uint32_t net24 = 0;
  uint8_t nets = 0;  // private /24s seen: 0, 1 (net24) or 2 for several
  uint64_t lastPeer = 0;  // the MAC its previous frame to another private /24 went to
  bool anyPeer = false;
};

// One end of a flow as the sender of a frame: the places in their tables
// (plus one; 0: not yet found) of its host and of its source MAC,
// remembered so that the frames of a flow find them without a lookup.  A
// flow's key fixes the host key of each end; the source MAC can change, so
// the MAC entry is used only while its key is the frame's.  Places instead
// of pointers keep a flow's entry small: a long capture has one per
// conversation.
struct flowEnd {
  uint32_t host = 0;
  uint32_t mac = 0;
};

using hostTable = FlatMap<HostKey, host>;

// The report counts distinct flows (per VLAN); traffic is counted per host.
struct flow {
  std::array<flowEnd, 2> ends;  // by the end's place in the flow's key
};

// A unicast source MAC (low 48 bits) together with one VLAN label it used.
struct MACVLANKey : ByteKey<32> {
  static MACVLANKey Of(uint64_t mac, const VLANLabel& label);
};
// (MAC, VLAN label) pairs are bounded like hosts: a capture that moves one
// MAC over ever new tag stacks cannot grow the sets without limit.
inline constexpr size_t kMaxMACVLANs = 100000;

// Two unicast MACs that exchanged an IPv4 frame between two private /24
// networks directly, so that they share one layer-2 segment; bounded like
// the (MAC, VLAN label) pairs.
struct MACPairKey : ByteKey<16> {
  static MACPairKey Of(uint64_t src, uint64_t dst);
};

// A set of distinct IPv4 sources that only needs to answer "how many, up to
// a few": it keeps at most kSmallSetMax of them.
inline constexpr size_t kSmallSetMax = 4;
struct smallIPv4Set {
  std::array<uint32_t, kSmallSetMax> items{};
  size_t n = 0;
  void insert(uint32_t v);
  size_t size() const { return n; }  // saturates at kSmallSetMax
};

// IPv4 source /24 networks, one bit per network.  The 2^24 bits are kept
// in blocks of 4 KiB made when a network of theirs is first seen: a capture
// touches few of them, and 2 MiB of zeros would all be resident.
struct subnetSet {
  static constexpr unsigned kBlockShift = 15;  // networks per block: 2^15 bits
  static constexpr size_t kBlockWords = (size_t(1) << kBlockShift) / 64;
  std::vector<std::unique_ptr<uint64_t[]>> blocks;  // 2^9 once the first network is seen
  size_t n = 0;
  void insert(uint32_t net24);
  size_t size() const { return n; }
  // "10.0.1.0/24" texts in byte order.
  std::set<std::string> Texts() const;
};

// What noteFrame works out from a frame alone, before it looks at any
// table; the thread that decodes ahead works it out there.
struct frameKeys {
  VLANLabel label;
  ProtoName proto = ProtoName::other;
  bool srcSecond = false;  // the frame's source is the flow key's second end
  FlowKey flow;
  uint64_t flowHash = 0;  // FlowKey::Hash of flow
  // What secretIn found: the index of the kind in kSecretKinds, or
  // kNoSecret, and the token as bytes of the frame's payload.  The scan
  // reads up to 400 payload bytes, which the thread that decodes ahead has
  // in its cache.
  static constexpr uint8_t kNoSecret = UINT8_MAX;
  uint8_t secretKind = kNoSecret;
  uint32_t tokenAt = 0, tokenLen = 0;
  static frameKeys Of(const decode::Frame& f);
  static void Into(const decode::Frame& f, frameKeys& out);
};

struct acc {
  explicit acc(Options o);
  acc(const acc&) = delete;
  acc& operator=(const acc&) = delete;
  ~acc();

  redact::Book book;
  Options opts;
  Switches on;

  std::array<uint64_t, size_t(ProtoName::count)> protocols{};
  std::unordered_map<uint16_t, uint64_t> linkTypes;  // link type number to frames
  // Entries of these tables never move and are never removed.
  FlatMap<FlowKey, flow> flows;
  hostTable hosts;
  FlatMap<uint64_t, macSeen, WordHash> macs;  // MAC in the low 48 bits
  FlatSet<MACVLANKey> macVLANPairs;
  // Kept only while the capture may be a LAN whose tags were stripped
  // (mayBeStrippedLAN): a tagged frame makes them of no use.
  FlatSet<MACPairKey> macPeers;
  bool macPeersFull = false;  // a pair was left out of the full table
  subnetSet subnets;
  std::optional<int64_t> cdpVLAN, lldpVLAN;  // l2VLAN "cdp" and "lldp"
  std::vector<VLANLabel> vlanFilter;         // the labels of VLANs that parse as labels
  bool filterOn = false;                     // VLANs was not empty

  uint64_t packets = 0, bytes = 0;
  uint64_t tagged = 0, untagged = 0, priorityTagged = 0;
  uint64_t truncatedPkts = 0, skipped = 0, drops = 0, secrets = 0;
  util::Time first, last;
  uint64_t arpFrames = 0, dhcpFrames = 0;
  bool dhcpRelay = false;
  uint64_t dtpFrames = 0, firstDTP = 0;
  std::vector<uint64_t> doubleTagFrames;
  std::vector<uint64_t> dhcpOffVLAN;
  std::bitset<256> ttls;
  smallIPv4Set publicSrcs, privateSrcs;
  bool wireless = false;
  uint64_t mirrorFrames = 0;  // taken out of ERSPAN mirror sessions
  std::vector<std::string> files;
  bool flowsCapped = false;  // the flow table reached kMaxFlows entries
  bool hostsCapped = false;  // a new host was left out of the full host table
  std::vector<secretHit> secretHits;  // at most kSecretHitsKept per kind
  std::array<uint64_t, kSecretKinds.size()> secretCounts{};  // every hit, per kind
  std::unique_ptr<phase1> phase;
  std::vector<std::string> formatNotes;
  uint32_t snaplen = 0;
  bool tcpTruncated = false, udpTruncated = false;
  // Link types rarely change: the counter of the last one used (references
  // into the map stay valid while it grows).
  uint64_t* linkCount = nullptr;
  uint16_t linkOfCount = 0;
  // Frames come in runs of one conversation and one sender: the entries of
  // the previous frame's flow and host (entries of these tables never move
  // and are never erased).
  FlowKey lastFlowKey;
  uint64_t lastFlowHash = 0;
  flow* lastFlow = nullptr;
  // The flows of recent frames by their key's hash, so that most frames of
  // the conversations that take turns find theirs without a table lookup.
  struct flowSlot {
    FlowKey key;
    uint64_t hash = 0;  // of key
    flow* entry = nullptr;
  };
  static constexpr size_t kFlowSlots = 2048;
  std::unique_ptr<std::array<flowSlot, kFlowSlots>> flowSlots;
  HostKey lastHostKey;
  uint32_t lastHost = 0;  // place plus one in hosts

  // Policy facts read per frame.
  int64_t nativeVLAN = 1;
  std::vector<int64_t> dhcpVLANs;

  // Nothing so far rules out a LAN whose VLAN tags were stripped before
  // capture: no frame carried a tag, none came over radio, no VLAN filter,
  // and the vlan module judges it.
  bool mayBeStrippedLAN() const {
    return on.vlan && tagged == 0 && priorityTagged == 0 && !wireless && !filterOn;
  }

  // One kept record of a file: the run's packet, byte, time, link-type and
  // truncation counters, then noteFrame.
  // keys, when given, are frameKeys::Of(f).
  void noteRecord(const pcapio::Packet& pkt, const decode::Frame& f, const std::string& path,
                  const frameKeys* keys = nullptr);
  // One kept frame (after the VLAN filter): counters, tables, the credential
  // scan, layer-2 control frames, the flow, the module handlers and the host.
  void noteFrame(uint64_t number, util::Time ts, const decode::Frame& f, const std::string& path, uint64_t byteCount,
                 const frameKeys* keys = nullptr);
  // Layer-2 control frames and DHCP (l2control.cpp).
  void noteL2(uint64_t number, const decode::Frame& f);
  void noteDHCP(uint64_t number, const decode::Frame& f);
  // A frame of a unicast MAC from a private IPv4 source in net24.
  void notePrivateSource(macSeen& m, const decode::Frame& f, uint32_t net24);
  // The module handlers, in their fixed order; creates phase on first use.
  void observe(uint64_t number, util::Time ts, const decode::Frame& f);
  bool keeps(const decode::Frame& f) const;  // the VLAN filter

  // Texts of the tables, for the document and the modules' end of run.
  std::map<std::string, uint64_t> protocolCounts() const;
  std::map<std::string, uint64_t> linkTypeCounts() const;
  std::map<std::string, uint64_t> macFrameCounts() const;
  std::map<std::string, std::set<std::string>> macVLANs() const;
  std::map<std::string, int64_t> l2VLAN() const;
  size_t macCount() const { return macs.size(); }
  uint64_t topMACFrames() const;
  size_t ttlCount() const { return ttls.count(); }
};

// The host record as the report shows it.
struct hostView {
  std::string ip, mac, vlan, vendor;
  uint64_t packets = 0, bytes = 0;
};
hostView viewHost(const HostKey& k, const host& h);
// The vendor text of a host's MAC address from the vendor table ("vendor
// unknown" while none is loaded); "" without a MAC.
std::string vendorOf(const util::MACAddr& mac);

}  // namespace tarnwick::analyze
