#include <poll.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "fixtures/stream_capture.h"
#include "interfaces/channel.h"
#include "interfaces/pack.h"

namespace {

using boost::asio::ip::tcp;
using tvsim::fixtures::CerrCapture;

// True when fd becomes readable within the time limit. The default only
// keeps a broken test from blocking forever on a frame that never comes:
// a frame already sent arrives in microseconds, however busy the machine.
bool Readable(int fd, int timeout_ms = 60000) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

ipc::Envelope Progress(int percentage, std::vector<double> values) {
  ipc::Envelope envelope;
  envelope.set_type(ipc::Envelope::SIMULATION_PROGRESS);
  envelope.mutable_simulation_progress()->set_percentage(percentage);
  for (double v : values) envelope.mutable_simulation_progress()->add_value(v);
  return envelope;
}

// Reads one envelope frame from the socket.
::testing::AssertionResult ReadFrame(tcp::socket& socket, ipc::Envelope* envelope) {
  if (!Readable(socket.native_handle())) return ::testing::AssertionFailure() << "no frame";
  unsigned char header[4];
  boost::system::error_code error;
  boost::asio::read(socket, boost::asio::buffer(header), error);
  if (error) return ::testing::AssertionFailure() << "header: " << error.message();
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | header[3];
  std::string body(length, '\0');
  boost::asio::read(socket, boost::asio::buffer(&body[0], body.size()), error);
  if (error) return ::testing::AssertionFailure() << "body: " << error.message();
  if (!envelope->ParseFromString(body)) return ::testing::AssertionFailure() << "parse";
  return ::testing::AssertionSuccess();
}

class FramingTest : public ::testing::Test {
 protected:
  FramingTest() : acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {}

