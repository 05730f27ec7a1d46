// TLS connections through the whole run, shaped like real captures:
// MSS-sized segments, retransmissions, lost and reordered segments,
// captures that start mid-handshake, mutual TLS and QUIC's hand-over.

#include <gtest/gtest.h>

#include "analyze/engine.hpp"
#include "analyze/modules/tls.hpp"
#include "../memory_captures.hpp"
#include "support/tls_builder.hpp"

namespace tarnwick::analyze {
namespace {

using namespace tarnwick::testing;
using V = std::vector<uint16_t>;

// The record built from this hello is longer than 1460 bytes and fills two MSS-sized client
// segments, which the splitting and loss tests depend on. The eight suites and three versions are
// counted in later tests, so a change to either list must be matched there.
HelloSpec browserHello() {
  return {.session = Bytes(32, 0xAB),
          .suites = {0x0A0A, 0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F, 0xC013, 0x002F},
          .extensions = {ServerName("www.example.org"), SupportedGroups({0x3A3A, 0x11EC, 0x001D, 0x0017}),
                         KeyShare({{0x3A3A, 1}, {0x11EC, 1216}, {0x001D, 32}}),
                         SupportedVersions({0x3A3A, 0x0304, 0x0303}), Extension{21, Bytes(300, 0)}}};
}

// The application data body is filled with 0x16, the handshake record type, so a segment that
// starts inside it begins like a handshake record. The reader has to pass over it by the record's
// length. The default group 0x11EC is also one the browser hello sends a key share for, which
// makes the hybrid count as negotiated.
Bytes tls13ServerFlight(uint16_t group = 0x11EC) {
  return Concat({Record(22, ServerHello({.session = Bytes(32, 0xAB), .suites = {0x1301},
                                         .extensions = {SelectedVersion(0x0304), SelectedKeyShare(group, 1120)}})),
                 Record(20, {1}), Record(23, Bytes(3000, 0x16))});
}

// Redaction stays off unless asked for, because the tests compare verdicts and subjects that
// contain full addresses. Limiting the modules to crypto keeps other modules' findings out of the
// document.
Options options(const std::vector<PacketBuilder>& frames, bool redact = false) {
  Options o = memoryCaptures({{"tls.pcap", PcapOf(frames)}});
  o.Modules = {"crypto"};
  o.Redact = redact;
  return o;
}

// A failed run is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a function
// that returns a value. The caller then gets an empty document instead of reading an empty result.
model::Document run(const std::vector<PacketBuilder>& frames) {
  auto d = Run(options(frames));
  EXPECT_TRUE(d.has_value());
  return d ? *d : model::Document{};
}

// Stops after the pass over the packets, so a test can look at the collected connection state
// before it becomes findings. A failure is recorded and gives null.
std::unique_ptr<acc> pass(const std::vector<PacketBuilder>& frames) {
  std::vector<std::string> warnings;
  auto a = runPass(options(frames), warnings);
  EXPECT_TRUE(a.has_value());
  return a ? std::move(*a) : nullptr;
}

// With no phase, or no TLS state in it, this returns a shared empty state, so a check on the
// number of connections fails normally instead of following a null pointer. Otherwise the
// reference points into the given acc, which must stay alive while it is used.
const tlsState& stateOf(const acc& a) {
  static tlsState none;
  if (!a.phase || !a.phase->find<tlsState>()) return none;
  return *a.phase->find<tlsState>();
}

// The pointers lead into d.Findings, so the document must outlive the result and stay unchanged.
// Document order is kept, and the certificate test compares verdicts in that order.
std::vector<const model::Finding*> ofType(const model::Document& d, std::string_view type) {
  std::vector<const model::Finding*> out;
  for (const auto& f : d.Findings)
    if (f.Type == type) out.push_back(&f);
  return out;
}

TEST(TLSStream, PostQuantumClientHelloOverSeveralSegments) {
  Bytes ch = Record(22, ClientHello(browserHello()));
  ASSERT_GT(ch.size(), 1460u);
  // The cuts cover one break at the segment size, two breaks in the record body, a break right
  // after the 5-byte record header, and a last segment that holds just three bytes.
  for (std::vector<size_t> cuts : {std::vector<size_t>{1460}, {600, 1200}, {5, 1460}, {ch.size() - 3}}) {
    SCOPED_TRACE(::testing::PrintToString(cuts));
    TLSConversation tcp;
    auto frames = tcp.ClientAt(ch, cuts);
    Append(frames, tcp.Server(tls13ServerFlight()));
    auto d = run(frames);
    auto hidden = ofType(d, "crypto-tls13-hidden");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0]->Verdict,
              "Certificate not visible (TLS 1.3). Not guessed. Post-quantum hybrid X25519MLKEM768: negotiated.");
    EXPECT_EQ(hidden[0]->Values.at("pq_offered"), model::Value(true));
    // 0x3A3A is a GREASE value without a version name. It is reported in hex at its offered place,
    // not dropped.
    EXPECT_EQ(hidden[0]->Values.at("offered_versions"),
              model::Value(std::vector<std::string>{"0x3a3a", "TLS 1.3", "TLS 1.2"}));
    // The connection offered CBC-SHA1 suites: the only weak finding.
    EXPECT_EQ(ofType(d, "crypto-tls-suite").size(), 1u);
  }
}

