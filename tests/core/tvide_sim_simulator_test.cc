// The simulator program, run as a driving program would be.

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
        "--granularity -2", "--csv", "--csv ''", "--format %N", "--tvdf"}) {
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

}  // namespace
