/*
 * Exercises TarvelModel as a registry of modules, edges, units, templates and instances, and as
 * the place where time steps, units and capsule steps are combined. Models are built with the
 * model_builder helpers (SetGlobalStep, AddUnit, AddCapsule, Uuid). Module constructors and
 * Edge::Create register their objects with the model they are given. A refused registration is
 * recorded in the model's validator, and IsValid reports those records. The time tests trace how
 * the global discretization, chains of unit definitions and capsule steps yield scales, a prefix,
 * the finest discretization, the cycle ratio and validation errors.
 */
#include "tvml/tarvel_model.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/message.h"
#include "model_builder.h"
#include "tvml/edge.h"
#include "tvml/instance.h"
#include "tvml/physical_quantity.h"
#include "tvml/validator.h"

namespace tvml {
namespace {

using testing::AddCapsule;
using testing::AddUnit;
using testing::kSecond;
using testing::SetGlobalStep;
using testing::Uuid;
using R = boost::rational<long>;

// Renders the model through its stream operator so that tests can compare the exact count line,
// including the lists of ignored types.
std::string Summary(const TarvelModel& model) {
  std::ostringstream out;
  out << model;
  return out.str();
}

// Fails the test if the model validates. The result is whatever GetError gives, which the
// duplicate-id test pins to the first recorded error.
std::string FirstError(const TarvelModel& model) {
  base::Message message;
  EXPECT_FALSE(model.IsValid(&message));
  return message.GetError();
}

TEST(TarvelModelTest, EmptyModel) {
  TarvelModel model;
  // With no numerical configuration the getters fall back to fixed defaults: a step of 1/100, a
  // ratio of 1, -1 for both units and a prefix of -3.
  EXPECT_EQ(model.GetTimeStep(), base::TimeStep(1, 100));
  EXPECT_EQ(model.GetCycleRatio(), 1);
  EXPECT_EQ(model.GetLengthUnit(), -1);
  EXPECT_EQ(model.GetStepUnit(), -1);
  EXPECT_EQ(model.GetTimeDiscretizationPrefix(), -3);
  // Each out-parameter is seeded with a value no getter would produce (-7 and a scale of 5). This
  // proves that a failing getter leaves its out-parameter untouched.
  R seconds(-7);
  EXPECT_EQ(model.GetMinimumTimeDiscretization(&seconds), nullptr);
  base::TimeScale scale(5);
  EXPECT_FALSE(model.GetTimeScaleOfUnitId(kSecond, &scale));
  EXPECT_EQ(scale, base::TimeScale(5));
  base::Message message;
  EXPECT_TRUE(model.IsValid(&message));
  EXPECT_EQ(message.GetNumOfErrors(), 0);
  EXPECT_EQ(Summary(model), "0 physical quantities, 0 ports, 0 edges");
}

TEST(TarvelModelTest, LengthAndStepUnits) {
  TarvelModel model;
  // A configuration with neither a span nor a discretization still reports -1 for both units.
  model.set_numerical_configuration(new NumericalConfiguration);
  EXPECT_EQ(model.GetLengthUnit(), -1);
  EXPECT_EQ(model.GetStepUnit(), -1);
  // The length unit follows the span's unit-id and the step unit follows the discretization's.
  // Each falls back to the other's: with only the span (10) both are 10; after adding a
  // discretization (9) they are 10 and 9; after removing the span the length unit becomes 9.
  model.numerical_configuration()->set_simulation_time_span(new SimulationTimeSpan(10));
  EXPECT_EQ(model.GetLengthUnit(), 10);
  EXPECT_EQ(model.GetStepUnit(), 10);
  model.numerical_configuration()->set_time_discretization(new TimeDiscretization(9));
  EXPECT_EQ(model.GetLengthUnit(), 10);
  EXPECT_EQ(model.GetStepUnit(), 9);
  model.numerical_configuration()->set_simulation_time_span(nullptr);
  EXPECT_EQ(model.GetLengthUnit(), 9);
  // The step now comes from the discretization, which was built from a unit-id alone and so holds
  // a step of 1, instead of the 1/100 default.
  EXPECT_EQ(model.GetTimeStep(), base::TimeStep(1));
}

TEST(TarvelModelTest, DuplicateIdsAreRefusedAndReported) {
  TarvelModel model;
  auto* first = new Module(&model, Module::kContainer, Uuid(1), "first");
  // The refused objects stay alive for the reader and are freed with the model.
  auto* second = new Module(&model, Module::kCapsule, Uuid(1), "second");
  // A taken module id is refused, and the map keeps its first holder.
  EXPECT_FALSE(model.AddModule(second));
  EXPECT_EQ(model.modules().size(), 1u);
  EXPECT_EQ(model.GetModule(Uuid(1)), first);
  second->set_name("still usable");

  ASSERT_TRUE(model.AddUnit(new Unit(12)));
  auto* unit = new Unit(12);
  EXPECT_FALSE(model.AddUnit(unit));
  unit->set_name("still usable");

  // Edge::Create returns an edge even when its id is taken. That edge is left out of edges(), and
  // GetEdge still returns the first, functional one.
  ASSERT_NE(Edge::Create(&model, "functional", Uuid(7), "false"), nullptr);
  Edge* refused_edge = Edge::Create(&model, "logical", Uuid(7), "false");
  ASSERT_NE(refused_edge, nullptr);
  // Writing to the refused edge must not reach the stored edge, which stays functional.
  refused_edge->SetHead(Uuid(1), "1");
  EXPECT_EQ(model.edges().size(), 1u);
  EXPECT_EQ(model.GetEdge(Uuid(7))->type(), Edge::kFunctional);

  const std::vector<std::string>& errors = model.validator()->errors();
  // Index 1 is not checked, so only the relative order of the module, unit and edge refusals is
  // fixed here.
  ASSERT_GE(errors.size(), 4u);
  EXPECT_EQ(errors[0], "same module-id already exists: " + boost::uuids::to_string(Uuid(1)));
  EXPECT_EQ(errors[2], "same unit-id already exists: 12");
  EXPECT_EQ(errors[3], "same edge-id already exists: " + boost::uuids::to_string(Uuid(7)));
  // The error reported by IsValid is the first one the validator recorded.
  EXPECT_EQ(FirstError(model), errors[0]);
}

// Modules and edges are walked in uuid order (the order the translation
// numbers them in), whatever order the file lists them in, and a taken id is
// refused however far back its first holder came.
TEST(TarvelModelTest, ModulesAndEdgesAreWalkedInUuidOrder) {
  TarvelModel model;
  std::vector<int> order;
  // 73 and 200 share no factor, so n*73 mod 200 visits each of 0..199 exactly once in a scattered
  // order: 0, 73, 146, 19, and so on.
  for (int n = 0; n < 200; ++n) order.push_back((n * 73) % 200);
  for (int n : order) {
    new Module(&model, Module::kFunctionalUnit, Uuid(n, 0x10 + n % 7), "m" + std::to_string(n));
    Edge::Create(&model, "functional", Uuid(n, 0x90 - n % 5), "false");
  }
  // This reuses the id of the first module registered, with another kind. It is refused, so the
  // map must never hold it.
  auto* again = new Module(&model, Module::kContainer, Uuid(order[0], 0x10 + order[0] % 7), "x");
  // The refused edge still carries its own type, logical, even though it is not stored.
  EXPECT_EQ(Edge::Create(&model, "logical", Uuid(order[1], 0x90 - order[1] % 5), "false")->type(),
            Edge::kLogical);
  ASSERT_EQ(model.modules().size(), 200u);
  ASSERT_EQ(model.edges().size(), 200u);
  std::vector<boost::uuids::uuid> module_ids;
  for (const auto& entry : model.modules()) {
    EXPECT_EQ(entry.second->module_id(), entry.first);
    EXPECT_EQ(model.GetModule(entry.first), entry.second);
    EXPECT_NE(entry.second, again);
    module_ids.push_back(entry.first);
  }
  std::vector<boost::uuids::uuid> edge_ids;
  for (const auto& entry : model.edges()) {
    EXPECT_EQ(model.GetEdge(entry.first)->edge_id(), entry.first);
    edge_ids.push_back(entry.first);
  }
  ASSERT_EQ(module_ids.size(), 200u);
  ASSERT_EQ(edge_ids.size(), 200u);
  // Strictly increasing keys show both the uuid order and the absence of repeated entries.
  for (std::size_t i = 1; i < 200; ++i) {
    EXPECT_LT(module_ids[i - 1], module_ids[i]);
    EXPECT_LT(edge_ids[i - 1], edge_ids[i]);
  }
  // Exactly two errors: one for the repeated module id and one for the repeated edge id.
  EXPECT_EQ(model.validator()->errors().size(), 2u);
}

// Lookups of absent keys return null and never add an entry.
TEST(TarvelModelTest, LookupsDoNotInsert) {
  TarvelModel model;
  Edge::Create(&model, "forwarding", Uuid(1), "true");
  EXPECT_EQ(model.GetEdge(Uuid(2)), nullptr);
  EXPECT_EQ(model.edges().size(), 1u);
  EXPECT_EQ(model.GetModule(Uuid(2)), nullptr);
  EXPECT_EQ(model.GetInstance(Uuid(2)), nullptr);
  EXPECT_EQ(model.GetUnit(9), nullptr);
  EXPECT_EQ(model.GetTemplate(Uuid(2)), nullptr);
  EXPECT_TRUE(model.modules().empty());
  EXPECT_TRUE(model.templates().empty());
}

TEST(TarvelModelTest, TemplatesAndInstances) {
  TarvelModel model;
  auto* module = new Module(&model, Module::kFunctionalUnit, Uuid(1), "template top");
  // A nil template id or a nil module id is refused outright.
  EXPECT_FALSE(model.AddTemplate(boost::uuids::nil_uuid(), Uuid(1)));
  EXPECT_FALSE(model.AddTemplate(Uuid(9), boost::uuids::nil_uuid()));
  EXPECT_TRUE(model.templates().empty());
  // The template may name a module that is not registered; GetTemplate then returns null.
  EXPECT_TRUE(model.AddTemplate(Uuid(9), Uuid(2)));
  EXPECT_EQ(model.GetTemplate(Uuid(9)), nullptr);  // module 2 is absent
  // Adding under the same template id replaces the mapping rather than refusing it, so the count
  // stays 1.
  EXPECT_TRUE(model.AddTemplate(Uuid(9), Uuid(1)));
  EXPECT_EQ(model.GetTemplate(Uuid(9)), module);
  EXPECT_EQ(model.templates().size(), 1u);

  auto* instance = new Instance(Uuid(3), "a");
  EXPECT_TRUE(instance->template_id().is_nil());
  EXPECT_TRUE(model.AddInstance(instance));
  auto* replacement = new Instance(Uuid(3), "b");
  // Unlike modules, a second instance with a taken id is accepted and replaces the first, as the
  // label "b" shows.
  EXPECT_TRUE(model.AddInstance(replacement));
  EXPECT_EQ(model.instances().size(), 1u);
  EXPECT_EQ(model.GetInstance(Uuid(3))->label(), "b");
}

// Global step 1 second; unit 9 is the millisecond.
class TimeModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global step is 1 second, and unit 9 is defined as a milli-prefixed second.
    SetGlobalStep(&model_, kSecond, base::TimeStep(1));
    AddUnit(&model_, 9, "millisecond", kSecond, "milli", "");
  }

