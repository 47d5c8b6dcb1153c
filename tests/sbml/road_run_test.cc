// SBML models run through the simulator program as a user runs them, with
// values worked out by hand: calls of function definitions in every place
// math stands, sums of very many terms, math nested too deep to take,
// empty logical operators, events that resize a compartment and set a
// species in it, and the messages of refusals and failed runs.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sbml/ode_model.h"
#include "sbml/sbml_run_fixture.h"
#include "sbml/sbml_test_models.h"
#include "tools/simulator_test_support.h"

namespace tvsim {
namespace {

using sbml_test::Apply;
using sbml_test::Assign;
using sbml_test::Call;
using sbml_test::Ci;
using sbml_test::Cn;
using sbml_test::Function;
using sbml_test::L3;
using sbml_test::Math;
using sbml_test::Parameter;
using sbml_test::RateRule;

constexpr int kManyTerms = sbml_test::kSanitized ? 3000 : 100000;

// A reaction whose law is `math`, with its species references (reactants
// and products, each "species:stoichiometry").
std::string Reaction(const std::string& id, const std::string& reactant, const std::string& product,
                     const std::string& math) {
  auto reference = [](const std::string& entry) {
    const size_t colon = entry.find(':');
    return "<speciesReference species=\"" + entry.substr(0, colon) + "\" stoichiometry=\"" +
           entry.substr(colon + 1) + "\" constant=\"true\"/>";
  };
  return "<reaction id=\"" + id + "\" reversible=\"false\">" +
         (reactant.empty() ? ""
                           : "<listOfReactants>" + reference(reactant) + "</listOfReactants>") +
         (product.empty() ? "" : "<listOfProducts>" + reference(product) + "</listOfProducts>") +
         "<kineticLaw>" + Math(math) + "</kineticLaw></reaction>";
}

std::string Amount(const std::string& id) {
  return "<species id=\"" + id +
         "\" compartment=\"c\" initialAmount=\"0\" hasOnlySubstanceUnits=\"true\" "
         "boundaryCondition=\"false\" constant=\"false\"/>";
}

const char kUnitCompartment[] =
    "<listOfCompartments><compartment id=\"c\" size=\"1\" constant=\"true\"/>"
    "</listOfCompartments>";

constexpr auto Event = sbml_test::EventWithId;
using sbml_test::TimeAtLeast;

using SbmlRoadRunTest = sbml_test::SbmlRunFixture;

TEST_F(SbmlRoadRunTest, FunctionCallsTakeTheirArgumentsAllAtOnceWhereverTheyStand) {
  // Globals x = 10 and y = 4; g(x, y) = x / y, k(y, x) = y - x (its bound
  // variables named as the globals, in the other order), h(a) = g(a, a + 1).
  const std::string functions =
      "<listOfFunctionDefinitions>" +
      Function("g", {"x", "y"}, Apply("<divide/>", Ci("x") + Ci("y"))) +
      Function("k", {"y", "x"}, Apply("<minus/>", Ci("y") + Ci("x"))) +
      Function("h", {"a"}, Call("g", Ci("a") + Apply("<plus/>", Ci("a") + Cn("1")))) +
      "</listOfFunctionDefinitions>";
  struct Case {
    const char* name;
    std::string call;
    double value;
  };
  const std::vector<Case> cases = {
      // Replacing one bound variable after the other would give y / y
      // and then 2 / 2 = 1.
      {"an argument naming a later bound variable", Call("g", Ci("y") + Cn("2")), 4.0 / 2},
      {"arguments swapped", Call("g", Ci("y") + Ci("x")), 4.0 / 10},
      {"an argument naming the function's own bound variable", Call("k", Ci("x") + Cn("1")),
       10.0 - 1},
      {"a nested definition", Call("h", Ci("y")), 4.0 / 5},
      {"a call inside an argument", Call("g", Call("g", Ci("y") + Cn("2")) + Ci("y")),
       (4.0 / 2) / 4},
  };
  for (const Case& c : cases) {
    // The call stands in a kinetic law (S gains it per time), an assignment
    // rule (q), a rate rule (r gains it per time), an initial assignment
    // (p, kept by p' = 0) and an event assignment at time 0.5 (e, kept by
    // e' = 0): at time 1 each of them reads the call's value.
    const std::string model =
        L3(functions + kUnitCompartment + "<listOfSpecies>" + Amount("S") +
               "</listOfSpecies><listOfParameters>" + Parameter("x", "10", true) +
               Parameter("y", "4", true) + Parameter("q", "", false) + Parameter("r", "0", false) +
               Parameter("p", "", false) + Parameter("e", "0", false) +
               "</listOfParameters><listOfInitialAssignments><initialAssignment symbol=\"p\">" +
               Math(c.call) + "</initialAssignment></listOfInitialAssignments><listOfRules>" +
               "<assignmentRule variable=\"q\">" + Math(c.call) + "</assignmentRule>" +
               RateRule("r", c.call) + RateRule("p", Cn("0")) + RateRule("e", Cn("0")) +
               "</listOfRules><listOfReactions>" + Reaction("in", "", "S:1", c.call) +
               "</listOfReactions><listOfEvents>" +
               Event("set", TimeAtLeast("0.5"), Assign("e", c.call)) + "</listOfEvents>",
           2);
    const simulator_test::Outcome outcome = Run(model);
    ASSERT_EQ(outcome.status, 0) << c.name << ": " << outcome.err;
    std::map<std::string, std::vector<double>> columns = Columns();
    for (const char* place : {"S", "q", "r", "p", "e"}) {
      ASSERT_EQ(columns[place].size(), 101u) << c.name << " in " << place;
      EXPECT_NEAR(columns[place].back(), c.value, 1e-12) << c.name << " in " << place;
    }
    // Before the event e is still 0, the others hold from the start.
    EXPECT_EQ(columns["e"][40], 0) << c.name;
    EXPECT_NEAR(columns["q"][0], c.value, 1e-12) << c.name;
  }
}

TEST_F(SbmlRoadRunTest, SumsOfVeryManyTermsLoadAndRun) {
  // k = 1/1024, so that every partial sum is exact. S takes part in
  // kManyTerms reactions of law k: of every four, two make one S, one two
  // and one takes one S, a net 3 per four reactions. T gains one law that
  // sums k kManyTerms times. Both rates are constant, which Runge-Kutta
  // integrates exactly.
  std::string reactions;
  reactions.reserve(static_cast<size_t>(kManyTerms) * 240);
  for (int i = 0; i < kManyTerms; ++i) {
    const int kind = i % 4;
    reactions += Reaction("R" + std::to_string(i), kind == 3 ? "S:1" : "",
                          kind == 3   ? ""
                          : kind == 2 ? "S:2"
                                      : "S:1",
                          Ci("k"));
  }
  std::string terms;
  for (int i = 0; i < kManyTerms; ++i) terms += Ci("k");
  reactions += Reaction("sum", "", "T:1", Apply("<plus/>", terms));
  const std::string model =
      L3(std::string(kUnitCompartment) + "<listOfSpecies>" + Amount("S") + Amount("T") +
             "</listOfSpecies><listOfParameters>" + Parameter("k", "0.0009765625", true) +
             "</listOfParameters><listOfReactions>" + reactions + "</listOfReactions>",
         2);
  const simulator_test::Outcome outcome = Run(model, "1", "0.5");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::map<std::string, std::vector<double>> columns = Columns();
  ASSERT_EQ(columns["S"].size(), 3u);
  EXPECT_NEAR(columns["S"][2], kManyTerms / 4 * 3 / 1024.0, 1e-9);
  EXPECT_NEAR(columns["T"][2], kManyTerms / 1024.0, 1e-9);
}

TEST_F(SbmlRoadRunTest, MathNestedTooDeepIsRefusedOnEveryRoad) {
  // f0 wraps its argument in 200 minus signs (201 levels with the
  // argument); each further fi(x) = f(i-1)(f(i-1)(x)) puts one body inside
  // the other: f1 401 levels, f2 801, f3 1601, beyond the 1000 taken.
  std::string body = Ci("x");
  for (int i = 0; i < 200; ++i) body = Apply("<minus/>", body);
  std::string functions = "<listOfFunctionDefinitions>" + Function("f0", {"x"}, body);
  for (int i = 1; i <= 3; ++i) {
    const std::string inner = "f" + std::to_string(i - 1);
    functions += Function("f" + std::to_string(i), {"x"}, Call(inner, Call(inner, Ci("x"))));
  }
  functions += "</listOfFunctionDefinitions>";
  const std::string parameters = "<listOfParameters>" + Parameter("k", "1", true) +
                                 Parameter("p", "0", false) + "</listOfParameters>";
  const std::string expanded = L3(functions + parameters + "<listOfRules>" +
                                      RateRule("p", Call("f3", Ci("k"))) + "</listOfRules>",
                                  2);
  // Nested deeper than the XML reader takes.
  std::string deep = Ci("k");
  for (int i = 0; i < 5300; ++i) deep = Apply("<minus/>", deep);
  const std::string nested = L3(std::string(kUnitCompartment) + "<listOfSpecies>" + Amount("S") +
                                    "</listOfSpecies>" + parameters + "<listOfReactions>" +
                                    Reaction("R1", "", "S:1", deep) + "</listOfReactions>",
                                2);

  simulator_test::Outcome outcome = Run(expanded);
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  std::vector<std::string> lines = simulator_test::ProgramLines(outcome.err);
  ASSERT_EQ(lines.size(), 1u) << outcome.err;
  EXPECT_NE(lines[0].find(": the math of the rate rule for 'p' is nested 1601 levels deep, "
                          "more than the 1000 this program takes"),
            std::string::npos)
      << lines[0];
  EXPECT_FALSE(std::filesystem::exists(Csv())) << "partial results";

  // The program's own road refuses the file before it reads any SBML; the
  // reader's roads (a file read directly, an SBML file imported into
  // TVML) refuse it themselves instead of handing it to an SBML reader
  // that would run out of stack.
  outcome = Run(nested);
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_EQ(outcome.signaled, false);
  EXPECT_FALSE(std::filesystem::exists(Csv())) << "partial results";

  const std::string file = dir_.Write("nested.xml", nested);
  std::string reason;
  EXPECT_EQ(sbml::OdeModel::CreateFromFile(file, &reason), nullptr);
  EXPECT_NE(reason.find(": the math of the reaction 'R1' is nested more than 256 levels of XML "
                        "below the root element, more than this program reads"),
            std::string::npos)
      << reason;

  const std::string tvml =
      sbml_test::TvmlWithImport("<import format=\"sbml\" type=\"external\" iref=\"nested.xml\"/>");
  const std::string tvml_file = dir_.Write("import.tvml", tvml);
  std::filesystem::remove(Csv());
  outcome = simulator_test::RunSimulator({{"--model", tvml_file, "--csv", Csv()}, dir_.path()});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  lines = simulator_test::ProgramLines(outcome.err);
  ASSERT_EQ(lines.size(), 1u) << outcome.err;
  EXPECT_NE(lines[0].find("the math of the reaction 'R1' is nested more than 256 levels"),
            std::string::npos)
      << lines[0];
  EXPECT_FALSE(std::filesystem::exists(Csv())) << "partial results";
}

TEST_F(SbmlRoadRunTest, EmptyLogicalOperatorsHaveTheirNeutralValues) {
  // and() is true, or() and xor() false, in rules and in a trigger: the
  // event on or() never fires, the one on and() fires at once (its
  // trigger is false at the start by its initial value).
  const std::string model =
      L3("<listOfParameters>" + Parameter("a", "", false) + Parameter("o", "", false) +
             Parameter("x", "", false) + Parameter("never", "0", false) +
             Parameter("once", "0", false) + "</listOfParameters><listOfRules>" +
             "<assignmentRule variable=\"a\">" + Math("<apply><and/></apply>") +
             "</assignmentRule><assignmentRule variable=\"o\">" + Math("<apply><or/></apply>") +
             "</assignmentRule><assignmentRule variable=\"x\">" + Math("<apply><xor/></apply>") +
             "</assignmentRule>" + RateRule("never", Cn("0")) + RateRule("once", Cn("0")) +
             "</listOfRules><listOfEvents>" +
             Event("off", "<apply><or/></apply>", Assign("never", Cn("1"))) +
             Event("on", "<apply><and/></apply>", Assign("once", Cn("1"))) + "</listOfEvents>",
         2);
  const simulator_test::Outcome outcome = Run(model);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::map<std::string, std::vector<double>> columns = Columns();
  ASSERT_EQ(columns["a"].size(), 101u);
  for (size_t row : {size_t{0}, size_t{100}}) {
    EXPECT_EQ(columns["a"][row], 1) << row;
    EXPECT_EQ(columns["o"][row], 0) << row;
    EXPECT_EQ(columns["x"][row], 0) << row;
  }
  EXPECT_EQ(columns["never"][100], 0);
  EXPECT_EQ(columns["once"][100], 1);
}

TEST_F(SbmlRoadRunTest, AnEventSettingASpeciesAndItsCompartmentTakesTheOldSize) {
  // C = 2; S, a concentration of 1 that dS/dt = 0 drives; P, a
  // concentration of 2 (amount 4) that a reaction of law 0 changes. An
  // event at time 0.55 resizes C to 4, setting C itself or fakeC, which an
  // assignment rule C = fakeC reads; with it some set S = 3. A value
  // assigned to S is a concentration in the old size (3 there is an amount
  // of 6, which reads 1.5 in the new size); S and P keep their amounts
  // otherwise (S 2 reads 0.5, P 4 reads 1).
  auto model = [](bool by_rule, const std::string& assignments) {
    const std::string compartment = "<listOfCompartments><compartment id=\"C\" " +
                                    std::string(by_rule ? "" : "size=\"2\" ") +
                                    "constant=\"false\"/></listOfCompartments>";
    auto species = [](const std::string& id, const std::string& concentration) {
      return "<species id=\"" + id + "\" compartment=\"C\" initialConcentration=\"" +
             concentration +
             "\" hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" "
             "constant=\"false\"/>";
    };
    return L3(
        compartment + "<listOfSpecies>" + species("S", "1") + species("P", "2") +
            "</listOfSpecies><listOfParameters>" + Parameter("fakeC", "2", false) +
            "</listOfParameters><listOfRules>" + RateRule("S", Cn("0")) +
            (by_rule ? "<assignmentRule variable=\"C\">" + Math(Ci("fakeC")) + "</assignmentRule>"
                     : "") +
            "</listOfRules><listOfReactions>" + Reaction("none", "", "P:1", Cn("0")) +
            "</listOfReactions><listOfEvents>" + Event("E0", TimeAtLeast("0.55"), assignments) +
            "</listOfEvents>",
        2);
  };
  struct Case {
    const char* name;
    std::string model;
    double s;
  };
  const std::vector<Case> cases = {
      {"S and C", model(false, Assign("S", Cn("3")) + Assign("C", Cn("4"))), 1.5},
      {"C", model(false, Assign("C", Cn("4"))), 0.5},
      {"S and fakeC", model(true, Assign("S", Cn("3")) + Assign("fakeC", Cn("4"))), 1.5},
      {"fakeC", model(true, Assign("fakeC", Cn("4"))), 0.5},
  };
  for (const Case& c : cases) {
    const simulator_test::Outcome outcome = Run(c.model, "1", "0.1");
    ASSERT_EQ(outcome.status, 0) << c.name << ": " << outcome.err;
    std::map<std::string, std::vector<double>> columns = Columns();
    ASSERT_EQ(columns["S"].size(), 11u) << c.name;
    EXPECT_EQ(columns["S"][5], 1) << c.name;
    EXPECT_EQ(columns["P"][5], 2) << c.name;
    EXPECT_EQ(columns["C"][10], 4) << c.name;
    EXPECT_EQ(columns["S"][6], c.s) << c.name;
    EXPECT_EQ(columns["S"][10], c.s) << c.name;
    EXPECT_EQ(columns["P"][10], 1) << c.name;
  }
}

TEST_F(SbmlRoadRunTest, RefusalsAndFailedRunsSayWhatHappenedInOneLine) {
  // An event's assignment the run cannot compute: one error line with the
  // file, the place (the id's quotes left whole) and the reason.
  const std::string refused =
      L3("<listOfParameters>" + Parameter("x", "1", false) + "</listOfParameters><listOfEvents>" +
             Event("E0", TimeAtLeast("0.5"), Assign("x", "<apply><power/><ci>x</ci></apply>")) +
             "</listOfEvents>",
         2);
  simulator_test::Outcome outcome = Run(refused);
  EXPECT_EQ(outcome.status, 1);
  std::vector<std::string> lines = simulator_test::ProgramLines(outcome.err);
  EXPECT_EQ(lines.size(), 1u) << outcome.err;
  lines.resize(1);
  EXPECT_EQ(lines[0], "tvsim_simulator: could not create ODE model of " + dir_.path() +
                          "/model.xml: the assignment to 'x' of the event 'E0': <power/> needs "
                          "2 arguments, has 1");
  EXPECT_EQ(outcome.err.find("warning"), std::string::npos) << outcome.err;

  // Events that set off one another forever fail the run after their
  // round limit, with no word of stiffness: a smaller step does not help.
  // x' = 1; go: x >= 0.35 sets f = 1; ping: f > 0.5 sets f = 0, g = 1;
  // pong: g > 0.5 sets g = 0, f = 1.
  const std::string unsettled =
      L3("<listOfParameters>" + Parameter("x", "0", false) + Parameter("f", "0", false) +
             Parameter("g", "0", false) + "</listOfParameters><listOfRules>" +
             RateRule("x", Cn("1")) + "</listOfRules><listOfEvents>" +
             Event("go", Apply("<geq/>", Ci("x") + Cn("0.35")), Assign("f", Cn("1"))) +
             Event("ping", Apply("<gt/>", Ci("f") + Cn("0.5")),
                   Assign("f", Cn("0")) + Assign("g", Cn("1"))) +
             Event("pong", Apply("<gt/>", Ci("g") + Cn("0.5")),
                   Assign("g", Cn("0")) + Assign("f", Cn("1"))) +
             "</listOfEvents>",
         2);
  outcome = Run(unsettled);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("keep setting off one another"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("stiff"), std::string::npos) << outcome.err;

  // A state that a step drives out of the numbers still gets the hint:
  // y' = y^2 from y = 10 grows without bound before time 0.1.
  const std::string diverging =
      L3("<listOfParameters>" + Parameter("y", "10", false) + "</listOfParameters><listOfRules>" +
             RateRule("y", Apply("<times/>", Ci("y") + Ci("y"))) + "</listOfRules>",
         2);
  outcome = Run(diverging);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("the model may be stiff"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace tvsim
