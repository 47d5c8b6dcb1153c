// The simulator program, run as a driving program would be: over the random
// test model and over the model files bundled under models/.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/build_tools.h"
#include "tools/simulator_test_support.h"

namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

// The simulator's path, absolute so that a run may change directory first.
std::string SimulatorPath() { return build_tools::SimulatorPath(); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  return fields;
}

// Runs the simulator with `args` in the working directory `dir` (the
// current one when empty). Standard error goes to a file beside it and is
// returned too.
Result RunSimulator(const std::string& args, const std::filesystem::path& dir = {}) {
  const std::filesystem::path err_file =
      (dir.empty() ? std::filesystem::temp_directory_path() : dir) /
      ("simulator-stderr-" + std::to_string(::getpid()) + ".txt");
  std::string command = SimulatorPath() + " " + args + " 2>" + err_file.string();
  if (!dir.empty()) command = "cd " + dir.string() + " && " + command;
  Result result{-1, "", ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) result.out.append(buf, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = ReadFile(err_file);
  std::error_code ignored;
  std::filesystem::remove(err_file, ignored);
  return result;
}

// The final state the program prints: "t" and each object's name, by name.
std::map<std::string, double> FinalState(const std::string& out) {
  std::map<std::string, double> values;
  std::istringstream lines(out);
  std::string name;
  double value;
  while (lines >> name >> value) values[name] = value;
  return values;
}

// The bundled model files, beside tests/ in the source tree.
std::string BundledModel(const std::string& name) {
  return (std::filesystem::path(TVSIM_SOURCE_DIR) / "models" / name).string();
}

// The rows of a CSV result file, by column name.
std::vector<std::map<std::string, double>> CsvRows(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  std::vector<std::map<std::string, double>> rows;
  if (lines.empty()) return rows;
  const std::vector<std::string> header = Split(lines[0], ',');
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = Split(lines[i], ',');
    std::map<std::string, double> row;
    for (size_t c = 0; c < fields.size() && c < header.size(); ++c) {
      row[header[c]] = std::stod(fields[c]);
    }
    rows.push_back(row);
  }
  return rows;
}

// Each test in a fresh temporary directory, removed afterwards.
class SimulatorOutputTest : public simulator_test::SimulatorTest {};

// A TVDF file as far as its fixed layout tells.
struct Tvdf {
  std::string magic;
  std::vector<int> version;
  uint32_t columns = 0;
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
};

// Reads `bytes` as a TVDF file: the 44-byte header, the names block it
// announces, then whole rows of doubles up to the end. False on any mismatch.
bool ParseTvdf(const std::string& bytes, Tvdf* file) {
  if (bytes.size() < 44) return false;
  file->magic = bytes.substr(0, 4);
  for (int i = 4; i < 8; ++i) file->version.push_back(static_cast<uint8_t>(bytes[i]));
  uint32_t names_length = 0;
  std::memcpy(&file->columns, bytes.data() + 28, 4);
  std::memcpy(&names_length, bytes.data() + 36, 4);
  if (bytes[27] != 'Z' || bytes.size() < 44 + size_t{names_length}) return false;
  size_t at = 44;
  while (at < 44 + size_t{names_length}) {
    int32_t n = 0;
    std::memcpy(&n, bytes.data() + at, 4);
    at += 4;
    if (n < 0 || at + n > 44 + size_t{names_length}) return false;
    file->names.push_back(bytes.substr(at, n));
    at += n;
  }
  if (file->names.size() != file->columns) return false;
  const size_t row_bytes = 8 * size_t{file->columns};
  if (row_bytes == 0 || (bytes.size() - at) % row_bytes != 0) return false;
  for (; at < bytes.size(); at += row_bytes) {
    std::vector<double> row(file->columns);
    std::memcpy(row.data(), bytes.data() + at, row_bytes);
    file->rows.push_back(row);
  }
  return true;
}

const char kModel[] = "--length 0.5 --step 0.1 --states 3 --functions 2 --seed 5";
const char* const kObjects[] = {"rand_state_0", "rand_state_1", "rand_state_2", "rand_state_3",
                                "rand_func_4"};

TEST(SimulatorProgramTest, PrintsTheFinalStateOfTheRandomModel) {
  const Result r = RunSimulator("--length 0.5 --step 0.01 --states 3 --functions 2 --seed 5");
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string name;
  double value;
  ASSERT_TRUE(lines >> name >> value);
  EXPECT_EQ(name, "t");
  EXPECT_DOUBLE_EQ(value, 0.5);
  for (const char* expected : kObjects) {
    ASSERT_TRUE(lines >> name >> value) << expected;
    EXPECT_EQ(name, expected);
  }
  EXPECT_FALSE(lines >> name);
  // The same seed gives the same run.
  EXPECT_EQ(RunSimulator("--length 0.5 --step 0.01 --states 3 --functions 2 --seed 5").out, r.out);
}

TEST(SimulatorProgramTest, RefusesBadCommandLinesAndReportsFailedRuns) {
  for (const char* args :
       {"--step 0", "--step -1", "--length x", "--states", "--bogus 1", "--states 12abc",
        "--seed 99999999999", "--integrator rk4", "--integrator", "--granularity 0",
        "--granularity -2", "--csv", "--csv ''", "--format %N", "--tvdf", "--model", "--model ''",
        "--model m.xml --states 3", "--functions 1 --model m.xml"}) {
    const Result r = RunSimulator(args);
    EXPECT_EQ(r.status, 2) << args;
    // The reason and a pointer to the help, not the help itself.
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << args << ": " << r.err;
    EXPECT_EQ(lines[0].rfind("tvsim_simulator: ", 0), 0u) << args;
    EXPECT_EQ(lines[1], "try 'tvsim_simulator --help'") << args;
  }
  const Result empty = RunSimulator("--states 0 --functions 0");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("tvsim_simulator: No objects found. Use an interface that creates "
                           "objects.\n"),
            std::string::npos);
}

