// The TVML reader's element table and its handlers of modules, units, time
// discretizations, ports, physical quantities, edges, templates, instances,
// bridges and connectors.

#include "parsers/tvml_handler.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/uuid/string_generator.hpp>

#include "parsers/tvml_handler_test_util.h"
#include "tvml/capsulation.h"
#include "tvml/definition.h"
#include "tvml/edge.h"
#include "tvml/implementation.h"
#include "tvml/initial_value.h"
#include "tvml/instance.h"
#include "tvml/module.h"
#include "tvml/numerical_configuration.h"
#include "tvml/physical_quantity.h"
#include "tvml/port.h"
#include "tvml/time_discretization.h"
#include "tvml/unit.h"

namespace tvsim_test {
namespace {

// Fixed UUID texts, parsed by Uuid() in the checks. They are used where an element needs an id
// that is not a module id.
const char kTemplateId[] = "aaaaaaaa-0000-0000-0000-000000000001";
const char kEdgeId[] = "eeeeeeee-0000-0000-0000-000000000001";

// Every element of the TVML vocabulary that the reader knows, at least once.
std::string FullVocabulary() {
  // Covers the header, units, a capsule module, a functional-unit module with every kind of
  // definition, an edge, a template and an instance. Several tests below locate pieces of this
  // text by their exact spelling, so changing a fragment here can break those searches.
  return "<header><model-name>m</model-name><author-set><author><person-name><first-name>A"
         "</first-name></person-name></author></author-set>"
         "<numerical-configuration><algorithm/><integration/><random-generator/>"
         "<simulation-time-span/><time-discretization unit-id=\"3\"><step>0.01</step>"
         "<step-min>0.001</step-min><step-max>0.1</step-max></time-discretization>"
         "</numerical-configuration></header>"
         "<unit-set><unit unit-id=\"9\"><name>ms</name><element unit-id=\"3\" prefix=\"milli\" "
         "exponent=\"1\" multiplier=\"2\" offset=\"0\"/></unit></unit-set>"
         "<module-set>"
         "<module module-id=\"" +
         ModuleId(1) +
         "\" type=\"capsule\"><name>cap</name><template state=\"false\"/>"
         "<time-discretization unit-id=\"9\"><step>1</step></time-discretization>"
         "<annotation><any><deep a=\"1\">text</deep></any></annotation><description/></module>"
         "<module module-id=\"" +
         ModuleId(2) +
         "\" type=\"functional-unit\"><name>Cell</name>"
         "<capsulation><capsulated-by module-id=\"" +
         ModuleId(1) +
         "\"/></capsulation>"
         "<frame-coordinate><origin>" +
         Math("<cn>0</cn>") + "</origin><rotation><first/>" + Math("<cn>1</cn>") +
         "</rotation></frame-coordinate>"
         "<port-set><port port-id=\"1\" direction=\"out\" ref-physical-quantity-id=\"1\">"
         "<name>x out</name></port><port port-id=\"2\" direction=\"in\" multiple=\"true\">"
         "<name>u in</name></port></port-set>"
         "<physical-quantity-set>"
         "<physical-quantity physical-quantity-id=\"1\" type=\"state\"><name>x</name>"
         "<value-type-set><value-type unit-id=\"9\"/></value-type-set>"
         "<dimension type=\"vector\"><row>3</row><col>1</col></dimension>"
         "<implementation><definition type=\"ode\" format=\"mathml\">" +
         MathAssign("x", "<apply><minus/><ci>x</ci></apply>") +
         "</definition><extra-implementation type=\"additional\" order=\"after\">"
         "<definition type=\"ae\">" +
         MathAssign("x", "<cn>2</cn>") +
         "</definition></extra-implementation></implementation>"
         "<initial-value><definition type=\"ae\">" +
         MathAssign("x", "<cn>1</cn>") +
         "</definition></initial-value><max-delay>0.5</max-delay></physical-quantity>"
         "<physical-quantity physical-quantity-id=\"2\" type=\"variable-parameter\"><name>u</name>"
         "<implementation><definition type=\"assign\" sub-type=\"port\" format=\"reference\">"
         "<reference port-id=\"2\"/></definition></implementation></physical-quantity>"
         "<physical-quantity physical-quantity-id=\"3\" type=\"variable-parameter\"><name>c</name>"
         "<implementation><definition type=\"conditional\"><case-set><case><condition>" +
         Math("<apply><gt/><ci>x</ci><cn>0</cn></apply>") + "</condition><definition>" +
         MathAssign("c", "<cn>1</cn>") + "</definition></case><case><definition>" +
         MathAssign("c", "<cn>2</cn>") +
         "</definition></case></case-set></definition></implementation></physical-quantity>"
         "<physical-quantity physical-quantity-id=\"4\" type=\"variable-parameter\"><name>s</name>"
         "<implementation><definition type=\"loop\" sub-type=\"iteration\">"
         "<iteration substructure-id=\"3\"><iterator>i</iterator><aggregate type=\"port\"/>"
         "<begin>" +
         MathAssign("s", "<cn>0</cn>") + "</begin><definition>" + MathAssign("s", "<ci>i</ci>") +
         "</definition></iteration></definition></implementation></physical-quantity>"
         "<physical-quantity physical-quantity-id=\"5\" type=\"variable-parameter\"><name>w</name>"
         "<implementation><definition type=\"loop\" sub-type=\"while\">"
         "<while substructure-id=\"4\"><begin>" +
         MathAssign("w", "<cn>0</cn>") + "</begin><break-condition>" +
         Math("<apply><gt/><ci>w</ci><cn>3</cn></apply>") + "</break-condition><definition>" +
         MathAssign("w", "<cn>1</cn>") +
         "</definition></while></definition></implementation></physical-quantity>"
         "<physical-quantity physical-quantity-id=\"6\" type=\"variable-parameter\"><name>b</name>"
         "<implementation><definition type=\"assign\" sub-type=\"bridge\"/>"
         "<bridge type=\"sbml\" sub-type=\"k\" direction=\"set\">"
         "<connector type=\"m\">b</connector><connector type=\"k\">a</connector></bridge>"
         "</implementation></physical-quantity>"
         "</physical-quantity-set></module></module-set>"
         "<edge-set><edge edge-id=\"" +
         std::string(kEdgeId) +
         "\" type=\"forwarding\" multiple=\"true\"><description/><tail module-id=\"" + ModuleId(2) +
         "\" port-id=\"1\"/><head module-id=\"" + ModuleId(2) +
         "\" port-id=\"2\"/><annotation><x/></annotation></edge></edge-set>"
         "<template-set><template template-id=\"" +
         kTemplateId + "\" ref-module-id=\"" + ModuleId(2) +
         "\"/></template-set>"
         "<instance-set><instance module-id=\"" +
         ModuleId(4) + "\" label=\"copy\"><instance-of template-id=\"" + kTemplateId +
         "\"/><target-module-set><target-module module-id=\"" + ModuleId(2) +
         "\"><target-physical-quantity-set><target-physical-quantity "
         "physical-quantity-id=\"1\"><implementation><definition type=\"ae\">" +
         MathAssign("x", "<cn>5</cn>") +
         "</definition></implementation><initial-value><definition type=\"ae\">" +
         MathAssign("x", "<cn>6</cn>") +
         "</definition></initial-value></target-physical-quantity>"
         "</target-physical-quantity-set></target-module></target-module-set></instance>"
         "</instance-set><timeseries-set></timeseries-set>";
}

TEST_F(TVMLReaderTest, FullVocabularyReadsWithoutAWarning) {
  // The model must read with no errors and with nothing written to cerr_, so every tag in the
  // vocabulary is known to the reader.
  ASSERT_TRUE(Read(FullVocabulary())) << message_.GetError();
  EXPECT_EQ(cerr_, "");
  EXPECT_EQ(message_.GetNumOfErrors(), 0);

  tvml::NumericalConfiguration* configuration = model().numerical_configuration();
  ASSERT_NE(configuration, nullptr);
  ASSERT_NE(configuration->time_discretization(), nullptr);
  EXPECT_EQ(configuration->time_discretization()->unit_id(), 3);
  // The step 0.01 is stored as the exact fraction 1/100, not as a double.
  EXPECT_EQ(configuration->time_discretization()->step(), base::TimeStep(1, 100));

  tvml::Unit* unit = model().GetUnit(9);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->name(), "ms");
  ASSERT_EQ(unit->elements().size(), 1u);
  EXPECT_EQ(unit->elements()[0].unit_id(), 3);
  EXPECT_EQ(unit->elements()[0].prefix(), "milli");
  // The multiplier is kept as the text "2", not converted to a number.
  EXPECT_EQ(unit->elements()[0].multiplier(), "2");

