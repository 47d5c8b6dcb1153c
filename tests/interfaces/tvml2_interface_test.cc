/*
 * Tests TVML2Interface on small models that helpers build as XML strings and write to a scratch
 * directory. A load runs Initialize with a debug level, then CreateInitialObjects into the
 * fixture's object set, value manager and clock. The tests check the error texts for bad paths and
 * models, which debug levels write stage reports, how a capsule's finer step divides the clock
 * step, the refusal of steps that are no exact 64-bit ratio, and Euler runs of a decay model and
 * of an imported SBML model.
 */
#include "interfaces/tvml2_interface.h"

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/message.h"
#include "core/sim_cur_state.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_manager.h"
#include "fixtures/integrator_test_util.h"
#include "fixtures/test_model.h"
#include "interfaces/euler_interface.h"
#include "parsers/sax_test_util.h"
#include "sbml/sbml_test_models.h"

namespace tvsim {
namespace {

// Module ids; the capsule tests give kModule1 to the capsule and point kModule2's capsulated-by at
// it.
const char kModule1[] = "00000000-0000-0000-0000-000000000001";
const char kModule2[] = "00000000-0000-0000-0000-000000000002";

using sbml_test::Math;

std::string TimeDiscretization(const std::string& step) {
  return "<time-discretization unit-id=\"3\"><step>" + step + "</step></time-discretization>";
}

// A state `name` with name' = -name and name(0) = 1.
std::string Decay(const std::string& name) {
  return "<physical-quantity-set><physical-quantity physical-quantity-id=\"1\" type=\"state\">"
         "<name>" +
         name +
         "</name><dimension type=\"scalar\"/><implementation><definition type=\"ode\" "
         "format=\"mathml\">" +
         Math("<apply><eq/><ci>" + name + "</ci><apply><minus/><ci>" + name +
              "</ci></apply></apply>") +
         "</definition></implementation><initial-value><definition type=\"ae\" "
         "format=\"mathml\">" +
         Math("<apply><eq/><ci>" + name + "</ci><cn>1</cn></apply>") +
         "</definition></initial-value></physical-quantity></physical-quantity-set>";
}

std::string Model(const std::string& step, const std::string& modules) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header>"
         "<numerical-configuration>" +
         TimeDiscretization(step) + "</numerical-configuration></header><module-set>" + modules +
         "</module-set></tarvel-model>\n";
}

// One functional unit with x' = -x.
std::string DecayModel(const std::string& step) {
  // A single module with the state x from Decay.
  return Model(step, std::string("<module module-id=\"") + kModule1 +
                         "\" type=\"functional-unit\"><name>m</name>" + Decay("x") + "</module>");
}

class TVML2InterfaceTest : public tvsim_test::ScratchDirTest {
 protected:
  // The destructor body runs before any member is destroyed, so objects_ is emptied while manager_
  // still exists; otherwise objects_, declared first, would be destroyed last.
  ~TVML2InterfaceTest() override { objects_.clear(); }

  // Uses debug level 0. The short-circuit skips CreateInitialObjects when Initialize fails, and
  // either failure leaves its text in message_.
  bool Load(const std::string& path) {
    TVML2Interface model(path, false);
    return model.Initialize(0, &message_) &&
           model.CreateInitialObjects(objects_, manager_.GetDefaultSet(), clock_, &message_);
  }

  std::string Printed(const GSimID& id) {
    std::ostringstream out;
    const DataObj* object = objects_.c_ptr(id);
    // "(none)" marks an id with no object, so find() on the text fails with a readable message.
    if (object == nullptr) return "(none)";
    object->Print(out);
    return out.str();
  }

