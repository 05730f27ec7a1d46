/*
 * Builds pcapng files block by block, in either byte order, and checks the packets, metadata and
 * errors the reader makes of them. An interface block has to precede the packets that name it by
 * index, and a new section starts that numbering afresh, so the order of the writer calls is part
 * of what is tested. Well-formed files come first, then odd and corrupt ones; in the corrupt ones
 * a good packet precedes the damage and must still be delivered. The last test calls the reader
 * directly, because it checks who owns a packet's bytes between two reads.
 */
#include <gtest/gtest.h>

#include "pcapio/reader.hpp"
#include "support/capture_writer.hpp"
#include "util/io.hpp"

namespace tarnwick::pcapio {
namespace {

using testing::NgOption;
using testing::PcapngWriter;
using testing::ReadCapture;

// Expected when a packet's captured length is over 1048576 bytes; the cases below use 1048577 and
// 1048580.
constexpr std::string_view kTooLarge = "capture packet is larger than 1 MiB; the file looks corrupt";

TEST(Pcapng, SectionsOfBothOrdersKeepTheirOwnInterfaces) {
  PcapngWriter w(false);
  w.Interface({.link = 1, .name = "eth0"});
  w.Enhanced({.iface = 0, .ts = 1, .data = "le-packet"});
  // The new section is big-endian and forgets eth0. Were interfaces carried over, index 0 below
  // would still be eth0 and index 1 would be wlan0 instead of "any".
  w.Section(true);
  w.Interface({.link = 105, .name = "wlan0"});
  w.Interface({.link = 113, .name = "any"});
  w.Enhanced({.iface = 1, .ts = 2, .data = "be-packet"});
  w.Enhanced({.iface = 0, .ts = 3, .data = "be-first"});

  auto got = ReadCapture(w.Bytes(), "a.pcapng");
  ASSERT_FALSE(got.error) << got.ErrorText();
  EXPECT_EQ(got.format, "pcapng");
  EXPECT_EQ(got.describe, "pcapng mixed");
  EXPECT_EQ(got.snaplen, 0);
  ASSERT_EQ(got.records.size(), 3u);

  EXPECT_EQ(got.records[0].packet.Link, 1);
  EXPECT_EQ(got.records[0].packet.IfName, "eth0");
  EXPECT_EQ(got.records[0].data, "le-packet");
  // The offset is that of the packet's block, not of the data inside it.
  EXPECT_EQ(got.records[0].packet.Offset, 28 + 20 + 12);  // SHB, IDB with name "eth0" (8 + 12 option bytes)

  // Packet numbers run on across sections, unlike interface indexes.
  EXPECT_EQ(got.records[1].packet.Number, 2u);
  EXPECT_EQ(got.records[1].packet.Link, 113);
  EXPECT_EQ(got.records[1].packet.IfName, "any");
  EXPECT_EQ(got.records[1].packet.Iface, 1);
  EXPECT_EQ(got.records[1].data, "be-packet");
  EXPECT_EQ(got.records[2].packet.Link, 105);
  EXPECT_EQ(got.records[2].packet.IfName, "wlan0");
  EXPECT_EQ(got.pos, int64_t(w.Bytes().size()));
}

// "mixed" needs both orders in one file; a second section in the same order leaves the description
// as it was.
TEST(Pcapng, DescribesTheOrdersSeen) {
  PcapngWriter le(false), be(true), beTwice(true);
  beTwice.Section(true);
  EXPECT_EQ(ReadCapture(le.Bytes()).describe, "pcapng little-endian");
  EXPECT_EQ(ReadCapture(be.Bytes()).describe, "pcapng big-endian");
  EXPECT_EQ(ReadCapture(beTwice.Bytes()).describe, "pcapng big-endian");
}

TEST(Pcapng, TimestampResolutions) {
  // With the top bit clear the resolution is a power of ten, with it set a power of two: 0x86
  // means 2^-6, so 96 ticks are 96/64 = 1.5 seconds. Digits finer than a nanosecond are cut, not
  // rounded: in the picosecond case 123456.789 ns becomes 123456.
  struct Case {
    std::optional<uint8_t> resol;
    uint64_t ts;
    int64_t sec;
    int64_t nsec;
  } cases[] = {
      {9, 1700000000123456789ull, 1700000000, 123456789},
      {0x86, 64, 1, 0},
      {0x86, 96, 1, 500000000},
      {std::nullopt, 1700000000123456ull, 1700000000, 123456000},
      {0, 1700000000123456ull, 1700000000, 123456000},  // 0 means microseconds too
      {3, 1700000000123ull, 1700000000, 123000000},
      {12, 1700000000123456789ull, 1700000, 123456},  // picoseconds
      {19, 12345678901234567890ull, 1, 234567890},
      {0x80, 77, 77, 0},
      {0xbf, uint64_t(1) << 63 | 1, 1, 0},  // 2^-63
  };
  for (const auto& c : cases) {
    PcapngWriter w;
    w.Interface({.tsresol = c.resol});
    w.Enhanced({.ts = c.ts, .data = "x"});
    auto got = ReadCapture(w.Bytes());
    // In the failure text 255 stands for an interface without the resolution option.
    ASSERT_EQ(got.records.size(), 1u) << int(c.resol.value_or(255));
    const util::Time& t = got.records[0].packet.TS;
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.sec, c.sec) << int(c.resol.value_or(255));
    EXPECT_EQ(t.nsec, c.nsec) << int(c.resol.value_or(255));
  }
  PcapngWriter w;
  w.Interface({.tsresol = 9});
  w.Enhanced({.ts = 1700000000123456789ull, .data = "x"});
  EXPECT_EQ(util::RFC3339Nano(ReadCapture(w.Bytes()).records.at(0).packet.TS), "2023-11-14T22:13:20.123456789Z");
}

TEST(Pcapng, ResolutionsOutOfRangeStillRead) {
  // Values whose scale does not fit 64 bits: any instant will do, but the
  // read must go on (and trip no sanitizer).
  for (uint8_t r : {uint8_t(1), uint8_t(20), uint8_t(0x80), uint8_t(29), uint8_t(127), uint8_t(0xc0), uint8_t(0xff)}) {
    // 10^20 and 2^64 ticks a second overflow the divisor, while 0x80 counts whole seconds, so that
    // the largest timestamp is more seconds than a signed 64-bit value holds.
    PcapngWriter w;
    w.Interface({.tsresol = r});
    w.Enhanced({.ts = ~uint64_t{0}, .data = "x"});
    w.Enhanced({.ts = 0, .data = "y"});
    auto got = ReadCapture(w.Bytes());
    ASSERT_FALSE(got.error) << int(r) << ": " << got.ErrorText();
    ASSERT_EQ(got.records.size(), 2u);
    // Whatever the instant, the nanoseconds must stay within one second, as users of the time rely
    // on that.
    EXPECT_GE(got.records[0].packet.TS.nsec, 0);
    EXPECT_LT(got.records[0].packet.TS.nsec, 1000000000);
    // Zero ticks are the epoch at any resolution, so here the exact time can be checked.
    EXPECT_EQ(got.records[1].packet.TS, util::Time::Unix(0));
  }
}

TEST(Pcapng, CommentAndRecordedVLANTags) {
  // Both byte orders have to give the same tags, although the numbers around them are stored
  // differently.
  for (bool big : {false, true}) {
    PcapngWriter w(big);
    w.Interface();
    w.Enhanced({.data = "frame",
                .comment = "hello",
                .vlan = {{0x8100, 100}},
                .vlan33034 = {{0x88a8, 0x2005}, {0x8100, 7}}});
    // A too-short 2989 value and a trailing partial group add nothing.
    w.Enhanced({.data = "frame2",
                .options = {{2989, w.N32(32473)}, {33034, testing::HexString("8100 0009 81")}, {1, std::string("ab\0cd", 5)}}});
    auto got = ReadCapture(w.Bytes());
    ASSERT_FALSE(got.error) << got.ErrorText();
    ASSERT_EQ(got.records.size(), 2u);

    const Packet& p = got.records[0].packet;
    EXPECT_EQ(p.Comment, "hello");
    // One tag from the first VLAN option and two from 33034, in that order. The TCI is kept whole:
    // 0x2005 is VLAN 5 with priority 1, and the priority bits are not masked off.
    ASSERT_EQ(p.Meta.size(), 3u) << big;
    EXPECT_EQ(p.Meta[0].TPID, 0x8100);
    EXPECT_EQ(p.Meta[0].TCI, 100);
    EXPECT_EQ(p.Meta[1].TPID, 0x88a8);
    EXPECT_EQ(p.Meta[1].TCI, 0x2005);
    EXPECT_EQ(p.Meta[2].TCI, 7);

    const Packet& q = got.records[1].packet;
    // The comment value is five bytes long but ends at its first zero byte.
    EXPECT_EQ(q.Comment, "ab");
    // The five bytes of option 33034 hold one complete group of four, 8100 0009, and a single byte
    // left over. The group reads as tag 9 in both section orders, so the tag bytes do not follow
    // the order of the section.
    ASSERT_EQ(q.Meta.size(), 1u);
    EXPECT_EQ(q.Meta[0].TPID, 0x8100);
    EXPECT_EQ(q.Meta[0].TCI, 9);
  }
}

TEST(Pcapng, ExactBytesOfOption2989) {
  // Enterprise number, then 81 00 00 64, as a capture tool writes it.
  PcapngWriter w;
  w.Interface();
  // Code and length are written in the section's order, but the eight value bytes are fixed: four
  // for the enterprise number 32473, two for the TPID and two for the TCI, where 0x0064 is 100. A
  // zero code with zero length ends the list.
  std::string opts = w.N16(2989) + w.N16(8) + testing::HexString("00007ed9 81000064") + w.N16(0) + w.N16(0);
  // Five 32-bit fields come before the data: interface, two timestamp halves, captured and
  // original length. Four data bytes need no padding, so the options follow at once.
  std::string body = w.N32(0) + w.N32(0) + w.N32(0) + w.N32(4) + w.N32(4) + "abcd" + opts;
  w.Block(6, body);
  auto got = ReadCapture(w.Bytes());
  ASSERT_EQ(got.records.size(), 1u) << got.ErrorText();
  ASSERT_EQ(got.records[0].packet.Meta.size(), 1u);
  EXPECT_EQ(got.records[0].packet.Meta[0].TPID, 0x8100);
  EXPECT_EQ(got.records[0].packet.Meta[0].TCI, 100);
}

TEST(Pcapng, OptionsThatOverrunEndTheList) {
  PcapngWriter w;
  w.Interface();
  // Two data bytes and two of padding, which puts the options at a multiple of four; this part is
  // 24 bytes long.
  std::string head = w.N32(0) + w.N32(0) + w.N32(0) + w.N32(2) + w.N32(2) + std::string("ab\0\0", 4);
  // The comment's value fits but its padding does not: it is still read.
  std::string lastUnpadded = head + w.N16(1) + w.N16(3) + "xyz";
  // A length past the end drops that option and everything after it.
  std::string overrun = head + w.N16(1) + w.N16(200) + "zz";
  for (const auto& [body, comment] : {std::pair{lastUnpadded, "xyz"}, std::pair{overrun, ""}}) {
    PcapngWriter f;
    f.Interface();
    uint32_t len = uint32_t(body.size() + 12);  // not a multiple of four for the first body
    // The first body is 24 + 4 + 3 = 31 bytes, so its block states 43. The reader must advance by
    // exactly that much: rounded up to 44 it would start one byte late and lose the "next" packet.
    f.Raw(f.N32(6) + f.N32(len) + body + f.N32(len));
    f.Enhanced({.data = "next"});
    auto got = ReadCapture(f.Bytes());
    ASSERT_FALSE(got.error) << got.ErrorText();
    ASSERT_EQ(got.records.size(), 2u);
    EXPECT_EQ(got.records[0].data, "ab");
    EXPECT_EQ(got.records[0].packet.Comment, comment);
    EXPECT_EQ(got.records[1].data, "next");
  }
}

TEST(Pcapng, SimpleAndObsoletePacketBlocks) {
  PcapngWriter w(true);
  w.Interface({.link = 101, .name = "tun0"});
  w.Interface({.link = 1, .name = "eth1", .tsresol = 9});
  // A simple block has neither interface nor timestamp, so it is given interface 0 and the epoch.
  // Its captured length is the smaller of the original length and the bytes in the block: 12 here,
  // 2 for the one after it.
  w.Simple("simple-bytes", 1000);
  w.Simple("cut", 2);  // original shorter than the body: captured = original
  // Interface 1 counts nanoseconds, so this timestamp is 1.5 seconds. Taken as microseconds it
  // would be 1500.
  w.Obsolete({.iface = 1, .ts = 1500000000, .data = "old", .comment = "pb", .drops = 3});

  auto got = ReadCapture(w.Bytes());
  ASSERT_FALSE(got.error) << got.ErrorText();
  ASSERT_EQ(got.records.size(), 3u);
  const Packet& s = got.records[0].packet;
  EXPECT_EQ(s.Link, 101);
  EXPECT_EQ(s.IfName, "tun0");
  EXPECT_EQ(s.Iface, 0);
  EXPECT_EQ(s.CapLen, 12);
  EXPECT_EQ(s.OrigLen, 1000);
  EXPECT_EQ(got.records[0].data, "simple-bytes");
  EXPECT_EQ(s.TS, util::Time::Unix(0));
  // The epoch is a real instant here and must not pass for a missing time.
  EXPECT_FALSE(s.TS.IsZero());
  EXPECT_EQ(got.records[1].data, "cu");

  const Packet& o = got.records[2].packet;
  EXPECT_EQ(o.Number, 3u);
  EXPECT_EQ(o.Iface, 1);
  EXPECT_EQ(o.Link, 1);
  EXPECT_EQ(o.IfName, "eth1");
  EXPECT_EQ(o.TS, util::Time::Unix(1, 500000000));
  EXPECT_EQ(o.Comment, "pb");
  EXPECT_EQ(got.records[2].data, "old");
}

TEST(Pcapng, UnknownInterfaceIndexIsEthernetWithoutName) {
  PcapngWriter w;
  w.Interface({.link = 113, .name = "any", .tsresol = 9});
  // Index 4 has no description, so the defaults apply and nothing is borrowed from interface 0:
  // 2000000 ticks are 2 seconds in microseconds, where its nanoseconds would give 2 milliseconds.
  w.Enhanced({.iface = 4, .ts = 2000000, .data = "x"});
  auto got = ReadCapture(w.Bytes());
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].packet.Link, 1);
  EXPECT_EQ(got.records[0].packet.IfName, "");
  EXPECT_EQ(got.records[0].packet.TS, util::Time::Unix(2));  // microseconds
}

