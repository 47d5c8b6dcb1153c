/*
 * Tests the socket senders of progress, each against a loopback listener: HeartbeatInterface under
 * a clock the test sets, ProgressSocketInterface's send span and per-step value messages, and
 * TrackInterface's single SIMULATION_TRACK envelope, which names the value columns those messages
 * carry. A full run with an Euler integrator and a recorder lets every progress value be compared
 * with what the recorder saw at the same state. In these tests a listener's connection is read
 * only after the plug-in or the driver has finalized. Further tests check that a repeated
 * rebalance keeps the same selection, and that an unreachable client stops only the track sender.
 */
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/message.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_manager.h"
#include "fixtures/test_model.h"
#include "interfaces/euler_interface.h"
#include "interfaces/heartbeat_interface.h"
#include "interfaces/percentage_interface.h"
#include "interfaces/progress_socket_interface.h"
#include "interfaces/progress_test_util.h"
#include "interfaces/track_interface.h"
#include "pb/ipc.pb.h"

namespace tvsim {
namespace {

using fixtures::FixtureModel;
using fixtures::MakeDriver;
using fixtures::RecordingOutput;
using fixtures::RunToEnd;
using progress_test::ClockAt;
using progress_test::LoopbackListener;
using progress_test::UnusedPort;
using ::testing::HasSubstr;

// Every sender and listener in this file uses the IPv4 loopback address.
const char kHost[] = "127.0.0.1";

// Returns the percentage of each envelope in arrival order, and flags any envelope that is not a
// progress message.
std::vector<int> Percentages(const std::vector<ipc::Envelope>& envelopes) {
  std::vector<int> out;
  for (const ipc::Envelope& e : envelopes) {
    EXPECT_EQ(e.type(), ipc::Envelope::SIMULATION_PROGRESS);
    out.push_back(e.simulation_progress().percentage());
  }
  return out;
}

// Drives a heartbeat by hand with a time source the test sets.
class HeartbeatTest : public ::testing::Test {
 protected:
  std::unique_ptr<HeartbeatInterface> Make(const std::string& port) {
    std::unique_ptr<HeartbeatInterface> plugin(
        new HeartbeatInterface(kHost, port, [this] { return now_; }));
    InterfaceInitOptions options(SimInitOptions(), 1, 0, 0);
    std::set<ObjSetRequest> requests;
    base::Message message;
    // A heartbeat asks for the timer "Heartbeat" and for no object sets.
    EXPECT_TRUE(plugin->Initialize(options, requests, &message));
    EXPECT_EQ(options.timer_name(), "Heartbeat");
    EXPECT_TRUE(requests.empty());
    return plugin;
  }

  void StepAt(HeartbeatInterface& plugin, double now, const SimCurState& clock) {
    now_ = now;
    base::Message message;
    EXPECT_TRUE(plugin.AdvanceStep(objects_, values_.GetDefaultSet(), clock, nullptr, &message));
  }

