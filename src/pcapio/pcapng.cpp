#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "pcapio/capture.hpp"

namespace tarnwick::pcapio {
namespace {

constexpr uint32_t kMaxBlock = 67108864;
constexpr std::string_view kBlockLength = "pcapng block length is corrupt";
constexpr std::string_view kSectionCorrupt = "pcapng section header is corrupt";
constexpr std::string_view kBadByteOrder = "pcapng byte-order magic is not valid";
constexpr std::string_view kEPBShort = "pcapng enhanced packet block is short";
constexpr std::string_view kSPBShort = "pcapng simple packet block is short";
constexpr std::string_view kPBShort = "pcapng packet block is short";
constexpr std::string_view kPBCorrupt = "pcapng packet block is corrupt";
// Real captures describe a handful of interfaces with short names; a flood
// of descriptions, or names of tens of kilobytes, is damage or an attack on
// memory, and each packet copies its interface's name.
constexpr size_t kMaxInterfaces = 1024;
constexpr size_t kMaxIfName = 256;
constexpr std::string_view kTooManyInterfaces =
    "pcapng section describes more than 1024 interfaces; the file looks corrupt";

size_t pad4(size_t n) { return (n + 3) & ~size_t{3}; }

// Walks an options area: code and length in section order, values padded to
// four bytes.  A value that does not fit ends the list.
template <typename F>
void parseOptions(std::span<const uint8_t> area, Order o, F&& each) {
  size_t i = 0;
  while (area.size() - i >= 4) {
    uint16_t code = get16(area, o, i);
    uint16_t len = get16(area, o, i + 2);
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

class ngReader final : public captureReader {
 public:
  using captureReader::captureReader;

  Result<bool> Next(Packet& p) override;

  std::string Describe() const override {
    if (ngBig_ && ngLittle_) return "pcapng mixed";
    return ngBig_ ? "pcapng big-endian" : "pcapng little-endian";
  }
  std::string Format() const override { return "pcapng"; }
  int64_t Snaplen() const override { return 0; }

 private:
  Result<void> readSHB(std::span<const uint8_t> lengthBytes);
  const iface* setInterface(Packet& p, uint32_t index) const;
  void finishPacket(Packet& p, int64_t offset, uint32_t index, uint64_t ts, uint32_t capLen, uint32_t origLen,
                    std::span<const uint8_t> data, std::span<const uint8_t> options);

  Order order_ = Order::little;  // of the current section
  std::vector<iface> ifaces_;
  std::optional<Order> ngOrder_;
  bool ngLittle_ = false;
  bool ngBig_ = false;
};

Result<void> ngReader::readSHB(std::span<const uint8_t> lengthBytes) {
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

Result<bool> ngReader::Next(Packet& p) {
  for (;;) {
    const int64_t offset = pos_;
    auto h = take(8);
    if (!h) {
      if (isCleanEnd(h.error())) return false;
      return Fail(truncate(h.error()));
    }
    // The view goes with the next read: keep a copy.
    uint8_t headBytes[8];
    std::memcpy(headBytes, h->data(), 8);
    const std::span<const uint8_t> head(headBytes);
    if (startsWith(head, {0x0a, 0x0d, 0x0d, 0x0a})) {
      if (auto s = readSHB(head.subspan(4)); !s) return Fail(s.error());
      continue;
    }
    if (!ngOrder_) return refuse(kKindUnknown, kNotCapture);
    const Order o = *ngOrder_;
    const uint32_t type = get32(head, o), len = get32(head, o, 4);
    if (len < 12 || len > kMaxBlock) return fail(kBlockLength);
    const size_t rest = len - 8, bodyLen = len - 12;

    if (type == 6 || type == 3 || type == 2) {
      auto& hold = holdBuffer(p);
      hold.resize(rest);
      if (auto r = readFull(hold); !r) return Fail(truncate(r.error()));
      std::span<const uint8_t> body(hold.data(), bodyLen);

      if (type == 3) {
        if (bodyLen < 4) return fail(kSPBShort);
        uint32_t origLen = get32(body, o);
        uint32_t capLen = uint32_t(std::min<uint64_t>(origLen, bodyLen - 4));
        if (capLen > kMaxPacket) return fail(kTooLarge);
        finishPacket(p, offset, 0, 0, capLen, origLen, body.subspan(4, capLen), {});
        return true;
      }
      if (bodyLen < 20) return fail(type == 6 ? kEPBShort : kPBShort);
      uint32_t index = type == 6 ? get32(body, o) : get16(body, o);
      uint64_t ts = uint64_t(get32(body, o, 4)) << 32 | get32(body, o, 8);
      uint32_t capLen = get32(body, o, 12), origLen = get32(body, o, 16);
      if (type == 6) {
        if (capLen > kMaxPacket) return fail(kTooLarge);
        if (bodyLen < 20 + size_t(capLen)) return Fail(truncatedError());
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
      if (ifaces_.size() == kMaxInterfaces) return fail(kTooManyInterfaces);
      iface ifc;
      ifc.link = get16(body, o);
      parseOptions(body.subspan(8), o, [&](uint16_t code, std::span<const uint8_t> v) {
        if (code == 2) ifc.name = cString(v).substr(0, kMaxIfName);
        if (code == 9 && !v.empty()) ifc.resol = v[0];
      });
      ifaces_.push_back(std::move(ifc));
      continue;
    }

    // A statistics block too short to name its interface carries nothing; it
    // must not come out as an empty packet.
    if (bodyLen < 12) continue;
    uint32_t index = get32(body, o);
    uint64_t drops = 0;
    parseOptions(body.subspan(12), o, [&](uint16_t code, std::span<const uint8_t> v) {
      if (code != 5 && code != 7) return;
      if (v.size() >= 8)
        drops += get64(v, o);
      else if (v.size() >= 4)
        drops += get32(v, o);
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
const iface* ngReader::setInterface(Packet& p, uint32_t index) const {
  const iface* ifc = index < ifaces_.size() ? &ifaces_[index] : nullptr;
  p.Iface = index;
  p.Link = ifc ? ifc->link : 1;
  if (ifc)
    p.IfName = ifc->name;
  else
    p.IfName.clear();
  return ifc;
}

void ngReader::finishPacket(Packet& p, int64_t offset, uint32_t index, uint64_t ts, uint32_t capLen,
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
      p.Meta.push_back({util::be16(v), util::be16(v, 2)});
  };
  parseOptions(options, order_, [&](uint16_t code, std::span<const uint8_t> v) {
    if (code == 1) p.Comment = cString(v);
    // 2989 is a custom binary option: its value starts with an enterprise number.
    if (code == 2989 && v.size() >= 8) addTags(v.subspan(4));
    if (code == 33034) addTags(v);
  });
}

}  // namespace

std::unique_ptr<captureReader> openNG(BufferedStream& r, std::unique_ptr<BufferedStream> own) {
  return std::make_unique<ngReader>(r, std::move(own));
}

}  // namespace tarnwick::pcapio
