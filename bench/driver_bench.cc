// Whole runs of the driver under the Euler integrator, beside hand-written
// Euler loops of the same math:
//   - the linear chain of 1000 states (bench/chain_math.h), built in code;
//   - the random test model with 1000 states, whose structure the native side
//     rebuilds from the same random() draws.
// The counter per_obj_step is the time per object and step.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "chain_math.h"
#include "core/tvide_sim.h"
#include "data_vals/data_val_set.h"
#include "driver_run.h"
#include "fixtures/test_model.h"
#include "interfaces/euler_interface.h"
#include "interfaces/random_model_interface.h"

namespace tvsim {
namespace {

constexpr int kObjects = 1000;
constexpr double kStep = 0.01;
const base::TimeStep kTimeStep(1, 100);
constexpr unsigned kSeed = 12345;

void SetPerObjectStep(benchmark::State& state, double steps) {
  bench::SetTimePerObjectStep(state, "per_obj_step", kObjects * steps);
}

// ---------------------------------------------------------------------------
// The random model's math written by hand.

// One term chain: chain = term_0; chain = term_k op chain for k >= 1.
struct RandomObject {
  bool is_function;
  std::vector<int> terms;
  std::vector<bool> plus;  // plus[k] for term k >= 1: true for +, false for -
  double init;
};

int RandInt(int lo, int hi) {
  return hi - lo > 0 ? lo + static_cast<int>(random() % (hi - lo)) : lo;
}
double RandDouble(double lo, double hi) {
  return (hi - lo) * static_cast<double>(random()) / 2147483648.0 + lo;
}

// The structure RandomModelInterface(a, b) draws after srandom(seed).
std::vector<RandomObject> DrawRandomModel(int a, int b, unsigned seed) {
  srandom(seed);
  const int n = a + b;
  std::vector<RandomObject> objs(n);
  for (int i = 0; i < n; ++i) {
    RandomObject& o = objs[i];
    o.is_function = a < i;
    const int terms = RandInt(1, n);
    for (int k = 0; k < terms; ++k) {
      o.terms.push_back(o.is_function ? RandInt(0, i) : RandInt(0, n));
      o.plus.push_back(k > 0 && RandInt(0, 2) == 1);
    }
    o.init = o.is_function ? 0.0 : RandDouble(-1.0, 1.0);
  }
  return objs;
}

double ChainValue(const RandomObject& o, const std::vector<double>& y) {
  double chain = y[o.terms[0]];
  for (size_t k = 1; k < o.terms.size(); ++k) {
    chain = o.plus[k] ? y[o.terms[k]] + chain : y[o.terms[k]] - chain;
  }
  return std::sin(chain);
}

// One Euler step of the random model (states only: the model has no
// function).
void RandomEulerStep(const std::vector<RandomObject>& objs, std::vector<double>& y,
                     std::vector<double>& dydt) {
  for (size_t i = 0; i < objs.size(); ++i) dydt[i] = ChainValue(objs[i], y);
  for (size_t i = 0; i < objs.size(); ++i) y[i] += kStep * dydt[i];
}

// ---------------------------------------------------------------------------
// Driver runs.

using DriverRun = bench::DriverRun<EulerInterface>;

std::unique_ptr<DriverRun> StartRun(std::unique_ptr<ModelInterface> model, long steps) {
  return bench::StartRun<EulerInterface>(
      std::move(model), fixtures::Options(base::TimeDuration(steps, 100), kTimeStep));
}

std::unique_ptr<ModelInterface> ChainModel() {
  return std::unique_ptr<ModelInterface>(
      new fixtures::ChainModel(kObjects, bench::kChainRate, bench::kChainSource));
}

std::unique_ptr<ModelInterface> RandomModel() {
  srandom(kSeed);
  return std::unique_ptr<ModelInterface>(new RandomModelInterface(kObjects, 0));
}

// A whole run: construction, Initialize, total + 1 steps, Finalize.
void WholeRun(benchmark::State& state, std::unique_ptr<ModelInterface> (*make_model)(),
              long steps) {
  for (auto _ : state) {
    std::unique_ptr<DriverRun> run = StartRun(make_model(), steps);
    if (!run) {
      state.SkipWithError("Initialize failed");
      return;
    }
    // A failing step would not advance the clock: stop rather than spin.
    if (!bench::Finish(*run)) {
      state.SkipWithError("a step failed");
      return;
    }
    run->sim->Finalize();
    benchmark::DoNotOptimize(run->sim->default_value_set()[1]);
  }
  SetPerObjectStep(state, static_cast<double>(steps + 1));
}

// Stepping alone, on a run that is long enough never to end.
void SteadySteps(benchmark::State& state, std::unique_ptr<ModelInterface> (*make_model)()) {
  std::unique_ptr<DriverRun> run = StartRun(make_model(), 1L << 40);
  if (!run) {
    state.SkipWithError("Initialize failed");
    return;
  }
  for (auto _ : state) {
    run->sim->AdvanceStep(&run->message);
    benchmark::DoNotOptimize(run->sim->default_value_set()[1]);
  }
  SetPerObjectStep(state, 1.0);
  run->sim->Finalize();
}

void BM_ChainDriverWholeRun(benchmark::State& state) { WholeRun(state, &ChainModel, 100); }
void BM_ChainDriverStep(benchmark::State& state) { SteadySteps(state, &ChainModel); }

void BM_ChainHandWrittenStep(benchmark::State& state) {
  std::vector<double> y(kObjects, 0.0), dydt(kObjects);
  for (auto _ : state) {
    bench::ChainRhs(y.data(), dydt.data(), kObjects);
    for (int i = 0; i < kObjects; ++i) y[i] += kStep * dydt[i];
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetPerObjectStep(state, 1.0);
}

void BM_RandomDriverWholeRun(benchmark::State& state) { WholeRun(state, &RandomModel, 20); }
void BM_RandomDriverStep(benchmark::State& state) { SteadySteps(state, &RandomModel); }

void BM_RandomHandWrittenStep(benchmark::State& state) {
  const std::vector<RandomObject> objs = DrawRandomModel(kObjects, 0, kSeed);
  std::vector<double> y(objs.size()), dydt(objs.size());
  for (size_t i = 0; i < objs.size(); ++i) y[i] = objs[i].init;
  for (auto _ : state) {
    RandomEulerStep(objs, y, dydt);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  SetPerObjectStep(state, 1.0);
}

BENCHMARK(BM_ChainDriverWholeRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainDriverStep);
BENCHMARK(BM_ChainHandWrittenStep);
BENCHMARK(BM_RandomDriverWholeRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomDriverStep);
BENCHMARK(BM_RandomHandWrittenStep);

// The driver and the hand-written loop must compute the same numbers, or the
// comparison means nothing: five steps of each, state by state.
bool SameMath() {
  constexpr int kSteps = 5;
  constexpr double kTolerance = 1e-9;

  std::unique_ptr<DriverRun> chain = StartRun(ChainModel(), 1L << 40);
  std::unique_ptr<DriverRun> random_run = StartRun(RandomModel(), 1L << 40);
  if (!chain || !random_run) return false;
  for (int s = 0; s < kSteps; ++s) {
    chain->sim->AdvanceStep(&chain->message);
    random_run->sim->AdvanceStep(&random_run->message);
  }

  std::vector<double> y(kObjects, 0.0), dydt(kObjects);
  for (int s = 0; s < kSteps; ++s) {
    bench::ChainRhs(y.data(), dydt.data(), kObjects);
    for (int i = 0; i < kObjects; ++i) y[i] += kStep * dydt[i];
  }
  const std::vector<GSimID>& chain_ids =
      static_cast<fixtures::ChainModel*>(chain->model.get())->ids();
  const bool chain_same = bench::SameStates("chain", *chain, chain_ids, y, kTolerance);

  const std::vector<RandomObject> objs = DrawRandomModel(kObjects, 0, kSeed);
  std::vector<double> r(objs.size()), drdt(objs.size());
  std::vector<GSimID> ids;
  for (size_t i = 0; i < objs.size(); ++i) {
    r[i] = objs[i].init;
    ids.push_back(GSimID(static_cast<int>(i)));
  }
  for (int s = 0; s < kSteps; ++s) RandomEulerStep(objs, r, drdt);
  const bool random_same = bench::SameStates("random", *random_run, ids, r, kTolerance);
  chain->sim->Finalize();
  random_run->sim->Finalize();
  return chain_same && random_same;
}

}  // namespace
}  // namespace tvsim

int main(int argc, char** argv) {
  return tvsim::bench::BenchmarkMain(argc, argv, &tvsim::SameMath);
}
