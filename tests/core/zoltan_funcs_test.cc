/*
 * Tests the partitioning callbacks of the driver on a six-object model of three ODEs, two chained
 * functions and one preprocessing object. The callbacks covered are the count and ids of the
 * objects that take part, their weights taken from weight plug-ins, their dependency lists, their
 * packed sizes, and packing and unpacking them. The fixture rebuilds a driver for each mode
 * combination through Start, and the tests compare objects by their serialized records and values.
 * Separate runs show that packing and unpacking objects mid-run leaves the results bit-identical,
 * and that an overlapped run refuses to pack an object once it is initialized.
 */
#include "core/zoltan_funcs.h"

#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/message.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_factory.h"
#include "data_vals/data_val_set.h"
#include "fixtures/integrator_test_util.h"
#include "fixtures/test_model.h"
#include "interfaces/euler_interface.h"
#include "interfaces/runge_kutta_interface.h"

namespace tvsim {
namespace {

using fixtures::LambdaModel;
using fixtures::NewId;
using fixtures::Options;
using fixtures::Trees;

// Ids of the partition model, in creation order.
const GSimID kX0(0);  // ODE   x0' = -x0
const GSimID kG(1);   // func  g := 3 x0
const GSimID kF(2);   // func  f := g + 1
const GSimID kX1(3);  // ODE   x1' = f - x1
const GSimID kX2(4);  // ODE   x2' = -x2
const GSimID kP(5);   // pre   p := x0 + 1

// The names are created in the order of the k constants, so the gids line up with them. The
// initial values are x0 = 1, x1 = 0.5 and x2 = 2.
bool BuildPartitionModel(DataObjSet& objects, DataValSet& values, SimCurState& state,
                         base::Message*) {
  Trees t(values);
  const base::TimeStep& step = state.time_step();
  for (const char* name : {"x0", "g", "f", "x1", "x2", "p"}) NewId(objects, name);
  objects[kX0] =
      new OrdinaryDiffEqObj(kX0, t.Derivative(kX0, "x0", t.Op1(MINUS_UNARY, t.Var(kX0, "x0"))),
                            step, t.Assign(kX0, "x0", t.Const(1)));
  objects[kG] = new FunctionObj(kG, t.Assign(kG, "g", t.Times(t.Const(3), t.Var(kX0, "x0"))), step);
  objects[kF] = new FunctionObj(kF, t.Assign(kF, "f", t.Plus(t.Var(kG, "g"), t.Const(1))), step);
  objects[kX1] =
      new OrdinaryDiffEqObj(kX1, t.Derivative(kX1, "x1", t.Minus(t.Var(kF, "f"), t.Var(kX1, "x1"))),
                            step, t.Assign(kX1, "x1", t.Const(0.5)));
  objects[kX2] =
      new OrdinaryDiffEqObj(kX2, t.Derivative(kX2, "x2", t.Op1(MINUS_UNARY, t.Var(kX2, "x2"))),
                            step, t.Assign(kX2, "x2", t.Const(2)));
  // The preprocessing object never takes part in partitioning: the tests below count 5 objects,
  // not 6.
  objects[kP] =
      new PreprocessObj(kP, t.Assign(kP, "p", t.Plus(t.Var(kX0, "x0"), t.Const(1))), step);
  return true;
}

// A weight plug-in: weight = scale * (gid + 1).
class WeightPlugin : public SimInterface {
 public:
  explicit WeightPlugin(double scale) : scale_(scale) {}
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>&,
                  base::Message*) override {
    // Asks for one weight dimension per plug-in; two such plug-ins give the two slots tested in
    // WeightsStayInsideTheCallersArray.
    options.RequestSetObjWeights(1);
    return true;
  }
  // For example, the heavy plug-in (scale 100) weighs x1 (gid 3) at 100 * 4 = 400.
  double GetObjectWeight(DataObj* object) override { return scale_ * (object->gid().gid() + 1); }
  bool AdvanceStep(DataObjSet&, DataValSet&, const SimCurState&, CalcObjEvaluator*,
                   base::Message*) override {
    return true;
  }

