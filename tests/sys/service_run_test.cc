// The service road end to end: the supervisor runs the project's own
// simulator program, and Probe runs its probe program.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/interprocess/shared_memory_object.hpp>

#include "base/uuid_generator.h"
#include "parsers/outside_entity.h"
#include "sys/pool.h"
#include "sys/probe.h"
#include "sys/service_test_util.h"
#include "sys/simulation_supervisor.h"
#include "sys/supervisor_impl.h"
#include "tools/build_tools.h"
#include "tools/simulator_test_support.h"

namespace {

namespace bi = boost::interprocess;
namespace fs = boost::filesystem;
using service_test::LoopbackListener;
using service_test::ReadFile;
using service_test::ScopedTmpdir;
using service_test::ScratchDir;
using service_test::TermSignal;
using service_test::WaitFor;
using service_test::WriteFile;

std::string Tool(const std::string& name) { return build_tools::ToolPath(name); }

// Run by hand from another directory, without the environment ctest sets,
// the tests still find the programs they run.
TEST(ServiceRunToolsTest, FindsTheProgramsOfItsBuildWithoutTheEnvironment) {
  const char* set = getenv("TVSIM_TOOLS_DIR");
  const std::string saved = set != nullptr ? set : "";
  char cwd[PATH_MAX] = "";
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  unsetenv("TVSIM_TOOLS_DIR");
  ASSERT_EQ(chdir("/"), 0);
  for (const char* program : {"tvsim_simulator", "tvsim_probe"}) {
    EXPECT_EQ(access(Tool(program).c_str(), X_OK), 0) << Tool(program);
  }
  ASSERT_EQ(chdir(cwd), 0);
  if (set != nullptr) setenv("TVSIM_TOOLS_DIR", saved.c_str(), 1);
}

std::string Model(const std::string& name) {
  return std::string(TVSIM_SOURCE_DIR) + "/models/" + name;
}

bool MpichLauncher() {
  char target[PATH_MAX] = "";
  return realpath(kMpiLauncher, target) != nullptr &&
         std::string(target).find("hydra") != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  int count = 0;
  for (const std::string& line : lines) count += line.find(part) != std::string::npos;
  return count;
}

// Request files (and pooled models) go to a TMPDIR of the test's own; result
// files to a scratch directory; the client is a loopback listener.
class ServiceRunTest : public ::testing::Test {
 protected:
  ServiceRunTest() : tmpdir_(temporary_.path().c_str()), simulator_(Tool("tvsim_simulator")) {}
  ~ServiceRunTest() override {
    for (const std::string& name : segments_) bi::shared_memory_object::remove(name.c_str());
  }

  void TearDown() override {
    for (const std::string& name : temporary_.Names()) {
      EXPECT_NE(name.compare(0, 4, "tmp."), 0) << "request file left: " << name;
    }
  }

  // Decay, A' = -0.5 A, under Runge-Kutta.
  ipc::SimulationStartRequest Request(const std::string& url, const std::string& length = "1",
                                      const std::string& step = "0.1") {
    ipc::SimulationStartRequest request;
    request.set_host("127.0.0.1");
    request.set_port(listener_.port());
    request.set_url(url);
    request.set_language(ipc::TVML);
    request.set_integration_method(ipc::RUNGE_KUTTA);
    request.set_length(length);
    request.set_step(step);
    return request;
  }

  std::string Spawn(SimulationSupervisor& supervisor, const ipc::SimulationStartRequest& request) {
    ipc::StartResponse response;
    EXPECT_EQ(supervisor.SpawnSimulation(request, &response), 1) << response.error_message();
    segments_.push_back(response.uuid());
    return response.uuid();
  }

  // Expects the start of `request` to be refused as an invalid request;
  // returns the error text.
  std::string Refused(SimulationSupervisor& supervisor,
                      const ipc::SimulationStartRequest& request) {
    ipc::StartResponse response;
    EXPECT_EQ(supervisor.SpawnSimulation(request, &response), -1) << request.ShortDebugString();
    EXPECT_EQ(response.status(), ipc::StartResponse::INVALID_REQUEST) << response.error_message();
    return response.error_message();
  }

  // Runs the request to its end, with the scratch directory as results
  // folder; returns the log lines.
  std::vector<std::string> Run(const ipc::SimulationStartRequest& request, Pool* pool = nullptr,
                               ipc::ExitNotification_Status status = ipc::ExitNotification::OK) {
    SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
    supervisor.SetLimits(request.np(), supervisor.max_runs());
    supervisor.set_pool(pool);
    const std::string uuid = Spawn(supervisor, request);
    std::vector<std::string> logs;
    ipc::ExitNotification exit;
    EXPECT_TRUE(listener_.ReadRun(&logs, &exit));
    supervisor.GracePeriod();
    EXPECT_EQ(exit.uuid(), uuid);
    EXPECT_EQ(exit.status(), status) << ::testing::PrintToString(logs);
    // Notified, so no listing needs the percentage segment any more.
    EXPECT_THROW(bi::shared_memory_object(bi::open_only, uuid.c_str(), bi::read_only),
                 bi::interprocess_exception);
    return logs;
  }

  using Clock = std::chrono::steady_clock;
  using Seconds = std::chrono::duration<double>;

  // How long a run takes from being told to stop (a cancel, or its wall
  // time) to its exit notification, on a loaded sanitizer build: a step,
  // its result files closed, the supervisor's 100 ms look at its end. Less
  // than the 8 s by which five times a wall time of 2 s would come late,
  // and far below the minute of grace after which a run that never heard
  // the stop is killed. A run whose service is gone ends within it too:
  // 0.15 s after the service's end at most, or 1.1 s after its own start
  // when the service was gone before (both seen on a loaded sanitizer
  // build), where a watch that read the lifeline 10 s late, or went on for
  // 10 s after seeing its end, would end the run 10 s late.
  static constexpr std::chrono::seconds kStopMargin{6};

  // How long a program that ends by itself within a second may take before
  // the test takes it for hung: only a guard against a hang.
  static constexpr std::chrono::seconds kHangGuard{30};

  // Runs the simulator on the request file `file` as the supervisor does:
  // in the results folder and in a process group of its own, with
  // `settings` ("NAME=value") in its environment and standard input from
  // /dev/null or, with `input_writer_gone`, from a pipe whose writer has
  // gone. One still running `bound` after its start is killed with its
  // group.
  simulator_test::Outcome RunRequest(const std::string& file,
                                     const std::vector<std::string>& settings,
                                     bool input_writer_gone, Seconds bound) {
    simulator_test::Launch launch{{file, kRequestUuid}, work_.path()};
    launch.environment = settings;
    launch.input_writer_gone = input_writer_gone;
    launch.own_group = true;
    launch.bound = bound;
    return simulator_test::RunSimulator(launch);
  }

  // Runs the simulator on a request file as the supervisor would, to an
  // end that must come by itself.
  simulator_test::Outcome RunRequestFile(const std::string& file) {
    const simulator_test::Outcome ran = RunRequest(file, {}, false, kHangGuard);
    EXPECT_FALSE(ran.killed) << file << ": the simulator was still running " << kHangGuard.count()
                             << " s after its start; killed";
    return ran;
  }

  static constexpr const char* kRequestUuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

  // A CSV of the decay run: the header, then t, A, B every 0.1 up to 1.
  void ExpectDecayCsv(const std::string& path) {
    const std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 12u) << ReadFile(path);
    EXPECT_EQ(lines[0], "time,A,B");
    for (size_t k = 1; k < lines.size(); ++k) {
      double t = 0, a = 0, b = 0;
      ASSERT_EQ(sscanf(lines[k].c_str(), "%lf,%lf,%lf", &t, &a, &b), 3) << lines[k];
      EXPECT_NEAR(t, (k - 1) / 10.0, 1e-12);
      EXPECT_NEAR(a, std::exp(-0.5 * t), 1e-6) << lines[k];
      EXPECT_NEAR(a + b, 1.0, 1e-12) << lines[k];
    }
  }

  // Reads the run `uuid` of `supervisor` to its exit notification, which
  // fails when it has not come by `deadline`; such a run is killed then
  // (SIGKILL), and its notification is taken here, not by the next run.
  ::testing::AssertionResult ReadRunOrKill(SimulationSupervisor& supervisor,
                                           const std::string& uuid, Clock::time_point deadline,
                                           std::vector<std::string>* logs,
                                           ipc::ExitNotification* exit) {
    ::testing::AssertionResult read = listener_.ReadRunBy(deadline, logs, exit);
    if (!read) {
      ipc::SimulationCancelResponse cancelled;
      supervisor.KillSimulation(uuid, &cancelled);
      supervisor.KillSimulation(uuid, &cancelled);
      std::vector<std::string> late;
      ipc::ExitNotification ignored;
      listener_.ReadRun(&late, &ignored);
    }
    return read;
  }

