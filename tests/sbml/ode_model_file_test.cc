// Reading an SBML file whose lists are longer than the reader's batches
// must give what the same text gives read whole with libSBML.

#include <gtest/gtest.h>
#include <sbml/SBMLTypes.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sbml/ode_model.h"
#include "sbml/ode_model_text.h"
#include "sbml/sbml_test_models.h"

namespace sbml {
namespace {

using sbml_test::Describe;
using sbml_test::L3;
using sbml_test::Math;

// A chain of n species, each list several batches long, whose laws call a
// function definition, read kinetic-law parameters or model parameters in
// turn; rules, an initial assignment and an event read species of the
// batches. Each element is one line, so that a case can change one.
struct Chain {
  // Builds n species S0 to S(n-1), S0 starting at 1 and the rest at 0, and one reaction and one
  // parameter k_i for each species but the last: R_i takes one S_i and makes two S_(i+1). The law
  // goes by i % 3, so for i = 4, 4 % 3 = 1 and R4 uses its own local kl of 0.25 rather than k4.
  explicit Chain(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string s = "S" + std::to_string(i);
      species.push_back("<species id=\"" + s + "\" compartment=\"cell\" initialConcentration=\"" +
                        (i == 0 ? "1" : "0") +
                        "\" hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" "
                        "constant=\"false\"/>");
      // The last species feeds no reaction, so with n = 300 the parameters and reactions hold 299
      // entries, indices 0 to 298, which the refusal cases rely on when they change entries such
      // as reactions[275].
      if (i + 1 == n) break;
      const std::string k = "k" + std::to_string(i);
      parameters.push_back("<parameter id=\"" + k + "\" value=\"0.5\" constant=\"true\"/>");
      std::string law;
      if (i % 3 == 0) {
        // mm is the function definition that Text declares, the product of its two arguments, so
        // this law is also k_i times S_i, reached through a call.
        law = Math("<apply><ci>mm</ci><ci>" + k + "</ci><ci>" + s + "</ci></apply>");
      } else if (i % 3 == 1) {
        law = Math("<apply><times/><ci>kl</ci><ci>" + s + "</ci></apply>") +
              "<listOfLocalParameters><localParameter id=\"kl\" value=\"0.25\"/>"
              "</listOfLocalParameters>";
      } else {
        law = Math("<apply><times/><ci>" + k + "</ci><ci>" + s + "</ci></apply>");
      }
      reactions.push_back("<reaction id=\"R" + std::to_string(i) +
                          "\" reversible=\"false\" fast=\"false\"><listOfReactants>"
                          "<speciesReference species=\"" +
                          s +
                          "\" stoichiometry=\"1\" constant=\"true\"/></listOfReactants>"
                          "<listOfProducts><speciesReference species=\"S" +
                          std::to_string(i + 1) +
                          "\" stoichiometry=\"2\" constant=\"true\"/></listOfProducts>"
                          "<kineticLaw>" +
                          law + "</kineticLaw></reaction>");
    }
  }

  // Puts each element of the three vectors on a line of its own between fixed lists, so a change
  // to one entry stays on one line. The initial assignment sets start to 3 k1 = 3 * 0.5 = 1.5,
  // total follows S0 + S1, and the event sets S2 to 1 once S1 exceeds start.
  std::string Text() const {
    std::string text =
        "<listOfFunctionDefinitions><functionDefinition id=\"mm\">" +
        Math(
            "<lambda><bvar><ci>x</ci></bvar><bvar><ci>y</ci></bvar>"
            "<apply><times/><ci>x</ci><ci>y</ci></apply></lambda>") +
        "</functionDefinition></listOfFunctionDefinitions>\n"
        "<listOfCompartments><compartment id=\"cell\" size=\"2\" spatialDimensions=\"3\" "
        "constant=\"true\"/></listOfCompartments>\n"
        "<listOfSpecies>\n<annotation><mark xmlns=\"urn:tvsim:test\"/></annotation>\n";
    for (const std::string& s : species) text += s + "\n";
    text += "</listOfSpecies>\n<listOfParameters>\n";
    for (const std::string& p : parameters) text += p + "\n";
    text +=
        "<parameter id=\"total\" constant=\"false\"/>\n"
        "<parameter id=\"start\" constant=\"true\"/>\n"
        "</listOfParameters>\n<listOfInitialAssignments><initialAssignment symbol=\"start\">" +
        Math("<apply><times/><cn>3</cn><ci>k1</ci></apply>") +
        "</initialAssignment></listOfInitialAssignments>\n<listOfRules><assignmentRule "
        "variable=\"total\">" +
        Math("<apply><plus/><ci>S0</ci><ci>S1</ci></apply>") +
        "</assignmentRule></listOfRules>\n<listOfReactions>\n";
    for (const std::string& r : reactions) text += r + "\n";
    // extra goes between the reactions and the events, so a case can add a list after every
    // batched list without moving any earlier line.
    text += "</listOfReactions>\n" + extra +
            "<listOfEvents><event id=\"e\" useValuesFromTriggerTime=\"true\"><trigger "
            "initialValue=\"false\" persistent=\"true\">" +
            Math("<apply><gt/><ci>S1</ci><ci>start</ci></apply>") +
            "</trigger><listOfEventAssignments><eventAssignment variable=\"S2\">" +
            Math("<cn>1</cn>") + "</eventAssignment></listOfEventAssignments></event>" +
            "</listOfEvents>";
    return L3(text);
  }

