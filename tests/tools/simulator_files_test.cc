// The files a run of the simulator program reads and writes, as a shell
// starts it: no result replaces a file the run reads, results never go
// into a file that stands in for a closed standard output, nothing that a
// model's DOCTYPE names outside the model is read, and the tests run this
// build's program from wherever they run.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "parsers/outside_entity.h"
#include "tools/build_tools.h"
#include "tools/simulator_test_support.h"
#include "tools/writers_simulator.h"

// Named, as the tests of an area are compiled together.
namespace simulator_files_test {

using tvsim::writers_tools::Lines;
using tvsim::writers_tools::ReadFile;
using tvsim::writers_tools::Result;

// A TVML model whose one module imports the SBML file `iref`.
std::string ImportingModel(const std::string& iref) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header>"
         "<numerical-configuration><simulation-time-span unit-id=\"3\">1</simulation-time-span>"
         "<time-discretization unit-id=\"3\"><step>0.5</step></time-discretization>"
         "</numerical-configuration></header><module-set>"
         "<module module-id=\"00000000-0000-0000-0000-000000000001\" type=\"functional-unit\">"
         "<import format=\"sbml\" type=\"external\" iref=\"" +
         iref + "\"/></module></module-set></tarvel-model>\n";
}

class SimulatorFilesTest : public tvsim::writers_tools::SimulatorTest {};

// Every file the run reads is refused as a result path, as the model file
// is, however the path names it: the SBML files the model imports, found
// beside the model file.
TEST_F(SimulatorFilesTest, ResultPathsMustNotReplaceAFileTheModelImports) {
  const std::string sbml = ReadFile(simulator_test::BundledModel("decay_sbml.xml"));
  Write("decay_sbml.xml", sbml);
  Write("m.tvml", ImportingModel("decay_sbml.xml"));
  std::filesystem::create_directory(Path("sub"));
  Write("sub/d.xml", sbml);
  Write("sub/n.tvml", ImportingModel("d.xml"));
  std::filesystem::create_hard_link(Path("decay_sbml.xml"), Path("hard.xml"));
  std::filesystem::create_symlink("decay_sbml.xml", Path("soft.xml"));
  const std::string imported = ", which the model file m.tvml imports";
  const struct {
    std::string options;
    std::string error;
  } cases[] = {
      {"m.tvml --csv decay_sbml.xml", "--csv would overwrite decay_sbml.xml" + imported},
      {"m.tvml --text ./sub/../decay_sbml.xml", "--text would overwrite decay_sbml.xml" + imported},
      {"m.tvml --tvdf hard.xml", "--tvdf would overwrite decay_sbml.xml" + imported},
      {"m.tvml --csv soft.xml", "--csv would overwrite decay_sbml.xml" + imported},
      {"m.tvml --dot --csv out.csv --tvdf " + Path("decay_sbml.xml").string(),
       "--tvdf would overwrite decay_sbml.xml" + imported},
      // An import is found beside its model, not in the working directory.
      {"sub/n.tvml --csv sub/d.xml",
       "--csv would overwrite sub/d.xml, which the model file sub/n.tvml imports"},
  };
  for (const auto& c : cases) {
    const Result r = Run("--model " + c.options);
    EXPECT_EQ(r.status, 2) << c.options;
    EXPECT_EQ(r.err, "tvsim_simulator: " + c.error + "\ntry 'tvsim_simulator --help'\n")
        << c.options;
    EXPECT_EQ(ReadFile(Path("decay_sbml.xml")), sbml) << c.options;
    EXPECT_EQ(ReadFile(Path("sub/d.xml")), sbml) << c.options;
    EXPECT_FALSE(std::filesystem::exists(Path("out.csv"))) << c.options;
  }

  // A name of the working directory that the model does not import is
  // written: Euler steps of 0.5 on A' = -A / 2 take A from 1 to 0.75 and
  // 0.5625, and B = 1 - A.
  const Result r = Run("--model sub/n.tvml --integrator euler --csv d.xml");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Path("d.xml")),
            "time,/sbml:A,/sbml:B\n0,1,0\n0.5,0.75,0.25\n1,0.5625,0.4375\n");
  EXPECT_EQ(ReadFile(Path("sub/d.xml")), sbml);
}

// With standard output closed, the next file opened would take its number:
// "-" is refused, and no result file receives what standard output would.
TEST_F(SimulatorFilesTest, ClosedStandardOutputReceivesNothingThroughAResultFile) {
  const std::string model =
      "--model " + simulator_test::BundledModel("decay.tvml") + " --length 1 --step 0.5 ";
  for (const char* options : {"--text - --csv o.csv", "--csv - --tvdf o.csv"}) {
    const Result r = Run(model + options + " >&-");
    EXPECT_EQ(r.status, 1) << options;
    EXPECT_EQ(r.err, std::string("tvsim_simulator: ") + (options[2] == 't' ? "--text" : "--csv") +
                         " -: standard output is closed\n")
        << options;
    EXPECT_FALSE(std::filesystem::exists(Path("o.csv"))) << options;
  }
  // Without "-", the CSV file holds its rows alone; the final state, which
  // goes to standard output, cannot be written.
  const Result r = Run(model + "--csv o.csv >&-");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tvsim_simulator: could not write the final state to standard output\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Lines(ReadFile(Path("o.csv"))).size(), 4u) << ReadFile(Path("o.csv"));
  EXPECT_EQ(ReadFile(Path("o.csv")).find("t "), std::string::npos) << ReadFile(Path("o.csv"));
}