 private:
  double scale_;
};

class ZoltanFuncsTest : public ::testing::Test {
 protected:
  ZoltanFuncsTest() : model_(BuildPartitionModel), light_(1), heavy_(100) {}

  // Each call replaces the previous driver. The light plug-in is registered before the heavy one,
  // and that order sets the order of the weight slots.
  void Start(bool weights, bool redundant) {
    SimInitOptions options = Options(1, base::TimeStep(1, 10));
    options.set_use_obj_weights(weights);
    options.set_use_redundant_funcs(redundant);
    sim_.reset(new TVIDE_Sim(options));
    sim_->set_model_interface(&model_);
    sim_->RegisterMiscInterface(&light_);
    sim_->RegisterMiscInterface(&heavy_);
    base::Message message;
    ASSERT_TRUE(sim_->Initialize(&message)) << message.GetError();
  }

  // The array is sized by GetNumObjects before GetObjectIDs fills it, because the callback takes a
  // bare pointer.
  std::vector<GSimID> Ids() {
    std::vector<GSimID> ids(static_cast<size_t>(sim_->GetNumObjects()));
    sim_->GetObjectIDs(ids.data());
    return ids;
  }

  // The object's data-object record, to compare objects by content.
  std::string Record(const GSimID& id) {
    std::ostringstream out;
    const DataObj* object = sim_->obj_set().c_ptr(id);
    EXPECT_NE(object, nullptr) << id;
    if (object != nullptr) {
      EXPECT_TRUE(DataObjFactory::SerializeDataObj(object, sim_->default_value_set(), out));
    }
    return out.str();
  }

  double Value(const GSimID& id) { return fixtures::ValueOf(*sim_, id); }
  bool HasValue(const GSimID& id) { return sim_->default_value_set().HasGID(id); }

  LambdaModel model_;
  WeightPlugin light_;
  WeightPlugin heavy_;
  std::unique_ptr<TVIDE_Sim> sim_;
};

// Without redundant functions the five non-preprocessing objects take part. With redundant
// functions g and f drop out, leaving the three states.
TEST_F(ZoltanFuncsTest, ObjectsTakingPart) {
  Start(false, false);
  EXPECT_EQ(sim_->GetNumObjects(), 5);
  EXPECT_EQ(Ids(), (std::vector<GSimID>{kX0, kG, kF, kX1, kX2}));
  Start(false, true);
  EXPECT_EQ(sim_->GetNumObjects(), 3);
  EXPECT_EQ(Ids(), (std::vector<GSimID>{kX0, kX1, kX2}));
}

TEST_F(ZoltanFuncsTest, WeightsStayInsideTheCallersArray) {
  const float kGuard = -7.0f;
  Start(false, false);
  const std::vector<GSimID> ids = Ids();
  // The array is one float longer than two slots per object, so the final guard catches writes
  // past two dimensions.
  std::vector<float> w(2 * ids.size() + 1, kGuard);
  // Weights off: dimension 1 is refused, dimension 0 writes nothing.
  EXPECT_FALSE(sim_->GetObjectWeights(ids.data(), w.data(), 1));
  EXPECT_TRUE(sim_->GetObjectWeights(ids.data(), w.data(), 0));
  EXPECT_EQ(w, std::vector<float>(w.size(), kGuard));

  Start(true, false);
  // Dimension 0: still no room, although two weight plug-ins exist.
  EXPECT_TRUE(sim_->GetObjectWeights(ids.data(), w.data(), 0));
  EXPECT_EQ(w, std::vector<float>(w.size(), kGuard));
  // Dimension 1 with two weight plug-ins: only the first plug-in's slot.
  ASSERT_TRUE(sim_->GetObjectWeights(ids.data(), w.data(), 1));
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(w[i], ids[i].gid() + 1) << i;
  EXPECT_EQ(w[ids.size()], kGuard);
  // Dimension 2: object-major, plug-ins in registration order.
  ASSERT_TRUE(sim_->GetObjectWeights(ids.data(), w.data(), 2));
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(w[2 * i], ids[i].gid() + 1) << i;
    EXPECT_EQ(w[2 * i + 1], 100 * (ids[i].gid() + 1)) << i;
  }
  EXPECT_EQ(w.back(), kGuard);
}

