#include "interfaces/sbml_interface.h"

#include <gtest/gtest.h>

#include <cmath>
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
#include "interfaces/euler_interface.h"
#include "sbml/sbml_test_models.h"

namespace tvsim {
namespace {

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
  EXPECT_EQ(directory_message.GetError(), "could not create ODE model of " + dir_.path());
  EXPECT_EQ(directory_message.GetWarnings().rfind("line 1: File unreadable.", 0), 0u);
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
  EXPECT_EQ(a.str(),
            "0 INIT: (= /sbml:A{0} 1) (= (diff time{-2.1} /sbml:A{0}) (/ (- (* (* /sbml:cell{2} "
            "/sbml:k{4}) /sbml:A{0})) /sbml:cell{2})) [0.01]");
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
       "could not create ODE model of ", "algebraic rules are not supported"},
      {"piecewise rate",
       L3("<listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
          "</listOfParameters><listOfRules><rateRule variable=\"x\">" +
          Math("<piecewise><piece><cn>1</cn><apply><gt/><ci>x</ci><cn>0</cn></apply></piece>"
               "<otherwise><cn>0</cn></otherwise></piecewise>") +
          "</rateRule></listOfRules>"),
       "not yet support PIECEWISE", ""},
      {"logarithm in an event",
       L3("<listOfParameters><parameter id=\"x\" value=\"1\" constant=\"false\"/>"
          "</listOfParameters><listOfEvents><event useValuesFromTriggerTime=\"true\">"
          "<trigger initialValue=\"false\" persistent=\"true\">" +
          Math("<apply><gt/>" + sbml_test::Time() + "<cn>1</cn></apply>") +
          "</trigger><listOfEventAssignments><eventAssignment variable=\"x\">" +
          Math("<apply><log/><logbase><cn>10</cn></logbase><cn>5</cn></apply>") +
          "</eventAssignment></listOfEventAssignments></event></listOfEvents>"),
       "not yet support LOG", ""},
  };
  for (const Case& c : cases) {
    base::Message message;
    DataObjSet objects;
    SBMLInterface model(dir_.Write("case.xml", c.text));
    EXPECT_FALSE(model.CreateInitialObjects(objects, manager_.GetDefaultSet(), clock_, &message))
        << c.name;
    EXPECT_EQ(message.GetNumOfErrors(), 1) << c.name;
    if (c.error.back() == ' ') {
      EXPECT_EQ(message.GetError(), c.error + model.sbml_file()) << c.name;
      EXPECT_EQ(message.GetWarnings().rfind(c.warning, 0), 0u) << c.name << message.GetWarnings();
    } else {
      EXPECT_EQ(message.GetError(), c.error) << c.name;
    }
    objects.clear();
  }
}

}  // namespace
}  // namespace tvsim
