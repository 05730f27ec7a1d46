#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/user_state.hpp"
#include "support/capture_writer.hpp"
#include "support/packet_builder.hpp"
#include "support/quic_builder.hpp"

namespace tarnwick::cli {
namespace {

namespace q = testing::quic;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Eth;
using testing::RunCLI;

class QuicSSHCLITest : public UserStateTest {
 protected:
  void SetUp() override {
    UserStateTest::SetUp();
    setEnv("TARNWICK_NO_RULES_UPDATE", "1");
    setEnv("HERONVALE_NO_LOG", "1");
    setEnv("NO_COLOR", "1");
  }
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
    in.frames = q::Crypto(0, q::ClientHello({}));
    in.padTo = 1200;
    frames.push_back(Eth().IPv4("192.0.2.10", "198.51.100.7").UDP(51000, 443).Payload(q::Seal(in)).Build());
  }
  auto r = RunCLI({"analyze", write(frames), "--json"});
  ASSERT_EQ(r.code, 1) << r.err;  // a Medium finding is at or above the default --fail-on
  auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["finding_counts"]["quic-no-reply"], 1);
  nlohmann::json finding;
  for (const auto& f : doc["findings"])
    if (f["type"] == "quic-no-reply") finding = f;
  EXPECT_EQ(finding["id"], "quic-0001");
  EXPECT_EQ(finding["values"]["client_initials"], 3);
  EXPECT_EQ(finding["how_spotted"], "More than one QUIC Initial was sent and no reply was visible.");
  // Addresses are placeholders unless asked otherwise.
  EXPECT_THAT(r.out, Not(HasSubstr("192.0.2.10")));
  EXPECT_THAT(finding["verdict"].get<std::string>(), HasSubstr("ip-"));
}

}  // namespace
}  // namespace tarnwick::cli