// x1 reads f (gid 2, weight 3), which reads g (gid 1, weight 2), so x1 weighs 4 + 3 + 2 = 9; x0
// and x2 keep their own weights 1 and 5.
TEST_F(ZoltanFuncsTest, RedundantFunctionsAddTheirWeightToTheirUsers) {
  Start(true, true);
  const std::vector<GSimID> ids = Ids();  // x0, x1, x2
  std::vector<float> w(ids.size());
  ASSERT_TRUE(sim_->GetObjectWeights(ids.data(), w.data(), 1));
  // x1 reads f, which reads g: 4 + 3 + 2. The others read no function.
  EXPECT_EQ(w, (std::vector<float>{1, 4 + 3 + 2, 5}));
}

TEST_F(ZoltanFuncsTest, DependenciesLieOneObjectAfterTheOther) {
  Start(false, false);
  const GSimID ids[] = {kF, kX1};  // f: {g}; x1: {f, x1}
  int counts[2] = {-1, -1};
  // The count for f is 1 (it reads g) and the count for x1 is 2 (it reads f and itself).
  sim_->GetNumDependencies(2, ids, counts);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 2);
  GSimID neighbours[4];
  // The lists of the objects are concatenated in the order of the ids, with no separators, so
  // counts[i] says where each list ends.
  ASSERT_TRUE(sim_->GetDependenciesList(2, ids, nullptr, neighbours, nullptr));
  EXPECT_EQ(neighbours[0], kG);
  EXPECT_EQ(neighbours[1], kF);
  EXPECT_EQ(neighbours[2], kX1);
  EXPECT_EQ(neighbours[3], UNDEFINED_VAR_ID);  // untouched

  // With redundant functions an object sees the states behind them.
  Start(false, true);
  const GSimID x1[] = {kX1};
  sim_->GetNumDependencies(1, x1, counts);
  EXPECT_EQ(counts[0], 2);  // x0 (through f and g) and x1
  ASSERT_TRUE(sim_->GetDependenciesList(1, x1, nullptr, neighbours, nullptr));
  EXPECT_EQ(neighbours[0], kX0);
  EXPECT_EQ(neighbours[1], kX1);
}

// The buffer has 8 bytes beyond the reported size and is filled with 'z', so the test can see that
// packing zeroes the padding.
TEST_F(ZoltanFuncsTest, PackThenUnpackRestoresAnEqualObject) {
  Start(false, false);
  int size = 0;
  ASSERT_TRUE(sim_->GetObjectSizes(1, &kX1, &size));
  const std::string record = Record(kX1);
  const double value = Value(kX1);
  std::vector<char> buf(static_cast<size_t>(size) + 8, 'z');
  ASSERT_TRUE(sim_->PackObject(kX1, size + 8, buf.data()));
  // The object left this process, value and all; the padding is zero.
  EXPECT_EQ(sim_->obj_set().c_ptr(kX1), nullptr);
  EXPECT_FALSE(HasValue(kX1));
  EXPECT_EQ(std::string(buf.end() - 8, buf.end()), std::string(8, '\0'));

  ASSERT_TRUE(sim_->UnpackObject(kX1, size + 8, buf.data()));
  EXPECT_EQ(Record(kX1), record);
  EXPECT_EQ(sim_->obj_set().c_ptr(kX1)->type(), ODE_OBJ);
  EXPECT_EQ(Value(kX1), value);
}

// Packs and unpacks each of `ids` through a buffer of its own size.
void MigrateInPlace(TVIDE_Sim& sim, const std::vector<GSimID>& ids) {
  for (const GSimID& id : ids) {
    int size = 0;
    ASSERT_TRUE(sim.GetObjectSizes(1, &id, &size)) << id;
    std::vector<char> buf(static_cast<size_t>(size));
    ASSERT_TRUE(sim.PackObject(id, size, buf.data())) << id;
    ASSERT_TRUE(sim.UnpackObject(id, size, buf.data())) << id;
  }
}