  double now_ = 100.0;
  DataObjSet objects_;
  DataValManager values_;
};

TEST_F(HeartbeatTest, SendsWhenThePercentChangesOrEveryThreeSeconds) {
  LoopbackListener client;
  std::unique_ptr<HeartbeatInterface> plugin = Make(client.port());
  StepAt(*plugin, 100.0, ClockAt(10, 0));  // 0%, just constructed: nothing
  StepAt(*plugin, 102.9, ClockAt(10, 0));  // still under 3 s
  StepAt(*plugin, 103.0, ClockAt(10, 1));  // 10%: sent
  // 105.0 is only 2 s after the send at 103.0, and the percent has not changed, so nothing is
  // sent.
  StepAt(*plugin, 105.0, ClockAt(10, 1));
  StepAt(*plugin, 106.0, ClockAt(10, 1));        // 3 s since the last: sent again
  StepAt(*plugin, 106.5, ClockAt(10, 2));        // 20%: sent
  StepAt(*plugin, 120.0, ClockAt(10, 3, 1, 2));  // other processes never send
  // The listener is read only after Finalize.
  plugin->Finalize();

  std::vector<ipc::Envelope> received;
  ASSERT_TRUE(client.ReadConnection(&received));
  // The three sends are 10% at 103.0, the repeat at 106.0 and 20% at 106.5. The rank-1 step at
  // 120.0 sends nothing.
  EXPECT_EQ(Percentages(received), (std::vector<int>{10, 10, 20}));
  // Heartbeat messages carry the percentage only, never values.
  for (const ipc::Envelope& e : received) EXPECT_EQ(e.simulation_progress().value_size(), 0);
}

TEST_F(HeartbeatTest, ReachesAClientThatStartsListeningLate) {
  // The port has been released, so the first connection attempt is refused.
  const std::string port = UnusedPort();
  std::unique_ptr<HeartbeatInterface> plugin = Make(port);
  StepAt(*plugin, 100.0, ClockAt(10, 1));  // refused: dropped, the step goes on

  // A listener now binds the same port.
  LoopbackListener client(static_cast<unsigned short>(std::stoi(port)));
  StepAt(*plugin, 101.0, ClockAt(10, 2));  // too soon to try again
  // 103.0 is 3 s after the refused attempt at 100.0, so the plug-in connects again and sends 30%.
  StepAt(*plugin, 103.0, ClockAt(10, 3));  // reconnects
  StepAt(*plugin, 104.0, ClockAt(10, 4));
  plugin->Finalize();

  // A connection tried too soon would have carried the 20% first: the
  // connection stays open between sends.
  std::vector<ipc::Envelope> received;
  ASSERT_TRUE(client.ReadConnection(&received));
  // 20% was never sent, because no connection was tried at 101.0. 40% followed on the connection
  // opened for 30%.
  EXPECT_EQ(Percentages(received), (std::vector<int>{30, 40}));
}

TEST(ProgressSocketTest, SendsOnEverySpanthStep) {
  const struct {
    int64_t total;
    long span;
  } cases[] = {{0, 1}, {100, 1}, {5000, 1}, {9999, 1}, {10000, 2}, {12000, 2}, {50000, 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressSocketInterface::SendSpan(c.total), c.span) << c.total;
  }
}

// A run of the fixture model (Euler, 10 steps) with the progress socket and
// the track sender, each reporting to a listener of its own, and a recorder
// of the values the plug-ins saw.
class ReportedRunTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so both listeners exist and have ports before
  // progress_ and track_ are constructed with those ports.
  ReportedRunTest()
      : progress_(kHost, progress_client_.port()),
        track_(kHost, track_client_.port()),
        recording_({FixtureModel::kF, FixtureModel::kX, FixtureModel::kD}) {}

  void Run() {
    // Ten steps of 1/10 (a duration of 1) give 11 states, counting the initial one.
    sim_ = MakeDriver(&model_, 1, base::TimeStep(1, 10));
    sim_->RegisterInterface(&euler_);
    sim_->RegisterOutputInterface(&recording_);
    sim_->RegisterInterface(&progress_);
    sim_->RegisterInterface(&track_);
    base::Message message;
    ASSERT_TRUE(sim_->Initialize(&message)) << message.GetError();
    ASSERT_TRUE(RunToEnd(*sim_, &message)) << message.GetError();
    sim_->Finalize();
    std::vector<ipc::Envelope> tracks;
    ASSERT_TRUE(track_client_.ReadConnection(&tracks));
    // The track sender sends exactly one envelope per run.
    ASSERT_EQ(tracks.size(), 1u);
    ASSERT_EQ(tracks[0].type(), ipc::Envelope::SIMULATION_TRACK);
    track_msg_ = tracks[0].simulation_track();
    ASSERT_TRUE(progress_client_.ReadConnection(&progress_msgs_));
  }

