#include "appdir/appdir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::appdir {
namespace {

using Vars = std::vector<std::pair<const char*, std::optional<std::string>>>;

// Sets the listed variables for one test (nullopt unsets) and puts every
// variable it touched back as it was.
class Env {
 public:
  explicit Env(const Vars& vars) {
    for (const char* n : kAll) {
      const char* v = std::getenv(n);
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(n);
    }
    for (const auto& [n, v] : vars) {
      if (v) ::setenv(n, v->c_str(), 1);
    }
  }
  ~Env() {
    for (const auto& [n, v] : saved_) {
      if (v)
        ::setenv(n.c_str(), v->c_str(), 1);
      else
        ::unsetenv(n.c_str());
    }
  }

 private:
  static constexpr const char* kAll[] = {"APPDATA",        "LOCALAPPDATA",  "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                         "XDG_CACHE_HOME", "XDG_DATA_HOME", "HOME",            "USERPROFILE"};
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ConfigBase, SourcesInOrderTrimmedAndBlankCountsAsUnset) {
  struct Case {
    const char* name;
    std::optional<std::string> appdata, xdgConfig, home;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"appdata wins", "/a", "/x", "/h", "/a"},
      {"appdata trimmed", " /a dir \t", "/x", "/h", "/a dir"},
      {"empty appdata", "", "/x", "/h", "/x"},
      {"blank appdata", "   ", "/x", "/h", "/x"},
      {"xdg trimmed", std::nullopt, "  /x  ", "/h", "/x"},
      {"home fallback", std::nullopt, std::nullopt, "/h", HostOS() == "darwin" ? "/h/Library/Application Support"
                                                                                : "/h/.config"},
      {"home trimmed", std::nullopt, " ", " /h ", HostOS() == "darwin" ? "/h/Library/Application Support"
                                                                       : "/h/.config"},
  };
  for (const auto& c : cases) {
    Env env(Vars{{"APPDATA", c.appdata}, {"XDG_CONFIG_HOME", c.xdgConfig}, {"HOME", c.home}});
    auto got = ConfigBase();
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ConfigBase, ErrorWithoutAnySource) {
  if (HostOS() == "windows") GTEST_SKIP() << "POSIX fallback only";
  Env env(Vars{{"HOME", "  "}});
  auto got = ConfigBase();
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().message.empty());
  EXPECT_EQ(got.error().message, "neither $XDG_CONFIG_HOME nor $HOME are defined");
}

TEST(StateBase, POSIXOrder) {
  struct Case {
    const char* name;
    Vars vars;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"xdg state first", {{"XDG_STATE_HOME", "/s"}, {"LOCALAPPDATA", "/l"}, {"APPDATA", "/a"}}, "/s"},
      {"then localappdata", {{"XDG_STATE_HOME", " "}, {"LOCALAPPDATA", "/l"}, {"APPDATA", "/a"}}, "/l"},
      {"then appdata", {{"APPDATA", " /a "}, {"XDG_CONFIG_HOME", "/c"}}, "/a"},
      {"then xdg config", {{"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}}, "/c"},
      {"then xdg cache", {{"XDG_CACHE_HOME", "/k"}, {"XDG_DATA_HOME", "/d"}}, "/k"},
      {"then xdg data", {{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, "/d"},
      {"home fallback", {{"HOME", "/h"}}, "/h/.local/state"},
  };
  for (const auto& c : cases) {
    Env env(c.vars);
    auto got = StateBase("linux");
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  Env none(Vars{});
  EXPECT_FALSE(StateBase("linux").has_value()) << "no home folder is an error";
}

TEST(StateBase, WindowsOrder) {
  struct Case {
    const char* name;
    Vars vars;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"localappdata first", {{"LOCALAPPDATA", "C:\\L "}, {"APPDATA", "C:\\A"}, {"XDG_STATE_HOME", "/s"}}, "C:\\L"},
      {"then appdata over xdg state", {{"APPDATA", "C:\\A"}, {"XDG_STATE_HOME", "/s"}}, "C:\\A"},
      {"then xdg state", {{"XDG_STATE_HOME", "/s"}, {"XDG_CONFIG_HOME", "/c"}}, "/s"},
      {"then xdg config", {{"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}}, "/c"},
      {"then xdg cache", {{"XDG_CACHE_HOME", "/k"}, {"XDG_DATA_HOME", "/d"}}, "/k"},
      {"then xdg data", {{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, "/d"},
  };
  for (const auto& c : cases) {
    Env env(c.vars);
    auto got = StateBase("windows");
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(StateBase, WindowsFallsBackToTheSystemCacheFolder) {
  if (HostOS() == "windows") GTEST_SKIP() << "checked through LOCALAPPDATA above";
  Env env(Vars{{"HOME", "/h"}});
  auto got = StateBase("windows");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, HostOS() == "darwin" ? "/h/Library/Caches" : "/h/.cache");
}

TEST(HostOS, NamesThisSystem) {
#if defined(__linux__)
  EXPECT_EQ(HostOS(), "linux");
#elif defined(_WIN32)
  EXPECT_EQ(HostOS(), "windows");
#else
  EXPECT_FALSE(HostOS().empty());
#endif
}

}  // namespace
}  // namespace tarnwick::appdir
