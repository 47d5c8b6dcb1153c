#include "sys/simulation_supervisor.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <ios>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include "base/uuid_generator.h"
#include "sys/service_test_util.h"
#include "sys/supervisor_impl.h"

// A process table whose look at /proc fails by throwing, as reading the
// stat of a process that ended meanwhile did through a file stream.
struct ThrowingProcTag {};
template <>
struct SupervisorTraits<ThrowingProcTag> : SupervisorTraits<void> {
  static bool HasEnded(int) { return true; }
  static bool GroupHasOthers(int) {
    throw std::ios_base::failure("basic_filebuf::underflow error reading the file");
  }
};

namespace {

namespace bi = boost::interprocess;
using service_test::CerrCapture;
using service_test::InChild;
using service_test::LoopbackListener;
using service_test::ReadFile;
using service_test::ScopedTmpdir;
using service_test::ScratchDir;
using service_test::TermSignal;
using service_test::WaitFor;
using service_test::WriteScript;
using Clock = std::chrono::steady_clock;

// The grace period that the tests of its bounds set; the default is 10 s.
constexpr std::chrono::milliseconds kGrace(500);
// The most a GracePeriod call that waits out kGrace, or nothing, may take:
// kGrace and room for a busy machine, below ten times kGrace (5 s) and the
// default (10 s).
constexpr std::chrono::milliseconds kGracePeriodBound(2500);
// The wall-time limit that the tests of its bound set; the default is none.
constexpr std::chrono::seconds kWallTime(1);
// The latest that the wall-time log may come after the start: kWallTime, a
// tick of the waiter (0.1 s) and room for a busy machine, below five times
// kWallTime (5 s) and ten times (10 s).
constexpr std::chrono::milliseconds kWallTimeLogBound(3000);
// The latest that the exit may come after the wall-time log, also for a run
// that ignores SIGTERM and is killed kGrace later: kGrace, a tick and room,
// below ten times kGrace (5 s) and the default grace period (10 s).
constexpr std::chrono::milliseconds kExitAfterWallTimeLogBound(2500);
// What a run ended by its wall time (kWallTime) is told.
constexpr char kWallTimeLog[] = "the run was ended: it passed the wall-time limit of 1 seconds";

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Request files go to a TMPDIR of the test's own (checked empty at the end:
// every request file is removed); fake simulators and launchers are shell
// scripts in another scratch directory; the client is a loopback listener.
class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() : tmpdir_(requests_.path().c_str()) {}
  ~SupervisorTest() override {
    for (const std::string& name : segments_) bi::shared_memory_object::remove(name.c_str());
  }

