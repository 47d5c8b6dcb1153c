#include "simulator_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "base/time_span.h"
#include "interfaces/heartbeat_interface.h"
#include "interfaces/percentage_interface.h"
#include "interfaces/progress_socket_interface.h"
#include "interfaces/track_interface.h"
#include "sys/fail.h"
#include "sys/pool.h"
#include "sys/probe.h"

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

// Filesystems whose "regular files" are the kernel's own controls.
bool IsKernelFilesystem(int fd) {
  struct statfs filesystem;
  if (fstatfs(fd, &filesystem) != 0) return true;
  constexpr long kProcMagic = 0x9fa0;
  constexpr long kSysfsMagic = 0x62656572;
  return filesystem.f_type == kProcMagic || filesystem.f_type == kSysfsMagic;
}

// Makes sure that the writers will find `path` as a regular file: creates it
// when missing, without following a symbolic link in its last component and
// without blocking on a FIFO, and refuses anything but a regular file
// (devices, FIFOs, sockets, the kernel's /proc and /sys entries). An existing
// file keeps its content until its writer truncates it. False with the
// reason in *error.
bool PrepareResultFile(const char* what, const std::string& path, std::string* error) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  // ENXIO: a FIFO nobody reads, or a device that is not there.
  if (fd < 0 && errno == ENXIO) {
    *error = std::string("the ") + what + " " + Excerpt(path) + " is not a regular file";
    return false;
  }
  if (fd < 0) {
    const int reason = errno;
    *error = std::string("could not open the ") + what + " " + Excerpt(path) + ": " +
             (reason == ELOOP ? "it is a symbolic link" : strerror(reason));
    return false;
  }
  struct stat status;
  const bool regular =
      fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && !IsKernelFilesystem(fd);
  close(fd);
  if (!regular) {
    *error = std::string("the ") + what + " " + Excerpt(path) + " is not a regular file";
    return false;
  }
  return true;
}

// The request form's checks of the files a run touches: the model must be a
// regular file (a FIFO or a device would block the run), and the result
// files are prepared as above.
bool CheckRequestFiles(const Settings& settings, bool results, std::string* error) {
  struct stat status;
  if (stat(settings.model_file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    *error = "the model file " + Excerpt(settings.model_file) + " is not a regular file";
    return false;
  }
  if (!results) return true;
  return (!settings.csv || PrepareResultFile("CSV file", settings.csv_parameter.url(), error)) &&
         (!settings.text ||
          PrepareResultFile("text file", settings.text_parameter.path(), error)) &&
         (!settings.tvdf || PrepareResultFile("TVDF file", settings.tvdf_parameter.url(), error));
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

int SetUpFromRequest(const char* request_path, const char* uuid, Settings* settings,
                     ServicePlugins* plugins) {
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
  // Only rank 0 writes results.
  const bool writes_results = LauncherRank() == 0;
  if (!CheckRequestFiles(*settings, writes_results, &error)) {
    std::cerr << "tvsim_simulator: " << error << "\n";
    return 1;
  }
  if (!writes_results) {
    plugins->clear();
    return 0;
  }
  return -1;
}

}  // namespace tools
}  // namespace tvsim