  DataObjSet objects_;
  DataValManager manager_;
  SimCurState clock_{1, base::TimeStep(1, 10)};
  base::Message message_;
};

// The shown pairs are (true, level 5), which turns debug off and writes nothing to standard error,
// and (false, level 6), which turns it on and writes a report line for each stage.
TEST_F(TVML2InterfaceTest, TheDebugLevelDecidesOnMemoryReports) {
  const std::string path = WriteFile("m.tvml", DecayModel("0.1"));
  TVML2Interface quiet(path, true);
  ASSERT_TRUE(quiet.Initialize(5, &message_));
  EXPECT_FALSE(quiet.debug());
  {
    tvsim_test::CerrCapture capture;
    ASSERT_TRUE(quiet.CreateInitialObjects(objects_, manager_.GetDefaultSet(), clock_, &message_))
        << message_.GetError();
    EXPECT_EQ(capture.text(), "");
  }

  // The same object set is reused, so it is emptied before the second load.
  objects_.clear();
  TVML2Interface verbose(path, false);
  ASSERT_TRUE(verbose.Initialize(6, &message_));
  EXPECT_TRUE(verbose.debug());
  tvsim_test::CerrCapture capture;
  ASSERT_TRUE(verbose.CreateInitialObjects(objects_, manager_.GetDefaultSet(), clock_, &message_))
      << message_.GetError();
  for (const char* label :
       {"%,TVML2: end Parse, ", "%,TVML2: end Preprocess, ", "%,TVML2: end CreateDataObjs, "}) {
    EXPECT_NE(capture.text().find(label), std::string::npos) << label;
  }
}

// An empty path and a path to nothing give different texts; message_ is reset so the second check
// sees only the new error.
TEST_F(TVML2InterfaceTest, InitializeWantsAPathToSomething) {
  TVML2Interface none("", false);
  EXPECT_FALSE(none.Initialize(0, &message_));
  EXPECT_EQ(message_.GetError(), "model file missing for TVML2 interface");

  message_ = base::Message();
  TVML2Interface missing(Path("missing.tvml"), false);
  EXPECT_FALSE(missing.Initialize(0, &message_));
  EXPECT_EQ(message_.GetError(), Path("missing.tvml") + " is not a file");
}

TEST_F(TVML2InterfaceTest, UnreadableOrInvalidModelsFailWithAReason) {
  // A directory exists, so only the parse finds out.
  EXPECT_FALSE(Load(Path("")));
  EXPECT_NE(message_.GetError(), "");

  message_ = base::Message();
  EXPECT_FALSE(Load(WriteFile("broken.tvml", "<tarvel-model><module-set>")));
  EXPECT_NE(message_.GetError(), "");

  // A state needs an implementation with a definition.
  message_ = base::Message();
  EXPECT_FALSE(Load(WriteFile(
      "invalid.tvml",
      Model("0.1", std::string("<module module-id=\"") + kModule1 +
                       "\" type=\"functional-unit\"><physical-quantity-set><physical-quantity "
                       "physical-quantity-id=\"1\" type=\"state\"><name>x</name>"
                       "</physical-quantity></physical-quantity-set></module>"))));
  EXPECT_NE(message_.GetError(), "");
  // A failed load adds no objects.
  EXPECT_TRUE(objects_.empty());
}

// A capsule that runs at half the model's step doubles the clock's steps;
// each object's step is its module's step in clock time.
TEST_F(TVML2InterfaceTest, ACycleRatioDividesTheClockStep) {
  // The capsule steps 0.005 inside a model step of 0.01, a cycle ratio of 2. The clock's 1/10
  // becomes 1/20, and a length of 1 then takes 20 steps.
  const std::string modules =
      std::string("<module module-id=\"") + kModule1 + "\" type=\"capsule\">" +
      TimeDiscretization("0.005") + "</module><module module-id=\"" + kModule2 +
      "\" type=\"functional-unit\"><capsulation><capsulated-by module-id=\"" + kModule1 +
      "\"/></capsulation>" + Decay("x") + "</module>";
  ASSERT_TRUE(Load(WriteFile("ratio.tvml", Model("0.01", modules)))) << message_.GetError();
  EXPECT_EQ(clock_.time_step(), base::TimeStep(1, 20));
  EXPECT_EQ(clock_.total_step(), 20);
  // The capsule's step 1/200 scaled by (1/10) / (1/100).
  EXPECT_NE(Printed(GSimID(0)).find("[0.05]"), std::string::npos) << Printed(GSimID(0));
}

// The clock step over the model step, and the clock step over the cycle
// ratio, must be exact 64-bit ratios; a wrapped step would run a clock with a
// negative step (or none at all).
TEST_F(TVML2InterfaceTest, StepsBeyondSixtyFourBitsAreRefused) {
  // A capsule step of 1e-18 in a model step of 1e-17 gives a cycle ratio of 10.
  const std::string ratio_ten =
      std::string("<module module-id=\"") + kModule1 + "\" type=\"capsule\">" +
      TimeDiscretization("1e-18") + "</module><module module-id=\"" + kModule2 +
      "\" type=\"functional-unit\"><capsulation><capsulated-by module-id=\"" + kModule1 +
      "\"/></capsulation>" + Decay("x") + "</module>";
  struct Case {
    const char* name;
    std::string model;
    base::TimeStep clock_step;
    const char* error;
  } cases[] = {
      {"huge model step", DecayModel("1e17"), base::TimeStep(1, 100),
       "the clock step 1/100 over the model's time step 100000000000000000/1 is no exact 64-bit "
       "ratio"},
      {"fine step and cycle ratio", Model("1e-17", ratio_ten),
       base::TimeStep(1, 1000000000000000000L),
       "the clock step 1/1000000000000000000 divided by the cycle ratio 10 is no exact 64-bit "
       "ratio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    message_ = base::Message();
    // Each case gets a fresh clock, so the check that nothing changed refers to this case's step.
    clock_ = SimCurState(1, c.clock_step);
    EXPECT_FALSE(Load(WriteFile("steps.tvml", c.model)));
    EXPECT_EQ(message_.GetError(), c.error);
    // A refused load leaves the clock's step and its cycle ratio of 1 as they were.
    EXPECT_EQ(clock_.time_step(), c.clock_step);
    EXPECT_EQ(clock_.cycle_ratio(), 1);
    EXPECT_TRUE(objects_.empty());
  }
}

TEST_F(TVML2InterfaceTest, EulerFollowsTheDecay) {
  TVML2Interface model(WriteFile("decay.tvml", DecayModel("0.1")), false);
  EulerInterface euler;
  fixtures::RecordingOutput out({GSimID(0)});
  // Length 1 with h = 1/10 gives steps 0 to 10, so 11 rows.
  ASSERT_TRUE(fixtures::RunRecorded(&model, &euler, 1, base::TimeStep(1, 10), &out));

  ASSERT_EQ(out.rows().size(), 11u);
  for (size_t n = 0; n < out.rows().size(); ++n) {
    // x_n = (1 - h)^n for h = 0.1.
    EXPECT_NEAR(out.at(n, 0), std::pow(0.9, static_cast<double>(n)), 1e-12) << n;
  }
}

// x' = -k x with k = 1, as an SBML document imported into the module.
TEST_F(TVML2InterfaceTest, AnImportedSbmlModelRunsInItsModule) {
  // x is a non-constant parameter starting at 1, and its rate rule gives x' = -k x with the
  // constant k = 1, so Euler yields the same 0.9^n as the native decay.
  const std::string sbml =
      "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" "
      "version=\"1\"><model id=\"m\"><listOfParameters><parameter id=\"x\" value=\"1\" "
      "constant=\"false\"/><parameter id=\"k\" value=\"1\" constant=\"true\"/>"
      "</listOfParameters><listOfRules><rateRule variable=\"x\">" +
      Math("<apply><times/><apply><minus/><ci>k</ci></apply><ci>x</ci></apply>") +
      "</rateRule></listOfRules></model></sbml>";
  TVML2Interface model(
      WriteFile("import.tvml",
                Model("0.1", std::string("<module module-id=\"") + kModule1 +
                                 "\" type=\"functional-unit\"><import format=\"sbml\" "
                                 "type=\"internal\">" +
                                 sbml + "</import></module>")),
      false);
  EulerInterface euler;
  // Objects in name order: /sbml:k (a constant, no value slot), /sbml:x.
  fixtures::RecordingOutput out({GSimID(1)});
  ASSERT_TRUE(fixtures::RunRecorded(&model, &euler, 1, base::TimeStep(1, 10), &out));

  ASSERT_EQ(out.rows().size(), 11u);
  for (size_t n = 0; n < out.rows().size(); ++n) {
    EXPECT_NEAR(out.at(n, 0), std::pow(0.9, static_cast<double>(n)), 1e-12) << n;
  }
}

}  // namespace
}  // namespace tvsim
