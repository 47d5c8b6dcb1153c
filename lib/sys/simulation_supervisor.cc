#include "sys/simulation_supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include "sys/beneath.h"
#include "sys/child_process.h"
#include "sys/daemon.h"
#include "sys/fail.h"
#include "sys/pool.h"
#include "sys/result_path.h"
#include "sys/run_bounds.h"
#include "sys/supervisor_impl.h"
#include "sys/temporary_path.h"

namespace {

// A log line longer than this goes out in pieces of this size.
const std::size_t kLogBufferSize = 1024;

// The default bound on concurrent runs is twice the processors, but never
// below this.
const int kMinDefaultRuns = 8;

// How often a waiter looks at the clock and at GracePeriod while the
// simulator is silent.
const int kWaiterTickMs = 100;

using Clock = std::chrono::steady_clock;

// What a waiter thread needs; made by SpawnSimulation, released by the waiter.
struct SimulationExecution {
  SimulationSupervisorImpl* impl;
  int read_fd;  // the simulator's standard error
  std::string host;
  int port;
  char* request_path;  // malloc'ed
  int pid;
  std::string uuid;
  std::chrono::seconds wall_time_limit;  // 0: none
  std::chrono::milliseconds grace;
  std::shared_ptr<std::atomic<bool>> done;  // set as the waiter's last step
  // The write end of the run's lifeline, held until the run has ended: the
  // simulator (rank 0 under the launcher) ends its run when it sees end of
  // file there (the service is gone).
  int lifeline_fd;
  // Cleared by the first log that could not be delivered: a client that
  // refuses or never answers must not make every further line wait out the
  // connect deadline while the simulator blocks on its full pipe.
  bool send_logs = true;
};

// Writes the request, serialized without framing, into a new temporary file
// (prefix "tmp"). Returns the malloc'ed path, or null.
char* CreateRequestFile(const ipc::SimulationStartRequest& request) {
  const std::size_t size = request.ByteSizeLong();
  if (size > static_cast<std::size_t>(INT_MAX)) return nullptr;
  std::string bytes(size, '\0');
  if (!request.SerializeToArray(&bytes[0], static_cast<int>(size))) return nullptr;
  TemporaryPath maker;
  return maker.Create(bytes.data(), bytes.size());
}

void Log(SimulationExecution* execution, std::string body) {
  if (!execution->send_logs) return;
  execution->send_logs =
      SendLog(execution->host, execution->port, ipc::SimulationLog::INFORMATION, body);
}

// Sends every complete line of buffer[0, length) (kept bytes first, then the
// new ones) as one INFORMATION log without its newline, with whatever bytes
// it holds. A full buffer without a newline goes out as one log of its own.
// Moves the incomplete rest to the buffer's start and returns its length.
std::size_t SendLogs(SimulationExecution* execution, char* buffer, std::size_t length) {
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (buffer[i] != '\n') continue;
    Log(execution, std::string(buffer + line_start, i - line_start));
    line_start = i + 1;
  }
  const std::size_t tail = length - line_start;
  if (tail == kLogBufferSize) {
    Log(execution, std::string(buffer, tail));
    return 0;
  }
  memmove(buffer, buffer + line_start, tail);
  return tail;
}

ipc::ExitNotification_Status ExitStatus(const RunEnd& end) {
  // Under mpiexec a cancel does not show as SIGTERM in the wait status (the
  // launcher ends with an exit code of its own, 0 included), so a cancel
  // that reached a running run counts whatever status follows.
  if (end.ender == Ender::kClient) return ipc::ExitNotification::USER_CANCEL;
  if (end.ender == Ender::kWallTime || !end.reaped) return ipc::ExitNotification::ERROR_OCCURRED;
  if (WIFEXITED(end.wait_status)) {
    return WEXITSTATUS(end.wait_status) == 0 ? ipc::ExitNotification::OK
                                             : ipc::ExitNotification::ERROR_OCCURRED;
  }
  if (WIFSIGNALED(end.wait_status) && WTERMSIG(end.wait_status) == SIGTERM) {
    return ipc::ExitNotification::USER_CANCEL;
  }
  return ipc::ExitNotification::ERROR_OCCURRED;
}