  // Expects the run read as `logs` and `exit`, `took` after its start, to
  // have been ended by the supervisor at its wall-time limit `wall_time`.
  static void ExpectEndedAtWallTime(std::chrono::seconds wall_time, Seconds took,
                                    const std::vector<std::string>& logs,
                                    const ipc::ExitNotification& exit, const std::string& what) {
    EXPECT_GE(took.count(), wall_time.count())
        << what << ": ended before the wall time, " << took.count() << " s after its start";
    EXPECT_EQ(exit.status(), ipc::ExitNotification::ERROR_OCCURRED) << what;
    EXPECT_EQ(CountContaining(logs, "the run was ended: it passed the wall-time limit of " +
                                        std::to_string(wall_time.count()) + " seconds"),
              1)
        << what << ": " << ::testing::PrintToString(logs);
  }

  // Kills the service `service` and waits for its run to end, which
  // `ended` tells; false when the run has not ended kStopMargin after the
  // kill (it must then be killed).
  static bool KillServiceThenWaitForItsRun(pid_t service, const std::function<bool()>& ended) {
    const Clock::time_point deadline = Clock::now() + kStopMargin;
    kill(service, SIGKILL);
    EXPECT_EQ(waitpid(service, nullptr, 0), service);
    return WaitFor(ended, Seconds(deadline - Clock::now()).count());
  }

  // How RunToItsEnd ends its run.
  struct Ending {
    static Ending CancelOnceItWritesRows() { return {true, std::chrono::seconds(0)}; }
    static Ending WallTime(std::chrono::seconds limit) { return {false, limit}; }
    bool cancel;
    std::chrono::seconds wall_time;  // none with a cancel
  };
  struct RunEnd {
    // The stage the run was stopped in when that came before its first
    // row; empty when it reached its rows.
    std::string stage_before_first_row;
  };

  // See their definitions.
  RunEnd RunToItsEnd(TermSignal state, Ending ending, const std::string& what);
  pid_t StartServiceOfOneRun(const ipc::SimulationStartRequest& request, const TermSignal* state,
                             std::string* uuid, std::string* pid);
  void ExpectRunToEndWithItsService(int np);

  // A run that lasts until it is ended, writing a row every simulated second
  // into the CSV file `csv` and the TVDF file `tvdf` (whose rows stdio
  // writes out every 4 kB; the CSV writer holds a megabyte).
  ipc::SimulationStartRequest EndlessRun(const std::string& csv, const std::string& tvdf) {
    ipc::SimulationStartRequest request = Request(Model("decay.tvml"), "1e6", "0.001");
    request.set_integration_method(ipc::EULER);
    request.set_granularity(1000);
    request.mutable_multivariate_interface_parameter()->set_url(csv);
    request.mutable_tvdf_output()->set_url(tvdf);
    return request;
  }

  // The rows of the TVDF file `path` so far: its 44-byte header gives the
  // column count C and the length N of the names block that follows, then
  // rows of C doubles; -1 while the header and names are not all there, or
  // when the rows end inside a row.
  static long TvdfRows(const std::string& path) {
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 44) return -1;
    uint32_t columns = 0;
    uint32_t names = 0;
    memcpy(&columns, bytes.data() + 28, 4);
    memcpy(&names, bytes.data() + 36, 4);
    const size_t row = 8 * size_t{columns};
    if (row == 0 || bytes.size() < 44 + size_t{names} || (bytes.size() - 44 - names) % row != 0) {
      return -1;
    }
    return static_cast<long>((bytes.size() - 44 - names) / row);
  }

  // Results of the decay run that ended on a whole row: the CSV's header,
  // then lines of three numbers, the last one complete, as many as the
  // TVDF file has whole rows (at least one).
  void ExpectWholeRows(const std::string& csv, const std::string& tvdf, const std::string& what) {
    const std::string text = ReadFile(csv);
    ASSERT_FALSE(text.empty()) << what;
    EXPECT_EQ(text.back(), '\n') << what;
    const std::vector<std::string> lines = Lines(text);
    EXPECT_EQ(lines[0], "time,A,B") << what;
    for (size_t k = 1; k < lines.size(); ++k) {
      double t = 0, a = 0, b = 0;
      char rest = 0;
      EXPECT_EQ(sscanf(lines[k].c_str(), "%lf,%lf,%lf%c", &t, &a, &b, &rest), 3)
          << what << ": " << lines[k];
    }
    EXPECT_GE(TvdfRows(tvdf), 1) << what;
    EXPECT_EQ(TvdfRows(tvdf), static_cast<long>(lines.size()) - 1) << what;
  }

  ScratchDir temporary_;
  ScopedTmpdir tmpdir_;
  ScratchDir work_;
  LoopbackListener listener_;
  base::UuidGenerator generator_;
  std::string simulator_;
  std::vector<std::string> segments_;
};

TEST_F(ServiceRunTest, RunsPooledModelDirectlyAndUnderMpiexec) {
  Pool pool("");
  ipc::ModelPutResponse put;
  ASSERT_EQ(pool.PutModel(ReadFile(Model("decay.tvml")), &put), 1);

  ipc::SimulationStartRequest request = Request(put.url());
  request.mutable_multivariate_interface_parameter()->set_url(work_ / "direct.csv");
  ipc::ResourceLimit* limit = request.mutable_resource_limit();
  limit->set_cpu(600);
  limit->set_fsize(1 << 20);
  limit->set_as(-1);
  const std::vector<std::string> logs = Run(request, &pool);
  ExpectDecayCsv(work_ / "direct.csv");
  EXPECT_EQ(CountContaining(logs, "Total Time"), 1) << ::testing::PrintToString(logs);

  if (!MpichLauncher()) GTEST_SKIP() << kMpiLauncher << " is not MPICH's launcher";
  request.set_np(2);
  request.mutable_multivariate_interface_parameter()->set_url(work_ / "mpi.csv");
  const std::vector<std::string> mpi_logs = Run(request, &pool);
  EXPECT_EQ(ReadFile(work_ / "mpi.csv"), ReadFile(work_ / "direct.csv"));
  // One process ran the simulation; the other ended at once.
  EXPECT_EQ(CountContaining(mpi_logs, "Total Time"), 1) << ::testing::PrintToString(mpi_logs);
}

TEST_F(ServiceRunTest, LongRunIsListedWithItsPercentageAndCancelled) {
  ipc::SimulationStartRequest request = Request(Model("decay.tvml"), "100000", "0.001");
  request.set_integration_method(ipc::EULER);
  SimulationSupervisor supervisor(simulator_.c_str(), generator_, nullptr);
  const std::string uuid = Spawn(supervisor, request);
  ipc::SimulationListResponse list;
  ASSERT_TRUE(WaitFor([&] {
    list.Clear();
    service_test::CerrCapture quiet;  // "failed to read shared memory" until it is made
    supervisor.GetAllSimulations(&list);
    return list.profile_size() == 1;
  }));
  EXPECT_EQ(list.profile(0).simulation_id(), uuid);
  EXPECT_GT(list.profile(0).pid(), 0);
  EXPECT_GE(list.profile(0).percentage(), 0);
  EXPECT_LT(list.profile(0).percentage(), 100);

  ipc::SimulationCancelResponse cancel;
  EXPECT_EQ(supervisor.KillSimulation(uuid, &cancel), 1) << cancel.error_message();
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  ASSERT_TRUE(listener_.ReadRun(&logs, &exit));
  EXPECT_EQ(exit.uuid(), uuid);
  EXPECT_EQ(exit.status(), ipc::ExitNotification::USER_CANCEL);
  supervisor.GracePeriod();
}

