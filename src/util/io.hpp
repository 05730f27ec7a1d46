#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tarnwick::util {

// A readable byte stream.  Read returns the number of bytes read; 0 means the
// end of the stream.  Close releases what the stream holds.
class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  virtual Result<size_t> Read(std::span<uint8_t> dst) = 0;
  virtual Result<void> Close() { return {}; }
  // The descriptor of an open regular file that the stream reads with no
  // buffering of its own, so that a reader may map the file instead of
  // copying it; -1 for any other stream.
  virtual int MappableFd() const { return -1; }
};

using StreamPtr = std::unique_ptr<ReadCloser>;

// The error of a stream that ends inside a structure it was reading (a
// decompressor in the middle of a member).  Readers of records treat it like
// an early end of their input.
inline constexpr std::string_view kUnexpectedEOF = "unexpected EOF";
inline constexpr std::string_view kKindUnexpectedEOF = "unexpected-eof";
inline Error UnexpectedEOF() { return Error(std::string(kUnexpectedEOF), std::string(kKindUnexpectedEOF)); }
// Opens one capture file by path.
using Opener = std::function<Result<StreamPtr>(const std::string& path)>;

// A file opened for reading; the error text is the operating system's.
Result<StreamPtr> OpenFileStream(const std::string& path);
// A stream over bytes held in memory (copied).
StreamPtr MemoryStream(std::string bytes);
StreamPtr MemoryStream(std::span<const uint8_t> bytes);

// Reads everything from a stream, at most limit bytes (error "too large" past it).
Result<std::string> ReadAll(ReadCloser& r, size_t limit = SIZE_MAX);

// Reads a whole file.  Error text: the operating system's.
Result<std::string> ReadFile(const std::string& path);
// Creates dir and its missing parents with mode 0755 (less the umask); an
// existing folder is fine.  Error: "mkdir PART: <system text>".
Result<void> MkdirAll(const std::string& dir);

// Writes a file completely or not at all: a temporary file in the same folder
// is written, flushed and renamed over path.  A new file gets mode less the
// process umask; a file replaced keeps its mode.  When path is a symbolic
// link of this user's, its target is written and the link kept; another
// user's link is replaced.  Without sync the file and the rename are not
// flushed to the disk: for a best-effort record that every run rewrites,
// where the syncs would cost more than the rest of a short run.
enum class Sync { Durable, BestEffort };
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644,
                             Sync sync = Sync::Durable);

// The process's file mode creation mask.
unsigned ProcessUmask();

}  // namespace tarnwick::util