  void TearDown() override { EXPECT_TRUE(requests_.Names().empty()); }

  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = work_ / name;
    WriteScript(path, body);
    return path;
  }

  ipc::SimulationStartRequest Request(int np = 1) {
    ipc::SimulationStartRequest request;
    request.set_host("127.0.0.1");
    request.set_port(listener_.port());
    request.set_url("morix:///model");
    request.set_language(ipc::TVML);
    request.set_integration_method(ipc::EULER);
    request.set_length("1");
    request.set_step("0.1");
    request.set_np(np);
    return request;
  }

  // Starts a simulation; returns its uuid ("" on failure).
  std::string Spawn(SimulationSupervisor& supervisor, const ipc::SimulationStartRequest& request) {
    ipc::StartResponse response;
    EXPECT_EQ(supervisor.SpawnSimulation(request, &response), 1) << response.error_message();
    EXPECT_EQ(response.status(), ipc::StartResponse::OK);
    EXPECT_EQ(response.uuid().size(), 36u);
    return response.uuid();
  }

  // Runs one simulation to its end; returns its log bodies and notification.
  void RunToEnd(const std::string& simulator, std::vector<std::string>* logs,
                ipc::ExitNotification* exit, int np = 1, std::string* uuid = nullptr,
                const char* launcher = kMpiLauncher) {
    SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr, launcher);
    supervisor.SetLimits(np, supervisor.max_runs());
    const std::string started = Spawn(supervisor, Request(np));
    if (uuid != nullptr) *uuid = started;
    EXPECT_TRUE(listener_.ReadRun(logs, exit));
    supervisor.GracePeriod();
    EXPECT_EQ(exit->uuid(), started);
  }

  // Reads connections until `count` exit notifications came; returns them by
  // uuid. Log bodies are collected in *logs when given.
  std::map<std::string, ipc::ExitNotification_Status> ReadExits(
      int count, std::vector<std::string>* logs = nullptr) {
    std::map<std::string, ipc::ExitNotification_Status> exits;
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> bodies;
      ipc::ExitNotification exit;
      EXPECT_TRUE(listener_.ReadRun(&bodies, &exit));
      exits[exit.uuid()] = exit.status();
      if (logs != nullptr) logs->insert(logs->end(), bodies.begin(), bodies.end());
    }
    return exits;
  }

  // Reads the next log, a simulator's pid, and waits until that process has
  // ended (a zombie until its waiter reaps it).
  ::testing::AssertionResult WaitForEndOfLoggedPid() {
    std::vector<ipc::Envelope> envelopes;
    ::testing::AssertionResult read = listener_.ReadConnection(&envelopes);
    if (!read) return read;
    if (envelopes.size() != 1) return ::testing::AssertionFailure() << "no single log";
    const std::string pid = envelopes[0].simulation_log().body();
    if (!WaitFor([&] { return service_test::ProcessEnded(pid); })) {
      return ::testing::AssertionFailure() << "process " << pid << " did not end";
    }
    return ::testing::AssertionSuccess();
  }

  // Reads logs, one per connection, until one says `body`; fails on any
  // other envelope.
  ::testing::AssertionResult ReadUntilLog(const std::string& body) {
    for (;;) {
      std::vector<ipc::Envelope> envelopes;
      ::testing::AssertionResult read = listener_.ReadConnection(&envelopes);
      if (!read) return read;
      if (envelopes.size() != 1 || envelopes[0].type() != ipc::Envelope::SIMULATION_LOG) {
        return ::testing::AssertionFailure() << "no single log, waiting for \"" << body << "\"";
      }
      if (envelopes[0].simulation_log().body() == body) return ::testing::AssertionSuccess();
    }
  }

  // Starts `simulator` under a supervisor with the wall-time limit kWallTime
  // and the grace period kGrace, and reads the run (see ReadWallTimeEnd).
  // *took, when given, gets the time from the start to the exit. A run that
  // fails this is cancelled, so that the supervisor's end waits for it no
  // longer than a grace period.
  ::testing::AssertionResult RunEndedByItsWallTime(const std::string& simulator,
                                                   std::vector<std::string>* logs,
                                                   ipc::ExitNotification* exit,
                                                   Clock::duration* took = nullptr) {
    SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
    supervisor.set_wall_time_limit(kWallTime);
    supervisor.set_grace_period(kGrace);
    const Clock::time_point start = Clock::now();
    const std::string uuid = Spawn(supervisor, Request());
    Clock::time_point exited = start;
    ::testing::AssertionResult read = ReadWallTimeEnd(start, logs, exit, &exited);
    if (read && exit->uuid() != uuid) read = ::testing::AssertionFailure() << "another run's exit";
    if (!read) supervisor.KillAllSimulations();
    if (took != nullptr) *took = exited - start;
    return read;
  }

  // Reads the logs of a run started at `start` up to the wall-time log,
  // which must come at least kWallTime and at most kWallTimeLogBound after
  // the start, then its other logs and its exit, which must come within
  // kExitAfterWallTimeLogBound of that log. The log bodies go to *logs, the
  // time the exit came to *exited.
  ::testing::AssertionResult ReadWallTimeEnd(Clock::time_point start,
                                             std::vector<std::string>* logs,
                                             ipc::ExitNotification* exit,
                                             Clock::time_point* exited) {
    const Clock::time_point log_deadline = start + kWallTimeLogBound;
    Clock::time_point logged;
    do {
      std::vector<ipc::Envelope> envelopes;
      ::testing::AssertionResult read = listener_.ReadConnectionBy(log_deadline, &envelopes);
      logged = Clock::now();
      if (read && logged > log_deadline) {
        read = ::testing::AssertionFailure()
               << "a log came " << Seconds(logged - start) << " s after it";
      }
      if (!read) {
        return ::testing::AssertionFailure()
               << "no wall-time log within " << Seconds(kWallTimeLogBound)
               << " s of the start: " << read.message();
      }
      if (envelopes.size() != 1 || envelopes[0].type() != ipc::Envelope::SIMULATION_LOG) {
        return ::testing::AssertionFailure()
               << envelopes.size() << " envelopes on a connection before the wall-time log"
               << (envelopes.empty() ? "" : ", the first " + envelopes[0].ShortDebugString());
      }
      logs->push_back(envelopes[0].simulation_log().body());
    } while (logs->back() != kWallTimeLog);
    if (logged - start < kWallTime) {
      return ::testing::AssertionFailure()
             << "the wall-time log came " << Seconds(logged - start)
             << " s after the start, before the limit of " << kWallTime.count() << " s";
    }
    const Clock::time_point exit_deadline = logged + kExitAfterWallTimeLogBound;
    ::testing::AssertionResult read = listener_.ReadRunBy(exit_deadline, logs, exit);
    *exited = Clock::now();
    if (read && *exited > exit_deadline) {
      read = ::testing::AssertionFailure()
             << "it came " << Seconds(*exited - logged) << " s after it";
    }
    if (!read) {
      return ::testing::AssertionFailure()
             << "no exit within " << Seconds(kExitAfterWallTimeLogBound)
             << " s of the wall-time log: " << read.message();
    }
    return ::testing::AssertionSuccess();
  }

  // A percentage segment as the simulator's percentage plug-in keeps it.
  void MakeSegment(const std::string& uuid, signed char percentage) {
    segments_.push_back(uuid);
    bi::shared_memory_object segment(bi::create_only, uuid.c_str(), bi::read_write);
    segment.truncate(1);
    bi::mapped_region region(segment, bi::read_write);
    *static_cast<signed char*>(region.get_address()) = percentage;
  }

  ScratchDir requests_;
  ScopedTmpdir tmpdir_;
  ScratchDir work_;
  LoopbackListener listener_;
  base::UuidGenerator generator_;
  std::vector<std::string> segments_;
};

TEST(SupervisorTableTest, FailureInsideALockedOperationReleasesTheLock) {
  // In a child, so that a lock left behind ends in SIGALRM, not in a hang
  // of the next operation (the destructor's included).
  const int result = InChild([] {
    alarm(10);
    SupervisorImpl<ThrowingProcTag> table;
    table.Insert("run", 1 << 22);
    try {
      table.KillProcess("run");
      return 1;
    } catch (const std::ios_base::failure&) {
    }
    return table.Count() == 1 ? 0 : 2;
  });
  EXPECT_EQ(result, 0);
}

TEST(SupervisorTableTest, ProcFileThatCannotBeReadReadsAsEmpty) {
  // A process that ends between the listing of /proc and the read fails
  // the read (ESRCH), as a directory does (EISDIR).
  EXPECT_EQ(SupervisorTraits<void>::ReadProcFile("/proc/self"), "");
  EXPECT_EQ(SupervisorTraits<void>::ReadProcFile("/proc/self/no such file"), "");
  EXPECT_EQ(SupervisorTraits<void>::ReadProcFile("/proc/self/stat")
                .compare(0, std::to_string(getpid()).size() + 1, std::to_string(getpid()) + " "),
            0);
}

TEST_F(SupervisorTest, StartsSimulatorWithRequestFileAndUuid) {
  const std::string simulator =
      Script("sim", "printf '%s\\n' \"$#\" \"$2\" > '" + (work_ / "args") + "'\ncp \"$1\" '" +
                        (work_ / "request") + "'");
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  std::string uuid;
  RunToEnd(simulator, &logs, &exit, 1, &uuid);
  EXPECT_TRUE(logs.empty());
  EXPECT_EQ(exit.status(), ipc::ExitNotification::OK);
  EXPECT_EQ(ReadFile(work_ / "args"), "2\n" + uuid + "\n");
  ipc::SimulationStartRequest written;
  ASSERT_TRUE(written.ParseFromString(ReadFile(work_ / "request")));
  EXPECT_EQ(written.SerializeAsString(), Request().SerializeAsString());
}