// The fixture model (a delayed state, functions, pre- and post-processing,
// a static parameter) over 2 in steps of 0.1, with `ids` migrated after
// `steps` steps; the rows of every object.
template <typename Integrator>
std::vector<double> RunWithMigration(int steps, const std::vector<GSimID>& ids) {
  fixtures::FixtureModel model;
  Integrator integrator;
  fixtures::RecordingOutput out({fixtures::FixtureModel::kX, fixtures::FixtureModel::kF,
                                 fixtures::FixtureModel::kP, fixtures::FixtureModel::kQ,
                                 fixtures::FixtureModel::kD});
  base::Message message;
  std::unique_ptr<TVIDE_Sim> sim =
      fixtures::StartRun(&model, &integrator, 2, base::TimeStep(1, 10), &message, &out);
  EXPECT_NE(sim, nullptr) << message.GetError();
  if (sim == nullptr) return {};
  for (int n = 0; n < steps; ++n) EXPECT_TRUE(sim->AdvanceStep(&message)) << message.GetError();
  MigrateInPlace(*sim, ids);
  EXPECT_TRUE(fixtures::RunToEnd(*sim, &message)) << message.GetError();
  sim->Finalize();
  EXPECT_EQ(out.rows().size(), 21u);
  return fixtures::Flatten(out);
}

// Migration after Initialize rebuilds plans, ids and code: the run goes on
// exactly as without it. (A delay ring stays with an object that does not
// move; the record of one that moves carries no history, so those move
// before the first step here.)
TEST(ZoltanMigrationTest, StepsAfterPackAndUnpackEqualAnUnmigratedRun) {
  using fixtures::FixtureModel;
  const std::vector<GSimID> everything = {FixtureModel::kX, FixtureModel::kF, FixtureModel::kD};
  const std::vector<GSimID> functions = {FixtureModel::kF, FixtureModel::kD};
  // The unmigrated runs are the references; moving everything before the first step, or only the
  // functions after 3 or 10 steps, must reproduce them value for value.
  const std::vector<double> euler = RunWithMigration<EulerInterface>(0, {});
  EXPECT_EQ(RunWithMigration<EulerInterface>(0, everything), euler);
  EXPECT_EQ(RunWithMigration<EulerInterface>(3, functions), euler);
  const std::vector<double> runge = RunWithMigration<RungeInterface>(0, {});
  EXPECT_EQ(RunWithMigration<RungeInterface>(0, everything), runge);
  EXPECT_EQ(RunWithMigration<RungeInterface>(10, functions), runge);
}

// Overlap 2 puts the run in overlapped mode, where the pack is refused and the object stays; the
// run still finishes normally.
TEST(ZoltanMigrationTest, OverlappedRunRefusesMigrationOnceInitialized) {
  fixtures::FixtureModel model;
  EulerInterface euler;
  base::Message message;
  std::unique_ptr<TVIDE_Sim> sim = fixtures::StartRun(&model, &euler, 1, base::TimeStep(1, 10),
                                                      &message, nullptr, /*overlap=*/2);
  ASSERT_NE(sim, nullptr) << message.GetError();
  const GSimID id = fixtures::FixtureModel::kF;
  int size = 0;
  ASSERT_TRUE(sim->GetObjectSizes(1, &id, &size));
  std::vector<char> buf(static_cast<size_t>(size));
  EXPECT_FALSE(sim->PackObject(id, size, buf.data()));
  EXPECT_NE(sim->obj_set().c_ptr(id), nullptr);
  EXPECT_TRUE(fixtures::RunToEnd(*sim, &message)) << message.GetError();
  sim->Finalize();
}

TEST_F(ZoltanFuncsTest, PackIntoTooSmallABufferKeepsTheObject) {
  Start(false, false);
  int size = 0;
  ASSERT_TRUE(sim_->GetObjectSizes(1, &kX1, &size));
  std::vector<char> buf(static_cast<size_t>(size));
  // One byte short is refused, and both the object and its value are kept.
  EXPECT_FALSE(sim_->PackObject(kX1, size - 1, buf.data()));
  EXPECT_NE(sim_->obj_set().c_ptr(kX1), nullptr);
  EXPECT_TRUE(HasValue(kX1));
}

