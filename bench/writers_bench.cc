// Whole runs of a small model (the linear chain of four states, as many as a
// predator-prey model has columns) under Euler, each writing every step
// through one result writer: TVDF, CSV or formatted text, and the same run
// without a writer. The text writers' cost shows against TVDF, which writes
// the same rows as raw doubles. The counter per_row is the time per row.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/message.h"
#include "core/tvide_sim.h"
#include "driver_run.h"
#include "fixtures/test_model.h"
#include "interfaces/euler_interface.h"
#include "interfaces/multivariate_interface.h"
#include "interfaces/output_interface.h"
#include "interfaces/sequential_output_interface.h"

namespace tvsim {
namespace {

constexpr int kStates = 4;
constexpr long kSteps = 100000;
const base::TimeStep kTimeStep(1, 100);

enum class Writer { kNone, kTvdf, kCsv, kText };

std::string ResultPath() {
  return (std::filesystem::temp_directory_path() /
          ("tvsim-writers-bench-" + std::to_string(::getpid())))
      .string();
}

std::unique_ptr<SimInterface> MakeWriter(Writer writer, const std::string& path) {
  switch (writer) {
    case Writer::kTvdf:
      return std::make_unique<SequentialOutputInterface>(path, 1);
    case Writer::kCsv:
      return std::make_unique<MultivariateInterface>(path, 1);
    case Writer::kText:
      return std::make_unique<OutputInterface>("%T %N %V", path, 1);
    case Writer::kNone:
      break;
  }
  return nullptr;
}

// Construction, Initialize, kSteps + 1 steps (every one a row) and Finalize.
void WholeRun(benchmark::State& state, Writer writer) {
  const std::string path = ResultPath();
  for (auto _ : state) {
    fixtures::ChainModel model(kStates, 0.5, 1.0);
    std::unique_ptr<SimInterface> output = MakeWriter(writer, path);
    EulerInterface euler;
    SimInitOptions options = fixtures::Options(base::TimeDuration(kSteps, 100), kTimeStep);
    options.set_log_buf(bench::NullLog());
    std::unique_ptr<TVIDE_Sim> sim = fixtures::MakeDriver(&model, options);
    if (output) sim->RegisterOutputInterface(output.get());
    sim->RegisterInterface(&euler);
    base::Message message;
    if (!sim->Initialize(&message)) {
      state.SkipWithError("Initialize failed");
      break;
    }
    while (!sim->IsSimDone()) {
      if (!sim->AdvanceStep(&message)) {
        state.SkipWithError("a step failed");
        break;
      }
    }
    sim->Finalize();
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  state.counters["per_row"] = benchmark::Counter(
      static_cast<double>(kSteps + 1),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WritersNone(benchmark::State& state) { WholeRun(state, Writer::kNone); }
void BM_WritersTvdf(benchmark::State& state) { WholeRun(state, Writer::kTvdf); }
void BM_WritersCsv(benchmark::State& state) { WholeRun(state, Writer::kCsv); }
void BM_WritersText(benchmark::State& state) { WholeRun(state, Writer::kText); }

BENCHMARK(BM_WritersNone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritersTvdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritersCsv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritersText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tvsim

BENCHMARK_MAIN();
