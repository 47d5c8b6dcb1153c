// A stop signal in any stage of a large model's load and of the set-up
// that follows it ends the simulator program within a second, in that
// stage: it says which of the two it interrupted (no time: no row was
// written), ends by the signal and leaves no row in its result file.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/simulator_test_support.h"

namespace simulator_test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kScale = 5;  // the sanitizers make the program several times slower
#else
constexpr int kScale = 1;
#endif

// A stop ends the program within this much processor time: measured so,
// the bound does not depend on how busy the machine is.
constexpr double kStopBound = 1.0;

const char kMathMl[] = "xmlns=\"http://www.w3.org/1998/Math/MathML\"";

// n parameters, every other one set by a rate rule (p' = 1) and the rest by
// an assignment rule reading the one before (p = q + 1): the list of rules
// is one that the SBML reader does not cut into batches.
std::string SbmlRules(int n) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sbml "
         "xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\">"
         "<model id=\"m\">\n<listOfParameters>\n";
  for (int i = 0; i < n; ++i) {
    out << "<parameter id=\"p" << i << "\" value=\"0\" constant=\"false\"/>\n";
  }
  out << "</listOfParameters>\n<listOfRules>\n";
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      out << "<rateRule variable=\"p" << i << "\"><math " << kMathMl
          << "><cn>1</cn></math></rateRule>\n";
    } else {
      out << "<assignmentRule variable=\"p" << i << "\"><math " << kMathMl << "><apply><plus/><ci>p"
          << i - 1 << "</ci><cn>1</cn></apply></math></assignmentRule>\n";
    }
  }
  out << "</listOfRules>\n</model></sbml>\n";
  return out.str();
}

// The same in TVML: n quantities of one module, states and functions.
std::string TvmlQuantities(int n) {
  std::ostringstream out;
  out << "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header>"
         "<numerical-configuration><simulation-time-span unit-id=\"3\">1</simulation-time-span>"
         "<time-discretization unit-id=\"3\"><step>0.01</step></time-discretization>"
         "</numerical-configuration></header><module-set><module "
         "module-id=\"6d1c2f3e-5a4b-4c8d-9e0f-112233445566\" type=\"functional-unit\">"
         "<property><name>big</name></property><physical-quantity-set>\n";
  for (int i = 0; i < n; ++i) {
    out << "<physical-quantity physical-quantity-id=\"" << i + 1 << "\" type=\""
        << (i % 2 == 0 ? "state" : "variable-parameter") << "\"><name>x" << i
        << "</name><dimension type=\"scalar\"/><implementation>";
    if (i % 2 == 0) {
      out << "<definition type=\"ode\" format=\"mathml\"><math " << kMathMl
          << "><apply><eq/><apply><diff/><bvar><ci>time</ci></bvar><ci>x" << i
          << "</ci></apply><cn>1</cn></apply></math></definition></implementation>"
             "<initial-value><definition type=\"ae\" format=\"mathml\"><math "
          << kMathMl << "><apply><eq/><ci>x" << i
          << "</ci><cn>0</cn></apply></math></definition></initial-value>";
    } else {
      out << "<definition type=\"ae\" format=\"mathml\"><math " << kMathMl << "><apply><eq/><ci>x"
          << i << "</ci><apply><plus/><ci>x" << i - 1
          << "</ci><cn>1</cn></apply></apply></math></definition></implementation>";
    }
    out << "</physical-quantity>\n";
  }
  out << "</physical-quantity-set></module></module-set></tarvel-model>\n";
  return out.str();
}

// The processor time the process has used so far, in seconds; negative
// once it cannot be read.
double ProcessorTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  // Fields 3 to 13, then utime and stime (14 and 15).
  for (int i = 3; i <= 13; ++i) fields >> field;
  long user = 0;
  long system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// How far the process has read `path` through the descriptor it holds
// open on it; -1 when it holds none.
long ReadPosition(pid_t pid, const std::filesystem::path& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error) != path) continue;
    // The first line of the descriptor's information is "pos: <offset>".
    std::ifstream info(proc + "/fdinfo/" + entry.path().filename().string());
    std::string key;
    long position = 0;
    info >> key >> position;
    return position;
  }
  return -1;
}

