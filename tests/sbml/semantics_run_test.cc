// Small SBML models run through the simulator program as a user runs them,
// each with values worked out by hand: compartments resized by events,
// zero-dimensional Level 3 compartments, species references declared not
// constant, the places that refusals name, and the columns the results hold.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/writer_test_util.h"
#include "sbml/sbml_test_models.h"
#include "tools/build_tools.h"

namespace tvsim {
namespace {

using sbml_test::L3;
using sbml_test::Math;
using writer_testing::Lines;
using writer_testing::ReadFile;

std::string Species(const std::string& id, const std::string& compartment,
                    const std::string& initial, const std::string& extra = "") {
  return "<species id=\"" + id + "\" compartment=\"" + compartment + "\" " + initial +
         " hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" constant=\"false\" " +
         extra + "/>";
}

std::string Compartment(const std::string& id, const std::string& size, bool constant,
                        const std::string& extra = "") {
  return "<compartment id=\"" + id + "\" " + size + " constant=\"" + (constant ? "true" : "false") +
         "\" " + extra + "/>";
}

// Events with ids, their assignments and a trigger of time.
constexpr auto Event = sbml_test::EventWithId;
using sbml_test::Assign;
using sbml_test::TimeAtLeast;

class SbmlSemanticsRunTest : public writer_testing::ScratchDirTest {
 protected:
  // Runs the program on `model` with Runge-Kutta from 0 to 1 in steps of
  // 0.01 and the further arguments; the exit status, with standard output
  // and standard error in out.txt and err.txt.
  int Run(const std::string& model, const std::string& arguments = "") {
    const std::filesystem::path simulator = build_tools::SimulatorPath();
    const std::string path = Path("model.xml");
    {
      std::ofstream out(path);
      out << model;
    }
    const std::string command = simulator.string() + " --model " + path +
                                " --integrator runge-kutta --length 1 --step 0.01 " + arguments +
                                " >" + Path("out.txt") + " 2>" + Path("err.txt");
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
  }

