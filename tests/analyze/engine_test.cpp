/*
 * Drives the analysis engine over captures built in memory and checks what comes out: packet
 * totals, warnings, errors and the finished document. Frames from the packet builder become
 * capture bytes, are stored by name in Files, and are served back through the opener that
 * Files::options puts into the options. Most tests then call pass, which exposes the accumulator
 * and the warnings, or analyze::Run, which returns the document. Copies of one Files share their
 * open and close counters, so stream ownership can be checked after several runs. The last test
 * reads a directory of capture files from disk instead.
 */
#include "analyze/engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/json.hpp"
#include "pcapio/reader.hpp"
#include "support/capture_writer.hpp"
#include "support/packet_builder.hpp"
#include "util/io.hpp"

namespace tarnwick::analyze {
namespace {

using testing::Eth;
using testing::PacketBuilder;
using testing::PcapngWriter;
using testing::PcapWriter;

const util::Time T0 = util::Time::Unix(1700000000);

// A stream over bytes that may fail after a number of bytes, and that
// records whether it was closed.
class TestStream : public util::ReadCloser {
 public:
  // failAt counts bytes from the start of the stream, and SIZE_MAX means no failure. The close
  // counter is shared with the test because the stream itself belongs to the engine and may be
  // gone when the test looks.
  TestStream(std::string bytes, size_t failAt, std::shared_ptr<int> closes)
      : bytes_(std::move(bytes)), failAt_(failAt), closes_(std::move(closes)) {}
  // Bytes before failAt_ are delivered normally and the error comes on the call after them. With
  // failAt_ 28 and a 64-byte buffer over a longer file, the first call returns 28 and the second
  // fails. Without a failure point, the end of the data gives 0, which stands for the end of the
  // stream.
  Result<size_t> Read(std::span<uint8_t> dst) override {
    if (pos_ >= failAt_) return Fail("read: input/output error");
    // pos_ never passes bytes_.size(), and the check above keeps it below failAt_, so neither
    // subtraction can wrap.
    size_t n = std::min({dst.size(), bytes_.size() - pos_, failAt_ - pos_});
    std::copy_n(bytes_.data() + pos_, n, dst.data());
    pos_ += n;
    return n;
  }
  // Counts instead of setting a flag, so that a stream closed twice shows up as more closes than
  // opens.
  Result<void> Close() override {
    (*closes_)++;
    return {};
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  size_t failAt_;
  std::shared_ptr<int> closes_;
};

// Captures held in memory by name; a file may fail while being read.
struct Files {
  std::map<std::string, std::string> bytes;
  // Byte offset at which reading that name fails; a name without an entry reads to its end.
  std::map<std::string, size_t> failAt;
  // The counters sit behind shared pointers because options copies the whole struct into the
  // opener. Plain integers would be counted in that copy and stay zero in the test's own object.
  std::shared_ptr<int> closes = std::make_shared<int>(0);
  std::shared_ptr<int> opens = std::make_shared<int>(0);

