// Errors in a model file or in writing results, as the simulator program
// reports them: each names the file, the line the reader was at and what it
// was reading, or why a file could not be opened.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tools/writers_simulator.h"

namespace tvsim {
namespace {

using writers_tools::TvmlModel;
using writers_tools::TvmlState;

// The line of `text` on which `piece` first occurs (counted from 1).
int LineOf(const std::string& text, const std::string& piece) {
  const size_t at = text.find(piece);
  EXPECT_NE(at, std::string::npos) << piece;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

using WritersErrorsTest = writers_tools::SimulatorTest;

TEST_F(WritersErrorsTest, ModelErrorsNameFileLineAndPlace) {
  const std::string good =
      TvmlModel(TvmlState(1, "x", "<cn>1</cn>", "0") + TvmlState(2, "y", "<ci>x</ci>", "1"));
  struct Case {
    const char* what;
    std::string model;
    std::string mark;  // the text whose line the error names
    std::string error;
  };
  const std::string y_ode = "<ci>y</ci></apply><ci>x</ci></apply>";
  const Case cases[] = {
      {"unknown MathML element",
       Replace(good,
               "<apply><eq/><apply><diff/><bvar><ci>time</ci>"
               "</bvar><ci>y",
               "<apply><eqq/><apply><diff/><bvar><ci>time</ci>"
               "</bvar><ci>y"),
       "<eqq/>",
       "unknown MathML element <eqq> (in module \"m\", physical quantity 2 \"y\", "
       "implementation, definition of type ode)"},
      {"unknown quantity type",
       Replace(good, "physical-quantity-id=\"2\" type=\"state\"",
               "physical-quantity-id=\"2\" type=\"stat\""),
       // The model's reader finds it: the settings are read from the header
       // alone.
       "type=\"stat\"", "unknown type of <physical-quantity>: stat"},
      {"misplaced element in a piece",
       Replace(good, y_ode,
               "<ci>y</ci></apply><piecewise><piece><cn>1</cn><true/><cn>2</cn></piece>"
               "</piecewise></apply>"),
       "</piece>",
       "3 or more elements in <piece> (in module \"m\", physical quantity 2 \"y\", "
       "implementation, definition of type ode)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("m.tvml", c.model);
    const writers_tools::Result run = Run("--model m.tvml --csv out.csv");
    EXPECT_EQ(run.status, 1);
    const std::string where = "m.tvml:" + std::to_string(LineOf(c.model, c.mark)) + ": ";
    EXPECT_NE(run.err.find(where + c.error), std::string::npos) << run.err;
  }
}

// A model the reader takes but the checks after it refuse still names the
// file.
TEST_F(WritersErrorsTest, ModelRefusedAfterReadingNamesTheFile) {
  const std::string model = TvmlModel(
      "<physical-quantity physical-quantity-id=\"1\" type=\"state\"><name>x</name>"
      "</physical-quantity>\n");
  Write("m.tvml", model);
  const writers_tools::Result run = Run("--model m.tvml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("tvsim_simulator: m.tvml: missing implementation"), std::string::npos)
      << run.err;
}

TEST_F(WritersErrorsTest, UnreadableModelSaysWhy) {
  std::filesystem::create_directory(Path("dir.tvml"));
  const writers_tools::Result run = Run("--model dir.tvml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("could not open model file: dir.tvml: Is a directory"), std::string::npos)
      << run.err;
}

TEST_F(WritersErrorsTest, ModelWithoutReadPermissionSaysWhy) {
  // The superuser reads the file whatever its permissions.
  if (::geteuid() == 0) GTEST_SKIP() << "run as root: permissions are not enforced";
  Write("secret.tvml", TvmlModel(TvmlState(1, "x", "<cn>1</cn>", "0")));
  std::filesystem::permissions(Path("secret.tvml"), std::filesystem::perms::none);
  const writers_tools::Result run = Run("--model secret.tvml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("could not open model file: secret.tvml: Permission denied"),
            std::string::npos)
      << run.err;
}

// The graph file's open error has the form of every other writer's.
TEST_F(WritersErrorsTest, DotFileErrorsTakeTheWritersForm) {
  Write("m.tvml", TvmlModel(TvmlState(1, "x", "<cn>1</cn>", "0")));
  std::filesystem::create_directory(Path("export_sim_0.dot"));
  const writers_tools::Result run = Run("--model m.tvml --dot");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("could not open file: export_sim_0.dot; Is a directory"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace tvsim