// The line that names the signal which ended a run, as "SIGXCPU (CPU time
// limit exceeded)".
std::string SignalText(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  const char* description = sigdescr_np(signal);
  std::string text = abbreviation != nullptr ? std::string("SIG") + abbreviation
                                             : "signal " + std::to_string(signal);
  if (description != nullptr) text += std::string(" (") + description + ")";
  return text;
}

// Reads the simulator's standard error until every holder has closed it,
// forwarding its lines. Meanwhile (at most once a tick, however much the run
// writes) ends a run past its wall time, and gives up reading once the main
// process has ended after GracePeriod or the wall time gave up on the run:
// what is left holding the pipe then is no part of the run's result.
void ForwardStandardError(SimulationExecution* execution) {
  char buffer[kLogBufferSize + 1];
  std::size_t kept = 0;
  const std::chrono::milliseconds tick(kWaiterTickMs);
  const Clock::time_point started = Clock::now();
  Clock::time_point next_check = started + tick;
  bool past_wall_time = false;
  bool killed = false;  // SIGKILL went to a run past its wall time
  // Once every holder has closed the pipe, the run may still go on (it can
  // close its standard error and keep running): from then on only the clock
  // and the process's end are watched.
  bool closed = false;
  Clock::time_point kill_at;
  for (;;) {
    pollfd watched{execution->read_fd, POLLIN, 0};
    const int ready = poll(&watched, closed ? 0 : 1, kWaiterTickMs);
    if (ready > 0) {
      const ssize_t count = read(execution->read_fd, buffer + kept, kLogBufferSize - kept);
      if (count > 0) {
        kept = SendLogs(execution, buffer, kept + static_cast<std::size_t>(count));
      } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closed = true;
      }
    } else if (ready < 0 && errno != EINTR) {
      closed = true;
    }
    if (closed && SupervisorTraits<SimulationSupervisorImpl>::HasEnded(execution->pid)) break;
    const Clock::time_point now = Clock::now();
    if (now < next_check) continue;
    next_check = now + tick;
    if (execution->wall_time_limit.count() > 0 && !past_wall_time &&
        now - started >= execution->wall_time_limit) {
      past_wall_time = true;
      kill_at = now + execution->grace;
      // Before the signal, so that it comes before whatever the run says.
      Log(execution, "the run was ended: it passed the wall-time limit of " +
                         std::to_string(execution->wall_time_limit.count()) + " seconds");
      execution->impl->EndForWallTime(execution->pid);
    } else if (past_wall_time && !killed && now >= kill_at) {
      killed = true;
      execution->impl->EndForWallTime(execution->pid);  // SIGKILL now
    }
    if ((killed || execution->impl->Abandoned(execution->pid)) &&
        SupervisorTraits<SimulationSupervisorImpl>::HasEnded(execution->pid)) {
      break;
    }
  }
  // The last words of a simulator that dies mid-line matter most.
  if (kept > 0) Log(execution, std::string(buffer, kept));
  close(execution->read_fd);
}

// Waits for the process to end without reaping it: the pid stays the
// simulation's until DropByPid reaps it under the lock that cancels are
// signalled under.
void WaitForEnd(int pid) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

// The waiter thread: forwards the simulator's standard error, then reaps it
// and notifies the client.
void* WaitSimulation(void* record) {
  SimulationExecution* execution = static_cast<SimulationExecution*>(record);
  ForwardStandardError(execution);

  WaitForEnd(execution->pid);
  const RunEnd end = execution->impl->DropByPid(execution->pid);
  // A limit's signal (SIGXCPU, SIGXFSZ) or a crash would otherwise end the
  // run without a word; signals the supervisor sent have said why already.
  if (end.reaped && end.ender == Ender::kNobody && WIFSIGNALED(end.wait_status)) {
    Log(execution, "the run was ended by " + SignalText(WTERMSIG(end.wait_status)));
  }
  close(execution->lifeline_fd);
  NotifyExit(execution->host, execution->port, ExitStatus(end), execution->uuid);
  // The entry is gone from the table, so no listing can need the run's
  // percentage segment any more.
  boost::interprocess::shared_memory_object::remove(execution->uuid.c_str());

  remove(execution->request_path);
  free(execution->request_path);
  std::shared_ptr<std::atomic<bool>> done = std::move(execution->done);
  delete execution;
  done->store(true);
  return nullptr;
}