TEST(TLSStream, RetransmittedHellosAreReadOnce) {
  Bytes ch = Record(22, ClientHello(browserHello()));
  TLSConversation tcp;
  // Saved before Client() moves clientSeq on, because the whole hello is sent again from this
  // number further down. After that call clientSeq is the next new byte, so the one-byte keepalive
  // at clientSeq - 1 repeats a byte already seen.
  uint32_t isn = tcp.clientSeq;
  auto parts = tcp.Client(ch);
  ASSERT_EQ(parts.size(), 2u);
  std::vector<PacketBuilder> frames = {parts[0], parts[0], parts[1], parts[1],
                                       // the whole hello again in one segment, and a keepalive
                                       tcp.ClientSegment(isn, ch), tcp.ClientSegment(tcp.clientSeq - 1, {0})};
  Append(frames, tcp.Server(tls13ServerFlight()));
  auto a = pass(frames);
  const auto& s = stateOf(*a);
  ASSERT_EQ(s.conns.size(), 1u);
  // A second ClientHello appends to the lists, so reading the repeated bytes again would give 16
  // suites and 6 versions instead of 8 and 3.
  EXPECT_EQ(s.conns[0].clientH.suites.size(), 8u);
  EXPECT_EQ(s.conns[0].clientH.versions.size(), 3u);
  EXPECT_TRUE(s.conns[0].serverH.have);
  EXPECT_EQ(s.conns[0].frames.size(), 8u);

  // A retransmission that carries new bytes after the old ones continues
  // the stream.
  TLSConversation t2;
  uint32_t start = t2.clientSeq;
  auto halves = t2.ClientAt(ch, {1000});
  // The first segment carries bytes 0 to 999 and this one starts at 500. Its first 500 bytes are
  // old and must be skipped, and reading continues at byte 1000. Taking the segment whole would
  // put 500 repeated bytes into the middle of the record.
  std::vector<PacketBuilder> overlap = {halves[0], t2.ClientSegment(start + 500, Bytes(ch.begin() + 500, ch.end()))};
  auto b = pass(overlap);
  ASSERT_EQ(stateOf(*b).conns.size(), 1u);
  EXPECT_EQ(stateOf(*b).conns[0].clientH.suites.size(), 8u);
}