  // Runs `model` to CSV and returns its columns by name, "/sbml:" dropped.
  std::map<std::string, std::vector<double>> Columns(const std::string& model) {
    std::map<std::string, std::vector<double>> columns;
    const int status = Run(model, "--csv " + Path("out.csv"));
    EXPECT_EQ(status, 0) << ReadFile(Path("err.txt"));
    if (status != 0) return columns;
    return sbml_test::CsvColumns(ReadFile(Path("out.csv")));
  }
};

// Rows of a run from 0 to 1 in steps of 0.01: row r is time r / 100.
constexpr size_t kLastRow = 100;

TEST_F(SbmlSemanticsRunTest, EventsThatResizeACompartmentKeepTheAmountsOfItsSpecies) {
  // C = 1 (not constant). S, a concentration, is driven by the rate rule
  // dS/dt = 0; P, a concentration of amount 2, is the target of nothing.
  // At time 0.5 the event sets C = 2: both keep their amounts, so S halves
  // to 0.5 and P to 1.
  const std::string resized =
      L3("<listOfCompartments>" + Compartment("C", "size=\"1\"", false) +
         "</listOfCompartments><listOfSpecies>" + Species("S", "C", "initialConcentration=\"1\"") +
         Species("P", "C", "initialConcentration=\"2\"") +
         "</listOfSpecies><listOfRules><rateRule variable=\"S\">" + Math("<cn>0</cn>") +
         "</rateRule></listOfRules><listOfEvents>" +
         Event("grow", TimeAtLeast("0.5"), Assign("C", "<cn>2</cn>")) + "</listOfEvents>");
  // C = 0.5 and S = 2 (amount 1): the event sets S = 0.2 and C = 0.2 at
  // once. Both read the values from before the event: S's amount becomes
  // 0.2 * 0.5 = 0.1, its concentration in the new size 0.1 / 0.2 = 0.5.
  const std::string together = L3(
      "<listOfCompartments>" + Compartment("C", "size=\"0.5\"", false) +
      "</listOfCompartments><listOfSpecies>" + Species("S", "C", "initialConcentration=\"2\"") +
      "</listOfSpecies><listOfEvents>" +
      Event("both", TimeAtLeast("0.5"), Assign("S", "<cn>0.2</cn>") + Assign("C", "<cn>0.2</cn>")) +
      "</listOfEvents>");

  std::map<std::string, std::vector<double>> run = Columns(resized);
  ASSERT_EQ(run["S"].size(), kLastRow + 1);
  EXPECT_DOUBLE_EQ(run["S"][40], 1);
  EXPECT_DOUBLE_EQ(run["P"][40], 2);
  EXPECT_DOUBLE_EQ(run["S"][kLastRow], 0.5);
  EXPECT_DOUBLE_EQ(run["P"][kLastRow], 1);

  run = Columns(together);
  ASSERT_EQ(run["S"].size(), kLastRow + 1);
  EXPECT_DOUBLE_EQ(run["S"][40], 2);
  EXPECT_DOUBLE_EQ(run["C"][kLastRow], 0.2);
  EXPECT_NEAR(run["S"][kLastRow], 0.5, 1e-12);
}

TEST_F(SbmlSemanticsRunTest, LevelThreeZeroDimensionalCompartmentsWithASizeDivideRates) {
  // A flow of 1 amount per time into S, a concentration of 1 in a
  // compartment of 0 dimensions and size 2: d[S]/dt = 1/2, so S(1) = 1.5.
  // Without a size the compartment holds amounts: T starts at amount 1
  // and gains 1 per time.
  const std::string model =
      L3("<listOfCompartments>" + Compartment("c", "size=\"2\"", true, "spatialDimensions=\"0\"") +
         Compartment("d", "", true, "spatialDimensions=\"0\"") +
         "</listOfCompartments><listOfSpecies>" + Species("S", "c", "initialConcentration=\"1\"") +
         Species("T", "d", "initialAmount=\"1\"") +
         "</listOfSpecies><listOfReactions>"
         "<reaction id=\"in\" reversible=\"false\" "
         "fast=\"false\"><listOfProducts><speciesReference species=\"S\" "
         "stoichiometry=\"1\" constant=\"true\"/><speciesReference species=\"T\" "
         "stoichiometry=\"1\" constant=\"true\"/></listOfProducts><kineticLaw>" +
         Math("<cn>1</cn>") + "</kineticLaw></reaction></listOfReactions>");
  std::map<std::string, std::vector<double>> run = Columns(model);
  ASSERT_EQ(run["S"].size(), kLastRow + 1);
  EXPECT_NEAR(run["S"][kLastRow], 1.5, 1e-12);
  EXPECT_NEAR(run["T"][kLastRow], 2, 1e-12);
}

TEST_F(SbmlSemanticsRunTest, StoichiometriesDeclaredNotConstantThatNothingChangesAreUsed) {
  // Three reactions of rate 1 into P1, P2 and P3, each through a reference
  // declared constant="false": one set to 3 by an initial assignment, one
  // left at its stoichiometry 2, one with a rule without math (no effect)
  // and stoichiometry 4. At time 1 the products hold 3, 2 and 4.
  auto reaction = [](const std::string& id, const std::string& product,
                     const std::string& reference, const std::string& stoichiometry) {
    return "<reaction id=\"" + id +
           "\" reversible=\"false\"><listOfProducts><speciesReference id=\"" + reference +
           "\" species=\"" + product + "\" stoichiometry=\"" + stoichiometry +
           "\" constant=\"false\"/></listOfProducts><kineticLaw>" + Math("<cn>1</cn>") +
           "</kineticLaw></reaction>";
  };
  const std::string model =
      L3("<listOfCompartments>" + Compartment("c", "size=\"1\"", true) +
             "</listOfCompartments><listOfSpecies>" + Species("P1", "c", "initialAmount=\"0\"") +
             Species("P2", "c", "initialAmount=\"0\"") + Species("P3", "c", "initialAmount=\"0\"") +
             "</listOfSpecies><listOfInitialAssignments><initialAssignment symbol=\"r1\">" +
             Math("<cn>3</cn>") +
             "</initialAssignment></listOfInitialAssignments><listOfRules><assignmentRule "
             "variable=\"r3\"/></listOfRules><listOfReactions>" +
             reaction("R1", "P1", "r1", "1") + reaction("R2", "P2", "r2", "2") +
             reaction("R3", "P3", "r3", "4") + "</listOfReactions>",
         2);
  std::map<std::string, std::vector<double>> run = Columns(model);
  ASSERT_EQ(run["P1"].size(), kLastRow + 1);
  EXPECT_NEAR(run["P1"][kLastRow], 3, 1e-12);
  EXPECT_NEAR(run["P2"][kLastRow], 2, 1e-12);
  EXPECT_NEAR(run["P3"][kLastRow], 4, 1e-12);
}

TEST_F(SbmlSemanticsRunTest, RefusalsNameTheFileThePlaceAndTheOperator) {
  const std::string parameters =
      "<listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
      "<parameter id=\"y\" value=\"1\" constant=\"false\"/></listOfParameters>";
  const std::string species = "<listOfCompartments>" + Compartment("c", "size=\"1\"", true) +
                              "</listOfCompartments><listOfSpecies>" +
                              Species("S", "c", "initialAmount=\"1\"") + "</listOfSpecies>";
  struct Case {
    std::string name;
    std::string model;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"divide in a rate rule",
       L3(parameters + "<listOfRules><rateRule variable=\"x\">" +
          Math("<apply><divide/><ci>y</ci></apply>") + "</rateRule></listOfRules>"),
       "the rate rule for 'x': <divide/> needs 2 arguments, has 1"},
      {"sin in an assignment rule",
       L3(parameters + "<listOfRules><assignmentRule variable=\"y\">" +
          Math("<apply><sin/></apply>") + "</assignmentRule></listOfRules>"),
       "the assignment rule for 'y': <sin/> needs 1 argument, has 0"},
      {"minus in a kinetic law",
       L3(species +
          "<listOfReactions><reaction id=\"decay\" reversible=\"false\" "
          "fast=\"false\"><listOfReactants>"
          "<speciesReference species=\"S\" stoichiometry=\"1\" constant=\"true\"/>"
          "</listOfReactants><kineticLaw>" +
          Math("<apply><minus/></apply>") + "</kineticLaw></reaction></listOfReactions>"),
       "the kinetic law of 'decay': <minus/> needs 1 argument, has 0"},
      {"power in an event assignment",
       L3(parameters + "<listOfEvents>" +
          Event("jump", TimeAtLeast("0.5"), Assign("x", "<apply><power/><ci>y</ci></apply>")) +
          "</listOfEvents>"),
       "the assignment to 'x' of the event 'jump': <power/> needs 2 arguments, has 1"},
      {"divide in a trigger",
       L3(parameters + "<listOfEvents>" +
          Event("jump", "<apply><gt/><apply><divide/><ci>y</ci></apply><cn>1</cn></apply>",
                Assign("x", "<cn>2</cn>")) +
          "</listOfEvents>"),
       "the trigger of the event 'jump': <divide/> needs 2 arguments, has 1"},
      {"piecewise in a rate rule",
       L3(parameters + "<listOfRules><rateRule variable=\"x\">" +
          Math("<piecewise><piece><cn>1</cn><apply><gt/><ci>y</ci><cn>0</cn></apply></piece>"
               "<otherwise><cn>0</cn></otherwise></piecewise>") +
          "</rateRule></listOfRules>"),
       "the rate rule for 'x': not yet support PIECEWISE"},
      {"a stoichiometry that a rule changes",
       L3(species + "<listOfRules><rateRule variable=\"r\">" + Math("<cn>1</cn>") +
          "</rateRule></listOfRules><listOfReactions><reaction id=\"decay\" reversible=\"false\" "
          "fast=\"false\">"
          "<listOfReactants><speciesReference id=\"r\" species=\"S\" stoichiometry=\"1\" "
          "constant=\"false\"/></listOfReactants><kineticLaw>" +
          Math("<cn>1</cn>") + "</kineticLaw></reaction></listOfReactions>"),
       "the variable stoichiometry of reaction 'decay' is not supported: the rate rule for 'r' "
       "changes 'r'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.model), 1) << c.name;
    const std::string errors = ReadFile(Path("err.txt"));
    EXPECT_NE(errors.find(Path("model.xml")), std::string::npos) << c.name << ": " << errors;
    EXPECT_NE(errors.find(c.reason), std::string::npos) << c.name << ": " << errors;
    EXPECT_EQ(errors.find("node is null"), std::string::npos) << c.name << ": " << errors;
  }
}

TEST_F(SbmlSemanticsRunTest, ResultsListOnlyTheModelsOwnQuantities) {
  // An event (with its memory of the trigger) and a species in a resized
  // compartment (held as an amount): neither bookkeeping variable appears
  // in any result or in the final state.
  const std::string model =
      L3("<listOfCompartments>" + Compartment("C", "size=\"1\"", false) +
         "</listOfCompartments><listOfSpecies>" + Species("S", "C", "initialConcentration=\"1\"") +
         "</listOfSpecies><listOfParameters><parameter id=\"k\" value=\"1\" constant=\"false\"/>"
         "</listOfParameters><listOfEvents>" +
         Event("jump", TimeAtLeast("0.5"), Assign("k", "<cn>2</cn>") + Assign("C", "<cn>2</cn>")) +
         "</listOfEvents>");
  ASSERT_EQ(Run(model, "--csv " + Path("out.csv") + " --text " + Path("out.text") + " --tvdf " +
                           Path("out.tvdf")),
            0)
      << ReadFile(Path("err.txt"));
  const std::vector<std::string> header =
      sbml_test::CsvFields(Lines(ReadFile(Path("out.csv"))).at(0));
  EXPECT_EQ(header, (std::vector<std::string>{"time", "/sbml:C", "/sbml:S", "/sbml:k"}));
  for (const char* file : {"out.csv", "out.text", "out.tvdf", "out.txt"}) {
    const std::string text = ReadFile(Path(file));
    EXPECT_FALSE(text.empty()) << file;
    EXPECT_EQ(text.find('#'), std::string::npos) << file;
  }
  // The quantities themselves are all there, in the final state too.
  const std::string final_state = ReadFile(Path("out.txt"));
  for (const char* name : {"/sbml:C 2", "/sbml:S 0.5", "/sbml:k 2"}) {
    EXPECT_NE(final_state.find(name), std::string::npos) << name << " in " << final_state;
  }
}

TEST_F(SbmlSemanticsRunTest, AnSbmlImportInTvmlKeepsItsEventMemoryOutOfTheResults) {
  // x' = 1 in an SBML document imported into a TVML module; an event sets
  // k = 2 once x passes 0.5. The columns are x and k, and no trigger memory.
  const std::string sbml =
      L3("<listOfParameters><parameter id=\"x\" value=\"0\" constant=\"false\"/>"
         "<parameter id=\"k\" value=\"1\" constant=\"false\"/></listOfParameters>"
         "<listOfRules><rateRule variable=\"x\">" +
         Math("<cn>1</cn>") + "</rateRule></listOfRules><listOfEvents>" +
         Event("jump", "<apply><gt/><ci>x</ci><cn>0.5</cn></apply>", Assign("k", "<cn>2</cn>")) +
         "</listOfEvents>");
  const std::string tvml = sbml_test::TvmlWithImport("<import format=\"sbml\" type=\"internal\">" +
                                                     sbml.substr(sbml.find("<sbml")) + "</import>");
  ASSERT_EQ(Run(tvml, "--csv " + Path("out.csv")), 0) << ReadFile(Path("err.txt"));
  const std::vector<std::string> lines = Lines(ReadFile(Path("out.csv")));
  ASSERT_EQ(lines.size(), kLastRow + 2);
  EXPECT_EQ(lines[0].find('#'), std::string::npos) << lines[0];
  const std::vector<std::string> header = sbml_test::CsvFields(lines[0]);
  EXPECT_EQ(header.size(), 3u) << lines[0];
  const std::vector<std::string> last = sbml_test::CsvFields(lines.back());
  for (size_t i = 1; i < header.size() && i < last.size(); ++i) {
    const bool is_k = header[i].find("sbml:k") != std::string::npos;
    EXPECT_NEAR(std::stod(last[i]), is_k ? 2 : 1, 1e-9) << header[i];
  }
}

}  // namespace
}  // namespace tvsim
