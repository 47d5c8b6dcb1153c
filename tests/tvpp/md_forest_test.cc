/*
 * Tests for MD nodes and MDForest. An MD prints a kind letter, then its node uuid and module id,
 * and refuses a nil uuid or a null module. MDForestTest builds a small forest with CreateMD,
 * AddRoot and AddBranch in SetUp. The tests then check parent and child links, leaf collection,
 * labels taken from instances above, subtree removal that keeps sibling order, time-step
 * propagation and the freeing of deep or unreachable nodes. Every node comes from CreateMD, and
 * the tests only hold raw pointers to them.
 */
#include "tvpp/md_forest.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/uuid/uuid_io.hpp>

#include "tvml/model_builder.h"
#include "tvpp/md.h"
#include "tvpp_model.h"

namespace tvpp {
namespace {

using testing::AddCapsule;
using testing::AddUnit;
using testing::Uuid;

// Streams the MD through its operator<<, so each case compares one string.
std::string Text(const MD& md) {
  std::ostringstream out;
  out << md;
  return out.str();
}

TEST(MDTest, PrintsKindLetterThenNodeUuidAndModuleId) {
  tvml::TarvelModel model;
  tvml::Module* unit = AddUnit(&model, 1);
  tvml::Module* capsule = AddCapsule(&model, 2);
  tvml::Instance instance(Uuid(9, 0x30), "first");
  // The letter depends on the module kind first. A functional unit prints F whatever the flags
  // are. A capsule prints T when template_top is set, even with an instance. It prints i with an
  // instance but no template_top, and C with neither.
  const struct {
    tvml::Module* module;
    bool template_top;
    const tvml::Instance* instance;
    const char* letter;
  } cases[] = {
      {unit, true, &instance, "F"},     {unit, false, nullptr, "F"},
      {capsule, false, nullptr, "C"},   {capsule, true, nullptr, "T"},
      {capsule, false, &instance, "i"}, {capsule, true, &instance, "T"},
  };
  for (const auto& c : cases) {
    // Every case uses the same node uuid, so only the letter and the module id differ between
    // expectations.
    MD md(Uuid(7, 0x40), c.module);
    md.set_template_top(c.template_top);
    md.set_instance(c.instance);
    EXPECT_EQ(Text(md), std::string(c.letter) + "[" + boost::uuids::to_string(Uuid(7, 0x40)) + ":" +
                            boost::uuids::to_string(c.module->module_id()) + "]");
  }
  // A new MD starts with no template_top, no instance, a zero time step and lineage 0. GetModuleID
  // gives the id of the module it wraps, which is Uuid(1) for unit 1.
  MD fresh(Uuid(8), unit);
  EXPECT_FALSE(fresh.template_top());
  EXPECT_EQ(fresh.instance(), nullptr);
  EXPECT_EQ(fresh.time_step(), base::TimeStep(0));
  EXPECT_EQ(fresh.lineage(), 0u);
  EXPECT_EQ(fresh.GetModuleID(), Uuid(1));
}

TEST(MDTest, NilUuidOrNullModuleIsAProgrammingError) {
  tvml::TarvelModel model;
  tvml::Module* unit = AddUnit(&model, 1);
  // The death message is matched against the text of the failed check in the constructor.
  EXPECT_DEATH(MD(boost::uuids::uuid{}, unit), "uuid_.is_nil");
  EXPECT_DEATH(MD(Uuid(1), nullptr), "module_");
}

// C1 { F2, C3 { F4 } }, C5 { } and a root functional unit F6.
class MDForestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n : {1, 3, 5}) AddCapsule(&model_, n);
    for (int n : {2, 4, 6}) AddUnit(&model_, n);
    // md_ is indexed by module number, and slot 0 stays null. Each node's uuid equals its module's
    // id.
    for (int n = 1; n <= 6; ++n) md_[n] = forest_.CreateMD(Uuid(n), model_.GetModule(Uuid(n)));
    forest_.AddRoot(md_[1]);
    forest_.AddRoot(md_[5]);
    forest_.AddRoot(md_[6]);
    // Children are kept in the order they are added, which is why the test at 104 expects F2
    // before C3.
    forest_.AddBranch(md_[1], md_[2]);
    forest_.AddBranch(md_[1], md_[3]);
    forest_.AddBranch(md_[3], md_[4]);
  }

  // count copies of F2 as the children of C5.
  void AddUnitsBelowC5(MD** units, int count) {
    for (int i = 0; i < count; ++i) {
      // All copies share the node uuid Uuid(2) and module 2, but each is a distinct MD.
      units[i] = forest_.CreateMD(Uuid(2), model_.GetModule(Uuid(2)));
      forest_.AddBranch(md_[5], units[i]);
    }
  }

  // GetChildrenRange yields entries whose second member is the child, and iterating them in order
  // gives insertion order.
  std::vector<MD*> Children(const MD* md) const {
    std::vector<MD*> children;
    auto range = forest_.GetChildrenRange(md);
    for (auto it = range.first; it != range.second; ++it) children.push_back(it->second);
    return children;
  }

  tvml::TarvelModel model_;
  MD* md_[7] = {};
  MDForest forest_;
};

