// The UDP counter readers and the per-flow bookkeeping over arbitrary
// datagrams: RTP headers, MPEG-TS packets, pseudowire sequence numbers and
// packet timing, for flows of each kind.  The input is a run of datagrams,
// each a length byte, a time step byte and that many bytes, each copied into
// a buffer of exactly its size.

#include <chrono>
#include <cstdint>
#include <vector>

#include "analyze/modules/udp/flow.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  using namespace tarnwick::analyze;
  if (size < 1) return 0;
  udpFlow flows[4];
  flows[1].becomes(udpKind::rtp);
  flows[2].becomes(udpKind::pw);
  flows[3].becomes(udpKind::mpegts);
  util::Time t = util::Time::Unix(1790000000);
  size_t at = 1;
  const bool longDatagrams = data[0] & 1;
  while (size - at >= 2) {
    size_t n = data[at];
    if (longDatagrams) n *= 8;
    t = t.Add(std::chrono::microseconds(data[at + 1] * 250));
    at += 2;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> dgram(data + at, data + at + n);
    at += n;
    util::Bytes b(dgram);
    for (udpFlow& f : flows) {
      f.count++;
      f.noteFrame(at);
      if (auto h = rtpHeader(b)) {
        if (f.kind == udpKind::rtp && !f.haveSSRC) {
          f.pt = h->payloadType;
          f.clock = rtpClock(h->payloadType);
        }
        f.noteRTP(*h, t);
      }
      if (isMPEGTS(b)) f.noteMPEG(b, at);
      if (b.size() >= 2) f.notePW(util::be16(b));
      f.noteTiming(t);
    }
  }
  for (const udpFlow& f : flows) {
    (void)f.totals();
    (void)f.plausible();
    (void)formatJitter(f.jitter);
    double ms = 0;
    (void)timingGap({f.arrivals.begin(), f.arrivals.size()}, ms);
  }
  return 0;
}
