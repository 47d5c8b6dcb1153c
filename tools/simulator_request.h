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

// The service form's set-up, for main(): reads and parses the request file,
// applies its resource limit and fills settings and plug-ins as above. A
// model path that names something other than a regular file is refused;
// rank 0 creates its result files (never through a symbolic link in the
// last component) and refuses any that is not a regular file, before the
// writers open them.
// Returns -1 when the run is to go on; otherwise the exit status to end
// with at once: 1 after a failure (one line on standard error), 0 in every
// process but the launcher's rank 0, which alone runs the simulation and
// writes its files (no partitioner is linked that could share the work).
int SetUpFromRequest(const char* request_path, const char* uuid, Settings* settings,
                     ServicePlugins* plugins);

}  // namespace tools
}  // namespace tvsim

#endif  // TVSIM_TOOLS_SIMULATOR_REQUEST_H_
