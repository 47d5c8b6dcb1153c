#ifndef TVSIM_TESTS_SBML_SBML_RUN_FIXTURE_H_
#define TVSIM_TESTS_SBML_SBML_RUN_FIXTURE_H_

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sbml/sbml_test_models.h"
#include "tools/simulator_test_support.h"

namespace sbml_test {

// The simulator's arguments that run the model file with Runge-Kutta from 0
// to `length` in steps of `step`, results to the file csv.
inline std::vector<std::string> RungeKuttaArgs(const std::string& model, const std::string& csv,
                                               const std::string& length, const std::string& step) {
  return {"--model",     model,      "--csv", csv,      "--integrator",
          "runge-kutta", "--length", length,  "--step", step};
}

// Runs SBML models through the simulator program in a scratch directory.
class SbmlRunFixture : public ::testing::Test {
 protected:
  // Runs the model with Runge-Kutta from 0 to `length` in steps of `step`,
  // results to out.csv, within `address_space` bytes (0: no limit).
  simulator_test::Outcome Run(const std::string& model, const std::string& length = "1",
                              const std::string& step = "0.01") {
    const std::string path = dir_.Write("model.xml", model);
    std::filesystem::remove(Csv());
    return simulator_test::RunSimulator(
        {RungeKuttaArgs(path, Csv(), length, step), dir_.path(), false, address_space_});
  }

  // Runs a TVML model that imports model, inside it or from its file
  // imported.xml, within address_space_.
  simulator_test::Outcome RunImported(const std::string& model, bool internal) {
    const std::string body = model.substr(model.find("<sbml"));
    const std::string tvml = TvmlWithImport(
        internal ? "<import format=\"sbml\" type=\"internal\">" + body + "</import>"
                 : "<import format=\"sbml\" type=\"external\" iref=\"imported.xml\"/>");
    dir_.Write("imported.xml", model);
    const std::string path = dir_.Write("import.tvml", tvml);
    std::filesystem::remove(Csv());
    return simulator_test::RunSimulator(
        {{"--model", path, "--csv", Csv()}, dir_.path(), false, address_space_});
  }

  std::string Csv() const { return dir_.path() + "/out.csv"; }

  // The columns of out.csv by name, "/sbml:" dropped.
  std::map<std::string, std::vector<double>> Columns() const {
    return CsvColumns(simulator_test::ReadFile(Csv()));
  }

  ScratchDir dir_;
  rlim_t address_space_ = 0;
};

}  // namespace sbml_test

#endif  // TVSIM_TESTS_SBML_SBML_RUN_FIXTURE_H_
