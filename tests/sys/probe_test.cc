#include "sys/probe.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "sys/service_test_util.h"

namespace {

using service_test::InChild;
using service_test::ReadFile;
using service_test::ScopedTmpdir;
using service_test::ScratchDir;
using service_test::WriteFile;
using service_test::WriteScript;

// Probe output files go to a TMPDIR of the test's own; the fake probe
// programs live in another scratch directory.
class ProbeTest : public ::testing::Test {
 protected:
  ProbeTest() : tmpdir_(out_.path().c_str()) {}

  // A probe program with that script body ($2 is the model path, $4 the
  // output path); returns its path.
  std::string Program(const std::string& body) {
    const std::string path = work_ / "probe";
    WriteScript(path, body);
    return path;
  }

  // A response whose status and error text come from an earlier use.
  static ipc::ModelProbeResponse Stale() {
    ipc::ModelProbeResponse response;
    response.set_status(ipc::ModelProbeResponse::OK);
    response.set_seed(7);
    return response;
  }

  void ExpectFailure(const ipc::ModelProbeResponse& response,
                     ipc::ModelProbeResponse::Status status, const std::string& text) {
    EXPECT_EQ(response.status(), status);
    EXPECT_EQ(response.error_message(), text);
    EXPECT_FALSE(response.has_seed());  // cleared first
  }

  ScratchDir work_;
  ScratchDir out_;
  ScopedTmpdir tmpdir_;
};

TEST_F(ProbeTest, ReadsWhatTheProgramWrote) {
  ipc::ModelProbeResponse expected;
  expected.set_status(ipc::ModelProbeResponse::OK);
  expected.set_language(ipc::SBML);
  expected.set_length("100");
  // Large enough to take many reads.
  ipc::ModelVariableTable* table = expected.mutable_variable_table();
  table->add_column("name");
  for (int i = 0; i < 5000; ++i) {
    ipc::ModelVariable* variable = table->add_variable();
    variable->set_key("k" + std::to_string(i));
    variable->add_value("x" + std::to_string(i));
  }
  WriteFile(work_ / "answer", expected.SerializeAsString());
  const std::string program = Program("printf '%s\\n' \"$@\" > '" + (work_ / "args") + "'\ncat '" +
                                      (work_ / "answer") + "' > \"$4\"");

  ipc::ModelProbeResponse response = Stale();
  const std::string model = work_ / "my model.xml";
  EXPECT_EQ(Probe(program.c_str(), model.c_str(), &response), 1);
  EXPECT_EQ(response.SerializeAsString(), expected.SerializeAsString());
  EXPECT_FALSE(response.has_seed());

  // The model path with its blank arrived as one argument, after "-f".
  const std::string args = ReadFile(work_ / "args");
  const std::string prefix = "-f\n" + model + "\n-o\n" + out_.path() + "/tmp.";
  EXPECT_EQ(args.compare(0, prefix.size(), prefix), 0) << args;
  EXPECT_TRUE(out_.Names().empty());
}

TEST_F(ProbeTest, SmallAnswerFromShellPrintf) {
  // status OK (field 1 = 0), language SBML (field 3 = 1)
  const std::string program = Program("printf '\\010\\000\\030\\001' > \"$4\"");
  ipc::ModelProbeResponse response;
  EXPECT_EQ(Probe(program.c_str(), "/model", &response), 1);
  EXPECT_EQ(response.status(), ipc::ModelProbeResponse::OK);
  EXPECT_EQ(response.language(), ipc::SBML);
  EXPECT_TRUE(out_.Names().empty());
}

TEST_F(ProbeTest, FailingProgramsGiveParseError) {
  const std::string bodies[] = {
      "exit 1",                                    // a failure status
      "printf '\\010\\000' > \"$4\"; kill -9 $$",  // ended by a signal
      "exit 0",                                    // no answer: the status is missing
      "printf 'garbage' > \"$4\"",                 // no response at all
  };
  for (const std::string& body : bodies) {
    ipc::ModelProbeResponse response = Stale();
    const std::string program = Program(body);
    EXPECT_EQ(Probe(program.c_str(), "/model", &response), -1) << body;
    ExpectFailure(response, ipc::ModelProbeResponse::PARSE_ERROR, "could not parse model");
    EXPECT_TRUE(out_.Names().empty()) << body;
  }
  ipc::ModelProbeResponse response = Stale();
  const std::string missing = work_ / "no-such-probe";
  EXPECT_EQ(Probe(missing.c_str(), "/model", &response), -1);
  ExpectFailure(response, ipc::ModelProbeResponse::PARSE_ERROR, "could not parse model");
  EXPECT_TRUE(out_.Names().empty());
}

TEST_F(ProbeTest, PathsAreNeverRunByTheShell) {
  // Paths from outside (the model path, TMPDIR) reach the program verbatim
  // and run nothing, whatever shell syntax they hold.
  // The marker is named relative to the working directory, so that the
  // hostile texts hold no "/" and can name a directory.
  char old_cwd[PATH_MAX];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(work_.path().c_str()), 0);
  const std::string marker = work_ / "ran";
  const std::string hostile_dir = out_ / "$(touch ran)`touch ran`";
  ASSERT_EQ(mkdir(hostile_dir.c_str(), 0700), 0);
  ScopedTmpdir hostile_tmpdir(hostile_dir.c_str());
  const std::string model = "/m/$(touch ran)\"; touch ran; \"`touch ran`\\$HOME";
  const std::string program = Program("printf '%s\\n' \"$2\" \"$4\" > '" + (work_ / "args") +
                                      "'\nprintf '\\010\\000' > \"$4\"");
  ipc::ModelProbeResponse response;
  EXPECT_EQ(Probe(program.c_str(), model.c_str(), &response), 1);
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a path was run by the shell";
  const std::string args = ReadFile(work_ / "args");
  const std::string prefix = model + "\n" + hostile_dir + "/tmp.";
  EXPECT_EQ(args.compare(0, prefix.size(), prefix), 0) << args;
  EXPECT_EQ(chdir(old_cwd), 0);
}