  LoopbackListener progress_client_;
  LoopbackListener track_client_;
  FixtureModel model_;
  EulerInterface euler_;
  ProgressSocketInterface progress_;
  TrackInterface track_;
  RecordingOutput recording_;
  std::unique_ptr<TVIDE_Sim> sim_;
  ipc::SimulationTrack track_msg_;
  std::vector<ipc::Envelope> progress_msgs_;
};

TEST_F(ReportedRunTest, TrackEntriesNameTheProgressValues) {
  Run();
  const DataObjSet& objects = sim_->obj_set();
  // Entry 0 is the time; then the ODEs and functions in plan order.
  ASSERT_EQ(track_msg_.key_size(), 4);
  ASSERT_EQ(track_msg_.name_size(), 4);
  ASSERT_EQ(track_msg_.scope_name_size(), 4);
  ASSERT_EQ(track_msg_.label_size(), 4);
  EXPECT_EQ(track_msg_.key(0), "time");
  EXPECT_EQ(track_msg_.name(0), "time");
  EXPECT_EQ(track_msg_.scope_name(0), "");
  EXPECT_EQ(track_msg_.label(0), "");
  // Maps each track name to the column that recording_ gives it, in the constructor's order F, X,
  // D.
  const std::map<std::string, size_t> watched = {{"f", 0}, {"x", 1}, {"d", 2}};
  std::vector<size_t> column;  // track entry i + 1 -> recorder column
  std::set<std::string> names;
  for (int i = 1; i < 4; ++i) {
    ASSERT_EQ(watched.count(track_msg_.name(i)), 1u) << track_msg_.name(i);
    names.insert(track_msg_.name(i));
    column.push_back(watched.at(track_msg_.name(i)));
    // Indexed by recorder column, in the same order as recording_'s ids.
    const GSimID ids[] = {FixtureModel::kF, FixtureModel::kX, FixtureModel::kD};
    const DataObj* object = objects.c_ptr(ids[column.back()]);
    EXPECT_EQ(track_msg_.key(i), object->GetKey(objects));
    EXPECT_EQ(track_msg_.scope_name(i), "fixture");
    EXPECT_EQ(track_msg_.label(i), "");
  }
  EXPECT_EQ(names.size(), 3u);

  // 10 steps of 100: a message on every one of the 11 states.
  ASSERT_EQ(progress_msgs_.size(), 11u);
  ASSERT_EQ(recording_.rows().size(), 11u);
  for (size_t k = 0; k < progress_msgs_.size(); ++k) {
    const ipc::SimulationProgress& p = progress_msgs_[k].simulation_progress();
    EXPECT_EQ(progress_msgs_[k].type(), ipc::Envelope::SIMULATION_PROGRESS);
    // State k is at fraction k/10; for example, k = 3 expects PercentDone(0.3).
    EXPECT_EQ(p.percentage(), PercentDone(k / 10.0)) << k;
    ASSERT_EQ(p.value_size(), track_msg_.key_size()) << k;
    // Value 0 is the time and must match the recorder's time of the same row.
    EXPECT_DOUBLE_EQ(p.value(0), recording_.rows()[k].time) << k;
    for (size_t i = 0; i < column.size(); ++i) {
      EXPECT_DOUBLE_EQ(p.value(static_cast<int>(i) + 1), recording_.at(k, column[i]))
          << "step " << k << " " << track_msg_.name(static_cast<int>(i) + 1);
    }
  }
  // The state moves, so the comparison above compared something.
  EXPECT_NE(progress_msgs_.front().simulation_progress().value(1),
            progress_msgs_.back().simulation_progress().value(1));
}

TEST_F(ReportedRunTest, NoSelectedObjectLeavesTimeAlone) {
  // Set before Run, these flags leave only the time in the track and in every progress message.
  progress_.enabled = true;
  track_.enabled = true;
  Run();
  ASSERT_EQ(track_msg_.key_size(), 1);
  EXPECT_EQ(track_msg_.key(0), "time");
  ASSERT_EQ(progress_msgs_.size(), 11u);
  for (size_t k = 0; k < progress_msgs_.size(); ++k) {
    const ipc::SimulationProgress& p = progress_msgs_[k].simulation_progress();
    ASSERT_EQ(p.value_size(), 1);
    // With steps of 1/10, the time at state k is k/10.
    EXPECT_DOUBLE_EQ(p.value(0), k / 10.0);
  }
}

TEST(ProgressSocketSelectionTest, SecondRebalanceSelectsTheObjectsAnew) {
  FixtureModel model;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  EulerInterface euler;
  ProgressSocketInterface progress(kHost, UnusedPort());
  sim->RegisterInterface(&euler);
  sim->RegisterInterface(&progress);
  base::Message message;
  ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
  // The selection made during Initialize holds three ids.
  const std::vector<int> first = progress.ids;
  ASSERT_EQ(first.size(), 3u);
  // Appending again would send every value twice, out of line with the track.
  EXPECT_TRUE(progress.ObjectsRebalanced(sim->obj_set(), sim->data_val_manager().GetDefaultSet(),
                                         sim->sim_state(), &message));
  // The ids after the rebalance equal the first selection, in the same order.
  EXPECT_EQ(progress.ids, first);
  sim->Finalize();
}

TEST(UnreachableClientTest, ProgressCarriesOnAndTrackFails) {
  // Nothing listens on this port for either run.
  const std::string port = UnusedPort();
  {
    FixtureModel model;
    std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
    HeartbeatInterface heartbeat(kHost, port);
    ProgressSocketInterface progress(kHost, port);
    EulerInterface euler;
    sim->RegisterInterface(&euler);
    sim->RegisterInterface(&heartbeat);
    sim->RegisterInterface(&progress);
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message)) << message.GetError();
    // Heartbeat and progress senders that cannot connect still let the run go to its end.
    EXPECT_TRUE(RunToEnd(*sim, &message)) << message.GetError();
    sim->Finalize();
  }
  FixtureModel model;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  TrackInterface track(kHost, port);
  sim->RegisterInterface(&track);
  base::Message message;
  // The track sender's connection failure fails the driver's Initialize with a single error that
  // carries the system's refusal text.
  EXPECT_FALSE(sim->Initialize(&message));
  EXPECT_EQ(message.GetNumOfErrors(), 1);
  EXPECT_THAT(message.GetError(), HasSubstr("Connection refused"));
}

}  // namespace
}  // namespace tvsim
