// Loading SBML models through the simulator program as a user does, with
// values worked out by hand: the values at the start as the run computes
// them, start values that are not numbers, compartments resized through
// chains of assignment rules, SBML written inside a TVML import, the place
// of a fault in a model file, and a load stopped by a signal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sbml/sbml_test_models.h"
#include "tools/simulator_test_support.h"

namespace tvsim {
namespace sbml_load_test {
namespace {

using sbml_test::Assign;
using sbml_test::AssignmentRule;
using sbml_test::Ci;
using sbml_test::Cn;
using sbml_test::L3;
using sbml_test::Math;
using sbml_test::Parameter;
using sbml_test::RateRule;

constexpr int64_t kTerms = sbml_test::kSanitized ? 3000 : 100000;
constexpr int kReactions = sbml_test::kSanitized ? 30000 : 100000;

std::string Apply(const std::string& op, const std::string& operands) {
  return "<apply>" + op + operands + "</apply>";
}

// A unit compartment with the species A, an amount of 0, and `reactions`
// reactions that each make one A at the rate `law`.
std::string Producing(int reactions, const std::string& law) {
  std::string list;
  for (int i = 0; i < reactions; ++i) {
    list += "<reaction id=\"R" + std::to_string(i) +
            "\" reversible=\"false\"><listOfProducts><speciesReference species=\"A\" "
            "stoichiometry=\"1\" constant=\"true\"/></listOfProducts><kineticLaw>" +
            Math(law) + "</kineticLaw></reaction>";
  }
  return L3(
      "<listOfCompartments><compartment id=\"c\" size=\"1\" constant=\"true\"/>"
      "</listOfCompartments><listOfSpecies><species id=\"A\" compartment=\"c\" "
      "initialAmount=\"0\" hasOnlySubstanceUnits=\"true\" boundaryCondition=\"false\" "
      "constant=\"false\"/></listOfSpecies><listOfParameters>" +
          Parameter("k", "1", true) + "</listOfParameters><listOfReactions>" + list +
          "</listOfReactions>",
      2);
}

// The SBML document without its XML declaration, inside an internal import.
std::string InternalImport(const std::string& sbml) {
  return sbml_test::TvmlWithImport("<import format=\"sbml\" type=\"internal\">" +
                                   sbml.substr(sbml.find("<sbml")) + "</import>");
}

class SbmlLoadRunTest : public ::testing::Test {
 protected:
  simulator_test::Outcome Run(const std::string& file, const std::string& text,
                              const std::string& integrator = "runge-kutta",
                              const std::string& step = "0.1") {
    const std::string path = dir_.Write(file, text);
    std::filesystem::remove(Csv());
    return simulator_test::RunSimulator({{"--model", path, "--csv", Csv(), "--integrator",
                                          integrator, "--length", "1", "--step", step},
                                         dir_.path()});
  }

  std::string Csv() const { return dir_.path() + "/out.csv"; }

  std::map<std::string, std::vector<double>> Columns() const {
    return sbml_test::CsvColumns(simulator_test::ReadFile(Csv()));
  }

