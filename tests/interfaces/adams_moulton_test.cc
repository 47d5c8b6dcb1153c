#include "interfaces/adams_moulton_interface.h"

#include <gtest/gtest.h>
#include <nvector/nvector_serial.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/message.h"
#include "core/sim_cur_state.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_set.h"
#include "fixtures/integrator_test_util.h"
#include "fixtures/stream_capture.h"
#include "fixtures/test_model.h"

namespace tvsim {
namespace {

using fixtures::CerrCapture;
using fixtures::FixtureModel;
using fixtures::LambdaModel;
using fixtures::MakeDriver;
using fixtures::RecordingOutput;
using fixtures::RunRecorded;
using fixtures::ScalarModel;
using fixtures::ScalarSystem;
using fixtures::StartRun;
using fixtures::Trees;

const char kSolveError[] = "an error occurred when solving with CVode: ";

TEST(AdamsMoultonInterfaceTest, AsksForItsPlansTimerAndWeightButNoRemapOrder) {
  AdamsMoultonInterface am;
  fixtures::InitRequests asked;
  ASSERT_TRUE(fixtures::InitializeAlone(am, 1, &asked));
  const ObjSetRequest pre(PREPROCESS_OBJ, static_cast<CommRequest>(2), false);
  const ObjSetRequest post(POSTPROCESS_OBJ, static_cast<CommRequest>(2), false);
  const ObjSetRequest funcs(static_cast<DataObjType>(12), static_cast<CommRequest>(2), false);
  const ObjSetRequest states(static_cast<DataObjType>(3), static_cast<CommRequest>(2), false);
  const ObjSetRequest prep(static_cast<DataObjType>(3), NO_COMM, false);
  EXPECT_EQ(asked.requests, (std::set<ObjSetRequest>{pre, post, funcs, states, prep}));
  EXPECT_EQ(am.func_req(), funcs);
  EXPECT_EQ(am.state_req(), states);
  EXPECT_EQ(am.state_prep_req(), prep);
  EXPECT_TRUE(asked.remap.empty());
  EXPECT_EQ(asked.timer_name, "Adams-Moulton");
  EXPECT_EQ(asked.num_obj_weights, 1);
}

TEST(AdamsMoultonInterfaceTest, EveryObjectWeighsNothing) {
  FixtureModel model;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message));
  AdamsMoultonInterface am;
  for (const GSimID& id :
       {FixtureModel::kP, FixtureModel::kF, FixtureModel::kX, FixtureModel::kD, FixtureModel::kQ}) {
    EXPECT_EQ(am.GetObjectWeight(sim->obj_set().c_ptr(id)), 0.0) << id;
  }
}

TEST(AdamsMoultonInterfaceTest, VectorHoldsOneElementPerStateInPlanOrder) {
  // Three states y0..y2 of a chain and five functions g_i := i + y0.
  std::vector<GSimID> chain;
  LambdaModel model(
      [&chain](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
        chain = fixtures::AddLinearChain(3, 1.0, 1.0, state.time_step(), objects, values);
        Trees t(values);
        for (int i = 0; i < 5; ++i) {
          const std::string name = "g" + std::to_string(i);
          const GSimID g = fixtures::NewId(objects, name);
          objects[g] = new FunctionObj(
              g, t.Assign(g, name, t.Plus(t.Const(i), t.Var(chain[0], "y0"))), state.time_step());
        }
        return true;
      });
  AdamsMoultonInterface am;
  base::Message message;
  std::unique_ptr<TVIDE_Sim> sim = StartRun(&model, &am, 1, base::TimeStep(1, 10), &message);
  ASSERT_NE(sim, nullptr) << message.GetError();
  ASSERT_NE(am.impl()->u_vec(), nullptr);
  ASSERT_EQ(N_VGetLength(am.impl()->u_vec()), 3);
  std::vector<int> lids = am.impl()->state_lids();
  std::vector<int> chain_lids;
  for (const GSimID& id : chain) chain_lids.push_back(sim->obj_set().c_ptr(id)->lid());
  std::sort(lids.begin(), lids.end());
  std::sort(chain_lids.begin(), chain_lids.end());
  EXPECT_EQ(lids, chain_lids);
  // After a step each element holds its own state's distinct value.
  ASSERT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
  const double* u = N_VGetArrayPointer(am.impl()->u_vec());
  std::set<double> distinct;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(u[i], sim->default_value_set()[am.impl()->state_lids()[i]]) << i;
    distinct.insert(u[i]);
  }
  EXPECT_EQ(distinct.size(), 3u);
}

