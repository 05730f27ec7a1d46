// The QUIC Initial path and the SSH reader over arbitrary bytes.
//
// The first byte picks what the rest is:
//   0: UDP datagrams (each with a two-byte length) between two addresses,
//      alternating direction, through the QUIC hook and its findings;
//   1: a decrypted Initial payload: the frame walk and CRYPTO reassembly;
//   2: TCP segments (each with a one-byte length and a sequence offset) of
//      one SSH connection, alternating direction, through the SSH hooks and
//      their findings;
//   3: one SSH direction fed in pieces, and the name-list reader.

#include <cstdint>
#include <span>
#include <vector>

#include "analyze/accumulator.hpp"
#include "analyze/modules/quic/initial.hpp"
#include "analyze/modules/ssh/reader.hpp"
#include "analyze/phase1.hpp"
#include "util/addr.hpp"

using namespace tarnwick;

namespace {

decode::Frame frameOf(bool forward, uint8_t proto, std::span<const uint8_t> payload) {
  static const uint8_t a[] = {10, 0, 0, 1}, b[] = {10, 0, 0, 2};
  decode::Frame f;
  f.IPVersion = 4;
  f.SrcIP = util::IPAddr::From(forward ? a : b);
  f.DstIP = util::IPAddr::From(forward ? b : a);
  f.Proto = proto;
  f.SrcPort = forward ? 50000 : 443;
  f.DstPort = forward ? 443 : 50000;
  f.Payload = payload;
  return f;
}

// Splits data into pieces, each prefixed by its length in one or two bytes.
template <typename F>
void pieces(std::span<const uint8_t> data, size_t lengthBytes, F each) {
  size_t i = 0;
  for (int n = 0; i < data.size() && n < 64; n++) {
    size_t len = 0;
    for (size_t k = 0; k < lengthBytes && i < data.size(); k++) len = len << 8 | data[i++];
    if (len > data.size() - i) len = data.size() - i;
    each(n, data.subspan(i, len));
    i += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      analyze::acc a(analyze::Options{});
      analyze::phase1 p;
      pieces(in, 2, [&](int n, std::span<const uint8_t> d) {
        // Each datagram in a buffer of exactly its size.
        std::vector<uint8_t> copy(d.begin(), d.end());
        decode::Frame f = frameOf(n % 2 == 0, 17, copy);
        p.see(a, uint64_t(n + 1), util::Time::Unix(1700000000 + n), f);
        analyze::quic::LongHeader h;
        if (analyze::quic::quicLongHeader(copy, h)) (void)analyze::quic::clientHelloOf(copy);
      });
      (void)p.finish(a);
      break;
    }
    case 1: {
      std::vector<uint8_t> copy(in.begin(), in.end());
      analyze::quic::CryptoStream s;
      analyze::quic::quicCrypto(copy, s);
      (void)s.firstMessage();
      (void)s.hopeless();
      break;
    }
    case 2: {
      analyze::acc a(analyze::Options{});
      analyze::phase1 p;
      uint32_t seq[2] = {1000, 90000};
      pieces(in, 1, [&](int n, std::span<const uint8_t> d) {
        if (d.empty()) return;
        // The first byte moves the sequence number: repeats, gaps, overlaps.
        int8_t shift = int8_t(d[0]);
        std::vector<uint8_t> copy(d.begin() + 1, d.end());
        decode::Frame f = frameOf(n % 2 == 0, 6, copy);
        f.Seq = seq[n % 2] + uint32_t(int32_t(shift));
        seq[n % 2] = f.Seq + uint32_t(copy.size());
        p.see(a, uint64_t(n + 1), util::Time::Unix(1700000000 + n), decode::Frame{});
        if (copy.empty()) return;
        (void)analyze::hasSSH(p, f);
        analyze::seeSSH(p, a, uint64_t(n + 1), util::Time::Unix(1700000000 + n), copy, f);
      });
      (void)analyze::sshFindings(p, a);
      break;
    }
    default: {
      analyze::ssh::sshSide side;
      pieces(in, 1, [&](int, std::span<const uint8_t> d) {
        std::vector<uint8_t> copy(d.begin(), d.end());
        side.feed(copy);
      });
      std::vector<uint8_t> copy(in.begin(), in.end());
      analyze::ssh::KexInit k;
      (void)analyze::ssh::readNameLists(copy, k);
      break;
    }
  }
  return 0;
}
