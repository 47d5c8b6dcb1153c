#ifndef TVSIM_INTERFACES_CHANNEL_H_
#define TVSIM_INTERFACES_CHANNEL_H_

#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "pb/ipc.pb.h"

// Sends envelope frames (see interfaces/pack.h) over a connected TCP socket
// that the caller owns. Constructing a channel only stores the pointer;
// destroying it does nothing to the socket. Used by one thread at a time.
class Channel {
 public:
  // *socket must stay live while the channel is used.
  explicit Channel(boost::asio::ip::tcp::socket* socket) : socket_(socket) {}

  // Frames the envelope and writes the whole frame to the socket. Returns
  // false, sending nothing, when the envelope lacks a required field (with
  // "envelope is not initialized: <type>" on standard error) or cannot be
  // framed. A failed write still returns true: a progress report must never
  // fail the run because of the network. The write's outcome is kept in
  // last_error() for an owner that wants to reconnect.
  template <class T>
  bool SendMessage(const T& message);

  // The error of the last write; cleared by a write that went through.
  const boost::system::error_code& last_error() const { return last_error_; }

 private:
  boost::asio::ip::tcp::socket* socket_;  // not owned
  boost::system::error_code last_error_;
};

extern template bool Channel::SendMessage<ipc::Envelope>(const ipc::Envelope& message);

// The connection of a sender that keeps one socket open for a whole run and
// must never fail its caller over the network (heartbeat, progress socket).
// The first Send connects to the first IPv4 endpoint of host:port. After a
// failed resolve, connect or write the socket is closed and a new connection
// is tried on a later Send, at most once every kRetrySeconds, so a client that
// starts listening late or drops and comes back gets the rest of the run
// instead of nothing. Frames sent while there is no connection are dropped.
class SenderConnection {
 public:
  // Seconds on a monotonic clock; tests pass their own.
  using Clock = std::function<double()>;
  static constexpr double kRetrySeconds = 3.0;

  // `port` is a decimal number or a service name.
  SenderConnection(const std::string& host, const std::string& port);
  SenderConnection(const std::string& host, const std::string& port, Clock clock);
  ~SenderConnection();

  SenderConnection(const SenderConnection&) = delete;
  SenderConnection& operator=(const SenderConnection&) = delete;

  // Connects when due, then sends through a Channel. Returns what
  // Channel::SendMessage returns: false only when the envelope cannot be
  // framed. Network failures never give false; see last_error().
  bool Send(const ipc::Envelope& envelope);

  // Shuts the socket down in both directions and closes it, ignoring errors.
  // A later Send connects again.
  void Close();

  bool is_open() const { return socket_.is_open(); }
  // The last resolve, connect or write error; cleared by a successful connect.
  const boost::system::error_code& last_error() const { return last_error_; }

 private:
  bool Connect();
  void Fail(const boost::system::error_code& error);

  std::string host_;
  std::string port_;
  Clock clock_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  bool failed_ = false;     // a connection failed and no connect was tried since
  double failed_at_ = 0.0;  // clock_() when it failed
  boost::system::error_code last_error_;
};

#endif  // TVSIM_INTERFACES_CHANNEL_H_
