/*
 * From the root process only, sends a SIMULATION_PROGRESS envelope with the whole percent done
 * over a SenderConnection kept open for the run, whenever the percent changes or kIntervalSeconds
 * of whole seconds have passed. One clock serves both this interval and the connection's reconnect
 * delay.
 */
#include "interfaces/heartbeat_interface.h"

#include <cmath>
#include <ctime>
#include <utility>

#include "core/sim_cur_state.h"
#include "interfaces/percentage_interface.h"
#include "pb/ipc.pb.h"

namespace tvsim {

namespace {

// Whole seconds of calendar time.
double WallSeconds() { return static_cast<double>(std::time(nullptr)); }

}  // namespace

HeartbeatInterface::HeartbeatInterface(const std::string& host, const std::string& port)
    : clock_(WallSeconds),
      last_percent_(0),
      last_send_time_(clock_()),
      envelope_(new ipc::Envelope),
      connection_(host, port) {}

// clock_ is declared before connection_, so it is moved in first and the connection gets a copy of
// it.
HeartbeatInterface::HeartbeatInterface(const std::string& host, const std::string& port,
                                       SenderConnection::Clock clock)
    : clock_(std::move(clock)),
      last_percent_(0),
      last_send_time_(clock_()),
      envelope_(new ipc::Envelope),
      connection_(host, port, clock_) {}

HeartbeatInterface::~HeartbeatInterface() {}

bool HeartbeatInterface::Initialize(InterfaceInitOptions& options,
                                    std::set<ObjSetRequest>& /*requests*/,
                                    base::Message* /*message*/) {
  options.RequestTimer("Heartbeat");
  return true;
}

bool HeartbeatInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& /*values*/,
                                     const SimCurState& state, CalcObjEvaluator* /*evaluator*/,
                                     base::Message* /*message*/) {
  if (!state.IsRootNode()) return true;
  const int percent = PercentDone(state.percentage());
  const double now = clock_();
  // Whole seconds since the last send.
  const double elapsed = std::trunc(now - last_send_time_);
  // Example: last send at 10.0, now 12.9: trunc gives 2, below 3, so an unchanged percent sends
  // nothing; at 13.0 it goes out.
  if (elapsed < kIntervalSeconds && percent == last_percent_) return true;

  last_percent_ = percent;
  last_send_time_ = now;
  // The envelope is reused, so clearing drops fields left by an earlier send.
  envelope_->mutable_simulation_progress()->Clear();
  envelope_->set_type(ipc::Envelope::SIMULATION_PROGRESS);
  envelope_->mutable_simulation_progress()->set_percentage(percent);
  // Network trouble is the connection's business: the step goes on.
  connection_.Send(*envelope_);
  return true;
}

void HeartbeatInterface::Finalize() { connection_.Close(); }

}  // namespace tvsim