TEST(TLSStream, LostOrReorderedSegmentsDropTheCarry) {
  Bytes ch = Record(22, ClientHello(browserHello()));
  TLSConversation tcp;
  auto parts = tcp.Client(ch);
  auto server = tcp.Server(tls13ServerFlight());
  // Lost first segment: the second starts inside the record.
  auto lost = pass({parts[1], server[0]});
  ASSERT_EQ(stateOf(*lost).conns.size(), 1u);
  EXPECT_FALSE(stateOf(*lost).conns[0].clientH.have);
  // The directions keep separate places in their streams, so the client's gap does not stop the
  // server's first segment, which holds the complete ServerHello, from being read.
  EXPECT_TRUE(stateOf(*lost).conns[0].serverH.have);
  // Reordered: the tail arrives first (and does not read as a record);
  // the head then starts a record that is never completed in order.
  auto swapped = pass({parts[1], parts[0], server[0]});
  ASSERT_EQ(stateOf(*swapped).conns.size(), 1u);
  EXPECT_FALSE(stateOf(*swapped).conns[0].clientH.have);
  EXPECT_TRUE(stateOf(*swapped).conns[0].serverH.have);

  // A lost segment in the middle of the server's flight: the Certificate
  // record it cut is dropped, the next record boundary is found again.
  TLSConversation t;
  Bytes certs = CertificateMsg({MakeCert({.bits = 1024}), MakeCert({.selfSigned = true})});
  auto chFrames = t.Client(Record(22, ClientHello({.suites = {0x0033}})));
  auto flight = t.Server(Concat({Record(22, ServerHello({.suites = {0x0033}})), Record(22, certs)}), 600);
  // A separate Server call makes this record start its own segment. That matters because a reader
  // that lost its place picks up again where a segment begins with a record header.
  auto rest = t.Server(Record(22, DHServerKeyExchange(128)));
  std::vector<PacketBuilder> frames = chFrames;
  frames.push_back(flight[0]);
  // Starting at 2 leaves out flight[1], the lost segment. flight[0] holds the ServerHello and the
  // start of the Certificate record, and the later pieces begin inside that record.
  for (size_t i = 2; i < flight.size(); i++) frames.push_back(flight[i]);
  Append(frames, rest);
  auto g = pass(frames);
  const auto& c = stateOf(*g).conns[0];
  EXPECT_TRUE(c.serverH.have);
  EXPECT_TRUE(c.certs.empty());
  EXPECT_EQ(c.dhBits, 1024);

  // The lost segment held the last record of a Certificate that spans
  // records: the part already read cannot be completed, and the next
  // record, whole in the next segment, starts a message of its own.
  TLSConversation u;
  // The offset below takes the remainder as the body length of the last record. With a remainder
  // of 0 the last record would hold a full 700 bytes and the cut would fall inside it.
  ASSERT_NE(certs.size() % 700, 0u);
  Bytes certRecords = Records(22, certs, 700);
  Bytes ske = Record(22, DHServerKeyExchange(128));
  // Start of the last Certificate record within certRecords. For example, a 1500-byte message
  // becomes bodies of 700, 700 and 100 bytes, 1515 bytes with headers, and the last record starts
  // at 1515 - 105 = 1410.
  size_t lastCert = certRecords.size() - (certs.size() % 700 + 5);
  Bytes served = Concat({Record(22, ServerHello({.suites = {0x0033}})), certRecords, ske});
  size_t sh = served.size() - certRecords.size() - ske.size();
  // Gives three segments: the ServerHello with all but the last Certificate record, that last
  // record, and the ServerKeyExchange. The middle one is then left out of the capture.
  auto cut = u.ServerAt(served, {sh + lastCert, sh + certRecords.size()});
  std::vector<PacketBuilder> gap = u.Client(Record(22, ClientHello({.suites = {0x0033}})));
  gap.push_back(cut[0]);
  gap.push_back(cut[2]);
  auto h = pass(gap);
  // The 128-byte prime gives 1024 bits. If the unfinished Certificate were kept across the gap,
  // the ServerKeyExchange bytes would be taken as its missing end and no prime would be found.
  EXPECT_EQ(stateOf(*h).conns[0].dhBits, 1024);
}

