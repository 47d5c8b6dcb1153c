// Events that set off one another at one moment, and assignments before or
// after the step that leave the finite numbers, run through the simulator program
// under every integrator as a user runs them.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sbml/sbml_test_models.h"
#include "tools/build_tools.h"

namespace tvsim {
namespace {

using sbml_test::Assign;
using sbml_test::Event;
using sbml_test::L3;
using sbml_test::Math;

const char* const kIntegrators[] = {"euler", "runge-kutta", "adams-moulton"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a run of the simulator program left: its exit status, its standard
// error and its CSV rows by column name.
struct SimulatorRun {
  int status = -1;
  std::string error;
  std::vector<std::string> header;
  std::vector<std::vector<double>> rows;

  double at(size_t row, const std::string& column) const {
    for (size_t c = 0; c < header.size(); ++c) {
      if (header[c] == column) return rows.at(row).at(c);
    }
    ADD_FAILURE() << "no column " << column;
    return std::nan("");
  }
};

SimulatorRun Simulate(const sbml_test::ScratchDir& dir, const std::string& model,
                      const std::string& integrator, const std::string& length) {
  const std::string csv = dir.path() + "/out.csv";
  const std::string err = dir.path() + "/err.txt";
  std::remove(csv.c_str());
  const std::string command = build_tools::SimulatorPath() + " --model " + model + " --length " +
                              length + " --step 0.1 --integrator " + integrator + " --csv " + csv +
                              " >/dev/null 2>" + err;
  SimulatorRun run;
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.error = ReadFile(err);
  std::istringstream lines(ReadFile(csv));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> cells;
    for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
    if (run.header.empty()) {
      run.header = cells;
      continue;
    }
    run.rows.emplace_back();
    for (const std::string& cell : cells) run.rows.back().push_back(std::stod(cell));
  }
  return run;
}

std::string Parameters(const std::vector<std::string>& ids) {
  std::string text = "<listOfParameters>";
  for (const std::string& id : ids) {
    text += "<parameter id=\"" + id + "\" value=\"0\" constant=\"false\"/>";
  }
  return text + "</listOfParameters>";
}

// x' = 1 from 0.
std::string ClockX() {
  return "<listOfRules><rateRule variable=\"x\">" + Math("<cn>1</cn>") +
         "</rateRule></listOfRules>";
}

std::string Above(const std::string& id, const std::string& bound, const char* op = "gt") {
  return std::string("<apply><") + op + "/><ci>" + id + "</ci><cn>" + bound + "</cn></apply>";
}

TEST(EventCascadeTest, EventThatResetsItsOwnTriggerFiresAgainWithinTheStep) {
  // x' = 1 falls back to 0 whenever it reaches 0.03, about three times a
  // step: by time 2 that happened 66 times, the last at 1.98.
  sbml_test::ScratchDir dir;
  const std::string model = dir.Write(
      "reset.xml", L3(Parameters({"x", "n"}) + ClockX() + "<listOfEvents>" +
                      Event(Above("x", "0.03", "geq"),
                            Assign("x", "<cn>0</cn>") +
                                Assign("n", "<apply><plus/><ci>n</ci><cn>1</cn></apply>")) +
                      "</listOfEvents>"));
  for (const char* integrator : kIntegrators) {
    const SimulatorRun run = Simulate(dir, model, integrator, "2");
    ASSERT_EQ(run.status, 0) << integrator << ": " << run.error;
    ASSERT_EQ(run.rows.size(), 21u) << integrator;
    EXPECT_EQ(run.at(20, "/sbml:n"), 66) << integrator;
    EXPECT_NEAR(run.at(20, "/sbml:x"), 0.02, 1e-9) << integrator;
    EXPECT_EQ(run.at(10, "/sbml:n"), 33) << integrator;
  }
}

TEST(EventCascadeTest, EventsSetOffByAnEventTakeEffectAtItsMoment) {
  // At 0.35 the first event sets f1, whose rise sets tz to the time; at
  // the start the first event's trigger holds (it fires then, as its
  // initial value is false) and sets a, whose rise sets b to time + 10.
  sbml_test::ScratchDir dir;
  const std::string time = sbml_test::Time();
  const std::string model = dir.Write(
      "chain.xml",
      L3(Parameters({"x", "f1", "tz", "a", "b"}) + ClockX() + "<listOfEvents>" +
         Event(Above("x", "0.35", "geq"), Assign("f1", "<cn>1</cn>")) +
         Event(Above("f1", "0.5"), Assign("tz", time)) +
         Event("<apply><geq/>" + time + "<cn>0</cn></apply>", Assign("a", "<cn>1</cn>"), "false") +
         Event(Above("a", "0.5"), Assign("b", "<apply><plus/>" + time + "<cn>10</cn></apply>")) +
         "</listOfEvents>"));
  for (const char* integrator : kIntegrators) {
    const SimulatorRun run = Simulate(dir, model, integrator, "1");
    ASSERT_EQ(run.status, 0) << integrator << ": " << run.error;
    ASSERT_EQ(run.rows.size(), 11u) << integrator;
    EXPECT_EQ(run.at(0, "/sbml:a"), 1) << integrator;
    EXPECT_EQ(run.at(0, "/sbml:b"), 10) << integrator;
    EXPECT_EQ(run.at(10, "/sbml:b"), 10) << integrator;
    EXPECT_EQ(run.at(3, "/sbml:tz"), 0) << integrator;
    EXPECT_NEAR(run.at(4, "/sbml:tz"), 0.35, 1e-9) << integrator;
    EXPECT_NEAR(run.at(10, "/sbml:tz"), 0.35, 1e-9) << integrator;
  }
}

TEST(EventCascadeTest, EventsThatNeverSettleFailTheStepAndKeepTheRowsBefore) {
  // At 0.25 a rises; an event then turns a into b and another b into a,
  // for ever.
  sbml_test::ScratchDir dir;
  const std::string model =
      dir.Write("loop.xml",
                L3(Parameters({"x", "a", "b"}) + ClockX() + "<listOfEvents>" +
                   Event(Above("x", "0.25", "geq"), Assign("a", "<cn>1</cn>")) +
                   Event(Above("a", "0.5"), Assign("a", "<cn>0</cn>") + Assign("b", "<cn>1</cn>")) +
                   Event(Above("b", "0.5"), Assign("b", "<cn>0</cn>") + Assign("a", "<cn>1</cn>")) +
                   "</listOfEvents>"));
  for (const char* integrator : kIntegrators) {
    const SimulatorRun run = Simulate(dir, model, integrator, "1");
    EXPECT_EQ(run.status, 1) << integrator;
    EXPECT_NE(run.error.find("the events at time 0.25 keep setting off one another: after 1000 "
                             "rounds at that moment they still change \"/sbml:"),
              std::string::npos)
        << integrator << ": " << run.error;
    EXPECT_EQ(run.rows.size(), 3u) << integrator;
  }
}

// x' = 1 from 7 and, at every step, x := ln(x - 5). After the step: ln 2.1
// at 0.1, the logarithm of a negative number at 0.2. Before it: ln 2 at the
// start of the first step, so x(0.1) = ln 2 + 0.1, whose logarithm less 5 is
// taken at the start of the second.
std::string LogAroundStepModel(const std::string& order) {
  auto math = [](const std::string& content) {
    return "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><apply><eq/>" + content +
           "</apply></math>";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header><model-name>log"
         "</model-name></header><module-set><module "
         "module-id=\"6d1c2f3e-5a4b-4c8d-9e0f-112233445566\" type=\"functional-unit\">"
         "<property><name>m</name></property><physical-quantity-set><physical-quantity "
         "physical-quantity-id=\"1\" type=\"state\"><name>x</name><dimension type=\"scalar\"/>"
         "<implementation><definition type=\"ode\" format=\"mathml\">" +
         math("<apply><diff/><bvar><ci>time</ci></bvar><ci>x</ci></apply><cn>1</cn>") +
         "</definition><extra-implementation type=\"additional\" order=\"" + order +
         "\"><definition "
         "type=\"ae\" format=\"mathml\">" +
         math("<ci>x</ci><apply><ln/><apply><minus/><ci>x</ci><cn>5</cn></apply></apply>") +
         "</definition></extra-implementation></implementation><initial-value><definition "
         "type=\"ae\" format=\"mathml\">" +
         math("<ci>x</ci><cn>7</cn>") +
         "</definition></initial-value></physical-quantity></physical-quantity-set></module>"
         "</module-set></tarvel-model>\n";
}

TEST(EventCascadeTest, AssignmentAroundTheStepThatMakesAStateNanFailsTheStep) {
  sbml_test::ScratchDir dir;
  const std::string kAfter = "an assignment after the step, or an event, set it so";
  struct Case {
    const char* what;
    std::string model;
    std::string state;
    const char* time;
    std::string cause;
    size_t rows;  // those before the failing step
    double x1;    // x in the row at 0.1
  };
  const Case cases[] = {
      {"after the step", dir.Write("after.tvml", LogAroundStepModel("after")), "x", "0.2", kAfter,
       2, std::log(2.1)},
      {"before the step", dir.Write("before.tvml", LogAroundStepModel("before")), "x", "0.1",
       "an assignment before the step set it so", 2, std::log(2.0) + 0.1},
      // An event at 0.25, inside the step, sets y to the logarithm of -1.
      {"event",
       dir.Write("event.xml", L3(Parameters({"x", "y"}) + ClockX() + "<listOfEvents>" +
                                 Event(Above("x", "0.25", "geq"),
                                       Assign("y", "<apply><ln/><cn>-1</cn></apply>")) +
                                 "</listOfEvents>")),
       "/sbml:y", "0.25", kAfter, 3, 0},
  };
  for (const Case& c : cases) {
    for (const char* integrator : kIntegrators) {
      const SimulatorRun run = Simulate(dir, c.model, integrator, "1");
      EXPECT_EQ(run.status, 1) << c.what << " " << integrator;
      EXPECT_NE(run.error.find("the state \"" + c.state + "\" became nan at time " + c.time + ": " +
                               c.cause),
                std::string::npos)
          << c.what << " " << integrator << ": " << run.error;
      ASSERT_EQ(run.rows.size(), c.rows) << c.what << " " << integrator;
      if (c.rows == 2) {
        EXPECT_NEAR(run.at(1, "x"), c.x1, 1e-9) << c.what << " " << integrator;
      }
    }
  }
}

}  // namespace
}  // namespace tvsim
