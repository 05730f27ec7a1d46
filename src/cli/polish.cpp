#include "cli/polish.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "appdir/appdir.hpp"
#include "cli/json_decode.hpp"
#include "cli/logshare.hpp"
#include "cli/tarnwick_cmd.hpp"
#include "util/io.hpp"
#include "util/json_writer.hpp"
#include "util/strings.hpp"

namespace tarnwick::cli {

namespace {

Result<userConfig> decodeUserConfig(const std::string& path, const std::string& bytes) {
  try {
    auto j = nlohmann::json::parse(bytes);
    userConfig c;
    if (j.is_null()) return c;
    if (!j.is_object()) jsonTypeError(j, "", "object");
    for (auto it = j.begin(); it != j.end(); ++it) {
      const auto& v = it.value();
      if (it.key() == "iface") {
        c.iface = jsonTextOrEmpty(v, "iface");
      } else if (it.key() == "log_dir") {
        c.logDir = jsonTextOrEmpty(v, "log_dir");
      } else if (it.key() == "last_command") {
        if (v.is_null()) continue;
        if (!v.is_array()) jsonTypeError(v, "last_command", "array");
        for (const auto& a : v) c.lastCommand.push_back(jsonTextOrEmpty(a, "last_command"));
      }
    }
    return c;
  } catch (const nlohmann::json::exception& e) {
    return Fail(path + ": " + e.what());
  }
}

// The configuration at path; raw, when given, receives the file's bytes.
Result<userConfig> loadUserConfigFrom(const std::string& path, std::string* raw) {
  auto bytes = util::ReadFile(path);
  if (!bytes) {
    struct stat st;
    // A dotfile manager's link to a file not made yet is a config not
    // written yet: the write goes through the link and creates it.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
      return Fail(Error(path + ": file does not exist", std::string(kNotExist)));
    return Fail(bytes.error());
  }
  auto c = decodeUserConfig(path, *bytes);
  if (c && raw) *raw = std::move(*bytes);
  return c;
}

}  // namespace

std::string folderOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

Result<void> makeFolders(const std::string& dir) {
  std::filesystem::path p(dir);
  std::filesystem::path built;
  for (const auto& part : p) {
    built /= part;
    if (part == built.root_path() || part.empty()) continue;
    if (::mkdir(built.c_str(), 0755) == 0 || errno == EEXIST) continue;
    int why = errno;
    // Some file systems refuse mkdir on a folder that already exists with
    // another error than EEXIST (read-only mounts, folders without write access).
    struct stat st;
    if (::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Fail("mkdir " + built.string() + ": " + std::strerror(why));
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Fail("stat " + dir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Fail("mkdir " + dir + ": not a directory");
  return {};
}

Result<std::string> configPath() {
  auto base = appdir::ConfigBase();
  if (!base) return Fail(base.error());
  return (std::filesystem::path(*base) / "heronvale" / "config.json").string();
}

Result<userConfig> loadUserConfig() {
  auto path = configPath();
  if (!path) return Fail(path.error());
  return loadUserConfigFrom(*path, nullptr);
}

std::string encodeUserConfig(const userConfig& c) {
  util::JSONWriter w(true);
  w.BeginObject();
  if (!c.iface.empty()) w.Field("iface", c.iface);
  if (!c.logDir.empty()) w.Field("log_dir", c.logDir);
  if (!c.lastCommand.empty()) {
    w.Key("last_command").BeginArray();
    for (const auto& a : c.lastCommand) w.String(a);
    w.EndArray();
  }
  w.EndObject();
  std::string out = w.take();
  out += '\n';
  return out;
}

Result<void> updateUserConfig(const std::function<void(userConfig&)>& change) {
  auto path = configPath();
  if (!path) return Fail(path.error());
  userConfig c;
  std::string old;
  bool existed = false;
  if (auto loaded = loadUserConfigFrom(*path, &old)) {
    c = std::move(*loaded);
    existed = true;
  } else if (loaded.error().kind != kNotExist) {
    return Fail(loaded.error());
  }
  change(c);
  std::string encoded = encodeUserConfig(c);
  // Running the same command again changes nothing: skip the write and its
  // syncs, which would otherwise be most of the time a quick command takes.
  if (existed && old == encoded) return {};
  if (auto made = makeFolders(folderOf(*path)); !made) return made;
  // A temporary file renamed over the old one: a crash or a full disk never
  // leaves a half-written configuration behind.
  return util::WriteFileAtomic(*path, encoded, 0644);
}

std::string activeLogDir() {
  std::string_view given = util::TrimSpace(runFlags().logDir);
  if (!given.empty()) return std::string(given);
  if (auto c = loadUserConfig()) return std::string(util::TrimSpace(c->logDir));
  return {};
}

void storeLogDir(std::string_view dir) {
  std::string value(util::TrimSpace(dir));
  if (value.empty()) return;
  (void)updateUserConfig([&](userConfig& c) { c.logDir = value; });
}

std::vector<std::string> keepCommand(std::span<const std::string> args) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--no-log" || a == "--quiet") continue;
    if (a == "--timeout" || a == "--log") {
      i++;  // and its value
      continue;
    }
    if (util::HasPrefix(a, "--timeout=") || util::HasPrefix(a, "--log=")) continue;
    kept.push_back(a);
  }
  return kept;
}

void rememberCommand(std::span<const std::string> args) {
  std::vector<std::string> kept = keepCommand(args);
  if (kept.empty()) return;
  static constexpr std::string_view kNotRemembered[] = {"-h",   "--help", "help",      "log",       "mcp",
                                                        "last", "update", "version",   "--version", "completion"};
  for (auto w : kNotRemembered)
    if (kept[0] == w) return;
  if (kept.size() == 1 && kept[0] == "-v") return;
  // config.json is readable by others: secrets on the command line are
  // masked as the run log masks them.
  kept = redactArgs(kept, false);
  (void)updateUserConfig([&](userConfig& c) { c.lastCommand = kept; });
}

}  // namespace tarnwick::cli
