#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pcapio/reader.hpp"
#include "util/addr.hpp"
#include "util/crypto.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace tarnwick::decode {
struct Frame;
}

namespace tarnwick::index {

// Sidecar layout: a fixed header, fixed-size records (so that record k is
// found by position) and a SHA-256 trailer over header and records.
inline constexpr std::string_view kMagic{"TWIDX2\n", 7};
inline constexpr size_t kHeaderSize = 120;
inline constexpr size_t kTrailerSize = 32;
inline constexpr size_t kRecSize4 = 40;  // every address in the capture is IPv4
inline constexpr size_t kRecSize6 = 64;  // the capture has an IPv6 address
inline constexpr size_t kFingerprintSpan = 4096;
inline constexpr std::string_view kIndexSuffix = ".twidx";

inline constexpr std::string_view kErrMagic = "index magic";
inline constexpr std::string_view kErrRecordSize = "index record size";
inline constexpr std::string_view kErrStale = "index does not match the capture";
inline constexpr std::string_view kErrChecksum = "index record checksum";
inline constexpr std::string_view kErrRecord = "index record";
inline constexpr std::string_view kErrFileSize = "index size does not match its header";
inline constexpr std::string_view kErrTooMany = "capture has too many packets for an index";

// One indexed packet.
struct Rec {
  uint32_t Number = 0;
  int64_t Offset = 0;
  util::Time TS;
  std::string Src;  // empty when the frame has no address
  std::string Dst;
  uint16_t Sport = 0;
  uint16_t Dport = 0;
  uint8_t Proto = 0;

  friend bool operator==(const Rec&, const Rec&) = default;
};

struct Header {
  // Reading the capture stopped at damage after the records (byte 7, else
  // zero): a search that reaches the last record reads the capture instead,
  // so that it ends where a scan ends and says why.
  bool Stopped = false;
  uint16_t RecSize = 0;
  uint32_t Count = 0;
  int64_t CaptureSize = 0;
  util::Digest Full{};
  util::Digest Head{};
  util::Digest Tail{};
};

std::array<uint8_t, kHeaderSize> encodeHeader(const Header& h);
// Checks the magic and the record size.
Result<Header> decodeHeader(std::span<const uint8_t> b);

// Builds the index of a capture; returns the number of records written.  The
// index file is replaced only by a complete index, written first to a new
// temporary file beside it ("<index>.tmp-<pid>-<random>", created
// exclusively); temporary files of earlier builds of the same index whose
// process is gone are removed first.  Errors writing the index name its
// path.
// warning, when given, receives the input warning of a capture whose
// reading stopped at damage after its first packet (empty otherwise).
Result<uint64_t> BuildStream(const std::string& capturePath, const std::string& indexPath,
                             std::string* warning = nullptr);

// The error kind of a failure to write the index (not to read the capture).
inline constexpr std::string_view kKindIndexWrite = "index write";

struct Written {
  uint64_t count = 0;
  bool v6 = false;  // some record has an IPv6 address
  std::optional<Error> stopped;  // what ended reading after the first packet
};
// Writes an index with the given record size to indexPath, which must not
// exist yet.
// With stopAtV6, a 40-byte pass gives up at the first IPv6 packet: the index
// has to be rewritten with wide records anyway.
Result<Written> writeStream(const std::string& capturePath, const std::string& indexPath, size_t recSize,
                            bool stopAtV6 = false);

// The record of one packet, decoded without tunnel decapsulation, and whether
// one of its addresses is IPv6 (not IPv4-mapped).  The frame and record are
// the caller's, so that a scan does not allocate per packet.
bool recOfInto(const pcapio::Packet& p, decode::Frame& scratch, Rec& out);

// Record bytes into out (at least recSize long).  v6 forces family 6 in a
// 64-byte record.
void encodeRec(size_t recSize, const Rec& r, bool v6, std::span<uint8_t> out);
// false when the record is short or fails its checksum.
bool decodeRec(std::span<const uint8_t> b, Rec& out);
// Writes an address (4- or 16-byte field); zeros when it does not fit or
// does not parse.
void putRaw(std::span<uint8_t> dst, std::string_view addr);
// Reads a 4-byte (family 4) or 16-byte (family 6) address.  An all-zero
// address (0.0.0.0 or ::) reads back as none: it is stored like a missing one.
std::string getRaw(std::span<const uint8_t> b, int family);
bool is6(std::string_view addr);

// Nanoseconds since the epoch, saturated to what the record can hold.
int64_t timeNanos(const util::Time& t);
util::Time timeFromNanos(int64_t ns);

struct Fingerprint {
  bool match = false;
  int64_t read = 0;  // capture bytes read for the check
};
// Whether an index with these recorded values still belongs to the capture:
// same size, same first and last 4096 bytes.  Reads at most 8 KiB.
Result<Fingerprint> fingerprintsMatch(const std::string& capturePath, int64_t size, const util::Digest& head,
                                      const util::Digest& tail);

// One search.
struct Query {
  uint32_t Packet = 0;  // 0: any
  util::Time From;      // zero: no lower bound
  util::Time To;        // zero: no upper bound
  std::string IP;
  uint16_t Port = 0;
  uint8_t Proto = 0;
  std::string Flow;  // "A:port-B:port", either direction
  int64_t Limit = 0;  // below 1: 100
  // An address prefix that Src or Dst must fall in (NetBits -1: none).  An
  // IPv4 prefix is held in its IPv4-mapped form, so it also covers mapped
  // addresses.
  util::IPAddr Net;
  int NetBits = -1;
  // Go on past Limit to count every match (Trace::matched); only the first
  // Limit are kept.
  bool CountAll = false;

