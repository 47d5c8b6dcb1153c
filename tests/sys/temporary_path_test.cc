/*
 * Tests for TemporaryPath, which makes a new file named prefix + "." + six characters and returns
 * its path as a malloc'ed string. The tests check where that file is placed: TMPDIR comes first,
 * then the directory argument, then /tmp. They also check that Touch and Create return null with
 * one error line each when the directory is improper, and that Create writes the exact bytes with
 * owner-only mode or leaves no file at all. Each test changes TMPDIR through ScopedTmpdir and
 * works in ScratchDir folders.
 */
#include "sys/temporary_path.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "sys/service_test_util.h"

namespace {

using service_test::CerrCapture;
using service_test::InChild;
using service_test::ReadFile;
using service_test::ScopedTmpdir;
using service_test::ScratchDir;

// Takes the malloc'ed path; true when it names a file of that directory
// whose name is prefix + "." + six characters.
::testing::AssertionResult IsTemporaryName(char* path, const std::string& dir,
                                           const std::string& prefix) {
  if (path == nullptr) return ::testing::AssertionFailure() << "no path";
  const std::string text(path);
  // The path is freed here, right after the null check, so every later return has already released
  // it.
  free(path);
  const std::string start = dir + "/" + prefix + ".";
  // Example: dir "/d" and prefix "p" give start "/d/p.", which has 5 characters, so the whole path
  // must have exactly 11.
  if (text.compare(0, start.size(), start) != 0 || text.size() != start.size() + 6) {
    return ::testing::AssertionFailure() << text << " is not " << start << "XXXXXX";
  }
  struct stat info;
  if (stat(text.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return ::testing::AssertionFailure() << text << " is no file";
  }
  return ::testing::AssertionSuccess();
}

TEST(TemporaryPathTest, ChoosesDirectoryFromTmpdirThenArgumentThenSlashTmp) {
  ScratchDir given;
  ScratchDir tmpdir;
  {
    ScopedTmpdir unset(nullptr);
    char* path = TemporaryPath("tvsim_tp_test", "").Touch();
    ASSERT_NE(path, nullptr);
    // The text is copied first because IsTemporaryName frees path, and the file must still be
    // removed afterwards.
    const std::string text(path);
    EXPECT_TRUE(IsTemporaryName(path, "/tmp", "tvsim_tp_test"));
    // /tmp is not a scratch folder, so this file would otherwise be left behind.
    remove(text.c_str());
    EXPECT_TRUE(IsTemporaryName(TemporaryPath("p", given.path()).Touch(), given.path(), "p"));
  }
  {
    // An empty TMPDIR counts as unset, so the argument is used.
    ScopedTmpdir empty("");
    EXPECT_TRUE(IsTemporaryName(TemporaryPath("p", given.path()).Touch(), given.path(), "p"));
  }
  {
    // TMPDIR wins even over a directory given explicitly.
    ScopedTmpdir set(tmpdir.path().c_str());
    EXPECT_TRUE(IsTemporaryName(TemporaryPath("p", given.path()).Touch(), tmpdir.path(), "p"));
    EXPECT_TRUE(IsTemporaryName(TemporaryPath().Touch(), tmpdir.path(), "tmp"));
  }
  {
    ScopedTmpdir unset(nullptr);
    // The trailing slash must not produce a doubled separator in the name.
    EXPECT_TRUE(IsTemporaryName(TemporaryPath("p", given.path() + "/").Touch(), given.path(), "p"));
  }
}

TEST(TemporaryPathTest, ImproperDirectoryFailsWithOneLine) {
  ScratchDir given;
  ScratchDir scratch;
  // A symbolic-link loop makes the directory test itself fail (not just find
  // nothing); that must be a refusal, not an exception.
  ASSERT_EQ(symlink((scratch / "b").c_str(), (scratch / "a").c_str()), 0);
  ASSERT_EQ(symlink((scratch / "a").c_str(), (scratch / "b").c_str()), 0);
  service_test::WriteFile(scratch / "file", "x");
  const struct {
    std::string tmpdir;
    std::string shown;
  } cases[] = {
      {scratch / "missing", "\"" + (scratch / "missing") + "\""},
      {scratch / "file", "\"" + (scratch / "file") + "\""},
      {scratch / "a", "\"" + (scratch / "a") + "\""},
      {scratch / "q\"&x", "\"" + (scratch / "q&\"&&x") + "\""},
  };
  for (const auto& c : cases) {
    ScopedTmpdir set(c.tmpdir.c_str());
    CerrCapture cerr;
    EXPECT_EQ(TemporaryPath("p", given.path()).Touch(), nullptr) << c.tmpdir;
    EXPECT_EQ(TemporaryPath("p", given.path()).Create("x", 1), nullptr) << c.tmpdir;
    // Two calls give two identical lines. The name is quoted, and a quote gets "&" put before it
    // while "&" is doubled, so q"&x is shown as q&"&&x.
    const std::string line = c.shown + " is not a proper directory\n";
    EXPECT_EQ(cerr.text(), line + line);
  }
  // An improper TMPDIR is refused outright; the call never falls back to the argument.
  EXPECT_TRUE(given.Names().empty());
}

TEST(TemporaryPathTest, CreateWritesExactBytesWithPrivateMode) {
  ScratchDir dir;
  ScopedTmpdir set(dir.path().c_str());
  // The embedded NUL checks that Create writes all 11 bytes rather than stopping at the NUL.
  const std::string bytes("model\0text\n", 11);
  char* first = TemporaryPath("m", "").Create(bytes.data(), bytes.size());
  char* second = TemporaryPath("m", "").Create(bytes.data(), bytes.size());
  char* empty = TemporaryPath("m", "").Create("", 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STRNE(first, second);
  EXPECT_EQ(ReadFile(first), bytes);
  EXPECT_EQ(ReadFile(empty), "");
  struct stat info;
  ASSERT_EQ(stat(first, &info), 0);
  // The 07777 mask keeps only the permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  free(first);
  free(second);
  free(empty);
  // Freeing the paths does not delete the files, so all three remain.
  EXPECT_EQ(dir.Names().size(), 3u);
}

TEST(TemporaryPathTest, FileThatCannotTakeEveryByteIsRemoved) {
  ScratchDir dir;
  ScopedTmpdir set(dir.path().c_str());
  // A file-size limit makes the first write store only part of the bytes and
  // the next one fail: the half-written file must not be handed out.
  const int result = InChild([] {
    // With SIGXFSZ ignored, going over the limit makes the write fail instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    // At 10 bytes, the limit is far below the 100 bytes written.
    rlimit limit{10, 10};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    const std::string bytes(100, 'x');
    char* path = TemporaryPath("m", "").Create(bytes.data(), bytes.size());
    if (path != nullptr) return 2;
    return 0;
  });
  // The child returns 1 when the limit could not be set and 2 when a path was handed out.
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