  TarvelModel model_;
};

// Each case adds one capsule next to the 1 s global step. seconds is the finest step in seconds,
// and ratio is the global step over it, cut to a whole number. For example, 100 ms is 1/10 s,
// giving a ratio of 10, while 3/10 s gives 10/3, which is cut to 3.
TEST(TarvelModelCycleRatioTest, FollowsTheFinestCapsule) {
  const struct {
    int unit_id;
    base::TimeStep step;
    bool capsule_is_minimum;
    R seconds;
    int ratio;
  } cases[] = {
      {9, base::TimeStep(100), true, R(1, 10), 10},
      {kSecond, base::TimeStep(3, 10), true, R(3, 10), 3},
      // Equal steps: the global discretization wins.
      {9, base::TimeStep(1000), false, R(1), 1},
      {kSecond, base::TimeStep(2), false, R(1), 1},
      // A zero step has no place on the time axis.
      {kSecond, base::TimeStep(0), false, R(1), 1},
  };
  for (const auto& c : cases) {
    TarvelModel model;
    SetGlobalStep(&model, kSecond, base::TimeStep(1));
    AddUnit(&model, 9, "millisecond", kSecond, "milli", "");
    // A functional-unit module sits beside the capsule and has no bearing on the minimum.
    new Module(&model, Module::kFunctionalUnit, Uuid(1, 0x01), "unit");
    Module* capsule = AddCapsule(&model, 2, c.unit_id, c.step);
    R seconds;
    // The minimum is returned as the winning discretization object itself, so the check compares
    // pointers.
    const TimeDiscretization* minimum = model.GetMinimumTimeDiscretization(&seconds);
    EXPECT_EQ(minimum, c.capsule_is_minimum
                           ? capsule->time_discretization()
                           : model.numerical_configuration()->time_discretization())
        << c.step;
    EXPECT_EQ(seconds, c.seconds) << c.step;
    EXPECT_EQ(model.GetCycleRatio(), c.ratio) << c.step;
  }
}