// write() of a whole text to standard error; usable between fork and exec.
void WriteToStandardError(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDERR_FILENO, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

// The child's part of a start; never returns. The daemon may run other
// threads, so only async-signal-safe calls are made here; everything else
// was prepared before the fork. The event service is not told that this is
// the child: the child never uses it and replaces itself right away.
[[noreturn]] void RunChild(const int pipe_fds[2], int input_fd, int results_fd,
                           int descriptor_bound, char* const argv[], char* const envp[],
                           const std::string& exec_error) {
  // A group of its own, so that a cancel reaches whatever the simulator
  // starts (the launcher's ranks); clean signals, so that it does end.
  PrepareChild();
  // A Ctrl-C meant for the daemon's terminal is not the run's.
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);

  if (dup2(pipe_fds[1], STDERR_FILENO) < 0) _exit(1);
  if (dup2(input_fd, STDIN_FILENO) < 0) _exit(1);
  // Result paths reach the simulator relative to the results folder, which
  // it opens them beneath: the folder held since construction, whatever its
  // path names by now.
  if (results_fd >= 0 && fchdir(results_fd) != 0) {
    static const char kText[] = "could not enter the results folder\n";
    WriteToStandardError(kText, sizeof kText - 1);
    _exit(1);
  }
  CloseDescriptorsAboveStandardError(descriptor_bound);
  execve(argv[0], argv, envp);

  // Standard error is the pipe now: the client receives this line as a log.
  const int error = errno;
  const char* text = strerrordesc_np(error);
  if (text == nullptr) text = "Unknown error";
  WriteToStandardError(exec_error.data(), exec_error.size());
  WriteToStandardError(text, strlen(text));
  WriteToStandardError("\n", 1);
  _exit(1);
}

int Processors() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

// The folder resolved, "" when it cannot be. The root folder would confine
// nothing, so it counts as none (one line says so).
std::string ResolveFolder(const std::string& folder) {
  boost::system::error_code error;
  const boost::filesystem::path resolved = boost::filesystem::canonical(folder, error);
  if (error) return std::string();
  if (resolved == "/") {
    std::cerr << "simulation supervisor: the results folder is \"/\", which confines nothing: "
                 "every result path is refused\n";
    return std::string();
  }
  return resolved.string();
}

// One line on standard error when the folder `folder`, where the service
// keeps its own files (`what`), lies in the results folder `results`: a
// client could then name those files as its results and overwrite them.
void WarnOfServiceFilesIn(const std::string& results, const std::string& folder, const char* what) {
  if (results.empty()) return;
  boost::system::error_code error;
  const std::string resolved = boost::filesystem::canonical(folder, error).string();
  if (error) return;
  if (resolved == results || resolved.compare(0, results.size() + 1, results + "/") == 0) {
    std::cerr << "simulation supervisor: warning: the results folder " << results << " holds "
              << what << " " << resolved
              << ": a request could name those files as its results and overwrite them\n";
  }
}

