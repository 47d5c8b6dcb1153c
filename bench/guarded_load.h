#ifndef TVSIM_BENCH_GUARDED_LOAD_H_
#define TVSIM_BENCH_GUARDED_LOAD_H_

// Loads whose time may have grown faster than linearly, and so may take
// minutes: the first load of a file in a process runs in a child process
// given kLoadBudget seconds. Past it the child is ended and the budget stands
// as the load's time, a bound from below (counter over_budget 1); a load
// that took more than kLoadOnce seconds there runs once more here, and the
// faster of its two times stands (counter once 1): such a load is not
// repeated. bench/summary.py runs neither in a further process.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace tvsim {
namespace bench {

// What the first load of a file in a process found.
struct FirstLoad {
  double seconds;  // its time, or the budget when it ran past it
  double child_seconds;
  bool over_budget;
  bool once;  // the time stands: no load is repeated
  bool failed;
};

constexpr double kLoadBudget = 20;
constexpr double kLoadOnce = 10;

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One load in a child process, ended at kLoadBudget seconds.
inline FirstLoad GuardedLoad(const std::function<bool()>& load) {
  const FirstLoad failed{0, 0, false, true, true};
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return failed;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    // Freed pages go back to the system, so that the load gets new pages
    // where it can instead of copies of this process's.
    malloc_trim(0);
    const auto start = std::chrono::steady_clock::now();
    const double seconds = load() ? SecondsSince(start) : -1;
    const ssize_t written = write(pipe_ends[1], &seconds, sizeof seconds);
    _exit(written == sizeof seconds ? 0 : 1);
  }
  close(pipe_ends[1]);
  if (child < 0) {
    close(pipe_ends[0]);
    return failed;
  }
  pollfd answer{pipe_ends[0], POLLIN, 0};
  const auto start = std::chrono::steady_clock::now();
  int ready;
  do {
    const int left_ms = static_cast<int>((kLoadBudget - SecondsSince(start)) * 1000);
    ready = poll(&answer, 1, std::max(left_ms, 0));
  } while (ready < 0 && errno == EINTR);
  FirstLoad result = failed;
  double seconds = -1;
  if (ready == 0) {
    kill(child, SIGKILL);
    result = FirstLoad{kLoadBudget, kLoadBudget, true, true, false};
  } else if (ready > 0 && read(pipe_ends[0], &seconds, sizeof seconds) == sizeof seconds &&
             seconds >= 0) {
    result = FirstLoad{seconds, seconds, false, seconds > kLoadOnce, false};
  }
  close(pipe_ends[0]);
  waitpid(child, nullptr, 0);
  return result;
}

// The benchmark of the load of one file (`path` names it; `load` loads it,
// false when that fails), timed by hand: its first load guarded as above,
// the others timed here.
inline void RunGuardedLoad(benchmark::State& state, const std::string& path,
                           const std::function<bool()>& load) {
  static std::map<std::string, FirstLoad> firsts;
  auto first = firsts.find(path);
  if (first == firsts.end()) {
    FirstLoad guarded = GuardedLoad(load);
    // The child's load is slower than the same load here: each page of this
    // process that it writes is copied first. And the fork leaves the pages
    // of this process write-protected until they are written again, so a
    // load here takes the faults before any is timed. A load measured once
    // is timed all the same, and the faster of the two stands: noise only
    // adds to either.
    if (!guarded.failed && !guarded.over_budget) {
      const auto start = std::chrono::steady_clock::now();
      if (!load()) {
        guarded.failed = true;
      } else if (guarded.once) {
        guarded.seconds = std::min(guarded.seconds, SecondsSince(start));
      }
    }
    first = firsts.emplace(path, guarded).first;
  }
  const FirstLoad& guarded = first->second;
  if (guarded.failed) {
    state.SkipWithError("the load failed");
    return;
  }
  for (auto _ : state) {
    if (guarded.once) {
      state.SetIterationTime(guarded.seconds);
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!load()) {
      state.SkipWithError("the load failed");
      return;
    }
    state.SetIterationTime(SecondsSince(start));
  }
  state.counters["over_budget"] = guarded.over_budget ? 1 : 0;
  state.counters["once"] = guarded.once ? 1 : 0;
  state.counters["child_load_s"] = guarded.child_seconds;
}

}  // namespace bench
}  // namespace tvsim

#endif  // TVSIM_BENCH_GUARDED_LOAD_H_