TEST(Pcapng, InterfacesAndTheirNamesAreBounded) {
  // Up to 1024 interfaces a section; long names are cut to 256 bytes.
  PcapngWriter w;
  // These and the long-named one make exactly 1024, so index 1023 is the last one permitted.
  for (int i = 0; i < 1023; i++) w.Interface({.link = 1, .name = "if" + std::to_string(i)});
  w.Interface({.link = 101, .name = std::string(60000, 'n')});
  w.Enhanced({.iface = 1023, .data = "last"});
  auto got = ReadCapture(w.Bytes());
  ASSERT_FALSE(got.error) << got.ErrorText();
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].packet.Link, 101);
  EXPECT_EQ(got.records[0].packet.IfName, std::string(256, 'n'));
  // One more is refused; the packets before it stay.
  w.Interface();
  w.Enhanced({.iface = 0, .data = "after"});
  got = ReadCapture(w.Bytes());
  // The error comes at the 1025th description, so the packet behind it is not reached.
  EXPECT_EQ(got.ErrorText(), "pcapng section describes more than 1024 interfaces; the file looks corrupt");
  ASSERT_EQ(got.records.size(), 1u);
  // Every section has its own count.
  PcapngWriter sections;
  // 3000 interfaces in the file, but no more than 1000 in a section.
  for (int s = 0; s < 3; s++) {
    for (int i = 0; i < 1000; i++) sections.Interface();
    sections.Enhanced({.iface = 999, .data = "x"});
    sections.Section(false);
  }
  got = ReadCapture(sections.Bytes());
  EXPECT_FALSE(got.error) << got.ErrorText();
  EXPECT_EQ(got.records.size(), 3u);
}

