#ifndef TVSIM_SYS_SIMULATION_SUPERVISOR_H_
#define TVSIM_SYS_SIMULATION_SUPERVISOR_H_

#include <chrono>
#include <mutex>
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
// in a process group of its own, with an empty signal mask and every signal
// at its default disposition but SIGINT, which is ignored, whatever the
// thread that starts it blocks and the daemon ignores, umask 022, its
// lifeline (see below) as standard input, standard error going into a pipe, no other
// descriptor of the daemon, and the daemon's environment without the variables
// that name an MPI launcher's rank (PMI_RANK, PMIX_RANK, OMPI_COMM_WORLD_RANK:
// a daemon started inside a rank of a job must not pass its rank on; the
// launcher sets them for its own processes). A waiter thread per simulation
// sends every line of that standard error to the requesting client (request
// host and port) as an INFORMATION log, text left without a final newline as a
// last log, then reaps the process, removes the request file and sends one exit
// notification carrying the simulation's uuid: OK for exit status 0,
// USER_CANCEL when a cancel reached it while it ran or it was ended by SIGTERM,
// ERROR_OCCURRED otherwise. A run ended by a signal that nobody sent through
// the supervisor (a resource limit's SIGXCPU or SIGXFSZ, a crash) first gets
// one log naming the signal. Then the run's percentage segment is removed.
// After the first log that cannot be delivered the waiter still drains the pipe
// but sends no more logs of that run; the exit notification is still tried. The
// waiter's thread is joined at a later start (or by GracePeriod).
//
// Result files: the supervisor has a results folder, opened once at
// construction. The CSV, text and TVDF paths of a request are taken inside it
// when relative; an absolute one must begin with the folder's path, repeated
// slashes counting as one. A path that names a folder or holds a NUL byte
// (see sys/result_path.h), a path with a ".." component, with a symbolic
// link on its way (its last component included), naming the folder itself,
// or naming a file that another field of the request or a live run writes,
// or naming a file that has other names (hard links), is refused. The
// simulator receives each path relative to the folder and is started in the
// folder held since construction; it opens each result file once, beneath it
// and through no symbolic link, only when it is a regular file of one name
// that no other run holds, and holds a lock on it while it runs. A results
// folder of "/" would confine nothing and counts as none (every result path
// is refused). A relative model path is handed on from the daemon's working
// directory.
//
// Every run has the read end of a pipe, its lifeline, as its standard
// input, whose write end its waiter holds until the run ends: when the
// service ends, however it ends, the run sees end of file and ends itself.
// Under the launcher, MPICH's mpiexec hands its standard input on to rank 0
// and closes it there at end of file; rank 0 alone watches it. With a
// wall-time limit the run also ends itself once the limit and the grace
// period have passed (see sys/run_bounds.h), removing its request file and
// percentage segment as it goes.
//
// The results folder must not hold the service's own files: neither TMPDIR
// (or "/tmp"), where request files are written, nor the pool's folder, or
// a request could name a pooled model or a live run's request file as its
// result. The constructor (and set_pool, for the pool's folder) says so in
// one line on standard error when it does.
//
// Threads: every operation may be called from any thread, also at the same
// time; only the destructor must not overlap another call. The daemon must
// leave SIGCHLD at its default disposition: the waiters reap their own
// processes.
class SimulationSupervisor {
 public:
  // `simulator` and `uuid_generator` are the caller's and must outlive the
  // supervisor. `results_folder` is the folder that result files must lie
  // in (see above); it is resolved and opened now, and a folder that does
  // not exist, or "/", refuses every result path (the latter with one line
  // on standard error saying why). `io` (the daemon's event service, or null)
  // is told about every fork. `mpi_launcher` replaces "/usr/bin/mpiexec"
  // (for tests).
  SimulationSupervisor(const char* simulator, const std::string& results_folder,
                       base::UuidGenerator& uuid_generator, boost::asio::io_service* io,
                       const char* mpi_launcher = kMpiLauncher);
  // As above, with the working directory at this call as results folder.
  SimulationSupervisor(const char* simulator, base::UuidGenerator& uuid_generator,
                       boost::asio::io_service* io, const char* mpi_launcher = kMpiLauncher);
  // Waits for the waiter threads still running (see GracePeriod); it does not
  // end the simulations: cancel them first to return promptly.
  ~SimulationSupervisor();

  SimulationSupervisor(const SimulationSupervisor&) = delete;
  SimulationSupervisor& operator=(const SimulationSupervisor&) = delete;

