// The TVML reader's handlers of implementations, initial values, extra
// implementations, definitions, loops and case-sets: which statement ends up
// where, and the documents whose statements do not fit.

#include "parsers/tvml_handler.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/uuid/string_generator.hpp>

#include "parsers/tvml_handler_test_util.h"
#include "tvml/definition.h"
#include "tvml/implementation.h"
#include "tvml/initial_value.h"
#include "tvml/instance.h"
#include "tvml/module.h"
#include "tvml/physical_quantity.h"

namespace tvsim_test {
namespace {

std::string Ci(const std::string& name) { return "<ci>" + name + "</ci>"; }
// Uses std::to_string, so a negative n gives a leading minus; Cn(-1) becomes "<cn>-1</cn>",
// printed later as "(cn -1)".
std::string Cn(int n) { return "<cn>" + std::to_string(n) + "</cn>"; }
// Gives a bare apply with no math wrapper, so it can be joined with others; Condition adds the
// wrapper around whatever math it is given.
std::string Gt(const std::string& a, int b) { return "<apply><gt/>" + Ci(a) + Cn(b) + "</apply>"; }

// Joins the two parts in the order the caller passes them, so a test can put the definition before
// the condition; an empty condition gives a case with no condition.
std::string Case(const std::string& condition, const std::string& definition) {
  return "<case>" + condition + definition + "</case>";
}
// Puts the whole string in one math element, so two expressions joined here end up in one
// condition, as the "exactly one expression" failures need.
std::string Condition(const std::string& math) {
  return "<condition>" + Math(math) + "</condition>";
}
// An untyped definition, used as the body of a case or an iteration, or to hold an inner case-set.
std::string Nested(const std::string& content) {
  return "<definition>" + content + "</definition>";
}

// Quantity 1 of module 1 with the implementation's content, beside the
// quantities the equations name.
std::string Implementation(const std::string& content) {
  // The names the equations use, each on its own static-parameter quantity beside quantity 1.
  std::string named;
  // Pre-incremented in the loop, so a, b, x, y and z get ids 11 to 15 and never clash with id 1.
  int id = 10;
  for (const char* name : {"a", "b", "x", "y", "z"}) {
    named += Quantity(++id, "static-parameter", std::string("<name>") + name + "</name>");
  }
  // Quantity 1 comes before the named quantities, so its implementation is read before any of them
  // exists.
  return Module(
      1, Quantity(1, "variable-parameter", "<implementation>" + content + "</implementation>") +
             named);
}
// The definition's type is conditional, which the first test checks comes through as kConditional.
std::string Conditional(const std::string& cases) {
  return Implementation("<definition type=\"conditional\"><case-set>" + cases +
                        "</case-set></definition>");
}

// Adds lookups of what the read produced for quantity 1 of module 1, where Implementation puts its
// content.
class DefinitionTest : public TVMLReaderTest {
 protected:
  // Returns nullptr when module 1 was not created; the id is parsed back from the same ModuleId
  // text the document used.
  tvml::PhysicalQuantity* Quantity1() {
    tvml::Module* module = model().GetModule(boost::uuids::string_generator()(ModuleId(1)));
    return module == nullptr ? nullptr : module->GetPhysicalQuantity(1);
  }
  // Dereferences the quantity and its implementation directly, so tests call it only after Read
  // has returned true.
  std::string Statement() { return Printed(Quantity1()->implementation()->statement()); }
};

// Three cases: one in the usual order, one with its definition before its condition, and one with
// no condition.
TEST_F(DefinitionTest, CasesBecomeClausesInDocumentOrder) {
  // The second case names its definition before its condition.
  ASSERT_TRUE(Read(Conditional(Case(Condition(Gt("x", 0)), Nested(MathAssign("y", Cn(1)))) +
                               Case(Nested(MathAssign("y", Cn(2))), Condition(Gt("x", -1))) +
                               Case("", Nested(MathAssign("y", Cn(3)))))))
      << message_.GetError();
  // Each clause prints its condition first whatever the document order, and the case with no
  // condition prints as the else clause.
  EXPECT_EQ(Statement(),
            "(cond ((apply (gt) (ci x) (cn 0)) (apply (eq) (ci y) (cn 1))) "
            "((apply (gt) (ci x) (cn -1)) (apply (eq) (ci y) (cn 2))) "
            "(else (apply (eq) (ci y) (cn 3))))");
  // The conditional type is kept on the definition as well as shown by the cond statement.
  EXPECT_EQ(Quantity1()->implementation()->definition()->type(), tvml::Definition::kConditional);
}

// The inner case-set sits in the definition of the outer case whose condition is x > 0.
TEST_F(DefinitionTest, ANestedCaseSetKeepsTheOuterCondition) {
  const std::string inner = "<case-set>" +
                            Case(Condition(Gt("z", 1)), Nested(MathAssign("y", Cn(1)))) +
                            Case("", Nested(MathAssign("y", Cn(2)))) + "</case-set>";
  ASSERT_TRUE(Read(Conditional(Case(Condition(Gt("x", 0)), Nested(inner)) +
                               Case("", Nested(MathAssign("y", Cn(3)))))))
      << message_.GetError();
  // The inner cond is the body of the outer clause, so its branches apply only when x > 0.
  EXPECT_EQ(Statement(),
            "(cond ((apply (gt) (ci x) (cn 0)) (cond ((apply (gt) (ci z) (cn 1)) "
            "(apply (eq) (ci y) (cn 1))) (else (apply (eq) (ci y) (cn 2))))) "
            "(else (apply (eq) (ci y) (cn 3))))");
}

// A case-set with no case still reads, giving a cond with no clause.
TEST_F(DefinitionTest, AnEmptyCaseSetHasNoBranches) {
  ASSERT_TRUE(Read(Conditional(""))) << message_.GetError();
  EXPECT_EQ(Statement(), "(cond)");
}

// One math element holding two equations: only the second becomes the statement.
TEST_F(DefinitionTest, ADefinitionTakesTheLastOfSeveralOutermostElements) {
  ASSERT_TRUE(Read(Implementation("<definition type=\"ae\">" +
                                  Math("<apply><eq/>" + Ci("a") + Cn(1) + "</apply><apply><eq/>" +
                                       Ci("b") + Cn(2) + "</apply>") +
                                  "</definition>")))
      << message_.GetError();
  // The a = 1 equation is dropped without an error.
  EXPECT_EQ(Statement(), "(apply (eq) (ci b) (cn 2))");
}

// Two definitions directly in one implementation; the read succeeds.
TEST_F(DefinitionTest, ASecondTopLevelDefinitionReplacesTheFirst) {
  ASSERT_TRUE(Read(Implementation("<definition type=\"ae\">" + MathAssign("a", Cn(1)) +
                                  "</definition><definition type=\"ode\">" +
                                  MathAssign("a", Cn(2)) + "</definition>")))
      << message_.GetError();
  // Both the type and the statement come from the second definition.
  EXPECT_EQ(Quantity1()->implementation()->definition()->type(), tvml::Definition::kOde);
  EXPECT_EQ(Statement(), "(apply (eq) (ci a) (cn 2))");
}

// Target physical quantities may come before any module's quantity.
TEST_F(DefinitionTest, TargetQuantitiesNeedNoModuleQuantity) {
  // The only quantity in the document is a target quantity of module 1 inside an instance of
  // module 3; there is no module element at all.
  ASSERT_TRUE(Read("<instance-set><instance module-id=\"" + ModuleId(3) +
                   "\"><target-module-set><target-module module-id=\"" + ModuleId(1) +
                   "\"><target-physical-quantity-set><target-physical-quantity "
                   "physical-quantity-id=\"2\"><implementation><definition type=\"ae\">" +
                   MathAssign("q", Cn(4)) +
                   "</definition></implementation></target-physical-quantity>"
                   "</target-physical-quantity-set></target-module></target-module-set>"
                   "</instance></instance-set>"))
      << message_.GetError();
  // Only the last lookup is checked; the instance and target module are dereferenced as found.
  tvml::TargetPhysicalQuantity* target =
      model()
          .GetInstance(boost::uuids::string_generator()(ModuleId(3)))
          ->GetTargetModule(boost::uuids::string_generator()(ModuleId(1)))
          ->GetTargetPhysicalQuantity(2);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(Printed(target->implementation()->statement()), "(apply (eq) (ci q) (cn 4))");
}

// Each document must fail to read and report exactly the given text as its single error.
TEST_F(DefinitionTest, MisplacedOrMissingStatementsStopTheParse) {
  struct Example {
    std::string name;
    std::string body;
    std::string error;
  };
  const std::string ae = "<definition type=\"ae\">";
  const std::string iteration = "<definition type=\"loop\" sub-type=\"iteration\">";
  const std::string loop = "<definition type=\"loop\" sub-type=\"while\">";
  const std::string frame =
      "<frame-coordinate><origin>" + Math(Cn(0)) + "</origin></frame-coordinate>";
  // Some pairs differ only in order, so the error depends on which element ends first. With a
  // condition of two expressions and no definition, the condition's error is reported, not the
  // missing definition.
  const std::vector<Example> cases = {
      {"ae without math after a frame coordinate",
       Module(1, frame + Quantity(1, "state",
                                  "<implementation>" + ae + "</definition></implementation>")),
       "<definition> must contain <math> or <case-set>"},
      {"initial value without math",
       Module(1, Quantity(1, "state", "<initial-value>" + ae + "</definition></initial-value>")),
       "<definition> must contain <math> or <case-set>"},
      {"condition without math", Conditional(Case("<condition/>", Nested(MathAssign("y", Cn(1))))),
       "<condition> must contain <math>"},
      {"two conditions",
       Conditional(
           Case(Condition(Gt("x", 0)) + Condition(Gt("x", 1)), Nested(MathAssign("y", Cn(1))))),
       "<case> with more than one <condition>"},
      {"case without definition", Conditional(Case(Condition(Gt("x", 0)), "")),
       "<case> must contain a <definition> with <math> or <case-set>"},
      {"case without definition after a condition of two expressions",
       Conditional(Case(Condition(Gt("x", 0) + Gt("x", 1)), "")),
       "<condition> must contain exactly one expression"},
      {"case whose condition of two expressions follows its definition",
       Conditional(Case(Nested(MathAssign("y", Cn(1))), Condition(Gt("x", 0) + Gt("x", 1)))),
       "<condition> must contain exactly one expression"},
      {"left-over statement in a case", Conditional(Case("", Nested(Math(Cn(1) + Cn(2))))),
       "unexpected statement in <case-set>"},
      {"begin without math",
       Implementation(iteration + "<iteration substructure-id=\"1\"><begin/>" +
                      Nested(MathAssign("s", Cn(1))) + "</iteration></definition>"),
       "<begin> must contain <math>"},
      {"break condition without math",
       Implementation(loop + "<while substructure-id=\"1\"><break-condition/>" +
                      Nested(MathAssign("s", Cn(1))) + "</while></definition>"),
       "<break-condition> must contain <math>"},
      {"iteration without body",
       Implementation(iteration + "<iteration substructure-id=\"1\"><begin>" +
                      MathAssign("s", Cn(0)) + "</begin></iteration></definition>"),
       "<iteration> must contain a <definition> with <math>"},
      {"while without body", Implementation(loop + "<while substructure-id=\"1\"/></definition>"),
       "<while> must contain a <definition> with <math>"},
      {"iteration in an ode", Implementation("<definition type=\"ode\"><iteration/></definition>"),
       "<iteration> inside a <definition> that is no iteration loop"},
      {"while in an iteration loop", Implementation(iteration + "<while/></definition>"),
       "<while> inside a <definition> that is no while loop"},
      {"iteration in an iteration",
       Implementation(iteration + "<iteration substructure-id=\"1\"><definition>"
                                  "<iteration substructure-id=\"2\"/></definition></iteration>"
                                  "</definition>"),
       "<iteration> inside the body of an <iteration>"},
      {"iteration without substructure-id", Implementation(iteration + "<iteration/></definition>"),
       "missing substructure-id of <iteration>"},
      {"aggregate of type list",
       Implementation(iteration + "<iteration substructure-id=\"1\"><aggregate type=\"list\"/>"
                                  "</iteration></definition>"),
       "<aggregate> except of type \"port\" is not yet implemented: list"},
      {"reference in an ode",
       Implementation("<definition type=\"ode\"><reference port-id=\"1\"/></definition>"),
       "could not resolve definition of <reference>"},
      {"reference without port-id",
       Implementation("<definition type=\"assign\"><reference/></definition>"),
       "missing port-id of <reference>"},
      {"definition without type", Implementation("<definition/>"), "missing type of <definition>"},
      {"definition of an unknown type", Implementation("<definition type=\"graph2\"/>"),
       "unknown type of <definition>: graph2"},
      {"extra implementation of an unknown type",
       Implementation("<extra-implementation type=\"later\"/>"),
       "could not create extra-implementation of type \"later\" and order \"\""},
      {"extra implementation without a quantity",
       "<instance-set><instance module-id=\"" + ModuleId(3) +
           "\"><target-module-set><target-module module-id=\"" + ModuleId(1) +
           "\"><target-physical-quantity-set><target-physical-quantity "
           "physical-quantity-id=\"2\"><implementation><extra-implementation "
           "type=\"additional\"/></implementation></target-physical-quantity>"
           "</target-physical-quantity-set></target-module></target-module-set>"
           "</instance></instance-set>",
       "<extra-implementation> without a <physical-quantity> to hold it"},
  };
  // Resets the messages so each case counts only its own errors.
  for (const Example& c : cases) {
    message_ = base::Message();
    EXPECT_FALSE(Read(c.body)) << c.name;
    EXPECT_EQ(ReportedText(), c.error) << c.name;
    // A single error shows the parse stopped at the first statement that does not fit.
    EXPECT_EQ(message_.GetNumOfErrors(), 1) << c.name;
  }
}

// An element written directly inside one of its own kind is unknown there:
// its start warns and its end fails.
TEST_F(DefinitionTest, AnElementInsideItsOwnKindFailsAtItsEnd) {
  // The warning comes from the start tag and the error from its end, so one case gives both.
  struct Example {
    std::string body;
    std::string warning;
    std::string error;
  };
  // In the definition case, the inner math is reported as not fitting, not the nesting itself.
  const std::vector<Example> cases = {
      {Module(1, Quantity(1, "state",
                          "<initial-value><initial-value></initial-value></initial-value>")),
       "Warning: Unknown start tag <initial-value> while in parsing state PARSING_INIT_VALUE.\n",
       " <initial-value> includes <initial-value>"},
      {Implementation("<implementation></implementation>"),
       "Warning: Unknown start tag <implementation> while in parsing state "
       "PARSING_IMPLEMENTATION.\n",
       "<implementation> includes <implementation>"},
      {Implementation("<definition type=\"ae\"><definition>" + MathAssign("a", Cn(1)) +
                      "</definition></definition>"),
       "Warning: Unknown start tag <definition> while in parsing state PARSING_DEFINITION.\n",
       "Parsed MathML object but don't know what to do with it in state PARSING_DEFINITION."},
  };
  // As in the table above, each case starts from fresh messages.
  for (const Example& c : cases) {
    message_ = base::Message();
    EXPECT_FALSE(Read(c.body)) << c.body;
    EXPECT_EQ(cerr_, path_ + ":2: " + c.warning);
    EXPECT_EQ(ReportedText(), c.error);
  }
}

}  // namespace
}  // namespace tvsim_test
