/*
 * Checks how the decoder reads TCP and UDP segments and leaves other IP protocols as plain
 * payload. Most tests build a frame with PacketBuilder, pass it through decodeBuilt or
 * decodePacket and compare the resulting Frame fields. The checksum is tested at three levels:
 * through whole frames, through tcpSumOK on one segment, and through the summing routines, which
 * are compared with a plain 16-bit reference. The tests share no changing state, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include "decode/parse.hpp"
#include "decode_helpers.hpp"

namespace tarnwick::decode {
namespace {

using testing::Eth;
using testing::Hex;
using testing::MakePacket;
using testing::PacketBuilder;

// The TCP header of this frame starts at byte 34 (14 Ethernet, 20 IPv4) and is 20 bytes long
// without options; the cut and snap lengths in the tests below rely on that.
PacketBuilder tcp4() { return Eth().IPv4(kA, kB).TCP(40000, 443); }

TEST(TCP, HeaderFields) {
  auto d = decodeBuilt(tcp4().Seq(0xDEADBEEF).Ack(0x01020304).Flags(kPSH | kACK | kECE).Window(1024).Payload("data"));
  const Frame& f = d.f;
  EXPECT_EQ(f.Proto, 6);
  EXPECT_EQ(f.SrcPort, 40000);
  EXPECT_EQ(f.DstPort, 443);
  EXPECT_EQ(f.Seq, 0xDEADBEEFu);
  EXPECT_EQ(f.Ack, 0x01020304u);
  EXPECT_EQ(f.TCPFlags, kPSH | kACK | kECE);
  EXPECT_EQ(f.Window, 1024);
  // -1 means no window scale option was seen; 0 could not say that, because it is a valid shift.
  EXPECT_EQ(f.WScale, -1);
  EXPECT_TRUE(f.SACK.empty());
  EXPECT_EQ(text(f.Payload), "data");
  EXPECT_FALSE(f.Truncated);
}

// The flags are in byte 13 of the TCP header, so 14 bytes is the shortest piece that holds them,
// and the ports and numbers are then kept. With 13 bytes nothing is read and the piece stays whole
// as payload. TotalLength is set to agree with each cut, so it is the TCP header and not the IP
// length that comes up short.
TEST(TCP, ShortOrBadHeaders) {
  // 14 bytes: ports, numbers and flags, but no window and no header length
  // that fits.
  auto fourteen = decodeBuilt(tcp4().Seq(9).Flags(kSYN).Cut(14 + 20 + 14).TotalLength(20 + 14));
  EXPECT_TRUE(fourteen.f.Truncated);
  EXPECT_EQ(fourteen.f.DstPort, 443);
  EXPECT_EQ(fourteen.f.Seq, 9u);
  EXPECT_EQ(fourteen.f.TCPFlags, kSYN);
  EXPECT_EQ(fourteen.f.Window, 0);
  EXPECT_TRUE(fourteen.f.Payload.empty());

  auto thirteen = decodeBuilt(tcp4().Cut(14 + 20 + 13).TotalLength(20 + 13));
  EXPECT_TRUE(thirteen.f.Truncated);
  EXPECT_EQ(thirteen.f.SrcPort, 0);
  EXPECT_EQ(thirteen.f.Payload.size(), 13u);

  // Data offset 4 means 16 bytes, less than the 20-byte minimum. The fixed fields are still
  // reported, but the start of the payload is unknown, so it stays empty and no checksum is tried.
  auto offset4 = decodeBuilt(tcp4().Seq(5).Flags(kACK).DataOffset(4).Payload("gone"));
  EXPECT_TRUE(offset4.f.Truncated);
  EXPECT_EQ(offset4.f.DstPort, 443);
  EXPECT_EQ(offset4.f.Seq, 5u);
  EXPECT_EQ(offset4.f.TCPFlags, kACK);
  EXPECT_TRUE(offset4.f.Payload.empty());
  EXPECT_FALSE(offset4.f.TCPSumChecked);

  auto offsetPastEnd = decodeBuilt(tcp4().DataOffset(15).Payload("short"));
  EXPECT_TRUE(offsetPastEnd.f.Truncated);
  EXPECT_TRUE(offsetPastEnd.f.Payload.empty());
  EXPECT_EQ(offsetPastEnd.f.Window, 65535);
}

TEST(TCP, PayloadLengthOnTheWire) {
  struct Case {
    const char* name;
    PacketBuilder frame;
    int64_t snap;
    int wire;
  };
  // The length comes from the IP header, not from the bytes captured: in the second case 1500 - 20
  // - 20 gives 1460 although 10 payload bytes remain. A snap of 68 leaves 14 of the 20 TCP header
  // bytes after Ethernet and IPv6, so the result is -1, unknown. With PadTo(60) the total length
  // of 40 leaves 0, and the 6 padding bytes do not count.
  const std::vector<Case> cases = {
      {"whole", tcp4().Zeros(100), -1, 100},
      {"cut after the header", tcp4().Zeros(1460), 14 + 20 + 20 + 10, 1460},
      {"IPv4 options and TCP options", tcp4().IPOptions({1, 1, 1, 1}).MSS(1460).Zeros(500), 70, 500},
      {"IPv6 cut after the header", Eth().IPv6("2001:db8::1", "2001:db8::2").TCP(1, 2).Zeros(1000), 14 + 40 + 20, 1000},
      {"IPv6 header cut", Eth().IPv6("2001:db8::1", "2001:db8::2").TCP(1, 2).Zeros(1000), 68, -1},
      {"Ethernet padding is no payload", tcp4().PadTo(60), -1, 0},
      {"a total length below the header keeps what was captured", tcp4().Zeros(30).TotalLength(10), -1, 30},
      {"a first fragment says nothing of the segment", tcp4().Fragment(0, true).Zeros(200), -1, 200},
  };
  for (const Case& k : cases) {
    auto d = decodeBuilt(k.frame, {}, k.snap);
    EXPECT_EQ(d.f.WirePayloadLen, k.wire) << k.name;
  }
  EXPECT_EQ(decodeBuilt(Eth().IPv4(kA, kB).UDP(1, 2).Zeros(50)).f.WirePayloadLen, -1) << "TCP only";
}

// Options are walked by kind and length, where the length counts its own two leading bytes. That
// is why a length of 1 cannot advance the walk, and why 11 data bytes hold one 8-byte SACK block
// with 3 left over. Values found before a bad option are kept, as WScale(2) shows.
TEST(TCP, Options) {
  struct Case {
    const char* name;
    PacketBuilder b;
    int wscale;
    std::vector<TCPSack> sack;
  } cases[] = {
      {"syn options", tcp4().Flags(kSYN).MSS(1460).SACKPermitted().Timestamps(1, 0).NOP().WScale(7), 7, {}},
      {"two sack blocks", tcp4().NOP().NOP().SACK({{1000, 2000}, {3000, 4000}}), -1, {{1000, 2000}, {3000, 4000}}},
      {"four sack blocks", tcp4().SACK({{1, 2}, {3, 4}, {5, 6}, {7, 8}}), -1, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
      {"sack length rounds down", tcp4().TCPOption(5, Hex("00000001 00000002 000000")), -1, {{1, 2}}},
      {"unknown kinds are skipped", tcp4().TCPOption(30, {1, 2, 3}).TCPOption(254, {}).WScale(3), 3, {}},
      {"window scale needs length 3", tcp4().TCPOption(3, {7, 0}), -1, {}},
      {"end of options stops the walk", tcp4().RawTCPOptions({0, 3, 3, 7}), -1, {}},
      {"length 1 stops the walk", tcp4().RawTCPOptions({8, 1, 3, 3, 7, 0, 0, 0}), -1, {}},
      {"length past the options stops the walk", tcp4().WScale(2).RawTCPOptions({5, 40, 0, 0, 0}), 2, {}},
      {"lone kind byte at the end", tcp4().NOP().NOP().NOP().RawTCPOptions({3}), -1, {}},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b.Payload("p"));
    EXPECT_EQ(d.f.WScale, c.wscale) << c.name;
    ASSERT_EQ(d.f.SACK.size(), c.sack.size()) << c.name;
    for (size_t i = 0; i < c.sack.size(); i++) {
      EXPECT_EQ(d.f.SACK[i].Left, c.sack[i].Left) << c.name;
      EXPECT_EQ(d.f.SACK[i].Right, c.sack[i].Right) << c.name;
    }
    // The payload is found by the data offset, so a walk that stops early must not move it.
    EXPECT_EQ(text(d.f.Payload), "p") << c.name;
    EXPECT_TRUE(d.f.TCPSumOK) << c.name;
  }
}

// In this table checked says whether the sum could be taken at all, and ok is never true without
// it. The cut case keeps 56 of 59 bytes, and TotalLength(80) claims 60 bytes of segment where 25
// exist. Plain IPv6 goes unchecked, but a mapped prefix adds only 0xFFFF, which is zero in ones'
// complement, so the IPv4 pseudo-header gives the same sum.
TEST(TCP, ChecksumVerification) {
  struct Case {
    const char* name;
    PacketBuilder b;
    int64_t snap;
    bool checked;
    bool ok;
  } cases[] = {
      {"ipv4 right", tcp4().Payload("hello"), -1, true, true},
      {"ipv4 odd length", tcp4().Payload("odd"), -1, true, true},
      {"ipv4 wrong", tcp4().BadChecksum().Payload("hello"), -1, true, false},
      {"ipv4 cut by the capture", tcp4().Payload("hello"), 14 + 20 + 22, false, false},
      {"ipv4 datagram longer than the data", tcp4().Payload("hello").TotalLength(80), -1, false, false},
      {"ipv6", Eth().IPv6("2001:db8::1", "2001:db8::2").TCP(1, 2).Payload("hello"), -1, false, false},
      {"ipv6 with ipv4-mapped addresses", Eth().IPv6("10.0.0.1", "10.0.0.2").TCP(1, 2).Payload("hello"), -1, true,
       true},
      {"ipv4 in mpls", Eth().MPLS(20).IPv4(kA, kB).TCP(1, 2).Payload("x"), -1, true, true},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b, {}, c.snap);
    EXPECT_EQ(d.f.TCPSumChecked, c.checked) << c.name;
    EXPECT_EQ(d.f.TCPSumOK, c.ok) << c.name;
    // Asked to leave the sum out, decoding checks nothing and reads the
    // segment as before.
    Decoded skipped{c.b.Packet(c.snap), {}};
    DecodeInto(skipped.packet, {}, skipped.f, Sums::SkipTCP);
    EXPECT_FALSE(skipped.f.TCPSumChecked) << c.name;
    EXPECT_FALSE(skipped.f.TCPSumOK) << c.name;
    EXPECT_EQ(skipped.f.IPSumOK, d.f.IPSumOK) << c.name;
    EXPECT_EQ(skipped.f.Seq, d.f.Seq) << c.name;
    EXPECT_EQ(skipped.f.SrcPort, d.f.SrcPort) << c.name;
    EXPECT_EQ(text(skipped.f.Payload), text(d.f.Payload)) << c.name;
    EXPECT_EQ(skipped.f.WirePayloadLen, d.f.WirePayloadLen) << c.name;
    EXPECT_EQ(skipped.f.Truncated, d.f.Truncated) << c.name;
  }
}

TEST(TCP, ChecksumOfASegmentWrittenByHand) {
  // A SYN with MSS 1460 whose checksum was computed outside this code.
  auto bytes = Hex(
      "020000000002020000000001 0800"
      "4500002c00010000400666c90a0000010a000002"
      "04d20050000000010000000060022000 5f010000 020405b4");
  auto d = decodePacket(MakePacket(bytes));
  EXPECT_TRUE(d.f.TCPSumChecked);
  EXPECT_TRUE(d.f.IPSumOK);
  EXPECT_EQ(d.f.TCPFlags, kSYN);
  EXPECT_EQ(d.f.Window, 0x2000);
  // Changing the MSS from 0x05b4 to 0x05b5 shifts the sum by one; the segment is still complete,
  // so it is checked and fails.
  bytes[bytes.size() - 1] ^= 0x01;
  d = decodePacket(MakePacket(bytes));
  EXPECT_TRUE(d.f.TCPSumChecked);
  EXPECT_FALSE(d.f.TCPSumOK);
}

TEST(TCP, ChecksumRoutine) {
  const uint8_t src[] = {10, 0, 0, 1}, dst[] = {10, 0, 0, 2};
  auto seg = tcp4().Payload("abc").Build();
  std::span<const uint8_t> tcp(seg.data() + 34, seg.size() - 34);
  EXPECT_TRUE(tcpSumOK(src, dst, tcp));
  // Swapping the two addresses would not change the sum, since addition ignores order, so the
  // wrong call gives dst twice.
  EXPECT_FALSE(tcpSumOK(dst, dst, tcp));
  // Under 20 bytes is never a whole segment, even if the sum works out.
  const uint8_t zeros[19] = {};
  EXPECT_FALSE(tcpSumOK(src, dst, zeros));
}

// The sum is taken by wide words or vectors: every length and start
// alignment must give what 16-bit big-endian words give, carries included,
// both ways (the vector way only where the processor has it) and through
// the choice between them.
TEST(TCP, ChecksumSumOfAnyLengthAndAlignment) {
  // An odd last byte is the high half of a word padded with zero: 01 02 03 sums as 0x0102 + 0x0300
  // = 0x0402.
  auto reference = [](std::span<const uint8_t> d, uint64_t sum) {
    for (size_t i = 0; i + 1 < d.size(); i += 2) sum += uint64_t(d[i]) << 8 | d[i + 1];
    if (d.size() % 2) sum += uint64_t(d.back()) << 8;
    return foldSum(sum);
  };
  struct way {
    const char* name;
    uint64_t (*sum)(util::Bytes, uint64_t);
  };
  std::vector<way> ways = {{"chosen", sumWords}, {"words", sumWordsByWords}};
  if (haveAVX2()) ways.push_back({"avx2", sumWordsAVX2});
  std::vector<uint8_t> ones(400, 0xFF), zeros(400, 0), mixed(400);
  for (size_t i = 0; i < mixed.size(); i++) mixed[i] = uint8_t(i * 37 + 11);
  for (const auto& w : ways) {
    for (const auto* buf : {&ones, &zeros, &mixed}) {
      for (size_t off = 0; off < 8; off++) {
        for (size_t len = 0; len + off <= 330; len++) {
          std::span<const uint8_t> d(buf->data() + off, len);
          // 0x12345 is already wider than 16 bits. Results are compared after folding because the
          // ways may carry differently in the unfolded sum.
          for (uint64_t start : {uint64_t(0), uint64_t(0xFFFF), uint64_t(0x12345)})
            ASSERT_EQ(foldSum(w.sum(d, start)), reference(d, start))
                << w.name << " offset " << off << " length " << len;
        }
      }
    }
    // A run of all-ones words long enough that 32-bit partial sums would
    // wrap many times over.
    std::vector<uint8_t> big(1 << 20, 0xFF);
    big[12345] = 0x12;
    EXPECT_EQ(foldSum(w.sum(big, 0)), reference(big, 0)) << w.name;
    // Zero only when every byte is.
    std::vector<uint8_t> none(4096, 0);
    EXPECT_EQ(w.sum(none, 0), 0u) << w.name;
    // The only nonzero byte is the last one, so a routine that dropped its tail would return 0.
    none[4095] = 1;
    EXPECT_NE(w.sum(none, 0), 0u) << w.name;
  }
}

TEST(UDP, PortsAndPayload) {
  auto d = decodeBuilt(Eth().IPv4(kA, kB).UDP(68, 67).Payload("dhcp"));
  EXPECT_EQ(d.f.Proto, 17);
  EXPECT_EQ(d.f.SrcPort, 68);
  EXPECT_EQ(d.f.DstPort, 67);
  EXPECT_EQ(text(d.f.Payload), "dhcp");
  EXPECT_FALSE(d.f.TCPSumChecked);

  // The UDP length field is not used.
  auto lying = decodeBuilt(Eth().IPv4(kA, kB).UDP(1, 2).UDPLength(9).Payload("three"));
  EXPECT_EQ(text(lying.f.Payload), "three");

  auto empty = decodeBuilt(Eth().IPv4(kA, kB).UDP(1, 2));
  EXPECT_EQ(empty.f.DstPort, 2);
  EXPECT_TRUE(empty.f.Payload.empty());
  EXPECT_FALSE(empty.f.Truncated);

  // Seven bytes are one short of a UDP header, so no port is read and they all stay as payload.
  auto shortUDP = decodeBuilt(Eth().IPv4(kA, kB).Proto(17).Payload("1234567"));
  EXPECT_TRUE(shortUDP.f.Truncated);
  EXPECT_EQ(shortUDP.f.SrcPort, 0);
  EXPECT_EQ(text(shortUDP.f.Payload), "1234567");
}

// The payload starts right after the IP header, so it includes the 8-byte ICMP header. For IP in
// IP it is the whole inner packet, 20 + 8 bytes, and the inner UDP ports are not reported.
TEST(Transport, OtherProtocolsAreAllPayload) {
  struct Case {
    const char* name;
    PacketBuilder b;
    uint8_t proto;
    size_t payload;
  } cases[] = {
      {"icmp echo", Eth().IPv4(kA, kB).ICMPEcho(1, 2).Payload("ping"), 1, 8 + 4},
      {"icmpv6 echo", Eth().IPv6("fe80::1", "fe80::2").ICMPEcho(1, 2, true).Payload("pong"), 58, 8 + 4},
      {"gre", Eth().IPv4(kA, kB).Proto(47).Payload("gre bytes"), 47, 9},
      {"ip in ip", Eth().IPv4(kA, kB).IPv4("192.0.2.1", "192.0.2.2").UDP(1, 2), 4, 28},
  };
  for (const auto& c : cases) {
    auto d = decodeBuilt(c.b);
    EXPECT_EQ(d.f.Proto, c.proto) << c.name;
    EXPECT_EQ(d.f.Payload.size(), c.payload) << c.name;
    EXPECT_EQ(d.f.SrcPort, 0) << c.name;
    EXPECT_FALSE(d.f.Truncated) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::decode
