#ifndef TVSIM_INTERFACES_TRACK_INTERFACE_H_
#define TVSIM_INTERFACES_TRACK_INTERFACE_H_

#include <set>
#include <string>

#include "core/gsim_id.h"
#include "interfaces/output_filter.h"
#include "interfaces/sim_interface.h"

namespace ipc {
class SimulationTrack;
}  // namespace ipc

namespace tvsim {

// Tells a client which variables the progress values belong to: once per
// ObjectsRebalanced, from every process, a SIMULATION_TRACK envelope whose
// four parallel lists (key, name, scope_name, label) hold first "time"
// ("time", "time", "", "") and then one entry per selected object in the
// filter's order, so that entry i describes value i of a ProgressSocketInterface
// with the same selection.
//
// Each message goes over a connection of its own to host:port (first IPv4
// endpoint). Unlike the progress senders, a track message that cannot be
// delivered fails the call, and with it the run's start-up; connecting and
// writing each give up after 5 seconds.
class TrackInterface : public SimInterface, public SimOutputFilter<ipc::SimulationTrack*> {
 public:
  TrackInterface(const std::string& host, const std::string& port);

  using SimInterface::Initialize;
  // Asks for the filter's request; no timer. Always true.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // Builds and sends the track message. False with "resolve: " or
  // "connect: " and the error text when the client cannot be reached in
  // time, and with "failed to send tracks" when the message cannot be framed
  // or written in time.
  bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                         base::Message* message) override;
  // Nothing to do. Always true.
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;

 private:
  std::string host_;
  std::string port_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_TRACK_INTERFACE_H_
