#include <gtest/gtest.h>

#include <filesystem>
#include <set>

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

TEST(Corpus, EveryCaptureReadsToTheEndOrIsRefusedPlainly) {
  std::filesystem::path dir = std::filesystem::path(TARNWICK_CORPUS_DIR) / "libpcap";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no capture corpus at " << dir;

  int files = 0, read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    files++;
    const std::string path = entry.path().string();
    auto stream = util::OpenFileStream(path);
    ASSERT_TRUE(stream) << path << ": " << stream.error().message;
    auto rd = Reader::Open(path, **stream);
    if (!rd) {
      EXPECT_TRUE(kReaderTexts.contains(rd.error().message)) << path << ": " << rd.error().message;
      continue;
    }
    Packet p;
    uint64_t last = 0;
    for (;;) {
      auto more = (*rd)->Next(p);
      if (!more) {
        EXPECT_TRUE(kReaderTexts.contains(more.error().message)) << path << ": " << more.error().message;
        break;
      }
      if (!*more) {
        read++;
        break;
      }
      if (p.Stats) continue;
      EXPECT_EQ(p.Number, last + 1) << path;
      EXPECT_EQ(p.CapLen, int64_t(p.Data.size())) << path;
      last = p.Number;
    }
    EXPECT_LE((*rd)->Pos(), int64_t(entry.file_size())) << path;
    EXPECT_TRUE((*rd)->Close());
  }
  EXPECT_GT(files, 0) << dir;
  // Most of the corpus is ordinary captures.
  EXPECT_GT(read, files / 2);
}

}  // namespace
}  // namespace tarnwick::pcapio
