// A load of an SBML model asked to stop (base::RequestInterrupt, as the
// programs' signal handlers ask) ends at the next element of whatever stage
// it is in: the cutting of a file and the scan of its numbers, rules,
// initial assignments, events, the compiling of function definitions and
// the expansion of their calls, the conversion into the run's trees and
// the making of data objects from them.

#include <gtest/gtest.h>
#include <sbml/SBMLTypes.h>

#include <algorithm>
#include <atomic>
#include <boost/uuid/nil_generator.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// Whether the process has the file at `path` open.
bool Opened(const std::string& path) {
  const std::filesystem::path file = std::filesystem::canonical(path);
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    if (std::filesystem::read_symlink(fd.path(), error) == file) return true;
  }
  return false;
}

// Frees what a read gave; true when it gave nothing.
bool ReadNothing(SBMLDocument* read) { return std::unique_ptr<SBMLDocument>(read) == nullptr; }

// Records the calls marked as ones that cannot poll while it lives, and may
// ask for a stop as the first call of a kind is marked: the moment before
// that call would begin, which no poll reaches. `before_stop` runs on the
// marking thread just before the stop is asked for.
class MarkWatch {
 public:
  using Kind = base::UnpollableCall::Kind;
  explicit MarkWatch(
      std::optional<Kind> stop_at = std::nullopt, std::function<void()> before_stop = [] {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_at_ = stop_at;
    before_stop_ = std::move(before_stop);
    marks_.clear();
    stopped_at_ = -1;
    base::WatchUnpollableCalls(&Watch);
  }
  ~MarkWatch() { base::WatchUnpollableCalls(nullptr); }
  MarkWatch(const MarkWatch&) = delete;
  MarkWatch& operator=(const MarkWatch&) = delete;

  bool Marked(Kind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(marks_.begin(), marks_.end(),
                       [kind](const Mark& mark) { return mark.kind == kind; });
  }
  bool stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_at_ >= 0;
  }
  // The calls marked after the stop on the thread that asked for it, frees
  // aside (they always run): signs that the work went on past the call.
  int MarkedAfterTheStop() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int after = 0;
    for (size_t i = static_cast<size_t>(stopped_at_) + 1; stopped_at_ >= 0 && i < marks_.size();
         ++i) {
      after += marks_[i].thread == marks_[stopped_at_].thread && marks_[i].kind != Kind::kFree;
    }
    return after;
  }

 private:
  struct Mark {
    Kind kind;
    std::thread::id thread;
  };

  // The watch is a plain function, called on whichever thread marks.
  static void Watch(Kind kind) {
    std::unique_lock<std::mutex> lock(mutex_);
    marks_.push_back({kind, std::this_thread::get_id()});
    if (stopped_at_ >= 0 || stop_at_ != kind) return;
    stopped_at_ = static_cast<int>(marks_.size()) - 1;
    // Other threads' marks are recorded meanwhile.
    lock.unlock();
    before_stop_();
    base::RequestInterrupt();
  }

  static inline std::mutex mutex_;
  static inline std::optional<Kind> stop_at_;
  static inline std::function<void()> before_stop_;
  static inline std::vector<Mark> marks_;
  static inline int stopped_at_ = -1;
};

