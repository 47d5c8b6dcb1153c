// The simulator program on a Level 3 Version 2 model whose rules, rate rule
// and event trigger use max, min, quotient, rem and implies: its CSV rows
// against the values worked out by hand in the fixture's results file.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/writer_test_util.h"
#include "sbml/sbml_test_models.h"
#include "tools/build_tools.h"

namespace tvsim {
namespace {

using writer_testing::Lines;
using writer_testing::ReadFile;

class L3v2MathRunTest : public writer_testing::ScratchDirTest {};

TEST_F(L3v2MathRunTest, RungeKuttaRowsMatchTheExpectedValues) {
  const std::filesystem::path simulator = build_tools::SimulatorPath();
  const std::filesystem::path dir = std::filesystem::path(TVSIM_SOURCE_DIR) / "tests/fixtures/sbml";
  const std::string command = simulator.string() + " --model " + (dir / "l3v2_math.xml").string() +
                              " --length 5 --step 0.1 --granularity 10 --integrator runge-kutta" +
                              " --csv " + Path("out.csv") + " >/dev/null 2>" + Path("err.txt");
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << ReadFile(Path("err.txt"));

  const std::vector<std::string> expected =
      Lines(ReadFile((dir / "l3v2_math-results.csv").string()));
  const std::vector<std::string> got = Lines(ReadFile(Path("out.csv")));
  ASSERT_EQ(got.size(), expected.size()) << ReadFile(Path("out.csv"));
  // The columns of the results file, found in the program's header by their
  // SBML names.
  const std::vector<std::string> names = sbml_test::CsvFields(expected[0]);
  const std::vector<std::string> header = sbml_test::CsvFields(got[0]);
  std::vector<size_t> column(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string wanted = i == 0 ? names[i] : "/sbml:" + names[i];
    column[i] = std::find(header.begin(), header.end(), wanted) - header.begin();
    ASSERT_LT(column[i], header.size()) << wanted << " in " << got[0];
  }
  for (size_t r = 1; r < expected.size(); ++r) {
    const std::vector<std::string> want = sbml_test::CsvFields(expected[r]);
    const std::vector<std::string> row = sbml_test::CsvFields(got[r]);
    ASSERT_EQ(row.size(), header.size()) << got[r];
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_NEAR(std::stod(row[column[i]]), std::stod(want[i]), 1e-9)
          << names[i] << " at " << want[0];
    }
  }
}

}  // namespace
}  // namespace tvsim
