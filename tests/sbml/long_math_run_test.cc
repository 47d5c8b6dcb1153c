// SBML models whose math holds very many operands, run through the simulator
// program as a user runs them, with values worked out by hand: assignment
// rules and initial assignments of many terms, whose sums must still be
// added left to right, remainders among them, and a Level 2 reaction whose
// kinetic law names many species as modifiers.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sbml/sbml_test_models.h"
#include "tools/simulator_test_support.h"

namespace tvsim {
namespace {

using sbml_test::L3;
using sbml_test::Math;

constexpr int kLongWidth = sbml_test::kSanitized ? 2000 : 20000;
static_assert(kLongWidth % 4 == 0, "the sums below count whole rounds of 1 + 2 + 3 + 4");

std::string LongApply(const std::string& op, const std::string& operands) {
  return "<apply>" + op + operands + "</apply>";
}

// The operands `make(i)` for i from 0 to kLongWidth - 1, one after the other.
template <typename F>
std::string LongOperands(F make) {
  std::string operands;
  for (int i = 0; i < kLongWidth; ++i) operands += make(i);
  return operands;
}

// x_i holds i % 4 + 1, so that the x_i of kLongWidth terms sum to kLongWidth / 4 * 10.
std::string LongX(int i) { return "x" + std::to_string(i); }

class SbmlLongMathRunTest : public ::testing::Test {
 protected:
  // Runs the model with Runge-Kutta to time 1 in steps of 0.5; the columns
  // of the results by name, "/sbml:" dropped.
  std::map<std::string, std::vector<double>> Run(const std::string& model) {
    const std::string path = dir_.Write("model.xml", model);
    const std::string csv = dir_.path() + "/out.csv";
    std::filesystem::remove(csv);
    const simulator_test::Outcome outcome =
        simulator_test::RunSimulator({{"--model", path, "--csv", csv, "--integrator", "runge-kutta",
                                       "--length", "1", "--step", "0.5"},
                                      dir_.path()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return sbml_test::CsvColumns(simulator_test::ReadFile(csv));
  }

  sbml_test::ScratchDir dir_;
};

TEST_F(SbmlLongMathRunTest, RulesAndInitialAssignmentsOfManyTermsHaveTheirValues) {
  // k = 1/1024, so that every partial sum of k x_i is exact.
  std::string parameters = "<parameter id=\"k\" value=\"0.0009765625\" constant=\"true\"/>";
  for (int i = 0; i < kLongWidth; ++i) {
    parameters += "<parameter id=\"" + LongX(i) + "\" value=\"" + std::to_string(i % 4 + 1) +
                  "\" constant=\"true\"/>";
  }
  for (const char* id : {"p", "largest", "n"}) {
    parameters += std::string("<parameter id=\"") + id + "\" constant=\"false\"/>";
  }
  // q and r are kept by rates of 0: the results leave out constants.
  for (const char* id : {"q", "r"}) {
    parameters += std::string("<parameter id=\"") + id + "\" constant=\"false\"/>";
  }
  // p sums k x_i; largest is the largest x_i; n sums the x_i that a time-varying
  // factor multiplies, n = (1 + t) kLongWidth / 4 * 10.
  const std::string rules =
      "<assignmentRule variable=\"p\">" +
      Math(LongApply("<plus/>", LongOperands([](int i) {
                       return LongApply("<times/>", sbml_test::Ci("k") + sbml_test::Ci(LongX(i)));
                     }))) +
      "</assignmentRule><assignmentRule variable=\"largest\">" +
      Math(LongApply("<max/>", LongOperands([](int i) { return sbml_test::Ci(LongX(i)); }))) +
      "</assignmentRule><assignmentRule variable=\"n\">" +
      Math(LongApply("<times/>", LongApply("<plus/>", sbml_test::Cn("1") + sbml_test::Time()) +
                                     LongApply("<plus/>", LongOperands([](int i) {
                                                 return sbml_test::Ci(LongX(i));
                                               })))) +
      "</assignmentRule><rateRule variable=\"q\">" + Math(sbml_test::Cn("0")) +
      "</rateRule><rateRule variable=\"r\">" + Math(sbml_test::Cn("0")) + "</rateRule>";
  // q = 1e16 + 1 + 1 + ...: added left to right, each 1 is lost to rounding
  // (1e16 + 1 lies halfway between 1e16 and 1e16 + 2 and rounds to the even
  // 1e16), where the ones summed first would count. r sums rem(-7, 2), which
  // keeps the dividend's sign as a run computes it: -1 per term, where
  // flooring would give 1.
  const std::string initial_assignments =
      "<initialAssignment symbol=\"q\">" +
      Math(LongApply("<plus/>", sbml_test::Cn("1e16") +
                                    LongOperands([](int) { return sbml_test::Cn("1"); }))) +
      "</initialAssignment><initialAssignment symbol=\"r\">" +
      Math(LongApply("<plus/>", LongOperands([](int) {
                       return LongApply("<rem/>", sbml_test::Cn("-7") + sbml_test::Cn("2"));
                     }))) +
      "</initialAssignment>";
  std::map<std::string, std::vector<double>> columns =
      Run(L3("<listOfParameters>" + parameters + "</listOfParameters><listOfInitialAssignments>" +
                 initial_assignments + "</listOfInitialAssignments><listOfRules>" + rules +
                 "</listOfRules>",
             2));
  const double sum = kLongWidth / 4 * 10;
  ASSERT_EQ(columns["p"].size(), 3u);
  for (size_t step = 0; step < 3; ++step) {
    EXPECT_EQ(columns["p"][step], sum / 1024) << step;
    EXPECT_EQ(columns["largest"][step], 4) << step;
    EXPECT_EQ(columns["n"][step], (1 + 0.5 * step) * sum) << step;
  }
  ASSERT_EQ(columns["q"].size(), 3u);
  EXPECT_EQ(columns["q"][2], 1e16);
  EXPECT_EQ(columns["r"][2], -kLongWidth);
}

TEST_F(SbmlLongMathRunTest, ALevel2LawNamingManySpeciesAsModifiersLoadsAndRuns) {
  // T gains k times the sum of the S_i, which stay as they are: a constant
  // rate, which Runge-Kutta integrates exactly.
  std::string species = "<species id=\"T\" compartment=\"c\" initialConcentration=\"0\"/>";
  std::string modifiers;
  for (int i = 0; i < kLongWidth; ++i) {
    const std::string id = "S" + std::to_string(i);
    species += "<species id=\"" + id + "\" compartment=\"c\" initialConcentration=\"" +
               std::to_string(i % 4 + 1) + "\" boundaryCondition=\"true\"/>";
    modifiers += "<modifierSpeciesReference species=\"" + id + "\"/>";
  }
  const std::string law = LongApply(
      "<times/>", sbml_test::Ci("k") + LongApply("<plus/>", LongOperands([](int i) {
                                                   return sbml_test::Ci("S" + std::to_string(i));
                                                 })));
  const std::string model =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<sbml xmlns=\"http://www.sbml.org/sbml/level2/version4\" level=\"2\" version=\"4\">"
      "<model id=\"m\"><listOfCompartments><compartment id=\"c\" size=\"1\"/>"
      "</listOfCompartments><listOfSpecies>" +
      species +
      "</listOfSpecies><listOfParameters><parameter id=\"k\" value=\"0.0009765625\"/>"
      "</listOfParameters><listOfReactions><reaction id=\"R\" reversible=\"false\">"
      "<listOfProducts><speciesReference species=\"T\"/></listOfProducts><listOfModifiers>" +
      modifiers + "</listOfModifiers><kineticLaw>" + Math(law) +
      "</kineticLaw></reaction></listOfReactions></model></sbml>\n";
  std::map<std::string, std::vector<double>> columns = Run(model);
  ASSERT_EQ(columns["T"].size(), 3u);
  EXPECT_EQ(columns["T"][2], kLongWidth / 4 * 10 / 1024.0);
}

}  // namespace
}  // namespace tvsim
