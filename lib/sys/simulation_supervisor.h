#ifndef TVSIM_SYS_SIMULATION_SUPERVISOR_H_
#define TVSIM_SYS_SIMULATION_SUPERVISOR_H_

#include <string>

#include <boost/asio/io_service.hpp>
#include <boost/scoped_ptr.hpp>

#include "base/uuid_generator.h"
#include "pb/ipc.pb.h"

class Pool;
class SimulationSupervisorImpl;

// The program that runs one simulation on several processes.
constexpr char kMpiLauncher[] = "/usr/bin/mpiexec";

// Runs simulator processes for the service daemon.
//
// Each start writes the request into a temporary file (prefix "tmp", in
// TMPDIR or "/tmp") and starts the simulator program with the command line
//   <simulator> <request file> <uuid>                       when np < 2
//   /usr/bin/mpiexec -n <np> <simulator> <request file> <uuid>  when np >= 2
// in a process group of its own, with SIGINT ignored, umask 022, standard
// input from "/dev/null", standard error going into a pipe and no other
// descriptor of the daemon. A waiter thread per simulation sends every line
// of that standard error to the requesting client (request host and port) as
// an INFORMATION log, text left without a final newline as a last log, then
// reaps the process, removes the request file and sends one exit
// notification carrying the simulation's uuid: OK for exit status 0,
// USER_CANCEL when the supervisor cancelled it or it was ended by SIGTERM,
// ERROR_OCCURRED otherwise. After the first
// log that cannot be delivered the waiter still drains the pipe but sends no
// more logs of that run; the exit notification is still tried. The waiter's
// thread is joined at a later start (or by GracePeriod).
//
// Threads: SpawnSimulation, GracePeriod, SetLimits, set_pool and the
// destructor must be called from one thread; the other operations may be
// called from any thread. The daemon must leave SIGCHLD at its default
// disposition: the waiters reap their own processes.
class SimulationSupervisor {
 public:
  // `simulator` and `uuid_generator` are the caller's and must outlive the
  // supervisor. `io` (the daemon's event service, or null) is told about
  // every fork. `mpi_launcher` replaces "/usr/bin/mpiexec" (for tests).
  SimulationSupervisor(const char* simulator, base::UuidGenerator& uuid_generator,
                       boost::asio::io_service* io, const char* mpi_launcher = kMpiLauncher);
  // Waits for the waiter threads still running (see GracePeriod); it does not
  // end the simulations: cancel them first to return promptly.
  ~SimulationSupervisor();

  SimulationSupervisor(const SimulationSupervisor&) = delete;
  SimulationSupervisor& operator=(const SimulationSupervisor&) = delete;

  // Bounds on what requests may start: at most `max_np` processes per run
  // and `max_runs` runs at a time (cancelled runs count until they have
  // ended). Both at least 1. The defaults follow the number of processors.
  void SetLimits(int max_np, int max_runs);
  int max_np() const { return max_np_; }
  int max_runs() const { return max_runs_; }

  // With a pool, a request's model address "morix:///<uuid>" is turned into
  // the pooled file's path before the simulator is started. The pool is the
  // caller's and must outlive the supervisor; null switches this off.
  void set_pool(Pool* pool) { pool_ = pool; }

  // Starts a simulation. Returns 1 with status OK and the new uuid in
  // `response`; -1 after Fail with INVALID_REQUEST (a request lacking a
  // required field, np above the maximum, too many runs, an unknown pool
  // address), FILESYSTEM_ERROR (no request file, a pooled file that cannot
  // be read) or PROCESS_ERROR (pipe, fork or thread). A failed start leaves
  // no request file and no process behind. A simulator that cannot be
  // executed still starts: the client gets the "could not exec ..." log and
  // ERROR_OCCURRED.
  int SpawnSimulation(const ipc::SimulationStartRequest& request, ipc::StartResponse* response);

  // Cancels a simulation: SIGTERM to its process group, or SIGKILL when it
  // was cancelled before and still runs. It stays listed until it has
  // ended; the exit notification follows then. Returns 1 with status OK;
  // -1 after Fail with INVALID_REQUEST "no such simulation" (an unknown or
  // reaped uuid) or "simulation has already ended" (it ended on its own and
  // is reported as it ended), or PROCESS_ERROR "could not terminate process".
  int KillSimulation(const std::string& uuid, ipc::SimulationCancelResponse* response);

  // Appends one profile (uuid, pid, start time, percentage) per running
  // simulation, in uuid order, whose progress byte can be read from the
  // shared-memory object named by its uuid; for the others one line on
  // standard error. Does not set the response's status.
  void GetAllSimulations(ipc::SimulationListResponse* response);

  // Cancels every running simulation as KillSimulation does.
  void KillAllSimulations();

  // Waits until every waiter thread started so far has ended, that is until
  // their simulations have ended and been reported.
  void GracePeriod();

 private:
  const char* simulator_;  // the caller's text
  base::UuidGenerator& uuid_generator_;
  boost::asio::io_service* io_;  // may be null
  const char* mpi_launcher_;     // the caller's text
  Pool* pool_ = nullptr;         // the caller's, may be null
  int max_np_;
  int max_runs_;
  boost::scoped_ptr<SimulationSupervisorImpl> impl_;
};

#endif  // TVSIM_SYS_SIMULATION_SUPERVISOR_H_
