#ifndef TVSIM_INTERFACES_CHANNEL_H_
#define TVSIM_INTERFACES_CHANNEL_H_

#include <cstddef>
#include <functional>
#include <memory>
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

// The envelope's frame (interfaces/pack.h), or null, with a line on standard
// error, when the envelope lacks a required field ("envelope is not
// initialized: <type>") or cannot be framed.
std::unique_ptr<char[]> FrameEnvelope(const ipc::Envelope& envelope, unsigned long* size);

// Opens `socket` (closed before) and connects it to `endpoint`, giving up
// after `timeout_ms` with error timed_out. The socket is left in
// non-blocking mode, for WriteWithin. On failure the socket is closed.
boost::system::error_code ConnectWithin(boost::asio::ip::tcp::socket* socket,
                                        const boost::asio::ip::tcp::endpoint& endpoint,
                                        int timeout_ms);

// Resolves host:port to its IPv4 endpoints and connects `socket` to the
// first with ConnectWithin. A name that resolves to nothing gives
// host_not_found. *resolved (when given) tells whether the resolve went
// through, so that a caller can say which of the two failed.
boost::system::error_code ResolveAndConnect(boost::asio::io_context& io, const std::string& host,
                                            const std::string& port,
                                            boost::asio::ip::tcp::socket* socket, int timeout_ms,
                                            bool* resolved = nullptr);

// Writes [data, data + size) to a non-blocking socket, waiting for room at
// most `timeout_ms` in all (0: only what the socket takes at once). Returns
// the bytes written; *error is timed_out when time ran out first, or the
// write's error.
std::size_t WriteWithin(boost::asio::ip::tcp::socket* socket, const char* data, std::size_t size,
                        int timeout_ms, boost::system::error_code* error);

// The connection of a sender that keeps one socket open for a whole run and
// must never fail nor hold up its caller over the network (heartbeat,
// progress socket). The first Send connects to the first IPv4 endpoint of
// host:port, giving up after kConnectTimeoutMs. After a failed resolve,
// connect or write the socket is closed and a new connection is tried on a
// later Send, at most once every kRetrySeconds, so a client that starts
// listening late or drops and comes back gets the rest of the run instead of
// nothing. Frames sent while there is no connection are dropped.
//
// Writes never wait: a frame the socket cannot take at once (a client that
// does not read) is dropped whole, since the next one supersedes it; the
// rest of a frame the socket took only in part goes out before any later
// frame, so the client always reads whole frames.
class SenderConnection {
 public:
  // Seconds on a monotonic clock; tests pass their own.
  using Clock = std::function<double()>;
  static constexpr double kRetrySeconds = 3.0;
  static constexpr int kConnectTimeoutMs = 500;
  // How long Close waits to finish a frame sent in part.
  static constexpr int kCloseTimeoutMs = 1000;

  // `port` is a decimal number or a service name.
  SenderConnection(const std::string& host, const std::string& port);
  SenderConnection(const std::string& host, const std::string& port, Clock clock);
  ~SenderConnection();

  SenderConnection(const SenderConnection&) = delete;
  SenderConnection& operator=(const SenderConnection&) = delete;

  // Frames the envelope, then connects when due and sends the frame as far
  // as the socket takes it. Returns false only when the envelope cannot be
  // framed (see FrameEnvelope), without touching the network. Network
  // failures never give false; see last_error().
  bool Send(const ipc::Envelope& envelope);

  // Finishes a frame sent in part (for at most kCloseTimeoutMs), then shuts
  // the socket down in both directions and closes it, ignoring errors. A
  // later Send connects again.
  void Close();

  bool is_open() const { return socket_.is_open(); }
  // The last resolve, connect or write error; cleared by a successful connect.
  const boost::system::error_code& last_error() const { return last_error_; }
  // Frames dropped because the socket could not take them.
  long dropped() const { return dropped_; }

 private:
  bool Connect();
  // Closes the socket at once, dropping a frame sent in part.
  void Drop();
  void Fail(const boost::system::error_code& error);
  // Writes what the socket takes of [data, data + size) now; keeps the rest
  // in pending_. False after a write error (the connection is then dropped).
  bool WriteNow(const char* data, std::size_t size);

  std::string host_;
  std::string port_;
  Clock clock_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  bool failed_ = false;     // a connection failed and no connect was tried since
  double failed_at_ = 0.0;  // clock_() when it failed
  boost::system::error_code last_error_;
  std::string pending_;  // the unsent rest of a frame
  long dropped_ = 0;
};

#endif  // TVSIM_INTERFACES_CHANNEL_H_
