#include "sys/probe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "base/assert.h"
#include "sys/child_process.h"
#include "sys/fail.h"
#include "sys/temporary_path.h"

extern char** environ;

namespace {

// The probe command as the probe program sees it (and as failures show it):
// "%s -f "%s" -o "%s"" with the program, the model path and the output path.
std::string CommandText(const char* program, const char* model_path, const char* output_path) {
  return std::string(program) + " -f \"" + model_path + "\" -o \"" + output_path + "\"";
}

// What RunProbeCommand gives when the program ran out of time.
constexpr int kTimedOut = -2;

// Runs the probe command through the shell. The shell reads the program text
// as written, but the two paths are handed over as positional parameters and
// expanded inside double quotes, so whatever they contain ($(...), quotes,
// backquotes, blanks) reaches the program as one argument each and is never
// run. The shell is started as the simulators are (see sys/child_process.h):
// in a process group of its own (so that a probe that outlives its time is
// killed with everything it started), with clean signals and umask 022,
// standard input from "/dev/null" and no descriptor of the daemon's above
// standard error. Returns the wait status,
// kTimedOut, or -1 when the shell could not be started or waited for.
int RunProbeCommand(const char* program, const char* model_path, const char* output_path,
                    int timeout_seconds) {
  const std::string script = std::string(program) + " -f \"$1\" -o \"$2\"";
  char* argv[] = {const_cast<char*>("sh"),
                  const_cast<char*>("-c"),
                  const_cast<char*>(script.c_str()),
                  const_cast<char*>("sh"),
                  const_cast<char*>(model_path),
                  const_cast<char*>(output_path),
                  nullptr};
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return -1;
  const int descriptor_bound = DescriptorBound();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls: the daemon may run other threads.
    PrepareChild();
    if (dup2(null_fd, STDIN_FILENO) < 0) _exit(127);
    CloseDescriptorsAboveStandardError(descriptor_bound);
    execve("/bin/sh", argv, environ);
    _exit(127);
  }
  close(null_fd);
  if (pid < 0) return -1;
  // Also here, so that the group exists before a kill can be sent.
  setpgid(pid, pid);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
  for (auto pause = std::chrono::milliseconds(1);;) {
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid) return status;
    if (waited < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  kill(-pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return kTimedOut;
}

// Reads the whole probe output. Returns 1 with the bytes in *data (malloc'ed,
// possibly null when empty) and their count, 0 when the buffer could not
// grow (*size then holds the bytes read so far).
int ReadAll(FILE* file, char** data, std::size_t* size) {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) {
      // Geometric growth keeps large outputs linear to read.
      const std::size_t grown = capacity == 0 ? 4096 : capacity * 2;
      char* bigger = grown > capacity ? static_cast<char*>(realloc(buffer, grown)) : nullptr;
      if (bigger == nullptr) {
        free(buffer);
        *size = used;
        return 0;
      }
      buffer = bigger;
      capacity = grown;
    }
    const std::size_t count = fread(buffer + used, 1, capacity - used, file);
    used += count;
    if (count == 0) break;
  }
  *data = buffer;
  *size = used;
  return 1;
}

template <int R>
bool GetAndSet(unsigned long long value) {
  // Clients send 0 for the fields they do not want to limit.
  if (value == 0) return true;
  rlimit current;
  if (getrlimit(R, &current) != 0) {
    std::cerr << "could not get resource limit: " << R << "; " << strerror(errno) << "\n";
    return false;
  }
  const unsigned long long soft = current.rlim_cur;
  const unsigned long long hard = current.rlim_max;
  // A soft limit that is already at or below the request is never raised.
  if (current.rlim_cur != RLIM_INFINITY && soft <= value) return true;
  rlimit wanted = current;
  wanted.rlim_cur = (current.rlim_max != RLIM_INFINITY && hard <= value)
                        ? current.rlim_max
                        : static_cast<rlim_t>(value);
  if (setrlimit(R, &wanted) != 0) {
    std::cerr << "could not set resource limit: " << R << "; " << strerror(errno) << "\n";
    return false;
  }
  return true;
}

}  // namespace

int Probe(const char* program, const char* model_path, ipc::ModelProbeResponse* response,
          int timeout_seconds) {
  TVSIM_ASSERT(program != nullptr);
  TVSIM_ASSERT(model_path != nullptr);
  TemporaryPath maker;
  char* output_path = maker.Touch();
  if (output_path == nullptr) {
    return Fail(response, ipc::ModelProbeResponse::FILESYSTEM_ERROR,
                "failed to touch temporary file");
  }
  const std::string output(output_path);
  free(output_path);

  const int status = RunProbeCommand(program, model_path, output.c_str(), timeout_seconds);
  if (status == kTimedOut) {
    remove(output.c_str());
    return Fail(
        response, ipc::ModelProbeResponse::PROCESS_ERROR,
        "probe program did not finish within " + std::to_string(timeout_seconds) + " seconds");
  }
  if (status < 0) {
    remove(output.c_str());
    return Fail(response, ipc::ModelProbeResponse::PROCESS_ERROR,
                "failed to call system: " + CommandText(program, model_path, output.c_str()));
  }
  if (status != 0) {
    remove(output.c_str());
    return Fail(response, ipc::ModelProbeResponse::PARSE_ERROR, "could not parse model");
  }

  FILE* file = fopen(output.c_str(), "rbe");
  if (file == nullptr) {
    remove(output.c_str());
    return Fail(response, ipc::ModelProbeResponse::FILESYSTEM_ERROR,
                "could not open file: " + output);
  }
  char* data = nullptr;
  std::size_t size = 0;
  const int read = ReadAll(file, &data, &size);
  fclose(file);
  remove(output.c_str());
  if (read == 0) {
    return Fail(response, ipc::ModelProbeResponse::MEMORY_ERROR,
                "could not re-allocate buf: " + std::to_string(size));
  }
  // The partial parse with its own completeness check replaces the content
  // exactly as a full parse does, without protobuf's own log line.
  const bool parsed = size <= static_cast<std::size_t>(INT_MAX) &&
                      response->ParsePartialFromArray(data, static_cast<int>(size)) &&
                      response->IsInitialized();
  free(data);
  if (!parsed) return Fail(response, ipc::ModelProbeResponse::PARSE_ERROR, "could not parse model");
  return 1;
}

bool SetResourceLimit(const ipc::ResourceLimit& limit) {
  // The int32 CPU seconds are widened with their sign, so a negative value
  // becomes a very large one, as the two 64-bit values do.
  return GetAndSet<RLIMIT_CPU>(
             static_cast<unsigned long long>(static_cast<int64_t>(limit.cpu()))) &&
         GetAndSet<RLIMIT_FSIZE>(static_cast<unsigned long long>(limit.fsize())) &&
         GetAndSet<RLIMIT_AS>(static_cast<unsigned long long>(limit.as()));
}
