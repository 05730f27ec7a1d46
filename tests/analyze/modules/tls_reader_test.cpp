// The TLS readers on bytes: hellos, certificates, the record layer of one
// direction and the handshake messages across records.

#include <gtest/gtest.h>

#include "analyze/modules/tls/certificate.hpp"
#include "analyze/modules/tls/conn.hpp"
#include "analyze/modules/tls/hello.hpp"
#include "support/tls_builder.hpp"

namespace tarnwick::analyze {
namespace {

using namespace tarnwick::testing;
using V = std::vector<uint16_t>;

const util::Time kAt = util::Time::Unix(1700000000);

Bytes bodyOf(const Bytes& message) { return Bytes(message.begin() + 4, message.end()); }

// A browser-like ClientHello with a GREASE version, an ML-KEM hybrid key
// share and a name: about 1.8 KB, more than one 1460-byte segment.
HelloSpec browserHello() {
  return {.session = Bytes(32, 0xAB),
          .suites = {0x0A0A, 0x1301, 0x1302, 0xC02F, 0xC013, 0x002F},
          .extensions = {ServerName("www.example.org"), SupportedGroups({0x3A3A, 0x11EC, 0x001D, 0x0017}),
                         KeyShare({{0x3A3A, 1}, {0x11EC, 1216}, {0x001D, 32}}),
                         SupportedVersions({0x3A3A, 0x0304, 0x0303}), Extension{21, Bytes(300, 0)},
                         PreSharedKey()}};
}

TEST(TLSHello, ClientHelloFacts) {
  tlsHello h;
  parseClientHello(bodyOf(ClientHello(browserHello())), h);
  EXPECT_TRUE(h.have);
  EXPECT_EQ(h.legacy, 0x0303);
  EXPECT_TRUE(h.session);
  EXPECT_EQ(h.sessionID.size(), 32u);
  EXPECT_EQ(h.suites, (V{0x0A0A, 0x1301, 0x1302, 0xC02F, 0xC013, 0x002F}));
  EXPECT_EQ(h.groups, (V{0x3A3A, 0x11EC, 0x001D, 0x0017}));
  EXPECT_EQ(h.ks, (V{0x3A3A, 0x11EC, 0x001D}));
  EXPECT_EQ(h.versions, (V{0x3A3A, 0x0304, 0x0303}));
  EXPECT_TRUE(h.psk);
  EXPECT_FALSE(h.ech);
  EXPECT_EQ(h.sni, "www.example.org");

  // A second ClientHello (after a HelloRetryRequest) appends the lists and
  // replaces the groups; a third leaves the lists alone.
  parseClientHello(bodyOf(ClientHello({.suites = {0x1301}, .extensions = {SupportedGroups({0x0017}), ECH()}})), h);
  EXPECT_EQ(h.suites.size(), 7u);
  EXPECT_EQ(h.groups, (V{0x0017}));
  EXPECT_TRUE(h.ech);
  parseClientHello(bodyOf(ClientHello({.suites = {0x1301}, .extensions = {SupportedVersions({0x0304})}})), h, false);
  EXPECT_EQ(h.suites.size(), 7u);
  EXPECT_EQ(h.versions.size(), 3u);
}

TEST(TLSHello, MalformedClientHellosKeepWhatCameBefore) {
  // Odd suite vector: legacy and session, nothing after.
  Bytes odd = bodyOf(ClientHello({.legacy = 0x0301, .session = {1}, .suites = {0x002F}}));
  odd[35 + 1 + 1] = 3;  // suite length 2 -> 3
  tlsHello h;
  parseClientHello(odd, h);
  EXPECT_TRUE(h.have);
  EXPECT_EQ(h.legacy, 0x0301);
  EXPECT_TRUE(h.session);
  EXPECT_TRUE(h.suites.empty());

  // Extensions total larger than what is left: suites, no extension facts.
  Bytes over = bodyOf(ClientHello({.suites = {0x0005}, .extensions = {SupportedVersions({0x0304})}}));
  size_t extAt = 2 + 32 + 1 + 2 + 2 + 2;
  over[extAt] = 0x40;
  tlsHello o;
  parseClientHello(over, o);
  EXPECT_EQ(o.suites, (V{0x0005}));
  EXPECT_TRUE(o.versions.empty());

  // A malformed supported_groups empties the groups; a key share whose key
  // overruns keeps the shares before it.
  Extension badGroups = SupportedGroups({0x001D});
  badGroups.data[1] = 3;
  Extension badShare = KeyShare({{0x001D, 32}, {0x11EC, 40}});
  badShare.data[2 + 4 + 32 + 2] = 0x7F;
  tlsHello g;
  g.groups = {0x0017};
  parseClientHello(bodyOf(ClientHello({.suites = {0x1301}, .extensions = {badGroups, badShare}})), g);
  EXPECT_TRUE(g.groups.empty());
  EXPECT_EQ(g.ks, (V{0x001D}));

  tlsHello tiny;
  parseClientHello(Bytes(34, 0), tiny);
  EXPECT_FALSE(tiny.have);
}

TEST(TLSHello, ServerHelloFacts) {
  tlsHello h;
  parseServerHello(bodyOf(ServerHello({.session = Bytes(32, 0xAB), .suites = {0x1301},
                                       .extensions = {SelectedVersion(0x0304), SelectedKeyShare(0x11EC, 1120)}})),
                   h);
  EXPECT_TRUE(h.have);
  EXPECT_EQ(h.legacy, 0x0303);
  EXPECT_EQ(h.selectedVer, 0x0304);
  EXPECT_EQ(h.versions, (V{0x0304}));
  EXPECT_EQ(h.selected, 0x1301);
  EXPECT_EQ(h.ks, (V{0x11EC}));
  EXPECT_TRUE(h.session);

  tlsHello old;
  Bytes minimal(34, 0);
  minimal[0] = 3;
  parseServerHello(minimal, old);
  EXPECT_TRUE(old.have);
  EXPECT_EQ(old.selectedVer, 0x0300);
  EXPECT_EQ(old.selected, 0);

  tlsHello cut;
  Bytes shortened = bodyOf(ServerHello({.legacy = 0x0301, .session = {1, 2}, .suites = {0x0005}}));
  shortened.resize(34 + 1 + 2 + 1);  // the cipher suite does not fit
  parseServerHello(shortened, cut);
  EXPECT_EQ(cut.selectedVer, 0x0301);
  EXPECT_EQ(cut.selected, 0);
}

TEST(TLSCertificates, FirstReadableEntryOfTheChain) {
  Bytes leaf = MakeCert({.bits = 1024, .hash = CertSpec::Hash::sha1, .notAfter = 1690000000});
  Bytes ca = MakeCert({.selfSigned = true, .subject = "Tarnwick Test CA"});
  Bytes garbage(200, 0x30);

  auto facts = parseCerts(bodyOf(CertificateMsg({garbage, leaf, ca})), kAt);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_TRUE(facts[0].expired);
  EXPECT_FALSE(facts[0].notYet);
  EXPECT_TRUE(facts[0].sha1);
  EXPECT_TRUE(facts[0].short_);
  EXPECT_EQ(facts[0].bits, 1024);
  EXPECT_FALSE(facts[0].self);

  auto zeroTime = parseCerts(bodyOf(CertificateMsg({leaf})), util::Time{});
  ASSERT_EQ(zeroTime.size(), 1u);
  EXPECT_FALSE(zeroTime[0].expired);

  auto ec = parseCerts(bodyOf(CertificateMsg({MakeCert({.key = CertSpec::Key::ec, .notBefore = 1800000000})})), kAt);
  ASSERT_EQ(ec.size(), 1u);
  EXPECT_EQ(ec[0].bits, 0);
  EXPECT_FALSE(ec[0].short_);
  EXPECT_TRUE(ec[0].notYet);

  // A list length larger than the body: the entries that are there count.
  Bytes over = bodyOf(CertificateMsg({leaf}));
  over[0] = 0x7F;
  EXPECT_EQ(parseCerts(over, kAt).size(), 1u);
  EXPECT_TRUE(parseCerts(bodyOf(CertificateMsg({})), kAt).empty());
  EXPECT_TRUE(parseCerts(bodyOf(CertificateMsg({garbage})), kAt).empty());
  EXPECT_TRUE(parseCerts(Bytes{0, 0}, kAt).empty());
}

// One direction of a connection fed segment by segment.
struct stream {
  tlsConn c;
  tlsDir d;
  tlsBudget b;
  void feed(bool fromClient, const Bytes& bytes, std::vector<size_t> cuts = {}) {
    cuts.push_back(bytes.size());
    size_t from = 0;
    for (size_t cut : cuts) {
      ASSERT_LE(cut, bytes.size());
      ASSERT_GE(cut, from);
      parseTLSRecords(util::Bytes(bytes).subspan(from, cut - from), c, fromClient, kAt, d, b);
      from = cut;
    }
  }
};

TEST(TLSRecords, ARecordSplitAnywhereIsCarriedToTheNextSegment) {
  Bytes ch = Record(22, ClientHello(browserHello()));
  ASSERT_GT(ch.size(), 1460u);
  const std::vector<std::vector<size_t>> splits = {
      {1460}, {1}, {3}, {5}, {6}, {9}, {ch.size() - 1}, {700, 1460}, {2, 4, 1000, 1001},
  };
  for (const auto& cuts : splits) {
    SCOPED_TRACE(::testing::PrintToString(cuts));
    stream s;
    s.d.synced = true;
    s.feed(true, ch, cuts);
    EXPECT_TRUE(s.c.clientH.have);
    EXPECT_EQ(s.c.clientH.ks, (V{0x3A3A, 0x11EC, 0x001D}));
    EXPECT_EQ(s.c.clientH.suites.size(), 6u);
    EXPECT_TRUE(s.d.rec.empty());
    EXPECT_EQ(s.b.used, 0u);  // every buffer was given back
  }
}

TEST(TLSRecords, OtherRecordsArePassedOverByLength) {
  // Application data whose body holds bytes that read like a handshake
  // record, cut so that a segment starts with them.
  Bytes fake = Record(22, ClientHello({.suites = {0x0004}}));
  Bytes app = Record(23, Concat({Bytes(100, 0), fake, Bytes(50, 0)}));
  Bytes all = Concat({Record(20, {1}), app, Record(22, ClientHello({.suites = {0x0005}}))});
  stream s;
  s.d.synced = true;
  s.feed(true, all, {5 + 1 + 5 + 100});
  EXPECT_EQ(s.c.clientH.suites, (V{0x0005}));
}

TEST(TLSRecords, OutOfStepStreamWaitsForARecordBoundary) {
  stream s;
  Bytes ch = Record(22, ClientHello({.suites = {0x0005}}));
  // The first bytes seen are the tail of some record: nothing is read
  // until a segment starts with a record.
  s.feed(false, Bytes(ch.begin() + 20, ch.end()));
  EXPECT_FALSE(s.d.synced);
  EXPECT_FALSE(s.c.serverH.have);
  s.feed(true, ch);
  EXPECT_TRUE(s.d.synced);
  EXPECT_EQ(s.c.clientH.suites, (V{0x0005}));
  // A record header that makes no sense puts the stream out of step.
  s.feed(true, Bytes{22, 9, 9, 0, 1, 0});
  EXPECT_FALSE(s.d.synced);
  // Bytes inside a record that only resemble a header do not bring it back.
  for (Bytes lookalike : {Bytes{23, 3, 9, 0, 1, 0}, Bytes{23, 3, 3, 0x48, 1, 0}, Bytes{24, 3, 3, 0, 1, 0}}) {
    s.feed(true, lookalike);
    EXPECT_FALSE(s.d.synced);
  }
}

TEST(TLSRecords, HandshakeMessagesSpanRecordsAndShareRecords) {
  // A certificate chain over several records, with the ServerHello and the
  // certificate sharing the first one.
  Bytes chain = CertificateMsg({MakeCert({.bits = 1024}), MakeCert({.selfSigned = true})});
  Bytes flight = Concat({ServerHello({.suites = {0x0033}}), chain, DHServerKeyExchange(128), ServerHelloDone()});
  stream s;
  s.d.synced = true;
  s.feed(false, Records(22, flight, 1000), {600, 1300});
  EXPECT_TRUE(s.c.serverH.have);
  EXPECT_TRUE(s.c.sawCert);
  ASSERT_EQ(s.c.certs.size(), 1u);
  EXPECT_EQ(s.c.certs[0].bits, 1024);
  EXPECT_EQ(s.c.dhBits, 1024);
  EXPECT_TRUE(s.c.hsBuf.empty());
}

TEST(TLSRecords, DirectionChangeDropsTheOtherSidesPartialMessage) {
  Bytes ch = ClientHello({.suites = {0x0005}});
  Bytes sh = ServerHello({.legacy = 0x0300, .suites = {0x0004}});
  stream s;
  s.d.synced = true;
  // Half a ClientHello in its own record, then a whole ServerHello.
  s.feed(true, Record(22, Bytes(ch.begin(), ch.begin() + 20)));
  tlsDir other;
  other.synced = true;
  parseTLSRecords(Record(22, sh), s.c, false, kAt, other, s.b);
  EXPECT_TRUE(s.c.serverH.have);
  EXPECT_EQ(s.c.serverH.selected, 0x0004);
  EXPECT_FALSE(s.c.clientH.have);
  EXPECT_TRUE(s.c.hsBuf.empty());
}

TEST(TLSRecords, HandshakeLengthsAtTheBufferLimit) {
  // A message of each announced length, whole, then a ClientHello: the one
  // that fits is buffered and read, the larger ones are passed over, and
  // the connection reads the ClientHello after either.
  for (uint32_t len : {65532u, 65533u, 65536u}) {
    SCOPED_TRACE(len);
    Bytes msgs = Concat({Bytes{12, uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)}, Bytes(len, 0),
                         ClientHello({.suites = {0x0005}})});
    stream s;
    s.d.synced = true;
    s.feed(true, Records(22, msgs), {1460, 17000, 40000});
    EXPECT_EQ(s.c.clientH.suites, (V{0x0005}));
    EXPECT_TRUE(s.c.hsBuf.empty());
    EXPECT_EQ(s.b.used, 0u);
  }
  // A length no message can have, with only part of it present: passed
  // over until the other side speaks.
  stream s;
  s.d.synced = true;
  s.feed(true, Record(22, Concat({Bytes{1, 0xFF, 0xFF, 0xFF}, Bytes(5000, 1)})));
  EXPECT_FALSE(s.c.clientH.have);
  EXPECT_TRUE(s.c.hsBuf.empty());
  tlsDir server;
  server.synced = true;
  parseTLSRecords(Record(22, ServerHello({.suites = {0x0005}})), s.c, false, kAt, server, s.b);
  EXPECT_TRUE(s.c.serverH.have);
}

TEST(TLSRecords, RecordLengthsAtTheLimit) {
  // A ClientHello padded so that its record body is exactly n bytes.
  auto hello = [](size_t n) {
    size_t base = ClientHello({.suites = {0x0005}, .extensions = {Extension{21, {}}}}).size();
    return ClientHello({.suites = {0x0005}, .extensions = {Extension{21, Bytes(n - base, 0)}}});
  };
  struct Case {
    uint8_t type;
    size_t length;
    bool readOn;  // the ClientHello in the record after it is read
  };
  const Case cases[] = {{22, 16384, true}, {22, 16385, false}, {23, 18432, true}, {23, 18433, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.type) << " " << c.length);
    Bytes first = c.type == 22 ? hello(c.length) : Bytes(c.length, 0x17);
    Bytes head{c.type, 3, 3, uint8_t(c.length >> 8), uint8_t(c.length)};
    Bytes all = Concat({head, first, Record(22, ClientHello({.suites = {0x1301}}))});
    stream s;
    s.d.synced = true;
    std::vector<size_t> cuts;
    for (size_t at = 1460; at < all.size(); at += 1460) cuts.push_back(at);
    s.feed(true, all, cuts);
    EXPECT_EQ(s.c.clientH.suites, c.readOn ? (c.type == 22 ? V{0x0005, 0x1301} : V{0x1301}) : V{});
    EXPECT_EQ(s.b.used, 0u);
  }
}

