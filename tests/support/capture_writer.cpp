/*
 * Builds classic pcap and pcapng captures in a growing string, and reads captures back through the
 * product's reader. The pcap writer keeps one byte order for its lifetime, while the pcapng writer
 * takes a new one with each section header, so blocks follow the order of the latest section. The
 * typed pcapng methods assemble a body and pass it to Block, which adds padding and both length
 * fields; Raw bypasses that. Reading gathers records until the end or the first error.
 */
#include "support/capture_writer.hpp"

#include "support/packet_builder.hpp"
#include "util/gzip.hpp"
#include "util/io.hpp"

namespace tarnwick::testing {
namespace {

// Byte i of the value, counted from the least significant, lands at index i, or at size - 1 - i
// for big-endian: 0x0102 in two bytes gives 01 02 big-endian and 02 01 little-endian.
std::string uint(uint64_t v, int size, bool big) {
  std::string s(size, '\0');
  for (int i = 0; i < size; i++) s[big ? size - 1 - i : i] = char((v >> (8 * i)) & 0xff);
  return s;
}

// Rounds the length up to a multiple of four with zero bytes: 5 becomes 8, while 0 and 4 stay.
std::string padded(std::string s) {
  s.resize((s.size() + 3) & ~size_t{3}, '\0');
  return s;
}

// Tags are big-endian even in a little-endian section, unlike the enterprise number that
// packetOptions puts before them.
std::string tags(const std::vector<pcapio::MetaTag>& ts) {
  std::string s;
  for (auto t : ts) s += U16(t.TPID, true) + U16(t.TCI, true);
  return s;
}

}  // namespace

std::string HexString(std::string_view hex) {
  std::vector<uint8_t> bytes = Hex(hex);
  return std::string(bytes.begin(), bytes.end());
}

std::string U16(uint16_t v, bool bigEndian) { return uint(v, 2, bigEndian); }
std::string U32(uint32_t v, bool bigEndian) { return uint(v, 4, bigEndian); }
std::string U64(uint64_t v, bool bigEndian) { return uint(v, 8, bigEndian); }
std::string Gzipped(std::string_view data) { return util::Gzip(data); }
uint64_t Micros(util::Time t) { return uint64_t(t.sec) * 1000000 + uint64_t(t.nsec) / 1000; }
uint64_t Nanos(util::Time t) { return uint64_t(t.sec) * 1000000000 + uint64_t(t.nsec); }

PcapWriter::PcapWriter(PcapOptions o) : o_(o) {
  uint32_t magic = o.modified ? 0xA1B2CD34 : o.nano ? 0xA1B23C4D : 0xA1B2C3D4;
  bool b = o.bigEndian;
  // 24 bytes in all: magic, version 2.4, two zero words for time zone and accuracy, snap length,
  // link type.
  out_ = U32(magic, b) + U16(2, b) + U16(4, b) + U32(0, b) + U32(0, b) + U32(o.snaplen, b) + U32(o.link, b);
}

PcapWriter& PcapWriter::Add(util::Time ts, ByteView data, int64_t origLen) {
  // An nsec of 1500 is written as 1500 with nano and as 1 without it.
  uint32_t frac = o_.nano ? uint32_t(ts.nsec) : uint32_t(ts.nsec / 1000);
  uint32_t cap = uint32_t(data.bytes.size());
  return AddRaw(uint32_t(ts.sec), frac, cap, origLen < 0 ? cap : uint32_t(origLen), data);
}

PcapWriter& PcapWriter::AddRaw(uint32_t sec, uint32_t frac, uint32_t capLen, uint32_t origLen, ByteView data) {
  bool b = o_.bigEndian;
  out_ += U32(sec, b) + U32(frac, b) + U32(capLen, b) + U32(origLen, b);
  if (o_.modified) out_ += std::string(8, '\0');  // interface index, protocol, packet type, padding
  out_ += data.bytes;
  return *this;
}

PcapngWriter::PcapngWriter(bool bigEndian, std::vector<NgOption> shbOptions) { Section(bigEndian, std::move(shbOptions)); }

PcapngWriter& PcapngWriter::Section(bool bigEndian, std::vector<NgOption> options) {
  // Must come before the body is built, because N16, N32 and N64 read big_.
  big_ = bigEndian;
  // Byte-order magic, version 1.0, and a section length of all ones, which means unspecified, so
  // appending blocks needs no change here.
  std::string body = N32(0x1A2B3C4D) + N16(1) + N16(0) + N64(~uint64_t{0});
  if (!options.empty()) body += Options(options);
  // The bytes of this type read the same in both directions, so a reader recognises the block
  // before it knows the section's byte order.
  return Block(0x0A0D0D0A, body);
}

std::string PcapngWriter::Options(const std::vector<NgOption>& opts) const {
  std::string s;
  // The length leaves out the padding: a five-byte value is stored with length 5 and fills eight
  // bytes.
  for (const auto& o : opts) s += N16(o.code) + N16(uint16_t(o.value.size())) + padded(o.value);
  // The end marker is written even for an empty list, so callers that want no options area must
  // not call this.
  return s + N16(0) + N16(0);
}

PcapngWriter& PcapngWriter::Interface(const NgInterface& i) {
  std::vector<NgOption> opts;
  if (!i.name.empty()) opts.push_back({2, i.name});
  // Presence decides, not the value: a tsresol of 0 is still written.
  if (i.tsresol) opts.push_back({9, std::string(1, char(*i.tsresol))});
  opts.insert(opts.end(), i.options.begin(), i.options.end());
  std::string body = N16(i.link) + N16(0) + N32(i.snaplen);
  if (!opts.empty()) body += Options(opts);
  return Block(1, body);
}

std::string PcapngWriter::packetOptions(const NgPacket& p) const {
  std::vector<NgOption> opts;
  if (!p.comment.empty()) opts.push_back({1, p.comment});
  if (!p.vlan.empty()) opts.push_back({2989, N32(p.enterprise) + tags(p.vlan)});
  if (!p.vlan33034.empty()) opts.push_back({33034, tags(p.vlan33034)});
  opts.insert(opts.end(), p.options.begin(), p.options.end());
  return opts.empty() ? std::string() : Options(opts);
}

// Both packet blocks end alike: timestamp, lengths, the padded data, options.
std::string PcapngWriter::packetTail(const NgPacket& p) const {
  uint32_t cap = uint32_t(p.data.bytes.size());
  // The timestamp goes out as two words, high word first in either byte order, so N64 would give a
  // wrong layout in a little-endian section.
  return N32(uint32_t(p.ts >> 32)) + N32(uint32_t(p.ts)) + N32(cap) + N32(p.origLen < 0 ? cap : uint32_t(p.origLen)) +
         padded(std::string(p.data.bytes)) + packetOptions(p);
}

PcapngWriter& PcapngWriter::Enhanced(const NgPacket& p) { return Block(6, N32(p.iface) + packetTail(p)); }

PcapngWriter& PcapngWriter::Obsolete(const NgPacket& p) {
  // The index has only 16 bits here, sharing its word with the drop count; Enhanced gives it all
  // 32.
  return Block(2, N16(uint16_t(p.iface)) + N16(p.drops) + packetTail(p));
}

PcapngWriter& PcapngWriter::Simple(ByteView data, int64_t origLen) {
  uint32_t cap = uint32_t(data.bytes.size());
  // This block type has no timestamp, interface or captured length, only the original length
  // before the data.
  return Block(3, N32(origLen < 0 ? cap : uint32_t(origLen)) + std::string(data.bytes));
}

PcapngWriter& PcapngWriter::Stats(const NgStats& s) {
  // The option length, 4 or 8, follows from the string made here and shows the counter's width;
  // with drops32 the upper 32 bits are cut off.
  auto counter = [&](uint64_t v) { return s.drops32 ? N32(uint32_t(v)) : N64(v); };
  std::vector<NgOption> opts;
  if (s.ifdrop) opts.push_back({5, counter(*s.ifdrop)});
  if (s.osdrop) opts.push_back({7, counter(*s.osdrop)});
  std::string body = N32(s.iface) + N32(uint32_t(s.ts >> 32)) + N32(uint32_t(s.ts));
  if (!opts.empty()) body += Options(opts);
  return Block(5, body);
}

PcapngWriter& PcapngWriter::Block(uint32_t type, ByteView body) {
  std::string b = padded(std::string(body.bytes));
  // Twelve covers the type and both copies of the length: a 5-byte body is padded to 8, and both
  // copies say 20.
  uint32_t len = uint32_t(b.size() + 12);
  out_ += N32(type) + N32(len) + b + N32(len);
  return *this;
}

PcapngWriter& PcapngWriter::Raw(ByteView bytes) {
  out_ += bytes.bytes;
  return *this;
}

std::vector<ReadRecord> CaptureRead::Packets() const {
  std::vector<ReadRecord> out;
  for (const auto& r : records)
    if (!r.packet.Stats) out.push_back(r);
  return out;
}

CaptureRead ReadCapture(std::string_view bytes, std::string_view name) {
  CaptureRead res;
  auto stream = util::MemoryStream(std::string(bytes));
  auto rd = pcapio::Reader::Open(name, *stream);
  if (!rd) {
    // Without a reader there is nothing more to ask, so the other fields keep their defaults.
    res.error = rd.error();
    return res;
  }
  res.opened = true;
  pcapio::Packet p;
  for (;;) {
    auto more = (*rd)->Next(p);
    if (!more) {
      // Records read before the error are kept, and the summary fields below are still filled.
      res.error = more.error();
      break;
    }
    if (!*more) break;
    // The bytes are copied before Data and hold are cleared, so the record does not depend on
    // storage the reader may reuse.
    ReadRecord rec{p, std::string(reinterpret_cast<const char*>(p.Data.data()), p.Data.size())};
    rec.packet.Data = {};
    rec.packet.hold.reset();
    res.records.push_back(std::move(rec));
  }
  res.describe = (*rd)->Describe();
  res.format = (*rd)->Format();
  res.snaplen = (*rd)->Snaplen();
  res.pos = (*rd)->Pos();
  // A close error is stored only if reading gave none; the first failure wins.
  if (auto c = (*rd)->Close(); !c && !res.error) res.error = c.error();
  return res;
}

}  // namespace tarnwick::testing
