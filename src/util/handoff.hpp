#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tarnwick::util {

// Tells the processor that this is a wait loop.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waiting between threads that hand batches to each other.  Each side moves
// a count of its own; a side that finds nothing to do spins a little and then
// sleeps, saying so in a flag of its own, and only then is woken: waking a
// sleeping thread costs more than a batch takes.
class Handoff {
 public:
  // Spins up to spins times, then sleeps until ready() holds.  The sleeper's
  // flag and the waker's count are both sequentially consistent: either the
  // waker sees the flag and wakes it, or the sleeper sees the new count.
  template <typename Ready>
  void Await(std::atomic<bool>& sleeps, int spins, Ready ready) {
    for (int spin = 0; spin < spins; spin++) {
      if (ready()) return;
      relax();
    }
    std::unique_lock lock(mu_);
    sleeps.store(true);
    cv_.wait(lock, ready);
    sleeps.store(false);
  }

  // Wakes the sleepers once their count has moved, if the flag says one sleeps.
  void Wake(const std::atomic<bool>& sleeps) {
    if (sleeps.load()) wakeAll();
  }

  // The same for several sleepers, each with a flag of its own: every one is
  // woken once any flag is seen set.  Each flag is read once, and the first
  // one set settles it: that sleeper may be clearing its flag on its way out
  // of a wait just then, while others still sleep and need the wake.
  template <typename Flags>  // a range of std::atomic<bool>, or of what loads like one
  void WakeAny(const Flags& flags) {
    for (const auto& sleeps : flags)
      if (sleeps.load()) {
        wakeAll();
        return;
      }
  }

  // The lock the sleepers wait under.
  std::mutex& Mutex() { return mu_; }

 private:
  void wakeAll() {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace tarnwick::util
