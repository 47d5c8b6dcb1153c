#include "interfaces/sbml_interface.h"

#include <gtest/gtest.h>

#include <sbml/SBMLTypes.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/message.h"
#include "core/sim_cur_state.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_manager.h"
#include "fixtures/integrator_test_util.h"
#include "fixtures/test_model.h"
#include "interfaces/adams_moulton_interface.h"
#include "interfaces/euler_interface.h"
#include "interfaces/runge_kutta_interface.h"
#include "sbml/ode_model.h"
#include "sbml/sbml_test_models.h"

namespace tvsim {
namespace {

using sbml_test::Assign;
using sbml_test::Event;
using sbml_test::L3;
using sbml_test::Math;

// The decay A -> 0 at the rate cell k A (an amount per time) in a
// compartment of size 2, so that the concentration A follows A' = -k A with
// A(0) = 1; D = 2 A by an assignment rule; once time reaches 0.5 an event
// sets k to 0 and A stays where it is.
const std::string& DecayModel() {
  static const std::string text =
      L3("<listOfCompartments><compartment id=\"cell\" size=\"2\" constant=\"true\"/>"
         "</listOfCompartments><listOfSpecies><species id=\"A\" compartment=\"cell\" "
         "initialConcentration=\"1\" hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" "
         "constant=\"false\"/></listOfSpecies><listOfParameters>"
         "<parameter id=\"k\" value=\"1\" constant=\"false\"/>"
         "<parameter id=\"D\" constant=\"false\"/></listOfParameters>"
         "<listOfRules><assignmentRule variable=\"D\">" +
         Math("<apply><times/><cn>2</cn><ci>A</ci></apply>") +
         "</assignmentRule></listOfRules><listOfReactions><reaction id=\"R\" reversible=\"false\" "
         "fast=\"false\"><listOfReactants><speciesReference species=\"A\" stoichiometry=\"1\" "
         "constant=\"true\"/></listOfReactants><kineticLaw>" +
         Math("<apply><times/><ci>cell</ci><ci>k</ci><ci>A</ci></apply>") +
         "</kineticLaw></reaction></listOfReactions><listOfEvents><event "
         "useValuesFromTriggerTime=\"true\"><trigger initialValue=\"false\" persistent=\"true\">" +
         Math("<apply><geq/>" + sbml_test::Time() + "<cn>0.5</cn></apply>") +
         "</trigger><listOfEventAssignments><eventAssignment variable=\"k\">" + Math("<cn>0</cn>") +
         "</eventAssignment></listOfEventAssignments></event></listOfEvents>");
  return text;
}

// Ids of the decay model's objects: one per variable in name order (the
// event's trigger memory among them), then the event's post-process
// objects: its assignment and the memory's update.
const GSimID kA(0);
const GSimID kD(1);
const GSimID kCell(2);
const GSimID kMemory(3);
const GSimID kK(4);
const GSimID kEvent(5);
const GSimID kMemoryUpdate(6);

class SBMLInterfaceTest : public ::testing::Test {
 protected:
  ~SBMLInterfaceTest() override { objects_.clear(); }

  // CreateInitialObjects on a model file of the given text.
  bool Load(const std::string& text) {
    SBMLInterface model(dir_.Write("model.xml", text));
    return model.Initialize(0, &message_) &&
           model.CreateInitialObjects(objects_, manager_.GetDefaultSet(), clock_, &message_);
  }

