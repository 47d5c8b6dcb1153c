// The model corpus: one small model per construct a user writes, each run
// through the simulator program as a user runs it, its CSV result checked
// column by column against values derived by hand or in closed form. The
// examples of the TVML guide (docs/examples/) run here too, and the guide
// must show each of them exactly as the file holds it.

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/build_tools.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SourcePath(const std::string& relative) {
  return (fs::path(TVSIM_SOURCE_DIR) / relative).string();
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  return fields;
}

struct SimulatorRun {
  int status = -1;
  std::string err;
  std::string csv;
};

// Runs the simulator on `model` (relative to the source tree) with `args`,
// writing CSV into `dir`.
SimulatorRun RunModel(const fs::path& dir, const std::string& model, const std::string& args,
                      const std::string& csv_name = "out.csv") {
  const std::string simulator = build_tools::SimulatorPath();
  const fs::path csv = dir / csv_name;
  const fs::path err = dir / "stderr.txt";
  const std::string command = simulator + " --model " + SourcePath(model) + " --csv " +
                              csv.string() + " " + args + " >/dev/null 2>" + err.string();
  SimulatorRun run;
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = ReadFile(err);
  run.csv = ReadFile(csv);
  return run;
}

struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<double>> rows;
};

Table ParseCsv(const std::string& text) {
  Table table;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return table;
  table.header = Split(line, ',');
  while (std::getline(in, line)) {
    std::vector<double> row;
    for (const std::string& field : Split(line, ','))
      row.push_back(std::strtod(field.c_str(), nullptr));
    table.rows.push_back(row);
  }
  return table;
}

// Columns whose name matches `pattern`: the exact name, or a shell pattern
// when it holds '*' (names inside templates carry labels the test need not spell).
std::vector<size_t> MatchingColumns(const Table& table, const std::string& pattern) {
  std::vector<size_t> columns;
  for (size_t c = 1; c < table.header.size(); ++c) {
    const std::string& name = table.header[c];
    const bool match = pattern.find('*') == std::string::npos
                           ? name == pattern
                           : ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
    if (match) columns.push_back(c);
  }
  return columns;
}

struct Check {
  double time;
  std::string column;
  double value;
  double tolerance;
};

