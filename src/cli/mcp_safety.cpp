#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cli/mcp.hpp"
#include "util/strings.hpp"

namespace tarnwick::cli {

namespace {

namespace fs = std::filesystem;

// A path with every link resolved, as far as it exists.
Result<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return Fail(p.string() + ": " + ec.message());
  fs::path real = fs::weakly_canonical(abs.lexically_normal(), ec);
  if (ec) return Fail(p.string() + ": " + ec.message());
  return real;
}

// The working folder, then each entry of TARNWICK_ALLOW_DIRS, resolved.  A
// working folder that is the root of the file system would allow every
// file, so it allows nothing by itself.
std::vector<std::string> roots() {
  std::vector<std::string> out;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) {
    if (auto r = resolved(cwd); r && *r != r->root_path()) out.push_back(r->string());
  }
  if (const char* env = std::getenv("TARNWICK_ALLOW_DIRS")) {
    for (const auto& entry : util::Split(env, ";")) {
      std::string_view e = util::TrimSpace(entry);
      if (e.empty()) continue;
      if (auto r = resolved(fs::path(std::string(e)))) out.push_back(r->string());
    }
  }
  return out;
}

bool inside(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return false;
  // A root that already ends in a separator ("/") gets no second one.
  if (!root.empty() && root.back() == fs::path::preferred_separator) return true;
  return path[root.size()] == fs::path::preferred_separator;
}

Result<fs::path> confined(std::string_view raw) {
  if (util::TrimSpace(raw).empty()) return Fail("file is required");
  auto p = resolved(fs::path(std::string(raw)));
  if (!p) return Fail(p.error());
  const std::string text = p->string();
  for (const auto& root : roots())
    if (inside(text, root)) return *p;
  return Fail("path is outside the allowed folders");
}

}  // namespace

Result<std::string> allowPath(std::string_view raw) {
  auto p = confined(raw);
  if (!p) return Fail(p.error());
  struct stat st {};
  // Only a regular file: a FIFO would block the server and a device would
  // be read without end.  A missing file is left to the opener's error.
  if (::stat(p->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Fail(p->string() + ": not a regular file");
  return p->string();
}

Result<std::string> allowNewPath(std::string_view raw) {
  auto p = confined(raw);
  if (!p) return Fail(p.error());
  struct stat st {};
  if (::lstat(std::string(raw).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return Fail(std::string(raw) + ": not a regular file");
  return p->string();
}

}  // namespace tarnwick::cli