  sbml_test::ScratchDir dir_;
  DataObjSet objects_;
  DataValManager manager_;
  SimCurState clock_{1, base::TimeStep(1, 100)};
  base::Message message_;
};

TEST_F(SBMLInterfaceTest, InitializeWantsAPathToSomething) {
  SBMLInterface none("");
  EXPECT_FALSE(none.Initialize(0, &message_));
  EXPECT_EQ(message_.GetError(), "sbml_file argument missing for SBML interface");

  base::Message missing_message;
  const std::string missing = dir_.path() + "/missing.xml";
  EXPECT_FALSE(SBMLInterface(missing).Initialize(0, &missing_message));
  EXPECT_EQ(missing_message.GetError(), missing + " is not a file");

  // A directory exists; reading it fails later.
  base::Message directory_message;
  SBMLInterface directory(dir_.path());
  EXPECT_TRUE(directory.Initialize(0, &directory_message));
  EXPECT_FALSE(directory.CreateInitialObjects(objects_, manager_.GetDefaultSet(), clock_,
                                              &directory_message));
  EXPECT_EQ(directory_message.GetError().rfind(
                "could not create ODE model of " + dir_.path() + ": line 1: File unreadable.", 0),
            0u)
      << directory_message.GetError();
}

TEST_F(SBMLInterfaceTest, MakesOneBoundObjectPerVariableAndEventAssignment) {
  ASSERT_TRUE(Load(DecayModel())) << message_.GetError() << message_.GetWarnings();
  ASSERT_EQ(objects_.size(), 7u);
  const std::vector<std::pair<GSimID, DataObjType>> kinds = {{kA, ODE_OBJ},
                                                             {kD, FUNC_OBJ},
                                                             {kCell, STATIC_PARAM_OBJ},
                                                             {kMemory, ODE_OBJ},
                                                             {kK, ODE_OBJ},
                                                             {kEvent, POSTPROCESS_OBJ},
                                                             {kMemoryUpdate, POSTPROCESS_OBJ}};
  for (const auto& kind : kinds) {
    ASSERT_NE(objects_.c_ptr(kind.first), nullptr);
    EXPECT_EQ(objects_.c_ptr(kind.first)->type(), kind.second) << kind.first;
  }
  EXPECT_EQ(objects_.c_ptr(kA)->time_step(), base::TimeStep(1, 100));
  std::ostringstream report;
  objects_.Print(report);
  EXPECT_EQ(report.str().find("{-1}"), std::string::npos) << report.str();
  std::ostringstream a;
  objects_.c_ptr(kA)->Print(a);
  // The law's product cell * k * A, which libSBML reads as a chain, is one
  // product.
  EXPECT_EQ(a.str(),
            "0 INIT: (= /sbml:A{0} 1) (= (diff time{-2.1} /sbml:A{0}) (/ (- (* /sbml:cell{2} "
            "/sbml:k{4} /sbml:A{0})) /sbml:cell{2})) [0.01]");
}

TEST_F(SBMLInterfaceTest, EulerFollowsTheDecayUntilTheEventStopsIt) {
  SBMLInterface model(dir_.Write("decay.xml", DecayModel()));
  EulerInterface euler;
  fixtures::RecordingOutput out({kA, kD, kK});
  ASSERT_TRUE(fixtures::RunRecorded(&model, &euler, 1, base::TimeStep(1, 100), &out));

  ASSERT_EQ(out.rows().size(), 101u);
  const double h = 0.01;
  for (size_t n = 0; n < out.rows().size(); ++n) {
    const double t = out.rows()[n].time;
    const double a = out.at(n, 0);
    if (t < 0.5 - 1e-9) {
      // Explicit Euler on A' = -A: A_n = (1 - h)^n, close to exp(-t).
      EXPECT_NEAR(a, std::pow(1 - h, static_cast<double>(n)), 1e-12) << t;
      EXPECT_EQ(out.at(n, 2), 1.0) << t;
    }
    EXPECT_NEAR(a, std::exp(-std::min(t, 0.5)), 0.01) << t;
    // The function may lag the state by one step.
    EXPECT_NEAR(out.at(n, 1), 2 * a, 2 * h * a / (1 - h) + 1e-12) << t;
    if (t > 0.5 + h + 1e-9) {
      EXPECT_EQ(out.at(n, 2), 0.0) << t;
      EXPECT_EQ(a, out.at(n - 1, 0)) << t;
    }
  }
}

TEST_F(SBMLInterfaceTest, BrokenOrUnsupportedModelsFailWithAReason) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
    std::string warning;  // the start of the reason, when there is one
  };
  const std::vector<Case> cases = {
      {"not well-formed", "<sbml><model", "could not create ODE model of ", "line 1: "},
      {"empty file", "", "could not create ODE model of ", "line 1: "},
      {"algebraic rule",
       L3("<listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
          "</listOfParameters><listOfRules><algebraicRule>" +
          Math("<ci>x</ci>") + "</algebraicRule></listOfRules>"),
       "could not create ODE model of ",
       "algebraic rules are not supported: rule 1 of the model is one"},
      {"piecewise rate",
       L3("<listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
          "</listOfParameters><listOfRules><rateRule variable=\"x\">" +
          Math("<piecewise><piece><cn>1</cn><apply><gt/><ci>x</ci><cn>0</cn></apply></piece>"
               "<otherwise><cn>0</cn></otherwise></piecewise>") +
          "</rateRule></listOfRules>"),
       "could not create ODE model of ", "the rate rule for 'x': not yet support PIECEWISE"},
      {"logarithm in an event",
       L3("<listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
          "</listOfParameters><listOfEvents><event useValuesFromTriggerTime=\"true\">"
          "<trigger initialValue=\"false\" persistent=\"true\">" +
          Math("<apply><gt/>" + sbml_test::Time() + "<cn>1</cn></apply>") +
          "</trigger><listOfEventAssignments><eventAssignment variable=\"x\">" +
          Math("<apply><log/><logbase><cn>10</cn></logbase><cn>5</cn></apply>") +
          "</eventAssignment></listOfEventAssignments></event></listOfEvents>"),
       "could not create ODE model of ", "the assignment to 'x' of the event 1: not yet support LOG"},
  };
  for (const Case& c : cases) {
    base::Message message;
    DataObjSet objects;
    SBMLInterface model(dir_.Write("case.xml", c.text));
    EXPECT_FALSE(model.CreateInitialObjects(objects, manager_.GetDefaultSet(), clock_, &message))
        << c.name;
    EXPECT_EQ(message.GetNumOfErrors(), 1) << c.name;
    if (c.error.back() == ' ') {
      // One line: the file, then the place and the reason.
      EXPECT_EQ(message.GetError().rfind(c.error + model.sbml_file() + ": " + c.warning, 0), 0u)
          << c.name << ": " << message.GetError();
      EXPECT_EQ(message.GetError().find('\n'), std::string::npos) << c.name;
      EXPECT_EQ(message.GetNumOfWarnings(), 0) << c.name;
    } else {
      EXPECT_EQ(message.GetError(), c.error) << c.name;
    }
    objects.clear();
  }
}

