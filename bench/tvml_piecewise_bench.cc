// The load of a TVML unit whose function is a piecewise of K clauses, at two
// sizes a factor 8 apart (the summary's growth line "tvml-piecewise"): the
// driver's Initialize, which reads the file, translates the function, plans
// the objects, computes the start values and compiles the byte code, where a
// piecewise's code used to be built by inserting each clause in front of the
// code after it.
//
// As the other guarded loads of sbml_load_bench.cc, whose program this source
// joins, the first load of a file runs in a child process given a time
// budget (bench/guarded_load.h). Each load reports the least time of its
// repetitions ("min").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/tvide_sim.h"
#include "driver_run.h"
#include "fixtures/test_model.h"
#include "guarded_load.h"
#include "interfaces/euler_interface.h"
#include "interfaces/tvml2_interface.h"
#include "sbml/sbml_test_models.h"

namespace tvsim {
namespace {

// One unit: p = k if time < (k + 1) / 1000 for k = 0 .. K - 1, otherwise K;
// x' = p from 0.
std::string PiecewiseUnitText(int clauses) {
  const std::string math = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\">\n"
      "<header><numerical-configuration>\n"
      "<simulation-time-span unit-id=\"3\">1</simulation-time-span>\n"
      "<time-discretization unit-id=\"3\"><step>0.01</step></time-discretization>\n"
      "</numerical-configuration></header>\n<module-set>\n"
      "<module module-id=\"00000000-0000-4000-8000-000000000001\" type=\"functional-unit\">\n"
      "<property><name>steps</name></property>\n<physical-quantity-set>\n"
      "<physical-quantity physical-quantity-id=\"1\" type=\"variable-parameter\">\n"
      "<name>p</name><dimension type=\"scalar\"/><implementation>\n"
      "<definition type=\"ae\" format=\"mathml\">" +
      math + "<apply><eq/><ci>p</ci><piecewise>\n";
  text.reserve(text.size() + 80 * static_cast<size_t>(clauses) + 1024);
  for (int k = 0; k < clauses; ++k) {
    text += "<piece><cn>" + std::to_string(k) + "</cn><apply><lt/><ci>time</ci><cn>" +
            std::to_string(k + 1) + "e-3</cn></apply></piece>\n";
  }
  text += "<otherwise><cn>" + std::to_string(clauses) +
          "</cn></otherwise></piecewise></apply></math>\n"
          "</definition></implementation></physical-quantity>\n"
          "<physical-quantity physical-quantity-id=\"2\" type=\"state\">\n"
          "<name>x</name><dimension type=\"scalar\"/><implementation>\n"
          "<definition type=\"ode\" format=\"mathml\">" +
          math +
          "<apply><eq/><apply><diff/><bvar><ci>time</ci></bvar><ci>x</ci></apply><ci>p</ci>"
          "</apply></math>\n</definition></implementation><initial-value>\n"
          "<definition type=\"ae\" format=\"mathml\">" +
          math +
          "<apply><eq/><ci>x</ci><cn>0</cn></apply></math></definition></initial-value>\n"
          "</physical-quantity>\n</physical-quantity-set>\n</module>\n</module-set>\n"
          "</tarvel-model>\n";
  return text;
}

const std::string& PiecewiseFile(int clauses) {
  static sbml_test::ScratchDir dir;
  static std::map<int, std::string> paths;
  std::string& path = paths[clauses];
  if (path.empty()) {
    path = dir.Write("piecewise" + std::to_string(clauses) + ".tvml", PiecewiseUnitText(clauses));
  }
  return path;
}

// The driver's Initialize of the file under Euler; false when it fails.
bool InitializePiecewise(const std::string& path) {
  std::unique_ptr<ModelInterface> model(new TVML2Interface(path, false));
  base::Message message;
  if (!model->Initialize(0, &message)) return false;
  return bench::StartRun<EulerInterface>(
             std::move(model), fixtures::Options(base::TimeDuration(1), base::TimeStep(1, 100))) !=
         nullptr;
}

void BM_GuardedPiecewiseLoad(benchmark::State& state) {
  const std::string& path = PiecewiseFile(static_cast<int>(state.range(0)));
  bench::RunGuardedLoad(state, path, [&path] { return InitializePiecewise(path); });
}

double LeastOf(const std::vector<double>& times) {
  return times.empty() ? 0 : *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_GuardedPiecewiseLoad)
    ->Arg(8000)
    ->Arg(64000)
    ->UseManualTime()
    ->ComputeStatistics("min", LeastOf)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvsim
