/*
 * Runs find on small captures built in memory and compares its output byte for byte with lines
 * worked out from the same frames. The central rule is that an index may change how packets are
 * found but not the answer, so queries are run with and without the .twidx file beside the
 * capture. That file is also made stale, damaged, foreign or impossible to write, and the search
 * must then fall back to the capture or rebuild the index. The remaining tests cover limits, JSON
 * output, refused arguments and the arguments of a tool call.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/find_cmd.hpp"
#include "cli/user_state.hpp"
#include "support/capture_writer.hpp"
#include "support/cli_runner.hpp"
#include "support/packet_builder.hpp"

namespace tarnwick::cli {
namespace {

using testing::Eth;
using testing::RunCLI;

// Five packets: both directions of a TCP conversation, ARP, IPv6 UDP and
// ICMP, with times that show the nanosecond formatting.
struct Sample {
  // Entry i belongs to frame i, so both lists must grow together. The fractions show how trailing
  // zeros are cut: 500000000 ns prints as .5, 1 ns needs nine digits, and a whole second has no
  // fraction.
  std::vector<util::Time> times = {util::Time::Unix(1700000000, 1), util::Time::Unix(1700000000, 1000001),
                                   util::Time::Unix(1700000002), util::Time::Unix(1700000002, 500000000),
                                   util::Time::Unix(1700000003, 120000000)};
  std::vector<std::vector<uint8_t>> frames = {
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(1234, 80).Payload("GET /").Build(),
      Eth().IPv4("10.0.0.2", "10.0.0.1").TCP(80, 1234).Payload("200 OK").Build(),
      Eth().EtherType(0x0806).Payload(std::vector<uint8_t>(28, 1)).Build(),
      Eth().IPv6("2001:db8::1", "2001:db8::2").UDP(5000, 53).Zeros(12).Build(),
      Eth().IPv4("10.0.0.1", "10.0.0.3").ICMPEcho().Build(),
  };

  std::string bytes() const {
    // Nanosecond format is required, since the first packet's single nanosecond would be lost in a
    // microsecond capture.
    testing::PcapWriter w({.nano = true});
    for (size_t i = 0; i < frames.size(); i++) w.Add(times[i], frames[i]);
    return w.Bytes();
  }
  // Position of the frame's record header: 24 bytes of file header, then 16 bytes plus the data
  // for each earlier frame. offset(1) is 24, and offset(2) is 24 + 16 + the size of the first
  // frame.
  int64_t offset(size_t k) const {  // of frame k, from 1
    int64_t off = 24;
    for (size_t i = 0; i + 1 < k; i++) off += 16 + static_cast<int64_t>(frames[i].size());
    return off;
  }
  // The text line of frame k.
  std::string line(size_t k) const {
    // Slot 0 is a filler because frames count from 1. ARP shows no addresses, ports or protocol,
    // and ICMP shows port 0 on both sides. There is no text for a sixth frame, so a test that adds
    // one writes that line itself.
    static const char* const middle[] = {
        "",
        "  2023-11-14T22:13:20.000000001Z  10.0.0.1:1234 -> 10.0.0.2:80  proto 6",
        "  2023-11-14T22:13:20.001000001Z  10.0.0.2:80 -> 10.0.0.1:1234  proto 6",
        "  2023-11-14T22:13:22Z  :0 -> :0  proto 0",
        "  2023-11-14T22:13:22.5Z  [2001:db8::1]:5000 -> [2001:db8::2]:53  proto 17",
        "  2023-11-14T22:13:23.12Z  10.0.0.1:0 -> 10.0.0.3:0  proto 1",
    };
    return std::to_string(k) + middle[k] + "  offset " + std::to_string(offset(k)) + "\n";
  }
  std::string lines(std::initializer_list<size_t> ks) const {
    std::string out;
    for (size_t k : ks) out += line(k);
    // An empty list stands for a search without a match, which prints a line of its own.
    return ks.size() == 0 ? "no packets\n" : out;
  }
};

class FindCommand : public UserStateTest {
 protected:
  Sample s;
  std::string cap;
  void SetUp() override {
    UserStateTest::SetUp();
    cap = dir_.Write("s.pcap", s.bytes());
  }
  // Puts the capture path before or after the flags, since both orders must give the same result.
  testing::CLIResult find(std::vector<std::string> flags, bool pathFirst) {
    std::vector<std::string> args{"find"};
    if (pathFirst) args.push_back(cap);
    args.insert(args.end(), flags.begin(), flags.end());
    if (!pathFirst) args.push_back(cap);
    return RunCLI(args);
  }
};

// Time bounds include the packet at that exact instant, and 23:13:20+01:00 equals 22:13:20Z.
// --time alone works as a lower bound. A flow matches both directions, and without brackets the
// last colon starts the port, so 2001:db8::2:53 is port 53. Several selectors must all hold. The
// limit warning counts the matches that were not shown too, and stays away when nothing was cut
// off.
TEST_F(FindCommand, EverySelectorFromScanAndFromIndex) {
  struct Case {
    std::vector<std::string> flags;
    std::string want;
    std::string err = "";
  };
  const Case cases[] = {
      {{}, s.lines({1, 2, 3, 4, 5})},
      {{"--packet", "2"}, s.lines({2})},
      {{"--packet", "9"}, s.lines({})},
      {{"--packet", "3", "--port", "80"}, s.lines({})},
      {{"--ip", "10.0.0.1"}, s.lines({1, 2, 5})},
      {{"--ip", "2001:db8::2"}, s.lines({4})},
      // Any spelling of an address, and prefixes.
      {{"--ip", "2001:0db8::2"}, s.lines({4})},
      {{"--ip", "2001:DB8:0:0:0:0:0:2"}, s.lines({4})},
      {{"--ip", "::ffff:10.0.0.3"}, s.lines({5})},
      {{"--ip", "10.0.0.0/30"}, s.lines({1, 2, 5})},
      {{"--ip", "10.0.0.2/32"}, s.lines({1, 2})},
      {{"--ip", "10.0.0.3/31"}, s.lines({1, 2, 5})},
      {{"--ip", "10.0.0.3/32"}, s.lines({5})},
      {{"--ip", "0.0.0.0/0"}, s.lines({1, 2, 5})},
      {{"--ip", "2001:db8::/32"}, s.lines({4})},
      {{"--ip", "2001:db9::/32"}, s.lines({})},
      {{"--ip", "::/0"}, s.lines({1, 2, 4, 5})},
      {{"--ip", "::ffff:10.0.0.0/120"}, s.lines({1, 2, 5})},
      {{"--port", "80"}, s.lines({1, 2})},
      {{"--port=5000"}, s.lines({4})},
      {{"--proto", "17"}, s.lines({4})},
      {{"--flow", "10.0.0.1:1234-10.0.0.2:80"}, s.lines({1, 2})},
      {{"--flow", "10.0.0.2:80-10.0.0.1:1234"}, s.lines({1, 2})},
      {{"--flow", "2001:db8::2:53-2001:db8::1:5000"}, s.lines({4})},
      {{"--flow", "[2001:db8::2]:53-[2001:DB8::1]:5000"}, s.lines({4})},
      {{"--flow", "[2001:db8::1]:5000-2001:db8:0::2:53"}, s.lines({4})},
      {{"--flow", ":0-:0"}, s.lines({3})},
      {{"--from", "2023-11-14T22:13:20.001000001Z"}, s.lines({2, 3, 4, 5})},
      {{"--to", "2023-11-14T22:13:20.001000001Z"}, s.lines({1, 2})},
      {{"--from", "2023-11-14T23:13:20.001000001+01:00", "--to", "2023-11-14T22:13:20.001000001Z"}, s.lines({2})},
      {{"--time", "2023-11-14T22:13:22Z"}, s.lines({3, 4, 5})},
      {{"--time", "2023-11-14T22:13:22Z", "--from", "2023-11-14T22:13:23Z"}, s.lines({5})},
      {{"--limit", "2"}, s.lines({1, 2}), "warning: 5 packets matched; the first 2 are shown (--limit)\n"},
      {{"--ip", "10.0.0.1", "--limit", "1"}, s.lines({1}), "warning: 3 packets matched; only the first is shown (--limit)\n"},
      {{"--ip", "10.0.0.3", "--limit", "1"}, s.lines({5})},
      {{"--ip", "10.0.0.1", "--proto", "1"}, s.lines({5})},
  };
  // The scan round has to come first, because the index written in the second round stays beside
  // the capture.
  for (bool indexed : {false, true}) {
    if (indexed) {
      ASSERT_EQ(RunCLI({"index", cap}).code, 0);
    }
    for (const Case& c : cases) {
      for (bool pathFirst : {false, true}) {
        SCOPED_TRACE(::testing::PrintToString(c.flags) + (indexed ? " indexed" : " scanned") +
                     (pathFirst ? " path first" : " path last"));
        auto r = find(c.flags, pathFirst);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, c.want);
        EXPECT_EQ(r.err, c.err);
      }
    }
  }
}

TEST_F(FindCommand, LimitBelowOneMeansOneHundred) {
  testing::PcapWriter w;
  for (int i = 0; i < 150; i++)
    w.Add(util::Time::Unix(1700000000 + i), Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2).Build());
  const std::string many = dir_.Write("many.pcap", w.Bytes());
  // Counts line ends on standard output. The warning about the limit goes to standard error and
  // does not disturb the count.
  auto rows = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "find");
    args.push_back(many);
    auto r = RunCLI(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return std::count(r.out.begin(), r.out.end(), '\n');
  };
  EXPECT_EQ(rows({}), 100);
  EXPECT_EQ(rows({"--limit", "0"}), 100);
  // Written with an equals sign because a separate word starting with a dash would not be taken as
  // the value.
  EXPECT_EQ(rows({"--limit=-5"}), 100);
  EXPECT_EQ(rows({"--limit", "120"}), 120);
  // A limit above the number of matches gives what there is, here 150.
  EXPECT_EQ(rows({"--limit", "500"}), 150);
}

TEST_F(FindCommand, JSONForms) {
  const std::string first =
      "{\"number\":1,\"offset\":24,\"time\":\"2023-11-14T22:13:20.000000001Z\",\"src\":\"10.0.0.1\","
      "\"dst\":\"10.0.0.2\",\"src_port\":1234,\"dst_port\":80,\"proto\":6}\n";
  // Addresses, ports and protocol are left out for ARP instead of being written as empty or zero.
  const std::string arp = "{\"number\":3,\"offset\":" + std::to_string(s.offset(3)) +
                          ",\"time\":\"2023-11-14T22:13:22Z\"}\n";
  auto r = RunCLI({"find", cap, "--ndjson", "--limit", "3"});
  EXPECT_EQ(r.code, 0);
  const std::string second =
      "{\"number\":2,\"offset\":" + std::to_string(s.offset(2)) +
      ",\"time\":\"2023-11-14T22:13:20.001000001Z\",\"src\":\"10.0.0.2\",\"dst\":\"10.0.0.1\",\"src_port\":80,"
      "\"dst_port\":1234,\"proto\":6}\n";
  EXPECT_EQ(r.out, first + second + arp);

  const std::string array =
      "[\n"
      "  {\n"
      "    \"number\": 3,\n"
      "    \"offset\": " + std::to_string(s.offset(3)) + ",\n"
      "    \"time\": \"2023-11-14T22:13:22Z\"\n"
      "  }\n"
      "]\n";
  for (bool viaEnv : {false, true}) {
    SCOPED_TRACE(viaEnv ? "HERONVALE_JSON" : "--json");
    // Holds the variable for one round only. It is set in the round that needs it and undone when
    // the pointer goes out of scope at the end of that round.
    std::unique_ptr<testing::ScopedEnv> env;
    std::vector<std::string> args{"find", "--packet", "3", cap};
    if (viaEnv)
      env = std::make_unique<testing::ScopedEnv>("HERONVALE_JSON", "1");
    else
      args.insert(args.begin(), "--json");
    r = RunCLI(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, array);
    // Inserted just before the path, which is the last word. Packet 3 has no ports, so nothing
    // matches, and the JSON form then prints null while NDJSON prints nothing at all.
    args.insert(args.end() - 1, {"--port", "9"});
    r = RunCLI(args);
    EXPECT_EQ(r.out, "null\n");
  }
  // The global switch may come anywhere on the line.
  r = RunCLI({"find", cap, "--packet", "3", "--json"});
  EXPECT_EQ(r.out, array);
  r = RunCLI({"find", "--ndjson", "--port", "9", cap});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  // Every line of NDJSON is one complete object.
  r = RunCLI({"find", "--ndjson", cap});
  std::istringstream in(r.out);
  int n = 0;
  for (std::string l; std::getline(in, l); n++) EXPECT_TRUE(nlohmann::json::parse(l).is_object()) << l;
  EXPECT_EQ(n, 5);
}

TEST_F(FindCommand, StaleOrDamagedIndexIsNotUsedAndIndexFlagRebuildsIt) {
  ASSERT_EQ(RunCLI({"index", cap}).code, 0);
  const std::string idxPath = cap + ".twidx";
  // The old bytes are kept to tell later whether a search touched the index.
  const std::string oldIndex = readFile(idxPath);

  // The capture grows by one packet after indexing: without --index the
  // capture is scanned and the index left alone.
  Sample more;
  more.frames.push_back(Eth().IPv4("10.0.0.9", "10.0.0.1").UDP(7, 80).Build());
  more.times.push_back(util::Time::Unix(1700000004));
  // Same path, now six packets, while the index beside it still describes five.
  dir_.Write("s.pcap", more.bytes());
  // Packet 6 is the one that tells the sources apart: an answer from the old index would stop
  // after packet 2.
  const std::string want = more.lines({1, 2}) + "6  2023-11-14T22:13:24Z  10.0.0.9:7 -> 10.0.0.1:80  proto 17  offset " +
                           std::to_string(more.offset(6)) + "\n";
  auto r = RunCLI({"find", cap, "--port", "80"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(readFile(idxPath), oldIndex);

  // With --index the stale index is rebuilt, for the capture as it is now.
  r = RunCLI({"find", cap, "--port", "80", "--index"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, want);
  const std::string rebuilt = readFile(idxPath);
  EXPECT_NE(rebuilt, oldIndex);
  // 120 bytes come before the records, each record takes 64, and 32 follow: 120 + 6 * 64 + 32 =
  // 536.
  EXPECT_EQ(rebuilt.size(), 120u + 6 * 64 + 32);
  EXPECT_EQ(r.err, "");

  // A damaged record: the search quietly falls back to the capture.
  std::string damaged = rebuilt;
  // Record 2 starts at 120 + 64 = 184, so this flips one bit in byte 187 and leaves the file size
  // as it was.
  damaged[120 + 64 + 3] ^= 0x10;  // frame number of record 2
  dir_.Write("s.pcap.twidx", damaged);
  // One query filters by port and the other asks for a packet by number. Both must notice the
  // damage, and neither may warn about it.
  for (std::vector<std::string> flags : {std::vector<std::string>{"--port", "80"}, {"--packet", "2"}}) {
    r = find(flags, true);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, flags[0] == "--port" ? want : more.lines({2}));
    EXPECT_EQ(r.err, "");
  }
  // A foreign index (of another capture) is refused the same way.
  const std::string other = dir_.Write("o.pcap", Sample{}.bytes().substr(0, 24 + 16 + s.frames[0].size()));
  ASSERT_EQ(RunCLI({"index", other}).code, 0);
  dir_.Write("s.pcap.twidx", readFile(other + ".twidx"));
  r = RunCLI({"find", cap, "--packet", "6"});
  // Takes the last line of want. The borrowed index knows a single packet, so finding packet 6
  // proves that the capture was read.
  EXPECT_EQ(r.out, want.substr(want.find("\n6  ") + 1));

  // --index with no index at all builds one.
  std::filesystem::remove(idxPath);
  r = RunCLI({"find", "--index", "--packet", "1", cap});
  EXPECT_EQ(r.out, more.lines({1}));
  // Indexing the same capture again gives the same bytes, so nothing in the index may depend on
  // when it was built.
  EXPECT_EQ(readFile(idxPath), rebuilt);
}

TEST_F(FindCommand, DamagedCapturesGiveTheSameAnswerWithAndWithoutAnIndex) {
  const std::string good = s.bytes();
  const size_t fourth = static_cast<size_t>(s.offset(4));
  std::string oversized = good;
  // The captured length is in bytes 8 to 11 of the record header, lowest byte first. Setting byte
  // 10 to 0x7f makes it at least 0x7f0000, about 8.3 million, against a maximum of 1,048,576.
  oversized[fourth + 10] = '\x7f';  // captured length of frame 4 far above 1 MiB
  std::string gz = testing::Gzipped(good);
  // A gzip member ends with four bytes of CRC and four of length, so this is the first CRC byte.
  // The data still unpacks, which is why all 5 packets are read before the error.
  gz[gz.size() - 8] ^= 0x55;  // the gzip member's CRC
  testing::PcapngWriter ng;
  ng.Interface();
  for (size_t i = 0; i < 3; i++) ng.Enhanced({.data = s.frames[i]});
  // After three good packets comes the start of another packet block, type 6, that claims a length
  // of 0x7fffffff with only 64 bytes behind it.
  std::string ngBytes = ng.Bytes() + ng.N32(6) + ng.N32(0x7fffffff) + std::string(64, '\0');
  struct Damage {
    std::string name, bytes, warning;
  };
  // The cut file ends 20 bytes into record 4, which is its 16-byte header and 4 bytes of the
  // frame. Each warning is the beginning of the expected text, as the rest may vary.
  const Damage damaged[] = {
      {"oversized.pcap", oversized, "reading stopped after 3 packets: capture packet is larger than 1 MiB; the file looks corrupt"},
      {"cut.pcap", good.substr(0, fourth + 20), "capture file is truncated"},
      {"crc.pcap.gz", gz, "reading stopped after 5 packets: "},
      {"block.pcapng", ngBytes, "reading stopped after 3 packets: pcapng block length is corrupt"},
  };
  const std::vector<std::vector<std::string>> queries = {
      {},          {"--packet", "2"}, {"--packet", "9"}, {"--ip", "10.0.0.3"}, {"--limit", "1"}, {"--port", "80"},
      {"--json"}, {"--json", "--limit", "1"}};
  for (const auto& d : damaged) {
    const std::string path = dir_.Write(d.name, d.bytes);
    const std::string sidecar = path + ".twidx";
    auto run = [&](const std::vector<std::string>& q, bool build) {
      std::vector<std::string> args{"find", path};
      args.insert(args.end(), q.begin(), q.end());
      if (build) args.push_back("--index");
      return RunCLI(args);
    };
    for (const auto& q : queries) {
      SCOPED_TRACE(d.name + " " + ::testing::PrintToString(q));
      // Removed for each query so that the first run really is a scan and can serve as the
      // reference.
      std::filesystem::remove(sidecar);
      auto scanned = run(q, false);
      EXPECT_EQ(scanned.code, 0) << scanned.err;
      if (q.empty()) EXPECT_TRUE(scanned.err.starts_with("warning: " + path + ": " + d.warning)) << scanned.err;
      if (q == std::vector<std::string>{"--json", "--limit", "1"}) EXPECT_EQ(scanned.err, "") << "the limit came first";
      // The text form reads on after the first row to count the matches, so it can report the
      // damage as well, with the limit warning last. With --json and the same limit nothing is
      // printed on standard error.
      if (q == std::vector<std::string>{"--limit", "1"})
        EXPECT_TRUE(scanned.err.ends_with("; only the first is shown (--limit)\n")) << "all matches counted";
      // The order matters: this run builds the index, the next one finds it there, and the last
      // asks for --index while one exists.
      auto building = run(q, true);
      ASSERT_TRUE(std::filesystem::exists(sidecar));
      auto indexed = run(q, false);
      auto indexedAgain = run(q, true);
      for (const auto* r : {&building, &indexed, &indexedAgain}) {
        EXPECT_EQ(r->code, scanned.code);
        EXPECT_EQ(r->out, scanned.out);
        // Warnings must match too, so an answer that comes from the index still has to report that
        // the capture is damaged.
        EXPECT_EQ(r->err, scanned.err);
      }
    }
    std::filesystem::remove(sidecar);
    auto made = RunCLI({"index", path});
    // Damage is a warning here and not a failure: the packets read up to that point are indexed.
    EXPECT_EQ(made.code, 0);
    EXPECT_TRUE(made.err.starts_with("warning: " + path + ": " + d.warning)) << made.err;
  }
}

TEST_F(FindCommand, AnIndexThatCannotBeWrittenFallsBackToAScan) {
  // A folder where the sidecar would go.
  std::filesystem::create_directory(cap + ".twidx");
  // The same write error has two outcomes. For find the index is a help it can do without, so it
  // warns and scans. For the index command it is the whole result, so that one ends with code 2.
  auto r = RunCLI({"find", cap, "--index", "--port", "80"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, s.lines({1, 2}));
  EXPECT_TRUE(r.err.starts_with("warning: write " + cap + ".twidx: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("; searching the capture without an index\n")) << r.err;
  auto idx = RunCLI({"index", cap});
  EXPECT_EQ(idx.code, 2);
  EXPECT_TRUE(idx.err.starts_with("write " + cap + ".twidx: ")) << idx.err;
}

TEST_F(FindCommand, UsageAndErrors) {
  const std::string usage =
      "usage: find FILE [--packet N] [--from T] [--to T] [--ip A] [--port N] [--proto N] [--flow A:p-B:p] "
      "[--limit N] [--index]\n";
  // No path and two paths are the same mistake: exactly one capture is expected.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"find"}, {"find", "--port", "80"}, {"find", cap, cap}}) {
    auto r = RunCLI(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
  }
  // The first three lack a time or a date. The last two name days that do not exist: 2023 is no
  // leap year, and April has 30 days.
  for (const char* bad : {"yesterday", "2023-11-14", "22:13:20Z", "2023-02-29T00:00:00Z", "2023-04-31T12:00:00Z"}) {
    SCOPED_TRACE(bad);
    // The expected text is taken from the parser itself, so the command has to pass its message on
    // unchanged.
    auto parsed = util::ParseRFC3339(bad);
    ASSERT_FALSE(parsed.has_value());
    for (const char* flag : {"--from", "--to", "--time"}) {
      auto r = RunCLI({"find", cap, flag, bad});
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, parsed.error().text() + "\n");
    }
  }
  struct FlagError {
    std::vector<std::string> args;
    std::string firstLine;
  };
  // Cutting would turn these into valid values: 4294967297 is 2^32 + 1 and would become packet 1,
  // 65616 is 65536 + 80 and would become port 80, and 262 is 256 + 6 and would become TCP.
  // Messages name a flag with one dash although it was given with two.
  const FlagError flagErrors[] = {
      {{"--colour"}, "flag provided but not defined: -colour"},
      {{"--port", "http"}, "invalid value \"http\" for flag -port: parse error"},
      // Numbers that do not fit their field are refused, not cut down to
      // another frame, port or protocol.
      {{"--packet", "4294967297"}, "invalid value \"4294967297\" for flag -packet: value out of range"},
      {{"--port", "65616"}, "invalid value \"65616\" for flag -port: value out of range"},
      {{"--proto", "262"}, "invalid value \"262\" for flag -proto: value out of range"},
      {{"--port=-1"}, "invalid value \"-1\" for flag -port: parse error"},
  };
  for (const FlagError& f : flagErrors) {
    SCOPED_TRACE(f.firstLine);
    std::vector<std::string> args{"find", cap};
    args.insert(args.end(), f.args.begin(), f.args.end());
    auto r = RunCLI(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(f.firstLine + "\nUsage of find:\n")) << r.err;
  }
  // Values that are no address, prefix or flow.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"--ip", "10.0.0"}, {"--ip", "host.example"}, {"--ip", "10.0.0.0/33"}, {"--ip", "2001:db8::/129"},
           {"--ip", "10.0.0.1/"}, {"--flow", "10.0.0.1-10.0.0.2"}, {"--flow", "10.0.0.1:80"},
           {"--flow", "[10.0.0.1]:80-10.0.0.2:81"}, {"--flow", "10.0.0.1:80-10.0.0.2:70000"},
           {"--flow", "[2001:db8::1:443-10.0.0.2:81"}}) {
    // The prefixes go past 32 or 128 bits or lack their length. The flows lack ports or a second
    // side, put brackets around an IPv4 address, leave a bracket open, or use a port above 65535.
    SCOPED_TRACE(::testing::PrintToString(bad));
    std::vector<std::string> args{"find", cap};
    args.insert(args.end(), bad.begin(), bad.end());
    auto r = RunCLI(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    // substr(1) removes one of the two dashes, so --ip is looked for as -ip.
    EXPECT_TRUE(r.err.starts_with("invalid value \"" + bad[1] + "\" for flag " + bad[0].substr(1) + ": ")) << r.err;
  }
  // The listing gives each number flag's kind: frame, port and protocol are unsigned.
  auto listed = RunCLI({"find", cap, "--colour"});
  for (const char* entry : {"  -packet uint\n    \tpacket number\n", "  -port uint\n    \tport on either side\n",
                            "  -proto uint\n    \tIP protocol number, 6 or 17\n",
                            "  -limit int\n    \tmaximum rows (default 100)\n"})
    EXPECT_NE(listed.err.find(entry), std::string::npos) << entry << listed.err;
  // A leap day is a real day.
  auto leap = RunCLI({"find", cap, "--to", "2024-02-29T00:00:00Z"});
  EXPECT_EQ(leap.code, 0);
  // The end of February 2024 is later than all five packets, so an accepted date shows them all.
  EXPECT_EQ(leap.out, s.lines({1, 2, 3, 4, 5}));
  // The largest values that fit are taken as they are.
  auto r = RunCLI({"find", cap, "--packet", "4294967295", "--port", "65535", "--proto", "255"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "no packets\n");

  const std::string text = dir_.Write("notes.txt", "these are not packets at all");
  for (bool build : {false, true}) {
    std::vector<std::string> args{"find", text};
    if (build) args.push_back("--index");
    r = RunCLI(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    // With --index the message is the same and no index warning is added. A file that opens but is
    // no capture has no cause after the text, unlike the absent file below.
    EXPECT_EQ(r.err, "not a capture file Tarnwick can read\n");
  }
  r = RunCLI({"find", dir_.Path("absent.pcap")});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("not a capture file Tarnwick can read: ")) << r.err;
}

TEST(IndexQuery, ArgumentsOfAToolCall) {
  // Keys that are not given leave their field at zero or empty.
  auto q = indexQuery(nlohmann::json::parse(R"({"packet": 7, "ip": "10.0.0.1", "port": 443, "limit": 5})"));
  EXPECT_EQ(q.Packet, 7u);
  EXPECT_EQ(q.IP, "10.0.0.1");
  EXPECT_EQ(q.Port, 443);
  EXPECT_EQ(q.Limit, 5);
  EXPECT_TRUE(q.From.IsZero());
  EXPECT_TRUE(q.Flow.empty());
  EXPECT_EQ(q.Proto, 0);

  // The fraction goes first, then the upper bits: 4294967298 is 2^32 + 2, which leaves 2. The
  // command line differs and refuses such a number.
  q = indexQuery(nlohmann::json::parse(R"({"packet": 4294967298.9, "port": 53.7, "limit": 0})"));
  EXPECT_EQ(q.Packet, 2u);  // truncated to 32 bits
  EXPECT_EQ(q.Port, 53);
  EXPECT_EQ(q.Limit, 100);
  // A value of the wrong type is treated as if the key were absent, so the string "3" does not
  // select packet 3.
  q = indexQuery(nlohmann::json::parse(R"({"packet": "3", "ip": 5, "limit": -2})"));
  EXPECT_EQ(q.Packet, 0u);
  EXPECT_EQ(q.IP, "");
  EXPECT_EQ(q.Limit, 100);
  // Arguments that are not an object at all give the default query.
  EXPECT_EQ(indexQuery(nlohmann::json::array()).Limit, 100);
}

}  // namespace
}  // namespace tarnwick::cli
