#pragma once

// Replaces the global allocation functions so that a test can count the heap
// allocations of its whole program.  A program may replace them only once:
// include this header from exactly one source file of a test executable.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tarnwick::testing {

inline std::atomic<long> allocationCount{0};

// Allocations made by the program so far.
inline long Allocations() { return allocationCount.load(); }

}  // namespace tarnwick::testing

void* operator new(std::size_t n) {
  tarnwick::testing::allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// The standard library's temporary buffers (std::stable_sort) use these.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  tarnwick::testing::allocationCount.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
