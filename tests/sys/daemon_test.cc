#include "sys/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "sys/service_test_util.h"

namespace {

using service_test::CerrCapture;
using service_test::InChild;
using service_test::LoopbackListener;
using service_test::ReadFile;
using service_test::ScratchDir;
using service_test::WaitFor;

TEST(NotificationTest, EachCallIsOneConnectionWithOneFrame) {
  LoopbackListener listener;
  const std::string body("line\r\0with nul", 14);
  SendLog("127.0.0.1", listener.port(), ipc::SimulationLog::WARNING, body);
  NotifyExit("127.0.0.1", listener.port(), ipc::ExitNotification::USER_CANCEL, "the-uuid");

  std::vector<ipc::Envelope> log;
  std::vector<uint32_t> lengths;
  ASSERT_TRUE(listener.ReadConnection(&log, &lengths));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(lengths[0], log[0].ByteSizeLong());
  EXPECT_EQ(log[0].type(), ipc::Envelope::SIMULATION_LOG);
  EXPECT_EQ(log[0].simulation_log().type(), ipc::SimulationLog::WARNING);
  EXPECT_EQ(log[0].simulation_log().body(), body);

  std::vector<ipc::Envelope> exit;
  ASSERT_TRUE(listener.ReadConnection(&exit));
  ASSERT_EQ(exit.size(), 1u);
  EXPECT_EQ(exit[0].type(), ipc::Envelope::EXIT_NOTIFICATION);
  EXPECT_EQ(exit[0].exit_notification().status(), ipc::ExitNotification::USER_CANCEL);
  EXPECT_EQ(exit[0].exit_notification().uuid(), "the-uuid");
  EXPECT_FALSE(listener.HasPendingConnection());
}

TEST(NotificationTest, NoAddressMeansNoConnection) {
  LoopbackListener listener;
  CerrCapture cerr;
  SendLog("", listener.port(), ipc::SimulationLog::INFORMATION, "x");
  NotifyExit("", listener.port(), ipc::ExitNotification::OK, "u");
  const int ports[] = {0, -1, INT_MIN, 65536 + listener.port()};
  for (int port : ports) {
    SendLog("127.0.0.1", port, ipc::SimulationLog::INFORMATION, "x");
    NotifyExit("127.0.0.1", port, ipc::ExitNotification::OK, "u");
  }
  EXPECT_FALSE(listener.HasPendingConnection());
  EXPECT_EQ(cerr.text(), "");
}

TEST(NotificationTest, UnreachableClientCostsTwoLines) {
  int port = 0;
  {
    LoopbackListener closed;
    port = closed.port();
  }
  CerrCapture cerr;
  NotifyExit("127.0.0.1", port, ipc::ExitNotification::OK, "u");
  const std::string text = cerr.text();
  EXPECT_EQ(text.compare(0, 19, "could not connect: "), 0) << text;
  EXPECT_NE(text.find("\ncould not write: "), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

TEST(NotificationTest, ClientThatNeverAnswersHoldsTheSenderForTheDeadlineOnly) {
  // A backlog that is full: the kernel no longer answers new connections,
  // and would go on trying for about two minutes.
  boost::asio::io_service io;
  boost::asio::ip::tcp::acceptor full(io);
  full.open(boost::asio::ip::tcp::v4());
  full.bind({boost::asio::ip::address_v4::loopback(), 0});
  full.listen(0);
  boost::asio::ip::tcp::socket first(io);
  first.connect(full.local_endpoint());
  // Queued once the listener is readable; until then a new one is answered.
  pollfd queued{full.native_handle(), POLLIN, 0};
  ASSERT_EQ(poll(&queued, 1, 20000), 1);

  // Never sooner than the deadline (5 s), and on a busy machine a few
  // scheduling delays later; the bound is far from ten times the deadline.
  const double deadline = kNotificationTimeoutSeconds;
  const double bound = 4 * deadline;
  CerrCapture cerr;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      NotifyExit("127.0.0.1", full.local_endpoint().port(), ipc::ExitNotification::OK, "u"));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, deadline) << "seconds";
  EXPECT_LT(took, bound) << "seconds";
  EXPECT_EQ(cerr.text(),
            "could not connect: Connection timed out\ncould not write: Connection "
            "timed out\n");
}

// Daemonize detaches the process that calls it, so it runs in a forked child
// whose own child ends at once and whose grandchild (the daemon) reports what
// it sees through its standard output, that is into the log file.
class DaemonizeTest : public ::testing::Test {
 protected:
  // Forks; the child changes into the scratch directory and daemonizes with
  // `log_path`. The daemon writes its facts and "done" to standard output
  // and standard error; a daemon whose start-up failed writes what it put on
  // standard error into the file "failed". Returns the child's exit status.
  int Run(const std::string& log_path) {
    const std::string failed = dir_ / "failed";
    return InChild([&] {
      if (chdir(dir_.path().c_str()) != 0) return 20;
      boost::asio::io_service io;
      std::ostringstream errors;
      std::streambuf* old = std::cerr.rdbuf(errors.rdbuf());
      const bool ok = Daemonize(log_path.c_str(), io);
      std::cerr.rdbuf(old);
      if (!ok) {
        service_test::WriteFile(failed, errors.str());
        _exit(21);
      }
      char cwd[PATH_MAX] = "";
      if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
      const mode_t mask = umask(0);
      struct stat in, null;
      stat("/dev/null", &null);
      fstat(STDIN_FILENO, &in);
      const int out_flags = fcntl(STDOUT_FILENO, F_GETFL);
      const int err_flags = fcntl(STDERR_FILENO, F_GETFL);
      std::cout << "leader " << (getpgrp() == getpid()) << "\n"
                << "session " << (getsid(0) == getpid()) << "\n"
                << "cwd " << cwd << "\n"
                << "umask " << mask << "\n"
                << "stdin-null " << (in.st_rdev == null.st_rdev && S_ISCHR(in.st_mode)) << "\n"
                << "append " << ((out_flags & O_APPEND) != 0 && (err_flags & O_APPEND) != 0)
                << "\n";
      std::cout.flush();
      std::cerr << "done\n";
      std::cerr.flush();
      _exit(0);
      return 0;
    });
  }

  ScratchDir dir_;
};

TEST_F(DaemonizeTest, DetachesWithLogAsOutput) {
  // A relative path names a file of the caller's working directory.
  EXPECT_EQ(Run("daemon.log"), 0);
  const std::string log = dir_ / "daemon.log";
  ASSERT_TRUE(WaitFor([&] {
    const std::string text = ReadFile(log);
    return text.size() >= 5 && text.compare(text.size() - 5, 5, "done\n") == 0;
  })) << ReadFile(log);
  EXPECT_EQ(ReadFile(log), "leader 0\nsession 0\ncwd /\numask 0\nstdin-null 1\nappend 1\ndone\n");
  struct stat info;
  ASSERT_EQ(stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(DaemonizeTest, AppendsToExistingLog) {
  const std::string log = dir_ / "existing.log";
  service_test::WriteFile(log, "earlier\n");
  EXPECT_EQ(Run(log), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("done\n") != std::string::npos; }));
  EXPECT_EQ(ReadFile(log).compare(0, 8 + 9, "earlier\nleader 0\n"), 0) << ReadFile(log);
}

TEST_F(DaemonizeTest, LogThatCannotBeOpenedIsReported) {
  const std::string log = dir_ / "missing/daemon.log";
  EXPECT_EQ(Run(log), 0);
  const std::string failed = dir_ / "failed";
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(failed).empty(); }));
  EXPECT_EQ(ReadFile(failed), "could not open log file: " + log);
}

}  // namespace
