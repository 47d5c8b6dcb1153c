// The driver's stepping, registration, overlapped mode, stream redirection and
// Finalize.

#include "core/tvide_sim.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/message.h"
#include "core/sim_cur_state.h"
#include "core/sim_timer.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_vals/data_val_set.h"
#include "fixtures/test_model.h"
#include "interfaces/euler_interface.h"
#include "interfaces/tvml2_interface.h"

namespace tvsim {
namespace {

using fixtures::FixtureModel;
using fixtures::MakeDriver;
using fixtures::RecordingOutput;
using fixtures::RunToEnd;
using fixtures::ScalarModel;
using fixtures::ScalarSystem;

// A plug-in of any role that logs its calls and fails on a chosen call.
class LoggingPlugin : public SimCalcInterface {
 public:
  // The counter starts at 0 and is raised before the check, so fail_on counts calls from 1 and the
  // default of 0 never matches; for example, fail_on 3 makes the third AdvanceStep report an error
  // and return false.
  LoggingPlugin(const std::string& name, std::vector<std::string>* log, int fail_on = 0)
      : name_(name), log_(log), fail_on_(fail_on) {}

  // The timer is requested only when set_timer gave a name, so by default a plug-in adds no timer
  // to the driver's report.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& /*requests*/,
                  base::Message* /*message*/) override {
    if (!timer_.empty()) options.RequestTimer(timer_);
    return true;
  }
  bool AdvanceStep(DataObjSet& /*objects*/, DataValSet& /*values*/, const SimCurState& state,
                   CalcObjEvaluator* /*evaluator*/, base::Message* message) override {
    // Counting before the comparison is what makes fail_on 1-based.
    ++calls_;
    times_.push_back(state.current_time());
    // Keeping every collector pointer lets the overlapped tests check which base::Message each
    // plug-in was handed, and that no two plug-ins were handed the same one.
    messages_.insert(message);
    // The log is shared by all plug-ins of a test, so its order is the driver's global call order
    // across roles.
    log_->push_back(name_);
    if (calls_ == fail_on_) {
      message->Error(__LINE__, "tests/core/tvide_sim_test", name_ + " failed");
      return false;
    }
    return true;
  }
  void Finalize() override { log_->push_back(name_ + ".Finalize"); }
  // Defaults to true; FallsBackToOrdinaryStepping turns it off to see the driver refuse overlapped
  // mode.
  bool IsOverlapCapable() override { return overlap_capable_; }

  void set_timer(const std::string& name) { timer_ = name; }
  void set_overlap_capable(bool on) { overlap_capable_ = on; }
  int calls() const { return calls_; }
  const std::vector<double>& times() const { return times_; }
  // The collectors the plug-in was given.
  const std::set<base::Message*>& messages() const { return messages_; }

 private:
  std::string name_;
  // Not owned: it points at a vector in the test body, which must outlive the plug-in.
  std::vector<std::string>* log_;
  int fail_on_;
  int calls_ = 0;
  std::vector<double> times_;
  std::set<base::Message*> messages_;
  std::string timer_;
  bool overlap_capable_ = true;
};

// A total time of 1 in steps of 1/4 gives the states 0, 0.25, 0.5, 0.75 and 1, so there are 1 /
// 0.25 + 1 = 5 steps, and four plug-ins logging once each per step give 20 entries.
TEST(TVIDESimStepTest, RunsTotalPlusOneStepsInOutputMiscCalcOrder) {
  FixtureModel model;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 4));
  std::vector<std::string> log;
  LoggingPlugin calc("calc", &log), out1("out1", &log), misc("misc", &log), out2("out2", &log);
  // Registration order mixes the roles; stepping order is by role.
  sim->RegisterCalcInterface(&calc);
  sim->RegisterOutputInterface(&out1);
  sim->RegisterMiscInterface(&misc);
  sim->RegisterOutputInterface(&out2);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();

  int steps = 0;
  while (!sim->IsSimDone()) {
    ASSERT_TRUE(sim->AdvanceStep(&message));
    ++steps;
  }
  // The loop counts the initial state as a step, which is why it is 5 and not 4.
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(calc.times(), (std::vector<double>{0, 0.25, 0.5, 0.75, 1.0}));
  ASSERT_EQ(log.size(), 20u);
  // Within one step the outputs run first, in their own registration order, then the misc plug-in,
  // then the integrator.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
            (std::vector<std::string>{"out1", "out2", "misc", "calc"}));

  log.clear();
  // The log is cleared so that only the Finalize calls are compared.
  sim->Finalize();
  // Finalize runs in registration order, the integrator included.
  EXPECT_EQ(log, (std::vector<std::string>{"calc.Finalize", "out1.Finalize", "misc.Finalize",
                                           "out2.Finalize"}));
}

