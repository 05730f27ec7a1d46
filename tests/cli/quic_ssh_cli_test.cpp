/*
 * Builds synthetic QUIC and SSH captures, runs the analyze command on them and checks the JSON
 * report. Frames are collected in sending order, written to a capture file by the fixture and then
 * passed to the command line, so decoding, protocol readers and report output are tested together.
 * The SSH and QUIC ClientHello tests are compiled only when the TLS module's header is present.
 * Tests that look up real addresses in the report pass --no-redact.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/user_state.hpp"
#include "decode/frame.hpp"
#include "support/capture_writer.hpp"
#include "support/packet_builder.hpp"
#include "support/quic_builder.hpp"
#include "support/ssh_builder.hpp"

namespace tarnwick::cli {
namespace {

namespace q = testing::quic;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Eth;
using testing::RunCLI;

class QuicSSHCLITest : public UserStateTest {
 protected:
  // The base fixture is set up first, and the variables are then added for every test of this
  // class.
  void SetUp() override {
    UserStateTest::SetUp();
    setEnv("TARNWICK_NO_RULES_UPDATE", "1");
    setEnv("HERONVALE_NO_LOG", "1");
    setEnv("NO_COLOR", "1");
  }
  // Returns copies of the matching findings in report order, or an empty vector if there are none.
  // The document must contain "findings", because operator[] on a const json does not create a
  // missing key.
  std::vector<nlohmann::json> ofType(const nlohmann::json& doc, std::string_view type) {
    std::vector<nlohmann::json> out;
    for (const auto& f : doc["findings"])
      if (f["type"] == type) out.push_back(f);
    return out;
  }
  // Writes the frames with rising timestamps, so their order in the vector is also their order in
  // time. The path is fixed, so a second call in the same test replaces the earlier capture.
  std::string write(const std::vector<std::vector<uint8_t>>& frames) {
    testing::PcapWriter w;
    for (size_t i = 0; i < frames.size(); i++) w.Add(util::Time::Unix(1790000000, int64_t(i) * 1000000), frames[i]);
    std::string path = dir_.Path("q.pcap");
    std::ofstream(path, std::ios::binary) << w.Bytes();
    return path;
  }
};

TEST_F(QuicSSHCLITest, UnansweredInitialsInTheReport) {
  std::vector<std::vector<uint8_t>> frames;
  for (uint64_t pn = 0; pn < 3; pn++) {
    q::Initial in;
    in.pn = pn;
    // Each packet has its own number but repeats the same ClientHello from offset 0, on the same
    // addresses and ports. That looks like one client retrying, so the report should hold one
    // finding with client_initials 3 instead of three findings.
    in.frames = q::Crypto(0, q::ClientHello({}));
    // QUIC requires a client to pad datagrams carrying an Initial to at least 1200 bytes.
    in.padTo = 1200;
    frames.push_back(Eth().IPv4("192.0.2.10", "198.51.100.7").UDP(51000, 443).Payload(q::Seal(in)).Build());
  }
  auto r = RunCLI({"analyze", write(frames), "--json"});
  ASSERT_EQ(r.code, 1) << r.err;  // a Medium finding is at or above the default --fail-on
  auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["finding_counts"]["quic-no-reply"], 1);
  nlohmann::json finding;
  // The loop would keep the last match, but the count asserted above is 1, so there is just one to
  // find.
  for (const auto& f : doc["findings"])
    if (f["type"] == "quic-no-reply") finding = f;
  EXPECT_EQ(finding["id"], "quic-0001");
  EXPECT_EQ(finding["values"]["client_initials"], 3);
  EXPECT_EQ(finding["how_spotted"], "More than one QUIC Initial was sent and no reply was visible.");
  // Addresses are placeholders unless asked otherwise.
  EXPECT_THAT(r.out, Not(HasSubstr("192.0.2.10")));
  EXPECT_THAT(finding["verdict"].get<std::string>(), HasSubstr("ip-"));
}

// The TCP payload dispatch and the TLS reader live in the TLS module; with it
// in the build, SSH payloads and QUIC ClientHellos take the whole path.
#if __has_include("analyze/modules/tls.hpp")

TEST_F(QuicSSHCLITest, SSHSessionThroughTheDispatch) {
  namespace s = testing::ssh;
  std::vector<std::vector<uint8_t>> frames;
  uint32_t cseq = 1000, sseq = 70000;
  // Sends one segment and moves this side's sequence number on by the payload size, while the
  // other side's counter serves as the acknowledgement. The 21-byte client banner takes cseq from
  // 1000 to 1021, and the server's next segment acknowledges 1021. Without this the streams would
  // show gaps or overlaps.
  auto client = [&](const s::Bytes& b) {
    frames.push_back(Eth().IPv4("10.1.0.5", "10.1.0.9").TCP(40022, 22).Seq(cseq).Ack(sseq)
                         .Flags(decode::kACK | decode::kPSH).Payload(b).Build());
    cseq += uint32_t(b.size());
  };
  auto server = [&](const s::Bytes& b) {
    frames.push_back(Eth().IPv4("10.1.0.9", "10.1.0.5").TCP(22, 40022).Seq(sseq).Ack(cseq)
                         .Flags(decode::kACK | decode::kPSH).Payload(b).Build());
    sseq += uint32_t(b.size());
  };
  // The server answers with a greeting line before its identification line.
  client(s::Text("SSH-2.0-OpenSSH_9.8\r\n"));
  server(s::Text("Authorised users only\r\nSSH-1.99-OpenSSH_3.9\r\n"));
  // One weak entry per list: key exchange, host key and cipher. Each should produce its own
  // finding, next to the one for the SSH-1.99 banner.
  server(s::KexInitPacket({{"diffie-hellman-group1-sha1", "curve25519-sha256"}, {"ssh-dss"}, {"aes128-cbc"}}));
  s::Bytes kex = s::KexInitPacket({{"mlkem768x25519-sha256", "curve25519-sha256", "ext-info-c"}, {"ssh-ed25519"},
                                   {"aes128-ctr"}});
  // The key exchange packet is cut after 60 bytes, so its lists can be read only if the two
  // segments are joined.
  client(s::Bytes(kex.begin(), kex.begin() + 60));
  client(s::Bytes(kex.begin() + 60, kex.end()));
  client(s::NewKeysPacket());
  server(s::NewKeysPacket());
  // Filler after both NEWKEYS messages, where SSH payloads are encrypted; it must not be parsed as
  // further handshake packets.
  for (int i = 0; i < 20; i++) client(s::Bytes(1200, uint8_t(i)));

  auto r = RunCLI({"analyze", write(frames), "--json", "--no-redact"});
  ASSERT_EQ(r.code, 1) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  auto ssh = ofType(doc, "crypto-ssh");
  std::vector<std::string> got;
  // Reduces a finding to its severity and the first 40 characters of its verdict, which is why the
  // expected strings below break off in mid-word.
  for (const auto& f : ssh) got.push_back(f["severity"].get<std::string>() + " " + f["verdict"].get<std::string>().substr(0, 40));
  EXPECT_THAT(got, ::testing::UnorderedElementsAre(
                       "Critical 10.1.0.9 sent an SSH-1 banner (SSH-1.99-",
                       "Low 10.1.0.9 offers diffie-hellman-group1-sh",
                       "Medium 10.1.0.9 offers ssh-dss. ssh-dss host ke",
                       "Medium 10.1.0.9 offers aes128-cbc. CBC cipher. "));
  auto pq = ofType(doc, "crypto-ssh-pq");
  ASSERT_EQ(pq.size(), 2u);
  for (const auto& f : pq) {
    EXPECT_EQ(f["values"]["pq_hybrid"], f["subject"]["ip"] == "10.1.0.5");
    // The capture has 27 frames, 7 for the handshake and 20 of filler, yet a finding lists just 8
    // as evidence.
    EXPECT_EQ(f["evidence"]["frames"].size(), 8u);
  }
  // The payloads went to the SSH reader, not to the cleartext inspector.
  EXPECT_TRUE(ofType(doc, "crypto-plaintext").empty());
}

TEST_F(QuicSSHCLITest, QUICClientHelloJudgedAsOverTCP) {
  std::vector<std::vector<uint8_t>> frames;
  // The offer feeds the checks below: the suites lead to the rc4 finding, the groups and shares to
  // pq_offered, and ech to crypto-ech. The 1216-byte share alone is larger than a 1200-byte
  // Initial, so the hello has to be split.
  q::Bytes hello = q::ClientHello({.suites = {0x1301, 0x0005}, .groups = {0x11ec, 0x001d},
                                   .shares = {{0x11ec, 1216}, {0x001d, 32}}, .ech = true});
  for (uint32_t version : {q::kV1, q::kV2}) {
    // Each QUIC version gets its own client address, the only thing that tells their findings
    // apart in the shared capture.
    std::string client = version == q::kV1 ? "192.0.2.1" : "192.0.2.2";
    // Split over two Initials, the second sent first.
    for (uint64_t pn : {1, 0}) {
      q::Initial in;
      in.version = version;
      in.pn = pn;
      // Packet 1, holding the bytes from 900 on, is sent before packet 0 with bytes 0 to 899. The
      // reader must hold the early part and join by CRYPTO offset, not by arrival.
      in.frames = pn == 0 ? q::Crypto(0, std::span(hello).first(900)) : q::Crypto(900, std::span(hello).subspan(900));
      in.padTo = 1200;
      frames.push_back(Eth().IPv4(client, "198.51.100.7").UDP(51000, 443).Payload(q::Seal(in)).Build());
    }
  }
  auto r = RunCLI({"analyze", write(frames), "--json", "--no-redact"});
  auto doc = nlohmann::json::parse(r.out);
  for (std::string client : {"192.0.2.1", "192.0.2.2"}) {
    // The findings are gathered in one pass and checked afterwards, so the test does not depend on
    // their order in the report.
    bool ech = false, rc4 = false;
    for (const auto& f : doc["findings"]) {
      if (f["subject"]["ip"] != client) continue;
      if (f["type"] == "crypto-ech") ech = true;
      if (f["type"] == "crypto-tls-suite" && f["verdict"].get<std::string>().find("rc4") != std::string::npos) {
        rc4 = true;
        EXPECT_EQ(f["values"]["pq_offered"], true) << client;
      }
    }
    EXPECT_TRUE(ech) << client;
    EXPECT_TRUE(rc4) << client;
  }
}

#endif

}  // namespace
}  // namespace tarnwick::cli
