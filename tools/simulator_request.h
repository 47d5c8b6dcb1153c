// The simulator program's service form:
//   tvsim_simulator <request file> <uuid>
// as the simulation supervisor starts it, directly or under mpiexec.
#ifndef TVSIM_TOOLS_SIMULATOR_REQUEST_H_
#define TVSIM_TOOLS_SIMULATOR_REQUEST_H_

#include <memory>
#include <string>
#include <vector>

#include "interfaces/sim_interface.h"
#include "pb/ipc.pb.h"
#include "simulator_settings.h"

namespace tvsim {
namespace tools {

// The plug-ins a start request adds to the run (percentage segment,
// heartbeat, progress socket, tracks), all miscellaneous plug-ins; the
// program registers each with the driver and keeps them alive until the
// driver is gone.
using ServicePlugins = std::vector<std::unique_ptr<SimInterface>>;

// "TVML", "SBML" or "unknown", as messages name a model language.
const char* LanguageName(ipc::ModelLanguage language);

// True when the command line is "<program> <request file> <uuid>": two
// arguments, the first of which is no option.
bool IsRequestCommandLine(int argc, char** argv);

// The process's rank under an MPI launcher (MPICH's PMI_RANK, or the
// equivalents of other launchers), 0 when started directly.
int LauncherRank();

// Fills `settings` from a start request: the model file (a path; a pool
// address must have been resolved by the service) and the language it must
// hold, the integration method,
// length, step, seed, granularity and debug level, and the CSV, text and
// TVDF writers; fills `plugins` with the percentage segment named `uuid`
// and, when asked for, the heartbeat, progress-socket and track senders.
// False with the reason in *error for a request the program cannot run.
bool SettingsFromRequest(const ipc::SimulationStartRequest& request, const std::string& uuid,
                         Settings* settings, ServicePlugins* plugins, std::string* error);

// The result files the service's form opened for its writers, each to be
// handed to its writer (which takes it over); -1 where the run writes none.
struct ResultDescriptors {
  int csv = -1;
  int text = -1;
  int tvdf = -1;
};

// The service form's set-up, for main(): reads and parses the request file,
// applies its resource limit and fills settings and plug-ins as above. A
// model path that names something other than a regular file is refused.
// The process that runs the simulation (`runs_simulation`: the launcher's
// rank 0, see LauncherRank) opens each result file once, into `files`:
// never through a symbolic link on its way, a relative path only beneath
// the working directory (the service's results folder), only a regular
// file, only one of one name (no hard link), and only one that no other run
// holds (each stays locked while the program runs); an existing file keeps
// its content until the run's first row (the writers empty it then). That
// process also ends the run on its own when the service that started it is
// gone or the service's wall time has passed (see sys/run_bounds.h),
// removing the request file and the percentage segment as it ends.
// Returns -1 when the run is to go on; otherwise the exit status to end
// with at once: 1 after a failure (one line on standard error), 0 in a
// process that does not run the simulation.
int SetUpFromRequest(const char* request_path, const char* uuid, bool runs_simulation,
                     Settings* settings, ServicePlugins* plugins, ResultDescriptors* files);

// True once the run is being ended because its service is gone or its wall
// time passed.
bool ServiceEnded();

// Removes the request file and the percentage segment named `uuid`, which
// the service removes when it sees the run end.
void RemoveServiceLeftovers(const char* request_path, const char* uuid);

}  // namespace tools
}  // namespace tvsim

#endif  // TVSIM_TOOLS_SIMULATOR_REQUEST_H_
