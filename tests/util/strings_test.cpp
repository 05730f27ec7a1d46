/*
 * Pins the quoting of strings and the small text helpers with literal inputs and results,
 * including empty fields, unequal lengths and characters that are not hex digits.
 */
#include <gtest/gtest.h>

#include "util/strings.hpp"

namespace tarnwick::util {
namespace {

// A byte that is not valid UTF-8 becomes a \x escape, while the valid two-byte é passes through
// unchanged.
TEST(Quote, GoStyleEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r", R"("\n\t\r")"},
      {std::string("\x00\x7f", 2), R"("\x00\x7f")"},
      {"\xFF", R"("\xff")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
}

TEST(Strings, Helpers) {
  EXPECT_EQ(TrimSpace(" \t a b \n"), "a b");
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Join({"a", "b"}, "/"), "a/b");
  EXPECT_TRUE(EqualFold("FaLsE", "false"));
  EXPECT_FALSE(EqualFold("false", "fals"));
  EXPECT_EQ(Lower("ABC"), "abc");
  EXPECT_EQ(HexDigit('0'), 0);
  EXPECT_EQ(HexDigit('a'), 10);
  EXPECT_EQ(HexDigit('F'), 15);
  // In ASCII 'g' follows 'f' and ':' follows '9', so these catch a range check that is one too
  // wide.
  EXPECT_EQ(HexDigit('g'), -1);
  EXPECT_EQ(HexDigit(':'), -1);
}

}  // namespace
}  // namespace tarnwick::util
