// The simulator program, run as a driving program would be: over the random
// test model and over the model files bundled under models/.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

// The simulator's path, absolute so that a run may change directory first.
std::string SimulatorPath() {
  const char* dir = std::getenv("TVSIM_TOOLS_DIR");
  return std::filesystem::absolute(std::filesystem::path(dir ? dir : "tools") / "tvsim_simulator")
      .string();
}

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
class SimulatorOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tvsim-simulator-XXXXXX").string();
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
};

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
    EXPECT_NE(r.err.find("usage: tvsim_simulator"), std::string::npos) << args;
  }
  const Result empty = RunSimulator("--states 0 --functions 0");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("tvsim_simulator: No objects found. Use an interface that creates "
                           "objects.\n"),
            std::string::npos);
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
  EXPECT_EQ(finals["euler"], FinalState(RunSimulator(model).out)) << "Euler is the default";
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
  // Steps 0, 2 and 4 of 0 to 5.
  const std::vector<std::string> csv = Lines(ReadFile(dir_ / "out.csv"));
  ASSERT_EQ(csv.size(), 4u);
  EXPECT_EQ(Split(csv[1], ',')[0], "0");
  EXPECT_EQ(Split(csv[2], ',')[0], "0.2");
  EXPECT_EQ(Split(csv[3], ',')[0], "0.4");
  const std::vector<std::string> text = Lines(ReadFile(dir_ / "out.txt"));
  ASSERT_EQ(text.size(), 3u * 5u);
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

  // SBML names none of them: length 100, step 1/100, Euler.
  std::map<std::string, double> sbml =
      FinalState(RunSimulator("--model " + BundledModel("decay_sbml.xml"), dir_).out);
  EXPECT_DOUBLE_EQ(sbml["t"], 100.0);
  EXPECT_NEAR(sbml["/sbml:A"] / std::pow(0.995, 10000), 1.0, 1e-9);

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
       "could not create ODE model of algebraic.xml\ntvsim_simulator: warning: algebraic rules "
       "are not supported"},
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
                                      " --csv out.csv --tvdf out.tvdf --dot",
                                  dir_);
    ASSERT_EQ(r.status, 0) << r.err;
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
      {"capsule_step.tvml", "",
       "time step of module " + id + "1 (3/10 s) is not a whole fraction of the global step"},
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

}  // namespace
