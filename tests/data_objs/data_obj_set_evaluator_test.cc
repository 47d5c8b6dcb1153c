/*
 * Tests how DataObjSetEvaluator walks the evaluation plans of a DataObjSet, running calculation
 * and communication phases in plan order. LoggingObj and LoggingCommPhase compute nothing and
 * instead append each call to one shared string, so most tests compare that string with an
 * expected walk. MakePlan turns a letter layout into an EvalPlan that every fixture uses.
 * EvaluatorWalkTest covers phase order, due steps, error propagation, user functions and the set's
 * iterators. EvaluatorComputeTest checks with compiled FunctionObj trees that values cross phases
 * and that a failure stops the walk. The program tests compare the evaluator against evaluating
 * each object directly, including after recompilation and plan growth.
 */
#include "data_objs/data_obj_set_evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "calc_objs/calc_obj_factory.h"
#include "core/level_scheduler.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/eval_plan.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"

namespace tvsim {
namespace {

// Source name handed to message->Error, both by a failing LoggingObj and for the older error
// recorded in the error test.
const char kTestFile[] = "data_obj_set_evaluator_test";

// Objects 0, 1, 2 are A, B, C.
std::string NameOf(const GSimID& id) { return std::string(1, static_cast<char>('A' + id.gid())); }

// Writes what it is asked to do into a shared log instead of computing.
class LoggingObj : public DataObj {
 public:
  // The log pointer is shared, not owned: every object and communication phase of one fixture
  // appends to the same string, so the string records their calls in order.
  LoggingObj(int id, const base::TimeStep& step, std::string* log)
      : DataObj(GSimID(id), step), log_(log) {}

  void set_fail(bool fail) { fail_ = fail; }

  // Always succeeds and logs nothing, so only compiled evaluation shows up in the log.
  bool CalculateInitialValue(DataValSet&, CalcObjEvaluator*, base::Message*) override {
    return true;
  }
  // Logs the object's letter only when its step is due at t. A trailing quote marks separate in
  // and out buffers. A step of 1/10 is due at 3/10, while a step of 1/2 is not; the walk test
  // expects such an object to be absent from the log while the evaluation still returns true.
  bool CalculateCompiledValue(const base::TimeDuration& t, double* stack, DataValSet&,
                              LocalDataVal& in, LocalDataVal& out, CalcObjEvaluator*,
                              base::Message* message) override {
    // The evaluator must hand a stack to every object it evaluates, which is why the walk fixture
    // calls Init before evaluating.
    EXPECT_NE(nullptr, stack);
    if (!t.IsMajorStep(time_step())) return false;
    *log_ += Name() + (&in == &out ? " " : "' ");
    // The letter is logged before failing, so the log ends with the failing object, as in "A B ".
    if (fail_) {
      message->Error(__LINE__, kTestFile, "evaluation failed");
      return false;
    }
    return true;
  }
  void ReplaceObjsWithVals(std::map<GSimID, DataVal*>&, DataValSet&, LocalDataVal&,
                           CalcObjEvaluator*, base::Message*) override {}
  void Print(std::ostream& out) const override { out << gid(); }
  DataObjType type() const override { return FUNC_OBJ; }
  bool SerializeData(DataValSet&, std::ostream&) const override { return false; }

  // Letter from NameOf: gid 0 gives "A".
  std::string Name() const { return NameOf(gid()); }

 private:
  std::string* log_;
  bool fail_ = false;
};

// Logs "comm" and the request number it is given. The quote is added when in is null or differs
// from out; iterators made without buffers therefore log "comm1' ".
class LoggingCommPhase : public CommPhase {
 public:
  explicit LoggingCommPhase(std::string* log) : log_(log) {}
  void DoComm(CommRequest comm, LocalDataVal* in, LocalDataVal* out) override {
    *log_ += "comm" + std::to_string(comm) + (in != nullptr && in == out ? " " : "' ");
  }

