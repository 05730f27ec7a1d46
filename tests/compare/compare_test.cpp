#include "compare/compare.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>

#include "support/capture_writer.hpp"
#include "support/cli_runner.hpp"
#include "support/packet_builder.hpp"
#include "support/tempdir.hpp"

namespace tarnwick::compare {
namespace {

using testing::Eth;
using testing::PacketBuilder;
using util::Time;

const Time T0 = Time::Unix(1700000000);

// One packet of a capture: its time in milliseconds after T0 and the frame.
struct pkt {
  int64_t ms;
  PacketBuilder frame;
};

std::string pcapOf(const std::vector<pkt>& ps) {
  testing::PcapWriter w({.nano = true});
  for (const auto& p : ps) w.Add(T0.Add(std::chrono::microseconds(p.ms * 1000)), p.frame.Build());
  return w.Bytes();
}

// Distinct TCP segments of one connection, one every 10 ms.
std::vector<pkt> stream(int n, uint8_t ttl = 64) {
  std::vector<pkt> out;
  for (int i = 0; i < n; i++)
    out.push_back({i * 10, Eth()
                               .IPv4("10.0.0.1", "10.0.0.2")
                               .TTL(ttl)
                               .TCP(40000, 443)
                               .Seq(1000 + uint32_t(i) * 100)
                               .Payload(std::string(100, char('a' + i % 26)))});
  return out;
}

struct pair {
  testing::TempDir dir;
  std::string a, b;
  pair(const std::string& bytesA, const std::string& bytesB) {
    a = dir.Write("a.pcap", bytesA);
    b = dir.Write("b.pcap", bytesB);
  }
};

model::Document run(const pair& p, util::Duration window = std::chrono::seconds(2)) {
  auto d = CompareWindow(p.a, p.b, util::OpenFileStream, window);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().text());
  return d ? *d : model::Document{};
}

const model::Finding* find(const model::Document& d, std::string_view type) {
  for (const auto& f : d.Findings)
    if (f.Type == type) return &f;
  return nullptr;
}

int64_t intValue(const model::Finding& f, const std::string& key) {
  auto it = f.Values.find(key);
  if (it == f.Values.end()) return -1;
  return it->second.asInt();
}

TEST(Compare, IdenticalFilesAgree) {
  std::string file = pcapOf(stream(50));
  pair p(file, file);
  auto d = run(p);
  EXPECT_TRUE(d.Findings.empty());
  EXPECT_EQ(d.Health.Score, 100);
  EXPECT_EQ(d.Summary.Packets, 100u);
  EXPECT_EQ(d.Summary.Files, (std::vector<std::string>{p.a, p.b}));
  ASSERT_TRUE(d.ModulesRun);
  EXPECT_EQ(*d.ModulesRun, std::vector<std::string>{"compare"});
}

// B is the same traffic 3 s later by its clock, one routed hop further on,
// with some packets lost and some held up by a queue between the points.
TEST(Compare, ShiftedThinnedAndDelayed) {
  auto a = stream(200, 64);
  std::vector<pkt> b;
  std::set<int> removed{17, 90, 151};
  std::set<int> delayed{40, 41, 120, 199};
  for (int i = 0; i < 200; i++) {
    if (removed.count(i)) continue;
    pkt q = a[size_t(i)];
    q.frame = q.frame.TTL(63);
    q.ms += 3000 + (delayed.count(i) ? 30 : 0);
    b.push_back(q);
  }
  pair p(pcapOf(a), pcapOf(b));
  auto off = clockOffset(p.a, p.b, util::OpenFileStream);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, std::chrono::seconds(3));