// With no integrator and no outputs, x keeps its initial value over all 1 / 0.1 + 1 = 11 steps,
// and only the time slot moves.
TEST(TVIDESimStepTest, WithoutPluginsOnlyTheClockAdvances) {
  FixtureModel model;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message));
  const double x0 = fixtures::ValueOf(*sim, FixtureModel::kX);
  int steps = 0;
  while (!sim->IsSimDone()) {
    ASSERT_TRUE(sim->AdvanceStep(&message));
    ++steps;
  }
  EXPECT_EQ(steps, 11);
  EXPECT_EQ(fixtures::ValueOf(*sim, FixtureModel::kX), x0);
  // The time slot holds the time of the last step that was run.
  EXPECT_DOUBLE_EQ(fixtures::ValueOf(*sim, TIME_VAR_ID), 1.0);
}

// The output fails on its third call, which is the step at time 0.2. Because outputs run before
// misc and calc in a step, those two reach only 2 calls. The clock stays at 0.2 instead of moving
// to 0.3, and the run is not done.
TEST(TVIDESimStepTest, FailingOutputEndsTheStepAndKeepsTheClock) {
  FixtureModel model;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  std::vector<std::string> log;
  LoggingPlugin out("out", &log, 3), misc("misc", &log), calc("calc", &log);
  sim->RegisterOutputInterface(&out);
  sim->RegisterMiscInterface(&misc);
  sim->RegisterCalcInterface(&calc);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message));
  EXPECT_TRUE(sim->AdvanceStep(&message));
  EXPECT_TRUE(sim->AdvanceStep(&message));
  EXPECT_FALSE(sim->AdvanceStep(&message));
  EXPECT_EQ(message.GetError(), "out failed");
  EXPECT_EQ(misc.calls(), 2);
  EXPECT_EQ(calc.calls(), 2);
  EXPECT_DOUBLE_EQ(sim->sim_state().current_time(), 0.2);
  EXPECT_FALSE(sim->IsSimDone());
}

// The inner scope ends the driver's lifetime before log_buf is read, so everything the driver
// writes through the redirected streams is in the buffer.
TEST(TVIDESimStepTest, PluginTimersAppearInTheReport) {
  FixtureModel model;
  std::stringbuf log_buf;
  SimInitOptions options = fixtures::Options(1, base::TimeStep(1, 2));
  options.set_log_buf(&log_buf);
  {
    std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, options);
    std::vector<std::string> log;
    LoggingPlugin out("out", &log);
    out.set_timer("Logging Output");
    sim->RegisterOutputInterface(&out);
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message));
    ASSERT_TRUE(RunToEnd(*sim, &message));
    // Five timers: the plug-in's "Logging Output" together with the driver's own.
    ASSERT_EQ(sim->sim_timer()->size(), 5);
    sim->Finalize();
  }
  const std::string report = log_buf.str();
  // The report is only searched for these strings, so neither their order nor their figures are
  // tested.
  for (const char* text : {"Timer Name", "Minimum", "Maximum", "Average", "Std Dev", "Total Time",
                           "Init and Cleanup", "Communication", "Partitioning", "Logging Output"}) {
    EXPECT_NE(report.find(text), std::string::npos) << text;
  }
}

// Constructing the driver with a log buffer sends both std::cout and std::cerr into it, and
// destroying the driver puts back the buffers that were there before.
TEST(TVIDESimStepTest, LogBufferCapturesBothStreamsAndIsRestored) {
  std::streambuf* const cout_before = std::cout.rdbuf();
  std::streambuf* const cerr_before = std::cerr.rdbuf();
  std::stringbuf log_buf;
  SimInitOptions options;
  options.set_log_buf(&log_buf);
  {
    TVIDE_Sim sim(options);
    std::cout << "to out;";
    std::cerr << "to err;";
  }
  EXPECT_EQ(log_buf.str(), "to out;to err;");
  EXPECT_EQ(std::cout.rdbuf(), cout_before);
  EXPECT_EQ(std::cerr.rdbuf(), cerr_before);
}

