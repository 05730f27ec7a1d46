#pragma once

#include <string>
#include <string_view>

namespace tarnwick::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Path(std::string_view name) const;
  // Writes bytes to name (folders in name are created) and returns the full path.
  std::string Write(std::string_view name, std::string_view bytes) const;
  // The file's contents; empty when it cannot be read.
  std::string Read(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace tarnwick::testing