  auto d = run(p);
  const auto* missing = find(d, "compare-missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(intValue(*missing, "only_in_first"), 3);
  EXPECT_EQ(intValue(*missing, "only_in_second"), 0);
  EXPECT_EQ(missing->ID, "compare-0001");

  const auto* delay = find(d, "compare-delay");
  ASSERT_TRUE(delay);
  EXPECT_EQ(delay->ID, "compare-0002");
  EXPECT_EQ(intValue(*delay, "packets"), 4);
  EXPECT_EQ(delay->Verdict,
            "4 matched packets differ from the median clock offset by more than 5 ms. The threshold is 5 ms.");
  ASSERT_TRUE(delay->Evidence);
  // Exactly the delayed frames, in A's numbering (1-based).
  EXPECT_EQ(delay->Evidence->Frames, (std::vector<uint64_t>{41, 42, 121, 200}));
  EXPECT_EQ(delay->Evidence->Files, (std::vector<std::string>{p.a, p.b}));

  const auto* ttl = find(d, "compare-ttl");
  ASSERT_TRUE(ttl);
  EXPECT_EQ(intValue(*ttl, "packets"), 197);
  EXPECT_EQ(d.Findings.size(), 3u);
  ASSERT_TRUE(d.SeverityCounts);
  EXPECT_EQ(d.SeverityCounts->at("Medium"), 1);
  EXPECT_EQ(d.FindingCounts->at("compare-ttl"), 1);
}

TEST(Compare, ClockOffsetAloneIsNoDelay) {
  auto a = stream(30);
  auto b = a;
  for (auto& q : b) q.ms += 3000;
  pair p(pcapOf(a), pcapOf(b));
  auto d = run(p);
  EXPECT_TRUE(d.Findings.empty());
}

// The same key twice in one file: the counts must not depend on which
// file's copy arrives first, and two copies on both sides all match.
TEST(Compare, RepeatedKeysCountTheSameInAnyOrder) {
  PacketBuilder ack = Eth().IPv4("10.0.0.2", "10.0.0.1").TCP(443, 40000).Seq(5).Flags(0x10);
  struct Case {
    const char* name;
    std::vector<pkt> a, b;
    int onlyA, onlyB;
  };
  std::vector<Case> cases{
      {"A1 A2 B1", {{0, ack}, {1, ack}}, {{2, ack}}, 1, 0},
      {"A1 B1 A2", {{0, ack}, {2, ack}}, {{1, ack}}, 1, 0},
      {"B1 A1 A2", {{1, ack}, {2, ack}}, {{0, ack}}, 1, 0},
      {"two and two", {{0, ack}, {1, ack}}, {{0, ack}, {1, ack}}, 0, 0},
      {"two and none", {{0, ack}, {1, ack}}, {}, 2, 0},
  };
  for (const auto& c : cases) {
    pair p(pcapOf(c.a), pcapOf(c.b));
    auto d = run(p);
    const auto* m = find(d, "compare-missing");
    if (c.onlyA == 0 && c.onlyB == 0) {
      EXPECT_FALSE(m) << c.name;
      continue;
    }
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(intValue(*m, "only_in_first"), c.onlyA) << c.name;
    EXPECT_EQ(intValue(*m, "only_in_second"), c.onlyB) << c.name;
  }
}

// A held packet whose time has passed the window is done waiting before a
// later packet of the same key is looked at, so it cannot swallow it.
TEST(Compare, ExpiredSlotsGoBeforeMatching) {
  PacketBuilder k = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(5000, 5001).Payload("same");
  // Packets both files share at the same times keep the clock offset at 0.
  std::vector<pkt> a, b;
  for (int i = 0; i < 5; i++) {
    pkt shared{i, Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(5000, 5001).Payload("other " + std::to_string(i))};
    a.push_back(shared);
    b.push_back(shared);
  }
  a.push_back({10, k});
  a.push_back({5000, k});
  b.push_back({5000, k});
  pair p(pcapOf(a), pcapOf(b));
  auto d = run(p);
  const auto* m = find(d, "compare-missing");
  ASSERT_TRUE(m);
  EXPECT_EQ(intValue(*m, "only_in_first"), 1);
  EXPECT_EQ(intValue(*m, "only_in_second"), 0);
}

TEST(Compare, NoIPFramesMatchNothing) {
  auto a = stream(5);
  std::vector<pkt> b{{0, Eth().EtherType(0x0806).Payload(std::vector<uint8_t>(28, 0))}};
  pair p(pcapOf(a), pcapOf(b));
  auto d = run(p);
  const auto* m = find(d, "compare-missing");
  ASSERT_TRUE(m);
  EXPECT_EQ(intValue(*m, "only_in_first"), 5);
  EXPECT_EQ(d.Summary.Packets, 6u);
}

// Times at the last instant the reader holds (a pcapng count in whole
// seconds clamps there): the clock offset added to them saturates instead
// of wrapping round to the distant past, so the packets keep their order
// and the one pair within the window still matches.
TEST(Compare, OffsetsAddedToTheLastInstantSaturate) {
  auto frame = [](int i) { return Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1000, 2000).Payload("p" + std::to_string(i)).Build(); };
  const uint64_t last = ~uint64_t{0};
  testing::PcapngWriter a, b;
  a.Interface({.link = 1, .tsresol = 0x80});
  b.Interface({.link = 1, .tsresol = 0x80});
  // The offset is the larger of the two differences, some 292 years.
  a.Enhanced({.iface = 0, .ts = 0, .data = frame(1)});
  a.Enhanced({.iface = 0, .ts = last, .data = frame(2)});
  b.Enhanced({.iface = 0, .ts = last, .data = frame(1)});
  b.Enhanced({.iface = 0, .ts = last, .data = frame(2)});
  pair p(a.Bytes(), b.Bytes());
  auto d = run(p);
  const auto* m = find(d, "compare-missing");
  ASSERT_TRUE(m);
  EXPECT_EQ(intValue(*m, "only_in_first"), 1);
  EXPECT_EQ(intValue(*m, "only_in_second"), 1);
  EXPECT_FALSE(find(d, "compare-delay"));
}

