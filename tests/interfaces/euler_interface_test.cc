/*
 * Tests the explicit Euler integrator, where each step adds h times the derivative taken at the
 * step's start. Shared fixture helpers check its set-up requests, weights, coarser-step states,
 * row timing and failure path. The other tests run scalar and chain models and compare every step
 * with a closed form or a hand-written loop.
 */
#include "interfaces/euler_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/message.h"
#include "core/tvide_sim.h"
#include "fixtures/integrator_test_util.h"
#include "fixtures/test_model.h"

namespace tvsim {
namespace {

using fixtures::FixtureModel;
using fixtures::RecordingOutput;
using fixtures::RunToEnd;
using fixtures::ScalarModel;
using fixtures::ScalarSystem;
using fixtures::StartRun;

TEST(EulerInterfaceTest, AsksForItsPlansTimerWeightAndRemapOrder) {
  EulerInterface euler;
  fixtures::ExpectExplicitIntegratorSetUp(euler, "Euler Method Calc");
}

TEST(EulerInterfaceTest, WeightsAreOperationCountsOfFunctionsAndStates) {
  EulerInterface euler;
  fixtures::ExpectOperationCountWeights(euler);
}

// The discrete Euler solution x_n of each scalar system with step h, and the
// bound on its distance from the exact solution at t = 1.
struct ScalarCase {
  ScalarSystem system;
  double x0;
  double (*discrete)(double x0, double h, int n);
  double error_bound;
};

// x' = -x gives x_{n+1} = x_n(1 - h); with h = 0.1 and n = 10 that is 0.9^10, about 0.3487.
double Decay(double x0, double h, int n) { return x0 * std::pow(1 - h, n); }
double Growth(double x0, double h, int n) { return x0 * std::pow(1 + h, n); }
// With a derivative of t, step j adds h·(j·h), so the sum over j < n is h²n(n-1)/2; from 0.5 at n
// = 10 this gives 0.95.
double Ramp(double x0, double h, int n) { return x0 + h * h * n * (n - 1) / 2; }
// Sums the derivative cos t taken at each step's left end t_j = j·h.
double Cosine(double x0, double h, int n) {
  double x = x0;
  for (int j = 0; j < n; ++j) x += h * std::cos(j * h);
  return x;
}

TEST(EulerInterfaceTest, ScalarSystemsFollowTheDiscreteSolution) {
  const double h = 0.1;
  // Each bound covers Euler's distance from the exact value at t = 1: Decay gives 0.3487 against
  // 0.3679 (0.019 < 0.02), Growth gives 1.1^10 ≈ 2.594 against e ≈ 2.718 (0.125 < 0.15), and Ramp
  // gives 0.95 against 1.0.
  for (const ScalarCase& c : {ScalarCase{ScalarSystem::kDecay, 1.0, &Decay, 0.02},
                              ScalarCase{ScalarSystem::kGrowth, 1.0, &Growth, 0.15},
                              ScalarCase{ScalarSystem::kRamp, 0.5, &Ramp, 0.06},
                              ScalarCase{ScalarSystem::kCosine, 0.0, &Cosine, 0.05}}) {
    ScalarModel model(c.system, c.x0);
    EulerInterface euler;
    RecordingOutput out({GSimID(0)});
    ASSERT_TRUE(fixtures::RunRecorded(&model, &euler, 1, base::TimeStep(1, 10), &out));
    // 11 rows: the initial value plus one per step, n = 0 through 10.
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
  EulerInterface euler;
  base::Message message;
  std::unique_ptr<TVIDE_Sim> sim = StartRun(&model, &euler, 1, base::TimeStep(1, 10), &message);
  ASSERT_NE(sim, nullptr) << message.GetError();
  for (int n = 1; n <= 10; ++n) {
    ASSERT_TRUE(sim->AdvanceStep(&message));
    EXPECT_NEAR(fixtures::ValueOf(*sim, model.x()), std::pow(0.9, n), 1e-12);
  }
  // The value after ten steps is 0.9^10 exactly, to the tolerance.
  EXPECT_NEAR(fixtures::ValueOf(*sim, model.x()), 0.3486784401, 1e-12);
}

TEST(EulerInterfaceTest, LinearChainMatchesAHandWrittenLoop) {
  const int n = 6;
  const double k = 0.5, source = 1.0, h = 0.1;
  fixtures::ChainModel model(n, k, source);
  EulerInterface euler;
  base::Message message;
  std::unique_ptr<TVIDE_Sim> sim = StartRun(&model, &euler, 1, base::TimeStep(1, 10), &message);
  ASSERT_NE(sim, nullptr) << message.GetError();
  std::vector<double> y(n, 0.0), dydt(n);
  // All derivatives come from the old y before any y is updated, just as every state reads
  // start-of-step values in the integrator.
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
  EulerInterface euler;
  fixtures::ExpectCoarserStateChangesOnlyAtItsOwnSteps(euler);
}

TEST(EulerInterfaceTest, FixtureModelRowsHoldValuesOfOneMoment) {
  // x_n = 0.95^n.
  EulerInterface euler;
  fixtures::ExpectFixtureModelRowsOfOneMoment(euler, 1 - FixtureModel::kRate * 0.1);
}

TEST(EulerInterfaceTest, ThreadCountIsClampedWithoutChangingResults) {
  std::vector<double> finals;
  for (int threads : {0, 1, 1000}) {
    ScalarModel model(ScalarSystem::kDecay, 1.0);
    SimInitOptions options = fixtures::Options(1, base::TimeStep(1, 10));
    options.set_num_threads(threads);
    EulerInterface euler;
    base::Message message;
    std::unique_ptr<TVIDE_Sim> sim = StartRun(&model, &euler, options, &message);
    ASSERT_NE(sim, nullptr) << message.GetError();
    // A count of 0 becomes 1 and 1000 is capped at 256.
    EXPECT_EQ(euler.num_threads(), threads == 0 ? 1 : threads == 1000 ? 256 : 1);
    ASSERT_TRUE(RunToEnd(*sim, &message));
    finals.push_back(fixtures::ValueOf(*sim, model.x()));
    sim->Finalize();
  }
  // Exact equality, not a tolerance, so the thread count must not change even the rounding.
  EXPECT_EQ(finals[0], finals[1]);
  EXPECT_EQ(finals[1], finals[2]);
}

TEST(EulerInterfaceTest, StepWhoseEvaluationFailsReturnsFalse) {
  // The second step reaches x = 0, from which its end computes r.
  EulerInterface euler;
  fixtures::ExpectStepFailsWithTheEvaluationError(euler, 1, 0.0);
}

}  // namespace
}  // namespace tvsim