// The solver answers within its tolerances (relative 1e-6, absolute 1e-3).
// x' = cos t and x' = t only come out right when the right-hand side sees
// the solver's own time rather than the step's start.
TEST(AdamsMoultonInterfaceTest, ScalarSystemsFollowTheExactSolution) {
  struct Case {
    ScalarSystem system;
    double x0;
    base::TimeDuration length;
    base::TimeStep step;
    double tolerance;
  };
  const Case cases[] = {
      {ScalarSystem::kDecay, 1, 1, base::TimeStep(1, 10), 5e-3},
      {ScalarSystem::kGrowth, 1, 1, base::TimeStep(1, 10), 1e-2},
      {ScalarSystem::kRamp, 0, 2, base::TimeStep(1, 4), 5e-3},
      {ScalarSystem::kCosine, 0, 10, 1, 2e-2},
  };
  for (const Case& c : cases) {
    ScalarModel model(c.system, c.x0);
    AdamsMoultonInterface am;
    RecordingOutput out({GSimID(0)});
    ASSERT_TRUE(RunRecorded(&model, &am, c.length, c.step, &out));
    for (const RecordingOutput::Row& row : out.rows()) {
      EXPECT_NEAR(row.values[0], fixtures::ExactSolution(c.system, c.x0, row.time), c.tolerance)
          << static_cast<int>(c.system) << " t=" << row.time;
    }
    EXPECT_DOUBLE_EQ(out.rows().back().time, c.length.ToDouble());
  }
}

TEST(AdamsMoultonInterfaceTest, StateWithCoarserStepIsIntegratedNotGrown) {
  // x' = -x with its own step 0.2 under a clock step of 0.1: it changes only
  // in the steps that end at its own multiples, as under the explicit
  // integrators, and holds in between; its derivative is -x, never x itself.
  GSimID x;
  LambdaModel model([&x](DataObjSet& objects, DataValSet& values, SimCurState&, base::Message*) {
    Trees t(values);
    x = fixtures::NewId(objects, "x");
    objects[x] = new OrdinaryDiffEqObj(x, t.Derivative(x, "x", t.Op1(MINUS_UNARY, t.Var(x, "x"))),
                                       base::TimeStep(1, 5), t.Assign(x, "x", t.Const(1)));
    return true;
  });
  AdamsMoultonInterface am;
  RecordingOutput out({GSimID(0)});
  ASSERT_TRUE(RunRecorded(&model, &am, 1, base::TimeStep(1, 10), &out));
  ASSERT_EQ(out.rows().size(), 11u);
  for (int n = 0; n <= 10; ++n) {
    if (n % 2 == 0) {
      EXPECT_NEAR(out.at(n, 0), std::exp(-n / 10.0), 5e-3) << n;
    } else {
      EXPECT_EQ(out.at(n, 0), out.at(n - 1, 0)) << n;
    }
  }
}

TEST(AdamsMoultonInterfaceTest, FixtureModelComputesFunctionsFromTheAcceptedState) {
  FixtureModel model;
  AdamsMoultonInterface am;
  RecordingOutput out(
      {FixtureModel::kX, FixtureModel::kF, FixtureModel::kP, FixtureModel::kQ, FixtureModel::kD});
  ASSERT_TRUE(RunRecorded(&model, &am, 1, base::TimeStep(1, 10), &out));
  ASSERT_EQ(out.rows().size(), 11u);
  for (int n = 0; n <= 10; ++n) {
    const double x = out.at(n, 0);
    EXPECT_NEAR(x, std::exp(-FixtureModel::kRate * n / 10.0), 2e-3) << n;
    // The function and the post-processing both belong to the state of
    // their row.
    EXPECT_DOUBLE_EQ(out.at(n, 1), 2 * x) << n;
    if (n > 0) {
      EXPECT_DOUBLE_EQ(out.at(n, 3), 10 * x) << n;
      // The pre-processing ran on the state before the step.
      EXPECT_DOUBLE_EQ(out.at(n, 2), out.at(n - 1, 0) + 1) << n;
    }
  }
  // The delayed read at t_n finds the sample recorded 0.2 earlier.
  for (int n = 2; n <= 10; ++n) EXPECT_DOUBLE_EQ(out.at(n, 4), out.at(n - 2, 0)) << n;
}

