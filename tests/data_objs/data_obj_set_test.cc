/*
 * Tests DataObjSet, which maps GSimIDs to DataObj pointers, through its public calls. These cover
 * symbol naming and id issuing; storing, releasing and erasing objects; dependency walks; folding
 * static parameters into other trees; checking fixed delay amounts; compiling onto one shared
 * stack; id maps and histories; and printing objects and evaluation plans. A fixture builds trees
 * with TreeBuilder over a ValueStore's DataValSet, and that same value set is handed back to the
 * set's calls. Most tests add objects first, then register their variables in the store, then
 * fold, compile or evaluate.
 */
#include "data_objs/data_obj_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "calc_objs/calc_obj_factory.h"
#include "core/level_scheduler.h"
#include "core/sim_id_map.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_test_util.h"
#include "data_objs/eval_plan.h"
#include "data_vals/data_val.h"

namespace tvsim {
namespace {

using testing::Text;
using testing::TreeBuilder;
using testing::ValueStore;

// Every byte is zero except the last, so Uuid(1) and Uuid(2) differ only in byte 15.
boost::uuids::uuid Uuid(unsigned char n) {
  boost::uuids::uuid u = {{0}};
  u.data[15] = n;
  return u;
}

// What the model translation passes as a module: its uuid and name.
struct FakeModule {
  // The test reads these two results back as the symbol's scope id and scope name, so the module
  // overload of GetNewID takes them from the module and not from arguments.
  boost::uuids::uuid module_id() const { return Uuid(9); }
  std::string name() const { return "module"; }
};

TEST(DataObjSetNamingTest, IdsInSequenceFirstLabelKeptNamesInterned) {
  DataObjSet set;
  // Each call issues the next number with sub id -1, even when the name and scope repeat, so
  // a_again gets 2 and not 0.
  const GSimID a = set.GetNewID("a", Uuid(1), Uuid(2), "space", "first");
  const GSimID b = set.GetNewID("b", Uuid(1), Uuid(3), "other space", "second");
  const GSimID a_again = set.GetNewID("a", Uuid(1), Uuid(2), "space", "first");
  EXPECT_EQ(GSimID(0, -1), a);
  EXPECT_EQ(GSimID(1, -1), b);
  EXPECT_EQ(GSimID(2, -1), a_again);

  // A known scope keeps its first label and space.
  EXPECT_EQ("first", set.GetSymbol(b).GetLabel());
  EXPECT_EQ("space", set.GetSymbol(b).GetScopeName());
  EXPECT_EQ(Uuid(2), set.GetSymbol(b).GetScopeId());
  // The same name in the same scope: two ids, one interned name.
  EXPECT_NE(a, a_again);
  // Comparing addresses shows that both symbols refer to one stored string, not to two equal
  // copies.
  EXPECT_EQ(&set.GetSymbol(a).GetName(), &set.GetSymbol(a_again).GetName());
  EXPECT_EQ(set.GetSymbol(a).GetKey(), set.GetSymbol(a_again).GetKey());

  set.clear();  // does not restart the numbering
  const FakeModule module;
  // Numbering resumes at 3 after the clear, and the scope name and id come from module->name() and
  // module_id().
  const GSimID c = set.GetNewID("c", Uuid(4), &module, "L");
  EXPECT_EQ(GSimID(3, -1), c);
  EXPECT_EQ("module", set.GetSymbol(c).GetScopeName());
  EXPECT_EQ(Uuid(9), set.GetSymbol(c).GetScopeId());
  EXPECT_EQ("L", set.GetSymbol(c).GetLabel());
  // Id 4 was never issued, so GetSymbol throws instead of returning an empty symbol.
  EXPECT_THROW(set.GetSymbol(GSimID(4)), std::out_of_range);
}

class DataObjSetTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: store_ exists before values_ binds to it, and values_
  // exists before tree_ is built over it.
  DataObjSetTest() : values_(store_.values()), tree_(values_), evaluator_(3) {}

