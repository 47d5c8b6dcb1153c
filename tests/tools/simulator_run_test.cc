// How a run of the simulator program ends when it does not simply finish:
// stopped by a signal, diverging, at a length off the model's steps, out of
// memory.

#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/simulator_test_support.h"

namespace simulator_test {
namespace {

class SimulatorRunTest : public SimulatorTest {
 protected:
  // Every result file of a run holds whole rows only: the CSV and text end
  // on a full line of every field, the TVDF on a full row. The times of
  // their last rows go to *ends (CSV, text, TVDF), NaN for an empty file
  // and for a TVDF file that still holds an earlier run's "old".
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

    // A TVDF file whose first row never went out is still an earlier run's.
    const std::string tvdf = ReadFile(dir_ / "out.tvdf");
    if (tvdf == "old\n") {
      ends->push_back(NAN);
      return;
    }
    uint32_t tvdf_columns = 0;
    std::vector<std::vector<double>> rows;
    ASSERT_TRUE(TvdfRows(tvdf, &tvdf_columns, &rows));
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
    const auto past_first_buffers = [this] {
      struct stat csv;
      return ::stat((dir_ / "out.csv").c_str(), &csv) == 0 && csv.st_size > (3 << 20);
    };
    ASSERT_TRUE(SignalWhen(pid, signal, past_first_buffers))
        << "the CSV file never grew past 3 MiB: " << Finish(pid, launch).err;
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

// Global step 1, a capsule of step 0.5 holding x' = 1 from 0: the clock
// steps by 0.5.
const char kCapsuleModel[] =
    "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header>"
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

// Global step 1, a capsule of step 0.5: the clock steps by 0.5, so a length
// of 2.5 ends the run at 2.5 (the last row), and 2.7 at 2.5 too. The warning
// says so.
TEST_F(SimulatorRunTest, LengthOffTheStepNamesWhereTheClockEndsTheRun) {
  std::ofstream(dir_ / "capsule.tvml") << kCapsuleModel;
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

// The result files of every writer, as a run is asked for them; the text
// file is missing before a run, the others hold an earlier run's "old".
const std::vector<std::string> kAllOutputs = {"--csv",  "out.csv",  "--text", "out.txt",
                                              "--tvdf", "out.tvdf", "--dot"};
const char* const kOldFiles[] = {"out.csv", "out.tvdf", "export_sim_0.dot"};

void WriteOldFiles(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::remove(dir / "out.txt", ignored);
  for (const char* file : kOldFiles) std::ofstream(dir / file) << "old\n";
}

// A run that ends before its first row leaves every result file of every
// writer as it was, however it ends: a model refused, a failure in set-up
// after the writers opened their files (the clock, divided for a capsule's
// finer step, cannot count the length), a stop signal while the model
// loads. A file that was not there may be left empty, never with a part
// of a result.
TEST_F(SimulatorRunTest, RunEndingBeforeItsFirstRowLeavesEveryResultFileAsItWas) {
  std::ofstream(dir_ / "broken.tvml") << "<tarvel-model><header></tarvel-model>";
  std::ofstream(dir_ / "capsule.tvml") << kCapsuleModel;
  // One species that many reactions make: its load takes a while.
  {
    std::ofstream many(dir_ / "many.xml");
    many << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sbml "
            "xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\">"
            "<model id=\"m\"><listOfCompartments><compartment id=\"c\" size=\"1\" "
            "constant=\"true\"/></listOfCompartments><listOfSpecies><species id=\"A\" "
            "compartment=\"c\" initialAmount=\"0\" hasOnlySubstanceUnits=\"true\" "
            "boundaryCondition=\"false\" constant=\"false\"/></listOfSpecies><listOfReactions>";
    for (int i = 0; i < 50000; ++i) {
      many << "<reaction id=\"R" << i
           << "\" reversible=\"false\"><listOfProducts><speciesReference species=\"A\" "
              "stoichiometry=\"1\" constant=\"true\"/></listOfProducts><kineticLaw><math "
              "xmlns=\"http://www.w3.org/1998/Math/MathML\"><cn>1</cn></math></kineticLaw>"
              "</reaction>";
    }
    many << "</listOfReactions></model></sbml>";
  }
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool signal;
    int status;
  } cases[] = {
      {"refused model", {"broken.tvml"}, false, 1},
      {"failure in set-up", {"capsule.tvml", "--length", "9000000000000000000"}, false, 1},
      {"stop signal in the load", {"many.xml", "--length", "1000000"}, true, 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    WriteOldFiles(dir_);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), kAllOutputs.begin(), kAllOutputs.end());
    const Launch launch{args, dir_};
    const pid_t pid = Start(launch);
    ASSERT_GT(pid, 0);
    if (c.signal) {
      ASSERT_TRUE(SignalWhen(pid, SIGTERM, [pid] { return CatchesSignal(pid, SIGTERM); }))
          << c.name << ": the program never caught SIGTERM: " << Finish(pid, launch).err;
    }
    const Outcome r = Finish(pid, launch);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    for (const char* file : kOldFiles) EXPECT_EQ(ReadFile(dir_ / file), "old\n") << c.name << file;
    EXPECT_EQ(ReadFile(dir_ / "out.txt"), "") << c.name;
  }
  // Results on standard output get nothing either, not even the header.
  const Outcome piped = RunIn({"capsule.tvml", "--length", "9000000000000000000", "--csv", "-"});
  EXPECT_EQ(piped.status, 1) << piped.err;
  EXPECT_EQ(piped.out, "");
  // A failure in set-up of the dot export itself leaves the other files.
  WriteOldFiles(dir_);
  std::filesystem::remove(dir_ / "export_sim_0.dot");
  std::filesystem::create_directory(dir_ / "export_sim_0.dot");
  std::vector<std::string> args = {BundledModel("decay.tvml")};
  args.insert(args.end(), kAllOutputs.begin(), kAllOutputs.end());
  const Outcome r = RunIn(args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "out.csv"), "old\n");
  EXPECT_EQ(ReadFile(dir_ / "out.tvdf"), "old\n");
}

// Out of memory ends the program with one error line and exit status 1,
// wherever the allocation fails. A run that ends so before its first row
// leaves every result file as it was (once the writers have opened them,
// which creates the missing text file); one that ends after its first rows
// keeps them whole in every file. The address-space limit is narrowed down
// to where the run first opens its files, then to where it fails after its
// first rows; every run on the way must end that way or finish.
TEST_F(SimulatorRunTest, OutOfMemoryLeavesTheFilesAsTheyWereOrKeepsWholeRows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory needs more address space than a limit "
                  "leaves";
#endif
  bool failed_before_rows = false;
  bool failed_after_rows = false;
  // First the limits where the run opens its files, then those where it has
  // written rows: each search narrows on whether the run got that far. (The
  // graph, held until the first step, frees its memory there: with it no
  // run fails after its first rows.)
  for (const bool rows : {false, true}) {
    std::vector<std::string> args = {"--states", "500", "--functions", "0", "--length", "0.01"};
    const std::vector<std::string>& outputs = rows ? kOutputs : kAllOutputs;
    args.insert(args.end(), outputs.begin(), outputs.end());
    rlim_t low = 48 << 20;    // not even the program's libraries fit
    rlim_t high = 512 << 20;  // enough for the whole run
    for (int i = 0; i < 16 && high - low > (64 << 10); ++i) {
      const rlim_t limit = low + (high - low) / 2;
      WriteOldFiles(dir_);
      const Outcome r = RunSimulator(Launch{args, dir_, false, limit});
      const bool opened = std::filesystem::exists(dir_ / "out.txt");
      const bool wrote = ReadFile(dir_ / "out.csv") != "old\n";
      if ((rows ? wrote : opened) || r.status == 0) {
        high = limit;
      } else {
        low = limit;
      }
      if (r.status == 0) continue;
      // The dynamic loader's own failure would be 127.
      ASSERT_EQ(r.status, 1) << (limit >> 10) << " KiB: " << r.err;
      ASSERT_EQ(r.err, "tvsim_simulator: out of memory\n") << (limit >> 10) << " KiB";
      if (!wrote) {
        for (const char* file : kOldFiles) {
          EXPECT_EQ(ReadFile(dir_ / file), "old\n") << (limit >> 10) << " KiB: " << file;
        }
        EXPECT_EQ(ReadFile(dir_ / "out.txt"), "") << (limit >> 10) << " KiB";
        failed_before_rows = failed_before_rows || opened;
        continue;
      }
      std::vector<double> ends;
      ExpectWholeRows(&ends);
      failed_after_rows = true;
      for (const double end : ends) {
        if (!std::isnan(end)) {
          EXPECT_EQ(end, 0.0);
        }
      }
    }
  }
  EXPECT_TRUE(failed_before_rows) << "no limit ended the run between the opening of its files "
                                     "and its first row";
  EXPECT_TRUE(failed_after_rows) << "no limit ended the run after its first rows";
}

}  // namespace
}  // namespace simulator_test
