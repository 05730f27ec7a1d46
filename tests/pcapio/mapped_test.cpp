#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>

#include "pcapio/buffered.hpp"
#include "pcapio/reader.hpp"
#include "support/capture_writer.hpp"
#include "support/tempdir.hpp"
#include "util/io.hpp"
#include "util/progress.hpp"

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

// Leaving the mapping at any point, also in a later window, reads on from
// the first byte not consumed, whatever the buffer already viewed.
TEST(MappedFile, ReadingWithoutMappingGoesOnWhereTheViewsStopped) {
  testing::TempDir dir;
  const std::string want = pattern(3 * (1 << 20) + 4321);
  const std::string path = dir.Write("big.bin", want);
  for (size_t leaveAt : {size_t(0), size_t(8), size_t(262144 + 5), size_t(1 << 20) + 17, size_t(5) << 19}) {
    auto file = util::OpenFileStream(path);
    ASSERT_TRUE(file);
    BufferedStream b(**file, 262144);
    std::string got;
    bool left = false;
    while (got.size() < want.size()) {
      if (!left && got.size() >= leaveAt) {
        // A view past what is consumed, as a sniffing reader leaves it.
        ASSERT_TRUE(b.Peek(4096));
        b.ReadWithoutMapping();
        left = true;
      }
      auto v = b.Peek(100000);
      ASSERT_TRUE(v);
      ASSERT_FALSE(v->empty()) << "ended early at " << got.size();
      size_t n = left ? v->size() : std::min(v->size(), leaveAt - got.size());
      got.append(reinterpret_cast<const char*>(v->data()), n);
      b.Discard(n);
    }
    EXPECT_TRUE(got == want) << leaveAt;
    auto end = b.Peek(10);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->empty()) << leaveAt;
  }
}

// Mapped bytes are never read(), so the stream itself tells the progress
// line how far it got: without that the line stayed at 0 bytes.
TEST(MappedFile, ProgressLineCountsTheMappedBytes) {
  testing::TempDir dir;
  const std::string data = pattern(9 * (1 << 20));
  const std::string path = dir.Write("big.bin", data);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::chrono::steady_clock::time_point t{};
  int lastPercent = -1;
  std::string drawn;
  {
    // Every look at the clock is a second later, so every count is drawn.
    util::ProgressLine line(fds[1], data.size(), [&t] { return t += std::chrono::seconds(1); });
    util::ProgressScope scope(&line);
    auto file = util::OpenFileStream(path);
    ASSERT_TRUE(file);
    BufferedStream b(**file, 262144);
    for (;;) {
      auto v = b.Peek(65536);
      ASSERT_TRUE(v);
      if (v->empty()) break;
      b.Discard(v->size());
    }
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) drawn.append(buf, size_t(n));
  }
  ::close(fds[0]);
  ::close(fds[1]);
  for (size_t at = drawn.find("%)"); at != std::string::npos; at = drawn.find("%)", at + 1)) {
    size_t open = drawn.rfind('(', at);
    ASSERT_NE(open, std::string::npos);
    int percent = std::stoi(drawn.substr(open + 1, at - open - 1));
    EXPECT_GE(percent, lastPercent) << "the count only grows";
    lastPercent = percent;
  }
  EXPECT_GE(lastPercent, 60) << drawn;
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

// A capture of equal records, several mapping windows long, whose packets
// are told apart by their bytes.
struct bigCapture {
  static constexpr size_t kRecord = 16 + 1000;
  testing::PcapWriter w;
  std::vector<std::string> packets;
  explicit bigCapture(size_t n) {
    for (size_t i = 0; i < n; i++) {
      packets.push_back(pattern(1000));
      std::memcpy(packets.back().data(), &i, sizeof i);
      w.Add(util::Time::Unix(1700000000 + int64_t(i), 0), packets.back());
    }
  }
};

// Another process truncates the file while the reader has it mapped: the
// reader hands out only packets that still lie before the cut, each with
// its own bytes, and then fails with an error instead of dying of SIGBUS.
// The cut falls ahead of the reader in the window it reads, in one mapped
// ahead, near the end of the file and before the first packet.
TEST(MappedFile, FileTruncatedWhileReadEndsWithAnErrorNotASignal) {
  const bigCapture cap(12000);  // about 12 MB: several windows
  struct cutCase {
    const char* name;
    size_t readFirst;  // packets read before the cut
    size_t cutAt;      // new file size
  } cases[] = {
      {"ahead in the window being read", 100, 1 << 20},
      {"a few MiB ahead, in a window mapped ahead", 100, 3 << 20},
      {"near the end, between two records", 10400, 10500 * bigCapture::kRecord + 24},
      {"to nothing before the first packet", 0, 0},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.Write("cut.pcap", cap.w.Bytes());
    auto file = util::OpenFileStream(path);
    ASSERT_TRUE(file);
    auto reader = Reader::Open(path, **file);
    ASSERT_TRUE(reader) << c.name;
    Packet p;
    size_t n = 0;
    std::optional<Error> err;
    for (;;) {
      if (n == c.readFirst) ASSERT_EQ(::truncate(path.c_str(), off_t(c.cutAt)), 0);
      auto more = (*reader)->Next(p);
      if (!more) {
        err = more.error();
        break;
      }
      if (!*more) break;
      ASSERT_LT(n, cap.packets.size());
      ASSERT_TRUE(std::string(reinterpret_cast<const char*>(p.Data.data()), p.Data.size()) == cap.packets[n])
          << c.name << ": packet " << n + 1 << " is not the one written";
      n++;
    }
    ASSERT_TRUE(err) << c.name << ": the read ended as if the file were complete after " << n << " packets";
    EXPECT_EQ(err->text(), "capture file shrank while it was read") << c.name;
    EXPECT_GE(n, c.readFirst) << c.name;
    EXPECT_LE(n * bigCapture::kRecord + 24, std::max<size_t>(c.cutAt, 24)) << c.name;
  }
}

// The guard takes only faults inside the windows it watches: a truncated
// mapping of someone else's still kills the process (by SIGBUS, or by the
// handler that was there before, as under the address sanitizer).
TEST(MappedFileDeathTest, FaultOutsideTheWatchedWindowsStillKills) {
  testing::TempDir dir;
  const std::string path = dir.Write("other.bin", pattern(1 << 16));
  auto file = util::OpenFileStream(path);
  ASSERT_TRUE(file);
  BufferedStream watched(**file, 4096);  // installs the handler
  ASSERT_TRUE(watched.Peek(16));
  EXPECT_DEATH(
      {
        int fd = ::open(path.c_str(), O_RDONLY);
        auto* m = static_cast<volatile const uint8_t*>(::mmap(nullptr, 1 << 16, PROT_READ, MAP_SHARED, fd, 0));
        if (::ftruncate(::open(path.c_str(), O_RDWR), 0) != 0) ::_exit(3);
        (void)m[1 << 15];
        ::_exit(0);
      },
      "");
}

}  // namespace
}  // namespace tarnwick::pcapio
