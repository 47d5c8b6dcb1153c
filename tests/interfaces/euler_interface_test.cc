#include "interfaces/euler_interface.h"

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

TEST(EulerInterfaceTest, AsksForItsPlansTimerWeightAndRemapOrder) {
  EulerInterface euler;
  SimInitOptions run_options;
  run_options.set_num_threads(4);
  InterfaceInitOptions options(run_options, 1, 0, 0);
  std::set<ObjSetRequest> requests;
  std::vector<ObjSetRequest> remap;
  base::Message message;
  ASSERT_TRUE(euler.Initialize(options, requests, remap, &message));
  const ObjSetRequest pre(PREPROCESS_OBJ, static_cast<CommRequest>(2), false);
  const ObjSetRequest post(POSTPROCESS_OBJ, static_cast<CommRequest>(2), false);
  const ObjSetRequest funcs(static_cast<DataObjType>(12), static_cast<CommRequest>(2), true);
  const ObjSetRequest states(static_cast<DataObjType>(3), static_cast<CommRequest>(3), false);
  const ObjSetRequest states_no_comm(static_cast<DataObjType>(3), NO_COMM, false);
  EXPECT_EQ(requests, (std::set<ObjSetRequest>{pre, post, funcs, states, states_no_comm}));
  EXPECT_EQ(remap, (std::vector<ObjSetRequest>{pre, funcs, states, post}));
  EXPECT_EQ(options.timer_name(), "Euler Method Calc");
  EXPECT_EQ(options.num_obj_weights(), 1);
  EXPECT_EQ(euler.num_threads(), 4);
}

TEST(EulerInterfaceTest, WeightsAreOperationCountsOfFunctionsAndStates) {
  FixtureModel model;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message));
  EulerInterface euler;
  for (const GSimID& id : {FixtureModel::kF, FixtureModel::kX, FixtureModel::kD}) {
    DataObj* obj = sim->obj_set().c_ptr(id);
    EXPECT_EQ(euler.GetObjectWeight(obj), obj->flop_count()) << id;
  }
  EXPECT_EQ(euler.GetObjectWeight(sim->obj_set().c_ptr(FixtureModel::kP)), 0.0);
  EXPECT_EQ(euler.GetObjectWeight(sim->obj_set().c_ptr(FixtureModel::kQ)), 0.0);
}

// The discrete Euler solution x_n of each scalar system with step h, and the
// bound on its distance from the exact solution at t = 1.
struct ScalarCase {
  ScalarSystem system;
  double x0;
  double (*discrete)(double x0, double h, int n);
  double error_bound;
};

double Decay(double x0, double h, int n) { return x0 * std::pow(1 - h, n); }
double Growth(double x0, double h, int n) { return x0 * std::pow(1 + h, n); }
double Ramp(double x0, double h, int n) { return x0 + h * h * n * (n - 1) / 2; }
double Cosine(double x0, double h, int n) {
  double x = x0;
  for (int j = 0; j < n; ++j) x += h * std::cos(j * h);
  return x;
}

TEST(EulerInterfaceTest, ScalarSystemsFollowTheDiscreteSolution) {
  const double h = 0.1;
  for (const ScalarCase& c : {ScalarCase{ScalarSystem::kDecay, 1.0, &Decay, 0.02},
                              ScalarCase{ScalarSystem::kGrowth, 1.0, &Growth, 0.15},
                              ScalarCase{ScalarSystem::kRamp, 0.5, &Ramp, 0.06},
                              ScalarCase{ScalarSystem::kCosine, 0.0, &Cosine, 0.05}}) {
    ScalarModel model(c.system, c.x0);
    std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
    EulerInterface euler;
    RecordingOutput out({GSimID(0)});
    sim->RegisterInterface(&euler);
    sim->RegisterOutputInterface(&out);
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
    ASSERT_TRUE(RunToEnd(*sim, &message)) << message.GetError();
    sim->Finalize();
    ASSERT_EQ(out.rows().size(), 11u);
    for (int n = 0; n <= 10; ++n) {
      EXPECT_NEAR(out.at(n, 0), c.discrete(c.x0, h, n), 1e-12)
          << static_cast<int>(c.system) << " n=" << n;
    }
    EXPECT_NEAR(out.at(10, 0), fixtures::ExactSolution(c.system, c.x0, 1.0), c.error_bound);
  }
}

TEST(EulerInterfaceTest, DecayGivesPowersOfNineTenths) {
  ScalarModel model(ScalarSystem::kDecay, 1.0);
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  EulerInterface euler;
  sim->RegisterInterface(&euler);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message));
  for (int n = 1; n <= 10; ++n) {
    ASSERT_TRUE(sim->AdvanceStep(&message));
    EXPECT_NEAR(fixtures::ValueOf(*sim, model.x()), std::pow(0.9, n), 1e-12);
  }
  EXPECT_NEAR(fixtures::ValueOf(*sim, model.x()), 0.3486784401, 1e-12);
}

