/*
 * Checks reading from memory and from files, and the replacement of whole files by
 * WriteFileAtomic. Reads draw on a stream until it gives 0 bytes, and failed file operations carry
 * the bare system error text. The write cases run in temporary folders and look at content, mode
 * and link type afterwards, since a write may replace a file, create one or go through a symbolic
 * link. The umask cases change state shared by the whole process, so their order matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "support/tempdir.hpp"
#include "util/io.hpp"

namespace tarnwick::util {
namespace {

TEST(IO, MemoryStreamAndReadAllLimit) {
  std::string data(200000, '\0');
  // The pattern contains zero bytes, so a reader that stopped at one would come up short.
  for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7);
  auto s = MemoryStream(data);
  uint8_t small[3];
  auto n = s->Read(small);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  auto rest = ReadAll(*s);
  ASSERT_TRUE(rest);
  // ReadAll starts where the earlier Read stopped, so the three bytes already taken have to be put
  // back in front.
  EXPECT_EQ(data.substr(0, 3) + *rest, data);
  // At the end a read succeeds with 0 bytes; it is not an error.
  EXPECT_EQ(s->Read(small).value(), 0u);

  // The limit is inclusive: 200000 bytes pass a limit of 200000 and fail one of 199999.
  EXPECT_EQ(ReadAll(*MemoryStream(data), data.size()).value(), data);
  auto over = ReadAll(*MemoryStream(data), data.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "too large");
}

TEST(IO, FilesReadBackAndMissingOnesGiveTheSystemText) {
  testing::TempDir dir;
  // The explicit length 3 keeps the zero byte and the 'y' after it, which a plain C string would
  // lose.
  std::string path = dir.Write("a.bin", std::string("x\0y", 3));
  EXPECT_EQ(ReadFile(path).value(), std::string("x\0y", 3));

  auto missing = ReadFile(dir.Path("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, std::strerror(ENOENT));
  auto open = OpenFileStream(dir.Path("nope"));
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message, std::strerror(ENOENT));
  EXPECT_FALSE(ReadFile(dir.path()));  // a folder is not a file
}

// Flushed to the disk or not, a write replaces the whole file.
TEST(IO, WriteFileAtomicReplacesWholeFilesOnly) {
  for (Sync sync : {Sync::Durable, Sync::BestEffort}) {
    testing::TempDir dir;
    std::string path = dir.Path("state.json");
    ASSERT_TRUE(WriteFileAtomic(path, "first", 0600, sync));
    // The file exists by now, so the 0640 asked for here is ignored and the 0600 of the first
    // write stays.
    ASSERT_TRUE(WriteFileAtomic(path, "second version", 0640, sync));
    EXPECT_EQ(ReadFile(path).value(), "second version");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file keeps its mode";

    // No temporary file stays behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);

    // The parent folder is not created on demand; its absence is reported as ENOENT.
    auto bad = WriteFileAtomic(dir.Path("missing/x.json"), "data", 0644, sync);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, std::strerror(ENOENT));
  }
}

TEST(IO, WriteFileAtomicHonoursTheUmaskAndWritesThroughLinks) {
  testing::TempDir dir;
  // stat follows links, so for a link this gives the mode of its target. 0 stands for a failed
  // stat.
  auto modeOf = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
  };
  // The umask belongs to the whole process, so the old value is kept for the last line to put
  // back.
  mode_t old = ::umask(077);
  EXPECT_EQ(ProcessUmask(), 077u);
  const std::string report = dir.Path("report.html");
  ASSERT_TRUE(WriteFileAtomic(report, "one", 0644));
  // 0644 with the bits of 077 taken away is 0600; under 022 below, 0644 loses nothing.
  EXPECT_EQ(modeOf(report), 0600u);
  ::umask(022);
  ASSERT_TRUE(WriteFileAtomic(dir.Path("other.html"), "x", 0644));
  EXPECT_EQ(modeOf(dir.Path("other.html")), 0644u);
  // A mode the user chose survives a rewrite.
  ::chmod(report.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(report, "two", 0644));
  // A fresh file would get 0644 here, so 0640 can only come from the file being replaced.
  EXPECT_EQ(modeOf(report), 0640u);
  EXPECT_EQ(ReadFile(report).value(), "two");

  // A link keeps pointing at its target, which gets the new content.
  std::filesystem::create_directory(dir.Path("dotfiles"));
  const std::string target = dir.Path("dotfiles/config.json");
  ASSERT_TRUE(WriteFileAtomic(target, "{}", 0600));
  const std::string link = dir.Path("config.json");
  // The link text is relative and resolves against the folder of the link, not the working
  // directory, so the write has to do the same.
  ASSERT_EQ(::symlink("dotfiles/config.json", link.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(link, "{\"a\":1}", 0644));
  struct stat st{};
  // lstat looks at the link itself; stat would follow it and could not show whether it had been
  // replaced by a file.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(target).value(), "{\"a\":1}");
  EXPECT_EQ(modeOf(target), 0600u);
  // A link to a file not there yet creates the target.
  const std::string dangling = dir.Path("new.json");
  ASSERT_EQ(::symlink("dotfiles/new.json", dangling.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(dangling, "n", 0644));
  EXPECT_EQ(ReadFile(dir.Path("dotfiles/new.json")).value(), "n");
  EXPECT_EQ(::lstat(dangling.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Somebody else's link, as planted in a shared folder, is replaced and
  // its target left alone.  Handing a link to another user takes root.
  if (::geteuid() == 0) {
    const std::string planted = dir.Path("planted.html");
    ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
    // lchown changes the owner of the link and leaves its target's owner alone, so only the link
    // looks foreign.
    ASSERT_EQ(::lchown(planted.c_str(), 4242, 4242), 0);
    ASSERT_TRUE(WriteFileAtomic(planted, "report", 0644));
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The target still holds the text written through the user's own link earlier.
    EXPECT_EQ(ReadFile(target).value(), "{\"a\":1}");
    EXPECT_EQ(ReadFile(planted).value(), "report");
  }
  ::umask(old);
}

}  // namespace
}  // namespace tarnwick::util
