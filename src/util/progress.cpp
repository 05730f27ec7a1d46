/*
 * Counts bytes and packets in atomics and turns them into a status line on a descriptor. Drawing
 * happens inside Bytes, on the thread that feeds it, once kQuiet has passed and at most about once
 * per kRedraw. The mutex guards the drawing state and not the counters, so a feeder never waits
 * for another one's terminal write. ProgressScope publishes a line through the active pointer,
 * where file streams find it, then erases it and restores the previous one.
 */
#include "util/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tarnwick::util {
namespace {

constexpr auto kQuiet = std::chrono::seconds(1);           // no line for reads shorter than this
constexpr auto kRedraw = std::chrono::milliseconds(250);   // between two drawings

// Changed by ProgressScope and read without a lock, so a scope has to begin before feeding threads
// start and end after they finish.
ProgressLine* active = nullptr;

// Divides by 1024 until the number is below it or the units run out: 1536 gives "1.5 KiB", 512
// gives "512 B".
std::string size(double b) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (b >= 1024 && u < 4) {
    b /= 1024;
    u++;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", b, units[u]);
  return buf;
}

std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); i++) {
    // A comma goes where the digits left are a multiple of three: 1234567 gets one with 6 left and
    // one with 3 left, "1,234,567".
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;  // a terminal that went away is no reason to stop reading
    done += size_t(n);
  }
}

}  // namespace

ProgressLine::ProgressLine(int fd, uint64_t totalBytes, Clock now) : fd_(fd), total_(totalBytes), clock_(std::move(now)) {
  // The clock parameter hides the method of the same name, hence this->. clock_ is already set
  // here, so a supplied clock also gives the start time.
  start_ = lastDraw_ = this->now();
}

std::chrono::steady_clock::time_point ProgressLine::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::string ProgressLine::Text(uint64_t bytes, uint64_t total, uint64_t packets, double seconds) {
  std::string line = size(double(bytes));
  if (total > 0) {
    char pct[16];
    // Clamped, so that input larger than the announced total shows 100% and not more.
    std::snprintf(pct, sizeof pct, " (%.0f%%)", 100.0 * double(std::min(bytes, total)) / double(total));
    line += " of " + size(double(total)) + pct;
  }
  line += ", " + grouped(packets) + (packets == 1 ? " packet" : " packets");
  if (seconds > 0) {
    double rate = double(bytes) / seconds;
    line += ", " + size(rate) + "/s";
    // Also keeps the unsigned subtraction below from wrapping once bytes has passed total.
    if (total > bytes && rate > 0) {
      // Rounded to whole seconds: 90 shows as "1:30", 3725 as "1:02:05".
      auto left = uint64_t((double(total - bytes) / rate) + 0.5);
      char buf[32];
      if (left >= 3600)
        std::snprintf(buf, sizeof buf, ", %llu:%02llu:%02llu left", (unsigned long long)(left / 3600),
                      (unsigned long long)(left / 60 % 60), (unsigned long long)(left % 60));
      else
        std::snprintf(buf, sizeof buf, ", %llu:%02llu left", (unsigned long long)(left / 60),
                      (unsigned long long)(left % 60));
      line += buf;
    }
  }
  return line;
}

void ProgressLine::Bytes(uint64_t n) {
  bytes_.fetch_add(n, std::memory_order_relaxed);
  auto t = now();
  // Tested before the lock, so short reads cost a counter and a clock call.
  if (t - start_ < kQuiet) return;
  // Another feeder drawing now draws these bytes too.
  std::unique_lock lock(draw_, std::try_to_lock);
  if (!lock || (drawn_ && t - lastDraw_ < kRedraw)) return;
  lastDraw_ = t;
  drawn_ = true;
  double seconds = std::chrono::duration<double>(t - start_).count();
  std::string text =
      Text(bytes_.load(std::memory_order_relaxed), total_, packets_.load(std::memory_order_relaxed), seconds);
  // A line that wraps could not be drawn over: keep it inside the width.
  struct winsize ws {};
  // One column stays free: on 80 columns the text is cut to 79. The text is ASCII, so bytes equal
  // columns.
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && text.size() >= ws.ws_col) text.resize(ws.ws_col - 1);
  // Carriage return, the line, and erase to the end of the line: each
  // drawing replaces the one before.
  writeAll(fd_, "\r" + text + "\x1b[K");
}

void ProgressLine::Rewind() {
  bytes_.store(0);
  packets_.store(0);
}

void ProgressLine::Finish() {
  std::lock_guard lock(draw_);
  if (!drawn_) return;
  // Makes a second call harmless: the scope's end and the line's destructor both come here.
  drawn_ = false;
  writeAll(fd_, "\r\x1b[K");
}

ProgressLine* ActiveProgress() { return active; }

ProgressScope::ProgressScope(ProgressLine* line) : previous_(active) { active = line; }

ProgressScope::~ProgressScope() {
  // Scopes must end in reverse order of their start for this to be the scope's own line, and the
  // line has to outlive the scope.
  if (active) active->Finish();
  active = previous_;
}

}  // namespace tarnwick::util
