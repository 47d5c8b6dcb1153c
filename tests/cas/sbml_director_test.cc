/*
 * Drives SBMLDirector::CreateDataObjs over hand-built AST entries and event clauses, all filed
 * under the nil uuid, and checks the data objects, the id table and the scope table it fills. The
 * fixture owns every map the director reads and writes. A test adds entries and events, calls Run,
 * and calls Bind before comparing any printed form that should show resolved ids. The destructor
 * frees whatever trees a run left behind in the maps.
 */
#include "cas/sbml_director.h"

#include <gtest/gtest.h>

#include <boost/uuid/nil_generator.hpp>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_manager.h"
#include "fixtures/naming_tables.h"
#include "sbml/ode_model_fill.h"

namespace cas {
namespace {

using tvsim::CalcObj;
using tvsim::GSimID;

class SBMLDirectorTest : public ::testing::Test {
 protected:
  // The destructor body runs before any member is destroyed, so asts_ and clauses_ are still alive
  // when their leftover trees are freed.
  ~SBMLDirectorTest() override {
    // Trees that a failed run left in the entries and clauses.
    sbml::FreeUnusedTrees(&asts_, &clauses_);
    objects_.clear();
  }

  // The variable carries UNDEFINED_VAR_ID, so it prints as {-1} until Bind remaps it through ids_.
  CalcObj* Var(const std::string& name) {
    return new tvsim::CalcVarObj(tvsim::UNDEFINED_VAR_ID, "/sbml:" + name);
  }
  // The value lives in values_, which belongs to manager_, so the constant is only valid while the
  // fixture is.
  CalcObj* Const(double x) { return new tvsim::CalcConstObj(values_.CreateDataValDouble(x)); }

  // Files an entry under the nil uuid.
  void AddEntry(const std::string& name, sbml::AST::Type type, CalcObj* tree, double value = 0) {
    // The entry's name and its map key use the same "/sbml:" prefix, and that is also the form
    // ids_.Find is queried with.
    sbml::AST* entry = new sbml::AST("/sbml:" + name, type, tree);
    entry->set_initial_value(value);
    std::pair<boost::uuids::uuid, std::string> key(nil_, "/sbml:" + name);
    asts_.insert(key, entry);
  }
  // An event "when time > at, set target to value".
  void AddEvent(const std::string& target, double at, double value) {
    // The trigger compares the time variable, which already carries TIME_VAR_ID, with the constant
    // at.
    CalcObj* trigger = tvsim::CalcOperObj::Create2(
        tvsim::GT_NARY, new tvsim::CalcVarObj(tvsim::TIME_VAR_ID, "time"), Const(at));
    // Every event is filed under the same nil key, and a test that adds two events still gets both
    // of them.
    boost::uuids::uuid key = nil_;
    clauses_.insert(
        key, new sbml::EventClause(
                 new sbml::AST("", sbml::AST::kTrigger, trigger),
                 new sbml::AST("/sbml:" + target, sbml::AST::kEventAssignment, Const(value))));
  }

  bool Run() {
    // The director works on the fixture's maps, and a successful run leaves every entry's calc_obj
    // null.
    SBMLDirector director(&asts_, &clauses_, values_, step_);
    return director.CreateDataObjs(objects_, scopes_, ids_, &message_);
  }
  // Binds every object's names as the SBML plug-in does.
  void Bind() {
    // time is bound first so that the triggers' time variables resolve during the remap.
    ids_.Set(nil_, "time", tvsim::TIME_VAR_ID);
    for (const auto& object : scopes_) {
      // ASSERT_TRUE in a void helper returns only from Bind, so the calling test keeps running
      // after a failure.
      ASSERT_TRUE(object.first->RemapVarGID(nil_, ids_, &message_)) << message_.GetError();
    }
  }
  std::string Printed(const GSimID& id) {
    std::ostringstream out;
    objects_.c_ptr(id)->Print(out);
    return out.str();
  }
  std::string Name(const GSimID& id) { return objects_.GetSymbol(id).GetName(); }