// A writer killed mid-record leaves a cut last record: that file ends
// there and the document says so.
TEST(Compare, TruncatedLastRecordWarns) {
  std::string a = pcapOf(stream(20));
  std::string b = a.substr(0, a.size() - 30);
  pair p(a, b);
  auto d = run(p);
  ASSERT_EQ(d.InputWarnings.size(), 1u);
  EXPECT_EQ(d.InputWarnings[0], p.b + ": capture file is truncated");
  const auto* m = find(d, "compare-missing");
  ASSERT_TRUE(m);
  EXPECT_EQ(intValue(*m, "only_in_first"), 1);
}

TEST(Compare, GzipPcapngAgainstPlainPcap) {
  auto ps = stream(40);
  testing::PcapngWriter w;
  w.Interface({.tsresol = 9});
  for (const auto& q : ps)
    w.Enhanced({.ts = testing::Nanos(T0.Add(std::chrono::milliseconds(q.ms))), .data = q.frame.Build()});
  pair p(pcapOf(ps), testing::Gzipped(w.Bytes()));
  auto d = run(p);
  EXPECT_TRUE(d.Findings.empty());
  EXPECT_EQ(d.Summary.Packets, 80u);
}

// Many matched packets one after another within the window: every one is
// matched, none is pushed out as missing by the held-slot bound.
TEST(Compare, LongRunsOfMatchesStayMatched) {
  std::vector<pkt> ps;
  for (int i = 0; i < 30000; i++)
    ps.push_back({i / 100, Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(5000, 5001).Payload(std::to_string(i))});
  std::string file = pcapOf(ps);
  pair p(file, file);
  auto d = run(p);
  EXPECT_TRUE(d.Findings.empty());
}

// One key repeated far past the hold bound, all timestamps equal, and
// timestamps that run backwards: every packet is still accounted for.
TEST(Compare, HostileShapesAreCountedNotLost) {
  PacketBuilder same = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2).Payload("x");
  std::vector<pkt> flood;
  for (int i = 0; i < 20000; i++) flood.push_back({0, same});
  std::vector<pkt> none{{0, Eth().EtherType(0x0806).Payload(std::vector<uint8_t>(28, 0))}};
  {
    pair p(pcapOf(flood), pcapOf(none));
    auto d = run(p);
    const auto* m = find(d, "compare-missing");
    ASSERT_TRUE(m);
    EXPECT_EQ(intValue(*m, "only_in_first"), 20000);
  }
  {
    pair p(pcapOf(flood), pcapOf(flood));
    EXPECT_TRUE(run(p).Findings.empty());
  }
  std::vector<pkt> backwards;
  for (int i = 0; i < 3000; i++)
    backwards.push_back({(3000 - i) * 10, Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2).Payload(std::to_string(i))});
  {
    pair p(pcapOf(backwards), pcapOf(backwards));
    EXPECT_TRUE(run(p).Findings.empty());
  }
}