// Runs a model under an integrator, recording the named variables (ids
// follow the "/sbml:" names in order, as the entries take them).
class NamedRun {
 public:
  NamedRun(const std::string& path, const std::vector<std::string>& watched) {
    std::string reason;
    std::unique_ptr<sbml::OdeModel> model = sbml::OdeModel::CreateFromFile(path, &reason);
    EXPECT_NE(model, nullptr) << reason;
    if (model == nullptr) return;
    std::vector<std::string> names = model->names();
    std::sort(names.begin(), names.end());
    std::vector<int> targets;
    for (const sbml::OdeEvent& event : model->events()) {
      for (size_t j = 0; j < event.num_assignments(); ++j) targets.push_back(event.target(j));
    }
    const int variables = model->GetNeq() + model->GetNumAssignments();
    std::vector<GSimID> ids;
    for (const std::string& name : watched) {
      const auto at = std::find(names.begin(), names.end(), name);
      EXPECT_NE(at, names.end()) << name;
      ids.push_back(GSimID(static_cast<int>(at - names.begin())));
      // A constant that no event sets has no value to record.
      const int index = static_cast<int>(
          std::find(model->names().begin(), model->names().end(), name) - model->names().begin());
      const bool constant =
          index >= variables && std::find(targets.begin(), targets.end(), index) == targets.end();
      constants_.push_back(constant ? model->values()[index] : std::nan(""));
    }
    out_.reset(new fixtures::RecordingOutput(ids));
  }

  // The value of watched variable i at row r; a constant's from the model.
  double at(size_t r, size_t i) const {
    return std::isnan(constants_[i]) ? out_->at(r, i) : constants_[i];
  }

