#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace tarnwick::util {

// The processors this process may run on, which a container or taskset can
// make fewer than the machine has.
inline unsigned UsableProcessors() {
  static const unsigned n = [] {
    unsigned cpus = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = unsigned(CPU_COUNT(&set));
#endif
    return cpus == 0 ? 1u : cpus;
  }();
  return n;
}

// How long a waiting thread spins before it sleeps.  With fewer than four
// processors the threads that hand batches to each other outnumber them, and
// a spinning thread mostly keeps the one it waits for off its processor: it
// spins only briefly there.
inline int SpinsFor(int spins) { return UsableProcessors() >= 4 ? spins : std::min(spins, 200); }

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