// x' = 1 with x wrapped to x - floor(x) by a pre- or post-processing object
// (as an event would), and y' = x: the solver must restart from the wrapped
// value, so that y(2) = 2 * (integral of t over [0, 1]) = 1 rather than 2.
TEST(AdamsMoultonInterfaceTest, StatesWrittenByPreOrPostProcessingReachTheSolver) {
  for (bool post : {true, false}) {
    GSimID x, y;
    LambdaModel model(
        [&](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
          Trees t(values);
          x = fixtures::NewId(objects, "x");
          y = fixtures::NewId(objects, "y");
          const GSimID wrap = fixtures::NewId(objects, "wrap");
          const base::TimeStep& step = state.time_step();
          objects[x] = new OrdinaryDiffEqObj(x, t.Derivative(x, "x", t.Const(1)), step,
                                             t.Assign(x, "x", t.Const(0)));
          objects[y] = new OrdinaryDiffEqObj(y, t.Derivative(y, "y", t.Var(x, "x")), step,
                                             t.Assign(y, "y", t.Const(0)));
          CalcObj* wrapped =
              t.Assign(x, "x", t.Minus(t.Var(x, "x"), t.Op1(FLOOR_UNARY, t.Var(x, "x"))));
          if (post) {
            objects[wrap] = new PostprocessObj(wrap, wrapped, step);
          } else {
            objects[wrap] = new PreprocessObj(wrap, wrapped, step);
          }
          return true;
        });
    AdamsMoultonInterface am;
    RecordingOutput out({GSimID(0), GSimID(1)});  // x, y
    ASSERT_TRUE(RunRecorded(&model, &am, 2, base::TimeStep(1, 4), &out)) << "post=" << post;
    for (const RecordingOutput::Row& row : out.rows()) {
      EXPECT_LE(row.values[0], 1.0 + 1e-6) << "post=" << post << " t=" << row.time;
    }
    EXPECT_DOUBLE_EQ(out.rows().back().time, 2.0);
    EXPECT_NEAR(out.rows().back().values[1], 1.0, 1e-2) << "post=" << post;
  }
}

TEST(AdamsMoultonInterfaceTest, ModelWithoutStatesRunsNoSolver) {
  GSimID f, q;
  LambdaModel model(
      [&](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
        Trees t(values);
        f = fixtures::NewId(objects, "f");
        q = fixtures::NewId(objects, "q");
        objects[f] =
            new FunctionObj(f, t.Assign(f, "f", t.Op1(SIN_UNARY, t.Time())), state.time_step());
        objects[q] = new PostprocessObj(q, t.Assign(q, "q", t.Times(t.Const(3), t.Var(f, "f"))),
                                        state.time_step());
        return true;
      });
  AdamsMoultonInterface am;
  RecordingOutput out({GSimID(0), GSimID(1)});  // f, q
  ASSERT_TRUE(RunRecorded(&model, &am, 1, base::TimeStep(1, 10), &out));
  EXPECT_EQ(am.impl()->cvode_mem(), nullptr);
  EXPECT_EQ(am.impl()->u_vec(), nullptr);
  ASSERT_EQ(out.rows().size(), 11u);
  for (int n = 1; n <= 10; ++n) {
    EXPECT_DOUBLE_EQ(out.at(n, 0), std::sin(n / 10.0)) << n;
    EXPECT_DOUBLE_EQ(out.at(n, 1), 3 * out.at(n, 0)) << n;
  }
}

