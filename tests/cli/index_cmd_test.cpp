/*
 * Runs the index command on small generated captures and checks its message, its exit code and the
 * .twidx file it leaves beside the capture. The expected file size is computed from the packet
 * count and the record size, so a change to the index layout shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/user_state.hpp"
#include "support/capture_writer.hpp"
#include "support/cli_runner.hpp"
#include "support/packet_builder.hpp"

namespace tarnwick::cli {
namespace {

using testing::Eth;
using testing::RunCLI;

std::string captureOf(int packets, bool withIPv6 = false) {
  testing::PcapWriter w;
  for (int i = 0; i < packets; i++)
    w.Add(util::Time::Unix(1700000000 + i), Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1000, 53).Zeros(10).Build());
  // The timestamp lies 100 seconds after the base, so this packet stays last in time for up to 100
  // IPv4 packets.
  if (withIPv6) w.Add(util::Time::Unix(1700000100), Eth().IPv6("2001:db8::1", "2001:db8::2").UDP(1, 2).Build());
  return w.Bytes();
}

class IndexCommand : public UserStateTest {};

TEST_F(IndexCommand, WritesTheSidecarAndSaysHowManyPackets) {
  struct Case {
    const char* name;
    std::string capture;
    const char* phrase;
    size_t recSize;
    size_t records;
  };
  // One IPv6 packet widens the records of the whole index from 40 to 64 bytes, as six.pcap shows
  // with two IPv4 packets and one IPv6.
  const Case cases[] = {
      {"one.pcap", captureOf(1), "1 packet", 40, 1},
      {"three.pcap", captureOf(3), "3 packets", 40, 3},
      {"six.pcap", captureOf(2, true), "3 packets", 64, 3},
      {"empty.pcap", captureOf(0), "0 packets", 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cap = dir_.Write(c.name, c.capture);
    auto r = RunCLI({"index", cap});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "wrote " + cap + ".twidx (" + c.phrase + ")\n");
    EXPECT_EQ(r.err, "");
    const std::string idx = readFile(cap + ".twidx");
    // A fixed 120 bytes, the records and 32 more bytes: three.pcap gives 120 + 3 * 40 + 32 = 272,
    // empty.pcap 152.
    EXPECT_EQ(idx.size(), 120 + c.recSize * c.records + 32);
    // Stops the test before idx[8], the byte holding the record size, is read from a file that is
    // too short.
    ASSERT_GE(idx.size(), 10u);
    EXPECT_EQ(static_cast<uint8_t>(idx[8]), c.recSize);
  }
  // The capture's own extension stays in the sidecar's name.
  const std::string gz = dir_.Write("t.pcap.gz", testing::Gzipped(captureOf(2)));
  auto r = RunCLI({"index", gz});
  EXPECT_EQ(r.out, "wrote " + gz + ".twidx (2 packets)\n");
  EXPECT_TRUE(exists(dir_.Path("t.pcap.gz.twidx")));
}

TEST_F(IndexCommand, BuildingAgainReplacesTheIndex) {
  const std::string cap = dir_.Write("c.pcap", captureOf(2));
  ASSERT_EQ(RunCLI({"index", cap}).code, 0);
  dir_.Write("c.pcap", captureOf(5));
  auto r = RunCLI({"index", cap});
  EXPECT_EQ(r.out, "wrote " + cap + ".twidx (5 packets)\n");
  EXPECT_EQ(readFile(cap + ".twidx").size(), 120u + 5 * 40 + 32);
  // Nothing but the capture and its index in the folder (no temporary file).
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.is_regular_file()) names.push_back(e.path().filename());
  // Directory iteration has no set order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c.pcap", "c.pcap.twidx"}));
}

TEST_F(IndexCommand, UsageAndUnreadableInput) {
  for (std::vector<std::string> args : {std::vector<std::string>{"index"}, {"index", "a.pcap", "b.pcap"}}) {
    auto r = RunCLI(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: index FILE\n");
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::string err;
  };
  // Thirty bytes cover the 24-byte pcap file header and break off inside the first record header.
  const Case cases[] = {
      {"text.pcap", "just some words, not packets", "not a capture file Tarnwick can read\n"},
      {"cut.pcap", captureOf(1).substr(0, 30), "capture file is truncated\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cap = dir_.Write(c.name, c.bytes);
    auto r = RunCLI({"index", cap});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(exists(cap + ".twidx"));
  }
  auto r = RunCLI({"index", dir_.Path("missing.pcap")});
  EXPECT_EQ(r.code, 2);
  // The text after the colon is left open; the count below still holds the message to one line.
  EXPECT_TRUE(r.err.starts_with("not a capture file Tarnwick can read: ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace tarnwick::cli
