// Runge-Kutta steps of an SBML reaction chain of 1000 species (sbml_chain.h:
// species S0..S999, reactions R_i: S_i -> S_{i+1} with kinetic law k_i * S_i),
// written to a file and read through the SBML model plug-in as any model
// file is.
// The counter ns_per_state_step is the time per species and step.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "driver_run.h"
#include "fixtures/test_model.h"
#include "interfaces/runge_kutta_interface.h"
#include "interfaces/sbml_interface.h"
#include "sbml_chain.h"

namespace tvsim {
namespace {

constexpr int kSpecies = 1000;

// The chain as an SBML document written to a temporary file, removed again
// when the program ends.
class ChainFile {
 public:
  ChainFile() {
    char name[] = "/tmp/tvsim_sbml_chain_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    close(fd);
    path_ = name;
    if (!bench::WriteSbmlChain(kSpecies, path_)) {
      std::remove(name);
      path_.clear();
    }
  }
  ~ChainFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const ChainFile& File() {
  static ChainFile file;
  return file;
}

using Run = bench::DriverRun<RungeInterface>;

// A run long enough never to end, in steps of 1/100.
std::unique_ptr<Run> StartRun() {
  if (File().path().empty()) return nullptr;
  return bench::StartRun<RungeInterface>(
      std::unique_ptr<ModelInterface>(new SBMLInterface(File().path())),
      fixtures::Options(base::TimeDuration(1L << 40), base::TimeStep(1, 100)));
}

void BM_SbmlChainRungeKuttaStep(benchmark::State& state) {
  std::unique_ptr<Run> run = StartRun();
  if (!run) {
    state.SkipWithError("the SBML chain did not initialise");
    return;
  }
  for (auto _ : state) {
    if (!run->sim->AdvanceStep(&run->message)) {
      state.SkipWithError("a step failed");
      break;
    }
  }
  bench::SetTimePerObjectStep(state, "ns_per_state_step", kSpecies, 1e-9);
  run->sim->Finalize();
}

BENCHMARK(BM_SbmlChainRungeKuttaStep);

// The chain must load and step; what it computes is the SBML plug-in's
// business and tested there.
bool Loads() {
  std::unique_ptr<Run> run = StartRun();
  if (!run) {
    std::cerr << "the SBML chain did not initialise" << std::endl;
    return false;
  }
  for (int s = 0; s < 10; ++s) {
    if (!run->sim->AdvanceStep(&run->message)) {
      std::cerr << "a step of the SBML chain failed: " << run->message.GetError() << std::endl;
      return false;
    }
  }
  run->sim->Finalize();
  return true;
}

}  // namespace
}  // namespace tvsim

int main(int argc, char** argv) { return tvsim::bench::BenchmarkMain(argc, argv, &tvsim::Loads); }
