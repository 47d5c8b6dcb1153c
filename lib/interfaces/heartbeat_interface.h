#ifndef TVSIM_INTERFACES_HEARTBEAT_INTERFACE_H_
#define TVSIM_INTERFACES_HEARTBEAT_INTERFACE_H_

#include <memory>
#include <set>
#include <string>

#include "core/gsim_id.h"
#include "interfaces/channel.h"
#include "interfaces/sim_interface.h"

namespace ipc {
class Envelope;
}  // namespace ipc

namespace tvsim {

// Tells a client that the run is alive: from the root process, a
// SIMULATION_PROGRESS envelope holding the whole percent done (and no values)
// whenever the percent changes or 3 seconds have passed since the last one.
//
// The client is host:port (the port a decimal number or a service name, first
// IPv4 endpoint). The connection stays open between sends. The network never
// fails a step: while the client cannot be reached messages are dropped, and a
// lost connection is tried again on a later send, at most once every
// SenderConnection::kRetrySeconds.
class HeartbeatInterface : public SimInterface {
 public:
  static constexpr double kIntervalSeconds = 3.0;

  HeartbeatInterface(const std::string& host, const std::string& port);
  // With another time source, in seconds, for both the 3-second rule and the
  // reconnect delay (tests).
  HeartbeatInterface(const std::string& host, const std::string& port,
                     SenderConnection::Clock clock);
  ~HeartbeatInterface() override;
  HeartbeatInterface(const HeartbeatInterface&) = delete;
  HeartbeatInterface& operator=(const HeartbeatInterface&) = delete;

  using SimInterface::Initialize;
  // Asks for the timer "Heartbeat"; adds no request. Always true.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // See the class comment. Always true.
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
  // Shuts the connection down and closes it, ignoring errors.
  void Finalize() override;

 private:
  SenderConnection::Clock clock_;
  int last_percent_;
  // clock_() at the last send; the construction time before the first.
  double last_send_time_;
  // Reused for every send.
  std::unique_ptr<ipc::Envelope> envelope_;
  SenderConnection connection_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_HEARTBEAT_INTERFACE_H_