struct Case {
  std::string name;
  std::string model;  // relative to the source tree
  std::string args;
  std::vector<Check> checks;
  // Column patterns with the number of columns each must match.
  std::vector<std::pair<std::string, int>> columns = {};
  // A fault being mended on another branch that makes this case fail until
  // then; empty for every case that passes today.
  std::string known_fault = {};
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const double e = std::exp(1.0);

// Logistic growth N' = N (1 - N / 10) from 1.
double Logistic(double t) { return 10.0 / (1.0 + 9.0 * std::exp(-t)); }

std::vector<Case> Corpus() {
  std::vector<Case> cases = {
      // The guide's examples.
      {"GuideGrowth",
       "docs/examples/growth.tvml",
       "",
       {{1, "N", Logistic(1), 1e-8},
        {5, "N", Logistic(5), 1e-8},
        {1, "share", Logistic(1) / 10, 1e-9},
        {5, "share", Logistic(5) / 10, 1e-9}}},
      {"GuidePorts",
       "docs/examples/ports.tvml",
       "",
       {{1, "level", 1, 1e-12},
        {2, "level", 2, 1e-12},
        {1, "area", 0.5, 1e-12},
        {2, "area", 2, 1e-12}}},
      {"GuideTemplates",
       "docs/examples/templates.tvml",
       "",
       {{0.5, "x@first", std::exp(-0.5), 1e-8},
        {1, "x@first", 1 / e, 1e-8},
        {0.5, "x@second", 3 / e, 1e-8},
        {1, "x@second", 3 * std::exp(-2.0), 1e-8}},
       {{"x@first", 1}, {"x@second", 1}}},
      {"GuideDelay",
       "docs/examples/delay.tvml",
       "",
       {{0.3, "x", 0.3, 1e-12},
        {0.3, "echo", 0, 1e-12},
        {1, "echo", 0.5, 1e-12},
        {2, "echo", 1.5, 1e-12}}},
      {"GuideSwitch",
       "docs/examples/switch.tvml",
       "",
       {{0.2, "rate", 1, 0},
        {0.8, "rate", 3, 0},
        {0.5, "volume", 0.5, 1e-12},
        {1, "volume", 2, 1e-12}}},
      {"GuideMinutes",
       "docs/examples/minutes.tvml",
       "",
       {{1, "slow", 2, 1e-12},
        {2, "slow", 4, 1e-12},
        {1, "quick", 2.25, 1e-12},
        {2, "quick", 5.0625, 1e-12}}},
      {"GuideSbmlImport",
       "docs/examples/sbml_import.tvml",
       "",
       {{1, "amount", 1 / e, 1e-8},
        {2, "amount", std::exp(-2.0), 1e-8},
        {1, "total", 1 - 1 / e, 1e-8},
        {2, "total", 1 - std::exp(-2.0), 1e-8}}},
      // a' = 1, b' = 2 from 0, summed by the loop: total = 3 t, area = 1.5 t^2.
      {"GuideLoop",
       "docs/examples/loop.tvml",
       "",
       {{1, "total", 3, 1e-9},
        {2, "total", 6, 1e-9},
        {1, "area", 1.5, 1e-9},
        {2, "area", 6, 1e-9}}},

      // Initial values, under each integrator. Euler's x' = -x is exact in
      // its own terms: x(n h) = x(0) (1 - h)^n.
      {"StaticParameterInInitialValueEuler",
       "tests/fixtures/corpus/initial_static.tvml",
       "--integrator euler",
       {{1, "x", 4 * std::pow(0.99, 100), 1e-10}},
       {}},
      {"StaticParameterInInitialValueRungeKutta",
       "tests/fixtures/corpus/initial_static.tvml",
       "--integrator runge-kutta",
       {{1, "x", 4 / e, 1e-8}},
       {}},
      {"StaticParameterInInitialValueAdamsMoulton",
       "tests/fixtures/corpus/initial_static.tvml",
       "--integrator adams-moulton",
       {{1, "x", 4 / e, 3e-3}},
       {}},
      {"InitialValuesEuler",
       "tests/fixtures/corpus/initial_values.tvml",
       "--integrator euler",
       {{0, "x", 3, 1e-12},
        {1, "f", 4, 1e-12},
        {1, "x", 4, 1e-12},
        {1, "y", 6, 1e-12},
        {1, "w", 5, 1e-12}}},
      {"InitialValuesRungeKutta",
       "tests/fixtures/corpus/initial_values.tvml",
       "--integrator runge-kutta",
       {{0, "x", 3, 1e-12},
        {1, "f", 4, 1e-12},
        {1, "x", 4, 1e-12},
        {1, "y", 6, 1e-12},
        {1, "w", 5, 1e-12}}},
      {"InitialValuesAdamsMoulton",
       "tests/fixtures/corpus/initial_values.tvml",
       "--integrator adams-moulton",
       {{0, "x", 3, 1e-12}, {1, "x", 4, 3e-3}, {1, "y", 6, 3e-3}, {1, "w", 5, 3e-3}}},

      {"FunctionsOfStatesAndTime",
       "tests/fixtures/corpus/functions.tvml",
       "--integrator runge-kutta",
       {{1, "x", 1 / e, 1e-8},
        {2, "g", 2 * std::exp(-2.0) + 2, 1e-8},
        {1, "h", std::sin(1.0), 1e-12},
        {1, "s", std::sin(1.0), 1e-8},
        {2, "s", std::sin(2.0), 1e-8}}},
      {"ReductionsOverSeveralInputs",
       "tests/fixtures/corpus/reduction.tvml",
       "",
       {{0.5, "total", 5.5, 1e-9},
        {0.5, "top", 3, 1e-9},
        {0.5, "average", 5.5 / 3, 1e-9},
        {0.5, "bottom", 1, 1e-9},
        {2, "total", 10, 1e-9},
        {2, "top", 4, 1e-9},
        {2, "average", 10.0 / 3, 1e-9},
        {2, "bottom", 3, 1e-9}}},
      // Euler's x' = x gives (1 + H)^n at each module's own step H.
      {"CapsulesWithFinerCoarserAndNestedSteps",
       "tests/fixtures/corpus/capsules.tvml",
       "",
       {{0.4, "y", std::pow(1.1, 4), 1e-12},
        {0.4, "x", std::pow(1.05, 8), 1e-12},
        {0.4, "z", std::pow(1.2, 2), 1e-12},
        {1, "y", std::pow(1.1, 10), 1e-12},
        {1, "x", std::pow(1.05, 20), 1e-12},
        {1, "z", std::pow(1.2, 5), 1e-12},
        {1, "w", std::pow(1.05, 20), 1e-12},
        {1, "v", std::pow(1.2, 5), 1e-12}}},
      {"EdgesIntoTemplatePortAndIntoOneInstance",
       "tests/fixtures/corpus/instance_edge.tvml",
       "",
       {{1, "b@left", 1, 1e-12}, {1, "b@right", 3, 1e-12}}},
      // Euler's x' = -3 x at the step 0.01 gives 0.97^n in each copy, that
      // of the instance on the capsule's own module-id too.
      {"InstanceOnItsCapsulesModuleIdKeepsTheCapsulesPorts",
       "tests/fixtures/corpus/instance_on_capsule_id.tvml",
       "",
       {{1, "x@only", std::pow(0.97, 100), 1e-12},
        {1, "x@other", std::pow(0.97, 100), 1e-12},
        {1, "seen", 2 * std::pow(0.97, 100), 1e-12},
        {0.5, "seen", 2 * std::pow(0.97, 50), 1e-12}}},
      {"InstanceOnItsCapsulesModuleIdRungeKutta",
       "tests/fixtures/corpus/instance_on_capsule_id.tvml",
       "--integrator runge-kutta",
       {{1, "x@only", std::exp(-3.0), 1e-8}, {1, "seen", 2 * std::exp(-3.0), 1e-8}}},
      {"NestedTemplateCopiesHaveNamesOfTheirOwn",
       "tests/fixtures/corpus/nested_names.tvml",
       "",
       {{1, "b@one/left", 1, 1e-12},
        {1, "b@one/right", 1, 1e-12},
        {1, "b@two/left", 1, 1e-12},
        {1, "b@two/right", 1, 1e-12}},
       {{"*", 4}}},
      {"EdgeIntoInnerInstanceInsideOuterTemplate",
       "tests/fixtures/corpus/nested_edge.tvml",
       "",
       {{1, "b@only/left", 1, 1e-12}, {1, "b@only/right", 3, 1e-12}},
       {{"*b@*", 2}}},
      // After the step x = min(x, 0.5); before it y = 2 y, so y(n h) = h (2^n - 1)
      // under either integrator, y' being constant.
      {"ExtraImplementationsBeforeAndAfterTheStepEuler",
       "tests/fixtures/corpus/extra_impl.tvml",
       "--integrator euler",
       {{0.3, "x", 0.3, 1e-12},
        {1, "x", 0.5, 1e-12},
        {0.4, "y", 1.5, 1e-12},
        {1, "y", 102.3, 1e-9}}},
      {"ExtraImplementationsBeforeAndAfterTheStepRungeKutta",
       "tests/fixtures/corpus/extra_impl.tvml",
       "--integrator runge-kutta",
       {{0.3, "x", 0.3, 1e-12},
        {1, "x", 0.5, 1e-12},
        {0.4, "y", 1.5, 1e-12},
        {1, "y", 102.3, 1e-9}}},
      {"ExtraImplementationsBeforeAndAfterTheStepAdamsMoulton",
       "tests/fixtures/corpus/extra_impl.tvml",
       "--integrator adams-moulton",
       {{0.3, "x", 0.3, 1e-9}, {1, "x", 0.5, 1e-12}, {0.4, "y", 1.5, 1e-9}, {1, "y", 102.3, 1e-6}}},
      // Values crossing between capsules of different steps, and delays of
      // them: a unit's values hold between its own steps.
      {"ValuesCrossBetweenCapsulesOfDifferentSteps",
       "tests/fixtures/corpus/rates.tvml",
       "--integrator euler",
       {{0.4, "seen", 0.4, 1e-12},
        {0.4, "heard", 0.4, 1e-12},
        {0.4, "late", 0.2, 1e-12},
        {0.4, "echo", 0.2, 1e-12},
        {0.5, "x", 0.5, 1e-12},
        {0.5, "s", 0.4, 1e-12},
        {0.5, "seen", 0.4, 1e-12},
        {0.5, "heard", 0.4, 1e-12},
        {0.5, "late", 0.2, 1e-12},
        {0.5, "echo", 0.2, 1e-12},
        {1, "seen", 1, 1e-12},
        {1, "heard", 1, 1e-12},
        {1, "late", 0.8, 1e-12},
        {1, "echo", 0.8, 1e-12}}},
      {"ValuesCrossBetweenCapsulesOfDifferentStepsRungeKutta",
       "tests/fixtures/corpus/rates.tvml",
       "--integrator runge-kutta",
       {{0.5, "s", 0.4, 1e-12},
        {0.5, "heard", 0.4, 1e-12},
        {0.5, "echo", 0.2, 1e-12},
        {1, "seen", 1, 1e-12},
        {1, "late", 0.8, 1e-12},
        {1, "echo", 0.8, 1e-12}}},
      {"ValuesCrossBetweenCapsulesOfDifferentStepsAdamsMoulton",
       "tests/fixtures/corpus/rates.tvml",
       "--integrator adams-moulton",
       {{0.4, "seen", 0.4, 1e-6},
        {0.4, "heard", 0.4, 1e-6},
        {0.4, "late", 0.2, 1e-6},
        {0.4, "echo", 0.2, 1e-6},
        {0.5, "x", 0.5, 1e-6},
        {0.5, "s", 0.4, 1e-6},
        {0.5, "seen", 0.4, 1e-6},
        {0.5, "heard", 0.4, 1e-6},
        {0.5, "late", 0.2, 1e-6},
        {0.5, "echo", 0.2, 1e-6},
        {1, "seen", 1, 1e-6},
        {1, "heard", 1, 1e-6},
        {1, "late", 0.8, 1e-6},
        {1, "echo", 0.8, 1e-6}}},
      {"DelayInsideTemplateCopies",
       "tests/fixtures/corpus/delay_template.tvml",
       "",
       {{0.3, "echo@left", 0, 1e-12},
        {0.3, "echo@right", 0, 1e-12},
        {0.4, "echo@left", 0.1, 1e-9},
        {0.4, "echo@right", 0.3, 1e-9},
        {1, "echo@left", 0.7, 1e-9},
        {1, "echo@right", 2.1, 1e-9}}},
      {"DelayInsideTemplateCopiesAdamsMoulton",
       "tests/fixtures/corpus/delay_template.tvml",
       "--integrator adams-moulton",
       {{0.3, "echo@right", 0, 1e-12}, {1, "echo@left", 0.7, 1e-6}, {1, "echo@right", 2.1, 1e-6}}},

      // Adams-Moulton beyond initial values: a reduction, nested capsules
      // and template copies. Every unit grows as exp(t) at its own steps and
      // holds in between: z and v (step 0.2) keep exp(0.2) at 0.3 and
      // exp(0.4) at 0.5. The solver restarts whenever the units due change,
      // each time at first order, which costs accuracy: a few 1e-3 at t = 1.
      {"ReductionsOverSeveralInputsAdamsMoulton",
       "tests/fixtures/corpus/reduction.tvml",
       "--integrator adams-moulton",
       {{0.5, "total", 5.5, 1e-6},
        {0.5, "top", 3, 1e-6},
        {0.5, "bottom", 1, 1e-6},
        {2, "total", 10, 1e-6},
        {2, "average", 10.0 / 3, 1e-6},
        {2, "top", 4, 1e-6}}},
      {"CapsulesAdamsMoulton",
       "tests/fixtures/corpus/capsules.tvml",
       "--integrator adams-moulton",
       {{0.1, "z", 1, 0},
        {0.1, "v", 1, 0},
        {0.1, "y", std::exp(0.1), 5e-3},
        {0.3, "z", std::exp(0.2), 5e-3},
        {0.3, "v", std::exp(0.2), 5e-3},
        {0.5, "z", std::exp(0.4), 5e-3},
        {0.5, "v", std::exp(0.4), 5e-3},
        {0.5, "y", std::exp(0.5), 5e-3},
        {0.5, "x", std::exp(0.5), 5e-3},
        {1, "y", e, 1e-2},
        {1, "x", e, 1e-2},
        {1, "z", e, 1e-2},
        {1, "w", e, 1e-2},
        {1, "v", e, 1e-2}}},
      {"TemplatesAdamsMoulton",
       "docs/examples/templates.tvml",
       "--integrator adams-moulton",
       {{1, "x@first", 1 / e, 3e-3}, {1, "x@second", 3 * std::exp(-2.0), 3e-3}},
       {{"x@first", 1}, {"x@second", 1}}},

      // The copy "b" overrides "speed", which sets the SBML parameter k
      // through its bridge, with 2: S' = -k S gives exp(-t) in "a" and
      // exp(-2 t) in "b".
      {"OverrideOfAQuantityThatSetsAnSbmlVariable",
       "tests/fixtures/corpus/bridge_override.tvml",
       "",
       {{0.5, "amount@a", std::exp(-0.5), 1e-8},
        {1, "amount@a", 1 / e, 1e-8},
        {1, "/sbml:k@a", 1, 0},
        {0.5, "amount@b", 1 / e, 1e-8},
        {1, "amount@b", std::exp(-2.0), 1e-8},
        {1, "/sbml:k@b", 2, 0}}},

      // SBML.
      {"SbmlRulesEventsAndCompartments",
       "tests/fixtures/corpus/sbml_rules_events.xml",
       "--integrator runge-kutta --length 3",
       {{1, "/sbml:S", 2 * std::exp(-0.5), 1e-8},
        {3, "/sbml:S", 2 * std::exp(-1.5), 1e-8},
        {1, "/sbml:twice", 4 * std::exp(-0.5), 1e-8},
        {2, "/sbml:p", 2, 1e-9},
        {1, "/sbml:q", 0, 0},
        {1.49, "/sbml:q", 0, 0},
        {2, "/sbml:q", 11.5, 1e-4},
        {3, "/sbml:q", 11.5, 1e-4}}},
      {"SbmlOutputsListOnlyTheModelsQuantities",
       "tests/fixtures/corpus/sbml_rules_events.xml",
       "--integrator runge-kutta --length 2",
       {},
       {{"*", 4}, {"/sbml:S", 1}, {"/sbml:twice", 1}, {"/sbml:p", 1}, {"/sbml:q", 1}}},
      // Euler's first-order error here is about 1e-3 at t = 1.
      {"SbmlRunsUnderRungeKuttaByDefault",
       "tests/fixtures/corpus/sbml_rules_events.xml",
       "--length 1",
       {{1, "/sbml:S", 2 * std::exp(-0.5), 1e-6}},
       {}},
      // Euler's x' = -x from 4: x(n h) = 4 (1 - h)^n.
      {"SbmlInitialAssignmentReadsConstantEuler",
       "tests/fixtures/corpus/sbml_initial.xml",
       "--integrator euler --length 1 --step 0.01",
       {{0, "/sbml:x", 4, 1e-12}, {1, "/sbml:x", 4 * std::pow(0.99, 100), 1e-10}}},
      {"SbmlInitialAssignmentReadsConstantRungeKutta",
       "tests/fixtures/corpus/sbml_initial.xml",
       "--integrator runge-kutta --length 1",
       {{0, "/sbml:x", 4, 1e-12}, {1, "/sbml:x", 4 / e, 1e-8}}},
      // Euler's x' = -x / 2 from 2: x(n h) = 2 (1 - h / 2)^n.
      {"SbmlInternalEntitiesReadAsTheirText",
       "tests/fixtures/corpus/sbml_entities.xml",
       "--integrator euler --length 1 --step 0.01",
       {{0, "/sbml:x", 2, 1e-12},
        {1, "/sbml:x", 2 * std::pow(0.995, 100), 1e-10},
        {1, "/sbml:y", 2 * std::pow(0.995, 100), 1e-10}}},
      {"SbmlInitialAssignmentReadsConstantAdamsMoulton",
       "tests/fixtures/corpus/sbml_initial.xml",
       "--integrator adams-moulton --length 1",
       {{0, "/sbml:x", 4, 1e-12}, {1, "/sbml:x", 4 / e, 3e-3}}},
  };
  // The assignments of one event read the values from before it, and a
  // function reads its own past, under every integrator.
  for (const char* integrator : {"Euler", "RungeKutta", "AdamsMoulton"}) {
    const std::string option = std::string(integrator) == "Euler"        ? "euler"
                               : std::string(integrator) == "RungeKutta" ? "runge-kutta"
                                                                         : "adams-moulton";
    cases.push_back({std::string("SbmlEventAssignmentsReadEachOther") + integrator,
                     "tests/fixtures/corpus/sbml_event_swap.xml",
                     "--integrator " + option + " --length 1 --step 0.1",
                     {{0.5, "/sbml:a", 1, 0},
                      {0.5, "/sbml:b", 2, 0},
                      {1, "/sbml:a", 2, 0},
                      {1, "/sbml:b", 1, 0}}});
    // The assignments of one pass around the step read the values from
    // before any of them: a = b, b = a after the step (and c = d, d = c
    // before it) swap the two at every step of h = 0.1, from (1, 2) and
    // (3, 4).
    std::vector<Check> swaps;
    for (int n = 0; n <= 10; ++n) {
      const bool odd = n % 2 == 1;
      swaps.push_back({0.1 * n, "a", odd ? 2.0 : 1.0, 0});
      swaps.push_back({0.1 * n, "b", odd ? 1.0 : 2.0, 0});
      swaps.push_back({0.1 * n, "c", odd ? 4.0 : 3.0, 0});
      swaps.push_back({0.1 * n, "d", odd ? 3.0 : 4.0, 0});
    }
    cases.push_back(
        {std::string("PassAssignmentsAroundTheStepReadTheValuesBeforeThem") + integrator,
         "tests/fixtures/corpus/swap_passes.tvml", "--integrator " + option, swaps});
    cases.push_back({std::string("FunctionReadsItsOwnPast") + integrator,
                     "tests/fixtures/corpus/delayed_self.tvml",
                     "--integrator " + option,
                     {{0, "count", 0, 0},
                      {0.1, "count", 1, 0},
                      {0.5, "count", 5, 0},
                      {1, "count", 10, 0},
                      {1, "x", 1, 1e-9}}});
    cases.push_back({std::string("SbmlConstantsKeepNotANumbersAndInfinities") + integrator,
                     "tests/fixtures/corpus/sbml_nan_constants.xml",
                     "--integrator " + option + " --length 1 --step 0.5",
                     {{0, "/sbml:r", 0, 0},
                      {0, "/sbml:z", 0, 0},
                      {0, "/sbml:v", 0, 0},
                      {0, "/sbml:i", 1, 0},
                      {0, "/sbml:w", 1, 0},
                      {0, "/sbml:j", 1, 0},
                      {0, "/sbml:u", 1, 0},
                      {1, "/sbml:r", 0, 0},
                      {1, "/sbml:i", 1, 0},
                      {1, "/sbml:u", 1, 0},
                      {1, "/sbml:x", 1, 1e-12}}});
    cases.push_back({std::string("SbmlStartValuesOfMathTheRunDoesNotCompute") + integrator,
                     "tests/fixtures/corpus/sbml_start_values.xml",
                     "--integrator " + option + " --length 1 --step 0.5",
                     {{0, "/sbml:S", 1, 0},
                      {1, "/sbml:S", 2, 1e-9},
                      {0, "/sbml:q1", 3, 1e-12},
                      {0, "/sbml:q2", 1, 0},
                      {0, "/sbml:q3", 1, 0},
                      {0, "/sbml:q4", 3, 0},
                      {0, "/sbml:q5", 24, 0},
                      {0, "/sbml:q6", 2, 1e-12},
                      {0, "/sbml:q7", 0, 0},
                      {1, "/sbml:q5", 24, 0}}});
    cases.push_back({std::string("SbmlStartValuesOfFunctionsAsMathematicsGivesThem") + integrator,
                     "tests/fixtures/corpus/sbml_start_functions.xml",
                     "--integrator " + option + " --length 1 --step 0.5",
                     {{0, "/sbml:f1", 3.3233509704478426, 1e-14},
                      {0, "/sbml:f2", 1.7724538509055160, 1e-14},
                      {0, "/sbml:f3", 6, 0},
                      {0, "/sbml:f4", -23.718998110500402, 1e-13},
                      {0, "/sbml:f5", -0.88137358701954303, 1e-14},
                      {0, "/sbml:n", 0, 0},
                      {1, "/sbml:f1", 3.3233509704478426, 1e-14}}});
    cases.push_back({std::string("SbmlEventAssignmentsReadTheirOwnVariables") + integrator,
                     "tests/fixtures/corpus/sbml_event_self.xml",
                     "--integrator " + option + " --length 1 --step 0.1",
                     {{0.5, "/sbml:a", 1, 0},
                      {0.5, "/sbml:b", 2, 0},
                      {1, "/sbml:a", 2, 0},
                      {1, "/sbml:b", 3, 0}}});
  }
  return cases;
}

class ModelCorpusTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tvsim-corpus-XXXXXX").string();
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
};

