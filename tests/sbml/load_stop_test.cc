// A load of an SBML model asked to stop (base::RequestInterrupt, as the
// programs' signal handlers ask) ends at the next element of whatever stage
// it is in: the cutting of a file and the scan of its numbers, rules,
// initial assignments, events, the compiling of function definitions and
// the expansion of their calls, the conversion into the run's trees and
// the making of data objects from them.

#include <gtest/gtest.h>
#include <sbml/SBMLTypes.h>

#include <atomic>
#include <boost/uuid/nil_generator.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/interrupt.h"
#include "base/message.h"
#include "cas/sbml_director.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_manager.h"
#include "sbml/ast.h"
#include "sbml/document_stream.h"
#include "sbml/function_calls.h"
#include "sbml/number_text.h"
#include "sbml/ode_model.h"
#include "sbml/ode_model_fill.h"
#include "sbml/sbml_test_models.h"
#include "xml/model_xml.h"

namespace sbml {
namespace {

using sbml_test::Apply;
using sbml_test::Call;
using sbml_test::Ci;
using sbml_test::Cn;
using sbml_test::L3;
using sbml_test::Math;

class SbmlLoadStopTest : public ::testing::Test {
 protected:
  void TearDown() override { base::ClearInterrupt(); }
};

const char kParameters[] =
    "<listOfParameters><parameter id=\"p\" value=\"0\" constant=\"false\"/></listOfParameters>";

TEST_F(SbmlLoadStopTest, RulesInitialAssignmentsAndEventsStopAtTheNextElement) {
  // Each model reads a name it does not declare at one stage: a load that
  // went through that stage would refuse it; one asked to stop before ends
  // before it.
  const std::string undeclared = Apply("<plus/>", Ci("nope") + Cn("1"));
  const std::vector<std::string> models = {
      L3(std::string(kParameters) + "<listOfRules><assignmentRule variable=\"p\">" +
         Math(undeclared) + "</assignmentRule></listOfRules>"),
      L3(std::string(kParameters) + "<listOfInitialAssignments><initialAssignment symbol=\"p\">" +
         Math(undeclared) + "</initialAssignment></listOfInitialAssignments>"),
      L3(std::string(kParameters) + "<listOfEvents>" +
         sbml_test::EventWithId("E", sbml_test::TimeAtLeast("1"),
                                sbml_test::Assign("p", undeclared)) +
         "</listOfEvents>"),
  };
  for (const std::string& model : models) {
    std::string reason;
    EXPECT_EQ(OdeModel::CreateFromText(model, &reason), nullptr);
    EXPECT_NE(reason.find("reads 'nope', which the model does not declare"), std::string::npos)
        << reason;
    base::RequestInterrupt();
    EXPECT_EQ(OdeModel::CreateFromText(model, &reason), nullptr);
    EXPECT_EQ(reason, base::kInterruptedText);
    base::ClearInterrupt();
  }
}

TEST_F(SbmlLoadStopTest, AnExpansionStopsWhileItIsMade) {
  // f0(a) = a, fi(a) = f(i-1)(a) + f(i-1)(a): f16(1) makes 131071 nodes.
  std::string functions = sbml_test::Function("f0", {"a"}, Ci("a"));
  for (int i = 1; i <= 16; ++i) {
    const std::string inner = "f" + std::to_string(i - 1);
    functions += sbml_test::Function("f" + std::to_string(i), {"a"},
                                     Apply("<plus/>", Call(inner, Ci("a")) + Call(inner, Ci("a"))));
  }
  std::unique_ptr<SBMLDocument> document(readSBMLFromString(
      L3("<listOfFunctionDefinitions>" + functions + "</listOfFunctionDefinitions>").c_str()));
  ASSERT_NE(document->getModel(), nullptr);
  std::string reason;
  std::unique_ptr<FunctionCalls> calls = FunctionCalls::Create(
      document->getModel(), [](const ASTNode*, const std::string&) { return true; },
      kMaxExpandedNodes, &reason);
  ASSERT_NE(calls, nullptr) << reason;
  auto call = [] {
    std::unique_ptr<ASTNode> math(new ASTNode(AST_FUNCTION));
    math->setName("f16");
    std::unique_ptr<ASTNode> one(new ASTNode(AST_INTEGER));
    one->setValue(1L);
    math->addChild(one.release());
    return math;
  };
  std::unique_ptr<ASTNode> made = calls->Expand(call(), "z", &reason);
  ASSERT_NE(made, nullptr) << reason;
  base::RequestInterrupt();
  EXPECT_EQ(calls->Expand(call(), "z", &reason), nullptr);
  EXPECT_EQ(reason, base::kInterruptedText);
}

TEST_F(SbmlLoadStopTest, TheCuttingOfAFileAndTheConversionStop) {
  // A file of 20 parameters in batches of 1 is cut into 20 batches; asked
  // to stop, the cutting hands out none.
  std::string parameters;
  for (int i = 0; i < 20; ++i) {
    parameters += "<parameter id=\"k" + std::to_string(i) + "\" value=\"1\" constant=\"true\"/>";
  }
  sbml_test::ScratchDir dir;
  const std::string path =
      dir.Write("many.xml", L3("<listOfParameters>" + parameters + "</listOfParameters>"));
  int batches = 0;
  SbmlSkeleton skeleton;
  EXPECT_TRUE(SplitSbmlFile(
      path, 1, [&](const std::string&) { ++batches; }, &skeleton));
  EXPECT_EQ(batches, 20);
  batches = 0;
  base::RequestInterrupt();
  EXPECT_FALSE(SplitSbmlFile(
      path, 1, [&](const std::string&) { ++batches; }, &skeleton));
  EXPECT_EQ(batches, 0);
  base::ClearInterrupt();

  // The variables and events of a loaded model convert one by one.
  std::string reason;
  const std::unique_ptr<OdeModel> model = OdeModel::CreateFromText(
      L3(std::string(kParameters) + "<listOfRules><rateRule variable=\"p\">" + Math(Cn("1")) +
         "</rateRule></listOfRules><listOfEvents>" +
         sbml_test::EventWithId("E", sbml_test::TimeAtLeast("1"), sbml_test::Assign("p", Cn("0"))) +
         "</listOfEvents>"),
      &reason);
  ASSERT_NE(model, nullptr) << reason;
  tvsim::DataValManager values;
  base::RequestInterrupt();
  for (bool events : {false, true}) {
    ASTMap asts;
    EventClauseMap clauses;
    base::Message message;
    const bool converted = events ? FetchEventClauses(*model, boost::uuids::nil_uuid(), &clauses,
                                                      values.GetDefaultSet(), &message)
                                  : FetchASTs(*model, boost::uuids::nil_uuid(), &asts,
                                              values.GetDefaultSet(), &message);
    EXPECT_FALSE(converted) << events;
    EXPECT_EQ(message.GetError(), base::kInterruptedText) << events;
    EXPECT_TRUE(asts.empty() && clauses.empty()) << events;
    FreeUnusedTrees(&asts, &clauses);
  }
}

TEST_F(SbmlLoadStopTest, LibsbmlsReadsAndChecksAreMarkedAsCallsThatCannotStop) {
  // libSBML reads and checks a document in calls that look for no stop
  // request; the program may end at once while one runs, so each must be
  // marked as such for as long as it runs. A thread loads a model over and
  // over, spending nearly all its time in those calls, until the mark is
  // seen or a bound has passed.
  std::string rules;
  std::string parameters;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "p" + std::to_string(i);
    parameters += "<parameter id=\"" + id + "\" constant=\"false\"/>";
    rules += "<assignmentRule variable=\"" + id + "\">" + Math(Cn("1")) + "</assignmentRule>";
  }
  const std::string model = L3("<listOfParameters>" + parameters + "</listOfParameters>" +
                               "<listOfRules>" + rules + "</listOfRules>");
  EXPECT_FALSE(base::InUnpollableCall());
  std::atomic<bool> seen(false);
  std::atomic<bool> loaded(true);
  std::thread loader([&] {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < bound) {
      std::string reason;
      if (OdeModel::CreateFromText(model, &reason) == nullptr) loaded = false;
    }
  });
  bool marked = false;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!marked && std::chrono::steady_clock::now() < bound) marked = base::InUnpollableCall();
  seen = true;
  loader.join();
  EXPECT_TRUE(marked);
  EXPECT_TRUE(loaded);
  EXPECT_FALSE(base::InUnpollableCall());
}

