#ifndef TVSIM_TESTS_SYS_SERVICE_TEST_UTIL_H_
#define TVSIM_TESTS_SYS_SERVICE_TEST_UTIL_H_

// Helpers of the service tests: a private TMPDIR, scratch directories, shell
// scripts standing in for outside programs, standard-error capture, forked
// checks, and a loopback listener that reads envelope frames.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "fixtures/loopback_listener.h"
#include "fixtures/stream_capture.h"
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

// The file's bytes, "" when it cannot be opened. A /proc file of a process
// that ends while it is read fails to read; the stream buffer throws then,
// and the copy below takes that as the end of what could be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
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
using CerrCapture = tvsim::fixtures::CerrCapture;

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

// True when the process has ended: gone, or a zombie waiting for whoever
// inherited it.
inline bool ProcessEnded(const std::string& pid) {
  const std::string stat = ReadFile("/proc/" + pid + "/stat");
  const std::size_t end = stat.rfind(')');
  return stat.empty() || (end != std::string::npos && stat.compare(end, 4, ") Z ") == 0);
}

// How a daemon's thread may leave the signals of what it starts: SIGTERM
// blocked in the thread (the sigwait pattern, or a tool that started the
// daemon blocked it), or ignored by the whole process.
enum class TermSignal { kBlocked, kIgnored };

inline const char* Name(TermSignal state) {
  return state == TermSignal::kBlocked ? "SIGTERM blocked" : "SIGTERM ignored";
}

// Runs `start` on a thread of its own with SIGTERM in `state`, and with
// SIGUSR1 blocked and SIGHUP and SIGPIPE ignored besides; the process's
// dispositions are restored afterwards.
inline void StartFromThreadWith(TermSignal state, const std::function<void()>& start) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_term {
  }, old_hup{}, old_pipe{};
  sigaction(SIGHUP, &ignore, &old_hup);
  sigaction(SIGPIPE, &ignore, &old_pipe);
  if (state == TermSignal::kIgnored) sigaction(SIGTERM, &ignore, &old_term);
  std::thread thread([state, &start] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    if (state == TermSignal::kBlocked) sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    start();
  });
  thread.join();
  if (state == TermSignal::kIgnored) sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
}

// A shell command that writes the lines "SigBlk:" and "SigIgn:" of the
// shell's own /proc/$$/status to `report`, with builtins only. As the first
// command of a stand-in script it sees the signals the stand-in was started
// with. A program the script runs could not: the shell blocks every signal
// while it starts a child and clears its mask in the child, so that child
// would read the shell's state of that moment, not what the service gave.
inline std::string ReportSignalsCommand(const std::string& report) {
  return "while read -r line; do case $line in Sig[BI]*) printf '%s\\n' \"$line\";; esac; "
         "done < /proc/$$/status > '" +
         report + "'";
}

// The signals a process blocks and ignores, from the lines "SigBlk:" and
// "SigIgn:" of its /proc/<pid>/status (all of it, or as
// ReportSignalsCommand writes them), given as "blocked <mask> ignored <mask>"
// (hexadecimal, bit n-1 for signal n), without the signals that the C
// library keeps for itself (32 up to SIGRTMIN), which no program sets.
inline std::string ReportedSignals(const std::string& report) {
  unsigned long long blocked = ~0ULL;
  unsigned long long ignored = ~0ULL;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
    if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
  }
  unsigned long long library = 0;
  for (int signal = 32; signal < SIGRTMIN; ++signal) library |= 1ULL << (signal - 1);
  std::ostringstream out;
  out << std::hex << "blocked " << (blocked & ~library) << " ignored " << (ignored & ~library);
  return out.str();
}

// A TCP listener on 127.0.0.1 that reads envelope frames: the client of the
// notifications and of a supervised run.
using LoopbackListener = tvsim::fixtures::LoopbackListener;

// Cancels every run of `supervisor` and waits out its grace period
// (GracePeriod), then tells whether the listener has read every report: true
// when no connection is waiting. Every run the supervisor started has
// reported its end by the time GracePeriod returns, so a run that was
// started, however short, or a second report of one that ended, shows as a
// connection waiting at the listener. A look right after a refused start
// could not tell: a run started by mistake connects only later.
template <class Supervisor>
bool CancelAllThenNothingLeftToReport(Supervisor& supervisor, LoopbackListener& listener) {
  supervisor.KillAllSimulations();
  supervisor.GracePeriod();
  return !listener.HasPendingConnection();
}

}  // namespace service_test

#endif  // TVSIM_TESTS_SYS_SERVICE_TEST_UTIL_H_
