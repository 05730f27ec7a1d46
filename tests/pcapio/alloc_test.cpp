/*
 * Measures how many heap allocations the capture reader makes once it is warm. A helper reads ten
 * packets, then counts allocations over the rest of an in-memory capture of 5000, for a classic
 * and a pcapng file holding the same frames.
 */
#include <gtest/gtest.h>

#include "pcapio/reader.hpp"
#include "support/alloc_counter.hpp"
#include "support/capture_writer.hpp"
#include "util/io.hpp"

namespace tarnwick::pcapio {
namespace {

// Allocations made while reading everything after the first few records.
long allocationsAfterWarmUp(const std::string& file) {
  auto stream = util::MemoryStream(file);
  auto rd = Reader::Open("a", *stream);
  EXPECT_TRUE(rd);
  if (!rd) return -1;
  Packet p;
  for (int i = 0; i < 10; i++) EXPECT_TRUE((*rd)->Next(p).value());
  long before = testing::Allocations();
  size_t n = 10;
  while ((*rd)->Next(p).value()) n++;
  // Taken before the expectation below, so nothing that check allocates is counted.
  long after = testing::Allocations();
  EXPECT_EQ(n, 5000u);
  return after - before;
}

TEST(Allocation, SteadyStateReadingAllocatesNothing) {
  testing::PcapWriter classic({.nano = true});
  testing::PcapngWriter ng;
  ng.Interface({.name = "a-long-interface-name-beyond-small-strings"});
  for (int i = 0; i < 5000; i++) {
    std::string frame(size_t(60 + i % 1400), char(i));
    classic.Add(util::Time::Unix(1700000000 + i), frame);
    ng.Enhanced({.ts = uint64_t(i), .data = frame, .comment = i % 2 ? "a comment long enough to need the heap" : "",
                 .vlan = {{0x8100, uint16_t(i % 4000)}}});
  }
  EXPECT_EQ(allocationsAfterWarmUp(classic.Bytes()), 0);
  // pcapng grows its packet buffer up to the largest block it has seen.
  long ngAllocs = allocationsAfterWarmUp(ng.Bytes());
  // Frames still grow from 69 to 1459 bytes after the warm-up, so a few buffer growths are
  // allowed.
  EXPECT_LE(ngAllocs, 20);
}

}  // namespace
}  // namespace tarnwick::pcapio
