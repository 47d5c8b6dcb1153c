// A set-up asked to stop (base::RequestInterrupt, as the programs' signal
// handlers ask) ends at the next object of the walk it is in, or before the
// next stage when the request comes at the end of one: the driver does no
// further work on the objects and fails with base::kInterruptedText.
//
// The requests are made at known points from inside the set-up: from the
// objects' own operations, which every walk calls, from the plug-ins, and
// from the driver's report of each stage it has ended (the memory lines it
// writes to standard error at a high debug level).

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/interrupt.h"
#include "base/message.h"
#include "core/stop_journal.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"
#include "fixtures/test_model.h"

namespace tvsim {
namespace {

using fixtures::NewId;
using fixtures::Trees;

using tvsim_test::StopJournal;

void Log(const std::string& what, int object) { StopJournal::Log(what, object); }

// An object whose operations the walks of the set-up call are logged.
template <typename Base>
class Probed : public Base {
 public:
  template <typename... Args>
  explicit Probed(int index, Args&&... args) : Base(std::forward<Args>(args)...), index_(index) {}

  void GetInitDependencies(GSimIDSet& deps) const override {
    Log("GetInitDependencies", index_);
    Base::GetInitDependencies(deps);
  }
  void GetDependencies(GSimIDSet& deps) const override {
    Log("GetDependencies", index_);
    Base::GetDependencies(deps);
  }
  void GetReferObjects(std::vector<GSimID>& ids) const override {
    Log("GetReferObjects", index_);
    Base::GetReferObjects(ids);
  }
  void GetInitUpdatingObjects(std::vector<GSimID>& ids) const override {
    Log("GetInitUpdatingObjects", index_);
    Base::GetInitUpdatingObjects(ids);
  }
  void GetUpdatingObjects(std::vector<GSimID>& ids) const override {
    Log("GetUpdatingObjects", index_);
    Base::GetUpdatingObjects(ids);
  }
  bool CalculateInitialValue(DataValSet& values, CalcObjEvaluator* evaluator,
                             base::Message* message) override {
    Log("CalculateInitialValue", index_);
    return Base::CalculateInitialValue(values, evaluator, message);
  }
  void ReplaceObjsWithVals(std::map<GSimID, DataVal*>& constants, DataValSet& values,
                           LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                           base::Message* message) override {
    Log("ReplaceObjsWithVals", index_);
    Base::ReplaceObjsWithVals(constants, values, buffer, evaluator, message);
  }
  void SetCompObj(CompiledCalcObj* code) override {
    Log("SetCompObj", index_);
    Base::SetCompObj(code);
  }
  CalcObj* calc_obj() const override {
    Log("calc_obj", index_);
    return Base::calc_obj();
  }
  CalcObj* init_obj() const override {
    Log("init_obj", index_);
    return Base::init_obj();
  }

 private:
  int index_;
};

// States x0 .. x3 (objects 0 to 3), x' = -x from x(0) = 1, x0 read with a
// delay, and the chain of functions f0 = x0, fi = f(i-1) + xi (objects 4 to
// 7), which the plan of the functions orders one to a phase.
constexpr int kChain = 4;
constexpr ObjSetRequest kFunctions(FUNC_OBJ, NO_COMM);

bool CreateProbedModel(DataObjSet& objects, DataValSet& values, const base::TimeStep& step) {
  Trees t(values);
  std::vector<GSimID> x;
  std::vector<GSimID> f;
  for (int i = 0; i < kChain; ++i) x.push_back(NewId(objects, "x" + std::to_string(i)));
  for (int i = 0; i < kChain; ++i) f.push_back(NewId(objects, "f" + std::to_string(i)));
  for (int i = 0; i < kChain; ++i) {
    const std::string name = "x" + std::to_string(i);
    auto* state = new Probed<OrdinaryDiffEqObj>(
        i, x[i], t.Derivative(x[i], name, t.Op1(MINUS_UNARY, t.Var(x[i], name))), step,
        t.Assign(x[i], name, t.Const(1)));
    if (i == 0) state->set_max_delay(0.5);
    objects[x[i]] = state;
  }
  for (int i = 0; i < kChain; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string xi = "x" + std::to_string(i);
    CalcObj* value = i == 0 ? t.Var(x[i], xi)
                            : t.Plus(t.Var(f[i - 1], "f" + std::to_string(i - 1)), t.Var(x[i], xi));
    objects[f[i]] = new Probed<FunctionObj>(kChain + i, f[i], t.Assign(f[i], name, value), step);
  }
  return true;
}

// A plug-in whose callbacks are logged; with `plans` it asks for the plan of
// the functions and for the values to be numbered in its order.
class LoggedPlugin : public SimInterface {
 public:
  LoggedPlugin(std::string name, bool plans) : name_(std::move(name)), plans_(plans) {}