  // Takes a snapshot: the opener owns a copy of this object, so it outlives the Files it came
  // from, and names added to bytes or failAt later are not seen by options made earlier.
  Options options(std::vector<std::string> paths) const {
    Options o;
    o.Paths = std::move(paths);
    auto self = std::make_shared<Files>(*this);
    o.Opener = [self](const std::string& path) -> Result<util::StreamPtr> {
      auto it = self->bytes.find(path);
      // A missing name fails before the counter moves, so opens counts just the streams that were
      // handed out and have to be closed.
      if (it == self->bytes.end()) return Fail("open " + path + ": no such file or directory");
      (*self->opens)++;
      auto f = self->failAt.find(path);
      return util::StreamPtr(
          new TestStream(it->second, f == self->failAt.end() ? SIZE_MAX : f->second, self->closes));
    };
    return o;
  }
};

// Frame i is stamped T0 plus i seconds, which keeps the records in time order.
std::string pcapOf(const std::vector<PacketBuilder>& frames, uint32_t snaplen = 262144) {
  PcapWriter w({.snaplen = snaplen});
  for (size_t i = 0; i < frames.size(); i++) w.Add(T0.Add(std::chrono::seconds(i)), frames[i].Build());
  return w.Bytes();
}

// Ten frames, the third of which carries an FTP password.
std::vector<PacketBuilder> tenFrames(std::string_view src) {
  std::vector<PacketBuilder> out;
  for (int i = 0; i < 10; i++) {
    // Addresses and ports are the same in all ten frames, so one call gives a single flow per src.
    // Port 21 is the FTP control port.
    auto b = Eth().IPv4(src, "10.0.0.99").TCP(40000, 21);
    // Index 2 becomes frame number 3, as frame numbers start at 1.
    out.push_back(i == 2 ? b.Payload("PASS pw-from-" + std::string(src) + "\r\n") : b.Payload("NOOP\r\n"));
  }
  return out;
}

Result<std::unique_ptr<acc>> pass(const Options& o, std::vector<std::string>& warnings) {
  return runPass(o, warnings);
}

// b.pcap is named first on purpose: the map in Files sorts a.pcap first, so the expected order can
// only come from the list of paths.
TEST(Engine, FilesAreReadInOrderAndFrameNumbersRestart) {
  Files files;
  files.bytes["a.pcap"] = pcapOf(tenFrames("10.0.0.1"), 96);
  files.bytes["b.pcap"] = pcapOf(tenFrames("10.0.0.2"), 1500);
  std::vector<std::string> warnings;
  auto a = pass(files.options({"b.pcap", "a.pcap"}), warnings);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ((*a)->packets, 20u);
  EXPECT_EQ((*a)->files, (std::vector<std::string>{"b.pcap", "a.pcap"}));
  ASSERT_EQ((*a)->formatNotes.size(), 2u);
  EXPECT_EQ((*a)->formatNotes[0], "pcap little-endian, microsecond");
  // The files declare 1500 and 96, and the later, smaller value must not replace the larger one.
  EXPECT_EQ((*a)->snaplen, 1500u);
  ASSERT_EQ((*a)->secretHits.size(), 2u);
  // Both hits are in frame 3 because the count starts again with each file; a running count would
  // put the second one at 13.
  EXPECT_EQ((*a)->secretHits[0].frame, 3u);
  EXPECT_EQ((*a)->secretHits[0].file, "b.pcap");
  EXPECT_EQ((*a)->secretHits[1].frame, 3u);
  EXPECT_EQ((*a)->secretHits[1].file, "a.pcap");
  // A conversation seen in both files is one flow.
  EXPECT_EQ((*a)->flows.size(), 2u);
  EXPECT_EQ(*files.opens, 2);
  EXPECT_EQ(*files.closes, 2);
}

// A limit of zero or below is replaced by 200, an unset Now is filled in, and redaction is on
// unless switched off. The second half checks that values the caller did set are left alone.
TEST(Engine, RunDefaults) {
  Files files;
  files.bytes["a.pcap"] = pcapOf(tenFrames("10.0.0.1"));
  for (int max : {0, -5}) {
    Options o = files.options({"a.pcap"});
    o.MaxFindings = max;
    std::vector<std::string> warnings;
    auto a = pass(o, warnings);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)->opts.MaxFindings, 200);
    EXPECT_FALSE((*a)->opts.Now.IsZero());
    EXPECT_TRUE((*a)->book.On);
  }
  Options kept = files.options({"a.pcap"});
  kept.MaxFindings = 7;
  kept.Now = util::Time::Unix(1600000000);
  kept.Redact = false;
  std::vector<std::string> warnings;
  auto a = pass(kept, warnings);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)->opts.MaxFindings, 7);
  EXPECT_EQ((*a)->opts.Now, util::Time::Unix(1600000000));
  EXPECT_FALSE((*a)->book.On);
}

