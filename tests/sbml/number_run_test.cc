// Numbers written in the math of SBML models, run through the simulator
// program, the loader and both imports into TVML: text after a number is
// refused with the file and line, a number written well reads as itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sbml/ode_model.h"
#include "sbml/sbml_run_fixture.h"
#include "sbml/sbml_test_models.h"
#include "tools/simulator_test_support.h"

namespace tvsim {
namespace {

// A parameter p set by an assignment rule to the number `cn`, a whole <cn>
// element, on line 6 of the file (and of a TVML file that imports it inline).
std::string ModelOfNumber(const std::string& cn) {
  return sbml_test::L3(
      "<listOfParameters><parameter id=\"p\" constant=\"false\"/></listOfParameters>\n"
      "<listOfRules><assignmentRule variable=\"p\">\n" +
      sbml_test::Math(cn) + "\n</assignmentRule></listOfRules>");
}

using SbmlNumberRunTest = sbml_test::SbmlRunFixture;

TEST_F(SbmlNumberRunTest, ANumberWithTextAfterItIsRefusedWithItsLineOnEveryRoad) {
  struct Case {
    std::string cn;
    std::string shown;  // the number as the refusal shows it
  };
  const std::vector<Case> cases = {
      {"<cn>2O</cn>", "2O"},
      {"<cn>1,5</cn>", "1,5"},
      {"<cn>0x10</cn>", "0x10"},
      {"<cn type=\"integer\">2.5</cn>", "2.5"},
      {"<cn type=\"rational\">1<sep/>2x</cn>", "1/2x"},
      {"<cn type=\"e-notation\">1.5<sep/>2.5</cn>", "1.5E2.5"},
  };
  for (const Case& c : cases) {
    const std::string model = ModelOfNumber(c.cn);
    const std::string refusal = "invalid number in <cn>: " + c.shown;
    const simulator_test::Outcome outcome = Run(model);
    EXPECT_EQ(outcome.status, 1) << c.cn << ": " << outcome.err;
    const std::vector<std::string> lines = simulator_test::ProgramLines(outcome.err);
    ASSERT_EQ(lines.size(), 1u) << c.cn << ": " << outcome.err;
    EXPECT_EQ(lines[0], "tvsim_simulator: could not create ODE model of " + dir_.path() +
                            "/model.xml: line 6: " + refusal);
    EXPECT_FALSE(std::filesystem::exists(Csv())) << c.cn << ": partial results";

    std::string reason;
    const std::string path = dir_.Write("loaded.xml", model);
    EXPECT_EQ(sbml::OdeModel::CreateFromFile(path, &reason), nullptr) << c.cn;
    EXPECT_EQ(reason, "line 6: " + refusal);

    const simulator_test::Outcome external = RunImported(model, false);
    EXPECT_EQ(external.status, 1) << c.cn << ": " << external.err;
    EXPECT_NE(external.err.find(": line 6: " + refusal), std::string::npos)
        << c.cn << ": " << external.err;

    const simulator_test::Outcome internal = RunImported(model, true);
    EXPECT_EQ(internal.status, 1) << c.cn << ": " << internal.err;
    EXPECT_NE(internal.err.find(dir_.path() + "/import.tvml:6: " + refusal), std::string::npos)
        << c.cn << ": " << internal.err;
    EXPECT_FALSE(std::filesystem::exists(Csv())) << c.cn << ": partial results";
  }
}

TEST_F(SbmlNumberRunTest, NumbersWrittenWellReadAsThemselves) {
  struct Case {
    std::string cn;
    double value;
  };
  const std::vector<Case> cases = {
      {"<cn> 2 </cn>", 2},
      {"<cn>\n  2.5\n</cn>", 2.5},
      {"<cn>1e3</cn>", 1000},
      {"<cn type=\"real\">-.5E-1</cn>", -0.05},
      {"<cn type=\"integer\"> -3 </cn>", -3},
      {"<cn type=\"rational\"> 1 <sep/> 4 </cn>", 0.25},
      {"<cn type=\"e-notation\">1.5<sep/>-2</cn>", 0.015},
  };
  for (const Case& c : cases) {
    const std::string model = ModelOfNumber(c.cn);
    const simulator_test::Outcome outcome = Run(model, "0.1", "0.1");
    ASSERT_EQ(outcome.status, 0) << c.cn << ": " << outcome.err;
    EXPECT_DOUBLE_EQ(Columns()["p"].at(0), c.value) << c.cn;
    for (bool internal : {false, true}) {
      const simulator_test::Outcome imported = RunImported(model, internal);
      ASSERT_EQ(imported.status, 0) << c.cn << " " << internal << ": " << imported.err;
      EXPECT_DOUBLE_EQ(Columns()["p"].at(0), c.value) << c.cn << " " << internal;
    }
  }
}

}  // namespace
}  // namespace tvsim