  int64_t limit() const { return Limit < 1 ? 100 : Limit; }
};

bool Match(const Rec& r, const Query& q);

// What a search read, for checking that lookups stay cheap.
struct Trace {
  int64_t captureBytes = 0;
  int64_t indexBytes = 0;
  uint64_t recordsRead = 0;
  // The index search came to the end of an index marked Stopped, where a
  // scan of the capture would meet the damage.
  bool reachedDamage = false;
  uint64_t matched = 0;  // every match seen, kept or not
};

// Matching records from the index; an error when the index cannot be used.
// partial, when given, receives the matches found before a damaged record.
Result<std::vector<Rec>> FindIndexed(const std::string& indexPath, const std::string& capturePath, const Query& q,
                                     std::vector<Rec>* partial = nullptr, Trace* trace = nullptr);
// Matching records by reading the capture itself.  A read error on the
// first packet is returned; a later one ends the scan there, as it ends an
// index build, with its input warning added to warnings when given.
Result<std::vector<Rec>> ScanStats(const std::string& capturePath, const Query& q, Trace* trace = nullptr,
                                   std::vector<std::string>* warnings = nullptr);
// The records of a capture that match q: from its index (capture path plus
// ".twidx") when that still belongs to the capture, else by scanning the
// capture, or, with buildIndex, from a freshly built index.  The answer and
// the warnings are the same either way; with buildIndex, an index that
// cannot be written (a read-only folder, a folder in its place) adds a
// warning and the capture is scanned.
//
// matched, when given, receives the number of matches seen (with
// Query::CountAll, all of them).
Result<std::vector<Rec>> findRecs(const std::string& capturePath, bool buildIndex, const Query& q,
                                  std::vector<std::string>* warnings = nullptr, uint64_t* matched = nullptr);

// A --ip value: any spelling of an address, or a prefix "A/bits"; false when
// the text is neither.  An address sets q.IP to its standard text, a prefix
// sets q.Net and q.NetBits.
bool ParseIPQuery(std::string_view text, Query& q);
// A --flow value "A:port-B:port"; IPv6 addresses may stand in brackets
// ("[2001:db8::1]:443"), and an address may be missing (":0").  Sets q.Flow
// to the form records are compared with; false when the text is no flow.
bool ParseFlowQuery(std::string_view text, Query& q);
// "ADDR:PORT", with the address in brackets when it is IPv6.
std::string HostPortText(std::string_view addr, uint16_t port);

// An indented JSON array (null without records) or one compact object per
// line; both end with a line feed.
std::string JSON(std::span<const Rec> recs, bool ndjson);
// One record as a JSON object.
std::string recJSON(const Rec& r, bool indent);

}  // namespace tarnwick::index