// One bad file fails the whole run, even when a good file was read before it. With several paths
// the message starts with the file's name.
TEST(Engine, FailuresEndTheRun) {
  Files files;
  files.bytes["good.pcap"] = pcapOf(tenFrames("10.0.0.1"));
  files.bytes["notes.txt"] = "these are not packets, just some words in a file\n";
  files.bytes["empty.pcap"] = "";
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::string error;
  } cases[] = {
      {"no path", {}, "no capture file"},
      {"cannot open", {"good.pcap", "missing.pcap"}, "open missing.pcap: no such file or directory"},
      {"second file is not a capture", {"good.pcap", "notes.txt"}, "notes.txt: " + std::string(pcapio::kNotCapture)},
      {"empty file", {"empty.pcap"}, std::string(pcapio::kNotCapture)},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    auto a = pass(files.options(c.paths), warnings);
    ASSERT_FALSE(a) << c.name;
    // The expected text only has to occur in the message, but Run must then return exactly the
    // message that pass gave.
    EXPECT_NE(a.error().message.find(c.error), std::string::npos) << c.name << ": " << a.error().message;
    auto doc = analyze::Run(files.options(c.paths));
    ASSERT_FALSE(doc) << c.name;
    EXPECT_EQ(doc.error().message, a.error().message) << c.name;
  }
  // A stream the reader refused is closed all the same.
  EXPECT_EQ(*files.opens, *files.closes);
}

TEST(Engine, TruncatedFilesWarnAndTheRunGoesOn) {
  std::string whole = pcapOf(tenFrames("10.0.0.1"));
  Files files;
  files.bytes["cut.pcap"] = whole.substr(0, whole.size() - 5);  // inside the last record
  // A pcap file header takes 24 bytes and a record header 16, so this file ends halfway through
  // its first record header. It holds no packet at all, and still that is a warning and not an
  // error.
  files.bytes["head.pcap"] = whole.substr(0, 24 + 8);          // inside the first record header
  // A gzip member that stops part way: the decompressor's early end is a
  // truncated capture too.
  std::string gz = testing::Gzipped(whole);
  // The gzip trailer is 8 bytes long, so cutting 12 also removes the last 4 bytes of compressed
  // data.
  files.bytes["cut.pcap.gz"] = gz.substr(0, gz.size() - 12);
  files.bytes["b.pcap"] = pcapOf(tenFrames("10.0.0.2"));
  std::vector<std::string> warnings;
  auto a = pass(files.options({"cut.pcap", "head.pcap", "cut.pcap.gz", "b.pcap"}), warnings);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(warnings, (std::vector<std::string>{"cut.pcap: capture file is truncated",
                                                "head.pcap: capture file is truncated",
                                                "cut.pcap.gz: capture file is truncated"}));
  // cut.pcap gives 9 packets, head.pcap none and b.pcap 10, which makes 19; the cut gzip file adds
  // 9.
  EXPECT_EQ((*a)->packets, 19u + 9u);  // the gzip cut takes the end of its last record
  EXPECT_EQ((*a)->files.size(), 4u);

  auto doc = analyze::Run(files.options({"cut.pcap", "b.pcap"}));
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->InputWarnings, std::vector<std::string>{"cut.pcap: capture file is truncated"});
  EXPECT_EQ(doc->Summary.Packets, 19u);
}

TEST(Engine, OtherReadErrorsFailBeforeTheFirstRecordAndWarnAfterIt) {
  std::string whole = pcapOf(tenFrames("10.0.0.1"));
  Files files;
  files.bytes["late.pcap"] = whole;
  // Fails inside the tenth record, so nine packets are kept and the run goes on to b.pcap: 9 + 10
  // = 19.
  files.failAt["late.pcap"] = whole.size() - 5;
  files.bytes["early.pcap"] = whole;
  // Fails 4 bytes into the first record header. No packet of this file was read, so the run fails,
  // whatever earlier files gave.
  files.failAt["early.pcap"] = 24 + 4;
  files.bytes["b.pcap"] = pcapOf(tenFrames("10.0.0.2"));

  std::vector<std::string> warnings;
  auto a = pass(files.options({"late.pcap", "b.pcap"}), warnings);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(warnings, (std::vector<std::string>{"late.pcap: reading stopped after 9 packets: read: input/output error"}));
  EXPECT_EQ((*a)->packets, 19u);

  auto failed = pass(files.options({"b.pcap", "early.pcap"}), warnings);
  ASSERT_FALSE(failed);
  // With several files the error names the one that failed; alone, the
  // reader's own text is the message.
  EXPECT_EQ(failed.error().message, "early.pcap: read: input/output error");
  auto alone = pass(files.options({"early.pcap"}), warnings);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().message, "read: input/output error");
  // The error in late.pcap is only a warning, so the run gets as far as early.pcap and returns
  // that file's error.
  auto notCapture = analyze::Run(files.options({"b.pcap", "late.pcap", "early.pcap"}));
  ASSERT_FALSE(notCapture);
  EXPECT_EQ(notCapture.error().message, "early.pcap: read: input/output error");
}

