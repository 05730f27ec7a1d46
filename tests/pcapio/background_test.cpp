/*
 * Tests that a stream read through a background thread hands on exactly what its source gives: the
 * bytes in order, then the end or the source's error. A scripted source feeds it uneven pieces,
 * and a last test runs a gzip capture end to end against its plain bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "pcapio/background.hpp"
#include "pcapio/reader.hpp"
#include "support/capture_writer.hpp"
#include "util/gzip.hpp"
#include "util/io.hpp"

namespace tarnwick::pcapio {
namespace {

// A source that gives its bytes in uneven pieces and then either ends or
// fails; an endless one never ends.
class pieces final : public util::ReadCloser {
 public:
  pieces(std::string bytes, bool fail, bool endless = false) : bytes_(std::move(bytes)), fail_(fail), endless_(endless) {}
  Result<size_t> Read(std::span<uint8_t> dst) override {
    if (endless_) {
      std::fill(dst.begin(), dst.end(), uint8_t('e'));
      return dst.size();
    }
    if (at_ == bytes_.size()) {
      // The error comes only after the last byte, so the stream must deliver all the data before
      // it reports the failure.
      if (fail_) return Fail("disk gone");
      return size_t{0};
    }
    // The piece size depends on the position, so runs repeat exactly: at 0 it is 1 byte, at 1 up
    // to 7920, capped by the room and the bytes left.
    size_t n = std::min({dst.size(), bytes_.size() - at_, size_t(1 + (at_ * 7919) % 300000)});
    std::memcpy(dst.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  Result<void> Close() override {
    closed = true;
    return {};
  }
  bool closed = false;

 private:
  std::string bytes_;
  size_t at_ = 0;
  bool fail_, endless_;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The i / 1021 term breaks the 256-byte cycle of the first one, so a lost or swapped block would
  // show in the comparison.
  for (size_t i = 0; i < n; i++) s[i] = char((i * 131 + i / 1021) & 0xFF);
  return s;
}

TEST(BackgroundStream, GivesEveryByteThenTheEndOrTheError) {
  for (bool fail : {false, true}) {
    const std::string want = pattern(5 * (1 << 20) + 12345);
    auto src = std::make_unique<pieces>(want, fail);
    // The stream takes ownership; this pointer is valid only while it keeps the source, which the
    // check after Close relies on.
    pieces* raw = src.get();
    BackgroundStream b(std::move(src));
    std::string got;
    std::vector<uint8_t> buf(100000);
    Result<size_t> n;
    for (size_t i = 0;; i++) {
      // Requests run from 1 to 100000 bytes and are never empty, so a result of 0 can only mean
      // the end.
      n = b.Read(std::span(buf).first(1 + i * 4099 % buf.size()));
      if (!n || *n == 0) break;
      got.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    EXPECT_TRUE(got == want) << "fail=" << fail << " got " << got.size() << " of " << want.size();
    if (fail) {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().message, "disk gone");
    } else {
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, 0u);
    }
    ASSERT_TRUE(b.Close());
    EXPECT_TRUE(raw->closed);
  }
}

TEST(BackgroundStream, StopsWhenClosedBeforeTheEnd) {
  auto src = std::make_unique<pieces>("", false, true);
  BackgroundStream b(std::move(src));
  std::vector<uint8_t> buf(10);
  auto n = b.Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 10u);
  EXPECT_TRUE(b.Close());  // returns although the source never ends
}

// A gzip capture reads the same through the background thread as its plain
// bytes, records past the thread's block borders included.
TEST(BackgroundStream, GzipCaptureReadsLikeThePlainOne) {
  testing::PcapWriter w;
  for (int i = 0; i < 4000; i++) w.Add(util::Time::Unix(1700000000 + i, 0), pattern(60 + size_t(i % 1500)));
  auto plain = testing::ReadCapture(w.Bytes());
  auto gz = testing::ReadCapture(util::Gzip(w.Bytes(), 1), "c.pcap.gz");
  ASSERT_TRUE(gz.opened);
  EXPECT_FALSE(gz.error);
  ASSERT_EQ(gz.records.size(), plain.records.size());
  for (size_t i = 0; i < gz.records.size(); i++) ASSERT_TRUE(gz.records[i].data == plain.records[i].data) << i;
  EXPECT_EQ(gz.pos, plain.pos);
}

}  // namespace
}  // namespace tarnwick::pcapio
