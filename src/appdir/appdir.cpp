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

std::string firstSet(std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::string v = env(n); !v.empty()) return v;
  return {};
}

std::string join(std::string_view base, std::initializer_list<std::string_view> parts) {
  std::filesystem::path p{std::string(base)};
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

// The operating system's own per-user configuration folder.
Result<std::string> systemConfigDir() {
  if (hostIsWindows()) {
    if (std::string d = env("APPDATA"); !d.empty()) return d;
    return Fail("%AppData% is not defined");
  }
  if (std::string d = env("XDG_CONFIG_HOME"); !d.empty()) return d;
  std::string home = env("HOME");
  if (home.empty()) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  if (HostOS() == "darwin") return join(home, {"Library", "Application Support"});
  return join(home, {".config"});
}

// The operating system's own per-user cache folder.
Result<std::string> systemCacheDir() {
  if (hostIsWindows()) {
    if (std::string d = env("LOCALAPPDATA"); !d.empty()) return d;
    return Fail("%LocalAppData% is not defined");
  }
  if (std::string d = env("XDG_CACHE_HOME"); !d.empty()) return d;
  std::string home = env("HOME");
  if (home.empty()) return Fail("neither $XDG_CACHE_HOME nor $HOME are defined");
  if (HostOS() == "darwin") return join(home, {"Library", "Caches"});
  return join(home, {".cache"});
}

}  // namespace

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
  if (std::string v = firstSet({"APPDATA", "XDG_CONFIG_HOME"}); !v.empty()) return v;
  return systemConfigDir();
}

Result<std::string> StateBase(std::string_view os) {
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
  return join(*home, {".local", "state"});
}

}  // namespace tarnwick::appdir