// Each file's first records are read in turn and the rest on threads of
// its own, handed over in batches: files shorter and longer than that first
// stretch and than a batch, on either side, one side ending first or with a
// cut last record, give every count, delay and evidence frame exactly.
TEST(Compare, LengthsAroundTheReadAheadCountTheSame) {
  const auto all = stream(9000);
  // Delayed in B past the packets after them, so that B's file runs out of
  // time order there too.
  const std::set<size_t> delayed{40, 2047, 2048, 2049, 2600, 4999, 8999};
  struct Case {
    size_t a, b;
    bool cutB;  // B's last record is cut short
  };
  std::vector<Case> cases{{2047, 2047, false}, {2048, 2000, false}, {2049, 2049, false}, {3000, 1000, false},
                          {1000, 3000, false}, {6000, 2600, true},  {2600, 6000, true},  {9000, 9000, false},
                          {9000, 8999, true},  {1, 9000, false}};
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.a) + " and " + std::to_string(c.b) + (c.cutB ? " cut" : "");
    std::vector<pkt> a(all.begin(), all.begin() + long(c.a)), b;
    for (size_t i = 0; i < c.b; i++) {
      pkt q = all[i];
      q.frame = q.frame.TTL(63);
      q.ms += 3000 + (delayed.count(i) ? 30 : 0);
      b.push_back(q);
    }
    std::string fileB = pcapOf(b);
    if (c.cutB) fileB.resize(fileB.size() - 30);
    pair p(pcapOf(a), fileB);
    auto d = run(p);
    const size_t inB = c.b - (c.cutB ? 1 : 0), both = std::min(c.a, inB);
    EXPECT_EQ(d.Summary.Packets, c.a + inB) << name;
    EXPECT_EQ(d.InputWarnings, c.cutB ? std::vector<std::string>{p.b + ": capture file is truncated"}
                                      : std::vector<std::string>{})
        << name;
    const auto* m = find(d, "compare-missing");
    if (c.a == inB) {
      EXPECT_FALSE(m) << name;
    } else {
      ASSERT_TRUE(m) << name;
      EXPECT_EQ(intValue(*m, "only_in_first"), int64_t(c.a - both)) << name;
      EXPECT_EQ(intValue(*m, "only_in_second"), int64_t(inB - both)) << name;
    }
    std::vector<uint64_t> frames;
    for (size_t i : delayed)
      if (i < both) frames.push_back(i + 1);
    const auto* delay = find(d, "compare-delay");
    if (frames.empty()) {
      EXPECT_FALSE(delay) << name;
    } else {
      ASSERT_TRUE(delay) << name;
      EXPECT_EQ(intValue(*delay, "packets"), int64_t(frames.size())) << name;
      ASSERT_TRUE(delay->Evidence) << name;
      EXPECT_EQ(delay->Evidence->Frames, frames) << name;
    }
    const auto* ttl = find(d, "compare-ttl");
    ASSERT_TRUE(ttl) << name;
    EXPECT_EQ(intValue(*ttl, "packets"), int64_t(both)) << name;
  }
}

// A file in which every five records run backwards in time, against the
// same packets in order: the read-ahead puts them back in order before the
// merge, before and after its threads take over, so all of them match and
// the evidence frames are the first delayed ones in time.
TEST(Compare, RecordsOutOfTimeOrderAreMergedInOrder) {
  const auto all = stream(9000);
  std::vector<pkt> a, b;
  for (size_t block = 0; block < all.size(); block += 5)
    for (size_t i = std::min(block + 5, all.size()); i > block; i--) a.push_back(all[i - 1]);
  for (size_t i = 0; i < all.size(); i++) {
    pkt q = all[i];
    if (i >= 1990 && i % 97 == 0) q.ms += 40;
    b.push_back(q);
  }
  pair p(pcapOf(a), pcapOf(b));
  auto d = run(p);
  EXPECT_FALSE(find(d, "compare-missing"));
  EXPECT_EQ(d.Summary.Packets, 18000u);
  const auto* delay = find(d, "compare-delay");
  ASSERT_TRUE(delay);
  size_t count = 0;
  std::vector<uint64_t> want;
  for (size_t i = 1990; i < all.size(); i++) {
    if (i % 97 != 0) continue;
    count++;
    // A's frame number of packet i: its place in A's file, plus one.
    const size_t block = i / 5 * 5, last = std::min(block + 5, all.size()) - 1;
    if (want.size() < 8) want.push_back(block + (last - i) + 1);
  }
  EXPECT_EQ(intValue(*delay, "packets"), int64_t(count));
  ASSERT_TRUE(delay->Evidence);
  EXPECT_EQ(delay->Evidence->Frames, want);
}

