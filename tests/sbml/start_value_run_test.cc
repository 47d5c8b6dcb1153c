// Start values of SBML models run through the simulator program, the loader
// and both imports into TVML, with values worked out by hand: constants
// that are no finite number kept as they are, and initial assignments of
// math that the run itself does not compute, in every SBML level that
// writes them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "sbml/sbml_run_fixture.h"
#include "sbml/sbml_test_models.h"
#include "tools/simulator_test_support.h"

namespace tvsim {
namespace {

using sbml_test::Apply;
using sbml_test::AssignmentRule;
using sbml_test::Ci;
using sbml_test::Cn;
using sbml_test::InitialAssignment;
using sbml_test::Math;
using sbml_test::Parameter;
using sbml_test::RateRule;

const double kInfinity = std::numeric_limits<double>::infinity();

// A document of the level and version (2.4, 3.1 or 3.2) whose model holds
// `content`.
std::string Document(int level, int version, const std::string& content) {
  if (level == 3) return sbml_test::L3(content, version);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<sbml xmlns=\"http://www.sbml.org/sbml/level2/version4\" level=\"2\" version=\"4\">\n"
         "<model id=\"m\">\n" +
         content + "\n</model>\n</sbml>\n";
}

std::string Piecewise(const std::string& pieces) { return "<piecewise>" + pieces + "</piecewise>"; }
std::string Piece(const std::string& value, const std::string& condition) {
  return "<piece>" + value + condition + "</piece>";
}
std::string Otherwise(const std::string& value) { return "<otherwise>" + value + "</otherwise>"; }

// The csymbol of delay or rateOf applied to its operands.
std::string Symbol(const std::string& name, const std::string& operands) {
  return "<apply><csymbol encoding=\"text\" definitionURL=\"http://www.sbml.org/sbml/symbols/" +
         name + "\">" + name + "</csymbol>" + operands + "</apply>";
}

using SbmlStartValueRunTest = sbml_test::SbmlRunFixture;

TEST_F(SbmlStartValueRunTest, AConstantThatNothingChangesKeepsNotANumberAndTheInfinities) {
  // R, Z, I and J are nan (notanumber and 0/0), infinity and minus
  // infinity by initial assignments; rules r, z, i, j read them, and x' = 1
  // steps beside them.
  const std::string model = sbml_test::L3(
      "<listOfParameters>" + Parameter("R", "", true) + Parameter("Z", "", true) +
          Parameter("I", "", true) + Parameter("J", "", true) + Parameter("r", "", false) +
          Parameter("z", "", false) + Parameter("i", "", false) + Parameter("j", "", false) +
          Parameter("x", "0", false) + "</listOfParameters><listOfInitialAssignments>" +
          InitialAssignment("R", "<notanumber/>") +
          InitialAssignment("Z", Apply("<divide/>", Cn("0") + Cn("0"))) +
          InitialAssignment("I", "<infinity/>") +
          InitialAssignment("J", Apply("<minus/>", "<infinity/>")) +
          "</listOfInitialAssignments><listOfRules>" + AssignmentRule("r", Ci("R")) +
          AssignmentRule("z", Ci("Z")) + AssignmentRule("i", Ci("I")) +
          AssignmentRule("j", Ci("J")) + RateRule("x", Cn("1")) + "</listOfRules>",
      2);
  auto expect_written = [this](const std::string& label, size_t rows) {
    std::map<std::string, std::vector<double>> columns = Columns();
    ASSERT_EQ(columns["x"].size(), rows) << label;
    for (size_t row : {size_t{0}, rows - 1}) {
      EXPECT_TRUE(std::isnan(columns["r"][row])) << label << " " << row;
      EXPECT_TRUE(std::isnan(columns["z"][row])) << label << " " << row;
      EXPECT_EQ(columns["i"][row], kInfinity) << label << " " << row;
      EXPECT_EQ(columns["j"][row], -kInfinity) << label << " " << row;
    }
    EXPECT_NEAR(columns["x"].back(), 1, 1e-12) << label;
  };
  const std::string path = dir_.Write("model.xml", model);
  for (const char* integrator : {"euler", "runge-kutta", "adams-moulton"}) {
    const simulator_test::Outcome outcome =
        simulator_test::RunSimulator({{"--model", path, "--csv", Csv(), "--integrator", integrator,
                                       "--length", "1", "--step", "0.5"},
                                      dir_.path()});
    ASSERT_EQ(outcome.status, 0) << integrator << ": " << outcome.err;
    expect_written(integrator, 3);
  }
  for (bool internal : {false, true}) {
    const simulator_test::Outcome outcome = RunImported(model, internal);
    ASSERT_EQ(outcome.status, 0) << internal << ": " << outcome.err;
    std::map<std::string, std::vector<double>> columns = Columns();
    ASSERT_FALSE(columns["x"].empty()) << internal;
    EXPECT_TRUE(std::isnan(columns["r"][0])) << internal;
    EXPECT_TRUE(std::isnan(columns["z"][0])) << internal;
    EXPECT_EQ(columns["i"][0], kInfinity) << internal;
    EXPECT_EQ(columns["j"][0], -kInfinity) << internal;
  }
}

TEST_F(SbmlStartValueRunTest, InitialAssignmentsOfMathTheRunDoesNotComputeHaveTheirValues) {
  // a = 1; each case is an initial assignment of the value beside it.
  const std::string positive = Apply("<gt/>", Ci("a") + Cn("0"));
  const std::string negative = Apply("<lt/>", Ci("a") + Cn("0"));
  const std::string pi = "<pi/>";
  struct Case {
    const char* name;
    std::string math;
    double value;
    bool l3v2_only;  // math that Level 3 Version 2 added
  };
  const std::vector<Case> cases = {
      // Every operand of and, or and xor counts: xor of three true ones is
      // true, and of two true ones and a false one false.
      {"xor of three",
       Piecewise(Piece(Cn("1"), Apply("<xor/>", positive + positive + positive)) +
                 Otherwise(Cn("0"))),
       1, false},
      {"and of three",
       Piecewise(Piece(Cn("1"), Apply("<and/>", positive + positive + negative)) +
                 Otherwise(Cn("0"))),
       0, false},
      {"or of three",
       Piecewise(Piece(Cn("1"), Apply("<or/>", negative + negative + positive)) +
                 Otherwise(Cn("0"))),
       1, false},
      {"the piece that holds first",
       Piecewise(Piece(Cn("10"), negative) + Piece(Cn("20"), positive) + Piece(Cn("30"), positive)),
       20, false},
      {"true and false",
       Apply("<plus/>", Piecewise(Piece(Cn("5"), "<true/>")) +
                            Piecewise(Piece(Cn("1"), "<false/>") + Otherwise(Cn("7")))),
       12, false},
      // ln 8 / ln 2; the base 10 when none is written.
      {"log to the base 2",
       "<apply><log/><logbase>" + Cn("2") + "</logbase>" + Cn("8") + "</apply>", 3, false},
      {"log", Apply("<log/>", Cn("100")), 2, false},
      {"root of degree 3", "<apply><root/><degree>" + Cn("3") + "</degree>" + Cn("8") + "</apply>",
       2, false},
      {"root of degree 2 as a real",
       "<apply><root/><degree><cn type=\"real\"> 2 </cn></degree>" + Cn("9") + "</apply>", 3,
       false},
      {"exponentiale", "<exponentiale/>", std::exp(1.0), false},
      // A variable has no past at the start: delay reads its value then.
      {"delay", Symbol("delay", Apply("<times/>", Cn("3") + Ci("a")) + Cn("2")), 3, false},
      {"factorial", Apply("<factorial/>", Apply("<plus/>", Ci("a") + Cn("3"))), 24, false},
      {"sec", Apply("<sec/>", Cn("0")), 1, false},
      {"csc", Apply("<csc/>", Apply("<divide/>", pi + Cn("2"))), 1, false},
      {"cot", Apply("<cot/>", Apply("<divide/>", pi + Cn("4"))), 1, false},
      {"arccot", Apply("<arccot/>", Ci("a")), std::atan(1.0), false},
      {"arcsinh", Apply("<arcsinh/>", Cn("0")), 0, false},
      {"arccosh", Apply("<arccosh/>", Ci("a")), 0, false},
      {"arctanh", Apply("<arctanh/>", Cn("0.5")), 0.5 * std::log(3.0), false},
      {"sech", Apply("<sech/>", Cn("0")), 1, false},
      // The operand of a function computed apart is computed first, a
      // piecewise inside it too.
      {"nested",
       Piecewise(Piece(Apply("<factorial/>", Piecewise(Piece(Cn("3"), positive))), positive)), 6,
       false},
      {"implies",
       Apply("<times/>",
             Apply("<implies/>", positive + negative) + Piecewise(Piece(Cn("1"), positive))),
       0, true},
      {"max",
       Apply("<times/>", Apply("<max/>", Ci("a") + Cn("0")) + Piecewise(Piece(Cn("1"), positive))),
       1, true},
  };
  // One model per level: qi, kept by a rate of 0, starts at case i's value.
  struct Version {
    int level;
    int version;
  };
  for (const Version v : {Version{2, 4}, Version{3, 1}, Version{3, 2}}) {
    const bool l3v2 = v.level == 3 && v.version == 2;
    const std::string level = "L" + std::to_string(v.level) + "V" + std::to_string(v.version);
    std::string parameters = Parameter("a", "1", true);
    std::string assignments;
    std::string rules;
    for (size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].l3v2_only && !l3v2) continue;
      const std::string q = "q" + std::to_string(i);
      parameters += Parameter(q, "0", false);
      assignments += InitialAssignment(q, cases[i].math);
      rules += RateRule(q, Cn("0"));
    }
    const simulator_test::Outcome outcome =
        Run(Document(v.level, v.version,
                     "<listOfParameters>" + parameters +
                         "</listOfParameters><listOfInitialAssignments>" + assignments +
                         "</listOfInitialAssignments><listOfRules>" + rules + "</listOfRules>"),
            "0.5", "0.5");
    ASSERT_EQ(outcome.status, 0) << level << ": " << outcome.err;
    std::map<std::string, std::vector<double>> columns = Columns();
    for (size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].l3v2_only && !l3v2) continue;
      const std::vector<double>& q = columns["q" + std::to_string(i)];
      ASSERT_EQ(q.size(), 2u) << cases[i].name << " in " << level;
      EXPECT_NEAR(q[0], cases[i].value, 1e-12 * std::fabs(cases[i].value))
          << cases[i].name << " in " << level;
      EXPECT_EQ(q[1], q[0]) << cases[i].name << " in " << level;
    }
  }
}