TEST(EulerInterfaceTest, LinearChainMatchesAHandWrittenLoop) {
  const int n = 6;
  const double k = 0.5, source = 1.0, h = 0.1;
  fixtures::ChainModel model(n, k, source);
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  EulerInterface euler;
  sim->RegisterInterface(&euler);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
  std::vector<double> y(n, 0.0), dydt(n);
  for (int step = 0; step < 10; ++step) {
    ASSERT_TRUE(sim->AdvanceStep(&message));
    dydt[0] = k * (source - y[0]);
    for (int i = 1; i < n; ++i) dydt[i] = k * (y[i - 1] - y[i]);
    for (int i = 0; i < n; ++i) y[i] += h * dydt[i];
  }
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(fixtures::ValueOf(*sim, model.ids()[i]), y[i], 1e-12) << i;
  }
  // The remap numbers the chain in the order the state plan reads it.
  for (int i = 0; i < n; ++i) EXPECT_EQ(sim->id_map()[model.ids()[i]], i + 1);
}

TEST(EulerInterfaceTest, StateWithCoarserStepChangesOnlyAtItsOwnSteps) {
  GSimID x;
  LambdaModel model([&x](DataObjSet& objects, DataValSet& values, SimCurState&, base::Message*) {
    Trees t(values);
    x = fixtures::NewId(objects, "x");
    objects[x] = new OrdinaryDiffEqObj(x, t.Derivative(x, "x", t.Const(2)), base::TimeStep(1, 5),
                                       t.Assign(x, "x", t.Const(0)));
    return true;
  });
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  EulerInterface euler;
  RecordingOutput out({GSimID(0)});
  sim->RegisterInterface(&euler);
  sim->RegisterOutputInterface(&out);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message));
  ASSERT_TRUE(RunToEnd(*sim, &message));
  // Row n is t = n/10; the state moves by 2 * 0.2 on reaching 0.2, 0.4, ...
  for (int n = 0; n <= 10; ++n) EXPECT_NEAR(out.at(n, 0), 0.4 * (n / 2), 1e-12) << n;
}

TEST(EulerInterfaceTest, FixtureModelShowsFunctionLagPostAndPreProcessingAndDelay) {
  FixtureModel model;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  EulerInterface euler;
  RecordingOutput out(
      {FixtureModel::kX, FixtureModel::kF, FixtureModel::kP, FixtureModel::kQ, FixtureModel::kD});
  sim->RegisterInterface(&euler);
  sim->RegisterOutputInterface(&out);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
  ASSERT_TRUE(RunToEnd(*sim, &message)) << message.GetError();
  ASSERT_EQ(out.rows().size(), 11u);
  // x' = -0.5 x with h = 0.1: x_n = 0.95^n.
  std::vector<double> x;
  for (int n = 0; n <= 10; ++n) x.push_back(std::pow(0.95, n));
  for (int n = 0; n <= 10; ++n) EXPECT_NEAR(out.at(n, 0), x[n], 1e-12) << n;
  EXPECT_EQ(out.at(0, 1), 2.0);
  for (int n = 1; n <= 10; ++n) {
    // The function is computed from the states before the update, the
    // pre-processing too; the post-processing sees the updated state.
    EXPECT_NEAR(out.at(n, 1), 2 * x[n - 1], 1e-12) << n;
    EXPECT_NEAR(out.at(n, 2), x[n - 1] + 1, 1e-12) << n;
    EXPECT_NEAR(out.at(n, 3), 10 * x[n], 1e-12) << n;
  }
  // The delayed read at t_{n-1} finds the sample recorded 0.2 earlier.
  for (int n = 4; n <= 10; ++n) EXPECT_NEAR(out.at(n, 4), x[n - 3], 1e-12) << n;
}

TEST(EulerInterfaceTest, ThreadCountIsClampedWithoutChangingResults) {
  std::vector<double> finals;
  for (int threads : {0, 1, 1000}) {
    ScalarModel model(ScalarSystem::kDecay, 1.0);
    SimInitOptions options = fixtures::Options(1, base::TimeStep(1, 10));
    options.set_num_threads(threads);
    std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, options);
    EulerInterface euler;
    sim->RegisterInterface(&euler);
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message));
    EXPECT_EQ(euler.num_threads(), threads == 0 ? 1 : threads == 1000 ? 256 : 1);
    ASSERT_TRUE(RunToEnd(*sim, &message));
    finals.push_back(fixtures::ValueOf(*sim, model.x()));
    sim->Finalize();
  }
  EXPECT_EQ(finals[0], finals[1]);
  EXPECT_EQ(finals[1], finals[2]);
}

TEST(EulerInterfaceTest, StepWhoseEvaluationFailsReturnsFalse) {
  // r := exponential variate of rate x, with x' = -1 from 0.5 and h = 1/4:
  // at the third step x is 0, which no exponential distribution takes.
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
  EulerInterface euler;
  sim->RegisterInterface(&euler);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
  EXPECT_TRUE(sim->AdvanceStep(&message));
  EXPECT_TRUE(sim->AdvanceStep(&message));
  EXPECT_FALSE(sim->AdvanceStep(&message));
  EXPECT_EQ(message.GetNumOfErrors(), 1);
  EXPECT_NE(message.GetError().find("exponential"), std::string::npos) << message.GetError();
  // The failed step neither moved the clock nor the state.
  EXPECT_DOUBLE_EQ(sim->sim_state().current_time(), 0.5);
  EXPECT_EQ(fixtures::ValueOf(*sim, x), 0.0);
}

}  // namespace
}  // namespace tvsim