TEST_F(SbmlLoadStopTest, TheScanOfNumbersAndTheCompilingOfFunctionsStop) {
  // A number that libSBML would read by its leading digits is found by a
  // scan of the whole file; asked to stop, the scan ends before it.
  sbml_test::ScratchDir dir;
  const std::string path = dir.Write(
      "number.xml", L3(std::string(kParameters) + "<listOfRules><assignmentRule " +
                       "variable=\"p\">" + Math(Cn("2O")) + "</assignmentRule></listOfRules>"));
  EXPECT_NE(FindInvalidNumberInFile(path), "");
  base::RequestInterrupt();
  EXPECT_EQ(FindInvalidNumberInFile(path), "");
  base::ClearInterrupt();

  // The function definitions are compiled one by one, each body checked
  // first: asked to stop at the check of the first, no other is checked.
  std::string functions;
  for (int i = 0; i < 3; ++i) {
    functions += sbml_test::Function("f" + std::to_string(i), {"a"}, Ci("a"));
  }
  std::unique_ptr<SBMLDocument> document(readSBMLFromString(
      L3("<listOfFunctionDefinitions>" + functions + "</listOfFunctionDefinitions>").c_str()));
  ASSERT_NE(document->getModel(), nullptr);
  int checked = 0;
  std::string reason;
  EXPECT_EQ(FunctionCalls::Create(
                document->getModel(),
                [&checked](const ASTNode*, const std::string&) {
                  if (++checked == 1) base::RequestInterrupt();
                  return true;
                },
                kMaxExpandedNodes, &reason),
            nullptr);
  EXPECT_EQ(reason, base::kInterruptedText);
  EXPECT_EQ(checked, 1);
}

