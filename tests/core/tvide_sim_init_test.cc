// Run initialisation on the shared fixture model: plans, value slots, initial
// values, folding, renumbering, delay histories, errors and diagnostics.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/message.h"
#include "core/sim_cur_state.h"
#include "core/sim_timer.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_objs/eval_plan.h"
#include "data_vals/data_val_set.h"
#include "fixtures/test_model.h"
#include "interfaces/adams_moulton_interface.h"
#include "interfaces/euler_interface.h"
#include "interfaces/runge_kutta_interface.h"

namespace tvsim {
namespace {

using fixtures::FixtureModel;
using fixtures::LambdaModel;
using fixtures::MakeDriver;
using fixtures::RequestPlugin;
using fixtures::Trees;

// kInit selects the initialisation plan the tests below compare; kOdes selects the ODE plan, which
// exists only once a plug-in asks for it.
constexpr ObjSetRequest kInit(static_cast<DataObjType>(223), NO_COMM);
constexpr ObjSetRequest kOdes(static_cast<DataObjType>(3), NO_COMM);

// Gives the global ids in the order the plan evaluates its objects, or an empty list when the
// driver built no plan for the request.
std::vector<GSimID> PlanOrder(const TVIDE_Sim& sim, const ObjSetRequest& request) {
  std::vector<GSimID> ids;
  const EvalPlan* plan = sim.obj_set().GetEvalPlan(request);
  if (plan == nullptr) return ids;
  for (const DataObj* obj : plan->GetOrder()) ids.push_back(obj->gid());
  return ids;
}

// Returns -1 for an id without a local slot; exists is checked first because operator[] on an
// unmapped id aborts.
int LocalId(const TVIDE_Sim& sim, const GSimID& id) {
  return sim.id_map().exists(id) ? sim.id_map()[id] : -1;
}

// The search resumes one character past each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each test gets a fresh fixture model and message; the error of a failed Initialize is read from
// message_.
class FixtureInitTest : public ::testing::Test {
 protected:
  FixtureModel model_;
  base::Message message_;
};

TEST_F(FixtureInitTest, BuildsPlansSlotsAndInitialValues) {
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model_, 1, base::TimeStep(1, 10));
  ASSERT_TRUE(sim->Initialize(&message_)) << message_.GetError();
  EXPECT_TRUE(sim->initialized());

  // The initialisation plan orders every object by every dependency: the
  // parameter and the state first, then whatever reads the state.
  const GSimID k = FixtureModel::kK, p = FixtureModel::kP, f = FixtureModel::kF,
               x = FixtureModel::kX, d = FixtureModel::kD, q = FixtureModel::kQ;
  // Without plug-ins only the initialisation and all-objects plans exist.
  // They are built again once the parameter is folded, without it.
  EXPECT_EQ(PlanOrder(*sim, kInit), (std::vector<GSimID>{x, p, f, d, q}));
  // The all-objects plan orders objects differently from the initialisation plan, and its order is
  // the one the walk and the slots below follow.
  EXPECT_EQ(PlanOrder(*sim, ALL_OBJ_NO_COMM), (std::vector<GSimID>{p, f, x, d, q}));
  EXPECT_EQ(sim->obj_set().GetEvalPlan(kOdes), nullptr);
  // So a walk over every object meets only objects with a value slot.
  std::vector<GSimID> walked;
  for (DataObjSetIter it = sim->obj_set().begin(); it != sim->obj_set().end(); ++it) {
    EXPECT_GE(it->lid(), 0) << it->gid();
    walked.push_back(it->gid());
  }
  // The walk skips the folded parameter k and the time ghost, and yields the objects in the
  // all-objects plan order.
  EXPECT_EQ(walked, (std::vector<GSimID>{p, f, x, d, q}));

  // Slots: time 0, then the all-objects plan order as it was before the
  // parameter was folded (its slot 1 stays unused).
  EXPECT_EQ(LocalId(*sim, TIME_VAR_ID), 0);
  EXPECT_EQ(LocalId(*sim, p), 2);
  EXPECT_EQ(LocalId(*sim, f), 3);
  EXPECT_EQ(LocalId(*sim, x), 4);
  EXPECT_EQ(LocalId(*sim, d), 5);
  EXPECT_EQ(LocalId(*sim, q), 6);
  // The object's own lid agrees with the id map.
  EXPECT_EQ(sim->obj_set().c_ptr(x)->lid(), 4);

