#include "interfaces/channel.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <utility>

#include <boost/asio/write.hpp>

#include "base/assert.h"
#include "interfaces/pack.h"

template <class T>
bool Channel::SendMessage(const T& message) {
  TVSIM_ASSERT(socket_ != nullptr);
  if (!message.IsInitialized()) {
    std::cerr << "envelope is not initialized: " << static_cast<int>(message.type()) << "\n";
    return false;
  }
  unsigned long size = 0;
  std::unique_ptr<char[]> frame(Pack(message, &size));
  if (!frame) return false;
  // The error-code overload never throws; on Linux Asio sends with
  // MSG_NOSIGNAL, so a vanished peer gives an error here, not SIGPIPE.
  boost::asio::write(*socket_, boost::asio::buffer(frame.get(), size), last_error_);
  return true;
}

template bool Channel::SendMessage<ipc::Envelope>(const ipc::Envelope& message);

namespace {

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SenderConnection::SenderConnection(const std::string& host, const std::string& port)
    : SenderConnection(host, port, MonotonicSeconds) {}

SenderConnection::SenderConnection(const std::string& host, const std::string& port, Clock clock)
    : host_(host), port_(port), clock_(std::move(clock)), socket_(io_) {
  TVSIM_ASSERT(clock_ != nullptr);
}

SenderConnection::~SenderConnection() { Close(); }

bool SenderConnection::Send(const ipc::Envelope& envelope) {
  if (!socket_.is_open() && (!failed_ || clock_() - failed_at_ >= kRetrySeconds)) Connect();
  const bool was_open = socket_.is_open();
  Channel channel(&socket_);
  // Without a connection the channel still checks and frames the envelope, so
  // the result does not depend on the network; its write then fails on the
  // closed socket and is not a new failure.
  const bool sent = channel.SendMessage(envelope);
  if (was_open && channel.last_error()) {
    Close();
    Fail(channel.last_error());
  }
  return sent;
}

void SenderConnection::Close() {
  boost::system::error_code ignored;
  if (socket_.is_open()) {
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }
}

bool SenderConnection::Connect() {
  boost::system::error_code error;
  boost::asio::ip::tcp::resolver resolver(io_);
  const auto endpoints = resolver.resolve(boost::asio::ip::tcp::v4(), host_, port_, error);
  if (error || endpoints.empty()) {
    Fail(error ? error : boost::asio::error::host_not_found);
    return false;
  }
  socket_.connect(*endpoints.begin(), error);
  if (error) {
    // A socket left open but unconnected would swallow every later frame.
    Close();
    Fail(error);
    return false;
  }
  failed_ = false;
  last_error_.clear();
  return true;
}

void SenderConnection::Fail(const boost::system::error_code& error) {
  failed_ = true;
  failed_at_ = clock_();
  last_error_ = error;
}