TEST_F(SbmlLoadStopTest, TheMakingOfDataObjectsStopsAtItsFirstEntryOrClause) {
  // An assigned variable (no ODE variable before it) and an event.
  std::string reason;
  const std::unique_ptr<OdeModel> model = OdeModel::CreateFromText(
      L3("<listOfParameters>" + sbml_test::Parameter("p", "") + sbml_test::Parameter("q", "1") +
         "</listOfParameters><listOfRules>" + sbml_test::AssignmentRule("p", Cn("1")) +
         "</listOfRules><listOfEvents>" +
         sbml_test::EventWithId("E", sbml_test::TimeAtLeast("1"), sbml_test::Assign("q", Cn("0"))) +
         "</listOfEvents>"),
      &reason);
  ASSERT_NE(model, nullptr) << reason;
  ASSERT_EQ(model->GetNeq(), 0);
  ASSERT_EQ(model->GetNumAssignments(), 1);
  tvsim::DataValManager values;
  const boost::uuids::uuid scope = boost::uuids::nil_uuid();
  ASTMap asts;
  EventClauseMap clauses;
  base::Message message;
  base::RequestInterrupt();
  EXPECT_FALSE(FetchASTs(*model, scope, &asts, values.GetDefaultSet(), &message));
  EXPECT_EQ(message.GetError(), base::kInterruptedText);
  EXPECT_TRUE(asts.empty());
  base::ClearInterrupt();

  // The entries and clauses converted, the data objects are made from the
  // entries, then from the clauses: asked to stop, the making makes none,
  // also of clauses alone, which would be refused without their entries.
  ASSERT_TRUE(FetchASTs(*model, scope, &asts, values.GetDefaultSet(), &message));
  ASSERT_TRUE(FetchEventClauses(*model, scope, &clauses, values.GetDefaultSet(), &message));
  ASSERT_FALSE(clauses.empty());
  ASTMap no_entries;
  for (ASTMap* entries : {&asts, &no_entries}) {
    tvsim::DataObjSet objects;
    cas::SBMLDirector::ObjectScopes object_scopes;
    cas::SBMLDirector::VariableIds variable_ids;
    cas::SBMLDirector director(entries, &clauses, values.GetDefaultSet(), base::TimeStep(1, 10));
    base::Message made;
    base::RequestInterrupt();
    EXPECT_FALSE(director.CreateDataObjs(objects, object_scopes, variable_ids, &made));
    EXPECT_EQ(made.GetError(), base::kInterruptedText) << entries->size();
    EXPECT_TRUE(objects.empty()) << entries->size();
    base::ClearInterrupt();
  }
  FreeUnusedTrees(&asts, &clauses);
}

TEST_F(SbmlLoadStopTest, AReadThatCannotPollIsNotBegunOnceAStopIsRequested) {
  // A stop that comes after a load's last poll and before libSBML's reading
  // is marked as under way finds no call for the handler to end: the reader
  // must see it once the mark is made, or the stop waits for the whole read.
  // Both the plain road and the one through the entity substitution.
  std::string plain = L3(kParameters);
  std::string with_entity =
      L3("<listOfParameters><parameter id=\"p\" value=\"&zero;\" constant=\"false\"/>"
         "</listOfParameters>");
  with_entity.insert(with_entity.find("<sbml"), "<!DOCTYPE sbml [<!ENTITY zero \"0\">]>\n");
  sbml_test::ScratchDir dir;
  for (const std::string* text : {&plain, &with_entity}) {
    const std::string path = dir.Write("model.xml", *text);
    std::unique_ptr<SBMLDocument> read(xml::ReadSbmlText(*text));
    ASSERT_NE(read, nullptr) << *text;
    ASSERT_NE(read->getModel(), nullptr) << *text;
    base::RequestInterrupt();
    EXPECT_EQ(std::unique_ptr<SBMLDocument>(xml::ReadSbmlText(*text)), nullptr) << *text;
    EXPECT_EQ(std::unique_ptr<SBMLDocument>(xml::ReadSbmlFile(path)), nullptr) << *text;
    std::string reason;
    EXPECT_EQ(OdeModel::CreateFromText(*text, &reason), nullptr) << *text;
    EXPECT_EQ(reason, base::kInterruptedText) << *text;
    base::ClearInterrupt();
  }
}

}  // namespace
}  // namespace sbml
