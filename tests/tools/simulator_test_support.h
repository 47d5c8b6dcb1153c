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

#include <algorithm>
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

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// How the program is started. It blocks no signal, and SIGTERM, SIGINT,
// SIGHUP and SIGPIPE have their default actions, whatever the test's own.
struct Launch {
  std::vector<std::string> args;
  // The working directory; standard output and error go to stdout.txt and
  // stderr.txt in it.
  std::filesystem::path dir;
  // Standard output is appended to what stdout.txt already holds.
  bool append_stdout = false;
  // The process's address-space limit in bytes; 0 for none.
  rlim_t address_space = 0;
  // "NAME=value" entries added to the environment, each in place of the
  // test's own entry of that name.
  std::vector<std::string> environment = {};
  // When not -1, standard error goes to this descriptor (a pipe's write
  // end, say) instead of stderr.txt.
  int err_fd = -1;
  // Standard input is /dev/null, or with `input_writer_gone` a pipe whose
  // writer has gone (a lifeline whose service has ended).
  bool input_writer_gone = false;
  // The program leads a process group of its own, which `bound` kills
  // whole.
  bool own_group = false;
  // How long after its start Finish waits for the program before it kills
  // it; zero waits for its end however long it takes.
  Seconds bound{0};
};

struct Outcome {
  // As a shell shows it: the exit code, or 128 + the signal that ended it.
  int status = -1;
  bool signaled = false;
  std::string out;
  std::string err;
  // Still running at the launch's bound: killed (SIGKILL) then.
  bool killed = false;
  // From its start to its end, or to the bound.
  Seconds took{0};
};

// The test's environment with `settings` ("NAME=value") in place of its
// entries of those names.
inline std::vector<std::string> Environment(const std::vector<std::string>& settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const bool replaced =
        std::any_of(settings.begin(), settings.end(), [&](const std::string& setting) {
          const std::string::size_type name = setting.find('=') + 1;
          return text.compare(0, name, setting, 0, name) == 0;
        });
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

// Puts `fd` at `target` for the program: one already there (a pipe made
// while standard input was closed) loses close-on-exec instead.
inline bool PlaceDescriptor(int fd, int target) {
  return fd == target ? ::fcntl(fd, F_SETFD, 0) == 0 : ::dup2(fd, target) == target;
}

// Starts the program as `launch` says; -1 when it could not. Its arguments,
// environment and paths are all made before the fork: another thread of
// the test (a listener's, say) may hold the allocator's lock at that
// moment, so the child makes no call but async-signal-safe ones until exec.
inline pid_t Start(const Launch& launch) {
  const std::string program = SimulatorPath();
  const std::string dir = launch.dir.string();
  const std::string out = (launch.dir / "stdout.txt").string();
  const std::string err = (launch.dir / "stderr.txt").string();
  const std::vector<std::string> environment = Environment(launch.environment);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const struct rlimit limit = {launch.address_space, launch.address_space};
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigset_t none;
  sigemptyset(&none);
  int input[2] = {-1, -1};
  if (launch.input_writer_gone) {
    if (::pipe2(input, O_CLOEXEC) != 0) return -1;
    ::close(input[1]);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (launch.own_group) ::setpgid(0, 0);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
      ::sigaction(signal, &by_default, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in_fd = launch.input_writer_gone ? input[0] : ::open("/dev/null", O_RDONLY);
    const int out_fd =
        ::open(out.c_str(), O_WRONLY | O_CREAT | (launch.append_stdout ? O_APPEND : O_TRUNC), 0644);
    const int err_fd = launch.err_fd >= 0 ? launch.err_fd
                                          : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || !PlaceDescriptor(in_fd, 0) ||
        !PlaceDescriptor(out_fd, 1) || !PlaceDescriptor(err_fd, 2) || ::chdir(dir.c_str()) != 0 ||
        (launch.address_space != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0)) {
      ::_exit(127);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (launch.input_writer_gone) ::close(input[0]);
  // Set here too, so that the group exists before any kill of it.
  if (pid > 0 && launch.own_group) ::setpgid(pid, pid);
  return pid;
}

// Waits for the program started at `started` (by default: now) to end; one
// still running at the launch's bound is killed then, its group with it
// when it has its own. Then reads what it wrote.
inline Outcome Finish(pid_t pid, const Launch& launch, Clock::time_point started = Clock::now()) {
  Outcome outcome;
  if (pid < 0) return outcome;
  bool bounded = launch.bound > Seconds(0);
  const Clock::time_point deadline =
      started + std::chrono::duration_cast<Clock::duration>(launch.bound);
  int status = 0;
  for (pid_t waited; (waited = ::waitpid(pid, &status, bounded ? WNOHANG : 0)) != pid;) {
    if (waited < 0 && errno != EINTR) return outcome;
    if (waited != 0) continue;
    if (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ::kill(launch.own_group ? -pid : pid, SIGKILL);
    outcome.killed = true;
    bounded = false;
  }
  outcome.took = Clock::now() - started;
  outcome.signaled = WIFSIGNALED(status);
  outcome.status = outcome.signaled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  outcome.out = ReadFile(launch.dir / "stdout.txt");
  outcome.err = ReadFile(launch.dir / "stderr.txt");
  return outcome;
}

inline Outcome RunSimulator(const Launch& launch) {
  const Clock::time_point started = Clock::now();
  return Finish(Start(launch), launch, started);
}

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
