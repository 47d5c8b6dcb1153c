// The simulator program's command line as people and scripts write it:
// the model file as an argument, options it does not know, numbers with more
// digits than the clock holds, "-" for standard output, result paths that
// name folders, the default method.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/simulator_test_support.h"

namespace simulator_test {
namespace {

// The final state the program prints, "name value" per line, by name.
std::map<std::string, double> FinalState(const std::string& text) {
  std::map<std::string, double> values;
  for (const std::string& line : Lines(text)) {
    const std::vector<std::string> fields = Split(line, ' ');
    if (fields.size() == 2 && fields[0] != "Timer") values[fields[0]] = std::stod(fields[1]);
  }
  return values;
}

class SimulatorCommandLineTest : public SimulatorTest {};

TEST_F(SimulatorCommandLineTest, ModelArgumentUnknownOptionsAndVersion) {
  const std::string model = BundledModel("decay.tvml");
  const std::string help = "try 'tvsim_simulator --help'\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // all of standard error for a bad command line
  } cases[] = {
      {{model, "--length", "0.1"}, 0, ""},
      {{"--length", "0.1", model}, 0, ""},
      {{"--bogus"}, 2, "tvsim_simulator: unknown option --bogus\n" + help},
      {{"--bogus", "1"}, 2, "tvsim_simulator: unknown option --bogus\n" + help},
      {{model, "--bogus"}, 2, "tvsim_simulator: unknown option --bogus\n" + help},
      {{"--length"}, 2, "tvsim_simulator: missing value after --length\n" + help},
      // Two arguments that are no options, the second no uuid: not the
      // service's request form, but a result file given without its option.
      {{model, "out.csv"},
       2,
       "tvsim_simulator: unexpected argument out.csv: the model file is " + model +
           "; results go to --csv, --text or --tvdf\n" + help},
      {{model, "--model", model},
       2,
       "tvsim_simulator: two model files: " + model + " and " + model + "\n" + help},
      // Every option is taken once: a second value would replace the first.
      {{model, "--csv", "out.csv", "--csv", "b.csv"},
       2,
       "tvsim_simulator: --csv is given twice (every option is taken once)\n" + help},
      {{model, "--length", "1", "--length", "2"},
       2,
       "tvsim_simulator: --length is given twice (every option is taken once)\n" + help},
      {{model, "--dot", "--progress", "--dot"},
       2,
       "tvsim_simulator: --dot is given twice (every option is taken once)\n" + help},
  };
  for (const auto& c : cases) {
    const std::string shown = ::testing::PrintToString(c.args);
    const Outcome r = RunIn(c.args);
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    if (c.status == 0) {
      EXPECT_DOUBLE_EQ(FinalState(r.out)["t"], 0.1) << shown;
    } else {
      EXPECT_EQ(r.err, c.err) << shown;
      EXPECT_EQ(r.out, "") << shown;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.csv"));

  const Outcome version = RunIn({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tvsim_simulator 0.1.0\n");
  EXPECT_EQ(version.err, "");

  // The help names what each code of the text format writes.
  const Outcome help_text = RunIn({"--help"});
  for (const char* code :
       {"%T  the time", "%N  the object's name", "%V  its value", "%F  its full name",
        "%M  the uuid of its module", "%m  its slot in the run's table of values",
        "Every option is taken once"}) {
    EXPECT_NE(help_text.out.find(code), std::string::npos) << code;
  }
}

// Numbers as scripts print them: more digits than the clock's exact time
// holds are rounded to the nearest time it can count over the run, with a
// warning naming the value used; values beyond its range or resolution are
// refused naming that bound.
TEST_F(SimulatorCommandLineTest, TimesWithMoreDigitsThanTheClockHolds) {
  const std::string model = BundledModel("decay.tvml");
  const struct {
    std::vector<std::string> args;
    std::string warning;  // the first program line on standard error
    double end;           // the final state's time
  } runs[] = {
      // 0.0000983606557377049 to 18 places: 0.000098360655737705.
      {{"--length", "1", "--step", "9.83606557377049e-05"},
       "tvsim_simulator: warning: the step 9.83606557377049e-05 has more digits than the clock "
       "resolves; the run uses 9.8360655737705e-05",
       10166 * 9.8360655737705e-05},
      // At 18 places its numerator 123456789012345679 lets the clock count
      // only 74 steps, short of the 81 the length needs: the step keeps 17.
      {{"--length", "10", "--step", "0.1234567890123456789"},
       "tvsim_simulator: warning: the step 0.1234567890123456789 has more digits than the clock "
       "resolves; the run uses 0.12345678901234568 (the nearest step the clock can count over "
       "the length 10)",
       81 * 0.12345678901234568},
      {{"--length", "1.00000000000000000001", "--step", "0.5"},
       "tvsim_simulator: warning: the length 1.00000000000000000001 has more digits than the "
       "clock resolves; the run uses 1",
       1},
  };
  for (const auto& c : runs) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), model);
    const Outcome r = RunIn(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = ProgramLines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.warning);
    // The final state has 10 significant digits.
    EXPECT_NEAR(FinalState(r.out)["t"], c.end, 1e-9 * c.end) << lines[0];
  }

  const std::string help = "\ntry 'tvsim_simulator --help'\n";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"--step", "1e-19"},
       "tvsim_simulator: bad value for --step: \"1e-19\" (the clock resolves times to 1e-18)"},
      {{"--length", "1e19"},
       "tvsim_simulator: bad value for --length: \"1e19\" (the clock holds times up to "
       "9223372036854775807)"},
      {{"--step", "12345678901234567890"},
       "tvsim_simulator: bad value for --step: \"12345678901234567890\" (the clock holds times "
       "up to 9223372036854775807)"},
      {{"--length", "-1.00000000000000000001"},
       "tvsim_simulator: bad value for --length: \"-1.00000000000000000001\" (expected a "
       "decimal number >= 0)"},
      // Exact, but its times past 9.2 need more than 64 bits.
      {{"--length", "10", "--step", "1e-18"},
       "tvsim_simulator: the clock cannot count the run: at the step 1e-18 it holds times up "
       "to 9.223372036854775806, short of the length 10"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), model);
    const Outcome r = RunIn(args);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.err, c.error + help);
  }
}