// A capture past the first stretch as gzip-compressed pcapng, with
// statistics blocks between its packets, comments and VLAN metadata, two
// interfaces: the same packets and bytes as the plain pcap.
TEST(Compare, LongGzipPcapngWithStatisticsAgainstPcap) {
  auto ps = stream(6000);
  testing::PcapngWriter w;
  w.Interface({.tsresol = 9});
  w.Interface({.tsresol = 6});
  uint64_t bytes = 0;
  for (size_t i = 0; i < ps.size(); i++) {
    const auto frame = ps[i].frame.Build();
    bytes += frame.size();
    const util::Time t = T0.Add(std::chrono::milliseconds(ps[i].ms));
    const uint32_t iface = uint32_t(i % 2);
    testing::NgPacket pk{.iface = iface, .ts = iface == 0 ? testing::Nanos(t) : testing::Micros(t), .data = frame};
    if (i % 7 == 3) pk.comment = "note";
    if (i % 11 == 5) pk.vlan33034 = {{0x8100, uint16_t(100 + i % 50)}};
    w.Enhanced(pk);
    if (i % 100 == 99) w.Stats({.iface = iface, .ts = testing::Nanos(t), .ifdrop = i / 100});
  }
  pair p(pcapOf(ps), testing::Gzipped(w.Bytes()));
  auto d = run(p);
  EXPECT_TRUE(d.Findings.empty());
  EXPECT_EQ(d.Summary.Packets, 12000u);
  EXPECT_EQ(d.Summary.Bytes, 2 * bytes);
}

// Damage further on fails the comparison with the file whose damage the
// merge reaches first, and how far that file was read: the same whether
// the damage lies in the stretch read in turn or after the threads took
// over, whether the other file ended first, and whether the other file's
// damage, later in time, was read long before.
TEST(Compare, DamageFailsWithTheFileTheMergeReachesFirst) {
  const auto all = stream(9000);
  struct side {
    size_t good;          // packets before the damage, or all of them
    bool damaged;         // a record header claiming far more than 1 MiB follows
    bool sparse = false;  // packets of another flow, one every 100 ms instead of 10
  };
  struct Case {
    side a, b;
    char failing;  // 'a', 'b'
  };
  std::vector<Case> cases{
      {{3000, true}, {6000, false}, 'a'}, {{6000, false}, {3000, true}, 'b'}, {{6000, true}, {3000, true}, 'b'},
      {{3000, true}, {6000, true}, 'a'},  {{10, true}, {5000, true}, 'a'},    {{5000, true}, {2500, false}, 'a'},
      {{2500, false}, {5000, true}, 'b'}, {{4000, true}, {4000, true}, 'a'},  {{2048, true}, {9000, false}, 'a'},
      {{9000, false}, {2047, true}, 'b'}, {{3000, true}, {3000, true, true}, 'a'}, {{3000, true, true}, {3000, true}, 'b'},
  };
  auto file = [&](const side& s) {
    testing::PcapWriter w({.nano = true});
    for (size_t i = 0; i < s.good; i++) {
      if (s.sparse)
        w.Add(T0.Add(std::chrono::milliseconds(int64_t(i) * 100)),
              Eth().IPv4("10.0.0.3", "10.0.0.4").UDP(7000, 7001).Payload(std::to_string(i)).Build());
      else
        w.Add(T0.Add(std::chrono::milliseconds(all[i].ms)), all[i].frame.Build());
    }
    if (s.damaged) w.AddRaw(uint32_t(T0.sec + 100), 0, 0x7f000000, 0x7f000000);
    return w.Bytes();
  };
  for (const auto& c : cases) {
    pair p(file(c.a), file(c.b));
    auto d = CompareWindow(p.a, p.b, util::OpenFileStream, std::chrono::seconds(2));
    ASSERT_FALSE(d.has_value());
    const side& s = c.failing == 'a' ? c.a : c.b;
    EXPECT_EQ(d.error().text(), (c.failing == 'a' ? p.a : p.b) + ": reading stopped after " +
                                    std::to_string(s.good) +
                                    " packets: capture packet is larger than 1 MiB; the file looks corrupt")
        << c.a.good << " and " << c.b.good;
  }
}

