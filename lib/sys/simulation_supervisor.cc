#include "sys/simulation_supervisor.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sys/daemon.h"
#include "sys/fail.h"
#include "sys/supervisor_impl.h"
#include "sys/temporary_path.h"

namespace {

// A log line longer than this goes out in pieces of this size.
const std::size_t kLogBufferSize = 1024;

// What a waiter thread needs; made by SpawnSimulation, released by the waiter.
struct SimulationExecution {
  SimulationSupervisorImpl* impl;
  int read_fd;  // the simulator's standard error
  std::string host;
  int port;
  char* request_path;  // malloc'ed
  int pid;
  std::string uuid;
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

// Sends every complete line of buffer[0, length) (kept bytes first, then the
// new ones) as one INFORMATION log without its newline, with whatever bytes
// it holds. A full buffer without a newline goes out as one log of its own.
// Moves the incomplete rest to the buffer's start and returns its length.
std::size_t SendLogs(const SimulationExecution* execution, char* buffer, std::size_t length) {
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (buffer[i] != '\n') continue;
    SendLog(execution->host, execution->port, ipc::SimulationLog::INFORMATION,
            std::string(buffer + line_start, i - line_start));
    line_start = i + 1;
  }
  const std::size_t tail = length - line_start;
  if (tail == kLogBufferSize) {
    SendLog(execution->host, execution->port, ipc::SimulationLog::INFORMATION,
            std::string(buffer, tail));
    return 0;
  }
  memmove(buffer, buffer + line_start, tail);
  return tail;
}

ipc::ExitNotification_Status ExitStatus(bool reaped, int wait_status, bool cancelled) {
  // Under mpiexec a cancel does not show as SIGTERM in the wait status (the
  // launcher ends with an exit code of its own), so a cancel that was sent
  // counts whatever status follows.
  if (cancelled) return ipc::ExitNotification::USER_CANCEL;
  if (!reaped) return ipc::ExitNotification::ERROR_OCCURRED;
  if (WIFEXITED(wait_status)) {
    return WEXITSTATUS(wait_status) == 0 ? ipc::ExitNotification::OK
                                         : ipc::ExitNotification::ERROR_OCCURRED;
  }
  if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGTERM) {
    return ipc::ExitNotification::USER_CANCEL;
  }
  return ipc::ExitNotification::ERROR_OCCURRED;
}

// The waiter thread: forwards the simulator's standard error, then reaps it
// and notifies the client.
void* WaitSimulation(void* record) {
  SimulationExecution* execution = static_cast<SimulationExecution*>(record);
  char buffer[kLogBufferSize + 1];
  std::size_t kept = 0;
  for (;;) {
    const ssize_t count = read(execution->read_fd, buffer + kept, kLogBufferSize - kept);
    if (count > 0) {
      kept = SendLogs(execution, buffer, kept + static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;  // every holder of the write end has closed it
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      break;
    }
  }
  // The last words of a simulator that dies mid-line matter most.
  if (kept > 0) {
    SendLog(execution->host, execution->port, ipc::SimulationLog::INFORMATION,
            std::string(buffer, kept));
  }
  close(execution->read_fd);

  // Wait for the end without reaping: the pid stays the simulation's until
  // DropByPid reaps it under the lock that cancels are signalled under.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(execution->pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  int wait_status = 0;
  bool cancelled = false;
  const bool reaped = execution->impl->DropByPid(execution->pid, &wait_status, &cancelled);
  NotifyExit(execution->host, execution->port, ExitStatus(reaped, wait_status, cancelled),
             execution->uuid);

  remove(execution->request_path);
  free(execution->request_path);
  delete execution;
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
[[noreturn]] void RunChild(const int pipe_fds[2], char* const argv[],
                           const std::string& exec_error) {
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);

  close(pipe_fds[0]);
  if (dup2(pipe_fds[1], STDERR_FILENO) < 0) _exit(1);
  if (pipe_fds[1] != STDERR_FILENO) close(pipe_fds[1]);
  execv(argv[0], argv);

  // Standard error is the pipe now: the client receives this line as a log.
  const int error = errno;
  const char* text = strerrordesc_np(error);
  if (text == nullptr) text = "Unknown error";
  WriteToStandardError(exec_error.data(), exec_error.size());
  WriteToStandardError(text, strlen(text));
  WriteToStandardError("\n", 1);
  _exit(1);
}

}  // namespace

SimulationSupervisor::SimulationSupervisor(const char* simulator,
                                           base::UuidGenerator& uuid_generator,
                                           boost::asio::io_service* io, const char* mpi_launcher)
    : simulator_(simulator),
      uuid_generator_(uuid_generator),
      io_(io),
      mpi_launcher_(mpi_launcher),
      impl_(new SimulationSupervisorImpl) {}

SimulationSupervisor::~SimulationSupervisor() {}

int SimulationSupervisor::SpawnSimulation(const ipc::SimulationStartRequest& request,
                                          ipc::StartResponse* response) {
  if (!request.IsInitialized()) {
    return Fail(response, ipc::StartResponse::INVALID_REQUEST,
                "invalid request: missing " + request.InitializationErrorString());
  }
  char* request_path = CreateRequestFile(request);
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
  argv.push_back(const_cast<char*>(simulator_));
  argv.push_back(request_path);
  argv.push_back(const_cast<char*>(uuid.c_str()));
  argv.push_back(nullptr);
  const std::string exec_error = std::string("could not exec ") + simulator_ + ": ";

  if (io_ != nullptr) io_->notify_fork(boost::asio::io_service::fork_prepare);
  const pid_t pid = fork();
  if (pid == 0) RunChild(pipe_fds, argv.data(), exec_error);
  if (io_ != nullptr) io_->notify_fork(boost::asio::io_service::fork_parent);
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    remove(request_path);
    free(request_path);
    return Fail(response, ipc::StartResponse::PROCESS_ERROR, "failed to fork process");
  }

  impl_->Insert(uuid, pid);
  SimulationExecution* execution = new SimulationExecution{
      impl_.get(), pipe_fds[0], request.host(), request.port(), request_path, pid, uuid};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, WaitSimulation, execution) != 0) {
    // Without a waiter nobody would read the child's output or reap it:
    // end it now and leave nothing behind.
    kill(pid, SIGKILL);
    close(pipe_fds[0]);
    int wait_status = 0;
    bool cancelled = false;
    impl_->DropByPid(pid, &wait_status, &cancelled);
    delete execution;
    remove(request_path);
    free(request_path);
    return Fail(response, ipc::StartResponse::PROCESS_ERROR, "could not create thread");
  }
  impl_->AddTid(thread);
  response->set_status(ipc::StartResponse::OK);
  response->set_uuid(uuid);
  return 1;
}

int SimulationSupervisor::KillSimulation(const std::string& uuid,
                                         ipc::SimulationCancelResponse* response) {
  const int result = impl_->KillProcess(uuid);
  if (result == 0) {
    return Fail(response, ipc::SimulationCancelResponse::INVALID_REQUEST, "no such simulation");
  }
  if (result < 0) {
    return Fail(response, ipc::SimulationCancelResponse::PROCESS_ERROR,
                "could not terminate process");
  }
  response->set_status(ipc::SimulationCancelResponse::OK);
  return 1;
}

void SimulationSupervisor::GetAllSimulations(ipc::SimulationListResponse* response) {
  impl_->GetAllProcessData(response);
}

void SimulationSupervisor::KillAllSimulations() { impl_->KillAllProcesses(); }

void SimulationSupervisor::GracePeriod() { impl_->GracePeriod(); }