// Numbers are read whole; the message names what the option takes.
TEST(SimulatorProgramTest, NumbersAreReadWholeAndTheRangeIsNamed) {
  const std::string decimal = "a decimal number ";
  const std::string whole = "a whole number from ";
  const struct {
    const char* option;
    const char* value;
    std::string expected;
  } cases[] = {
      {"--length", "5x", decimal + ">= 0"},
      {"--length", "0x10", decimal + ">= 0"},
      {"--length", "-1", decimal + ">= 0"},
      {"--length", "1e", decimal + ">= 0"},
      {"--step", "0.1s", decimal + "> 0"},
      {"--step", "' 0.1 '", decimal + "> 0"},
      {"--states", "3.5", whole + "0 to 2147483647"},
      {"--functions", "-1", whole + "0 to 2147483647"},
      {"--seed", "1e3", whole + "-2147483648 to 2147483647"},
      {"--debug", "-1", whole + "0 to 2147483647"},
      {"--granularity", "0", whole + "1 to 2147483647"},
  };
  for (const auto& c : cases) {
    const std::string args = std::string(c.option) + " " + c.value;
    const Result r = RunSimulator(args);
    EXPECT_EQ(r.status, 2) << args;
    std::string shown = c.value;
    if (shown[0] == '\'') shown = shown.substr(1, shown.size() - 2);
    EXPECT_EQ(r.err, "tvsim_simulator: bad value for " + std::string(c.option) + ": \"" + shown +
                         "\" (expected " + c.expected + ")\ntry 'tvsim_simulator --help'\n");
  }
  // Exact decimals and exponents are numbers.
  const Result r = RunSimulator("--length 5e-1 --step 1.0e-1 --states 1 --functions 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_DOUBLE_EQ(FinalState(r.out)["t"], 0.5);

  const Result help = RunSimulator("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* shown : {"above 4 the object set (\"GLOBAL OBJECT SET\")", "above 5",
                            "above 6 also the evaluation plans", "--progress"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  }
}

// Every integrator runs the same model to the same end; they agree to the
// accuracy of the coarsest (Euler, h = 0.01) but are not the same method.
TEST(SimulatorProgramTest, EachIntegratorRunsTheModelToItsEnd) {
  const std::string model = "--length 1 --step 0.01 --states 3 --functions 2 --seed 5";
  std::map<std::string, std::map<std::string, double>> finals;
  for (const char* integrator : {"euler", "runge-kutta", "adams-moulton"}) {
    const Result r = RunSimulator(model + " --integrator " + integrator);
    ASSERT_EQ(r.status, 0) << integrator << ": " << r.err;
    finals[integrator] = FinalState(r.out);
    ASSERT_EQ(finals[integrator].size(), 6u) << integrator;
    EXPECT_DOUBLE_EQ(finals[integrator]["t"], 1.0) << integrator;
  }
  EXPECT_EQ(finals["runge-kutta"], FinalState(RunSimulator(model).out))
      << "Runge-Kutta is the default";
  // Adams-Moulton's functions are those of the step's end state, the
  // explicit methods' those of its start: they differ by about one step.
  for (const char* name : kObjects) {
    const double rk = finals["runge-kutta"][name];
    const bool state = std::string(name).rfind("rand_state_", 0) == 0;
    EXPECT_TRUE(std::isfinite(rk)) << name;
    EXPECT_NEAR(finals["adams-moulton"][name], rk, state ? 5e-3 : 2e-2) << name;
    EXPECT_NEAR(finals["euler"][name], rk, 2e-2) << name;
  }
  EXPECT_NE(finals["euler"], finals["runge-kutta"]);
  EXPECT_NE(finals["adams-moulton"], finals["runge-kutta"]);
}

// One run writes all three result files; they hold the same states as the
// printed final state.
TEST_F(SimulatorOutputTest, WritesCsvTextAndTvdfOfTheRun) {
  const Result r = RunSimulator(std::string(kModel) +
                                    " --integrator runge-kutta --csv out.csv --text out.txt"
                                    " --tvdf out.tvdf",
                                dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, double> final_state = FinalState(r.out);

  // CSV: the header with every state and function in plan order, then one
  // line per state t = 0, 0.1, ..., 0.5.
  const std::vector<std::string> csv = Lines(ReadFile(dir_ / "out.csv"));
  ASSERT_EQ(csv.size(), 7u);
  const std::vector<std::string> header = Split(csv[0], ',');
  ASSERT_EQ(header.size(), 6u);
  EXPECT_EQ(header[0], "time");
  EXPECT_EQ(std::multiset<std::string>(header.begin() + 1, header.end()),
            std::multiset<std::string>(std::begin(kObjects), std::end(kObjects)));
  const std::vector<std::string> last = Split(csv[6], ',');
  ASSERT_EQ(last.size(), 6u);
  EXPECT_EQ(last[0], "0.5");
  for (size_t c = 1; c < last.size(); ++c) {
    EXPECT_NEAR(std::stod(last[c]), final_state[header[c]], 1e-9) << header[c];
  }
  EXPECT_EQ(Split(csv[1], ',')[0], "0");

  // Text: "%T %N %V", one line per object and state in the CSV's column
  // order, with the CSV's values.
  const std::vector<std::string> text = Lines(ReadFile(dir_ / "out.txt"));
  ASSERT_EQ(text.size(), 6u * 5u);
  for (size_t row = 0; row < 6; ++row) {
    const std::vector<std::string> fields = Split(csv[row + 1], ',');
    for (size_t c = 1; c < 6; ++c) {
      EXPECT_EQ(text[row * 5 + c - 1], fields[0] + " " + header[c] + " " + fields[c]);
    }
  }

  // TVDF: the 44-byte header, a names block of time and the five objects
  // (full names: scope and name), six rows equal to the CSV's.
  Tvdf tvdf;
  ASSERT_TRUE(ParseTvdf(ReadFile(dir_ / "out.tvdf"), &tvdf));
  EXPECT_EQ(tvdf.magic, "TVDF");
  EXPECT_EQ(tvdf.version, (std::vector<int>{1, 1, 0, 0}));
  ASSERT_EQ(tvdf.columns, 6u);
  EXPECT_EQ(tvdf.names[0], "time");
  for (size_t c = 1; c < 6; ++c) {
    const std::string& name = tvdf.names[c];
    ASSERT_GT(name.size(), header[c].size());
    EXPECT_EQ(name.substr(name.size() - header[c].size() - 1), ":" + header[c]) << name;
  }
  ASSERT_EQ(tvdf.rows.size(), 6u);
  for (size_t row = 0; row < 6; ++row) {
    const std::vector<std::string> fields = Split(csv[row + 1], ',');
    for (size_t c = 0; c < 6; ++c) {
      EXPECT_NEAR(tvdf.rows[row][c], std::stod(fields[c]), 1e-12) << row << "," << c;
    }
  }
}

TEST_F(SimulatorOutputTest, GranularityAndFormatShapeTheFiles) {
  const Result r = RunSimulator(std::string(kModel) +
                                    " --granularity 2 --csv out.csv --text out.txt"
                                    " --format '%N=%V%%'",
                                dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  // Steps 0, 2 and 4 of 0 to 5, and the last.
  const std::vector<std::string> csv = Lines(ReadFile(dir_ / "out.csv"));
  ASSERT_EQ(csv.size(), 5u);
  EXPECT_EQ(Split(csv[1], ',')[0], "0");
  EXPECT_EQ(Split(csv[2], ',')[0], "0.2");
  EXPECT_EQ(Split(csv[3], ',')[0], "0.4");
  EXPECT_EQ(Split(csv[4], ',')[0], "0.5");
  const std::vector<std::string> text = Lines(ReadFile(dir_ / "out.txt"));
  ASSERT_EQ(text.size(), 4u * 5u);
  EXPECT_EQ(text[0], Split(csv[0], ',')[1] + "=" + Split(csv[1], ',')[1]);
}

TEST_F(SimulatorOutputTest, DotExportWritesTheObjectGraph) {
  const Result r = RunSimulator(std::string(kModel) + " --dot", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string dot = ReadFile(dir_ / "export_sim_0.dot");
  EXPECT_EQ(dot.rfind("digraph {\nsubgraph cluster0 {\n", 0), 0u) << dot;
  EXPECT_NE(dot.find("rand_func_4\" fillcolor=\"white\" shape=\"ellipse\"];"), std::string::npos)
      << dot;
}

// A result file that cannot be created fails the run with the writer's own
// error instead of losing the results silently.
TEST_F(SimulatorOutputTest, UnwritableResultPathFailsTheRun) {
  const std::string missing = (dir_ / "no-such-dir" / "out").string();
  for (const char* option : {"--csv", "--text", "--tvdf"}) {
    const Result r = RunSimulator(std::string(kModel) + " " + option + " " + missing, dir_);
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.out, "") << option;
    EXPECT_NE(r.err.find("tvsim_simulator: could not open file: " + missing +
                         "; No such file or directory\n"),
              std::string::npos)
        << option << ": " << r.err;
  }
}

// Both bundled models hold the decay A -> B with k = 0.5 from A = 1, B = 0:
// A = exp(-k t), B = 1 - A. Euler with a small step stays close to it, and
// no substance is lost on the way.
TEST_F(SimulatorOutputTest, BundledModelsFollowTheAnalyticDecay) {
  struct Case {
    const char* file;
    const char* a;  // column names of A and B
    const char* b;
  };
  for (const Case& c :
       {Case{"decay_sbml.xml", "/sbml:A", "/sbml:B"}, Case{"decay.tvml", "A", "B"}}) {
    const Result r = RunSimulator("--model " + BundledModel(c.file) +
                                      " --integrator euler --length 10 --step 0.01 --csv out.csv",
                                  dir_);
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    const std::vector<std::map<std::string, double>> rows = CsvRows(ReadFile(dir_ / "out.csv"));
    ASSERT_EQ(rows.size(), 1001u) << c.file;
    ASSERT_EQ(rows[0].size(), 3u) << c.file;
    for (const std::map<std::string, double>& row : rows) {
      const double t = row.at("time");
      const double a = row.at(c.a);
      EXPECT_NEAR(a, std::exp(-0.5 * t), 1e-2) << c.file << " t = " << t;
      EXPECT_NEAR(row.at(c.b), 1 - a, 1e-12) << c.file << " t = " << t;
    }
    EXPECT_DOUBLE_EQ(rows.back().at("time"), 10.0) << c.file;
    EXPECT_NEAR(FinalState(r.out)[c.a], rows.back().at(c.a), 1e-9) << c.file;
  }
}

// A model file's integration method, length, step and seed stand in for
// those the command line leaves out.
TEST_F(SimulatorOutputTest, ModelSettingsApplyUnlessTheCommandLineGivesThem) {
  const std::string tvml = "--model " + BundledModel("decay.tvml");
  // The TVML model asks for Runge-Kutta over 10 with step 0.01: A(10) is
  // exp(-5) to the method's accuracy, which Euler's (1 - h k)^1000 misses
  // by about 1e-4.
  std::map<std::string, double> own = FinalState(RunSimulator(tvml, dir_).out);
  EXPECT_DOUBLE_EQ(own["t"], 10.0);
  EXPECT_NEAR(own["A"], std::exp(-5.0), 1e-10);
  std::map<std::string, double> overridden =
      FinalState(RunSimulator(tvml + " --integrator euler --length 2 --step 0.1", dir_).out);
  EXPECT_DOUBLE_EQ(overridden["t"], 2.0);
  EXPECT_NEAR(overridden["A"], std::pow(0.95, 20), 1e-9);

  // SBML names none of them: the program's own length 10, step 0.01,
  // Runge-Kutta.
  std::map<std::string, double> sbml =
      FinalState(RunSimulator("--model " + BundledModel("decay_sbml.xml"), dir_).out);
  EXPECT_DOUBLE_EQ(sbml["t"], 10.0);
  EXPECT_NEAR(sbml["/sbml:A"], std::exp(-5.0), 1e-10);

  // x' = an exponential draw of rate 1: the model's seed is the run's unless
  // --seed replaces it.
  std::ofstream(dir_ / "draw.tvml")
      << "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header>"
         "<numerical-configuration><algorithm><random-generator type=\"built-in\" name=\"mt\" "
         "seed=\"7\"/></algorithm><simulation-time-span unit-id=\"3\">1</simulation-time-span>"
         "<time-discretization unit-id=\"3\"><step>0.1</step></time-discretization>"
         "</numerical-configuration></header><module-set><module "
         "module-id=\"00000000-0000-0000-0000-000000000001\" type=\"functional-unit\">"
         "<physical-quantity-set><physical-quantity physical-quantity-id=\"1\" type=\"state\">"
         "<name>x</name><dimension type=\"scalar\"/><implementation><definition type=\"ode\" "
         "format=\"mathml\"><math "
         "xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><eq/><ci>x</ci><apply><csymbol>"
         "exponential_variate</csymbol><cn>1</cn></apply></apply></math>"
         "</definition></implementation><initial-value><definition type=\"ae\" "
         "format=\"mathml\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><eq/>"
         "<ci>x</ci><cn>0</cn></apply></math></definition></initial-value></physical-quantity>"
         "</physical-quantity-set></module></module-set></tarvel-model>";
  const Result seeded = RunSimulator("--model draw.tvml", dir_);
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  EXPECT_GT(FinalState(seeded.out)["x"], 0.0);
  EXPECT_EQ(RunSimulator("--model draw.tvml --seed 7", dir_).out, seeded.out);
  EXPECT_NE(RunSimulator("--model draw.tvml --seed 8", dir_).out, seeded.out);
}

// A model file that is missing, unreadable or not a model the program runs
// fails the run with a reason, never with a crash.
TEST_F(SimulatorOutputTest, BadModelFilesFailTheRunWithAReason) {
  const std::string tvml_root = "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\">";
  struct Case {
    std::string name;
    std::string text;  // the file's content; none for "missing"
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing", "", "could not open model file: missing"},
      {"truncated.xml", "<sbml><model", "could not parse model file truncated.xml at line 1: "},
      {"empty.xml", " ", "could not parse model file empty.xml"},
      {"other.xml", "<root><sbml-like/></root>",
       "other.xml holds neither a TVML nor an SBML model"},
      {"algebraic.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sbml "
       "xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\">"
       "<model id=\"m\"><listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
       "</listOfParameters><listOfRules><algebraicRule><math "
       "xmlns=\"http://www.w3.org/1998/Math/MathML\"><ci>x</ci></math></algebraicRule>"
       "</listOfRules></model></sbml>",
       "could not create ODE model of algebraic.xml: algebraic rules are not supported"},
      {"negative.tvml",
       tvml_root + "<header><numerical-configuration><simulation-time-span unit-id=\"3\">-5"
                   "</simulation-time-span></numerical-configuration></header></tarvel-model>",
       "negative.tvml: the simulated length must not be negative"},
      {"bad-uuid.tvml",
       tvml_root + "<module-set><module module-id=\"x\" type=\"functional-unit\"/>"
                   "</module-set></tarvel-model>",
       ""},
      {"no-implementation.tvml",
       tvml_root + "<module-set><module module-id=\"00000000-0000-0000-0000-000000000001\" "
                   "type=\"functional-unit\"><physical-quantity-set><physical-quantity "
                   "physical-quantity-id=\"1\" type=\"state\"><name>x</name>"
                   "</physical-quantity></physical-quantity-set></module></module-set>"
                   "</tarvel-model>",
       ""},
  };
  for (const Case& c : cases) {
    if (c.name != "missing") std::ofstream(dir_ / c.name) << c.text;
    const Result r = RunSimulator("--model " + c.name, dir_);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.err.find("tvsim_simulator: " + c.error), std::string::npos) << c.name << r.err;
    // Some reason, not an empty line, and no sanitizer report, whose exit
    // status would also be 1.
    EXPECT_EQ(r.err.find("tvsim_simulator: \n"), std::string::npos) << c.name << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << c.name << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << c.name << r.err;
  }
}

// A result file that cannot be written completely fails the run, whether the
// loss shows at a step (long runs) or only when the file is closed (short
// runs, whose rows all sit in the writer's buffer until then).
TEST_F(SimulatorOutputTest, ResultsThatCannotBeWrittenFailTheRun) {
  std::filesystem::create_symlink("/dev/full", dir_ / "export_sim_0.dot");
  const std::string full = "--states 3 --functions 2 --step 0.01 --length ";
  const struct {
    const char* options;
    const char* file;
  } cases[] = {
      {"--csv /dev/full", "/dev/full"},
      {"--text /dev/full", "/dev/full"},
      {"--tvdf /dev/full", "/dev/full"},
      {"--dot", "export_sim_0.dot"},
  };
  for (const auto& c : cases) {
    for (const char* length : {"0.1", "100"}) {
      const std::string args = full + length + " " + c.options;
      const Result r = RunSimulator(args, dir_);
      EXPECT_EQ(r.status, 1) << args << ": " << r.err;
      EXPECT_NE(r.err.find("tvsim_simulator: could not write data: " + std::string(c.file) + "\n"),
                std::string::npos)
          << args << ": " << r.err;
    }
  }
  // The final state itself cannot be written.
  const Result r = RunSimulator(full + "0.1 >/dev/full", dir_);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("could not write the final state to standard output"), std::string::npos);
}

// Result paths that would overwrite the model file or another result of the
// same run are refused before anything is written, however they are spelt.
TEST_F(SimulatorOutputTest, ResultPathsMustNotOverwriteTheModelOrEachOther) {
  const std::string model_text = ReadFile(BundledModel("decay.tvml"));
  std::ofstream(dir_ / "m.tvml") << model_text;
  std::filesystem::create_directory(dir_ / "sub");
  std::filesystem::create_symlink("m.tvml", dir_ / "link.csv");
  std::filesystem::create_hard_link(dir_ / "m.tvml", dir_ / "hard.csv");
  std::ofstream(dir_ / "kept.csv") << "earlier results\n";
  const struct {
    const char* options;
    const char* error;
  } cases[] = {
      {"--csv m.tvml", "--csv would overwrite the model file m.tvml"},
      {"--text ./sub/../m.tvml", "--text would overwrite the model file m.tvml"},
      {"--tvdf link.csv", "--tvdf would overwrite the model file m.tvml"},
      {"--csv hard.csv", "--csv would overwrite the model file m.tvml"},
      {"--csv kept.csv --text kept.csv", "--csv and --text name the same file kept.csv"},
      {"--csv kept.csv --tvdf sub/../kept.csv",
       "--csv and --tvdf name the same file sub/../kept.csv"},
      {"--text new.txt --tvdf ./new.txt", "--text and --tvdf name the same file ./new.txt"},
      {"--dot --csv export_sim_0.dot", "--csv and --dot name the same file export_sim_0.dot"},
  };
  for (const auto& c : cases) {
    const std::string args = std::string("--model m.tvml ") + c.options;
    const Result r = RunSimulator(args, dir_);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(r.err,
              "tvsim_simulator: " + std::string(c.error) + "\ntry 'tvsim_simulator --help'\n")
        << args;
    EXPECT_EQ(ReadFile(dir_ / "m.tvml"), model_text) << args;
    EXPECT_EQ(ReadFile(dir_ / "kept.csv"), "earlier results\n") << args;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "new.txt")) << args;
  }
}