// "-" is standard output for --csv and --text; the final state then goes to
// standard error, so that standard output holds the results alone.
TEST_F(SimulatorCommandLineTest, DashWritesResultsToStandardOutput) {
  const std::string model = BundledModel("decay.tvml");
  const struct {
    const char* option;
    std::vector<std::string> lines;  // standard output's first lines
  } cases[] = {
      {"--csv", {"time,A,B", "0,1,0"}},
      {"--text", {"0 A 1", "0 B 0"}},
  };
  for (const auto& c : cases) {
    const Outcome r = RunIn({model, "--length", "0.02", c.option, "-"});
    ASSERT_EQ(r.status, 0) << c.option << ": " << r.err;
    const std::vector<std::string> out = Lines(r.out);
    ASSERT_GE(out.size(), c.lines.size()) << c.option;
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + c.lines.size()), c.lines);
    EXPECT_EQ(r.out.find("t 0.02"), std::string::npos) << c.option;
    EXPECT_DOUBLE_EQ(FinalState(r.err)["t"], 0.02) << c.option;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "-")) << c.option;
  }
  // A result file that is standard output under another name also moves the
  // final state out of it.
  const Outcome named = RunIn({model, "--length", "0.02", "--csv", "stdout.txt"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(Lines(named.out).back().rfind("0.02,", 0), 0u) << named.out;
  EXPECT_DOUBLE_EQ(FinalState(named.err)["t"], 0.02);

  const Outcome both = RunIn({model, "--csv", "-", "--text", "-"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(ProgramLines(both.err),
            std::vector<std::string>{"tvsim_simulator: --csv and --text name the same file -"});
}

// Result paths on the command line: a path that names a folder is refused
// (a folder's name with a slash after it must not write a file of that
// name), repeated slashes mean one, and "-" is standard output for CSV and
// text but refused for TVDF, which is written to files only; every refusal
// repeats the path as given, writes nothing and is a bad command line.
TEST_F(SimulatorCommandLineTest, ResultPathsNamingAFolderOrTvdfDashAreRefused) {
  const std::string model = BundledModel("decay.tvml");
  const std::string help = "try 'tvsim_simulator --help'\n";
  std::filesystem::create_directory(dir_ / "sub");
  const struct {
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {{"--csv", "plain.csv/"}, "--csv names a folder, not a file: plain.csv/"},
      {{"--text", "sub//"}, "--text names a folder, not a file: sub//"},
      {{"--tvdf", "sub/."}, "--tvdf names a folder, not a file: sub/."},
      {{"--csv", "sub/.."}, "--csv names a folder, not a file: sub/.."},
      {{"--csv", ""}, "--csv names no file"},
      {{"--tvdf", "-"},
       "--tvdf -: a TVDF table is written to a file only, not to standard output (./- names a "
       "file called -)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{model, "--length", "0.02"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = RunIn(args);
    const std::string shown = ::testing::PrintToString(c.options);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.err, "tvsim_simulator: " + c.err + "\n" + help) << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "plain.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "-"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "sub"));

  // Repeated slashes, and "./-" for a file of that name.
  const Outcome r = RunIn({model, "--length", "0.02", "--csv", "sub//x.csv", "--tvdf", "./-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(ReadFile(dir_ / "sub" / "x.csv"))[0], "time,A,B");
  uint32_t columns = 0;
  std::vector<std::vector<double>> rows;
  ASSERT_TRUE(TvdfRows(ReadFile(dir_ / "-"), &columns, &rows));
  EXPECT_EQ(rows.size(), 3u);
}

// Runs `script` under /bin/sh in `dir` with standard output `out_fd` (-1:
// the shell's own); returns its exit status.
int RunShell(const std::string& script, const std::filesystem::path& dir, int out_fd = -1) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0 || (out_fd >= 0 && ::dup2(out_fd, 1) < 0)) ::_exit(127);
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Checks that lines[at, at + 4) are the CSV of the decay run to 0.02: the
// header and one row per step, A = exp(-t / 2) and B = 1 - A.
void ExpectDecayCsvAt(const std::vector<std::string>& lines, size_t at, const std::string& what) {
  ASSERT_GE(lines.size(), at + 4) << what;
  EXPECT_EQ(lines[at], "time,A,B") << what;
  EXPECT_EQ(lines[at + 1], "0,1,0") << what;
  for (size_t k = 1; k <= 2; ++k) {
    const std::vector<std::string> fields = Split(lines[at + 1 + k], ',');
    ASSERT_EQ(fields.size(), 3u) << what << ": " << lines[at + 1 + k];
    const double t = 0.01 * k;
    EXPECT_DOUBLE_EQ(std::stod(fields[0]), t) << what;
    EXPECT_NEAR(std::stod(fields[1]), std::exp(-t / 2), 1e-9) << what;
    EXPECT_NEAR(std::stod(fields[1]) + std::stod(fields[2]), 1.0, 1e-12) << what;
  }
}

// "-" writes where standard output stands, as a filter does: after what a
// shell wrote before it, before what comes after it, into appended files,
// sockets and pipes, and never over the program's own lines on standard
// error when both go to one file.
TEST_F(SimulatorCommandLineTest, DashWritesWhereStandardOutputStands) {
  const std::string run =
      "'" + SimulatorPath() + "' '" + BundledModel("decay.tvml") + "' --length 0.02 ";
  const struct {
    std::string script;
    std::vector<std::string> before;  // f's lines before each CSV
    int runs;
  } cases[] = {
      {"{ " + run + "--csv - 2>/dev/null; echo END; } > f", {}, 1},
      {"{ echo '# run'; " + run + "--csv - 2>/dev/null; } > f", {"# run"}, 1},
      {"echo '# old' > f; " + run + "--csv - 2>/dev/null >> f", {"# old"}, 1},
      {"for i in 1 2 3; do " + run + "--csv - 2>/dev/null; done > f", {}, 3},
      {"echo '# old' > f; for i in 1 2; do " + run + "--csv - 2>/dev/null >> f; done",
       {"# old"},
       2},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(RunShell(c.script, dir_), 0) << c.script;
    const std::vector<std::string> lines = Lines(ReadFile(dir_ / "f"));
    EXPECT_EQ(std::vector<std::string>(lines.begin(),
                                       lines.begin() + std::min(lines.size(), c.before.size())),
              c.before)
        << c.script;
    for (int i = 0; i < c.runs; ++i) ExpectDecayCsvAt(lines, c.before.size() + 4 * i, c.script);
    const bool ends = c.script.find("echo END") != std::string::npos;
    EXPECT_EQ(lines.size(), c.before.size() + 4 * c.runs + (ends ? 1 : 0)) << c.script;
    if (ends) {
      EXPECT_EQ(lines.back(), "END");
    }
  }

  // Standard output and error into one file: results, final state and
  // timer report all stay whole.
  ASSERT_EQ(RunShell(run + "--csv - > both 2>&1", dir_), 0);
  const std::vector<std::string> both = Lines(ReadFile(dir_ / "both"));
  const auto header = std::find(both.begin(), both.end(), "time,A,B");
  ASSERT_NE(header, both.end()) << ReadFile(dir_ / "both");
  ExpectDecayCsvAt(both, header - both.begin(), "2>&1");
  EXPECT_EQ(std::count(both.begin(), both.end(), "t 0.02"), 1);
  EXPECT_NE(ReadFile(dir_ / "both").find("Total Time:"), std::string::npos);

  // The text writer too.
  ASSERT_EQ(RunShell("{ echo '# run'; " + run + "--text - 2>/dev/null; } > f", dir_), 0);
  const std::vector<std::string> text = Lines(ReadFile(dir_ / "f"));
  ASSERT_EQ(text.size(), 7u) << ReadFile(dir_ / "f");
  EXPECT_EQ(std::vector<std::string>(text.begin(), text.begin() + 3),
            (std::vector<std::string>{"# run", "0 A 1", "0 B 0"}));

  // A socket as standard output.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    ::close(pair[1]);
    const int out = ::open((dir_ / "from-socket").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pair[0], buffer, sizeof buffer)) > 0;) {
      if (::write(out, buffer, static_cast<size_t>(n)) != n) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(pair[0]);
  EXPECT_EQ(RunShell(run + "--csv - 2>socket-err", dir_, pair[1]), 0)
      << ReadFile(dir_ / "socket-err");
  ::close(pair[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  const std::vector<std::string> from_socket = Lines(ReadFile(dir_ / "from-socket"));
  EXPECT_EQ(from_socket.size(), 4u);
  ExpectDecayCsvAt(from_socket, 0, "socket");

  // A reader that stops early ends the run quietly.
  ASSERT_EQ(RunShell("'" + SimulatorPath() + "' '" + BundledModel("decay.tvml") +
                         "' --length 100 --step 0.0001 --csv - 2>err | head -3 > f",
                     dir_),
            0);
  EXPECT_EQ(Lines(ReadFile(dir_ / "f")).size(), 3u);
  EXPECT_EQ(ReadFile(dir_ / "err"), "");
}

// An SBML file, which names no method, runs under Runge-Kutta: on
// the decay A' = -0.5 A at the default step 0.01 its A(10) is exp(-5) to
// 1e-10, where Euler's (0.995)^1000 misses by 1e-4 of it.
TEST_F(SimulatorCommandLineTest, RungeKuttaIsTheDefaultMethod) {
  const Outcome r = RunIn({BundledModel("decay_sbml.xml")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<std::string, double> state = FinalState(r.out);
  EXPECT_DOUBLE_EQ(state.at("t"), 10.0);
  EXPECT_NEAR(state.at("/sbml:A"), std::exp(-5.0), 1e-10);

  const Outcome help = RunIn({"--help"});
  EXPECT_NE(help.out.find("runge-kutta\n                   for every SBML file"),
            std::string::npos);
}

// Under an MPI launcher every rank starts the program; only rank 0 runs the
// model and writes its files, in the flag form as in the service's. A rank
// above 0 (as the launcher's variable names it) checks the command line as
// rank 0 does and ends with 0, having written nothing.
TEST_F(SimulatorCommandLineTest, OnlyRankZeroOfALauncherRunsTheModel) {
  const std::string model = BundledModel("decay.tvml");
  std::ofstream(dir_ / "out.csv") << "old\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{model, "--length", "0.05", "--csv", "out.csv", "--dot"},
        std::vector<std::string>{"--help"}}) {
    Launch launch{args, dir_};
    launch.environment = {"PMI_RANK=1"};
    const Outcome r = RunSimulator(launch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(ReadFile(dir_ / "out.csv"), "old\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "export_sim_0.dot"));
  Launch bad{{model, "--bogus"}, dir_};
  bad.environment = {"PMI_RANK=1"};
  EXPECT_EQ(RunSimulator(bad).status, 2);

  // Under MPICH's launcher itself, when it is there: one final state, and
  // one writer of the file. A(t) = exp(-t / 2), Runge-Kutta at 0.01.
  if (::access("/usr/bin/mpiexec", X_OK) != 0) return;
  const std::string command = "cd '" + dir_.string() + "' && timeout 120 /usr/bin/mpiexec -n 2 '" +
                              SimulatorPath() + "' '" + model +
                              "' --length 0.05 --csv mp.csv >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << ReadFile(dir_ / "stderr.txt");
  const std::string out = ReadFile(dir_ / "stdout.txt");
  const std::vector<std::string> lines = Lines(out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "t 0.05"), 1) << out;
  EXPECT_NEAR(FinalState(out)["A"], std::exp(-0.025), 1e-9) << out;
  const std::vector<std::string> rows = Lines(ReadFile(dir_ / "mp.csv"));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], "time,A,B");
  EXPECT_EQ(rows.back().rfind("0.05,", 0), 0u) << rows.back();
}

}  // namespace
}  // namespace simulator_test