TEST(Pcapng, InterfaceStatistics) {
  PcapngWriter w;
  w.Interface({.link = 1, .name = "eth0"});
  w.Enhanced({.data = "p1"});
  // The two drop counters are added up, 5 + 2 = 7 here and 4 + 1 = 5 in the next block, whose
  // counters are 32 bits wide.
  w.Stats({.iface = 0, .ifdrop = 5, .osdrop = 2});
  w.Stats({.iface = 0, .ifdrop = 4, .osdrop = 1, .drops32 = true});
  // An interface that was not described still yields its statistics, just without a name, so that
  // drops are not lost.
  w.Stats({.iface = 7, .ifdrop = 1});
  w.Stats({.iface = 0});
  // Too short to name an interface: no record at all.
  w.Block(5, w.N32(0) + w.N32(0));
  w.Enhanced({.data = "p2"});

  auto got = ReadCapture(w.Bytes());
  ASSERT_FALSE(got.error) << got.ErrorText();
  ASSERT_EQ(got.records.size(), 6u);
  const Packet& s = got.records[1].packet;
  EXPECT_TRUE(s.Stats);
  EXPECT_EQ(s.Drops, 7u);
  // Statistics take no packet number of their own but repeat the last one, so "p2" is number 2
  // even though four statistics records lie between.
  EXPECT_EQ(s.Number, 1u);  // the last packet delivered
  EXPECT_EQ(s.Link, 1);
  EXPECT_EQ(s.IfName, "eth0");
  EXPECT_EQ(s.CapLen, 0);
  EXPECT_TRUE(got.records[1].data.empty());
  EXPECT_EQ(got.records[2].packet.Drops, 5u);
  EXPECT_EQ(got.records[3].packet.Iface, 7);
  EXPECT_EQ(got.records[3].packet.IfName, "");
  EXPECT_EQ(got.records[3].packet.Drops, 1u);
  EXPECT_EQ(got.records[4].packet.Drops, 0u);
  EXPECT_TRUE(got.records[4].packet.Stats);
  EXPECT_FALSE(got.records[5].packet.Stats);
  EXPECT_EQ(got.records[5].packet.Number, 2u);
  // Packets() leaves out the statistics records, while records keeps them in file order.
  EXPECT_EQ(got.Packets().size(), 2u);
}