 private:
  std::string* log_;
};

// Builds plans from a layout such as "A B | C": calculation phases of
// single-object tasks, "|" standing for a communication phase.
EvalPlan* MakePlan(const std::string& layout, const std::vector<DataObj*>& objs, std::string* log) {
  EvalPlan* plan = new EvalPlan();
  std::vector<ScheduleElement*> level;
  // An empty level adds no calculation phase, so a leading or doubled '|' yields only
  // communication phases.
  auto flush = [&]() {
    if (level.empty()) return;
    plan->AddCalcPhase(level, false);
    for (ScheduleElement* e : level) delete e;
    level.clear();
  };
  for (char c : layout) {
    if (c == '|') {
      flush();
      plan->AddCommPhase(new LoggingCommPhase(log));
    } else if (c != ' ') {
      level.push_back(new ScheduleElement(objs[c - 'A']));
    }
  }
  // Closes the last level when the layout does not end in '|'.
  flush();
  return plan;
}

// Requests for FUNC_OBJ objects. kNoComm and kComm2 get plans in the fixtures, while kComm3 never
// does and serves for walks without a plan.
const ObjSetRequest kNoComm(FUNC_OBJ, NO_COMM);
const ObjSetRequest kComm2(FUNC_OBJ, static_cast<CommRequest>(2));
const ObjSetRequest kComm3(FUNC_OBJ, static_cast<CommRequest>(3));

class EvaluatorWalkTest : public ::testing::Test {
 protected:
  // Three objects with step 1/10 share log_. "| A B | C |" gives: communication, calculation {A,
  // B}, communication, calculation {C}, communication.
  EvaluatorWalkTest() {
    for (int id = 0; id < 3; ++id) {
      LoggingObj* obj = new LoggingObj(id, base::TimeStep(1, 10), &log_);
      set_[obj->gid()] = obj;
      objs_.push_back(obj);
    }
    // The same layout under both requests: a communication phase before,
    // between and after the calculation phases.
    set_.SetEvalPlan(kNoComm, MakePlan("| A B | C |", objs_, &log_));
    set_.SetEvalPlan(kComm2, MakePlan("| A B | C |", objs_, &log_));
    // Gives the evaluator its stack before any evaluation.
    evaluator_.Init(4, &message_);
  }

  // Passes buffer_ as both in and out, so objects log without a quote. No calc evaluator is given,
  // since LoggingObj ignores it.
  bool Evaluate(const ObjSetRequest& request, const base::TimeDuration& t) {
    return evaluator_.Evaluate(set_, request, t, *values_, buffer_, buffer_, nullptr, &message_);
  }

