#pragma once

// Builders for capture files in memory (classic pcap and pcapng), and a
// reader helper that collects every record of a capture.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pcapio/reader.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

// The option records below are meant to be filled with designated
// initializers naming only what a test cares about; g++ 12 warns about every
// member left out even though each has a default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tarnwick::testing {

// Bytes given as text or as a byte buffer; it only views them.
struct ByteView {
  std::string_view bytes;
  ByteView() = default;
  ByteView(std::string_view s) : bytes(s) {}
  ByteView(const std::string& s) : bytes(s) {}
  ByteView(const char* s) : bytes(s) {}
  ByteView(std::span<const uint8_t> b) : bytes(reinterpret_cast<const char*>(b.data()), b.size()) {}
  ByteView(const std::vector<uint8_t>& b) : ByteView(std::span<const uint8_t>(b)) {}
};

// "0a0b ff" -> the bytes 0A 0B FF as a string; blanks, newlines and ':' are ignored.
std::string HexString(std::string_view hex);
// Numbers in the chosen byte order.
std::string U16(uint16_t v, bool bigEndian);
std::string U32(uint32_t v, bool bigEndian);
std::string U64(uint64_t v, bool bigEndian);
// A gzip member of data (level 9).
std::string Gzipped(std::string_view data);
// Timestamp counts for pcapng in microseconds (the default resolution) and nanoseconds.
uint64_t Micros(util::Time t);
uint64_t Nanos(util::Time t);

struct PcapOptions {
  bool bigEndian = false;
  bool nano = false;
  bool modified = false;  // magic A1B2CD34 and 24-byte record headers
  uint32_t link = 1;
  uint32_t snaplen = 262144;
};

// Classic pcap:
//   PcapWriter w({.nano = true});
//   w.Add(util::Time::Unix(1700000000, 5), frame);
//   std::string file = w.Bytes();
class PcapWriter {
 public:
  explicit PcapWriter(PcapOptions o = {});
  // One record; origLen < 0 means the captured length.
  PcapWriter& Add(util::Time ts, ByteView data, int64_t origLen = -1);
  // A record header with lengths chosen freely, then data as given (which
  // need not match capLen).
  PcapWriter& AddRaw(uint32_t sec, uint32_t frac, uint32_t capLen, uint32_t origLen, ByteView data = {});
  const std::string& Bytes() const { return out_; }

 private:
  PcapOptions o_;
  std::string out_;
};

struct NgOption {
  uint16_t code = 0;
  std::string value;
};

struct NgInterface {
  uint16_t link = 1;
  std::string name;                // if_name, when not empty
  std::optional<uint8_t> tsresol;  // if_tsresol
  uint32_t snaplen = 0;
  std::vector<NgOption> options;  // written after the ones above
};

// An Enhanced Packet Block, or an obsolete Packet Block.
struct NgPacket {
  uint32_t iface = 0;
  uint64_t ts = 0;  // count in the interface's resolution (microseconds by default)
  ByteView data;
  int64_t origLen = -1;  // < 0: the captured length
  std::string comment;   // option 1, when not empty
  std::vector<pcapio::MetaTag> vlan;       // option 2989 behind the enterprise number, when not empty
  std::vector<pcapio::MetaTag> vlan33034;  // option 33034, when not empty
  uint32_t enterprise = 32473;
  std::vector<NgOption> options;  // written after the ones above
  uint16_t drops = 0;             // obsolete Packet Block only
};

struct NgStats {
  uint32_t iface = 0;
  uint64_t ts = 0;
  std::optional<uint64_t> ifdrop;  // option 5
  std::optional<uint64_t> osdrop;  // option 7
  bool drops32 = false;            // write the counters as 4-byte values
};

// pcapng; a section header is written at construction:
//   PcapngWriter w;
//   w.Interface({.name = "eth0", .tsresol = 9});
//   w.Enhanced({.ts = 1700000000123456789, .data = frame, .comment = "hi"});
//   w.Section(true).Interface();  // a big-endian section with its own interfaces
class PcapngWriter {
 public:
  explicit PcapngWriter(bool bigEndian = false, std::vector<NgOption> shbOptions = {});
  PcapngWriter& Section(bool bigEndian, std::vector<NgOption> options = {});
  PcapngWriter& Interface(const NgInterface& i = {});
  PcapngWriter& Enhanced(const NgPacket& p);
  PcapngWriter& Obsolete(const NgPacket& p);
  PcapngWriter& Simple(ByteView data, int64_t origLen = -1);
  PcapngWriter& Stats(const NgStats& s);
  // A block of any type with correct lengths; the body is padded to four bytes.
  PcapngWriter& Block(uint32_t type, ByteView body);
  // Bytes appended as they are (broken blocks).
  PcapngWriter& Raw(ByteView bytes);

  // Numbers and options in the current section's byte order, for hand-made blocks.
  std::string N16(uint16_t v) const { return U16(v, big_); }
  std::string N32(uint32_t v) const { return U32(v, big_); }
  std::string N64(uint64_t v) const { return U64(v, big_); }
  // Options area with end-of-options.
  std::string Options(const std::vector<NgOption>& opts) const;

  const std::string& Bytes() const { return out_; }

 private:
  std::string packetOptions(const NgPacket& p) const;
  std::string packetTail(const NgPacket& p) const;
  bool big_ = false;
  std::string out_;
};

// Everything a reader gives for a capture held in memory.
struct ReadRecord {
  pcapio::Packet packet;  // Data and hold emptied; the bytes are in data
  std::string data;
};
struct CaptureRead {
  bool opened = false;
  std::optional<Error> error;  // from Open or Next
  std::vector<ReadRecord> records;
  std::string describe, format;
  int64_t snaplen = 0;
  int64_t pos = 0;
  // Records without the statistics records.
  std::vector<ReadRecord> Packets() const;
  std::string ErrorText() const { return error ? error->message : std::string(); }
};
CaptureRead ReadCapture(std::string_view bytes, std::string_view name = "capture.pcap");

}  // namespace tarnwick::testing
