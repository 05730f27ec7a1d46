/*
 * Checks how width, console, escape and UTF-8 facts are worked out from the environment, from a
 * stream's chain of buffers and from a file descriptor. The stream tests follow forwarding buffers
 * down to descriptor 1, 2 or none. The fixture opens a pseudo-terminal and sets its column count,
 * so the same detection runs against a real console. The last test passes that descriptor to the
 * report formatter.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "analyze/term.hpp"
#include "analyze/textfmt.hpp"
#include "support/cli_runner.hpp"
#include "support/tempdir.hpp"

namespace tarnwick::analyze {
namespace {

using testing::ScopedEnv;

// Passes output on, as the run log's copying buffer does.
class Forward : public ForwardingBuf {
 public:
  explicit Forward(std::streambuf* to) : to_(to) {}
  std::streambuf* forwardsTo() const override { return to_; }

 private:
  // Borrowed, so the target must outlive this buffer; null is allowed and ends the chain.
  std::streambuf* to_;
};

struct Locale {
  const char* all;
  const char* ctype;
  const char* lang;
  bool utf8;
};

TEST(Term, LocaleDecidesUTF8) {
  const Locale cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8", true},
      {"C", nullptr, "en_US.UTF-8", false},  // the first one set decides alone
      {"  ", "fr_FR.UTF8", "C", true},        // blank counts as unset
      {"", "POSIX", "en_US.UTF-8", false},
      {" en_US.Utf-8 ", nullptr, nullptr, true},
      {"en_US.ISO-8859-1", nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    // All three variables are pinned in each row, so the locale of the machine running the tests
    // cannot leak in.
    ScopedEnv a("LC_ALL", c.all), b("LC_CTYPE", c.ctype), l("LANG", c.lang);
    EXPECT_EQ(localeUTF8(), c.utf8) << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " "
                                    << (c.lang ? c.lang : "-");
    std::ostringstream out;
    // A memory stream still reports vt, unlike the redirected file further down.
    termFacts f = detectWriter(writerFor(out));
    EXPECT_EQ(f.width, 80);
    EXPECT_FALSE(f.console);
    EXPECT_TRUE(f.vt);
    EXPECT_EQ(f.utf8, c.utf8);
  }
}

TEST(Term, AbsentHandleHasNoFacts) {
  ScopedEnv l("LC_ALL", "en_US.UTF-8");
  // An empty Writer reports no UTF-8 even though the locale asks for it.
  termFacts f = detectWriter(Writer{});
  EXPECT_EQ(f.width, 80);
  EXPECT_FALSE(f.console);
  EXPECT_FALSE(f.utf8);
  EXPECT_FALSE(f.vt);
}

TEST(Term, WriterForFindsStandardOutputThroughForwarders) {
  EXPECT_EQ(writerFor(std::cout).fd, 1);
  EXPECT_EQ(writerFor(std::cerr).fd, 2);
  Forward once(std::cout.rdbuf());
  Forward twice(&once);
  std::ostream tee(&twice);
  // Two hops lead to the buffer of std::cout, yet the Writer keeps the outermost stream, not
  // std::cout itself.
  Writer w = writerFor(tee);
  EXPECT_EQ(w.fd, 1);
  EXPECT_EQ(w.stream, &tee);

  std::ostringstream mem;
  Forward overMemory(mem.rdbuf());
  std::ostream memTee(&overMemory);
  EXPECT_EQ(writerFor(mem).fd, -1);
  EXPECT_EQ(writerFor(memTee).fd, -1);
  Forward toNothing(nullptr);
  std::ostream broken(&toNothing);
  EXPECT_EQ(writerFor(broken).fd, -1);
}

TEST(Term, RedirectedOutputIsNoConsole) {
  testing::TempDir dir;
  std::string path = dir.Write("out.txt", "");
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ScopedEnv l("LC_ALL", "en_US.UTF-8");
  termFacts f = detectFile(fd);
  EXPECT_EQ(f.width, 80);
  EXPECT_FALSE(f.console);
  EXPECT_FALSE(f.vt);
  EXPECT_TRUE(f.utf8);
  ::close(fd);
}

// A pseudo-terminal stands in for an interactive console.
class TermConsole : public ::testing::Test {
 protected:
  // The slave side can be opened only after grantpt and unlockpt. O_NOCTTY keeps the terminal from
  // becoming the controlling terminal of the test process.
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) GTEST_SKIP() << "no pseudo-terminals here";
    const char* name = ::ptsname(master_);
    ASSERT_NE(name, nullptr);
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  // GoogleTest calls this even after a skip or a failed assertion in SetUp, so either descriptor
  // may still be -1.
  void TearDown() override {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  void setColumns(unsigned short cols) {
    struct winsize ws {};
    ws.ws_col = cols;
    ws.ws_row = 24;
    ASSERT_EQ(::ioctl(slave_, TIOCSWINSZ, &ws), 0);
  }
  int master_ = -1, slave_ = -1;
};

TEST_F(TermConsole, ConsoleWidthAndEscapes) {
  ScopedEnv term("TERM", "xterm-256color");
  // Clearing the two stronger variables leaves the decision to LANG.
  ScopedEnv l("LC_ALL", nullptr), c("LC_CTYPE", nullptr), lang("LANG", "C.UTF-8");
  setColumns(132);
  termFacts f = detectFile(slave_);
  EXPECT_TRUE(f.console);
  EXPECT_EQ(f.width, 132);
  EXPECT_TRUE(f.vt);
  EXPECT_TRUE(f.utf8);

  setColumns(0);  // an unknown size reads as 80 columns
  EXPECT_EQ(detectFile(slave_).width, 80);

  // The console is unchanged; TERM alone turns the escapes off.
  ScopedEnv dumb("TERM", "dumb");
  EXPECT_FALSE(detectFile(slave_).vt);
}

TEST_F(TermConsole, ReportOnAConsoleIsColouredUnlessNoColor) {
  ScopedEnv term("TERM", "xterm");
  ScopedEnv l("LC_ALL", "en_US.UTF-8");
  setColumns(100);
  model::Document d;
  model::Finding f;
  f.ID = "tcp-0001";
  f.Module = "tcp";
  f.Type = "tcp-reset";
  f.Severity = "High";
  f.Verdict = "Reset";
  d.Findings = {f};
  d.SeverityCounts = std::map<std::string, int64_t>{{"High", 1}};
  // The descriptor alone is enough, because the formatter returns its text and does not need a
  // stream here.
  Writer w{nullptr, slave_};
  {
    ScopedEnv nc("NO_COLOR", nullptr);
    std::string out = FormatForTerminal(false, "", w, d);
    // The grouped list prints the severity in capitals, and the colour ends before the count.
    EXPECT_NE(out.find("\x1b[31mHIGH\x1b[0m ×1  Reset\n"), std::string::npos) << out;
  }
  ScopedEnv nc("NO_COLOR", "1");
  std::string out = FormatForTerminal(false, "", w, d);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_NE(out.find("HIGH ×1  Reset\n"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::analyze