  tcp::socket Accept() {
    tcp::socket peer(io_);
    EXPECT_TRUE(Readable(acceptor_.native_handle()));
    acceptor_.accept(peer);
    return peer;
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
};

TEST(PackTest, FrameIsBigEndianLengthThenEnvelope) {
  ipc::Envelope envelope;
  envelope.set_type(ipc::Envelope::SIMULATION_LOG);
  envelope.mutable_simulation_log()->set_type(ipc::SimulationLog::WARNING);
  for (int n = 0; envelope.ByteSizeLong() < 0x102 && n < 0x102; ++n) {
    envelope.mutable_simulation_log()->set_body(std::string(n, 'x'));
  }
  ASSERT_EQ(0x102u, envelope.ByteSizeLong());

  unsigned long size = 0;
  std::unique_ptr<char[]> frame(Pack(envelope, &size));
  ASSERT_NE(nullptr, frame);
  ASSERT_EQ(0x106u, size);
  EXPECT_EQ(std::string("\x00\x00\x01\x02", 4), std::string(frame.get(), 4));
  EXPECT_EQ(envelope.SerializeAsString(), std::string(frame.get() + 4, size - 4));
}

TEST(PackTest, IncompleteMessageGivesNoFrame) {
  ipc::Envelope envelope;
  envelope.set_type(ipc::Envelope::SIMULATION_PROGRESS);
  envelope.mutable_simulation_progress()->add_value(1.0);  // percentage missing
  const unsigned long n = envelope.ByteSizeLong();

  unsigned long size = 77;
  CerrCapture cerr;
  EXPECT_EQ(nullptr, Pack(envelope, &size));
  EXPECT_EQ(77u, size);
  EXPECT_EQ("could not serialize to array: " + std::to_string(n) + "\n", cerr.text());
}

TEST_F(FramingTest, LoopbackSendParsesBack) {
  tcp::socket client(io_);
  client.connect(acceptor_.local_endpoint());
  tcp::socket peer = Accept();

  Channel channel(&client);
  const ipc::Envelope first = Progress(42, {0.25, 1.0, -3.5});
  ipc::Envelope second;
  second.set_type(ipc::Envelope::SIMULATION_TRACK);
  second.mutable_simulation_track()->add_key("time");
  second.mutable_simulation_track()->add_name("time");
  second.mutable_simulation_track()->add_scope_name("");
  second.mutable_simulation_track()->add_label("");
  EXPECT_TRUE(channel.SendMessage(first));
  EXPECT_TRUE(channel.SendMessage(second));
  EXPECT_FALSE(channel.last_error());

  ipc::Envelope read;
  ASSERT_TRUE(ReadFrame(peer, &read));
  EXPECT_EQ(first.SerializeAsString(), read.SerializeAsString());
  ASSERT_TRUE(ReadFrame(peer, &read));
  EXPECT_EQ(second.SerializeAsString(), read.SerializeAsString());
}

TEST_F(FramingTest, IncompleteEnvelopeIsRefusedAndNothingIsWritten) {
  tcp::socket client(io_);
  client.connect(acceptor_.local_endpoint());
  tcp::socket peer = Accept();
  Channel channel(&client);

  ipc::Envelope untyped;  // an unset type reads as the first value, 1
  ipc::Envelope no_percentage;
  no_percentage.set_type(ipc::Envelope::SIMULATION_PROGRESS);
  no_percentage.mutable_simulation_progress();
  {
    CerrCapture cerr;
    EXPECT_FALSE(channel.SendMessage(untyped));
    EXPECT_FALSE(channel.SendMessage(no_percentage));
    EXPECT_EQ("envelope is not initialized: 1\nenvelope is not initialized: 14\n", cerr.text());
  }

  // The first frame on the wire is the next complete envelope.
  const ipc::Envelope ok = Progress(5, {});
  EXPECT_TRUE(channel.SendMessage(ok));
  ipc::Envelope read;
  ASSERT_TRUE(ReadFrame(peer, &read));
  EXPECT_EQ(ok.SerializeAsString(), read.SerializeAsString());

  // A sender frames before it connects: a bad envelope opens no connection.
  SenderConnection sender("127.0.0.1", std::to_string(acceptor_.local_endpoint().port()));
  {
    CerrCapture cerr;
    EXPECT_FALSE(sender.Send(untyped));
  }
  EXPECT_FALSE(sender.is_open());
}

TEST_F(FramingTest, ClosedPeerDoesNotKillTheSender) {
  tcp::socket client(io_);
  client.connect(acceptor_.local_endpoint());
  Accept().close();

  // Without MSG_NOSIGNAL the write after the reset would raise SIGPIPE and
  // end this process.
  Channel channel(&client);
  for (int i = 0; i < 10 && !channel.last_error(); ++i) {
    EXPECT_TRUE(channel.SendMessage(Progress(i, {1.0})));
  }
  EXPECT_TRUE(channel.last_error());
  EXPECT_TRUE(channel.SendMessage(Progress(99, {})));
}

TEST_F(FramingTest, SenderReconnectsAfterFailuresAtMostEveryRetryInterval) {
  // Bound but not yet listening: connecting is refused.
  tcp::acceptor late(io_);
  late.open(tcp::v4());
  late.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  double now = 100.0;
  SenderConnection sender("127.0.0.1", std::to_string(late.local_endpoint().port()),
                          [&now] { return now; });

  EXPECT_TRUE(sender.Send(Progress(1, {})));
  EXPECT_FALSE(sender.is_open());
  EXPECT_EQ(boost::asio::error::connection_refused, sender.last_error());
  {
    CerrCapture cerr;
    EXPECT_FALSE(sender.Send(ipc::Envelope()));  // framing failures still show
    EXPECT_EQ("envelope is not initialized: 1\n", cerr.text());
  }

  late.listen();
  now += SenderConnection::kRetrySeconds - 1;
  EXPECT_TRUE(sender.Send(Progress(2, {})));
  // A connect tried too soon would leave the socket open, and the first
  // connection accepted below would carry frame 2 first.
  EXPECT_FALSE(sender.is_open()) << "retried before the interval";

  now += 1;
  EXPECT_TRUE(sender.Send(Progress(3, {})));
  EXPECT_TRUE(sender.is_open());
  EXPECT_FALSE(sender.last_error());
  ASSERT_TRUE(Readable(late.native_handle()));
  tcp::socket peer(io_);
  late.accept(peer);
  ipc::Envelope read;
  ASSERT_TRUE(ReadFrame(peer, &read));
  EXPECT_EQ(3, read.simulation_progress().percentage());

  // The client drops the connection: the sender notices on a write, closes
  // its socket and connects again once the interval has passed.
  peer.close();
  for (int i = 0; i < 10 && sender.is_open(); ++i) EXPECT_TRUE(sender.Send(Progress(4, {})));
  EXPECT_FALSE(sender.is_open());
  EXPECT_TRUE(sender.last_error());

  now += SenderConnection::kRetrySeconds - 0.5;
  EXPECT_TRUE(sender.Send(Progress(5, {})));
  EXPECT_FALSE(sender.is_open());

  now += 0.5;
  EXPECT_TRUE(sender.Send(Progress(6, {})));
  EXPECT_TRUE(sender.is_open());
  ASSERT_TRUE(Readable(late.native_handle()));
  tcp::socket second_peer(io_);
  late.accept(second_peer);
  ASSERT_TRUE(ReadFrame(second_peer, &read));
  EXPECT_EQ(6, read.simulation_progress().percentage());
}

TEST_F(FramingTest, SenderGivesUpOnAClientThatDoesNotAnswer) {
  // A backlog that is full: the kernel no longer answers new connections.
  tcp::acceptor full(io_);
  full.open(tcp::v4());
  full.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  full.listen(0);
  tcp::socket first(io_);
  first.connect(full.local_endpoint());
  // The client's side is connected before the listener has queued the
  // connection; until it has, a new one would still be answered.
  ASSERT_TRUE(Readable(full.native_handle()));
  SenderConnection sender("127.0.0.1", std::to_string(full.local_endpoint().port()));

  // Unanswered, the kernel itself gives up only after about two minutes of
  // retries (six by default). The sender gives up at its own deadline of
  // kConnectTimeoutMs (0.5 s): never sooner, and on a busy machine a few
  // scheduling delays later. The bound, five times the deadline, leaves 2 s
  // for those delays and is half of what a sender that waited ten times its
  // deadline (5 s) would take.
  const double deadline = SenderConnection::kConnectTimeoutMs / 1000.0;
  const double bound = 5 * deadline;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sender.Send(Progress(1, {})));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, deadline) << "seconds";
  EXPECT_LT(took, bound) << "seconds";
  EXPECT_FALSE(sender.is_open());
  EXPECT_EQ(boost::asio::error::timed_out, sender.last_error());
}