TEST_F(MDForestTest, LinksAndLeaves) {
  EXPECT_EQ(forest_.GetParent(md_[4]), md_[3]);
  EXPECT_EQ(forest_.GetParent(md_[1]), nullptr);
  EXPECT_EQ(Children(md_[1]), (std::vector<MD*>{md_[2], md_[3]}));
  EXPECT_TRUE(Children(md_[4]).empty());

  // leaves() is filled only by CollectLeaves, so each root must be walked first.
  for (MD* root : forest_.roots()) forest_.CollectLeaves(root);
  // The functional units only: a functional-unit root is its own leaf, the
  // empty capsule C5 adds nothing.
  EXPECT_EQ(forest_.leaves().size(), 3u);
  for (int n : {2, 4, 6}) EXPECT_EQ(forest_.GetLeaf(Uuid(n)), md_[n]);
  EXPECT_FALSE(forest_.HasLeaf(Uuid(3)));
  EXPECT_FALSE(forest_.HasLeaf(Uuid(5)));
}

TEST_F(MDForestTest, FirstLeafIndexedUnderAUuidStays) {
  // The twin has the same node uuid as md_[2], but it sits under C5, which is collected after C1.
  MD* twin = forest_.CreateMD(Uuid(2), model_.GetModule(Uuid(2)));
  forest_.AddBranch(md_[5], twin);
  for (MD* root : {md_[1], md_[5]}) forest_.CollectLeaves(root);
  EXPECT_EQ(forest_.GetLeaf(Uuid(2)), md_[2]);
  // Collecting C5 again does not replace the entry that md_[2] made first under Uuid(2).
  forest_.CollectLeaves(md_[5]);
  EXPECT_EQ(forest_.GetLeaf(Uuid(2)), md_[2]);
}

TEST_F(MDForestTest, LabelComesFromTheNearestInstanceAbove) {
  tvml::Instance instance(Uuid(9, 0x30), "cell-a");
  // No instance is set anywhere yet, so the label is empty.
  EXPECT_EQ(forest_.GetLabel(md_[4]), "");
  md_[1]->set_instance(&instance);
  EXPECT_EQ(forest_.GetLabel(md_[4]), "cell-a");
  // A node's own instance counts as the nearest one above it.
  EXPECT_EQ(forest_.GetLabel(md_[1]), "cell-a");
  // F6 is a separate root, so C1's instance does not reach it.
  EXPECT_EQ(forest_.GetLabel(md_[6]), "");
}

TEST_F(MDForestTest, RemoveSubtreeOfARootAndOfAnInnerNode) {
  std::set<MD*> removed;
  // removed receives the node and all its descendants. The node loses its parent, but the forest's
  // root count is unchanged because C3 was never a root.
  forest_.RemoveSubtree(md_[3], &removed);
  EXPECT_EQ(removed, (std::set<MD*>{md_[3], md_[4]}));
  EXPECT_EQ(Children(md_[1]), (std::vector<MD*>{md_[2]}));
  EXPECT_EQ(forest_.GetParent(md_[3]), nullptr);
  EXPECT_EQ(forest_.roots().size(), 3u);

  removed.clear();
  // Removing a root also drops it from roots().
  forest_.RemoveSubtree(md_[1], &removed);
  EXPECT_EQ(removed, (std::set<MD*>{md_[1], md_[2]}));
  EXPECT_EQ(std::set<MD*>(forest_.roots().begin(), forest_.roots().end()),
            (std::set<MD*>{md_[5], md_[6]}));
  EXPECT_EQ(forest_.GetParent(md_[2]), nullptr);
}

