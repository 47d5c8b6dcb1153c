/*
 * Checks the text writers, OutputInterface and PrintInterface, by running the fixture model under
 * Euler and comparing the files they write against values captured by a RecordingOutput registered
 * beside them. Run registers the writer, then the recorder, then the integrator. It initializes
 * the driver, notes x's local id and the names in the output request's evaluation plan, runs to
 * the end and finalizes. The tests cover format directives, selection by full name or substring,
 * file naming by rank, an object missing from the set, and a writer destroyed without Finalize.
 */
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/message.h"
#include "data_objs/eval_plan.h"
#include "fixtures/stream_capture.h"
#include "interfaces/euler_interface.h"
#include "interfaces/output_interface.h"
#include "interfaces/print_interface.h"
#include "interfaces/writer_test_util.h"

namespace tvsim {
namespace {

using fixtures::FixtureModel;
using writer_testing::Lines;
using writer_testing::NumberText;
using writer_testing::ReadFile;

// Module part of the fixture's full names; the expected %F and %M text is built from it.
const char kModule[] = "0f8e4c2a-5b1d-4e6f-9a3c-7d2b1e0f4a58";

// Euler runs of the fixture model, h = 1/2, length 1: states at 0, 0.5, 1,
// where x = 1, 0.75, 0.5625.
class TextOutputTest : public writer_testing::ScratchDirTest {
 protected:
  void Run(SimInterface* writer) {
    auto sim = fixtures::MakeDriver(&fixture_, base::TimeDuration(1), base::TimeStep(1, 2));
    sim->RegisterOutputInterface(writer);
    sim->RegisterOutputInterface(&recorder_);
    sim->RegisterInterface(&euler_);
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
    // Read after Initialize so that the %m case can put x's local id in place of "<lid>".
    x_lid_ = sim->obj_set().c_ptr(FixtureModel::kX)->lid();
    plan_names_.clear();
    for (const DataObj* o : sim->obj_set().GetEvalPlan(kOutputRequest)->GetOrder()) {
      plan_names_.push_back(o->object_name(sim->obj_set()));
    }
    ASSERT_TRUE(fixtures::RunToEnd(*sim, &message)) << message.GetError();
    // Holds the timer report that Finalize prints to standard error, keeping it out of the test
    // log.
    fixtures::CerrCapture timer_report;
    sim->Finalize();
  }

