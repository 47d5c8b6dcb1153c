// Running the simulator program as a user does, for the tests under
// tests/tools: a process of its own in a scratch directory, its standard
// output and error in files there, its exit status as a shell shows it.
#ifndef TVSIM_TESTS_TOOLS_SIMULATOR_TEST_SUPPORT_H_
#define TVSIM_TESTS_TOOLS_SIMULATOR_TEST_SUPPORT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/build_tools.h"

namespace simulator_test {

inline std::string SimulatorPath() { return build_tools::SimulatorPath(); }

inline std::string BundledModel(const std::string& name) {
  return (std::filesystem::path(TVSIM_SOURCE_DIR) / "models" / name).string();
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

inline std::vector<std::string> Lines(const std::string& text) { return Split(text, '\n'); }

// The lines of standard error that the program itself wrote (its name first),
// without the timer report.
inline std::vector<std::string> ProgramLines(const std::string& err) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(err)) {
    if (line.rfind("tvsim_simulator: ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// How the program is started.
struct Launch {
  std::vector<std::string> args;
  // The working directory; standard output and error go to stdout.txt and
  // stderr.txt in it.
  std::filesystem::path dir;
  // Standard output is appended to what stdout.txt already holds.
  bool append_stdout = false;
  // The process's address-space limit in bytes; 0 for none.
  rlim_t address_space = 0;
  // "NAME=value" entries added to the environment.
  std::vector<std::string> environment = {};
  // When not -1, standard error goes to this descriptor (a pipe's write
  // end, say) instead of stderr.txt.
  int err_fd = -1;
};

struct Outcome {
  // As a shell shows it: the exit code, or 128 + the signal that ended it.
  int status = -1;
  bool signaled = false;
  std::string out;
  std::string err;
};

inline pid_t Start(const Launch& launch) {
  const std::string out = (launch.dir / "stdout.txt").string();
  const std::string err = (launch.dir / "stderr.txt").string();
  const std::string program = SimulatorPath();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int out_fd =
      ::open(out.c_str(), O_WRONLY | O_CREAT | (launch.append_stdout ? O_APPEND : O_TRUNC), 0644);
  const int err_fd =
      launch.err_fd >= 0 ? launch.err_fd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
      ::chdir(launch.dir.c_str()) != 0) {
    ::_exit(127);
  }
  for (const std::string& entry : launch.environment) {
    const std::string::size_type equals = entry.find('=');
    ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
  if (launch.address_space != 0) {
    const struct rlimit limit = {launch.address_space, launch.address_space};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
  }
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

inline Outcome Finish(pid_t pid, const Launch& launch) {
  Outcome outcome;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return outcome;
  outcome.signaled = WIFSIGNALED(status);
  outcome.status = outcome.signaled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  outcome.out = ReadFile(launch.dir / "stdout.txt");
  outcome.err = ReadFile(launch.dir / "stderr.txt");
  return outcome;
}

inline Outcome RunSimulator(const Launch& launch) { return Finish(Start(launch), launch); }

// A TVDF file's column count and rows, read from its fixed layout: the
// 44-byte header, the names block whose length it gives, then rows of C
// doubles. False when the rows do not fill the rest of the file exactly.
inline bool TvdfRows(const std::string& bytes, uint32_t* columns,
                     std::vector<std::vector<double>>* rows) {
  if (bytes.size() < 44 || bytes.compare(0, 4, "TVDF") != 0) return false;
  uint32_t names = 0;
  std::memcpy(columns, bytes.data() + 28, 4);
  std::memcpy(&names, bytes.data() + 36, 4);
  const size_t row_bytes = 8 * size_t{*columns};
  const size_t start = 44 + size_t{names};
  if (row_bytes == 0 || bytes.size() < start || (bytes.size() - start) % row_bytes != 0) {
    return false;
  }
  rows->clear();
  for (size_t at = start; at < bytes.size(); at += row_bytes) {
    std::vector<double> row(*columns);
    std::memcpy(row.data(), bytes.data() + at, row_bytes);
    rows->push_back(row);
  }
  return true;
}

// Whether the process has ended, leaving it to be waited for.
inline bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid == pid;
}

// How long a wait for something a running program is bound to do may last
// before the program counts as hung; what it waits for takes milliseconds,
// or seconds on a busy machine.
constexpr int kHangSeconds = 120;

// Waits until `done` holds while the process runs, true then. False when
// the process ended first or the wait outlasted kHangSeconds. `done` must
// stay true once it holds (a file that grows, a handler that stays): how
// often it is asked then decides nothing.
inline bool WaitUntil(pid_t pid, const std::function<bool()>& done) {
  const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(kHangSeconds);
  while (!done()) {
    if (Ended(pid) || std::chrono::steady_clock::now() > hung) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Sends `signal` once `done` holds (as WaitUntil waits for it), true
// then. Otherwise the process is killed, so that it can still be waited
// for, and the answer is false.
inline bool SignalWhen(pid_t pid, int signal, const std::function<bool()>& done) {
  const bool reached = WaitUntil(pid, done);
  return ::kill(pid, reached ? signal : SIGKILL) == 0 && reached;
}

// Appends what `fd` gives to *text until *text holds `wanted` (true) or the
// writer closes its end (false; with an empty `wanted`, it reads to the end
// and gives true). False too when nothing comes for kHangSeconds.
inline bool ReadUntil(int fd, const std::string& wanted, std::string* text) {
  while (wanted.empty() || text->find(wanted) == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, kHangSeconds * 1000) != 1) return false;
    char buffer[4096];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return wanted.empty() && count == 0;
    text->append(buffer, static_cast<size_t>(count));
  }
  return true;
}

// Whether the process catches `signal` yet, from the mask of caught signals
// that Linux shows for it.
inline bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    std::istringstream mask(line.substr(7));
    uint64_t bits = 0;
    mask >> std::hex >> bits;
    return (bits >> (signal - 1) & 1) != 0;
  }
  return false;
}

// Each test in a fresh scratch directory, removed afterwards.
class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tvsim-simulator-XXXXXX").string();
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  Outcome RunIn(const std::vector<std::string>& args) { return RunSimulator(Launch{args, dir_}); }

  std::filesystem::path dir_;
};

}  // namespace simulator_test

#endif  // TVSIM_TESTS_TOOLS_SIMULATOR_TEST_SUPPORT_H_
