/*
 * Tests SimOutputFilter, whose RemapKeys walks the evaluation plan of its request in the driver's
 * object set and appends the objects it selects to ids. ids may be a vector or set of local ids, a
 * vector of pairs of local id and full name, or a pointer to an ipc::SimulationTrack whose four
 * lists it fills in step. FilterTest first initializes a driver with two request plugins, so that
 * plans exist for both requests the tests use. With enabled false every non-internal object in the
 * plan is taken; with enabled true only those whose full name matches one in names exactly.
 */
#include "interfaces/output_filter.h"

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/message.h"
#include "data_objs/eval_plan.h"
#include "fixtures/stream_capture.h"
#include "interfaces/writer_test_util.h"
#include "pb/ipc.pb.h"

namespace tvsim {
namespace {

using fixtures::FixtureModel;

// Full names are this space followed by the object's name, so the tests build them by
// concatenation.
const char kFixtureSpace[] = "0f8e4c2a-5b1d-4e6f-9a3c-7d2b1e0f4a58:";
const char kLabSpace[] = "6a1b2c3d-0000-4000-8000-00000000000a:";

// The request with the writers' kinds that communicates: it has a plan, but
// a filter walks nothing through it.
const ObjSetRequest kCommRequest(kOutputRequest.type(), static_cast<CommRequest>(2));

// Initializes a driver over `model` with plans for the writers' request and
// for kCommRequest, and no integrator.
class FilterTest : public ::testing::Test {
 protected:
  void Start(ModelInterface* model) {
    sim_ = fixtures::MakeDriver(model, base::TimeDuration(1), base::TimeStep(1, 2));
    sim_->RegisterOutputInterface(&plain_);
    sim_->RegisterOutputInterface(&comm_);
    base::Message message;
    ASSERT_TRUE(sim_->Initialize(&message)) << message.GetError();
  }
  // Finalize runs only when Start created a driver; its timer report on standard error is captured
  // to keep test output quiet.
  void TearDown() override {
    if (sim_ == nullptr) return;
    fixtures::CerrCapture timer_report;
    sim_->Finalize();
  }

  // Maps a global id to the object's local id, the form the filters store.
  int Lid(const GSimID& id) const { return sim_->obj_set().c_ptr(id)->lid(); }
  // Local ids of the writers' request in plan order.
  std::vector<int> PlanLids() const {
    std::vector<int> lids;
    for (const DataObj* o : sim_->obj_set().GetEvalPlan(kOutputRequest)->GetOrder()) {
      lids.push_back(o->lid());
    }
    return lids;
  }

