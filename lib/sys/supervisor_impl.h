#ifndef TVSIM_SYS_SUPERVISOR_IMPL_H_
#define TVSIM_SYS_SUPERVISOR_IMPL_H_

// The supervisor's process table, shared by the daemon's thread and the
// waiter threads. Internal to the service layer.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/ptr_container/ptr_map.hpp>

#include "pb/ipc.pb.h"

// Who ended a run, when it was not the run itself.
enum class Ender {
  kNobody,
  kClient,    // a cancel reached its main process while it ran
  kWallTime,  // the supervisor's wall-time limit passed
};

// One running process: its id, the time it was entered (seconds since the
// epoch), the result files it writes (paths inside the results folder), who
// ended it, whether a signal was sent to its group already (the next one is
// SIGKILL), and whether GracePeriod stopped waiting for it.
template <class T>
class ProcessInfo {
 public:
  ProcessInfo(int pid, long started_at, std::vector<std::string> result_files = {})
      : pid_(pid), started_at_(started_at), result_files_(std::move(result_files)) {}
  int pid() const { return pid_; }
  long started_at() const { return started_at_; }
  const std::vector<std::string>& result_files() const { return result_files_; }
  Ender ender() const { return ender_; }
  void set_ender(Ender ender) {
    if (ender_ == Ender::kNobody) ender_ = ender;
  }
  bool signalled() const { return signalled_; }
  void set_signalled() { signalled_ = true; }
  // Set when GracePeriod gave up waiting for the run.
  bool abandoned() const { return abandoned_; }
  void set_abandoned() { abandoned_ = true; }

 private:
  int pid_;
  long started_at_;
  std::vector<std::string> result_files_;
  Ender ender_ = Ender::kNobody;
  bool signalled_ = false;
  bool abandoned_ = false;
};