  std::string log_;
  std::vector<DataObj*> objs_;
  DataObjSet set_;
  DataObjSetEvaluator evaluator_;
  base::Message message_;
  LocalDataVal buffer_;
  DataValManager manager_;
  // Declared after manager_, so the manager exists when this default set is taken; members
  // initialize in declaration order.
  DataValSet* values_ = &manager_.GetDefaultSet();
};

// Under kNoComm all three communication phases are skipped. Under kComm2 each runs where it
// stands: before A, between B and C, and after C.
TEST_F(EvaluatorWalkTest, CommunicationPhasesRunOnlyWhenAskedForAndWhereTheyStand) {
  EXPECT_TRUE(Evaluate(kNoComm, base::TimeDuration(3, 10)));
  EXPECT_EQ("A B C ", log_);
  log_.clear();
  EXPECT_TRUE(Evaluate(kComm2, base::TimeDuration(3, 10)));
  EXPECT_EQ("comm2 A B comm2 C comm2 ", log_);
  EXPECT_EQ(0, message_.GetNumOfErrors());
}

// The slow object takes B's place under a request of its own. At 3/10 its step of 1/2 is not due;
// at 1/2 every step is due, since 1/10 also divides 1/2.
TEST_F(EvaluatorWalkTest, ObjectsNotDueArePassedOver) {
  LoggingObj slow(1, base::TimeStep(1, 2), &log_);
  EvalPlan* plan = MakePlan("A B C", {objs_[0], &slow, objs_[2]}, &log_);
  const ObjSetRequest request(FUNC_OBJ | FUNC_DELAY_OBJ, NO_COMM);
  set_.SetEvalPlan(request, plan);
  EXPECT_TRUE(evaluator_.Evaluate(set_, request, base::TimeDuration(3, 10), *values_, buffer_,
                                  buffer_, nullptr, &message_));
  EXPECT_EQ("A C ", log_);
  log_.clear();
  EXPECT_TRUE(evaluator_.Evaluate(set_, request, base::TimeDuration(1, 2), *values_, buffer_,
                                  buffer_, nullptr, &message_));
  EXPECT_EQ("A B C ", log_);
}

// A failure must reach the caller, so that a step fails instead of going on
// with stale values; only errors of this evaluation count.
TEST_F(EvaluatorWalkTest, AnEvaluationErrorStopsTheWalkAndFails) {
  // Recorded before any evaluation; the first Evaluate must still succeed, showing that only new
  // errors decide the result.
  message_.Error(1, kTestFile, "an older error");
  EXPECT_TRUE(Evaluate(kNoComm, base::TimeDuration(0)));
  static_cast<LoggingObj*>(objs_[1])->set_fail(true);
  for (const ObjSetRequest& request : {kNoComm, kComm2}) {
    SCOPED_TRACE(request.comm());
    log_.clear();
    const int before = message_.GetNumOfErrors();
    EXPECT_FALSE(Evaluate(request, base::TimeDuration(0)));
    EXPECT_EQ(before + 1, message_.GetNumOfErrors());
    // The walk stops at B: C and any later communication phase are absent, and exactly one error
    // is added.
    EXPECT_EQ(request.comm() == NO_COMM ? "A B " : "comm2 A B ", log_);
  }
}

TEST_F(EvaluatorWalkTest, ARequestWithoutAPlanEvaluatesNothing) {
  // No Init here: requests without a plan return true before any object would need the stack.
  DataObjSetEvaluator fresh;  // no stack either: nothing needs one
  for (const ObjSetRequest& request : {ObjSetRequest(ODE_OBJ, NO_COMM), kComm3}) {
    EXPECT_TRUE(fresh.Evaluate(set_, request, base::TimeDuration(0), *values_, buffer_, buffer_,
                               nullptr, &message_));
  }
  EXPECT_EQ("", log_);
}

// Appends the object's letter followed by "u" to the string passed as user data.
bool LogUserCall(DataObj* obj, const base::TimeDuration&, DataValSet&, LocalDataVal&, LocalDataVal&,
                 void* user) {
  *static_cast<std::string*>(user) += static_cast<LoggingObj*>(obj)->Name() + "u ";
  return false;  // not looked at
}

// At 1/20 no step of 1/10 is due, yet every object reaches the user function. Its false return
// does not fail the walk, and communication phases still run under kComm2.
TEST_F(EvaluatorWalkTest, UserFunctionTakesTheSameWalks) {
  for (const ObjSetRequest& request : {kNoComm, kComm2}) {
    EXPECT_TRUE(evaluator_.Evaluate(set_, request, base::TimeDuration(1, 20), *values_, buffer_,
                                    buffer_, &LogUserCall, &log_, nullptr, &message_));
  }
  // The user function runs whether the objects are due or not.
  EXPECT_EQ("Au Bu Cu comm2 Au Bu comm2 Cu comm2 ", log_);
  // A null user function in this overload dies on the shown assertion.
  EXPECT_DEATH(evaluator_.Evaluate(set_, kNoComm, base::TimeDuration(0), *values_, buffer_, buffer_,
                                   nullptr, nullptr, nullptr, &message_),
               "user_func != NULL");
}

// Even under kNoComm, walking the range logs one exchange per communication phase, each with a
// quote because no buffers were given.
TEST_F(EvaluatorWalkTest, ObjectIteratorsWalkPlansAndRunTheirCommunication) {
  std::string walked;
  for (DataObjSetIter it = set_.begin(kNoComm); it != set_.end(kNoComm); ++it)
    walked += NameOf(it->gid()) + " ";
  EXPECT_EQ("A B C ", walked);
  EXPECT_EQ("comm1' comm1' comm1' ", log_);  // no buffers given

  // With buffers: the leading communication phase runs on construction.
  log_.clear();
  // Construction runs the leading phase, the second ++ crosses the middle phase, and the third ++
  // runs the trailing phase and reaches the end.
  DataObjSetIter it = set_.begin(&buffer_, kComm2);
  EXPECT_EQ("comm2 ", log_);
  EXPECT_EQ(objs_[0], it.operator->());
  const DataObjSetIter end = set_.end(&buffer_, kComm2);
  ++it;
  ++it;
  EXPECT_EQ("comm2 comm2 ", log_);
  EXPECT_EQ(objs_[2], it.operator->());
  ++it;
  EXPECT_EQ("comm2 comm2 comm2 ", log_);
  // A walked iterator and a constructed end iterator compare equal, and ++ at the end stays there.
  EXPECT_FALSE(it != end);  // equal ends, though one walked and one was made
  ++it;                     // stays at the end
  EXPECT_FALSE(it != end);
  EXPECT_DEATH(it.operator->(), "plan_ != NULL && phase_it_ != plan_->end\\(\\)");

  // Iterators over the same plan with other buffers differ.
  LocalDataVal other;
  // Iterators compare their buffers too, so the same plan position with another out buffer is
  // unequal.
  EXPECT_TRUE(set_.begin(&buffer_, &other, kComm2) != set_.begin(&buffer_, kComm2));

  // The value set's current buffer serves as both buffers.
  EXPECT_FALSE(set_.begin(values_, kComm2) != set_.begin(&values_->local(), kComm2));

  // A request asking for communication but given no buffers, and a request
  // without a plan, give empty ranges.
  log_.clear();
  // kComm2 without buffers, like a request without a plan, gives an empty range and runs no
  // communication; dereferencing its begin dies.
  for (const ObjSetRequest& request : {kComm2, ObjSetRequest(ODE_OBJ, NO_COMM)}) {
    EXPECT_FALSE(set_.begin(request) != set_.end(request));
    EXPECT_DEATH(set_.begin(request).operator->(), "plan_ != NULL");
  }
  EXPECT_EQ("", log_);
}

TEST_F(EvaluatorWalkTest, PhaseAndOrderIteratorsSkipWhatTheyDoNotWalk) {
  // Phases print their tasks into the same log as the exchanges.
  for (PhaseIter p = set_.beginPhase(&buffer_, &buffer_, kComm2);
       p != set_.endPhase(&buffer_, &buffer_, kComm2); ++p) {
    std::ostringstream out;
    out << *p.operator->();
    log_ += out.str() + "/ ";
  }
  EXPECT_EQ("comm2 C(0) C(1) / comm2 C(2) / comm2 ", log_);

  std::string order;
  // The no-communication iterator yields the plan's object order, but only for NO_COMM requests;
  // kComm2 and a planless request give empty ranges.
  for (DataObjSetNoCommIter it = set_.beginNoComm(kNoComm); it != set_.endNoComm(kNoComm); ++it)
    order += NameOf((*it)->gid());
  EXPECT_EQ("ABC", order);
  EXPECT_FALSE(set_.beginNoComm(kComm2) != set_.endNoComm(kComm2));
  EXPECT_FALSE(set_.beginNoComm(ObjSetRequest(ODE_OBJ, NO_COMM)) !=
               set_.endNoComm(ObjSetRequest(ODE_OBJ, NO_COMM)));

  // Without a plan, begin already equals end, ++ keeps it there, and dereferencing dies.
  PhaseIter none = set_.beginPhase(&buffer_, &buffer_, kComm3);
  EXPECT_FALSE(none != set_.endPhase(&buffer_, &buffer_, kComm3));
  ++none;
  EXPECT_DEATH(none.operator->(), "plan_ != NULL");
}

// The same plan shape with real, compiled functions reading each other:
// A := 2x and B := x + 1 in the first phase, C := A + B after the exchange.
class EvaluatorComputeTest : public ::testing::Test {
 protected:
  // x = 3 and lambda = -1; the three results start as NaN, so an object that never ran stays NaN.
  void SetUp() override {
    values_.CreateDataValDouble(TIME_VAR_ID, 0.0);
    values_.CreateDataValDouble(kX, 3.0);
    values_.CreateDataValDouble(kLambda, -1.0);
    for (int id = 0; id < 3; ++id) values_.CreateDataValDouble(GSimID(id), kNaN);
  }

