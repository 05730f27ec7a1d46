#include "util/handoff.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tarnwick::util {
namespace {

// A flag whose sleeper is on its way out of a wait: set when first read,
// clear after.
struct leavingFlag {
  mutable int loads = 0;
  bool load() const { return loads++ == 0; }
};

// Waking "any" of several sleepers after the stop must reach every one even
// when the flag it found set is cleared the moment after: that sleeper is
// awake, the others may still sleep.  A wake that checks the found flag a
// second time wakes no one then.
TEST(Handoff, WakeAnyWakesEverySleeperOnTheFirstSetFlag) {
  Handoff h;
  std::atomic<bool> sleeps{false};
  std::atomic<bool> stop{false};
  std::promise<void> woke;
  std::thread waiting([&] {
    h.Await(sleeps, 0, [&] { return stop.load(); });
    woke.set_value();
  });
  while (!sleeps.load()) std::this_thread::yield();
  stop.store(true);
  std::array<leavingFlag, 3> flags{};
  h.WakeAny(flags);
  EXPECT_EQ(flags[0].loads, 1);
  EXPECT_EQ(flags[1].loads, 0);
  const bool reached = woke.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(reached);
  if (!reached) h.Wake(sleeps);  // so that the thread can be joined
  waiting.join();
}

// A single sleeper wakes once its condition holds, after spinning or after
// sleeping, and Wake without a sleeper is harmless.
TEST(Handoff, AwaitReturnsOnceReadyWhetherSpinningOrAsleep) {
  for (int spins : {0, 1000000}) {
    Handoff h;
    std::atomic<bool> sleeps{false};
    std::atomic<int> count{0};
    h.Wake(sleeps);
    std::thread t([&] { h.Await(sleeps, spins, [&] { return count.load() == 3; }); });
    for (int i = 0; i < 3; i++) {
      count.fetch_add(1);
      h.Wake(sleeps);
    }
    t.join();
    EXPECT_FALSE(sleeps.load()) << spins;
  }
}

}  // namespace
}  // namespace tarnwick::util
