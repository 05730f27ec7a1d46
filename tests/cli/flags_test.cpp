/*
 * Exercises FlagSet parsing, its error text and its help listing entirely in memory. The fixture
 * registers five options and keeps the pointers that registration returns; a test then parses a
 * list of arguments and reads the outcome through those pointers, Args() and Given(). Options have
 * to be registered before Parse runs, which is why the error cases register theirs again on a new
 * set.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/flags.hpp"

namespace tarnwick::cli {
namespace {

struct Parsed {
  FlagSet::Status status;
  std::string err;
};

class FlagSetTest : public ::testing::Test {
 protected:
  // Must stay the first member: the initializers below call it, and members are initialized in
  // declaration order.
  FlagSet fs{"analyze"};
  std::string* modules = fs.String("modules", "", "comma-separated module ids");
  std::string* failOn = fs.String("fail-on", "low", "lowest severity that sets exit code 1");
  bool* verbose = fs.Bool("verbose", false, "print every finding");
  int64_t* max = fs.Int("max-findings", 200, "cap on findings in the output");
  util::Duration* window = fs.Duration("window", std::chrono::seconds(2), "match window");

  Parsed parse(std::vector<std::string> args) {
    std::ostringstream err;
    auto s = fs.Parse(args, err);
    return {s, err.str()};
  }
};

TEST_F(FlagSetTest, FormsOfOptions) {
  auto p = parse({"-modules", "tcp,udp", "--fail-on=high", "--verbose", "-max-findings=5", "--window", "1m30s", "a",
                  "--json"});
  ASSERT_EQ(p.status, FlagSet::Status::Ok) << p.err;
  EXPECT_EQ(*modules, "tcp,udp");
  EXPECT_EQ(*failOn, "high");
  EXPECT_TRUE(*verbose);
  EXPECT_EQ(*max, 5);
  EXPECT_EQ(*window, std::chrono::seconds(90));
  // "--json" looks like an option, but it follows the operand "a", so it is left unparsed among
  // the arguments.
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"a", "--json"})) << "parsing stops at the first non-option";
  EXPECT_TRUE(fs.Given("modules"));
  EXPECT_FALSE(fs.Given("skip"));
}

TEST_F(FlagSetTest, ANegativeNumberIsAValueNotAnOption) {
  // A dash followed by a digit passes as the value of the option before it, whereas "--modules
  // --verbose" in the error cases counts as a lacking argument.
  auto p = parse({"--max-findings", "-5", "--modules", "-1", "a"});
  ASSERT_EQ(p.status, FlagSet::Status::Ok) << p.err;
  EXPECT_EQ(*max, -5);
  EXPECT_EQ(*modules, "-1");
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"a"}));
}

TEST_F(FlagSetTest, DefaultsAndDoubleDash) {
  // The "--" ends option parsing and is itself dropped, so "-x" arrives as a plain argument.
  auto p = parse({"--verbose=false", "--", "-x"});
  ASSERT_EQ(p.status, FlagSet::Status::Ok);
  EXPECT_FALSE(*verbose);
  EXPECT_EQ(*failOn, "low");
  EXPECT_EQ(*max, 200);
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"-x"}));
  EXPECT_FALSE(fs.Given("fail-on"));
}

TEST_F(FlagSetTest, ErrorsPrintOneLineAndTheListing) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  } cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--modules"}, "flag needs an argument: -modules"},
      {{"--modules", "--verbose", "a.pcap"}, "flag needs an argument: -modules"},
      {{"--max-findings", "ten"}, "invalid value \"ten\" for flag -max-findings: parse error"},
      {{"--verbose=maybe"}, "invalid boolean value \"maybe\" for flag -verbose: parse error"},
      {{"--window=soon"}, "invalid value \"soon\" for flag -window: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& c : cases) {
    // A new set per case keeps values parsed in one case out of the next.
    FlagSet f{"analyze"};
    f.String("modules", "", "comma-separated module ids");
    f.Bool("verbose", false, "v");
    f.Int("max-findings", 200, "cap");
    f.Duration("window", std::chrono::seconds(2), "w");
    std::ostringstream err;
    EXPECT_EQ(f.Parse(c.args, err), FlagSet::Status::Error);
    std::string e = err.str();
    EXPECT_EQ(e.substr(0, e.find('\n')), c.firstLine);
    EXPECT_NE(e.find("Usage of analyze:\n"), std::string::npos);
  }
}

TEST_F(FlagSetTest, HelpPrintsTheListingWithDefaults) {
  auto p = parse({"-h"});
  EXPECT_EQ(p.status, FlagSet::Status::Help);
  // Options are listed by name, not in order of registration. An empty string or a false default
  // is left out, so -modules and -verbose show none.
  EXPECT_EQ(p.err,
            "Usage of analyze:\n"
            "  -fail-on string\n    \tlowest severity that sets exit code 1 (default \"low\")\n"
            "  -max-findings int\n    \tcap on findings in the output (default 200)\n"
            "  -modules string\n    \tcomma-separated module ids\n"
            "  -verbose\n    \tprint every finding\n"
            "  -window duration\n    \tmatch window (default 2s)\n");
  EXPECT_EQ(parse({"--help"}).status, FlagSet::Status::Help);
}

}  // namespace
}  // namespace tarnwick::cli