  // The tree assigns value to the object's own variable. The object has step 1/10 and is entered
  // into set_ under its ID.
  DataObj* Function(int id, CalcObj* value) {
    CalcObj* tree = CalcOperObj::Create2(ASSIGN_BINARY, Var(id), value);
    DataObj* obj = new FunctionObj(GSimID(id), tree, base::TimeStep(1, 10));
    set_[obj->gid()] = obj;
    return obj;
  }
  CalcObj* Var(int id) { return new CalcVarObj(GSimID(id), "v" + std::to_string(id)); }
  CalcObj* Const(double x) { return new CalcConstObj(values_.CreateDataValDouble(x)); }

  // CompileObjects must compile all three objects. Init then takes the set's max stack size, which
  // is read after compilation.
  void Build(bool failing_b) {
    std::vector<DataObj*> objs;
    // With x = 3: A = 3 * 2 = 6, B = 3 + 1 = 4, C = 6 + 4 = 10. The failing B draws an exponential
    // variate with lambda -1.
    objs.push_back(Function(0, CalcOperObj::Create2(TIMES_NARY, Var(kX.gid()), Const(2))));
    objs.push_back(Function(1, failing_b
                                   ? CalcOperObj::Create1(EXPONENTIAL_VARIATE, Var(kLambda.gid()))
                                   : CalcOperObj::Create2(PLUS_NARY, Var(kX.gid()), Const(1))));
    objs.push_back(Function(2, CalcOperObj::Create2(PLUS_NARY, Var(0), Var(1))));
    set_.SetEvalPlan(kNoComm, MakePlan("A B | C", objs, &log_));
    set_.SetEvalPlan(kComm2, MakePlan("A B | C", objs, &log_));
    size_t count = 0;
    ASSERT_TRUE(set_.CompileObjects(values_, &count, &message_)) << message_.GetError();
    ASSERT_EQ(3u, count);
    evaluator_.Init(set_.GetMaxStackSize(), &message_);
  }

