#pragma once

// What the classic pcap and the pcapng readers share: the read buffer and
// the gzip layers under it, exact-length reads, byte order and the error
// texts of damaged files.  Only the capture reader includes this.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "pcapio/buffered.hpp"
#include "pcapio/reader.hpp"
#include "util/bytes.hpp"

namespace tarnwick::pcapio {

inline constexpr uint32_t kMaxPacket = 1048576;
inline constexpr uint32_t kMaxOrigLen = 268435456;

inline constexpr std::string_view kTooLarge = "capture packet is larger than 1 MiB; the file looks corrupt";

// The stream ended before a read took anything: the clean end of a capture
// when it happens between records.
inline constexpr std::string_view kEOF = "EOF";
inline constexpr std::string_view kKindEOF = "eof";
inline std::unexpected<Error> endOfStream() { return std::unexpected<Error>(Error(std::string(kEOF), std::string(kKindEOF))); }
inline bool isCleanEnd(const Error& e) { return e.kind == kKindEOF; }

enum class Order { little, big };

inline uint16_t get16(util::Bytes b, Order o, size_t at = 0) {
  return o == Order::big ? util::be16(b, at) : util::le16(b, at);
}
inline uint32_t get32(util::Bytes b, Order o, size_t at = 0) {
  return o == Order::big ? util::be32(b, at) : util::le32(b, at);
}
inline uint64_t get64(util::Bytes b, Order o, size_t at = 0) {
  return o == Order::big ? util::be64(b, at) : util::le64(b, at);
}

inline std::string_view orderName(Order o) { return o == Order::big ? "big-endian" : "little-endian"; }

inline bool startsWith(util::Bytes b, std::initializer_list<uint8_t> magic) {
  return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
}

inline std::unexpected<Error> refuse(std::string_view kind, std::string_view msg) {
  return std::unexpected<Error>(Error(std::string(msg), std::string(kind)));
}
inline std::unexpected<Error> fail(std::string_view msg) { return Fail(std::string(msg)); }

// Either way a stream can end: cleanly between records or inside one.
inline bool isEnd(const Error& e) { return e.kind == kKindEOF || e.kind == util::kKindUnexpectedEOF; }
inline Error truncatedError() { return Error(std::string(kTruncated), std::string(kKindTruncated)); }
// An incomplete record or block: whatever way the stream ended, say so.
inline Error truncate(const Error& e) { return isEnd(e) ? truncatedError() : e; }

// A reader over the buffered (and perhaps decompressed) stream.
class captureReader : public Reader {
 public:
  // r is the buffer to read; own is that buffer when the reader made it.
  captureReader(BufferedStream& r, std::unique_ptr<BufferedStream> own) : own_(std::move(own)), r_(&r) {}
  ~captureReader() override;

  int64_t Pos() const override { return pos_; }
  Result<void> Close() override;

  // Keeps a stream this reader's input is read from (a gzip layer, or the
  // buffer below one) until the reader goes; the outermost comes last.
  void adoptLayer(std::unique_ptr<util::ReadCloser> layer) { owned_.insert(owned_.begin(), std::move(layer)); }

 protected:
  Result<void> readFull(std::span<uint8_t> dst);
  Result<std::span<const uint8_t>> take(int64_t n);
  // What take gives in the common case, n (> 0) bytes viewed in place, or
  // null when take must be asked.
  const uint8_t* takeInPlace(size_t n) {
    const uint8_t* p = r_->PeekInWindow(n);
    if (p) {
      r_->Discard(n);
      pos_ += int64_t(n);
    }
    return p;
  }
  Result<void> skip(size_t n);

  int64_t pos_ = 0;
  uint64_t count_ = 0;

 private:
  // Streams of the gzip layers below this reader, outermost first.
  std::vector<std::unique_ptr<util::ReadCloser>> owned_;
  std::unique_ptr<BufferedStream> own_;  // our read buffer, unless the caller's was big enough
  BufferedStream* r_ = nullptr;
  std::vector<uint8_t> buf_;  // scratch for reads larger than the read buffer
};

// A classic pcap reader; reads the file header.
Result<std::unique_ptr<captureReader>> openClassic(BufferedStream& r, std::unique_ptr<BufferedStream> own,
                                                   Order order, bool nano, bool modified);
// A pcapng reader; the first block is read by the first Next.
std::unique_ptr<captureReader> openNG(BufferedStream& r, std::unique_ptr<BufferedStream> own);

}  // namespace tarnwick::pcapio
