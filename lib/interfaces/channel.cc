#include "interfaces/channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>
#include <utility>

#include <boost/asio/write.hpp>

#include "base/assert.h"
#include "interfaces/pack.h"

std::unique_ptr<char[]> FrameEnvelope(const ipc::Envelope& envelope, unsigned long* size) {
  if (!envelope.IsInitialized()) {
    std::cerr << "envelope is not initialized: " << static_cast<int>(envelope.type()) << "\n";
    return nullptr;
  }
  return std::unique_ptr<char[]>(Pack(envelope, size));
}

template <class T>
bool Channel::SendMessage(const T& message) {
  TVSIM_ASSERT(socket_ != nullptr);
  unsigned long size = 0;
  std::unique_ptr<char[]> frame = FrameEnvelope(message, &size);
  if (!frame) return false;
  // The error-code overload never throws; on Linux Asio sends with
  // MSG_NOSIGNAL, so a vanished peer gives an error here, not SIGPIPE.
  boost::asio::write(*socket_, boost::asio::buffer(frame.get(), size), last_error_);
  return true;
}

template bool Channel::SendMessage<ipc::Envelope>(const ipc::Envelope& message);

namespace {

using Steady = std::chrono::steady_clock;

double MonotonicSeconds() {
  return std::chrono::duration<double>(Steady::now().time_since_epoch()).count();
}

// Milliseconds left until `deadline`, at least 0.
int MillisecondsLeft(Steady::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// True when the descriptor became ready for `events` in time.
bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

bool WouldBlock(const boost::system::error_code& error) {
  return error == boost::asio::error::would_block || error == boost::asio::error::try_again ||
         error == boost::asio::error::in_progress;
}

}  // namespace

boost::system::error_code ConnectWithin(boost::asio::ip::tcp::socket* socket,
                                        const boost::asio::ip::tcp::endpoint& endpoint,
                                        int timeout_ms) {
  boost::system::error_code error;
  boost::system::error_code ignored;
  socket->open(endpoint.protocol(), error);
  if (!error) socket->non_blocking(true, error);
  // Asio's own connect waits for the end of a connection in progress
  // whatever the socket's mode, so the system call is made directly.
  if (!error && ::connect(socket->native_handle(), endpoint.data(),
                          static_cast<socklen_t>(endpoint.size())) != 0) {
    // A connect interrupted by a signal goes on in the background, as one in
    // progress does.
    error = boost::system::error_code(errno == EINTR ? EINPROGRESS : errno,
                                      boost::system::system_category());
  }
  if (WouldBlock(error)) {
    if (!WaitFor(socket->native_handle(), POLLOUT, timeout_ms)) {
      error = boost::asio::error::timed_out;
    } else {
      int pending = 0;
      socklen_t length = sizeof pending;
      if (getsockopt(socket->native_handle(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        pending = errno;
      }
      error = boost::system::error_code(pending, boost::system::system_category());
    }
  }
  if (error) socket->close(ignored);
  return error;
}

boost::system::error_code ResolveAndConnect(boost::asio::io_context& io, const std::string& host,
                                            const std::string& port,
                                            boost::asio::ip::tcp::socket* socket, int timeout_ms,
                                            bool* resolved) {
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code error;
  // No address_configured flag: on a host whose only IPv4 address is the
  // loopback it would refuse even "127.0.0.1".
  const auto endpoints = resolver.resolve(boost::asio::ip::tcp::v4(), host, port, error);
  if (!error && endpoints.empty()) error = boost::asio::error::host_not_found;
  if (resolved != nullptr) *resolved = !error;
  if (error) return error;
  return ConnectWithin(socket, *endpoints.begin(), timeout_ms);
}

std::size_t WriteWithin(boost::asio::ip::tcp::socket* socket, const char* data, std::size_t size,
                        int timeout_ms, boost::system::error_code* error) {
  const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
  std::size_t written = 0;
  error->clear();
  while (written < size) {
    written += socket->write_some(boost::asio::buffer(data + written, size - written), *error);
    if (!*error) continue;
    if (!WouldBlock(*error)) break;
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || !WaitFor(socket->native_handle(), POLLOUT, left)) {
      *error = boost::asio::error::timed_out;
      break;
    }
    error->clear();
  }
  return written;
}

SenderConnection::SenderConnection(const std::string& host, const std::string& port)
    : SenderConnection(host, port, MonotonicSeconds) {}

SenderConnection::SenderConnection(const std::string& host, const std::string& port, Clock clock)
    : host_(host), port_(port), clock_(std::move(clock)), socket_(io_) {
  TVSIM_ASSERT(clock_ != nullptr);
}

SenderConnection::~SenderConnection() { Close(); }

bool SenderConnection::Send(const ipc::Envelope& envelope) {
  // The envelope is framed first, even without a connection, so the result
  // does not depend on the network and a bad envelope opens none.
  unsigned long size = 0;
  std::unique_ptr<char[]> frame = FrameEnvelope(envelope, &size);
  if (!frame) return false;
  if (!socket_.is_open() && (!failed_ || clock_() - failed_at_ >= kRetrySeconds)) Connect();
  if (!socket_.is_open()) return true;
  // The rest of an earlier frame goes first; while it cannot, this frame is
  // dropped, as is one the socket has no room for at all.
  if (!pending_.empty()) {
    const std::string rest = std::move(pending_);
    pending_.clear();
    if (!WriteNow(rest.data(), rest.size())) return true;
    if (!pending_.empty()) {
      ++dropped_;
      return true;
    }
  }
  if (WriteNow(frame.get(), size) && pending_.size() == size) {
    pending_.clear();
    ++dropped_;
  }
  return true;
}

bool SenderConnection::WriteNow(const char* data, std::size_t size) {
  boost::system::error_code error;
  const std::size_t written = WriteWithin(&socket_, data, size, 0, &error);
  if (error && error != boost::asio::error::timed_out) {
    Drop();
    Fail(error);
    return false;
  }
  pending_.assign(data + written, size - written);
  return true;
}

void SenderConnection::Close() {
  if (socket_.is_open() && !pending_.empty()) {
    boost::system::error_code ignored;
    WriteWithin(&socket_, pending_.data(), pending_.size(), kCloseTimeoutMs, &ignored);
  }
  Drop();
}

void SenderConnection::Drop() {
  pending_.clear();
  boost::system::error_code ignored;
  if (socket_.is_open()) {
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }
}

bool SenderConnection::Connect() {
  pending_.clear();
  const boost::system::error_code error =
      ResolveAndConnect(io_, host_, port_, &socket_, kConnectTimeoutMs);
  if (error) {
    // ConnectWithin closed it: a socket left open but unconnected would
    // swallow every later frame.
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
