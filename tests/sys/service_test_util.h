#ifndef TVSIM_TESTS_SYS_SERVICE_TEST_UTIL_H_
#define TVSIM_TESTS_SYS_SERVICE_TEST_UTIL_H_

// Helpers of the service tests: a private TMPDIR, scratch directories, shell
// scripts standing in for outside programs, standard-error capture, forked
// checks, and a loopback listener that reads envelope frames.

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/filesystem.hpp>

#include "pb/ipc.pb.h"

namespace service_test {

namespace fs = boost::filesystem;

// A new empty directory under "/tmp", removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/tvsim_service_test.XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "/nonexistent";
  }
  ~ScratchDir() {
    boost::system::error_code error;
    fs::remove_all(path_, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // The names of the directory's entries, sorted.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::string path_;
};

// Sets TMPDIR for the scope (unset for a null value) and restores it.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const char* value) {
    const char* old = getenv("TMPDIR");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    if (value != nullptr) {
      setenv("TMPDIR", value, 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ~ScopedTmpdir() {
    if (had_old_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  bool had_old_;
  std::string old_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Writes an executable /bin/sh script with that body.
inline void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
}

// Routes std::cerr into a string while in scope.
class CerrCapture {
 public:
  CerrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

// Runs `check` in a forked child (for process-wide settings such as resource
// limits) and returns what it returned; 255 when the child did not exit.
inline int InChild(const std::function<int()>& check) {
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  if (pid == 0) _exit(check());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

// Polls `done` every 10 ms until it holds or `seconds` have passed.
inline bool WaitFor(const std::function<bool()>& done, double seconds = 20.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

using boost::asio::ip::tcp;

// A TCP listener on 127.0.0.1 (the kernel picks the port). Senders connect
// into its backlog; the test accepts and reads afterwards, so no thread is
// needed. Every wait is bounded, so a broken test fails instead of hanging.
class LoopbackListener {
 public:
  LoopbackListener() : acceptor_(io_) {
    const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
  }

  int port() const { return acceptor_.local_endpoint().port(); }

  // True when a connection is waiting now.
  bool HasPendingConnection() { return Readable(acceptor_.native_handle(), 0); }

  // Accepts one connection and reads its envelope frames (4-byte big-endian
  // length, then the envelope) until the sender closes it.
  ::testing::AssertionResult ReadConnection(std::vector<ipc::Envelope>* envelopes,
                                            std::vector<uint32_t>* lengths = nullptr,
                                            int timeout_ms = 20000) {
    if (!Readable(acceptor_.native_handle(), timeout_ms)) {
      return ::testing::AssertionFailure() << "no connection";
    }
    tcp::socket socket(io_);
    acceptor_.accept(socket);
    for (;;) {
      if (!Readable(socket.native_handle(), timeout_ms)) {
        return ::testing::AssertionFailure() << "connection not closed";
      }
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
      if (lengths != nullptr) lengths->push_back(length);
    }
  }

  // Reads connections until one carries an exit notification. Each
  // connection must carry exactly one envelope. The log bodies go to *logs
  // in arrival order.
  ::testing::AssertionResult ReadRun(std::vector<std::string>* logs, ipc::ExitNotification* exit) {
    for (;;) {
      std::vector<ipc::Envelope> envelopes;
      ::testing::AssertionResult read = ReadConnection(&envelopes);
      if (!read) return read;
      if (envelopes.size() != 1) {
        return ::testing::AssertionFailure() << envelopes.size() << " envelopes on a connection";
      }
      const ipc::Envelope& envelope = envelopes[0];
      if (envelope.type() == ipc::Envelope::EXIT_NOTIFICATION) {
        *exit = envelope.exit_notification();
        return ::testing::AssertionSuccess();
      }
      if (envelope.type() != ipc::Envelope::SIMULATION_LOG ||
          envelope.simulation_log().type() != ipc::SimulationLog::INFORMATION) {
        return ::testing::AssertionFailure() << "unexpected " << envelope.DebugString();
      }
      logs->push_back(envelope.simulation_log().body());
    }
  }

 private:
  static bool Readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
};

}  // namespace service_test

#endif  // TVSIM_TESTS_SYS_SERVICE_TEST_UTIL_H_