TEST(TLSRecords, ManyEmptyMessagesInOneRecord) {
  Bytes empties;
  for (int i = 0; i < 4096; i++) empties.insert(empties.end(), {0, 0, 0, 0});
  stream s;
  s.d.synced = true;
  s.feed(true, Concat({Record(22, empties), Record(22, ClientHello({.suites = {0x0005}}))}));
  EXPECT_EQ(s.c.clientH.suites, (V{0x0005}));
}

TEST(TLSRecords, ProtectedHandshakeRecordsAfterChangeCipherSpec) {
  // TLS 1.2: the Finished after ChangeCipherSpec is protected; its bytes
  // must not be read as a message even when they look like one.
  // A segment may end anywhere in the six bytes of the ChangeCipherSpec.
  Bytes disguised = ClientHello({.suites = {0x0004}});
  for (size_t cut : {0, 1, 3, 5}) {
    SCOPED_TRACE(cut);
    stream s;
    s.d.synced = true;
    parseServerHello(bodyOf(ServerHello({.suites = {0xC02F}})), s.c.serverH);
    s.feed(true, Concat({Record(20, {1}), Record(22, disguised)}), {cut});
    EXPECT_TRUE(s.d.encrypted);
    EXPECT_FALSE(s.c.clientH.have);
  }

  // TLS 1.3 after a HelloRetryRequest: the dummy ChangeCipherSpec comes
  // before a second ClientHello that is still plaintext.
  stream r;
  r.d.synced = true;
  r.feed(true, Record(22, ClientHello({.suites = {0x1301}, .extensions = {KeyShare({{0x001D, 32}})}})));
  parseServerHello(bodyOf(ServerHello({.suites = {0x1301}, .extensions = {SelectedVersion(0x0304)}})), r.c.serverH);
  r.feed(true, Concat({Record(20, {1}), Record(22, ClientHello({.suites = {0x1302}, .extensions = {KeyShare({{0x0017, 65}})}}))}));
  EXPECT_FALSE(r.d.encrypted);
  EXPECT_EQ(r.c.clientH.suites, (V{0x1301, 0x1302}));
  EXPECT_EQ(r.c.clientH.ks, (V{0x0017}));
}

