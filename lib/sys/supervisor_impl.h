#ifndef TVSIM_SYS_SUPERVISOR_IMPL_H_
#define TVSIM_SYS_SUPERVISOR_IMPL_H_

// The supervisor's process table, shared by the daemon's thread and the
// waiter threads. Internal to the service layer.

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/ptr_container/ptr_map.hpp>

#include "pb/ipc.pb.h"

// One running process: its id, the time it was entered (seconds since the
// epoch), and whether a cancel was sent to it.
template <class T>
class ProcessInfo {
 public:
  ProcessInfo(int pid, long started_at) : pid_(pid), started_at_(started_at) {}
  int pid() const { return pid_; }
  long started_at() const { return started_at_; }
  bool cancelled() const { return cancelled_; }
  void set_cancelled() { cancelled_ = true; }

 private:
  int pid_;
  long started_at_;
  bool cancelled_ = false;
};

template <class T>
struct SupervisorTraits {
  static void Initialize(pthread_mutex_t* mutex) { pthread_mutex_init(mutex, nullptr); }
  static void Destroy(pthread_mutex_t* mutex) { pthread_mutex_destroy(mutex); }
  static void Lock(pthread_mutex_t* mutex) { pthread_mutex_lock(mutex); }
  static void Unlock(pthread_mutex_t* mutex) { pthread_mutex_unlock(mutex); }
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
  // The processes descended from `pid`, by the parent ids in /proc.
  static std::vector<int> Descendants(int pid) {
    std::multimap<int, int> children;
    if (DIR* proc = opendir("/proc")) {
      while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long child = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)),
                               std::istreambuf_iterator<char>());
        // "pid (name) state ppid ...": the name may hold anything but ends
        // at the last ')'.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2) {
          children.emplace(parent, static_cast<int>(child));
        }
      }
      closedir(proc);
    }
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
  kSignalled,      // SIGTERM sent, or SIGKILL to one cancelled before
  kFailed,         // the signal could not be sent
  kAlreadyEnded,   // it had ended on its own; nothing was sent
};

// The table of processes by uuid, from their start until their waiter has
// reaped them (a cancelled process stays listed until it has really ended),
// and the waiter threads. The mutex guards the table and the list of
// finished waiters; the list of all waiters belongs to the daemon's thread.
//
// A process stays unreaped until its waiter has dropped it under the lock
// (see DropByPid), and cancels are signalled under the same lock, so a pid
// that a cancel is sent to always still belongs to the simulation.
template <class T>
class SupervisorImpl {
 public:
  using Traits = SupervisorTraits<T>;

  SupervisorImpl() { Traits::Initialize(&mutex_); }
  ~SupervisorImpl() {
    GracePeriod();
    Traits::Lock(&mutex_);
    table_.clear();
    Traits::Unlock(&mutex_);
    Traits::Destroy(&mutex_);
  }

  SupervisorImpl(const SupervisorImpl&) = delete;
  SupervisorImpl& operator=(const SupervisorImpl&) = delete;

  void Insert(const std::string& uuid, int pid) {
    Traits::Lock(&mutex_);
    std::string key(uuid);
    table_.insert(key, new ProcessInfo<T>(pid, static_cast<long>(time(nullptr))));
    Traits::Unlock(&mutex_);
  }

  // The processes not reaped yet.
  std::size_t Count() {
    Traits::Lock(&mutex_);
    const std::size_t count = table_.size();
    Traits::Unlock(&mutex_);
    return count;
  }

  void AddTid(pthread_t thread) { threads_.push_back(thread); }

  // Called by a waiter as its last step: it may be joined now.
  void Finished(pthread_t thread) {
    Traits::Lock(&mutex_);
    finished_.push_back(thread);
    Traits::Unlock(&mutex_);
  }

  // Joins the waiters that have finished, releasing their stacks.
  void JoinFinished() {
    std::vector<pthread_t> finished;
    Traits::Lock(&mutex_);
    finished.swap(finished_);
    Traits::Unlock(&mutex_);
    for (pthread_t thread : finished) {
      for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (pthread_equal(*it, thread)) {
          threads_.erase(it);
          Traits::Join(thread);
          break;
        }
      }
    }
  }

  void GetAllProcessData(ipc::SimulationListResponse* response) {
    Traits::Lock(&mutex_);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      ProcessTraits<T>::AddProcessDatum(it->first, *it->second, response);
    }
    Traits::Unlock(&mutex_);
  }

  // Joins every waiter; each has reported itself finished before it ended.
  void GracePeriod() {
    for (pthread_t thread : threads_) Traits::Join(thread);
    threads_.clear();
    Traits::Lock(&mutex_);
    finished_.clear();
    Traits::Unlock(&mutex_);
  }

  // The first cancel of a process sends SIGTERM, a later one SIGKILL (for a
  // simulator that ignores SIGTERM); the entry stays until it is reaped.
  CancelResult KillProcess(const std::string& uuid) {
    Traits::Lock(&mutex_);
    CancelResult result = CancelResult::kNoSuchProcess;
    auto it = table_.find(uuid);
    if (it != table_.end()) result = Cancel(it->second);
    Traits::Unlock(&mutex_);
    return result;
  }

  // Cancels every process in the table as KillProcess does.
  void KillAllProcesses() {
    Traits::Lock(&mutex_);
    for (auto it = table_.begin(); it != table_.end(); ++it) Cancel(it->second);
    Traits::Unlock(&mutex_);
  }

  // Called by a waiter once its process has ended but before it is reaped:
  // removes the process's entry, tells whether a cancel was sent to it, and
  // reaps it, storing the wait status. Returns false when no wait status
  // could be had.
  bool DropByPid(int pid, int* wait_status, bool* cancelled) {
    Traits::Lock(&mutex_);
    *cancelled = false;
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      if (it->second->pid() == pid) {
        *cancelled = it->second->cancelled();
        table_.erase(it);
        break;
      }
    }
    pid_t reaped;
    do {
      reaped = waitpid(pid, wait_status, 0);
    } while (reaped < 0 && errno == EINTR);
    Traits::Unlock(&mutex_);
    return reaped == pid;
  }

 private:
  CancelResult Cancel(ProcessInfo<T>* info) {
    // A run that has already ended on its own is reported as it ended.
    if (Traits::HasEnded(info->pid())) return CancelResult::kAlreadyEnded;
    if (!Traits::Kill(info->pid(), info->cancelled() ? SIGKILL : SIGTERM)) {
      return CancelResult::kFailed;
    }
    info->set_cancelled();
    return CancelResult::kSignalled;
  }

  pthread_mutex_t mutex_;
  boost::ptr_map<std::string, ProcessInfo<T>> table_;
  std::vector<pthread_t> threads_;   // unjoined waiters, in start order
  std::vector<pthread_t> finished_;  // waiters done with their work, not joined
};

class SimulationSupervisorImpl : public SupervisorImpl<SimulationSupervisorImpl> {};

#endif  // TVSIM_SYS_SUPERVISOR_IMPL_H_