TEST_F(SbmlStartValueRunTest, AStartValueDrivesTheRunAndWhatHasNoneIsRefused) {
  // C's initial assignment is piecewise(2 if a > 0 and a > 0 and a < 0;
  // otherwise 1) = 1; S, a concentration of 1 in C made at an amount of 1
  // per time, grows by 1 / C per time: S(1) = 2.
  const std::string model = sbml_test::L3(
      "<listOfCompartments><compartment id=\"C\" size=\"3\" constant=\"true\"/>"
      "</listOfCompartments><listOfSpecies><species id=\"S\" compartment=\"C\" "
      "initialConcentration=\"1\" hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" "
      "constant=\"false\"/></listOfSpecies><listOfParameters>" +
          Parameter("a", "1", true) + "</listOfParameters><listOfInitialAssignments>" +
          InitialAssignment(
              "C",
              Piecewise(Piece(Cn("2"), Apply("<and/>", Apply("<gt/>", Ci("a") + Cn("0")) +
                                                           Apply("<gt/>", Ci("a") + Cn("0")) +
                                                           Apply("<lt/>", Ci("a") + Cn("0")))) +
                        Otherwise(Cn("1")))) +
          "</listOfInitialAssignments><listOfReactions><reaction id=\"make\" reversible=\"false\">"
          "<listOfProducts><speciesReference species=\"S\" stoichiometry=\"1\" constant=\"true\"/>"
          "</listOfProducts><kineticLaw>" +
          Math(Cn("1")) + "</kineticLaw></reaction></listOfReactions>",
      2);
  simulator_test::Outcome outcome = Run(model, "1", "0.1");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::map<std::string, std::vector<double>> columns = Columns();
  ASSERT_EQ(columns["S"].size(), 11u);
  EXPECT_NEAR(columns["S"][10], 2, 1e-12);

  // The piece that holds gives its value, nan too, which K, a constant,
  // keeps (no later piece stands in for it); k reads it.
  const std::string chosen = sbml_test::L3(
      "<listOfParameters>" + Parameter("a", "1", true) + Parameter("K", "", true) +
          Parameter("k", "", false) + "</listOfParameters><listOfInitialAssignments>" +
          InitialAssignment("K", Piecewise(Piece(Apply("<divide/>", Cn("0") + Cn("0")),
                                                 Apply("<gt/>", Ci("a") + Cn("0"))) +
                                           Otherwise(Cn("5")))) +
          "</listOfInitialAssignments><listOfRules>" + AssignmentRule("k", Ci("K")) +
          "</listOfRules>",
      2);
  outcome = Run(chosen, "0.5", "0.5");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  columns = Columns();
  ASSERT_EQ(columns["k"].size(), 2u);
  EXPECT_TRUE(std::isnan(columns["k"][0])) << columns["k"][0];

  // rateOf has no value before the run starts: refused, naming the place.
  const std::string rate = sbml_test::L3(
      "<listOfParameters>" + Parameter("a", "1", true) + Parameter("q", "0", false) +
          "</listOfParameters><listOfInitialAssignments>" +
          InitialAssignment("q", Symbol("rateOf", Ci("a"))) +
          "</listOfInitialAssignments><listOfRules>" + RateRule("q", Cn("0")) + "</listOfRules>",
      2);
  outcome = Run(rate);
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  const std::vector<std::string> lines = simulator_test::ProgramLines(outcome.err);
  ASSERT_EQ(lines.size(), 1u) << outcome.err;
  EXPECT_EQ(lines[0], "tvsim_simulator: could not create ODE model of " + dir_.path() +
                          "/model.xml: the initial assignment to 'q': not yet support RATE_OF");
}