TEST_P(ModelCorpusTest, RunsAndMatchesTheDerivedValues) {
  const Case& c = GetParam();
  if (!c.known_fault.empty()) RecordProperty("known_fault", c.known_fault);
  SCOPED_TRACE(c.known_fault.empty() ? c.model : c.model + " (known fault: " + c.known_fault + ")");
  const SimulatorRun run = RunModel(dir_, c.model, c.args);
  ASSERT_EQ(run.status, 0) << run.err;
  const Table table = ParseCsv(run.csv);
  ASSERT_FALSE(table.header.empty());
  ASSERT_EQ(table.header[0], "time");

  // Every column is told apart by its name.
  const std::set<std::string> names(table.header.begin(), table.header.end());
  EXPECT_EQ(names.size(), table.header.size()) << run.csv.substr(0, run.csv.find('\n'));

  for (const auto& [pattern, count] : c.columns) {
    EXPECT_EQ(static_cast<int>(MatchingColumns(table, pattern).size()), count)
        << pattern << " in " << run.csv.substr(0, run.csv.find('\n'));
  }

  for (const Check& check : c.checks) {
    const auto row = std::find_if(table.rows.begin(), table.rows.end(), [&](const auto& r) {
      return !r.empty() && std::fabs(r[0] - check.time) < 1e-9;
    });
    ASSERT_NE(row, table.rows.end()) << "no row at t = " << check.time;
    const std::vector<size_t> columns = MatchingColumns(table, check.column);
    ASSERT_FALSE(columns.empty()) << "no column " << check.column;
    for (size_t column : columns) {
      ASSERT_LT(column, row->size());
      EXPECT_NEAR((*row)[column], check.value, check.tolerance)
          << table.header[column] << " at t = " << check.time;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ModelCorpusTest, ::testing::ValuesIn(Corpus()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

// Random variates: the seed makes a run repeatable, and the draws keep their
// bounds and, over 1001 steps, their mean and spread within wide margins.
TEST(ModelCorpusVariatesTest, FollowTheSeedAndTheirDistribution) {
  std::string pattern = (fs::temp_directory_path() / "tvsim-corpus-XXXXXX").string();
  ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
  const fs::path dir = pattern;
  const std::string model = "tests/fixtures/corpus/variates.tvml";
  const SimulatorRun first = RunModel(dir, model, "", "first.csv");
  const SimulatorRun again = RunModel(dir, model, "", "again.csv");
  const SimulatorRun same_seed = RunModel(dir, model, "--seed 42", "same.csv");
  const SimulatorRun other_seed = RunModel(dir, model, "--seed 43", "other.csv");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  for (const SimulatorRun* run : {&first, &again, &same_seed, &other_seed})
    ASSERT_EQ(run->status, 0) << run->err;

  EXPECT_EQ(first.csv, again.csv);
  EXPECT_EQ(first.csv, same_seed.csv);

  const Table table = ParseCsv(first.csv);
  const Table other = ParseCsv(other_seed.csv);
  ASSERT_EQ(table.header, (std::vector<std::string>{"time", "r", "u"}));
  ASSERT_EQ(table.rows.size(), 1001u);
  ASSERT_EQ(other.rows.size(), table.rows.size());

  double r_sum = 0, r_squares = 0, u_sum = 0;
  size_t r_differs = 0;
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const double r = table.rows[i][1], u = table.rows[i][2];
    r_sum += r;
    r_squares += r * r;
    u_sum += u;
    EXPECT_GE(u, 2.0);
    EXPECT_LT(u, 3.0);
    if (other.rows[i][1] != r) ++r_differs;
  }
  const double n = static_cast<double>(table.rows.size());
  const double r_mean = r_sum / n;
  // Margins of five or more standard errors: 0.032 for the normal mean,
  // 0.009 for the uniform one.
  EXPECT_NEAR(r_mean, 10.0, 0.2);
  EXPECT_NEAR(std::sqrt(r_squares / n - r_mean * r_mean), 1.0, 0.15);
  EXPECT_NEAR(u_sum / n, 2.5, 0.05);
  EXPECT_GT(r_differs, table.rows.size() / 2);
}

// The guide shows each example file verbatim: a block that follows the line
// "<!-- example: NAME -->" holds the whole of docs/examples/NAME, and every
// file there is shown once and run in the corpus above.
TEST(TvmlGuideTest, ShowsEachExampleAsTheFileHoldsIt) {
  const std::string guide = ReadFile(SourcePath("docs/tvml.md"));
  ASSERT_FALSE(guide.empty());
  std::map<std::string, int> shown;
  const std::string marker = "<!-- example: ";
  for (size_t at = guide.find(marker); at != std::string::npos; at = guide.find(marker, at + 1)) {
    const size_t name_end = guide.find(" -->", at);
    ASSERT_NE(name_end, std::string::npos);
    const std::string name = guide.substr(at + marker.size(), name_end - at - marker.size());
    const size_t open = guide.find("```xml\n", name_end);
    ASSERT_NE(open, std::string::npos) << name;
    EXPECT_EQ(guide.find_first_not_of(" \n", name_end + 4), open)
        << name << ": text between marker and block";
    const size_t body = open + 7;
    const size_t close = guide.find("\n```\n", body);
    ASSERT_NE(close, std::string::npos) << name;
    EXPECT_EQ(guide.substr(body, close + 1 - body), ReadFile(SourcePath("docs/examples/" + name)))
        << name;
    ++shown[name];
  }

  std::set<std::string> run;
  for (const Case& c : Corpus()) run.insert(c.model);
  for (const auto& entry : fs::directory_iterator(SourcePath("docs/examples"))) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(shown[name], 1) << name << " shown in docs/tvml.md";
    EXPECT_EQ(run.count("docs/examples/" + name), 1u) << name << " run by the corpus";
  }
}

}  // namespace