  ::testing::AssertionResult Run(const std::string& path, SimCalcInterface* integrator,
                                 const base::TimeDuration& length, const base::TimeStep& step) {
    if (out_ == nullptr) return ::testing::AssertionFailure() << "no model";
    SBMLInterface model(path);
    return fixtures::RunRecorded(&model, integrator, length, step, out_.get());
  }

  const fixtures::RecordingOutput& out() const { return *out_; }

 private:
  std::unique_ptr<fixtures::RecordingOutput> out_;
  std::vector<double> constants_;
};

// Parameters with rate rules and events on them, run under Euler in steps
// of 0.01 from 0 to 3.
std::string Clocked(const std::string& parameters, const std::string& rules,
                    const std::string& events) {
  return L3("<listOfParameters>" + parameters + "</listOfParameters><listOfRules>" + rules +
            "</listOfRules><listOfEvents>" + events + "</listOfEvents>");
}

std::string Parameter(const std::string& id, double value) {
  std::ostringstream text;
  text << "<parameter id=\"" << id << "\" value=\"" << value << "\" constant=\"false\"/>";
  return text.str();
}

TEST_F(SBMLInterfaceTest, EventsFireOncePerRisingEdgeOfTheirTrigger) {
  const std::string after_one = "<apply><gt/>" + sbml_test::Time() + "<cn>1</cn></apply>";
  // k doubles once when time passes 1; x' = 1 falls back to 0 whenever it
  // passes 1, so its trigger rises again and again; a and b swap once, both
  // computed from the values before the event.
  const std::string text =
      Clocked(Parameter("k", 1) + Parameter("x", 0) + Parameter("n", 0) + Parameter("a", 1) +
                  Parameter("b", 2),
              "<rateRule variable=\"x\">" + Math("<cn>1</cn>") + "</rateRule>",
              Event(after_one, Assign("k", "<apply><times/><ci>k</ci><cn>2</cn></apply>")) +
                  Event("<apply><gt/><ci>x</ci><cn>1.005</cn></apply>",
                        Assign("x", "<cn>0</cn>") +
                            Assign("n", "<apply><plus/><ci>n</ci><cn>1</cn></apply>")) +
                  Event(after_one, Assign("a", "<ci>b</ci>") + Assign("b", "<ci>a</ci>")));
  const std::string path = dir_.Write("events.xml", text);
  NamedRun run(path, {"k", "x", "n", "a", "b"});
  EulerInterface euler;
  ASSERT_TRUE(run.Run(path, &euler, 3, base::TimeStep(1, 100)));
  const fixtures::RecordingOutput& out = run.out();
  ASSERT_EQ(out.rows().size(), 301u);
  const size_t last = out.rows().size() - 1;
  EXPECT_EQ(out.at(last, 0), 2.0);
  // x passes 1.005 twice in 3 time units (each rise takes 1 + one step).
  EXPECT_EQ(out.at(last, 2), 2.0);
  EXPECT_LT(out.at(last, 1), 1.0);
  EXPECT_EQ(out.at(last, 3), 2.0);
  EXPECT_EQ(out.at(last, 4), 1.0);
  for (size_t r = 0; r <= last; ++r) EXPECT_LE(out.at(r, 1), 1.0 + 0.011) << r;
}

