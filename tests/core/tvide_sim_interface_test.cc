// The plug-in contract's defaults and the default overlapped stepping.

#include <gtest/gtest.h>

#include <string>

#include "base/message.h"
#include "core/sim_cur_state.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_set.h"
#include "fixtures/test_model.h"
#include "interfaces/sim_interface.h"

namespace tvsim {
namespace {

// Adds 1 to one state per step; fails on a chosen call.
class Incrementer : public SimCalcInterface {
 public:
  // Since calls_ is incremented before the comparison, the first call compares 1, so the default
  // fail_on of 0 never matches and the plug-in never fails.
  explicit Incrementer(int fail_on = 0) : fail_on_(fail_on) {}

  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& /*state*/,
                   CalcObjEvaluator* /*evaluator*/, base::Message* message) override {
    // Counting before the check makes fail_on the number of the call that fails: fail_on 3 fails
    // the third call.
    if (++calls_ == fail_on_) {
      message->Error(__LINE__, "tests/core/tvide_sim_interface_test", "step failed");
      return false;
    }
    // Adds 1 to the value of the object with global id 0, found through its local slot.
    values[objects.c_ptr(GSimID(0))->lid()] += 1;
    return true;
  }

 private:
  int fail_on_;
  int calls_ = 0;
};

TEST(SimInterfaceTest, DefaultsSucceedAndDoNothing) {
  Incrementer plugin;
  SimInitOptions run_options;
  InterfaceInitOptions options(run_options, 1, 0, 0);
  std::set<ObjSetRequest> requests;
  std::vector<ObjSetRequest> remap;
  base::Message message;
  // The default four-argument Initialize succeeds and adds nothing to either request list.
  EXPECT_TRUE(plugin.Initialize(options, requests, remap, &message));
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(remap.empty());
  // Neither request operation was called: no timer, no weights.
  EXPECT_EQ(options.timer_name(), "");
  EXPECT_EQ(options.num_obj_weights(), 0);
  EXPECT_EQ(plugin.GetObjectWeight(nullptr), 0.0);
  EXPECT_TRUE(plugin.IsOverlapCapable());
  plugin.Finalize();
  EXPECT_EQ(message.GetNumOfErrors(), 0);
}

// A driver in overlapped mode provides the objects and two sets of three
// buffers; the tests call the default batch on set 1 directly.
class OverlappedStepsTest : public ::testing::Test {
 protected:
  // The decay model starts its state at 5.0; overlap steps are set before Initialize, which then
  // makes two value sets.
  OverlappedStepsTest() : model_(fixtures::ScalarSystem::kDecay, 5.0) {
    sim_ = fixtures::MakeDriver(&model_, 1, base::TimeStep(1, 10));
    sim_->set_overlap_steps(3);
    sim_->RegisterCalcInterface(&driver_calc_);
  }

  void SetUp() override {
    ASSERT_TRUE(sim_->Initialize(&message_));
    ASSERT_EQ(sim_->data_val_manager().num_sets(), 2);
    // The state's slot is read only after Initialize, because slots are assigned during it.
    x_lid_ = sim_->obj_set().c_ptr(GSimID(0))->lid();
  }

  // Switches set 1 to buffer i before reading and leaves it switched, so every read names its
  // buffer.
  double Buffer(int i, int lid) {
    DataValSet& set = sim_->data_val_manager()[1];
    set.SetCurrentBuffer(i);
    return set[lid];
  }

  fixtures::ScalarModel model_;
  Incrementer driver_calc_;
  std::unique_ptr<TVIDE_Sim> sim_;
  base::Message message_;
  int x_lid_ = -1;
};

TEST_F(OverlappedStepsTest, NothingToDo) {
  Incrementer plugin;
  SimCurState clock = sim_->sim_state();
  // Asking for zero steps neither advances the clock nor touches the buffers.
  EXPECT_TRUE(plugin.AdvanceOverlappedSteps(0, sim_->obj_set(), sim_->data_val_manager()[1], clock,
                                            sim_->evaluator(), &message_));
  EXPECT_EQ(clock.current_time(), 0.0);
  while (!clock.IsDone()) ++clock;
  const double before = Buffer(0, x_lid_);
  // Once the clock is done, no buffer is written even when three steps are asked for.
  EXPECT_TRUE(plugin.AdvanceOverlappedSteps(3, sim_->obj_set(), sim_->data_val_manager()[1], clock,
                                            sim_->evaluator(), &message_));
  EXPECT_EQ(Buffer(0, x_lid_), before);
}

TEST_F(OverlappedStepsTest, FillsOneBufferPerStep) {
  Incrementer plugin;
  SimCurState clock = sim_->sim_state();
  ASSERT_TRUE(plugin.AdvanceOverlappedSteps(3, sim_->obj_set(), sim_->data_val_manager()[1], clock,
                                            sim_->evaluator(), &message_));
  EXPECT_DOUBLE_EQ(clock.current_time(), 0.3);
  for (int i = 0; i < 3; ++i) {
    // Each step adds 1 to the value carried from the step before, so buffer i holds 5 + i + 1,
    // i.e. 6, 7 and 8; the time in buffer i is 0.1 * i because it is stored before the clock
    // advances, and the clock ends at 0.3.
    EXPECT_EQ(Buffer(i, x_lid_), 5.0 + i + 1) << i;
    EXPECT_DOUBLE_EQ(Buffer(i, 0), 0.1 * i) << i;
  }
}

TEST_F(OverlappedStepsTest, FailureOnTheThirdBufferKeepsTheFirstTwo) {
  Incrementer plugin(3);
  SimCurState clock = sim_->sim_state();
  EXPECT_FALSE(plugin.AdvanceOverlappedSteps(3, sim_->obj_set(), sim_->data_val_manager()[1], clock,
                                             sim_->evaluator(), &message_));
  EXPECT_EQ(message_.GetError(), "step failed");
  // The third call fails, so the clock stops after two steps at 0.2, and buffers 0 and 1 keep 6
  // and 7.
  EXPECT_DOUBLE_EQ(clock.current_time(), 0.2);
  EXPECT_EQ(Buffer(0, x_lid_), 6.0);
  EXPECT_EQ(Buffer(1, x_lid_), 7.0);
}

}  // namespace
}  // namespace tvsim