TEST_F(ServiceRunTest, ProgressTracksAndHeartbeatReachTheirClients) {
  LoopbackListener progress;
  LoopbackListener heartbeat;
  ipc::SimulationStartRequest request = Request(Model("decay.tvml"));
  request.mutable_progress_socket_interface_parameter()->set_host("127.0.0.1");
  request.mutable_progress_socket_interface_parameter()->set_port(progress.port());
  request.mutable_heartbeat_interface_parameter()->set_host("127.0.0.1");
  request.mutable_heartbeat_interface_parameter()->set_port(heartbeat.port());
  request.set_tracks_enabled(true);
  request.add_key("6d1c2f3e-5a4b-4c8d-9e0f-112233445566:A");
  Run(request);

  // The tracks connect at start-up, before the first progress frame.
  std::vector<ipc::Envelope> tracks;
  ASSERT_TRUE(progress.ReadConnection(&tracks));
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0].type(), ipc::Envelope::SIMULATION_TRACK);
  const ipc::SimulationTrack& track = tracks[0].simulation_track();
  ASSERT_EQ(track.name_size(), 2);
  EXPECT_EQ(track.name(0), "time");
  EXPECT_EQ(track.name(1), "A");

  std::vector<ipc::Envelope> frames;
  ASSERT_TRUE(progress.ReadConnection(&frames));
  ASSERT_EQ(frames.size(), 11u);
  const ipc::SimulationProgress& last = frames.back().simulation_progress();
  EXPECT_EQ(last.percentage(), 100);
  ASSERT_EQ(last.value_size(), 2);
  EXPECT_DOUBLE_EQ(last.value(0), 1.0);
  EXPECT_NEAR(last.value(1), std::exp(-0.5), 1e-6);

  std::vector<ipc::Envelope> beats;
  ASSERT_TRUE(heartbeat.ReadConnection(&beats));
  ASSERT_FALSE(beats.empty());
  EXPECT_EQ(beats.back().simulation_progress().percentage(), 100);
}

TEST_F(ServiceRunTest, BadRequestFilesEndWithExitOneAndALine) {
  WriteFile(work_ / "garbage", "not a request");
  ipc::SimulationStartRequest pooled = Request("morix:///1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  WriteFile(work_ / "pooled", pooled.SerializeAsString());
  ipc::SimulationStartRequest sbml = Request(Model("decay.tvml"));
  sbml.set_language(ipc::SBML);
  WriteFile(work_ / "sbml", sbml.SerializeAsString());
  ipc::SimulationStartRequest step = Request(Model("decay.tvml"), "1", "0");
  WriteFile(work_ / "step", step.SerializeAsString());
  ipc::SimulationStartRequest longer = Request(Model("decay.tvml"), "1", "2");
  WriteFile(work_ / "longer", longer.SerializeAsString());
  // Files a request must not touch, written straight into request files as
  // if the supervisor had been passed by.
  ASSERT_EQ(mkfifo((work_ / "fifo").c_str(), 0600), 0);
  WriteFile(work_ / "victim", "keep");
  ASSERT_EQ(symlink((work_ / "victim").c_str(), (work_ / "link").c_str()), 0);
  ipc::SimulationStartRequest fifo_model = Request(work_ / "fifo");
  WriteFile(work_ / "fifo-model", fifo_model.SerializeAsString());
  ipc::SimulationStartRequest linked = Request(Model("decay.tvml"));
  linked.mutable_tvdf_output()->set_url(work_ / "link");
  WriteFile(work_ / "linked", linked.SerializeAsString());
  ipc::SimulationStartRequest fifo_csv = Request(Model("decay.tvml"));
  fifo_csv.mutable_multivariate_interface_parameter()->set_url(work_ / "fifo");
  WriteFile(work_ / "fifo-csv", fifo_csv.SerializeAsString());
  ipc::SimulationStartRequest proc = Request(Model("decay.tvml"));
  proc.mutable_output_interface_parameter()->set_path("/proc/self/comm");
  WriteFile(work_ / "proc", proc.SerializeAsString());
  ipc::SimulationStartRequest huge = Request(Model("decay.tvml"), std::string(1 << 20, 'x'));
  WriteFile(work_ / "huge", huge.SerializeAsString());
  const struct {
    std::string file;
    std::string line;
  } cases[] = {
      {work_ / "missing", "could not read request file " + (work_ / "missing")},
      {work_ / "garbage", "could not parse request file " + (work_ / "garbage")},
      {work_.path(), "could not read request file " + work_.path() + ": Is a directory"},
      {work_ / "pooled", "names no file"},
      {work_ / "sbml", "holds a TVML model, not the SBML model the request names"},
      {work_ / "step", "bad step in the request: 0"},
      {work_ / "longer", "the step 2 is larger than the length 1"},
      {work_ / "fifo-model", "the model file " + (work_ / "fifo") + " is not a regular file"},
      {work_ / "linked",
       "could not open the TVDF file " + (work_ / "link") + ": it is a symbolic link"},
      {work_ / "fifo-csv", "the CSV file " + (work_ / "fifo") + " is not a regular file"},
      {work_ / "proc",
       "could not open the text file /proc/self/comm: its path passes through a symbolic link"},
      // A field of a megabyte is repeated in part only.
      {work_ / "huge", "bad length in the request: " + std::string(256, 'x') + "\u2026\n"},
  };
  for (const auto& c : cases) {
    const simulator_test::Outcome ran = RunRequestFile(c.file);
    EXPECT_EQ(ran.status, 1) << c.file;
    EXPECT_EQ(Lines(ran.err).size(), 1u) << ran.err;
    EXPECT_NE(ran.err.find(c.line), std::string::npos) << ran.err.substr(0, 1000);
  }
  EXPECT_EQ(ReadFile(work_ / "victim"), "keep");
}

// Sets the result path of the request field named `field`.
void SetResultPath(const std::string& field, const std::string& path,
                   ipc::SimulationStartRequest* request) {
  if (field == "tvdf_output.url") {
    request->mutable_tvdf_output()->set_url(path);
  } else if (field == "output_interface_parameter.path") {
    request->mutable_output_interface_parameter()->set_path(path);
  } else {
    request->mutable_multivariate_interface_parameter()->set_url(path);
  }
}

TEST_F(ServiceRunTest, ResultPathsStayInsideTheResultsFolder) {
  // A relative path is taken inside the results folder.
  ipc::SimulationStartRequest request = Request(Model("decay.tvml"));
  request.mutable_multivariate_interface_parameter()->set_url("decay.csv");
  Run(request);
  ExpectDecayCsv(work_ / "decay.csv");

  // Files outside it, reached in every way a request may try.
  ScratchDir outside;
  const std::string victim = outside / "victim";
  WriteFile(victim, "keep");
  chmod(victim.c_str(), 0444);
  ASSERT_EQ(symlink(victim.c_str(), (work_ / "link").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), (work_ / "door").c_str()), 0);
  ASSERT_EQ(symlink((outside / "later").c_str(), (work_ / "later").c_str()), 0);
  const std::string outside_text = " lies outside the results folder: ";
  const std::string link_text = " passes through a symbolic link: ";
  const struct {
    const char* field;
    std::string path;
    std::string refusal;  // what follows the field's name
  } cases[] = {
      {"multivariate_interface_parameter.url", victim, outside_text + victim},
      {"multivariate_interface_parameter.url",
       "../" + fs::path(outside.path()).filename().string() + "/victim",
       " holds a \"..\" component: "},
      // A folder whose path begins with the results folder's.
      {"multivariate_interface_parameter.url", work_.path() + "X/out.csv",
       outside_text + work_.path() + "X/out.csv"},
      {"tvdf_output.url", "link", link_text + "link"},
      {"tvdf_output.url", work_ / "door/new.tvdf", link_text},
      // A folder that does not exist, then ".." back into a link.
      {"multivariate_interface_parameter.url", "nx/../door/victim", " holds a \"..\" component: "},
      // A link to a folder that is made only later.
      {"multivariate_interface_parameter.url", "later/new.csv", link_text + "later/new.csv"},
      {"output_interface_parameter.path", "/proc/self/comm", outside_text + "/proc/self/comm"},
      {"output_interface_parameter.path", "/dev/stdout", outside_text + "/dev/stdout"},
      {"output_interface_parameter.path", "", " names no file"},
  };
  SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
  for (const auto& c : cases) {
    ipc::SimulationStartRequest bad = Request(Model("decay.tvml"));
    SetResultPath(c.field, c.path, &bad);
    if (std::string(c.field) == "output_interface_parameter.path") {
      bad.mutable_print_interface_parameter()->set_print_format("* * * * * evil\n");
    }
    const std::string error = Refused(supervisor, bad);
    EXPECT_EQ(error.compare(0, strlen(c.field) + c.refusal.size(), c.field + c.refusal), 0)
        << error;
  }
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_FALSE(fs::exists(outside / "new.tvdf"));
  EXPECT_FALSE(fs::exists(outside / "later"));
  EXPECT_TRUE(service_test::CancelAllThenNothingLeftToReport(supervisor, listener_));
}

