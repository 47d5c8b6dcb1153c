#include "sys/daemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "interfaces/channel.h"

namespace {

const char kFile[] = "../../../lib/sys/daemon";

// Pending output is written out before a fork, so that it is neither lost nor
// written twice by the processes that end inside Daemonize.
void FlushAll() {
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
}

bool SendEnvelope(const std::string& host, int port, const ipc::Envelope& envelope) {
  unsigned long size = 0;
  const std::unique_ptr<char[]> frame = FrameEnvelope(envelope, &size);
  if (!frame) return false;
  boost::asio::ip::tcp::iostream stream;
  // A client that never answers must not hold its sender (a waiter thread
  // draining a simulator's standard error) for longer than this.
  stream.expires_after(std::chrono::seconds(kNotificationTimeoutSeconds));
  stream.connect(host, std::to_string(port));
  // A connect still unanswered at the deadline leaves the stream good: the
  // stream's wait for it ends without an error and the socket unconnected.
  // It failed all the same, and the line says so before the write fails.
  boost::system::error_code unconnected;
  if (stream) stream.socket().remote_endpoint(unconnected);
  if (!stream || unconnected) {
    const boost::system::error_code why =
        stream ? boost::system::error_code(boost::asio::error::timed_out) : stream.error();
    std::cerr << "could not connect: " << why.message() << "\n";
  }
  stream.write(frame.get(), static_cast<std::streamsize>(size));
  stream.flush();
  const bool sent = static_cast<bool>(stream);
  if (!sent) std::cerr << "could not write: " << stream.error().message() << "\n";
  stream.close();
  return sent;
}

// Closes a descriptor that is not one of the three standard ones.
void CloseSpare(int fd) {
  if (fd > STDERR_FILENO) close(fd);
}

bool Addressed(const std::string& host, int port) {
  return !host.empty() && port >= 1 && port <= 65535;
}

}  // namespace

bool Daemonize(const char* log_path, boost::asio::io_service& io) {
  io.notify_fork(boost::asio::io_service::fork_prepare);
  FlushAll();
  pid_t pid = fork();
  if (pid < 0) {
    std::cerr << "1st fork failed: " << pid << "\n";
    return false;
  }
  if (pid > 0) _exit(0);
  setsid();
  umask(0);
  FlushAll();
  pid = fork();
  if (pid < 0) {
    std::cerr << "2nd fork failed: " << pid << "\n";
    return false;
  }
  if (pid > 0) _exit(0);

  // Both files are opened before the standard descriptors are replaced, so
  // that a failure still reaches standard error, and before the change of
  // directory, so that a relative log path means what the caller meant.
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0) {
    std::cerr << "could not open /dev/null\n";
    return false;
  }
  const int log_fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (log_fd < 0) {
    std::cerr << "could not open log file: " << log_path;
    CloseSpare(null_fd);
    return false;
  }
  if (chdir("/") != 0) {
    std::cerr << kFile << ": " << strerror(errno) << "\n";
    CloseSpare(null_fd);
    CloseSpare(log_fd);
    return false;
  }
  // In this order, since either file may already sit on a standard
  // descriptor when the caller had closed some of them.
  if (dup2(null_fd, STDIN_FILENO) < 0 || dup2(log_fd, STDOUT_FILENO) < 0 ||
      dup2(log_fd, STDERR_FILENO) < 0) {
    std::cerr << "could not dup output descriptor\n";
    CloseSpare(null_fd);
    CloseSpare(log_fd);
    return false;
  }
  CloseSpare(null_fd);
  CloseSpare(log_fd);
  io.notify_fork(boost::asio::io_service::fork_child);
  return true;
}

bool NotifyExit(const std::string& host, int port, ipc::ExitNotification_Status status,
                const std::string& uuid) {
  if (!Addressed(host, port)) return true;
  ipc::Envelope envelope;
  envelope.set_type(ipc::Envelope::EXIT_NOTIFICATION);
  envelope.mutable_exit_notification()->set_status(status);
  envelope.mutable_exit_notification()->set_uuid(uuid);
  return SendEnvelope(host, port, envelope);
}

bool SendLog(const std::string& host, int port, ipc::SimulationLog_Type type,
             const std::string& body) {
  if (!Addressed(host, port)) return true;
  ipc::Envelope envelope;
  envelope.set_type(ipc::Envelope::SIMULATION_LOG);
  envelope.mutable_simulation_log()->set_type(type);
  envelope.mutable_simulation_log()->set_body(body);
  return SendEnvelope(host, port, envelope);
}