TEST_F(SupervisorTest, SeveralProcessesRunUnderTheLauncher) {
  const std::string launcher =
      Script("launcher",
             "printf '%s\\n' \"$@\" > '" + (work_ / "launcher-args") + "'\nshift 2\nexec \"$@\"");
  const std::string simulator = Script("sim", "echo rank >&2");
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  std::string uuid;
  RunToEnd(simulator, &logs, &exit, 3, &uuid, launcher.c_str());
  EXPECT_EQ(logs, std::vector<std::string>{"rank"});
  EXPECT_EQ(exit.status(), ipc::ExitNotification::OK);
  const std::string args = ReadFile(work_ / "launcher-args");
  const std::string start = "-n\n3\n" + simulator + "\n" + requests_.path() + "/tmp.";
  EXPECT_EQ(args.compare(0, start.size(), start), 0) << args;
  EXPECT_EQ(args.substr(args.size() - 37), uuid + "\n");
}

TEST_F(SupervisorTest, ForwardsStandardErrorLineByLine) {
  const struct {
    const char* script;
    std::vector<std::string> logs;
  } cases[] = {
      // Lines go without their newline; carriage returns and empty lines
      // stay; text without a final newline still arrives.
      {"printf 'one\\ntwo\\r\\n\\nthree' >&2", {"one", "two\r", "", "three"}},
      // A NUL byte is part of the line.
      {"printf 'a\\000b\\n' >&2", {std::string("a\0b", 3)}},
      // A line longer than the buffer arrives in pieces of 1024 bytes.
      {"head -c 3000 /dev/zero | tr '\\000' a >&2",
       {std::string(1024, 'a'), std::string(1024, 'a'), std::string(952, 'a')}},
      {"head -c 2048 /dev/zero | tr '\\000' b >&2; echo >&2; echo c >&2",
       {std::string(1024, 'b'), std::string(1024, 'b'), "", "c"}},
      // Standard output is not forwarded.
      {"echo out; echo err >&2", {"err"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> logs;
    ipc::ExitNotification exit;
    RunToEnd(Script("sim", c.script), &logs, &exit);
    EXPECT_EQ(logs, c.logs) << c.script;
    EXPECT_EQ(exit.status(), ipc::ExitNotification::OK) << c.script;
  }
}

TEST_F(SupervisorTest, ExitStatusBecomesNotification) {
  // A run ended by a signal nobody sent through the supervisor (a resource
  // limit, a crash) says so in one last log.
  const struct {
    const char* script;
    ipc::ExitNotification_Status status;
    std::vector<std::string> logs;
  } cases[] = {
      {"exit 0", ipc::ExitNotification::OK, {}},
      {"exit 3", ipc::ExitNotification::ERROR_OCCURRED, {}},
      {"kill -KILL $$",
       ipc::ExitNotification::ERROR_OCCURRED,
       {"the run was ended by SIGKILL (Killed)"}},
      {"kill -HUP $$",
       ipc::ExitNotification::ERROR_OCCURRED,
       {"the run was ended by SIGHUP (Hangup)"}},
      {"kill -XCPU $$",
       ipc::ExitNotification::ERROR_OCCURRED,
       {"the run was ended by SIGXCPU (CPU time limit exceeded)"}},
      {"kill -TERM $$",
       ipc::ExitNotification::USER_CANCEL,
       {"the run was ended by SIGTERM (Terminated)"}},
      // SIGINT is ignored in the simulator.
      {"kill -INT $$; exit 0", ipc::ExitNotification::OK, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> logs;
    ipc::ExitNotification exit;
    RunToEnd(Script("sim", c.script), &logs, &exit);
    EXPECT_EQ(exit.status(), c.status) << c.script;
    EXPECT_EQ(logs, c.logs) << c.script;
  }
}

TEST_F(SupervisorTest, SimulatorThatCannotRunIsReportedToTheClient) {
  const std::string missing = work_ / "no-such-simulator";
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  RunToEnd(missing, &logs, &exit);
  EXPECT_EQ(logs,
            std::vector<std::string>{"could not exec " + missing + ": No such file or directory"});
  EXPECT_EQ(exit.status(), ipc::ExitNotification::ERROR_OCCURRED);
}

TEST_F(SupervisorTest, CancelEndsRunAsUserCancel) {
  // The second simulator turns SIGTERM into an exit code, as mpiexec does:
  // the cancel still shows as one.
  const std::string plain = Script("plain", "echo ready >&2\nexec sleep 60");
  const std::string trapping =
      Script("trapping", "trap 'exit 15' TERM\necho ready >&2\nwhile :; do sleep 0.02; done");
  for (const std::string& simulator : {plain, trapping}) {
    SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
    const std::string uuid = Spawn(supervisor, Request());
    std::vector<ipc::Envelope> ready;
    ASSERT_TRUE(listener_.ReadConnection(&ready));  // the handler is in place

    ipc::SimulationCancelResponse response;
    response.set_error_message("stale");
    EXPECT_EQ(supervisor.KillSimulation(uuid, &response), 1);
    EXPECT_EQ(response.status(), ipc::SimulationCancelResponse::OK);

    std::vector<std::string> logs;
    ipc::ExitNotification exit;
    ASSERT_TRUE(listener_.ReadRun(&logs, &exit));
    EXPECT_EQ(exit.status(), ipc::ExitNotification::USER_CANCEL) << simulator;
    EXPECT_EQ(exit.uuid(), uuid);
    supervisor.GracePeriod();
    // Reaped: gone from the table.
    EXPECT_EQ(supervisor.KillSimulation(uuid, &response), -1);
    EXPECT_EQ(response.status(), ipc::SimulationCancelResponse::INVALID_REQUEST);
    EXPECT_EQ(response.error_message(), "no such simulation");
  }
}

TEST_F(SupervisorTest, RunIgnoringTermStaysListedAndSecondCancelKills) {
  // The run says that the first cancel's SIGTERM came and left it running
  // (its shell may also report the end of the sleep it waited for, which
  // the signal to the group ended).
  const std::string simulator =
      Script("stubborn",
             "trap 'echo outlived TERM >&2' TERM\necho ready >&2\nwhile :; do sleep 0.02; done");
  SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
  const std::string uuid = Spawn(supervisor, Request());
  MakeSegment(uuid, 5);
  std::vector<ipc::Envelope> ready;
  ASSERT_TRUE(listener_.ReadConnection(&ready));  // the trap is in place

  ipc::SimulationCancelResponse response;
  EXPECT_EQ(supervisor.KillSimulation(uuid, &response), 1);
  ASSERT_TRUE(ReadUntilLog("outlived TERM"));
  ipc::SimulationListResponse list;
  supervisor.GetAllSimulations(&list);
  ASSERT_EQ(list.profile_size(), 1);  // still running, so still listed
  EXPECT_EQ(list.profile(0).simulation_id(), uuid);

  EXPECT_EQ(supervisor.KillSimulation(uuid, &response), 1);  // SIGKILL now
  EXPECT_EQ(response.status(), ipc::SimulationCancelResponse::OK);
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  ASSERT_TRUE(listener_.ReadRun(&logs, &exit));
  EXPECT_EQ(exit.status(), ipc::ExitNotification::USER_CANCEL);
  EXPECT_EQ(exit.uuid(), uuid);
  EXPECT_TRUE(service_test::CancelAllThenNothingLeftToReport(supervisor, listener_));  // one exit
  list.Clear();
  supervisor.GetAllSimulations(&list);
  EXPECT_EQ(list.profile_size(), 0);
}

TEST_F(SupervisorTest, CancelAfterTheMainProcessEndedEndsWhatItLeft) {
  // The simulator has exited, but processes it left behind still hold its
  // standard error for ten minutes, so its waiter has not reaped it yet: the
  // end is notified only once the cancel has ended them. The first ignores
  // SIGTERM (from its start on): the second cancel kills it. Each
  // simulator's first log is its pid, so that the cancel comes only once it
  // has ended.
  const struct {
    const char* script;
    int cancels;
    ipc::ExitNotification_Status status;
  } cases[] = {
      {"sleep 600 &\necho $$ >&2\nexit 0", 1, ipc::ExitNotification::OK},
      {"trap '' TERM\n(sleep 600; sleep 600) &\necho $$ >&2\nexit 4", 2,
       ipc::ExitNotification::ERROR_OCCURRED},
  };
  for (const auto& c : cases) {
    const std::string simulator = Script("sim", c.script);
    SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
    const std::string uuid = Spawn(supervisor, Request());
    ASSERT_TRUE(WaitForEndOfLoggedPid());

    for (int i = 0; i < c.cancels; ++i) {
      ipc::SimulationCancelResponse response;
      EXPECT_EQ(supervisor.KillSimulation(uuid, &response), 1) << response.error_message();
    }
    std::vector<std::string> logs;
    ipc::ExitNotification exit;
    ASSERT_TRUE(listener_.ReadRun(&logs, &exit));
    // The run's own exit status, not a cancel.
    EXPECT_EQ(exit.status(), c.status) << c.script;
    EXPECT_EQ(exit.uuid(), uuid);
    supervisor.GracePeriod();
    ipc::SimulationCancelResponse response;
    EXPECT_EQ(supervisor.KillSimulation(uuid, &response), -1);
    EXPECT_EQ(response.error_message(), "no such simulation");
  }

  // Nothing left running in its group (the leftover is in a session of its
  // own before the simulator ends): nothing to cancel.
  const std::string leftover = work_ / "leftover";
  const std::string simulator =
      Script("ended", "setsid sh -c 'echo $$ > \"$0\"; exec sleep 30' '" + leftover +
                          "' &\nwhile [ ! -s '" + leftover +
                          "' ]; do sleep 0.01; done\necho $$ >&2\nexit 0");
  SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
  const std::string uuid = Spawn(supervisor, Request());
  ASSERT_TRUE(WaitForEndOfLoggedPid());
  ipc::SimulationCancelResponse response;
  EXPECT_EQ(supervisor.KillSimulation(uuid, &response), -1);
  EXPECT_EQ(response.error_message(), "simulation has already ended");
  const std::string pid = ReadFile(leftover);
  ASSERT_FALSE(pid.empty());
  kill(std::stoi(pid), SIGKILL);
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  ASSERT_TRUE(listener_.ReadRun(&logs, &exit));
  EXPECT_EQ(exit.status(), ipc::ExitNotification::OK);
  supervisor.GracePeriod();
}

TEST_F(SupervisorTest, GracePeriodEndsWithinItsBound) {
  // A cancelled run that ignores SIGTERM, and a run whose main process
  // ended while a process outside its group holds its standard error for
  // two minutes. GracePeriod gives each its grace period, then kills what
  // is left and stops waiting: waiting for either, it would take minutes.
  // Neither ends before that kill, so each call takes at least kGrace.
  const std::string leftover = work_ / "leftover";
  const std::string stubborn =
      Script("stubborn", "trap '' TERM\necho ready >&2\nwhile :; do sleep 0.02; done");
  const std::string escaped =
      Script("escaped", "setsid sleep 120 &\necho $! > '" + leftover + "'\necho ready >&2\nexit 0");
  SimulationSupervisor supervisor(stubborn.c_str(), generator_, nullptr);
  SimulationSupervisor second(escaped.c_str(), generator_, nullptr);
  supervisor.set_grace_period(kGrace);
  second.set_grace_period(kGrace);
  const std::string cancelled = Spawn(supervisor, Request());
  const std::string ended = Spawn(second, Request());
  std::vector<ipc::Envelope> ready;
  ASSERT_TRUE(listener_.ReadConnection(&ready));
  ASSERT_TRUE(listener_.ReadConnection(&ready));
  supervisor.KillAllSimulations();

  const struct {
    SimulationSupervisor* supervisor;
    const char* run;
  } calls[] = {{&supervisor, "a cancelled run that ignores SIGTERM"},
               {&second, "a run whose leftover holds its standard error"}};
  for (const auto& call : calls) {
    const Clock::time_point start = Clock::now();
    call.supervisor->GracePeriod();
    const double took = Seconds(Clock::now() - start);
    EXPECT_GE(took, Seconds(kGrace)) << "seconds GracePeriod took for " << call.run;
    EXPECT_LT(took, Seconds(kGracePeriodBound)) << "seconds GracePeriod took for " << call.run;
  }
  const auto exits = ReadExits(2);
  EXPECT_EQ(exits.at(cancelled), ipc::ExitNotification::USER_CANCEL);
  EXPECT_EQ(exits.at(ended), ipc::ExitNotification::OK);
  const std::string pid = ReadFile(leftover);
  if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
}

TEST_F(SupervisorTest, RunPastItsWallTimeIsEnded) {
  // Each run would go on for minutes. The second ignores SIGTERM and is
  // killed a grace period after the wall-time log, so its exit comes no
  // sooner than kWallTime and kGrace after the start; the third writes more
  // often than the waiter would otherwise look at the clock.
  const struct {
    const char* body;
    bool ignores_term;
  } cases[] = {
      {"echo ready >&2\nexec sleep 180", false},
      {"trap '' TERM\necho ready >&2\nwhile :; do sleep 0.02; done", true},
      {"echo ready >&2\ni=0\nwhile [ $i -lt 6000 ]; do echo tick >&2; sleep 0.03; i=$((i+1)); "
       "done",
       false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> logs;
    ipc::ExitNotification exit;
    Clock::duration took;
    ASSERT_TRUE(RunEndedByItsWallTime(Script("sim", c.body), &logs, &exit, &took)) << c.body;
    if (c.ignores_term) {
      EXPECT_GE(Seconds(took), Seconds(kWallTime + kGrace)) << "seconds from the start to the exit";
    }
    EXPECT_EQ(logs.front(), "ready") << c.body;
    EXPECT_EQ(std::count(logs.begin(), logs.end(), kWallTimeLog), 1) << c.body;
    EXPECT_EQ(exit.status(), ipc::ExitNotification::ERROR_OCCURRED) << c.body;
  }
}

TEST_F(SupervisorTest, WallTimeStillAppliesAfterARunClosesItsStandardError) {
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  ASSERT_TRUE(RunEndedByItsWallTime(Script("sim", "echo ready >&2\nexec 2>&-\nexec sleep 180"),
                                    &logs, &exit));
  EXPECT_EQ(logs, (std::vector<std::string>{"ready", kWallTimeLog}));
  EXPECT_EQ(exit.status(), ipc::ExitNotification::ERROR_OCCURRED);
}

TEST_F(SupervisorTest, RunIsToldItsBoundsAndStartsInTheResultsFolder) {
  const std::string report = work_ / "report";
  const std::string simulator =
      Script("sim", "{ pwd; echo \"$TVSIM_SERVICE_LIFELINE $TVSIM_SERVICE_WALL_TIME\"; } > '" +
                        report + "'\ncp \"$1\" '" + (work_ / "request") + "'");
  ScratchDir results;
  SimulationSupervisor supervisor(simulator.c_str(), results.path(), generator_, nullptr);
  supervisor.set_wall_time_limit(std::chrono::seconds(5));
  supervisor.set_grace_period(std::chrono::milliseconds(1500));
  ipc::SimulationStartRequest request = Request();
  request.mutable_multivariate_interface_parameter()->set_url(results / "a/./b//out.csv");
  request.mutable_tvdf_output()->set_url("./out.tvdf");
  Spawn(supervisor, request);
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  ASSERT_TRUE(listener_.ReadRun(&logs, &exit));
  supervisor.GracePeriod();
  // 5 s, the grace period rounded up to 2 s, and 1 s more.
  EXPECT_EQ(ReadFile(report), results.path() + "\n0 8\n");
  ipc::SimulationStartRequest written;
  ASSERT_TRUE(written.ParseFromString(ReadFile(work_ / "request")));
  EXPECT_EQ(written.multivariate_interface_parameter().url(), "a/b/out.csv");
  EXPECT_EQ(written.tvdf_output().url(), "out.tvdf");
}

TEST_F(SupervisorTest, RootAsResultsFolderRefusesEveryResultPath) {
  const std::string simulator = Script("sim", "exit 0");
  service_test::CerrCapture capture;
  SimulationSupervisor supervisor(simulator.c_str(), "/", generator_, nullptr);
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"simulation supervisor: the results folder is \"/\", which "
                                      "confines nothing: every result path is refused"}));
  EXPECT_EQ(supervisor.results_folder(), "");
  for (const std::string& path : {std::string("/tmp/out.csv"), std::string("out.csv")}) {
    ipc::SimulationStartRequest request = Request();
    request.mutable_multivariate_interface_parameter()->set_url(path);
    ipc::StartResponse response;
    EXPECT_EQ(supervisor.SpawnSimulation(request, &response), -1);
    EXPECT_EQ(response.error_message(),
              "multivariate_interface_parameter.url lies outside the results folder: " + path);
  }
  EXPECT_TRUE(service_test::CancelAllThenNothingLeftToReport(supervisor, listener_));
}

TEST_F(SupervisorTest, CancelOfUnknownOrEndedSimulationFailsCleanly) {
  const std::string simulator = Script("sim", "exit 0");
  SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
  ipc::SimulationCancelResponse response;
  EXPECT_EQ(supervisor.KillSimulation("00000000-0000-4000-8000-000000000000", &response), -1);
  EXPECT_EQ(response.status(), ipc::SimulationCancelResponse::INVALID_REQUEST);
  EXPECT_EQ(response.error_message(), "no such simulation");

  const std::string uuid = Spawn(supervisor, Request());
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  ASSERT_TRUE(listener_.ReadRun(&logs, &exit));
  supervisor.GracePeriod();
  EXPECT_EQ(supervisor.KillSimulation(uuid, &response), -1);
  EXPECT_EQ(response.error_message(), "no such simulation");
  EXPECT_EQ(exit.status(), ipc::ExitNotification::OK);
}

TEST_F(SupervisorTest, ListsRunningSimulationsWithTheirProgress) {
  const std::string simulator = Script("sim", "exec sleep 60");
  SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
  const long before = static_cast<long>(time(nullptr));
  const std::string with = Spawn(supervisor, Request());
  const std::string without = Spawn(supervisor, Request());
  MakeSegment(with, 42);

  ipc::SimulationListResponse list;
  {
    CerrCapture cerr;
    supervisor.GetAllSimulations(&list);
    const std::string text = cerr.text();
    const std::string start = "failed to read shared memory: " + without + "; ";
    EXPECT_EQ(text.compare(0, start.size(), start), 0) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  ASSERT_EQ(list.profile_size(), 1);
  const ipc::SimulationProfile& profile = list.profile(0);
  EXPECT_EQ(profile.simulation_id(), with);
  EXPECT_GT(profile.pid(), 0);
  EXPECT_GE(profile.started_at(), before);
  EXPECT_LE(profile.started_at(), static_cast<long>(time(nullptr)));
  EXPECT_EQ(profile.percentage(), 42);
  EXPECT_FALSE(list.has_status());

  supervisor.KillAllSimulations();
  const auto exits = ReadExits(2);
  EXPECT_EQ(exits.at(with), ipc::ExitNotification::USER_CANCEL);
  EXPECT_EQ(exits.at(without), ipc::ExitNotification::USER_CANCEL);
  supervisor.GracePeriod();
  list.Clear();
  supervisor.GetAllSimulations(&list);
  EXPECT_EQ(list.profile_size(), 0);
  // Once the exit was notified no listing needs the segment: it is gone.
  EXPECT_THROW(bi::shared_memory_object(bi::open_only, with.c_str(), bi::read_only),
               bi::interprocess_exception);
}

// The body of a run that says "end" and ends once the file `gate` exists.
std::string EndAtGate(const std::string& gate) {
  return "while [ ! -e '" + gate + "' ]; do sleep 0.01; done\necho end >&2";
}

// Whether the thread `tid` of this process is asleep (state S) right now.
bool Asleep(pid_t tid) {
  const std::string stat = ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::size_t end = stat.rfind(')');
  return end != std::string::npos && stat.compare(end, 4, ") S ") == 0;
}

// A call of GracePeriod on a thread of its own while the runs it waits for
// are held by a gate. A thread seen asleep once it has called is waiting
// inside GracePeriod: the test opens the gate only then, so that a
// GracePeriod that does not wait returns while the runs still go on.
class GracePeriodCall {
 public:
  GracePeriodCall(SimulationSupervisor& supervisor, const ScratchDir& requests)
      : thread_([this, &supervisor, &requests] {
          tid_ = gettid();
          supervisor.GracePeriod();
          // A run's request file goes just before its end is reported.
          waited_ = requests.Names().empty();
          returned_ = true;
        }) {}
  ~GracePeriodCall() {
    if (thread_.joinable()) thread_.join();
  }
  GracePeriodCall(const GracePeriodCall&) = delete;
  GracePeriodCall& operator=(const GracePeriodCall&) = delete;

  // Blocks until the call waits inside GracePeriod or has returned, for at
  // most WaitFor's 20 s; false when neither came by then.
  bool WaitUntilWaitingOrReturned() {
    return WaitFor([this] {
      const pid_t tid = tid_;
      return returned_ || (tid != 0 && Asleep(tid));
    });
  }

  // Joins the call; true when GracePeriod returned only after the end of
  // every run had been reported.
  bool Waited() {
    thread_.join();
    return waited_;
  }

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> returned_{false};
  std::atomic<bool> waited_{false};
  std::thread thread_;  // last: it uses the members above
};

TEST_F(SupervisorTest, GracePeriodWaitsForEveryRun) {
  const std::string gate = work_ / "gate";
  const std::string simulator = Script("sim", EndAtGate(gate));
  SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
  // Nothing started: returns at once, not after its grace period (10 s).
  const Clock::time_point start = Clock::now();
  supervisor.GracePeriod();
  EXPECT_LT(Seconds(Clock::now() - start), Seconds(kGracePeriodBound))
      << "seconds GracePeriod took with nothing started";
  Spawn(supervisor, Request());
  Spawn(supervisor, Request());
  GracePeriodCall call(supervisor, requests_);
  const bool waits = call.WaitUntilWaitingOrReturned();
  service_test::WriteFile(gate, "");
  EXPECT_TRUE(waits);
  // Both runs ended and were reported before GracePeriod returned.
  EXPECT_TRUE(call.Waited());
  std::vector<std::string> logs;
  ReadExits(2, &logs);
  EXPECT_EQ(logs, (std::vector<std::string>{"end", "end"}));
}

TEST_F(SupervisorTest, EveryGracePeriodCallerWaits) {
  // The second caller comes while the first waits for the run.
  const std::string gate = work_ / "gate";
  const std::string simulator = Script("sim", EndAtGate(gate));
  SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
  Spawn(supervisor, Request());
  GracePeriodCall first(supervisor, requests_);
  const bool first_waits = first.WaitUntilWaitingOrReturned();
  GracePeriodCall second(supervisor, requests_);
  const bool second_waits = second.WaitUntilWaitingOrReturned();
  service_test::WriteFile(gate, "");
  EXPECT_TRUE(first_waits && second_waits);
  EXPECT_TRUE(first.Waited());
  EXPECT_TRUE(second.Waited());
  ReadExits(1);
}

TEST_F(SupervisorTest, DestroyingAfterCancelWaitsForWaiters) {
  const std::string simulator = Script("sim", "exec sleep 60");
  std::string uuid;
  {
    SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
    uuid = Spawn(supervisor, Request());
    supervisor.KillAllSimulations();
  }
  const auto exits = ReadExits(1);
  EXPECT_EQ(exits.at(uuid), ipc::ExitNotification::USER_CANCEL);
}

TEST_F(SupervisorTest, FailedStartLeavesNothingBehind) {
  const std::string simulator = Script("sim", "exit 0");
  SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
  ipc::StartResponse response;
  response.set_uuid("stale");

  ipc::SimulationStartRequest incomplete = Request();
  incomplete.clear_host();
  EXPECT_EQ(supervisor.SpawnSimulation(incomplete, &response), -1);
  EXPECT_EQ(response.status(), ipc::StartResponse::INVALID_REQUEST);
  EXPECT_EQ(response.error_message(), "invalid request: missing host");
  EXPECT_FALSE(response.has_uuid());

  {
    ScopedTmpdir missing((work_ / "missing").c_str());
    CerrCapture cerr;
    EXPECT_EQ(supervisor.SpawnSimulation(Request(), &response), -1);
    EXPECT_EQ(response.status(), ipc::StartResponse::FILESYSTEM_ERROR);
    EXPECT_EQ(response.error_message(), "could not create temporary file");
  }

  // With one descriptor left the request file can be written but no pipe
  // made: the request file must go again.
  const int result = InChild([&] {
    // The sanitizers check objects with the help of a pipe: let them see
    // the message types once while descriptors are still free.
    ipc::StartResponse warm;
    supervisor.SpawnSimulation(incomplete, &warm);
    const std::string bytes = Request().SerializeAsString();
    if (bytes.empty()) return 9;
    rlimit limit{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
    std::vector<int> held;
    for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
    if (held.empty()) return 11;
    close(held.back());
    held.pop_back();
    ipc::StartResponse failed;
    const int spawned = supervisor.SpawnSimulation(Request(), &failed);
    for (int fd : held) close(fd);
    if (spawned != -1) return 12;
    if (failed.status() != ipc::StartResponse::PROCESS_ERROR) return 13;
    if (failed.error_message() != "could not create pipe; Too many open files") return 14;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(requests_.Names().empty());
  EXPECT_TRUE(service_test::CancelAllThenNothingLeftToReport(supervisor, listener_));
}

TEST_F(SupervisorTest, RefusesRequestsBeyondItsLimits) {
  const std::string simulator = Script("sim", "exec sleep 60");
  SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
  // mpiexec's listener is open to the network: one process unless asked.
  EXPECT_EQ(supervisor.max_np(), 1);
  EXPECT_GE(supervisor.max_runs(), 1);
  ipc::StartResponse response;
  EXPECT_EQ(supervisor.SpawnSimulation(Request(2), &response), -1);
  EXPECT_EQ(response.error_message(), "np 2 exceeds the maximum of 1");
  supervisor.SetLimits(2, 1);
  EXPECT_EQ(supervisor.SpawnSimulation(Request(100000), &response), -1);
  EXPECT_EQ(response.status(), ipc::StartResponse::INVALID_REQUEST);
  EXPECT_EQ(response.error_message(), "np 100000 exceeds the maximum of 2");

  const std::string uuid = Spawn(supervisor, Request());
  EXPECT_EQ(supervisor.SpawnSimulation(Request(), &response), -1);
  EXPECT_EQ(response.status(), ipc::StartResponse::INVALID_REQUEST);
  EXPECT_EQ(response.error_message(), "too many simulations running (at most 1)");
  EXPECT_EQ(requests_.Names().size(), 1u);  // the refused start left nothing

  // A cancelled run counts until it has ended.
  supervisor.KillAllSimulations();
  EXPECT_EQ(ReadExits(1).at(uuid), ipc::ExitNotification::USER_CANCEL);
  EXPECT_TRUE(WaitFor([&] {
    ipc::SimulationStartRequest quick = Request();
    return supervisor.SpawnSimulation(quick, &response) == 1;
  }));
  supervisor.KillAllSimulations();
  ReadExits(1);
  supervisor.GracePeriod();
}

TEST_F(SupervisorTest, ConcurrentStartsKeepTheLimitAndGetUniqueUuids) {
  const std::string simulator = Script("sim", "exec sleep 60");
  SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
  const int kRuns = 16;
  supervisor.SetLimits(1, kRuns);
  const int kThreads = 8;
  const int kStartsPerThread = 8;
  std::vector<std::vector<std::string>> started(kThreads);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kStartsPerThread; ++i) {
        ipc::StartResponse response;
        if (supervisor.SpawnSimulation(Request(), &response) == 1) {
          started[t].push_back(response.uuid());
        }
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> uuids;
  for (const auto& list : started) uuids.insert(list.begin(), list.end());
  std::size_t total = 0;
  for (const auto& list : started) total += list.size();
  EXPECT_EQ(total, static_cast<std::size_t>(kRuns));
  EXPECT_EQ(uuids.size(), total);

  std::vector<std::thread> cancellers;
  for (int t = 0; t < kThreads; ++t) {
    cancellers.emplace_back([&, t] {
      for (const std::string& uuid : started[t]) {
        ipc::SimulationCancelResponse response;
        EXPECT_EQ(supervisor.KillSimulation(uuid, &response), 1) << response.error_message();
      }
    });
  }
  for (std::thread& thread : cancellers) thread.join();
  const auto exits = ReadExits(static_cast<int>(total));
  EXPECT_EQ(exits.size(), total);
  for (const auto& exit : exits) EXPECT_EQ(exit.second, ipc::ExitNotification::USER_CANCEL);
  supervisor.GracePeriod();
}

// Threads and address space of the test process.
void ThreadsAndMemory(long* threads, long* vm_kb) {
  std::istringstream status(ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 8, "Threads:") == 0) *threads = std::stol(line.substr(8));
    if (line.compare(0, 7, "VmSize:") == 0) *vm_kb = std::stol(line.substr(7));
  }
}

TEST_F(SupervisorTest, ManyRunsInARowKeepThreadsAndMemoryBounded) {
  SimulationSupervisor supervisor("/bin/true", generator_, nullptr);
  const auto run = [&] {
    const std::string uuid = Spawn(supervisor, Request());
    std::vector<std::string> logs;
    ipc::ExitNotification exit;
    return listener_.ReadRun(&logs, &exit) && exit.uuid() == uuid;
  };
  long threads_before = 0;
  long vm_before = 0;
  long threads = 0;
  long vm = 0;
  ThreadsAndMemory(&threads_before, &vm);
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(run());
    // Allocator arenas of new threads take some tens of megabytes.
    if (i == 20) ThreadsAndMemory(&threads, &vm_before);
  }
  // A waiter ends once it has reported its run: when the waiters of earlier
  // runs have ended (on a busy machine they may lag behind their runs' ends)
  // a run leaves its own and at most one more running.
  EXPECT_TRUE(WaitFor([&] {
    if (!run()) return false;
    ThreadsAndMemory(&threads, &vm);
    return threads <= threads_before + 2;
  })) << threads
      << " threads, " << threads_before << " before the first run";
  // An ended waiter's stack goes back when a later start joins it: stacks
  // never joined would take gigabytes.
  EXPECT_LT(vm - vm_before, 512 * 1024) << "kB";
  supervisor.GracePeriod();
}

TEST_F(SupervisorTest, ChildGetsNoDaemonDescriptorsAndUmask022) {
  // A descriptor opened without close-on-exec, as a daemon's listening
  // socket may be.
  const int leaky = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaky, 0);
  const std::string report = work_ / "report";
  const std::string simulator =
      Script("sim", "umask > '" + report + "'\nls -l /proc/$$/fd >> '" + report + "'\necho x > '" +
                        (work_ / "made") + "'");
  const mode_t old_mask = umask(0);  // the daemon's
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  RunToEnd(simulator, &logs, &exit);
  umask(old_mask);
  close(leaky);
  EXPECT_EQ(exit.status(), ipc::ExitNotification::OK);
  const std::string text = ReadFile(report);
  EXPECT_EQ(text.compare(0, 5, "0022\n"), 0) << text;
  EXPECT_EQ(text.find("socket:"), std::string::npos) << text;
  // Its input is the lifeline whose other end the waiter holds.
  EXPECT_NE(text.find("0 -> pipe:"), std::string::npos) << text;
  struct stat made;
  ASSERT_EQ(stat((work_ / "made").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0644u);
}

// Whatever the thread that starts it blocks and the daemon ignores, the
// run's program starts with no signal blocked and none ignored but SIGINT
// (bit 1): a Ctrl-C meant for the daemon's terminal is not the run's.
TEST_F(SupervisorTest, RunStartsWithCleanSignals) {
  const std::string report = work_ / "report";
  const std::string simulator = Script("sim", service_test::ReportSignalsCommand(report));
  for (const TermSignal state : {TermSignal::kBlocked, TermSignal::kIgnored}) {
    remove(report.c_str());
    SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
    std::string uuid;
    service_test::StartFromThreadWith(state, [&] { uuid = Spawn(supervisor, Request()); });
    std::vector<std::string> logs;
    ipc::ExitNotification exit;
    EXPECT_TRUE(listener_.ReadRun(&logs, &exit)) << Name(state);
    supervisor.GracePeriod();
    EXPECT_EQ(exit.uuid(), uuid);
    EXPECT_EQ(exit.status(), ipc::ExitNotification::OK) << ::testing::PrintToString(logs);
    EXPECT_EQ(service_test::ReportedSignals(ReadFile(report)), "blocked 0 ignored 2")
        << Name(state) << ": " << ReadFile(report);
  }
}

TEST_F(SupervisorTest, UndeliverableLogsAreGivenUpAfterTheFirst) {
  // A port that refuses every connection.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor closed(io);
  closed.open(boost::asio::ip::tcp::v4());
  closed.bind({boost::asio::ip::address_v4::loopback(), 0});
  ipc::SimulationStartRequest request = Request();
  request.set_port(closed.local_endpoint().port());
  const std::string simulator = Script("sim",
                                       "i=0\nwhile [ $i -lt 300 ]; do echo line $i >&2; "
                                       "i=$((i+1)); done");
  std::string text;
  {
    CerrCapture cerr;
    SimulationSupervisor supervisor(simulator.c_str(), generator_, nullptr);
    Spawn(supervisor, request);
    supervisor.GracePeriod();
    text = cerr.text();
  }
  // The first log and the exit notification were tried, nothing between.
  size_t connects = 0;
  for (size_t at = 0; (at = text.find("could not connect: ", at)) != std::string::npos; ++at) {
    ++connects;
  }
  EXPECT_EQ(connects, 2u) << text;
}

// The real launcher, when it is MPICH's (Open MPI refuses to run as root).
TEST_F(SupervisorTest, RealMpiexecRunsAndCancels) {
  char target[PATH_MAX] = "";
  if (realpath(kMpiLauncher, target) == nullptr ||
      std::string(target).find("hydra") == std::string::npos) {
    GTEST_SKIP() << kMpiLauncher << " is not MPICH's launcher";
  }
  std::vector<std::string> logs;
  ipc::ExitNotification exit;
  RunToEnd(Script("sim", "echo rank >&2"), &logs, &exit, 2);
  EXPECT_EQ(logs, (std::vector<std::string>{"rank", "rank"}));
  EXPECT_EQ(exit.status(), ipc::ExitNotification::OK);

  // mpiexec turns SIGTERM into an exit code; the cancel is still reported.
  const std::string sleeper = Script("sleeper", "echo ready >&2\nexec sleep 60");
  SimulationSupervisor supervisor(sleeper.c_str(), generator_, nullptr);
  supervisor.SetLimits(2, supervisor.max_runs());
  const std::string uuid = Spawn(supervisor, Request(2));
  std::vector<ipc::Envelope> ready;
  ASSERT_TRUE(listener_.ReadConnection(&ready));
  ASSERT_TRUE(listener_.ReadConnection(&ready));
  ipc::SimulationCancelResponse response;
  EXPECT_EQ(supervisor.KillSimulation(uuid, &response), 1);
  const auto exits = ReadExits(1);
  EXPECT_EQ(exits.at(uuid), ipc::ExitNotification::USER_CANCEL);

  // Ranks that ignore SIGTERM live in sessions of their own: the second
  // cancel still ends them, not only the launcher.
  const std::string pids = work_ / "pids";
  const std::string stubborn =
      Script("stubborn", "trap 'echo outlived TERM >&2' TERM\necho $$ >> '" + pids +
                             "'\necho ready >&2\nwhile :; do sleep 0.02; done");
  SimulationSupervisor second(stubborn.c_str(), generator_, nullptr);
  second.SetLimits(2, second.max_runs());
  const std::string stubborn_uuid = Spawn(second, Request(2));
  ASSERT_TRUE(listener_.ReadConnection(&ready));
  ASSERT_TRUE(listener_.ReadConnection(&ready));
  EXPECT_EQ(second.KillSimulation(stubborn_uuid, &response), 1);
  // The launcher handed the SIGTERM on, and both ranks outlived it.
  ASSERT_TRUE(ReadUntilLog("outlived TERM"));
  ASSERT_TRUE(ReadUntilLog("outlived TERM"));
  EXPECT_EQ(second.KillSimulation(stubborn_uuid, &response), 1);
  EXPECT_EQ(ReadExits(1).at(stubborn_uuid), ipc::ExitNotification::USER_CANCEL);
  second.GracePeriod();
  std::istringstream ranks(ReadFile(pids));
  for (std::string pid; std::getline(ranks, pid);) {
    EXPECT_TRUE(WaitFor([&] { return service_test::ProcessEnded(pid); }))
        << "rank " << pid << " still runs";
  }
  supervisor.GracePeriod();
}

}  // namespace