  sbml_test::ScratchDir dir_;
};

TEST_F(SbmlLoadRunTest, AnEventResizesACompartmentThroughAnyChainOfRules) {
  // C = f1, f1 = f2, ... down to the parameter that the event at t = 0.55
  // sets from 2 to 4. S, a concentration of 1 that dS/dt = 1 drives, keeps
  // its amount: 1.55 in size 2 is 3.1, which reads 0.775 in size 4; the
  // step to 0.6 adds 0.05, the steps to 1 another 0.4.
  for (int depth = 1; depth <= 4; ++depth) {
    std::string rules = RateRule("S", Cn("1"));
    std::string parameters;
    std::string size = "C";
    for (int i = 1; i <= depth; ++i) {
      const std::string f = "f" + std::to_string(i);
      rules += AssignmentRule(size, Ci(f));
      parameters += Parameter(f, i == depth ? "2" : "");
      size = f;
    }
    const std::string model =
        L3("<listOfCompartments><compartment id=\"C\" constant=\"false\"/></listOfCompartments>"
           "<listOfSpecies><species id=\"S\" compartment=\"C\" initialConcentration=\"1\" "
           "hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" constant=\"false\"/>"
           "</listOfSpecies><listOfParameters>" +
               parameters + "</listOfParameters><listOfRules>" + rules +
               "</listOfRules><listOfEvents>" +
               sbml_test::EventWithId("E", sbml_test::TimeAtLeast("0.55"), Assign(size, Cn("4"))) +
               "</listOfEvents>",
           2);
    const simulator_test::Outcome outcome = Run("chain.xml", model);
    ASSERT_EQ(outcome.status, 0) << depth << ": " << outcome.err;
    std::map<std::string, std::vector<double>> columns = Columns();
    ASSERT_EQ(columns["S"].size(), 11u) << depth;
    EXPECT_NEAR(columns["S"][5], 1.5, 1e-12) << depth;
    EXPECT_EQ(columns["C"][5], 2) << depth;
    EXPECT_EQ(columns["C"][6], 4) << depth;
    EXPECT_NEAR(columns["S"][6], 0.825, 1e-12) << depth;
    EXPECT_NEAR(columns["S"][10], 1.225, 1e-12) << depth;
  }
}

TEST_F(SbmlLoadRunTest, StartValuesAreThoseTheRunComputes) {
  // xor is true for an odd number of true operands: three of them make p
  // 1 from the start, and the trigger on the same xor holds at the start
  // (its initial value true), so the event never fires and n stays 0.
  const std::string xor3 =
      Apply("<xor/>", Apply("<gt/>", Ci("a") + Cn("0")) + Apply("<gt/>", Ci("a") + Cn("0")) +
                          Apply("<gt/>", Ci("a") + Cn("0")));
  const std::string model = L3(
      "<listOfParameters>" + Parameter("a", "1", true) + Parameter("p", "0") + Parameter("n", "0") +
          "</listOfParameters><listOfInitialAssignments><initialAssignment symbol=\"p\">" +
          Math(xor3) + "</initialAssignment></listOfInitialAssignments><listOfRules>" +
          RateRule("p", Cn("0")) + RateRule("n", Cn("0")) + "</listOfRules><listOfEvents>" +
          sbml_test::Event(xor3, Assign("n", Apply("<plus/>", Ci("n") + Cn("1")))) +
          "</listOfEvents>",
      2);
  const simulator_test::Outcome outcome = Run("xor.xml", model);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::map<std::string, std::vector<double>> columns = Columns();
  ASSERT_EQ(columns["p"].size(), 11u);
  for (size_t row : {size_t{0}, size_t{10}}) {
    EXPECT_EQ(columns["p"][row], 1) << row;
    EXPECT_EQ(columns["n"][row], 0) << row;
  }
}

TEST_F(SbmlLoadRunTest, AStartValueThatIsNoNumberIsRefusedUnderEveryIntegrator) {
  const std::string nan = Apply("<divide/>", Cn("0") + Cn("0"));
  struct Case {
    const char* name;
    std::string model;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"initial assignment",
       L3("<listOfParameters>" + Parameter("p", "0") +
              "</listOfParameters><listOfInitialAssignments><initialAssignment symbol=\"p\">" +
              Math(nan) + "</initialAssignment></listOfInitialAssignments><listOfRules>" +
              RateRule("p", Cn("0")) + "</listOfRules>",
          2),
       "the initial assignment to 'p' gives nan, which is not a number"},
      // The trigger holds at the start and is false there by its initial
      // value: the event fires into the start values.
      {"event at the start",
       L3("<listOfParameters>" + Parameter("p", "0") + "</listOfParameters><listOfRules>" +
              RateRule("p", Cn("0")) + "</listOfRules><listOfEvents>" +
              sbml_test::EventWithId("E", Apply("<geq/>", sbml_test::Time() + Cn("0")),
                                     Assign("p", nan)) +
              "</listOfEvents>",
          2),
       "the assignment to 'p' of the event 'E' gives nan at the start, which is not a number"},
      // A state that starts infinite, by an initial assignment or its value.
      {"infinite state",
       L3("<listOfParameters>" + Parameter("p", "0") +
              "</listOfParameters><listOfInitialAssignments><initialAssignment symbol=\"p\">" +
              Math(Apply("<divide/>", Cn("1") + Cn("0"))) +
              "</initialAssignment></listOfInitialAssignments><listOfRules>" +
              RateRule("p", Cn("0")) + "</listOfRules>",
          2),
       "the initial assignment to 'p' gives inf, which is not a finite number"},
      {"state of minus infinity",
       L3("<listOfParameters>" + Parameter("p", "-INF") + "</listOfParameters><listOfRules>" +
              RateRule("p", Cn("1")) + "</listOfRules>",
          2),
       "the parameter 'p' starts at -inf, which is not a finite number"},
      // A constant that an event sets is a state between its events.
      {"constant an event sets",
       L3("<listOfParameters>" + Parameter("k", "", true) +
              "</listOfParameters><listOfInitialAssignments><initialAssignment symbol=\"k\">" +
              Math("<infinity/>") + "</initialAssignment></listOfInitialAssignments>" +
              "<listOfEvents>" +
              sbml_test::EventWithId("E", sbml_test::TimeAtLeast("0.5"), Assign("k", Cn("1"))) +
              "</listOfEvents>",
          2),
       "the initial assignment to 'k' gives inf, which is not a finite number"},
      // A concentration's rate is divided by its compartment's size.
      {"compartment of a concentration",
       L3("<listOfCompartments><compartment id=\"C\" size=\"1\" constant=\"true\"/>"
          "</listOfCompartments><listOfSpecies><species id=\"S\" compartment=\"C\" "
          "initialConcentration=\"1\" hasOnlySubstanceUnits=\"false\" "
          "boundaryCondition=\"false\" constant=\"false\"/></listOfSpecies>"
          "<listOfInitialAssignments><initialAssignment symbol=\"C\">" +
              Math(nan) +
              "</initialAssignment></listOfInitialAssignments><listOfReactions>"
              "<reaction id=\"r\" reversible=\"false\"><listOfProducts><speciesReference "
              "species=\"S\" stoichiometry=\"1\" constant=\"true\"/></listOfProducts>"
              "<kineticLaw>" +
              Math(Ci("C")) + "</kineticLaw></reaction></listOfReactions>",
          2),
       "the initial assignment to 'C' gives nan, which is not a number"},
      // 0 in a compartment of size 0 is no concentration.
      {"species in an empty compartment",
       L3("<listOfCompartments><compartment id=\"c\" size=\"0\" constant=\"true\"/>"
          "</listOfCompartments><listOfSpecies><species id=\"S\" compartment=\"c\" "
          "initialAmount=\"0\" hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" "
          "constant=\"false\"/></listOfSpecies><listOfRules>" +
              RateRule("S", Cn("0")) + "</listOfRules>",
          2),
       "the species 'S' starts at nan, which is not a number: its initial amount over the size "
       "of 'c'"},
  };
  for (const Case& c : cases) {
    for (const char* integrator : {"euler", "runge-kutta", "adams-moulton"}) {
      const simulator_test::Outcome outcome = Run("nan.xml", c.model, integrator);
      EXPECT_EQ(outcome.status, 1) << c.name << ", " << integrator;
      const std::vector<std::string> lines = simulator_test::ProgramLines(outcome.err);
      ASSERT_EQ(lines.size(), 1u) << c.name << ", " << integrator << ": " << outcome.err;
      EXPECT_EQ(lines[0], "tvsim_simulator: could not create ODE model of " + dir_.path() +
                              "/nan.xml: " + c.reason)
          << integrator;
      EXPECT_FALSE(std::filesystem::exists(Csv())) << c.name << ", " << integrator;
    }
  }
}

TEST_F(SbmlLoadRunTest, AnInternalImportLoadsLongMathAndIsRefusedInOneLine) {
  // A law of kTerms terms 1 + 2 + ...: A(1) = kTerms (kTerms + 1) / 2.
  std::string terms;
  for (int64_t i = 1; i <= kTerms; ++i) terms += Cn(std::to_string(i));
  simulator_test::Outcome outcome =
      Run("long.tvml", InternalImport(Producing(1, Apply("<plus/>", terms))), "runge-kutta", "0.5");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::map<std::string, std::vector<double>> columns = Columns();
  ASSERT_EQ(columns["A"].size(), 3u);
  EXPECT_EQ(columns["A"][2], static_cast<double>(kTerms * (kTerms + 1) / 2));

  // A trigger that reads an undeclared id: one error line with the file,
  // the import and the reason, and no SBML text or warning after it.
  const std::string undeclared = L3(
      "<listOfParameters>" + Parameter("p", "0") + "</listOfParameters><listOfEvents>" +
          sbml_test::EventWithId("E", Apply("<gt/>", Ci("nope") + Cn("0")), Assign("p", Cn("1"))) +
          "</listOfEvents>",
      2);
  outcome = Run("refused.tvml", InternalImport(undeclared));
  EXPECT_EQ(outcome.status, 1);
  const std::vector<std::string> lines = simulator_test::ProgramLines(outcome.err);
  ASSERT_EQ(lines.size(), 1u) << outcome.err;
  EXPECT_NE(lines[0].find("/refused.tvml:"), std::string::npos) << lines[0];
  EXPECT_NE(
      lines[0].find(": could not create ODE model of the internal import: the math of the "
                    "trigger of the event 'E' reads 'nope', which the model does not declare"),
      std::string::npos)
      << lines[0];
  EXPECT_EQ(outcome.err.find("warning"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("<sbml"), std::string::npos) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(Csv()));
}

TEST_F(SbmlLoadRunTest, AFaultInAModelFileIsReportedWhereItIs) {
  // The end tag on line 5 (4) does not match; libxml2 goes on, closing the
  // elements one line early, and finds the document ended before its last
  // end tag, which it then calls extra content.
  const std::string sbml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version2/core\" level=\"3\" version=\"2\">\n"
      "<model id=\"m\"><listOfParameters>\n"
      "<parameter id=\"a\" value=\"1\" constant=\"true\"/>\n"
      "</listOfParameterz>\n"
      "</listOfParameters>\n"
      "</model>\n"
      "</sbml>\n";
  const std::string tvml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\">\n"
      "<header>\n"
      "</headr>\n"
      "</header>\n"
      "<module-set/>\n"
      "</tarvel-model>\n";
  struct Case {
    const char* file;
    std::string text;
    std::string error;
  };
  for (const Case& c :
       {Case{"fault.xml", sbml,
             "at line 5: Opening and ending tag mismatch: listOfParameters line 3 and "
             "listOfParameterz"},
        Case{"fault.tvml", tvml,
             "at line 4: Opening and ending tag mismatch: header line 3 and "
             "headr"}}) {
    const simulator_test::Outcome outcome = Run(c.file, c.text);
    EXPECT_EQ(outcome.status, 1) << c.file;
    const std::vector<std::string> lines = simulator_test::ProgramLines(outcome.err);
    ASSERT_EQ(lines.size(), 1u) << outcome.err;
    EXPECT_EQ(lines[0], "tvsim_simulator: could not parse model file " + dir_.path() + "/" +
                            c.file + " " + c.error);
  }
}

TEST_F(SbmlLoadRunTest, AStopSignalEndsALoadWithoutResults) {
  // A species in kReactions reactions loads for seconds. The signal comes
  // as soon as the program takes stop signals, which it does from before
  // it reads the model: the load ends without a result file, one line says
  // so, and the program ends by the signal.
  const std::string path = dir_.Write("many.xml", Producing(kReactions, Ci("k")));
  for (const int signal : {SIGINT, SIGTERM}) {
    std::filesystem::remove(Csv());
    const simulator_test::Launch launch{
        {"--model", path, "--csv", Csv(), "--length", "1000000", "--step", "0.5"}, dir_.path()};
    const pid_t pid = simulator_test::Start(launch);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(simulator_test::SignalWhen(
        pid, signal, [pid, signal] { return simulator_test::CatchesSignal(pid, signal); }))
        << "the program never caught " << signal << ": " << simulator_test::Finish(pid, launch).err;
    const simulator_test::Outcome outcome = simulator_test::Finish(pid, launch);
    EXPECT_TRUE(outcome.signaled) << signal;
    EXPECT_EQ(outcome.status, 128 + signal);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(simulator_test::ProgramLines(outcome.err),
              std::vector<std::string>{"tvsim_simulator: interrupted while loading the model"})
        << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(Csv())) << signal;
  }
}

}  // namespace
}  // namespace sbml_load_test
}  // namespace tvsim
