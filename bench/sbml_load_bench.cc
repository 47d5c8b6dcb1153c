// Loading the linear reaction chain (bench/sbml_chain.h) through the SBML
// model plug-in, beside the same chain as TVML modules (module i holds the
// state S with S' = k u - k S, u read from module i - 1 through a port)
// through the TVML plug-in. A load is the plug-in's CreateInitialObjects:
// reading the file and making and binding every data object.
//
// BM_LibsbmlChainRead is libSBML's own reading of the same SBML file
// (readSBMLFromFile), the bound of an SBML load.
//
// BM_ShapeLoad loads the TVML models of bench/model_shapes.h, whose load
// must grow as linearly as the chain's in every shape: at two sizes a factor
// 8 apart, and the wide units beside the same readers spread over units.
//
// BM_GuardedLoad loads the shapes whose load has grown faster than linearly
// (the SBML files of bench/model_shapes.h and the unit listed in descending
// id order), at two sizes a factor 8 apart, each first in a child process
// given a time budget (bench/guarded_load.h).
//
// Each load also reports the least time of its repetitions ("min"): a load
// does the same work every time, and whatever else the machine runs can only
// add to it, so the least is the load's own time.
//
// Counters: per_species, the (wall) time of one load per species; peak_kb_per_species,
// the peak resident memory that one load adds, per species, measured once in
// a child process that first runs a load of a small chain, to page in the
// code, and gives back what earlier loads freed.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sbml/SBMLTypes.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/message.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_manager.h"
#include "guarded_load.h"
#include "interfaces/sbml_interface.h"
#include "interfaces/tvml2_interface.h"
#include "model_shapes.h"
#include "sbml/sbml_test_models.h"
#include "sbml_chain.h"

