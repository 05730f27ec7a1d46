#include <gtest/gtest.h>

#include <fstream>

#include "pcapio/buffered.hpp"
#include "pcapio/reader.hpp"
#include "support/capture_writer.hpp"
#include "support/tempdir.hpp"
#include "util/io.hpp"

namespace tarnwick::pcapio {
namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char((i * 131 + i / 4093) & 0xFF);
  return s;
}

// A file several mapping windows long, read in steps that straddle window
// and page borders, then grown after the buffer was made: every byte comes
// back once and in order, the appended ones too.
TEST(MappedFile, ReadsEveryByteAcrossWindowsAndWhatWasAppended) {
  testing::TempDir dir;
  const std::string first = pattern(3 * (1 << 20) + 777);
  const std::string path = dir.Write("big.bin", first);
  auto file = util::OpenFileStream(path);
  ASSERT_TRUE(file);
  BufferedStream b(**file, 262144);
  {
    std::ofstream grow(path, std::ios::app | std::ios::binary);
    grow << "tail bytes written later";
  }
  const std::string want = first + "tail bytes written later";

  std::string got;
  const size_t steps[] = {1, 4095, 262144, 24, 100000, 3, 262143, 65536};
  for (size_t i = 0; got.size() < want.size(); i++) {
    size_t n = steps[i % std::size(steps)];
    if (i % 5 == 4) {
      std::string chunk(n, '\0');
      auto r = b.Read(std::span(reinterpret_cast<uint8_t*>(chunk.data()), n));
      ASSERT_TRUE(r);
      ASSERT_GT(*r, 0u) << "ended early at " << got.size();
      got.append(chunk, 0, *r);
      continue;
    }
    auto v = b.Peek(n);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), std::min(n, want.size() - got.size())) << "at " << got.size();
    got.append(reinterpret_cast<const char*>(v->data()), v->size());
    b.Discard(v->size());
  }
  EXPECT_TRUE(got == want);
  auto end = b.Peek(10);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->empty());
}

// Records that cross window borders read the same through a file as through
// memory.
TEST(MappedFile, CaptureReadsLikeTheSameBytesInMemory) {
  testing::PcapWriter w;
  for (int i = 0; i < 3000; i++) w.Add(util::Time::Unix(1700000000 + i, 0), pattern(60 + size_t(i % 1500)));
  testing::TempDir dir;
  const std::string path = dir.Write("c.pcap", w.Bytes());
  auto viaMemory = testing::ReadCapture(w.Bytes());
  ASSERT_EQ(viaMemory.records.size(), 3000u);

  auto file = util::OpenFileStream(path);
  ASSERT_TRUE(file);
  auto reader = Reader::Open(path, **file);
  ASSERT_TRUE(reader);
  Packet p;
  size_t n = 0;
  for (;; n++) {
    auto more = (*reader)->Next(p);
    ASSERT_TRUE(more);
    if (!*more) break;
    ASSERT_LT(n, viaMemory.records.size());
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(p.Data.data()), p.Data.size()), viaMemory.records[n].data)
        << "record " << n + 1;
    EXPECT_EQ(p.Offset, viaMemory.records[n].packet.Offset);
  }
  EXPECT_EQ(n, 3000u);
  EXPECT_EQ((*reader)->Pos(), int64_t(w.Bytes().size()));
}

}  // namespace
}  // namespace tarnwick::pcapio