  // id := read[0] + read[1] + ... (at least one read), step 1.
  DataObj* Function(int id, std::vector<int> reads) {
    // reads[0] is read without a check, so reads must not be empty. Each variable is named "v"
    // plus its id, so reads {0, 2} gives v0 + v2.
    CalcObj* sum = tree_.Var(reads[0], "v" + std::to_string(reads[0]));
    for (size_t i = 1; i < reads.size(); ++i) {
      sum = tree_.Plus(sum, tree_.Var(reads[i], "v" + std::to_string(reads[i])));
    }
    return Add(new FunctionObj(GSimID(id), tree_.Assign(id, "f", sum), base::TimeStep(1)));
  }
  DataObj* Add(DataObj* obj) {
    // The slot is keyed by the object's own gid, so a later object with the same gid overwrites
    // the pointer.
    set_[obj->gid()] = obj;
    return obj;
  }

  ValueStore store_;
  DataValSet& values_;
  TreeBuilder tree_;
  CalcObjEvaluator evaluator_;
  base::Message message_;
  DataObjSet set_;
};

TEST_F(DataObjSetTest, StoresReleasesAndErasesObjects) {
  Function(1, {0});
  Add(new GhostObj(GSimID(5)));
  Add(new GhostObj(TIME_VAR_ID));
  Add(new StaticParamObj(GSimID(2), tree_.Const(1)));
  EXPECT_EQ(4u, set_.size());
  // The masked size counts only the objects of the kinds in the mask: the two ghosts out of four
  // objects.
  EXPECT_EQ(2u, set_.size(static_cast<DataObjType>(GHOST_OBJ | GHOST_DELAY_OBJ)));
  EXPECT_EQ(1u, set_.count(GSimID(1)));
  EXPECT_EQ(0u, set_.count(GSimID(3)));
  // An absent id gives a null pointer instead of an exception.
  EXPECT_EQ(nullptr, set_.c_ptr(GSimID(3)));
  EXPECT_EQ(FUNC_OBJ, set_.c_ptr(GSimID(1))->type());

  GSimIDSet ids;
  // GetGIDs fills ids and also returns the count: f1 and the static parameter 2.
  EXPECT_EQ(2u, set_.GetGIDs(static_cast<DataObjType>(FUNC_OBJ | STATIC_PARAM_OBJ), ids));
  EXPECT_EQ("(1 2 )", Text(ids));

  // DeleteGhosts drops ghost 5 but keeps the ghost of the time variable.
  set_.DeleteGhosts();
  EXPECT_EQ(0u, set_.count(GSimID(5)));
  EXPECT_EQ(1u, set_.count(TIME_VAR_ID));

  // A missing id gives 0 from erase and null from Release. Release of a held id hands the object
  // to the caller and removes the entry.
  EXPECT_EQ(0u, set_.erase(GSimID(42)));
  EXPECT_EQ(nullptr, set_.Release(GSimID(42)));
  std::unique_ptr<DataObj> released(set_.Release(GSimID(2)));
  ASSERT_NE(nullptr, released);
  EXPECT_EQ(0u, set_.count(GSimID(2)));
  EXPECT_EQ(1u, set_.erase(GSimID(1)));
  // After ghost 5 is deleted, 2 is released and 1 is erased, only the time ghost is left.
  EXPECT_EQ(1u, set_.size());

  // An entry made by operator[] holds no object until the caller stores one.
  DataObj*& slot = set_[GSimID(7)];
  EXPECT_EQ(nullptr, slot);
  // The null slot counts as absent both for count and for the masked size.
  EXPECT_EQ(0u, set_.count(GSimID(7)));
  EXPECT_EQ(1u, set_.size(static_cast<DataObjType>(0xffff)));  // only the time ghost
  // Storing through the returned reference fills the entry, and count sees it from then on.
  slot = new GhostObj(GSimID(7));
  EXPECT_EQ(1u, set_.count(GSimID(7)));
}

TEST_F(DataObjSetTest, ExternalDependenciesAreTheIdsNotHeld) {
  // f1 reads time, f0 (held) and 7 (not held).
  Function(0, {0});
  Add(new FunctionObj(
      GSimID(1),
      tree_.Assign(1, "f",
                   tree_.Plus(tree_.Time(), tree_.Plus(tree_.Var(0, "a"), tree_.Var(7, "b")))),
      base::TimeStep(1)));
  GSimIDSet out;
  out.insert(GSimID(0));  // held: removed although it was there before
  out.insert(GSimID(8));  // not held: stays
  // Ids read by FUNC_OBJ objects but not held are added, and held ids already in out are removed.
  // Here 0 goes, 7 comes in and 8 stays, giving "(7 8 )". Time does not appear in the result.
  set_.GetExternalDependencies(FUNC_OBJ, out);
  EXPECT_EQ("(7 8 )", Text(out));
}

TEST_F(DataObjSetTest, DependencyWalksEndOnCyclesAndSkipUnknownIds) {
  // f1 -> f2, s3 ; f2 -> f1 (cycle), ghost 4, static 5, unknown 9 ; f6 -> f6.
  Function(1, {2, 3});
  Function(2, {1, 4, 5, 9});
  Function(6, {6});
  Add(new OrdinaryDiffEqObj(GSimID(3), tree_.Derivative(3, "s", tree_.Const(0)), base::TimeStep(1),
                            tree_.Assign(3, "s", tree_.Const(0))));
  Add(new GhostObj(GSimID(4)));
  Add(new StaticParamObj(GSimID(5), tree_.Assign(5, "p", tree_.Const(1))));

  GSimIDSet functions;
  // The walk starts at f1, reaches f2 and stops when f2 leads back to f1. The start id is
  // included, giving "(1 2 )".
  set_.GetFunctionDependencies(GSimID(1), functions);
  EXPECT_EQ("(1 2 )", Text(functions));
  GSimIDSet states;
  // The same start yields ODE 3 and ghost 4 as implicit states. Static 5 and unknown 9 are in
  // neither result.
  set_.GetImplicitStateDependencies(GSimID(1), states);
  EXPECT_EQ("(3 4 )", Text(states));

  GSimIDSet self;
  // A function that reads only itself yields just its own id.
  set_.GetFunctionDependencies(GSimID(6), self);
  EXPECT_EQ("(6 )", Text(self));

  GSimIDSet nothing;
  // An unknown start id adds nothing to either set.
  set_.GetFunctionDependencies(GSimID(99), nothing);
  set_.GetImplicitStateDependencies(GSimID(99), nothing);
  EXPECT_TRUE(nothing.empty());
}

TEST_F(DataObjSetTest, StaticParameterIsFoldedIntoEveryTree) {
  // p0 := 2.5 ; y1 := p0 + x2 ; z3 := p0 + p0
  DataVal* literal = values_.CreateDataValDouble(2.5);
  // literal is kept so that the test can later find this exact DataVal among those in use.
  Add(new StaticParamObj(GSimID(0), tree_.Assign(0, "p", new CalcConstObj(literal))));
  Function(1, {0, 2});
  Function(3, {0, 0});
  const int p = store_.AddVariable(0);
  const int y = store_.AddVariable(1);
  const int x = store_.AddVariable(2, 1.0);
  const int z = store_.AddVariable(3);
  // The parameter's value is computed into the store first, because the fold reads it from there;
  // a missing value is an error, as the later test shows.
  ASSERT_TRUE(set_.c_ptr(GSimID(0))->CalculateInitialValue(values_, &evaluator_, &message_));
  ASSERT_EQ(2.5, values_.local()[p]);

  // The fold removes p0 from the set and its value from the store, and rewrites y1's tree so that
  // it no longer reads 0: its dependencies become "(2 )".
  ASSERT_TRUE(set_.ReplaceStaticParamObjs(values_, &evaluator_, &message_));
  EXPECT_EQ(0u, set_.count(GSimID(0)));
  EXPECT_EQ(2u, set_.size());
  EXPECT_FALSE(values_.HasGID(GSimID(0)));
  GSimIDSet deps;
  set_.c_ptr(GSimID(1))->GetDependencies(deps);
  EXPECT_EQ("(2 )", Text(deps));

  // The retired parameter's constant stays in use beside the new one.
  std::vector<DataVal*> used;
  set_.GetDataValInUse(used);
  EXPECT_EQ(1, std::count(used.begin(), used.end(), literal));
  int constants_of_value = 0;
  for (DataVal* val : used) {
    const DataValDouble* number = dynamic_cast<const DataValDouble*>(val);
    // The other doubles equal to 2.5 are the constants that now stand where p0 was read.
    if (val != literal && number != nullptr && number->value() == 2.5) ++constants_of_value;
  }
  EXPECT_GE(constants_of_value, 1);

  size_t compiled = 0;
  ASSERT_TRUE(set_.CompileObjects(values_, &compiled, &message_));
  EXPECT_EQ(2u, compiled);
  // One stack of the largest depth serves every compiled object in turn.
  std::vector<double> stack(set_.GetMaxStackSize());
  LocalDataVal& buffer = values_.local();
  for (int id : {1, 3}) {
    EXPECT_TRUE(set_.c_ptr(GSimID(id))
                    ->CalculateCompiledValue(base::TimeDuration(1), stack.data(), values_, buffer,
                                             buffer, &evaluator_, &message_));
  }
  // With in and out both the local buffer: y = 2.5 + 1.0 = 3.5, z = 2.5 + 2.5 = 5.0, and x keeps
  // its 1.0.
  EXPECT_EQ(3.5, buffer[y]);
  EXPECT_EQ(5.0, buffer[z]);
  EXPECT_EQ(1.0, buffer[x]);
  EXPECT_EQ(0, message_.GetNumOfErrors());
}

TEST_F(DataObjSetTest, StaticParameterIsFoldedIntoInitialValues) {
  // p0 := 4 ; x1' = -x1 from x1(0) = p0: plans built after the fold read the
  // init tree, which must not name the retired parameter any more.
  Add(new StaticParamObj(GSimID(0), tree_.Assign(0, "p", tree_.Const(4))));
  Add(new OrdinaryDiffEqObj(GSimID(1), tree_.Derivative(1, "x", tree_.Var(1, "x")),
                            base::TimeStep(1), tree_.Assign(1, "x", tree_.Var(0, "p"))));
  store_.AddVariable(0, 4.0);
  const int x = store_.AddVariable(1);
  ASSERT_TRUE(set_.ReplaceStaticParamObjs(values_, &evaluator_, &message_));
  GSimIDSet deps;
  set_.c_ptr(GSimID(1))->GetInitDependencies(deps);
  // The init tree read p0 through Var(0), and after the fold it holds the constant instead, so it
  // has no dependencies left.
  EXPECT_TRUE(deps.empty()) << Text(deps);
  ASSERT_TRUE(set_.c_ptr(GSimID(1))->CalculateInitialValue(values_, &evaluator_, &message_));
  // The initial value 4.0 now comes from the folded constant.
  EXPECT_EQ(4.0, values_.local()[x]);
}

TEST_F(DataObjSetTest, StaticParameterWithoutADoubleFails) {
  Add(new StaticParamObj(GSimID(0), tree_.Assign(0, "p", tree_.Const(1))));
  Add(new StaticParamObj(GSimID(1), tree_.Assign(1, "q", tree_.Const(1))));
  // p0's value is not a double, so the fold fails with the exact message below.
  values_.CreateDataVal(GSimID(0), DataValInfo(DATAVAL_NONE, 0));
  store_.AddVariable(1, 4.0);
  EXPECT_FALSE(set_.ReplaceStaticParamObjs(values_, &evaluator_, &message_));
  EXPECT_EQ("DataValDouble expected, but: 1", message_.GetError());
  // The failing parameter stays in the set.
  EXPECT_EQ(1u, set_.count(GSimID(0)));

  // A parameter the value store holds nothing for is refused, not skipped.
  DataObjSet other;
  // A fresh set whose parameter 8 has no value in values_.
  other[GSimID(8)] = new StaticParamObj(GSimID(8), tree_.Assign(8, "r", tree_.Const(1)));
  base::Message message;
  EXPECT_FALSE(other.ReplaceStaticParamObjs(values_, &evaluator_, &message));
  EXPECT_EQ("No value for static parameter 8", message.GetError());
}

// A delay's amount fixed before the run (numbers and static parameters, whose
// equations are such amounts, directly or through another, joined by plain
// arithmetic) is checked
// against what the read variable keeps, and refused when negative or not a
// number. Amounts that only the run computes pass: the step checks those.
TEST_F(DataObjSetTest, FixedDelayAmountsAreCheckedBeforeTheRun) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string keeps =
      " of variable 0 reaches further back than the 0.2 of its past that "
      "its max-delay keeps";
  const std::string negative =
      " of variable 0 is negative: a delay reads the past, never the "
      "future";
  // Each case gives a name for the trace, a builder of the delay amount, and the exact error,
  // where empty means the check passes with no message.
  const struct {
    const char* what;
    std::function<CalcObj*()> amount;
    std::string error;  // empty: passes
  } cases[] = {
      {"within", [&] { return tree_.Const(0.2); }, ""},
      {"none", [&] { return tree_.Const(0); }, ""},
      {"beyond", [&] { return tree_.Const(0.3); }, "the delay 0.3" + keeps},
      {"negative", [&] { return tree_.Const(-0.5); }, "the delay -0.5" + negative},
      {"not a number", [&] { return tree_.Const(nan); },
       "the amount of the delay of variable 0 is not a number"},
      {"static parameter", [&] { return tree_.Var(1, "p"); }, "the delay 0.5" + keeps},
      {"static parameter through another", [&] { return tree_.Var(2, "q"); },
       "the delay 0.5" + keeps},
      {"negated number", [&] { return CalcOperObj::Create1(MINUS_UNARY, tree_.Const(0.1)); },
       "the delay -0.1" + negative},
      {"negated static parameter",
       [&] { return CalcOperObj::Create1(MINUS_UNARY, tree_.Var(1, "p")); },
       "the delay -0.5" + negative},
      {"time", [&] { return tree_.Time(); }, ""},
      {"sum of numbers", [&] { return tree_.Plus(tree_.Const(1), tree_.Const(1)); },
       "the delay 2" + keeps},
      {"computed", [&] { return tree_.Plus(tree_.Time(), tree_.Const(1)); }, ""},
  };
  // A fresh set each pass: x0 keeps 0.2 of its past, p1 is 0.5, q2 equals p1, and echo3 reads x0
  // delayed by the case's amount.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataObjSet set;
    auto* x = new FunctionObj(GSimID(0), tree_.Assign(0, "x", tree_.Time()), base::TimeStep(1));
    x->set_max_delay(0.2);
    set[GSimID(0)] = x;
    set[GSimID(1)] = new StaticParamObj(GSimID(1), tree_.Assign(1, "p", tree_.Const(0.5)));
    set[GSimID(2)] = new StaticParamObj(GSimID(2), tree_.Assign(2, "q", tree_.Var(1, "p")));
    set[GSimID(3)] = new FunctionObj(
        GSimID(3), tree_.Assign(3, "echo", tree_.Op(DELAY_BINARY, tree_.Var(0, "x"), c.amount())),
        base::TimeStep(1));
    base::Message message;
    // The result must be true exactly when no error is expected.
    EXPECT_EQ(set.CheckDelayedReads(&message), c.error.empty());
    EXPECT_EQ(message.GetError(), c.error);
  }
}

