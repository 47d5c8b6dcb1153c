#include "interfaces/track_interface.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include "base/message.h"
#include "interfaces/channel.h"
#include "pb/ipc.pb.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/interfaces/track_interface";

// Resolves host:port and connects `socket` to the first IPv4 endpoint.
// Throws boost::system::system_error.
void ConnectFirst(boost::asio::io_context& io, const std::string& host, const std::string& port,
                  boost::asio::ip::tcp::socket& socket) {
  boost::asio::ip::tcp::resolver resolver(io);
  // No address_configured flag: on a host whose only IPv4 address is the
  // loopback it would refuse even "127.0.0.1".
  const auto endpoints = resolver.resolve(boost::asio::ip::tcp::v4(), host, port);
  if (endpoints.empty()) {
    throw boost::system::system_error(boost::asio::error::host_not_found, "resolve");
  }
  socket.connect(*endpoints.begin());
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

  // One connection per track message.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  try {
    ConnectFirst(io, host_, port_, socket);
  } catch (const boost::system::system_error& e) {
    message->Error(__LINE__, kFile, e.what());
    return false;
  }
  Channel channel(&socket);
  const bool framed = channel.SendMessage(envelope);
  // A client that dropped the connection did not get the names: that is a
  // failure too, not only an envelope that could not be framed.
  const bool sent = framed && !channel.last_error();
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
