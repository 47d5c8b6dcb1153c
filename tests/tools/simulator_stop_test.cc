// A stop signal at any moment of a large model's load and of the set-up
// that follows it ends the simulator program within a second: it says which
// of the two it interrupted (no time: no row was written), ends by the
// signal and leaves no row in its result file.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

class SimulatorStopTest : public SimulatorTest {
 protected:
  // When a trial signals: once the load has used `load_share` of `load`
  // (the processor time it took in full), or, with `set_up` true, once the
  // set-up has begun (the writer has opened its file) and used `set_up_time`.
  struct Moment {
    double load_share = 0;
    bool set_up = false;
    double set_up_time = 0;
  };

  // What a trial saw: the processor time of the load when the set-up was
  // seen to begin (0 when the trial signalled earlier), and whether its stop
  // came later than meant. The moment is taken from another run, and a run
  // may go faster than that one did (its processor time grows with what
  // else the machine runs beside it): a stop meant for the load may come in
  // the set-up, one meant for the set-up after the first row.
  struct Seen {
    double load = 0;
    bool later = false;
  };

  // Runs `model` in `dir`, signals at `moment` and checks the end. `what`
  // names the trial in failures.
  static Seen Trial(const std::filesystem::path& dir, const std::string& model,
                    const Moment& moment, double load, int signal, const std::string& what) {
    Seen seen;
    const std::filesystem::path csv = dir / "out.csv";
    std::error_code ignored;
    std::filesystem::remove(csv, ignored);
    const Launch launch{{model, "--length", "1000000", "--csv", "out.csv"}, dir};
    const pid_t pid = Start(launch);
    EXPECT_GT(pid, 0) << what;
    if (pid <= 0) return seen;
    int status = 0;
    bool ended = false;
    auto poll = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
    };
    if (moment.set_up) {
      while (!ended && !std::filesystem::exists(csv)) poll();
      seen.load = ProcessorTime(pid);
      while (!ended && ProcessorTime(pid) < seen.load + moment.set_up_time) poll();
    } else {
      // The writer opens its file once the load is over.
      while (!ended && !std::filesystem::exists(csv) &&
             ProcessorTime(pid) < moment.load_share * load) {
        poll();
      }
    }
    EXPECT_FALSE(ended) << what << ": the program ended before the signal: "
                        << ReadFile(dir / "stderr.txt");
    if (ended) return seen;
    const double at = ProcessorTime(pid);
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(::kill(pid, signal), 0);
    struct rusage usage {};
    EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    const double used = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // Wherever the stop came, the program ends at once, by the signal.
    EXPECT_LT(used - at, kStopBound) << what << " (" << wall << " s on the clock)";
    // A hang, which uses no processor time, shows on the clock.
    EXPECT_LT(wall, 10 * kStopBound) << what;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << what << ": " << status;
    EXPECT_EQ(ReadFile(dir / "stdout.txt"), "") << what;
    const std::string load_line = "tvsim_simulator: interrupted while loading the model";
    const std::string set_up_line = "tvsim_simulator: interrupted while setting up the run";
    const std::vector<std::string> lines = ProgramLines(ReadFile(dir / "stderr.txt"));
    // Later than meant: for the load, once the writer had opened its file,
    // or at the set-up's first look for a stop (after the load's last walk);
    // for the set-up, once a row was written.
    const bool file = std::filesystem::exists(csv);
    const bool row = file && Lines(ReadFile(csv)).size() > 1;
    seen.later = moment.set_up ? row : file || lines == std::vector<std::string>{set_up_line};
    if (seen.later) return seen;
    EXPECT_EQ(lines, std::vector<std::string>{moment.set_up ? set_up_line : load_line}) << what;
    EXPECT_FALSE(row) << what;
    return seen;
  }

  // Runs the trial again, each time at half the moment, until its stop
  // comes where it is meant to; one that never does is a failure.
  static Seen TrialInTime(const std::filesystem::path& dir, const std::string& model, Moment moment,
                          double load, int signal, const std::string& what) {
    constexpr int kAttempts = 6;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const Seen seen = Trial(dir, model, moment, load, signal, what);
      if (!seen.later) return seen;
      moment.load_share /= 2;
      moment.set_up_time /= 2;
    }
    ADD_FAILURE() << what << ": the stop came later than meant " << kAttempts << " times";
    return Seen();
  }

  // The processor time from the moment the writer opens its file (the
  // set-up has begun) to the moment the first row reaches it (the set-up
  // has ended), seen on a run that is let go that far and then killed.
  static double SetUpTime(const std::filesystem::path& dir, const std::string& model,
                          const std::string& what) {
    const std::filesystem::path csv = dir / "out.csv";
    std::error_code ignored;
    std::filesystem::remove(csv, ignored);
    const pid_t pid = Start(Launch{{model, "--length", "1000000", "--csv", "out.csv"}, dir});
    EXPECT_GT(pid, 0) << what;
    if (pid <= 0) return 0;
    int status = 0;
    bool ended = false;
    auto poll = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
    };
    while (!ended && !std::filesystem::exists(csv)) poll();
    const double begun = ProcessorTime(pid);
    while (!ended && std::filesystem::file_size(csv, ignored) == 0) poll();
    const double done = ProcessorTime(pid);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    EXPECT_FALSE(ended) << what << ": the program ended by itself";
    return done - begun;
  }

  // Writes `text` as `name` in a folder of its own and stops the load of
  // it at two moments and its set-up at two.
  void StopAtSeveralMoments(const std::string& name, const std::string& text) {
    const std::filesystem::path dir = dir_ / (name + ".d");
    std::filesystem::create_directory(dir);
    const std::string model = (dir / name).string();
    std::ofstream(model) << text;
    // First at the start of the set-up, which tells how long the load takes.
    const Seen first =
        TrialInTime(dir, model, Moment{0, true, 0}, 0, SIGINT, name + ", set-up begun");
    ASSERT_GT(first.load, 0) << name;
    // Then a third of the way into the set-up, as long as a run shows it to be.
    const double set_up = SetUpTime(dir, model, name + ", whole set-up");
    TrialInTime(dir, model, Moment{0, true, set_up / 3}, 0, SIGTERM, name + ", within the set-up");
    TrialInTime(dir, model, Moment{0.3, false, 0}, first.load, SIGINT,
                name + ", early in the load");
    TrialInTime(dir, model, Moment{0.7, false, 0}, first.load, SIGTERM,
                name + ", late in the load");
  }
};

TEST_F(SimulatorStopTest, AStopDuringTheLoadOrTheSetUpEndsTheProgramAtOnce) {
  // The two roads side by side: each trial is judged by its own processor
  // time, whatever else runs.
  std::thread sbml([this] { StopAtSeveralMoments("rules.xml", SbmlRules(30000 / kScale)); });
  StopAtSeveralMoments("quantities.tvml", TvmlQuantities(50000 / kScale));
  sbml.join();
}

}  // namespace
}  // namespace simulator_test
