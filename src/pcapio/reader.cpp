#include "pcapio/reader.hpp"

#include <algorithm>

#include "pcapio/background.hpp"
#include "pcapio/capture.hpp"
#include "util/gzip.hpp"

namespace tarnwick::pcapio {
namespace {

constexpr size_t kReadBuffer = 262144;
// Every level costs a read buffer and a decompressor; real files nest once
// or twice, a crafted one could nest thousands of times.
constexpr int kMaxGzipDepth = 16;

constexpr std::string_view kLengthCorrupt = "capture length is corrupt";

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

bool contains(std::span<const uint8_t> hay, std::string_view needle) {
  std::string_view h(reinterpret_cast<const char*>(hay.data()), hay.size());
  return h.find(needle) != std::string_view::npos;
}

bool isETL(std::string_view name, std::span<const uint8_t> head) {
  return name.ends_with(".etl") || name.ends_with(".ETL") || contains(head, "PktMon") ||
         contains(head, std::string_view("\0E\0T\0L", 6));
}

// Sniffs the format of what the stream holds, unwrapping gzip layers.
Result<std::unique_ptr<captureReader>> open(std::string_view name, util::ReadCloser& stream, int depth) {
  std::unique_ptr<BufferedStream> own;
  BufferedStream* r = dynamic_cast<BufferedStream*>(&stream);
  if (!r || r->Capacity() < kReadBuffer) {
    own = std::make_unique<BufferedStream>(stream, kReadBuffer);
    r = own.get();
  }

  auto peeked = r->Peek(8);
  if (!peeked) {
    if (peeked.error().kind == util::kKindUnexpectedEOF) return refuse(kKindUnknown, kNotCapture);
    return Fail(peeked.error());
  }
  auto head = *peeked;
  if (head.empty()) return refuse(kKindUnknown, kNotCapture);
  if (isETL(name, head)) return refuse(kKindETL, kETLText);
  if (head.size() < 4) return refuse(kKindUnknown, kNotCapture);

  if (startsWith(head, {0x1f, 0x8b})) {
    if (depth >= kMaxGzipDepth) return refuse(kKindUnknown, kNotCapture);
    // Inflating takes the compressed bytes a little at a time.
    r->ReadWithoutMapping();
    auto gz = util::GzipReader(*r);
    if (!gz) return Fail(Error::Wrap("gzip capture: ", gz.error()));
    // Inflating costs more than analysing: the outermost layer inflates on
    // a thread of its own while the records before are analysed.
    if (depth == 0) *gz = std::make_unique<BackgroundStream>(std::move(*gz));
    auto inner = open(name, **gz, depth + 1);
    if (!inner) {
      (void)(*gz)->Close();
      return inner;
    }
    auto& in = **inner;
    in.adoptLayer(std::move(*gz));
    if (own) in.adoptLayer(std::move(own));
    return inner;
  }
  if (startsWith(head, {0x28, 0xb5, 0x2f, 0xfd})) return refuse(kKindZstd, kZstdText);
  if (startsWith(head, {0x04, 0x22, 0x4d, 0x18})) return refuse(kKindLZ4, kLZ4Text);
  if (startsWith(head, {'G', 'M', 'B', 'U'})) return refuse(kKindNetmon, kNetmonText);
  if (startsWith(head, {'s', 'n', 'o', 'o', 'p', 0, 0, 0})) return refuse(kKindSnoop, kSnoopText);
  if (startsWith(head, {0x0a, 0x0d, 0x0d, 0x0a})) return openNG(*r, std::move(own));

  // Classic: the magic in big-endian order first, then little-endian.
  for (Order o : {Order::big, Order::little}) {
    uint32_t magic = get32(head, o);
    if (magic == 0xA1B23C4D || magic == 0xA1B2C3D4 || magic == 0xA1B2CD34)
      return openClassic(*r, std::move(own), o, magic == 0xA1B23C4D, magic == 0xA1B2CD34);
  }
  return refuse(kKindUnknown, kNotCapture);
}

}  // namespace

captureReader::~captureReader() {
  // Each stream reads from the one created before it: drop the newest first.
  own_.reset();
  while (!owned_.empty()) owned_.pop_back();
}

Result<void> captureReader::Close() {
  Result<void> first;
  for (auto it = owned_.rbegin(); it != owned_.rend(); ++it)
    if (auto r = (*it)->Close(); !r && first) first = r;
  return first;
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
  if (got == 0) return endOfStream();
  return Fail(util::UnexpectedEOF());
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
    if (v->empty()) return endOfStream();
    return Fail(util::UnexpectedEOF());
  }
  if (buf_.size() < want) buf_.resize(want);
  if (auto r = readFull(std::span(buf_.data(), want)); !r) return Fail(r.error());
  return std::span<const uint8_t>(buf_.data(), want);
}

Result<void> captureReader::skip(size_t n) {
  while (n > 0) {
    auto v = r_->Peek(std::min(n, r_->Capacity()));
    if (!v) return Fail(v.error());
    if (v->empty()) return Fail(util::UnexpectedEOF());
    r_->Discard(v->size());
    pos_ += int64_t(v->size());
    n -= v->size();
  }
  return {};
}

Result<std::unique_ptr<Reader>> Reader::Open(std::string_view name, util::ReadCloser& stream) {
  auto rd = open(name, stream, 0);
  if (!rd) return Fail(rd.error());
  return std::unique_ptr<Reader>(std::move(*rd));
}

std::string StopWarning(std::string_view path, uint64_t packets, const Error& err) {
  std::string w(path);
  if (err.IsKind(kKindTruncated)) return w + ": " + std::string(kTruncated);
  return w + ": reading stopped after " + std::to_string(packets) + (packets == 1 ? " packet: " : " packets: ") +
         err.text();
}

}  // namespace tarnwick::pcapio