  // Edited in place by the cases before Text joins them.
  std::vector<std::string> species, parameters, reactions;
  std::string extra;  // more lists of the model, before the events
};

// What a load gives: model is null when the text is refused, and reason then holds why.
struct Loaded {
  std::unique_ptr<OdeModel> model;
  std::string reason;
};

// Goes through CreateFromFile, the path that reads the file in batches; the scratch directory goes
// away when this returns, after the model is built.
Loaded FromFile(const std::string& text) {
  sbml_test::ScratchDir dir;
  Loaded loaded;
  loaded.model = OdeModel::CreateFromFile(dir.Write("chain.xml", text), &loaded.reason);
  return loaded;
}

// Parses the text whole with libSBML; the document is freed on return, after CreateFromDocument
// has built the model from it.
Loaded FromDocument(const std::string& text) {
  std::unique_ptr<SBMLDocument> document(readSBMLFromString(text.c_str()));
  Loaded loaded;
  loaded.model = OdeModel::CreateFromDocument(*document, &loaded.reason);
  return loaded;
}

TEST(OdeModelFileTest, AFileOfManyBatchesGivesTheModelOfTheWholeDocument) {
  const std::string text = Chain(300).Text();
  Loaded file = FromFile(text);
  Loaded whole = FromDocument(text);
  ASSERT_NE(file.model, nullptr) << file.reason;
  ASSERT_NE(whole.model, nullptr) << whole.reason;
  // All 300 species are ODE variables, since none is a boundary or constant species.
  EXPECT_EQ(file.model->GetNeq(), 300);
  EXPECT_EQ(file.model->GetNeq(), whole.model->GetNeq());
  EXPECT_EQ(file.model->GetNumAssignments(), whole.model->GetNumAssignments());
  EXPECT_EQ(Describe(*file.model), Describe(*whole.model));
}

TEST(OdeModelFileTest, RefusesWhatTheWholeDocumentIsRefusedFor) {
  // Each case changes the chain in a late batch or after the lists; the
  // file is refused with the whole document's reason, on the same line.
  struct Case {
    std::string name;
    // A captureless lambda converts to this plain function pointer, so the cases below capture
    // nothing.
    void (*change)(Chain&);
  };
  const std::vector<Case> cases = {
      {"an unreadable value",
       [](Chain& c) {
         // An initial concentration of "x" is no number.
         c.species[290] =
             "<species id=\"S290\" compartment=\"cell\" initialConcentration=\"x\" "
             "hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" "
             "constant=\"false\"/>";
       }},
      {"an unknown attribute", [](Chain& c) { c.reactions[270].insert(9, " colour=\"red\""); }},
      {"XML broken late in the file", [](Chain& c) { c.reactions[275].insert(10, "\""); }},
      {"an undeclared name in a law",
       [](Chain& c) {
         // 272 % 3 = 2, so R272's law names k272 directly; 13 is the length of "<ci>k272</ci>".
         const size_t at = c.reactions[272].find("<ci>k272</ci>");
         c.reactions[272].replace(at, 13, "<ci>nothing</ci>");
       }},
      {"an undeclared compartment",
       [](Chain& c) { c.species[260].replace(c.species[260].find("cell"), 4, "nucleus"); }},
      {"an unknown attribute after the lists",
       [](Chain& c) {
         // A constraint list after the reactions, whose constraint carries an attribute SBML does
         // not define.
         c.extra = "<listOfConstraints>\n<constraint colour=\"red\">" + Math("<true/>") +
                   "</constraint>\n</listOfConstraints>\n";
       }},
      {"an empty list of the file's own", [](Chain& c) { c.extra = "<listOfConstraints/>\n"; }},
      {"a species id twice",
       [](Chain& c) { c.species[270].replace(c.species[270].find("S270"), 4, "S3"); }},
      {"a kinetic-law parameter twice",
       [](Chain& c) {
         // 271 % 3 = 1, so R271 holds the local kl; inserting a copy before it declares kl twice
         // in one kinetic law.
         const std::string local = "<localParameter id=\"kl\" value=\"0.25\"/>";
         c.reactions[271].insert(c.reactions[271].find(local), local);
       }},
      {"a parameter named as a reaction",
       [](Chain& c) { c.parameters[280].replace(c.parameters[280].find("k280"), 4, "R7"); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh chain of 300, so changes never add up across cases.
    Chain chain(300);
    c.change(chain);
    const std::string text = chain.Text();
    Loaded file = FromFile(text);
    EXPECT_EQ(file.model, nullptr) << c.name;
    Loaded whole = FromDocument(text);
    EXPECT_EQ(whole.model, nullptr) << c.name;
    // Without this, two empty reasons would make the comparison below pass for a refusal that
    // explains nothing.
    EXPECT_FALSE(file.reason.empty()) << c.name;
    EXPECT_EQ(file.reason, whole.reason) << c.name;
  }
}

}  // namespace
}  // namespace sbml
