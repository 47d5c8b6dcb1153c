#include "interfaces/multivariate_interface.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/message.h"
#include "fixtures/stream_capture.h"
#include "interfaces/euler_interface.h"
#include "interfaces/writer_test_util.h"

namespace tvsim {
namespace {

using writer_testing::Lines;
using writer_testing::ReadFile;

class MultivariateInterfaceTest : public writer_testing::ScratchDirTest {
 protected:
  // Runs the labelled model with Euler, h = 1/4, length 1 (5 states), through
  // `writer`, keeping y's value at every state.
  void Run(MultivariateInterface& writer, int cycle_ratio = 1) {
    writer_testing::LabelledModel model(cycle_ratio);
    EulerInterface euler;
    auto sim = fixtures::MakeDriver(&model, base::TimeDuration(1), base::TimeStep(1, 4));
    sim->RegisterInterface(&writer);
    sim->RegisterInterface(&euler);
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
    y_values_.clear();
    while (!sim->IsSimDone()) {
      y_values_.push_back(fixtures::ValueOf(*sim, model.y()));
      ASSERT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
    }
    fixtures::CerrCapture timer_report;
    sim->Finalize();
  }

  // y's value at each state, in the text form of the writer.
  std::string YText(size_t state) const { return writer_testing::NumberText(y_values_[state]); }

  std::vector<double> y_values_;
};

TEST_F(MultivariateInterfaceTest, WritesLabelledHeaderAndOneLinePerStep) {
  MultivariateInterface writer("out.csv", 1);
  Run(writer);
  const std::vector<std::string> lines = Lines(ReadFile("out.csv"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "time,x@a,y");
  EXPECT_EQ(lines[1], "0,1,2.5");
  // Euler is exact for x' = 1: x = 1 + t.
  EXPECT_EQ(lines[2], "0.25,1.25," + YText(1));
  EXPECT_EQ(lines[3], "0.5,1.5," + YText(2));
  EXPECT_EQ(lines[4], "0.75,1.75," + YText(3));
  EXPECT_EQ(lines[5], "1,2," + YText(4));
  EXPECT_EQ(ReadFile("out.csv").back(), '\n');
}

// Steps 0..4: the data lines fall on the first step and every granularity-th
// after it, and the last step is written even off the cycle, so the results
// reach the end of the run.
TEST_F(MultivariateInterfaceTest, GranularityPicksTheStepsAndKeepsTheLast) {
  const struct {
    int granularity;
    std::vector<size_t> steps;
  } cases[] = {{2, {0, 2, 4}}, {3, {0, 3, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.granularity);
    MultivariateInterface writer("out.csv", c.granularity);
    Run(writer);
    std::vector<std::string> expected = {"time,x@a,y"};
    for (size_t step : c.steps) {
      // x' = 1 from x = 1 with h = 1/4.
      const double t = 0.25 * step;
      expected.push_back(writer_testing::NumberText(t) + "," + writer_testing::NumberText(1 + t) +
                         "," + YText(step));
    }
    EXPECT_EQ(Lines(ReadFile("out.csv")), expected);
  }
}

TEST_F(MultivariateInterfaceTest, CycleRatioMultipliesTheGranularity) {
  MultivariateInterface writer("out.csv", 2);
  Run(writer, /*cycle_ratio=*/2);
  const std::vector<std::string> lines = Lines(ReadFile("out.csv"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "0,1,2.5");
  EXPECT_EQ(lines[2], "1,2," + YText(4));
}

TEST_F(MultivariateInterfaceTest, NameFilterSelectsByFullName) {
  MultivariateInterface writer("out.csv", 1);
  writer.enabled = true;
  // Full names carry the space, not the label: "x@a" or "x" select nothing.
  writer.names = {"x@a", "x", "6a1b2c3d-0000-4000-8000-00000000000a:y"};
  Run(writer);
  const std::vector<std::string> lines = Lines(ReadFile("out.csv"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "time,y");
  EXPECT_EQ(lines[1], "0,2.5");
}

TEST_F(MultivariateInterfaceTest, EnabledFilterWithoutNamesWritesTimeAlone) {
  MultivariateInterface writer("out.csv", 1);
  writer.enabled = true;
  Run(writer);
  EXPECT_EQ(ReadFile("out.csv"), "time\n0\n0.25\n0.5\n0.75\n1\n");
}

TEST_F(MultivariateInterfaceTest, FileNameCarriesThePaddedRankOnSeveralProcesses) {
  struct Case {
    int world_size;
    int rank;
    const char* file;
  };
  const Case cases[] = {
      {1, 0, "out.csv"},     {2, 0, "out.csv.0"},    {2, 1, "out.csv.1"},     {10, 9, "out.csv.9"},
      {12, 0, "out.csv.00"}, {12, 11, "out.csv.11"}, {101, 7, "out.csv.007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MultivariateInterface writer("out.csv", 1);
    InterfaceInitOptions options(SimInitOptions(), c.world_size, 0, c.rank);
    std::set<ObjSetRequest> requests;
    base::Message message;
    ASSERT_TRUE(writer.Initialize(options, requests, &message)) << message.GetError();
    EXPECT_EQ(writer.file_path(), c.file);
    EXPECT_TRUE(std::filesystem::exists(c.file));
    EXPECT_EQ(options.timer_name(), "Multivariate");
    EXPECT_EQ(requests, std::set<ObjSetRequest>{kOutputRequest});
    writer.Finalize();
    std::filesystem::remove(c.file);
  }
}

}  // namespace
}  // namespace tvsim