TEST_F(DataObjSetTest, CompilesWithOneStackOfTheLargestDepth) {
  // count starts at 99 to show that it is overwritten: a static parameter and a ghost compile
  // nothing, so count and stack size are 0.
  size_t count = 99;
  Add(new StaticParamObj(GSimID(0), tree_.Const(1)));
  Add(new GhostObj(GSimID(9)));
  ASSERT_TRUE(set_.CompileObjects(values_, &count, &message_));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(0u, set_.GetMaxStackSize());

  // f1 := (a*b) + (c*d) has depth 3; f2 := a has depth 1.
  for (int id : {1, 2, 3, 4, 5, 6}) store_.AddVariable(id);
  Add(new FunctionObj(GSimID(1),
                      tree_.Assign(1, "f",
                                   tree_.Plus(tree_.Times(tree_.Var(3, "a"), tree_.Var(4, "b")),
                                              tree_.Times(tree_.Var(5, "c"), tree_.Var(6, "d")))),
                      base::TimeStep(1)));
  Function(2, {3});
  ASSERT_TRUE(set_.CompileObjects(values_, &count, &message_));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(3u, set_.GetMaxStackSize());
  // The casts reach the compiled code of each equation. The two objects share one stack pointer,
  // sized to f1's depth of 3.
  const CompiledCalcObj* first = static_cast<EquationObj*>(set_.c_ptr(GSimID(1)))->comp_obj();
  const CompiledCalcObj* second = static_cast<EquationObj*>(set_.c_ptr(GSimID(2)))->comp_obj();
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(nullptr, first->stack());
  EXPECT_EQ(first->stack(), second->stack());
  // The static parameter gets no compiled code.
  EXPECT_EQ(nullptr, static_cast<EquationObj*>(set_.c_ptr(GSimID(0)))->comp_obj());

  // A tree reading a variable without value stops the compilation; the
  // earlier stack size and count stay.
  Function(7, {77});
  // count is set to 42 to show that a failed compile leaves it untouched.
  count = 42;
  EXPECT_FALSE(set_.CompileObjects(values_, &count, &message_));
  EXPECT_EQ("out of bound: 77", message_.GetError());
  EXPECT_EQ(42u, count);
  EXPECT_EQ(3u, set_.GetMaxStackSize());
}

