#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "analyze/term.hpp"

namespace tarnwick::analyze {

termFacts detectFile(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return termFacts{80, false, false, false};
  termFacts f;
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) {
    // Redirected to a file or pipe: only the output code page says UTF-8.
    f.utf8 = GetConsoleOutputCP() == CP_UTF8;
    return f;
  }
  f.console = true;
  constexpr DWORD kVirtualTerminal = 0x0004;
  // The mode stays changed for the rest of the process, as the report expects.
  f.vt = (mode & kVirtualTerminal) != 0 || SetConsoleMode(h, mode | kVirtualTerminal) != 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(h, &info)) {
    int w = info.srWindow.Right - info.srWindow.Left + 1;
    if (w >= 1) f.width = w;
  }
  f.utf8 = GetConsoleOutputCP() == CP_UTF8;
  return f;
}

}  // namespace tarnwick::analyze
#endif
