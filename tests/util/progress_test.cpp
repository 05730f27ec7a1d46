/*
 * Checks when a progress line draws, what it draws and how it is erased, without a real terminal
 * or real waiting. The line writes into a pipe and takes its time from a clock that the test
 * advances by hand. Each check drains the pipe, so it sees just the output since the previous
 * check. Text is also tested directly with fixed figures.
 */
#include "util/progress.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace tarnwick::util {
namespace {

using namespace std::chrono_literals;

// A pipe to draw into and a clock the test moves.
struct Terminal {
  int fds[2] = {-1, -1};
  std::chrono::steady_clock::time_point t{};
  Terminal() {
    EXPECT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  ~Terminal() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // The lambda holds a pointer to this Terminal and reads t at each call, so the Terminal has to
  // stay in place and outlive the line using the clock.
  ProgressLine::Clock clock() {
    return [this] { return t; };
  }
  // The read end is non-blocking, so an empty pipe makes read return -1 and ends the loop; a
  // blocking pipe would hang the test whenever nothing was drawn.
  std::string drawn() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }
};

TEST(ProgressLine, QuietForTheFirstSecondThenRedrawnAFewTimesASecondAndErased) {
  Terminal term;
  {
    // The line lives in an inner block so that its destructor runs, and its erase sequence reaches
    // the pipe, while the pipe is still open for the check after the block.
    ProgressLine line(term.fds[1], 4 << 20, term.clock());
    ProgressScope scope(&line);
    EXPECT_EQ(ActiveProgress(), &line);
    for (int i = 0; i < 1000; i++) line.Packet();
    term.t += 900ms;
    line.Bytes(1 << 20);
    EXPECT_EQ(term.drawn(), "") << "a short read shows nothing";
    term.t += 200ms;
    // At 1.1 s, 2 MiB have been read: 2 / 1.1 is 1.8 MiB/s, and the other 2 MiB need about 1.1 s,
    // shown as 0:01.
    line.Bytes(1 << 20);
    EXPECT_EQ(term.drawn(), "\r2.0 MiB of 4.0 MiB (50%), 1,000 packets, 1.8 MiB/s, 0:01 left\x1b[K");
    term.t += 100ms;
    line.Bytes(1 << 19);
    EXPECT_EQ(term.drawn(), "") << "too soon to draw again";
    term.t += 200ms;
    // Now 300 ms after the last draw, at 1.4 s: 3 / 1.4 is 2.1 MiB/s, and the last MiB needs under
    // half a second, hence 0:00.
    line.Bytes(1 << 19);
    EXPECT_EQ(term.drawn(), "\r3.0 MiB of 4.0 MiB (75%), 1,000 packets, 2.1 MiB/s, 0:00 left\x1b[K");
  }
  EXPECT_EQ(term.drawn(), "\r\x1b[K") << "erased when the read is done";
  EXPECT_EQ(ActiveProgress(), nullptr);
}

TEST(ProgressLine, NothingToEraseAfterAShortRead) {
  Terminal term;
  {
    ProgressLine line(term.fds[1], 100, term.clock());
    line.Bytes(100);
    line.Finish();
  }
  EXPECT_EQ(term.drawn(), "");
}

// Compare feeds one line from the threads that read its two captures at
// once: no packet or byte either of them counts is lost.
TEST(ProgressLine, FeedersOnSeveralThreadsLoseNothing) {
  Terminal term;
  ProgressLine line(term.fds[1], 0, term.clock());
  auto feed = [&] {
    for (int i = 0; i < 200000; i++) {
      line.Packet();
      line.Bytes(1);
    }
  };
  std::thread first(feed), second(feed);
  first.join();
  second.join();
  EXPECT_EQ(term.drawn(), "") << "the test clock has not moved";
  // The clock moves only after both joins, because t is a plain field that the feeding threads may
  // read.
  term.t += 2s;
  // Adding zero bytes leaves the totals alone but gives the line a chance to draw. 400,000 bytes
  // are 390.6 KiB, over 2 s 195.3 KiB/s; a total of 0 leaves out the percentage and time left.
  line.Bytes(0);
  EXPECT_EQ(term.drawn(), "\r390.6 KiB, 400,000 packets, 195.3 KiB/s\x1b[K");
}

TEST(ProgressLine, Texts) {
  EXPECT_EQ(ProgressLine::Text(0, 0, 1, 0), "0 B, 1 packet");
  EXPECT_EQ(ProgressLine::Text(3ull << 30, 0, 12345678, 2), "3.0 GiB, 12,345,678 packets, 1.5 GiB/s");
  // More read than announced (a file that grew): never above 100%.
  EXPECT_EQ(ProgressLine::Text(300, 200, 5, 1), "300 B of 200 B (100%), 5 packets, 300 B/s");
  // 7200 MiB remain at 1 MiB/s, which is 7200 s or 2:00:00.
  EXPECT_EQ(ProgressLine::Text(1 << 20, 7201ull << 20, 9, 1), "1.0 MiB of 7.0 GiB (0%), 9 packets, 1.0 MiB/s, 2:00:00 left");
}

}  // namespace
}  // namespace tarnwick::util