  EXPECT_EQ(fixtures::ValueOf(*sim, x), 1.0);
  EXPECT_EQ(fixtures::ValueOf(*sim, f), 2.0);
  EXPECT_EQ(fixtures::ValueOf(*sim, d), 1.0);           // no history yet: the current value
  EXPECT_TRUE(std::isnan(fixtures::ValueOf(*sim, p)));  // pre- and post-processing
  EXPECT_TRUE(std::isnan(fixtures::ValueOf(*sim, q)));  // are not evaluated at start

  // The static parameter became a constant folded into the ODE.
  EXPECT_EQ(sim->obj_set().c_ptr(k), nullptr);
  EXPECT_FALSE(sim->id_map().exists(k));
  GSimIDSet deps;
  // After k is folded in, x's derivative reads only x itself.
  sim->obj_set().c_ptr(x)->GetDependencies(deps);
  EXPECT_EQ(deps.size(), 1u);
  EXPECT_EQ(*deps.begin(), x);

  // The delayed state has a history; every equation is compiled.
  EXPECT_EQ(sim->obj_set().c_ptr(x)->type(), ODE_DELAY_OBJ);
  // A history exists for slot 4, x's slot, at time 0 over the model's delay.
  EXPECT_NE(sim->default_value_set().GetHistoryValue(4, 0.0, FixtureModel::kDelay), nullptr);
  for (const GSimID& id : {p, f, x, d, q}) {
    const EquationObj* obj = dynamic_cast<const EquationObj*>(sim->obj_set().c_ptr(id));
    ASSERT_NE(obj, nullptr);
    EXPECT_NE(obj->comp_obj(), nullptr) << id;
  }
  // Time is a ghost outside every plan.
  ASSERT_NE(sim->obj_set().c_ptr(TIME_VAR_ID), nullptr);
  EXPECT_EQ(sim->obj_set().c_ptr(TIME_VAR_ID)->type(), GHOST_OBJ);
  // Without plug-ins the driver makes four timers; a plug-in that asks for a timer adds a fifth,
  // as the options test below shows.
  EXPECT_EQ(sim->sim_timer()->size(), 4);
}

TEST_F(FixtureInitTest, RemapPutsTheValuesTheRequestedPlanReadsRightAfterTime) {
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model_, 1, base::TimeStep(1, 10));
  // With remap set, the plug-in asks the driver to renumber slots so that the values its ODE plan
  // reads come right after time.
  RequestPlugin odes(kOdes, /*remap=*/true);
  sim->RegisterMiscInterface(&odes);
  ASSERT_TRUE(sim->Initialize(&message_)) << message_.GetError();
  EXPECT_EQ(PlanOrder(*sim, kOdes), (std::vector<GSimID>{FixtureModel::kX}));

  EXPECT_EQ(LocalId(*sim, TIME_VAR_ID), 0);
  // x moves from slot 4 to slot 1, and the rest keep their order: p 2, f 3, d 4, q 5, which also
  // closes the gap left by the folded k.
  EXPECT_EQ(LocalId(*sim, FixtureModel::kX), 1);
  EXPECT_EQ(LocalId(*sim, FixtureModel::kP), 2);
  EXPECT_EQ(LocalId(*sim, FixtureModel::kF), 3);
  EXPECT_EQ(LocalId(*sim, FixtureModel::kD), 4);
  EXPECT_EQ(LocalId(*sim, FixtureModel::kQ), 5);
  // Objects, values and histories follow the new numbering.
  EXPECT_EQ(sim->obj_set().c_ptr(FixtureModel::kX)->lid(), 1);
  EXPECT_EQ(fixtures::ValueOf(*sim, FixtureModel::kX), 1.0);
  // The values move with the numbering: slot 1 holds x's initial 1.0 and slot 3 holds f's 2.0.
  EXPECT_EQ(sim->default_value_set()[1], 1.0);
  EXPECT_EQ(sim->default_value_set()[3], 2.0);
  EXPECT_NE(sim->default_value_set().GetHistoryValue(1, 0.0, FixtureModel::kDelay), nullptr);
}

