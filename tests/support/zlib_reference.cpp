/*
 * Reads a gzip stream in two ways, with zlib directly and through util::GzipReader, and puts both
 * outcomes into a GzipReading so that they can be compared with ==. PieceStream supplies the input
 * in small reads, which moves the read boundaries across headers and data.
 */
#include "support/zlib_reference.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/gzip.hpp"

namespace tarnwick::testing {

std::ostream& operator<<(std::ostream& os, const GzipReading& r) {
  return os << "opened=" << r.opened << " out=" << r.out.size() << " bytes error='" << r.error << "'";
}

// Returns 0 once the data is used up, which the readers here take as the end; piece_ must be above
// 0 for that to hold.
Result<size_t> PieceStream::Read(std::span<uint8_t> dst) {
  size_t n = std::min({dst.size(), piece_, data_.size()});
  std::memcpy(dst.data(), data_.data(), n);
  data_.remove_prefix(n);
  return n;
}

GzipReading ReadGzipWithZlib(util::ReadCloser& src) {
  GzipReading r;
  z_stream zs{};
  // 15 is the largest window, 32 KiB, and adding 16 makes zlib accept gzip framing and nothing
  // else.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) {
    r.error = "cannot start zlib";
    return r;
  }
  std::vector<uint8_t> in(65536), out(65536);
  bool ended = false;
  // More input behind what is left; false at the end or on an error (in
  // r.error).
  auto refill = [&] {
    // Unread bytes move to the front before more are read behind them. Callers come here with at
    // most one byte left, so there is room, and a read of 0 does mean the end.
    size_t keep = zs.avail_in;
    std::memmove(in.data(), zs.next_in, keep);
    zs.next_in = in.data();
    auto n = src.Read(std::span(in).subspan(keep));
    if (!n) {
      r.error = n.error().message;
      return false;
    }
    ended = *n == 0;
    zs.avail_in = uInt(keep + *n);
    if (ended) r.error = std::string(util::kUnexpectedEOF);
    return !ended;
  };
  auto fail = [&](int rc) { return "gzip: " + std::string(zs.msg ? zs.msg : zError(rc)); };
  zs.next_in = in.data();
  gz_header head{};
  inflateGetHeader(&zs, &head);
  // zlib rejects a null next_out even when avail_out is 0, so it gets a real address. With no
  // output room, Z_BUF_ERROR is normal here.
  uint8_t none = 0;
  while (head.done == 0) {
    if (zs.avail_in == 0 && !refill()) break;
    zs.next_out = &none;
    zs.avail_out = 0;
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      r.error = fail(rc);
      break;
    }
  }
  r.opened = r.error.empty();
  while (r.opened && r.error.empty()) {
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    r.out.append(reinterpret_cast<char*>(out.data()), out.size() - zs.avail_out);
    // If the input ran out, the next inflate makes no progress and returns Z_BUF_ERROR, which
    // leads to the refill below.
    if (rc == Z_OK) continue;
    if (rc == Z_STREAM_END) {
      // Two bytes are needed to check for the next member's 1f 8b, and they may arrive in separate
      // reads.
      while (zs.avail_in < 2 && !ended && refill()) {
      }
      if (r.error == util::kUnexpectedEOF) r.error.clear();  // the stream ends between members
      if (!r.error.empty() || zs.avail_in < 2 || zs.next_in[0] != 0x1f || zs.next_in[1] != 0x8b) break;
      // Resets the decoder but keeps the unread input, where the next member starts.
      inflateReset(&zs);
    } else if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      refill();
    } else {
      r.error = fail(rc);
    }
  }
  inflateEnd(&zs);
  return r;
}

GzipReading ReadGzipWithReader(util::ReadCloser& src, size_t readSize) {
  GzipReading r;
  auto gz = util::GzipReader(src);
  if (!gz) {
    r.error = gz.error().message;
    return r;
  }
  r.opened = true;
  std::vector<uint8_t> buf(readSize);
  for (;;) {
    auto n = (*gz)->Read(buf);
    if (!n) {
      // Output from before the error stays in r.out, so partial results are compared too.
      r.error = n.error().message;
      return r;
    }
    if (*n == 0) return r;
    r.out.append(reinterpret_cast<char*>(buf.data()), *n);
  }
}

}  // namespace tarnwick::testing