  const boost::uuids::uuid nil_ = boost::uuids::nil_uuid();
  const base::TimeStep step_{1, 10};
  tvsim::DataValManager manager_;
  // This references manager_'s default set, so it must be declared after manager_.
  tvsim::DataValSet& values_ = manager_.GetDefaultSet();
  tvsim::DataObjSet objects_;
  sbml::ASTMap asts_;
  sbml::EventClauseMap clauses_;
  // This is keyed by object pointer, and Bind walks it to remap every object.
  SBMLDirector::ObjectScopes scopes_;
  SBMLDirector::VariableIds ids_;
  base::Message message_;
};

TEST_F(SBMLDirectorTest, EmptyMapsGiveNothing) {
  EXPECT_TRUE(Run());
  EXPECT_TRUE(objects_.empty());
  EXPECT_TRUE(scopes_.empty());
  EXPECT_TRUE(ids_.empty());
}

// Entries are inserted as k, c, b, a, yet ids follow name order: a=0, b=1, c=2, k=3. An ODE entry
// becomes ODE_OBJ, an assignment FUNC_OBJ, and a constant STATIC_PARAM_OBJ.
TEST_F(SBMLDirectorTest, OneObjectPerEntryInNameOrder) {
  AddEntry("k", sbml::AST::kConstant, nullptr, 0.5);
  AddEntry("c", sbml::AST::kAssignment,
           tvsim::CalcOperObj::Create2(tvsim::PLUS_NARY, Var("a"), Var("b")));
  AddEntry("b", sbml::AST::kOde, tvsim::CalcOperObj::Create2(tvsim::TIMES_NARY, Var("k"), Var("a")),
           2);
  AddEntry("a", sbml::AST::kOde, Const(-1), 1);
  ASSERT_TRUE(Run()) << message_.GetError();

  const std::vector<std::pair<std::string, tvsim::DataObjType>> expected = {
      {"/sbml:a", tvsim::ODE_OBJ},
      {"/sbml:b", tvsim::ODE_OBJ},
      {"/sbml:c", tvsim::FUNC_OBJ},
      {"/sbml:k", tvsim::STATIC_PARAM_OBJ}};
  ASSERT_EQ(objects_.size(), expected.size());
  ASSERT_EQ(ids_.size(), expected.size());
  ASSERT_EQ(scopes_.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const GSimID id(static_cast<int>(i));
    const tvsim::DataObj* object = objects_.c_ptr(id);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Name(id), expected[i].first);
    EXPECT_EQ(object->type(), expected[i].second);
    ASSERT_NE(ids_.Find(nil_, expected[i].first), nullptr);
    EXPECT_EQ(*ids_.Find(nil_, expected[i].first), id);
  }
  // Objects 0 and 2 carry step_, while the constant k at id 3 gets time step 0.
  EXPECT_EQ(objects_.c_ptr(GSimID(0))->time_step(), step_);
  EXPECT_EQ(objects_.c_ptr(GSimID(2))->time_step(), step_);
  EXPECT_EQ(objects_.c_ptr(GSimID(3))->time_step(), base::TimeStep(0));
  // The trees went to the objects.
  for (auto it = asts_.begin(); it != asts_.end(); ++it) EXPECT_EQ(it->second->calc_obj(), nullptr);

