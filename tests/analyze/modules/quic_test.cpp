/*
 * Checks QUIC Initial handling from the bottom up: key derivation, long-header parsing, decryption
 * and CRYPTO reassembly on raw bytes, then the flow table kept per address pair, then the findings
 * made from it. Packets come from the builder in testing::quic, which is itself compared with the
 * published vectors, so the other tests can build on its output. Flow tests push UDP frames
 * through a Feeder and read the stored flow with onlyFlow; finding tests pass a list of frames to
 * harness::document. Client and server helpers share one connection ID, because the Initial keys
 * of both directions derive from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analyze/modules/quic/flow.hpp"
#include "analyze/modules/quic/initial.hpp"
#include "harness.hpp"
#include "quic_vectors.hpp"
#include "support/quic_builder.hpp"
#include "util/crypto.hpp"

namespace tarnwick::analyze {
namespace {

namespace q = testing::quic;
using harness::Feeder;
using quic::PacketKind;
using testing::Eth;
using testing::PacketBuilder;

const q::Bytes kRFCDCID = q::FromHex("8394c8f03e515708");

std::string hex(util::Bytes b) { return util::HexEncode(b); }

PacketBuilder udp(const q::Bytes& payload, std::string_view src = "10.0.0.1", std::string_view dst = "10.0.0.2",
                  uint16_t sport = 50000, uint16_t dport = 443) {
  return Eth().IPv4(src, dst).UDP(sport, dport).Payload(payload);
}

// A client Initial carrying frames, padded to the 1200 bytes clients send.
q::Bytes clientInitial(q::Bytes frames, q::Bytes dcid = kRFCDCID, uint32_t version = q::kV1, uint64_t pn = 0) {
  q::Initial in;
  in.version = version;
  in.dcid = std::move(dcid);
  in.scid = {0x11, 0x22, 0x33, 0x44};
  in.pn = pn;
  in.frames = std::move(frames);
  in.padTo = 1200;
  return q::Seal(in);
}

// An answer addressed to the client's own Source Connection ID, yet sealed with keys from
// kRFCDCID: key derivation stays tied to the ID the client first chose, which the header of this
// reply does not show. A reader that derived keys from this packet's own dcid could not open it.
q::Bytes serverInitial(q::Bytes dcid = {0x11, 0x22, 0x33, 0x44}, uint32_t version = q::kV1) {
  q::Initial in;
  in.version = version;
  in.dcid = dcid;
  in.scid = {0x55, 0x66, 0x77, 0x88};
  in.fromClient = false;
  in.keyID = kRFCDCID;
  in.frames = q::Ack(0, 0);
  in.padTo = 200;
  return q::Seal(in);
}

// Returns a pointer into the Feeder's own state, so it is valid only while feed lives, and tests
// that send more frames see the updated counters through it. With no state, or a flow count other
// than one, it records a failure and returns null, so callers check it with ASSERT_TRUE before
// reading a field.
const quic::quicFlow* onlyFlow(Feeder& feed) {
  auto* s = feed.a.phase ? feed.phase().find<quic::quicState>() : nullptr;
  if (!s || s->flows.size() != 1) {
    ADD_FAILURE() << "expected one QUIC flow, have " << (s ? s->flows.size() : 0);
    return nullptr;
  }
  return &s->flows.begin()->second;
}

TEST(QuicInitial, KeysFollowThePublishedVectors) {
  struct Case {
    uint32_t version;
    bool client;
    const char *key, *iv, *hp;
  } cases[] = {
      {quic::kVersion1, true, "1f369613dd76d5467730efcbe3b1a22d", "fa044b2f42a3fd3b46fb255c",
       "9f50449e04a0e810283a1e9933adedd2"},
      {quic::kVersion1, false, "cf3a5331653c364c88f0f379b6067e37", "0ac1493ca1905853b0bba03e",
       "c206b8d9b9f0f37644430b490eeaa314"},
      {quic::kVersion2, true, "8b1a0bc121284290a29e0971b5cd045d", "91f73e2351d8fa91660e909f",
       "45b95e15235d6f45a6b19cbcb0294ba9"},
      {quic::kVersion2, false, "82db637861d55e1d011f19ea71d5d2a7", "dd13c276499c0249d3310652",
       "edf6d05c83121201b436e16877593c3a"},
  };
  for (const auto& c : cases) {
    auto k = quic::quicInitialSecrets(c.version, kRFCDCID, c.client);
    EXPECT_EQ(hex(k.key), c.key) << c.version << c.client;
    EXPECT_EQ(hex(k.iv), c.iv) << c.version << c.client;
    EXPECT_EQ(hex(k.hp), c.hp) << c.version << c.client;
  }
}

TEST(QuicInitial, OpensThePublishedClientInitials) {
  const q::Bytes hello = q::FromHex(quic::vectors::kRFC9001ClientHello);
  for (const char* vector : {quic::vectors::kRFC9001ClientInitial, quic::vectors::kRFC9369ClientInitial}) {
    q::Bytes packet = q::FromHex(vector);
    ASSERT_EQ(packet.size(), 1200u);
    quic::LongHeader h;
    ASSERT_TRUE(quic::quicLongHeader(packet, h));
    EXPECT_EQ(h.kind, PacketKind::initial);
    EXPECT_EQ(hex(h.dcid), "8394c8f03e515708");
    EXPECT_EQ(h.packetEnd, packet.size());

    std::vector<uint8_t> plain;
    ASSERT_TRUE(quic::decryptQUICInitial(packet, h, quic::quicInitialSecrets(h.version, h.dcid, true), plain));
    // The expected plaintext is one CRYPTO frame at offset 0 and then zero bytes to the end. A
    // zero byte is a PADDING frame, so the tail check shows that nothing else was in the packet.
    q::Bytes wantPrefix = q::Crypto(0, hello);
    ASSERT_GE(plain.size(), wantPrefix.size());
    EXPECT_TRUE(std::equal(wantPrefix.begin(), wantPrefix.end(), plain.begin()));
    EXPECT_TRUE(std::all_of(plain.begin() + ptrdiff_t(wantPrefix.size()), plain.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(quic::clientHelloOf(packet), hello);

    // The server keys, or any changed byte, do not open it.
    EXPECT_FALSE(quic::decryptQUICInitial(packet, h, quic::quicInitialSecrets(h.version, h.dcid, false), plain));
    // With an 8-byte DCID, empty SCID and token and a 2-byte Length, the packet number starts at
    // 1+4+1+8+1+1+2 = 18. So 0 is the protected first byte, 20 lies inside the 4-byte packet
    // number, 400 is ciphertext and the last byte belongs to the tag. The header is authenticated
    // along with the payload, which is why changes there must fail too.
    for (size_t pos : {size_t(0), size_t(20), size_t(400), packet.size() - 1}) {
      q::Bytes bad = packet;
      bad[pos] ^= 0x01;
      EXPECT_TRUE(quic::clientHelloOf(bad).empty()) << pos;
    }
  }
}

// The sealer of the tests reproduces the published packets byte for byte,
// so Initials it makes are what a real client sends.
TEST(QuicInitial, TestSealerMatchesThePublishedPackets) {
  q::Initial in;
  in.dcid = kRFCDCID;
  // The packet number and its 4-byte encoding have to match the published packet: both enter the
  // header and the number also enters the nonce, so another choice would change the ciphertext.
  in.pn = 2;
  in.pnLen = 4;
  in.frames = q::Crypto(0, q::FromHex(quic::vectors::kRFC9001ClientHello));
  in.padTo = 1200;
  EXPECT_EQ(hex(q::Seal(in)), quic::vectors::kRFC9001ClientInitial);
  in.version = q::kV2;
  EXPECT_EQ(hex(q::Seal(in)), quic::vectors::kRFC9369ClientInitial);
}

// The two type bits depend on the version: 3 is Retry in version 1 but Handshake in version 2, and
// 0 is Initial in version 1 but Retry in version 2. An unlisted version still parses, because the
// connection ID layout does not depend on it, but its kind stays unknown. The kind given in
// refused rows is not compared.
TEST(QuicInitial, LongHeaderKindsFollowTheVersion) {
  q::Bytes id = {1, 2, 3, 4};
  struct Case {
    const char* name;
    q::Bytes bytes;
    bool ok;
    PacketKind kind;
  } cases[] = {
      {"v1 initial", clientInitial({}), true, PacketKind::initial},
      {"v1 0-RTT", q::LongPacket(q::kV1, 1, id, id, 30), true, PacketKind::zeroRTT},
      {"v1 handshake", q::LongPacket(q::kV1, 2, id, id, 30), true, PacketKind::handshake},
      {"v1 retry", q::Retry(q::kV1, id, id, {9, 9}), true, PacketKind::retry},
      {"v2 initial", clientInitial({}, kRFCDCID, q::kV2), true, PacketKind::initial},
      {"v2 type 0 is retry", q::Retry(q::kV2, id, id, {9}), true, PacketKind::retry},
      {"v2 type 3 is handshake", q::LongPacket(q::kV2, 3, id, id, 30), true, PacketKind::handshake},
      {"unknown version, type 3", q::LongPacket(0x1a2a3a4a, 3, id, id, 30), true, PacketKind::unknown},
      {"version negotiation", q::VersionNegotiation(id, id, {q::kV1}), true, PacketKind::versionNegotiation},
      {"version negotiation without versions", q::VersionNegotiation(id, id, {}), false, PacketKind::unknown},
      {"short header", {0x40, 1, 2, 3, 4, 5, 6, 7}, false, PacketKind::unknown},
      {"v1 without the fixed bit", {0x80, 0, 0, 0, 1, 0, 0, 0, 0}, false, PacketKind::unknown},
      {"connection id over 20 bytes", q::LongPacket(q::kV1, 2, q::Bytes(21, 7), id, 30), false, PacketKind::unknown},
      {"connection id past the end", {0xc0, 0, 0, 0, 1, 8, 1, 2}, false, PacketKind::unknown},
      {"six bytes", {0xc0, 0, 0, 0, 1, 0}, false, PacketKind::unknown},
  };
  for (const auto& c : cases) {
    quic::LongHeader h;
    EXPECT_EQ(quic::quicLongHeader(c.bytes, h), c.ok) << c.name;
    if (c.ok) EXPECT_EQ(h.kind, c.kind) << c.name;
  }
}

// Token and Length are varints up to 2^62 - 1: each is compared with what
// remains, and the Initial ends where its Length says, not at the datagram.
TEST(QuicInitial, LengthsAtTheirBoundaries) {
  q::Bytes id = {1, 2, 3, 4};
  // Builds an 11-byte version 1 header (flags, version, 4-byte DCID, empty SCID) and appends the
  // pieces as given, so a case can announce a size that disagrees with the bytes behind it or
  // leave a field out.
  auto initialWith = [&](q::Bytes tokenLen, q::Bytes token, q::Bytes length, size_t body) {
    q::Bytes b = {0xc0, 0, 0, 0, 1, 4, 1, 2, 3, 4, 0};
    b = q::Concat({b, tokenLen, token, length, q::Bytes(body, 0x33)});
    return b;
  };
  // The second argument of Varint is the encoded width, so a small value can take 2 or 4 bytes.
  // With 40 bytes left, a Length of 40 is accepted and 41 is not. Where the 3-byte token ends the
  // input, no Length field is left, and 0x80 announces a 4-byte varint of which only 2 bytes
  // exist.
  struct Case {
    const char* name;
    q::Bytes bytes;
    bool ok;
  } cases[] = {
      {"length equals the rest", initialWith(q::Varint(0), {}, q::Varint(40, 2), 40), true},
      {"length one past the rest", initialWith(q::Varint(0), {}, q::Varint(41, 2), 40), false},
      {"largest varint length", initialWith(q::Varint(0), {}, q::Varint((1ull << 62) - 1, 8), 40), false},
      {"largest varint token", initialWith(q::Varint((1ull << 62) - 1, 8), {}, {}, 40), false},
      {"token takes the rest", initialWith(q::Varint(3), {7, 7, 7}, {}, 0), false},
      {"token and length fit", initialWith(q::Varint(3), {7, 7, 7}, q::Varint(20, 4), 20), true},
      {"varint cut short", initialWith(q::Bytes{0x80, 0}, {}, {}, 0), false},
  };
  for (const auto& c : cases) {
    quic::LongHeader h;
    EXPECT_EQ(quic::quicLongHeader(c.bytes, h), c.ok) << c.name;
    if (c.ok) EXPECT_EQ(h.packetEnd, c.bytes.size()) << c.name;
  }

  // Too short for the sample, or for a packet number and the tag: nothing
  // is opened, whatever the keys.
  auto keys = quic::quicInitialSecrets(quic::kVersion1, id, true);
  std::vector<uint8_t> plain;
  // Header protection takes a 16-byte sample that starts 4 bytes after the packet number begins,
  // so it needs 20 bytes. 0 and 19 fall short; 20 and 21 reach it, but the 0x33 filler is no
  // sealed packet. The header itself parses in each case, so the refusal has to come from the
  // decryption step.
  for (size_t body : {0, 19, 20, 21}) {
    q::Bytes b = initialWith(q::Varint(0), {}, q::Varint(body, 2), body);
    quic::LongHeader h;
    ASSERT_TRUE(quic::quicLongHeader(b, h));
    EXPECT_FALSE(quic::decryptQUICInitial(b, h, keys, plain)) << body;
    EXPECT_TRUE(plain.empty());
  }

  // Every cut of a real Initial is refused without reading past it.
  q::Bytes whole = clientInitial(q::Crypto(0, q::ClientHello({})));
  // Without this check the loop below would pass even if the reader opened nothing at all.
  ASSERT_FALSE(quic::clientHelloOf(whole).empty());
  for (size_t n = 0; n < whole.size(); n++) {
    q::Bytes cut(whole.begin(), whole.begin() + ptrdiff_t(n));
    EXPECT_TRUE(quic::clientHelloOf(cut).empty()) << n;
  }
}

TEST(QuicInitial, CryptoFramesInAnyOrderAmongPingAckAndPadding) {
  q::Bytes hello = q::ClientHello({});
  util::Bytes h(hello);
  auto part = [&](size_t from, size_t to) { return q::Crypto(from, h.subspan(from, to - from)); };
  size_t n = hello.size();
  // quicCrypto walks the frames and the stream reassembles them by offset. The row with a hole
  // lacks byte 40. An unknown frame type has no known length, so what follows it cannot be
  // located, and a CRYPTO frame that claims 5000 bytes it does not have ends the walk as well. A
  // frame that parses but points far past the stream is dropped alone, and the complete one after
  // it still counts.
  struct Case {
    const char* name;
    q::Bytes plain;
    bool whole;
  } cases[] = {
      {"one frame", q::Crypto(0, hello), true},
      {"ping first", q::Concat({q::Ping(), q::Crypto(0, hello)}), true},
      {"shuffled with ping, ack and padding",
       q::Concat({q::Ping(), part(100, n), q::Padding(3), q::Ack(5, 2, true), part(0, 40), q::Ping(), part(40, 100)}),
       true},
      {"overlapping and repeated", q::Concat({part(0, 60), part(30, n), part(0, 60)}), true},
      {"a hole", q::Concat({part(0, 40), part(41, n)}), false},
      {"an unknown frame ends the walk", q::Concat({part(0, 40), q::Bytes{0x1e}, part(40, n)}), false},
      {"a CRYPTO frame longer than the payload",
       q::Concat({part(0, 40), q::Bytes{0x06}, q::Varint(40), q::Varint(5000), part(40, n)}), false},
      {"an offset far past the stream", q::Concat({q::Crypto((1ull << 62) - 1, h.first(10)), q::Crypto(0, hello)}),
       true},
  };
  for (const auto& c : cases) {
    quic::CryptoStream s;
    quic::quicCrypto(c.plain, s);
    util::Bytes m = s.firstMessage();
    EXPECT_EQ(!m.empty(), c.whole) << c.name;
    if (c.whole) EXPECT_EQ(q::Bytes(m.begin(), m.end()), hello) << c.name;
  }
}

TEST(QuicInitial, CryptoStreamIsBounded) {
  quic::CryptoStream s;
  q::Bytes big(1000, 0x41);
  // Only the first 10 of the 1000 bytes fit below kMaxBytes. held() reaches up to the highest
  // stored byte, gap included, so it already reads kMaxBytes; the second add starts at the limit
  // and contributes nothing.
  s.add(quic::CryptoStream::kMaxBytes - 10, big);
  EXPECT_EQ(s.held(), quic::CryptoStream::kMaxBytes);
  s.add(quic::CryptoStream::kMaxBytes, big);
  EXPECT_EQ(s.held(), quic::CryptoStream::kMaxBytes);

  // A handshake message announced larger than the stream can ever hold.
  quic::CryptoStream hopeless;
  // A handshake message starts with a 1-byte type and a 3-byte big-endian length: 01 00 00 is
  // 65536, more than the stream keeps, so waiting for more data could never complete it.
  hopeless.add(0, q::Bytes{1, 0x01, 0x00, 0x00, 0xff});
  EXPECT_TRUE(hopeless.hopeless());
  EXPECT_TRUE(hopeless.firstMessage().empty());

  // Past the range limit, data that joins nothing is dropped; data that
  // extends a range is still taken.
  quic::CryptoStream sparse;
  // One byte each at 10, 14, 18 and so on: the gaps keep the ranges from merging, so their number
  // reaches exactly kMaxRanges.
  for (size_t i = 0; i < quic::CryptoStream::kMaxRanges; i++) sparse.add(10 + 4 * i, q::Bytes{1});
  size_t held = sparse.held();
  sparse.add(10000, q::Bytes{1});
  EXPECT_EQ(sparse.held(), held);
  // Byte 11 touches the range holding byte 10 and needs no new one. The ten bytes from 0 then join
  // it, giving offsets 0 to 11, which is 12 contiguous bytes; the next range starts at 14 and
  // stays apart.
  sparse.add(11, q::Bytes{1});
  sparse.add(0, q::Bytes(10, 1));
  EXPECT_EQ(sparse.contiguous().size(), 12u);
}

TEST(QuicFlows, OneInitialHandsOverItsClientHello) {
  Feeder feed;
  q::Bytes hello = q::ClientHello({.ech = true});
  feed.send(udp(clientInitial(q::Crypto(0, hello))));
  auto* f = onlyFlow(feed);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->hello);
  EXPECT_EQ(f->helloLen, hello.size());
  EXPECT_EQ(f->clientN, 1u);
  EXPECT_FALSE(f->gather) << "the reassembly buffer is freed once the ClientHello went on";
}

TEST(QuicFlows, PostQuantumClientHelloOverTwoInitials) {
  q::Bytes hello = q::ClientHello({.groups = {0x11ec, 0x001d}, .shares = {{0x11ec, 1216}, {0x001d, 32}}});
  ASSERT_GT(hello.size(), 1300u);
  util::Bytes h(hello);
  q::Bytes first = clientInitial(q::Crypto(0, h.first(1000)), kRFCDCID, q::kV1, 0);
  q::Bytes second = clientInitial(q::Concat({q::Ping(), q::Crypto(1000, h.subspan(1000))}), kRFCDCID, q::kV1, 1);
  // In reversed order the packet with the bytes from 1000 on arrives first and creates the flow,
  // so the flow must keep data that does not yet start at offset 0.
  for (bool reversed : {false, true}) {
    Feeder feed;
    feed.send(udp(reversed ? second : first));
    auto* f = onlyFlow(feed);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->hello) << reversed;
    feed.send(udp(reversed ? first : second));
    EXPECT_TRUE(f->hello) << reversed;
    EXPECT_EQ(f->helloLen, hello.size()) << reversed;
    // A retransmission afterwards is counted, not opened again.
    feed.send(udp(first));
    EXPECT_EQ(f->clientN, 3u);
    EXPECT_EQ(f->failures, 0);
  }
}

TEST(QuicFlows, TokenShuffledFramesAndCoalescedPackets) {
  q::Bytes hello = q::ClientHello({});
  util::Bytes h(hello);
  q::Initial in;
  in.token = q::Bytes(60, 0x7e);  // address validation from an earlier connection
  in.pnLen = 1;
  in.frames = q::Concat({q::Ping(), q::Crypto(80, h.subspan(80)), q::Padding(17), q::Ack(3, 1),
                         q::Crypto(0, h.first(80))});
  in.padTo = 1000;
  // A 0-RTT packet rides behind the Initial in the same datagram.
  q::Bytes datagram = q::Concat({q::Seal(in), q::LongPacket(q::kV1, 1, in.dcid, {}, 180)});
  Feeder feed;
  // The Initial must be cut off at its own Length: if the 0-RTT bytes were taken into its
  // ciphertext, authentication would fail and no ClientHello would appear.
  feed.send(udp(datagram));
  auto* f = onlyFlow(feed);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->hello);
  EXPECT_EQ(f->helloLen, hello.size());
}

TEST(QuicFlows, VersionTwoInitialsOpen) {
  Feeder feed;
  q::Bytes hello = q::ClientHello({});
  feed.send(udp(clientInitial(q::Crypto(0, hello), kRFCDCID, q::kV2)));
  auto* f = onlyFlow(feed);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->hello);
  EXPECT_EQ(f->helloLen, hello.size());
}

// The flow is the address pair, so a second connection between the same two
// addresses brings a new Destination Connection ID.
TEST(QuicFlows, LaterConnectionBetweenTheSameAddresses) {
  q::Bytes hello = q::ClientHello({});
  Feeder feed;
  // The first connection's ClientHello is never whole (its second Initial
  // was not captured).
  feed.send(udp(clientInitial(q::Crypto(0, util::Bytes(hello).first(100)))));
  // The source port changes too, yet the flow stays one. The new ID needs new keys, and the 100
  // bytes left from the first connection must not mix with this stream. Afterwards hello describes
  // the second connection while clientN counts the packets of both.
  feed.send(udp(clientInitial(q::Crypto(0, hello), {9, 8, 7, 6, 5, 4, 3, 2}), "10.0.0.1", "10.0.0.2", 50001));
  auto* f = onlyFlow(feed);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->hello);
  EXPECT_EQ(f->helloLen, hello.size());
  EXPECT_EQ(f->clientN, 2u);
}

TEST(QuicFlows, LoopbackTellsTheClientByPort) {
  Feeder feed;
  auto lo = [](const q::Bytes& b, uint16_t sport, uint16_t dport) {
    return udp(b, "127.0.0.1", "127.0.0.1", sport, dport);
  };
  feed.send(lo(clientInitial(q::Crypto(0, q::ClientHello({}))), 50000, 443));
  feed.send(lo(serverInitial(), 443, 50000));
  feed.send(lo(clientInitial(q::Ack(0, 0), kRFCDCID, q::kV1, 1), 50000, 443));
  auto* f = onlyFlow(feed);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->clientN, 2u);
  EXPECT_EQ(f->serverN, 1u);
  EXPECT_TRUE(f->hello);

  // A browser that gets no answer connects again from a new port: those
  // Initials are the client's too, and nobody answered either connection.
  Feeder again;
  // The frames are kept in a list so that the same traffic can go through the Feeder and through
  // harness::document. Two ports times two packet numbers make 4 client Initials, in one flow and
  // one finding.
  std::vector<PacketBuilder> frames;
  for (uint16_t port : {50000, 50001})
    for (uint64_t pn : {0, 1}) frames.push_back(lo(clientInitial(q::Ack(0, 0), kRFCDCID, q::kV1, pn), port, 443));
  for (const auto& b : frames) again.send(b);
  auto* g = onlyFlow(again);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->clientN, 4u);
  EXPECT_EQ(g->serverN, 0u);
  auto unanswered = harness::ofType(harness::document(frames), "quic-no-reply");
  ASSERT_EQ(unanswered.size(), 1u);
  EXPECT_EQ(unanswered[0].Values.at("client_initials").asInt(), 4);
}

TEST(QuicFlows, ACaptureThatBeginsWithTheServersAnswer) {
  Feeder feed;
  // The first datagram comes from port 443, so its sender has to be taken as the server and its
  // destination port, 50000, as the client's. Its DCID is the client's short ID, which does not
  // yield the Initial keys, so they have to come from the client packet that follows.
  feed.send(udp(serverInitial(), "10.0.0.2", "10.0.0.1", 443, 50000));
  feed.send(udp(clientInitial(q::Crypto(0, q::ClientHello({})), kRFCDCID, q::kV1, 1)));
  auto* f = onlyFlow(feed);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->serverN, 1u);
  EXPECT_EQ(f->clientN, 1u);
  EXPECT_TRUE(f->hello);
  EXPECT_EQ(f->clientPort, 50000);
}

TEST(QuicFlows, DecryptionBelongsToTheCryptoModule) {
  Options o;
  // With only the quic module selected, the flow and its counters are still kept, but the
  // ClientHello is not extracted.
  o.Modules = {"quic"};
  Feeder feed(o);
  feed.send(udp(clientInitial(q::Crypto(0, q::ClientHello({})))));
  auto* f = onlyFlow(feed);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->clientN, 1u);
  EXPECT_FALSE(f->hello);
}

TEST(QuicFlows, InitialsThatNeverOpenStopBeingTried) {
  Feeder feed;
  q::Bytes bad = clientInitial(q::Crypto(0, q::ClientHello({})));
  bad.back() ^= 1;  // fails authentication
  // Counting goes on for the 20 datagrams while the failures stop at kMaxFailures, which bounds
  // the work spent on a flow that cannot be opened.
  for (int i = 0; i < 20; i++) feed.send(udp(bad));
  auto* f = onlyFlow(feed);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->clientN, 20u);
  EXPECT_TRUE(f->givenUp);
  EXPECT_EQ(f->failures, quic::kMaxFailures);
  EXPECT_FALSE(f->hello);
}

TEST(QuicFlows, TheFlowTableIsCapped) {
  Feeder feed;
  q::Bytes initial = clientInitial(q::Ack(0, 0));
  for (int i = 0; i <= int(quic::kMaxFlows); i++) {
    std::string src = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    feed.send(udp(initial, src));
  }
  EXPECT_EQ(feed.phase().find<quic::quicState>()->flows.size(), quic::kMaxFlows);
  EXPECT_TRUE(feed.phase().capped);
}

TEST(QuicFindings, FromWhatTheServerSentBack) {
  q::Bytes id = {0x11, 0x22, 0x33, 0x44};
  auto c = [&](int i) { return udp(clientInitial(q::Ack(0, 0), kRFCDCID, q::kV1, uint64_t(i))); };
  auto fromServer = [](const q::Bytes& b) { return udp(b, "10.0.0.2", "10.0.0.1", 443, 50000); };
  // Each row expects the exact list of finding types. One unanswered Initial is not enough for
  // quic-no-reply, while a Retry or a version negotiation counts as an answer and is reported as
  // its own type. The client Initials carry only acknowledgements, so no ClientHello plays a part
  // in these results.
  struct Case {
    const char* name;
    std::vector<PacketBuilder> frames;
    std::vector<std::string> types;
  } cases[] = {
      {"three Initials, nothing back", {c(0), c(1), c(2)}, {"quic-no-reply"}},
      {"one Initial alone", {c(0)}, {}},
      {"answered by a server Initial", {c(0), fromServer(serverInitial()), c(1)}, {}},
      {"answered by a Retry", {c(0), fromServer(q::Retry(q::kV1, id, {5, 6}, {1, 2, 3})), c(1), c(2)}, {"quic-retry"}},
      {"answered by version negotiation",
       {udp(q::LongPacket(0x1a2a3a4a, 0, id, id, 1200)), fromServer(q::VersionNegotiation(id, id, {q::kV1})), c(0),
        c(1)},
       {"quic-version-negotiation"}},
      {"a version 2 Handshake is no Retry", {c(0), fromServer(q::LongPacket(q::kV2, 3, id, id, 50))}, {}},
      {"a version 2 Retry", {c(0), fromServer(q::Retry(q::kV2, id, id, {7}))}, {"quic-retry"}},
      {"an unknown version makes no flow", {udp(q::LongPacket(0x1a2a3a4a, 3, id, id, 50))}, {}},
  };
  for (const auto& cs : cases) {
    auto doc = harness::document(cs.frames);
    std::vector<std::string> types;
    for (const auto& f : harness::ofType(doc, "quic-")) types.push_back(f.Type);
    EXPECT_EQ(types, cs.types) << cs.name;
  }

  auto doc = harness::document({c(0), c(1), c(2)});
  auto found = harness::ofType(doc, "quic-no-reply");
  ASSERT_EQ(found.size(), 1u);
  const auto& f = found[0];
  EXPECT_EQ(f.Severity, "Medium");
  EXPECT_EQ(f.Confidence, "low");
  EXPECT_EQ(f.Module, "quic");
  EXPECT_EQ(f.Subject.IP, "10.0.0.1");
  EXPECT_EQ(f.Subject.VLAN, "untagged");
  EXPECT_EQ(f.Values.at("client_initials").asInt(), 3);
  EXPECT_EQ(f.Values.at("server_packets").asInt(), 0);
  EXPECT_EQ(f.Verdict.substr(0, 44), "10.0.0.1 repeated a QUIC Initial to 10.0.0.2");
  ASSERT_TRUE(f.Evidence);
  EXPECT_EQ(f.Evidence->Frames, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_FALSE(f.HowSpotted.empty());

  auto vn = harness::ofType(harness::document({c(0), fromServer(q::VersionNegotiation(id, id, {q::kV1}))}),
                            "quic-version-negotiation");
  ASSERT_EQ(vn.size(), 1u);
  EXPECT_EQ(vn[0].Verdict, "10.0.0.1 and 10.0.0.2 exchanged a QUIC version negotiation packet.");
}

TEST(QuicFindings, EvidenceKeepsTheFirstFramesAndTheLastTime) {
  std::vector<PacketBuilder> frames;
  // Frame numbers start at 1 but the times start at at(0), so the 30th frame has time at(29). The
  // frame list stops after eight entries, while Last and client_initials follow the flow to its
  // end.
  for (int i = 0; i < 30; i++) frames.push_back(udp(clientInitial(q::Ack(0, 0), kRFCDCID, q::kV1, uint64_t(i))));
  auto found = harness::ofType(harness::document(frames), "quic-no-reply");
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(found[0].Evidence);
  EXPECT_EQ(found[0].Evidence->Frames, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(found[0].Evidence->Last, util::RFC3339Nano(harness::at(29)));
  EXPECT_EQ(found[0].Values.at("client_initials").asInt(), 30);
}

}  // namespace
}  // namespace tarnwick::analyze
