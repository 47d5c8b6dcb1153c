#ifndef TVSIM_SYS_SUPERVISOR_IMPL_H_
#define TVSIM_SYS_SUPERVISOR_IMPL_H_

// The supervisor's process table, shared by the daemon's thread and the
// waiter threads. Internal to the service layer.

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <ctime>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/ptr_container/ptr_map.hpp>

#include "pb/ipc.pb.h"

// One running process: its id and the time it was entered (seconds since
// the epoch).
template <class T>
class ProcessInfo {
 public:
  ProcessInfo(int pid, long started_at) : pid_(pid), started_at_(started_at) {}
  int pid() const { return pid_; }
  long started_at() const { return started_at_; }

 private:
  int pid_;
  long started_at_;
};

template <class T>
struct SupervisorTraits {
  static void Initialize(pthread_mutex_t* mutex) { pthread_mutex_init(mutex, nullptr); }
  static void Destroy(pthread_mutex_t* mutex) { pthread_mutex_destroy(mutex); }
  static void Lock(pthread_mutex_t* mutex) { pthread_mutex_lock(mutex); }
  static void Unlock(pthread_mutex_t* mutex) { pthread_mutex_unlock(mutex); }
  // True when SIGTERM was sent.
  static bool Kill(int pid) { return ::kill(pid, SIGTERM) == 0; }
  static void Join(pthread_t thread) { pthread_join(thread, nullptr); }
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

// The table of running processes by uuid, the ids of the waiter threads, and
// the pids that were sent a cancel and are not reaped yet. The mutex guards
// the table and the cancel set; the thread-id list belongs to the daemon's
// thread.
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

  void AddTid(pthread_t thread) { threads_.push_back(thread); }

  void GetAllProcessData(ipc::SimulationListResponse* response) {
    Traits::Lock(&mutex_);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      ProcessTraits<T>::AddProcessDatum(it->first, *it->second, response);
    }
    Traits::Unlock(&mutex_);
  }

  void GracePeriod() {
    for (pthread_t thread : threads_) Traits::Join(thread);
    threads_.clear();
  }

  // 1 when the process was sent SIGTERM, 0 when there is no such entry, -1
  // when the signal failed. The entry is gone afterwards in every case.
  int KillProcess(const std::string& uuid) {
    Traits::Lock(&mutex_);
    int result = 0;
    auto it = table_.find(uuid);
    if (it != table_.end()) {
      const int pid = it->second->pid();
      table_.erase(it);
      result = Traits::Kill(pid) ? 1 : -1;
      if (result == 1) cancelled_.insert(pid);
    }
    Traits::Unlock(&mutex_);
    return result;
  }

  // Sends SIGTERM to every process in the table and empties it.
  void KillAllProcesses() {
    Traits::Lock(&mutex_);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      const int pid = it->second->pid();
      if (Traits::Kill(pid)) cancelled_.insert(pid);
    }
    table_.clear();
    Traits::Unlock(&mutex_);
  }

  // Called by a waiter once its process has ended but before it is reaped:
  // removes the process's entry (when a cancel did not already), tells
  // whether a cancel was sent to it, and reaps it, storing the wait status.
  // Returns false when no wait status could be had.
  bool DropByPid(int pid, int* wait_status, bool* cancelled) {
    Traits::Lock(&mutex_);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      if (it->second->pid() == pid) {
        table_.erase(it);
        break;
      }
    }
    *cancelled = cancelled_.erase(pid) > 0;
    pid_t reaped;
    do {
      reaped = waitpid(pid, wait_status, 0);
    } while (reaped < 0 && errno == EINTR);
    Traits::Unlock(&mutex_);
    return reaped == pid;
  }

 private:
  pthread_mutex_t mutex_;
  boost::ptr_map<std::string, ProcessInfo<T>> table_;
  std::set<int> cancelled_;         // signalled by a cancel, not reaped yet
  std::vector<pthread_t> threads_;  // waiters, in start order
};

class SimulationSupervisorImpl : public SupervisorImpl<SimulationSupervisorImpl> {};

#endif  // TVSIM_SYS_SUPERVISOR_IMPL_H_