// A result path that names a folder or holds a NUL byte is refused by the
// supervisor, and by the simulator when a request file reaches it without
// the supervisor, with the path as given (a NUL byte shown as "\0"); the
// model path too. Repeated slashes mean one, also in the results folder's
// own path.
TEST_F(ServiceRunTest, ResultPathsAreCheckedAsGivenOnEveryRoad) {
  fs::create_directory(work_ / "sub");
  const std::string nul_csv("a\0b.csv", 7);
  const std::string doubled = "/" + work_.path() + "//sub//x.csv";
  const struct {
    const char* field;
    std::string path;
    std::string error;
  } cases[] = {
      {"multivariate_interface_parameter.url", "plain.csv/",
       "multivariate_interface_parameter.url names a folder, not a file: plain.csv/"},
      {"tvdf_output.url", work_.path() + "/",
       "tvdf_output.url names a folder, not a file: " + work_.path() + "/"},
      {"output_interface_parameter.path", "sub/.",
       "output_interface_parameter.path names a folder, not a file: sub/."},
      {"multivariate_interface_parameter.url", nul_csv,
       "multivariate_interface_parameter.url holds a NUL byte: a\\0b.csv"},
      {"tvdf_output.url", "", "tvdf_output.url names no file"},
      // A ".." that comes back inside is refused for what it is, and so is
      // the folder's own path.
      {"multivariate_interface_parameter.url", "sub/../z.csv",
       "multivariate_interface_parameter.url holds a \"..\" component: sub/../z.csv"},
      {"output_interface_parameter.path", work_.path(),
       "output_interface_parameter.path names the results folder itself, not a file: " +
           work_.path()},
      {"tvdf_output.url", "/" + work_.path() + "//",
       "tvdf_output.url names a folder, not a file: /" + work_.path() + "//"},
  };
  SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
  for (const auto& c : cases) {
    ipc::SimulationStartRequest bad = Request(Model("decay.tvml"));
    SetResultPath(c.field, c.path, &bad);
    EXPECT_EQ(Refused(supervisor, bad), c.error) << c.field;
  }
  ipc::SimulationStartRequest nul_model = Request(Model("decay.tvml") + std::string(1, '\0') + "x");
  EXPECT_EQ(Refused(supervisor, nul_model),
            "url holds a NUL byte: " + Model("decay.tvml") + "\\0x");
  EXPECT_FALSE(fs::exists(work_ / "plain.csv"));
  EXPECT_FALSE(fs::exists(work_ / "a"));
  EXPECT_TRUE(fs::is_empty(work_ / "sub"));

  // The simulator refuses the same paths in a request file of its own.
  const struct {
    std::string csv;
    std::string line;
  } files[] = {
      {work_ / "plain.csv/",
       "the CSV file's path names a folder, not a file: " + (work_ / "plain.csv/")},
      {work_ / nul_csv, "the CSV file's path holds a NUL byte: " + (work_ / "a\\0b.csv")},
      {"sub/../z.csv",
       "could not open the CSV file sub/../z.csv: its path holds a \"..\" component"},
  };
  for (const auto& f : files) {
    ipc::SimulationStartRequest request = Request(Model("decay.tvml"));
    request.mutable_multivariate_interface_parameter()->set_url(f.csv);
    WriteFile(work_ / "request", request.SerializeAsString());
    const simulator_test::Outcome ran = RunRequestFile(work_ / "request");
    EXPECT_EQ(ran.status, 1) << f.line;
    EXPECT_EQ(ran.err, "tvsim_simulator: " + f.line + "\n");
  }
  WriteFile(work_ / "request", nul_model.SerializeAsString());
  EXPECT_EQ(RunRequestFile(work_ / "request").err,
            "tvsim_simulator: the model path " + Model("decay.tvml") + "\\0x holds a NUL byte\n");
  EXPECT_FALSE(fs::exists(work_ / "plain.csv"));
  EXPECT_FALSE(fs::exists(work_ / "a"));
  EXPECT_FALSE(fs::exists(work_ / "z.csv"));

  // Doubled slashes, before the results folder's path too, name the file
  // inside it.
  ipc::SimulationStartRequest request = Request(Model("decay.tvml"));
  request.mutable_multivariate_interface_parameter()->set_url(doubled);
  Run(request);
  ExpectDecayCsv(work_ / "sub/x.csv");
}

TEST_F(ServiceRunTest, ModelThatIsNoRegularFileIsRefused) {
  ASSERT_EQ(mkfifo((work_ / "fifo").c_str(), 0600), 0);
  SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
  for (const std::string& model :
       {work_ / "fifo", "file://" + (work_ / "fifo"), std::string("/dev/zero"), work_.path()}) {
    ipc::StartResponse response;
    EXPECT_EQ(supervisor.SpawnSimulation(Request(model), &response), -1) << model;
    EXPECT_EQ(response.status(), ipc::StartResponse::INVALID_REQUEST);
    EXPECT_EQ(response.error_message(), "url names no regular file: " + model);
  }
  // A path of a megabyte is refused without being repeated.
  ipc::StartResponse response;
  EXPECT_EQ(supervisor.SpawnSimulation(Request(std::string(1 << 20, 'm')), &response), -1);
  EXPECT_LT(response.error_message().size(), 100u) << response.error_message().size();
  EXPECT_TRUE(service_test::CancelAllThenNothingLeftToReport(supervisor, listener_));
}

// The supervisor ends a run at its wall-time limit and says so: not before
// the limit, and long before five or ten times it, or never (the default).
TEST_F(ServiceRunTest, LongRunIsEndedAtTheWallTimeLimit) {
  // Length 1e6 with step 1e-6 would run for days. The run's own watch of
  // the wall time (the limit, the 10 s grace period and 1 s more) would end
  // it past the bound, in words of its own.
  ipc::SimulationStartRequest request = Request(Model("decay.tvml"), "1e6", "1e-6");
  request.set_integration_method(ipc::EULER);
  SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
  const std::chrono::seconds wall_time(2);
  supervisor.set_wall_time_limit(wall_time);
  const Clock::time_point start = Clock::now();
  const std::string uuid = Spawn(supervisor, request);
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  ASSERT_TRUE(ReadRunOrKill(supervisor, uuid, start + wall_time + kStopMargin, &logs, &exit))
      << "no exit notification within the wall time of 2 s and " << kStopMargin.count() << " s";
  ExpectEndedAtWallTime(wall_time, Clock::now() - start, logs, exit, "");
  supervisor.GracePeriod();
}

TEST_F(ServiceRunTest, ResourceLimitsOfZeroLimitNothingAndALimitSaysWhatEndedTheRun) {
  ipc::SimulationStartRequest request = Request(Model("decay.tvml"));
  request.mutable_multivariate_interface_parameter()->set_url("decay.csv");
  ipc::ResourceLimit* limit = request.mutable_resource_limit();
  limit->set_cpu(0);
  limit->set_fsize(0);
  limit->set_as(0);
  Run(request);
  ExpectDecayCsv(work_ / "decay.csv");

  // The CSV outgrows 16 bytes: SIGXFSZ ends the run, and the client hears.
  limit->set_fsize(16);
  request.mutable_multivariate_interface_parameter()->set_url("small.csv");
  const std::vector<std::string> logs =
      Run(request, nullptr, ipc::ExitNotification::ERROR_OCCURRED);
  EXPECT_EQ(CountContaining(logs, "the run was ended by SIGXFSZ (File size limit exceeded)"), 1)
      << ::testing::PrintToString(logs);
}

