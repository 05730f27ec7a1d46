/*
 * Gives command line tests a private set of user folders and a known environment. Set-up fixes the
 * umask, clears the program's variables and points the configuration, state and home folders into
 * a temporary directory, and tear-down undoes this. The path helpers name where files are expected
 * under those folders, and the static helpers read back contents, modes and lines.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_runner.hpp"
#include "support/tempdir.hpp"

namespace tarnwick::cli {

// Fresh per-user folders for one test: configuration under <tmp>/config,
// state under <tmp>/state, home at <tmp>/home, and none of the program's
// switches set.  Everything is put back afterwards.
class UserStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldMask_ = ::umask(022);
    // A null value unsets the variable for the test, so settings of the calling shell cannot leak
    // in.
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "XDG_CACHE_HOME", "XDG_DATA_HOME", "HERONVALE_JSON",
                             "HERONVALE_LOG", "HERONVALE_LOG_REDACT", "HERONVALE_LOG_VERBOSE", "HERONVALE_NO_LOG",
                             "HERONVALE_TIMEOUT"})
      env_.push_back(std::make_unique<testing::ScopedEnv>(name, nullptr));
    env_.push_back(std::make_unique<testing::ScopedEnv>("XDG_CONFIG_HOME", dir_.Path("config").c_str()));
    env_.push_back(std::make_unique<testing::ScopedEnv>("XDG_STATE_HOME", dir_.Path("state").c_str()));
    env_.push_back(std::make_unique<testing::ScopedEnv>("HOME", dir_.Path("home").c_str()));
  }
  void TearDown() override {
    while (!env_.empty()) env_.pop_back();  // newest first
    ::umask(oldMask_);
  }
  // Lasts until tear-down. Setting one name twice works because the values are undone in reverse,
  // ending with the original.
  void setEnv(const char* name, const char* value) {
    env_.push_back(std::make_unique<testing::ScopedEnv>(name, value));
  }

  std::string configFile() const { return dir_.Path("config/heronvale/config.json"); }
  std::string profilesDir() const { return dir_.Path("config/heronvale/tarnwick/profiles"); }
  std::string defaultLog() const { return dir_.Path("state/heronvale/heronvale.log"); }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }
  // Gives the permission bits, or 0 if the file cannot be examined.
  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  // The final newline adds no empty entry, and a last line without one still counts.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  testing::TempDir dir_;

 private:
  mode_t oldMask_ = 022;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
};

}  // namespace tarnwick::cli