TEST_F(TimeModelTest, EqualCapsuleStepsGoToTheFirstModuleId) {
  // 500 ms and 1/2 s are equal steps, and the tie goes to the lower module id, Uuid(1).
  Module* first = AddCapsule(&model_, 1, 9, base::TimeStep(500));
  AddCapsule(&model_, 2, kSecond, base::TimeStep(1, 2));
  // A container's own discretization is not consulted.
  auto* container = new Module(&model_, Module::kContainer, Uuid(3), "container");
  // At 1 ms this discretization would be the finest, so choosing the capsule proves containers are
  // skipped.
  container->set_time_discretization(testing::NewTimeDiscretization(9, base::TimeStep(1)));
  R seconds;
  EXPECT_EQ(model_.GetMinimumTimeDiscretization(&seconds), first->time_discretization());
  EXPECT_EQ(seconds, R(1, 2));
  EXPECT_EQ(model_.GetCycleRatio(), 2);
}

TEST_F(TimeModelTest, ScalesBetweenUnits) {
  base::TimeScale scale;
  ASSERT_TRUE(model_.GetTimeScaleOfUnitId(9, &scale));
  // The scale is given relative to the global unit: a millisecond is 1/1000 of the global second.
  EXPECT_EQ(scale, base::TimeScale(1, 1000));

  // A capsule stepping 5 milliseconds in a model counted in seconds.
  base::TimeStep step;
  const std::unique_ptr<TimeDiscretization> five_ms(
      testing::NewTimeDiscretization(9, base::TimeStep(5)));
  ASSERT_TRUE(model_.GetTimeStepFromTimeDiscretization(five_ms.get(), &step));
  // A step of 5 ms becomes 5/1000 = 1/200 of the global unit.
  EXPECT_EQ(step, base::TimeStep(1, 200));

  // With a global unit of milliseconds the second is 1000.
  SetGlobalStep(&model_, 9, base::TimeStep(1));
  ASSERT_TRUE(model_.GetTimeScaleOfUnitId(kSecond, &scale));
  EXPECT_EQ(scale, base::TimeScale(1000));

  // A global unit-id of 0 gives no scale.
  SetGlobalStep(&model_, 0, base::TimeStep(1));
  // Unit-id 0 is a base unit other than the second, so no scale between it and the second exists.
  EXPECT_FALSE(model_.GetTimeScaleOfUnitId(kSecond, &scale));
}

