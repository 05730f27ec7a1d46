/*
 * Checks the readers that tell whether a UDP payload is RTP or MPEG transport stream and that pull
 * out its header fields. RTPBytes and TSBytes build the payloads from named fields, so a case
 * states just the values it depends on, and the bytes are then cut or altered where a bad shape is
 * wanted. rtpHeader returns an optional that is empty on refusal, while readTSPacket returns plain
 * fields and is handed one 188-byte packet at a time. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "analyze/modules/udp/rtp.hpp"
#include "support/media_builder.hpp"

namespace tarnwick::analyze {
namespace {

using testing::RTP;
using testing::RTPBytes;
using testing::TSBytes;
using testing::TSCell;

TEST(RTPHeader, ReadsTheFixedHeader) {
  auto b = RTPBytes({.seq = 0xBEEF, .ts = 0x01020304, .pt = 8, .marker = true, .ssrc = 0xCAFEF00D});
  auto h = rtpHeader(b);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->seq, 0xBEEF);
  EXPECT_EQ(h->timestamp, 0x01020304u);
  EXPECT_EQ(h->ssrc, 0xCAFEF00Du);
  EXPECT_EQ(h->payloadType, 8);
  EXPECT_TRUE(h->marker);
}

TEST(RTPHeader, AcceptsOnlyWhatFits) {
  struct Case {
    const char* name;
    RTP r;
    size_t cut;  // keep this many bytes; SIZE_MAX keeps all
    bool ok;
  };
  // The fixed header takes 12 bytes, so 11 is one short. Lengths declared inside the packet have
  // to fit as well: 15 CSRCs need 60 bytes where 8 follow, and a cut at 14 leaves 2 of the
  // extension header's 4 bytes.
  const std::vector<Case> cases = {
      {"plain", {.body = 0}, SIZE_MAX, true},
      {"eleven bytes", {.body = 0}, 11, false},
      {"version 1", {.version = 1}, SIZE_MAX, false},
      {"version 0", {.version = 0}, SIZE_MAX, false},
      {"CSRCs that fit", {.csrcs = 3, .body = 0}, SIZE_MAX, true},
      {"CSRC count past the payload", {.csrcs = 15, .csrcBytes = 8, .body = 0}, SIZE_MAX, false},
      {"extension that fits exactly", {.extension = true, .extWords = 2, .body = 0}, SIZE_MAX, true},
      {"extension header cut", {.extension = true, .body = 0}, 14, false},
      {"extension length past the payload", {.extension = true, .extWords = 0xFFFF, .extBytes = 8, .body = 4},
       SIZE_MAX, false},
      {"payload type 96", {.pt = 96}, SIZE_MAX, true},
      {"payload type 63", {.pt = 63}, SIZE_MAX, true},
      // RTCP sharing the port: sender and receiver reports and the rest of
      // the RFC 5761 range.
      {"payload type 64", {.pt = 64}, SIZE_MAX, false},
      {"RTCP sender report", {.pt = 72}, SIZE_MAX, false},
      {"RTCP with the marker bit", {.pt = 73, .marker = true}, SIZE_MAX, false},
      {"payload type 95", {.pt = 95}, SIZE_MAX, false},
  };
  for (const auto& c : cases) {
    auto b = RTPBytes(c.r);
    // Without this test, resize(SIZE_MAX) would try to grow the vector and throw.
    if (c.cut < b.size()) b.resize(c.cut);
    EXPECT_EQ(rtpHeader(b).has_value(), c.ok) << c.name;
  }
  // Cut by the capture, the fixed header is enough; less is not, nor a
  // payload that is no RTP at all.
  const std::vector<Case> cut = {
      {"CSRC list cut", {.csrcs = 4, .body = 0}, 16, true},
      {"extension data cut", {.extension = true, .extWords = 3}, 18, true},
      {"fixed header cut", {.body = 0}, 11, false},
      {"RTCP cut", {.pt = 72}, 12, false},
      {"version 1 cut", {.version = 1}, 12, false},
  };
  for (const auto& c : cut) {
    auto b = RTPBytes(c.r);
    // This resize is unconditional and would pad a shorter packet with zeros, so a cut must lie
    // within the built packet. 16 bytes keep one CSRC of four, 18 keep two bytes beyond the
    // extension header.
    b.resize(c.cut);
    EXPECT_EQ(rtpHeader(b, true).has_value(), c.ok) << c.name;
  }
}

// Types without a known rate must give 0, inside the static range (1, 19) as well as in the
// dynamic one (96, 127).
TEST(RTPHeader, ClockRatesOfStaticPayloadTypes) {
  const std::vector<std::pair<int, int>> cases = {{0, 8000},     {8, 8000},   {18, 8000}, {6, 16000}, {10, 44100},
                                                  {14, 90000},   {26, 90000}, {34, 90000}, {16, 11025}, {17, 22050},
                                                  {1, 0},        {19, 0},     {35, 0},     {96, 0},     {127, 0}};
  for (auto [pt, clock] : cases) EXPECT_EQ(rtpClock(uint8_t(pt)), clock) << "payload type " << pt;
}

TEST(MPEGTS, WholeSyncedPacketsOnly) {
  auto two = TSBytes({{}, {}});
  EXPECT_TRUE(isMPEGTS(two));
  auto broken = two;
  // Offset 188 holds the second packet's sync byte; the length stays a valid 376.
  broken[188] = 0x00;
  EXPECT_FALSE(isMPEGTS(broken)) << "sync byte only at offset 0";
  auto one = TSBytes({{}});
  EXPECT_TRUE(isMPEGTS(one));
  one.pop_back();
  EXPECT_FALSE(isMPEGTS(one)) << "187 bytes";
  auto longer = TSBytes({{}});
  longer.push_back(0x47);
  EXPECT_FALSE(isMPEGTS(longer)) << "not a whole multiple";
  // Zero is a multiple of 188, so the length rule alone would let an empty payload through.
  EXPECT_FALSE(isMPEGTS({}));
}

TEST(MPEGTS, PacketHeaderFields) {
  // The PID has 13 bits, the top five in the same byte as the error flag, so 0x1ABC needs both
  // bytes read and masked. Control 3 means adaptation field and payload, 2 adaptation field only,
  // 0 is reserved. The discontinuity flag sits in the adaptation field, which the first packet
  // therefore has to carry.
  auto b = TSBytes({{.pid = 0x1ABC, .cc = 9, .control = 3, .discontinuity = true},
                    {.pid = 0x0011, .cc = 4, .control = 2},
                    {.pid = 0x1FFF, .cc = 0, .control = 0, .error = true}});
  util::Bytes all(b);
  auto a = readTSPacket(all.subspan(0, 188));
  EXPECT_EQ(a.pid, 0x1ABC);
  EXPECT_EQ(a.cc, 9);
  EXPECT_TRUE(a.payload);
  EXPECT_TRUE(a.discontinuity);
  EXPECT_FALSE(a.error);
  auto c = readTSPacket(all.subspan(188, 188));
  EXPECT_EQ(c.pid, 0x11);
  EXPECT_FALSE(c.payload);
  EXPECT_FALSE(c.discontinuity);
  EXPECT_FALSE(c.reserved);
  auto n = readTSPacket(all.subspan(376, 188));
  EXPECT_EQ(n.pid, kTSNullPID);
  EXPECT_TRUE(n.reserved);
  EXPECT_TRUE(n.error);
  EXPECT_FALSE(n.payload);
}

}  // namespace
}  // namespace tarnwick::analyze