  // After binding, each variable prints with its resolved id, for example /sbml:k{3} in b's
  // derivative.
  Bind();
  EXPECT_EQ(Printed(GSimID(0)),
            "0 INIT: (= /sbml:a{0} 1) (= (diff time{-2.1} /sbml:a{0}) -1) [0.1]");
  EXPECT_EQ(Printed(GSimID(1)),
            "1 INIT: (= /sbml:b{1} 2) (= (diff time{-2.1} /sbml:b{1}) (* /sbml:k{3} /sbml:a{0})) "
            "[0.1]");
  EXPECT_EQ(Printed(GSimID(2)), "2 (= /sbml:c{2} (+ /sbml:a{0} /sbml:b{1})) [0.1]");
  EXPECT_EQ(Printed(GSimID(3)), "3 (= /sbml:k{3} 0.5) [0]");
}

// The events set the constant k, so k becomes an ODE with derivative 0 at id 0, and each event
// yields a post-process object at ids 2 and 3. Those objects share k's name, but ids_ keeps only
// two names.
TEST_F(SBMLDirectorTest, AConstantThatEventsSetBecomesAState) {
  AddEntry("k", sbml::AST::kConstant, nullptr, 2);
  AddEntry("x", sbml::AST::kOde, Var("k"), 1);
  AddEvent("k", 1, 5);
  AddEvent("k", 2, 7);
  ASSERT_TRUE(Run()) << message_.GetError();

  // k keeps its id 0 as a state with derivative 0; the two post-process
  // objects follow under new ids registered with k's name.
  ASSERT_EQ(objects_.size(), 4u);
  EXPECT_EQ(objects_.c_ptr(GSimID(0))->type(), tvsim::ODE_OBJ);
  EXPECT_EQ(objects_.c_ptr(GSimID(1))->type(), tvsim::ODE_OBJ);
  EXPECT_EQ(objects_.c_ptr(GSimID(2))->type(), tvsim::POSTPROCESS_OBJ);
  EXPECT_EQ(objects_.c_ptr(GSimID(3))->type(), tvsim::POSTPROCESS_OBJ);
  EXPECT_EQ(Name(GSimID(2)), "/sbml:k");
  EXPECT_EQ(Name(GSimID(3)), "/sbml:k");
  EXPECT_EQ(ids_.size(), 2u);
  ASSERT_NE(ids_.Find(nil_, "/sbml:k"), nullptr);
  EXPECT_EQ(*ids_.Find(nil_, "/sbml:k"), GSimID(0));
  // The replaced objects are gone from the scope table as well.
  ASSERT_EQ(scopes_.size(), 4u);
  // Each of the four objects, the post-process ones included, appears once in the scope table.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(scopes_.count(objects_.c_ptr(GSimID(i))), 1u);

  Bind();
  EXPECT_EQ(Printed(GSimID(0)),
            "0 INIT: (= /sbml:k{0} 2) (= (diff time{-2.1} /sbml:k{0}) 0) [0.1]");
  EXPECT_EQ(Printed(GSimID(2)), "2 (cond (if-then (> time{-2.1} 1) (= /sbml:k{0} 5))) [0.1]");
  EXPECT_EQ(Printed(GSimID(3)), "3 (cond (if-then (> time{-2.1} 2) (= /sbml:k{0} 7))) [0.1]");
}

TEST_F(SBMLDirectorTest, TheReadersOwnVariablesAreMarkedInternal) {
  // An event's memory of its trigger (a constant the event sets) and a
  // species' amount are the reader's bookkeeping; k and S are the model's.
  AddEntry("E#trigger", sbml::AST::kConstant, nullptr, 0);
  AddEntry("S#amount", sbml::AST::kOde, Const(0), 1);
  AddEntry("S", sbml::AST::kAssignment, Var("S#amount"));
  AddEntry("k", sbml::AST::kConstant, nullptr, 2);
  AddEvent("E#trigger", 1, 1);
  AddEvent("k", 1, 5);
  ASSERT_TRUE(Run()) << message_.GetError();
  std::map<std::string, bool> internal;
  for (const auto& object : scopes_) {
    // Post-process objects are skipped because they share the name of their target and would
    // overwrite its entry in the map.
    if (object.first->type() == tvsim::POSTPROCESS_OBJ) continue;
    internal[Name(object.first->gid())] = object.first->internal();
  }
  const std::map<std::string, bool> expected = {
      {"/sbml:E#trigger", true}, {"/sbml:S#amount", true}, {"/sbml:S", false}, {"/sbml:k", false}};
  EXPECT_EQ(internal, expected);
}

// Events on an ODE state x and on a function y leave both objects' types unchanged and add
// post-process objects at ids 2 and 3.
TEST_F(SBMLDirectorTest, AnEventOnAStateOrAFunctionLeavesItsObject) {
  AddEntry("x", sbml::AST::kOde, Const(0), 1);
  AddEntry("y", sbml::AST::kAssignment, Var("x"));
  AddEvent("x", 1, 5);
  AddEvent("y", 1, 6);
  ASSERT_TRUE(Run()) << message_.GetError();
  ASSERT_EQ(objects_.size(), 4u);
  EXPECT_EQ(objects_.c_ptr(GSimID(0))->type(), tvsim::ODE_OBJ);
  EXPECT_EQ(objects_.c_ptr(GSimID(1))->type(), tvsim::FUNC_OBJ);
  // Before Bind, both names are still unresolved and print as {-1}.
  EXPECT_EQ(Printed(GSimID(1)), "1 (= /sbml:y{-1} /sbml:x{-1}) [0.1]");
  Bind();
  EXPECT_EQ(Printed(GSimID(3)), "3 (cond (if-then (> time{-2.1} 1) (= /sbml:y{1} 6))) [0.1]");
}

// The event on the undefined z fails the run, but x's object and its scope entry are kept.
TEST_F(SBMLDirectorTest, FailuresNameTheEntryAndKeepWhatWasMade) {
  // An event on a name that no entry defines.
  AddEntry("x", sbml::AST::kOde, Const(0), 1);
  AddEvent("z", 1, 5);
  EXPECT_FALSE(Run());
  // The message names the missing variable by its uuid and its prefixed name.
  EXPECT_EQ(message_.GetError(),
            "missing event assignment variable 00000000-0000-0000-0000-000000000000:/sbml:z");
  EXPECT_EQ(objects_.size(), 1u);
  EXPECT_EQ(scopes_.size(), 1u);
}

// A kTrigger entry is not a kind the director builds, so the name takes id 0 without getting an
// object, and ids_ stays empty.
TEST_F(SBMLDirectorTest, AnEntryOfAnotherKindFailsAfterItsIdWasTaken) {
  AddEntry("t", sbml::AST::kTrigger, Const(1));
  EXPECT_FALSE(Run());
  EXPECT_EQ(message_.GetError(), "AST '/sbml:t' of unknown type: 0");
  // Only one error is recorded for the single bad entry.
  EXPECT_EQ(message_.GetNumOfErrors(), 1);
  EXPECT_EQ(objects_.c_ptr(GSimID(0)), nullptr);
  EXPECT_EQ(Name(GSimID(0)), "/sbml:t");
  EXPECT_TRUE(ids_.empty());
}

// Naming tables loaded from elsewhere may take every id but one: the next
// entry or event that needs an id fails naming its variable, and what was
// made stays.
TEST_F(SBMLDirectorTest, NoIdLeftForAnEntryFailsNamingIt) {
  // After the fixture, a gets the last free id, kMaxId - 1, and b finds none.
  ASSERT_TRUE(tvsim::fixtures::TakeAllIdsButOne(&objects_));
  AddEntry("a", sbml::AST::kOde, Const(0), 1);
  AddEntry("b", sbml::AST::kOde, Const(0), 2);
  EXPECT_FALSE(Run());
  EXPECT_EQ(message_.GetError(),
            "no id is left for \"/sbml:b\": all 1073741824 ids of the model are taken");
  EXPECT_EQ(Name(GSimID(tvsim::DataObjSet::kMaxId - 1)), "/sbml:a");
  EXPECT_EQ(objects_.size(), 1u);
}

// a takes the last id, so the post-process object that the event needs has no id left, and the run
// fails naming a.
TEST_F(SBMLDirectorTest, NoIdLeftForAnEventFailsNamingItsVariable) {
  ASSERT_TRUE(tvsim::fixtures::TakeAllIdsButOne(&objects_));
  AddEntry("a", sbml::AST::kOde, Const(0), 1);
  AddEvent("a", 1, 5);
  EXPECT_FALSE(Run());
  EXPECT_EQ(message_.GetError(),
            "no id is left for \"/sbml:a\": all 1073741824 ids of the model are taken");
  EXPECT_EQ(objects_.size(), 1u);
}

}  // namespace
}  // namespace cas