TEST_F(TimeModelTest, UnitsWithoutTimeScale) {
  // Each unit below fails for its own reason: exponent 2, two elements, multiplier 0, a negative
  // multiplier, a missing base, a non-time base unit, a cycle, or a size beyond the 64-bit range.
  AddUnit(&model_, 10, "square second", kSecond, "", "", "2");
  auto* two_elements = new Unit(11);
  two_elements->AddElement(UnitElement(kSecond));
  two_elements->AddElement(UnitElement(kSecond));
  model_.AddUnit(two_elements);
  AddUnit(&model_, 12, "no length", kSecond, "", "0");
  AddUnit(&model_, 13, "negative", kSecond, "", "-1");
  AddUnit(&model_, 14, "over a missing unit", 30, "", "60");
  AddUnit(&model_, 15, "over a base unit", 1, "", "60");
  // Cycles, also through a unit that is well formed on its own.
  AddUnit(&model_, 16, "self", 16, "", "2");
  AddUnit(&model_, 17, "ping", 18, "", "2");
  AddUnit(&model_, 18, "pong", 17, "", "");
  AddUnit(&model_, 19, "into the cycle", 17, "", "");
  // 10^21 seconds, and a chain whose product leaves the 64-bit range.
  AddUnit(&model_, 20, "zettasecond", kSecond, "zetta", "");
  AddUnit(&model_, 21, "exasecond", kSecond, "exa", "");
  AddUnit(&model_, 22, "ten exaseconds", 21, "", "10");

  // Base units 0, 1 and 8 (other than the second), and the undefined 99, fail as well. Each
  // failure leaves the seeded out-parameters untouched.
  for (int unit_id : {0, 1, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 99}) {
    R seconds(-7);
    EXPECT_FALSE(model_.GetTimeSpanInSecond(unit_id, base::TimeSpan(1), &seconds)) << unit_id;
    EXPECT_EQ(seconds, R(-7)) << unit_id;
    base::TimeScale scale(5);
    EXPECT_FALSE(model_.GetTimeScaleOfUnitId(unit_id, &scale)) << unit_id;
    EXPECT_EQ(scale, base::TimeScale(5)) << unit_id;
  }
  R seconds;
  ASSERT_TRUE(model_.GetTimeSpanInSecond(21, base::TimeSpan(2), &seconds));
  // One exasecond is 10^18 s, so 2 of them (2*10^18) still fit in a long. A zettasecond (10^21)
  // and 10 exaseconds (10^19) do not.
  EXPECT_EQ(seconds, R(2000000000000000000L));

  // A capsule in a unit without time scale keeps the step it was given.
  Module* capsule = AddCapsule(&model_, 1, 16, base::TimeStep(1, 1000));
  base::TimeStep step(7);
  EXPECT_FALSE(model_.GetTimeStepFromTimeDiscretization(capsule->time_discretization(), &step));
  EXPECT_EQ(step, base::TimeStep(7));
  EXPECT_EQ(model_.GetCycleRatio(), 1);

  // Only the missing base, the cycles, the out-of-range units and the capsule's non-time unit are
  // reported. Units 10, 11, 12, 13 and 15 fail silently.
  const std::vector<std::string>& errors = model_.validator()->errors();
  const auto cyclic = [](const std::string& unit) {
    return "unit-id " + unit +
           " is defined through itself: the unit-ids of its <element> lead back to it; define it "
           "over the second, unit-id 3, or over units that lead to it";
  };
  const auto out_of_range = [](const std::string& unit) {
    return "unit-id " + unit +
           " is a time unit too large or too small to count in exact fractions of a second: give "
           "it a multiplier or prefix nearer to 1";
  };
  const std::vector<std::string> expected = {
      "the <element> of unit-id 14 (\"over a missing unit\") is built on unit-id 30, which no "
      "<unit> defines: build it on a base unit, unit-id 0 to 8, or on the unit-id of a <unit> of "
      "the <unit-set>",
      cyclic("16 (\"self\")"),
      cyclic("17 (\"ping\")"),
      cyclic("18 (\"pong\")"),
      cyclic("19 (\"into the cycle\")"),
      out_of_range("20 (\"zettasecond\")"),
      out_of_range("22 (\"ten exaseconds\")"),
      "the step of capsule \"capsule\" is given in unit-id 16, which is no time unit: give "
      "unit-id 3, the second, or the unit-id of a time unit of the <unit-set>"};
  // A null message still runs the checks that fill the validator's list.
  model_.IsValid(nullptr);
  EXPECT_EQ(errors, expected);
}