// Drop counts are summed over the interfaces, 7 + 3 = 10, and each frame is counted under the link
// type of its own interface.
TEST(Engine, InterfaceDropsAndMixedLinks) {
  PcapngWriter w;
  w.Interface({.link = 1});
  w.Interface({.link = 101});
  auto eth = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2).Build();
  auto raw = testing::RawIP().IPv4("10.0.0.3", "10.0.0.2").UDP(1, 2).Build();
  w.Enhanced({.iface = 0, .ts = 1, .data = eth});
  w.Stats({.iface = 0, .ts = 2, .ifdrop = 7});
  w.Enhanced({.iface = 1, .ts = 3, .data = raw});
  w.Enhanced({.iface = 0, .ts = 4, .data = eth});
  w.Stats({.iface = 1, .ts = 5, .ifdrop = 3});
  Files files;
  files.bytes["ng.pcapng"] = w.Bytes();
  std::vector<std::string> warnings;
  auto a = pass(files.options({"ng.pcapng"}), warnings);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ((*a)->drops, 10u);
  EXPECT_EQ((*a)->packets, 3u);
  EXPECT_EQ((*a)->linkTypeCounts(), (std::map<std::string, uint64_t>{{"ethernet", 2}, {"raw", 1}}));
  EXPECT_EQ((*a)->snaplen, 0u);
  EXPECT_EQ((*a)->first, util::Time::Unix(0, 1000));
  // Timestamps are in microseconds here, so ts 4 is 4000 nanoseconds. The statistics block at ts 5
  // is not a packet and does not move the last time.
  EXPECT_EQ((*a)->last, util::Time::Unix(0, 4000));
}

TEST(Engine, FramesOfLinkTypesThatAreNotDecodedAreSaid) {
  // Ethernet beside two link types the decoder does not read: each gets
  // its own warning, in link-type order.
  PcapngWriter w;
  w.Interface({.link = 1});
  w.Interface({.link = 189});
  w.Interface({.link = 147});
  auto eth = Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2).Build();
  w.Enhanced({.iface = 0, .ts = 1, .data = eth});
  // These frames come before the one of type 147, so the expected warnings, with 147 first, cannot
  // be in order of appearance.
  for (int i = 0; i < 3; i++) w.Enhanced({.iface = 1, .ts = 2, .data = std::string(64, 'u')});
  w.Enhanced({.iface = 2, .ts = 3, .data = std::string(20, 'x')});
  Files files;
  files.bytes["mixed.pcapng"] = w.Bytes();
  PcapWriter only({.link = 147});
  only.Add(T0, std::vector<uint8_t>(30, 1));
  files.bytes["user.pcap"] = only.Bytes();
  files.bytes["eth.pcap"] = pcapOf({Eth().IPv4("10.0.0.1", "10.0.0.2").UDP(1, 2)});
  std::vector<std::string> warnings;
  auto a = pass(files.options({"mixed.pcapng", "eth.pcap", "user.pcap"}), warnings);
  ASSERT_TRUE(a) << a.error().message;
  // The totals are per file: 5 frames in mixed.pcapng and 1 in user.pcap. eth.pcap is fully
  // decoded and adds no warning.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "mixed.pcapng: 1 of 5 frames use link type 147 (USER0), which is not decoded",
                          "mixed.pcapng: 3 of 5 frames use link type 189 (USB_LINUX), which is not decoded",
                          "user.pcap: 1 of 1 frames use link type 147 (USER0), which is not decoded",
                      }));
}

// One frame gives one packet either way. Without the option it counts as the outer UDP that
// carries VXLAN; with it, as the inner TCP.
TEST(Engine, DecapsulationFollowsTheOption) {
  auto inner = Eth().IPv4("192.168.1.1", "192.168.1.2").TCP(1234, 443).Payload("inner");
  auto outer = Eth().IPv4("10.0.0.1", "10.0.0.2").VXLAN(inner, 42);
  Files files;
  files.bytes["v.pcap"] = pcapOf({outer});
  for (std::string decap : {"", "vxlan"}) {
    Options o = files.options({"v.pcap"});
    o.Decap = decap;
    std::vector<std::string> warnings;
    auto a = pass(o, warnings);
    ASSERT_TRUE(a);
    auto protocols = (*a)->protocolCounts();
    EXPECT_EQ(protocols, (std::map<std::string, uint64_t>{{decap.empty() ? "udp" : "tcp", 1}})) << decap;
  }
}

