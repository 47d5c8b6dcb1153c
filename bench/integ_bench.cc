// Whole runs of the 1000-state linear chain (bench/chain_math.h) under the
// Runge-Kutta and Adams-Moulton integrators, beside hand-written versions of
// the same math:
//   - a classical RK4 loop over a contiguous array, the same number of steps
//     of the same size, with the increments formed as the integrator forms
//     them;
//   - CVODE called directly (Adams, fixed-point iteration, relative 1e-6,
//     absolute 1e-3, one normal-mode call per step) with a hand-written
//     right-hand side.
// A run is 10 time units in steps of 0.01; the driver makes total + 1 = 1001
// steps, and so do the hand-written versions. Driver runs include the
// driver's construction, Initialize and Finalize (the *Steps variants time
// the steps alone); the CVODE run includes the solver's set-up.
// BM_ChainInitializeOnly is the driver's fixed cost alone.
// The counter ns_per_obj_step is the time per state and step.

#include <benchmark/benchmark.h>
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sunnonlinsol/sunnonlinsol_fixedpoint.h>

#include <iostream>
#include <memory>
#include <vector>

#include "chain_math.h"
#include "core/tvide_sim.h"
#include "data_vals/data_val_set.h"
#include "driver_run.h"
#include "fixtures/test_model.h"
#include "interfaces/adams_moulton_interface.h"
#include "interfaces/runge_kutta_interface.h"

namespace tvsim {
namespace {

constexpr int kStates = 1000;
constexpr long kStepsPerUnit = 100;  // step 1/100
constexpr long kLength = 10;         // time units
constexpr long kSteps = kLength * kStepsPerUnit + 1;
constexpr double kStep = 1.0 / kStepsPerUnit;

void SetPerObjectStep(benchmark::State& state, double steps) {
  bench::SetTimePerObjectStep(state, "ns_per_obj_step", kStates * steps, 1e-9);
}

// ---------------------------------------------------------------------------
// Driver runs.

using bench::DriverRun;
using bench::Finish;

// A run of the chain under `Integrator`, initialised; null when Initialize
// fails.
template <typename Integrator>
std::unique_ptr<DriverRun<Integrator>> StartRun() {
  return bench::StartRun<Integrator>(
      std::unique_ptr<ModelInterface>(
          new fixtures::ChainModel(kStates, bench::kChainRate, bench::kChainSource)),
      fixtures::Options(base::TimeDuration(kLength), base::TimeStep(1, kStepsPerUnit)));
}

template <typename Integrator>
void WholeRun(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<DriverRun<Integrator>> run = StartRun<Integrator>();
    if (!run || !Finish(*run)) {
      state.SkipWithError("the run failed");
      return;
    }
    run->sim->Finalize();
    benchmark::DoNotOptimize(run->sim->default_value_set()[1]);
  }
  SetPerObjectStep(state, static_cast<double>(kSteps));
}

// The steps of a run alone: construction, Initialize and Finalize are not
// timed.
template <typename Integrator>
void StepsOnly(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<DriverRun<Integrator>> run = StartRun<Integrator>();
    state.ResumeTiming();
    if (!run || !Finish(*run)) {
      state.SkipWithError("the run failed");
      return;
    }
    state.PauseTiming();
    run->sim->Finalize();
    benchmark::DoNotOptimize(run->sim->default_value_set()[1]);
    run.reset();
    state.ResumeTiming();
  }
  SetPerObjectStep(state, static_cast<double>(kSteps));
}

void BM_ChainRungeKuttaWholeRun(benchmark::State& state) { WholeRun<RungeInterface>(state); }
void BM_ChainRungeKuttaSteps(benchmark::State& state) { StepsOnly<RungeInterface>(state); }
void BM_ChainAdamsMoultonWholeRun(benchmark::State& state) {
  WholeRun<AdamsMoultonInterface>(state);
}
void BM_ChainAdamsMoultonSteps(benchmark::State& state) { StepsOnly<AdamsMoultonInterface>(state); }

void BM_ChainInitializeOnly(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<DriverRun<RungeInterface>> run = StartRun<RungeInterface>();
    if (!run) {
      state.SkipWithError("Initialize failed");
      return;
    }
    run->sim->Finalize();
    benchmark::DoNotOptimize(run->sim->default_value_set()[1]);
  }
}

// ---------------------------------------------------------------------------
// Hand-written runs.