  using SimInterface::Initialize;
  bool Initialize(InterfaceInitOptions& /*options*/, std::set<ObjSetRequest>& requests,
                  std::vector<ObjSetRequest>& remap_order, base::Message* /*message*/) override {
    Log(name_ + " Initialize", -1);
    if (plans_) {
      requests.insert(kFunctions);
      remap_order.push_back(kFunctions);
    }
    return true;
  }
  bool ObjectsRebalanced(DataObjSet& /*objects*/, DataValSet& /*values*/,
                         const SimCurState& /*state*/, base::Message* /*message*/) override {
    Log(name_ + " ObjectsRebalanced", -1);
    return true;
  }
  bool AdvanceStep(DataObjSet&, DataValSet&, const SimCurState&, CalcObjEvaluator*,
                   base::Message*) override {
    return true;
  }

 private:
  std::string name_;
  bool plans_;
};

class SetUpStopTest : public ::testing::Test {
 protected:
  void TearDown() override { base::ClearInterrupt(); }
};

TEST_F(SetUpStopTest, AStopEndsTheSetUpAtTheNextObjectOrStage) {
  const struct {
    const char* armed_by;  // the stage after which the trigger counts
    StopJournal::Entry trigger;
    int occurrence;
    bool plans;  // the plug-ins ask for the plan of the functions
  } cases[] = {
      // At the end of each stage that a stop is looked for after.
      {"", {"end CreateInitialObjects", -1}, 1, false},
      {"", {"end other interface Initialize", -1}, 1, false},
      {"", {"end CreateDataVals", -1}, 1, false},
      {"", {"end UpdateIDMap", -1}, 1, false},
      {"", {"end RemoveUnusedConstants", -1}, 1, false},
      {"", {"end Remapping", -1}, 1, false},
      {"", {"end RecordHistory", -1}, 1, false},
      {"", {"end CompileObjects", -1}, 1, false},
      // At an object of each walk: the next object is not reached.
      {"", {"GetInitDependencies", 0}, 1, false},
      {"", {"CalculateInitialValue", 0}, 1, false},
      {"", {"ReplaceObjsWithVals", 0}, 1, false},
      {"end Remapping", {"calc_obj", 0}, 1, false},
      {"", {"SetCompObj", 0}, 1, false},
      {"", {"GetReferObjects", kChain}, 1, true},
      // The check of the functions' plan, after its scheduling.
      {"end UpdateIDMap", {"GetDependencies", kChain}, 2, true},
      {"", {"A ObjectsRebalanced", -1}, 1, false},
      // At the last object of a walk: the stage after it is not reached
      // (the levels of the all-objects plan, the delays' rings).
      {"", {"GetUpdatingObjects", 2 * kChain - 1}, 1, false},
      {"end Remapping", {"init_obj", 2 * kChain - 1}, 1, false},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.armed_by) + " / " + c.trigger.what + " " +
                             std::to_string(c.trigger.object) + " #" + std::to_string(c.occurrence);
    StopJournal log(c.armed_by, c.trigger, c.occurrence);
    fixtures::LambdaModel model(
        [](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
          return CreateProbedModel(objects, values, state.time_step());
        });
    SimInitOptions options = fixtures::Options(1, base::TimeStep(1, 10));
    // The driver reports its stages from debug level 6 on.
    options.set_debug_level(6);
    std::unique_ptr<TVIDE_Sim> sim = fixtures::MakeDriver(&model, options);
    LoggedPlugin a("A", c.plans);
    LoggedPlugin b("B", false);
    sim->RegisterMiscInterface(&a);
    sim->RegisterMiscInterface(&b);
    base::Message message;
    bool initialized = false;
    {
      const tvsim_test::StageReports reports;
      initialized = sim->Initialize(&message);
    }
    EXPECT_FALSE(initialized) << what;
    EXPECT_EQ(message.GetError(), base::kInterruptedText) << what;
    log.ExpectNothingAfterTheStop(what);
    sim.reset();
    base::ClearInterrupt();
  }
}

TEST_F(SetUpStopTest, TheCheckOfDelayedReadsStopsAtTheNextObject) {
  // Run by the model plug-ins after they have made their objects, outside
  // the driver's set-up.
  DataObjSet objects;
  DataValManager values;
  ASSERT_TRUE(CreateProbedModel(objects, values.GetDefaultSet(), base::TimeStep(1, 10)));
  StopJournal log("", {"calc_obj", 0});
  base::Message message;
  EXPECT_FALSE(objects.CheckDelayedReads(&message, [](const GSimID&) { return std::string(); }));
  EXPECT_EQ(message.GetError(), base::kInterruptedText);
  log.ExpectNothingAfterTheStop("the check of delayed reads");
}

}  // namespace
}  // namespace tvsim
