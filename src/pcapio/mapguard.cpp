#include "pcapio/mapguard.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace tarnwick::pcapio {

namespace {

// One watched range.  The handler may run on any thread while the owner
// moves the range, so the pair is read under a sequence count: odd while
// it changes.
struct slot {
  std::atomic<bool> taken{false};
  std::atomic<uint32_t> seq{0};
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};

// More readers than this at once do not map their files.
constexpr size_t kSlots = 64;
std::array<slot, kSlots> slots;

struct sigaction previous;
uintptr_t pageSize = 4096;

void setRange(slot& s, uintptr_t begin, uintptr_t end) {
  uint32_t q = s.seq.load(std::memory_order_relaxed);
  s.seq.store(q + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  s.begin.store(begin, std::memory_order_relaxed);
  s.end.store(end, std::memory_order_relaxed);
  s.seq.store(q + 2, std::memory_order_release);
}

// False when the range could not be read consistently: only a signal sent
// by hand can interrupt its owner halfway through a move.
bool readRange(const slot& s, uintptr_t& begin, uintptr_t& end) {
  for (int tries = 0; tries < 1000; tries++) {
    uint32_t q = s.seq.load(std::memory_order_acquire);
    if (q & 1) continue;
    begin = s.begin.load(std::memory_order_relaxed);
    end = s.end.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s.seq.load(std::memory_order_relaxed) == q) return true;
  }
  return false;
}

void onBus(int sig, siginfo_t* info, void* context) {
  uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (slot& s : slots) {
    uintptr_t begin, end;
    if (!s.taken.load(std::memory_order_acquire) || !readRange(s, begin, end)) continue;
    if (at < begin || at >= end) continue;
    // The rest of the range reads as zeros, so this and later touches
    // complete; the owner sees the fault before it hands out more bytes.
    uintptr_t page = at & ~(pageSize - 1);
    void* m = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (m == MAP_FAILED) break;
    s.faulted.store(true, std::memory_order_release);
    return;
  }
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      previous.sa_sigaction(sig, info, context);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
    return;
  }
  // Not ours: the default action, once this handler returns.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGBUS, &dfl, nullptr);
  ::raise(SIGBUS);
}

bool install() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) pageSize = uintptr_t(page);
    struct sigaction sa = {};
    sa.sa_sigaction = onBus;
    sa.sa_flags = SA_SIGINFO;
    ::sigemptyset(&sa.sa_mask);
    installed = ::sigaction(SIGBUS, &sa, &previous) == 0;
  });
  return installed;
}

}  // namespace

bool MapGuard::Watch(const void* at, size_t len) {
  if (!install()) return false;
  if (slot_ < 0) {
    for (size_t i = 0; i < kSlots; i++) {
      bool free = false;
      if (slots[i].taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
        slot_ = int(i);
        break;
      }
    }
    if (slot_ < 0) return false;
  }
  slot& s = slots[size_t(slot_)];
  s.faulted.store(false, std::memory_order_relaxed);
  uintptr_t begin = reinterpret_cast<uintptr_t>(at);
  setRange(s, begin, begin + len);
  return true;
}

void MapGuard::Release() {
  if (slot_ < 0) return;
  slot& s = slots[size_t(slot_)];
  setRange(s, 0, 0);
  s.taken.store(false, std::memory_order_release);
  slot_ = -1;
}

bool MapGuard::Faulted() const {
  return slot_ >= 0 && slots[size_t(slot_)].faulted.load(std::memory_order_acquire);
}

}  // namespace tarnwick::pcapio