// Classical RK4 over the chain, the increments k = h f formed and combined as
// the integrator does: y + k1/2, y + k2/2, y + k3, y + (k1 + 2 k2 + 2 k3 + k4)/6.
std::vector<double> HandWrittenRungeKutta(long steps) {
  std::vector<double> y(kStates, 0.0), stage(kStates);
  std::vector<double> k1(kStates), k2(kStates), k3(kStates), k4(kStates);
  for (long s = 0; s < steps; ++s) {
    bench::ChainRhs(y.data(), k1.data(), kStates);
    for (int i = 0; i < kStates; ++i) {
      k1[i] *= kStep;
      stage[i] = y[i] + k1[i] / 2.0;
    }
    bench::ChainRhs(stage.data(), k2.data(), kStates);
    for (int i = 0; i < kStates; ++i) {
      k2[i] *= kStep;
      stage[i] = y[i] + k2[i] / 2.0;
    }
    bench::ChainRhs(stage.data(), k3.data(), kStates);
    for (int i = 0; i < kStates; ++i) {
      k3[i] *= kStep;
      stage[i] = y[i] + k3[i] / 1.0;
    }
    bench::ChainRhs(stage.data(), k4.data(), kStates);
    for (int i = 0; i < kStates; ++i) {
      k4[i] *= kStep;
      y[i] += (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]) / 6.0;
    }
  }
  return y;
}

int HandWrittenRhs(realtype /*t*/, N_Vector y, N_Vector ydot, void* /*user_data*/) {
  bench::ChainRhs(N_VGetArrayPointer(y), N_VGetArrayPointer(ydot), kStates);
  return 0;
}

// CVODE set up and called as the integrator does, with the right-hand side
// written by hand; one normal-mode call per step to t = s / 100.
std::vector<double> HandWrittenCvode(long steps) {
  SUNContext context = nullptr;
  SUNContext_Create(nullptr, &context);
  N_Vector y = N_VNew_Serial(kStates, context);
  N_VConst(0.0, y);
  void* mem = CVodeCreate(CV_ADAMS, context);
  CVodeInit(mem, &HandWrittenRhs, 0.0, y);
  CVodeSStolerances(mem, 1e-6, 1e-3);
  SUNNonlinearSolver solver = SUNNonlinSol_FixedPoint(y, 0, context);
  CVodeSetNonlinearSolver(mem, solver);
  std::vector<double> result;
  realtype t = 0.0;
  for (long s = 1; s <= steps; ++s) {
    if (CVode(mem, static_cast<double>(s) / kStepsPerUnit, y, &t, CV_NORMAL) != CV_SUCCESS) break;
  }
  const double* data = N_VGetArrayPointer(y);
  result.assign(data, data + kStates);
  CVodeFree(&mem);
  SUNNonlinSolFree(solver);
  N_VDestroy(y);
  SUNContext_Free(&context);
  return result;
}

void BM_ChainRungeKuttaHandWritten(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> y = HandWrittenRungeKutta(kSteps);
    benchmark::DoNotOptimize(y.data());
  }
  SetPerObjectStep(state, static_cast<double>(kSteps));
}

void BM_ChainCvodeHandWritten(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> y = HandWrittenCvode(kSteps);
    benchmark::DoNotOptimize(y.data());
  }
  SetPerObjectStep(state, static_cast<double>(kSteps));
}

BENCHMARK(BM_ChainRungeKuttaWholeRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainRungeKuttaSteps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainRungeKuttaHandWritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainAdamsMoultonWholeRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainAdamsMoultonSteps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainCvodeHandWritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainInitializeOnly)->Unit(benchmark::kMillisecond);

// Each driver run and its hand-written counterpart must compute the same
// numbers, or the comparison means nothing: a whole run of each, state by
// state.
template <typename Integrator>
bool MatchesHandWritten(const char* name, const std::vector<double>& expected, double tolerance) {
  std::unique_ptr<DriverRun<Integrator>> run = StartRun<Integrator>();
  if (!run || !Finish(*run)) {
    std::cerr << name << ": the run failed" << std::endl;
    return false;
  }
  const std::vector<GSimID>& ids = static_cast<fixtures::ChainModel&>(*run->model).ids();
  if (!bench::SameStates(name, *run, ids, expected, tolerance)) return false;
  run->sim->Finalize();
  return true;
}

bool SameMath() {
  const bool rk =
      MatchesHandWritten<RungeInterface>("Runge-Kutta", HandWrittenRungeKutta(kSteps), 1e-12);
  const bool am =
      MatchesHandWritten<AdamsMoultonInterface>("Adams-Moulton", HandWrittenCvode(kSteps), 1e-9);
  return rk && am;
}

}  // namespace
}  // namespace tvsim

int main(int argc, char** argv) {
  return tvsim::bench::BenchmarkMain(argc, argv, &tvsim::SameMath);
}