TEST_F(ProbeTest, NoOutputFileIsFilesystemError) {
  ScopedTmpdir missing((out_ / "missing").c_str());
  service_test::CerrCapture cerr;
  ipc::ModelProbeResponse response = Stale();
  const std::string program = Program("exit 0");
  EXPECT_EQ(Probe(program.c_str(), "/model", &response), -1);
  ExpectFailure(response, ipc::ModelProbeResponse::FILESYSTEM_ERROR,
                "failed to touch temporary file");
}

// The limit the deadline test gives a probe, in seconds, and the most a
// probe killed at it may take: the limit and room for a busy machine, below
// ten times the limit (10 s) and the default kProbeTimeoutSeconds (30 s).
constexpr int kProbeTimeoutForTest = 1;
constexpr double kProbeKilledBoundSeconds = 5;

TEST_F(ProbeTest, HungProgramIsKilledAtItsDeadline) {
  // The program would answer after three minutes; it leaves a process of its
  // own behind, which must go too. A kill never comes early, so the probe
  // took at least its limit.
  const std::string pid_file = work_ / "pid";
  const std::string program =
      Program("sleep 180 &\necho $! > '" + pid_file + "'\nwait\nprintf '\\010\\000' > \"$4\"");
  ipc::ModelProbeResponse response = Stale();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Probe(program.c_str(), "/model", &response, kProbeTimeoutForTest), -1);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, kProbeTimeoutForTest) << "seconds the probe took";
  EXPECT_LT(took, kProbeKilledBoundSeconds) << "seconds the probe took";
  ExpectFailure(response, ipc::ModelProbeResponse::PROCESS_ERROR,
                "probe program did not finish within 1 seconds");
  EXPECT_TRUE(out_.Names().empty());
  std::string pid = ReadFile(pid_file);
  ASSERT_FALSE(pid.empty());
  pid.pop_back();  // the newline
  EXPECT_TRUE(service_test::WaitFor([&] { return service_test::ProcessEnded(pid); }))
      << "the program's own process " << pid << " still runs";
}

