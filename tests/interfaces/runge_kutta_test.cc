#include "interfaces/runge_kutta_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/message.h"
#include "core/sim_cur_state.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_set.h"
#include "fixtures/test_model.h"

namespace tvsim {
namespace {

using fixtures::FixtureModel;
using fixtures::LambdaModel;
using fixtures::MakeDriver;
using fixtures::RecordingOutput;
using fixtures::RunToEnd;
using fixtures::ScalarModel;
using fixtures::ScalarSystem;
using fixtures::Trees;

// Runs `system` from x0 for `steps` steps of `step` and returns x at the
// end.
double RunScalar(ScalarSystem system, double x0, const base::TimeStep& step, int steps) {
  ScalarModel model(system, x0);
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 100, step);
  RungeInterface runge;
  sim->RegisterInterface(&runge);
  base::Message message;
  EXPECT_TRUE(sim->Initialize(&message)) << message.GetError();
  for (int n = 0; n < steps; ++n) EXPECT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
  const double x = fixtures::ValueOf(*sim, model.x());
  sim->Finalize();
  return x;
}

// Row-major values of every recorded row, not-a-number written as -1e300 so
// that two runs compare with ==.
std::vector<double> Flatten(const RecordingOutput& out) {
  std::vector<double> all;
  for (const RecordingOutput::Row& row : out.rows()) {
    for (double v : row.values) all.push_back(std::isnan(v) ? -1e300 : v);
  }
  return all;
}

TEST(RungeInterfaceTest, AsksForItsPlansTimerWeightAndRemapOrder) {
  RungeInterface runge;
  SimInitOptions run_options;
  run_options.set_num_threads(4);
  InterfaceInitOptions options(run_options, 1, 0, 0);
  std::set<ObjSetRequest> requests;
  std::vector<ObjSetRequest> remap;
  base::Message message;
  ASSERT_TRUE(runge.Initialize(options, requests, remap, &message));
  const ObjSetRequest pre(PREPROCESS_OBJ, static_cast<CommRequest>(2), false);
  const ObjSetRequest post(POSTPROCESS_OBJ, static_cast<CommRequest>(2), false);
  const ObjSetRequest funcs(static_cast<DataObjType>(12), static_cast<CommRequest>(2), true);
  const ObjSetRequest states(static_cast<DataObjType>(3), static_cast<CommRequest>(3), false);
  const ObjSetRequest states_no_comm(static_cast<DataObjType>(3), NO_COMM, false);
  EXPECT_EQ(requests, (std::set<ObjSetRequest>{pre, post, funcs, states, states_no_comm}));
  EXPECT_EQ(remap, (std::vector<ObjSetRequest>{pre, funcs, states, post}));
  EXPECT_EQ(options.timer_name(), "Runge Kutta Calc");
  EXPECT_EQ(options.num_obj_weights(), 1);
  EXPECT_EQ(runge.num_threads(), 4);
}

TEST(RungeInterfaceTest, WeightsAreOperationCountsOfFunctionsAndStates) {
  FixtureModel model;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message));
  RungeInterface runge;
  for (const GSimID& id : {FixtureModel::kF, FixtureModel::kX, FixtureModel::kD}) {
    DataObj* obj = sim->obj_set().c_ptr(id);
    EXPECT_EQ(runge.GetObjectWeight(obj), obj->flop_count()) << id;
  }
  EXPECT_EQ(runge.GetObjectWeight(sim->obj_set().c_ptr(FixtureModel::kP)), 0.0);
  EXPECT_EQ(runge.GetObjectWeight(sim->obj_set().c_ptr(FixtureModel::kQ)), 0.0);
}

// The discrete fourth-order solutions: each value is what classical
// Runge-Kutta gives, so a wrong stage weight or stage time shows.
TEST(RungeInterfaceTest, ScalarSystemsGiveTheDiscreteRungeKuttaValues) {
  struct Case {
    ScalarSystem system;
    double x0;
    base::TimeStep step;
    int steps;
    double expected;
    double tolerance;
  };
  const Case cases[] = {
      // 1 + h + h^2/2 + h^3/6 + h^4/24
      {ScalarSystem::kGrowth, 1, base::TimeStep(1, 10), 1, 1.1051708333333332, 1e-15},
      // Exact: the stages carry t + h/2 and t + h in their time slot.
      {ScalarSystem::kRamp, 0, base::TimeStep(1, 10), 1, 0.005, 1e-15},
      // (1 - h + h^2/2 - h^3/6 + h^4/24)^10
      {ScalarSystem::kDecay, 1, base::TimeStep(1, 10), 10, std::pow(0.9048375, 10), 1e-13},
      {ScalarSystem::kCosine, 0, 1, 10, -0.5442157804641113, 1e-13},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(RunScalar(c.system, c.x0, c.step, c.steps), c.expected, c.tolerance)
        << static_cast<int>(c.system);
  }
  EXPECT_NEAR(std::pow(0.9048375, 10), 0.36787977441249875, 1e-15);
}

TEST(RungeInterfaceTest, ErrorFallsSixteenfoldWhenTheStepHalves) {
  const double exact = std::exp(-1.0);
  const double coarse = RunScalar(ScalarSystem::kDecay, 1, base::TimeStep(1, 10), 10) - exact;
  const double fine = RunScalar(ScalarSystem::kDecay, 1, base::TimeStep(1, 20), 20) - exact;
  // Order 4: the ratio is 2^4 up to higher-order terms (16.7 here).
  EXPECT_NEAR(std::log2(coarse / fine), 4.0, 0.1);
}