  // Bounds on what requests may start: at most `max_np` processes per run
  // and `max_runs` runs at a time (cancelled runs count until they have
  // ended). Both at least 1. By default a run has one process, because
  // mpiexec listens on every network interface while a run of several
  // lasts; the default number of runs follows the number of processors.
  void SetLimits(int max_np, int max_runs);
  int max_np() const;
  int max_runs() const;

  // The longest a run may last, from its start; 0 (the default) for no
  // limit. A run still going then gets one log saying so and SIGTERM, and
  // SIGKILL when it is still there a grace period later; it is reported
  // as ERROR_OCCURRED.
  void set_wall_time_limit(std::chrono::seconds limit);

  // How long GracePeriod lets signalled runs end before it kills them, and
  // a run past its wall time gets between SIGTERM and SIGKILL. 10 s by
  // default.
  void set_grace_period(std::chrono::milliseconds grace);

  // The resolved results folder; empty when there is none.
  const std::string& results_folder() const { return results_folder_; }

  // With a pool, a request's model address "morix:///<uuid>" is turned into
  // the pooled file's path before the simulator is started. The pool is the
  // caller's and must outlive the supervisor; null switches this off. The
  // pool locks itself, so the daemon may put models at any time.
  void set_pool(Pool* pool);

  // Starts a simulation. Returns 1 with status OK and the new uuid in
  // `response`; -1 after Fail with INVALID_REQUEST (a request lacking a
  // required field, np above the maximum, too many runs, an unknown pool
  // address, a model path that names something other than a regular file,
  // a result path outside the results folder or through a symbolic link,
  // a result file that a live run writes or that has other names (hard
  // links), a path longer than PATH_MAX), FILESYSTEM_ERROR (no request
  // file, a pooled file that cannot be read) or PROCESS_ERROR (pipe, the
  // run's lifeline pipe, fork or thread). Error texts repeat at
  // most 256 bytes of a request field. A failed start leaves
  // no request file and no process behind. A simulator that cannot be
  // executed still starts: the client gets the "could not exec ..." log and
  // ERROR_OCCURRED.
  int SpawnSimulation(const ipc::SimulationStartRequest& request, ipc::StartResponse* response);

  // Cancels a simulation: SIGTERM to its process group, or SIGKILL when it
  // was signalled before. It stays listed until it has ended; the exit
  // notification follows then. When its main process has ended but left
  // processes in its group (holding its standard error), those are
  // signalled and the run keeps its own exit status. Returns 1 with status
  // OK; -1 after Fail with INVALID_REQUEST "no such simulation" (an unknown
  // or reaped uuid) or "simulation has already ended" (it ended on its own,
  // left nothing running, and is reported as it ended), or PROCESS_ERROR
  // "could not terminate process".
  int KillSimulation(const std::string& uuid, ipc::SimulationCancelResponse* response);

  // Appends one profile (uuid, pid, start time, percentage) per running
  // simulation, in uuid order, whose progress byte can be read from the
  // shared-memory object named by its uuid; for the others one line on
  // standard error. Does not set the response's status. A run's object is
  // removed once its exit has been notified.
  void GetAllSimulations(ipc::SimulationListResponse* response);

  // Cancels every running simulation as KillSimulation does.
  void KillAllSimulations();

  // Waits until every waiter thread started so far has ended, that is until
  // their simulations have ended and been reported; every caller waits,
  // also while another one does. Runs that were
  // cancelled, or whose main process has ended while something it started
  // lives on, get the grace period; then their groups are killed and they
  // are reported without waiting for what still holds their standard
  // error. Runs nobody cancelled are waited for as long as they run.
  void GracePeriod();

 private:
  const char* simulator_;  // the caller's text
  std::string results_folder_;
  int results_fd_;  // the results folder, opened at construction; -1 for none
  base::UuidGenerator& uuid_generator_;
  boost::asio::io_service* io_;  // may be null
  const char* mpi_launcher_;     // the caller's text
  // Guards the settings below and makes starts one at a time (the uuid
  // generator and the pool are not synchronised).
  mutable std::mutex mutex_;
  Pool* pool_ = nullptr;  // the caller's, may be null
  int max_np_;
  int max_runs_;
  std::chrono::seconds wall_time_limit_{0};
  std::chrono::milliseconds grace_{10000};
  boost::scoped_ptr<SimulationSupervisorImpl> impl_;
};

#endif  // TVSIM_SYS_SIMULATION_SUPERVISOR_H_
