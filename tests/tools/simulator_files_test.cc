// The files a run of the simulator program reads and writes, as a shell
// starts it: no result replaces a file the run reads, results never go
// into a file that stands in for a closed standard output, nothing outside
// the model that its DOCTYPE names is read, a model is read from a regular
// file only, and the tests run this build's program from wherever they run.

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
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
  // The import written as an internal entity, and as an attribute default.
  std::string entity = ImportingModel("decay_sbml.xml");
  const std::string import = entity.substr(entity.find("<import"));
  entity.replace(entity.find("<import"), import.find("/>") + 2, "&imp;");
  Write("e.tvml",
        outside_entity::WithDoctype(entity, "<!DOCTYPE tarvel-model [ <!ENTITY imp '" +
                                                import.substr(0, import.find("/>") + 2) + "'> ]>"));
  std::string defaulted = ImportingModel("");
  defaulted.erase(defaulted.find(" iref=\"\""), 8);
  Write("d.tvml",
        outside_entity::WithDoctype(defaulted,
                                    "<!DOCTYPE tarvel-model [ <!ATTLIST import iref CDATA "
                                    "'decay_sbml.xml'> ]>"));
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
      {"e.tvml --csv decay_sbml.xml",
       "--csv would overwrite decay_sbml.xml, which the model file e.tvml imports"},
      {"d.tvml --csv decay_sbml.xml",
       "--csv would overwrite decay_sbml.xml, which the model file d.tvml imports"},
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
  simulator_test::Launch launch{args, dir};
  launch.bound = simulator_test::Seconds(seconds);
  *outcome = simulator_test::RunSimulator(launch);
  if (outcome->killed) {
    return ::testing::AssertionFailure() << "the run did not end within " << seconds << " s";
  }
  return ::testing::AssertionSuccess();
}

// The last row of a CSV file: the time, then the values.
std::string LastRow(const std::string& csv) {
  const std::vector<std::string> rows = Lines(csv);
  return rows.empty() ? "" : rows.back();
}

// A reference in a model that would need a FIFO, a file outside the
// model's folder or /dev/zero is refused at once, at its line, on every
// road the program reads a model by: the check of the files a run reads
// (which runs for a result file), the settings pre-read, the TVML and SBML
// loads and an SBML file imported by a TVML model; a DOCTYPE that names
// them where the model does not need them runs as without it. The program
// opens none of them.
TEST_F(SimulatorFilesTest, ModelThatWouldNeedSomethingOutsideIsRefusedAtOnce) {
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
  const std::vector<std::string> all = targets.Targets();
  const std::vector<std::string> fifo = {all[0]};
  const struct {
    std::string file;  // holds the DOCTYPE
    std::string root;
    std::function<std::string(const std::string&)> model;
    std::string run;  // the model file run
    const std::vector<std::string>& targets;
  } cases[] = {
      {"m.tvml", "tarvel-model", tvml, "m.tvml", all},
      {"m.xml", "sbml", sbml, "m.xml", fifo},
      {"inline.tvml", "tarvel-model", inline_import, "inline.tvml", fifo},
      {"imported.xml", "sbml", sbml, "importing.tvml", fifo},
  };
  // Euler steps of 0.5 on x' = -0.5 x from 1: 0.75, then 0.5625.
  const std::vector<std::string> args = {"--length",     "1",     "--step", "0.5",
                                         "--integrator", "euler", "--csv",  "out.csv"};
  for (const auto& c : cases) {
    std::vector<std::string> run = {c.run};
    run.insert(run.end(), args.begin(), args.end());
    std::ofstream(folder / c.file) << c.model("0.5");
    simulator_test::Outcome outcome;
    ASSERT_TRUE(RunWithin(folder, run, &outcome)) << c.file;
    EXPECT_EQ(outcome.status, 0) << c.file << "\n" << outcome.err;
    EXPECT_EQ(LastRow(ReadFile(folder / "out.csv")), "1,0.5625") << c.file;

    for (const outside_entity::Form& form : outside_entity::Forms()) {
      for (const std::string& target : c.targets) {
        const std::string where = c.file + ", " + form.name + ": " + target;
        std::filesystem::remove(folder / "out.csv");
        std::ofstream(folder / c.file) << outside_entity::WithForm(c.model, c.root, form, target);
        ASSERT_TRUE(RunWithin(folder, run, &outcome)) << where;
        if (form.refusal == nullptr) {
          EXPECT_EQ(outcome.status, 0) << where << "\n" << outcome.err;
          EXPECT_EQ(LastRow(ReadFile(folder / "out.csv")), "1,0.5625") << where;
        } else {
          EXPECT_EQ(outcome.status, 1) << where;
          EXPECT_NE(
              outcome.err.find("line " + std::to_string(form.line) + ": " + form.refusal(target)),
              std::string::npos)
              << where << "\n"
              << outcome.err;
        }
        EXPECT_FALSE(targets.Touched()) << where;
      }
    }
  }
}

// A model file, or an SBML file it imports, that is a FIFO, a folder or a
// device is refused at once, with a result file (for which the program
// first lists the files the run reads) and without; nothing is opened.
TEST_F(SimulatorFilesTest, ModelOrImportThatIsNoRegularFileIsRefusedAtOnce) {
  outside_entity::EntityTargets targets;
  const std::filesystem::path folder = targets.ModelFolder();
  const std::string fifo = targets.Targets()[0];
  for (const std::string& iref : {fifo, std::string("."), std::string("/dev/zero")}) {
    std::ofstream(folder / "m.tvml") << outside_entity::TvmlDocument(
        outside_entity::ExternalImport(iref) + outside_entity::TvmlDecay("0.5"));
    const std::string file = iref[0] == '/' ? iref : (folder / iref).string();
    for (const bool result_file : {true, false}) {
      std::vector<std::string> run = {"m.tvml"};
      if (result_file) run.insert(run.end(), {"--csv", "out.csv"});
      simulator_test::Outcome outcome;
      ASSERT_TRUE(RunWithin(folder, run, &outcome)) << iref;
      EXPECT_EQ(outcome.status, 1) << iref;
      EXPECT_NE(outcome.err.find("\"" + iref + "\" (\"" + file + "\") is not a file"),
                std::string::npos)
          << iref << "\n"
          << outcome.err;
    }
  }
  simulator_test::Outcome outcome;
  ASSERT_TRUE(RunWithin(folder, {fifo, "--csv", "out.csv"}, &outcome));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("could not open model file: " + fifo + ": not a regular file"),
            std::string::npos)
      << outcome.err;
  EXPECT_FALSE(targets.Touched());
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
