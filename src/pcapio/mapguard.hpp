#pragma once

#include <cstddef>

namespace tarnwick::pcapio {

// Keeps a read-only file mapping from killing the process.  Touching a
// mapped page past the end of a file that another process truncated (or a
// page whose storage fails) raises SIGBUS; inside a watched range the
// handler maps zero pages from the faulting page to the range's end instead,
// so the instruction completes, and records the fault for the owner to
// report.  Faults anywhere else go to the handler that was installed before.
//
// A guard watches one range at a time; any thread may own it, one at a time.
class MapGuard {
 public:
  MapGuard() = default;
  ~MapGuard() { Release(); }
  MapGuard(const MapGuard&) = delete;
  MapGuard& operator=(const MapGuard&) = delete;

  // Starts watching [at, at + len), clearing an earlier fault.  False when
  // every slot is taken: the caller must not map then.
  bool Watch(const void* at, size_t len);
  // Stops watching; call before the range is unmapped.
  void Release();
  // A fault hit the range since Watch.
  bool Faulted() const;

 private:
  int slot_ = -1;
};

}  // namespace tarnwick::pcapio