// What the program writes on standard error with --debug 6, read as it
// comes: its own lines and its stage reports, "%,<stage>, <memory>", one as
// each stage of the load and of the set-up ends. The rest (the TVML
// reader's trace, the object listings) is read and dropped.
struct ErrorText {
  std::vector<std::string> lines;
  std::vector<std::string> stages;
  std::string partial;

  void Add(const char* data, size_t size) {
    partial.append(data, size);
    size_t begin = 0;
    for (size_t end; (end = partial.find('\n', begin)) != std::string::npos; begin = end + 1) {
      const std::string line = partial.substr(begin, end - begin);
      if (line.rfind("%,", 0) == 0) {
        stages.push_back(line.substr(2, line.rfind(',') - 2));
      } else if (line.rfind("tvsim_simulator: ", 0) == 0) {
        lines.push_back(line);
      }
    }
    partial.erase(0, begin);
  }

  std::string LastStage() const { return stages.empty() ? "(none)" : stages.back(); }
};

// Reads what `fd` has for *err, waiting at most `ms` milliseconds for it;
// false once the writer has closed its end.
bool ReadSome(int fd, int ms, ErrorText* err) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, ms) <= 0) return true;
  char buffer[1 << 16];
  const ssize_t count = ::read(fd, buffer, sizeof buffer);
  if (count < 0) return errno == EINTR;
  if (count == 0) return false;
  err->Add(buffer, static_cast<size_t>(count));
  return true;
}

const char kLoadLine[] = "tvsim_simulator: interrupted while loading the model";
const char kSetUpLine[] = "tvsim_simulator: interrupted while setting up the run";

// Where a trial signals: as the program reports the end of stage `after`,
// so that the stop comes in the stage that follows it, one long enough
// (a large share of the load, a walk over every object of the set-up) that
// it is still running when the signal arrives. What the program gives
// shows where the stop really came: its reports up to the end of the stage
// it interrupted, then the line of the load or of the set-up.
struct Stop {
  const char* what;
  const char* after;
  // The signal goes only once the load has also read the model file
  // through (and closed it): the stop then comes in the reading of what the
  // file held, in the second half of the load, which reports no stage of
  // its own.
  bool read_through;
  int signal;
  const char* line;
};