TEST_F(ServiceRunTest, ProbeProgramDescribesModels) {
  const std::string program = Tool("tvsim_probe");
  ipc::ModelProbeResponse tvml;
  ASSERT_EQ(Probe(program.c_str(), Model("decay.tvml").c_str(), &tvml), 1) << tvml.error_message();
  EXPECT_EQ(tvml.status(), ipc::ModelProbeResponse::OK);
  EXPECT_EQ(tvml.language(), ipc::TVML);
  EXPECT_EQ(tvml.integration_method(), ipc::RUNGE_KUTTA);
  EXPECT_EQ(tvml.length(), "10");
  EXPECT_EQ(tvml.step(), "0.01");
  EXPECT_EQ(tvml.variable_table().variable_size(), 2);
  EXPECT_FALSE(tvml.has_seed());

  ipc::ModelProbeResponse sbml;
  ASSERT_EQ(Probe(program.c_str(), Model("decay_sbml.xml").c_str(), &sbml), 1)
      << sbml.error_message();
  EXPECT_EQ(sbml.status(), ipc::ModelProbeResponse::OK);
  EXPECT_EQ(sbml.language(), ipc::SBML);
  EXPECT_EQ(sbml.variable_table().variable(1).value(0), "A");

  // A model it cannot read: the program's own error, not a crash.
  WriteFile(work_ / "broken.xml", "<tarvel-model><header>");
  for (const std::string& model : {work_ / "broken.xml", work_ / "missing.xml"}) {
    ipc::ModelProbeResponse response;
    EXPECT_EQ(Probe(program.c_str(), model.c_str(), &response), 1) << model;
    EXPECT_EQ(response.status(), ipc::ModelProbeResponse::PARSE_ERROR) << model;
    EXPECT_FALSE(response.error_message().empty()) << model;
    EXPECT_FALSE(response.has_language()) << model;
  }
}

// A model that refers to an entity naming a FIFO, a file outside the
// model's folder or /dev/zero ends its run at once with the refusal at the
// reference's line (the run has a result file, for which the simulator
// checks the files the run reads first), and the probe program refuses it
// the same way; neither opens what it names.
TEST_F(ServiceRunTest, ModelThatWouldNeedSomethingOutsideIsRefusedByRunAndProbe) {
  outside_entity::EntityTargets targets;
  const std::string model = (targets.ModelFolder() / "m.tvml").string();
  const std::string probe = Tool("tvsim_probe");
  for (const std::string& target : targets.Targets()) {
    const std::string refusal = "line 3: " + outside_entity::EntityRefusal(target);
    WriteFile(model, outside_entity::WithDoctype(
                         outside_entity::TvmlDocument(outside_entity::TvmlDecay("&e;")),
                         outside_entity::EntityDoctype("tarvel-model", target)));
    ipc::SimulationStartRequest request = Request(model);
    request.mutable_multivariate_interface_parameter()->set_url("entity.csv");
    SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
    const std::string uuid = Spawn(supervisor, request);
    std::vector<std::string> logs;
    ipc::ExitNotification exit;
    // One held on the FIFO is killed at the bound.
    EXPECT_TRUE(ReadRunOrKill(supervisor, uuid, Clock::now() + kHangGuard, &logs, &exit))
        << target << ": not ended within " << kHangGuard.count() << " s";
    supervisor.GracePeriod();
    EXPECT_EQ(exit.status(), ipc::ExitNotification::ERROR_OCCURRED) << target;
    EXPECT_EQ(CountContaining(logs, refusal), 1)
        << target << ": " << ::testing::PrintToString(logs);

    ipc::ModelProbeResponse response;
    EXPECT_EQ(Probe(probe.c_str(), model.c_str(), &response), 1) << target;
    EXPECT_EQ(response.status(), ipc::ModelProbeResponse::PARSE_ERROR) << target;
    EXPECT_NE(response.error_message().find(refusal), std::string::npos)
        << target << ": " << response.error_message();
    EXPECT_FALSE(targets.Touched()) << target;
  }
}

TEST_F(ServiceRunTest, LinksPlacedAfterTheStartLeadNoResultOutside) {
  // The "simulator" first changes the results folder as an attacker racing
  // the start would, then runs the real one: the check has passed by then.
  ScratchDir outside;
  const std::string victim = outside / "victim";
  WriteFile(victim, "keep");
  chmod(victim.c_str(), 0444);
  const struct {
    const char* field;
    std::string path;
    std::string swap;  // run in the results folder after the check
    std::string line;
  } cases[] = {
      {"multivariate_interface_parameter.url", "out.csv",
       "rm out.csv && ln -s '" + victim + "' out.csv",
       "could not open the CSV file out.csv: it is a symbolic link"},
      {"output_interface_parameter.path", "sub/out.txt",
       "mv sub sub.old && ln -s '" + outside.path() + "' sub",
       "could not open the text file sub/out.txt: its path passes through a symbolic link"},
      {"tvdf_output.url", "deep/er/out.tvdf",
       "mv deep/er deep/er.old && ln -s '" + outside.path() + "' deep/er",
       "could not open the TVDF file deep/er/out.tvdf: its path passes through a symbolic link"},
  };
  for (const auto& c : cases) {
    WriteFile(work_ / "out.csv", "earlier");
    fs::create_directories(work_ / "sub");
    fs::create_directories(work_ / "deep/er");
    const std::string wrapper = temporary_ / "racing-simulator";
    WriteFile(wrapper, "#!/bin/sh\n" + c.swap + " || exit 3\nexec '" + simulator_ + "' \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    ipc::SimulationStartRequest request = Request(Model("decay.tvml"));
    SetResultPath(c.field, c.path, &request);
    SimulationSupervisor supervisor(wrapper.c_str(), work_.path(), generator_, nullptr);
    Spawn(supervisor, request);
    std::vector<std::string> logs;
    ipc::ExitNotification exit;
    ASSERT_TRUE(listener_.ReadRun(&logs, &exit));
    supervisor.GracePeriod();
    EXPECT_EQ(exit.status(), ipc::ExitNotification::ERROR_OCCURRED) << c.path;
    EXPECT_EQ(CountContaining(logs, c.line), 1) << ::testing::PrintToString(logs);
    remove(wrapper.c_str());
    for (const char* name : {"out.csv", "sub", "sub.old", "deep"}) fs::remove_all(work_ / name);
  }

  // A link put in the file's place while the run writes changes nothing:
  // the run writes through the file it opened.
  ipc::SimulationStartRequest long_run = Request(Model("decay.tvml"), "1e6", "1e-6");
  long_run.set_integration_method(ipc::EULER);
  long_run.mutable_multivariate_interface_parameter()->set_url("during.csv");
  SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
  const std::string uuid = Spawn(supervisor, long_run);
  // Listed once its percentage segment exists, which the run makes after
  // opening its files; writing once its first row (the header goes with
  // it) is in the file.
  ASSERT_TRUE(WaitFor([&] {
    ipc::SimulationListResponse list;
    supervisor.GetAllSimulations(&list);
    return list.profile_size() == 1;
  }));
  ASSERT_TRUE(WaitFor([&] {
    boost::system::error_code ignored;
    const auto size = fs::file_size(work_ / "during.csv", ignored);
    return !ignored && size > 0;
  }));
  ASSERT_EQ(rename((work_ / "during.csv").c_str(), (work_ / "during.old").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (work_ / "during.csv").c_str()), 0);
  ipc::SimulationCancelResponse cancelled;
  EXPECT_EQ(supervisor.KillSimulation(uuid, &cancelled), 1);
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  ASSERT_TRUE(listener_.ReadRun(&logs, &exit));
  supervisor.GracePeriod();
  EXPECT_EQ(ReadFile(work_ / "during.old").compare(0, 9, "time,A,B\n"), 0);

  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_FALSE(fs::exists(outside / "out.txt"));
  EXPECT_FALSE(fs::exists(outside / "out.tvdf"));
}

TEST_F(ServiceRunTest, TwoRunsNeverWriteOneResultFile) {
  // A run that lasts until it is cancelled writes same.csv.
  ipc::SimulationStartRequest long_run = Request(Model("decay.tvml"), "1e6", "1e-6");
  long_run.set_integration_method(ipc::EULER);
  long_run.mutable_multivariate_interface_parameter()->set_url("same.csv");
  SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
  const std::string first = Spawn(supervisor, long_run);

  // Every name of that file is refused to a second run, in every field.
  const struct {
    const char* field;
    std::string path;
  } cases[] = {
      {"multivariate_interface_parameter.url", "same.csv"},
      {"multivariate_interface_parameter.url", "./same.csv"},
      {"output_interface_parameter.path", work_ / "same.csv"},
      {"tvdf_output.url", ".//same.csv"},
  };
  for (const auto& c : cases) {
    ipc::SimulationStartRequest second = Request(Model("decay.tvml"));
    SetResultPath(c.field, c.path, &second);
    EXPECT_EQ(Refused(supervisor, second),
              std::string(c.field) + " names a file that a running simulation writes: " + c.path);
  }
  // One request naming one file twice is refused as well.
  ipc::SimulationStartRequest twice = Request(Model("decay.tvml"));
  twice.mutable_multivariate_interface_parameter()->set_url("twice.out");
  twice.mutable_tvdf_output()->set_url("./twice.out");
  ipc::StartResponse response;
  EXPECT_EQ(supervisor.SpawnSimulation(twice, &response), -1);
  EXPECT_EQ(response.error_message(),
            "tvdf_output.url names the same file as multivariate_interface_parameter.url: "
            "./twice.out");

  ipc::SimulationCancelResponse cancelled;
  EXPECT_EQ(supervisor.KillSimulation(first, &cancelled), 1);
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  ASSERT_TRUE(listener_.ReadRun(&logs, &exit));
  EXPECT_EQ(exit.status(), ipc::ExitNotification::USER_CANCEL);
  supervisor.GracePeriod();

  // Once the first run has ended, the file is free again.
  ipc::SimulationStartRequest after = Request(Model("decay.tvml"));
  after.mutable_multivariate_interface_parameter()->set_url("same.csv");
  Run(after);
  ExpectDecayCsv(work_ / "same.csv");
}

TEST_F(ServiceRunTest, ResultFileLockedByAnotherWriterIsLeftAlone) {
  // A writer outside the service holds the file.
  const std::string held = work_ / "held.csv";
  WriteFile(held, "mine");
  const int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ipc::SimulationStartRequest request = Request(Model("decay.tvml"));
  request.mutable_multivariate_interface_parameter()->set_url("held.csv");
  const std::vector<std::string> logs =
      Run(request, nullptr, ipc::ExitNotification::ERROR_OCCURRED);
  close(fd);
  EXPECT_EQ(
      CountContaining(logs, "the CSV file held.csv is written by another run at the same time"), 1)
      << ::testing::PrintToString(logs);
  EXPECT_EQ(ReadFile(held), "mine");
}

// Starts `request` under a service in a child process (from a thread with
// SIGTERM in `*state`, when given) and returns that service's pid once the
// run has made its percentage segment, with the run's uuid and pid; -1
// when the run did not get that far.
pid_t ServiceRunTest::StartServiceOfOneRun(const ipc::SimulationStartRequest& request,
                                           const TermSignal* state, std::string* uuid,
                                           std::string* pid) {
  const std::string report = work_ / "report";
  remove(report.c_str());
  const pid_t service = fork();
  if (service == 0) {
    SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
    supervisor.SetLimits(request.np(), supervisor.max_runs());
    ipc::StartResponse response;
    int started = 0;
    const auto start = [&] { started = supervisor.SpawnSimulation(request, &response); };
    if (state != nullptr) {
      service_test::StartFromThreadWith(*state, start);
    } else {
      start();
    }
    if (started != 1) _exit(1);
    // Its pid, once the run has made its percentage segment.
    for (int i = 0; i < 6000; ++i) {
      ipc::SimulationListResponse list;
      {
        service_test::CerrCapture quiet;  // "failed to read shared memory" until it is made
        supervisor.GetAllSimulations(&list);
      }
      if (list.profile_size() == 1) {
        std::ofstream(report) << response.uuid() << " " << list.profile(0).pid() << "\n";
        break;
      }
      usleep(10000);
    }
    pause();
    _exit(0);
  }
  if (service < 0) return -1;
  if (!WaitFor([&] { return ReadFile(report).find('\n') != std::string::npos; }, 60)) {
    kill(service, SIGKILL);
    waitpid(service, nullptr, 0);
    return -1;
  }
  std::istringstream(ReadFile(report)) >> *uuid >> *pid;
  segments_.push_back(*uuid);
  return service;
}

// Runs a long request of `np` processes under a service in a child process,
// kills that service once the run has made its percentage segment and
// expects the run (now init's) to end on its own and leave nothing behind.
void ServiceRunTest::ExpectRunToEndWithItsService(int np) {
  ipc::SimulationStartRequest request = Request(Model("decay.tvml"), "1e6", "1e-6");
  request.set_integration_method(ipc::EULER);
  request.set_np(np);
  std::string uuid;
  std::string pid;
  const pid_t service = StartServiceOfOneRun(request, nullptr, &uuid, &pid);
  ASSERT_GT(service, 0) << "np " << np;
  // The run (the launcher and its processes under mpiexec) ends on its own.
  const bool ended =
      KillServiceThenWaitForItsRun(service, [&] { return service_test::ProcessEnded(pid); });
  EXPECT_TRUE(ended) << "np " << np << ": still running " << kStopMargin.count()
                     << " s after its service was killed; killed";
  if (!ended) SupervisorTraits<SimulationSupervisorImpl>::Kill(std::stoi(pid), SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return temporary_.Names().empty(); }, 10))
      << "np " << np << ": " << ::testing::PrintToString(temporary_.Names());
  EXPECT_THROW(bi::shared_memory_object(bi::open_only, uuid.c_str(), bi::read_only),
               bi::interprocess_exception);
}