TEST(CompareCommand, UsageWindowAndErrors) {
  testing::TempDir dir;
  std::string f = dir.Write("a.pcap", pcapOf(stream(3)));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  std::vector<Case> cases{
      {{"compare", f}, 2, "usage: compare A.pcap B.pcap [--window 2s] [--json] [--ndjson]\n"},
      {{"compare", f, f, f}, 2, "usage: compare A.pcap B.pcap [--window 2s] [--json] [--ndjson]\n"},
      {{"compare", f, f, "--window", "0s"}, 2, "window must be a duration such as 2s\n"},
      {{"compare", "--window=abc", f, f}, 2, "window must be a duration such as 2s\n"},
      {{"compare", "--window", "-1s", f, f}, 2, "window must be a duration such as 2s\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--no-log"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = testing::RunCLI(args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  auto help = testing::RunCLI({"--no-log", "compare", f, f, "--help"});
  EXPECT_EQ(help.code, 2);
  // Each capture is read twice, which a FIFO cannot give.
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  auto fifo = testing::RunCLI({"--no-log", "compare", f, dir.Path("fifo")});
  EXPECT_EQ(fifo.code, 2);
  EXPECT_EQ(fifo.err, dir.Path("fifo") + ": not a regular file; compare reads each capture twice\n");
  auto missing = testing::RunCLI({"--no-log", "compare", f, dir.Path("nope.pcap")});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("nope.pcap"), std::string::npos);
  EXPECT_EQ(missing.out, "");
  auto notCapture = testing::RunCLI({"--no-log", "compare", f, dir.Write("x.txt", "hello, not a capture")});
  EXPECT_EQ(notCapture.code, 2);
  EXPECT_EQ(notCapture.out, "");
  // Damage after the first packets fails the comparison naming the file and
  // how far it was read, whichever side it is on.
  std::string damaged = pcapOf(stream(3));
  const size_t third = damaged.size() - (damaged.size() - 24) / 3;
  damaged[third + 11] = '\x7f';  // captured length far above 1 MiB
  const std::string bad = dir.Write("bad.pcap", damaged);
  for (const auto& args : {std::vector<std::string>{f, bad}, {bad, f}}) {
    std::vector<std::string> cmd{"--no-log", "compare"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    auto r = testing::RunCLI(cmd);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, bad + ": reading stopped after 2 packets: capture packet is larger than 1 MiB; the file looks corrupt\n");
  }
}

TEST(CompareCommand, JSONAndTextExitZeroWithFindings) {
  testing::TempDir dir;
  auto a = stream(10);
  auto b = stream(8);
  std::string fa = dir.Write("a.pcap", pcapOf(a));
  std::string fb = dir.Write("b.pcap", pcapOf(b));
  auto j = testing::RunCLI({"--no-log", "--json", "compare", fa, fb, "--window", "500ms"});
  EXPECT_EQ(j.code, 0);
  auto doc = nlohmann::json::parse(j.out);
  ASSERT_EQ(doc["findings"].size(), 1u);
  EXPECT_EQ(doc["findings"][0]["id"], "compare-0001");
  EXPECT_EQ(doc["findings"][0]["values"]["only_in_first"], 2);
  EXPECT_EQ(doc["modules_run"], nlohmann::json::array({"compare"}));

  auto nd = testing::RunCLI({"--no-log", "compare", "--ndjson", fa, fb});
  EXPECT_EQ(nd.code, 0);
  EXPECT_NE(nd.out.find("\"compare-missing\""), std::string::npos);

  auto t = testing::RunCLI({"--no-log", "compare", fa, fb});
  EXPECT_EQ(t.code, 0);
  EXPECT_NE(t.out.find("Packets in one capture are absent from the other."), std::string::npos);
}

TEST(Compare, MedianDelta) {
  using std::chrono::milliseconds;
  EXPECT_EQ(medianDelta({}), util::Duration{0});
  EXPECT_EQ(medianDelta({milliseconds(5), milliseconds(1), milliseconds(3)}), milliseconds(3));
  EXPECT_EQ(medianDelta({milliseconds(4), milliseconds(1)}), milliseconds(4));
}

}  // namespace
}  // namespace tarnwick::compare