// In redundant mode, packing the function f still succeeds but leaves the object and its value in
// place.
TEST_F(ZoltanFuncsTest, RedundantFunctionStaysWhenPacked) {
  Start(false, true);
  int size = 0;
  ASSERT_TRUE(sim_->GetObjectSizes(1, &kF, &size));
  std::vector<char> buf(static_cast<size_t>(size));
  ASSERT_TRUE(sim_->PackObject(kF, size, buf.data()));
  EXPECT_NE(sim_->obj_set().c_ptr(kF), nullptr);
  EXPECT_TRUE(HasValue(kF));
}

TEST_F(ZoltanFuncsTest, UnpackRefusesBuffersThatDoNotFit) {
  Start(false, false);
  int size = 0;
  ASSERT_TRUE(sim_->GetObjectSizes(1, &kX2, &size));
  std::vector<char> buf(static_cast<size_t>(size));
  ASSERT_TRUE(sim_->PackObject(kX2, size, buf.data()));
  const size_t values_before = sim_->default_value_set().size();

  // Announced as another object: x2's buffer under the free id 9.
  EXPECT_FALSE(sim_->UnpackObject(GSimID(9), size, buf.data()));
  EXPECT_EQ(sim_->obj_set().c_ptr(GSimID(9)), nullptr);
  EXPECT_FALSE(HasValue(GSimID(9)));
  // Cut short: the value record reads, the object record does not.
  EXPECT_FALSE(sim_->UnpackObject(kX2, size - 1, buf.data()));
  EXPECT_FALSE(HasValue(kX2));
  EXPECT_EQ(sim_->obj_set().c_ptr(kX2), nullptr);
  EXPECT_EQ(sim_->default_value_set().size(), values_before);

  // The same buffer still unpacks in full afterwards, because the failed attempts only read from
  // it.
  ASSERT_TRUE(sim_->UnpackObject(kX2, size, buf.data()));
  EXPECT_NE(sim_->obj_set().c_ptr(kX2), nullptr);
}

TEST_F(ZoltanFuncsTest, UnknownIdsAreRefused) {
  Start(true, false);
  const GSimID unknown[] = {GSimID(42)};
  int out = -1;
  // An unknown id is refused without writing the output, while its dependency count comes back as
  // 0.
  EXPECT_FALSE(sim_->GetObjectSizes(1, unknown, &out));
  EXPECT_EQ(out, -1);
  sim_->GetNumDependencies(1, unknown, &out);
  EXPECT_EQ(out, 0);
  GSimID neighbour;
  EXPECT_FALSE(sim_->GetDependenciesList(1, unknown, nullptr, &neighbour, nullptr));
  char buf[64];
  EXPECT_FALSE(sim_->PackObject(unknown[0], sizeof(buf), buf));
  std::vector<GSimID> ids = Ids();
  // One unknown id among valid ones makes the whole weights call fail, and none of the other
  // objects' slots are written.
  ids[0] = unknown[0];
  std::vector<float> w(2 * ids.size(), -7.0f);
  EXPECT_FALSE(sim_->GetObjectWeights(ids.data(), w.data(), 2));
  EXPECT_EQ(w, std::vector<float>(w.size(), -7.0f));
}

TEST_F(ZoltanFuncsTest, NullArraysAreProgrammingErrors) {
  Start(true, false);
  const std::vector<GSimID> ids = Ids();
  // A null output array ends the process with an assertion naming the argument, instead of
  // returning false.
  EXPECT_DEATH(sim_->GetObjectWeights(ids.data(), nullptr, 2), "obj_wgts");
  EXPECT_DEATH(sim_->PackObject(kX0, 8, nullptr), "buf");
  EXPECT_DEATH(sim_->UnpackObject(kX0, 8, nullptr), "buf");
}

}  // namespace
}  // namespace tvsim