TEST_F(DataObjSetTest, UpdateIDMapAndHistories) {
  DataObj* kept = Function(1, {0});
  DataObj* unmapped = Function(2, {0});
  store_.AddVariable(0);
  const int lid = store_.AddVariable(1, 1.0);
  store_.AddVariable(2);
  SimIDMap map;
  map.insert(GSimID(1), 4);
  // Only f1 is in the map, so it gets lid 4 and f2 keeps -1.
  set_.UpdateIDMap(map);
  EXPECT_EQ(4, kept->lid());
  EXPECT_EQ(-1, unmapped->lid());

  // The ring is spaced by the object's own step 1, whatever the clock's
  // (0.05): the records of the clock in between add no sample.
  kept->set_max_delay(2.0);
  // Only kept has a positive max delay, so only its variable gets a history ring.
  ASSERT_TRUE(set_.InitializeHistoryObjects(values_, 0.05, &message_));
  EXPECT_NE(nullptr, values_.GetHistoryValue(lid, 0.0, 0.1));
  // The value changes at times 1.0 and 2.0; the records at 0.05, 0.95, 1.05 and 2.05 fall between
  // the object's steps.
  for (const auto& record : std::vector<std::pair<double, double>>{
           {0.05, 1.0}, {0.95, 1.0}, {1.0, 2.0}, {1.05, 2.0}, {2.0, 3.0}, {2.05, 3.0}}) {
    values_[lid] = record.second;
    values_.UpdateHistory(record.first);
  }
  // From time 2.05, delays 0, 1 and 2 give 3, 2 and 1.
  EXPECT_EQ(3.0, *values_.GetHistoryValue(lid, 2.05, 0.0));
  EXPECT_EQ(2.0, *values_.GetHistoryValue(lid, 2.05, 1.0));
  EXPECT_EQ(1.0, *values_.GetHistoryValue(lid, 2.05, 2.0));
  int unmapped_lid = -1;
  // The unmapped variable does have a local id in the store, yet it has no history.
  ASSERT_TRUE(values_.GetLSimID(GSimID(2), &unmapped_lid));
  EXPECT_EQ(nullptr, values_.GetHistoryValue(unmapped_lid, 0.0, 0.1));

  // A delay no history can hold is refused instead of sizing a giant ring.
  unmapped->set_max_delay(1e300);
  EXPECT_FALSE(set_.InitializeHistoryObjects(values_, 0.05, &message_));
  // The refusal is reported as one error.
  EXPECT_EQ(1, message_.GetNumOfErrors());
}

