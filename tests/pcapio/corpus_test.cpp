/*
 * Runs the reader and the frame decoder over the captures found under a corpus directory and
 * checks general properties instead of exact values. Each file is read to its end or to an error,
 * which must be an expected one; each data packet is decoded under three decapsulation settings
 * and passed to checkFrame. Totals at the end guard against a run that passes because little was
 * read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "decode/frame.hpp"
#include "pcapio/reader.hpp"
#include "util/io.hpp"

namespace tarnwick::pcapio {
namespace {

// Every text the reader itself may end a file with.
const std::set<std::string> kReaderTexts = {
    std::string(kNotCapture),
    std::string(kTruncated),
    "capture packet is larger than 1 MiB; the file looks corrupt",
    "capture length is corrupt",
    "pcapng block length is corrupt",
    "pcapng section header is corrupt",
    "pcapng byte-order magic is not valid",
    "pcapng enhanced packet block is short",
    "pcapng simple packet block is short",
    "pcapng packet block is short",
    "pcapng packet block is corrupt",
};

bool inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  // An empty part need not point into the whole, so its address is not compared.
  if (part.empty()) return true;
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// What any decoded frame must satisfy, whatever the bytes were.
void checkFrame(const Packet& p, const decode::Frame& f, const std::string& where) {
  EXPECT_TRUE(inside(f.Payload, p.Data)) << where;
  EXPECT_LE(f.Tags.size(), decode::kMaxTags) << where;
  EXPECT_LE(f.Labels.size(), decode::kMaxLabels) << where;
  EXPECT_TRUE(f.IPVersion == 0 || f.IPVersion == 4 || f.IPVersion == 6) << where;
  if (f.IPVersion == 4) {
    EXPECT_EQ(f.SrcIP.len, 4) << where;
  }
  if (f.IPVersion == 6) {
    EXPECT_EQ(f.SrcIP.len, 16) << where;
  }
  if (f.IPVersion == 0) {
    EXPECT_TRUE(f.SrcIP.empty() && f.DstIP.empty()) << where;
  }
  // A checksum may count as good only if it was checked at all.
  if (f.TCPSumOK) {
    EXPECT_TRUE(f.TCPSumChecked) << where;
  }
  EXPECT_FALSE(f.VLANKey().empty()) << where;
  EXPECT_TRUE(f.Tunnel.empty() || f.Link == 1) << where;
}

TEST(Corpus, EveryCaptureReadsAndDecodesOrIsRefusedPlainly) {
  std::filesystem::path dir(TARNWICK_CORPUS_DIR);
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no capture corpus at " << dir;

  int files = 0, read = 0;
  uint64_t frames = 0, withIP = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    files++;
    const std::string path = entry.path().string();
    auto stream = util::OpenFileStream(path);
    ASSERT_TRUE(stream) << path << ": " << stream.error().message;
    auto rd = Reader::Open(path, **stream);
    if (!rd) {
      // A reader text, a refusal of a known format, or a broken gzip stream.
      const Error& e = rd.error();
      // Opening may fail for more reasons than reading on: besides the fixed texts, an error with
      // a kind or a gzip failure is accepted here.
      EXPECT_TRUE(kReaderTexts.contains(e.message) || !e.kind.empty() || e.message.starts_with("gzip capture: "))
          << path << ": " << e.message;
      continue;
    }
    Packet p;
    decode::Frame f;
    uint64_t last = 0;
    for (;;) {
      auto more = (*rd)->Next(p);
      if (!more) {
        EXPECT_TRUE(kReaderTexts.contains(more.error().message)) << path << ": " << more.error().message;
        break;
      }
      if (!*more) {
        // Only files read to a regular end count; one that stops on an error does not.
        read++;
        break;
      }
      // Statistics records are skipped before the number check, so they must not use up a packet
      // number.
      if (p.Stats) continue;
      EXPECT_EQ(p.Number, last + 1) << path;
      EXPECT_EQ(p.CapLen, int64_t(p.Data.size())) << path;
      last = p.Number;
      // The same Frame is reused for all three passes and for later packets, so fields left over
      // from an earlier decode can break the checks.
      for (std::string_view decap : {"", "vxlan", "geneve"}) {
        decode::DecodeInto(p, decap, f);
        checkFrame(p, f, path + " #" + std::to_string(p.Number) + " decap " + std::string(decap));
        // Counted only in the pass without decapsulation, so a frame adds at most one.
        if (decap.empty() && f.IPVersion != 0) withIP++;
      }
      frames++;
    }
    EXPECT_LE((*rd)->Pos(), int64_t(entry.file_size())) << path;
    EXPECT_TRUE((*rd)->Close());
  }
  EXPECT_GT(files, 0) << dir;
  // Most of the corpus is ordinary captures, and much of it IP traffic.
  EXPECT_GT(read, files / 2);
  EXPECT_GT(withIP, frames / 4);
}

}  // namespace
}  // namespace tarnwick::pcapio