  // Maps the global ID to its local slot before reading.
  double Value(int id) {
    int lid = -1;
    EXPECT_TRUE(values_.GetLSimID(GSimID(id), &lid));
    return values_[lid];
  }
  void ResetObjects() {
    for (int id = 0; id < 3; ++id) {
      int lid = -1;
      ASSERT_TRUE(values_.GetLSimID(GSimID(id), &lid));
      values_[lid] = kNaN;
    }
  }
  // Evaluates at 1/10, where every step of 1/10 is due, with the value set's local buffer as both
  // in and out. The message can be left out to test silent failures.
  bool Evaluate(const ObjSetRequest& request, bool with_message = true) {
    return evaluator_.Evaluate(set_, request, base::TimeDuration(1, 10), values_, values_.local(),
                               values_.local(), &calc_, with_message ? &message_ : nullptr);
  }

  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const GSimID kX{10};
  const GSimID kLambda{11};
  std::string log_;
  DataValManager manager_;
  DataValSet& values_ = manager_.GetDefaultSet();
  DataObjSet set_;
  CalcObjEvaluator calc_{7};
  DataObjSetEvaluator evaluator_;
  base::Message message_;
};

// Both requests give the same values. Only kComm2 logs, and only one exchange, since "A B | C" has
// just the middle communication phase.
TEST_F(EvaluatorComputeTest, LaterPhasesSeeTheValuesOfEarlierOnes) {
  Build(false);
  for (const ObjSetRequest& request : {kNoComm, kComm2}) {
    SCOPED_TRACE(request.comm());
    ResetObjects();
    EXPECT_TRUE(Evaluate(request));
    EXPECT_EQ(6.0, Value(0));
    EXPECT_EQ(4.0, Value(1));
    EXPECT_EQ(10.0, Value(2));
  }
  EXPECT_EQ("comm2 ", log_);
  EXPECT_EQ(0, message_.GetNumOfErrors());
}

// A has already been computed when B fails, but C stays NaN.
TEST_F(EvaluatorComputeTest, AFailingVariateFailsTheEvaluation) {
  Build(true);
  for (const ObjSetRequest& request : {kNoComm, kComm2}) {
    SCOPED_TRACE(request.comm());
    ResetObjects();
    EXPECT_FALSE(Evaluate(request));
    EXPECT_EQ("non-positive lambda for exponential distribution", message_.GetError());
    EXPECT_EQ(6.0, Value(0));
    EXPECT_TRUE(std::isnan(Value(2)));  // the walk stopped before C
  }
}

// Without a message the evaluation still returns false, and no error is recorded.
TEST_F(EvaluatorComputeTest, AFailureWithoutAMessageStillFails) {
  Build(true);
  for (const ObjSetRequest& request : {kNoComm, kComm2}) {
    SCOPED_TRACE(request.comm());
    ResetObjects();
    EXPECT_FALSE(Evaluate(request, false));
    EXPECT_TRUE(std::isnan(Value(2)));
  }
  EXPECT_EQ(0, message_.GetNumOfErrors());
}

// Programs against the objects evaluated one by one, on random plans of
// compiled functions with several steps (also 0), runs that batch (each
// object reading its neighbour) and random reads, ghosts and a foreign
// object between them, at times where different steps are due, in place.
TEST(EvaluatorProgramTest, ProgramsMatchTheObjectsEvaluatedOneByOne) {
  // Each seed builds 40 objects: ID 7 is the foreign LoggingObj, IDs 5, 18 and 31 (id % 13 == 5)
  // are ghosts, and the rest are functions.
  constexpr int kObjects = 40;
  const base::TimeStep steps[] = {base::TimeStep(1, 10), base::TimeStep(1, 5), base::TimeStep(0),
                                  base::TimeStep(3, 10)};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    DataValManager manager;
    DataValSet& values = manager.GetDefaultSet();
    values.CreateDataValDouble(TIME_VAR_ID, 0.0);
    for (int id = 0; id < kObjects; ++id) values.CreateDataValDouble(GSimID(id), 0.25 * id - 3);
    auto var = [](int id) { return new CalcVarObj(GSimID(id), "v" + std::to_string(id)); };
    auto constant = [&](double x) { return new CalcConstObj(values.CreateDataValDouble(x)); };

    DataObjSet set;
    std::string log;
    std::vector<DataObj*> objs;
    // The set would compile it: the foreign object stays outside.
    LoggingObj foreign(7, base::TimeStep(1, 5), &log);
    // The shared step of the ordinary functions; it may be TimeStep(0) or 3/10, which is due at
    // fewer tenths.
    const int step_of_run = pick(4);
    for (int id = 0; id < kObjects; ++id) {
      if (id == 7) {
        objs.push_back(&foreign);
        continue;
      } else if (id % 13 == 5) {
        objs.push_back(new GhostObj(GSimID(id)));
      } else {
        // Mostly runs of one shape and step; now and then something else.
        const bool odd = pick(5) == 0;
        // One function in five is the sine of a random object, with a random step. The rest
        // compute (0.5 + 0.01 * id) * (v[id - 1] - v[id]), with id 0 reading object 39.
        CalcObj* value = odd ? CalcOperObj::Create1(SIN_UNARY, var(pick(kObjects)))
                             : CalcOperObj::Create2(
                                   TIMES_NARY, constant(0.5 + 0.01 * id),
                                   CalcOperObj::Create2(
                                       MINUS_BINARY, var((id + kObjects - 1) % kObjects), var(id)));
        objs.push_back(new FunctionObj(GSimID(id),
                                       CalcOperObj::Create2(ASSIGN_BINARY, var(id), value),
                                       steps[odd ? pick(4) : step_of_run]));
      }
      set[objs.back()->gid()] = objs.back();
    }
    // Phases of random size, the communication between them.
    std::string layout;
    for (int id = 0; id < kObjects; ++id) {
      layout += static_cast<char>('A' + id);
      // After each letter, a communication phase follows with probability 1/8.
      if (pick(8) == 0) layout += '|';
    }
    auto make_plan = [&]() { return MakePlan(layout, objs, &log); };
    set.SetEvalPlan(kNoComm, make_plan());
    set.SetEvalPlan(kComm2, make_plan());
    base::Message message;
    size_t count = 0;
    ASSERT_TRUE(set.CompileObjects(values, &count, &message)) << message.GetError();
    DataObjSetEvaluator evaluator;
    evaluator.Init(set.GetMaxStackSize(), &message);
    CalcObjEvaluator calc(1);

    for (const ObjSetRequest& request : {kNoComm, kComm2}) {
      // Separate copies of the local buffer, one for the evaluator and one for the direct walk,
      // both starting from the same values.
      LocalDataVal program_buffer = values.local(), walk_buffer = values.local();
      for (int tenth = 0; tenth <= 12; ++tenth) {
        const base::TimeDuration t(tenth, 10);
        // Slot 0 belongs to TIME_VAR_ID, the first value created, and is set to the current time
        // in both buffers.
        program_buffer[0] = walk_buffer[0] = 0.1 * tenth;
        log.clear();
        ASSERT_TRUE(evaluator.Evaluate(set, request, t, values, program_buffer, program_buffer,
                                       &calc, &message));
        const std::string program_log = log;
        log.clear();
        // The walk the evaluator took before it had programs.
        std::vector<double> stack(set.GetMaxStackSize());
        auto walk = [&](DataObj* obj) {
          obj->CalculateCompiledValue(t, stack.data(), values, walk_buffer, walk_buffer, &calc,
                                      &message);
        };
        if (request.comm() == NO_COMM) {
          for (DataObj* obj : set.GetEvalPlan(request)->GetOrder()) walk(obj);
        } else {
          for (PhaseIter phase = set.beginPhase(&walk_buffer, &walk_buffer, request);
               phase != set.endPhase(&walk_buffer, &walk_buffer, request); ++phase) {
            for (Phase::iterator task = phase->begin(); task != phase->end(); ++task) {
              for (size_t i = 0; i < task->size(); ++i) walk((*task)[i]);
            }
          }
        }
        // The foreign object and the communication phases must log the same calls in both walks.
        EXPECT_EQ(log, program_log);
        for (size_t i = 0; i < walk_buffer.size(); ++i) {
          const int slot = static_cast<int>(i);
          // memcmp compares bit patterns, so NaN results can match and 0.0 and -0.0 cannot.
          ASSERT_EQ(0, std::memcmp(&walk_buffer[slot], &program_buffer[slot], sizeof(double)))
              << "slot " << i << " at " << tenth << "/10";
        }
      }
    }
    EXPECT_EQ(0, message.GetNumOfErrors()) << message.GetError();
  }
}

// A program follows its plan and codes: recompiled objects and a plan that
// grew are evaluated as they are now, never from what was freed.
TEST(EvaluatorProgramTest, ProgramsFollowNewCodeAndChangedPlans) {
  DataValManager manager;
  DataValSet& values = manager.GetDefaultSet();
  values.CreateDataValDouble(TIME_VAR_ID, 0.0);
  values.CreateDataValDouble(GSimID(0), 0.0);
  values.CreateDataValDouble(GSimID(1), 0.0);
  auto assign = [&](int id, double x) {
    return CalcOperObj::Create2(ASSIGN_BINARY, new CalcVarObj(GSimID(id), "v"),
                                new CalcConstObj(values.CreateDataValDouble(x)));
  };
  DataObjSet set;
  // A reads this constant, so changing it and recompiling must change A's result.
  DataValDouble* a_value = values.CreateDataValDouble(1);
  DataObj* a = new FunctionObj(GSimID(0),
                               CalcOperObj::Create2(ASSIGN_BINARY, new CalcVarObj(GSimID(0), "v"),
                                                    new CalcConstObj(a_value)),
                               base::TimeStep(0));
  DataObj* b = new FunctionObj(GSimID(1), assign(1, 2), base::TimeStep(0));
  set[a->gid()] = a;
  set[b->gid()] = b;
  EvalPlan* plan = new EvalPlan();
  std::vector<ScheduleElement*> level{new ScheduleElement(a)};
  plan->AddCalcPhase(level, false);
  set.SetEvalPlan(kNoComm, plan);
  base::Message message;
  size_t count = 0;
  ASSERT_TRUE(set.CompileObjects(values, &count, &message));
  DataObjSetEvaluator evaluator;
  evaluator.Init(set.GetMaxStackSize(), &message);
  LocalDataVal& buffer = values.local();
  CalcObjEvaluator calc(1);
  auto evaluate = [&]() {
    // Slots 1 and 2 hold objects 0 and 1, the values created after the time. They are zeroed first
    // so that a stale result cannot pass.
    buffer[1] = buffer[2] = 0;
    EXPECT_TRUE(evaluator.Evaluate(set, kNoComm, base::TimeDuration(0), values, buffer, buffer,
                                   &calc, &message));
  };
  evaluate();
  EXPECT_EQ(1.0, buffer[1]);
  EXPECT_EQ(0.0, buffer[2]);

  // The program must use the new code after recompilation, not the compiled code that was
  // replaced.
  a_value->SetValue(5);
  ASSERT_TRUE(set.CompileObjects(values, &count, &message));
  evaluate();
  EXPECT_EQ(5.0, buffer[1]);

  std::vector<ScheduleElement*> more{new ScheduleElement(b)};
  // The plan grows after the program was built; the next evaluation must also run B.
  plan->AddCalcPhase(more, false);
  evaluate();
  EXPECT_EQ(5.0, buffer[1]);
  EXPECT_EQ(2.0, buffer[2]);
  // Both objects share their step: one run behind one due test.
  EXPECT_EQ(1u, evaluator.GetProgram(set, kNoComm)->num_parts());
  for (ScheduleElement* e : level) delete e;
  for (ScheduleElement* e : more) delete e;
}

}  // namespace
}  // namespace tvsim