TEST(RungeInterfaceTest, StateWithCoarserStepChangesOnlyAtItsOwnSteps) {
  // x' = 2 with its own step 0.2 and z' = 1 with the clock's step 0.1.
  LambdaModel model(
      [](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
        Trees t(values);
        const GSimID x = fixtures::NewId(objects, "x");
        const GSimID z = fixtures::NewId(objects, "z");
        objects[x] = new OrdinaryDiffEqObj(x, t.Derivative(x, "x", t.Const(2)),
                                           base::TimeStep(1, 5), t.Assign(x, "x", t.Const(0)));
        objects[z] = new OrdinaryDiffEqObj(z, t.Derivative(z, "z", t.Const(1)), state.time_step(),
                                           t.Assign(z, "z", t.Const(0)));
        return true;
      });
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  RungeInterface runge;
  RecordingOutput out({GSimID(0), GSimID(1)});  // x, z
  sim->RegisterInterface(&runge);
  sim->RegisterOutputInterface(&out);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message));
  ASSERT_TRUE(RunToEnd(*sim, &message));
  ASSERT_EQ(out.rows().size(), 11u);
  // Row n is t = n/10; x moves by its own step times 2 on reaching 0.2,
  // 0.4, ... and holds in between, while z moves every step.
  for (int n = 0; n <= 10; ++n) {
    EXPECT_NEAR(out.at(n, 0), 0.4 * (n / 2), 1e-12) << n;
    EXPECT_NEAR(out.at(n, 1), 0.1 * n, 1e-12) << n;
  }
}

TEST(RungeInterfaceTest, FixtureModelShowsFunctionLagPostAndPreProcessingAndDelay) {
  FixtureModel model;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  RungeInterface runge;
  RecordingOutput out(
      {FixtureModel::kX, FixtureModel::kF, FixtureModel::kP, FixtureModel::kQ, FixtureModel::kD});
  sim->RegisterInterface(&runge);
  sim->RegisterOutputInterface(&out);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
  ASSERT_TRUE(RunToEnd(*sim, &message)) << message.GetError();
  sim->Finalize();
  ASSERT_EQ(out.rows().size(), 11u);
  // x' = -0.5 x with h = 0.1: x_n = g^n, g the fourth-order factor of -0.05.
  const double a = -FixtureModel::kRate * 0.1;
  const double g = 1 + a + a * a / 2 + a * a * a / 6 + a * a * a * a / 24;
  std::vector<double> x;
  for (int n = 0; n <= 10; ++n) x.push_back(std::pow(g, n));
  for (int n = 0; n <= 10; ++n) EXPECT_NEAR(out.at(n, 0), x[n], 1e-12) << n;
  for (int n = 1; n <= 10; ++n) {
    // The function in the step's buffer comes from the states before the
    // update, the pre-processing too; the post-processing sees the updated
    // state.
    EXPECT_NEAR(out.at(n, 1), 2 * x[n - 1], 1e-12) << n;
    EXPECT_NEAR(out.at(n, 2), x[n - 1] + 1, 1e-12) << n;
    EXPECT_NEAR(out.at(n, 3), 10 * x[n], 1e-12) << n;
  }
  // The delayed read at t_{n-1} finds the sample recorded 0.2 earlier.
  for (int n = 4; n <= 10; ++n) EXPECT_NEAR(out.at(n, 4), x[n - 3], 1e-12) << n;
}

TEST(RungeInterfaceTest, OverlappedSteppingMatchesOrdinaryStepping) {
  std::vector<std::vector<double>> runs;
  for (size_t overlap : {0, 3}) {
    FixtureModel model;
    std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
    sim->set_overlap_steps(overlap);
    RungeInterface runge;
    RecordingOutput out({FixtureModel::kX, FixtureModel::kD, FixtureModel::kQ});
    sim->RegisterInterface(&runge);
    sim->RegisterOutputInterface(&out);
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
    ASSERT_EQ(sim->overlap_steps(), overlap);
    ASSERT_TRUE(RunToEnd(*sim, &message)) << message.GetError();
    sim->Finalize();
    runs.push_back(Flatten(out));
  }
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(RungeInterfaceTest, StepWhoseEvaluationFailsReturnsFalse) {
  // r := exponential variate of rate x, with x' = -1 from 0.5 and h = 1/4:
  // in the second step the last stage reaches x = 0, which no exponential
  // distribution takes.
  GSimID x;
  LambdaModel model(
      [&x](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
        Trees t(values);
        x = fixtures::NewId(objects, "x");
        const GSimID r = fixtures::NewId(objects, "r");
        objects[x] = new OrdinaryDiffEqObj(x, t.Derivative(x, "x", t.Const(-1)), state.time_step(),
                                           t.Assign(x, "x", t.Const(0.5)));
        objects[r] = new FunctionObj(r, t.Assign(r, "r", t.Op1(EXPONENTIAL_VARIATE, t.Var(x, "x"))),
                                     state.time_step());
        return true;
      });
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 4));
  RungeInterface runge;
  sim->RegisterInterface(&runge);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
  EXPECT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
  EXPECT_FALSE(sim->AdvanceStep(&message));
  EXPECT_EQ(message.GetNumOfErrors(), 1);
  EXPECT_NE(message.GetError().find("exponential"), std::string::npos) << message.GetError();
  // The failed step moved neither the clock nor the state.
  EXPECT_DOUBLE_EQ(sim->sim_state().current_time(), 0.25);
  EXPECT_DOUBLE_EQ(fixtures::ValueOf(*sim, x), 0.25);
  sim->Finalize();
}

TEST(RungeInterfaceTest, FinalizeBeforeAnyStepFreesTheEvaluator) {
  FixtureModel model;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  RungeInterface runge;
  sim->RegisterInterface(&runge);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
  sim->Finalize();
  runge.Finalize();  // a second call finds nothing to free
}

}  // namespace
}  // namespace tvsim
