#include "analyze/decode_ahead.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyze/engine.hpp"
#include "support/capture_writer.hpp"
#include "support/packet_builder.hpp"
#include "util/addr.hpp"
#include "util/io.hpp"

namespace tarnwick::analyze {
namespace {

using testing::Eth;
using testing::PcapngWriter;

std::string text(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// What the analysis reads of a record and its frame, as one text.
std::string describe(const pcapio::Packet& p, const decode::Frame& f) {
  std::string s = std::to_string(p.Number) + " " + std::to_string(p.TS.sec) + "." + std::to_string(p.TS.nsec) +
                  " cap " + std::to_string(p.CapLen) + " orig " + std::to_string(p.OrigLen) + " link " +
                  std::to_string(p.Link) + " iface " + std::to_string(p.Iface) + " at " + std::to_string(p.Offset);
  if (p.Stats) return s + " stats drops " + std::to_string(p.Drops);
  s += " data " + std::to_string(std::hash<std::string>{}(text(p.Data)));
  s += " " + util::IPString(f.SrcIP) + ":" + std::to_string(f.SrcPort) + ">" + util::IPString(f.DstIP) + ":" +
       std::to_string(f.DstPort) + " proto " + std::to_string(f.Proto) + " vlan " + f.VLANKey() + " from " +
       std::string(f.TagSource);
  s += " sums " + std::to_string(f.IPSumOK) + std::to_string(f.TCPSumChecked) + std::to_string(f.TCPSumOK);
  s += " cut " + std::to_string(f.Truncated) + " skipped " + std::to_string(f.Skipped) + " notes " +
       std::to_string(f.Notes.size());
  // The payload must view the record's own bytes.
  bool inside = f.Payload.empty() ||
                (f.Payload.data() >= p.Data.data() && f.Payload.data() + f.Payload.size() <= p.Data.data() + p.Data.size());
  s += " payload " + text(f.Payload).substr(0, 40) + (inside ? "" : " OUTSIDE THE RECORD");
  return s;
}

struct readOut {
  std::vector<std::string> records;
  std::string end;  // "clean" or the error text
};

readOut inTurn(const std::string& bytes) {
  readOut out;
  auto stream = util::MemoryStream(bytes);
  auto r = pcapio::Reader::Open("c.pcapng", *stream);
  EXPECT_TRUE(r);
  pcapio::Packet p;
  decode::Frame f;
  for (;;) {
    auto more = (*r)->Next(p);
    if (!more) {
      out.end = more.error().message;
      return out;
    }
    if (!*more) break;
    if (!p.Stats) decode::DecodeInto(p, "", f);
    out.records.push_back(describe(p, p.Stats ? decode::Frame{} : f));
  }
  out.end = "clean";
  return out;
}

readOut ahead(const std::string& bytes, size_t workers, size_t stopAfter = SIZE_MAX) {
  readOut out;
  auto stream = util::MemoryStream(bytes);
  auto r = pcapio::Reader::Open("c.pcapng", *stream);
  EXPECT_TRUE(r);
  pcapio::Packet p;
  decodeAhead a(**r, p, "", workers);
  EXPECT_TRUE(a.Running());
  while (const decodedRecord* rec = a.Next()) {
    out.records.push_back(describe(rec->pkt, rec->pkt.Stats ? decode::Frame{} : rec->f));
    if (!rec->pkt.Stats) {
      // The keys worked out ahead are those of the frame.
      frameKeys k = frameKeys::Of(rec->f);
      if (!(k.label == rec->keys.label) || k.proto != rec->keys.proto || k.srcSecond != rec->keys.srcSecond ||
          !(k.flow == rec->keys.flow))
        out.records.back() += " KEYS DIFFER";
    }
    if (out.records.size() == stopAfter) return out;
  }
  out.end = a.ReadError() ? a.ReadError()->message : "clean";
  return out;
}

// A capture shaped to cross every border of the batches: thousands of
// records of varying sizes on two interfaces, statistics records between
// them, records larger than a batch's bytes alone and side by side, and
// frames of a link type that is not decoded, and frames whose VLAN tags the
// capturing system recorded beside them.
std::string mixedCapture(size_t n) {
  PcapngWriter w;
  w.Interface({.link = 1});
  w.Interface({.link = 147});
  for (size_t i = 0; i < n; i++) {
    std::string src = "10.0." + std::to_string(i % 200) + "." + std::to_string(1 + i % 7);
    size_t size = i % 97 == 5 ? 300000 + i : (i * 37) % 1400;
    auto frame = Eth().IPv4(src, "10.9.9.9").TCP(uint16_t(1000 + i % 50), 443).Payload(std::string(size, char('a' + i % 26)));
    if (i % 13 == 0) frame = Eth().VLAN(uint16_t(i % 4000)).IPv4(src, "10.9.9.9").UDP(53, 53).Payload("q" + std::to_string(i));
    if (i % 501 == 0) w.Stats({.iface = 0, .ts = i, .ifdrop = i});
    if (i % 333 == 0)
      w.Enhanced({.iface = 1, .ts = i, .data = std::string(60, 'u')});
    else if (i % 29 == 3)
      w.Enhanced({.iface = 0, .ts = i, .data = frame.Build(), .vlan = {{0x8100, uint16_t(i % 4000)}}});
    else
      w.Enhanced({.iface = 0, .ts = i, .data = frame.Build()});
  }
  return w.Bytes();
}

// Read ahead on the thread, the records, their frames and the way reading
// ended are those of reading and decoding in turn; the frames view the
// records' own bytes.
TEST(DecodeAhead, GivesWhatReadingInTurnGives) {
  const std::string whole = mixedCapture(3000);
  struct endCase {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"clean end", whole},
      {"cut inside the last block", whole.substr(0, whole.size() - 7)},
      {"a broken block after the records", whole + std::string("\x06\x00\x00\x00\x08\x00\x00\x00", 8)},
      {"nothing after the header", mixedCapture(0)},
  };
  for (const auto& c : cases) {
    readOut want = inTurn(c.bytes);
    // One worker, and several handing the reader on from batch to batch.
    for (size_t workers : {1, 2, 3}) {
      readOut got = ahead(c.bytes, workers);
      ASSERT_EQ(got.records.size(), want.records.size()) << c.name << ", workers " << workers;
      for (size_t i = 0; i < want.records.size(); i++)
        ASSERT_EQ(got.records[i], want.records[i]) << c.name << ", workers " << workers;
      EXPECT_EQ(got.end, want.end) << c.name << ", workers " << workers;
    }
  }
}

// The analysis may stop taking records at any point: the thread stops and
// nothing is left running.
TEST(DecodeAhead, StopsWhenTheAnalysisStopsEarly) {
  const std::string whole = mixedCapture(3000);
  for (size_t stop : {size_t(1), size_t(300), size_t(2000)}) {
    readOut got = ahead(whole, 1 + stop % 3, stop);
    EXPECT_EQ(got.records.size(), stop);
    EXPECT_EQ(got.records.back(), inTurn(whole).records[stop - 1]);
  }
}

// Through the engine: past the records read in turn the rest come from the
// thread, and none is lost or counted twice at the switch; drops, the frames
// of undecoded link types and the end of the file are counted as before.
TEST(DecodeAhead, EngineCountsEveryRecordOfALargeCapture) {
  const std::string whole = mixedCapture(6000);
  const readOut want = inTurn(whole.substr(0, whole.size() - 7));
  Options o;
  o.Paths = {"big.pcapng"};
  o.Opener = [&](const std::string&) -> Result<util::StreamPtr> {
    return util::MemoryStream(whole.substr(0, whole.size() - 7));
  };
  std::vector<std::string> warnings;
  auto a = runPass(o, warnings);
  ASSERT_TRUE(a) << a.error().message;
  uint64_t drops = 0, packets = 0, undecoded = 0;
  for (size_t i = 0; i < 6000; i++) {
    if (i % 501 == 0) drops += i;
    if (i % 333 == 0) undecoded++;
  }
  for (const auto& r : want.records)
    if (r.find(" stats ") == std::string::npos) packets++;
  ASSERT_EQ(packets, 5999u);  // the cut takes the last record
  EXPECT_EQ((*a)->packets, packets);
  EXPECT_EQ((*a)->drops, drops);
  EXPECT_EQ((*a)->skipped, undecoded);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "big.pcapng: " + std::to_string(undecoded) + " of 5999 frames use link type 147 (USER0), "
                          "which is not decoded",
                          "big.pcapng: capture file is truncated"}));
  EXPECT_EQ((*a)->last, util::Time::Unix(0, 5998 * 1000));
}

}  // namespace
}  // namespace tarnwick::analyze