TEST_F(ServiceRunTest, RunOfAServiceThatDiesEndsAndClearsUp) {
  ExpectRunToEndWithItsService(1);
  // Under the launcher, with no wall time: rank 0 sees the service go
  // through the launcher's standard input.
  if (!MpichLauncher()) GTEST_SKIP() << kMpiLauncher << " is not MPICH's launcher";
  ExpectRunToEndWithItsService(2);
}

// A run started from a daemon's thread that blocks SIGTERM, or by a daemon
// that ignores it, blocks and ignores nothing, and is ended by a cancel and
// by its wall time through its own handler, within moments and not by the
// SIGKILL that a minute's grace period would bring: it stops between
// steps, says where ("interrupted at t = T") and leaves its CSV on a whole
// row. The cancel comes once the run writes rows. Where the machine is so
// busy that the wall time passes before the first row, the run ends in the
// stage it is in, with the simulator's line for that stage and without a
// row, which that try is judged by; the case is then tried again with
// twice the time, up to 16 s.
TEST_F(ServiceRunTest, RunStartedWithSigtermBlockedOrIgnoredIsCancelledAndTimedOut) {
  for (const TermSignal state : {TermSignal::kBlocked, TermSignal::kIgnored}) {
    const std::string name = service_test::Name(state);
    RunToItsEnd(state, Ending::CancelOnceItWritesRows(), name + ", cancel");
    for (std::chrono::seconds wall_time(2);; wall_time *= 2) {
      const std::string what = name + ", wall time of " + std::to_string(wall_time.count()) + " s";
      const std::string stage =
          RunToItsEnd(state, Ending::WallTime(wall_time), what).stage_before_first_row;
      if (stage.empty()) break;
      if (wall_time >= std::chrono::seconds(16)) {
        ADD_FAILURE() << what << ": every wall time up to this one passed before the first row";
        break;
      }
      std::cout << "[ RETRY    ] " << what << ": it passed before the first row (" << stage
                << "), and the run ended as it should there; again with " << 2 * wall_time.count()
                << " s" << std::endl;
    }
  }
}

