// SBML documents imported into TVML modules, inline or from a file.

#include "parsers/tvml_handler.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/uuid/string_generator.hpp>

#include "parsers/tvml_handler_test_util.h"
#include "sbml/ast.h"

namespace tvsim_test {
namespace {

// An SBML model with the parameter `name`, which decays at the rate k, and
// optionally an event that sets k to 0 once time reaches 1.
std::string Sbml(const std::string& name, bool with_event = false) {
  // Each MathML block in the model repeats this opening tag, because every <math> element must
  // declare the MathML namespace itself.
  const std::string math = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";
  // The string stays empty unless an event is asked for, so a model without one gets no
  // <listOfEvents> at all.
  std::string events;
  if (with_event) {
    // The trigger fires once the SBML time symbol reaches 1, and its single assignment sets k to
    // 0. ImportTest expects this event to add a trigger-memory entry and two labeled clauses to
    // the importing module.
    events =
        "<listOfEvents><event useValuesFromTriggerTime=\"true\"><trigger "
        "initialValue=\"false\" persistent=\"true\">" +
        math +
        "<apply><geq/><csymbol encoding=\"text\" "
        "definitionURL=\"http://www.sbml.org/sbml/symbols/time\">t</csymbol><cn>1</cn>"
        "</apply></math></trigger><listOfEventAssignments><eventAssignment "
        "variable=\"k\">" +
        math +
        "<cn>0</cn></math></eventAssignment></listOfEventAssignments></event>"
        "</listOfEvents>";
  }
  // Builds the model so that `name` starts at 1 and k at 2, and the rate rule gives d(name)/dt =
  // -k * name. The events string is inserted after the rules and inside <model>.
  return "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" "
         "version=\"1\"><model id=\"m\"><listOfParameters><parameter id=\"" +
         name +
         "\" value=\"1\" constant=\"false\"/><parameter id=\"k\" value=\"2\" "
         "constant=\"false\"/></listOfParameters><listOfRules><rateRule variable=\"" +
         name + "\">" + math + "<apply><times/><apply><minus/><ci>k</ci></apply><ci>" + name +
         "</ci></apply></math></rateRule></listOfRules>" + events + "</model></sbml>";
}

// The document as a file of its own.
std::string SbmlFile(const std::string& document) {
  // The inline form has no XML declaration because it sits inside an <import> element; only the
  // written file starts with one.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + document;
}

// Every import under test sits inside a functional-unit module, whose id ModuleId(n) later becomes
// the first half of each asts() key.
std::string ModuleWithImport(int n, const std::string& import) {
  return "<module module-id=\"" + ModuleId(n) + "\" type=\"functional-unit\">" + import +
         "</module>";
}

// An internal import carries the SBML document as its child content.
std::string Internal(const std::string& document) {
  return "<import format=\"sbml\" type=\"internal\">" + document + "</import>";
}

// An external import has no content and names its document only through the iref attribute.
std::string External(const std::string& iref) {
  return "<import format=\"sbml\" type=\"external\" iref=\"" + iref + "\"/>";
}

class ImportTest : public TVMLReaderTest {
 protected:
  // Looks up the handler's asts() map under the key (module uuid, "/sbml:" + name) and returns
  // nullptr when there is no entry, so tests can check both presence and absence. For example,
  // Entry(1, "x") looks up (Uuid(1), "/sbml:x").
  const sbml::AST* Entry(int module, const std::string& name) {
    auto it = handler_->asts()->find(std::make_pair(Uuid(module), "/sbml:" + name));
    return it == handler_->asts()->end() ? nullptr : it->second;
  }
};

TEST_F(ImportTest, InternalImportsFillEntriesUnderTheirModule) {
  // Module 1 imports the model with the event and module 2 imports the one without it, so the
  // counts below can tell the two apart.
  ASSERT_TRUE(Read("<module-set>" + ModuleWithImport(1, Internal(Sbml("x", true))) +
                   ModuleWithImport(2, Internal(Sbml("y"))) + "</module-set>"))
      << message_.GetError();
  EXPECT_EQ(cerr_, "");
  // x, k, and the event's trigger memory; y, k.
  ASSERT_EQ(handler_->asts()->size(), 5u);
  const sbml::AST* x = Entry(1, "x");
  ASSERT_NE(x, nullptr);
  // x has a rate rule, so it becomes an ODE whose initial value comes from its parameter value, 1.
  EXPECT_EQ(x->type(), sbml::AST::kOde);
  EXPECT_EQ(x->initial_value(), 1);
  EXPECT_NE(x->calc_obj(), nullptr);
  ASSERT_NE(Entry(1, "k"), nullptr);
  EXPECT_EQ(Entry(1, "k")->type(), sbml::AST::kConstant);
  EXPECT_EQ(Entry(1, "k")->initial_value(), 2);
  ASSERT_NE(Entry(2, "y"), nullptr);
  ASSERT_NE(Entry(2, "k"), nullptr);
  // Entries are scoped by module: x exists only under module 1, even though both modules declare
  // k.
  EXPECT_EQ(Entry(2, "x"), nullptr);
  // The assignment and the memory's update.
  EXPECT_EQ(handler_->labeled_event_clauses()->count(Uuid(1)), 2u);
  EXPECT_EQ(handler_->labeled_event_clauses()->count(Uuid(2)), 0u);
}

TEST_F(ImportTest, ExternalImportsAreFoundBesideTheModelFile) {
  // WriteFile returns the path it wrote. This import uses that full path, while m.xml is named
  // only by its file name and must be found beside the model file.
  const std::string absolute = WriteFile("absolute.xml", SbmlFile(Sbml("z")));
  WriteFile("m.xml", SbmlFile(Sbml("x")));
  ASSERT_TRUE(Read("<module-set>" + ModuleWithImport(1, External("m.xml")) +
                   ModuleWithImport(2, External(absolute)) + "</module-set>"))
      << message_.GetError();
  EXPECT_NE(Entry(1, "x"), nullptr);
  EXPECT_NE(Entry(2, "z"), nullptr);
}

// What an external import holds, or a failed import left behind, never
// joins the next inline document.
TEST_F(ImportTest, AnInternalImportStartsFromAnEmptyText) {
  WriteFile("m.xml", SbmlFile(Sbml("x")));
  // The external import has a child <note> with text. The internal import that follows must still
  // parse, so that text must not be carried into module 2's document.
  ASSERT_TRUE(Read("<module-set>" +
                   ModuleWithImport(1,
                                    "<import format=\"sbml\" type=\"external\" "
                                    "iref=\"m.xml\"><note>left</note></import>") +
                   ModuleWithImport(2, Internal(Sbml("y"))) + "</module-set>"))
      << message_.GetError();
  EXPECT_NE(Entry(1, "x"), nullptr);
  EXPECT_NE(Entry(2, "y"), nullptr);
}

TEST_F(ImportTest, RefusedImportsStopTheParse) {
  struct Example {
    std::string import;
    std::string error;
  };
  const std::vector<Example> cases = {
      {"<import type=\"internal\"/>", "import without format"},
      {"<import format=\"SBML\" type=\"internal\"/>", "import of unknown format: SBML"},
      {"<import format=\"sbml\"/>", "import without type"},
      {"<import format=\"sbml\" type=\"inline\"/>", "import of unknown type: inline"},
      {"<import format=\"sbml\" type=\"external\" xref=\"urn:x\"/>", "xref is not yet supported"},
      {"<import format=\"sbml\" type=\"external\"/>",
       "import of type \"external\", but neither iref nor xref"},
      {External("none.xml"), "\"none.xml\" (\"" + Path("none.xml") + "\") is not a file"},
      {Internal("<sbml level=\"3\" version=\"1\"><model><listOfParameters/><oops/></model></sbml>"),
       "could not create ODE model of the internal import: line 2: The <sbml> container element "
       "must declare the XML Namespace for SBML, and this declaration must be consistent with the "
       "values of the 'level' and 'version' attributes on the <sbml> element."},
  };
  for (const Example& c : cases) {
    // Clears errors left by the previous case, so ReportedText shows only this case's message.
    message_ = base::Message();
    EXPECT_FALSE(Read("<module-set>" + ModuleWithImport(1, c.import) + "</module-set>"))
        << c.import;
    EXPECT_EQ(ReportedText(), c.error) << c.import;
  }
}

// The same algebraic-rule model is imported inline first and then from a file; both must fail with
// the same one-line reason.
TEST_F(ImportTest, AModelOutOfReachFailsInOneLineOnBothRoads) {
  const std::string algebraic =
      "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\">"
      "<model><listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
      "</listOfParameters><listOfRules><algebraicRule><math "
      "xmlns=\"http://www.w3.org/1998/Math/MathML\"><ci>x</ci></math></algebraicRule>"
      "</listOfRules></model></sbml>";
  // Only the prefix of the error differs between the two imports: "the internal import" here, and
  // the quoted iref in the external case.
  EXPECT_FALSE(Read("<module-set>" + ModuleWithImport(1, Internal(algebraic)) + "</module-set>"));
  // One line with the reason, as an external import gives it; no warning.
  EXPECT_EQ(ReportedText(),
            "could not create ODE model of the internal import: algebraic rules are not "
            "supported: rule 1 of the model is one");
  EXPECT_EQ(message_.GetWarnings(), "");

  message_ = base::Message();
  // The file wraps the same document with an XML declaration, so the failure comes from the model
  // itself and not from how it was delivered.
  WriteFile("algebraic.xml", SbmlFile(algebraic));
  EXPECT_FALSE(
      Read("<module-set>" + ModuleWithImport(1, External("algebraic.xml")) + "</module-set>"));
  EXPECT_EQ(ReportedText(),
            "could not create ODE model of \"algebraic.xml\": algebraic rules are not supported: "
            "rule 1 of the model is one");
}

}  // namespace
}  // namespace tvsim_test
