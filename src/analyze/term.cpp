#include "analyze/term.hpp"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "util/strings.hpp"

namespace tarnwick::analyze {

Writer writerFor(std::ostream& out) {
  Writer w{&out, -1};
  std::streambuf* buf = out.rdbuf();
  // A short chain at most: the run log's copy over the real buffer.
  for (int depth = 0; buf && depth < 8; depth++) {
    auto* fwd = dynamic_cast<ForwardingBuf*>(buf);
    if (!fwd) break;
    buf = fwd->forwardsTo();
  }
  if (!buf || dynamic_cast<std::stringbuf*>(buf)) return w;
  if (buf == std::cout.rdbuf()) w.fd = 1;
  else if (buf == std::cerr.rdbuf() || buf == std::clog.rdbuf()) w.fd = 2;
  return w;
}

termFacts detectWriter(const Writer& w) {
  if (w.fd >= 0) return detectFile(w.fd);
  if (!w.stream) return termFacts{80, false, false, false};
  return termFacts{80, false, localeUTF8(), true};
}

bool localeUTF8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v) continue;
    std::string_view t = util::TrimSpace(v);
    if (t.empty()) continue;
    std::string lower = util::Lower(t);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

#ifndef _WIN32
// On POSIX a terminal is a console; its width comes from the window size and
// its character set from the locale, as for every other program on it.
termFacts detectFile(int fd) {
  termFacts f{80, false, localeUTF8(), false};
  if (::isatty(fd) != 1) return f;
  f.console = true;
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 1) f.width = ws.ws_col;
  // A terminal that declares itself dumb shows escape sequences as text.
  const char* term = std::getenv("TERM");
  f.vt = !(term && std::string_view(term) == "dumb");
  return f;
}
#endif

}  // namespace tarnwick::analyze