TEST(TLSStream, TLS12HandshakeWithAChainOverSeveralRecords) {
  TLSConversation tcp;
  auto frames = tcp.Client(Record(22, ClientHello({.suites = {0x0033, 0xC02F}, .extensions = {ServerName("a.example")}})));
  Bytes chain = CertificateMsg({MakeCert({.bits = 1024, .hash = CertSpec::Hash::sha1}), MakeCert({}),
                                MakeCert({.selfSigned = true, .subject = "Tarnwick Test CA"})});
  ASSERT_GT(chain.size(), 1460u);
  Bytes flight = Records(22, Concat({ServerHello({.suites = {0x0033}}), chain, DHServerKeyExchange(128),
                                     ServerHelloDone()}),
                         1200);
  Append(frames, tcp.Server(flight));
  // The 40 bytes after ChangeCipherSpec play the protected Finished. Their first byte, 0x0B, is
  // the Certificate message type, and the server's 0x01 below is the ClientHello type, so reading
  // either as plaintext would disturb the handshake state.
  Append(frames, tcp.Client(Concat({Record(22, Handshake(16, Bytes(130, 1))), Record(20, {1}),
                                    Record(22, Bytes(40, 0x0B))})));
  Append(frames, tcp.Server(Concat({Record(20, {1}), Record(22, Bytes(40, 0x01))})));
  for (int i = 0; i < 30; i++) Append(frames, tcp.Server(Record(23, Bytes(1400, 0x16))));
  auto d = run(frames);
  std::vector<std::string> certVerdicts;
  for (auto* f : ofType(d, "crypto-tls-cert")) certVerdicts.push_back(f->Verdict);
  // Both verdicts concern the first certificate of the chain. The self-signed CA at its end adds
  // none.
  EXPECT_EQ(certVerdicts, (std::vector<std::string>{
                              "The certificate 10.0.0.2 sent is signed with SHA-1 or MD5. RFC 9155 deprecates those "
                              "signature hashes in TLS 1.2.",
                              "The certificate 10.0.0.2 sent has an RSA key of 1024 bits. RFC 9325: servers MUST "
                              "authenticate using a certificate with at least a 2048-bit modulus."}));
  ASSERT_EQ(ofType(d, "crypto-tls-kex").size(), 1u);
  const auto* kex = ofType(d, "crypto-tls-kex")[0];
  ASSERT_TRUE(kex->Evidence);
  // The connection has more than thirty frames, but the evidence lists eight of them, starting
  // with the first.
  EXPECT_EQ(kex->Evidence->Frames.size(), 8u);
  EXPECT_EQ(kex->Evidence->Frames.front(), 1u);
  EXPECT_NE(kex->Evidence->First, kex->Evidence->Last);
  EXPECT_TRUE(ofType(d, "crypto-tls-suite").empty());
  EXPECT_TRUE(ofType(d, "crypto-resumed").empty());
}

TEST(TLSStream, CaptureStartingAtTheServerHello) {
  TLSConversation tcp;
  auto frames = tcp.Server(Concat({Record(22, ServerHello({.legacy = 0x0300, .suites = {0x0005}}), 0x0300),
                                   Record(22, CertificateMsg({MakeCert({})}), 0x0300)}));
  Append(frames, tcp.Client(Record(22, Handshake(16, Bytes(130, 1)), 0x0300)));
  auto d = run(frames);
  auto v = ofType(d, "crypto-tls-version");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0]->Severity, "Critical");
  EXPECT_EQ(v[0]->Verdict, "10.0.0.1 negotiated SSL 3.0 with 10.0.0.2. RFC 7568: SSLv3 is not secure.");
  // The client had sent nothing before the ServerHello, so the roles come from who sent that
  // message: its receiver is the client and the subject.
  EXPECT_EQ(v[0]->Subject.IP, "10.0.0.1");
  EXPECT_EQ(v[0]->Subject.MAC, "02:00:00:00:00:01");
  EXPECT_EQ(ofType(d, "crypto-tls-suite").size(), 1u);
}

