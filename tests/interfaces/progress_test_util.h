#ifndef TVSIM_TESTS_INTERFACES_PROGRESS_TEST_UTIL_H_
#define TVSIM_TESTS_INTERFACES_PROGRESS_TEST_UTIL_H_

// Helpers of the progress, heartbeat, progress-socket, track and dot-export
// tests: a loopback listener that reads envelope frames and clocks at a chosen
// step and rank.

#include <poll.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "core/sim_cur_state.h"
#include "pb/ipc.pb.h"

namespace tvsim {
namespace progress_test {

using boost::asio::ip::tcp;

// A TCP listener on 127.0.0.1 (port 0: chosen by the kernel). Senders connect
// into its backlog; the test then accepts and reads what they wrote, so no
// thread is needed.
class LoopbackListener {
 public:
  explicit LoopbackListener(unsigned short port = 0) : acceptor_(io_) {
    const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
  }

  std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }

  // Accepts the next waiting connection; false when none comes within the
  // time limit (a broken test must not hang).
  bool Accept(tcp::socket* socket) {
    if (!Readable(acceptor_.native_handle())) return false;
    acceptor_.accept(*socket);
    return true;
  }

  // True when a connection is waiting right now.
  bool HasPendingConnection() { return Readable(acceptor_.native_handle(), 0); }

  // Accepts one connection and reads envelope frames (4-byte big-endian
  // length, then the envelope) until the sender closes it.
  ::testing::AssertionResult ReadConnection(std::vector<ipc::Envelope>* envelopes) {
    tcp::socket socket(io_);
    if (!Accept(&socket)) return ::testing::AssertionFailure() << "no connection";
    for (;;) {
      if (!Readable(socket.native_handle())) return ::testing::AssertionFailure() << "no EOF";
      unsigned char header[4];
      boost::system::error_code error;
      boost::asio::read(socket, boost::asio::buffer(header), error);
      if (error == boost::asio::error::eof) return ::testing::AssertionSuccess();
      if (error) return ::testing::AssertionFailure() << "header: " << error.message();
      const uint32_t length = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                              (uint32_t{header[2]} << 8) | header[3];
      std::string body(length, '\0');
      if (length > 0) boost::asio::read(socket, boost::asio::buffer(&body[0], length), error);
      if (error) return ::testing::AssertionFailure() << "body: " << error.message();
      ipc::Envelope envelope;
      if (!envelope.ParseFromString(body)) return ::testing::AssertionFailure() << "bad frame";
      envelopes->push_back(envelope);
    }
  }

 private:
  static bool Readable(int fd, int timeout_ms = 5000) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
};

// A loopback port on which nothing listens: bound by the kernel, then
// released.
inline std::string UnusedPort() {
  LoopbackListener listener;
  return listener.port();
}

// A clock of `total` steps after `count` steps (fraction count / total),
// as process `rank` of `world` processes.
inline SimCurState ClockAt(long total, long count, int rank = 0, int world = 1) {
  SimCurState clock(base::TimeDuration(total), base::TimeStep(1));
  for (long i = 0; i < count; ++i) ++clock;
  if (rank == 0 && world == 1) return clock;
  // The record is the only way to another process layout: world size and
  // rank are the 4-byte fields at offsets 72 and 76.
  std::stringstream record;
  clock.Serialize(record);
  std::string bytes = record.str();
  const int32_t fields[2] = {world, rank};
  bytes.replace(72, sizeof(fields), reinterpret_cast<const char*>(fields), sizeof(fields));
  std::istringstream in(bytes);
  EXPECT_TRUE(SimCurState::Deserialize(in, clock));
  return clock;
}

}  // namespace progress_test
}  // namespace tvsim

#endif  // TVSIM_TESTS_INTERFACES_PROGRESS_TEST_UTIL_H_