// One run of the test above: the endless run into run.csv and run.tvdf,
// started from a thread with SIGTERM in `state` under a grace period of a
// minute, is ended as `ending` says; judges how it ended.
ServiceRunTest::RunEnd ServiceRunTest::RunToItsEnd(TermSignal state, Ending ending,
                                                   const std::string& what) {
  const std::string csv = work_ / "run.csv";
  const std::string tvdf = work_ / "run.tvdf";
  remove(csv.c_str());
  remove(tvdf.c_str());
  const bool cancel = ending.cancel;
  const std::chrono::seconds wall_time = ending.wall_time;
  SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
  supervisor.set_grace_period(std::chrono::seconds(60));
  supervisor.set_wall_time_limit(wall_time);
  std::string uuid;
  const Clock::time_point start = Clock::now();
  service_test::StartFromThreadWith(
      state, [&] { uuid = Spawn(supervisor, EndlessRun("run.csv", "run.tvdf")); });
  Clock::time_point stop = start + wall_time;
  if (cancel) {
    EXPECT_TRUE(WaitFor([&] { return TvdfRows(tvdf) >= 1; }, 60)) << what << ": no row in 60 s";
    // It blocks nothing and ignores nothing: it catches SIGINT and
    // SIGTERM itself.
    ipc::SimulationListResponse list;
    {
      service_test::CerrCapture quiet;
      supervisor.GetAllSimulations(&list);
    }
    EXPECT_EQ(list.profile_size(), 1) << what;
    const std::string status =
        list.profile_size() == 1
            ? ReadFile("/proc/" + std::to_string(list.profile(0).pid()) + "/status")
            : "";
    EXPECT_EQ(service_test::ReportedSignals(status), "blocked 0 ignored 0") << what;
    stop = Clock::now();
    ipc::SimulationCancelResponse cancelled;
    EXPECT_EQ(supervisor.KillSimulation(uuid, &cancelled), 1) << what;
  }
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  const bool ended = ReadRunOrKill(supervisor, uuid, stop + kStopMargin, &logs, &exit);
  const Seconds took = Clock::now() - start;
  supervisor.GracePeriod();
  EXPECT_TRUE(ended) << what << ": no exit notification within " << kStopMargin.count()
                     << " s of the " << (cancel ? "cancel" : "wall time")
                     << " (the grace period would bring SIGKILL only after 60 s)";
  if (!ended) return {};
  EXPECT_EQ(exit.uuid(), uuid) << what;
  if (cancel) {
    EXPECT_EQ(exit.status(), ipc::ExitNotification::USER_CANCEL) << what;
  } else {
    ExpectEndedAtWallTime(wall_time, took, logs, exit, what);
  }
  std::vector<std::string> said;
  for (const std::string& line : logs) {
    if (line.rfind("tvsim_simulator: ", 0) == 0) said.push_back(line);
  }
  if (cancel || CountContaining(said, "tvsim_simulator: interrupted at t = ") > 0) {
    EXPECT_EQ(said.size(), 1u) << what << ": " << ::testing::PrintToString(logs);
    EXPECT_EQ(CountContaining(said, "tvsim_simulator: interrupted at t = "), 1)
        << what << ": " << ::testing::PrintToString(logs);
    ExpectWholeRows(csv, tvdf, what);
    return {};
  }
  // Before the first row: no row in either file, and the line of the stage
  // (none before the run's handler was in place).
  const char* stages[][2] = {
      {"tvsim_simulator: interrupted while loading the model", "in the load"},
      {"tvsim_simulator: interrupted while setting up the run", "in the set-up"},
  };
  std::string stage = said.empty() ? "before its stop handler was in place" : "";
  for (const auto& known : stages) {
    if (said == std::vector<std::string>{known[0]}) stage = known[1];
  }
  EXPECT_FALSE(stage.empty()) << what << ": no stage before the first row says that: "
                              << ::testing::PrintToString(logs);
  EXPECT_LE(Lines(ReadFile(csv)).size(), 1u) << what << ": " << stage;
  EXPECT_TRUE(ReadFile(tvdf).empty() || TvdfRows(tvdf) == 0) << what << ": " << stage;
  return {stage};
}