  FixtureModel fixture_;
  EulerInterface euler_;
  fixtures::RecordingOutput recorder_{{FixtureModel::kF, FixtureModel::kX, FixtureModel::kD}};
  int x_lid_ = -1;
  // Own names of the writers' request in plan order.
  std::vector<std::string> plan_names_;
};

TEST_F(TextOutputTest, FormatDirectivesForOneObject) {
  struct Case {
    std::string format;
    int granularity;
    std::string expected;  // "<lid>" stands for x's local id
  };
  const std::string x_full = std::string(kModule) + ":x";
  // Each case gives three lines for times 0, 0.5 and 1, except the one with granularity 2, which
  // writes only every second step: times 0 and 1.
  const Case cases[] = {
      {"%T %N %V", 1, "0 x 1\n0.5 x 0.75\n1 x 0.5625\n"},
      {"%N%", 1, "x\nx\nx\n"},
      {"100%% %N", 1, "100 x\n100 x\n100 x\n"},
      {"%m", 1, "<lid>\n<lid>\n<lid>\n"},
      {"%F|%M", 1,
       x_full + "|" + kModule + "\n" + x_full + "|" + kModule + "\n" + x_full + "|" + kModule +
           "\n"},
      {"", 1, "\n\n\n"},
      {"%f%n%t%v%q", 1, "\n\n\n"},
      {"[%T]", 2, "[0]\n[1]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("format \"" + c.format + "\"");
    OutputInterface writer(c.format, "out.txt", c.granularity);
    // With the filter on, only objects named in names are written; the test with no names shows
    // that an empty list writes nothing.
    writer.enabled = true;
    writer.names = {x_full};
    Run(&writer);
    std::string expected = c.expected;
    // Replaces every placeholder; 5 is the length of "<lid>".
    for (size_t at; (at = expected.find("<lid>")) != std::string::npos;) {
      expected.replace(at, 5, std::to_string(x_lid_));
    }
    EXPECT_EQ(ReadFile("out.txt"), expected);
  }
}

TEST_F(TextOutputTest, OutputWritesEveryObjectInPlanOrderEachStep) {
  OutputInterface writer("%N %V", "out.txt", 1);
  Run(&writer);
  const std::vector<std::string> lines = Lines(ReadFile("out.txt"));
  ASSERT_EQ(plan_names_.size(), 3u);
  ASSERT_EQ(lines.size(), 9u);
  const std::vector<std::string> watched = {"f", "x", "d"};
  for (size_t step = 0; step < 3; ++step) {
    for (size_t i = 0; i < 3; ++i) {
      const std::string& name = plan_names_[i];
      // The plan order need not match the recorder's column order of f, x and d, so each name is
      // mapped to its recorder column.
      const size_t w = std::find(watched.begin(), watched.end(), name) - watched.begin();
      ASSERT_LT(w, 3u) << name;
      EXPECT_EQ(lines[3 * step + i], name + " " + NumberText(recorder_.at(step, w)));
    }
  }
}

TEST_F(TextOutputTest, OutputWithEnabledFilterAndNoNamesLeavesTheFileEmpty) {
  OutputInterface writer("%T %N %V", "out.txt", 1);
  writer.enabled = true;
  Run(&writer);
  EXPECT_EQ(ReadFile("out.txt"), "");
}

TEST_F(TextOutputTest, PrintSelectsBySubstringAndWritesGlobalIds) {
  // ":x" and ":f" end the full names of x and f only; the module uuid holds
  // letters such as 'f', so the pattern "f" alone would take every object.
  PrintInterface writer("%m %N %V", {":x", ":f"}, 1);
  Run(&writer);
  // The rank is 0 here, so the file is result_0.dat.
  EXPECT_EQ(writer.file_path(), "result_0.dat");
  EXPECT_EQ(writer.selected(), (std::set<GSimID>{FixtureModel::kF, FixtureModel::kX}));
  std::string expected;
  for (size_t step = 0; step < 3; ++step) {
    expected += "2 f " + NumberText(recorder_.at(step, 0)) + "\n";
    expected += "3 x " + NumberText(recorder_.at(step, 1)) + "\n";
  }
  EXPECT_EQ(ReadFile("result_0.dat"), expected);
  // At time 0, x is still at its initial value of 1.
  EXPECT_EQ(Lines(expected)[1], "3 x 1");
}

TEST_F(TextOutputTest, PrintWritesEveryObjectWhenNoPatternMatches) {
  for (const std::vector<std::string>& patterns :
       {std::vector<std::string>{"nowhere"}, std::vector<std::string>{}}) {
    // Granularity 2 writes steps 0 and 2 of the three.
    PrintInterface writer("%m %N", patterns, 2);
    Run(&writer);
    // Ascending global id, steps 0 and 2.
    EXPECT_EQ(ReadFile("result_0.dat"), "2 f\n3 x\n4 d\n2 f\n3 x\n4 d\n");
  }
}

TEST_F(TextOutputTest, PrintPassesOverAnObjectThatIsGone) {
  PrintInterface writer("%N", {}, 1);
  auto sim = fixtures::MakeDriver(&fixture_, base::TimeDuration(1), base::TimeStep(1, 2));
  sim->RegisterInterface(&writer);
  sim->RegisterInterface(&euler_);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
  DataObjSet& objects = sim->obj_set();
  const size_t entries = objects.size();
  // Takes f out of the set so that the writer's one step runs while f's id is absent.
  std::unique_ptr<DataObj> f(objects.Release(FixtureModel::kF));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(
      writer.AdvanceStep(objects, sim->default_value_set(), sim->sim_state(), nullptr, &message));
  // The lookup did not leave an empty entry behind.
  EXPECT_EQ(objects.count(FixtureModel::kF), 0u);
  EXPECT_EQ(objects.size(), entries - 1);
  // Gives f back to the set before Finalize.
  objects[FixtureModel::kF] = f.release();
  fixtures::CerrCapture timer_report;
  sim->Finalize();
  // That single step wrote only x and d.
  EXPECT_EQ(ReadFile("result_0.dat"), "x\nd\n");
}

TEST_F(TextOutputTest, FileNamesFollowTheRank) {
  // These options make the print writer use result_3.dat, as the checks below show.
  InterfaceInitOptions options(SimInitOptions(), 4, 0, 3);
  std::set<ObjSetRequest> requests;
  base::Message message;
  PrintInterface print("%N", {}, 1);
  ASSERT_TRUE(print.Initialize(options, requests, &message)) << message.GetError();
  EXPECT_EQ(print.file_path(), "result_3.dat");
  // Initialize names the timer through the options; the output writer then overwrites it with its
  // own name.
  EXPECT_EQ(options.timer_name(), "File Output");
  // Every process writes the output interface's one path.
  OutputInterface output("%N", "out.txt", 1);
  ASSERT_TRUE(output.Initialize(options, requests, &message)) << message.GetError();
  EXPECT_EQ(options.timer_name(), "Output");
  // After both writers are initialized, the set holds only kOutputRequest.
  EXPECT_EQ(requests, std::set<ObjSetRequest>{kOutputRequest});
  print.Finalize();
  output.Finalize();
  EXPECT_TRUE(std::filesystem::exists("result_3.dat"));
  EXPECT_TRUE(std::filesystem::exists("out.txt"));
}

TEST_F(TextOutputTest, WriterDestroyedWithoutFinalizeStillWritesItsFile) {
  {
    OutputInterface writer("%N", "out.txt", 1);
    auto sim = fixtures::MakeDriver(&fixture_, base::TimeDuration(1), base::TimeStep(1, 2));
    sim->RegisterInterface(&writer);
    sim->RegisterInterface(&euler_);
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
    // One step of three objects gives three lines, and they reach the file although the run ends
    // only through the driver's destruction, not Finalize.
    ASSERT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
    fixtures::CerrCapture timer_report;
    sim.reset();
  }
  EXPECT_EQ(Lines(ReadFile("out.txt")).size(), 3u);
}

}  // namespace
}  // namespace tvsim
