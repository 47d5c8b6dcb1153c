// Runge-Kutta steps of an SBML reaction chain of 1000 species (sbml_chain.h:
// species S0..S999, reactions R_i: S_i -> S_{i+1} with kinetic law k_i * S_i),
// written to a file and read through the SBML model plug-in as any model
// file is, beside the same chain written as TVML modules and read through
// the TVML plug-in.
// The counter ns_per_state_step is the time per species and step.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "driver_run.h"
#include "fixtures/test_model.h"
#include "interfaces/runge_kutta_interface.h"
#include "interfaces/sbml_interface.h"
#include "interfaces/tvml2_interface.h"
#include "sbml_chain.h"

namespace tvsim {
namespace {

constexpr int kSpecies = 1000;

// The chain as an SBML document, or as TVML text, written to a temporary
// file, removed again when the program ends.
class ChainFile {
 public:
  explicit ChainFile(bool sbml) {
    char name[] = "/tmp/tvsim_sbml_chain_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    close(fd);
    path_ = name;
    bool written = false;
    if (sbml) {
      written = bench::WriteSbmlChain(kSpecies, path_);
    } else if (FILE* file = std::fopen(name, "w")) {
      const std::string text = bench::TvmlChainText(kSpecies);
      written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
      written = std::fclose(file) == 0 && written;
    }
    if (!written) {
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

const ChainFile& File(bool sbml) {
  static ChainFile sbml_file(true);
  static ChainFile tvml_file(false);
  return sbml ? sbml_file : tvml_file;
}

using Run = bench::DriverRun<RungeInterface>;

// A run of the chain in SBML, or in TVML, long enough never to end, in
// steps of 1/100.
std::unique_ptr<Run> StartRun(bool sbml = true) {
  const std::string& path = File(sbml).path();
  if (path.empty()) return nullptr;
  std::unique_ptr<ModelInterface> model;
  if (sbml) {
    model.reset(new SBMLInterface(path));
  } else {
    model.reset(new TVML2Interface(path, false));
  }
  return bench::StartRun<RungeInterface>(
      std::move(model), fixtures::Options(base::TimeDuration(1L << 40), base::TimeStep(1, 100)));
}

void ChainSteps(benchmark::State& state, bool sbml) {
  std::unique_ptr<Run> run = StartRun(sbml);
  if (!run) {
    state.SkipWithError("the chain did not initialise");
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

void BM_SbmlChainRungeKuttaStep(benchmark::State& state) { ChainSteps(state, true); }
void BM_TvmlChainRungeKuttaStep(benchmark::State& state) { ChainSteps(state, false); }

BENCHMARK(BM_SbmlChainRungeKuttaStep);
BENCHMARK(BM_TvmlChainRungeKuttaStep);

// The chain must load and step in both forms; what it computes is the
// plug-ins' business and tested there.
bool Loads() {
  for (const bool sbml : {true, false}) {
    const char* form = sbml ? "SBML" : "TVML";
    std::unique_ptr<Run> run = StartRun(sbml);
    if (!run) {
      std::cerr << "the " << form << " chain did not initialise" << std::endl;
      return false;
    }
    for (int s = 0; s < 10; ++s) {
      if (!run->sim->AdvanceStep(&run->message)) {
        std::cerr << "a step of the " << form << " chain failed: " << run->message.GetError()
                  << std::endl;
        return false;
      }
    }
    run->sim->Finalize();
  }
  return true;
}

}  // namespace
}  // namespace tvsim

int main(int argc, char** argv) { return tvsim::bench::BenchmarkMain(argc, argv, &tvsim::Loads); }