TEST(TLSRecords, ServerKeyExchangePrimeOnlyForDHESuites) {
  struct Case {
    const char* name;
    bool serverHello;
    uint16_t suite;
    Bytes ske;
    int bits;
  };
  Bytes ecdhe = Handshake(12, Concat({Bytes{3, 0, 0x17, 65}, Bytes(65, 4), Bytes(260, 1)}));
  const Case cases[] = {
      {"DHE suite", true, 0x0033, DHServerKeyExchange(128), 1024},
      {"DHE 2048", true, 0x009E, DHServerKeyExchange(256), 2048},
      {"no ServerHello seen", false, 0, DHServerKeyExchange(96), 768},
      {"ECDHE named curve", true, 0xC02F, ecdhe, 0},
      {"RSA export modulus", true, 0x0003, DHServerKeyExchange(64), 0},
      {"PSK identity hint", true, 0x008C, DHServerKeyExchange(128), 0},
      {"prime longer than the body", true, 0x0033, Handshake(12, Bytes{0, 128, 1, 2}), 0},
      {"prime below 512 bits", true, 0x0033, DHServerKeyExchange(63), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stream s;
    s.d.synced = true;
    if (c.serverHello) parseServerHello(bodyOf(ServerHello({.suites = {c.suite}})), s.c.serverH);
    s.feed(false, Record(22, c.ske));
    EXPECT_EQ(s.c.dhBits, c.bits);
  }
}

TEST(TLSRecords, CertificatesComeFromTheServerOnly) {
  stream s;
  s.d.synced = true;
  tlsDir client;
  client.synced = true;
  Bytes serverCert = MakeCert({});
  Bytes clientCert = MakeCert({.bits = 1024, .selfSigned = true, .subject = "client"});
  s.feed(false, Record(22, CertificateMsg({serverCert})));
  parseTLSRecords(Record(22, CertificateMsg({clientCert})), s.c, true, kAt, client, s.b);
  s.feed(false, Record(22, CertificateMsg({clientCert})));
  ASSERT_EQ(s.c.certs.size(), 1u);
  EXPECT_EQ(s.c.certs[0].bits, 2048);
  EXPECT_FALSE(s.c.certs[0].self);

  // An empty Certificate does not take the place of a later real one.
  stream e;
  e.d.synced = true;
  e.feed(false, Record(22, CertificateMsg({})));
  e.feed(false, Record(22, CertificateMsg({clientCert})));
  ASSERT_EQ(e.c.certs.size(), 1u);
  EXPECT_TRUE(e.c.certs[0].self);
}

TEST(TLSRecords, BufferBudgetBoundsWhatIsHeld) {
  stream s;
  s.d.synced = true;
  s.b.limit = 1000;
  Bytes ch = Record(22, ClientHello(browserHello()));
  s.feed(true, ch, {1460});
  EXPECT_FALSE(s.c.clientH.have);
  EXPECT_LE(s.b.used, 1000u);
}

}  // namespace
}  // namespace tarnwick::analyze