// Length and step that do not fit: a step larger than the length is refused,
// a length that is no whole number of steps is run to its last whole step
// with a warning naming where the run ends. A length of 0 runs the initial
// state alone.
TEST_F(SimulatorOutputTest, LengthAndStepThatDoNotFitAreReported) {
  const std::string model = "--model " + BundledModel("decay.tvml") + " --csv out.csv ";
  const Result short_run = RunSimulator(model + "--length 1 --step 0.3", dir_);
  ASSERT_EQ(short_run.status, 0) << short_run.err;
  EXPECT_NE(short_run.err.find("tvsim_simulator: warning: the length 1 is not a whole multiple "
                               "of the step 0.3; the run ends at t = 0.9\n"),
            std::string::npos)
      << short_run.err;
  EXPECT_DOUBLE_EQ(CsvRows(ReadFile(dir_ / "out.csv")).back().at("time"), 0.9);

  const Result whole = RunSimulator(model + "--length 1 --step 0.25", dir_);
  ASSERT_EQ(whole.status, 0);
  EXPECT_EQ(whole.err.find("warning"), std::string::npos) << whole.err;

  const Result too_long = RunSimulator(model + "--length 1 --step 2", dir_);
  EXPECT_EQ(too_long.status, 2);
  EXPECT_EQ(too_long.err,
            "tvsim_simulator: the step 2 is larger than the length 1\n"
            "try 'tvsim_simulator --help'\n");

  const Result initial = RunSimulator(model + "--length 0", dir_);
  ASSERT_EQ(initial.status, 0) << initial.err;
  EXPECT_EQ(Lines(ReadFile(dir_ / "out.csv")), (std::vector<std::string>{"time,A,B", "0,1,0"}));
  EXPECT_DOUBLE_EQ(FinalState(initial.out)["t"], 0.0);
}