TEST_F(TimeModelTest, CycleRatioBeyondIntIsRefused) {
  // With a global step of 10^10 s against a 1 s capsule, the ratio 10^10 is past the int maximum
  // of 2147483647. GetCycleRatio therefore gives 1 and validation reports the capsule.
  SetGlobalStep(&model_, kSecond, base::TimeStep(10000000000L));
  AddCapsule(&model_, 1, kSecond, base::TimeStep(1));
  EXPECT_EQ(model_.GetCycleRatio(), 1);
  EXPECT_EQ(FirstError(model_),
            "the step 1/1 s of capsule \"capsule\" is too fine against the model's step "
            "10000000000/1 s: the run's clock counts whole steps of the finest capsule in a step "
            "of the model, and cannot count this many; give the capsule a coarser step");
}

// With a global step of 1 s, a capsule finer than the global step must divide it, and every step
// must be a whole multiple of the finest step. For example, 1/2 divided by 1/5 is 5/2, which is
// refused, while 3 divided by 1/2 is 6, which is accepted.
TEST(TarvelModelCapsuleStepTest, StepsTheClockWouldCutAreRefused) {
  const std::string first = boost::uuids::to_string(Uuid(1));
  const std::string second = boost::uuids::to_string(Uuid(2));
  const struct {
    base::TimeStep first, second;  // capsule steps in seconds under 1 s; 0: no capsule
    std::string error;             // empty: valid
  } cases[] = {
      {base::TimeStep(3, 10), base::TimeStep(0),
       "time step of capsule \"capsule\" (module-id " + first +
           ", 3/10 s) is not a whole fraction of the global step (1/1 s): give the capsule a step "
           "that "
           "divides the global step"},
      {base::TimeStep(1, 10), base::TimeStep(0), ""},
      {base::TimeStep(1, 5), base::TimeStep(1, 2),
       "time step of capsule \"capsule\" (module-id " + second +
           ", 1/2 s) is not a whole multiple of the finest step (1/5 s): give the capsule a step "
           "that "
           "the finest step divides"},
      {base::TimeStep(1, 4), base::TimeStep(1, 2), ""},
      // Coarser than the global step, but a multiple of the finest.
      {base::TimeStep(1, 2), base::TimeStep(3), ""},
      {base::TimeStep(2), base::TimeStep(0), ""},
      // The global step is the finest: the clock would be due only at 0, 3, 6 s.
      {base::TimeStep(3, 2), base::TimeStep(0),
       "time step of capsule \"capsule\" (module-id " + first +
           ", 3/2 s) is not a whole multiple of the finest step (1/1 s): give the capsule a step "
           "that "
           "the finest step divides"},
  };
  for (const auto& c : cases) {
    TarvelModel model;
    SetGlobalStep(&model, kSecond, base::TimeStep(1));
    AddCapsule(&model, 1, kSecond, c.first);
    // A zero second step means this case has only the one capsule.
    if (c.second != base::TimeStep(0)) AddCapsule(&model, 2, kSecond, c.second);
    base::Message message;
    EXPECT_EQ(model.IsValid(&message), c.error.empty()) << c.error;
    // A valid model leaves GetError empty.
    EXPECT_EQ(message.GetError(), c.error);
  }
}

