/*
 * Checks how Definition::Create maps the type, sub-type and format texts of a <definition> to a
 * concrete subclass and enum values, and which texts it refuses with exactly one recorded error.
 * Further tests show that the setters of assign and loop definitions keep only the newest part
 * they are given. They also cover the Create functions of Reference and Bridge, which read their
 * texts strictly. KindOf tells the concrete subclasses apart with dynamic_cast, so each case
 * checks which class was built as well as the fields it reports.
 */
#include "tvml/definition.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/message.h"
#include "mathml/decimal_comma_locale.h"
#include "mathml/element.h"
#include "mathml/statement.h"

namespace tvml {
namespace {

// Returns a new statement holding a single <ci> token. Every caller hands it straight to a setter
// and never deletes it.
mathml::Statement* CiStatement(const std::string& name) {
  return new mathml::ElementStatement(new mathml::TokenElement(mathml::Element::kCi, name));
}

enum class Kind { kMathML, kAssign, kConditional, kIterationLoop, kWhileLoop, kReduction };

// The casts are tried in this order, and anything not matched earlier counts as a reduction. A
// Definition subclass outside this list would therefore show up as kReduction.
Kind KindOf(const Definition& definition) {
  if (dynamic_cast<const MathMLDefinition*>(&definition)) return Kind::kMathML;
  if (dynamic_cast<const AssignDefinition*>(&definition)) return Kind::kAssign;
  if (dynamic_cast<const ConditionalDefinition*>(&definition)) return Kind::kConditional;
  if (dynamic_cast<const IterationLoopDefinition*>(&definition)) return Kind::kIterationLoop;
  if (dynamic_cast<const WhileLoopDefinition*>(&definition)) return Kind::kWhileLoop;
  return Kind::kReduction;
}

TEST(DefinitionCreateTest, MadeFromTheirTexts) {
  struct Case {
    std::string type;
    const char* sub_type;
    const char* format;
    Kind kind;
    Definition::Type expected_type;
    Definition::SubType expected_sub_type;
    Definition::Format expected_format;
    bool contains_mathml;
  };
  // The type text is case sensitive, and sub-type and format are kept only where the type uses
  // them. A MathML kind drops its sub-type and reports kMathML even for "reference". For assign,
  // an unknown sub-type such as "Port" becomes kNoSubType and "xml" becomes kNoFormat. Loops and
  // reductions always report kNoFormat, while a reduction keeps "while" as its sub-type. Only the
  // MathML kinds and conditional report ContainsMathML.
  const std::vector<Case> cases = {
      {"ode", nullptr, nullptr, Kind::kMathML, Definition::kOde, Definition::kNoSubType,
       Definition::kMathML, true},
      {"ode", "port", "reference", Kind::kMathML, Definition::kOde, Definition::kNoSubType,
       Definition::kMathML, true},
      {"pde", nullptr, "mathml", Kind::kMathML, Definition::kPde, Definition::kNoSubType,
       Definition::kMathML, true},
      {"dde", nullptr, nullptr, Kind::kMathML, Definition::kDde, Definition::kNoSubType,
       Definition::kMathML, true},
      {"sde", nullptr, nullptr, Kind::kMathML, Definition::kSde, Definition::kNoSubType,
       Definition::kMathML, true},
      {"de", nullptr, nullptr, Kind::kMathML, Definition::kDe, Definition::kNoSubType,
       Definition::kMathML, true},
      {"ae", nullptr, nullptr, Kind::kMathML, Definition::kAe, Definition::kNoSubType,
       Definition::kMathML, true},
      {"assign", "port", "reference", Kind::kAssign, Definition::kAssign, Definition::kPort,
       Definition::kReference, false},
      {"assign", "sum", "mathml", Kind::kAssign, Definition::kAssign, Definition::kSum,
       Definition::kMathML, false},
      {"assign", "bridge", nullptr, Kind::kAssign, Definition::kAssign, Definition::kBridge,
       Definition::kNoFormat, false},
      {"assign", "Port", "xml", Kind::kAssign, Definition::kAssign, Definition::kNoSubType,
       Definition::kNoFormat, false},
      {"conditional", "port", "mathml", Kind::kConditional, Definition::kConditional,
       Definition::kNoSubType, Definition::kNoFormat, true},
      {"loop", "iteration", "mathml", Kind::kIterationLoop, Definition::kLoop,
       Definition::kIteration, Definition::kNoFormat, false},
      {"loop", "while", nullptr, Kind::kWhileLoop, Definition::kLoop, Definition::kWhile,
       Definition::kNoFormat, false},
      {"reduction", "mean", "mathml", Kind::kReduction, Definition::kReduction, Definition::kMean,
       Definition::kNoFormat, false},
      {"reduction", nullptr, nullptr, Kind::kReduction, Definition::kReduction,
       Definition::kNoSubType, Definition::kNoFormat, false},
      {"reduction", "while", nullptr, Kind::kReduction, Definition::kReduction, Definition::kWhile,
       Definition::kNoFormat, false},
  };
  for (const Case& c : cases) {
    // Null sub-type and format are passed to Create unchanged, so Create must accept null; the
    // trace shows them as (none) so failing cases can be told apart.
    SCOPED_TRACE(c.type + " " + (c.sub_type ? c.sub_type : "(none)") + " " +
                 (c.format ? c.format : "(none)"));
    base::Message message;
    std::unique_ptr<Definition> definition(
        Definition::Create(c.type, c.sub_type, c.format, &message));
    ASSERT_NE(nullptr, definition);
    EXPECT_EQ(0, message.GetNumOfErrors());
    EXPECT_EQ(c.kind, KindOf(*definition));
    EXPECT_EQ(c.expected_type, definition->type());
    EXPECT_EQ(c.expected_sub_type, definition->sub_type());
    EXPECT_EQ(c.expected_format, definition->format());
    EXPECT_EQ(c.contains_mathml, definition->ContainsMathML());
  }
}

TEST(DefinitionCreateTest, RefusedTextsRecordOneError) {
  struct Case {
    std::string type;
    const char* sub_type;
    std::string error;
  };
  // The refusals cover an upper-case type, an empty type, types that are named but not built, and
  // loop sub-types other than iteration and while. A missing loop sub-type is reported with
  // nothing after the colon.
  const std::vector<Case> cases = {
      {"ODE", nullptr, "unknown type of <definition>: ODE"},
      {"", "port", "unknown type of <definition>: "},
      {"func-expression", nullptr,
       "<definition> of type \"func-expression\" is not implemented yet"},
      {"graph", nullptr, "<definition> of type \"graph\" is not implemented yet"},
      {"loop", "for", "unknown sub-type of <definition> of type \"loop\": for"},
      {"loop", "sum", "unknown sub-type of <definition> of type \"loop\": sum"},
      {"loop", nullptr, "unknown sub-type of <definition> of type \"loop\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    base::Message message;
    // The format is "mathml" in every case, so each refusal comes from the type or sub-type alone.
    // Create returns null on refusal, and the message holds exactly one error text.
    EXPECT_EQ(nullptr, Definition::Create(c.type, c.sub_type, "mathml", &message));
    EXPECT_EQ(1, message.GetNumOfErrors());
    EXPECT_EQ(c.error, message.GetError());
  }
}

TEST(DefinitionTest, OwnedPartsAreReplacedAndFreed) {
  // A second set_reference replaces the first, so only port 2 is kept. The test never deletes the
  // replaced Reference objects.
  AssignDefinition assign(Definition::kPort, Definition::kReference);
  EXPECT_EQ(nullptr, assign.reference());
  assign.set_reference(new Reference(1));
  assign.set_reference(new Reference(2));
  EXPECT_EQ(2, assign.reference()->port_id());

  IterationLoopDefinition iteration_loop;
  EXPECT_EQ(nullptr, iteration_loop.iteration());
  // A new Iteration starts with no aggregate, begin, statement or iterator. Its constructor
  // argument comes back as substructure_id, which is 3 here.
  auto* iteration = new Iteration(3);
  EXPECT_EQ(nullptr, iteration->aggregate());
  EXPECT_EQ(nullptr, iteration->begin());
  EXPECT_EQ(nullptr, iteration->statement());
  EXPECT_EQ("", iteration->iterator());
  iteration->set_iterator("i");
  iteration->set_aggregate(new PortAggregate(0));
  iteration->set_aggregate(new PortAggregate(0));
  iteration->set_begin(CiStatement("a"));
  iteration->set_begin(CiStatement("b"));
  iteration->set_statement(CiStatement("body"));
  // The first Iteration is replaced by the filled one, and substructure id 3 rather than 1 shows
  // which was kept.
  iteration_loop.set_iteration(new Iteration(1));
  iteration_loop.set_iteration(iteration);
  EXPECT_EQ(3, iteration_loop.iteration()->substructure_id());
  EXPECT_EQ("i", iteration->iterator());
  EXPECT_EQ(Aggregate::kPort, iteration->aggregate()->type());

  WhileLoopDefinition while_loop;
  // While follows the same pattern: it starts empty, each setter is called twice, and id 4 rather
  // than 1 shows the later loop replaced the first.
  auto* loop = new While(4);
  EXPECT_EQ(nullptr, loop->begin());
  EXPECT_EQ(nullptr, loop->break_condition());
  loop->set_begin(CiStatement("a"));
  loop->set_begin(CiStatement("b"));
  loop->set_break_condition(CiStatement("c"));
  loop->set_break_condition(CiStatement("d"));
  loop->set_statement(CiStatement("body"));
  while_loop.set_while(new While(1));
  while_loop.set_while(loop);
  EXPECT_EQ(4, while_loop.while_loop()->substructure_id());
}

// The whole text must read as an int. Leading whitespace and a sign are accepted, and so is
// trailing whitespace. Any other trailing character, an empty text, a non-number or a value
// outside int gives port id 0 instead of a null Reference.
TEST(ReferenceTest, CreateReadsTheWholeTextAsAnInt) {
  struct Case {
    std::string text;
    int port_id;
  };
  const std::vector<Case> cases = {
      {"7", 7},
      // Text after the number makes no number.
      {"12abc", 0},
      {"1x", 0},
      {"   3", 3},
      {"\t+5 ", 5},
      {"-2", -2},
      // Texts that name no port give 0.
      {"abc", 0},
      {"", 0},
      {"99999999999", 0},
      {"-99999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    std::unique_ptr<Reference> reference(Reference::Create(c.text));
    ASSERT_NE(nullptr, reference);
    EXPECT_EQ(c.port_id, reference->port_id());
  }
}

// A host locale with digit grouping must not turn "1.234" into port 1234.
TEST(ReferenceTest, CreateIgnoresTheProcessLocale) {
  // While it lives, this object switches the process to a decimal-comma locale, and the test is
  // skipped if none is installed. "1.234" must still be refused as a whole and give 0, while
  // "1234" reads normally.
  tvsim_test::DecimalCommaLocale locale;
  if (!locale.ok()) GTEST_SKIP() << "no decimal-comma locale available";
  std::unique_ptr<Reference> reference(Reference::Create("1.234"));
  EXPECT_EQ(0, reference->port_id());
  reference.reset(Reference::Create("1234"));
  EXPECT_EQ(1234, reference->port_id());
}

// Type and direction must match exact lower-case texts. A differently cased or empty text gives
// null. The sub-type text is kept as given, even when empty, and a new bridge has no connectors.
TEST(BridgeTest, CreateAcceptsExactTexts) {
  std::unique_ptr<Bridge> set(Bridge::Create("sbml", "species", "set"));
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(Bridge::kSbml, set->type());
  EXPECT_EQ(Bridge::kSet, set->direction());
  EXPECT_EQ("species", set->sub_type());
  EXPECT_TRUE(set->connectors().empty());

  std::unique_ptr<Bridge> get(Bridge::Create("sbml", "", "get"));
  ASSERT_NE(nullptr, get);
  EXPECT_EQ(Bridge::kGet, get->direction());
  EXPECT_EQ("", get->sub_type());

  EXPECT_EQ(nullptr, Bridge::Create("sbml", "species", "Get"));
  EXPECT_EQ(nullptr, Bridge::Create("sbml", "species", ""));
  EXPECT_EQ(nullptr, Bridge::Create("SBML", "species", "get"));
  EXPECT_EQ(nullptr, Bridge::Create("", "species", "set"));
}

TEST(BridgeTest, GetValueNamesTheFirstConnectorOfTheSubType) {
  // GetValue returns the name of the first connector, in insertion order, whose type equals the
  // bridge's sub-type. When no connector matches it returns an empty string, so a "parameter"
  // connector alone gives "". connectors() returns a list the test can modify directly.
  Bridge bridge(Bridge::kSbml, "species", Bridge::kGet);
  EXPECT_EQ("", bridge.GetValue());
  auto add = [&bridge](const std::string& type, const std::string& name) {
    auto* connector = new Connector(type);
    EXPECT_EQ("", connector->name());
    connector->set_name(name);
    bridge.connectors().push_back(connector);
  };
  add("parameter", "k1");
  EXPECT_EQ("", bridge.GetValue());
  add("species", "S1");
  add("species", "S2");
  EXPECT_EQ("S1", bridge.GetValue());
}

// Each constructor argument comes back unchanged through its accessor, including 0 as a port
// aggregate number.
TEST(RecordTest, ConditionCaseAndCaseSetKeepTheirFirstField) {
  EXPECT_EQ(Condition::kMathML, Condition(Condition::kMathML).format());
  EXPECT_EQ(5, Case(5).id());
  EXPECT_EQ(6, CaseSet(6).id());
  EXPECT_EQ(0, PortAggregate(0).number());
}

}  // namespace
}  // namespace tvml
