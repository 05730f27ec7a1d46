// Writes the fuzz targets' seed captures: one classic pcap per link type and
// encapsulation, built frames that decode all the way and a few cut short.
//
//   build/tests/write_fuzz_seeds fuzz/seeds

#include <cstdio>
#include <string>
#include <vector>

#include "support/capture_writer.hpp"
#include "support/link_frames.hpp"
#include "support/packet_builder.hpp"
#include "util/io.hpp"

using namespace tarnwick::testing;

namespace {

// Bare IP packets with no link header, so each wrapper in main can put its own framing in front.
Frame udp4() { return RawIP().IPv4("10.1.0.1", "10.1.0.2").UDP(5000, 53).Payload("seed").Build(); }
Frame tcp4() { return RawIP().IPv4("10.1.0.2", "10.1.0.1").TCP(443, 40000).Flags(0x12).Seq(7).Build(); }
Frame udp6() { return RawIP().IPv6("2001:db8::1", "2001:db8::2").UDP(123, 123).Zeros(48).Build(); }
// A whole Ethernet frame with a VLAN tag, for the encapsulations that carry Ethernet instead of
// bare IP.
Frame eth() { return Eth().VLAN(20).IPv4("192.168.5.1", "192.168.5.2").TCP(1234, 80).Payload("GET /").Build(); }

// The whole frame, then the same frame cut at a few places inside its headers.
std::vector<Frame> withCuts(const std::vector<Frame>& frames) {
  // Whole frames come first and the cuts after them. A 60-byte frame adds cuts of 1, 3 and 30
  // bytes; a cut not shorter than its frame is skipped. The loop reads frames, not out, so growing
  // out cannot invalidate it.
  std::vector<Frame> out = frames;
  for (const Frame& f : frames)
    for (size_t cut : {size_t(1), size_t(3), f.size() / 2})
      if (cut < f.size()) out.emplace_back(f.begin(), f.begin() + long(cut));
  return out;
}

bool write(const std::string& dir, const std::string& name, uint32_t link, const std::vector<Frame>& frames) {
  PcapWriter w({.link = link});
  // Frames get a fixed start time and one second each, so the timestamps are the same on every
  // run.
  int64_t t = 1700000000;
  for (const Frame& f : withCuts(frames)) w.Add(tarnwick::util::Time::Unix(t++), f);
  auto r = tarnwick::util::WriteFileAtomic(dir + "/" + name, w.Bytes());
  if (!r) std::fprintf(stderr, "%s: %s\n", name.c_str(), r.error().message.c_str());
  return bool(r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_fuzz_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  GREOptions all{.checksum = true, .key = true, .sequence = true};
  // The parentheses matter: Frame(8, 1) is eight bytes of value 1, while braces would make two
  // bytes, 8 and 1.
  GREOptions routed{.route = {{0x0800, Frame(8, 1)}}};
  // IP protocol 47 is GRE, so the payloads given to this header have to start with a GRE header.
  PacketBuilder outer = Eth().IPv4("172.16.0.1", "172.16.0.2").Proto(47);
  // &= still calls write after an earlier failure, so one bad file does not keep the others from
  // being written; && would skip them.
  bool ok = true;
  ok &= write(dir, "ppp.pcap", 9, {PPPFrame(udp4()), PPPFrame(tcp4(), 0x21, true, true), PPPFrame(udp6(), 0x57),
                                   PPPFrame(Frame{1, 2, 3, 4}, 0xC021)});
  ok &= write(dir, "ppp-hdlc.pcap", 50, {PPPFrame(udp4(), 0x21, true), CiscoHDLCFrame(tcp4(), 0x0800, 0x8F)});
  ok &= write(dir, "c-hdlc.pcap", 104, {CiscoHDLCFrame(udp4()), CiscoHDLCFrame(udp6(), 0x86DD)});
  // SNAP with organisation code 0 is followed by an EtherType, here IPv4. Code 0x0080C2 marks
  // bridged frames, so that entry carries eth().
  ok &= write(dir, "frame-relay.pcap", 107,
              {FrameRelayNLPID(udp4()), FrameRelayNLPID(udp6(), 0x8E, 17, true),
               FrameRelaySNAP(tcp4(), 0x000000, 0x0800), FrameRelaySNAP(eth(), 0x0080C2, 0x0007),
               FrameRelayCisco(udp4())});
  ok &= write(dir, "slip.pcap", 8, {SLIPFrame(udp4()), SLIPFrame(tcp4(), 1)});
  // The last packet has only a prefix attribute and no packet data, so there is nothing inside it
  // to decode.
  ok &= write(dir, "nflog.pcap", 239,
              {NFLOGPacket(udp4()), NFLOGPacket(udp6(), 10), NFLOGPacket(tcp4(), 2, true),
               NFLOGFrame(2, {{kNFULAPrefix, Frame{'x', 0}}})});
  ok &= write(dir, "pktap.pcap", 258, {PKTAPFrame(eth()), PKTAPFrame(udp4(), 12, 108)});
  ok &= write(dir, "pktap-darwin.pcap", 149, {PKTAPFrame(eth())});
  ok &= write(dir, "ipoib.pcap", 242, {IPoIBFrame(udp4()), IPoIBFrame(udp6(), 0x86DD)});
  // GRE type 0x88BE without a sequence number is followed directly by the mirrored frame; with
  // one, an ERSPAN type II header comes first. 0x22EB introduces type III.
  ok &= write(dir, "erspan-gre.pcap", 1,
              {outer.Payload(Concat({GREHeader(0x88BE), eth()})).Build(),
               outer.Payload(Concat({GREHeader(0x88BE, {.sequence = true}), ERSPAN2Header(30), eth()})).Build(),
               outer.Payload(Concat({GREHeader(0x22EB), ERSPAN3Header(40, true, 0, true), eth()})).Build(),
               outer.Payload(Concat({GREHeader(0x22EB), ERSPAN3Header(40, false, 2), udp4()})).Build(),
               outer.Payload(Concat({GREHeader(0x0800, all), udp4()})).Build(),
               outer.Payload(Concat({GREHeader(0x6558, routed), eth()})).Build(),
               Eth().IPv6("2001:db8::a", "2001:db8::b").Proto(47).Payload(Concat({GREHeader(0x86DD), udp6()})).Build()});
  return ok ? 0 : 1;
}