  tvml::Module* capsule = model().GetModule(Uuid(1));
  ASSERT_NE(capsule, nullptr);
  EXPECT_TRUE(capsule->IsCapsule());
  // The capsule's <template state="false"> leaves the module as a non-template.
  EXPECT_FALSE(capsule->is_template());
  ASSERT_NE(capsule->time_discretization(), nullptr);
  EXPECT_EQ(capsule->time_discretization()->unit_id(), 9);
  // The capsule's step of 1 compares equal to TimeStep(1).
  EXPECT_EQ(capsule->time_discretization()->step(), base::TimeStep(1));

  tvml::Module* cell = model().GetModule(Uuid(2));
  ASSERT_NE(cell, nullptr);
  EXPECT_TRUE(cell->IsFunctionalUnit());
  EXPECT_EQ(cell->name(), "Cell");
  ASSERT_NE(cell->capsulation(), nullptr);
  // The cell's <capsulation> holds only <capsulated-by> and no state attribute, yet state() is
  // expected to be true.
  EXPECT_TRUE(cell->capsulation()->state());
  EXPECT_EQ(cell->capsulation()->capsulated_by()->module_id(), Uuid(1));
  // The cell writes no discretization of its own and gets none from the capsule that encloses it.
  EXPECT_EQ(cell->time_discretization(), nullptr);

  ASSERT_EQ(cell->ports().size(), 2u);
  EXPECT_EQ(cell->GetPort(1)->direction(), tvml::Port::kOut);
  EXPECT_EQ(cell->GetPort(1)->ref_physical_quantity_id(), 1);
  EXPECT_EQ(cell->GetPort(2)->direction(), tvml::Port::kIn);
  // Port 2 is written without ref-physical-quantity-id, so it reads as 0.
  EXPECT_EQ(cell->GetPort(2)->ref_physical_quantity_id(), 0);

  // Six quantities are read: x, u, c, s, w and b, keyed by their ids 1 to 6.
  ASSERT_EQ(cell->physical_quantities().size(), 6u);
  tvml::PhysicalQuantity* x = cell->GetPhysicalQuantity(1);
  EXPECT_EQ(x->name(), "x");
  EXPECT_EQ(x->type(), tvml::PhysicalQuantity::kState);
  ASSERT_NE(x->dimension(), nullptr);
  EXPECT_EQ(x->dimension()->type(), tvml::Dimension::kVector);
  EXPECT_EQ(x->dimension()->row(), 3);
  EXPECT_EQ(x->dimension()->col(), 1);
  EXPECT_DOUBLE_EQ(x->max_delay(), 0.5);
  ASSERT_NE(x->implementation(), nullptr);
  EXPECT_EQ(x->implementation()->definition()->type(), tvml::Definition::kOde);
  // Printed renders an AST as an s-expression, and MathAssign writes an (eq) whose left side is
  // the quantity's name.
  EXPECT_EQ(Printed(x->implementation()->statement()),
            "(apply (eq) (ci x) (apply (minus) (ci x)))");
  ASSERT_NE(x->extra_implementation(), nullptr);
  EXPECT_EQ(x->extra_implementation()->type(), tvml::ExtraImplementation::kAdditional);
  EXPECT_EQ(x->extra_implementation()->order(), tvml::ExtraImplementation::kAfter);
  EXPECT_EQ(Printed(x->extra_implementation()->statement()), "(apply (eq) (ci x) (cn 2))");
  EXPECT_EQ(Printed(x->initial_value()->statement()), "(apply (eq) (ci x) (cn 1))");

