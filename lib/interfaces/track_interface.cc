#include "interfaces/track_interface.h"

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/message.h"
#include "interfaces/channel.h"
#include "pb/ipc.pb.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/interfaces/track_interface";

// A client that does not answer must not hold the run's start-up for long.
constexpr int kTimeoutMs = 5000;

// Resolves host:port and connects `socket` to the first IPv4 endpoint within
// kTimeoutMs. Returns the error, if any, as "resolve: ..." or "connect: ...".
std::string ConnectFirst(boost::asio::io_context& io, const std::string& host,
                         const std::string& port, boost::asio::ip::tcp::socket& socket) {
  bool resolved = false;
  const boost::system::error_code error =
      ResolveAndConnect(io, host, port, &socket, kTimeoutMs, &resolved);
  if (!error) return "";
  return (resolved ? "connect: " : "resolve: ") + error.message();
}

}  // namespace

TrackInterface::TrackInterface(const std::string& host, const std::string& port)
    : host_(host), port_(port) {
  ids = nullptr;
}

bool TrackInterface::Initialize(InterfaceInitOptions& /*options*/,
                                std::set<ObjSetRequest>& requests, base::Message* /*message*/) {
  RequestOutputObjects(request, requests);
  return true;
}

bool TrackInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                       const SimCurState& /*state*/, base::Message* message) {
  ipc::Envelope envelope;
  envelope.set_type(ipc::Envelope::SIMULATION_TRACK);
  ipc::SimulationTrack* track = envelope.mutable_simulation_track();
  // Entry 0 names value 0 of the progress messages, the time.
  track->add_key("time");
  track->add_name("time");
  track->add_scope_name("");
  track->add_label("");
  ids = track;
  RemapKeys(objects);
  ids = nullptr;

  // Framed before connecting: an envelope that cannot be framed opens no
  // connection.
  unsigned long size = 0;
  std::unique_ptr<char[]> frame = FrameEnvelope(envelope, &size);
  if (!frame) {
    message->Error(__LINE__, kFile, "failed to send tracks");
    return false;
  }
  // One connection per track message.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  const std::string error = ConnectFirst(io, host_, port_, socket);
  if (!error.empty()) {
    message->Error(__LINE__, kFile, error);
    return false;
  }
  // A client that dropped the connection or does not read did not get the
  // names: that is a failure too.
  boost::system::error_code write_error;
  const bool sent = WriteWithin(&socket, frame.get(), size, kTimeoutMs, &write_error) == size;
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  if (!sent) {
    message->Error(__LINE__, kFile, "failed to send tracks");
    return false;
  }
  return true;
}

bool TrackInterface::AdvanceStep(DataObjSet& /*objects*/, DataValSet& /*values*/,
                                 const SimCurState& /*state*/, CalcObjEvaluator* /*evaluator*/,
                                 base::Message* /*message*/) {
  return true;
}

}  // namespace tvsim