// Children stay in the order added whichever of them goes: the first, one in
// the middle, the last, and after one is added again.
TEST_F(MDForestTest, ChildrenKeepTheirOrderAsSiblingsGoAndCome) {
  MD* extra[4];
  AddUnitsBelowC5(extra, 4);
  std::set<MD*> removed;
  forest_.RemoveSubtree(extra[1], &removed);
  EXPECT_EQ(Children(md_[5]), (std::vector<MD*>{extra[0], extra[2], extra[3]}));
  forest_.RemoveSubtree(extra[0], &removed);
  EXPECT_EQ(Children(md_[5]), (std::vector<MD*>{extra[2], extra[3]}));
  forest_.RemoveSubtree(extra[3], &removed);
  EXPECT_EQ(Children(md_[5]), (std::vector<MD*>{extra[2]}));
  // A re-added node goes to the end, after the surviving extra[2].
  forest_.AddBranch(md_[5], extra[1]);
  EXPECT_EQ(Children(md_[5]), (std::vector<MD*>{extra[2], extra[1]}));
  forest_.RemoveSubtree(extra[2], &removed);
  forest_.RemoveSubtree(extra[1], &removed);
  EXPECT_TRUE(Children(md_[5]).empty());
  EXPECT_EQ(forest_.GetParent(extra[1]), nullptr);
  // removed accumulates across calls and holds the four distinct extras.
  EXPECT_EQ(removed.size(), 4u);
}

// Several subtrees at once, roots and children alike, leave what one by one
// would: the others in their order, every removed node detached.
TEST_F(MDForestTest, RemoveSubtreesTakesRootsAndChildrenInOnePass) {
  MD* extra[4];
  AddUnitsBelowC5(extra, 4);
  std::set<MD*> removed;
  // The input mixes roots, an inner tree and C5's children in no particular order. md_[1] brings
  // md_[2], md_[3] and md_[4] with it.
  forest_.RemoveSubtrees({extra[3], md_[1], extra[0], md_[6], extra[2]}, &removed);
  EXPECT_EQ(removed,
            (std::set<MD*>{md_[1], md_[2], md_[3], md_[4], md_[6], extra[0], extra[2], extra[3]}));
  EXPECT_EQ(std::vector<MD*>(forest_.roots().begin(), forest_.roots().end()),
            (std::vector<MD*>{md_[5]}));
  EXPECT_EQ(Children(md_[5]), (std::vector<MD*>{extra[1]}));
  for (MD* md : removed) EXPECT_EQ(forest_.GetParent(md), nullptr);
  EXPECT_TRUE(Children(md_[1]).empty());
  // The ring that is left still takes and gives back children.
  forest_.AddBranch(md_[5], extra[0]);
  EXPECT_EQ(Children(md_[5]), (std::vector<MD*>{extra[1], extra[0]}));
  // An empty list removes nothing and leaves the set at 8.
  forest_.RemoveSubtrees({}, &removed);
  EXPECT_EQ(removed.size(), 8u);
}