// Runs the simulator on `args` in `dir`; fails when it has not ended within
// `seconds` (it is killed then).
::testing::AssertionResult RunWithin(const std::filesystem::path& dir,
                                     const std::vector<std::string>& args,
                                     simulator_test::Outcome* outcome,
                                     double seconds = outside_entity::kReadSeconds) {
  simulator_test::Launch launch;
  launch.args = args;
  launch.dir = dir;
  const pid_t pid = simulator_test::Start(launch);
  if (pid < 0) return ::testing::AssertionFailure() << "no process";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return ::testing::AssertionFailure() << "the run did not end within " << seconds << " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome->signaled = WIFSIGNALED(status);
  outcome->status = outcome->signaled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  outcome->out = ReadFile(dir / "stdout.txt");
  outcome->err = ReadFile(dir / "stderr.txt");
  return ::testing::AssertionSuccess();
}

// A model whose DOCTYPE names a FIFO, a file outside the model's folder or
// /dev/zero is refused at once, on every road the program reads a model by:
// the check of the files a run reads (which runs for a result file), the
// settings pre-read, the TVML and SBML loads and an SBML file imported by a
// TVML model; the program opens none of them.
TEST_F(SimulatorFilesTest, ModelWhoseDoctypeNamesSomethingOutsideIsRefusedAtOnce) {
  outside_entity::EntityTargets targets;
  const std::filesystem::path folder = targets.ModelFolder();
  using outside_entity::TvmlDocument;
  const auto tvml = [](const std::string& k) { return TvmlDocument(outside_entity::TvmlDecay(k)); };
  const auto sbml = [](const std::string& k) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + outside_entity::SbmlDecay(k);
  };
  const auto inline_import = [](const std::string& k) {
    return TvmlDocument(outside_entity::InlineImport(outside_entity::SbmlDecay(k)));
  };
  std::ofstream(folder / "importing.tvml")
      << TvmlDocument(outside_entity::ExternalImport("imported.xml"));
  const std::vector<outside_entity::Form> forms = outside_entity::Forms();
  const outside_entity::Form entity = forms[0];
  const struct {
    std::string file;  // holds the DOCTYPE
    std::string root;
    std::function<std::string(const std::string&)> model;
    std::string run;  // the model file run
    outside_entity::Form form;
  } cases[] = {
      {"m.tvml", "tarvel-model", tvml, "m.tvml", forms[0]},
      {"m.tvml", "tarvel-model", tvml, "m.tvml", forms[1]},
      {"m.tvml", "tarvel-model", tvml, "m.tvml", forms[2]},
      {"m.xml", "sbml", sbml, "m.xml", entity},
      {"inline.tvml", "tarvel-model", inline_import, "inline.tvml", entity},
      {"imported.xml", "sbml", sbml, "importing.tvml", entity},
  };
  for (const auto& c : cases) {
    // Without the DOCTYPE the model runs: x' = -0.5 x.
    std::ofstream(folder / c.file) << c.model("0.5");
    simulator_test::Outcome outcome;
    ASSERT_TRUE(RunWithin(folder, {c.run, "--csv", "out.csv"}, &outcome)) << c.file;
    EXPECT_EQ(outcome.status, 0) << c.file << "\n" << outcome.err;

    for (const std::string& target : targets.Targets()) {
      const std::string doctype = c.form.doctype(c.root, target);
      std::ofstream(folder / c.file) << outside_entity::WithDoctype(c.model("&e;"), doctype);
      ASSERT_TRUE(RunWithin(folder, {c.run, "--csv", "out.csv"}, &outcome))
          << c.file << ": " << doctype;
      EXPECT_EQ(outcome.status, 1) << c.file << ": " << doctype;
      EXPECT_NE(outcome.err.find("line 2: " + c.form.refusal(target)), std::string::npos)
          << c.file << ": " << doctype << "\n"
          << outcome.err;
      EXPECT_FALSE(targets.Touched()) << c.file << ": " << doctype;
    }
  }
}

// Run by hand from another folder, without the environment ctest sets, the
// tests still run this build's simulator.
TEST_F(SimulatorFilesTest, TestsFindThisBuildsProgramsFromAnyFolder) {
  const char* set = std::getenv("TVSIM_TOOLS_DIR");
  const std::string saved = set != nullptr ? set : "";
  char cwd[PATH_MAX] = "";
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ::unsetenv("TVSIM_TOOLS_DIR");
  ASSERT_EQ(::chdir("/"), 0);
  const std::string simulator = simulator_test::SimulatorPath();
  const Result r = Run("--version");
  ASSERT_EQ(::chdir(cwd), 0);
  if (set != nullptr) ::setenv("TVSIM_TOOLS_DIR", saved.c_str(), 1);
  EXPECT_EQ(::access(simulator.c_str(), X_OK), 0) << simulator;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("tvsim_simulator ", 0), 0u) << r.out;
}

}  // namespace simulator_files_test