TEST_F(SBMLInterfaceTest, EventsTakeEffectAtTheirOwnMomentsWithinAStep) {
  // x' = k from 0 with k = 1; k becomes 2 at time 0.25 and 3 at time 0.27,
  // both inside the step from 0.2 to 0.3; y' = 1 falls back to 0 whenever
  // it passes 0.45, which happens mid-step too. Every rate is constant
  // between events, so every integrator must hit the exact values.
  const std::string text =
      Clocked(Parameter("k", 1) + Parameter("x", 0) + Parameter("y", 0),
              "<rateRule variable=\"x\">" + Math("<ci>k</ci>") +
                  "</rateRule><rateRule variable=\"y\">" + Math("<cn>1</cn>") + "</rateRule>",
              Event("<apply><gt/>" + sbml_test::Time() + "<cn>0.25</cn></apply>",
                    Assign("k", "<cn>2</cn>")) +
                  Event("<apply><gt/>" + sbml_test::Time() + "<cn>0.27</cn></apply>",
                        Assign("k", "<cn>3</cn>")) +
                  Event("<apply><gt/><ci>y</ci><cn>0.45</cn></apply>", Assign("y", "<cn>0</cn>")));
  const std::string path = dir_.Write("moments.xml", text);
  EulerInterface euler;
  RungeInterface runge;
  AdamsMoultonInterface adams;
  for (SimCalcInterface* integrator : std::vector<SimCalcInterface*>{&euler, &runge, &adams}) {
    NamedRun run(path, {"k", "x", "y"});
    ASSERT_TRUE(run.Run(path, integrator, 1, base::TimeStep(1, 10)));
    const fixtures::RecordingOutput& out = run.out();
    ASSERT_EQ(out.rows().size(), 11u);
    EXPECT_NEAR(out.at(2, 1), 0.2, 1e-12);
    // 0.25 at rate 1, 0.02 at rate 2, 0.03 at rate 3.
    EXPECT_NEAR(out.at(3, 1), 0.38, 1e-9);
    EXPECT_EQ(out.at(3, 0), 3.0);
    EXPECT_NEAR(out.at(10, 1), 0.38 + 0.7 * 3, 1e-9);
    // y resets at 0.45 and 0.9: at 1 it has risen for 0.1 since.
    EXPECT_NEAR(out.at(5, 2), 0.05, 1e-9);
    EXPECT_NEAR(out.at(10, 2), 0.1, 1e-9);
  }
}

TEST_F(SBMLInterfaceTest, CompartmentsThatChangeSizeKeepTheAmountsOfTheirSpecies) {
  // V' = 1 from V = 1 and an event that sets V to 10 once time passes 2; S
  // (no reaction) and R (a constant inflow of 1 amount per time) are
  // concentrations in V, both starting at 1.
  const std::string text = L3(
      "<listOfCompartments><compartment id=\"V\" size=\"1\" constant=\"false\"/>"
      "</listOfCompartments><listOfSpecies><species id=\"S\" compartment=\"V\" "
      "initialConcentration=\"1\" hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" "
      "constant=\"false\"/><species id=\"R\" compartment=\"V\" initialConcentration=\"1\" "
      "hasOnlySubstanceUnits=\"false\" boundaryCondition=\"false\" constant=\"false\"/>"
      "</listOfSpecies><listOfRules><rateRule variable=\"V\">" +
      Math("<cn>1</cn>") +
      "</rateRule></listOfRules><listOfReactions><reaction id=\"in\" reversible=\"false\" "
      "fast=\"false\">"
      "<listOfProducts><speciesReference species=\"R\" stoichiometry=\"1\" "
      "constant=\"true\"/></listOfProducts><kineticLaw>" +
      Math("<cn>1</cn>") + "</kineticLaw></reaction></listOfReactions><listOfEvents>" +
      Event("<apply><gt/>" + sbml_test::Time() + "<cn>2</cn></apply>", Assign("V", "<cn>10</cn>")) +
      "</listOfEvents>");
  const std::string path = dir_.Write("growing.xml", text);
  NamedRun run(path, {"V", "S", "R"});
  EulerInterface euler;
  ASSERT_TRUE(run.Run(path, &euler, 3, base::TimeStep(1, 100)));
  const fixtures::RecordingOutput& out = run.out();
  // Amounts: S keeps 1, R gains 1 per time. The concentrations may lag
  // their compartment's size by one step.
  for (size_t r = 1; r < out.rows().size(); ++r) {
    const double t = out.rows()[r].time;
    const bool lags = std::abs(out.at(r, 1) * out.at(r, 0) - 1) > 1e-9;
    const double size = lags ? out.at(r - 1, 0) : out.at(r, 0);
    EXPECT_NEAR(out.at(r, 1) * size, 1, 1e-9) << t;
    EXPECT_NEAR(out.at(r, 2) * size, 1 + t, 0.02) << t;
  }
  // The event sets the size once, some steps after time passes 2.
  EXPECT_NEAR(out.at(out.rows().size() - 1, 0), 11, 0.03);
}

