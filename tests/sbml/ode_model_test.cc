/*
 * Tests the building of an OdeModel from SBML text: which variables become ODE variables, assigned
 * variables or constants, their start values, the rate trees from rate rules and reactions, its
 * events, and the reasons a model is refused. Most tests parse the text with libSBML and build
 * through Build, so the document is freed before any check. They then read names() and values()
 * index by index and evaluate the model's trees with Evaluate over those start values. The shared
 * kMixed model holds one of every kind of variable. FillTest covers FetchASTs and
 * FetchEventClauses, which turn a built model into entries keyed by a nil uuid and a "/sbml:"
 * name, and into event clauses.
 */
#include "sbml/ode_model.h"

#include <gtest/gtest.h>
#include <sbml/SBMLTypes.h>

#include <boost/uuid/nil_generator.hpp>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/message.h"
#include "data_vals/data_val_manager.h"
#include "sbml/ast.h"
#include "sbml/ode_model_fill.h"
#include "sbml/sbml_test_models.h"

namespace sbml {
namespace {

using sbml_test::L3;
using sbml_test::Math;

// The expected start value of the assigned variable c in kMixed, and what the helpers return after
// reporting a failure, so that the comparison that follows fails as well.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every kind of variable at once:
//   q   rate rule q' = -q
//   S   concentration species, given as an amount of 4 in a compartment of 2
//   P   species with only substance units, given as a concentration of 1.5
//   M   modifier only (rate 0); B boundary species; C constant species
//   c   assignment rule c = 2 S
//   k   parameter that an event sets; k2 initial assignment 2 k + c
//   kl  kinetic-law parameter 0.5
// The reaction 2 S + B -> P runs at cell * mm(kl, S) * B (amount per time),
// mm being a function definition.
const char kMixed[] = R"(
<listOfFunctionDefinitions>
  <functionDefinition id="mm"><math xmlns="http://www.w3.org/1998/Math/MathML">
    <lambda><bvar><ci>x</ci></bvar><bvar><ci>y</ci></bvar>
      <apply><times/><ci>x</ci><ci>y</ci></apply></lambda></math></functionDefinition>
</listOfFunctionDefinitions>
<listOfCompartments>
  <compartment id="cell" size="2" constant="true" spatialDimensions="3"/>
</listOfCompartments>
<listOfSpecies>
  <species id="S" compartment="cell" initialAmount="4" hasOnlySubstanceUnits="false"
           boundaryCondition="false" constant="false"/>
  <species id="P" compartment="cell" initialConcentration="1.5" hasOnlySubstanceUnits="true"
           boundaryCondition="false" constant="false"/>
  <species id="M" compartment="cell" initialConcentration="1" hasOnlySubstanceUnits="false"
           boundaryCondition="false" constant="false"/>
  <species id="B" compartment="cell" initialConcentration="1" hasOnlySubstanceUnits="false"
           boundaryCondition="true" constant="false"/>
  <species id="C" compartment="cell" initialConcentration="7" hasOnlySubstanceUnits="false"
           boundaryCondition="false" constant="true"/>
</listOfSpecies>
<listOfParameters>
  <parameter id="q" value="3" constant="false"/>
  <parameter id="c" constant="false"/>
  <parameter id="k" value="1" constant="false"/>
  <parameter id="k2" constant="true"/>
</listOfParameters>
<listOfInitialAssignments>
  <initialAssignment symbol="k2"><math xmlns="http://www.w3.org/1998/Math/MathML">
    <apply><plus/><apply><times/><cn>2</cn><ci>k</ci></apply><ci>c</ci></apply>
  </math></initialAssignment>
</listOfInitialAssignments>
<listOfRules>
  <assignmentRule variable="c"><math xmlns="http://www.w3.org/1998/Math/MathML">
    <apply><times/><cn>2</cn><ci>S</ci></apply></math></assignmentRule>
  <rateRule variable="q"><math xmlns="http://www.w3.org/1998/Math/MathML">
    <apply><minus/><ci>q</ci></apply></math></rateRule>
</listOfRules>
<listOfReactions>
  <reaction id="R" reversible="false" fast="false">
    <listOfReactants>
      <speciesReference species="S" stoichiometry="2" constant="true"/>
      <speciesReference species="B" stoichiometry="1" constant="true"/>
    </listOfReactants>
    <listOfProducts><speciesReference species="P" stoichiometry="1" constant="true"/></listOfProducts>
    <listOfModifiers><modifierSpeciesReference species="M"/></listOfModifiers>
    <kineticLaw>
      <math xmlns="http://www.w3.org/1998/Math/MathML"><apply><times/><ci>cell</ci>
        <apply><ci>mm</ci><ci>kl</ci><ci>S</ci></apply><ci>B</ci></apply></math>
      <listOfLocalParameters><localParameter id="kl" value="0.5"/></listOfLocalParameters>
    </kineticLaw>
  </reaction>
</listOfReactions>
<listOfEvents>
  <event useValuesFromTriggerTime="true">
    <trigger initialValue="false" persistent="true"><math xmlns="http://www.w3.org/1998/Math/MathML">
      <apply><gt/><csymbol encoding="text" definitionURL="http://www.sbml.org/sbml/symbols/time">t</csymbol>
        <cn>1</cn></apply></math></trigger>
    <listOfEventAssignments>
      <eventAssignment variable="k"><math xmlns="http://www.w3.org/1998/Math/MathML"><cn>5</cn></math></eventAssignment>
      <eventAssignment variable="q"><math xmlns="http://www.w3.org/1998/Math/MathML"><ci>k2</ci></math></eventAssignment>
    </listOfEventAssignments>
  </event>
</listOfEvents>)";

// readSBMLFromString hands back a new document, which this unique_ptr owns and frees.
std::unique_ptr<SBMLDocument> Read(const std::string& text) {
  return std::unique_ptr<SBMLDocument>(readSBMLFromString(text.c_str()));
}

// The model of an SBML text, built from a document that is freed right
// away (the model must not refer to it).
std::unique_ptr<OdeModel> Build(const std::string& text, std::string* reason) {
  std::unique_ptr<SBMLDocument> document = Read(text);
  // CreateFromDocument runs while the document is alive; the document goes when Build returns.
  return OdeModel::CreateFromDocument(*document, reason);
}

// Evaluates the arithmetic of a math tree with the variables' values.
double Evaluate(const ASTNode* node, const std::map<std::string, double>& values) {
  // Children are evaluated first, depth first and in order, so args holds their values by the time
  // the node's own type is handled.
  std::vector<double> args;
  for (unsigned int i = 0; i < node->getNumChildren(); ++i) {
    args.push_back(Evaluate(node->getChild(i), values));
  }
  switch (node->getType()) {
    case AST_INTEGER:
      return static_cast<double>(node->getInteger());
    case AST_REAL:
    case AST_REAL_E:
    case AST_RATIONAL:
      // libSBML's getReal gives e-notation and rational numbers as one double, mantissa times a
      // power of ten or numerator over denominator.
      return node->getReal();
    case AST_NAME:
      // at throws for a name the map lacks, so a tree that reads an unexpected variable stops the
      // test instead of quietly reading 0.
      return values.at(node->getName());
    case AST_PLUS: {
      // An empty sum gives 0 and an empty product gives 1.
      double sum = 0;
      for (double a : args) sum += a;
      return sum;
    }
    case AST_TIMES: {
      double product = 1;
      for (double a : args) product *= a;
      return product;
    }
    case AST_MINUS:
      // One child negates, as in q' = -q = -3 for q = 3; two children subtract the second from the
      // first.
      return args.size() == 1 ? -args[0] : args[0] - args[1];
    case AST_DIVIDE:
      return args[0] / args[1];
    default:
      // Any other node, such as a function call or a relation, fails the test and gives NaN, so
      // the comparison that uses it fails too.
      ADD_FAILURE() << "unexpected node type " << node->getType();
      return kNaN;
  }
}

// Pairs each name with the value at the same index; in kMixed the assigned variable c comes out as
// NaN.
std::map<std::string, double> Values(const OdeModel& model) {
  std::map<std::string, double> values;
  for (size_t i = 0; i < model.names().size(); ++i) values[model.names()[i]] = model.values()[i];
  return values;
}

TEST(OdeModelTest, ClassifiesVariablesAndTakesTheirInitialValues) {
  std::string reason;
  std::unique_ptr<OdeModel> model = Build(L3(kMixed), &reason);
  ASSERT_NE(model, nullptr) << reason;

  // q, S, P and M are the ODE variables; the boundary species B and the constant species C count
  // among the constants.
  EXPECT_EQ(model->GetNeq(), 4);
  EXPECT_EQ(model->GetNumAssignments(), 1);
  EXPECT_EQ(model->GetNumConstants(), 7);
  // ODE variables come first, then assigned variables, then constants: 4 + 1 + 7 = 12. k is a
  // constant although the event sets it, the kinetic-law parameter kl is named R_kl after its
  // reaction, and the event, which has no id, gets event1#trigger for its memory.
  const std::vector<std::string> names = {"q", "S", "P", "M",  "c",    "cell",
                                          "B", "C", "k", "k2", "R_kl", "event1#trigger"};
  EXPECT_EQ(model->names(), names);
  // S: amount 4 in a compartment of 2; P: concentration 1.5 times 2; k2 read
  // the assignment rule c = 2 S = 4; the trigger time > 1 does not hold at
  // the start.
  const std::vector<double> values = {3, 2, 3, 1, kNaN, 2, 1, 7, 1, 6, 0.5, 0};
  ASSERT_EQ(model->values().size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // NaN never equals itself, so c's start is checked with isnan instead of a comparison.
    if (std::isnan(values[i])) {
      EXPECT_TRUE(std::isnan(model->values()[i])) << names[i];
    } else {
      EXPECT_DOUBLE_EQ(model->values()[i], values[i]) << names[i];
    }
  }

  // Indices outside 0 to GetNeq() - 1 give null: 4 is one past q, S, P and M, and -1 lies below.
  EXPECT_EQ(model->GetOdeVariableIndex(4), nullptr);
  EXPECT_EQ(model->GetOdeVariableIndex(-1), nullptr);
  // With one assignment only index 0 exists; the constants run from 0 to 6.
  EXPECT_EQ(model->GetAssignedVariableIndex(1), nullptr);
  EXPECT_EQ(model->GetConstantIndex(7), nullptr);
  std::unique_ptr<VariableIndex> c = model->GetAssignedVariableIndex(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(model->GetName(*c), "c");
  EXPECT_EQ(model->GetOde(*c), nullptr);
  // Constants count from 0 in the order of names(): cell, B, C, k, k2, so index 4 is k2, which has
  // neither a rate nor an assignment tree.
  std::unique_ptr<VariableIndex> k2 = model->GetConstantIndex(4);
  ASSERT_NE(k2, nullptr);
  EXPECT_EQ(model->GetName(*k2), "k2");
  EXPECT_EQ(model->GetOde(*k2), nullptr);
  EXPECT_EQ(model->GetAssignment(*k2), nullptr);
}

TEST(OdeModelTest, RatesComeFromRateRulesAndReactions) {
  std::string reason;
  std::unique_ptr<OdeModel> model = Build(L3(kMixed), &reason);
  ASSERT_NE(model, nullptr) << reason;
  const std::map<std::string, double> values = Values(*model);
  // v = cell kl S B = 2 * 0.5 * 2 * 1 = 2 per time, an amount. S loses 2 v
  // as a concentration (divided by the compartment), P gains v as an amount,
  // the modifier M does not change.
  const std::map<std::string, double> rates = {{"q", -3}, {"S", -2}, {"P", 2}, {"M", 0}};
  // Each of the four ODE variables must have a rate tree. S works out to -2 v / cell = -2 * 2 / 2
  // = -2, and P to 1 * v = 2.
  for (int i = 0; i < model->GetNeq(); ++i) {
    std::unique_ptr<VariableIndex> index = model->GetOdeVariableIndex(i);
    ASSERT_NE(index, nullptr);
    ASSERT_NE(model->GetOde(*index), nullptr);
    EXPECT_DOUBLE_EQ(Evaluate(model->GetOde(*index), values), rates.at(model->GetName(*index)))
        << model->GetName(*index);
  }
  std::unique_ptr<VariableIndex> c = model->GetAssignedVariableIndex(0);
  // c = 2 S with S at its start of 2 gives 4, the value that k2's initial assignment read.
  EXPECT_DOUBLE_EQ(Evaluate(model->GetAssignment(*c), values), 4);
}

TEST(OdeModelTest, EventsKeepTheirTriggerAndAssignmentsInOrder) {
  std::string reason;
  std::unique_ptr<OdeModel> model = Build(L3(kMixed), &reason);
  ASSERT_NE(model, nullptr) << reason;
  // kMixed has one event; its trigger, time > 1, is kept as a tree whose first child is the time
  // symbol.
  ASSERT_EQ(model->events().size(), 1u);
  const OdeEvent& event = model->events()[0];
  ASSERT_NE(event.trigger(), nullptr);
  EXPECT_EQ(event.trigger()->getType(), AST_RELATIONAL_GT);
  EXPECT_EQ(event.trigger()->getChild(0)->getType(), AST_NAME_TIME);
  EXPECT_EQ(model->names()[event.memory()], "event1#trigger");
  ASSERT_EQ(event.num_assignments(), 2u);
  // Targets are indices into names(), in the order the event lists its assignments: k, then q.
  EXPECT_EQ(model->names()[event.target(0)], "k");
  EXPECT_EQ(model->names()[event.target(1)], "q");
  EXPECT_DOUBLE_EQ(Evaluate(event.assignment(0), {}), 5);
  // The second assignment stays a tree of the name k2 rather than being replaced by k2's start
  // value of 6.
  EXPECT_STREQ(event.assignment(1)->getName(), "k2");
}

TEST(OdeModelTest, ReadsLevel2) {
  // Level 2 defaults: species are concentrations, neither boundary nor
  // constant; parameters are constant.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<sbml xmlns=\"http://www.sbml.org/sbml/level2/version4\" level=\"2\" version=\"4\">"
      "<model id=\"m\"><listOfCompartments><compartment id=\"cell\" size=\"4\"/>"
      "</listOfCompartments><listOfSpecies><species id=\"A\" compartment=\"cell\" "
      "initialAmount=\"2\"/></listOfSpecies><listOfParameters><parameter id=\"k\" "
      "value=\"3\"/></listOfParameters><listOfReactions><reaction id=\"R\" "
      "reversible=\"false\"><listOfReactants><speciesReference species=\"A\"/>"
      "</listOfReactants><kineticLaw>" +
      Math("<apply><times/><ci>cell</ci><ci>k</ci><ci>A</ci></apply>") +
      "</kineticLaw></reaction></listOfReactions></model></sbml>";
  std::string reason;
  std::unique_ptr<OdeModel> model = Build(text, &reason);
  ASSERT_NE(model, nullptr) << reason;
  // A starts at its amount 2 over the size 4, which is 0.5. The law cell k A is an amount per
  // time; divided back by cell, A' = -k A = -3 * 0.5 = -1.5.
  EXPECT_EQ(model->names(), (std::vector<std::string>{"A", "cell", "k"}));
  EXPECT_EQ(model->values(), (std::vector<double>{0.5, 4, 3}));
  std::unique_ptr<VariableIndex> a = model->GetOdeVariableIndex(0);
  EXPECT_DOUBLE_EQ(Evaluate(model->GetOde(*a), Values(*model)), -1.5);
}

TEST(OdeModelTest, ReadsAFileAndExplainsWhyAFileCannotBeRead) {
  sbml_test::ScratchDir dir;
  std::string reason;
  std::unique_ptr<OdeModel> model =
      OdeModel::CreateFromFile(dir.Write("mixed.xml", L3(kMixed)), &reason);
  ASSERT_NE(model, nullptr) << reason;
  EXPECT_EQ(model->GetNeq(), 4);

  // Without an XML declaration the document is read all the same.
  const std::string bare = L3(kMixed).substr(L3(kMixed).find('\n') + 1);
  model = OdeModel::CreateFromFile(dir.Write("bare.xml", bare), &reason);
  ASSERT_NE(model, nullptr) << reason;
  EXPECT_EQ(model->GetNeq(), 4);

  EXPECT_EQ(OdeModel::CreateFromFile(dir.path() + "/missing.xml", &reason), nullptr);
  EXPECT_EQ(reason, "line 1: File unreadable.");
  EXPECT_EQ(OdeModel::CreateFromFile(dir.path(), &reason), nullptr);
  // rfind at position 0 tests only for the prefix, so a directory's reason may go on after it.
  EXPECT_EQ(reason.rfind("line 1: File unreadable.", 0), 0u) << reason;
  EXPECT_EQ(OdeModel::CreateFromFile(dir.Write("broken.xml", "<sbml><model"), &reason), nullptr);
  // Truncated XML is refused with a reason that says it is not well-formed.
  EXPECT_NE(reason.find("not well-formed"), std::string::npos) << reason;
}

// The value of the variable of the given id.
double ValueOf(const OdeModel& model, const std::string& id) {
  // Searches names() in order and returns the value at the first match; an absent id fails the
  // test and gives NaN.
  for (size_t i = 0; i < model.names().size(); ++i) {
    if (model.names()[i] == id) return model.values()[i];
  }
  ADD_FAILURE() << "no variable " << id;
  return kNaN;
}

// The rate of the ODE variable of the given id, with the initial values.
double RateOf(const OdeModel& model, const std::string& id) {
  // Finds the ODE variable by name and evaluates its rate tree over every start value; an id that
  // is only assigned or constant is never found here.
  for (int i = 0; i < model.GetNeq(); ++i) {
    std::unique_ptr<VariableIndex> index = model.GetOdeVariableIndex(i);
    if (model.GetName(*index) == id) return Evaluate(model.GetOde(*index), Values(model));
  }
  ADD_FAILURE() << "no ODE variable " << id;
  return kNaN;
}

TEST(OdeModelTest, AnEventWhoseTriggerHoldsAtTheStartFiresOnlyWhenItsInitialValueIsFalse) {
  struct Case {
    std::string name;
    std::string document;
    double x;       // x at the start
    double memory;  // the trigger's memory at the start
  };
  // x starts at 1 and the event adds 4 to it, so a start value of 5 shows that the event fired
  // while the model was built.
  auto event = [](const std::string& trigger, const std::string& initial_value) {
    return "<listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
           "</listOfParameters><listOfEvents><event id=\"E\" useValuesFromTriggerTime=\"true\">"
           "<trigger initialValue=\"" +
           initial_value + "\" persistent=\"true\">" + Math(trigger) +
           "</trigger><listOfEventAssignments><eventAssignment variable=\"x\">" +
           Math("<apply><plus/><ci>x</ci><cn>4</cn></apply>") +
           "</eventAssignment></listOfEventAssignments></event></listOfEvents>";
  };
  // x < 2 holds at the start, with x = 1; time > 1 does not hold there.
  const std::string holds = "<apply><lt/><ci>x</ci><cn>2</cn></apply>";
  const std::string later = "<apply><gt/>" + sbml_test::Time() + "<cn>1</cn></apply>";
  // With initialValue false the trigger turns true at the start, so the event fires: x = 1 + 4 = 5
  // and the memory is 1. With true it does not fire and x stays 1, yet the memory is 1 because the
  // trigger holds. A Level 2 trigger has no initialValue and goes as the true case.
  const std::vector<Case> cases = {
      {"holds, initially false", L3(event(holds, "false")), 5, 1},
      {"holds, initially true", L3(event(holds, "true")), 1, 1},
      {"does not hold", L3(event(later, "false")), 1, 0},
      {"level 2",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sbml "
       "xmlns=\"http://www.sbml.org/sbml/level2/version4\" level=\"2\" version=\"4\"><model "
       "id=\"m\"><listOfParameters><parameter id=\"x\" value=\"1\" "
       "constant=\"false\"/></listOfParameters><listOfEvents><event id=\"E\"><trigger>" +
           Math(holds) + "</trigger><listOfEventAssignments><eventAssignment variable=\"x\">" +
           Math("<cn>5</cn>") +
           "</eventAssignment></listOfEventAssignments></event></listOfEvents></model></sbml>",
       1, 1},
  };
  for (const Case& c : cases) {
    std::string reason;
    std::unique_ptr<OdeModel> model = Build(c.document, &reason);
    ASSERT_NE(model, nullptr) << c.name << ": " << reason;
    EXPECT_EQ(ValueOf(*model, "x"), c.x) << c.name;
    // The memory is named after the event's id E, and events()[0].memory() points at it.
    EXPECT_EQ(ValueOf(*model, "E#trigger"), c.memory) << c.name;
    EXPECT_EQ(model->names()[model->events()[0].memory()], "E#trigger") << c.name;
  }
}

TEST(OdeModelTest, SpeciesInCompartmentsWithoutSizeAreAmounts) {
  // A decays at k A from the amount 3. In a compartment without size it is
  // an amount, never divided; a Level 3 compartment of 0 dimensions is like
  // any other: with a size of 2, A is the concentration 1.5 and its rate
  // -k A / 2.
  const struct {
    std::string compartment;
    double value;
    double rate;
  } cases[] = {
      {"spatialDimensions=\"0\" constant=\"true\"", 3, -6},
      {"constant=\"true\"", 3, -6},
      {"spatialDimensions=\"0\" size=\"2\" constant=\"true\"", 1.5, -1.5},
  };
  // Each case gives the same model except for the compartment's attributes. The values are exact
  // in binary, so EXPECT_EQ compares them exactly.
  for (const auto& c : cases) {
    const std::string& compartment = c.compartment;
    const std::string text =
        L3("<listOfCompartments><compartment id=\"c\" " + compartment +
           "/></listOfCompartments><listOfSpecies><species id=\"A\" compartment=\"c\" "
           "initialAmount=\"3\" hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" "
           "constant=\"false\"/></listOfSpecies><listOfParameters><parameter id=\"k\" value=\"2\" "
           "constant=\"true\"/></listOfParameters><listOfReactions><reaction id=\"R\" "
           "reversible=\"false\" fast=\"false\"><listOfReactants><speciesReference species=\"A\" "
           "stoichiometry=\"1\" constant=\"true\"/></listOfReactants><kineticLaw>" +
           Math("<apply><times/><ci>k</ci><ci>A</ci></apply>") +
           "</kineticLaw></reaction></listOfReactions>");
    std::string reason;
    std::unique_ptr<OdeModel> model = Build(text, &reason);
    ASSERT_NE(model, nullptr) << compartment << ": " << reason;
    // Without a size, A stays at the amount 3 and loses k A = 2 * 3 = 6; with a size of 2 it
    // starts at 3 / 2 = 1.5.
    EXPECT_EQ(ValueOf(*model, "A"), c.value) << compartment;
    EXPECT_EQ(RateOf(*model, "A"), c.rate) << compartment;
  }
}

TEST(OdeModelTest, StartValuesDoNotDependOnTheOrderTheyAreAskedFor) {
  // A boundary species B in a compartment a rate rule resizes is kept as an
  // amount whose start is B's own start times the size; A, an amount in a
  // compartment without size, is read by the initial assignment of a
  // stoichiometry while the reactions are collected.
  const std::string text =
      L3("<listOfCompartments><compartment id=\"c\" size=\"2\" constant=\"false\"/>"
         "<compartment id=\"d\" constant=\"true\"/></listOfCompartments><listOfSpecies>"
         "<species id=\"B\" compartment=\"c\" initialConcentration=\"1\" "
         "hasOnlySubstanceUnits=\"false\" boundaryCondition=\"true\" constant=\"false\"/>"
         "<species id=\"A\" compartment=\"d\" initialAmount=\"3\" "
         "hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" constant=\"false\"/>"
         "</listOfSpecies><listOfInitialAssignments><initialAssignment symbol=\"sr\">" +
         Math("<ci>A</ci>") +
         "</initialAssignment></listOfInitialAssignments><listOfRules>"
         "<rateRule variable=\"c\">" +
         Math("<cn>1</cn>") +
         "</rateRule></listOfRules>"
         "<listOfReactions><reaction id=\"R\" reversible=\"false\" fast=\"false\">"
         "<listOfReactants><speciesReference id=\"sr\" species=\"A\" constant=\"true\"/>"
         "</listOfReactants><kineticLaw>" +
         Math("<cn>1</cn>") + "</kineticLaw></reaction></listOfReactions>");
  std::string reason;
  std::unique_ptr<OdeModel> model = Build(text, &reason);
  ASSERT_NE(model, nullptr) << reason;
  // B's concentration 1 times c's size 2 gives the amount 2, under the name B#amount.
  EXPECT_EQ(ValueOf(*model, "B#amount"), 2);
  EXPECT_EQ(ValueOf(*model, "A"), 3);
  // sr takes A's start of 3 as the stoichiometry, so A, an amount and never divided, loses 3 times
  // the law of 1.
  EXPECT_EQ(RateOf(*model, "A"), -3);
}

TEST(OdeModelTest, ASpeciesListedTwiceInAReactionMovesByBothStoichiometries) {
  // Reactants A (1) and A (2) and the kinetic law -1, in a compartment of
  // size 1: A' = 3.
  const std::string text =
      L3("<listOfCompartments><compartment id=\"c\" size=\"1\" constant=\"true\"/>"
         "</listOfCompartments><listOfSpecies><species id=\"A\" compartment=\"c\" "
         "initialConcentration=\"1\" hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" "
         "constant=\"false\"/></listOfSpecies><listOfReactions><reaction id=\"R\" "
         "reversible=\"false\" fast=\"false\"><listOfReactants><speciesReference species=\"A\" "
         "stoichiometry=\"1\" constant=\"true\"/><speciesReference species=\"A\" "
         "stoichiometry=\"2\" constant=\"true\"/></listOfReactants><kineticLaw>" +
         Math("<cn>-1</cn>") + "</kineticLaw></reaction></listOfReactions>");
  std::string reason;
  std::unique_ptr<OdeModel> model = Build(text, &reason);
  ASSERT_NE(model, nullptr) << reason;
  // Both references count: -(1 + 2) * -1 / 1 = 3.
  EXPECT_EQ(RateOf(*model, "A"), 3);
}

TEST(OdeModelTest, MathlessRulesHaveNoEffectAndAConstantKeepsANotANumberStartValue) {
  // Level 3 Version 2 lets rules, initial assignments and event assignments
  // go without math; y's initial assignment divides 0 by 0, which y, a
  // value that nothing changes, keeps, and y without it takes its own value.
  auto text = [](bool y_assigned) {
    // y_assigned adds y's 0/0 initial assignment. The rest (an initial assignment, an assignment
    // rule, a rate rule and an event assignment) all lack math.
    return L3(
        "<listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
        "<parameter id=\"y\" value=\"1\" constant=\"false\"/>"
        "<parameter id=\"z\" value=\"2\" constant=\"false\"/></listOfParameters>"
        "<listOfInitialAssignments><initialAssignment symbol=\"x\"/>" +
            (y_assigned
                 ? "<initialAssignment symbol=\"y\">" +
                       Math("<apply><divide/><cn>0</cn><cn>0</cn></apply>") + "</initialAssignment>"
                 : std::string()) +
            "</listOfInitialAssignments><listOfRules>"
            "<assignmentRule variable=\"z\"/><rateRule variable=\"x\"/></listOfRules>"
            "<listOfEvents><event useValuesFromTriggerTime=\"true\"><trigger "
            "initialValue=\"true\" persistent=\"true\">" +
            Math("<apply><gt/>" + sbml_test::Time() + "<cn>1</cn></apply>") +
            "</trigger><listOfEventAssignments><eventAssignment variable=\"x\"/>"
            "</listOfEventAssignments></event></listOfEvents>",
        2);
  };
  std::string reason;
  std::unique_ptr<OdeModel> model = Build(text(true), &reason);
  ASSERT_NE(model, nullptr) << reason;
  // 0 / 0 is NaN, and y keeps it since no rule or event changes y.
  EXPECT_TRUE(std::isnan(ValueOf(*model, "y")));
  model = Build(text(false), &reason);
  ASSERT_NE(model, nullptr) << reason;
  // The mathless rate rule on x makes no ODE, and the mathless assignment rule on z makes no
  // assignment.
  EXPECT_EQ(model->GetNeq(), 0);
  EXPECT_EQ(model->GetNumAssignments(), 0);
  // x, y and z keep their declared values 1, 1 and 2.
  EXPECT_EQ(ValueOf(*model, "x"), 1);
  EXPECT_EQ(ValueOf(*model, "y"), 1);
  EXPECT_EQ(ValueOf(*model, "z"), 2);
  ASSERT_EQ(model->events().size(), 1u);
  // The event remains, but it holds no assignment.
  EXPECT_EQ(model->events()[0].num_assignments(), 0u);
}

TEST(OdeModelTest, StartValuesTruncateQuotientsAndRemaindersTowardZero) {
  // As the run computes them: quotient(-7, 2) = -3, rem(-7, 2) = -1 (the
  // sign of the dividend), nested ones innermost first, and the fmod
  // remainder of 5.5 by 0.1, not the 0 that flooring arrives at.
  auto apply = [](const std::string& op, const std::string& x, const std::string& y) {
    return "<apply><" + op + "/>" + x + y + "</apply>";
  };
  // Each row names a constant parameter and the math of its initial assignment; the loop below
  // declares both.
  const std::string cases[][2] = {
      {"q", apply("quotient", "<cn>-7</cn>", "<cn>2</cn>")},
      {"r", apply("rem", "<cn>-7</cn>", "<cn>2</cn>")},
      {"n", apply("rem", apply("quotient", "<cn>-7</cn>", "<cn>2</cn>"), "<ci>two</ci>")},
      {"f", apply("rem", "<cn>5.5</cn>", "<cn>0.1</cn>")},
  };
  std::string parameters = "<parameter id=\"two\" value=\"2\" constant=\"true\"/>";
  std::string assignments;
  for (const auto& c : cases) {
    parameters += "<parameter id=\"" + c[0] + "\" constant=\"true\"/>";
    // Declared constant, so each parameter's start value is simply the value of its initial
    // assignment.
    assignments +=
        "<initialAssignment symbol=\"" + c[0] + "\">" + Math(c[1]) + "</initialAssignment>";
  }
  std::string reason;
  std::unique_ptr<OdeModel> model =
      Build(L3("<listOfParameters>" + parameters + "</listOfParameters><listOfInitialAssignments>" +
                   assignments + "</listOfInitialAssignments>",
               2),
            &reason);
  ASSERT_NE(model, nullptr) << reason;
  EXPECT_EQ(ValueOf(*model, "q"), -3);
  EXPECT_EQ(ValueOf(*model, "r"), -1);
  // quotient(-7, 2) = -3 comes first, then rem(-3, two) with two = 2 keeps the sign of -3, giving
  // -1.
  EXPECT_EQ(ValueOf(*model, "n"), -1);
  // Compared with std::fmod of the same doubles, since 0.1 is not exact in binary and the
  // remainder is not 0.
  EXPECT_EQ(ValueOf(*model, "f"), std::fmod(5.5, 0.1));
}

// The parts of the decay A -> 0 at the rate k A in a compartment of size 1.
struct Decay {
  // The attributes of the reaction after reversible. Left as they are, the fields give a valid
  // model where A starts at 1 and decays at k A with k = 1 through the reference sr.
  std::string reaction = "fast=\"false\"";
  // The whole kineticLaw element; a case empties it to give a reaction without a law.
  std::string law =
      "<kineticLaw>" + Math("<apply><times/><ci>k</ci><ci>A</ci></apply>") + "</kineticLaw>";
  std::string parameters = "<parameter id=\"k\" value=\"1\" constant=\"true\"/>";
  std::string rules;
  std::string compartment = "constant=\"true\"";
  // The attributes of the species reference sr, whose id the cases set by rules and initial
  // assignments.
  std::string reference = "constant=\"true\"";
  std::string initial_assignments;

  // The lists of initial assignments and rules are written only when their text is non-empty. The
  // compartment has size 1, so A's concentration equals its amount.
  std::string Text() const {
    return "<listOfCompartments><compartment id=\"cell\" size=\"1\" " + compartment +
           "/></listOfCompartments><listOfSpecies><species id=\"A\" compartment=\"cell\" "
           "initialConcentration=\"1\" hasOnlySubstanceUnits=\"false\" "
           "boundaryCondition=\"false\" constant=\"false\"/></listOfSpecies><listOfParameters>" +
           parameters + "</listOfParameters>" +
           (initial_assignments.empty() ? ""
                                        : "<listOfInitialAssignments>" + initial_assignments +
                                              "</listOfInitialAssignments>") +
           (rules.empty() ? "" : "<listOfRules>" + rules + "</listOfRules>") +
           "<listOfReactions><reaction id=\"R\" reversible=\"false\" " + reaction +
           "><listOfReactants><speciesReference id=\"sr\" species=\"A\" stoichiometry=\"1\" " +
           reference + "/></listOfReactants>" + law + "</reaction></listOfReactions>";
  }
};

// A model holding one construct, and the reason it is refused for.
struct Refusal {
  std::string name;
  std::string text;
  // The exact text expected in reason.
  std::string reason;
};

TEST(OdeModelTest, RefusesWhatItCannotTurnIntoOdes) {
  // Each Decay below changes one field of the valid default.
  Decay fast;
  fast.reaction = "fast=\"true\"";
  Decay lawless;
  lawless.law = "";
  // A reference declared not constant is refused only when something
  // changes it during the run.
  Decay variable_stoichiometry;
  variable_stoichiometry.reference = "constant=\"false\"";
  variable_stoichiometry.rules = "<rateRule variable=\"sr\">" + Math("<cn>1</cn>") + "</rateRule>";
  // Here the reference stays constant, but an assignment rule sets sr, which is refused with a
  // reason of its own.
  Decay ruled_stoichiometry;
  ruled_stoichiometry.rules =
      "<assignmentRule variable=\"sr\">" + Math("<cn>2</cn>") + "</assignmentRule>";
  Decay valueless;
  // k is declared without a value, though the law reads it.
  valueless.parameters = "<parameter id=\"k\" constant=\"true\"/>";

  const std::vector<Refusal> cases = {
      {"algebraic rule",
       L3("<listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
          "</listOfParameters><listOfRules><algebraicRule>" +
          Math("<apply><minus/><ci>x</ci><cn>1</cn></apply>") + "</algebraicRule></listOfRules>"),
       "algebraic rules are not supported: rule 1 of the model is one"},
      {"fast reaction", L3(fast.Text()), "the fast reaction 'R' is not supported"},
      {"no kinetic law", L3(lawless.Text()), "the reaction 'R' has no kinetic law"},
      {"conversion factor", L3(Decay().Text(), 1, "conversionFactor=\"k\""),
       "conversion factors are not supported: the model has one"},
      {"variable stoichiometry", L3(variable_stoichiometry.Text()),
       "the variable stoichiometry of reaction 'R' is not supported: the rate rule for 'sr' "
       "changes 'sr'"},
      {"stoichiometry set by a rule", L3(ruled_stoichiometry.Text()),
       "the id 'sr' of a reaction or species reference is set by the assignment rule for 'sr'; "
       "that is not supported"},
      {"delayed event",
       L3("<listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
          "</listOfParameters><listOfEvents><event useValuesFromTriggerTime=\"true\">"
          "<trigger initialValue=\"false\" persistent=\"true\">" +
          Math("<apply><gt/>" + sbml_test::Time() + "<cn>1</cn></apply>") + "</trigger><delay>" +
          Math("<cn>1</cn>") + "</delay><listOfEventAssignments><eventAssignment variable=\"x\">" +
          Math("<cn>2</cn>") +
          "</eventAssignment></listOfEventAssignments></event></listOfEvents>"),
       "delayed events are not supported: the event 1 has a delay"},
      {"parameter without value", L3(valueless.Text()), "the parameter 'k' has no value"},
      {"assignment rules in a cycle",
       L3("<listOfParameters><parameter id=\"a\" constant=\"false\"/><parameter id=\"b\" "
          "constant=\"false\"/></listOfParameters><listOfRules><assignmentRule variable=\"a\">" +
          Math("<ci>b</ci>") + "</assignmentRule><assignmentRule variable=\"b\">" +
          Math("<ci>a</ci>") + "</assignmentRule></listOfRules>"),
       "the assignment rules of 'a' read each other"},
      {"required package",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\" "
       "xmlns:comp=\"http://www.sbml.org/sbml/level3/version1/comp/version1\" "
       "comp:required=\"true\"><model id=\"m\"/></sbml>",
       "the SBML package 'comp' is not supported"},
      {"level 1",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<sbml xmlns=\"http://www.sbml.org/sbml/level1\" level=\"1\" version=\"2\"><model "
       "name=\"m\"><listOfCompartments><compartment name=\"c\"/></listOfCompartments>"
       "</model></sbml>",
       "SBML Level 1 is not supported"},
  };
  std::string reason;
  // The default Decay loads, so each refusal below comes from the one construct its case adds.
  ASSERT_NE(Build(L3(Decay().Text()), &reason), nullptr) << reason;
  for (const Refusal& c : cases) {
    // Cleared each time, so that a case cannot match a reason left over from the one before.
    reason.clear();
    EXPECT_EQ(Build(c.text, &reason), nullptr) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

TEST(OdeModelTest, ReactionAndSpeciesReferenceIdsReadAsValues) {
  // y reads the reaction's rate and the stoichiometry that an initial
  // assignment sets to 2, which A then loses at twice the rate.
  Decay decay;
  // y, set by the rule below, reads R as the reaction's rate and sr as the stoichiometry.
  decay.parameters += "<parameter id=\"y\" constant=\"false\"/>";
  decay.rules = "<assignmentRule variable=\"y\">" +
                Math("<apply><times/><ci>R</ci><ci>sr</ci></apply>") + "</assignmentRule>";
  decay.initial_assignments =
      "<initialAssignment symbol=\"sr\">" + Math("<cn>2</cn>") + "</initialAssignment>";
  std::string reason;
  std::unique_ptr<OdeModel> model = Build(L3(decay.Text()), &reason);
  ASSERT_NE(model, nullptr) << reason;
  // A loses sr * k A = 2 * 1 * 1 = 2.
  EXPECT_EQ(RateOf(*model, "A"), -2);
  EXPECT_EQ(ValueOf(*model, "sr"), 2);
  // Two assigned variables: R, the reaction's law, and y.
  ASSERT_EQ(model->GetNumAssignments(), 2);
  // R is the kinetic law, placed before y, which reads it.
  std::unique_ptr<VariableIndex> r = model->GetAssignedVariableIndex(0);
  EXPECT_EQ(model->GetName(*r), "R");
  std::map<std::string, double> values = Values(*model);
  EXPECT_EQ(Evaluate(model->GetAssignment(*r), values), 1);
  // Sets R to the 1 just computed, so that y's tree reads the rate rather than R's start value.
  values["R"] = 1;
  std::unique_ptr<VariableIndex> y = model->GetAssignedVariableIndex(1);
  EXPECT_EQ(model->GetName(*y), "y");
  // y = R * sr = 1 * 2 = 2.
  EXPECT_EQ(Evaluate(model->GetAssignment(*y), values), 2);
}

TEST(OdeModelTest, RefusesInvalidDocumentsWithLibsbmlsReason) {
  std::string reason;
  // A name that nothing declares.
  EXPECT_EQ(Build(L3("<listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
                     "</listOfParameters><listOfRules><rateRule variable=\"x\">" +
                     Math("<ci>undeclared</ci>") + "</rateRule></listOfRules>"),
                  &reason),
            nullptr);
  // libSBML's reason names the undeclared symbol.
  EXPECT_NE(reason.find("undeclared"), std::string::npos) << reason;
  // A document with reading errors.
  EXPECT_EQ(Build("<sbml", &reason), nullptr);
  // Unparsable text still yields a non-empty reason.
  EXPECT_FALSE(reason.empty());
}

// The fill steps shared by the SBML readers.
class FillTest : public ::testing::Test {
 protected:
  // Hands both maps to FreeUnusedTrees when each test ends.
  ~FillTest() override { FreeUnusedTrees(&asts_, &clauses_); }

  // manager_ is declared before values_, so it is built first and GetDefaultSet can be called in
  // values_'s initializer.
  tvsim::DataValManager manager_;
  tvsim::DataValSet& values_ = manager_.GetDefaultSet();
  base::Message message_;
  ASTMap asts_;
  EventClauseMap clauses_;
  // The uuid paired with every name as a key of asts_, and with every clause in clauses_.
  const boost::uuids::uuid nil_ = boost::uuids::nil_uuid();
};

TEST_F(FillTest, OneEntryPerVariableAndOneClausePerEventAssignment) {
  std::string reason;
  std::unique_ptr<OdeModel> model = Build(L3(kMixed), &reason);
  ASSERT_NE(model, nullptr) << reason;
  // FetchASTs fills one entry per variable of the model; FetchEventClauses then adds the clauses
  // of the events.
  ASSERT_TRUE(FetchASTs(*model, nil_, &asts_, values_, &message_)) << message_.GetError();
  ASSERT_TRUE(FetchEventClauses(*model, nil_, &clauses_, values_, &message_));

  struct Expected {
    AST::Type type;
    double value;
    bool tree;
  };
  // ODE variables and the assignment c carry a tree, constants none. c's start is 0 here where
  // names() gave NaN, and k2 = 2 k + c = 2 * 1 + 4 = 6.
  const std::map<std::string, Expected> expected = {{"q", {AST::kOde, 3, true}},
                                                    {"S", {AST::kOde, 2, true}},
                                                    {"P", {AST::kOde, 3, true}},
                                                    {"M", {AST::kOde, 1, true}},
                                                    {"c", {AST::kAssignment, 0, true}},
                                                    {"cell", {AST::kConstant, 2, false}},
                                                    {"B", {AST::kConstant, 1, false}},
                                                    {"C", {AST::kConstant, 7, false}},
                                                    {"k", {AST::kConstant, 1, false}},
                                                    {"k2", {AST::kConstant, 6, false}},
                                                    {"R_kl", {AST::kConstant, 0.5, false}},
                                                    {"event1#trigger", {AST::kConstant, 0, false}}};
  // 12 entries: one for each name of the model and no more.
  ASSERT_EQ(asts_.size(), expected.size());
  for (const auto& e : expected) {
    const std::string name = "/sbml:" + e.first;
    // Keys pair the nil uuid with "/sbml:" followed by the model's name.
    const auto it = asts_.find(std::make_pair(nil_, name));
    ASSERT_TRUE(it != asts_.end()) << name;
    EXPECT_EQ(it->second->id(), name);
    EXPECT_EQ(it->second->type(), e.second.type) << name;
    EXPECT_DOUBLE_EQ(it->second->initial_value(), e.second.value) << name;
    EXPECT_EQ(it->second->calc_obj() != nullptr, e.second.tree) << name;
  }

  // The assignments, then the trigger's memory.
  ASSERT_EQ(clauses_.size(), 3u);
  // The clauses come out as the event lists its assignments, then the memory, all under the nil
  // uuid.
  auto clause = clauses_.begin();
  EXPECT_EQ(clause->first, nil_);
  EXPECT_EQ(clause->second->assignment()->id(), "/sbml:k");
  ++clause;
  EXPECT_EQ(clause->second->assignment()->id(), "/sbml:q");
  ++clause;
  EXPECT_EQ(clause->second->assignment()->id(), "/sbml:event1#trigger");
  // The clause builds an object that this unique_ptr takes and frees at the end of the test.
  std::unique_ptr<tvsim::CalcObj> memory(clause->second->toCalcObj());
  std::ostringstream text;
  memory->Print(text);
  // The memory clause always fires and stores whether time > 1 holds now.
  EXPECT_EQ(text.str(), "(cond (if-then 1 (= /sbml:event1#trigger{-1} (> time{-2.1} 1))))");
  std::unique_ptr<tvsim::CalcObj> first(clauses_.begin()->second->toCalcObj());
  text.str("");
  first->Print(text);
  // k = 5 fires only while the trigger holds and the memory is still 0, that is, when the trigger
  // turns from false to true.
  EXPECT_EQ(text.str(),
            "(cond (if-then (and (> time{-2.1} 1) (not /sbml:event1#trigger{-1})) (= "
            "/sbml:k{-1} 5)))");
}

// A species' rate from its reactions converts, without its tree, to what
// its tree converts to: first terms of stoichiometry 1, -1 and 2, further
// ones added and subtracted, a species that no reaction changes, amounts
// (no division) and concentrations (divided by the compartment's size).
TEST_F(FillTest, ReactionRatesConvertAsTheirTrees) {
  // Reactant and product lists are left out when they are empty.
  auto reaction = [](const std::string& id, const std::string& reactants,
                     const std::string& products, const std::string& law) {
    return "<reaction id=\"" + id + "\" reversible=\"false\" fast=\"false\">" +
           (reactants.empty() ? "" : "<listOfReactants>" + reactants + "</listOfReactants>") +
           (products.empty() ? "" : "<listOfProducts>" + products + "</listOfProducts>") +
           "<kineticLaw>" + Math(law) + "</kineticLaw></reaction>";
  };
  // The stream writes whole stoichiometries without a fraction: 1 as "1" and 3 as "3".
  auto reference = [](const std::string& species, double stoichiometry) {
    std::ostringstream text;
    text << "<speciesReference species=\"" << species << "\" stoichiometry=\"" << stoichiometry
         << "\" constant=\"true\"/>";
    return text.str();
  };
  // amount sets hasOnlySubstanceUnits, so only B stays an amount, while A, C and D are
  // concentrations in cell of size 2.
  auto species = [](const std::string& id, bool amount) {
    return "<species id=\"" + id + "\" compartment=\"cell\" initialConcentration=\"1\" " +
           "hasOnlySubstanceUnits=\"" + (amount ? "true" : "false") +
           "\" boundaryCondition=\"false\" constant=\"false\"/>";
  };
  // A changes by -1 in R1, +1 in R2 and +1 in R3; B by +2, -1 and +1; C by +3 in R2 and -2 in R3;
  // no reaction changes D.
  const std::string text =
      L3("<listOfCompartments><compartment id=\"cell\" size=\"2\" constant=\"true\" "
         "spatialDimensions=\"3\"/></listOfCompartments><listOfSpecies>" +
         species("A", false) + species("B", true) + species("C", false) + species("D", false) +
         "</listOfSpecies><listOfParameters><parameter id=\"k\" value=\"0.5\" "
         "constant=\"true\"/></listOfParameters><listOfReactions>" +
         reaction("R1", reference("A", 1), reference("B", 2),
                  "<apply><times/><ci>k</ci><ci>A</ci></apply>") +
         reaction("R2", reference("B", 1), reference("A", 1) + reference("C", 3),
                  "<apply><times/><cn>1.5</cn><ci>B</ci></apply>") +
         reaction("R3", reference("C", 2), reference("A", 1) + reference("B", 1),
                  "<apply><divide/><ci>C</ci><cn type=\"integer\">4</cn></apply>") +
         "</listOfReactions>");
  std::string reason;
  std::unique_ptr<OdeModel> model = Build(text, &reason);
  ASSERT_NE(model, nullptr) << reason;
  ASSERT_TRUE(FetchASTs(*model, nil_, &asts_, values_, &message_)) << message_.GetError();
  ASSERT_EQ(model->GetNeq(), 4);
  for (int i = 0; i < model->GetNeq(); ++i) {
    std::unique_ptr<VariableIndex> index = model->GetOdeVariableIndex(i);
    const std::string name = model->GetName(*index);
    SCOPED_TRACE(name);
    // Every species' rate here comes from reactions, so each has a reaction rate, even D, which
    // has none.
    ASSERT_NE(model->GetReactionRate(*index), nullptr);
    // The tree is converted in a manager of its own, apart from manager_, whose set FetchASTs
    // filled.
    tvsim::DataValManager tree_manager;
    std::unique_ptr<tvsim::CalcObj> from_tree(
        AST::toCalcObj(model->GetOde(*index), tree_manager.GetDefaultSet(), &message_));
    ASSERT_NE(from_tree, nullptr);
    const auto entry = asts_.find(std::make_pair(nil_, "/sbml:" + name));
    ASSERT_TRUE(entry != asts_.end());
    std::ostringstream converted, expected;
    entry->second->calc_obj()->Print(converted);
    from_tree->Print(expected);
    // The two printed forms must match symbol for symbol.
    EXPECT_EQ(converted.str(), expected.str());
  }
  std::ostringstream rate_d;
  asts_.find(std::make_pair(nil_, std::string("/sbml:D")))->second->calc_obj()->Print(rate_d);
  // No reaction changes D, so its rate is 0, still divided by cell because D is a concentration.
  EXPECT_EQ(rate_d.str(), "(/ 0 /sbml:cell{-1})");
}

TEST_F(FillTest, EventWithoutTriggerGivesNoClause) {
  // Level 3 Version 2 lets an event go without a trigger.
  const std::string text =
      L3("<listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
         "</listOfParameters><listOfEvents><event useValuesFromTriggerTime=\"true\">"
         "<listOfEventAssignments><eventAssignment variable=\"x\">" +
             Math("<cn>2</cn>") +
             "</eventAssignment></listOfEventAssignments></event>"
             "</listOfEvents>",
         2);
  std::string reason;
  std::unique_ptr<OdeModel> model = Build(text, &reason);
  ASSERT_NE(model, nullptr) << reason;
  ASSERT_EQ(model->events().size(), 1u);
  // Without a trigger, the event keeps a null trigger.
  EXPECT_EQ(model->events()[0].trigger(), nullptr);
  ASSERT_TRUE(FetchEventClauses(*model, nil_, &clauses_, values_, &message_));
  // No clause at all, not even for the trigger's memory.
  EXPECT_TRUE(clauses_.empty());
}

TEST_F(FillTest, AConstructThatDoesNotConvertIsRefusedWithTheRuleThatHoldsIt) {
  // A piecewise rate: the model is refused before anything is filled.
  const std::string text =
      L3("<listOfParameters><parameter id=\"a\" value=\"1\" constant=\"false\"/>"
         "<parameter id=\"x\" value=\"1\" constant=\"false\"/></listOfParameters>"
         "<listOfRules><rateRule variable=\"a\">" +
         Math("<cn>1</cn>") + "</rateRule><rateRule variable=\"x\">" +
         Math("<piecewise><piece><cn>1</cn><apply><gt/><ci>x</ci><cn>0</cn></apply></piece>"
              "<otherwise><cn>0</cn></otherwise></piecewise>") +
         "</rateRule></listOfRules>");
  std::string reason;
  // Refused already by Build, so FetchASTs never sees the model.
  EXPECT_EQ(Build(text, &reason), nullptr);
  // The reason names the rule that holds the piecewise, the rate rule for x, not the rule for a
  // that comes first.
  EXPECT_EQ(reason, "the rate rule for 'x': not yet support PIECEWISE");
}

}  // namespace
}  // namespace sbml