TEST_F(SbmlLoadStopTest, ACallThatCannotPollIsNotBegunOnceAStopIsRequested) {
  // A stop that comes after a load's last poll and before a call of
  // libSBML or libxml2 that cannot poll is marked as under way finds no
  // call for the signal handler to end: the call must see it once the mark
  // is made, or the stop waits for all of it. Then the load ends as
  // interrupted, and nothing goes on with what the call would have given.
  using Kind = base::UnpollableCall::Kind;
  sbml_test::ScratchDir dir;

  // The reads, of a file and of a text, on the plain road and on the one
  // through the entity substitution; each is the first thing its load does.
  std::string plain = L3(kParameters);
  std::string with_entity =
      L3("<listOfParameters><parameter id=\"p\" value=\"&zero;\" constant=\"false\"/>"
         "</listOfParameters>");
  with_entity.insert(with_entity.find("<sbml"), "<!DOCTYPE sbml [<!ENTITY zero \"0\">]>\n");
  for (const std::string* text : {&plain, &with_entity}) {
    const std::string path = dir.Write("model.xml", *text);
    ASSERT_FALSE(ReadNothing(xml::ReadSbmlText(*text))) << *text;
    ASSERT_FALSE(ReadNothing(xml::ReadSbmlFile(path))) << *text;
    base::RequestInterrupt();
    EXPECT_TRUE(ReadNothing(xml::ReadSbmlText(*text))) << *text;
    EXPECT_TRUE(ReadNothing(xml::ReadSbmlFile(path))) << *text;
    std::string reason;
    EXPECT_EQ(OdeModel::CreateFromText(*text, &reason), nullptr) << *text;
    EXPECT_EQ(reason, base::kInterruptedText) << *text;
    base::ClearInterrupt();
  }

  // The check of a whole document, the first call a load from a document
  // makes. The document declares an id twice: the check refuses it in
  // libSBML's words, and a load that went on past a check left out would
  // refuse it in the loader's own.
  const std::unique_ptr<SBMLDocument> twice(
      readSBMLFromString(L3("<listOfParameters>" + sbml_test::Parameter("p", "1") +
                            sbml_test::Parameter("p", "2") + "</listOfParameters>")
                             .c_str()));
  std::string reason;
  EXPECT_EQ(OdeModel::CreateFromDocument(*twice, &reason), nullptr);
  ASSERT_NE(reason.find("id 'p' conflicts with the previously defined"), std::string::npos)
      << reason;
  {
    MarkWatch watch;
    base::RequestInterrupt();
    EXPECT_EQ(OdeModel::CreateFromDocument(*twice, &reason), nullptr);
    EXPECT_TRUE(watch.Marked(Kind::kCheck)) << "no poll comes before the check";
    EXPECT_EQ(reason, base::kInterruptedText);
    base::ClearInterrupt();
  }

  // The check of a batch of a file read in batches: the first check of its
  // load, of its last batch here. The stop comes as it would begin, on the
  // thread that reads the batches, once the cutting on its own thread is
  // over and has closed the file, so that it is no poll of the cutting's
  // that ends the load: the thread that reads then takes nothing further
  // of the file, not even the skeleton that the cutting left.
  std::string parameters;
  for (int i = 0; i < 3; ++i) parameters += sbml_test::Parameter("k" + std::to_string(i), "1");
  const std::string batched =
      dir.Write("batched.xml", L3("<listOfParameters>" + parameters + "</listOfParameters>"));
  ASSERT_NE(OdeModel::CreateFromFile(batched, &reason), nullptr) << reason;
  {
    MarkWatch watch(Kind::kCheck, [&batched] {
      const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (Opened(batched) && std::chrono::steady_clock::now() < hung) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_FALSE(Opened(batched)) << "the cutting held the file for a minute";
    });
    EXPECT_EQ(OdeModel::CreateFromFile(batched, &reason), nullptr);
    EXPECT_TRUE(watch.stopped());
    EXPECT_EQ(reason, base::kInterruptedText);
    EXPECT_EQ(watch.MarkedAfterTheStop(), 0) << "the load went on past a batch left unchecked";
    base::ClearInterrupt();
  }

  // The copying of an element with its subtree out of a file as it is cut,
  // which judges the numbers in it: a stop as the copy of a list holding
  // "2O" would begin leaves it unjudged, as it leaves it uncopied.
  const std::string rules =
      dir.Write("rules.xml",
                L3("<listOfRules>" + sbml_test::AssignmentRule("p", Cn("2O")) + "</listOfRules>"));
  SbmlSkeleton skeleton;
  const auto no_batch = [](const std::string&) { ADD_FAILURE() << "a batch of no split list"; };
  EXPECT_FALSE(SplitSbmlFile(rules, 1, no_batch, &skeleton));
  ASSERT_NE(skeleton.invalid_number.find("invalid number in <cn>: 2O"), std::string::npos)
      << skeleton.invalid_number;
  {
    MarkWatch watch(Kind::kCopy);
    EXPECT_FALSE(SplitSbmlFile(rules, 1, no_batch, &skeleton));
    EXPECT_TRUE(watch.stopped());
    EXPECT_EQ(skeleton.invalid_number, "");
    base::ClearInterrupt();
  }
  {
    // Through a load, where the cutting has a thread of its own.
    MarkWatch watch(Kind::kCopy);
    EXPECT_EQ(OdeModel::CreateFromFile(rules, &reason), nullptr);
    EXPECT_TRUE(watch.stopped());
    EXPECT_EQ(reason, base::kInterruptedText);
    base::ClearInterrupt();
  }
}

}  // namespace
}  // namespace sbml