TEST(AdamsMoultonInterfaceTest, FailingSolveFailsTheStepAndKeepsTheStates) {
  // x' = x^2 from 1 reaches infinity at t = 1; the step from 0.5 to 1 fails.
  GSimID x, g;
  LambdaModel model([&](DataObjSet& objects, DataValSet& values, SimCurState& state,
                        base::Message*) {
    Trees t(values);
    x = fixtures::NewId(objects, "x");
    g = fixtures::NewId(objects, "g");
    objects[x] =
        new OrdinaryDiffEqObj(x, t.Derivative(x, "x", t.Times(t.Var(x, "x"), t.Var(x, "x"))),
                              state.time_step(), t.Assign(x, "x", t.Const(1)));
    objects[g] =
        new FunctionObj(g, t.Assign(g, "g", t.Times(t.Const(2), t.Var(x, "x"))), state.time_step());
    return true;
  });
  AdamsMoultonInterface am;
  base::Message message;
  std::unique_ptr<TVIDE_Sim> sim = StartRun(&model, &am, 2, base::TimeStep(1, 2), &message);
  ASSERT_NE(sim, nullptr) << message.GetError();
  ASSERT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
  const double x_before = fixtures::ValueOf(*sim, x);
  const double g_before = fixtures::ValueOf(*sim, g);
  EXPECT_NEAR(x_before, 2.0, 1e-2);  // 1 / (1 - t)

  bool stepped = true;
  std::string diagnostics;
  {
    CerrCapture capture;
    stepped = sim->AdvanceStep(&message);
    diagnostics = capture.text();
  }
  EXPECT_FALSE(stepped);
  ASSERT_EQ(message.GetNumOfErrors(), 1);
  const std::string error = message.GetError();
  ASSERT_EQ(error.compare(0, sizeof(kSolveError) - 1, kSolveError), 0) << error;
  // "<flag> (<what it means>) at t = <where the solver stopped>, in the step
  // from 0.5 to 1": the solver stops short of the pole at 1.
  std::istringstream rest(error.substr(sizeof(kSolveError) - 1));
  int flag = 0;
  ASSERT_TRUE(rest >> flag) << error;
  EXPECT_LT(flag, 0) << error;
  std::string tail;
  std::getline(rest, tail);
  const size_t meaning_end = tail.find(") at t = ");
  ASSERT_EQ(tail.compare(0, 2, " ("), 0) << error;
  ASSERT_NE(meaning_end, std::string::npos) << error;
  const std::string meaning = tail.substr(2, meaning_end - 2);
  // The blow-up defeats the error test or the work limit, not the model.
  EXPECT_TRUE(meaning.find("error test") != std::string::npos ||
              meaning.find("too much work") != std::string::npos ||
              meaning.find("converge") != std::string::npos)
      << error;
  const std::string where = tail.substr(meaning_end + 9);
  const size_t comma = where.find(", in the step from 0.5 to 1");
  ASSERT_NE(comma, std::string::npos) << error;
  ASSERT_EQ(comma + 27, where.size()) << error;
  const double stopped_at = std::stod(where.substr(0, comma));
  EXPECT_GE(stopped_at, 0.5) << error;
  EXPECT_LT(stopped_at, 1.0) << error;
  // The solver's own account went through std::cerr.
  EXPECT_NE(diagnostics.find("CVODE"), std::string::npos) << diagnostics;
  // Neither the clock nor the values moved.
  EXPECT_DOUBLE_EQ(sim->sim_state().current_time(), 0.5);
  EXPECT_EQ(fixtures::ValueOf(*sim, x), x_before);
  EXPECT_EQ(fixtures::ValueOf(*sim, g), g_before);
}

TEST(AdamsMoultonInterfaceTest, EvaluationErrorWhereTheSolverMustGoFailsTheStep) {
  // r := exponential variate of rate x, with x' = -1 from 0.5 and h = 1/4:
  // r cannot be evaluated once x <= 0, from t = 0.5 on. The solver's trial
  // points beyond a step's end may reach there early; it then shortens its
  // step. Past t = 0.5 it cannot, and the step fails with r's error.
  fixtures::VanishingRateModel model;
  AdamsMoultonInterface am;
  base::Message message;
  std::unique_ptr<TVIDE_Sim> sim = StartRun(&model, &am, 1, base::TimeStep(1, 4), &message);
  ASSERT_NE(sim, nullptr) << message.GetError();
  const GSimID& x = model.x();
  CerrCapture quiet;
  ASSERT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
  EXPECT_EQ(message.GetNumOfErrors(), 0);
  EXPECT_NEAR(fixtures::ValueOf(*sim, x), 0.25, 1e-9);
  bool failed = false;
  while (!sim->IsSimDone() && !failed) failed = !sim->AdvanceStep(&message);
  ASSERT_TRUE(failed);
  EXPECT_EQ(message.GetNumOfErrors(), 1);
  EXPECT_NE(message.GetError().find("exponential"), std::string::npos) << message.GetError();
  EXPECT_LE(sim->sim_state().current_time(), 0.5);
  EXPECT_GE(fixtures::ValueOf(*sim, x), 0.0);
}

TEST(AdamsMoultonInterfaceTest, SecondObjectsRebalancedReplacesTheSolver) {
  ScalarModel model(ScalarSystem::kDecay, 1.0);
  AdamsMoultonInterface am;
  base::Message message;
  std::unique_ptr<TVIDE_Sim> sim = StartRun(&model, &am, 1, base::TimeStep(1, 10), &message);
  ASSERT_NE(sim, nullptr) << message.GetError();
  ASSERT_TRUE(
      am.ObjectsRebalanced(sim->obj_set(), sim->default_value_set(), sim->sim_state(), &message));
  // The first instance is freed (the leak checker would report it).
  ASSERT_NE(am.impl()->cvode_mem(), nullptr);
  for (int n = 0; n < 10; ++n) ASSERT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
  EXPECT_NEAR(fixtures::ValueOf(*sim, model.x()), std::exp(-1.0), 5e-3);
}

TEST(AdamsMoultonInterfaceTest, OverlappedSteppingMatchesOrdinaryStepping) {
  fixtures::ExpectOverlapMatchesOrdinaryStepping<AdamsMoultonInterface>(
      {FixtureModel::kX, FixtureModel::kF, FixtureModel::kD, FixtureModel::kQ});
}

}  // namespace
}  // namespace tvsim
