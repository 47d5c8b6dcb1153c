/*
 * Tests RandomModelInterface by building its objects straight into a DataObjSet and also through
 * the full driver. Build runs Initialize and then CreateInitialObjects, and records each object's
 * name, kind and printed form by id. The tests check the state and function names for various
 * counts, negative ones included; that functions depend only on objects with smaller ids; and that
 * equal srandom seeds give identical printouts. They also check the driver's errors for an empty
 * model and for counts that are too large, and that a 100-step Euler run stays finite and within
 * bounds.
 */
#include "interfaces/random_model_interface.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/message.h"
#include "core/sim_cur_state.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_manager.h"
#include "fixtures/integrator_test_util.h"
#include "fixtures/test_model.h"
#include "interfaces/euler_interface.h"

namespace tvsim {
namespace {

// The objects of a freshly built model: name and kind by id.
struct Built {
  // Indexed by object id, from 0 up.
  std::vector<std::string> names;
  std::vector<DataObjType> kinds;
  // The Print output of every object, one per line; it is compared between seeds.
  std::string report;
};

Built Build(int a, int b) {
  DataObjSet objects;
  DataValManager manager;
  // A duration of 1 with a step of 1/10; every object must take on this step.
  SimCurState clock(1, base::TimeStep(1, 10));
  RandomModelInterface model(a, b);
  base::Message message;
  EXPECT_TRUE(model.Initialize(0, &message));
  EXPECT_TRUE(model.CreateInitialObjects(objects, manager.GetDefaultSet(), clock, &message));
  Built built;
  // Objects are looked up by every id below size(), so the test expects dense ids from 0.
  for (size_t i = 0; i < objects.size(); ++i) {
    const DataObj* obj = objects.c_ptr(GSimID(static_cast<int>(i)));
    EXPECT_NE(obj, nullptr);
    if (obj == nullptr) continue;
    built.names.push_back(obj->object_name(objects));
    built.kinds.push_back(obj->type());
    EXPECT_EQ(obj->GetScopeName(objects), kRandMod);
    EXPECT_EQ(obj->label(objects), "");
    EXPECT_EQ(obj->time_step(), base::TimeStep(1, 10));
    std::ostringstream line;
    obj->Print(line);
    built.report += line.str() + "\n";
  }
  objects.clear();
  return built;
}

TEST(RandomModelInterfaceTest, CountsGiveTheNamedStatesAndFunctions) {
  struct Case {
    int a;
    int b;
    std::vector<std::string> names;
  };
  // States and functions share one index in their names, so the function of the (3, 2) case is
  // rand_func_4. The (0, 0) case builds nothing.
  for (const Case& c :
       {Case{3, 2, {"rand_state_0", "rand_state_1", "rand_state_2", "rand_state_3", "rand_func_4"}},
        Case{3, 0, {"rand_state_0", "rand_state_1", "rand_state_2"}},
        Case{-5, 2, {"rand_state_0", "rand_func_1"}}, Case{0, 0, {}}}) {
    const Built built = Build(c.a, c.b);
    EXPECT_EQ(built.names, c.names) << c.a << "," << c.b;
    for (size_t i = 0; i < built.names.size(); ++i) {
      // An object is expected to be a function exactly when its name starts with rand_func_;
      // otherwise it must be an ODE state.
      const bool function = built.names[i].rfind("rand_func_", 0) == 0;
      EXPECT_EQ(built.kinds[i], function ? FUNC_OBJ : ODE_OBJ) << built.names[i];
    }
  }
  RandomModelInterface negative(-5, -1);
  // Negative counts give 0 states and 0 functions.
  EXPECT_EQ(negative.num_states(), 0);
  EXPECT_EQ(negative.num_functions(), 0);
}

TEST(RandomModelInterfaceTest, FunctionsReadOnlyEarlierObjects) {
  // The seed fixes the draws that random() makes, so the dependencies checked below come from the
  // same model on every run.
  srandom(7);
  DataObjSet objects;
  DataValManager manager;
  SimCurState clock(1, base::TimeStep(1, 10));
  RandomModelInterface model(5, 20);
  base::Message message;
  ASSERT_TRUE(model.CreateInitialObjects(objects, manager.GetDefaultSet(), clock, &message));
  // Every object from id 6 to 24 may depend only on ids smaller than its own.
  for (int i = 6; i < 25; ++i) {
    GSimIDSet deps;
    objects.c_ptr(GSimID(i))->GetDependencies(deps);
    for (const GSimID& d : deps) EXPECT_LT(d.gid(), i);
  }
  objects.clear();
}

TEST(RandomModelInterfaceTest, SameSeedGivesTheSameModel) {
  srandom(42);
  const Built first = Build(6, 4);
  srandom(42);
  const Built second = Build(6, 4);
  EXPECT_EQ(first.report, second.report);
  srandom(43);
  // A different seed must produce a different printout.
  EXPECT_NE(Build(6, 4).report, first.report);
}

TEST(RandomModelInterfaceTest, EmptyModelFailsTheDriver) {
  RandomModelInterface model(0, 0);
  std::unique_ptr<TVIDE_Sim> sim = fixtures::MakeDriver(&model, 1, base::TimeStep(1, 10));
  base::Message message;
  EXPECT_FALSE(sim->Initialize(&message));
  // With no objects, the driver's Initialize fails with this message.
  EXPECT_EQ(message.GetError(), "No objects found. Use an interface that creates objects.");
}

// Counts whose sum does not fit an int, or passes the ids a set hands out,
// are refused before anything is built.
TEST(RandomModelInterfaceTest, HugeCountsAreRefusedWithAClearError) {
  const int max = std::numeric_limits<int>::max();
  for (const auto& counts :
       {std::make_pair(max, max), std::make_pair(max, 1), std::make_pair(DataObjSet::kMaxId, 0)}) {
    RandomModelInterface model(counts.first, counts.second);
    std::unique_ptr<TVIDE_Sim> sim = fixtures::MakeDriver(&model, 1, base::TimeStep(1, 10));
    base::Message message;
    EXPECT_FALSE(sim->Initialize(&message)) << counts.first << " " << counts.second;
    EXPECT_EQ(message.GetError(), "the random model's " + std::to_string(counts.first) +
                                      " states and " + std::to_string(counts.second) +
                                      " functions exceed the 1073741823 objects a model may hold");
    // The refusal comes before any object is added.
    EXPECT_TRUE(sim->obj_set().empty());
  }
}

TEST(RandomModelInterfaceTest, RunsOneHundredEulerSteps) {
  srandom(1);
  // The 30 objects have ids 0 to 29. Steps of 1/100 over a duration of 1 give 101 rows.
  RandomModelInterface model(20, 10);
  EulerInterface euler;
  std::vector<GSimID> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(GSimID(i));
  fixtures::RecordingOutput out(ids);
  ASSERT_TRUE(fixtures::RunRecorded(&model, &euler, 1, base::TimeStep(1, 100), &out));
  ASSERT_EQ(out.rows().size(), 101u);
  for (size_t row = 0; row < out.rows().size(); ++row) {
    for (int i = 0; i < 30; ++i) {
      const double v = out.at(row, i);
      ASSERT_TRUE(std::isfinite(v)) << row << " " << i;
      if (i > 20) {
        // rand_func_<i> is a sine.
        EXPECT_LE(std::fabs(v), 1.0);
      } else if (row == 0) {
        // Initial states lie in [-1, 1).
        EXPECT_GE(v, -1.0);
        EXPECT_LT(v, 1.0);
      } else {
        // |sin| <= 1: a state moves by at most its step per step.
        EXPECT_LE(std::fabs(v - out.at(row - 1, i)), 0.01 + 1e-15);
      }
    }
  }
}

}  // namespace
}  // namespace tvsim
