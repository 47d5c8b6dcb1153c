#include "interfaces/progress_socket_interface.h"

#include <utility>

#include "base/assert.h"
#include "core/sim_cur_state.h"
#include "data_vals/data_val_set.h"
#include "interfaces/percentage_interface.h"
#include "pb/ipc.pb.h"

namespace tvsim {

namespace {

// At most this many messages per run, whatever its length.
constexpr int64_t kMaxMessages = 5000;

}  // namespace

ProgressSocketInterface::ProgressSocketInterface(const std::string& host, const std::string& port)
    : envelope_(new ipc::Envelope), connection_(host, port) {}

ProgressSocketInterface::ProgressSocketInterface(const std::string& host, const std::string& port,
                                                 SenderConnection::Clock clock)
    : envelope_(new ipc::Envelope), connection_(host, port, std::move(clock)) {}

ProgressSocketInterface::~ProgressSocketInterface() {}

long ProgressSocketInterface::SendSpan(int64_t total_steps) {
  const int64_t span = total_steps / kMaxMessages;
  return span > 0 ? static_cast<long>(span) : 1;
}

bool ProgressSocketInterface::Initialize(InterfaceInitOptions& options,
                                         std::set<ObjSetRequest>& requests,
                                         base::Message* /*message*/) {
  options.RequestTimer("ProgressSocket");
  RequestOutputObjects(request, requests);
  return true;
}

bool ProgressSocketInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                                const SimCurState& state,
                                                base::Message* /*message*/) {
  cycle_.reset(new base::Cycle<long>(SendSpan(state.total_step())));
  // The objects are selected anew: appending to the previous selection would
  // send every value twice after a second call, and value i would no longer
  // match track entry i.
  ids.clear();
  RemapKeys(objects);
  return true;
}

bool ProgressSocketInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& values,
                                          const SimCurState& state, CalcObjEvaluator* /*evaluator*/,
                                          base::Message* /*message*/) {
  if (!state.IsRootNode()) return true;
  TVSIM_ASSERT(cycle_ != nullptr);
  if (!cycle_->On()) return true;

  ipc::SimulationProgress* progress = envelope_->mutable_simulation_progress();
  progress->Clear();
  envelope_->set_type(ipc::Envelope::SIMULATION_PROGRESS);
  progress->set_percentage(PercentDone(state.percentage()));
  // Value 0 is the time; value i + 1 belongs to the i-th selected object.
  progress->add_value(state.current_time());
  for (int lid : ids) progress->add_value(values[lid]);
  connection_.Send(*envelope_);
  return true;
}

void ProgressSocketInterface::Finalize() {
  connection_.Close();
  cycle_.reset();
}

}  // namespace tvsim
