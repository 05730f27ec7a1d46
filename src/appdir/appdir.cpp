/*
 * Finds the per-user base folders for configuration and state from environment variables, falling
 * back to the usual place of the platform. ConfigBase and StateBase first ask firstSet for an
 * override and then turn to systemDir or homeDir. Nothing is created or checked on disk; the
 * result is just a path, or an error naming the variables that were missing.
 */
#include "appdir/appdir.hpp"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>

#include "util/strings.hpp"

namespace tarnwick::appdir {

namespace {

// Environment values are trimmed; a blank value counts as unset.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(util::TrimSpace(v)) : std::string();
}

// The order of the names is their priority; an empty result means that none of them is set.
std::string firstSet(std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::string v = env(n); !v.empty()) return v;
  return {};
}

std::string join(std::string_view base, std::initializer_list<std::string_view> parts) {
  std::filesystem::path p{std::string(base)};
  // The /= operator adds the separator, but an absolute part would replace what came before it, so
  // parts have to be relative.
  for (auto part : parts) p /= std::string(part);
  return p.string();
}

bool hostIsWindows() { return HostOS() == "windows"; }

Result<std::string> homeDir() {
  if (hostIsWindows()) {
    if (std::string h = env("USERPROFILE"); !h.empty()) return h;
    return Fail("%userprofile% is not defined");
  }
  if (std::string h = env("HOME"); !h.empty()) return h;
  return Fail("$HOME is not defined");
}

// Where the operating system keeps one kind of per-user folder: the Windows
// variable, the XDG variable, else a folder under $HOME.
struct systemFolder {
  const char* windowsVar;
  const char* windowsName;  // as the error names it
  const char* xdgVar;
  // An initializer_list does not own its elements, so a systemFolder should be used within the
  // call that builds it and not be stored.
  std::initializer_list<std::string_view> darwinParts;
  std::string_view unixPart;
};

Result<std::string> systemDir(const systemFolder& f) {
  if (hostIsWindows()) {
    if (std::string d = env(f.windowsVar); !d.empty()) return d;
    return Fail(std::string("%") + f.windowsName + "% is not defined");
  }
  // The XDG variable is tried on macOS as well, ahead of its Library folder. With HOME=/home/u and
  // no XDG_CONFIG_HOME, Linux gets /home/u/.config.
  if (std::string d = env(f.xdgVar); !d.empty()) return d;
  std::string home = env("HOME");
  if (home.empty()) return Fail(std::string("neither $") + f.xdgVar + " nor $HOME are defined");
  if (HostOS() == "darwin") return join(home, f.darwinParts);
  return join(home, {f.unixPart});
}

Result<std::string> systemConfigDir() {
  return systemDir({"APPDATA", "AppData", "XDG_CONFIG_HOME", {"Library", "Application Support"}, ".config"});
}

Result<std::string> systemCacheDir() {
  return systemDir({"LOCALAPPDATA", "LocalAppData", "XDG_CACHE_HOME", {"Library", "Caches"}, ".cache"});
}

}  // namespace

// Settled at compile time. The code above compares the result with "windows" and "darwin", so
// those words have to stay as they are.
std::string_view HostOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__NetBSD__)
  return "netbsd";
#else
  return "unix";
#endif
}

Result<std::string> ConfigBase() {
  // Both variables count on every platform, and APPDATA wins when both are set.
  if (std::string v = firstSet({"APPDATA", "XDG_CONFIG_HOME"}); !v.empty()) return v;
  return systemConfigDir();
}

Result<std::string> StateBase(std::string_view os) {
  // The os argument decides which variable comes first, while the fallbacks go by the system of
  // the build. For "windows" LOCALAPPDATA leads; for other names XDG_STATE_HOME does.
  if (os == "windows") {
    if (std::string v = firstSet({"LOCALAPPDATA", "APPDATA", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                  "XDG_DATA_HOME"});
        !v.empty())
      return v;
    return systemCacheDir();
  }
  if (std::string v = firstSet({"XDG_STATE_HOME", "LOCALAPPDATA", "APPDATA", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                "XDG_DATA_HOME"});
      !v.empty())
    return v;
  auto home = homeDir();
  if (!home) return Fail(home.error());
  // With HOME=/home/u and no override this gives /home/u/.local/state.
  return join(*home, {".local", "state"});
}

}  // namespace tarnwick::appdir