// A model with no objects under an Euler integrator makes Initialize fail, and Finalize must still
// be callable afterwards.
TEST(TVIDESimStepTest, FinalizeAfterFailedInitializeIsSafe) {
  fixtures::LambdaModel empty(
      [](DataObjSet&, DataValSet&, SimCurState&, base::Message*) { return true; });
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&empty, 1, base::TimeStep(1, 10));
  EulerInterface euler;
  sim->RegisterInterface(&euler);
  std::stringbuf log_buf;
  // No log buffer is set in the options here, so std::cerr is redirected by hand to capture what
  // Finalize prints.
  std::streambuf* const saved = std::cerr.rdbuf(&log_buf);
  base::Message message;
  EXPECT_FALSE(sim->Initialize(&message));
  sim->Finalize();
  // The original buffer is put back before the checks so that std::cerr is not left pointing at a
  // local that is about to go away.
  std::cerr.rdbuf(saved);
  EXPECT_NE(log_buf.str().find("Total Time"), std::string::npos);
  // The timers the failed start-up left running are closed without warnings.
  EXPECT_EQ(log_buf.str().find("WARNING"), std::string::npos) << log_buf.str();
}

// Overlapped mode: batches of N steps, output one batch behind the integrator.
class OverlapTest : public ::testing::Test {
 protected:
  // x' = t with step 1: Euler gives x_n = n (n - 1) / 2, a distinct value per
  // state.
  OverlapTest() : model_(ScalarSystem::kRamp, 0.0) {}

  // Euler adds t_k for k = 0 to n - 1 to x0 = 0, so x_n = n (n - 1) / 2; for example, Ramp(4) = 0
  // + 0 + 1 + 2 + 3 = 6.
  static double Ramp(int n) { return n * (n - 1) / 2.0; }

  // The overlap is set and the plug-ins are registered before Initialize, because registering
  // afterwards is an assertion (see MisuseIsAnAssertion). The total is 10 with step 1, which gives
  // 11 states.
  std::unique_ptr<TVIDE_Sim> MakeSim(size_t overlap, RecordingOutput* out) {
    std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model_, 10, 1);
    sim->set_overlap_steps(overlap);
    sim->RegisterInterface(&euler_);
    sim->RegisterOutputInterface(out);
    return sim;
  }

  ScalarModel model_;
  EulerInterface euler_;
};

TEST_F(OverlapTest, WritesBatchesZeroThenOneToFourThenFiveToEightThenNineAndTen) {
  RecordingOutput out({GSimID(0)});
  std::unique_ptr<TVIDE_Sim> sim = MakeSim(4, &out);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
  // An overlap of 4 survives Initialize here, unlike in the fallback cases, so the steps below run
  // in overlapped mode.
  ASSERT_EQ(sim->overlap_steps(), 4u);

  std::vector<size_t> written;
  while (!sim->IsSimDone()) {
    const size_t before = out.rows().size();
    ASSERT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
    written.push_back(out.rows().size() - before);
  }
  // The first AdvanceStep writes only state 0, then each one writes a batch of 4 (1-4, 5-8), and
  // the last writes the remaining states 9 and 10: 1 + 4 + 4 + 2 = 11 rows in 4 calls.
  EXPECT_EQ(written, (std::vector<size_t>{1, 4, 4, 2}));
  ASSERT_EQ(out.rows().size(), 11u);
  for (int n = 0; n <= 10; ++n) {
    EXPECT_DOUBLE_EQ(out.rows()[n].time, n);
    EXPECT_DOUBLE_EQ(out.rows()[n].time_slot, n);
    // Both the clock time and the time slot of each row match its state, and x matches Ramp(n), so
    // no batch wrote the values of another state.
    EXPECT_DOUBLE_EQ(out.at(n, 0), Ramp(n)) << "state " << n;
  }
  // The integrator ran one state past the last one written, as in ordinary
  // stepping.
  EXPECT_EQ(sim->calc_sim_state().total_step(), 10);
  EXPECT_TRUE(sim->calc_sim_state().IsDone());
}

// Values are compared with EXPECT_EQ, not EXPECT_NEAR: overlapped stepping must give exactly the
// same numbers, and not just close ones.
TEST_F(OverlapTest, MatchesOrdinaryStepping) {
  RecordingOutput overlapped({GSimID(0)});
  RecordingOutput ordinary({GSimID(0)});
  base::Message message;
  std::unique_ptr<TVIDE_Sim> a = MakeSim(3, &overlapped);
  ASSERT_TRUE(a->Initialize(&message));
  ASSERT_TRUE(RunToEnd(*a, &message));
  a->Finalize();
  // A second integrator is used because euler_ is already registered with the first driver, which
  // has been finalized.
  EulerInterface other;
  std::unique_ptr<TVIDE_Sim> b = MakeDriver(&model_, 10, 1);
  b->RegisterInterface(&other);
  b->RegisterOutputInterface(&ordinary);
  ASSERT_TRUE(b->Initialize(&message));
  ASSERT_TRUE(RunToEnd(*b, &message));
  ASSERT_EQ(overlapped.rows().size(), ordinary.rows().size());
  for (size_t i = 0; i < ordinary.rows().size(); ++i) {
    EXPECT_EQ(overlapped.at(i, 0), ordinary.at(i, 0));
  }
}