// A chain of start values as long as a model makes it: p_i = p_(i-1) + 1,
// written last link first, so that the first start value asked for reads
// the whole chain. The sanitized build runs a shorter one, still longer
// than a walk with a stack frame per link could take.
constexpr int kChainLinks = sbml_test::kSanitized ? 20000 : 100000;

std::string P(int i) { return "p" + std::to_string(i); }

// The chain p_1 .. p_n of initial assignments over p_0, whose last link is
// a state of rate 0; `first` is the math of p_0's own initial assignment,
// or empty for p_0 = 0.5.
std::string Chain(int n, const std::string& first) {
  std::string parameters = Parameter(P(0), first.empty() ? "0.5" : "", false);
  std::string assignments = first.empty() ? "" : InitialAssignment(P(0), first);
  for (int i = n; i >= 1; --i) {
    parameters += Parameter(P(i), "", false);
    assignments += InitialAssignment(P(i), Apply("<plus/>", Ci(P(i - 1)) + Cn("1")));
  }
  return sbml_test::L3("<listOfParameters>" + parameters +
                       "</listOfParameters><listOfInitialAssignments>" + assignments +
                       "</listOfInitialAssignments><listOfRules>" + RateRule(P(n), Cn("0")) +
                       "</listOfRules>");
}

TEST_F(SbmlStartValueRunTest, ALongChainOfInitialAssignmentsRunsAndARingOfThemIsRefused) {
  // p_n = p_0 + n.
  simulator_test::Outcome outcome = Run(Chain(kChainLinks, ""), "0.5", "0.5");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::map<std::string, std::vector<double>> columns = Columns();
  ASSERT_EQ(columns[P(kChainLinks)].size(), 2u);
  EXPECT_EQ(columns[P(kChainLinks)][0], 0.5 + kChainLinks);
  EXPECT_EQ(columns[P(kChainLinks)][1], 0.5 + kChainLinks);

  // p_0 = p_n closes a chain (of a length that a walk with a frame per link
  // could not take either) into a ring, which has no start value: the walk
  // from the state p_n comes back to it.
  constexpr int kRingLinks = 20000;
  outcome = Run(Chain(kRingLinks, Ci(P(kRingLinks))), "0.5", "0.5");
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  const std::vector<std::string> lines = simulator_test::ProgramLines(outcome.err);
  ASSERT_EQ(lines.size(), 1u) << outcome.err;
  EXPECT_EQ(lines[0], "tvsim_simulator: could not create ODE model of " + dir_.path() +
                          "/model.xml: the initial assignments and assignment rules of '" +
                          P(kRingLinks) + "' read each other");
}

}  // namespace
}  // namespace tvsim
