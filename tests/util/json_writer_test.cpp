/*
 * Drives one scripted document through an indenting and a compact writer, then checks string
 * quoting and number formatting separately through tables of input and expected text. The
 * comparisons are exact, so a change in spacing, escape choice or digit count fails here.
 */
#include <gtest/gtest.h>

#include "util/json_writer.hpp"

namespace tarnwick::util {
namespace {

TEST(JSONWriter, IndentedAndCompactShapes) {
  // Both writers get the same calls, so the two expected texts may differ in whitespace alone.
  // Empty containers stay on one line even when indenting.
  auto build = [](JSONWriter& w) {
    w.BeginObject();
    w.Field("a", 1).Key("b").BeginArray().Int(1).String("x").EndArray();
    w.Key("empty_list").BeginArray().EndArray();
    w.Key("empty_map").BeginObject().EndObject();
    w.Key("n").Null().Field("t", true).Field("f", 0.25);
    w.EndObject();
  };
  JSONWriter ind(true), cmp(false);
  build(ind);
  build(cmp);
  EXPECT_EQ(ind.str(),
            "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    \"x\"\n  ],\n  \"empty_list\": [],\n  \"empty_map\": {},\n"
            "  \"n\": null,\n  \"t\": true,\n  \"f\": 0.25\n}");
  EXPECT_EQ(cmp.str(), R"({"a":1,"b":[1,"x"],"empty_list":[],"empty_map":{},"n":null,"t":true,"f":0.25})");
}

// Malformed UTF-8 costs one U+FFFD per byte: the encoded surrogate ED A0 80 gives three. The NUL
// case passes its length because a plain literal would end at the NUL.
TEST(JSONWriter, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"tab\tnl\ncr\r\\", R"("tab\tnl\ncr\r\\")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bad\xFF\xC3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(JSONQuote(c.in), c.want);
}

// Small and large values switch to an exponent: 0.000001 stays decimal but 1e-7 does not. The sum
// 0.1 + 0.2 needs 17 digits to read back as the same double.
TEST(JSONWriter, FloatForms) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {150, "150"},     {0.25, "0.25"}, {1e-7, "1e-07"},   {-2.5, "-2.5"},     {1e21, "1e+21"},
      {123456789012, "123456789012"},   {0.1 + 0.2, "0.30000000000000004"}, {0.000001, "0.000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(JSONFloat(c.v), c.want) << c.v;
}

}  // namespace
}  // namespace tarnwick::util