TEST_F(FixtureInitTest, PluginsReceiveTheRunOptions) {
  class OptionsProbe : public SimInterface {
   public:
    using SimInterface::Initialize;
    bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& /*requests*/,
                    base::Message* /*message*/) override {
      // Records the options as the plug-in sees them before it makes its own requests, so the
      // weight count is read before RequestSetObjWeights(2) sets it.
      seen = {options.debug_level(), options.num_threads(), options.world_size(),
              options.root_rank(),   options.rank(),        options.num_obj_weights()};
      // Asking for a timer here adds it to the driver's timers, raising their count from 4 to 5.
      options.RequestTimer("Probe");
      options.RequestSetObjWeights(2);
      return true;
    }
    bool AdvanceStep(DataObjSet&, DataValSet&, const SimCurState&, CalcObjEvaluator*,
                     base::Message*) override {
      return true;
    }
    std::vector<int> seen;
  };
  SimInitOptions options = fixtures::Options(1, base::TimeStep(1, 10));
  options.set_debug_level(3);
  options.set_num_threads(7);
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model_, options);
  OptionsProbe probe;
  sim->RegisterOutputInterface(&probe);
  ASSERT_TRUE(sim->Initialize(&message_));
  // The probe overrides only the three-argument form: the driver's call of
  // the four-argument form still reaches it.
  EXPECT_EQ(probe.seen, (std::vector<int>{3, 7, 1, 0, 0, 0}));
  EXPECT_EQ(sim->sim_timer()->size(), 5);
}

TEST_F(FixtureInitTest, SecondInitializeFails) {
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model_, 1, base::TimeStep(1, 10));
  ASSERT_TRUE(sim->Initialize(&message_));
  // The second call fails with an error and leaves the first initialisation in place.
  EXPECT_FALSE(sim->Initialize(&message_));
  EXPECT_EQ(message_.GetError(), "TVIDE_Sim already initialized.");
}

TEST_F(FixtureInitTest, DebugLevelsChooseTheReports) {
  struct Case {
    int level;
    size_t object_reports;
    size_t memory_reports;
    bool plans;
    bool compiling;
  };
  // Each level adds reports to those below it: level 5 adds two object-set reports and the
  // compiling line, level 6 adds 16 memory lines with one for the end of remapping, and level 7
  // adds a third object-set report and the plans.
  for (const Case& c : {Case{4, 0, 0, false, false}, Case{5, 2, 0, false, true},
                        Case{6, 2, 16, false, true}, Case{7, 3, 16, true, true}}) {
    std::stringbuf log_buf;
    SimInitOptions options = fixtures::Options(1, base::TimeStep(1, 10));
    options.set_debug_level(c.level);
    options.set_log_buf(&log_buf);
    FixtureModel model;
    std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, options);
    base::Message message;
    ASSERT_TRUE(sim->Initialize(&message));
    // The driver is destroyed before the log is read, so anything it writes while it is torn down
    // is counted too.
    sim.reset();
    const std::string text = log_buf.str();
    EXPECT_EQ(Count(text, "GLOBAL OBJECT SET"), c.object_reports) << c.level;
    EXPECT_EQ(Count(text, "%,"), c.memory_reports) << c.level;
    EXPECT_EQ(Count(text, "%,end Remapping, "), c.memory_reports ? 1u : 0u) << c.level;
    EXPECT_EQ(text.find("CALC-COMM STEPS") != std::string::npos, c.plans) << c.level;
    EXPECT_EQ(Count(text, "Compiling objects.\n"), c.compiling ? 1u : 0u) << c.level;
  }
}

// Models built for one failure each.
class InitErrorTest : public ::testing::Test {
 protected:
  // Builds a LambdaModel from the builder and a new driver over it, and returns the result of
  // Initialize; any error stays in message_.
  bool Init(LambdaModel::Builder builder) {
    model_.reset(new LambdaModel(std::move(builder)));
    sim_ = MakeDriver(model_.get(), 1, base::TimeStep(1, 10));
    return sim_->Initialize(&message_);
  }

  std::unique_ptr<LambdaModel> model_;
  std::unique_ptr<TVIDE_Sim> sim_;
  base::Message message_;
};

TEST_F(InitErrorTest, EmptyModelFails) {
  // The builder adds no objects and reports success, so the failure comes from the driver's own
  // check.
  EXPECT_FALSE(Init([](DataObjSet&, DataValSet&, SimCurState&, base::Message*) { return true; }));
  EXPECT_EQ(message_.GetError(), "No objects found. Use an interface that creates objects.");
  EXPECT_FALSE(sim_->initialized());
}