template <class T>
struct SupervisorTraits {
  // Checked builds make the mutex error-checking, so that a relock or an
  // unlock by a thread that does not hold it fails instead of hanging.
  static void Initialize(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
#ifdef TVSIM_CHECKED_LOCKS
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
#endif
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  static void Destroy(pthread_mutex_t* mutex) { pthread_mutex_destroy(mutex); }
  // How long a checked lock waits before it takes the lock as left behind.
  static constexpr int kCheckedLockSeconds = 60;
  // 0 or the pthread error.
  static int Lock(pthread_mutex_t* mutex) {
#ifdef TVSIM_CHECKED_LOCKS
    // A lock held this long was left behind: fail with its holder instead
    // of hanging.
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += kCheckedLockSeconds;
    return pthread_mutex_timedlock(mutex, &until);
#else
    return pthread_mutex_lock(mutex);
#endif
  }
  static int Unlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }
  // Called when a lock or unlock failed: `holder` is where the lock was
  // last taken (null when it is free) and by which thread.
  [[noreturn]] static void LockFault(const char* operation, const char* where, int error,
                                     const char* holder, pid_t holder_thread) {
    std::fprintf(stderr, "supervisor table: %s in %s failed (%s); held by thread %d since %s\n",
                 operation, where, std::strerror(error), static_cast<int>(holder_thread),
                 holder != nullptr ? holder : "(nowhere)");
    std::abort();
  }
  // True when the signal was sent. A simulator leads a process group of its
  // own, which is signalled as a whole (the process alone when the group is
  // not there yet). SIGKILL also goes to every process descended from it:
  // mpiexec puts its proxies and ranks into sessions of their own, and
  // they would go on holding the standard-error pipe.
  static bool Kill(int pid, int signal) {
    if (signal == SIGKILL) {
      for (int descendant : Descendants(pid)) ::kill(descendant, SIGKILL);
    }
    return ::kill(-pid, signal) == 0 || ::kill(pid, signal) == 0;
  }
  // The text of a /proc file, "" when it cannot be read. Any process may
  // end between the listing of /proc and the read, which then fails with
  // ESRCH: that must count as a process that is gone, never throw (as a
  // file stream's buffer does) while the table is locked.
  static std::string ReadProcFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text;
    char buffer[512];
    for (;;) {
      const ssize_t count = read(fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) text.clear();
      if (count <= 0) break;
      text.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return text;
  }
  // One line of /proc/<pid>/stat, as far as the supervisor needs it.
  struct ProcStat {
    int pid;
    char state;
    int parent;
    int group;
  };
  static std::vector<ProcStat> ProcessStats() {
    std::vector<ProcStat> stats;
    if (DIR* proc = opendir("/proc")) {
      while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        const std::string text = ReadProcFile(std::string("/proc/") + entry->d_name + "/stat");
        // "pid (name) state ppid pgrp ...": the name may hold anything but
        // ends at the last ')'.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        ProcStat found{static_cast<int>(pid), 0, 0, 0};
        if (sscanf(text.c_str() + close + 1, " %c %d %d", &found.state, &found.parent,
                   &found.group) == 3) {
          stats.push_back(found);
        }
      }
      closedir(proc);
    }
    return stats;
  }
  // The processes descended from `pid`, by the parent ids in /proc.
  static std::vector<int> Descendants(int pid) {
    std::multimap<int, int> children;
    for (const ProcStat& stat : ProcessStats()) children.emplace(stat.parent, stat.pid);
    std::vector<int> found;
    std::vector<int> next{pid};
    while (!next.empty()) {
      const int parent = next.back();
      next.pop_back();
      const auto range = children.equal_range(parent);
      for (auto it = range.first; it != range.second; ++it) {
        found.push_back(it->second);
        next.push_back(it->second);
      }
    }
    return found;
  }
  // True when a process of the group `group` other than its leader still
  // runs (is no zombie). The leader's unreaped zombie keeps the group id
  // from being reused.
  static bool GroupHasOthers(int group) {
    for (const ProcStat& stat : ProcessStats()) {
      if (stat.group == group && stat.pid != group && stat.state != 'Z') return true;
    }
    return false;
  }
  static void Join(pthread_t thread) { pthread_join(thread, nullptr); }
  // True when the process has ended but is not reaped yet.
  static bool HasEnded(int pid) {
    siginfo_t info;
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }
};
template <class T>
struct ProcessTraits {
  // Appends the profile of one table entry, with the percentage byte that
  // the simulation keeps in the shared-memory object named by its uuid. When
  // that object cannot be read (not made yet, empty), writes one line to
  // standard error and appends nothing. The object is left in place.
  static void AddProcessDatum(const std::string& uuid, const ProcessInfo<T>& info,
                              ipc::SimulationListResponse* response) {
    namespace bi = boost::interprocess;
    signed char percentage = 0;
    try {
      bi::shared_memory_object segment(bi::open_only, uuid.c_str(), bi::read_only);
      bi::mapped_region region(segment, bi::read_only);
      percentage = *static_cast<const signed char*>(region.get_address());
    } catch (const bi::interprocess_exception& error) {
      std::cerr << "failed to read shared memory: " << uuid << "; " << error.what() << "\n";
      return;
    }
    ipc::SimulationProfile* profile = response->add_profile();
    profile->set_simulation_id(uuid);
    profile->set_pid(info.pid());
    profile->set_started_at(static_cast<int32_t>(info.started_at()));
    profile->set_percentage(percentage);
  }
};

// What a cancel found.
enum class CancelResult {
  kNoSuchProcess,  // not in the table
  kSignalled,      // SIGTERM sent, or SIGKILL to one signalled before
  kFailed,         // the signal could not be sent
  kAlreadyEnded,   // it had ended on its own and left nothing running; nothing was sent
};

// What a waiter learns when it drops its process.
struct RunEnd {
  bool reaped = false;
  int wait_status = 0;
  Ender ender = Ender::kNobody;
};

// The table of processes by uuid, from their start until their waiter has
// reaped them (a cancelled process stays listed until it has really ended),
// and the waiter threads. The mutex guards the table and the list of
// waiters; every operation may be called from any thread.
//
// A process stays unreaped until its waiter has dropped it under the lock
// (see DropByPid), and cancels are signalled under the same lock, so a pid
// (and process group) that a signal is sent to always still belongs to the
// simulation.
template <class T>
class SupervisorImpl {
 public:
  using Traits = SupervisorTraits<T>;

