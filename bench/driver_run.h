#ifndef TVSIM_BENCH_DRIVER_RUN_H_
#define TVSIM_BENCH_DRIVER_RUN_H_

// What the benchmarks of whole driver runs share: a driver with one
// integrator whose diagnostics go nowhere, stepping to the end, the check
// that the driver and the hand-written baseline compute the same numbers,
// the time-per-object-and-step counter, and the program's main.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <streambuf>
#include <utility>
#include <vector>

#include "base/message.h"
#include "core/gsim_id.h"
#include "core/tvide_sim.h"
#include "fixtures/test_model.h"
#include "interfaces/sim_interface.h"

namespace tvsim {
namespace bench {

// Swallows the timer report and every other diagnostic of the runs.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline std::streambuf* NullLog() {
  static NullBuffer buffer;
  return &buffer;
}

// Sets the counter `name` to the time per object and step, for
// `objects_steps` objects times steps in each iteration, in units of
// `seconds` (1e-9: nanoseconds).
inline void SetTimePerObjectStep(benchmark::State& state, const char* name, double objects_steps,
                                 double seconds = 1.0) {
  state.counters[name] =
      benchmark::Counter(objects_steps * seconds, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

// A driver of one model under one integrator.
template <typename Integrator>
struct DriverRun {
  std::unique_ptr<ModelInterface> model;
  Integrator integrator;
  std::unique_ptr<TVIDE_Sim> sim;
  base::Message message;
};

// A driver of `model` with the options, its diagnostics going nowhere,
// initialised; null when Initialize fails.
template <typename Integrator>
std::unique_ptr<DriverRun<Integrator>> StartRun(std::unique_ptr<ModelInterface> model,
                                                SimInitOptions options) {
  std::unique_ptr<DriverRun<Integrator>> run(new DriverRun<Integrator>());
  run->model = std::move(model);
  options.set_log_buf(NullLog());
  run->sim = fixtures::MakeDriver(run->model.get(), options);
  run->sim->RegisterInterface(&run->integrator);
  if (!run->sim->Initialize(&run->message)) return nullptr;
  return run;
}

// Steps a started run to its end; false at the first failing step.
template <typename Integrator>
bool Finish(DriverRun<Integrator>& run) {
  while (!run.sim->IsSimDone()) {
    if (!run.sim->AdvanceStep(&run.message)) return false;
  }
  return true;
}

// Whether the run's value of every id is the hand-written one, within
// `tolerance` relative to 1 + |expected|; the first difference goes to
// standard error.
template <typename Integrator>
bool SameStates(const char* name, DriverRun<Integrator>& run, const std::vector<GSimID>& ids,
                const std::vector<double>& expected, double tolerance) {
  for (size_t i = 0; i < ids.size(); ++i) {
    const double got = fixtures::ValueOf(*run.sim, ids[i]);
    if (!(std::fabs(got - expected[i]) <= tolerance * (1 + std::fabs(expected[i])))) {
      std::cerr.precision(17);
      std::cerr << name << ": state " << i << " is " << got << ", hand-written " << expected[i]
                << std::endl;
      return false;
    }
  }
  return true;
}

// The benchmark program: the benchmarks run only when `same_math` finds
// that the driver and the baseline compute the same numbers, or the
// comparison would mean nothing.
inline int BenchmarkMain(int argc, char** argv, bool (*same_math)()) {
  if (!same_math()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
}  // namespace tvsim

#endif  // TVSIM_BENCH_DRIVER_RUN_H_