// Whatever the granularity, every result file ends with the run's last
// state.
TEST_F(SimulatorOutputTest, EveryResultFileEndsWithTheLastStep) {
  const std::string model = "--model " + BundledModel("decay.tvml") +
                            " --length 1 --step 0.01 --csv out.csv --text out.txt --tvdf out.tvdf";
  const struct {
    const char* granularity;
    std::vector<double> times;
  } cases[] = {
      {"30", {0, 0.3, 0.6, 0.9, 1}},
      {"1000", {0, 1}},
      {"25", {0, 0.25, 0.5, 0.75, 1}},
  };
  for (const auto& c : cases) {
    const Result r = RunSimulator(model + " --granularity " + c.granularity, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> csv;
    for (const auto& row : CsvRows(ReadFile(dir_ / "out.csv"))) csv.push_back(row.at("time"));
    std::vector<double> text;
    for (const std::string& line : Lines(ReadFile(dir_ / "out.txt"))) {
      if (Split(line, ' ')[1] == "A") text.push_back(std::stod(Split(line, ' ')[0]));
    }
    Tvdf tvdf;
    ASSERT_TRUE(ParseTvdf(ReadFile(dir_ / "out.tvdf"), &tvdf));
    std::vector<double> rows;
    for (const auto& row : tvdf.rows) rows.push_back(row[0]);
    for (const auto* times : {&csv, &text, &rows}) {
      ASSERT_EQ(times->size(), c.times.size()) << c.granularity;
      for (size_t i = 0; i < c.times.size(); ++i) {
        EXPECT_NEAR((*times)[i], c.times[i], 1e-12) << c.granularity;
      }
    }
  }
}

// With --progress the console progress goes to standard error, never into
// results written to standard output.
TEST_F(SimulatorOutputTest, ProgressGoesToStandardError) {
  // A run far longer than the test waits, writing a row every 1000 steps:
  // once progress shows, a stop signal ends it, and it closes its results
  // on a whole row, with all that was written to standard output flushed.
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  simulator_test::Launch launch{{"--progress", "--states", "50", "--length", "1000000",
                                 "--granularity", "1000", "--csv", "-"},
                                dir_};
  launch.err_fd = err[1];
  const pid_t pid = simulator_test::Start(launch);
  ::close(err[1]);
  ASSERT_GT(pid, 0);
  std::string progress;
  const bool shown = simulator_test::ReadUntil(err[0], "% done.\tETA: ", &progress);
  ::kill(pid, shown ? SIGINT : SIGKILL);
  EXPECT_TRUE(simulator_test::ReadUntil(err[0], "", &progress));
  ::close(err[0]);
  const simulator_test::Outcome r = simulator_test::Finish(pid, launch);
  ASSERT_TRUE(shown) << progress;
  EXPECT_EQ(r.status, 128 + SIGINT) << progress;
  EXPECT_NE(progress.find("tvsim_simulator: interrupted at t = "), std::string::npos) << progress;
  const std::string& results = r.out;
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.rfind("time,", 0), 0u) << results.substr(0, 100);
  EXPECT_EQ(results.find("done"), std::string::npos);
  EXPECT_EQ(results.back(), '\n');
}

