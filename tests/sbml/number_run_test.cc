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

TEST_F(SbmlNumberRunTest, ANumberIsJudgedWhereverTheFileHoldsIt) {
  // 300 parameters, one a line, fill more than one batch of the file's
  // cutting; the reaction after them holds the number on line 308 (309
  // below a document type, which no cutting takes: the file is read whole).
  // A batch that libSBML refuses before it (a value that is no number) does
  // not hide it. Blank lines before the reaction move it past line 65535,
  // where libxml2 stops counting the lines of the nodes it builds unless
  // asked to.
  auto model = [](bool doctype, const std::string& first_value, int blank_lines = 0) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
        std::string(doctype ? "<!DOCTYPE sbml>\n" : "") +
        "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version2/core\" level=\"3\" "
        "version=\"2\">\n<model id=\"m\">\n"
        "<listOfCompartments><compartment id=\"c\" size=\"1\" constant=\"true\"/>"
        "</listOfCompartments>\n"
        "<listOfSpecies><species id=\"S\" compartment=\"c\" initialAmount=\"0\" "
        "hasOnlySubstanceUnits=\"true\" boundaryCondition=\"false\" constant=\"false\"/>"
        "</listOfSpecies>\n<listOfParameters>\n";
    for (int i = 0; i < 300; ++i) {
      text +=
          sbml_test::Parameter("k" + std::to_string(i), i == 0 ? first_value : "1", true) + "\n";
    }
    return text + std::string(blank_lines, '\n') +
           "</listOfParameters>\n<listOfReactions><reaction id=\"r\" reversible=\"false\">"
           "<listOfProducts><speciesReference species=\"S\" stoichiometry=\"1\" "
           "constant=\"true\"/></listOfProducts><kineticLaw>" +
           sbml_test::Math(sbml_test::Apply("<times/>", sbml_test::Ci("k1") + "<cn>2O</cn>")) +
           "</kineticLaw></reaction></listOfReactions>\n</model>\n</sbml>\n";
  };
  struct Case {
    const char* name;
    std::string model;
    int line;
  };
  const std::vector<Case> cases = {
      {"cut", model(false, "1"), 308},
      {"read whole", model(true, "1"), 309},
      {"after a refused batch", model(false, "one"), 308},
      {"cut, far down", model(false, "1", 70000), 70308},
      {"read whole, far down", model(true, "1", 70000), 70309},
  };
  for (const Case& c : cases) {
    std::string reason;
    const std::string path = dir_.Write("loaded.xml", c.model);
    EXPECT_EQ(sbml::OdeModel::CreateFromFile(path, &reason), nullptr) << c.name;
    EXPECT_EQ(reason, "line " + std::to_string(c.line) + ": invalid number in <cn>: 2O") << c.name;
  }
  // Written well, the same file loads: T grows by k1 * 2 = 2 per time.
  std::string good = model(false, "1");
  good.replace(good.find("<cn>2O</cn>"), 11, "<cn>2</cn>");
  const simulator_test::Outcome outcome = Run(good, "1", "0.5");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_DOUBLE_EQ(Columns()["S"].at(2), 2);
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
