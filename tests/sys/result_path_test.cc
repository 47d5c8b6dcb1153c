/*
 * Runs CheckResultPath over a table of given paths, checking the fault each gets and, where there
 * is none, the path it gives back; then checks the refusal texts ResultPathRefusal builds for a
 * NUL byte and for a path that is too long.
 */
#include "sys/result_path.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace {

// The check every road takes a result path through: what it refuses, and
// the path it gives for the others.
TEST(ResultPathTest, RefusesFoldersNulsAndLongPathsAndMakesRepeatedSlashesOne) {
  // Each case also keeps its NUL bytes, because a std::string built with an explicit length holds
  // them.
  const struct {
    std::string given;
    ResultPathFault fault;
    std::string path;
  } cases[] = {
      {"x.csv", ResultPathFault::kNone, "x.csv"},
      {"a//b///c.csv", ResultPathFault::kNone, "a/b/c.csv"},
      {"//r//x.csv", ResultPathFault::kNone, "/r/x.csv"},
      {".//./x.csv", ResultPathFault::kNone, "././x.csv"},
      {"-", ResultPathFault::kNone, "-"},
      {"...", ResultPathFault::kNone, "..."},
      {"", ResultPathFault::kEmpty, ""},
      {std::string("a\0b", 3), ResultPathFault::kNul, ""},
      {std::string(PATH_MAX, 'x'), ResultPathFault::kTooLong, ""},
      {std::string(PATH_MAX - 1, 'x'), ResultPathFault::kNone, std::string(PATH_MAX - 1, 'x')},
      {"plain.csv/", ResultPathFault::kFolder, ""},
      {"/", ResultPathFault::kFolder, ""},
      {".", ResultPathFault::kFolder, ""},
      {"a/..", ResultPathFault::kFolder, ""},
      {"a/.", ResultPathFault::kFolder, ""},
  };
  for (const auto& c : cases) {
    // The seed makes a kNone call that never wrote the path fail the comparison.
    std::string path = "unchanged";
    // Only the first 20 bytes go into a failure message, which keeps the PATH_MAX-long cases
    // readable.
    EXPECT_EQ(CheckResultPath(c.given, &path), c.fault) << c.given.substr(0, 20);
    if (c.fault == ResultPathFault::kNone) {
      EXPECT_EQ(path, c.path) << c.given.substr(0, 20);
    }
  }
  // Each NUL byte, the last one included, comes out as the two characters backslash and 0.
  EXPECT_EQ(ResultPathRefusal("--csv", std::string("a\0b\0", 4), ResultPathFault::kNul),
            "--csv holds a NUL byte: a\\0b\\0");
  EXPECT_EQ(ResultPathRefusal("f", std::string(PATH_MAX, 'x'), ResultPathFault::kTooLong),
            "f is longer than " + std::to_string(PATH_MAX - 1) + " bytes");
}

}  // namespace
