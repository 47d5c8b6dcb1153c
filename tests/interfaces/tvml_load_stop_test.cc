// A TVML load asked to stop (base::RequestInterrupt, as the programs'
// signal handlers ask) at the end of one of its stages goes into no further
// stage: the reading, the validation and copying of templates, and each
// walk of the making of the data objects (imported SBML entries and event
// clauses, quantities, port aliases, combined inputs, binding).
//
// The requests come from the plug-in's and the preprocessor's reports of
// each stage they have ended (the memory lines they write to standard
// error in debug mode).

#include <string>

#include <gtest/gtest.h>

#include "base/interrupt.h"
#include "base/message.h"
#include "core/sim_cur_state.h"
#include "core/stop_journal.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_manager.h"
#include "interfaces/tvml2_interface.h"
#include "parsers/sax_test_util.h"
#include "sbml/sbml_test_models.h"

namespace tvsim {
namespace {

using sbml_test::Ci;
using sbml_test::Cn;
using sbml_test::Math;

std::string Id(int n) {
  const std::string digits = std::to_string(n);
  return "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

std::string Module(int n, const std::string& type, const std::string& name,
                   const std::string& content) {
  return "<module module-id=\"" + Id(n) + "\" type=\"" + type + "\"><property><name>" + name +
         "</name></property>" + content + "</module>";
}

std::string Quantities(const std::string& quantities) {
  return "<physical-quantity-set>" + quantities + "</physical-quantity-set>";
}

// A state of its module, name' = 1 from 0.
std::string Ramp(const std::string& name) {
  return "<physical-quantity physical-quantity-id=\"1\" type=\"state\"><name>" + name +
         "</name><dimension type=\"scalar\"/><implementation><definition type=\"ode\" "
         "format=\"mathml\">" +
         Math("<apply><eq/><apply><diff/><bvar>" + Ci("time") + "</bvar>" + Ci(name) + "</apply>" +
              Cn("1") + "</apply>") +
         "</definition></implementation><initial-value><definition type=\"ae\" "
         "format=\"mathml\">" +
         Math("<apply><eq/>" + Ci(name) + Cn("0") + "</apply>") +
         "</definition></initial-value></physical-quantity>";
}

// A quantity that reads its module's in-port, as it is or summed.
std::string PortReader(int id, const std::string& name, bool summed) {
  return "<physical-quantity physical-quantity-id=\"" + std::to_string(id) +
         "\" type=\"variable-parameter\"><name>" + name +
         "</name><dimension type=\"scalar\"/><implementation><definition type=\"assign\" "
         "sub-type=\"port\" format=\"reference\"><reference port-id=\"" +
         std::to_string(id) + "\"/></definition>" +
         (summed ? "<extra-implementation type=\"reduction\"><definition type=\"reduction\" "
                   "sub-type=\"sum\"/></extra-implementation>"
                 : "") +
         "</implementation></physical-quantity>";
}

std::string Edge(int n, int tail, int tail_port, int head, int head_port) {
  return "<edge edge-id=\"" + Id(n) + "\" type=\"functional\"><tail module-id=\"" + Id(tail) +
         "\" port-id=\"" + std::to_string(tail_port) + "\"/><head module-id=\"" + Id(head) +
         "\" port-id=\"" + std::to_string(head_port) + "\"/></edge>";
}

// Something for every stage to do: the writer W feeds R's quantity a as it
// is and its quantity s as a sum; the template T, which holds the unit F,
// has two instances; S imports an SBML model with a rule and an event.
std::string ModelWithEveryStage() {
  const std::string sbml =
      "<sbml xmlns=\"http://www.sbml.org/sbml/level3/version1/core\" level=\"3\" version=\"1\">"
      "<model id=\"m\"><listOfParameters>" +
      sbml_test::Parameter("p", "0") + "</listOfParameters><listOfRules>" +
      sbml_test::RateRule("p", Cn("1")) + "</listOfRules><listOfEvents>" +
      sbml_test::EventWithId("E", sbml_test::TimeAtLeast("0.5"), sbml_test::Assign("p", Cn("0"))) +
      "</listOfEvents></model></sbml>";
  const std::string modules =
      Module(1, "functional-unit", "W",
             "<port-set><port port-id=\"1\" direction=\"out\" ref-physical-quantity-id=\"1\"/>"
             "</port-set>" +
                 Quantities(Ramp("u"))) +
      Module(2, "functional-unit", "R",
             "<port-set><port port-id=\"1\" direction=\"in\"/><port port-id=\"2\" "
             "direction=\"in\"/></port-set>" +
                 Quantities(PortReader(1, "a", false) + PortReader(2, "s", true))) +
      Module(3, "capsule", "T", "<template state=\"true\"/>") +
      Module(4, "functional-unit", "F",
             "<capsulation><capsulated-by module-id=\"" + Id(3) + "\"/></capsulation>" +
                 Quantities(Ramp("x"))) +
      Module(5, "functional-unit", "S",
             "<import format=\"sbml\" type=\"internal\">" + sbml + "</import>");
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<tarvel-model xmlns=\"http://www.tarvel.org/ns/tarvelml\"><header>"
         "<numerical-configuration><time-discretization unit-id=\"3\"><step>0.1</step>"
         "</time-discretization></numerical-configuration></header><module-set>" +
         modules + "</module-set><edge-set>" + Edge(101, 1, 1, 2, 1) + Edge(102, 1, 1, 2, 2) +
         "</edge-set><template-set><template template-id=\"" + Id(201) + "\" ref-module-id=\"" +
         Id(3) + "\"/></template-set><instance-set><instance module-id=\"" + Id(301) +
         "\" label=\"i1\"><instance-of template-id=\"" + Id(201) +
         "\"/></instance><instance module-id=\"" + Id(302) +
         "\" label=\"i2\"><instance-of template-id=\"" + Id(201) +
         "\"/></instance></instance-set></tarvel-model>\n";
}

class TvmlLoadStopTest : public tvsim_test::ScratchDirTest {
 protected:
  void TearDown() override {
    base::ClearInterrupt();
    ScratchDirTest::TearDown();
  }

  // Loads the model in debug mode (which reports the stages); true when the
  // objects were made.
  static bool Load(const std::string& path, base::Message* message) {
    TVML2Interface model(path, false);
    DataValManager values;
    DataObjSet objects;
    SimCurState clock(1, base::TimeStep(1, 10));
    const tvsim_test::StageReports reports;
    return model.Initialize(6, message) &&
           model.CreateInitialObjects(objects, values.GetDefaultSet(), clock, message);
  }
};

TEST_F(TvmlLoadStopTest, AStopAtTheEndOfAStageEndsTheLoadThere) {
  const std::string path = WriteFile("model.tvml", ModelWithEveryStage());
  base::Message loaded;
  ASSERT_TRUE(Load(path, &loaded)) << loaded.GetError();

  const char* const stages[] = {
      "TVML2: end Parse",
      "PP: end CollectInstances",
      "TVML2: end Preprocess",
      "CDO: end mapping TIME_VAR_ID",
      "CDO: end create DataObjs for ASTs",
      "CDO: end create DataObjs for EventClauses",
      "CDO: end create DataObjs for TVML",
      "CDO: end alias",
      "CDO: end alias for multiple inputs",
      "TVML2: end CreateDataObjs",
  };
  for (const char* stage : stages) {
    const tvsim_test::StopJournal journal("", {stage, -1});
    base::Message message;
    EXPECT_FALSE(Load(path, &message)) << stage;
    const std::string error = message.GetError();
    EXPECT_TRUE(error == base::kInterruptedText || error == path + ": " + base::kInterruptedText)
        << stage << ": " << error;
    journal.ExpectNothingAfterTheStop(stage);
    base::ClearInterrupt();
  }
}

}  // namespace
}  // namespace tvsim
