// The files a run of the simulator program reads and writes, as a shell
// starts it: no result replaces a file the run reads, results never go
// into a file that stands in for a closed standard output, and the tests
// run this build's program from wherever they run.

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
