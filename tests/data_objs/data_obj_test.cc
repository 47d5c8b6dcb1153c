/*
 * Tests the DataObj kinds one at a time. It checks their plain and delayed types, which tree
 * supplies which dependencies, initial and compiled evaluation, printing, name lookups through a
 * DataObjSet, remapping of names to ids, and the binary records that DataObjFactory writes and
 * reads. A replaced global operator new counts allocations, so one test can show that the per-step
 * path allocates nothing. A record starts with a 12-byte header of three int32 fields. The step
 * and any delay come after the trees, and several tests read them at fixed offsets from the end.
 */
#include "data_objs/data_obj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "calc_objs/calc_obj_factory.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_test_util.h"
#include "data_vals/data_val.h"

// Counts the allocations of the whole program, so that a test can tell
// whether a stretch of code allocated.
namespace {
// Every call to the global operator new below increments this counter.
std::atomic<long> g_allocations{0};
}  // namespace

// Kept out of line: the replacements pair malloc with free, which the
// compiler would otherwise flag at every inlined new-expression.
__attribute__((noinline)) void* operator new(std::size_t size) {
  // A zero-size request still asks malloc for one byte, so new always returns a usable non-null
  // pointer or throws bad_alloc.
  ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both deletes must use free, because the memory came from malloc.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tvsim {
namespace {

using testing::Text;
using testing::TreeBuilder;
using testing::ValueStore;

// NaN serves both as a "no delay" input and as an invalid delay in a record.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class DataObjTest : public ::testing::Test {
 protected:
  DataObjTest() : values_(store_.values()), tree_(values_), evaluator_(7) {}

  // y{1} := x{0} + 2 with step 1/10.
  std::unique_ptr<DataObj> MakeFunction(const base::TimeStep& step = base::TimeStep(1, 10)) {
    return std::unique_ptr<DataObj>(new FunctionObj(
        GSimID(1), tree_.Assign(1, "y", tree_.Plus(tree_.Var(0, "x"), tree_.Const(2))), step));
  }
  // d(s{2})/dt := -x{0}, s(0) := 10 * x{0}.
  std::unique_ptr<DataObj> MakeOde() {
    // With x = 3 the init tree gives s(0) = 10 * 3 = 30, and the derivative is 0 - 3.
    return std::unique_ptr<DataObj>(new OrdinaryDiffEqObj(
        GSimID(2),
        tree_.Derivative(2, "s", tree_.Op(MINUS_BINARY, tree_.Const(0), tree_.Var(0, "x"))),
        base::TimeStep(1, 10),
        tree_.Assign(2, "s", tree_.Times(tree_.Const(10), tree_.Var(0, "x")))));
  }
  void Compile(DataObj* obj) {
    size_t depth = 0;
    // The compiled code is attached to the object, and stack_ is resized to the depth the factory
    // reports, so later evaluations have room.
    obj->SetCompObj(CalcObjFactory::Compile(obj->calc_obj(), values_, depth, &message_));
    ASSERT_NE(nullptr, obj->calc_obj());
    stack_.assign(depth, 0.0);
  }

  ValueStore store_;
  DataValSet& values_;
  TreeBuilder tree_;
  CalcObjEvaluator evaluator_;
  base::Message message_;
  std::vector<double> stack_;
};

TEST_F(DataObjTest, KindsStepsAndDelayedKinds) {
  struct Case {
    std::function<DataObj*()> make;
    DataObjType plain;
    DataObjType delayed;
    base::TimeStep step;
  };
  const base::TimeStep tenth(1, 10);
  // Ghost, ODE and function change to their delay kind when given a max delay, and the other kinds
  // keep their type. Only the ghost, time series and static parameter have step 0.
  const std::vector<Case> cases = {
      {[&] { return new GhostObj(GSimID(5)); }, GHOST_OBJ, GHOST_DELAY_OBJ, 0},
      {[&] { return new TimeSeriesObj(GSimID(5), nullptr, 0); }, TIME_SERIES_OBJ, TIME_SERIES_OBJ,
       0},
      {[&] { return new OrdinaryDiffEqObj(GSimID(5), tree_.Const(1), tenth, tree_.Const(0)); },
       ODE_OBJ, ODE_DELAY_OBJ, tenth},
      {[&] { return new FunctionObj(GSimID(5), tree_.Const(1), tenth); }, FUNC_OBJ, FUNC_DELAY_OBJ,
       tenth},
      {[&] { return new StaticParamObj(GSimID(5), tree_.Const(1)); }, STATIC_PARAM_OBJ,
       STATIC_PARAM_OBJ, 0},
      {[&] { return new PreprocessObj(GSimID(5), tree_.Const(1), tenth); }, PREPROCESS_OBJ,
       PREPROCESS_OBJ, tenth},
      {[&] { return new PostprocessObj(GSimID(5), tree_.Const(1), tenth); }, POSTPROCESS_OBJ,
       POSTPROCESS_OBJ, tenth},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DataObj> obj(c.make());
    SCOPED_TRACE(static_cast<int>(c.plain));
    EXPECT_EQ(c.plain, obj->type());
    EXPECT_EQ(-1, obj->lid());
    EXPECT_EQ(0.0, obj->max_delay());
    EXPECT_EQ(c.step, obj->time_step());
    EXPECT_TRUE(obj->IsType(c.plain));
    // The mask holds every bit outside the two kinds, so IsType must fail for any unrelated kind.
    EXPECT_FALSE(obj->IsType(static_cast<DataObjType>(~c.plain & ~c.delayed)));
    obj->set_max_delay(0.5);
    EXPECT_EQ(c.delayed, obj->type());
    // Zero, negative and NaN each count as no delay and bring back the plain type.
    for (double no_delay : {0.0, -1.0, kNaN}) {
      obj->set_max_delay(no_delay);
      EXPECT_EQ(c.plain, obj->type());
    }
  }
}

TEST_F(DataObjTest, DependenciesComeFromTheRightTree) {
  std::unique_ptr<DataObj> ode(new OrdinaryDiffEqObj(
      GSimID(2), tree_.Derivative(2, "s", tree_.Plus(tree_.Var(3, "a"), tree_.Time())),
      base::TimeStep(1, 10), tree_.Assign(2, "s", tree_.Var(4, "b"))));
  GSimIDSet deps;
  // The ODE's dependencies come from its derivative tree: a3, with time not listed. Its init
  // dependencies come from the init tree: b4.
  ode->GetDependencies(deps);
  EXPECT_EQ("(3 )", Text(deps));
  GSimIDSet init_deps;
  ode->GetInitDependencies(init_deps);
  EXPECT_EQ("(4 )", Text(init_deps));
  std::vector<GSimID> updating;
  ode->GetUpdatingObjects(updating);  // a derivative target assigns nothing
  EXPECT_TRUE(updating.empty());
  // The init tree assigns s2. updating is appended to, and it was still empty before this call.
  ode->GetInitUpdatingObjects(updating);
  EXPECT_EQ(std::vector<GSimID>{GSimID(2)}, updating);
  EXPECT_EQ(ode->calc_obj()->flop_count(), ode->flop_count());

  std::unique_ptr<DataObj> function = MakeFunction();
  GSimIDSet fdeps, finit;
  function->GetDependencies(fdeps);
  function->GetInitDependencies(finit);
  EXPECT_EQ("(0 )", Text(fdeps));
  EXPECT_EQ("(0 )", Text(finit));
  std::vector<GSimID> refer;
  // A function refers to the variables its tree reads, here x0.
  function->GetReferObjects(refer);
  EXPECT_EQ(std::vector<GSimID>{GSimID(0)}, refer);

  GhostObj ghost(GSimID(9));
  GSimIDSet none;
  // A ghost has no trees, so it has no dependencies and zero flops.
  ghost.GetDependencies(none);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(nullptr, ghost.calc_obj());
  EXPECT_EQ(nullptr, ghost.init_obj());
  EXPECT_EQ(0.0, ghost.flop_count());
}

TEST_F(DataObjTest, InitialValuesUseTheInitTreeAndTheCurrentBuffer) {
  const int x = store_.AddVariable(0, 3.0);
  const int y = store_.AddVariable(1);
  const int s = store_.AddVariable(2);
  std::unique_ptr<DataObj> function = MakeFunction();
  std::unique_ptr<DataObj> ode = MakeOde();
  // The function's initial y is 3 + 2 = 5, and the ODE's initial s is 10 * 3 = 30, both written
  // into the current local buffer.
  ASSERT_TRUE(function->CalculateInitialValue(values_, &evaluator_, &message_));
  ASSERT_TRUE(ode->CalculateInitialValue(values_, &evaluator_, &message_));
  EXPECT_EQ(3.0, values_.local()[x]);
  EXPECT_EQ(5.0, values_.local()[y]);
  EXPECT_EQ(30.0, values_.local()[s]);
  // The object's own code is neither made nor used.
  EXPECT_EQ(nullptr, static_cast<EquationObj*>(function.get())->comp_obj());
  EXPECT_EQ(0, message_.GetNumOfErrors());
}

TEST_F(DataObjTest, InitialValueFailsWhenTheTreeDoesNotCompile) {
  std::unique_ptr<DataObj> function = MakeFunction();  // no value for x or y
  // The store holds neither x nor y, so the tree cannot compile: false and one error.
  EXPECT_FALSE(function->CalculateInitialValue(values_, &evaluator_, &message_));
  EXPECT_EQ(1, message_.GetNumOfErrors());
}

TEST_F(DataObjTest, PrePostProcessingOnlyMakeSureOfAValue) {
  PreprocessObj fresh(GSimID(3), tree_.Assign(3, "p", tree_.Const(1)), base::TimeStep(1));
  ASSERT_FALSE(values_.HasGID(GSimID(3)));
  // With no value held for id 3, a fresh DATAVAL_NONE value is created.
  EXPECT_TRUE(fresh.CalculateInitialValue(values_, &evaluator_, &message_));
  ASSERT_TRUE(values_.HasGID(GSimID(3)));
  // Releasing it lets the test check its type and removes it from the store.
  std::unique_ptr<DataVal> none(values_.Release(GSimID(3)));
  EXPECT_EQ(DATAVAL_NONE, none->type());

  const int q = store_.AddVariable(4, 8.0);
  PostprocessObj existing(GSimID(4), tree_.Assign(4, "q", tree_.Const(1)), base::TimeStep(1));
  EXPECT_TRUE(existing.CalculateInitialValue(values_, &evaluator_, &message_));
  int lid = -1;
  ASSERT_TRUE(values_.GetLSimID(GSimID(4), &lid));
  EXPECT_EQ(q, lid);
  EXPECT_EQ(8.0, values_.local()[q]);  // the tree was not evaluated
}

TEST_F(DataObjTest, CompiledValueOnlyWhenDue) {
  store_.AddVariable(0, 3.0);
  const int y = store_.AddVariable(1, -1.0);
  std::unique_ptr<DataObj> function = MakeFunction(base::TimeStep(1, 10));
  Compile(function.get());
  // in and out are separate copies of the local buffer, which the later check in[y] == -1 relies
  // on.
  LocalDataVal in = values_.local();
  LocalDataVal out = values_.local();

  // 1/20 is no multiple of 1/10: nothing is computed or written.
  EXPECT_FALSE(function->IsMajorStep(base::TimeDuration(1, 20)));
  EXPECT_FALSE(function->CalculateCompiledValue(base::TimeDuration(1, 20), stack_.data(), values_,
                                                in, out, &evaluator_, &message_));
  EXPECT_EQ(-1.0, out[y]);

  EXPECT_TRUE(function->IsMajorStep(base::TimeDuration(3, 10)));
  // 3/10 is three whole steps, so y = 3 + 2 = 5.
  EXPECT_TRUE(function->CalculateCompiledValue(base::TimeDuration(3, 10), stack_.data(), values_,
                                               in, out, &evaluator_, &message_));
  EXPECT_EQ(5.0, out[y]);
  EXPECT_EQ(-1.0, in[y]);  // written to `out` only
  EXPECT_EQ(0, message_.GetNumOfErrors());
}

TEST_F(DataObjTest, PerStepPathAllocatesNothing) {
  store_.AddVariable(0, 3.0);
  const int y = store_.AddVariable(1);
  std::unique_ptr<DataObj> function = MakeFunction(base::TimeStep(1, 10));
  Compile(function.get());
  LocalDataVal& buffer = values_.local();
  // 7/10 is a multiple of 1/10 and 3/40 is not, so each pass takes both the computing path and the
  // skipping path.
  const base::TimeDuration due(7, 10), not_due(3, 40);
  // The counter is read after all setup, so only allocations made inside the loop could change it.
  const long before = g_allocations.load();
  for (int i = 0; i < 100; ++i) {
    function->CalculateCompiledValue(due, stack_.data(), values_, buffer, buffer, &evaluator_,
                                     &message_);
    function->CalculateCompiledValue(not_due, stack_.data(), values_, buffer, buffer, &evaluator_,
                                     &message_);
  }
  EXPECT_EQ(before, g_allocations.load());
  EXPECT_EQ(5.0, buffer[y]);
  std::unique_ptr<int> probe(new int(1));  // the counter does see allocations
  EXPECT_EQ(before + 1, g_allocations.load());
}

TEST_F(DataObjTest, StepZeroIsDueAtEveryTime) {
  store_.AddVariable(0, 1.0);
  const int y = store_.AddVariable(1);
  std::unique_ptr<DataObj> function = MakeFunction(base::TimeStep(0));
  Compile(function.get());
  LocalDataVal& buffer = values_.local();
  for (const base::TimeDuration& t :
       {base::TimeDuration(0), base::TimeDuration(1, 3), base::TimeDuration(7, 1000)}) {
    // y is reset before each call to show that every call writes it again: 1 + 2 = 3.
    buffer[y] = 0.0;
    EXPECT_TRUE(function->CalculateCompiledValue(t, stack_.data(), values_, buffer, buffer,
                                                 &evaluator_, &message_));
    EXPECT_EQ(3.0, buffer[y]);
  }
  // Kinds without a tree are never computed, and their due test always holds.
  GhostObj ghost(GSimID(9));
  EXPECT_TRUE(ghost.IsMajorStep(base::TimeDuration(1, 3)));
  EXPECT_FALSE(ghost.CalculateCompiledValue(base::TimeDuration(0), stack_.data(), values_, buffer,
                                            buffer, &evaluator_, &message_));
}

TEST_F(DataObjTest, EvaluationErrorIsReportedThroughTheResult) {
  // y{1} := exponential_variate(0): the evaluator refuses a rate of 0.
  store_.AddVariable(1);
  FunctionObj variate(
      GSimID(1), tree_.Assign(1, "y", CalcOperObj::Create1(EXPONENTIAL_VARIATE, tree_.Const(0))),
      base::TimeStep(1));
  Compile(&variate);
  LocalDataVal& buffer = values_.local();
  // The evaluator's refusal comes back as false plus one error, not as an exception.
  EXPECT_FALSE(variate.CalculateCompiledValue(base::TimeDuration(1), stack_.data(), values_, buffer,
                                              buffer, &evaluator_, &message_));
  EXPECT_EQ(1, message_.GetNumOfErrors());
}

TEST_F(DataObjTest, PrintFormats) {
  auto print = [](const DataObj& obj) {
    std::ostringstream out;
    obj.Print(out);
    return out.str();
  };
  EXPECT_EQ("#-2.1", print(GhostObj(TIME_VAR_ID)));
  const double series[] = {1.5, 2, 3.25};
  // A series prints only its first and last values, and an empty one prints empty parentheses.
  EXPECT_EQ("#7(1.5...3.25)", print(TimeSeriesObj(GSimID(7), series, 3)));
  EXPECT_EQ("#7()", print(TimeSeriesObj(GSimID(7), nullptr, 0)));

  store_.AddVariable(0);
  store_.AddVariable(1);
  store_.AddVariable(2);
  std::unique_ptr<DataObj> function = MakeFunction();
  // A function prints its gid, its tree and its step in brackets, where 0.1 is the step 1/10.
  const std::string function_text = "1 " + Text(*function->calc_obj()) + " [0.1]";
  EXPECT_EQ(function_text, print(*function));
  Compile(function.get());
  const CompiledCalcObj* code = static_cast<EquationObj*>(function.get())->comp_obj();
  ASSERT_NE(nullptr, code);
  std::ostringstream listing;
  code->Print(listing);
  // Once compiled, the code listing follows on a new line, indented by two spaces.
  EXPECT_EQ(function_text + "\n  " + listing.str(), print(*function));

  std::unique_ptr<DataObj> ode = MakeOde();
  // An ODE prints its init tree first, then its derivative tree.
  EXPECT_EQ("2 INIT: " + Text(*ode->init_obj()) + " " + Text(*ode->calc_obj()) + " [0.1]",
            print(*ode));
  Compile(ode.get());
  EXPECT_NE(std::string::npos, print(*ode).find("]\n  "));
}

TEST_F(DataObjTest, LabeledNamesGoThroughTheSetsSymbols) {
  DataObjSet set;
  // Brace initialization sets only the first byte, so the three uuids differ in byte 0.
  const boost::uuids::uuid module = {{1}};
  const boost::uuids::uuid plain_scope = {{2}};
  const boost::uuids::uuid labeled_scope = {{3}};
  // An empty label gives the plain name "x". The label "L" is appended as "y@L".
  const GSimID plain = set.GetNewID("x", plain_scope, module, "mod", "");
  const GSimID labeled = set.GetNewID("y", labeled_scope, module, "mod", "L");
  GhostObj a(plain), b(labeled), unnamed(GSimID(99));
  EXPECT_EQ("x", a.GetLabeledName(set));
  EXPECT_EQ("y@L", b.GetLabeledName(set));
  EXPECT_EQ(a.GetFullName(set), a.GetLabeledFullName(set));
  EXPECT_EQ(b.GetFullName(set) + "@L", b.GetLabeledFullName(set));
  EXPECT_EQ("L", b.label(set));
  EXPECT_EQ("mod", b.GetScopeName(set));
  EXPECT_EQ(module, b.module_id(set));
  EXPECT_EQ("y", b.object_name(set));
  EXPECT_EQ(set.GetSymbol(labeled).GetKey(), b.GetKey(set));
  // Gid 99 was never issued by the set, so the lookup throws.
  EXPECT_THROW(unnamed.GetLabeledName(set), std::out_of_range);
}

TEST_F(DataObjTest, RemapStopsAtTheFirstTreeThatFails) {
  const boost::uuids::uuid scope = {{4}};
  VarGIDTable ids;
  ids.Set(scope, "s", GSimID(2));
  ids.Set(scope, "a", GSimID(3));
  ids.Set(scope, "t", TIME_VAR_ID);
  // The tree resolves; the init tree names "b", which the table lacks.
  OrdinaryDiffEqObj ode(GSimID(2), tree_.Derivative(-1, "s", new CalcVarObj(UNDEFINED_VAR_ID, "a")),
                        base::TimeStep(1),
                        tree_.Assign(-1, "s", new CalcVarObj(UNDEFINED_VAR_ID, "b")));
  // The derivative tree resolves "a" to 3 before the init tree fails on "b". That remap stays in
  // place, and one error is logged.
  EXPECT_FALSE(ode.RemapVarGID(scope, ids, &message_));
  GSimIDSet deps;
  ode.GetDependencies(deps);
  EXPECT_EQ("(3 )", Text(deps));
  EXPECT_EQ(1, message_.GetNumOfErrors());
  GhostObj ghost(GSimID(1));
  // A ghost has no trees, so there is nothing to remap and the call succeeds.
  EXPECT_TRUE(ghost.RemapVarGID(scope, ids, &message_));
}

// ---------------------------------------------------------------------------
// Records

struct Header {
  // The three int32 fields at the start of every record, in the order written.
  int32_t kind;
  int32_t gid;
  int32_t sub_id;
};

Header ReadHeader(const std::string& record) {
  Header h{};
  EXPECT_GE(record.size(), sizeof(Header));
  // memcpy copies the bytes out of the string, so the header is read without any alignment
  // assumption.
  std::memcpy(&h, record.data(), sizeof(Header));
  return h;
}

class DataObjRecordTest : public DataObjTest {
 protected:
  // The serializer's result must equal expect_ok, and the bytes are returned either way.
  std::string Write(const DataObj& obj, bool expect_ok = true) {
    std::ostringstream out;
    EXPECT_EQ(expect_ok, DataObjFactory::SerializeDataObj(&obj, values_, out));
    return out.str();
  }
  std::unique_ptr<DataObj> Read(const std::string& record) {
    std::istringstream in(record);
    return std::unique_ptr<DataObj>(DataObjFactory::DeserializeDataObj(in, values_));
  }
};

TEST_F(DataObjRecordTest, EveryEquationKindRoundTrips) {
  const base::TimeStep step(3, 20);
  struct Case {
    std::function<DataObj*()> make;
    double delay;
    size_t tail;  // bytes after the trees: step and delay
  };
  // tail is the 16 bytes of the step, plus 8 for the delay when it is positive. The static
  // parameter writes neither.
  const std::vector<Case> cases = {
      {[&] { return MakeOde().release(); }, 0.0, 16},
      {[&] { return MakeOde().release(); }, 0.25, 24},
      {[&] { return MakeFunction(step).release(); }, 0.0, 16},
      {[&] { return MakeFunction(step).release(); }, 0.5, 24},
      {[&] { return new StaticParamObj(GSimID(6), tree_.Assign(6, "p", tree_.Const(2.5))); }, 0.0,
       0},
      {[&] { return new PreprocessObj(GSimID(7), tree_.Assign(7, "q", tree_.Var(0, "x")), step); },
       0.0, 16},
      {[&] { return new PostprocessObj(GSimID(8), tree_.Assign(8, "r", tree_.Var(0, "x")), step); },
       0.0, 16},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DataObj> obj(c.make());
    obj->set_max_delay(c.delay);
    SCOPED_TRACE(static_cast<int>(obj->type()));
    const std::string record = Write(*obj);
    const Header header = ReadHeader(record);
    EXPECT_EQ(static_cast<int32_t>(obj->type()), header.kind);
    EXPECT_EQ(obj->gid().gid(), header.gid);
    // Objects made with GSimID(n) carry sub id -1, and the header stores it as written.
    EXPECT_EQ(-1, header.sub_id);
    if (c.delay > 0) {
      double stored = 0;
      // A positive delay occupies the last 8 bytes as a double.
      std::memcpy(&stored, record.data() + record.size() - 8, 8);
      EXPECT_EQ(c.delay, stored);
    }

    std::unique_ptr<DataObj> copy = Read(record);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(obj->type(), copy->type());
    EXPECT_EQ(obj->gid(), copy->gid());
    EXPECT_EQ(obj->time_step(), copy->time_step());
    EXPECT_EQ(obj->max_delay(), copy->max_delay());
    EXPECT_EQ(Text(*obj->calc_obj()), Text(*copy->calc_obj()));
    if (obj->init_obj() != nullptr) {
      ASSERT_NE(nullptr, copy->init_obj());
      EXPECT_EQ(Text(*obj->init_obj()), Text(*copy->init_obj()));
    }
    // A second write of the copy gives the same bytes, apart from the
    // constants' values which the reader re-creates: compare the lengths and
    // the tail.
    const std::string again = Write(*copy);
    EXPECT_EQ(record.size(), again.size());
    EXPECT_EQ(record.substr(record.size() - c.tail), again.substr(again.size() - c.tail));
  }
}

TEST_F(DataObjRecordTest, StepZeroReadsBackAsZero) {
  std::unique_ptr<DataObj> function = MakeFunction(base::TimeStep(0));
  std::unique_ptr<DataObj> copy = Read(Write(*function));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(base::TimeStep(0), copy->time_step());
  // A step of 0 reads back as 0, and the object is still due at an odd time such as 1/7.
  EXPECT_TRUE(copy->IsMajorStep(base::TimeDuration(1, 7)));

  // A static parameter's record carries no step; it reads back with step 0.
  StaticParamObj param(GSimID(6), tree_.Const(2.5));
  const std::string record = Write(param);
  std::ostringstream tree;
  CalcObjFactory::SerializeCalcObj(param.calc_obj(), values_, tree);
  // The static parameter's record is the 12-byte header followed only by its tree.
  EXPECT_EQ(12 + tree.str().size(), record.size());
  std::unique_ptr<DataObj> param_copy = Read(record);
  ASSERT_NE(nullptr, param_copy);
  EXPECT_EQ(base::TimeStep(0), param_copy->time_step());
}

TEST_F(DataObjRecordTest, UnwrittenKindsThreeAndTwelveReadWithoutDelay) {
  for (int32_t kind : {3, 12}) {
    SCOPED_TRACE(kind);
    std::unique_ptr<DataObj> obj = kind == 3 ? MakeOde() : MakeFunction();
    std::string record = Write(*obj);
    // The kind in the header is overwritten with 3 or 12, which the reader maps to a plain ODE or
    // function with no delay field.
    std::memcpy(&record[0], &kind, sizeof(kind));
    // A delay field after the step would be left unread.
    std::istringstream in(record + "extra");
    std::unique_ptr<DataObj> copy(DataObjFactory::DeserializeDataObj(in, values_));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(kind == 3 ? ODE_OBJ : FUNC_OBJ, copy->type());
    EXPECT_EQ(0.0, copy->max_delay());
    // The stream position ends exactly at the original record, so the appended "extra" is left
    // unread.
    EXPECT_EQ(record.size(), static_cast<size_t>(in.tellg()));
  }
}

TEST_F(DataObjRecordTest, GhostsAndTimeSeriesHaveNoRecordForm) {
  GhostObj ghost(GSimID(5));
  ghost.set_max_delay(1.0);
  // A ghost writes only its header, even with a delay set.
  const std::string ghost_record = Write(ghost);
  ASSERT_EQ(12u, ghost_record.size());
  EXPECT_EQ(512, ReadHeader(ghost_record).kind);
  EXPECT_EQ(5, ReadHeader(ghost_record).gid);

  const double values[] = {1.0};
  TimeSeriesObj series(GSimID(6), values, 1);
  // Writing a series reports failure but still emits the 12-byte header.
  const std::string series_record = Write(series, false);
  ASSERT_EQ(12u, series_record.size());
  EXPECT_EQ(32, ReadHeader(series_record).kind);

  for (int32_t kind : {256, 512, 32, 0, 5, 16 + 64, -1}) {
    SCOPED_TRACE(kind);
    std::string record(12, '\0');
    const int32_t id = 5;
    std::memcpy(&record[0], &kind, 4);
    std::memcpy(&record[4], &id, 4);
    // A header with any of these kinds reads as null, even when valid bytes follow it.
    EXPECT_EQ(nullptr, Read(record + ghost_record));
  }
}

TEST_F(DataObjRecordTest, DamagedRecordsReadAsNull) {
  std::unique_ptr<DataObj> ode = MakeOde();
  ode->set_max_delay(0.25);
  const std::string ode_record = Write(*ode);
  std::unique_ptr<DataObj> function = MakeFunction();
  function->set_max_delay(0.5);
  const std::string function_record = Write(*function);
  // Every truncation, inside the header, a tree, the step or the delay.
  for (const std::string* record : {&ode_record, &function_record}) {
    // Every prefix shorter than the full record, cut anywhere, must read as null.
    for (size_t n = 0; n < record->size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(nullptr, Read(record->substr(0, n)));
    }
  }

  auto patched = [](std::string record, size_t offset, const void* data, size_t size) {
    std::memcpy(&record[offset], data, size);
    return record;
  };
  // The function record ends with 16 bytes of step and 8 of delay, so the step starts 24 bytes
  // before the end.
  const size_t step_at = function_record.size() - 24;
  const int64_t negative_step[2] = {-1, 10};
  const int64_t zero_denominator[2] = {1, 0};
  // A delay field is written only for positive delays, so zero is invalid in a record, as are
  // negative, NaN and infinite values.
  const double bad_delays[] = {0.0, -1.0, kNaN, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(nullptr, Read(patched(function_record, step_at, negative_step, 16)));
  EXPECT_EQ(nullptr, Read(patched(function_record, step_at, zero_denominator, 16)));
  for (double delay : bad_delays) {
    EXPECT_EQ(nullptr, Read(patched(function_record, function_record.size() - 8, &delay, 8)));
  }
  const int32_t negative_id = -2;
  // The gid sits at offset 4, right after the kind.
  EXPECT_EQ(nullptr, Read(patched(function_record, 4, &negative_id, 4)));
  // A broken tree inside the record: an unknown node kind.
  const uint32_t bad_kind = 47;
  // The first tree starts at offset 12, right after the header.
  EXPECT_EQ(nullptr, Read(patched(function_record, 12, &bad_kind, 4)));
}

using DataObjDeathTest = DataObjTest;

TEST_F(DataObjDeathTest, ProgrammingErrorsAbort) {
  // Each death message must contain the name of the member or argument the failed check tested.
  EXPECT_DEATH(FunctionObj(GSimID(1), nullptr, base::TimeStep(1)), "calc_");
  EXPECT_DEATH(OrdinaryDiffEqObj(GSimID(1), tree_.Const(1), base::TimeStep(1), nullptr),
               "init_obj_");
  EXPECT_DEATH(DataObjFactory::SerializeDataObj(nullptr, values_, std::cout), "val");
  std::unique_ptr<DataObj> function = MakeFunction();
  LocalDataVal& buffer = values_.local();
  double stack[4];
  // No Compile call was made, so there is no compiled code, and evaluation aborts.
  EXPECT_DEATH(function->CalculateCompiledValue(base::TimeDuration(0), stack, values_, buffer,
                                                buffer, &evaluator_, &message_),
               "comp_obj_");
}

}  // namespace
}  // namespace tvsim
