#ifndef TVSIM_INTERFACES_PROGRESS_SOCKET_INTERFACE_H_
#define TVSIM_INTERFACES_PROGRESS_SOCKET_INTERFACE_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/cycle.h"
#include "core/gsim_id.h"
#include "interfaces/channel.h"
#include "interfaces/output_filter.h"
#include "interfaces/sim_interface.h"

namespace ipc {
class Envelope;
}  // namespace ipc

namespace tvsim {

// Streams the run's values to a client: from the root process, on the first
// step and then every SendSpan(total steps) steps, a SIMULATION_PROGRESS
// envelope holding the whole percent done and, as values, the clock's current
// time followed by the current value of each selected object in the filter's
// order. A TrackInterface with the same selection sends the matching names:
// its entry i describes value i.
//
// The selection is the output filter's: ODEs and functions, with and without
// delay, all of them or those named in `names` when `enabled` is set.
//
// The client is host:port; the connection stays open between sends and is
// tried again after a failure as in HeartbeatInterface. The network never
// fails a step.
class ProgressSocketInterface : public SimInterface, public SimOutputFilter<std::vector<int>> {
 public:
  ProgressSocketInterface(const std::string& host, const std::string& port);
  // With another time source, in seconds, for the reconnect delay (tests).
  ProgressSocketInterface(const std::string& host, const std::string& port,
                          SenderConnection::Clock clock);
  ~ProgressSocketInterface() override;
  ProgressSocketInterface(const ProgressSocketInterface&) = delete;
  ProgressSocketInterface& operator=(const ProgressSocketInterface&) = delete;

  // Steps between two messages: total steps / 5000, at least 1.
  static long SendSpan(int64_t total_steps);

  using SimInterface::Initialize;
  // Asks for the timer "ProgressSocket" and for the filter's request. Always
  // true.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // Starts a new send cycle and selects the objects anew (their local ids).
  // Always true.
  bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                         base::Message* message) override;
  // See the class comment. Requires ObjectsRebalanced. Always true.
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
  // Shuts the connection down and closes it (errors ignored) and drops the
  // cycle.
  void Finalize() override;

 private:
  // Null until ObjectsRebalanced.
  std::unique_ptr<base::Cycle<long>> cycle_;
  // Reused for every send.
  std::unique_ptr<ipc::Envelope> envelope_;
  SenderConnection connection_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_PROGRESS_SOCKET_INTERFACE_H_