namespace tvsim {
namespace {

// Writes the SBML chain of n species in a child process, so that the large
// document libSBML builds for it never enters this process's heap: a heap
// left cut into pieces by it would make a load measured later touch pages
// all over it, and its peak count them. False when it cannot be written.
bool WriteSbmlChainApart(int n, const std::string& path) {
  const pid_t child = fork();
  if (child == 0) _exit(bench::WriteSbmlChain(n, path) ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The chain files, in a directory removed at exit.
class ChainFiles {
 public:
  // The file of the chain of n species in the given form, written at the
  // first request.
  const std::string& Get(const std::string& form, int n) {
    std::string& path = paths_[form + std::to_string(n)];
    if (!path.empty()) return path;
    const std::string name = form + std::to_string(n);
    if (form == "sbml") {
      path = dir_.path() + "/" + name + ".xml";
      // A chain that cannot be written would only show as a failed load.
      if (!WriteSbmlChainApart(n, path)) std::abort();
    } else if (form == "tvml") {
      path = dir_.Write(name + ".tvml", bench::TvmlChainText(n));
    } else if (bench::IsSbmlShape(form)) {
      path = dir_.Write(name + ".xml", bench::SbmlShapeText(form, n));
    } else {
      path = dir_.Write(name + ".tvml", bench::ShapeText(form, n));
    }
    return path;
  }

 private:
  sbml_test::ScratchDir dir_;
  std::map<std::string, std::string> paths_;
};

ChainFiles& Files() {
  static ChainFiles files;
  return files;
}

// One load of the file through a new plug-in of the form; false, with the
// error on stderr, when it fails.
bool Load(const std::string& form, const std::string& path) {
  std::unique_ptr<ModelInterface> model;
  if (form == "sbml" || bench::IsSbmlShape(form)) {
    model.reset(new SBMLInterface(path));
  } else {
    model.reset(new TVML2Interface(path, false));
  }
  DataObjSet objects;
  DataValManager values;
  SimCurState clock(base::TimeDuration(1), base::TimeStep(1, 100));
  base::Message message;
  const bool loaded = model->Initialize(0, &message) &&
                      model->CreateInitialObjects(objects, values.GetDefaultSet(), clock, &message);
  if (!loaded) std::fprintf(stderr, "%s: %s\n", path.c_str(), message.GetError().c_str());
  objects.clear();
  return loaded;
}

// The value of a "Vm..." line of /proc/self/status, in KB; 0 when absent.
long StatusKb(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long value = 0;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      value = std::atol(line + length + 1);
      break;
    }
  }
  std::fclose(status);
  return value;
}

// The peak resident memory, in KB, that one load of `path` adds, measured in
// a child process after a load of the small chain at `warm_up`; -1 when that
// fails. A forked child maps none of the libraries' pages until it runs
// them, and the code a load runs (some 8 MB of it for SBML) is no part of
// what the load adds per species.
double PeakLoadKb(const std::string& form, const std::string& path, const std::string& warm_up) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    if (!Load(form, warm_up)) _exit(1);
    // Memory that earlier loads freed goes back to the system, so that this
    // load cannot hide in it, and the peak restarts from what is left.
    malloc_trim(0);
    FILE* clear_refs = std::fopen("/proc/self/clear_refs", "w");
    const bool reset = clear_refs != nullptr && std::fputs("5", clear_refs) >= 0;
    if (clear_refs != nullptr && std::fclose(clear_refs) != 0) _exit(1);
    const long before = StatusKb("VmRSS");
    double added = -1;
    if (reset && Load(form, path)) added = static_cast<double>(StatusKb("VmHWM") - before);
    const ssize_t written = write(pipe_ends[1], &added, sizeof added);
    _exit(written == sizeof added ? 0 : 1);
  }
  close(pipe_ends[1]);
  double added = -1;
  if (child < 0 || read(pipe_ends[0], &added, sizeof added) != sizeof added) added = -1;
  close(pipe_ends[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return added;
}

// The chain that pages the loading code in before a peak is measured.
constexpr int kWarmUpSize = 10;

void RunLoads(benchmark::State& state, const std::string& form) {
  const int n = static_cast<int>(state.range(0));
  const std::string& path = Files().Get(form, n);
  // Once a file: the fork leaves every page of this process write-protected
  // until it is written again, and a load timed right after it would take
  // a fault for each page it writes, which no load outside this benchmark
  // does. An untimed load takes them.
  static std::map<std::string, double> peaks;
  auto peak = peaks.find(path);
  if (peak == peaks.end()) {
    peak = peaks.emplace(path, PeakLoadKb(form, path, Files().Get(form, kWarmUpSize))).first;
    if (!Load(form, path)) {
      state.SkipWithError("the load failed");
      return;
    }
  }
  const double peak_kb = peak->second;
  for (auto _ : state) {
    if (!Load(form, path)) {
      state.SkipWithError("the load failed");
      return;
    }
  }
  state.counters["per_species"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_kb_per_species"] = peak_kb / n;
}

void RunGuardedLoads(benchmark::State& state, const std::string& form) {
  const std::string& path = Files().Get(form, static_cast<int>(state.range(0)));
  bench::RunGuardedLoad(state, path, [&form, &path] { return Load(form, path); });
}

void BM_SbmlChainLoad(benchmark::State& state) { RunLoads(state, "sbml"); }
void BM_TvmlChainLoad(benchmark::State& state) { RunLoads(state, "tvml"); }

void BM_LibsbmlChainRead(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string& path = Files().Get("sbml", n);
  for (auto _ : state) {
    std::unique_ptr<SBMLDocument> document(readSBMLFromFile(path.c_str()));
    if (document == nullptr || document->getModel() == nullptr ||
        document->getNumErrors(LIBSBML_SEV_ERROR) > 0) {
      state.SkipWithError("libSBML could not read the chain");
      return;
    }
    benchmark::DoNotOptimize(document.get());
  }
  state.counters["per_species"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double Least(const std::vector<double>& times) {
  return times.empty() ? 0 : *std::min_element(times.begin(), times.end());
}

// Wall time: the SBML road cuts its file on a second thread, whose time the
// main thread's CPU time would leave out.
BENCHMARK(BM_SbmlChainLoad)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->UseRealTime()
    ->ComputeStatistics("min", Least)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TvmlChainLoad)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(32000)
    ->UseRealTime()
    ->ComputeStatistics("min", Least)
    ->Unit(benchmark::kMillisecond);
// BM_ShapeLoad/SHAPE, for each shape of bench/model_shapes.h alike.
const bool kShapeLoadsRegistered = [] {
  for (const char* shape :
       {"wide-ports", "wide-readers", "spread-readers", "templates", "sbml-bridges"}) {
    benchmark::RegisterBenchmark(("BM_ShapeLoad/" + std::string(shape)).c_str(),
                                 [shape](benchmark::State& state) { RunLoads(state, shape); })
        ->Arg(8000)
        ->Arg(64000)
        ->UseRealTime()
        ->ComputeStatistics("min", Least)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();
// BM_GuardedLoad/SHAPE at its two sizes.
const bool kGuardedLoadsRegistered = [] {
  const struct {
    const char* shape;
    int small;
  } shapes[] = {{"sbml-rule-terms", 2000},
                {"sbml-l2-modifiers", 8000},
                {"sbml-law-calls", 1000},
                {"descending-states", 8000}};
  for (const auto& shape : shapes) {
    const std::string form = shape.shape;
    benchmark::RegisterBenchmark(("BM_GuardedLoad/" + form).c_str(),
                                 [form](benchmark::State& state) { RunGuardedLoads(state, form); })
        ->Arg(shape.small)
        ->Arg(8 * shape.small)
        ->UseManualTime()
        ->ComputeStatistics("min", Least)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();
BENCHMARK(BM_LibsbmlChainRead)
    ->Arg(8000)
    ->UseRealTime()
    ->ComputeStatistics("min", Least)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvsim

BENCHMARK_MAIN();