class SimulatorStopTest : public SimulatorTest {
 protected:
  // Runs `model` in `dir` with its stage reports on, signals at `stop` and
  // checks the end.
  static void Trial(const std::filesystem::path& dir, const std::string& model, const Stop& stop) {
    const std::string what = std::filesystem::path(model).filename().string() + ", " + stop.what;
    const std::filesystem::path csv = dir / "out.csv";
    std::error_code ignored;
    std::filesystem::remove(csv, ignored);
    int err_pipe[2];
    ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0) << what;
    Launch launch{{model, "--length", "1000000", "--csv", "out.csv", "--debug", "6"}, dir};
    launch.err_fd = err_pipe[1];
    const pid_t pid = Start(launch);
    ::close(err_pipe[1]);
    const int err_fd = err_pipe[0];
    ASSERT_GT(pid, 0) << what;
    ErrorText err;
    bool open = true;
    // The end of the model file's reading, for which the SBML road reports
    // no stage: the file read past its middle (the load also opens it for a
    // glance at its start) and closed. Counted from the end of the stage.
    const std::filesystem::path model_path = std::filesystem::canonical(model);
    const long half = static_cast<long>(std::filesystem::file_size(model_path) / 2);
    bool half_read = false;
    auto reading = [&] {
      const long position = ReadPosition(pid, model_path);
      half_read = half_read || position > half;
      return position;
    };
    auto moment = [&] {
      if (err.stages.empty() || err.stages.back() != stop.after) return false;
      const long position = reading();
      return !stop.read_through || (half_read && position < 0);
    };
    // A report after the stage's end means that the moment has gone by.
    auto passed = [&] {
      const auto end = std::find(err.stages.begin(), err.stages.end(), stop.after);
      return end != err.stages.end() && end + 1 != err.stages.end();
    };
    // Until the moment, reading the pipe all along: a pipe left full would
    // hold the program up.
    const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(kHangSeconds);
    while (open && !moment() && !passed() && std::chrono::steady_clock::now() < hung) {
      open = ReadSome(err_fd, 1, &err);
    }
    const bool at_moment = open && moment();
    const std::vector<std::string> seen = err.stages;
    const double at = ProcessorTime(pid);
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, at_moment ? stop.signal : SIGKILL);
    // The rest, as long as a stop may take on the clock: a hang, which uses
    // no processor time, shows here.
    const auto late = sent + std::chrono::duration<double>(10 * kStopBound);
    const bool read_before = half_read;
    while (open && std::chrono::steady_clock::now() < late) {
      reading();
      open = ReadSome(err_fd, 1, &err);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    if (open) ::kill(pid, SIGKILL);
    ::close(err_fd);
    int status = 0;
    struct rusage usage {};
    EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid) << what;
    ASSERT_TRUE(at_moment) << what << ": the signal never went after \"" << stop.after
                           << "\"; the last report was \"" << err.LastStage()
                           << "\", the program's lines: " << testing::PrintToString(err.lines);
    EXPECT_FALSE(open) << what << ": still running " << wall << " s after the signal, in \""
                       << err.LastStage() << "\"";
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    const double used = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // Wherever the stop came, the program ends at once, by the signal.
    EXPECT_LT(used - at, kStopBound) << what << " (" << wall << " s on the clock)";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop.signal) << what << ": " << status;
    // It stopped in the stage it was in: no stage ended after the signal.
    const std::vector<std::string> went_on(err.stages.begin() + seen.size(), err.stages.end());
    EXPECT_TRUE(went_on.empty()) << what << ": the program went on past \"" << stop.after
                                 << "\" after the signal, to the end of "
                                 << testing::PrintToString(went_on);
    EXPECT_TRUE(read_before || !half_read)
        << what << ": the program went on reading the model file past its middle after the signal";
    EXPECT_EQ(err.lines, std::vector<std::string>{stop.line}) << what;
    EXPECT_EQ(ReadFile(dir / "stdout.txt"), "") << what;
    EXPECT_LE(Lines(ReadFile(csv)).size(), 1u) << what << ": a row was written";
  }

  // Writes `text` as `name` in a folder of its own and stops the program
  // at each of `stops`.
  void StopAt(const std::string& name, const std::string& text, const std::vector<Stop>& stops) {
    const std::filesystem::path dir = dir_ / (name + ".d");
    std::filesystem::create_directory(dir);
    const std::string model = (dir / name).string();
    std::ofstream(model) << text;
    for (const Stop& stop : stops) Trial(dir, model, stop);
  }
};

// The set-up's stages are the same on both roads: the stop comes at its
// start, in the making of the plans that order the objects for their
// initial values, and within it, in the making of the plug-ins' plans.
const Stop kSetUpBegun{"set-up begun", "end other interface Initialize", false, SIGINT, kSetUpLine};
const Stop kWithinSetUp{"within the set-up", "end UpdateIDMap", false, SIGTERM, kSetUpLine};

TEST_F(SimulatorStopTest, AStopDuringTheLoadOrTheSetUpEndsTheProgramAtOnce) {
  // The two roads side by side: each trial is judged by its own processor
  // time, whatever else runs.
  std::thread sbml([this] {
    // The load reads the file, then what it held; it reports no stage
    // between the two.
    StopAt("rules.xml", SbmlRules(30000 / kScale),
           {{"early in the load", "end model interface Initialize", false, SIGINT, kLoadLine},
            {"late in the load", "end model interface Initialize", true, SIGTERM, kLoadLine},
            kSetUpBegun,
            kWithinSetUp});
  });
  // With its stages reported, the TVML reader writes a trace of every
  // element it reads, which makes its reading of a model of this size take
  // seconds.
  StopAt(
      "quantities.tvml", TvmlQuantities(10000 / kScale),
      {{"early in the load", "end model interface Initialize", false, SIGINT, kLoadLine},
       {"late in the load", "CDO: end create DataObjs for EventClauses", false, SIGTERM, kLoadLine},
       kSetUpBegun,
       kWithinSetUp});
  sbml.join();
}

}  // namespace
}  // namespace simulator_test