  SupervisorImpl() { Traits::Initialize(&mutex_); }
  ~SupervisorImpl() {
    GracePeriod(std::chrono::milliseconds(0));
    {
      TableLock lock(this, __func__);
      table_.clear();
    }
    Traits::Destroy(&mutex_);
  }

  SupervisorImpl(const SupervisorImpl&) = delete;
  SupervisorImpl& operator=(const SupervisorImpl&) = delete;

  // `result_files` are the paths, inside the results folder, that the run
  // writes: they stay taken until the process is dropped.
  void Insert(const std::string& uuid, int pid, std::vector<std::string> result_files = {}) {
    TableLock lock(this, __func__);
    std::string key(uuid);
    table_.insert(
        key, new ProcessInfo<T>(pid, static_cast<long>(time(nullptr)), std::move(result_files)));
  }

  // True when a process in the table writes the result file `path`.
  bool WritesResultFile(const std::string& path) {
    TableLock lock(this, __func__);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      const std::vector<std::string>& files = it->second->result_files();
      if (std::find(files.begin(), files.end(), path) != files.end()) return true;
    }
    return false;
  }

  // The processes not reaped yet.
  std::size_t Count() {
    TableLock lock(this, __func__);
    return table_.size();
  }

  // Records a waiter; it sets *done as its very last step.
  void AddTid(pthread_t thread, std::shared_ptr<std::atomic<bool>> done) {
    TableLock lock(this, __func__);
    threads_.push_back({thread, std::move(done)});
  }

  // Joins the waiters that have finished, releasing their stacks.
  void JoinFinished() {
    std::vector<Waiter> finished;
    {
      TableLock lock(this, __func__);
      auto keep = std::partition(threads_.begin(), threads_.end(),
                                 [](const Waiter& waiter) { return !waiter.done->load(); });
      finished.assign(keep, threads_.end());
      threads_.erase(keep, threads_.end());
    }
    for (const Waiter& waiter : finished) Traits::Join(waiter.thread);
  }

  void GetAllProcessData(ipc::SimulationListResponse* response) {
    TableLock lock(this, __func__);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      ProcessTraits<T>::AddProcessDatum(it->first, *it->second, response);
    }
  }

  // Waits until every waiter started so far has ended, also while another
  // caller waits for them, and joins those that no other caller joins. Runs
  // that were signalled, or whose main process has ended while something it
  // left holds its standard error, get `grace` to end; then their groups are
  // killed and their waiters stop reading, so that a run ignoring SIGTERM
  // cannot hold the caller. Runs nobody ended are waited for as long as
  // they run.
  void GracePeriod(std::chrono::milliseconds grace) {
    std::vector<std::shared_ptr<std::atomic<bool>>> started;
    {
      TableLock lock(this, __func__);
      for (const Waiter& waiter : threads_) started.push_back(waiter.done);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    bool escalated = false;
    for (;;) {
      const bool all_done =
          std::all_of(started.begin(), started.end(),
                      [](const std::shared_ptr<std::atomic<bool>>& done) { return done->load(); });
      if (all_done) break;
      if (!escalated && std::chrono::steady_clock::now() >= deadline) {
        escalated = true;
        KillLeftovers();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A waiter sets its flag as its very last step; whichever caller takes
    // it off the list joins it.
    JoinFinished();
  }

  // The first signal to a process group is SIGTERM, a later one SIGKILL
  // (for a run that ignores SIGTERM); the entry stays until it is reaped.
  CancelResult KillProcess(const std::string& uuid) {
    TableLock lock(this, __func__);
    auto it = table_.find(uuid);
    return it != table_.end() ? Cancel(it->second) : CancelResult::kNoSuchProcess;
  }

  // Cancels every process in the table as KillProcess does.
  void KillAllProcesses() {
    TableLock lock(this, __func__);
    for (auto it = table_.begin(); it != table_.end(); ++it) Cancel(it->second);
  }

  // Ends the run of `pid` because its wall time passed: SIGTERM to its
  // group, SIGKILL when it was signalled before.
  void EndForWallTime(int pid) {
    TableLock lock(this, __func__);
    if (ProcessInfo<T>* info = Find(pid)) {
      info->set_ender(Ender::kWallTime);
      Signal(info);
    }
  }

  // True once GracePeriod gave up waiting for the run of `pid`: its waiter
  // stops reading when the main process has ended.
  bool Abandoned(int pid) {
    TableLock lock(this, __func__);
    const ProcessInfo<T>* info = Find(pid);
    return info != nullptr && info->abandoned();
  }

  // Called by a waiter once its process has ended (waitid without reaping
  // returned): removes the process's entry, tells who ended it, and reaps
  // it. The reap does not block, so the lock is never held while a
  // process runs.
  RunEnd DropByPid(int pid) {
    RunEnd end;
    TableLock lock(this, __func__);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      if (it->second->pid() == pid) {
        end.ender = it->second->ender();
        table_.erase(it);
        break;
      }
    }
    pid_t reaped;
    do {
      reaped = waitpid(pid, &end.wait_status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    end.reaped = reaped == pid;
    return end;
  }

 private:
  struct Waiter {
    pthread_t thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Holds the mutex for one scope. Where and by which thread it was taken
  // is kept for a failed lock to name (and for a debugger).
  class TableLock {
   public:
    TableLock(SupervisorImpl* impl, const char* where) : impl_(impl), where_(where) {
      const int error = Traits::Lock(&impl_->mutex_);
      if (error != 0) {
        Traits::LockFault("lock", where_, error, impl_->holder_.load(),
                          impl_->holder_thread_.load());
      }
      impl_->holder_.store(where_);
      impl_->holder_thread_.store(gettid());
    }
    ~TableLock() {
      impl_->holder_.store(nullptr);
      impl_->holder_thread_.store(0);
      const int error = Traits::Unlock(&impl_->mutex_);
      if (error != 0) Traits::LockFault("unlock", where_, error, nullptr, 0);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

   private:
    SupervisorImpl* impl_;
    const char* where_;
  };

  // The entry of `pid`, or null; under the lock.
  ProcessInfo<T>* Find(int pid) {
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      if (it->second->pid() == pid) return it->second;
    }
    return nullptr;
  }

  // A cancel of a running main process ends the run as the client's; once
  // the main process has ended, whatever it left in its group is still
  // signalled, but the run is reported with its own exit status.
  CancelResult Cancel(ProcessInfo<T>* info) {
    if (Traits::HasEnded(info->pid())) {
      if (!Traits::GroupHasOthers(info->pid())) return CancelResult::kAlreadyEnded;
    } else {
      info->set_ender(Ender::kClient);
    }
    return Signal(info) ? CancelResult::kSignalled : CancelResult::kFailed;
  }

  bool Signal(ProcessInfo<T>* info) {
    if (!Traits::Kill(info->pid(), info->signalled() ? SIGKILL : SIGTERM)) return false;
    info->set_signalled();
    return true;
  }

  // Kills the groups of the runs that were signalled or whose main process
  // has ended, and lets their waiters stop reading.
  void KillLeftovers() {
    TableLock lock(this, __func__);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      ProcessInfo<T>* info = it->second;
      if (info->signalled() || Traits::HasEnded(info->pid())) {
        Traits::Kill(info->pid(), SIGKILL);
        info->set_signalled();
        info->set_abandoned();
      }
    }
  }

  pthread_mutex_t mutex_;
  // Where the mutex was last taken and by which thread; null and 0 while
  // it is free.
  std::atomic<const char*> holder_{nullptr};
  std::atomic<pid_t> holder_thread_{0};
  boost::ptr_map<std::string, ProcessInfo<T>> table_;
  std::vector<Waiter> threads_;  // unjoined waiters, in start order
};

class SimulationSupervisorImpl : public SupervisorImpl<SimulationSupervisorImpl> {};

#endif  // TVSIM_SYS_SUPERVISOR_IMPL_H_