// A descriptor of the resolved folder, -1 for none.
int OpenFolder(const std::string& folder) {
  if (folder.empty()) return -1;
  return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string WorkingDirectory() {
  boost::system::error_code error;
  const boost::filesystem::path current = boost::filesystem::current_path(error);
  return error ? std::string() : current.string();
}

// Paths longer than this cannot be opened; refusing them early also keeps
// them out of the simulator's error lines.
bool TooLong(const std::string& path) { return path.size() >= PATH_MAX; }

// Turns the result path `*path` of the request field `field` into a path
// relative to the results folder `folder` (resolved; "" and `folder_fd` -1
// for none), which the simulator opens it beneath. A path the result-path
// check refuses (sys/result_path.h) is refused; repeated slashes count as
// one. A relative path is taken inside the folder, an absolute one must
// begin with the folder's path. "." components are dropped; a ".."
// component (even one that comes back inside), a symbolic link on the way
// (the last component included) and a path that names the folder itself
// are refused, each in its own words. Folders that do not exist yet are
// left to the simulator, which reports them. False with the reason, which
// repeats the path as given, in *error.
bool ConfineResultPath(const std::string& folder, int folder_fd, const char* field,
                       std::string* path, std::string* error) {
  std::string rest;
  const ResultPathFault fault = CheckResultPath(*path, &rest);
  if (fault != ResultPathFault::kNone) {
    *error = ResultPathRefusal(field, *path, fault);
    return false;
  }
  const auto refuse = [&](ResultPathFault fault) {
    *error = ResultPathRefusal(field, *path, fault);
    return false;
  };
  // Without a folder nothing lies inside one.
  if (folder.empty() || folder_fd < 0) return refuse(ResultPathFault::kOutside);
  if (rest[0] == '/') {
    if (rest.compare(0, folder.size(), folder) != 0 ||
        (rest.size() > folder.size() && rest[folder.size()] != '/')) {
      return refuse(ResultPathFault::kOutside);
    }
    rest.erase(0, folder.size());
  }
  std::vector<std::string> parts;
  std::string part;
  std::istringstream components(rest);
  while (std::getline(components, part, '/')) {
    if (part.empty() || part == ".") continue;
    // Even one that comes back into the folder: the simulator opens the
    // path component by component, following none of them back.
    if (part == "..") return refuse(ResultPathFault::kParent);
    parts.push_back(part);
  }
  if (parts.empty()) return refuse(ResultPathFault::kResultsFolder);
  std::string relative;
  for (const std::string& component : parts) {
    if (!relative.empty()) relative += '/';
    relative += component;
  }
  // The simulator opens the file without following any link; refusing them
  // here already answers the client at once.
  const std::string::size_type slash = relative.rfind('/');
  const int parent = slash == std::string::npos
                         ? fcntl(folder_fd, F_DUPFD_CLOEXEC, 0)
                         : OpenWithoutLinks(folder_fd, relative.substr(0, slash),
                                            O_PATH | O_DIRECTORY | O_CLOEXEC, 0, true);
  bool linked = parent < 0 && errno == ELOOP;
  // A file of several names (hard links) would carry the results to a
  // file that may lie anywhere; the simulator refuses it again once open.
  bool named_elsewhere = false;
  if (parent >= 0) {
    struct stat status;
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      linked = S_ISLNK(status.st_mode);
      named_elsewhere = S_ISREG(status.st_mode) && status.st_nlink > 1;
    }
    close(parent);
  }
  if (linked) {
    *error = std::string(field) + " passes through a symbolic link: " + Excerpt(*path);
    return false;
  }
  if (named_elsewhere) {
    *error =
        std::string(field) + " names a file that has other names (hard links): " + Excerpt(*path);
    return false;
  }
  *path = relative;
  return true;
}

// A result file of a request: the field that names it and its path.
struct ResultField {
  const char* field;
  std::string* path;
};

// The result files a request names.
std::vector<ResultField> ResultFields(ipc::SimulationStartRequest* request) {
  std::vector<ResultField> fields;
  if (request->has_multivariate_interface_parameter()) {
    fields.push_back({"multivariate_interface_parameter.url",
                      request->mutable_multivariate_interface_parameter()->mutable_url()});
  }
  if (request->has_output_interface_parameter()) {
    fields.push_back({"output_interface_parameter.path",
                      request->mutable_output_interface_parameter()->mutable_path()});
  }
  if (request->has_tvdf_output()) {
    fields.push_back({"tvdf_output.url", request->mutable_tvdf_output()->mutable_url()});
  }
  return fields;
}

// Confines every result path of the request (see ConfineResultPath) and
// refuses one that the request names twice or a live run writes (`taken`).
// The confined paths go into *files.
template <class Taken>
bool ConfineResultPaths(const std::string& folder, int folder_fd, Taken taken,
                        ipc::SimulationStartRequest* request, std::vector<std::string>* files,
                        std::string* error) {
  const std::vector<ResultField> fields = ResultFields(request);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Refusals repeat the path as the client gave it.
    const std::string given = *fields[i].path;
    if (!ConfineResultPath(folder, folder_fd, fields[i].field, fields[i].path, error)) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (*fields[j].path == *fields[i].path) {
        *error = std::string(fields[i].field) + " names the same file as " + fields[j].field +
                 ": " + Excerpt(given);
        return false;
      }
    }
    if (taken(*fields[i].path)) {
      *error = std::string(fields[i].field) +
               " names a file that a running simulation writes: " + Excerpt(given);
      return false;
    }
    files->push_back(*fields[i].path);
  }
  return true;
}