// A case of the SBML Test Suite under tests/fixtures/sbml: its model file
// and its expected time course, read as the suite's scorer reads them.
struct SuiteCase {
  std::string number;
  std::string level;
};

std::map<std::string, std::string> ReadSettings(const std::string& path) {
  std::map<std::string, std::string> settings;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    settings[line.substr(0, colon)] = value;
  }
  return settings;
}

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    rows.emplace_back();
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) rows.back().push_back(field);
  }
  return rows;
}

TEST(SBMLSuiteCaseTest, RungeKuttaFollowsTheExpectedTimeCourses) {
  const std::vector<SuiteCase> cases = {{"00257", "l2v4"},
                                        {"00317", "l2v4"},
                                        {"00387", "l2v4"},
                                        {"01234", "l3v2"},
                                        {"01556", "l3v2"},
                                        {"01694", "l3v1"},
                                        // events whose moments fall inside a step or on its
                                        // start
                                        {"00948", "l2v4"},
                                        {"01340", "l3v1"}};
  const std::string dir = std::string(TVSIM_SOURCE_DIR) + "/tests/fixtures/sbml/";
  constexpr int kStepsPerRow = 100;
  for (const SuiteCase& c : cases) {
    const std::string path = dir + c.number + "-sbml-" + c.level + ".xml";
    std::map<std::string, std::string> settings = ReadSettings(dir + c.number + "-settings.txt");
    const std::vector<std::vector<std::string>> expected = ReadCsv(dir + c.number + "-results.csv");
    ASSERT_GT(expected.size(), 1u) << c.number;
    const double duration = std::stod(settings["duration"]);
    const int rows = std::stoi(settings["steps"]);
    const double absolute = std::stod(settings["absolute"]);
    const double relative = std::stod(settings["relative"]);
    const std::string amounts = ", " + settings["amount"] + ",";

    // Species wanted as amounts are concentrations in the results when their
    // compartment has a size: times the compartment's size.
    std::unique_ptr<SBMLDocument> document(readSBMLFromFile(path.c_str()));
    std::vector<std::string> watched(expected[0].begin() + 1, expected[0].end());
    std::vector<int> size_column(watched.size(), -1);
    for (size_t i = 0; i < watched.size(); ++i) {
      const Species* species = document->getModel()->getSpecies(watched[i]);
      if (species == nullptr || species->getHasOnlySubstanceUnits() ||
          amounts.find(" " + watched[i] + ",") == std::string::npos) {
        continue;
      }
      const Compartment* compartment =
          document->getModel()->getCompartment(species->getCompartment());
      if (compartment == nullptr || !compartment->isSetSize()) continue;
      size_column[i] = static_cast<int>(watched.size());
      watched.push_back(compartment->getId());
    }

    NamedRun run(path, watched);
    RungeInterface runge;
    const int steps_per_time = static_cast<int>(std::lround(rows * kStepsPerRow / duration));
    const base::TimeDuration length(std::lround(duration * 1000), 1000);
    ASSERT_TRUE(run.Run(path, &runge, length, base::TimeStep(1, steps_per_time))) << c.number;
    const fixtures::RecordingOutput& out = run.out();
    ASSERT_EQ(out.rows().size(), static_cast<size_t>(rows * kStepsPerRow + 1)) << c.number;
    for (size_t r = 1; r < expected.size(); ++r) {
      const size_t row = (r - 1) * kStepsPerRow;
      for (size_t i = 0; i + 1 < expected[r].size(); ++i) {
        double got = run.at(row, i);
        if (size_column[i] >= 0) got *= run.at(row, size_column[i]);
        const double want = std::stod(expected[r][i + 1]);
        EXPECT_LE(std::abs(got - want), absolute + relative * std::abs(want))
            << c.number << " " << watched[i] << " at " << expected[r][0] << ": " << got;
      }
    }
  }
}

}  // namespace
}  // namespace tvsim