TEST_F(InitErrorTest, CycleAmongFunctionsFailsBeforeAnyValueExists) {
  EXPECT_FALSE(Init([](DataObjSet& objects, DataValSet& values, SimCurState& state,
                       base::Message*) {
    Trees t(values);
    // a and b each read the other, so no evaluation order exists; the cycle is found before any
    // value slot is made, which is why the value set is still empty.
    const GSimID a = fixtures::NewId(objects, "a");
    const GSimID b = fixtures::NewId(objects, "b");
    objects[a] =
        new FunctionObj(a, t.Assign(a, "a", t.Plus(t.Var(b, "b"), t.Const(1))), state.time_step());
    objects[b] =
        new FunctionObj(b, t.Assign(b, "b", t.Plus(t.Var(a, "a"), t.Const(1))), state.time_step());
    return true;
  }));
  // A model without a file names only the ring.
  EXPECT_EQ(message_.GetError(), "A cycle found in dependency graph: \"a\" -> \"b\" -> \"a\"");
  EXPECT_EQ(sim_->default_value_set().size(), 0u);
}

TEST_F(InitErrorTest, UnknownIdGetsAGhostScheduledBeforeItsReader) {
  // No object is given id 42; Initialize succeeds by adding a ghost for it.
  const GSimID unknown(42);
  ASSERT_TRUE(Init([&](DataObjSet& objects, DataValSet& values, SimCurState& state,
                       base::Message*) {
    Trees t(values);
    const GSimID g = fixtures::NewId(objects, "g");
    objects[g] = new FunctionObj(g, t.Assign(g, "g", t.Plus(t.Var(unknown, "u"), t.Const(1))),
                                 state.time_step());
    return true;
  })) << message_.GetError();
  ASSERT_NE(sim_->obj_set().c_ptr(unknown), nullptr);
  EXPECT_EQ(sim_->obj_set().c_ptr(unknown)->type(), GHOST_OBJ);
  // g is the first id that NewId hands out, which is 0, and it is scheduled after the ghost it
  // reads.
  EXPECT_EQ(PlanOrder(*sim_, kInit), (std::vector<GSimID>{unknown, GSimID(0)}));
  // The ghost's value is never computed, and neither is anything read from it.
  EXPECT_TRUE(std::isnan(fixtures::ValueOf(*sim_, unknown)));
  EXPECT_TRUE(std::isnan(fixtures::ValueOf(*sim_, GSimID(0))));
}

// With an integrator, the function that reads an id without an object would
// be left out of the function plan and never computed: Initialize says so.
TEST_F(InitErrorTest, FunctionReadingAnIdWithoutObjectFailsUnderAnIntegrator) {
  LambdaModel model(
      [](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
        Trees t(values);
        const GSimID x = fixtures::NewId(objects, "x");
        const GSimID g = fixtures::NewId(objects, "g");
        objects[x] = new OrdinaryDiffEqObj(x, t.Derivative(x, "x", t.Var(g, "g")),
                                           state.time_step(), t.Assign(x, "x", t.Const(0)));
        objects[g] = new FunctionObj(
            g, t.Assign(g, "g", t.Plus(t.Var(GSimID(42), "u"), t.Const(1))), state.time_step());
        return true;
      });
  // The model is the same as the one in the ghost test above, which passes without an integrator;
  // registering Euler is what makes Initialize fail.
  EulerInterface euler;
  std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
  sim->RegisterCalcInterface(&euler);
  EXPECT_FALSE(sim->Initialize(&message_));
  EXPECT_EQ(message_.GetError(),
            "the variable \"g\" cannot be computed: it reads 42, which nothing in the model "
            "computes");
  // Finalize is called on the driver even though its Initialize failed.
  sim->Finalize();
}

// A state whose derivative reads an id without an object would only ever
// integrate not-a-number: Initialize names the state and the id, under every
// integrator.
TEST_F(InitErrorTest, StateReadingAnIdWithoutObjectFailsUnderEveryIntegrator) {
  LambdaModel model(
      [](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
        Trees t(values);
        const GSimID x = fixtures::NewId(objects, "x");
        objects[x] = new OrdinaryDiffEqObj(x, t.Derivative(x, "x", t.Var(GSimID(42), "u")),
                                           state.time_step(), t.Assign(x, "x", t.Const(0)));
        return true;
      });
  EulerInterface euler;
  RungeInterface runge_kutta;
  AdamsMoultonInterface adams_moulton;
  // The same model is used under each integrator, each time with a fresh driver and message, and
  // Finalize is called after each failed Initialize.
  for (SimCalcInterface* integrator :
       std::vector<SimCalcInterface*>{&euler, &runge_kutta, &adams_moulton}) {
    std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
    sim->RegisterCalcInterface(integrator);
    base::Message message;
    EXPECT_FALSE(sim->Initialize(&message));
    EXPECT_EQ(message.GetError(),
              "the variable \"x\" cannot be computed: it reads 42, which nothing in the model "
              "computes");
    sim->Finalize();
  }
}