  int port_id = 0;
  tvml::PhysicalQuantity* u = cell->GetPhysicalQuantity(2);
  // ReferPort writes the referenced port id into its argument and returns true for a port
  // reference. Such a definition has no MathML, so its statement is null.
  ASSERT_TRUE(u->ReferPort(port_id));
  EXPECT_EQ(port_id, 2);
  EXPECT_EQ(u->implementation()->statement(), nullptr);

  // The first case has a condition and prints as a clause. The second has none and prints as (else
  // ...).
  EXPECT_EQ(Printed(cell->GetPhysicalQuantity(3)->implementation()->statement()),
            "(cond ((apply (gt) (ci x) (cn 0)) (apply (eq) (ci c) (cn 1))) "
            "(else (apply (eq) (ci c) (cn 2))))");

  // The concrete definition class depends on sub-type; the dynamic_cast checks that
  // sub-type="iteration" produced an iteration loop.
  auto* loop = dynamic_cast<tvml::IterationLoopDefinition*>(
      cell->GetPhysicalQuantity(4)->implementation()->definition());
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(loop->iteration(), nullptr);
  EXPECT_EQ(loop->iteration()->substructure_id(), 3);
  EXPECT_EQ(loop->iteration()->iterator(), "i");
  ASSERT_NE(loop->iteration()->aggregate(), nullptr);
  EXPECT_EQ(loop->iteration()->aggregate()->type(), tvml::Aggregate::kPort);
  EXPECT_EQ(Printed(loop->iteration()->begin()), "(apply (eq) (ci s) (cn 0))");
  EXPECT_EQ(Printed(loop->iteration()->statement()), "(apply (eq) (ci s) (ci i))");
  // A loop keeps its equations in its own iteration or while object, so the implementation itself
  // has no statement.
  EXPECT_EQ(cell->GetPhysicalQuantity(4)->implementation()->statement(), nullptr);

  auto* while_loop = dynamic_cast<tvml::WhileLoopDefinition*>(
      cell->GetPhysicalQuantity(5)->implementation()->definition());
  ASSERT_NE(while_loop, nullptr);
  ASSERT_NE(while_loop->while_loop(), nullptr);
  EXPECT_EQ(while_loop->while_loop()->substructure_id(), 4);
  EXPECT_EQ(Printed(while_loop->while_loop()->begin()), "(apply (eq) (ci w) (cn 0))");
  EXPECT_EQ(Printed(while_loop->while_loop()->break_condition()), "(apply (gt) (ci w) (cn 3))");
  EXPECT_EQ(Printed(while_loop->while_loop()->statement()), "(apply (eq) (ci w) (cn 1))");

  tvml::Bridge* bridge = cell->GetPhysicalQuantity(6)->implementation()->bridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->direction(), tvml::Bridge::kSet);
  EXPECT_EQ(bridge->connectors().size(), 2u);
  // The bridge holds an m connector with text "b" and a k connector with text "a"; GetValue is
  // expected to return "a", the k connector's text.
  EXPECT_EQ(bridge->GetValue(), "a");

  tvml::Edge* edge = model().GetEdge(Uuid(kEdgeId));
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(edge->type(), tvml::Edge::kForwarding);
  ASSERT_NE(edge->tail(), nullptr);
  ASSERT_NE(edge->head(), nullptr);
  EXPECT_EQ(edge->tail()->module_id(), Uuid(2));
  EXPECT_EQ(edge->tail()->port_id(), 1);
  EXPECT_EQ(edge->head()->port_id(), 2);

  // GetTemplate resolves to the module named by ref-module-id, which is the cell itself.
  EXPECT_EQ(model().GetTemplate(Uuid(kTemplateId)), cell);
  tvml::Instance* instance = model().GetInstance(Uuid(4));
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->label(), "copy");
  EXPECT_EQ(instance->template_id(), Uuid(kTemplateId));
  tvml::TargetModule* target = instance->GetTargetModule(Uuid(2));
  ASSERT_NE(target, nullptr);
  tvml::TargetPhysicalQuantity* override_x = target->GetTargetPhysicalQuantity(1);
  ASSERT_NE(override_x, nullptr);
  EXPECT_EQ(Printed(override_x->implementation()->statement()), "(apply (eq) (ci x) (cn 5))");
  EXPECT_EQ(Printed(override_x->initial_value()->statement()), "(apply (eq) (ci x) (cn 6))");

  // Validation runs after reading and must also pass on the full vocabulary.
  EXPECT_TRUE(model().IsValid(&message_)) << message_.GetError();
}

// Whatever prefix of a document the reader sees, it fails with an error and
// frees what it built.
TEST_F(TVMLReaderTest, TruncatedDocumentsFailCleanly) {
  // The loop cuts prefixes at every 23rd character. It stops while at least 20 characters of the
  // full text remain, so no prefix is the whole document. For a 2000-character text, lengths run
  // 0, 23, … up to 1955.
  const std::string text = Document(FullVocabulary());
  for (size_t length = 0; length + 20 < text.size(); length += 23) {
    message_ = base::Message();
    // ReadText takes the raw text as it is, so the cut prefix is parsed without being wrapped in a
    // root element.
    EXPECT_FALSE(ReadText(text.substr(0, length))) << length;
    EXPECT_NE(message_.GetError(), "") << length;
  }
}

TEST_F(TVMLReaderTest, AnEmptyRootGivesAnEmptyModel) {
  // An empty body leaves the model with no modules and no numerical configuration, and is not an
  // error.
  ASSERT_TRUE(Read("")) << message_.GetError();
  EXPECT_EQ(cerr_, "");
  EXPECT_TRUE(model().modules().empty());
  EXPECT_EQ(model().numerical_configuration(), nullptr);
}

