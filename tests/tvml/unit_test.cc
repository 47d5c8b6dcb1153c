/*
 * Checks how unit ids, unit element texts and time discretizations are read from text, how a Unit
 * becomes a quantity::ComposedUnit, and how NumericalConfiguration and Algorithm take ownership of
 * their parts and replace them.
 */
#include "tvml/unit.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tvml/numerical_configuration.h"
#include "tvml/time_discretization.h"

namespace tvml {
namespace {

// Only a whole, non-negative int is taken. Surrounding blanks and a leading plus are allowed, but
// trailing characters (" 7x"), negatives and values past int range are refused.
TEST(UnitTest, CreateReadsTheWholeTextAsAnInteger) {
  const struct {
    const char* text;
    int id;  // -1: null
  } cases[] = {
      {"abc", -1}, {"", -1},    {"-1", -1}, {"99999999999", -1}, {"0", 0},
      {"12", 12},  {" 7x", -1}, {"3x", -1}, {" 7 ", 7},          {"+9", 9},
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

// Each element becomes a DerivedUnit in the order it was added. Element 3 is the time base, so
// milli gives prefix -3.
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
  // The decimal text "0.5" is read exactly, as the fraction 1/2.
  EXPECT_EQ(second.offset(), boost::rational<long>(1, 2));
  // Unreadable texts do not fail the conversion; each falls back to its default: no prefix,
  // exponent 1, multiplier 1 and offset 0.
  const quantity::DerivedUnit& third = composed->units()[2];
  EXPECT_EQ(third.prefix(), quantity::DerivedUnit::kNoPrefix);
  EXPECT_EQ(third.exponent(), boost::rational<long>(1));
  EXPECT_EQ(third.multiplier(), boost::rational<long>(1));
  EXPECT_EQ(third.offset(), boost::rational<long>(0));
}

// The unit texts a model writes: whole exact numbers and the names of the
// SI prefixes. A text with anything after its number, or a misspelt prefix,
// is refused and leaves the element as it was.
TEST(UnitElementTest, SetTextTakesWholeNumbersAndPrefixNames) {
  const struct {
    const char* attribute;
    const char* text;
    bool taken;
  } cases[] = {
      {"multiplier", "60", true},  {"multiplier", "6O", false}, {"multiplier", "0.5", true},
      {"multiplier", "1e3", true}, {"multiplier", "", false},   {"multiplier", "1/2", false},
      {"exponent", "-1", true},    {"exponent", "1x", false},   {"exponent", " 2 ", true},
      {"offset", "273.15", true},  {"offset", "1,5", false},    {"offset", "nan", false},
      {"prefix", "milli", true},   {"prefix", "mili", false},   {"prefix", "Milli", false},
      {"prefix", "", false},       {"unit-id", "3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + "=\"" + c.text + "\"");
    UnitElement element(3);
    EXPECT_EQ(element.SetText(c.attribute, c.text), c.taken);
    const std::string& kept = std::string(c.attribute) == "multiplier" ? element.multiplier()
                              : std::string(c.attribute) == "exponent" ? element.exponent()
                              : std::string(c.attribute) == "offset"   ? element.offset()
                                                                       : element.prefix();
    // A taken text is stored verbatim, so " 2 " keeps its blanks. A refused text leaves the empty
    // default.
    EXPECT_EQ(kept, c.taken ? c.text : "");
  }
  // Every attribute the readers hand over is one SetText knows.
  for (const char* attribute : UnitElement::kTextAttributes) {
    // Prefix needs a prefix name; every other attribute takes a plain number.
    UnitElement element(3);
    EXPECT_TRUE(element.SetText(attribute, std::string(attribute) == "prefix" ? "kilo" : "2"))
        << attribute;
  }
}

TEST(TimeDiscretizationTest, CreateAndDefaults) {
  // Texts that are not wholly an int are no unit-id.
  for (const char* text : {"abc", "", "3x", "1.5", "99999999999", " -99999999999"}) {
    // Values past int range are refused in both directions, including " -99999999999".
    EXPECT_EQ(TimeDiscretization::Create(text), nullptr) << text;
  }
  // A negative unit-id stands for the second.
  const std::unique_ptr<TimeDiscretization> negative(TimeDiscretization::Create("-1"));
  ASSERT_NE(negative, nullptr);
  // Create maps a negative unit-id to 3, the second. This mapping must happen before construction,
  // because the constructor aborts on a negative id.
  EXPECT_EQ(negative->unit_id(), 3);
  const std::unique_ptr<TimeDiscretization> zero(TimeDiscretization::Create(" 0 "));
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->unit_id(), 0);
  // A discretization created from a unit-id alone has a step of 1.
  EXPECT_EQ(zero->step(), base::TimeStep(1));
  const std::unique_ptr<TimeDiscretization> nine(TimeDiscretization::Create("9"));
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine->unit_id(), 9);
}

TEST(TimeDiscretizationDeathTest, NegativeUnitIdAborts) {
  // Both constructors enforce unit_id >= 0 with an abort.
  EXPECT_DEATH(TimeDiscretization(-1), "unit_id >= 0");
  EXPECT_DEATH(SimulationTimeSpan(-2), "unit_id >= 0");
}

TEST(NumericalConfigurationTest, PartsAreOwnedAndReplaced) {
  NumericalConfiguration configuration;
  EXPECT_EQ(configuration.algorithm(), nullptr);
  EXPECT_EQ(configuration.time_discretization(), nullptr);
  EXPECT_EQ(configuration.simulation_time_span(), nullptr);

  auto* algorithm = new Algorithm;
  // A fresh Algorithm uses Euler integration and has no random generator.
  EXPECT_EQ(algorithm->integration(), Algorithm::kEuler);
  EXPECT_EQ(algorithm->random_generator(), nullptr);
  algorithm->set_random_generator(new RandomGenerator(RandomGenerator::kBuiltIn, "mt", "42"));
  // Setting a second generator replaces the first, so the seed read back is "7".
  algorithm->set_random_generator(new RandomGenerator(RandomGenerator::kExternal, "x", "7"));
  EXPECT_EQ(algorithm->random_generator()->seed(), "7");
  algorithm->set_integration(Algorithm::kRungeKutta4);
  configuration.set_algorithm(algorithm);
  // Replacing the algorithm frees the earlier one with its generator (leak
  // sanitizer).
  configuration.set_algorithm(new Algorithm);
  EXPECT_EQ(configuration.algorithm()->integration(), Algorithm::kEuler);

  auto* span = new SimulationTimeSpan(3);
  // A new span starts with a duration of 0 until a value is set.
  EXPECT_EQ(span->value(), base::TimeDuration(0));
  span->set_value(base::TimeDuration(100));
  configuration.set_simulation_time_span(span);
  configuration.set_time_discretization(new TimeDiscretization(3));
  // The second discretization replaces the first; the span set earlier is unaffected.
  configuration.set_time_discretization(new TimeDiscretization(9));
  EXPECT_EQ(configuration.time_discretization()->unit_id(), 9);
  EXPECT_EQ(configuration.simulation_time_span()->value(), base::TimeDuration(100));
}

}  // namespace
}  // namespace tvml