// The TVML fixture models under tests/fixtures/tvml.
std::string FixtureModel(const std::string& name) {
  return (std::filesystem::path(TVSIM_SOURCE_DIR) / "tests" / "fixtures" / "tvml" / name).string();
}

// Template instances give one column per instance in the order of the
// instances, and the same model gives the same result files on every run
// (the TVDF header's time of writing aside).
TEST_F(SimulatorOutputTest, TemplateInstancesGiveTheSameFilesOnEveryRun) {
  std::string csv, dot, tvdf;
  for (int run = 0; run < 3; ++run) {
    const Result r = RunSimulator("--model " + FixtureModel("template_instances.tvml") +
                                      " --csv out.csv --tvdf out.tvdf --dot --text out.txt"
                                      " --format '%N|%F'",
                                  dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // The text file and the final state name every copy as the CSV does.
    const std::vector<std::string> text = Lines(ReadFile(dir_ / "out.txt"));
    ASSERT_GE(text.size(), 3u);
    for (int copy = 1; copy <= 3; ++copy) {
      const std::string name = "x@inst" + std::to_string(copy);
      EXPECT_EQ(text[copy - 1].substr(0, name.size() + 1), name + "|") << text[copy - 1];
      EXPECT_EQ(text[copy - 1].substr(text[copy - 1].size() - name.size() - 1), ":" + name)
          << text[copy - 1];
      EXPECT_EQ(FinalState(r.out).count(name), 1u) << r.out;
    }
    std::string run_tvdf = ReadFile(dir_ / "out.tvdf");
    ASSERT_GE(run_tvdf.size(), 28u);
    run_tvdf.replace(8, 20, 20, '-');
    if (run == 0) {
      csv = ReadFile(dir_ / "out.csv");
      dot = ReadFile(dir_ / "export_sim_0.dot");
      tvdf = run_tvdf;
      EXPECT_EQ(Lines(csv)[0], "time,x@inst1,x@inst2,x@inst3");
      EXPECT_EQ(Lines(csv).back(), "1,1,1,1");
      continue;
    }
    EXPECT_EQ(ReadFile(dir_ / "out.csv"), csv);
    EXPECT_EQ(ReadFile(dir_ / "export_sim_0.dot"), dot);
    EXPECT_EQ(run_tvdf, tvdf);
  }
}

// The model files under tests/fixtures/core.
std::string CoreFixture(const std::string& name) {
  return (std::filesystem::path(TVSIM_SOURCE_DIR) / "tests" / "fixtures" / "core" / name).string();
}

// Initial values that read static parameters, functions, other states and
// time, in TVML and in SBML initial assignments over constant parameters:
// every integrator starts from them, and the states go on from there (each
// fixture derives its values in its head comment).
TEST_F(SimulatorOutputTest, InitialValuesReadParametersFunctionsStatesAndTime) {
  struct Column {
    const char* name;
    double start;
    double end;        // at t = 1, in closed form
    double end_euler;  // at t = 1 after ten Euler steps of 0.1
  };
  struct Case {
    const char* file;
    std::vector<Column> columns;
  };
  const std::vector<Case> cases = {
      {"initial_values.tvml",
       {{"f", 5, 5, 5},
        {"g", 8, 8 * std::exp(-1.0), 8 * std::pow(0.9, 10)},
        {"x", 4, 4 * std::exp(-1.0), 4 * std::pow(0.9, 10)},
        {"y", 13, 13, 13},
        {"z", 2, 3, 3}}},
      {"initial_assignments.xml",
       {{"/sbml:A", 4, 4 * std::exp(-0.5), 4 * std::pow(0.95, 10)}, {"/sbml:B", 4.5, 4.5, 4.5}}},
  };
  for (const Case& c : cases) {
    for (const std::string integrator : {"euler", "runge-kutta", "adams-moulton"}) {
      const std::string what = std::string(c.file) + " " + integrator;
      const Result r = RunSimulator("--model " + CoreFixture(c.file) + " --integrator " +
                                        integrator + " --length 1 --step 0.1 --csv out.csv",
                                    dir_);
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      const std::vector<std::map<std::string, double>> rows = CsvRows(ReadFile(dir_ / "out.csv"));
      ASSERT_EQ(rows.size(), 11u) << what;
      ASSERT_EQ(rows[0].size(), c.columns.size() + 1) << what;
      EXPECT_DOUBLE_EQ(rows.back().at("time"), 1.0) << what;
      for (const Column& column : c.columns) {
        EXPECT_DOUBLE_EQ(rows[0].at(column.name), column.start) << what << " " << column.name;
        if (integrator == "euler") {
          EXPECT_NEAR(rows.back().at(column.name), column.end_euler, 1e-9)
              << what << " " << column.name;
        } else {
          EXPECT_NEAR(rows.back().at(column.name), column.end, 1e-3) << what << " " << column.name;
        }
      }
    }
  }
}

TEST_F(SimulatorOutputTest, TvmlFixturesRunOrFailAsTheyShould) {
  const std::string id = "00000000-0000-4000-8000-00000000000";
  struct Case {
    const char* file;
    std::string header;  // of the CSV; empty: the run fails with `error`
    std::string error;
  };
  const Case cases[] = {
      // The writer in the outer template reaches the reader in the inner one.
      {"nested_template_link.tvml", "time,a@outer", ""},
      {"same_names.tvml", "time," + id + "1:x," + id + "2:x," + id + "3:x,y", ""},
      // Copies inside nested templates name the outer, then the inner instance.
      {"nested_template_names.tvml", "time,w@out1/in1,w@out1/in2,w@out2/in1,w@out2/in2", ""},
      {"capsule_step.tvml", "",
       "time step of capsule \"C\" (module-id " + id +
           "1, 3/10 s) is not a whole fraction of the global step"},
  };
  for (const Case& c : cases) {
    const Result r = RunSimulator("--model " + FixtureModel(c.file) + " --csv out.csv", dir_);
    if (c.header.empty()) {
      EXPECT_EQ(r.status, 1) << c.file;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << c.file << ": " << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    EXPECT_EQ(Lines(ReadFile(dir_ / "out.csv"))[0], c.header) << c.file;
  }
}

// Inside each copy of an outer template, an edge into one inner instance
// reaches that instance's copy beside the edge into the inner template that
// reaches both, and the TVDF names the copies as the CSV does.
TEST_F(SimulatorOutputTest, EdgeIntoAnInnerInstanceIsHonouredInEveryOuterCopy) {
  const Result r = RunSimulator(
      "--model " + FixtureModel("nested_template_edge.tvml") + " --csv out.csv --tvdf out.tvdf",
      dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::map<std::string, double>> rows = CsvRows(ReadFile(dir_ / "out.csv"));
  ASSERT_EQ(rows.size(), 3u);
  for (const std::map<std::string, double>& row : rows) {
    const double t = row.at("time");
    for (const std::string outer : {"o1", "o2"}) {
      EXPECT_DOUBLE_EQ(row.at("r@" + outer + "/i1"), t) << outer << " t = " << t;
      EXPECT_DOUBLE_EQ(row.at("r@" + outer + "/i2"), t + 10) << outer << " t = " << t;
    }
  }
  Tvdf tvdf;
  ASSERT_TRUE(ParseTvdf(ReadFile(dir_ / "out.tvdf"), &tvdf));
  const std::set<std::string> names(tvdf.names.begin(), tvdf.names.end());
  EXPECT_EQ(names.size(), tvdf.names.size());
  EXPECT_EQ(names.count("00000000-0000-4000-8000-000000000005:r@o2/i1"), 1u);
}

// A variable's delay history is sized by its own step: a long delay beside
// a capsule whose very fine step sets the clock's is no reason to refuse the
// model.
TEST_F(SimulatorOutputTest, DelayHistoriesAreSizedByTheirVariablesStep) {
  const Result r = RunSimulator("--model " + CoreFixture("long_delay_fine_capsule.tvml"), dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_DOUBLE_EQ(FinalState(r.out).at("g"), 0.0);

  // A delay no history can hold at the variable's own step is refused,
  // naming the variable.
  std::string model = ReadFile(CoreFixture("long_delay_fine_capsule.tvml"));
  const std::string delay = "<max-delay>2</max-delay>";
  ASSERT_NE(model.find(delay), std::string::npos);
  model.replace(model.find(delay), delay.size(), "<max-delay>1e7</max-delay>");
  std::ofstream(dir_ / "huge.tvml") << model;
  const Result huge = RunSimulator("--model huge.tvml", dir_);
  EXPECT_EQ(huge.status, 1);
  EXPECT_NE(huge.err.find("Maximum delay 1e+07 of variable \"x\" is too large for its time step "
                          "0.1"),
            std::string::npos)
      << huge.err;
}

// Echo = Delay(x, 0.5) of x' = 1 from 0, step 0.1. A fixed delay longer than
// x keeps is refused before the run; a computed one fails the step at which
// it first reaches past the kept samples, keeping the rows before it: with
// max-delay 0.2 the ring holds x at 0.1, 0.2 and 0.3 from the record at 0.3
// on, so the step to 0.4 (Runge-Kutta: its midpoint 0.35) asks for x at
// -0.1 after the start is gone; without max-delay only the newest sample is
// kept and the step to 0.2 (midpoint 0.15) fails. Within the kept past,
// moments before the start read the start value.
TEST_F(SimulatorOutputTest, DelaysBeyondWhatTheVariableKeepsAreRefused) {
  const std::string guide =
      ReadFile(std::filesystem::path(TVSIM_SOURCE_DIR) / "docs" / "examples" / "delay.tvml");
  const std::string kept = "<max-delay>1</max-delay>";
  const std::string amount = "<cn>0.5</cn></apply>";
  ASSERT_NE(guide.find(kept), std::string::npos);
  ASSERT_NE(guide.find(amount), std::string::npos);
  auto variant = [&](const std::string& name, const std::string& max_delay, bool computed) {
    std::string model = guide;
    model.replace(model.find(kept), kept.size(), max_delay);
    if (computed) {
      model.replace(model.find(amount), amount.size(),
                    "<apply><plus/><cn>0.5</cn><apply><times/><cn>0</cn><ci>time</ci></apply>"
                    "</apply></apply>");
    }
    std::ofstream(dir_ / name) << model;
    return name;
  };
  const std::string short_kept = "<max-delay>0.2</max-delay>";
  // The refusal names the line where the reading quantity begins; the
  // variants change no line.
  const std::string echo = "<physical-quantity physical-quantity-id=\"2\"";
  ASSERT_NE(guide.find(echo), std::string::npos);
  const std::string echo_line =
      std::to_string(1 + std::count(guide.begin(), guide.begin() + guide.find(echo), '\n'));
  const std::string kRefusedNone =
      ":" + echo_line +
      ": module \"line\", quantity \"echo\": the delay 0.5 of \"x\" reaches further back than "
      "it keeps: it has no max-delay";
  const std::string kRefusedShort =
      ":" + echo_line +
      ": module \"line\", quantity \"echo\": the delay 0.5 of \"x\" reaches further back than "
      "the 0.2 of its past that its max-delay keeps";
  const std::string kFailsShort =
      " reaches further back than the 0.2 of its past that its max-delay keeps";
  const std::string kFailsNone =
      " reaches further back than the past it keeps: it has no max-delay";
  struct Case {
    std::string model;
    std::string error;         // empty for a run to the end
    const char* fail_time[3];  // Euler, Runge-Kutta, Adams-Moulton; null: refused at load
    size_t rows;               // rows written before the failure
  };
  const Case cases[] = {
      {variant("fixed_none.tvml", "", false), kRefusedNone, {}, 0},
      {variant("fixed_short.tvml", short_kept, false), kRefusedShort, {}, 0},
      {variant("computed_short.tvml", short_kept, true), kFailsShort, {"0.4", "0.35", "0.4"}, 4},
      {variant("computed_none.tvml", "", true), kFailsNone, {"0.2", "0.15", "0.2"}, 2},
      {variant("computed_kept.tvml", kept, true), "", {}, 21},
  };
  const char* const integrators[] = {"euler", "runge-kutta", "adams-moulton"};
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) {
      std::filesystem::remove(dir_ / "out.csv");
      const Result r = RunSimulator(
          "--model " + c.model + " --integrator " + integrators[i] + " --csv out.csv", dir_);
      const std::string what = c.model + " " + integrators[i];
      const std::vector<std::map<std::string, double>> rows = CsvRows(ReadFile(dir_ / "out.csv"));
      EXPECT_EQ(rows.size(), c.rows) << what;
      if (c.error.empty()) {
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        ASSERT_EQ(rows.size(), 21u);
        EXPECT_EQ(rows[3].at("echo"), 0) << what;  // t = 0.3 reads the start value
        EXPECT_NEAR(rows[10].at("echo"), 0.5, 1e-9) << what;
        continue;
      }
      EXPECT_EQ(r.status, 1) << what;
      const std::string expected =
          c.fail_time[i] == nullptr
              ? c.model + c.error
              : "the delay 0.5 of \"x\" at time " + std::string(c.fail_time[i]) + c.error;
      EXPECT_NE(r.err.find(expected), std::string::npos) << what << ": " << r.err;
      for (size_t row = 0; row < rows.size(); ++row) {
        EXPECT_NEAR(rows[row].at("x"), 0.1 * static_cast<double>(row), 1e-9) << what;
        EXPECT_EQ(rows[row].at("echo"), 0) << what;
      }
    }
  }

  // Inside a template the refusal names the template's quantity, where the
  // file writes it, and the first copy's delayed variable.
  std::string copies = ReadFile(std::filesystem::path(TVSIM_SOURCE_DIR) / "tests" / "fixtures" /
                                "corpus" / "delay_template.tvml");
  const std::string keeps = "<max-delay>0.3</max-delay>";
  const std::string reader = "<physical-quantity physical-quantity-id=\"2\"";
  ASSERT_NE(copies.find(keeps), std::string::npos);
  ASSERT_NE(copies.find(reader), std::string::npos);
  copies.replace(copies.find(keeps), keeps.size(), short_kept);
  std::ofstream(dir_ / "copies.tvml") << copies;
  const Result r = RunSimulator("--model copies.tvml --csv out.csv", dir_);
  EXPECT_EQ(r.status, 1);
  const std::string reader_line =
      std::to_string(1 + std::count(copies.begin(), copies.begin() + copies.find(reader), '\n'));
  EXPECT_NE(r.err.find("copies.tvml:" + reader_line +
                       ": module \"B\", quantity \"echo\": the delay 0.3 of \"b@left\" reaches "
                       "further back than the 0.2 of its past that its max-delay keeps\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