// Tags outside the table warn and are skipped; their children are still
// read in the same state.
TEST_F(TVMLReaderTest, UnknownTagsWarnAndAreSkipped) {
  ASSERT_TRUE(
      Read("<header><unit-set><unit unit-id=\"9\"/></unit-set></header>"
           "<module-set><module module-id=\"" +
           ModuleId(1) +
           "\" type=\"functional-unit\"><colour/><name>m</name></module></module-set>"
           "<edge-set><annotation/></edge-set><timeseries-set><series/></timeseries-set>"))
      << message_.GetError();
  // One line for each unknown element, none for what it holds.
  const std::string place = path_ + ":2: Warning: ";
  // The <unit> inside the unknown <unit-set> draws no warning of its own; the check on unit 9
  // below shows it was not created either.
  EXPECT_EQ(
      cerr_,
      place + "Unknown start tag <unit-set> while in parsing state PARSING_HEADER.\n" + place +
          "Unknown start tag <colour> while in parsing state PARSING_MODULE.\n" + place +
          "Unknown start tag <annotation> while in parsing state PARSING_EDGE_SET.\n" + place +
          "Unknown start tag <series> while in parsing state PARSING_TIMESERIES_SET.\n");
  EXPECT_EQ(model().GetUnit(9), nullptr);
  ASSERT_NE(model().GetModule(Uuid(1)), nullptr);
  // The <name> that follows the unknown <colour> is still read in PARSING_MODULE state.
  EXPECT_EQ(model().GetModule(Uuid(1))->name(), "m");
}