TEST(Pcapng, ShortAndUnknownBlocksAreSkipped) {
  PcapngWriter w;
  w.Block(1, w.N16(1));  // short description: dropped, so the next one is interface 0
  w.Interface({.link = 105, .name = "wlan0"});
  w.Block(4, w.N16(0) + w.N16(0));           // name resolution
  // Block types the reader has no use for are passed over by their length and yield neither a
  // record nor an error.
  w.Block(0x0000000A, std::string(40, 'k'));  // decryption secrets
  w.Block(0x40000BAD, "custom");
  w.Enhanced({.iface = 0, .data = "x"});
  auto got = ReadCapture(w.Bytes());
  ASSERT_FALSE(got.error) << got.ErrorText();
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].packet.Link, 105);
  EXPECT_EQ(got.records[0].packet.IfName, "wlan0");
}

TEST(Pcapng, CorruptBlocks) {
  PcapngWriter base(false);
  base.Interface();
  base.Enhanced({.data = "good"});
  auto n32 = [&](uint32_t v) { return base.N32(v); };
  // Writes capLen as both lengths but computes the block length from the real body, so a wrong
  // capLen is the only damage in the block.
  auto epb = [&](uint32_t capLen, std::string rest) {
    std::string body = n32(0) + n32(0) + n32(0) + n32(capLen) + n32(capLen) + rest;
    return n32(6) + n32(uint32_t(body.size() + 12)) + body + n32(uint32_t(body.size() + 12));
  };
  auto block = [&](uint32_t type, std::string body) {
    return n32(type) + n32(uint32_t(body.size() + 12)) + body + n32(uint32_t(body.size() + 12));
  };
  // The limits are missed narrowly: 67108868 is 64 MiB plus 4, and 1048577 is 1 MiB plus 1. An
  // enhanced block of that size with no data at all reports "too large", not "truncated", so the
  // size is checked before the fit. The simple block captures min(2000000, 1048580) bytes, which
  // is over the limit too. The obsolete packet block reports both faults as corrupt.
  struct Case {
    const char* label;
    std::string tail;
    std::string text;
  } cases[] = {
      {"block length below 12", n32(6) + n32(8) + n32(0), "pcapng block length is corrupt"},
      {"block length above 64 MiB", n32(6) + n32(67108868) + std::string(100, '\0'), "pcapng block length is corrupt"},
      {"section length below 28", testing::HexString("0a0d0d0a") + n32(24) + testing::HexString("4d3c2b1a") +
                                      std::string(12, '\0'),
       "pcapng section header is corrupt"},
      {"section byte-order magic", testing::HexString("0a0d0d0a") + n32(28) + "ABCD" + std::string(16, '\0'),
       "pcapng byte-order magic is not valid"},
      {"enhanced block short", block(6, std::string(16, '\0')), "pcapng enhanced packet block is short"},
      {"simple block short", block(3, ""), "pcapng simple packet block is short"},
      {"packet block short", block(2, std::string(16, '\0')), "pcapng packet block is short"},
      {"packet block bytes beyond body", block(2, n32(0) + n32(0) + n32(0) + n32(50) + n32(50)),
       "pcapng packet block is corrupt"},
      {"packet block over 1 MiB", block(2, n32(0) + n32(0) + n32(0) + n32(1048577) + n32(50)),
       "pcapng packet block is corrupt"},
      {"enhanced bytes beyond body", epb(50, "short"), std::string(kTruncated)},
      {"enhanced over 1 MiB", epb(1048577, ""), std::string(kTooLarge)},
      {"simple over 1 MiB", block(3, n32(2000000) + std::string(1048580, 'a')), std::string(kTooLarge)},
      {"ends inside a block", epb(4, "abcd").substr(0, 20), std::string(kTruncated)},
      {"ends inside a block header", n32(6) + "\x01\x02", std::string(kTruncated)},
      {"ends inside a section header", testing::HexString("0a0d0d0a") + n32(28) + "\x4d\x3c", std::string(kTruncated)},
      {"ends inside a skipped block", n32(0x99) + n32(400) + std::string(100, 'q'), std::string(kTruncated)},
  };
  for (const auto& c : cases) {
    auto got = ReadCapture(base.Bytes() + c.tail);
    EXPECT_EQ(got.ErrorText(), c.text) << c.label;
    // One record, neither zero nor two: the damage must not take back the good packet, nor may a
    // damaged block yield one.
    ASSERT_EQ(got.records.size(), 1u) << c.label;
    EXPECT_EQ(got.records[0].data, "good") << c.label;
  }
}

