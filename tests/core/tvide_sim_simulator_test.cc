// The simulator program, run as a driving program would be.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

struct Result {
  int status;
  std::string out;
};

// Runs the simulator with `args`; standard error is dropped.
Result RunSimulator(const std::string& args) {
  const char* dir = std::getenv("TVSIM_TOOLS_DIR");
  const std::string command =
      std::string(dir ? dir : "tools") + "/tvsim_simulator " + args + " 2>/dev/null";
  Result result{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) result.out.append(buf, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(SimulatorProgramTest, PrintsTheFinalStateOfTheRandomModel) {
  const Result r = RunSimulator("--length 0.5 --step 0.01 --states 3 --functions 2 --seed 5");
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string name;
  double value;
  ASSERT_TRUE(lines >> name >> value);
  EXPECT_EQ(name, "t");
  EXPECT_DOUBLE_EQ(value, 0.5);
  for (const char* expected :
       {"rand_state_0", "rand_state_1", "rand_state_2", "rand_state_3", "rand_func_4"}) {
    ASSERT_TRUE(lines >> name >> value) << expected;
    EXPECT_EQ(name, expected);
  }
  EXPECT_FALSE(lines >> name);
  // The same seed gives the same run.
  EXPECT_EQ(RunSimulator("--length 0.5 --step 0.01 --states 3 --functions 2 --seed 5").out, r.out);
}

TEST(SimulatorProgramTest, RefusesBadCommandLinesAndReportsFailedRuns) {
  for (const char* args : {"--step 0", "--step -1", "--length x", "--states", "--bogus 1",
                           "--states 12abc", "--seed 99999999999"}) {
    EXPECT_EQ(RunSimulator(args).status, 2) << args;
  }
  const Result empty = RunSimulator("--states 0 --functions 0");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
}

}  // namespace