TEST_F(ProbeTest, ProgramGetsNoDaemonDescriptorsAndUmask022) {
  // A descriptor opened without close-on-exec, as a daemon's listening
  // socket may be.
  const int leaky = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaky, 0);
  const std::string report = work_ / "report";
  const std::string program = Program("umask > '" + report + "'\nls -l /proc/$$/fd >> '" + report +
                                      "'\nprintf '\\010\\000' > \"$4\"");
  const mode_t old_mask = umask(0);  // the daemon's
  ipc::ModelProbeResponse response;
  EXPECT_EQ(Probe(program.c_str(), "/model", &response), 1) << response.error_message();
  umask(old_mask);
  close(leaky);
  const std::string text = ReadFile(report);
  EXPECT_EQ(text.compare(0, 5, "0022\n"), 0) << text;
  EXPECT_EQ(text.find("socket:"), std::string::npos) << text;
  EXPECT_NE(text.find("0 -> /dev/null"), std::string::npos) << text;
}

// Whatever the thread that probes blocks and the daemon ignores, the probe
// program starts with no signal blocked and none ignored. The program text
// runs under "sh -c", which clears the signal mask of every child it starts
// itself: "exec" makes the stand-in that shell, the process the probe
// prepared, so that it sees what the probe gave.
TEST_F(ProbeTest, ProgramStartsWithCleanSignals) {
  const std::string report = work_ / "report";
  const std::string program =
      "exec '" +
      Program(service_test::ReportSignalsCommand(report) + "\nprintf '\\010\\000' > \"$4\"") + "'";
  for (const service_test::TermSignal state :
       {service_test::TermSignal::kBlocked, service_test::TermSignal::kIgnored}) {
    remove(report.c_str());
    service_test::StartFromThreadWith(state, [&] {
      ipc::ModelProbeResponse response;
      EXPECT_EQ(Probe(program.c_str(), "/model", &response), 1) << response.error_message();
    });
    EXPECT_EQ(service_test::ReportedSignals(ReadFile(report)), "blocked 0 ignored 0")
        << service_test::Name(state) << ": " << ReadFile(report);
  }
}

// Each case runs in a child with soft and hard limits set first; the child
// exits with 0 when the soft limit afterwards is as expected.
TEST(SetResourceLimitTest, LowersSoftLimitsOnly) {
  const rlim_t inf = RLIM_INFINITY;
  const struct {
    int resource;
    rlim_t soft, hard;
    int64_t value;
    rlim_t expected;
  } cases[] = {
      {RLIMIT_CPU, 5, inf, 10, 5},     // already lower: kept
      {RLIMIT_CPU, inf, inf, 10, 10},  // unlimited: set
      {RLIMIT_CPU, 20, 30, 10, 10},    // higher: lowered, hard kept
      {RLIMIT_CPU, 20, 30, -1, 20},    // negative: a huge value
      {RLIMIT_FSIZE, 1 << 20, inf, -1, 1 << 20},
      {RLIMIT_FSIZE, inf, inf, 4096, 4096},
      {RLIMIT_AS, inf, inf, -1, inf},
      // 0 is what a client sends for "no limit".
      {RLIMIT_CPU, inf, inf, 0, inf},
      {RLIMIT_CPU, 20, 30, 0, 20},
      {RLIMIT_FSIZE, inf, inf, 0, inf},
      {RLIMIT_AS, inf, inf, 0, inf},
  };
  for (const auto& c : cases) {
    const int result = InChild([&c] {
      rlimit start{c.soft, c.hard};
      if (setrlimit(c.resource, &start) != 0) return 10;
      ipc::ResourceLimit limit;
      limit.set_cpu(c.resource == RLIMIT_CPU ? static_cast<int32_t>(c.value) : -1);
      limit.set_fsize(c.resource == RLIMIT_FSIZE ? c.value : -1);
      limit.set_as(c.resource == RLIMIT_AS ? c.value : -1);
      if (!SetResourceLimit(limit)) return 11;
      rlimit now;
      getrlimit(c.resource, &now);
      if (now.rlim_max != c.hard) return 12;
      return now.rlim_cur == c.expected ? 0 : 13;
    });
    EXPECT_EQ(result, 0) << "resource " << c.resource << " soft " << c.soft << " value " << c.value;
  }
}

}  // namespace