TEST_F(OverlapTest, FailingOutputKeepsTheBufferSet) {
  std::vector<std::string> log;
  // Registered after the recording output, this plug-in fails on its third call: state 0 on the
  // first AdvanceStep, then states 1 and 2 in the next batch.
  LoggingPlugin failing("out", &log, 3);
  RecordingOutput out({GSimID(0)});
  std::unique_ptr<TVIDE_Sim> sim = MakeSim(4, &out);
  sim->RegisterOutputInterface(&failing);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message));
  ASSERT_TRUE(sim->AdvanceStep(&message));
  EXPECT_EQ(sim->current_buffer_set(), 1);
  EXPECT_FALSE(sim->AdvanceStep(&message));
  EXPECT_EQ(message.GetError(), "out failed");
  // The failed batch leaves the buffer set where the first step put it.
  EXPECT_EQ(sim->current_buffer_set(), 1);
}

// The output job and the integrator of a batch write to collectors of their
// own; after the batch the caller's holds both errors, the output's first.
TEST_F(OverlapTest, OutputAndIntegratorReportIntoCollectorsOfTheirOwn) {
  std::vector<std::string> log;
  // The failure counts are chosen so that the output and the integrator both fail during the
  // second AdvanceStep, which gives the caller's collector two errors.
  LoggingPlugin out("out", &log, 2);
  LoggingPlugin calc("calc", &log, 6);
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model_, 10, 1);
  sim->set_overlap_steps(4);
  sim->RegisterCalcInterface(&calc);
  sim->RegisterOutputInterface(&out);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message));
  ASSERT_TRUE(sim->AdvanceStep(&message));
  EXPECT_FALSE(sim->AdvanceStep(&message));
  EXPECT_EQ(message.GetNumOfErrors(), 2);
  EXPECT_EQ(message.GetError(), "out failed");
  ASSERT_FALSE(out.messages().empty());
  // None of the collectors handed to the output is one handed to the integrator, and none is the
  // caller's own.
  for (base::Message* given : out.messages()) {
    EXPECT_EQ(calc.messages().count(given), 0u);
    EXPECT_NE(given, &message);
  }
}

TEST_F(OverlapTest, FallsBackToOrdinaryStepping) {
  struct Case {
    size_t overlap;
    bool capable;
  };
  // The three cases are an overlap far beyond the 11 states of the run, an integrator that is not
  // overlap-capable, and an overlap of 0; each must end up with ordinary stepping.
  for (const Case& c : {Case{10001, true}, Case{4, false}, Case{0, true}}) {
    std::vector<std::string> log;
    LoggingPlugin calc("calc", &log);
    calc.set_overlap_capable(c.capable);
    std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model_, 10, 1);
    sim->set_overlap_steps(c.overlap);
    sim->RegisterCalcInterface(&calc);
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message));
    EXPECT_EQ(sim->overlap_steps(), 0u) << c.overlap << " " << c.capable;
    // Ordinary stepping keeps a single value set; only overlapped mode adds more.
    EXPECT_EQ(sim->data_val_manager().num_sets(), 1);
  }
  // Without an integrator there is nothing to overlap either.
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model_, 10, 1);
  sim->set_overlap_steps(4);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message));
  EXPECT_EQ(sim->overlap_steps(), 0u);
}

// Records, at every step, the clock's time and each named object's value.
class NamedRecorder : public SimInterface {
 public:
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* /*evaluator*/, base::Message* /*message*/) override {
    // Rows are keyed by the clock time, so a second call at the same time writes into the same
    // row.
    std::map<std::string, double>& row = rows_[state.current_time()];
    for (DataObjSetIter it = objects.begin(); it != objects.end(); ++it) {
      // Only objects that have a local value slot and a symbol are recorded, keyed by their name.
      if (it->lid() >= 0 && objects.FindSymbol(it->gid()) != nullptr) {
        row[it->object_name(objects)] = values[it->lid()];
      }
    }
    return true;
  }
  const std::map<double, std::map<std::string, double>>& rows() const { return rows_; }

 private:
  std::map<double, std::map<std::string, double>> rows_;
};

