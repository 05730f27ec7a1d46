#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/io.hpp"
#include "util/time.hpp"

namespace tarnwick::pcapio {

// One VLAN tag that the capturing system removed from the frame and recorded
// beside it.
struct MetaTag {
  uint16_t TPID = 0;
  uint16_t TCI = 0;
};

// Error kinds of format refusals (Error::kind).
inline constexpr std::string_view kKindUnknown = "unknown";
inline constexpr std::string_view kKindETL = "etl";
inline constexpr std::string_view kKindZstd = "zstd";
inline constexpr std::string_view kKindLZ4 = "lz4";
inline constexpr std::string_view kKindNetmon = "netmon";
inline constexpr std::string_view kKindSnoop = "snoop";
// A record or block that the file ends inside.
inline constexpr std::string_view kKindTruncated = "truncated";

inline constexpr std::string_view kTruncated = "capture file is truncated";
inline constexpr std::string_view kNotCapture = "not a capture file Tarnwick can read";

// One record: a packet, or an interface statistics record (Stats).
// Data views reader-owned memory: valid until the next call of Next for
// classic pcap; for pcapng, `hold` keeps the block body alive for as long as
// a copy of the Packet (or of hold) exists.
struct Packet {
  uint64_t Number = 0;
  util::Time TS;
  int64_t CapLen = 0;
  int64_t OrigLen = 0;
  uint16_t Link = 0;
  int64_t Iface = 0;
  std::string IfName;
  std::span<const uint8_t> Data;
  std::string Comment;
  std::vector<MetaTag> Meta;
  uint64_t Drops = 0;
  bool Stats = false;
  int64_t Offset = 0;
  std::shared_ptr<std::vector<uint8_t>> hold;
};

// The input warning of a capture whose reading ended with err after some
// packets: "PATH: capture file is truncated" when the file ends inside a
// record, else "PATH: reading stopped after N packets: REASON".
std::string StopWarning(std::string_view path, uint64_t packets, const Error& err);

class Reader {
 public:
  // Sniffs the format and reads a classic file header.  The stream is
  // borrowed: it must outlive the reader and is closed by the caller.
  static Result<std::unique_ptr<Reader>> Open(std::string_view name, util::ReadCloser& stream);

  virtual ~Reader() = default;
  // Fills p with the next record and returns true; returns false at a clean
  // end of the capture.  p is reused between calls so that reading does not
  // allocate per packet.
  virtual Result<bool> Next(Packet& p) = 0;
  // "pcapng mixed", "pcap little-endian, microsecond", ...
  virtual std::string Describe() const = 0;
  virtual std::string Format() const = 0;  // "pcap" or "pcapng"
  virtual int64_t Snaplen() const = 0;     // classic snapshot length; 0 for pcapng
  // Bytes consumed from the (decompressed) stream so far.
  virtual int64_t Pos() const = 0;
  // Closes the decompressor, if any.
  virtual Result<void> Close() = 0;
};

}  // namespace tarnwick::pcapio