  // Registering a plugin for each request makes the driver build a plan for both, so kCommRequest
  // has a plan that the filter must still refuse to walk.
  fixtures::RequestPlugin plain_{kOutputRequest, false};
  fixtures::RequestPlugin comm_{kCommRequest, false};
  std::unique_ptr<TVIDE_Sim> sim_;
};

TEST_F(FilterTest, SelectsByExactFullNameAndAppends) {
  FixtureModel model;
  Start(&model);
  const std::vector<int> plan = PlanLids();
  ASSERT_EQ(plan.size(), 3u);  // f, x, d
  const std::string x = std::string(kFixtureSpace) + "x";
  const std::string d = std::string(kFixtureSpace) + "d";
  // The plan order narrowed to x and d.
  std::vector<int> x_and_d;
  for (int lid : plan) {
    if (lid == Lid(FixtureModel::kX) || lid == Lid(FixtureModel::kD)) x_and_d.push_back(lid);
  }

  struct Case {
    const char* what;
    bool enabled;
    std::set<std::string> names;
    std::vector<int> selected;
  };
  const Case cases[] = {
      {"disabled: every object, names ignored", false, {x}, plan},
      {"enabled without names: nothing", true, {}, {}},
      {"enabled: the named objects in plan order", true, {d, x}, x_and_d},
      {"names compare whole full names", true, {"x", x + " ", kFixtureSpace}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimOutputFilter<std::vector<int>> filter;
    filter.request = kOutputRequest;
    filter.enabled = c.enabled;
    filter.names = c.names;
    // A value set before RemapKeys must stay first, showing that the filter appends rather than
    // replaces.
    filter.ids = {99};  // earlier contents stay: the filter appends
    filter.RemapKeys(sim_->obj_set());
    std::vector<int> expected = {99};
    expected.insert(expected.end(), c.selected.begin(), c.selected.end());
    EXPECT_EQ(filter.ids, expected);
  }
}

TEST_F(FilterTest, InternalObjectsAreNeverSelected) {
  FixtureModel model;
  Start(&model);
  // The internal flag is set after initialization; RemapKeys reads it when it walks, so x drops
  // out.
  sim_->obj_set().c_ptr(FixtureModel::kX)->set_internal(true);
  std::vector<int> without_x;
  for (int lid : PlanLids()) {
    if (lid != Lid(FixtureModel::kX)) without_x.push_back(lid);
  }
  // Neither by default nor when named.
  for (bool enabled : {false, true}) {
    SimOutputFilter<std::vector<int>> filter;
    filter.request = kOutputRequest;
    filter.enabled = enabled;
    filter.names = {std::string(kFixtureSpace) + "x", std::string(kFixtureSpace) + "d",
                    std::string(kFixtureSpace) + "f"};
    filter.RemapKeys(sim_->obj_set());
    EXPECT_EQ(filter.ids, without_x) << enabled;
  }
}

TEST_F(FilterTest, SecondRemapKeysAppendsAgainExceptInTheSet) {
  FixtureModel model;
  Start(&model);
  SimOutputFilter<std::vector<int>> vector_filter;
  SimOutputFilter<std::set<int>> set_filter;
  vector_filter.request = set_filter.request = kOutputRequest;
  for (int i = 0; i < 2; ++i) {
    vector_filter.RemapKeys(sim_->obj_set());
    set_filter.RemapKeys(sim_->obj_set());
  }
  std::vector<int> twice = PlanLids();
  const std::vector<int> once = twice;
  // The vector ends up with the plan order twice, while the set keeps each local id once.
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(vector_filter.ids, twice);
  EXPECT_EQ(set_filter.ids, std::set<int>(once.begin(), once.end()));
}

TEST_F(FilterTest, WalksNothingWithoutAPlanOrWithCommunication) {
  FixtureModel model;
  Start(&model);
  for (const ObjSetRequest& request :
       {ObjSetRequest(), ObjSetRequest(FUNC_OBJ, NO_COMM), kCommRequest}) {
    SimOutputFilter<std::vector<int>> filter;
    filter.request = request;
    filter.RemapKeys(sim_->obj_set());
    EXPECT_TRUE(filter.ids.empty());
  }
}

TEST_F(FilterTest, PairsCarryTheLabelledFullName) {
  writer_testing::LabelledModel model;
  Start(&model);
  SimOutputFilter<std::vector<std::pair<int, std::string>>> filter;
  filter.request = kOutputRequest;
  filter.RemapKeys(sim_->obj_set());
  // The set ignores plan order; the size check adds that no pair appears twice.
  std::set<std::pair<int, std::string>> pairs(filter.ids.begin(), filter.ids.end());
  EXPECT_EQ(filter.ids.size(), 2u);
  EXPECT_EQ(pairs, (std::set<std::pair<int, std::string>>{
                       {Lid(model.x()), std::string(kLabSpace) + "x@a"},
                       {Lid(model.y()), std::string(kLabSpace) + "y"}}));
}

TEST_F(FilterTest, TrackEntriesFillTheFourListsInStep) {
  writer_testing::LabelledModel model;
  Start(&model);
  ipc::SimulationTrack track;
  SimOutputFilter<ipc::SimulationTrack*> filter;
  // The pointer form starts null and must point at a track before RemapKeys.
  EXPECT_EQ(filter.ids, nullptr);
  filter.request = kOutputRequest;
  filter.ids = &track;
  filter.RemapKeys(sim_->obj_set());
  ASSERT_EQ(track.key_size(), 2);
  ASSERT_EQ(track.name_size(), 2);
  ASSERT_EQ(track.scope_name_size(), 2);
  ASSERT_EQ(track.label_size(), 2);
  for (int i = 0; i < 2; ++i) {
    const bool is_x = track.name(i) == "x";
    EXPECT_EQ(track.name(i), is_x ? "x" : "y");
    // Each key carries its own space rather than kLabSpace of the full names, and name drops the
    // label, which goes to label instead: "a" for x, empty for y.
    EXPECT_EQ(track.key(i), is_x ? "6a1b2c3d-0000-4000-8000-0000000000a1:x"
                                 : "6a1b2c3d-0000-4000-8000-0000000000b2:y");
    EXPECT_EQ(track.scope_name(i), "lab");
    EXPECT_EQ(track.label(i), is_x ? "a" : "");
  }
}

}  // namespace
}  // namespace tvsim