TEST(TLSStream, MutualTLSJudgesTheServersCertificate) {
  TLSConversation tcp;
  auto frames = tcp.Client(Record(22, ClientHello({.suites = {0xC02F}})));
  Append(frames, tcp.Server(Records(22, Concat({ServerHello({.suites = {0xC02F}}), CertificateMsg({MakeCert({})}),
                                                 Handshake(13, Bytes{1, 1, 0, 0}), ServerHelloDone()}))));
  // The client's certificate is self-signed with a 1024-bit key, so judging it in place of the
  // server's would produce certificate findings.
  Append(frames, tcp.Client(Records(22, Concat({CertificateMsg({MakeCert({.bits = 1024, .notAfter = 1600000500,
                                                                           .selfSigned = true, .subject = "client"})}),
                                                 Handshake(16, Bytes(66, 1))}))));
  auto d = run(frames);
  EXPECT_TRUE(ofType(d, "crypto-tls-cert").empty());
  EXPECT_TRUE(ofType(d, "crypto-resumed").empty());
}

TEST(TLSStream, NewHandshakeOnTheSamePorts) {
  TLSConversation first;
  auto frames = first.Client(Record(22, ClientHello({.suites = {0x1301}})));
  TLSConversation again("10.0.0.1", "10.0.0.2", 50000, 443, 10);  // a lower initial sequence number
  // A SYN takes one sequence number, so 9 here makes the new data start at 10. Without the restart
  // it signals, these lower numbers would look like old data sent again and the second hello would
  // be skipped.
  frames.push_back(again.ClientSegment(9, {}).Flags(decode::kSYN));
  Append(frames, again.Client(Record(22, ClientHello({.suites = {0x0005}}))));
  auto a = pass(frames);
  ASSERT_EQ(stateOf(*a).conns.size(), 1u);
  EXPECT_EQ(stateOf(*a).conns[0].clientH.suites, (V{0x1301, 0x0005}));
}

TEST(TLSStream, AServerThatWroteBeforeTheClientHelloOnPortsOfAnEarlierConnection) {
  TLSConversation earlier("10.0.0.1", "10.0.0.2");
  auto frames = earlier.Client(Record(22, ClientHello({.suites = {0x1301}})));
  // Same ports, other hosts: the server's first bytes are no TLS record and
  // come before the connection is known in either direction.
  TLSConversation later("10.0.0.3", "10.0.0.4");
  Append(frames, later.Server(Bytes{'h', 'i', '\r', '\n'}));
  Append(frames, later.Client(Record(22, ClientHello({.suites = {0x1302}}))));
  // The greeting was no record and left the server's direction out of step. This segment starts
  // with a record header, so reading can begin here.
  Append(frames, later.Server(Record(22, ServerHello({.suites = {0x1302}}))));
  auto a = pass(frames);
  const auto& conns = stateOf(*a).conns;
  ASSERT_EQ(conns.size(), 2u) << "the ServerHello belongs to the later connection";
  EXPECT_EQ(conns[1].clientH.suites, (V{0x1302}));
  EXPECT_TRUE(conns[1].serverH.have);
}

TEST(TLSStream, ConnectionCapMarksTheDocumentTruncated) {
  std::vector<PacketBuilder> frames;
  Bytes ch = Record(22, ClientHello({.suites = {0x1301}}));
  // Fills the connection limit exactly with client ports 10000 to 11999. Ports 9000 and 9001, used
  // below, are therefore new connections.
  for (int i = 0; i < 2000; i++) {
    TLSConversation t("10.0.0.1", "10.0.0.2", uint16_t(10000 + i));
    Append(frames, t.Client(ch));
  }
  EXPECT_FALSE(run(frames).Truncated);
  frames.push_back(TLSConversation("10.0.0.1", "10.0.0.2", 9000).ClientSegment(1, Record(23, {1, 2})));
  EXPECT_FALSE(run(frames).Truncated) << "a connection without a handshake changes nothing";
  TLSConversation late("10.0.0.1", "10.0.0.2", 9001);
  Append(frames, late.Client(Record(22, ClientHello({.suites = {0x0005}}))));
  auto d = run(frames);
  EXPECT_TRUE(d.Truncated);
  // The late connection offers an RC4 suite, which would be reported if the connection had been
  // kept.
  EXPECT_TRUE(ofType(d, "crypto-tls-suite").empty());
}