TEST_F(FramingTest, SenderDropsWholeFramesAClientDoesNotRead) {
  // A run that stalled here would never end: let the test die instead. The
  // flood takes seconds under a sanitizer on a busy machine.
  alarm(240);
  SenderConnection sender("127.0.0.1", std::to_string(acceptor_.local_endpoint().port()));
  const std::vector<double> values(4000, 0.5);
  const int kFlood = 1000;
  for (int i = 0; i < kFlood; ++i) EXPECT_TRUE(sender.Send(Progress(i % 100, values)));
  EXPECT_TRUE(sender.is_open());
  const long dropped = sender.dropped();
  EXPECT_GT(dropped, 0);

  // The client reads at last: every frame that went out arrives whole, the
  // one that went out in part included, and a frame sent now arrives after
  // them.
  tcp::socket peer = Accept();
  std::mutex mutex;
  std::condition_variable progress;
  bool marker_seen = false;
  int received = 0;
  ::testing::AssertionResult reading = ::testing::AssertionSuccess();
  std::thread reader([&] {
    for (;;) {
      ipc::Envelope envelope;
      ::testing::AssertionResult read = ReadFrame(peer, &envelope);
      const ipc::SimulationProgress& frame = envelope.simulation_progress();
      std::lock_guard<std::mutex> lock(mutex);
      if (read && frame.percentage() != 200 && frame.value_size() != 4000) {
        read = ::testing::AssertionFailure() << "short";
      }
      if (!read) reading = read;
      marker_seen = read && frame.percentage() == 200;
      if (read && !marker_seen) ++received;
      progress.notify_all();
      if (!read || marker_seen) return;
    }
  });
  // The marker is dropped while the socket still holds what the client has
  // yet to read, and the rest of a frame sent in part goes out only with a
  // later send: it is sent again until the client has it, soon after each
  // frame the client reads.
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!marker_seen && reading) {
      lock.unlock();
      sender.Send(Progress(200, {}));
      lock.lock();
      const int before = received;
      progress.wait_for(lock, std::chrono::milliseconds(20),
                        [&] { return marker_seen || !reading || received != before; });
    }
  }
  reader.join();
  sender.Close();
  alarm(0);
  EXPECT_TRUE(reading);
  EXPECT_TRUE(marker_seen);
  EXPECT_EQ(received, kFlood - dropped);
}

}  // namespace