// A run whose service dies ends itself through its own SIGTERM handler on a
// whole row, also when the service started it from a thread that blocks
// SIGTERM or ignored SIGTERM: the run then ends by SIGTERM, as a stopped run
// does, and not by the exit status 1 with which it gives up on a stop that
// never comes. The test takes the orphaned run as a subreaper, to see how
// it ended.
TEST_F(ServiceRunTest, RunOfADeadServiceEndsByItsOwnSigtermWhateverItsSignals) {
  struct Subreaper {
    Subreaper() { EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } subreaper;
  for (const TermSignal state : {TermSignal::kBlocked, TermSignal::kIgnored}) {
    const std::string what = service_test::Name(state);
    const std::string csv = work_ / "dead.csv";
    const std::string tvdf = work_ / "dead.tvdf";
    remove(csv.c_str());
    remove(tvdf.c_str());
    std::string uuid;
    std::string pid;
    const pid_t service =
        StartServiceOfOneRun(EndlessRun("dead.csv", "dead.tvdf"), &state, &uuid, &pid);
    ASSERT_GT(service, 0) << what;
    EXPECT_TRUE(WaitFor([&] { return TvdfRows(tvdf) >= 1; }, 60)) << what;
    // The run is the test's child once its service is gone.
    int status = 0;
    const bool ended = KillServiceThenWaitForItsRun(
        service, [&] { return waitpid(std::stoi(pid), &status, WNOHANG) > 0; });
    EXPECT_TRUE(ended) << what << ": still running " << kStopMargin.count()
                       << " s after its service was killed; killed";
    if (!ended) {
      kill(std::stoi(pid), SIGKILL);
      waitpid(std::stoi(pid), &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << what << ": wait status " << status;
    ExpectWholeRows(csv, tvdf, what);
    EXPECT_TRUE(temporary_.Names().empty()) << what;
  }
}

// The request form, started as the service starts it, ends itself as a
// cancel ends it (by SIGTERM, through its own handler) and says why when
// its lifeline shows that its service is gone, or when the wall time that
// the service gives it is up. Each run is bounded by the deadline it is
// judged by: one still running then is killed with its group.
TEST_F(ServiceRunTest, RequestFormEndsItselfWhenItsServiceIsGoneOrItsTimeIsUp) {
  segments_.push_back(kRequestUuid);
  const std::string gone = "the service that started the run has ended; ending the run";
  const std::string late = "the run passed the service's wall-time limit; ending the run";
  const struct {
    const char* what;
    std::string setting;
    bool input_writer_gone;  // the lifeline a pipe whose writer has gone, else /dev/null
    std::string line;
    std::chrono::seconds wall_time;  // not ended before it; 0 for none
    Seconds bound;                   // from the start to the end
  } cases[] = {
      // The service was gone before the run began: the run ends as soon as
      // its watch starts, within the margin of a stop (see kStopMargin).
      {"lifeline at the end of /dev/null", "TVSIM_SERVICE_LIFELINE=0", false, gone,
       std::chrono::seconds(0), kStopMargin},
      {"lifeline of a closed pipe", "TVSIM_SERVICE_LIFELINE=0", true, gone, std::chrono::seconds(0),
       kStopMargin},
      // Seconds: not before 2 s (milliseconds would end it at once), and
      // well before 20 s (ten times the setting; minutes would be 120 s),
      // with 8 s for the start of a loaded sanitizer build and the stop.
      {"wall time of 2 s", "TVSIM_SERVICE_WALL_TIME=2", false, late, std::chrono::seconds(2),
       Seconds(10)},
  };
  for (const auto& c : cases) {
    const std::string file = work_ / "request";
    ipc::SimulationStartRequest request = Request(Model("decay.tvml"), "1e6", "1e-6");
    request.set_integration_method(ipc::EULER);
    WriteFile(file, request.SerializeAsString());
    const simulator_test::Outcome ran = RunRequest(file, {c.setting}, c.input_writer_gone, c.bound);
    EXPECT_FALSE(ran.killed) << c.what << ": still running " << c.bound.count()
                             << " s after its start; killed";
    if (ran.killed) {
      bi::shared_memory_object::remove(kRequestUuid);
      continue;
    }
    if (c.wall_time.count() > 0) {
      EXPECT_GE(ran.took.count(), c.wall_time.count())
          << c.what << ": ended " << ran.took.count() << " s after its start";
    }
    EXPECT_TRUE(ran.signaled && ran.status == 128 + SIGTERM) << c.what << ": status " << ran.status;
    EXPECT_NE(ran.err.find("tvsim_simulator: " + c.line), std::string::npos)
        << c.what << ": " << ran.err;
    EXPECT_FALSE(fs::exists(file)) << c.what;
    EXPECT_THROW(bi::shared_memory_object(bi::open_only, kRequestUuid, bi::read_only),
                 bi::interprocess_exception);
  }
}

// A file of the results folder that is a second name of a file elsewhere
// would carry the results there, however the path is checked: it is refused
// at the start and, when the link is made only after that check, by the run
// before it writes, in every result field.
TEST_F(ServiceRunTest, HardLinkedResultFilesAreRefused) {
  ScratchDir outside;
  const std::string victim = outside / "victim";
  WriteFile(victim, "keep");
  ASSERT_EQ(link(victim.c_str(), (work_ / "hl").c_str()), 0);
  const struct {
    const char* field;
    const char* what;
  } fields[] = {
      {"multivariate_interface_parameter.url", "CSV file"},
      {"output_interface_parameter.path", "text file"},
      {"tvdf_output.url", "TVDF file"},
  };
  {
    SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
    for (const auto& f : fields) {
      ipc::SimulationStartRequest request = Request(Model("decay.tvml"));
      SetResultPath(f.field, "hl", &request);
      EXPECT_EQ(Refused(supervisor, request),
                std::string(f.field) + " names a file that has other names (hard links): hl");
    }
    EXPECT_TRUE(service_test::CancelAllThenNothingLeftToReport(supervisor, listener_));
  }
  const std::string wrapper = temporary_ / "linking-simulator";
  WriteFile(wrapper,
            "#!/bin/sh\nln '" + victim + "' out || exit 3\nexec '" + simulator_ + "' \"$@\"\n");
  chmod(wrapper.c_str(), 0755);
  for (const auto& f : fields) {
    ipc::SimulationStartRequest request = Request(Model("decay.tvml"));
    SetResultPath(f.field, "out", &request);
    SimulationSupervisor supervisor(wrapper.c_str(), work_.path(), generator_, nullptr);
    Spawn(supervisor, request);
    std::vector<std::string> logs;
    ipc::ExitNotification exit;
    ASSERT_TRUE(listener_.ReadRun(&logs, &exit));
    supervisor.GracePeriod();
    EXPECT_EQ(exit.status(), ipc::ExitNotification::ERROR_OCCURRED) << f.field;
    EXPECT_EQ(CountContaining(logs, std::string("tvsim_simulator: the ") + f.what +
                                        " out has other names (hard links)"),
              1)
        << ::testing::PrintToString(logs);
    remove((work_ / "out").c_str());
  }
  remove(wrapper.c_str());
  EXPECT_EQ(ReadFile(victim), "keep");
}

// A service started inside a rank of some MPI job does not hand its rank to
// its runs: a run that took rank 1 for its own would write nothing.
TEST_F(ServiceRunTest, RunsDoNotTakeTheLauncherRankOfTheirService) {
  for (const char* name : {"PMI_RANK", "PMIX_RANK", "OMPI_COMM_WORLD_RANK"}) {
    const char* old = getenv(name);
    const std::string saved = old != nullptr ? old : "";
    setenv(name, "1", 1);
    ipc::SimulationStartRequest request = Request(Model("decay.tvml"));
    const std::string csv = std::string(name) + ".csv";
    request.mutable_multivariate_interface_parameter()->set_url(csv);
    const std::vector<std::string> logs = Run(request);
    if (old != nullptr) {
      setenv(name, saved.c_str(), 1);
    } else {
      unsetenv(name);
    }
    ExpectDecayCsv(work_ / csv);
    EXPECT_EQ(CountContaining(logs, "Total Time"), 1) << name;
  }
}

// A run without its lifeline could outlive its service, and would read
// the service's own standard input: when the pipe cannot be made, the
// start is refused and leaves nothing behind.
TEST_F(ServiceRunTest, StartWithoutDescriptorsForItsLifelineIsRefused) {
  SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(first) + 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Every descriptor but two taken: the request file and then the pipe of
  // the run's standard error take those, and the lifeline finds none.
  std::vector<int> held{first};
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  for (int i = 0; i < 2; ++i) {
    close(held.back());
    held.pop_back();
  }
  ipc::StartResponse response;
  const int started = supervisor.SpawnSimulation(Request(Model("decay.tvml")), &response);
  for (int fd : held) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(started, -1);
  EXPECT_EQ(response.status(), ipc::StartResponse::PROCESS_ERROR);
  EXPECT_EQ(response.error_message(),
            "could not create the run's lifeline pipe; " + std::string(strerror(EMFILE)));
  EXPECT_TRUE(service_test::CancelAllThenNothingLeftToReport(supervisor, listener_));
}

// The results folder must not hold the service's own files: the folder of
// the request files (TMPDIR) or the pool's, beneath it, are named at once.
TEST_F(ServiceRunTest, ResultsFolderHoldingTheServicesOwnFilesIsWarnedOf) {
  const std::string requests = work_ / "tmp";
  const std::string pooled = work_ / "pool";
  fs::create_directories(requests);
  fs::create_directories(pooled);
  {
    ScopedTmpdir inside(requests.c_str());
    service_test::CerrCapture err;
    SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
    Pool pool("");
    supervisor.set_pool(&pool);
    const std::vector<std::string> lines = err.lines();
    ASSERT_EQ(lines.size(), 2u) << err.text();
    EXPECT_EQ(lines[0], "simulation supervisor: warning: the results folder " + work_.path() +
                            " holds the folder of the runs' request files " + requests +
                            ": a request could name those files as its results and overwrite "
                            "them");
    EXPECT_EQ(lines[1], "simulation supervisor: warning: the results folder " + work_.path() +
                            " holds the pool's folder " + requests +
                            ": a request could name those files as its results and overwrite "
                            "them");
  }
  {
    ScopedTmpdir unset(nullptr);
    service_test::CerrCapture err;
    SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
    Pool pool(pooled);
    supervisor.set_pool(&pool);
    ASSERT_EQ(err.lines().size(), 1u) << err.text();
    EXPECT_NE(err.text().find(" holds the pool's folder " + pooled + ": "), std::string::npos);
  }
  // Folders of their own: not a word.
  service_test::CerrCapture err;
  SimulationSupervisor supervisor(simulator_.c_str(), work_.path(), generator_, nullptr);
  Pool pool("");
  supervisor.set_pool(&pool);
  EXPECT_EQ(err.text(), "");
}

// A result file never replaces a file the run reads: an SBML file its model
// imports, or its own request file.
TEST_F(ServiceRunTest, ResultFilesMustNotReplaceWhatTheRunReads) {
  const std::string sbml = ReadFile(Model("decay_sbml.xml"));
  WriteFile(work_ / "d.xml", sbml);
  WriteFile(work_ / "m.tvml",
            "<?xml version=\"1.0\"?>\n"
            "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header>"
            "<numerical-configuration><time-discretization unit-id=\"3\"><step>0.1</step>"
            "</time-discretization></numerical-configuration></header><module-set>"
            "<module module-id=\"00000000-0000-0000-0000-000000000001\" "
            "type=\"functional-unit\"><import format=\"sbml\" type=\"external\" "
            "iref=\"d.xml\"/></module></module-set></tarvel-model>\n");
  ipc::SimulationStartRequest request = Request(work_ / "m.tvml");
  request.mutable_tvdf_output()->set_url("./d.xml");
  const std::vector<std::string> logs =
      Run(request, nullptr, ipc::ExitNotification::ERROR_OCCURRED);
  EXPECT_EQ(CountContaining(logs, "tvsim_simulator: --tvdf would overwrite " + (work_ / "d.xml") +
                                      ", which the model file " + (work_ / "m.tvml") + " imports"),
            1)
      << ::testing::PrintToString(logs);
  EXPECT_EQ(ReadFile(work_ / "d.xml"), sbml);

  // The request form run by hand on a request that names itself.
  ipc::SimulationStartRequest self = Request(Model("decay.tvml"));
  self.mutable_multivariate_interface_parameter()->set_url(work_ / "self");
  WriteFile(work_ / "self", self.SerializeAsString());
  const simulator_test::Outcome ran = RunRequestFile(work_ / "self");
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err,
            "tvsim_simulator: --csv would overwrite the request file " + (work_ / "self") + "\n");
  EXPECT_EQ(ReadFile(work_ / "self"), self.SerializeAsString());
}

// The request form's result files keep what they hold until the run's
// first row: a model refused, or a run that fails in set-up, leaves them as
// they were; a run that goes on replaces them whole.
TEST_F(ServiceRunTest, RequestFormKeepsItsResultFilesUntilTheFirstRow) {
  WriteFile(work_ / "broken.tvml", "<tarvel-model><header></tarvel-model>");
  for (const bool broken : {true, false}) {
    for (const char* file : {"r.csv", "r.txt", "r.tvdf"}) WriteFile(work_ / file, "old\n");
    ipc::SimulationStartRequest request =
        Request(broken ? work_ / "broken.tvml" : Model("decay.tvml"));
    request.mutable_multivariate_interface_parameter()->set_url(work_ / "r.csv");
    request.mutable_output_interface_parameter()->set_path(work_ / "r.txt");
    request.mutable_tvdf_output()->set_url(work_ / "r.tvdf");
    WriteFile(work_ / "request", request.SerializeAsString());
    const simulator_test::Outcome ran = RunRequestFile(work_ / "request");
    EXPECT_EQ(ran.status, broken ? 1 : 0) << ran.err;
    if (broken) {
      for (const char* file : {"r.csv", "r.txt", "r.tvdf"}) {
        EXPECT_EQ(ReadFile(work_ / file), "old\n") << file;
      }
    } else {
      ExpectDecayCsv(work_ / "r.csv");
      EXPECT_EQ(ReadFile(work_ / "r.tvdf").compare(0, 4, "TVDF"), 0);
      EXPECT_EQ(ReadFile(work_ / "r.txt").rfind("0 ", 0), 0u) << ReadFile(work_ / "r.txt");
    }
  }
}

}  // namespace
