// How a run of the simulator program ends when it does not simply finish:
// stopped by a signal, diverging, at a length off the model's steps, out of
// memory.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/simulator_test_support.h"

namespace simulator_test {
namespace {

class SimulatorRunTest : public SimulatorTest {
 protected:
  // Every result file of a run holds whole rows only: the CSV and text end
  // on a full line of every field, the TVDF on a full row. The times of
  // their last rows go to *ends (CSV, text, TVDF), NaN for an empty file.
  void ExpectWholeRows(std::vector<double>* ends) {
    ends->clear();
    const std::string csv = ReadFile(dir_ / "out.csv");
    ASSERT_FALSE(csv.empty());
    ASSERT_EQ(csv.back(), '\n');
    const std::vector<std::string> lines = Lines(csv);
    const size_t columns = Split(lines[0], ',').size();
    EXPECT_EQ(Split(lines.back(), ',').size(), columns) << lines.back();
    ends->push_back(lines.size() > 1 ? std::stod(lines.back()) : NAN);

    // "%T %N %V": one line per object and row.
    const std::string text = ReadFile(dir_ / "out.txt");
    const std::vector<std::string> text_lines = Lines(text);
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    EXPECT_EQ(text_lines.size() % (columns - 1), 0u);
    ends->push_back(text_lines.empty() ? NAN : std::stod(text_lines.back()));

    uint32_t tvdf_columns = 0;
    std::vector<std::vector<double>> rows;
    ASSERT_TRUE(TvdfRows(ReadFile(dir_ / "out.tvdf"), &tvdf_columns, &rows));
    EXPECT_EQ(tvdf_columns, columns);
    ends->push_back(rows.empty() ? NAN : rows.back()[0]);
  }
};

const std::vector<std::string> kOutputs = {"--csv",   "out.csv", "--text",
                                           "out.txt", "--tvdf",  "out.tvdf"};

// SIGINT and SIGTERM stop a long run after the row being written: every
// result file is closed on a whole row, the program names the time of the
// last row and ends by the signal, as a shell shows it 130 or 143.
TEST_F(SimulatorRunTest, StopSignalClosesEveryResultFileOnAWholeRow) {
  for (const int signal : {SIGINT, SIGTERM}) {
    std::vector<std::string> args = {BundledModel("decay.tvml"), "--length", "10000000"};
    args.insert(args.end(), kOutputs.begin(), kOutputs.end());
    const Launch launch{args, dir_};
    std::error_code ignored;
    std::filesystem::remove(dir_ / "out.csv", ignored);
    const pid_t pid = Start(launch);
    ASSERT_GT(pid, 0);
    // Past the writers' first buffers (1 MiB), which end inside a row.
    struct stat csv;
    for (int i = 0; i < 600; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (::stat((dir_ / "out.csv").c_str(), &csv) == 0 && csv.st_size > (3 << 20)) break;
    }
    ASSERT_EQ(::kill(pid, signal), 0);
    const Outcome r = Finish(pid, launch);
    EXPECT_TRUE(r.signaled) << signal;
    EXPECT_EQ(r.status, 128 + signal);
    EXPECT_EQ(r.out, "") << "an interrupted run prints no final state";
    const std::vector<std::string> lines = ProgramLines(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    const std::string prefix = "tvsim_simulator: interrupted at t = ";
    ASSERT_EQ(lines.back().rfind(prefix, 0), 0u) << lines.back();
    const double at = std::stod(lines.back().substr(prefix.size()));
    EXPECT_GT(at, 100.0);

    std::vector<double> ends;
    ExpectWholeRows(&ends);
    for (const double end : ends) EXPECT_NEAR(end, at, 1e-9 * at) << signal;
  }
}

// Robertson's chemical kinetics (k = 0.04, 3e7, 1e4) at the default step:
// Euler and Runge-Kutta diverge, Adams-Moulton's solver gives up. The error
// says the model may be stiff and what this program offers for it.
TEST_F(SimulatorRunTest, DivergingRunNamesTheWayOut) {
  std::ofstream(dir_ / "robertson.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" "
         "version=\"1\"><model id=\"robertson\"><listOfParameters>"
         "<parameter id=\"y1\" value=\"1\" constant=\"false\"/>"
         "<parameter id=\"y2\" value=\"0\" constant=\"false\"/>"
         "<parameter id=\"y3\" value=\"0\" constant=\"false\"/></listOfParameters>"
         "<listOfRules><rateRule variable=\"y1\"><math "
         "xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><plus/><apply><times/><cn>-0.04"
         "</cn><ci>y1</ci></apply><apply><times/><cn>10000</cn><ci>y2</ci><ci>y3</ci></apply>"
         "</apply></math></rateRule><rateRule variable=\"y2\"><math "
         "xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><minus/><apply><minus/><apply>"
         "<times/><cn>0.04</cn><ci>y1</ci></apply><apply><times/><cn>10000</cn><ci>y2</ci>"
         "<ci>y3</ci></apply></apply><apply><times/><cn>30000000</cn><ci>y2</ci><ci>y2</ci>"
         "</apply></apply></math></rateRule><rateRule variable=\"y3\"><math "
         "xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><times/><cn>30000000</cn>"
         "<ci>y2</ci><ci>y2</ci></apply></math></rateRule></listOfRules></model></sbml>";
  const std::string hint =
      "; the model may be stiff: Runge-Kutta (--integrator runge-kutta) with a smaller --step "
      "is the route this program offers";
  for (const char* integrator : {"euler", "runge-kutta", "adams-moulton"}) {
    const Outcome r =
        RunIn({"robertson.xml", "--integrator", integrator, "--length", "1", "--csv", "out.csv"});
    EXPECT_EQ(r.status, 1) << integrator;
    const std::vector<std::string> lines = ProgramLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << integrator << ": " << r.err;
    ASSERT_GT(lines[0].size(), hint.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - hint.size()), hint) << lines[0];
    // The rows before the failing step stay.
    EXPECT_EQ(Lines(ReadFile(dir_ / "out.csv"))[1], "0,1,0,0") << integrator;
  }
  // A step that fails in a writer, not in the integrator, gets no such hint.
  const Outcome full = RunIn({BundledModel("decay.tvml"), "--csv", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(ProgramLines(full.err),
            std::vector<std::string>{"tvsim_simulator: could not write data: /dev/full"});
}

// Global step 1, a capsule of step 0.5: the clock steps by 0.5, so a length
// of 2.5 ends the run at 2.5 (the last row), and 2.7 at 2.5 too. The warning
// says so.
TEST_F(SimulatorRunTest, LengthOffTheStepNamesWhereTheClockEndsTheRun) {
  std::ofstream(dir_ / "capsule.tvml")
      << "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header>"
         "<numerical-configuration><simulation-time-span unit-id=\"3\">3</simulation-time-span>"
         "<time-discretization unit-id=\"3\"><step>1</step></time-discretization>"
         "</numerical-configuration></header><module-set>"
         "<module module-id=\"00000000-0000-4000-8000-000000000001\" type=\"capsule\">"
         "<property><name>C</name></property><time-discretization unit-id=\"3\"><step>0.5"
         "</step></time-discretization></module>"
         "<module module-id=\"00000000-0000-4000-8000-000000000002\" type=\"functional-unit\">"
         "<property><name>F</name></property><capsulation><capsulated-by "
         "module-id=\"00000000-0000-4000-8000-000000000001\"/></capsulation>"
         "<physical-quantity-set><physical-quantity physical-quantity-id=\"1\" type=\"state\">"
         "<name>x</name><dimension type=\"scalar\"/><implementation><definition type=\"ode\" "
         "format=\"mathml\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><eq/>"
         "<apply><diff/><bvar><ci>time</ci></bvar><ci>x</ci></apply><cn>1</cn></apply></math>"
         "</definition></implementation><initial-value><definition type=\"ae\" "
         "format=\"mathml\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><eq/>"
         "<ci>x</ci><cn>0</cn></apply></math></definition></initial-value>"
         "</physical-quantity></physical-quantity-set></module></module-set></tarvel-model>";
  for (const char* length : {"2.5", "2.7"}) {
    const Outcome r = RunIn({"capsule.tvml", "--length", length, "--csv", "out.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        ProgramLines(r.err),
        std::vector<std::string>{"tvsim_simulator: warning: the length " + std::string(length) +
                                 " is not a whole multiple of the step 1; the clock steps "
                                 "by 0.5 for the model's finer time steps; the run ends at "
                                 "t = 2.5"});
    const std::vector<std::string> rows = Lines(ReadFile(dir_ / "out.csv"));
    EXPECT_EQ(rows.back(), "2.5,2.5") << length;
  }
}

// Out of memory ends the program with one error line and exit status 1,
// wherever the allocation fails, and the rows written by then stay whole
// in every result file. The address-space limit is narrowed down until the
// run fails after its first rows; every run on the way must end that way or
// finish.
TEST_F(SimulatorRunTest, OutOfMemoryEndsWithOneLineAndKeepsTheRows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory needs more address space than a limit "
                  "leaves";
#endif
  std::vector<std::string> args = {"--states", "500", "--functions", "0", "--length", "0.01"};
  args.insert(args.end(), kOutputs.begin(), kOutputs.end());
  rlim_t low = 48 << 20;    // not even the program's libraries fit
  rlim_t high = 512 << 20;  // enough for the whole run
  bool failed_after_rows = false;
  for (int i = 0; i < 16 && !failed_after_rows && high - low > (256 << 10); ++i) {
    const rlim_t limit = low + (high - low) / 2;
    std::error_code ignored;
    for (const char* file : {"out.csv", "out.txt", "out.tvdf"}) {
      std::filesystem::remove(dir_ / file, ignored);
    }
    const Outcome r = RunSimulator(Launch{args, dir_, false, limit});
    if (r.status == 0) {
      high = limit;
      continue;
    }
    low = limit;
    // The dynamic loader's own failure would be 127.
    ASSERT_EQ(r.status, 1) << (limit >> 10) << " KiB: " << r.err;
    ASSERT_EQ(r.err, "tvsim_simulator: out of memory\n") << (limit >> 10) << " KiB";
    // The TVDF file is opened last, once the others have their headers.
    if (!std::filesystem::exists(dir_ / "out.tvdf")) continue;
    std::vector<double> ends;
    ExpectWholeRows(&ends);
    failed_after_rows = !std::isnan(ends[0]);
    if (failed_after_rows) {
      for (const double end : ends) EXPECT_EQ(end, 0.0);
    }
  }
  EXPECT_TRUE(failed_after_rows) << "no limit between " << (low >> 10) << " and " << (high >> 10)
                                 << " KiB ended the run after its first rows";
}

}  // namespace
}  // namespace simulator_test