TEST(Engine, DocumentIsScrubbedOfCredentials) {
  Files files;
  files.bytes["a.pcap"] = pcapOf({
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 80).Payload("GET /\r\nAuthorization: Basic c2VjcmV0OnRva2Vu\r\n"),
      Eth().IPv4("10.0.0.1", "10.0.0.2").TCP(40000, 21).Payload("PASS zx\r\n"),
  });
  for (bool skipSecrets : {false, true}) {
    Options o = files.options({"a.pcap"});
    if (skipSecrets) o.Skip = {"secrets"};
    auto doc = analyze::Run(o);
    ASSERT_TRUE(doc) << doc.error().message;
    // Masking does not hang on the secrets module: skipping that module removes the findings, but
    // both credentials are still counted and masked.
    EXPECT_EQ(doc->Summary.SecretsMasked, 2u);
    std::string json = model::DocumentJSON(*doc, false);
    EXPECT_EQ(json.find("c2VjcmV0OnRva2Vu"), std::string::npos);
    size_t present = 0;
    for (const auto& f : doc->Findings) present += f.Type == "secret-present";
    EXPECT_EQ(present, skipSecrets ? 0u : 2u);
  }
}

// Every capture of the shared corpus: analysed to a document or refused
// with an error, never a crash; the counts agree with each other.
TEST(Engine, CorpusCaptures) {
  std::filesystem::path dir(TARNWICK_CORPUS_DIR);
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no capture corpus at " << dir;
  int files = 0, analysed = 0;
  uint64_t packets = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    // Text files beside the captures would only be refused and would weigh on the share of
    // analysed files checked at the end.
    if (ext == ".md" || ext == ".txt") continue;
    files++;
    Options o;
    o.Paths = {entry.path().string()};
    o.Redact = false;
    auto doc = analyze::Run(o);
    if (!doc) {
      EXPECT_FALSE(doc.error().message.empty()) << entry.path();
      continue;
    }
    analysed++;
    const auto& s = doc->Summary;
    packets += s.Packets;
    EXPECT_EQ(s.Files, std::vector<std::string>{entry.path().string()});
    // A frame belongs to exactly one of the three tag classes, so a frame missed or counted twice
    // breaks this sum. The protocol and link-type sums below work the same way.
    EXPECT_EQ(s.TaggedFrames + s.UntaggedFrames + s.PriorityTagged, s.Packets) << entry.path();
    uint64_t byProtocol = 0, byLink = 0;
    for (const auto& [name, n] : s.Protocols) byProtocol += n;
    for (const auto& [name, n] : s.LinkTypes) byLink += n;
    EXPECT_EQ(byProtocol, s.Packets) << entry.path();
    EXPECT_EQ(byLink, s.Packets) << entry.path();
    EXPECT_LE(s.TruncatedPkts, s.Packets) << entry.path();
    EXPECT_LE(s.DecodeErrors, s.Packets) << entry.path();
    // A packet can add at most one flow, and at most one host, so neither count may exceed the
    // packets.
    EXPECT_LE(uint64_t(s.Flows), s.Packets) << entry.path();
    EXPECT_LE(uint64_t(s.Hosts), s.Packets) << entry.path();
    if (s.Packets > 0) {
      EXPECT_FALSE(s.First.empty() || s.Last.empty()) << entry.path();
      // Broken files carry times beyond year 9999, which RFC 3339 text
      // cannot be read back from.
      auto first = util::ParseRFC3339(s.First), last = util::ParseRFC3339(s.Last);
      if (first && last) {
        EXPECT_LE(*first, *last) << entry.path();
      }
    }
  }
  EXPECT_GT(files, 0);
  // Guards against passing through the error branch alone. The division rounds down, so of 5 files
  // at least 3 must be analysed.
  EXPECT_GT(analysed, files / 2);
  EXPECT_GT(packets, 0u);
}

}  // namespace
}  // namespace tarnwick::analyze