TEST(Pcapng, TrailingLengthIsNotChecked) {
  PcapngWriter w;
  w.Interface();
  std::string body = w.N32(0) + w.N32(0) + w.N32(0) + w.N32(1) + w.N32(1) + std::string("x\0\0\0", 4);
  // The block is 24 + 12 = 36 bytes long and says so in front; the 12345 at its end is ignored,
  // and "y" is found by the leading length.
  w.Raw(w.N32(6) + w.N32(uint32_t(body.size() + 12)) + body + w.N32(12345));
  w.Enhanced({.data = "y"});
  auto got = ReadCapture(w.Bytes());
  ASSERT_FALSE(got.error) << got.ErrorText();
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[1].data, "y");
}

TEST(Pcapng, DataOutlivesNextAndUnkeptBuffersAreReused) {
  PcapngWriter w;
  w.Interface();
  w.Enhanced({.data = "first"});
  w.Enhanced({.data = "second"});
  w.Enhanced({.data = "third"});
  auto stream = util::MemoryStream(w.Bytes());
  auto rd = Reader::Open("a.pcapng", *stream);
  ASSERT_TRUE(rd);

  Packet p;
  ASSERT_TRUE((*rd)->Next(p).value());
  // The copy shares ownership of the buffer through hold. With a second owner the reader has to
  // take a fresh buffer for the next packet instead of overwriting "first".
  Packet kept = p;  // a caller that keeps a record keeps its bytes
  ASSERT_TRUE((*rd)->Next(p).value());
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(kept.Data.data()), kept.Data.size()), "first");
  EXPECT_NE(kept.hold.get(), p.hold.get());

  // A plain pointer on purpose: a copy of hold would count as another owner and prevent the reuse
  // tested here. It is compared, not dereferenced.
  const auto* held = p.hold.get();
  ASSERT_TRUE((*rd)->Next(p).value());
  EXPECT_EQ(p.hold.get(), held);  // nobody kept the second one: its buffer came back
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(p.Data.data()), p.Data.size()), "third");
  EXPECT_FALSE((*rd)->Next(p).value());
}

}  // namespace
}  // namespace tarnwick::pcapio