TEST_F(TimeModelTest, ZeroGlobalStepHasNoMinimum) {
  // A zero global step yields no minimum, even with a 1/10 s capsule, and the ratio stays 1.
  SetGlobalStep(&model_, kSecond, base::TimeStep(0));
  AddCapsule(&model_, 1, kSecond, base::TimeStep(1, 10));
  R seconds(-7);
  EXPECT_EQ(model_.GetMinimumTimeDiscretization(&seconds), nullptr);
  EXPECT_EQ(seconds, R(-7));
  EXPECT_EQ(model_.GetCycleRatio(), 1);
}

// The second always comes first with value 1. Further units follow in unit-id order when their
// chain reaches the second, so the hour is 60 * 60 = 3600. The square minute (exponent 2), the
// zero multiplier and the yottasecond (10^24 s) are left out.
TEST(TarvelModelTimeUnitsTest, CollectsChainsInUnitIdOrder) {
  TarvelModel model;
  AddUnit(&model, 9, "minute", kSecond, "", "60");
  AddUnit(&model, 10, "hour", 9, "", "60");
  AddUnit(&model, 11, "square minute", 9, "", "", "2");
  AddUnit(&model, 12, "nothing", kSecond, "", "0");
  AddUnit(&model, 13, "yottasecond", kSecond, "yotta", "");
  AddUnit(&model, 14, "millisecond", kSecond, "milli", "");
  quantity::DimensionOption<quantity::DerivedUnit::kTime> option;
  model.CollectTimeUnits(&option);
  ASSERT_EQ(option.size(), 4u);
  EXPECT_EQ(option.Choose(0)->name(), "second");
  EXPECT_EQ(option.Choose(0)->value(), R(1));
  EXPECT_EQ(option.Choose(1)->name(), "minute");
  EXPECT_EQ(option.Choose(1)->value(), R(60));
  EXPECT_EQ(option.Choose(2)->name(), "hour");
  EXPECT_EQ(option.Choose(2)->value(), R(3600));
  EXPECT_EQ(option.Choose(3)->name(), "millisecond");
  EXPECT_EQ(option.Choose(3)->value(), R(1, 1000));

  // A unit defined over a unit with a larger id is left out.
  TarvelModel swapped;
  // The hour is defined over unit 10, a larger id, so collection skips it. GetTimeSpanInSecond
  // still resolves 60 * 60.
  AddUnit(&swapped, 9, "hour", 10, "", "60");
  AddUnit(&swapped, 10, "minute", kSecond, "", "60");
  quantity::DimensionOption<quantity::DerivedUnit::kTime> swapped_option;
  swapped.CollectTimeUnits(&swapped_option);
  ASSERT_EQ(swapped_option.size(), 2u);
  EXPECT_EQ(swapped_option.ChooseByName("minute")->value(), R(60));
  EXPECT_EQ(swapped_option.ChooseByName("hour"), nullptr);
  // The conversion itself follows the chain either way.
  R seconds;
  ASSERT_TRUE(swapped.GetTimeSpanInSecond(9, base::TimeSpan(1), &seconds));
  EXPECT_EQ(seconds, R(3600));
}