// Refuses a model path that names something other than a regular file (a
// FIFO or a device would block the simulator until it is cancelled), and
// one with a NUL byte, whose part before it names another file. A path that
// names nothing is left to the simulator, which reports it.
bool CheckModelPath(const std::string& url, std::string* error) {
  const char kFileScheme[] = "file://";
  const std::string path = url.compare(0, sizeof kFileScheme - 1, kFileScheme) == 0
                               ? url.substr(sizeof kFileScheme - 1)
                               : url;
  if (path.find('\0') != std::string::npos) {
    *error = "url holds a NUL byte: " + Excerpt(url);
    return false;
  }
  if (TooLong(path)) {
    *error = "url is longer than " + std::to_string(PATH_MAX - 1) + " bytes";
    return false;
  }
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    *error = "url names no regular file: " + Excerpt(url);
    return false;
  }
  return true;
}

// A relative model path is the daemon's, while the simulator runs in the
// results folder: it gets the path from the daemon's working directory.
void MakeModelPathAbsolute(ipc::SimulationStartRequest* request) {
  const char kFileScheme[] = "file://";
  std::string url = request->url();
  const std::size_t scheme =
      url.compare(0, sizeof kFileScheme - 1, kFileScheme) == 0 ? sizeof kFileScheme - 1 : 0;
  if (url.size() == scheme || url[scheme] == '/') return;
  // Another scheme's address is no path (the simulator refuses it).
  if (scheme == 0 && url.find("://") != std::string::npos) return;
  const std::string directory = WorkingDirectory();
  if (directory.empty()) return;
  url.insert(scheme, directory + "/");
  request->set_url(url);
}

// The variables in which MPI launchers tell a process its rank. A daemon
// started inside a rank of some job has them; a simulator that inherited
// them would take that rank as its own (and one of rank 1 writes nothing).
// A run started directly has no rank, and under the launcher the launcher
// sets them for each of its processes.
constexpr const char* kLauncherRankVariables[] = {"PMI_RANK", "PMIX_RANK", "OMPI_COMM_WORLD_RANK"};

// The simulator's environment: the daemon's without any launcher rank, with
// what bounds the run (see sys/run_bounds.h) in place of any such entries
// the daemon had.
std::vector<std::string> ChildEnvironment(std::chrono::seconds wall_time,
                                          std::chrono::milliseconds grace) {
  std::vector<std::string> dropped;
  for (const char* name : kLauncherRankVariables) dropped.push_back(std::string(name) + "=");
  const std::string lifeline_entry = std::string(kLifelineVariable) + "=";
  const std::string wall_time_entry = std::string(kWallTimeVariable) + "=";
  dropped.push_back(lifeline_entry);
  dropped.push_back(wall_time_entry);
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const bool drop = std::any_of(dropped.begin(), dropped.end(), [&text](const std::string& name) {
      return text.compare(0, name.size(), name) == 0;
    });
    if (!drop) entries.push_back(text);
  }
  entries.push_back(lifeline_entry + std::to_string(STDIN_FILENO));
  if (wall_time.count() > 0) {
    // Past the service's own SIGKILL, so that it only acts once the
    // service is gone.
    const long long grace_seconds = (grace.count() + 999) / 1000;
    entries.push_back(wall_time_entry + std::to_string(wall_time.count() + grace_seconds + 1));
  }
  return entries;
}

}  // namespace

SimulationSupervisor::SimulationSupervisor(const char* simulator, const std::string& results_folder,
                                           base::UuidGenerator& uuid_generator,
                                           boost::asio::io_service* io, const char* mpi_launcher)
    : simulator_(simulator),
      results_folder_(ResolveFolder(results_folder)),
      results_fd_(OpenFolder(results_folder_)),
      uuid_generator_(uuid_generator),
      io_(io),
      mpi_launcher_(mpi_launcher),
      max_np_(1),
      max_runs_(std::max(kMinDefaultRuns, 2 * Processors())),
      impl_(new SimulationSupervisorImpl) {
  WarnOfServiceFilesIn(results_folder_, TemporaryFolder(""),
                       "the folder of the runs' request files");
}

SimulationSupervisor::SimulationSupervisor(const char* simulator,
                                           base::UuidGenerator& uuid_generator,
                                           boost::asio::io_service* io, const char* mpi_launcher)
    : SimulationSupervisor(simulator, WorkingDirectory(), uuid_generator, io, mpi_launcher) {}

