#include "sys/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sys/service_test_util.h"

namespace {

using service_test::ReadFile;
using service_test::ScratchDir;
using service_test::WriteFile;

// A path to open, and the errno its open fails with (0: it opens).
struct BeneathCase {
  std::string path;
  bool beneath;
  int error;
};

// Opens every case with `open`, expecting it to open or to fail as named.
void ExpectOpens(const std::vector<BeneathCase>& cases,
                 const std::function<int(const BeneathCase&)>& open) {
  for (const BeneathCase& c : cases) {
    errno = 0;
    const int fd = open(c);
    if (c.error == 0) {
      EXPECT_GE(fd, 0) << c.path << ": " << strerror(errno);
    } else {
      EXPECT_EQ(fd, -1) << c.path;
      EXPECT_EQ(errno, c.error) << c.path << ": " << strerror(errno);
    }
    if (fd >= 0) close(fd);
  }
}

// The kernel's openat2 and the component walk must open and refuse alike.
class OpenWithoutLinksTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetOpenat2DisabledForTesting(GetParam()); }
  void TearDown() override { SetOpenat2DisabledForTesting(false); }
};

TEST_P(OpenWithoutLinksTest, OpensPlainPathsAndRefusesLinksAndEscapes) {
  ScratchDir root;
  ScratchDir outside;
  WriteFile(outside / "victim", "keep");
  ASSERT_EQ(mkdir((root / "sub").c_str(), 0755), 0);
  WriteFile(root / "sub/file", "old");
  ASSERT_EQ(symlink((outside / "victim").c_str(), (root / "link").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), (root / "door").c_str()), 0);
  ASSERT_EQ(symlink((root / "sub").c_str(), (root / "inner").c_str()), 0);
  const int dir = open(root.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);

  const std::vector<BeneathCase> cases = {
      {"sub/file", true, 0},
      {"./sub//file", true, 0},
      {"new", true, 0},
      {root / "sub/file", false, 0},
      {"link", true, ELOOP},
      {"door/victim", true, ELOOP},
      // A link is refused even when it leads inside.
      {"inner/file", true, ELOOP},
      {"sub/../sub/file", true, EXDEV},
      {"..", true, EXDEV},
      {root / "sub/file", true, EXDEV},
      {root / "link", false, ELOOP},
      {"missing/file", true, ENOENT},
  };
  ExpectOpens(cases, [dir](const BeneathCase& c) {
    return OpenWithoutLinks(dir, c.path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644, c.beneath);
  });
  // A folder opened as a path: a link as its last component is refused too.
  for (const char* path : {"door", "inner"}) {
    errno = 0;
    EXPECT_EQ(OpenWithoutLinks(dir, path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0, true), -1) << path;
    EXPECT_EQ(errno, ELOOP) << path;
  }
  close(dir);
  EXPECT_EQ(ReadFile(outside / "victim"), "keep");
  EXPECT_EQ(ReadFile(root / "sub/file"), "old");
}

// A result file is opened only as a regular file of one name, whichever way
// its path is resolved, and nothing in it is changed by the open.
TEST_P(OpenWithoutLinksTest, ResultFileIsARegularFileOfOneName) {
  ScratchDir root;
  ScratchDir outside;
  WriteFile(outside / "victim", "keep");
  WriteFile(root / "old", "earlier");
  ASSERT_EQ(link((outside / "victim").c_str(), (root / "hard").c_str()), 0);
  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((root / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink((outside / "victim").c_str(), (root / "link").c_str()), 0);
  const int dir = open(root.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const std::vector<BeneathCase> cases = {
      {"new", true, 0},
      {"old", true, 0},
      {root / "old", false, 0},
      {"hard", true, EMLINK},
      {root / "hard", false, EMLINK},
      {"fifo", true, ENXIO},
      {"/dev/null", false, ENXIO},
      {"/proc/self/comm", false, ELOOP},
      {"sub", true, EISDIR},
      {"link", true, ELOOP},
  };
  ExpectOpens(cases, [dir](const BeneathCase& c) {
    const int fd = OpenResultFileWithoutLinks(dir, c.path, c.beneath);
    // Blocking again, for the writer.
    EXPECT_TRUE(fd < 0 || (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0) << c.path;
    return fd;
  });
  close(dir);
  EXPECT_EQ(ReadFile(outside / "victim"), "keep");
  EXPECT_EQ(ReadFile(root / "old"), "earlier");
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, OpenWithoutLinksTest, ::testing::Bool());

}  // namespace
