#include "tvml/unit.h"

#include <memory>

#include <gtest/gtest.h>

#include "tvml/numerical_configuration.h"
#include "tvml/time_discretization.h"

namespace tvml {
namespace {

TEST(UnitTest, CreateReadsTheLeadingInteger) {
  const struct {
    const char* text;
    int id;  // -1: null
  } cases[] = {
      {"abc", -1}, {"", -1},   {"-1", -1}, {"99999999999", -1},
      {"0", 0},    {"12", 12}, {" 7x", 7}, {"+9", 9},
  };
  for (const auto& c : cases) {
    const std::unique_ptr<Unit> unit(Unit::Create(c.text));
    if (c.id < 0) {
      EXPECT_EQ(unit, nullptr) << c.text;
    } else {
      ASSERT_NE(unit, nullptr) << c.text;
      EXPECT_EQ(unit->unit_id(), c.id) << c.text;
      EXPECT_EQ(unit->name(), "");
      EXPECT_TRUE(unit->elements().empty());
    }
  }
}

TEST(UnitTest, ToComposedUnitAppliesEveryText) {
  Unit unit(9);
  unit.set_name("per millisecond");
  UnitElement time(3);
  time.set_prefix("milli");
  UnitElement other(1);
  other.set_exponent("-1");
  other.set_offset("0.5");
  UnitElement unreadable(2);
  unreadable.set_prefix("Milli");
  unreadable.set_exponent("x");
  unreadable.set_multiplier("y");
  unreadable.set_offset("z");
  unit.AddElement(time);
  unit.AddElement(other);
  unit.AddElement(unreadable);

  const std::unique_ptr<quantity::ComposedUnit> composed(unit.ToComposedUnit());
  EXPECT_EQ(composed->name(), "per millisecond");
  ASSERT_EQ(composed->units().size(), 3u);
  const quantity::DerivedUnit& first = composed->units()[0];
  EXPECT_EQ(first.base(), quantity::DerivedUnit::kTime);
  EXPECT_EQ(first.prefix(), -3);
  EXPECT_TRUE(first.HasExponent1());
  const quantity::DerivedUnit& second = composed->units()[1];
  EXPECT_EQ(static_cast<int>(second.base()), 1);
  EXPECT_EQ(second.exponent(), boost::rational<long>(-1));
  EXPECT_EQ(second.offset(), boost::rational<long>(1, 2));
  const quantity::DerivedUnit& third = composed->units()[2];
  EXPECT_EQ(third.prefix(), quantity::DerivedUnit::kNoPrefix);
  EXPECT_EQ(third.exponent(), boost::rational<long>(1));
  EXPECT_EQ(third.multiplier(), boost::rational<long>(1));
  EXPECT_EQ(third.offset(), boost::rational<long>(0));
}

TEST(TimeDiscretizationTest, CreateAndDefaults) {
  const std::unique_ptr<TimeDiscretization> letters(TimeDiscretization::Create("abc"));
  ASSERT_NE(letters, nullptr);
  EXPECT_EQ(letters->unit_id(), 0);
  EXPECT_EQ(letters->step(), base::TimeStep(1));
  EXPECT_EQ(TimeDiscretization::Create("-1"), nullptr);
  EXPECT_EQ(TimeDiscretization::Create(" -99999999999"), nullptr);
  const std::unique_ptr<TimeDiscretization> huge(TimeDiscretization::Create("99999999999"));
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->unit_id(), 0);
  const std::unique_ptr<TimeDiscretization> nine(TimeDiscretization::Create("9"));
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine->unit_id(), 9);
}

TEST(TimeDiscretizationDeathTest, NegativeUnitIdAborts) {
  EXPECT_DEATH(TimeDiscretization(-1), "unit_id >= 0");
  EXPECT_DEATH(SimulationTimeSpan(-2), "unit_id >= 0");
}

TEST(NumericalConfigurationTest, PartsAreOwnedAndReplaced) {
  NumericalConfiguration configuration;
  EXPECT_EQ(configuration.algorithm(), nullptr);
  EXPECT_EQ(configuration.time_discretization(), nullptr);
  EXPECT_EQ(configuration.simulation_time_span(), nullptr);

  auto* algorithm = new Algorithm;
  EXPECT_EQ(algorithm->integration(), Algorithm::kEuler);
  EXPECT_EQ(algorithm->random_generator(), nullptr);
  algorithm->set_random_generator(new RandomGenerator(RandomGenerator::kBuiltIn, "mt", "42"));
  algorithm->set_random_generator(new RandomGenerator(RandomGenerator::kExternal, "x", "7"));
  EXPECT_EQ(algorithm->random_generator()->seed(), "7");
  algorithm->set_integration(Algorithm::kRungeKutta4);
  configuration.set_algorithm(algorithm);
  // Replacing the algorithm frees the earlier one with its generator (leak
  // sanitizer).
  configuration.set_algorithm(new Algorithm);
  EXPECT_EQ(configuration.algorithm()->integration(), Algorithm::kEuler);

  auto* span = new SimulationTimeSpan(3);
  EXPECT_EQ(span->value(), base::TimeDuration(0));
  span->set_value(base::TimeDuration(100));
  configuration.set_simulation_time_span(span);
  configuration.set_time_discretization(new TimeDiscretization(3));
  configuration.set_time_discretization(new TimeDiscretization(9));
  EXPECT_EQ(configuration.time_discretization()->unit_id(), 9);
  EXPECT_EQ(configuration.simulation_time_span()->value(), base::TimeDuration(100));
}

}  // namespace
}  // namespace tvml
