#include "pcapio/reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "pcapio/buffered.hpp"
#include "util/gzip.hpp"

namespace tarnwick::pcapio {
namespace {

constexpr size_t kReadBuffer = 262144;
constexpr uint32_t kMaxPacket = 1048576;
constexpr uint32_t kMaxOrigLen = 268435456;
constexpr uint32_t kMaxBlock = 67108864;
// Every level costs a read buffer and a decompressor; real files nest once
// or twice, a crafted one could nest thousands of times.
constexpr int kMaxGzipDepth = 16;

constexpr std::string_view kTooLarge = "capture packet is larger than 1 MiB; the file looks corrupt";
constexpr std::string_view kLengthCorrupt = "capture length is corrupt";
constexpr std::string_view kBlockLength = "pcapng block length is corrupt";
constexpr std::string_view kSectionCorrupt = "pcapng section header is corrupt";
constexpr std::string_view kBadByteOrder = "pcapng byte-order magic is not valid";
constexpr std::string_view kEPBShort = "pcapng enhanced packet block is short";
constexpr std::string_view kSPBShort = "pcapng simple packet block is short";
constexpr std::string_view kPBShort = "pcapng packet block is short";
constexpr std::string_view kPBCorrupt = "pcapng packet block is corrupt";

constexpr std::string_view kETLText =
    "this is a Windows pktmon ETL file. Convert it with: pktmon etl2pcap <file>.etl --out <file>.pcapng";
constexpr std::string_view kZstdText =
    "this capture is zstd-compressed; decompress it (zstd -d) and analyze the pcap or pcapng. A native zstd "
    "reader is not in this build.";
constexpr std::string_view kLZ4Text =
    "this capture is lz4-compressed; decompress it (lz4 -d) and analyze the pcap or pcapng. A native lz4 "
    "reader is not in this build.";
constexpr std::string_view kNetmonText =
    "this is a Microsoft Network Monitor file. Convert it with: editcap -F pcapng <in> <out.pcapng>";
constexpr std::string_view kSnoopText =
    "this is a Solaris snoop file. Convert it with: editcap -F pcapng <in> <out.pcapng>";

// The stream ended before a read took anything: the clean end of a capture
// when it happens between records.
constexpr std::string_view kEOF = "EOF";

enum class Order { little, big };

uint16_t get16(const uint8_t* p, Order o) {
  return o == Order::big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
uint32_t get32(const uint8_t* p, Order o) {
  return o == Order::big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint64_t get64(const uint8_t* p, Order o) {
  uint64_t a = get32(p, o), b = get32(p + 4, o);
  return o == Order::big ? a << 32 | b : b << 32 | a;
}

size_t pad4(size_t n) { return (n + 3) & ~size_t{3}; }

std::string_view orderName(Order o) { return o == Order::big ? "big-endian" : "little-endian"; }

std::unexpected<Error> refuse(std::string_view kind, std::string_view msg) {
  return std::unexpected<Error>(Error(std::string(msg), std::string(kind)));
}
std::unexpected<Error> fail(std::string_view msg) { return Fail(std::string(msg)); }

bool isEnd(const Error& e) { return e.message == kEOF || e.message == util::kUnexpectedEOF; }
// An incomplete record or block: whatever way the stream ended, say so.
Error truncate(const Error& e) { return isEnd(e) ? Error(std::string(kTruncated)) : e; }

bool contains(std::span<const uint8_t> hay, std::string_view needle) {
  std::string_view h(reinterpret_cast<const char*>(hay.data()), hay.size());
  return h.find(needle) != std::string_view::npos;
}

bool isETL(std::string_view name, std::span<const uint8_t> head) {
  return name.ends_with(".etl") || name.ends_with(".ETL") || contains(head, "PktMon") ||
         contains(head, std::string_view("\0E\0T\0L", 6));
}

bool startsWith(std::span<const uint8_t> b, std::initializer_list<uint8_t> magic) {
  return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
}

// Walks an options area: code and length in section order, values padded to
// four bytes.  A value that does not fit ends the list.
template <typename F>
void parseOptions(std::span<const uint8_t> area, Order o, F&& each) {
  size_t i = 0;
  while (area.size() - i >= 4) {
    uint16_t code = get16(area.data() + i, o);
    uint16_t len = get16(area.data() + i + 2, o);
    if (code == 0 || len > area.size() - i - 4) return;
    each(code, area.subspan(i + 4, len));
    size_t next = i + 4 + pad4(len);
    if (next > area.size()) return;
    i = next;
  }
}

std::string_view cString(std::span<const uint8_t> v) {
  std::string_view s(reinterpret_cast<const char*>(v.data()), v.size());
  return s.substr(0, s.find('\0'));
}

// t / 10^k without overflow: every 64-bit t is below 10^20.
uint64_t divPow10(uint64_t t, unsigned k) {
  if (k >= 20) return 0;
  uint64_t p = 1;
  while (k--) p *= 10;
  return t / p;
}

// A pcapng timestamp count in the interface's resolution.  The arithmetic is
// done in 128 bits so that no resolution can overflow; seconds beyond what an
// instant holds are clamped.
util::Time ngTime(uint64_t t, uint8_t r) {
  constexpr uint64_t kNano = 1000000000;
  if (r == 0) r = 6;
  uint64_t sec, ns;
  if (r & 0x80) {
    unsigned e = std::min(r & 0x7fu, 63u);
    sec = t >> e;
    uint64_t frac = t & ((uint64_t{1} << e) - 1);
    ns = static_cast<uint64_t>((static_cast<unsigned __int128>(frac) * kNano) >> e);
  } else if (r >= 10) {
    sec = divPow10(t, r);
    ns = divPow10(t, r - 9) % kNano;
  } else {
    uint64_t scale = 1;
    for (unsigned i = r; i < 9; i++) scale *= 10;
    auto u = static_cast<unsigned __int128>(t) * scale;
    sec = static_cast<uint64_t>(u / kNano);
    ns = static_cast<uint64_t>(u % kNano);
  }
  sec = std::min<uint64_t>(sec, std::numeric_limits<int64_t>::max());
  return util::Time::Unix(static_cast<int64_t>(sec), static_cast<int64_t>(ns));
}

struct iface {
  uint16_t link = 1;
  std::string name;
  uint8_t resol = 6;
};

class captureReader final : public Reader {
 public:
  ~captureReader() override {
    // Each stream reads from the one created before it: drop the newest first.
    own_.reset();
    while (!owned_.empty()) owned_.pop_back();
  }

  static Result<std::unique_ptr<captureReader>> open(std::string_view name, util::ReadCloser& stream, int depth);

  Result<bool> Next(Packet& p) override { return ng_ ? nextNG(p) : nextClassic(p); }

  std::string Describe() const override {
    if (ng_) {
      if (ngBig_ && ngLittle_) return "pcapng mixed";
      return ngBig_ ? "pcapng big-endian" : "pcapng little-endian";
    }
    std::string d = "pcap " + std::string(orderName(order_));
    if (modified_) return d + ", modified";
    return d + (nano_ ? ", nanosecond" : ", microsecond");
  }
  std::string Format() const override { return ng_ ? "pcapng" : "pcap"; }
  int64_t Snaplen() const override { return ng_ ? 0 : int64_t(snaplen_); }
  int64_t Pos() const override { return pos_; }

  Result<void> Close() override {
    Result<void> first;
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it)
      if (auto r = (*it)->Close(); !r && first) first = r;
    return first;
  }

 private:
  Result<void> readFull(std::span<uint8_t> dst);
  Result<std::span<const uint8_t>> take(int64_t n);
  Result<void> skip(size_t n);
  Result<void> readClassicHeader();
  Result<bool> nextClassic(Packet& p);
  Result<bool> nextNG(Packet& p);
  Result<void> readSHB(const uint8_t lengthBytes[4]);
  const iface* setInterface(Packet& p, uint32_t index) const;
  void finishPacket(Packet& p, int64_t offset, uint32_t index, uint64_t ts, uint32_t capLen, uint32_t origLen,
                    std::span<const uint8_t> data, std::span<const uint8_t> options);

  // Streams of the gzip layers below this reader, outermost first.
  std::vector<std::unique_ptr<util::ReadCloser>> owned_;
  std::unique_ptr<BufferedStream> own_;  // our read buffer, unless the caller's was big enough
  BufferedStream* r_ = nullptr;

  bool ng_ = false;  // pcapng, else classic pcap
  Order order_ = Order::little;
  bool nano_ = false;
  bool modified_ = false;
  uint32_t link_ = 0;
  uint32_t snaplen_ = 0;
  int64_t pos_ = 0;
  std::vector<uint8_t> buf_;  // scratch for reads larger than the read buffer
  std::vector<iface> ifaces_;
  uint64_t count_ = 0;
  std::optional<Order> ngOrder_;
  bool ngLittle_ = false;
  bool ngBig_ = false;
};

Result<std::unique_ptr<captureReader>> captureReader::open(std::string_view name, util::ReadCloser& stream,
                                                           int depth) {
  auto rd = std::make_unique<captureReader>();
  auto* buffered = dynamic_cast<BufferedStream*>(&stream);
  if (buffered && buffered->Capacity() >= kReadBuffer) {
    rd->r_ = buffered;
  } else {
    rd->own_ = std::make_unique<BufferedStream>(stream, kReadBuffer);
    rd->r_ = rd->own_.get();
  }

  auto peeked = rd->r_->Peek(8);
  if (!peeked) {
    if (peeked.error().message == util::kUnexpectedEOF) return refuse(kKindUnknown, kNotCapture);
    return Fail(peeked.error());
  }
  auto head = *peeked;
  if (head.empty()) return refuse(kKindUnknown, kNotCapture);
  if (isETL(name, head)) return refuse(kKindETL, kETLText);
  if (head.size() < 4) return refuse(kKindUnknown, kNotCapture);

  if (startsWith(head, {0x1f, 0x8b})) {
    if (depth >= kMaxGzipDepth) return refuse(kKindUnknown, kNotCapture);
    auto gz = util::GzipReader(*rd->r_);
    if (!gz) return Fail(Error::Wrap("gzip capture: ", gz.error()));
    auto inner = open(name, **gz, depth + 1);
    if (!inner) {
      (void)(*gz)->Close();
      return inner;
    }
    auto& in = **inner;
    in.owned_.insert(in.owned_.begin(), std::move(*gz));
    if (rd->own_) in.owned_.insert(in.owned_.begin(), std::move(rd->own_));
    return inner;
  }
  if (startsWith(head, {0x28, 0xb5, 0x2f, 0xfd})) return refuse(kKindZstd, kZstdText);
  if (startsWith(head, {0x04, 0x22, 0x4d, 0x18})) return refuse(kKindLZ4, kLZ4Text);
  if (startsWith(head, {'G', 'M', 'B', 'U'})) return refuse(kKindNetmon, kNetmonText);
  if (startsWith(head, {'s', 'n', 'o', 'o', 'p', 0, 0, 0})) return refuse(kKindSnoop, kSnoopText);
  if (startsWith(head, {0x0a, 0x0d, 0x0d, 0x0a})) {
    rd->ng_ = true;
    return rd;
  }

  // Classic: the magic in big-endian order first, then little-endian.
  bool known = false;
  for (Order o : {Order::big, Order::little}) {
    uint32_t magic = get32(head.data(), o);
    if (magic == 0xA1B23C4D || magic == 0xA1B2C3D4 || magic == 0xA1B2CD34) {
      rd->order_ = o;
      rd->nano_ = magic == 0xA1B23C4D;
      rd->modified_ = magic == 0xA1B2CD34;
      known = true;
      break;
    }
  }
  if (!known) return refuse(kKindUnknown, kNotCapture);
  if (auto h = rd->readClassicHeader(); !h) return Fail(h.error());
  return rd;
}

Result<void> captureReader::readFull(std::span<uint8_t> dst) {
  size_t got = 0;
  while (got < dst.size()) {
    auto n = r_->Read(dst.subspan(got));
    if (!n) {
      pos_ += int64_t(got);
      return Fail(n.error());
    }
    if (*n == 0) break;
    got += *n;
  }
  pos_ += int64_t(got);
  if (got == dst.size()) return {};
  return fail(got == 0 ? kEOF : util::kUnexpectedEOF);
}

// Exactly n bytes.  A record that fits the read buffer is viewed in place;
// anything larger goes through the scratch buffer.  Either view is valid
// until the next read.
Result<std::span<const uint8_t>> captureReader::take(int64_t n) {
  if (n < 0) return fail(kLengthCorrupt);
  size_t want = static_cast<size_t>(n);
  if (want <= r_->Capacity()) {
    auto v = r_->Peek(want);
    if (!v) return Fail(v.error());
    r_->Discard(v->size());
    pos_ += int64_t(v->size());
    if (v->size() == want) return *v;
    return fail(v->empty() ? kEOF : util::kUnexpectedEOF);
  }
  if (buf_.size() < want) buf_.resize(want);
  if (auto r = readFull(std::span(buf_.data(), want)); !r) return Fail(r.error());
  return std::span<const uint8_t>(buf_.data(), want);
}

Result<void> captureReader::skip(size_t n) {
  while (n > 0) {
    auto v = r_->Peek(std::min(n, r_->Capacity()));
    if (!v) return Fail(v.error());
    if (v->empty()) return fail(util::kUnexpectedEOF);
    r_->Discard(v->size());
    pos_ += int64_t(v->size());
    n -= v->size();
  }
  return {};
}

Result<void> captureReader::readClassicHeader() {
  auto h = take(24);
  if (!h) return Fail(truncate(h.error()));
  snaplen_ = get32(h->data() + 16, order_);
  link_ = get32(h->data() + 20, order_);
  return {};
}

Result<bool> captureReader::nextClassic(Packet& p) {
  const int64_t offset = pos_;
  auto h = take(modified_ ? 24 : 16);
  if (!h) {
    if (h.error().message == kEOF) return false;
    return Fail(truncate(h.error()));
  }
  const uint8_t* b = h->data();
  uint32_t sec = get32(b, order_), frac = get32(b + 4, order_);
  uint32_t capLen = get32(b + 8, order_), origLen = get32(b + 12, order_);
  if (capLen > kMaxPacket || origLen > kMaxOrigLen) return fail(kTooLarge);
  auto data = take(capLen);
  if (!data) return Fail(truncate(data.error()));

  p.Number = ++count_;
  p.TS = util::Time::Unix(sec, nano_ ? int64_t(frac) : int64_t(frac) * 1000);
  p.CapLen = capLen;
  p.OrigLen = origLen;
  p.Link = uint16_t(link_);
  p.Iface = 0;
  p.IfName.clear();
  p.Data = *data;
  p.Comment.clear();
  p.Meta.clear();
  p.Drops = 0;
  p.Stats = false;
  p.Offset = offset;
  return true;
}

Result<void> captureReader::readSHB(const uint8_t lengthBytes[4]) {
  auto bom = take(4);
  if (!bom) return Fail(truncate(bom.error()));
  Order o;
  if (startsWith(*bom, {0x1a, 0x2b, 0x3c, 0x4d}))
    o = Order::big;
  else if (startsWith(*bom, {0x4d, 0x3c, 0x2b, 0x1a}))
    o = Order::little;
  else
    return fail(kBadByteOrder);
  uint32_t len = get32(lengthBytes, o);
  if (len < 28 || len > kMaxBlock) return fail(kSectionCorrupt);
  if (auto s = skip(len - 12); !s) return Fail(truncate(s.error()));

  ngOrder_ = o;
  order_ = o;
  (o == Order::big ? ngBig_ : ngLittle_) = true;
  ifaces_.clear();  // interface numbers count from 0 again in every section
  return {};
}

// The packet's own copy of the block: reuse the one from the previous call
// unless somebody kept it.
std::vector<uint8_t>& holdBuffer(Packet& p) {
  if (!p.hold || p.hold.use_count() != 1) p.hold = std::make_shared<std::vector<uint8_t>>();
  return *p.hold;
}

Result<bool> captureReader::nextNG(Packet& p) {
  for (;;) {
    const int64_t offset = pos_;
    auto h = take(8);
    if (!h) {
      if (h.error().message == kEOF) return false;
      return Fail(truncate(h.error()));
    }
    uint8_t head[8];
    std::memcpy(head, h->data(), 8);
    if (startsWith(std::span<const uint8_t>(head, 4), {0x0a, 0x0d, 0x0d, 0x0a})) {
      if (auto s = readSHB(head + 4); !s) return Fail(s.error());
      continue;
    }
    if (!ngOrder_) return refuse(kKindUnknown, kNotCapture);
    const Order o = *ngOrder_;
    const uint32_t type = get32(head, o), len = get32(head + 4, o);
    if (len < 12 || len > kMaxBlock) return fail(kBlockLength);
    const size_t rest = len - 8, bodyLen = len - 12;

    if (type == 6 || type == 3 || type == 2) {
      auto& hold = holdBuffer(p);
      hold.resize(rest);
      if (auto r = readFull(hold); !r) return Fail(truncate(r.error()));
      std::span<const uint8_t> body(hold.data(), bodyLen);
      const uint8_t* b = body.data();

      if (type == 3) {
        if (bodyLen < 4) return fail(kSPBShort);
        uint32_t origLen = get32(b, o);
        uint32_t capLen = uint32_t(std::min<uint64_t>(origLen, bodyLen - 4));
        if (capLen > kMaxPacket) return fail(kTooLarge);
        finishPacket(p, offset, 0, 0, capLen, origLen, body.subspan(4, capLen), {});
        return true;
      }
      if (bodyLen < 20) return fail(type == 6 ? kEPBShort : kPBShort);
      uint32_t index = type == 6 ? get32(b, o) : get16(b, o);
      uint64_t ts = uint64_t(get32(b + 4, o)) << 32 | get32(b + 8, o);
      uint32_t capLen = get32(b + 12, o), origLen = get32(b + 16, o);
      if (type == 6) {
        if (capLen > kMaxPacket) return fail(kTooLarge);
        if (bodyLen < 20 + size_t(capLen)) return fail(kTruncated);
      } else if (capLen > kMaxPacket || bodyLen < 20 + size_t(capLen)) {
        return fail(kPBCorrupt);
      }
      size_t optStart = 20 + pad4(capLen);
      auto options = optStart <= bodyLen ? body.subspan(optStart) : std::span<const uint8_t>();
      finishPacket(p, offset, index, ts, capLen, origLen, body.subspan(20, capLen), options);
      return true;
    }

    if (type != 1 && type != 5) {
      if (auto s = skip(rest); !s) return Fail(truncate(s.error()));
      continue;
    }
    auto blk = take(int64_t(rest));
    if (!blk) return Fail(truncate(blk.error()));
    auto body = blk->first(bodyLen);

    if (type == 1) {
      // A short description is dropped; later indexes refer to the rest.
      if (bodyLen < 8) continue;
      iface ifc;
      ifc.link = get16(body.data(), o);
      parseOptions(body.subspan(8), o, [&](uint16_t code, std::span<const uint8_t> v) {
        if (code == 2) ifc.name = cString(v);
        if (code == 9 && !v.empty()) ifc.resol = v[0];
      });
      ifaces_.push_back(std::move(ifc));
      continue;
    }

    // A statistics block too short to name its interface carries nothing; it
    // must not come out as an empty packet.
    if (bodyLen < 12) continue;
    uint32_t index = get32(body.data(), o);
    uint64_t drops = 0;
    parseOptions(body.subspan(12), o, [&](uint16_t code, std::span<const uint8_t> v) {
      if (code != 5 && code != 7) return;
      if (v.size() >= 8)
        drops += get64(v.data(), o);
      else if (v.size() >= 4)
        drops += get32(v.data(), o);
    });
    setInterface(p, index);
    p.Number = count_;
    p.TS = util::Time{};
    p.CapLen = 0;
    p.OrigLen = 0;
    p.Data = {};
    p.Comment.clear();
    p.Meta.clear();
    p.Drops = drops;
    p.Stats = true;
    p.Offset = offset;
    return true;
  }
}

// A record names an interface of the current section by its index; one the
// section never described reads as Ethernet without a name.
const iface* captureReader::setInterface(Packet& p, uint32_t index) const {
  const iface* ifc = index < ifaces_.size() ? &ifaces_[index] : nullptr;
  p.Iface = index;
  p.Link = ifc ? ifc->link : 1;
  if (ifc)
    p.IfName = ifc->name;
  else
    p.IfName.clear();
  return ifc;
}

void captureReader::finishPacket(Packet& p, int64_t offset, uint32_t index, uint64_t ts, uint32_t capLen,
                                 uint32_t origLen, std::span<const uint8_t> data,
                                 std::span<const uint8_t> options) {
  const iface* ifc = setInterface(p, index);
  p.Number = ++count_;
  p.Offset = offset;
  p.TS = ngTime(ts, ifc ? ifc->resol : 6);
  p.CapLen = capLen;
  p.OrigLen = origLen;
  p.Data = data;
  p.Comment.clear();
  p.Meta.clear();
  p.Drops = 0;
  p.Stats = false;
  auto addTags = [&](std::span<const uint8_t> v) {
    for (; v.size() >= 4; v = v.subspan(4))
      p.Meta.push_back({uint16_t(v[0] << 8 | v[1]), uint16_t(v[2] << 8 | v[3])});
  };
  parseOptions(options, order_, [&](uint16_t code, std::span<const uint8_t> v) {
    if (code == 1) p.Comment = cString(v);
    // 2989 is a custom binary option: its value starts with an enterprise number.
    if (code == 2989 && v.size() >= 8) addTags(v.subspan(4));
    if (code == 33034) addTags(v);
  });
}

}  // namespace

Result<std::unique_ptr<Reader>> Reader::Open(std::string_view name, util::ReadCloser& stream) {
  auto rd = captureReader::open(name, stream, 0);
  if (!rd) return Fail(rd.error());
  return std::unique_ptr<Reader>(std::move(*rd));
}

}  // namespace tarnwick::pcapio
