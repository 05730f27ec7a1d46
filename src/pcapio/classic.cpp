/*
 * Decodes classic pcap records. openClassic hands out a reader only after its 24-byte file header
 * was read, and each Next then takes a record header and its data. Byte order, time unit and
 * record layout come from the caller, so the stream must still stand at the magic number, which is
 * consumed here unchecked.
 */
#include "pcapio/capture.hpp"

namespace tarnwick::pcapio {
namespace {

class classicReader final : public captureReader {
 public:
  classicReader(BufferedStream& r, std::unique_ptr<BufferedStream> own, Order order, bool nano, bool modified)
      : captureReader(r, std::move(own)), order_(order), nano_(nano), modified_(modified) {}

  Result<void> readHeader() {
    auto h = take(24);
    if (!h) return Fail(truncate(h.error()));
    snaplen_ = get32(*h, order_, 16);
    link_ = get32(*h, order_, 20);
    return {};
  }

  Result<bool> Next(Packet& p) override;

  std::string Describe() const override {
    std::string d = "pcap " + std::string(orderName(order_));
    if (modified_) return d + ", modified";
    return d + (nano_ ? ", nanosecond" : ", microsecond");
  }
  std::string Format() const override { return "pcap"; }
  int64_t Snaplen() const override { return int64_t(snaplen_); }

 private:
  Order order_;
  bool nano_;
  bool modified_;
  uint32_t link_ = 0;
  uint32_t snaplen_ = 0;
};

Result<bool> classicReader::Next(Packet& p) {
  // Taken before the header is consumed, so it is where the record starts.
  const int64_t offset = pos_;
  // The modified layout has 8 more header bytes, which are consumed but not decoded.
  const size_t headerLen = modified_ ? 24 : 16;
  util::Bytes h;
  if (const uint8_t* in = takeInPlace(headerLen)) {
    h = util::Bytes(in, headerLen);
  } else {
    auto t = take(int64_t(headerLen));
    if (!t) {
      // Only an end before the header's first byte finishes the capture cleanly; a partial header
      // is a truncation.
      if (isCleanEnd(t.error())) return false;
      return Fail(truncate(t.error()));
    }
    h = *t;
  }
  // All fields are copied out before the data is taken, because a view lasts only until the next
  // call on the buffer.
  uint32_t sec = get32(h, order_), frac = get32(h, order_, 4);
  uint32_t capLen = get32(h, order_, 8), origLen = get32(h, order_, 12);
  // Checked first, so that a corrupt length never becomes a request for that many bytes.
  if (capLen > kMaxPacket || origLen > kMaxOrigLen) return fail(kTooLarge);
  util::Bytes data;
  if (const uint8_t* in = capLen > 0 ? takeInPlace(capLen) : nullptr) {
    data = util::Bytes(in, capLen);
  } else {
    auto t = take(capLen);
    // The header promised data, so even a clean end counts as truncated here.
    if (!t) return Fail(truncate(t.error()));
    data = *t;
  }

  p.Number = ++count_;
  // Field by field: a Time returned and then copied in lands in pieces that
  // the processor cannot forward to the copy's loads.
  const int64_t ns = nano_ ? int64_t(frac) : int64_t(frac) * 1000;
  // A fraction of a second or more carries over: 1500000 microseconds add 1 to sec and leave
  // 500000000 in nsec.
  p.TS.sec = int64_t(sec) + ns / 1000000000;
  p.TS.nsec = int32_t(ns % 1000000000);
  p.TS.valid = true;
  p.CapLen = capLen;
  p.OrigLen = origLen;
  // Keeps the low 16 bits of the header's field: 0x10000001 becomes 1.
  p.Link = uint16_t(link_);
  p.Iface = 0;
  p.IfName.clear();
  p.Data = data;
  p.Comment.clear();
  p.Meta.clear();
  p.Drops = 0;
  p.Stats = false;
  p.Offset = offset;
  return true;
}

}  // namespace

Result<std::unique_ptr<captureReader>> openClassic(BufferedStream& r, std::unique_ptr<BufferedStream> own,
                                                   Order order, bool nano, bool modified) {
  auto rd = std::make_unique<classicReader>(r, std::move(own), order, nano, modified);
  if (auto h = rd->readHeader(); !h) return Fail(h.error());
  return std::unique_ptr<captureReader>(std::move(rd));
}

}  // namespace tarnwick::pcapio
