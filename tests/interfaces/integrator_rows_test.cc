// What every integrator leaves in the rows the output plug-ins write: the
// states, the functions and the time of one moment; and how the explicit
// integrators stop a run whose states leave the finite numbers.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/message.h"
#include "core/tvide_sim.h"
#include "fixtures/integrator_test_util.h"
#include "fixtures/test_model.h"
#include "interfaces/adams_moulton_interface.h"
#include "interfaces/euler_interface.h"
#include "interfaces/runge_kutta_interface.h"
#include "tools/build_tools.h"

namespace tvsim {
namespace {

using fixtures::LambdaModel;
using fixtures::RecordingOutput;
using fixtures::Trees;

// x' = -x from x(0) = 1 and f := 2 x + t, with the clock's step.
LambdaModel DecayWithTimeFunction() {
  // Ids come from NewId in the order they are asked for, so x is made before f; the tests'
  // RecordingOutput ids 0 and 1 stand for x and f in that order.
  return LambdaModel([](DataObjSet& objects, DataValSet& values, SimCurState& state,
                        base::Message*) {
    Trees t(values);
    const GSimID x = fixtures::NewId(objects, "x");
    const GSimID f = fixtures::NewId(objects, "f");
    // x is an ordinary differential equation with derivative -x, stepped at the clock's step,
    // starting from the assignment x = 1.
    objects[x] = new OrdinaryDiffEqObj(x, t.Derivative(x, "x", t.Op1(MINUS_UNARY, t.Var(x, "x"))),
                                       state.time_step(), t.Assign(x, "x", t.Const(1)));
    // f depends on x and on time, so each row can check f against its own x and t: with x = 1 at t
    // = 0, f = 2.
    objects[f] =
        new FunctionObj(f, t.Assign(f, "f", t.Plus(t.Times(t.Const(2), t.Var(x, "x")), t.Time())),
                        state.time_step());
    return true;
  });
}

// Any name other than "euler" or "runge-kutta" gives Adams-Moulton, a misspelled one included.
std::unique_ptr<SimCalcInterface> MakeIntegrator(const std::string& name) {
  if (name == "euler") return std::unique_ptr<SimCalcInterface>(new EulerInterface());
  if (name == "runge-kutta") return std::unique_ptr<SimCalcInterface>(new RungeInterface());
  return std::unique_ptr<SimCalcInterface>(new AdamsMoultonInterface());
}

TEST(IntegratorRowsTest, EveryRowsFunctionBelongsToThatRowsStateAndTime) {
  for (const char* name : {"euler", "runge-kutta", "adams-moulton"}) {
    // Each integrator runs twice, with overlap 0 and 4 passed to RunRecorded, so the row checks
    // must hold under both.
    for (size_t overlap : {0, 4}) {
      LambdaModel model = DecayWithTimeFunction();
      std::unique_ptr<SimCalcInterface> integrator = MakeIntegrator(name);
      RecordingOutput out({GSimID(0), GSimID(1)});  // x, f
      ASSERT_TRUE(
          fixtures::RunRecorded(&model, integrator.get(), 1, base::TimeStep(1, 10), &out, overlap))
          << name;
      // Length 1 at step 1/10 gives 11 rows, t = 0, 0.1, ..., 1, the starting state included.
      ASSERT_EQ(out.rows().size(), 11u) << name;
      for (size_t n = 0; n < out.rows().size(); ++n) {
        const RecordingOutput::Row& row = out.rows()[n];
        EXPECT_DOUBLE_EQ(row.time, n / 10.0) << name;
        EXPECT_DOUBLE_EQ(row.time_slot, row.time) << name << " n=" << n;
        // f must be 2 x + t for this row's own x and time; an f computed from the state or time of
        // a neighbouring step misses it.
        EXPECT_DOUBLE_EQ(row.values[1], 2 * row.values[0] + row.time)
            << name << " overlap=" << overlap << " n=" << n;
      }
      // The exact x(1) is e^-1 ≈ 0.3679; Euler gives 0.9^10 ≈ 0.3487, off by 0.019, so 0.02 admits
      // the least accurate integrator here.
      EXPECT_NEAR(out.rows().back().values[0], std::exp(-1.0), 0.02) << name;
    }
  }
}

// The derivative of the state x (id x) in a one-state model.
using Rate = std::function<CalcObj*(Trees&, const GSimID& x)>;

// x' = rate from x0, with the clock's step.
LambdaModel OneState(double x0, Rate rate) {
  // x0 and rate are captured by value, so the model's callback still holds them after OneState
  // returns.
  return LambdaModel(
      [x0, rate](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
        Trees t(values);
        const GSimID x = fixtures::NewId(objects, "x");
        objects[x] = new OrdinaryDiffEqObj(x, t.Derivative(x, "x", rate(t, x)), state.time_step(),
                                           t.Assign(x, "x", t.Const(x0)));
        return true;
      });
}

TEST(IntegratorRowsTest, StateLeavingTheFiniteNumbersFailsTheStepNamingItAndTheTime) {
  struct Case {
    const char* integrator;
    const char* what;
    double x0;
    Rate rate;
    // The number of steps that succeed before the failing one.
    int good_steps;
    // The text the error message shows for the value the state became.
    std::string value;
  };
  // x' = x^2 from 1e100: Euler reaches 1e199, then inf; Runge-Kutta's
  // second stage already overflows. x' = ln(x - 2) from 1 is nan at once.
  Rate square = [](Trees& t, const GSimID& x) { return t.Times(t.Var(x, "x"), t.Var(x, "x")); };
  Rate log_of_negative = [](Trees& t, const GSimID& x) {
    return t.Op1(LN_UNARY, t.Minus(t.Var(x, "x"), t.Const(2)));
  };
  // Euler: x1 = 1e100 + 0.1 · 1e200 ≈ 1e199 is finite, and the next step's 0.1 · 1e398 is inf,
  // hence one good step; Runge-Kutta's second stage squares about 5e198, already past the largest
  // double. ln(1 − 2) is nan on the first step.
  const Case cases[] = {
      {"euler", "overflow", 1e100, square, 1, "inf"},
      {"runge-kutta", "overflow", 1e100, square, 0, "inf"},
      {"euler", "nan", 1, log_of_negative, 0, "nan"},
      {"runge-kutta", "nan", 1, log_of_negative, 0, "nan"},
  };
  for (const Case& c : cases) {
    LambdaModel model = OneState(c.x0, c.rate);
    std::unique_ptr<SimCalcInterface> integrator = MakeIntegrator(c.integrator);
    base::Message message;
    std::unique_ptr<TVIDE_Sim> sim =
        fixtures::StartRun(&model, integrator.get(), 1, base::TimeStep(1, 10), &message);
    ASSERT_NE(sim, nullptr) << message.GetError();
    for (int n = 0; n < c.good_steps; ++n) ASSERT_TRUE(sim->AdvanceStep(&message));
    EXPECT_FALSE(sim->AdvanceStep(&message)) << c.integrator << " " << c.what;
    // The time named is the end of the failing step: 0.1 after no good step, 0.2 after one.
    const std::string time = c.good_steps == 0 ? "0.1" : "0.2";
    EXPECT_EQ(message.GetError(), "the state \"x\" became " + c.value + " at time " + time +
                                      ": the model diverges, or the step is too large for it")
        << c.integrator << " " << c.what;
    // A failed step leaves the clock at the last good step, 0 or 0.1.
    EXPECT_DOUBLE_EQ(sim->sim_state().current_time(), c.good_steps / 10.0);
    // Finalize is still called after the failed step.
    sim->Finalize();
  }
}

// A state that is nan from the start stays nan under x' = -x, yet the run completes: the test
// expects no divergence error for it.
TEST(IntegratorRowsTest, StateThatStartsAsNanIsNoDivergence) {
  for (const char* name : {"euler", "runge-kutta"}) {
    LambdaModel model =
        OneState(std::numeric_limits<double>::quiet_NaN(),
                 [](Trees& t, const GSimID& x) { return t.Op1(MINUS_UNARY, t.Var(x, "x")); });
    std::unique_ptr<SimCalcInterface> integrator = MakeIntegrator(name);
    RecordingOutput out({GSimID(0)});
    ASSERT_TRUE(fixtures::RunRecorded(&model, integrator.get(), 1, base::TimeStep(1, 10), &out))
        << name;
    EXPECT_TRUE(std::isnan(out.rows().back().values[0])) << name;
  }
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The simulator program on a model whose state overflows: the run ends with
// exit 1, the error on standard error and the rows written before the
// failing step.
TEST(IntegratorRowsTest, SimulatorStopsADivergingRunWithExitOneAndKeepsItsRows) {
  const std::filesystem::path simulator = build_tools::SimulatorPath();
  const std::filesystem::path model =
      std::filesystem::path(TVSIM_SOURCE_DIR) / "tests/fixtures/core/diverging_sbml.xml";
  // The process id in the directory name keeps concurrent test processes from sharing files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("integrator-rows-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* integrator;
    const char* time;
    // Counted as newline characters in the CSV.
    size_t rows;  // the header and the rows before the failing step
  };
  // Euler fails at 0.2, leaving the header plus the rows for 0 and 0.1 (3 lines); Runge-Kutta
  // fails at 0.1, leaving the header and the row for 0 (2 lines).
  for (const Case& c : {Case{"euler", "0.2", 3}, Case{"runge-kutta", "0.1", 2}}) {
    const std::filesystem::path csv = dir / "out.csv";
    const std::filesystem::path err = dir / "err.txt";
    const std::string command = simulator.string() + " --model " + model.string() +
                                " --length 1 --step 0.1 --integrator " + c.integrator + " --csv " +
                                csv.string() + " >/dev/null 2>" + err.string();
    const int status = std::system(command.c_str());
    // WIFEXITED is false when the simulator was ended by a signal rather than exiting.
    ASSERT_TRUE(WIFEXITED(status)) << c.integrator;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.integrator;
    EXPECT_NE(ReadFile(err).find(std::string("the state \"/sbml:x\" became inf at time ") + c.time),
              std::string::npos)
        << c.integrator << ": " << ReadFile(err);
    const std::string rows = ReadFile(csv);
    EXPECT_EQ(static_cast<size_t>(std::count(rows.begin(), rows.end(), '\n')), c.rows)
        << c.integrator << ": " << rows;
    // No "inf" anywhere means the failing step's row was never written.
    EXPECT_EQ(rows.find("inf"), std::string::npos) << c.integrator << ": " << rows;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tvsim
