#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "analyze/term.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace tarnwick::cli {

// Each stream is kept up to this many bytes in the run log.
inline constexpr size_t kRunLogOutputLimit = 262144;
// A log larger than this is renamed to its previous file (the log's name
// with kRunLogPreviousSuffix, replacing an older one) before the next record.
inline constexpr size_t kRunLogRotateAt = 8u << 20;
inline constexpr std::string_view kRunLogPreviousSuffix = ".1";

// Passes everything on to the stream buffer it wraps and keeps a copy of the
// first `limit` bytes that went through, noting whether more followed.
// Terminal detection sees through it to the stream it copies.
class TeeBuf : public analyze::ForwardingBuf {
 public:
  TeeBuf(std::streambuf* target, size_t limit) : target_(target), limit_(limit) {}
  std::streambuf* forwardsTo() const override { return target_; }
  const std::string& kept() const { return kept_; }
  bool cut() const { return cut_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void keep(const char* s, size_t n);

  std::streambuf* target_;
  size_t limit_;
  std::string kept_;
  bool cut_ = false;
};

// One run as the log records it.
struct RunRecord {
  std::vector<std::string> argv;  // executable name, then the arguments as typed
  util::Time start, end;
  int exit = 0;
  std::string out, err;       // what was printed, at most kRunLogOutputLimit bytes each
  bool outCut = false, errCut = false;
};

// Whether this run is logged: not with "--no-log" among the arguments as
// typed, nor with HERONVALE_NO_LOG=1.
bool runLogEnabled(std::span<const std::string> typed);
// "heronvale.log" in the active log folder, else under the state base.
Result<std::string> logPath();
// The record's JSON line (with its newline), every text masked.
std::string runLogLine(const RunRecord& r, bool maskAddresses);
// Appends one line to the log with a single write; creates the folder (0755)
// and the file (0600) when missing.  A log past kRunLogRotateAt is first
// moved to its previous file.  A write cut short is taken back (the file
// truncated to its length before), so the log stays whole lines.
Result<void> appendRunLog(const std::string& line);
// The file name of the running program, without folder.
std::string executableName();

// The run log of one run.  When logging is on, out() and err() copy what the
// command prints into memory while passing it on unchanged; Finish writes the
// record.  Nothing about logging ever reaches the user or the exit code.
class RunLog {
 public:
  RunLog(std::span<const std::string> typed, std::ostream& out, std::ostream& err);
  // A run left without Finish (an exception) is recorded with exit code 2.
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  std::ostream& out() { return teeOut_ ? *teeOut_ : out_; }
  std::ostream& err() { return teeErr_ ? *teeErr_ : err_; }
  // Records the exit code, once; returns it.
  int Finish(int code);

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool finished_ = true;
  std::vector<std::string> typed_;
  util::Time start_;
  std::unique_ptr<TeeBuf> outBuf_, errBuf_;
  std::unique_ptr<std::ostream> teeOut_, teeErr_;
};

// The start of a run: the process-wide options pass (prepareRunFlags), then
// the run log of the arguments as typed.  The command gets args and the
// log's streams; the dispatcher calls Finish with the exit code.
struct RunStart {
  std::vector<std::string> args;
  std::unique_ptr<RunLog> log;
};
RunStart beginRunLog(std::span<const std::string> typed, std::ostream& out, std::ostream& err);

}  // namespace tarnwick::cli