TEST(MDForestTimeStepTest, ModelStepOrNearestCapsuleWithItsOwnDiscretization) {
  tvml::TarvelModel model;
  // The model step is 1/10 of kSecond.
  tvml::testing::SetGlobalStep(&model, tvml::testing::kSecond, base::TimeStep(1, 10));
  // Unit 9 is a millisecond, defined from kSecond with the prefix milli, so it has a time scale.
  tvml::testing::AddUnit(&model, 9, "millisecond", tvml::testing::kSecond, "milli", "");
  // C1 (5 ms) { F2, C3 { F4 } }, C5 (unit 42 has no time scale) { F6 },
  // C7 (no discretization) { F8 }, F10.
  tvml::Module* c1 = AddCapsule(&model, 1);
  // Five steps of unit 9 is 5 ms, or 1/200 s. F2 gets this directly, and F4 gets it through C3,
  // which has no discretization of its own.
  c1->set_time_discretization(tvml::testing::NewTimeDiscretization(9, base::TimeStep(5)));
  AddUnit(&model, 2, 1);
  AddCapsule(&model, 3, 1);
  AddUnit(&model, 4, 3);
  tvml::Module* c5 = AddCapsule(&model, 5);
  // Unit 42 has no time scale, so C5's discretization is not used and F6 falls back to the model
  // step 1/10.
  c5->set_time_discretization(tvml::testing::NewTimeDiscretization(42, base::TimeStep(3)));
  AddUnit(&model, 6, 5);
  AddCapsule(&model, 7);
  AddUnit(&model, 8, 7);
  AddUnit(&model, 10);

  MDForest forest;
  std::map<int, MD*> md;
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 10})
    md[n] = forest.CreateMD(Uuid(n), model.GetModule(Uuid(n)));
  for (int n : {1, 5, 7, 10}) forest.AddRoot(md[n]);
  forest.AddBranch(md[1], md[2]);
  forest.AddBranch(md[1], md[3]);
  forest.AddBranch(md[3], md[4]);
  forest.AddBranch(md[5], md[6]);
  forest.AddBranch(md[7], md[8]);
  forest.PropagateTimeSteps(model);

  EXPECT_EQ(md[2]->time_step(), base::TimeStep(1, 200));
  EXPECT_EQ(md[4]->time_step(), base::TimeStep(1, 200));
  EXPECT_EQ(md[6]->time_step(), base::TimeStep(1, 10));
  EXPECT_EQ(md[8]->time_step(), base::TimeStep(1, 10));
  EXPECT_EQ(md[10]->time_step(), base::TimeStep(1, 10));
  // Only functional units receive a step, so capsules keep TimeStep(0).
  for (int n : {1, 3, 5, 7}) EXPECT_EQ(md[n]->time_step(), base::TimeStep(0)) << n;
}

TEST(MDForestTimeStepTest, ModelWithoutNumericalConfigurationSteps1Over100) {
  tvml::TarvelModel model;
  tvml::Module* c1 = AddCapsule(&model, 1);
  // Without a global discretization no unit has a time scale.
  c1->set_time_discretization(
      tvml::testing::NewTimeDiscretization(tvml::testing::kSecond, base::TimeStep(1, 1000)));
  AddUnit(&model, 2, 1);
  MDForest forest;
  MD* capsule = forest.CreateMD(Uuid(1), c1);
  MD* unit = forest.CreateMD(Uuid(2), model.GetModule(Uuid(2)));
  forest.AddRoot(capsule);
  forest.AddBranch(capsule, unit);
  forest.PropagateTimeSteps(model);
  // The capsule's 1/1000 is not taken, and the unit gets the fallback step 1/100.
  EXPECT_EQ(unit->time_step(), base::TimeStep(1, 100));
}

TEST(MDForestLifetimeTest, FreesDeepSubtreesAndNodesNoRootReaches) {
  tvml::TarvelModel model;
  tvml::Module* capsule = AddCapsule(&model, 1);
  tvml::Module* unit = AddUnit(&model, 2);
  MDForest forest;
  MD* parent = forest.CreateMD(Uuid(1), capsule);
  forest.AddRoot(parent);
  // Each level adds a capsule child, which becomes the next parent, and a unit sibling. That gives
  // 300 levels and 601 nodes counting the root.
  for (int depth = 0; depth < 300; ++depth) {
    MD* child = forest.CreateMD(Uuid(1), capsule);
    forest.AddBranch(parent, child);
    forest.AddBranch(parent, forest.CreateMD(Uuid(2), unit));
    parent = child;
  }
  // Two nodes that enclose each other: linked, but reached from no root.
  MD* a = forest.CreateMD(Uuid(1), capsule);
  MD* b = forest.CreateMD(Uuid(1), capsule);
  // a and b become each other's child, so neither is a root or below one. Walking down from roots
  // would never reach them.
  forest.AddBranch(a, b);
  forest.AddBranch(b, a);
  // The sanitizer checks that each node is freed exactly once.
}

}  // namespace
}  // namespace tvpp