TEST(TLSStream, BufferRoomRunningOutMarksTheRunCapped) {
  Options o;
  acc a(o);
  a.phase = std::make_unique<phase1>();
  // Set before any packet is seen. The first segment leaves an unfinished record of more than 1000
  // bytes to hold, which exceeds this room.
  a.phase->state<tlsState>().budget.limit = 1000;
  TLSConversation tcp;
  auto frames = tcp.Client(Record(22, ClientHello(browserHello())));
  ASSERT_EQ(frames.size(), 2u);
  auto packet = frames[0].Packet();  // the frame views its bytes
  auto first = decode::Decode(packet);
  seeTLS(*a.phase, a, 1, util::Time::Unix(1700000000), first.Payload, first);
  EXPECT_TRUE(a.phase->capped);
  EXPECT_FALSE(stateOf(a).conns[0].clientH.have);

  // With room enough nothing is marked.
  acc roomy(o);
  roomy.phase = std::make_unique<phase1>();
  for (size_t i = 0; i < frames.size(); i++) {
    auto held = frames[i].Packet();
    auto f = decode::Decode(held);
    seeTLS(*roomy.phase, roomy, i + 1, util::Time::Unix(1700000000), f.Payload, f);
  }
  EXPECT_FALSE(roomy.phase->capped);
  EXPECT_TRUE(stateOf(roomy).conns[0].clientH.have);
}

TEST(TLSStream, QUICHandsOverWholeRecords) {
  // What the QUIC reader passes: a handshake record built from the CRYPTO
  // data of a client Initial, with the UDP frame.
  Options o;
  o.Redact = false;
  acc a(o);
  a.phase = std::make_unique<phase1>();
  auto f = decode::Decode(Eth().IPv4("10.0.0.5", "10.0.0.6").UDP(50001, 443).Payload(Bytes(1200, 0)).Packet());
  Bytes ch = ClientHello({.suites = {0x1301, 0x000A}, .extensions = {SupportedVersions({0x0304}),
                                                                       SupportedGroups({0x11EC})}});
  // The first 30 bytes are the 4-byte message header, the 2-byte version and 24 of the 32 random
  // bytes, so the message breaks off inside the random.
  Bytes head(ch.begin(), ch.begin() + 30), tail(ch.begin() + 30, ch.end());
  // A record longer than the bytes given is not carried to the next call;
  // a handshake message that continues in the next call's record is.
  Bytes cutRecord = Record(22, ch);
  // Leaves the 5-byte header and 35 body bytes. If these were carried over, the next call's record
  // would be used up as the rest of this one.
  cutRecord.resize(40);
  seeTLS(*a.phase, a, 1, util::Time::Unix(1700000000), cutRecord, f);
  seeTLS(*a.phase, a, 2, util::Time::Unix(1700000000), Record(22, head), f);
  seeTLS(*a.phase, a, 3, util::Time::Unix(1700000001), Record(22, tail), f);
  const auto& s = stateOf(a);
  ASSERT_EQ(s.conns.size(), 1u);
  EXPECT_TRUE(s.conns[0].quic);
  EXPECT_EQ(s.conns[0].clientH.suites, (V{0x1301, 0x000A}));
  EXPECT_EQ(s.conns[0].client, "10.0.0.5");
  auto fs = tlsFindings(*a.phase, a);
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].Type, "crypto-tls-suite");
  EXPECT_EQ(fs[0].Severity, "Medium");
  EXPECT_EQ(fs[0].Values.at("pq_offered"), model::Value(true));
  // The first call's frame counts as evidence although its cut record gave no message.
  EXPECT_EQ(fs[0].Evidence->Frames, (std::vector<uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace tarnwick::analyze
