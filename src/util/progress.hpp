#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tarnwick::util {

// One line on a terminal that tells how a long read is going: bytes read
// of the total, packets, rate and time left.  It appears only once the
// read has taken a second, is redrawn a few times a second, and is erased
// when done.  It writes to a file descriptor directly, so that it never
// reaches the run log or a captured stream.  The reading loops feed it and
// it draws from there; there is no timer.  Several threads may feed it at
// once (compare reads its two captures on threads of their own); Rewind
// and Finish are for when none does.
class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ProgressLine(int fd, uint64_t totalBytes, Clock now = {});
  ~ProgressLine() { Finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Bytes read from the files; draws when it is time.
  void Bytes(uint64_t n);
  void Packet() { packets_.fetch_add(1, std::memory_order_relaxed); }
  // A second pass over the same input starts the counts again.
  void Rewind();
  // Erases the line if it was drawn.
  void Finish();

  // The text of the line for these figures (without the carriage return).
  static std::string Text(uint64_t bytes, uint64_t total, uint64_t packets, double seconds);

 private:
  std::chrono::steady_clock::time_point now() const;

  int fd_;
  uint64_t total_;
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> packets_{0};
  std::mutex draw_;  // one feeder draws at a time: held for lastDraw_ and drawn_
  Clock clock_;
  std::chrono::steady_clock::time_point start_, lastDraw_;
  bool drawn_ = false;
};

// The line of the command that runs, or null: readers feed it when there
// is one.
ProgressLine* ActiveProgress();

// Makes a line the active one for its lifetime.
class ProgressScope {
 public:
  explicit ProgressScope(ProgressLine* line);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  ProgressLine* previous_;
};

}  // namespace tarnwick::util