// When the global unit is a defined time unit, its prefix exponent is reported (micro -6, kilo 3,
// none 0). Otherwise the default of -3 is reported. Both prefix getters agree in every case.
TEST(TarvelModelPrefixTest, PrefixOfTheGlobalDiscretization) {
  const struct {
    int global_unit_id;
    const char* prefix;
    int base_id;
    int expected;
  } cases[] = {
      {9, "micro", kSecond, -6},  {9, "kilo", kSecond, 3},
      {9, "", kSecond, 0},        {kSecond, "micro", kSecond, -3},  // the second is no model unit
      {9, "micro", 1, -3},                                          // no time element
      {10, "micro", kSecond, -3},                                   // unit 10 is not defined
  };
  for (const auto& c : cases) {
    TarvelModel model;
    AddUnit(&model, 9, "u", c.base_id, c.prefix, "");
    SetGlobalStep(&model, c.global_unit_id, base::TimeStep(1));
    EXPECT_EQ(model.GetTimeDiscretizationPrefix(), c.expected) << c.prefix;
    EXPECT_EQ(model.GetPrefixFromTimeDiscretization(
                  model.numerical_configuration()->time_discretization()),
              c.expected);
  }
}

TEST(TarvelModelSummaryTest, CountsQuantitiesPortsAndIgnoredTypes) {
  TarvelModel model;
  auto* first = new Module(&model, Module::kFunctionalUnit, Uuid(1), "first");
  auto* second = new Module(&model, Module::kFunctionalUnit, Uuid(2), "second");
  int id = 1;
  // The totals count ignored types too: 5 + 5 + 2 = 12 quantities, and 2 + 2 = 4 ports.
  for (int i = 0; i < 5; ++i) new PhysicalQuantity(first, PhysicalQuantity::kState, id++);
  for (int i = 0; i < 5; ++i) {
    new PhysicalQuantity(second, PhysicalQuantity::kStaticParameter, id++);
  }
  new PhysicalQuantity(second, PhysicalQuantity::kNominal, id++);
  new PhysicalQuantity(first, PhysicalQuantity::kNominal, id++);
  for (int port_id = 1; port_id <= 2; ++port_id) {
    first->AddPort(new Port(Port::kIn, port_id, false));
    second->AddPort(new Port(Port::kOut, port_id, false));
  }
  Edge::Create(&model, "functional", Uuid(1), "false");
  Edge::Create(&model, "forwarding", Uuid(2), "false");
  Edge::Create(&model, "structural", Uuid(3), "false");
  EXPECT_EQ(Summary(model),
            "12 physical quantities (ignored 2 of type nominal), 4 ports, 3 edges "
            "(ignored 1 of type structural)");

  // Adding a morphology, a func-expression and a logical edge extends the ignored lists without
  // changing the port count.
  new PhysicalQuantity(first, PhysicalQuantity::kMorphology, id++);
  new PhysicalQuantity(first, PhysicalQuantity::kFuncExpression, id++);
  Edge::Create(&model, "logical", Uuid(4), "false");
  EXPECT_EQ(Summary(model),
            "14 physical quantities (ignored 1 of type func-expression, 1 of type morphology, 2 "
            "of type nominal), 4 ports, 4 edges (ignored 1 of type logical, 1 of type "
            "structural)");
}

TEST(TarvelModelDeathTest, NullRegistrationsAbort) {
  TarvelModel model;
  // A null registration aborts, with a message naming the missing argument.
  EXPECT_DEATH(model.AddModule(nullptr), "module");
  EXPECT_DEATH(model.AddInstance(nullptr), "instance");
  EXPECT_DEATH(model.AddUnit(nullptr), "unit");
  EXPECT_DEATH(model.GetTimeStepFromTimeDiscretization(nullptr, nullptr), "time_discretization");
}

}  // namespace
}  // namespace tvml
