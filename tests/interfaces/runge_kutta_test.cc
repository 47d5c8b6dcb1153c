#include "interfaces/runge_kutta_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/message.h"
#include "core/tvide_sim.h"
#include "data_objs/eval_plan.h"
#include "fixtures/integrator_test_util.h"
#include "fixtures/test_model.h"

namespace tvsim {
namespace {

using fixtures::FixtureModel;
using fixtures::ScalarModel;
using fixtures::ScalarSystem;

// Runs `system` from x0 for `steps` steps of `step` and returns x at the
// end.
double RunScalar(ScalarSystem system, double x0, const base::TimeStep& step, int steps) {
  ScalarModel model(system, x0);
  RungeInterface runge;
  base::Message message;
  std::unique_ptr<TVIDE_Sim> sim = fixtures::StartRun(&model, &runge, 100, step, &message);
  EXPECT_NE(sim, nullptr) << message.GetError();
  if (sim == nullptr) return std::nan("");
  for (int n = 0; n < steps; ++n) EXPECT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
  const double x = fixtures::ValueOf(*sim, model.x());
  sim->Finalize();
  return x;
}

TEST(RungeInterfaceTest, AsksForItsPlansTimerWeightAndRemapOrder) {
  RungeInterface runge;
  fixtures::ExpectExplicitIntegratorSetUp(runge, "Runge Kutta Calc");
}

TEST(RungeInterfaceTest, WeightsAreOperationCountsOfFunctionsAndStates) {
  RungeInterface runge;
  fixtures::ExpectOperationCountWeights(runge);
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

// A chain of states in consecutive slots, long enough to span several of
// the blocks the update checks at once, gives to the last bit what a plain
// fourth-order loop over an array gives, forming the increments as the
// integrator documents.
TEST(RungeInterfaceTest, LongChainMatchesPlainLoopBitForBit) {
  constexpr int kN = 600;
  constexpr int kSteps = 300;
  // Fast enough that the chain fills to its end within the run, h k = 2
  // staying inside the method's stable range.
  constexpr double kRate = 200;
  constexpr double kSource = 1.0;
  fixtures::ChainModel model(kN, kRate, kSource);
  RungeInterface runge;
  base::Message message;
  std::unique_ptr<TVIDE_Sim> sim =
      fixtures::StartRun(&model, &runge, 100, base::TimeStep(1, 100), &message);
  ASSERT_NE(sim, nullptr) << message.GetError();
  for (int n = 0; n < kSteps; ++n) ASSERT_TRUE(sim->AdvanceStep(&message)) << message.GetError();

  const double h = base::TimeStep(1, 100).ToDouble();
  const auto rhs = [&](const std::vector<double>& y, std::vector<double>& f) {
    f[0] = kRate * (kSource - y[0]);
    for (int i = 1; i < kN; ++i) f[i] = kRate * (y[i - 1] - y[i]);
  };
  std::vector<double> y(kN, 0.0), stage(kN), k1(kN), k2(kN), k3(kN), k4(kN);
  for (int n = 0; n < kSteps; ++n) {
    rhs(y, k1);
    for (int i = 0; i < kN; ++i) stage[i] = y[i] + 0.5 * (k1[i] *= h);
    rhs(stage, k2);
    for (int i = 0; i < kN; ++i) stage[i] = y[i] + 0.5 * (k2[i] *= h);
    rhs(stage, k3);
    for (int i = 0; i < kN; ++i) stage[i] = y[i] + (k3[i] *= h);
    rhs(stage, k4);
    for (int i = 0; i < kN; ++i) {
      k4[i] *= h;
      y[i] += (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]) / 6.0;
    }
  }
  int mismatches = 0;
  for (int i = 0; i < kN; ++i) {
    const double got = fixtures::ValueOf(*sim, model.ids()[static_cast<size_t>(i)]);
    if (got != y[static_cast<size_t>(i)] && ++mismatches <= 5) {
      ADD_FAILURE() << "y" << i << ": " << got << " instead of " << y[static_cast<size_t>(i)];
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(y[kN - 1], 0.0);  // the chain has filled to its last block
  sim->Finalize();
}

TEST(RungeInterfaceTest, StateWithCoarserStepChangesOnlyAtItsOwnSteps) {
  RungeInterface runge;
  fixtures::ExpectCoarserStateChangesOnlyAtItsOwnSteps(runge);
}

TEST(RungeInterfaceTest, FixtureModelRowsHoldValuesOfOneMoment) {
  // x_n = g^n, g the fourth-order factor of -0.05.
  const double a = -FixtureModel::kRate * 0.1;
  RungeInterface runge;
  fixtures::ExpectFixtureModelRowsOfOneMoment(
      runge, 1 + a + a * a / 2 + a * a * a / 6 + a * a * a * a / 24);
}

TEST(RungeInterfaceTest, OverlappedSteppingMatchesOrdinaryStepping) {
  fixtures::ExpectOverlapMatchesOrdinaryStepping<RungeInterface>(
      {FixtureModel::kX, FixtureModel::kD, FixtureModel::kQ});
}

TEST(RungeInterfaceTest, StepWhoseEvaluationFailsReturnsFalse) {
  // In the second step the last stage reaches x = 0; the state stays.
  RungeInterface runge;
  fixtures::ExpectStepFailsWithTheEvaluationError(runge, 1, 0.25);
}

// Counts the exchanges a plan's walk asks for.
class CountingCommPhase : public CommPhase {
 public:
  explicit CountingCommPhase(std::vector<CommRequest>* log) : log_(log) {}
  void DoComm(CommRequest comm, LocalDataVal*, LocalDataVal*) override { log_->push_back(comm); }

 private:
  std::vector<CommRequest>* log_;
};

// The derivatives go through the states request, so that a run over several
// processes exchanges the states at every stage.
TEST(RungeInterfaceTest, EveryStageWalksTheStatesRequest) {
  ScalarModel model(ScalarSystem::kDecay, 1);
  RungeInterface runge;
  base::Message message;
  std::unique_ptr<TVIDE_Sim> sim =
      fixtures::StartRun(&model, &runge, 1, base::TimeStep(1, 10), &message);
  ASSERT_NE(sim, nullptr) << message.GetError();
  const ObjSetRequest states(static_cast<DataObjType>(3), static_cast<CommRequest>(3), false);
  EvalPlan* plan = sim->obj_set().GetEvalPlan(states);
  ASSERT_NE(plan, nullptr);
  std::vector<CommRequest> exchanges;
  plan->AddCommPhase(new CountingCommPhase(&exchanges));
  ASSERT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
  EXPECT_EQ(exchanges, std::vector<CommRequest>(4, static_cast<CommRequest>(3)));
  EXPECT_NEAR(fixtures::ValueOf(*sim, model.x()), 0.9048375, 1e-12);
  sim->Finalize();
}

TEST(RungeInterfaceTest, FinalizeBeforeAnyStepFreesTheEvaluator) {
  FixtureModel model;
  RungeInterface runge;
  base::Message message;
  std::unique_ptr<TVIDE_Sim> sim =
      fixtures::StartRun(&model, &runge, 1, base::TimeStep(1, 10), &message);
  ASSERT_NE(sim, nullptr) << message.GetError();
  sim->Finalize();
  runge.Finalize();  // a second call finds nothing to free
}

}  // namespace
}  // namespace tvsim
