#include "sys/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "sys/service_test_util.h"

namespace {

using service_test::ReadFile;
using service_test::ScratchDir;
using service_test::WriteFile;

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

  const struct {
    std::string path;
    bool beneath;
    int error;  // 0: opens
  } cases[] = {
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
  for (const auto& c : cases) {
    errno = 0;
    const int fd = OpenWithoutLinks(dir, c.path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644, c.beneath);
    if (c.error == 0) {
      EXPECT_GE(fd, 0) << c.path << ": " << strerror(errno);
    } else {
      EXPECT_EQ(fd, -1) << c.path;
      EXPECT_EQ(errno, c.error) << c.path << ": " << strerror(errno);
    }
    if (fd >= 0) close(fd);
  }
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

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, OpenWithoutLinksTest, ::testing::Bool());

}  // namespace