// Every waiter uses the table, so none may outlive it.
SimulationSupervisor::~SimulationSupervisor() {
  GracePeriod();
  if (results_fd_ >= 0) close(results_fd_);
}

void SimulationSupervisor::SetLimits(int max_np, int max_runs) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_np_ = std::max(1, max_np);
  max_runs_ = std::max(1, max_runs);
}

int SimulationSupervisor::max_np() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_np_;
}

int SimulationSupervisor::max_runs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_runs_;
}

void SimulationSupervisor::set_wall_time_limit(std::chrono::seconds limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_time_limit_ = std::max(std::chrono::seconds(0), limit);
}

void SimulationSupervisor::set_grace_period(std::chrono::milliseconds grace) {
  std::lock_guard<std::mutex> lock(mutex_);
  grace_ = std::max(std::chrono::milliseconds(0), grace);
}

void SimulationSupervisor::set_pool(Pool* pool) {
  if (pool != nullptr) WarnOfServiceFilesIn(results_folder_, pool->folder(), "the pool's folder");
  std::lock_guard<std::mutex> lock(mutex_);
  pool_ = pool;
}

int SimulationSupervisor::SpawnSimulation(const ipc::SimulationStartRequest& request,
                                          ipc::StartResponse* response) {
  if (!request.IsInitialized()) {
    return Fail(response, ipc::StartResponse::INVALID_REQUEST,
                "invalid request: missing " + request.InitializationErrorString());
  }
  // One start at a time: the limits are checked and the run entered as
  // one step, and the uuid generator is not synchronised.
  std::lock_guard<std::mutex> lock(mutex_);
  // Waiters of runs that ended since the last start give their stacks back.
  impl_->JoinFinished();
  if (request.np() > max_np_) {
    return Fail(response, ipc::StartResponse::INVALID_REQUEST,
                "np " + std::to_string(request.np()) + " exceeds the maximum of " +
                    std::to_string(max_np_));
  }
  if (impl_->Count() >= static_cast<std::size_t>(max_runs_)) {
    return Fail(response, ipc::StartResponse::INVALID_REQUEST,
                "too many simulations running (at most " + std::to_string(max_runs_) + ")");
  }
  ipc::SimulationStartRequest written = request;
  if (pool_ != nullptr && IsPoolUrl(request.url())) {
    std::string model_path;
    const int found = pool_->GetModelPath(request.url().c_str(), &model_path);
    if (found < 0) {
      return Fail(response, ipc::StartResponse::INVALID_REQUEST,
                  "no such model: " + Excerpt(request.url()));
    }
    if (found == 0) {
      return Fail(response, ipc::StartResponse::FILESYSTEM_ERROR,
                  "could not read model: " + Excerpt(request.url()));
    }
    written.set_url(model_path);
  }
  std::string refusal;
  std::vector<std::string> result_files;
  const auto taken = [this](const std::string& path) { return impl_->WritesResultFile(path); };
  if (!CheckModelPath(written.url(), &refusal) ||
      !ConfineResultPaths(results_folder_, results_fd_, taken, &written, &result_files, &refusal)) {
    return Fail(response, ipc::StartResponse::INVALID_REQUEST, refusal);
  }
  MakeModelPathAbsolute(&written);
  char* request_path = CreateRequestFile(written);
  if (request_path == nullptr) {
    return Fail(response, ipc::StartResponse::FILESYSTEM_ERROR, "could not create temporary file");
  }
  const int np = request.np();
  const std::string uuid = uuid_generator_();

  // Close-on-exec keeps this pipe out of every other program the daemon
  // starts; dup2 onto standard error clears the flag in this child.
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const std::string error = strerror(errno);
    remove(request_path);
    free(request_path);
    return Fail(response, ipc::StartResponse::PROCESS_ERROR, "could not create pipe; " + error);
  }

  const std::string np_text = std::to_string(np);
  std::vector<char*> argv;
  if (np >= 2) {
    argv.push_back(const_cast<char*>(mpi_launcher_));
    argv.push_back(const_cast<char*>("-n"));
    argv.push_back(const_cast<char*>(np_text.c_str()));
  }
  // The simulator starts in the results folder: a request file in a
  // relative TMPDIR is named from here.
  std::string request_argument = request_path;
  if (request_argument[0] != '/') request_argument = WorkingDirectory() + "/" + request_argument;
  argv.push_back(const_cast<char*>(simulator_));
  argv.push_back(&request_argument[0]);
  argv.push_back(const_cast<char*>(uuid.c_str()));
  argv.push_back(nullptr);
  const std::string exec_error = std::string("could not exec ") + simulator_ + ": ";

  // The simulator reads nothing from the daemon's input (and a launcher in
  // a group of its own must not touch a terminal): its standard input is
  // its lifeline instead, a pipe whose write end stays with its waiter, so
  // that the run sees end of file once the service is gone, however it
  // went. MPICH's launcher hands its own standard input on to rank 0, which
  // alone watches it, and closes it there at end of file. A run without its
  // lifeline could outlive the service, so it does not start.
  int lifeline_fds[2];
  if (pipe2(lifeline_fds, O_CLOEXEC) != 0) {
    const std::string error = strerror(errno);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    remove(request_path);
    free(request_path);
    return Fail(response, ipc::StartResponse::PROCESS_ERROR,
                "could not create the run's lifeline pipe; " + error);
  }
  const int input_fd = lifeline_fds[0];
  std::vector<std::string> environment = ChildEnvironment(wall_time_limit_, grace_);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  const int descriptor_bound = DescriptorBound();

  if (io_ != nullptr) io_->notify_fork(boost::asio::io_service::fork_prepare);
  const pid_t pid = fork();
  if (pid == 0) {
    RunChild(pipe_fds, input_fd, results_fd_, descriptor_bound, argv.data(), envp.data(),
             exec_error);
  }
  if (io_ != nullptr) io_->notify_fork(boost::asio::io_service::fork_parent);
  close(pipe_fds[1]);
  close(input_fd);
  // Also here, so that the group exists before any cancel can be sent.
  if (pid > 0) setpgid(pid, pid);
  if (pid < 0) {
    close(pipe_fds[0]);
    close(lifeline_fds[1]);
    remove(request_path);
    free(request_path);
    return Fail(response, ipc::StartResponse::PROCESS_ERROR, "failed to fork process");
  }

  impl_->Insert(uuid, pid, std::move(result_files));
  auto done = std::make_shared<std::atomic<bool>>(false);
  SimulationExecution* execution = new SimulationExecution{
      impl_.get(), pipe_fds[0],      request.host(), request.port(), request_path,   pid,
      uuid,        wall_time_limit_, grace_,         done,           lifeline_fds[1]};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, WaitSimulation, execution) != 0) {
    // Without a waiter nobody would read the child's output or reap it:
    // end it now and leave nothing behind.
    SupervisorTraits<SimulationSupervisorImpl>::Kill(pid, SIGKILL);
    close(pipe_fds[0]);
    close(lifeline_fds[1]);
    WaitForEnd(pid);
    impl_->DropByPid(pid);
    delete execution;
    remove(request_path);
    free(request_path);
    return Fail(response, ipc::StartResponse::PROCESS_ERROR, "could not create thread");
  }
  impl_->AddTid(thread, std::move(done));
  response->set_status(ipc::StartResponse::OK);
  response->set_uuid(uuid);
  return 1;
}

int SimulationSupervisor::KillSimulation(const std::string& uuid,
                                         ipc::SimulationCancelResponse* response) {
  switch (impl_->KillProcess(uuid)) {
    case CancelResult::kNoSuchProcess:
      return Fail(response, ipc::SimulationCancelResponse::INVALID_REQUEST, "no such simulation");
    case CancelResult::kAlreadyEnded:
      return Fail(response, ipc::SimulationCancelResponse::INVALID_REQUEST,
                  "simulation has already ended");
    case CancelResult::kFailed:
      return Fail(response, ipc::SimulationCancelResponse::PROCESS_ERROR,
                  "could not terminate process");
    case CancelResult::kSignalled:
      break;
  }
  response->set_status(ipc::SimulationCancelResponse::OK);
  return 1;
}

void SimulationSupervisor::GetAllSimulations(ipc::SimulationListResponse* response) {
  impl_->GetAllProcessData(response);
}

void SimulationSupervisor::KillAllSimulations() { impl_->KillAllProcesses(); }

void SimulationSupervisor::GracePeriod() {
  std::chrono::milliseconds grace;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    grace = grace_;
  }
  impl_->GracePeriod(grace);
}
