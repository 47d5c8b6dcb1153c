#include "simulator_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include <boost/interprocess/shared_memory_object.hpp>

#include "base/time_span.h"
#include "interfaces/heartbeat_interface.h"
#include "interfaces/percentage_interface.h"
#include "interfaces/progress_socket_interface.h"
#include "interfaces/track_interface.h"
#include "sys/beneath.h"
#include "sys/fail.h"
#include "sys/pool.h"
#include "sys/probe.h"
#include "sys/result_path.h"
#include "sys/run_bounds.h"

namespace tvsim {
namespace tools {

namespace {

const char kFileScheme[] = "file://";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// The senders that stream progress: the same object selection for values
// and their names.
template <class Filter>
void Select(const ipc::SimulationStartRequest& request, Filter* filter) {
  if (request.key_size() == 0) return;
  filter->enabled = true;
  filter->names.insert(request.key().begin(), request.key().end());
}

// Opens the result file `given` for its writer, exactly once, without
// following a symbolic link anywhere on its way and, for a relative path,
// only beneath the working directory (the service starts the program in its
// results folder and names every result file relative to it). Creates the
// file when missing, without blocking on a FIFO; refuses anything but a
// regular file (devices, FIFOs, sockets, the kernel's /proc and /sys
// entries), a file that has other names (a hard link to a file elsewhere)
// and a file that another run holds; then holds an exclusive lock on it for
// as long as the program runs. The content is kept until
// the run's first row. A path that the result-path check refuses
// (sys/result_path.h) is not opened; repeated slashes count as one.
// Returns the descriptor, or -1 with the reason, which repeats the path as
// given, in *error.
int OpenResultFile(const char* what, const std::string& given, std::string* error) {
  std::string path;
  const ResultPathFault fault = CheckResultPath(given, &path);
  if (fault != ResultPathFault::kNone) {
    *error = ResultPathRefusal(std::string("the ") + what + "'s path", given, fault);
    return -1;
  }
  const bool beneath = path[0] != '/';
  const int folder = open(beneath ? "." : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    *error =
        std::string("could not open the ") + what + " " + Excerpt(given) + ": " + strerror(errno);
    return -1;
  }
  const int fd = OpenResultFileWithoutLinks(folder, path, beneath);
  const int reason = errno;
  struct stat status;
  const bool final_link = fd < 0 && reason == ELOOP &&
                          fstatat(folder, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(status.st_mode);
  close(folder);
  // ENXIO: no regular file (a FIFO nobody reads, a device that is not
  // there, a folder, a socket, a kernel entry).
  if (fd < 0 && reason == ENXIO) {
    *error = std::string("the ") + what + " " + Excerpt(given) + " is not a regular file";
    return -1;
  }
  if (fd < 0 && reason == EMLINK) {
    *error = std::string("the ") + what + " " + Excerpt(given) + " has other names (hard links)";
    return -1;
  }
  if (fd < 0) {
    const char* text = reason == EXDEV   ? "its path holds a \"..\" component"
                       : final_link      ? "it is a symbolic link"
                       : reason == ELOOP ? "its path passes through a symbolic link"
                                         : strerror(reason);
    *error = std::string("could not open the ") + what + " " + Excerpt(given) + ": " + text;
    return -1;
  }
  // A second writer would interleave its rows with these.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    *error = std::string("the ") + what + " " + Excerpt(given) +
             " is written by another run at the same time";
    return -1;
  }
  return fd;
}

// The request form's checks of the files a run touches: the model must be a
// regular file (a FIFO or a device would block the run), and the result
// files are opened as above.
bool OpenRequestFiles(const Settings& settings, bool results, ResultDescriptors* files,
                      std::string* error) {
  struct stat status;
  if (stat(settings.model_file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    *error = "the model file " + Excerpt(settings.model_file) + " is not a regular file";
    return false;
  }
  if (!results) return true;
  const struct {
    bool wanted;
    const char* what;
    const std::string& path;
    int* fd;
  } results_files[] = {
      {settings.csv, "CSV file", settings.csv_parameter.url(), &files->csv},
      {settings.text, "text file", settings.text_parameter.path(), &files->text},
      {settings.tvdf, "TVDF file", settings.tvdf_parameter.url(), &files->tvdf},
  };
  for (const auto& file : results_files) {
    if (!file.wanted) continue;
    *file.fd = OpenResultFile(file.what, file.path, error);
    if (*file.fd < 0) return false;
  }
  return true;
}

// Set once the run is being ended because its service is gone or its wall
// time passed.
std::atomic<bool> service_ended{false};

// Ends the run when the service that started it is gone (end of file on
// the lifeline) or its wall time has passed: says why, removes what the
// service would have removed, and stops the run as SIGTERM does (whole rows,
// then the process ends by that signal). A run that does not stop within
// kServiceGraceSeconds ends at once.
constexpr int kServiceGraceSeconds = 10;
void WatchService(int lifeline, long wall_time_seconds, std::string request_path,
                  std::string uuid) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(wall_time_seconds);
  const char* why = nullptr;
  while (why == nullptr) {
    int timeout_ms = -1;
    if (wall_time_seconds > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        why = "the run passed the service's wall-time limit";
        break;
      }
      timeout_ms = static_cast<int>(std::min<long long>(left, 1000));
    }
    if (lifeline < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      continue;
    }
    pollfd watched{lifeline, POLLIN, 0};
    if (poll(&watched, 1, timeout_ms) <= 0) continue;
    char byte;
    const ssize_t count = read(lifeline, &byte, 1);
    if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) {
      why = "the service that started the run has ended";
    }
  }
  service_ended.store(true);
  // Standard error may lead into the pipe of a service that is gone: a
  // write there must not end the process before it has cleared up.
  signal(SIGPIPE, SIG_IGN);
  RemoveServiceLeftovers(request_path.c_str(), uuid.c_str());
  std::cerr << "tvsim_simulator: " << why << "; ending the run" << std::endl;
  kill(getpid(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::seconds(kServiceGraceSeconds));
  _exit(1);
}

// Starts WatchService when the environment names a lifeline or a wall time.
void StartServiceWatch(const char* request_path, const char* uuid) {
  const char* lifeline_text = getenv(kLifelineVariable);
  const char* wall_time_text = getenv(kWallTimeVariable);
  const int lifeline =
      lifeline_text != nullptr && *lifeline_text != '\0' ? atoi(lifeline_text) : -1;
  const long wall_time = wall_time_text != nullptr ? atol(wall_time_text) : 0;
  if (lifeline < 0 && wall_time <= 0) return;
  std::thread(WatchService, lifeline, wall_time, std::string(request_path), std::string(uuid))
      .detach();
}

}  // namespace

const char* LanguageName(ipc::ModelLanguage language) {
  switch (language) {
    case ipc::TVML:
      return "TVML";
    case ipc::SBML:
      return "SBML";
    case ipc::UNKNOWN:
      break;
  }
  return "unknown";
}

bool IsRequestCommandLine(int argc, char** argv) { return argc == 3 && argv[1][0] != '-'; }

int LauncherRank() {
  for (const char* name : {"PMI_RANK", "PMIX_RANK", "OMPI_COMM_WORLD_RANK"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return atoi(value);
  }
  return 0;
}

bool SettingsFromRequest(const ipc::SimulationStartRequest& request, const std::string& uuid,
                         Settings* settings, ServicePlugins* plugins, std::string* error) {
  std::string model = request.url();
  if (IsPoolUrl(model)) {
    *error = "the model address " + Excerpt(model) +
             " names no file (the service resolves pool addresses)";
    return false;
  }
  if (StartsWith(model, kFileScheme)) model.erase(0, strlen(kFileScheme));
  if (model.empty()) {
    *error = "the request names no model";
    return false;
  }
  // The part before it would name another file.
  if (model.find('\0') != std::string::npos) {
    *error = "the model path " + Excerpt(model) + " holds a NUL byte";
    return false;
  }
  // No file has such a name; the run's messages would repeat it whole.
  if (model.size() >= PATH_MAX) {
    *error = "the model path " + Excerpt(model) + " is too long";
    return false;
  }
  settings->model_file = model;
  if (request.language() != ipc::TVML && request.language() != ipc::SBML) {
    *error = std::string("the request's model language is ") + LanguageName(request.language());
    return false;
  }
  // The run checks it when it reads the file's settings.
  settings->required_language = request.language();

  settings->method = request.integration_method();
  settings->method_given = true;
  base::TimeDuration length;
  if (!base::TimeDuration::FromString(request.length(), &length) || !length.IsValid()) {
    *error = "bad length in the request: " + Excerpt(request.length());
    return false;
  }
  settings->length = length;
  settings->length_given = true;
  if (!base::TimeStep::FromString(request.step(), &settings->step)) {
    *error = "bad step in the request: " + Excerpt(request.step());
    return false;
  }
  settings->step_given = true;
  if (request.has_seed()) {
    settings->seed = request.seed();
    settings->seed_given = true;
  }
  if (request.granularity() < 1) {
    *error = "bad granularity in the request: " + std::to_string(request.granularity());
    return false;
  }
  settings->granularity = request.granularity();
  settings->debug = request.debug();

  if (request.has_multivariate_interface_parameter()) {
    settings->csv = true;
    settings->csv_parameter = request.multivariate_interface_parameter();
  }
  if (request.has_output_interface_parameter()) {
    settings->text = true;
    settings->text_parameter = request.output_interface_parameter();
    if (request.has_print_interface_parameter()) {
      settings->format_parameter = request.print_interface_parameter();
      settings->format_given = true;
    }
  }
  if (request.has_tvdf_output()) {
    settings->tvdf = true;
    settings->tvdf_parameter = request.tvdf_output();
  }

  plugins->push_back(std::make_unique<PercentageInterface>(uuid.c_str()));
  if (request.has_heartbeat_interface_parameter()) {
    const ipc::HeartbeatInterfaceParameter& p = request.heartbeat_interface_parameter();
    plugins->push_back(std::make_unique<HeartbeatInterface>(p.host(), std::to_string(p.port())));
  }
  // Tracks name the progress values, so they go where the values go; without
  // a progress socket, to the requesting client.
  std::string host = request.host();
  int port = request.port();
  if (request.has_progress_socket_interface_parameter()) {
    const ipc::ProgressSocketInterfaceParameter& p = request.progress_socket_interface_parameter();
    host = p.host();
    port = p.port();
    auto progress = std::make_unique<ProgressSocketInterface>(host, std::to_string(port));
    Select(request, progress.get());
    plugins->push_back(std::move(progress));
  }
  if (request.tracks_enabled()) {
    auto track = std::make_unique<TrackInterface>(host, std::to_string(port));
    Select(request, track.get());
    plugins->push_back(std::move(track));
  }
  return true;
}

int SetUpFromRequest(const char* request_path, const char* uuid, bool runs_simulation,
                     Settings* settings, ServicePlugins* plugins, ResultDescriptors* files) {
  // Every process reads the request, so that a bad one fails the whole run
  // the same way; only rank 0 goes on to run it.
  std::ifstream in(request_path, std::ios::binary);
  if (!in) {
    std::cerr << "tvsim_simulator: could not read request file " << request_path << ": "
              << strerror(errno) << "\n";
    return 1;
  }
  // A failed read (a directory, say) throws out of the file buffer whatever
  // the stream's exception mask; streaming the buffer turns it into a state.
  std::ostringstream text;
  errno = 0;
  const bool empty = in.peek() == std::ifstream::traits_type::eof();
  if (in.bad() || (!empty && !(text << in.rdbuf()))) {
    std::cerr << "tvsim_simulator: could not read request file " << request_path << ": "
              << strerror(errno != 0 ? errno : EIO) << "\n";
    return 1;
  }
  const std::string bytes = text.str();
  ipc::SimulationStartRequest request;
  if (in.bad() || !request.ParsePartialFromString(bytes) || !request.IsInitialized()) {
    std::cerr << "tvsim_simulator: could not parse request file " << request_path
              << ": not a complete simulation start request\n";
    return 1;
  }
  if (request.has_resource_limit() && !SetResourceLimit(request.resource_limit())) {
    std::cerr << "tvsim_simulator: could not apply the request's resource limit\n";
    return 1;
  }
  std::string error;
  if (!SettingsFromRequest(request, uuid, settings, plugins, &error)) {
    std::cerr << "tvsim_simulator: " << error << "\n";
    return 1;
  }
  if (runs_simulation) StartServiceWatch(request_path, uuid);
  if (!OpenRequestFiles(*settings, runs_simulation, files, &error)) {
    std::cerr << "tvsim_simulator: " << error << "\n";
    return 1;
  }
  if (!runs_simulation) {
    plugins->clear();
    return 0;
  }
  return -1;
}

bool ServiceEnded() { return service_ended.load(); }

void RemoveServiceLeftovers(const char* request_path, const char* uuid) {
  unlink(request_path);
  boost::interprocess::shared_memory_object::remove(uuid);
}

}  // namespace tools
}  // namespace tvsim