// An error names the file, the line and what the reader was inside of; a
// quantity whose attributes are refused is not confused with the one before.
TEST_F(TVMLReaderTest, ErrorsNameTheFileTheLineAndThePlace) {
  // The <frobnicate/> element starts a new line, so the reported line is the one holding it, not
  // the line where <math> opens.
  const std::string x =
      "<physical-quantity physical-quantity-id=\"1\" type=\"state\">\n<name>x</name>\n"
      "<implementation><definition type=\"ode\">\n" +
      Math("<apply>\n<frobnicate/><ci>x</ci></apply>") +
      "</definition></implementation>\n</physical-quantity>\n";
  // The misspelt type "stat" lets the reader suggest "state".
  const std::string y =
      "<physical-quantity physical-quantity-id=\"2\" type=\"stat\">\n"
      "</physical-quantity>\n";
  // good_x is x cut just before <implementation> and then closed. It is valid, so the only error
  // in that case comes from y.
  const std::string good_x = x.substr(0, x.find("<implementation>")) + "</physical-quantity>\n";
  // When the name text is empty, the module has no <name>, and errors identify it by its module id
  // instead of a quoted name.
  auto module = [](const std::string& name, const std::string& quantities) {
    return "<module-set>\n<module module-id=\"" + ModuleId(1) + "\" type=\"functional-unit\">\n" +
           name + "<physical-quantity-set>\n" + quantities +
           "</physical-quantity-set>\n</module>\n</module-set>\n";
  };
  const struct {
    const char* what;
    std::string body;
    std::string mark;  // the text on the line named
    std::string error;
  } cases[] = {
      {"unknown element", module("<property><name>m</name></property>\n", x), "<frobnicate/>",
       "unknown MathML element <frobnicate> (in module \"m\", physical quantity 1 \"x\", "
       "implementation, definition of type ode)"},
      {"unnamed module", module("", x), "<frobnicate/>",
       "unknown MathML element <frobnicate> (in module " + ModuleId(1) +
           ", physical quantity 1 \"x\", implementation, definition of type ode)"},
      {"quantity after another", module("<property><name>m</name></property>\n", good_x + y),
       "type=\"stat\"",
       "unknown type of <physical-quantity>: stat (did you mean state?); a physical quantity is a "
       "state, variable-parameter, static-parameter, func-expression, nominal or morphology (in "
       "module \"m\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::Message fresh;
    // A fresh Message per case keeps errors from earlier cases out of the comparison.
    message_ = fresh;
    const std::string text = Document(c.body);
    EXPECT_FALSE(ReadText(text));
    const int line =
        1 + static_cast<int>(std::count(text.begin(), text.begin() + text.find(c.mark), '\n'));
    // The whole error must match: path, line, the message and the context in parentheses.
    EXPECT_EQ(message_.GetError(), path_ + ":" + std::to_string(line) + ": " + c.error);
  }
}

// The names an equation reads and the names taken twice are the open
// module's own, whatever the modules before it hold: a large module first,
// then small ones that reuse its names or read one only it has.
TEST_F(TVMLReaderTest, NamesBelongToTheModuleThatHoldsThem) {
  // When reads is empty, the quantity gets no implementation and reads no other name.
  auto quantity = [](int id, const std::string& name, const std::string& reads) {
    std::string text = "<physical-quantity physical-quantity-id=\"" + std::to_string(id) +
                       "\" type=\"variable-parameter\"><name>" + name + "</name>";
    if (!reads.empty()) {
      text += "<implementation><definition type=\"assign\" format=\"mathml\">" +
              MathAssign(name, "<ci>" + reads + "</ci>") + "</definition></implementation>";
    }
    return text + "</physical-quantity>";
  };
  auto module = [](int n, const std::string& quantities) {
    return "<module module-id=\"" + ModuleId(n) +
           "\" type=\"functional-unit\"><physical-quantity-set>" + quantities +
           "</physical-quantity-set></module>";
  };
  // The first module declares a1 to a100, so any name lookup that strayed into it would find these
  // names.
  std::string large;
  for (int i = 1; i <= 100; ++i) large += quantity(i, "a" + std::to_string(i), "");
  const struct {
    const char* what;
    std::string second;  // the module after the large one
    std::string error;   // empty when the model reads
  } cases[] = {
      {"its own names, one of them also the first module's",
       quantity(1, "a1", "b") + quantity(2, "b", ""), ""},
      {"a name only the first module has", quantity(1, "b", "a7"),
       "could not find physical quantity with name a7: an equation reads the physical quantities "
       "of "
       "its own module by their names, and time"},
      {"a name twice", quantity(1, "a1", "") + quantity(2, "a1", ""),
       "physical quantities 1 and 2 have the same name: a1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::Message fresh;
    message_ = fresh;
    // A third module with one quantity follows, so a good case must also read past module 2.
    const bool read = Read("<module-set>" + module(1, large) + module(2, c.second) +
                           module(3, quantity(1, "c", "")) + "</module-set>");
    // The read succeeds exactly when no error text is expected, and the reported text must then be
    // empty.
    EXPECT_EQ(read, c.error.empty()) << message_.GetError();
    EXPECT_EQ(ReportedText(), c.error);
  }
}

TEST_F(TVMLReaderTest, MalformedFilesFailWithAnError) {
  // The cases cover empty text, an unclosed document, a mismatched end tag and a bare '&' in
  // element text. Each must fail with a non-empty error.
  for (const std::string& text :
       {std::string(""), std::string("<tarvel-model><module-set>"),
        std::string("<tarvel-model><module-set></edge-set></tarvel-model>"),
        Document(Module(1, Quantity(1, "state", "<name>x & y</name>")))}) {
    base::Message message;
    message_ = message;
    EXPECT_FALSE(ReadText(text)) << text;
    EXPECT_NE(message_.GetError(), "") << text;
  }
}

TEST_F(TVMLReaderTest, BrokenPartsStopTheParseWithAnError) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::string pq = "<physical-quantity physical-quantity-id=\"1\" type=\"state\">";
  // Each body is read on its own. The first refusal stops the parse, so every case reports exactly
  // one error.
  const std::vector<Case> cases = {
      // Modules, units, time discretizations.
      {"<module-set><module type=\"container\"/></module-set>", "missing module-id of <module>"},
      {"<module-set><module module-id=\"xyz\"/></module-set>",
       "invalid module-id of <module>: xyz"},
      {Module(1, "<template state=\"TRUE\"/>"),
       "state of <module>'s <template> must be a boolean, but: TRUE"},
      {Module(1, "<template/>"), "missing state of <module>'s <template>"},
      // The inner module's discretization would otherwise become the model's.
      {Module(1, "<module module-id=\"" + ModuleId(2) +
                     "\" type=\"capsule\"><time-discretization unit-id=\"3\"><step>0.5</step>"
                     "</time-discretization></module>"),
       "<module> inside <module>: " + ModuleId(2) + " (modules nest through <capsulation>)"},
      {Module(1, "<capsulation><capsulated-by/></capsulation>"),
       "missing module-id of <capsulated-by>"},
      {"<unit-set><unit unit-id=\"x\"/></unit-set>", "invalid unit-id of <unit>: x"},
      {"<unit-set><unit/></unit-set>", "missing unit-id of <unit>"},
      {"<unit-set><unit unit-id=\"9\"><element unit-id=\"-2\"/></unit></unit-set>",
       "invalid unit-id of <element>: -2"},
      {"<unit-set><unit unit-id=\"9\"><element unit-id=\"abc\"/></unit></unit-set>",
       "invalid unit-id of <element>: abc"},
      {"<unit-set><unit unit-id=\"9\"><element/></unit></unit-set>",
       "missing unit-id of <element>"},
      {"<header><numerical-configuration><time-discretization/></numerical-configuration>"
       "</header>",
       "missing unit-id of time-discretization"},
      // Ports and quantities that cannot be made.
      {Module(1, "<port-set><port port-id=\"1\" direction=\"sideways\"/></port-set>"),
       "direction of <port> must be \"in\" or \"out\", but: sideways"},
      {Module(1, "<port-set><port port-id=\"0\" direction=\"in\"/></port-set>"),
       "port-id must be a positive integer: 0"},
      {Module(1, "<port-set><port port-id=\"p\" direction=\"in\"/></port-set>"),
       "port-id must be a positive integer: p"},
      {Module(1,
              "<port-set><port port-id=\"1\" direction=\"out\" "
              "ref-physical-quantity-id=\"q\"/></port-set>"),
       "invalid ref-physical-quantity-id of <port>: q"},
      {Module(1, Quantity(0, "state", "")), "physical-quantity-id must be a positive integer"},
      {Module(1, Quantity(-4, "state", "")), "physical-quantity-id must be a positive integer"},
      {Module(1,
              "<physical-quantity-set><physical-quantity physical-quantity-id=\"abc\" "
              "type=\"state\"/></physical-quantity-set>"),
       "physical-quantity-id must be a positive integer"},
      {Module(1, Quantity(1, "gauge", "")),
       "unknown type of <physical-quantity>: gauge; a physical quantity is a state, "
       "variable-parameter, static-parameter, func-expression, nominal or morphology"},
      {Module(1,
              "<physical-quantity-set><physical-quantity type=\"state\"/>"
              "</physical-quantity-set>"),
       "missing physical-quantity-id of <physical-quantity>"},
      {Module(1,
              "<physical-quantity-set><physical-quantity physical-quantity-id=\"1\"/>"
              "</physical-quantity-set>"),
       "missing type of <physical-quantity>"},
      {Module(1, Quantity(1, "state",
                          "<value-type-set><value-type unit-id=\"-5\"/>"
                          "</value-type-set>")),
       "invalid unit-id of <value-type>: -5"},
      {Module(1, Quantity(1, "state", "<dimension type=\"tensor\"/>")),
       "could not create dimension: tensor; a dimension is a scalar, vector or matrix"},
      {Module(1, Quantity(1, "state", "<dimension/>")), "missing type of dimension"},
      // Edges, templates, instances, bridges.
      {"<edge-set><edge edge-id=\"" + std::string(kEdgeId) + "\" type=\"wire\"/></edge-set>",
       "could not create edge: wire; an edge is functional, structural, logical, capsular or "
       "forwarding"},
      {"<edge-set><edge type=\"functional\"/></edge-set>", "missing edge-id of <edge>"},
      {"<edge-set><edge edge-id=\"" + std::string(kEdgeId) +
           "\" type=\"functional\"><tail port-id=\"1\"/></edge></edge-set>",
       "missing module-id of <tail>"},
      {"<edge-set><edge edge-id=\"" + std::string(kEdgeId) +
           "\" type=\"functional\"><head module-id=\"12\" port-id=\"1\"/></edge></edge-set>",
       "invalid module-id of <head>: 12"},
      {"<template-set><template template-id=\"" + std::string(kTemplateId) + "\"/></template-set>",
       "missing ref-module-id of <template>"},
      {"<template-set><template ref-module-id=\"" + ModuleId(1) + "\"/></template-set>",
       "missing template-id of <template>"},
      {"<template-set><template template-id=\"00000000-0000-0000-0000-000000000000\" "
       "ref-module-id=\"" +
           ModuleId(1) + "\"/></template-set>",
       "nil template-id or ref-module-id of <template>"},
      {"<instance-set><instance label=\"a\"/></instance-set>", "missing module-id of <instance>"},
      {"<instance-set><instance module-id=\"" + ModuleId(1) +
           "\"><instance-of/></instance></instance-set>",
       "missing template-id of <instance-of>"},
      {"<instance-set><instance module-id=\"" + ModuleId(1) +
           "\"><target-module-set><target-module/></target-module-set></instance>"
           "</instance-set>",
       "missing module-id of <target-module>"},
      {Module(1, Quantity(1, "state",
                          "<implementation><bridge type=\"cellml\" sub-type=\"k\" "
                          "direction=\"get\"><connector type=\"k\">a</connector>"
                          "</bridge></implementation>")),
       "could not create bridge of type \"cellml\" and direction \"get\""},
      {Module(1, Quantity(1, "state",
                          "<implementation><bridge type=\"sbml\" sub-type=\"k\" "
                          "direction=\"both\"/></implementation>")),
       "could not create bridge of type \"sbml\" and direction \"both\""},
  };
  for (const Case& c : cases) {
    message_ = base::Message();
    EXPECT_FALSE(Read(c.body)) << c.body;
    EXPECT_EQ(ReportedText(), c.error) << c.body;
    // A single error shows that parsing stopped at the refusal and did not add further errors
    // about the same element.
    EXPECT_EQ(message_.GetNumOfErrors(), 1) << c.body;
  }
}

TEST_F(TVMLReaderTest, TargetPhysicalQuantityIdsMustBePositive) {
  // Builds an instance whose one target quantity has the given id text.
  const auto body = [](const std::string& id) {
    return "<instance-set><instance module-id=\"" + ModuleId(1) +
           "\"><target-module-set><target-module module-id=\"" + ModuleId(2) +
           "\"><target-physical-quantity-set><target-physical-quantity "
           "physical-quantity-id=\"" +
           id +
           "\"/></target-physical-quantity-set></target-module></target-module-set>"
           "</instance></instance-set>";
  };
  // Zero, negative and non-numeric ids are each refused with the same message.
  for (const char* id : {"0", "-4", "abc"}) {
    message_ = base::Message();
    EXPECT_FALSE(Read(body(id))) << id;
    EXPECT_EQ(ReportedText(), "physical-quantity-id must be a positive integer") << id;
  }
  // The positive id 5 is accepted and becomes the key of the target quantity.
  ASSERT_TRUE(Read(body("5"))) << message_.GetError();
  tvml::TargetModule* target = model().GetInstance(Uuid(1))->GetTargetModule(Uuid(2));
  ASSERT_NE(target, nullptr);
  EXPECT_NE(target->GetTargetPhysicalQuantity(5), nullptr);
}

// Texts that character handlers refuse record an error; the document is
// still read to its end and the parse fails then.
TEST_F(TVMLReaderTest, RefusedTextsFailTheParseAtItsEnd) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::string vector = "<dimension type=\"matrix\">";
  const std::vector<Case> cases = {
      {Module(1, "<time-discretization unit-id=\"3\"><step>0</step></time-discretization>"),
       "<step> must be a decimal number above 0: 0"},
      {Module(1, "<time-discretization unit-id=\"3\"><step>-1</step></time-discretization>"),
       "<step> must be a decimal number above 0: -1"},
      {Module(1, Quantity(1, "state", vector + "<row>0</row></dimension>")),
       "could not read row: 0"},
      {Module(1, Quantity(1, "state", vector + "<row>abc</row></dimension>")),
       "could not read row: abc"},
      {Module(1, Quantity(1, "state", vector + "<col>abc</col></dimension>")),
       "could not read col: abc"},
      // Text after a number is a mistake, not the end of the number.
      {Module(1, "<time-discretization unit-id=\"3\"><step>0.5x</step></time-discretization>"),
       "<step> must be a decimal number above 0: 0.5x"},
      {Module(1, Quantity(1, "state", vector + "<row>2x</row></dimension>")),
       "could not read row: 2x"},
      {Module(1, Quantity(1, "state", "<max-delay>-1</max-delay>")),
       "could not read <max-delay>: -1"},
      {Module(1, Quantity(1, "state", "<max-delay>abc</max-delay>")),
       "could not read <max-delay>: abc"},
      {Module(1, Quantity(1, "state", "<max-delay>0.5s</max-delay>")),
       "could not read <max-delay>: 0.5s"},
  };
  for (const Case& c : cases) {
    message_ = base::Message();
    // The unit after the refused text is still read.
    EXPECT_FALSE(Read(c.body + "<unit-set><unit unit-id=\"10\"/></unit-set>")) << c.body;
    EXPECT_EQ(ReportedText(), c.error) << c.body;
    // The model stays reachable after the failed read, and unit 10 is in it.
    EXPECT_NE(model().GetUnit(10), nullptr) << c.body;
  }
}