TEST_F(DataObjSetTest, ObjectReport) {
  std::ostringstream empty;
  set_.Print(empty);
  // An empty set prints only the header and a count of 0 for node 0.
  EXPECT_EQ("GLOBAL OBJECT SET\nNode 0: 0 objects\n", empty.str());

  DataObj* function = Function(3, {0});
  Add(new GhostObj(GSimID(4)));
  // The ghosts are left out of the report, so only the function is counted.
  Add(new GhostObj(TIME_VAR_ID));
  std::ostringstream function_text;
  function->Print(function_text);
  std::ostringstream out;
  set_.Print(out);
  EXPECT_EQ("GLOBAL OBJECT SET\nNode 0: 1 objects\nID3 P0: " + function_text.str() + "\n",
            out.str());
  // Offset 36 is the two 18-character header lines, "GLOBAL OBJECT SET\n" and "Node 0: 1
  // objects\n", so the function's own text starts with its gid "3 ".
  EXPECT_EQ("ID3 P0: 3 ", out.str().substr(36, 10));
}

TEST_F(DataObjSetTest, PlansAndPlanReport) {
  DataObj* a = Add(new GhostObj(GSimID(1)));
  DataObj* b = Add(new GhostObj(GSimID(2)));
  DataObj* c = Add(new GhostObj(GSimID(3)));
  // Each object is wrapped in a ScheduleElement, and the whole list is handed over as one calc
  // level.
  auto add_level = [](EvalPlan* plan, std::vector<DataObj*> objs) {
    std::vector<std::unique_ptr<ScheduleElement>> elements;
    std::vector<ScheduleElement*> level;
    for (DataObj* obj : objs) {
      elements.emplace_back(new ScheduleElement(obj));
      level.push_back(elements.back().get());
    }
    plan->AddCalcPhase(level, false);
  };
  const ObjSetRequest with_comm(static_cast<DataObjType>(15), static_cast<CommRequest>(2));
  const ObjSetRequest odes(static_cast<DataObjType>(3), NO_COMM);
  EvalPlan* phased = new EvalPlan;
  add_level(phased, {a, b});
  phased->AddCommPhase(new CommPhase);
  add_level(phased, {c});
  EvalPlan* single = new EvalPlan;
  add_level(single, {a});
  set_.SetEvalPlan(with_comm, phased);
  set_.SetEvalPlan(odes, single);
  EXPECT_EQ(phased, set_.GetEvalPlan(with_comm));
  // A request that differs only in its third argument finds no plan.
  EXPECT_EQ(nullptr, set_.GetEvalPlan(ObjSetRequest(static_cast<DataObjType>(3), NO_COMM, true)));

  std::ostringstream out;
  set_.PrintEvalPlans(out);
  // In the phased plan, the comm phase separates the calc level a, b from the level holding c.
  EXPECT_EQ(
      "CALC-COMM STEPS\n"
      "------------------------\nP0 3-1\nC(1)  |\n"
      "------------------------\nP0 15-2\nC(1) C(2)  | |C(3)  |\n",
      out.str());

  // Clearing the plans leaves the three objects in place.
  set_.ClearEvalPlans();
  EXPECT_EQ(nullptr, set_.GetEvalPlan(with_comm));
  EXPECT_EQ(3u, set_.size());
}

using DataObjSetDeathTest = DataObjSetTest;

TEST_F(DataObjSetDeathTest, SecondPlanForOneRequestAborts) {
  set_.SetEvalPlan(ALL_OBJ_NO_COMM, new EvalPlan);
  EvalPlan* second = new EvalPlan;
  // The second plan for the same request trips an assertion in the death test's child process, so
  // this process still owns second and deletes it.
  EXPECT_DEATH(set_.SetEvalPlan(ALL_OBJ_NO_COMM, second), "p.second");
  delete second;
}

}  // namespace
}  // namespace tvsim
