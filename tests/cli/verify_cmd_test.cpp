/*
 * Runs the verify command on small report files and checks exit code and output word for word.
 * Reports come from the real HTML writer and are then left alone, altered or given a portal
 * comment. Exit 0 means intact, 1 a check that did not pass, and 2 wrong usage or an unreadable
 * file.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/user_state.hpp"
#include "report/html.hpp"
#include "report/verify.hpp"
#include "support/cli_runner.hpp"
#include "support/tempdir.hpp"

namespace tarnwick::cli {
namespace {

using testing::RunCLI;

class VerifyCmd : public UserStateTest {
 protected:
  std::string page() {
    model::Document d;
    d.Summary.Packets = 3;
    return report::HTML(d);
  }
  testing::TempDir files_;
};

TEST_F(VerifyCmd, IntactReportPassesWithTwoLines) {
  auto r = RunCLI({"verify", files_.Write("r.html", page())});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "Integrity check: unchanged since generated (not proof of origin)\nNo portal signature is present.\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(VerifyCmd, ChangedReportFails) {
  std::string text = page();
  // The replacement has the same length, so only the content differs. If the word were ever
  // missing from the page, replace would throw instead of testing an unchanged report.
  text.replace(text.find("Packets"), 7, "Pockets");
  auto r = RunCLI({"verify", files_.Write("r.html", text)});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Integrity check: the report has changed since it was generated\n");
}

TEST_F(VerifyCmd, FileWithoutMarkersFails) {
  auto r = RunCLI({"verify", files_.Write("plain.html", "<html><body>hello</body></html>\n")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "No portal signature is present.\n");
}

TEST_F(VerifyCmd, PortalCommentWithoutAConfiguredKey) {
  if (!report::portalVerifyKey().empty()) GTEST_SKIP() << "this build has a portal verify key";
  // The comment is appended to an otherwise intact page, yet the run fails because nothing can
  // check it.
  std::string text = page() + "<!--tarnwick-portal:" + std::string(128, 'a') + "-->\n";
  auto r = RunCLI({"verify", files_.Write("r.html", text)});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "No portal verify key is configured.\n");
}

TEST_F(VerifyCmd, UsageAndReadErrors) {
  // Too few and too many arguments get the same answer.
  for (std::vector<std::string> args : {std::vector<std::string>{"verify"}, {"verify", "a.html", "b.html"}}) {
    auto r = RunCLI(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: verify [REPORT.html]\n");
  }
  std::string missing = files_.Path("missing.html");
  auto r = RunCLI({"verify", missing});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(missing + ": ")) << r.err;
}

}  // namespace
}  // namespace tarnwick::cli