// An initial value that reads an id without an object is named as the
// readers of the step are.
TEST_F(InitErrorTest, InitialValueReadingAnIdWithoutObjectNamesTheStateAndTheId) {
  EXPECT_FALSE(
      Init([](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
        Trees t(values);
        const GSimID x = fixtures::NewId(objects, "x");
        objects[x] = new OrdinaryDiffEqObj(x, t.Derivative(x, "x", t.Const(1)), state.time_step(),
                                           t.Assign(x, "x", t.Var(GSimID(43), "u")));
        return true;
      }));
  EXPECT_EQ(message_.GetError(),
            "the variable \"x\" cannot be computed: it reads 43, which nothing in the model "
            "computes");
}

TEST_F(InitErrorTest, UpdatedIdWithoutObjectIsAnError) {
  // a's tree assigns a and also z, which has no object.
  EXPECT_FALSE(
      Init([](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
        Trees t(values);
        const GSimID a = fixtures::NewId(objects, "a");
        const GSimID b = fixtures::NewId(objects, "b");
        // z is never given an object; the error comes from looking it up when a's tree assigns it.
        const GSimID z(7);
        objects[b] = new FunctionObj(b, t.Assign(b, "b", t.Const(1)), state.time_step());
        objects[a] = new FunctionObj(
            a, t.Plus(t.Assign(a, "a", t.Var(b, "b")), t.Assign(z, "z", t.Var(b, "b"))),
            state.time_step());
        return true;
      }));
  EXPECT_EQ(message_.GetError(), "couldn't get object 7 from map.");
}

TEST_F(InitErrorTest, FailuresOfModelAndPluginsStopInitialize) {
  class Failing : public SimInterface {
   public:
    explicit Failing(int stage) : stage_(stage) {}
    bool Initialize(InterfaceInitOptions&, std::set<ObjSetRequest>&,
                    base::Message* message) override {
      return Fail(1, message);
    }
    bool ObjectsRebalanced(DataObjSet&, DataValSet&, const SimCurState&,
                           base::Message* message) override {
      return Fail(2, message);
    }
    bool AdvanceStep(DataObjSet&, DataValSet&, const SimCurState&, CalcObjEvaluator*,
                     base::Message*) override {
      return true;
    }

   private:
    bool Fail(int stage, base::Message* message) {
      // Succeeds at every stage but the chosen one, so each round of the loop below fails exactly
      // one hook.
      if (stage != stage_) return true;
      message->Error(__LINE__, "tests/core/tvide_sim_init_test", "stage failed");
      return false;
    }
    int stage_;
  };
  // Stage 1 fails in the plug-in's Initialize and stage 2 in ObjectsRebalanced; either one makes
  // the driver's Initialize fail with the plug-in's message and leaves it not initialised.
  for (int stage : {1, 2}) {
    FixtureModel model;
    std::unique_ptr<TVIDE_Sim> sim = MakeDriver(&model, 1, base::TimeStep(1, 10));
    Failing plugin(stage);
    sim->RegisterMiscInterface(&plugin);
    base::Message message;
    EXPECT_FALSE(sim->Initialize(&message));
    EXPECT_EQ(message.GetError(), "stage failed");
    EXPECT_FALSE(sim->initialized());
  }
  // The model's own failure also stops Initialize, and its message is the one reported.
  EXPECT_FALSE(Init([](DataObjSet&, DataValSet&, SimCurState&, base::Message* message) {
    message->Error(__LINE__, "tests/core/tvide_sim_init_test", "model failed");
    return false;
  }));
  EXPECT_EQ(message_.GetError(), "model failed");
}

TEST_F(InitErrorTest, ModelMayChangeTheStep) {
  ASSERT_TRUE(Init([](DataObjSet& objects, DataValSet& values, SimCurState& state, base::Message*) {
    // The model changes the step and the cycle ratio before it adds its objects; the driver reads
    // them back afterwards, so both the main state and the calculation state report 20 total steps
    // and the ratio 2.
    state.SetTimeStep(base::TimeStep(1, 20));
    state.set_cycle_ratio(2);
    fixtures::AddScalarSystem(fixtures::ScalarSystem::kDecay, 1, state.time_step(), objects,
                              values);
    return true;
  }));
  EXPECT_EQ(sim_->sim_state().total_step(), 20);
  EXPECT_EQ(sim_->calc_sim_state().total_step(), 20);
  EXPECT_EQ(sim_->sim_state().cycle_ratio(), 2);
}

}  // namespace
}  // namespace tvsim