// Every attribute and element whose text the reader turns into a number, and
// the unit prefix: a text with anything after its number, or no number at
// all, fails the read with an error naming the element and the text, where
// it used to be read by its leading digits (or, for a unit's texts and a
// misspelt prefix, dropped).
TEST_F(TVMLReaderTest, EveryNumberIsReadWhole) {
  const std::string full = FullVocabulary();
  // The unchanged text must read first, so any failure in the loop comes from the one edited
  // fragment.
  ASSERT_TRUE(Read(full)) << message_.GetError();
  const struct {
    std::string written;  // as FullVocabulary writes it
    std::string mistyped;
    std::string error;
  } cases[] = {
      {"<time-discretization unit-id=\"3\">", "<time-discretization unit-id=\"3x\">",
       "invalid unit-id of <time-discretization>: 3x"},
      {"<step>0.01</step>", "<step>0.0l</step>", "<step> must be a decimal number above 0: 0.0l"},
      {"<unit unit-id=\"9\">", "<unit unit-id=\"9O\">", "invalid unit-id of <unit>: 9O"},
      {"<element unit-id=\"3\"", "<element unit-id=\"3x\"", "invalid unit-id of <element>: 3x"},
      {"prefix=\"milli\"", "prefix=\"mili\"", "invalid prefix of <element>: mili"},
      {"exponent=\"1\"", "exponent=\"1x\"", "invalid exponent of <element>: 1x"},
      {"multiplier=\"2\"", "multiplier=\"2O\"", "invalid multiplier of <element>: 2O"},
      {"offset=\"0\"", "offset=\"0,5\"", "invalid offset of <element>: 0,5"},
      {"<port port-id=\"1\"", "<port port-id=\"1x\"", "port-id must be a positive integer: 1x"},
      {"ref-physical-quantity-id=\"1\"", "ref-physical-quantity-id=\"1O\"",
       "invalid ref-physical-quantity-id of <port>: 1O"},
      {"<physical-quantity physical-quantity-id=\"1\"",
       "<physical-quantity physical-quantity-id=\"1x\"",
       "physical-quantity-id must be a positive integer"},
      {"<value-type unit-id=\"9\"/>", "<value-type unit-id=\"9x\"/>",
       "invalid unit-id of <value-type>: 9x"},
      {"<row>3</row>", "<row>3x</row>", "could not read row: 3x"},
      {"<col>1</col>", "<col>1x</col>", "could not read col: 1x"},
      {"<max-delay>0.5</max-delay>", "<max-delay>0.5s</max-delay>",
       "could not read <max-delay>: 0.5s"},
      {"<reference port-id=\"2\"/>", "<reference port-id=\"2x\"/>",
       "port-id of <reference> must be an integer: 2x"},
      {"<iteration substructure-id=\"3\">", "<iteration substructure-id=\"3x\">",
       "substructure-id of <iteration> must be an integer: 3x"},
      {"<while substructure-id=\"4\">", "<while substructure-id=\"4x\">",
       "substructure-id of <while> must be an integer: 4x"},
      {"\" port-id=\"1\"/><head", "\" port-id=\"1x\"/><head",
       "port-id of <tail> must be an integer: 1x"},
      {"\" port-id=\"2\"/><annotation>", "\" port-id=\"2x\"/><annotation>",
       "port-id of <head> must be an integer: 2x"},
      {"physical-quantity-id=\"1\"><implementation><definition type=\"ae\">",
       "physical-quantity-id=\"1O\"><implementation><definition type=\"ae\">",
       "physical-quantity-id must be a positive integer"},
      {"<cn>0</cn>", "<cn>0O</cn>", "invalid number in <cn>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mistyped);
    // find takes the first occurrence, so each written fragment is spelled with enough context to
    // hit the intended spot. For example, the tail and head port-ids include their neighbouring
    // tags, because port-id="1" also appears earlier.
    const size_t at = full.find(c.written);
    ASSERT_NE(at, std::string::npos);
    std::string body = full;
    body.replace(at, c.written.size(), c.mistyped);
    message_ = base::Message();
    EXPECT_FALSE(Read(body));
    // The reported text may carry a context suffix, so the test looks only for the expected
    // message inside it.
    EXPECT_NE(ReportedText().find(c.error), std::string::npos) << ReportedText();
  }
}

// Every element whose text the reader turns into a number, written empty: an
// empty element delivers no text, and used to stand for its default as if it
// were not written; it is refused at its line as an empty attribute is.
TEST_F(TVMLReaderTest, AnEmptyNumberElementIsRefused) {
  const std::string full = FullVocabulary();
  const struct {
    std::string written;  // as FullVocabulary writes it
    std::string emptied;
    std::string element;
  } cases[] = {
      {"<step>0.01</step>", "<step></step>", "step"},
      {"<step>1</step>", "<step/>", "step"},  // a capsule's
      {"<row>3</row>", "<row></row>", "row"},
      {"<col>1</col>", "<col/>", "col"},
      {"<max-delay>0.5</max-delay>", "<max-delay><!-- none --></max-delay>", "max-delay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.emptied);
    // Each fragment is swapped in at its first occurrence in an otherwise unchanged full
    // vocabulary.
    const size_t at = full.find(c.written);
    ASSERT_NE(at, std::string::npos);
    std::string body = full;
    body.replace(at, c.written.size(), c.emptied);
    message_ = base::Message();
    EXPECT_FALSE(Read(body));
    EXPECT_NE(ReportedText().find("empty <" + c.element +
                                  ">: write its number, or leave the element out"),
              std::string::npos)
        << ReportedText();
  }
}

TEST_F(TVMLReaderTest, ReadsNumbersAndNamesAsWritten) {
  const std::string td = "<time-discretization unit-id=";
  // The unit-id " 7 " has spaces around the number and is accepted. In names, &amp;, &#32; and
  // &lt; are decoded.
  ASSERT_TRUE(
      Read("<unit-set><unit unit-id=\" 7 \"><name>K &amp; µm</name></unit></unit-set>"
           "<header><numerical-configuration>" +
           td + "\"4\"><step>1</step></time-discretization>" + td +
           "\"3\"><step>0.01</step></time-discretization>"
           "</numerical-configuration></header>"
           "<module-set><module module-id=\"" +
           ModuleId(1) + "\" type=\"capsule\">" + td + "\"-1\"/></module><module module-id=\"" +
           ModuleId(2) + "\" type=\"capsule\">" + td +
           "\"0\"/><name>a&#32;b&lt;c</name><port-set>"
           "<port port-id=\"1\" direction=\"in\"><name>first</name></port>"
           "<port port-id=\"2\" direction=\"out\"><name>second</name></port></port-set>" +
           "<physical-quantity-set><physical-quantity physical-quantity-id=\"1\" type=\"state\">"
           "<value-type-set><value-type/></value-type-set><max-delay>0.5</max-delay>"
           "</physical-quantity>"
           "<physical-quantity physical-quantity-id=\"2\" type=\"state\">"
           "<max-delay>1e-3</max-delay></physical-quantity>"
           "<physical-quantity physical-quantity-id=\"3\" type=\"state\">"
           "<max-delay>0.5</max-delay><max-delay> 0 </max-delay></physical-quantity>"
           "</physical-quantity-set></module></module-set>"))
      << message_.GetError();
  ASSERT_NE(model().GetUnit(7), nullptr);
  // Entities are decoded, and non-ASCII text is kept as it was written.
  EXPECT_EQ(model().GetUnit(7)->name(), "K & µm");
  // The second discretization replaces the first.
  EXPECT_EQ(model().numerical_configuration()->time_discretization()->unit_id(), 3);
  EXPECT_EQ(model().GetTimeStep(), base::TimeStep(1, 100));
  // A negative unit-id is the second.
  EXPECT_EQ(model().GetModule(Uuid(1))->time_discretization()->unit_id(), 3);
  tvml::Module* module = model().GetModule(Uuid(2));
  // A unit-id of 0 is kept as 0.
  EXPECT_EQ(module->time_discretization()->unit_id(), 0);
  // &#32; becomes a space and &lt; becomes '<'.
  EXPECT_EQ(module->name(), "a b<c");
  ASSERT_EQ(module->ports().size(), 2u);
  EXPECT_EQ(module->GetPort(1)->direction(), tvml::Port::kIn);
  EXPECT_EQ(module->GetPort(2)->direction(), tvml::Port::kOut);
  EXPECT_DOUBLE_EQ(module->GetPhysicalQuantity(1)->max_delay(), 0.5);
  // Exponent notation is accepted: 1e-3 reads as 0.001.
  EXPECT_DOUBLE_EQ(module->GetPhysicalQuantity(2)->max_delay(), 0.001);
  // The later <max-delay> replaces 0.5, and the spaces around " 0 " are accepted.
  EXPECT_DOUBLE_EQ(module->GetPhysicalQuantity(3)->max_delay(), 0);
}

// The model's time discretization stays the model's when the header comes
// after the modules.
TEST_F(TVMLReaderTest, AHeaderAfterTheModulesSetsTheModelStep) {
  // The capsule's discretization comes first in the document and must not become the model's step.
  ASSERT_TRUE(Read("<module-set><module module-id=\"" + ModuleId(1) +
                   "\" type=\"capsule\"><time-discretization unit-id=\"3\"><step>0.5</step>"
                   "</time-discretization></module></module-set><header>"
                   "<numerical-configuration><time-discretization unit-id=\"3\"><step>0.25</step>"
                   "</time-discretization></numerical-configuration></header>"))
      << message_.GetError();
  ASSERT_NE(model().numerical_configuration(), nullptr);
  // The header's step of 0.25 becomes the model step, 1/4, while the capsule keeps its own step of
  // 1/2.
  EXPECT_EQ(model().GetTimeStep(), base::TimeStep(1, 4));
  EXPECT_EQ(model().GetModule(Uuid(1))->time_discretization()->step(), base::TimeStep(1, 2));
}

// A second end of one kind in an edge, or a second instance under one
// module-id, replaces the first, as the format keys them.
TEST_F(TVMLReaderTest, AnEdgeEndOrAnInstanceGivenAgainReplacesTheFirst) {
  ASSERT_TRUE(Read("<edge-set><edge edge-id=\"" + std::string(kEdgeId) +
                   "\" type=\"logical\"><tail module-id=\"" + ModuleId(1) +
                   "\" port-id=\"1\"/><tail module-id=\"" + ModuleId(2) +
                   "\" port-id=\"3\"/></edge></edge-set><instance-set><instance module-id=\"" +
                   ModuleId(5) + "\" label=\"a\"/><instance module-id=\"" + ModuleId(5) +
                   "\" label=\"b\"/></instance-set>"))
      << message_.GetError();
  // The model holds only this one edge, so begin() is that edge.
  const tvml::Edge* edge = model().edges().begin()->second;
  ASSERT_NE(edge->tail(), nullptr);
  // The second <tail> (port 3) replaced the first (port 1).
  EXPECT_EQ(edge->tail()->port_id(), 3);
  EXPECT_EQ(model().instances().size(), 1u);
  // Both instances share one module-id, so only the second one, labelled "b", is left.
  EXPECT_EQ(model().instances().begin()->second->label(), "b");
}

TEST_F(TVMLReaderTest, AConnectorJoinsItsBridgeOnceWithItsWholeText) {
  // The bridge has three connectors: an m connector with empty text, a k connector whose text
  // holds an entity, and a self-closing k connector.
  ASSERT_TRUE(Read(Module(
      1, Quantity(1, "variable-parameter",
                  "<implementation><bridge type=\"sbml\" sub-type=\"k\" direction=\"get\">"
                  "<connector type=\"m\"></connector><connector type=\"k\">k&amp;1</connector>"
                  "<connector type=\"k\"/></bridge></implementation>"))))
      << message_.GetError();
  tvml::Bridge* bridge =
      model().GetModule(Uuid(1))->GetPhysicalQuantity(1)->implementation()->bridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->direction(), tvml::Bridge::kGet);
  // Connectors without text never join the bridge (and are freed by the
  // reader).
  ASSERT_EQ(bridge->connectors().size(), 1u);
  // The entity is decoded and the text is kept whole, giving "k&1".
  EXPECT_EQ(bridge->GetValue(), "k&1");
}

}  // namespace
}  // namespace tvsim_test
