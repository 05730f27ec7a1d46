#include "cli/runlog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "appdir/appdir.hpp"
#include "cli/logshare.hpp"
#include "cli/polish.hpp"
#include "cli/tarnwick_cmd.hpp"
#include "util/json_writer.hpp"
#include "util/strings.hpp"

namespace tarnwick::cli {

void TeeBuf::keep(const char* s, size_t n) {
  size_t room = limit_ - kept_.size();
  if (n > room) {
    cut_ = true;
    n = room;
  }
  kept_.append(s, n);
}

TeeBuf::int_type TeeBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (!target_) return traits_type::eof();
  int_type r = target_->sputc(traits_type::to_char_type(c));
  if (!traits_type::eq_int_type(r, traits_type::eof())) {
    char ch = traits_type::to_char_type(c);
    keep(&ch, 1);
  }
  return r;
}

std::streamsize TeeBuf::xsputn(const char* s, std::streamsize n) {
  if (!target_) return 0;
  std::streamsize written = target_->sputn(s, n);
  if (written > 0) keep(s, static_cast<size_t>(written));
  return written;
}

int TeeBuf::sync() { return target_ ? target_->pubsync() : -1; }

bool runLogEnabled(std::span<const std::string> typed) {
  if (envTrimmed("HERONVALE_NO_LOG") == "1") return false;
  for (const auto& a : typed)
    if (a == "--no-log") return false;
  return true;
}

Result<std::string> logPath() {
  std::string dir = activeLogDir();
  if (dir.empty()) {
    auto base = appdir::StateBase(appdir::HostOS());
    if (!base) return Fail(base.error());
    dir = (std::filesystem::path(*base) / (appdir::HostOS() == "windows" ? "Heronvale" : "heronvale")).string();
  }
  return (std::filesystem::path(dir) / "heronvale.log").string();
}

std::string runLogLine(const RunRecord& r, bool maskAddresses) {
  std::vector<std::string> plain;
  plain.reserve(r.argv.size());
  for (size_t i = 0; i < r.argv.size(); i++)
    plain.push_back(i > 0 && secretOption(r.argv[i - 1]) ? std::string("[redacted]") : r.argv[i]);

  // Cut first (the marker says the output went on), then mask.
  auto stream = [&](const std::string& text, bool cut) {
    return redactLog(cut ? text + "\n[truncated]\n" : text, maskAddresses);
  };

  util::JSONWriter w(false);
  w.BeginObject();
  w.Key("argv").BeginArray();
  for (const auto& a : redactArgs(r.argv, maskAddresses)) w.String(a);
  w.EndArray();
  w.Field("command", redactLog(util::Join(plain, " "), maskAddresses));
  w.Field("end", util::RFC3339Nano(r.end));
  w.Field("exit", r.exit);
  w.Field("schema", "heronvale.v1");
  w.Field("start", util::RFC3339Nano(r.start));
  w.Field("stderr", stream(r.err, r.errCut));
  w.Field("stdout", stream(r.out, r.outCut));
  w.EndObject();
  std::string line = w.take();
  line += '\n';
  return line;
}

namespace {

// Moves a log that has grown past the limit aside to its one previous file,
// so that the log stays bounded; the rename keeps the file and its mode.
// Only the file opened as fd is moved: another run may have moved it
// already.
void rotateIfFull(int& fd, const std::string& path) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || held.st_size <= static_cast<off_t>(kRunLogRotateAt)) return;
  if (::lstat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) return;
  if (::rename(path.c_str(), (path + std::string(kRunLogPreviousSuffix)).c_str()) != 0) return;
  int fresh = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fresh < 0) return;  // keep appending to the moved file rather than lose the record
  ::close(fd);
  fd = fresh;
}

}  // namespace

Result<void> appendRunLog(const std::string& line) {
  auto path = logPath();
  if (!path) return Fail(path.error());
  if (auto made = makeFolders(folderOf(*path)); !made) return made;
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("open " + *path + ": " + std::strerror(errno));
  rotateIfFull(fd, *path);
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  // One write, so that runs at the same time each append a whole line.  A
  // write cut short (a full disk) is taken back rather than continued: the
  // next record must start on a line of its own.
  ssize_t n;
  do n = ::write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(line.size())) {
    int why = n < 0 ? errno : ENOSPC;
    struct stat now {};
    if (n > 0 && sized && ::fstat(fd, &now) == 0 && now.st_size == before.st_size + n)
      (void)::ftruncate(fd, before.st_size);
    ::close(fd);
    return Fail("write " + *path + ": " + std::strerror(why));
  }
  if (::close(fd) != 0) return Fail("close " + *path + ": " + std::strerror(errno));
  return {};
}

std::string executableName() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::filesystem::path(std::string(buf, static_cast<size_t>(n))).filename().string();
#if defined(__GLIBC__)
  if (program_invocation_short_name && *program_invocation_short_name) return program_invocation_short_name;
#endif
  return "tarnwick";
}

RunLog::RunLog(std::span<const std::string> typed, std::ostream& out, std::ostream& err) : out_(out), err_(err) {
  if (!runLogEnabled(typed)) return;
  finished_ = false;
  start_ = util::Time::Now();
  typed_.assign(typed.begin(), typed.end());
  outBuf_ = std::make_unique<TeeBuf>(out.rdbuf(), kRunLogOutputLimit);
  errBuf_ = std::make_unique<TeeBuf>(err.rdbuf(), kRunLogOutputLimit);
  teeOut_ = std::make_unique<std::ostream>(outBuf_.get());
  teeErr_ = std::make_unique<std::ostream>(errBuf_.get());
  // Same formatting and flushing behaviour as the streams they stand in for:
  // unitbuf on stderr, and stderr tied to stdout so that the two stay in order.
  teeOut_->copyfmt(out);
  teeErr_->copyfmt(err);
}

RunLog::~RunLog() { Finish(2); }

RunStart beginRunLog(std::span<const std::string> typed, std::ostream& out, std::ostream& err) {
  RunStart start;
  start.args = prepareRunFlags(typed);
  start.log = std::make_unique<RunLog>(typed, out, err);
  return start;
}

int RunLog::Finish(int code) {
  if (finished_) return code;
  finished_ = true;
  try {
    RunRecord r;
    r.argv.reserve(typed_.size() + 1);
    r.argv.push_back(executableName());
    r.argv.insert(r.argv.end(), typed_.begin(), typed_.end());
    r.start = start_;
    r.end = util::Time::Now();
    r.exit = code;
    r.out = outBuf_->kept();
    r.outCut = outBuf_->cut();
    r.err = errBuf_->kept();
    r.errCut = errBuf_->cut();
    (void)appendRunLog(runLogLine(r, runFlags().logRedact));
  } catch (...) {
    // Logging is best effort; it never changes how a run ends.
  }
  return code;
}

}  // namespace tarnwick::cli