// Runs a TVML fixture from the source tree over a total of 2 in steps of 1/10 and returns each
// time's named values; the plain model gives 21 rows, and the finer capsule doubles the clock rate
// to 41.
std::map<double, std::map<std::string, double>> RunTvmlUnderEuler(const std::string& fixture) {
  TVML2Interface model(std::string(TVSIM_SOURCE_DIR) + "/tests/fixtures/core/" + fixture, false);
  EulerInterface euler;
  NamedRecorder out;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 2, base::TimeStep(1, 10));
  sim->RegisterCalcInterface(&euler);
  sim->RegisterOutputInterface(&out);
  base::Message message;
  EXPECT_TRUE(sim->Initialize(&message)) << message.GetError();
  EXPECT_TRUE(RunToEnd(*sim, &message)) << message.GetError();
  sim->Finalize();
  return out.rows();
}

// g = x delayed by 0.4 with x' = 1: the delay reaches back its whole length
// whether or not an unrelated capsule with a finer step makes the clock
// step finer than x's own step.
TEST(TVIDESimDelayTest, AFinerClockStepChangesNoDelayedValue) {
  const auto plain = RunTvmlUnderEuler("delay_ramp.tvml");
  const auto finer = RunTvmlUnderEuler("delay_ramp_finer_capsule.tvml");
  ASSERT_EQ(plain.size(), 21u);
  ASSERT_EQ(finer.size(), 41u);
  for (const auto& row : plain) {
    const double t = row.first;
    EXPECT_NEAR(row.second.at("x"), t, 1e-9) << t;
    // g lags x = t by 0.4 and is 0 before that time; for example, at t = 1, g = 0.6.
    EXPECT_NEAR(row.second.at("g"), t < 0.4 ? 0.0 : t - 0.4, 1e-9) << t;
    // The finer run has a row at every time of the plain one.
    auto same_time = finer.lower_bound(t - 1e-9);
    ASSERT_NE(same_time, finer.end()) << t;
    EXPECT_NEAR(same_time->first, t, 1e-9);
    EXPECT_NEAR(same_time->second.at("g"), row.second.at("g"), 1e-9) << t;
  }
  // At the end, t = 2, so g = 2 - 0.4 = 1.6.
  EXPECT_NEAR(finer.rbegin()->second.at("g"), 1.6, 1e-9);
}

using TVIDESimDeathTest = OverlapTest;

TEST_F(TVIDESimDeathTest, MisuseIsAnAssertion) {
  std::vector<std::string> log;
  LoggingPlugin calc("calc", &log), calc2("calc2", &log), out("out", &log);
  // Only one integrator may be registered.
  EXPECT_DEATH(
      {
        TVIDE_Sim sim{SimInitOptions()};
        sim.RegisterCalcInterface(&calc);
        sim.RegisterCalcInterface(&calc2);
      },
      "calc_interface_ == NULL");
  // Registering a null plug-in is caught at registration.
  EXPECT_DEATH(
      {
        TVIDE_Sim sim{SimInitOptions()};
        sim.RegisterOutputInterface(nullptr);
      },
      "new_interface");
  // Plug-ins must all be registered before Initialize.
  EXPECT_DEATH(
      {
        std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model_, 1, 1);
        base::Message message;
        if (sim->Initialize(&message)) sim->RegisterMiscInterface(&out);
      },
      "!initialized_");
  // Stepping needs a successful Initialize first.
  EXPECT_DEATH(
      {
        std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model_, 1, 1);
        base::Message message;
        sim->AdvanceStep(&message);
      },
      "initialized_");
  // The plug-ins have been finalized and the plans dropped: no late step.
  EXPECT_DEATH(
      {
        std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model_, 1, 1);
        sim->RegisterCalcInterface(&calc);
        base::Message message;
        if (sim->Initialize(&message)) sim->Finalize();
        sim->AdvanceStep(&message);
      },
      "!finalized_");
  // Initialize needs a model, set here by MakeDriver and missing in a bare driver.
  EXPECT_DEATH(
      {
        TVIDE_Sim sim{SimInitOptions()};
        base::Message message;
        sim.Initialize(&message);
      },
      "model_interface_ != nullptr");
  // An invalid time step is rejected as soon as the driver is constructed.
  EXPECT_DEATH({ TVIDE_Sim sim{fixtures::Options(1, base::TimeStep::kNoTimeStep)}; }, "IsValid");
}

}  // namespace
}  // namespace tvsim
