#pragma once

#include <iosfwd>
#include <streambuf>

namespace tarnwick::analyze {

// What the text report needs to know about the handle it is printed to.
struct termFacts {
  int width = 80;        // columns
  bool console = false;  // an interactive console
  bool utf8 = false;     // the console or the locale uses UTF-8
  bool vt = false;       // ANSI escape sequences are understood
};

// The handle a report is printed to: the stream, and the operating-system
// file descriptor behind it when it writes straight to a file (-1 when it
// does not, as for the string streams of in-process runs).  No stream and no
// descriptor is an absent handle.
struct Writer {
  std::ostream* stream = nullptr;
  int fd = -1;
};

// A stream buffer that passes everything on to another one (the run log's
// copying buffer) derives from this, so that the writer of a stream can be
// traced to the standard output behind it.
class ForwardingBuf : public std::streambuf {
 public:
  virtual std::streambuf* forwardsTo() const = 0;
};

// The writer of a command's output stream: descriptor 1 (or 2) when the
// stream's buffer is the process's standard output (or error) buffer,
// directly or through forwarding buffers; otherwise no descriptor.
Writer writerFor(std::ostream& out);

// The terminal facts of a writer.  A descriptor decides through detectFile;
// a writer without one is no console: width 80, vt true, utf8 from the
// locale; an absent handle gives width 80 and every flag false.
termFacts detectWriter(const Writer& w);

// The facts of one operating-system handle (platform specific).
termFacts detectFile(int fd);

// The first of LC_ALL, LC_CTYPE and LANG that is set to something other than
// blanks decides: true when it names UTF-8 ("utf-8" or "utf8", any case).
bool localeUTF8();

}  // namespace tarnwick::analyze
