/*
 * Tests the double-valued unit system. UnitManager starts with a table of prefix factors and a
 * table of named units. Free operators build DerivedUnit and ComposedUnit values from BaseUnit
 * operands, and the tests check how names, text, power, factor and offset carry through those
 * operators. The local Describe helper turns any unit's whole definition into one string, so a
 * test can compare a full structure with a single expected text.
 */
#include "units/unit_manager.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tvsim::BaseUnit;
using tvsim::ComposedUnit;
using tvsim::DerivedUnit;
using tvsim::UnitManager;

std::string Number(double v) {
  std::ostringstream out;
  // Default ostream formatting uses six significant digits, so 0.001 prints as "0.001" and -273.15
  // as "-273.15".
  out << v;
  return out.str();
}

// The whole definition of a unit as text: "name=" when it has a name, the
// prefix text, the base, then ^power, *factor and +offset when not neutral;
// a product in parentheses.
std::string Describe(const BaseUnit& unit) {
  // The cast fails for a plain BaseUnit, which is described by its name alone. Because this return
  // comes first, a ComposedUnit is recognised below only if it also casts to DerivedUnit.
  const auto* derived = dynamic_cast<const DerivedUnit*>(&unit);
  if (derived == nullptr) return unit.name();
  std::string out = unit.name().empty() ? "" : unit.name() + "=";
  if (const auto* composed = dynamic_cast<const ComposedUnit*>(&unit)) {
    out += "(";
    for (size_t i = 0; i < composed->units().size(); ++i) {
      // Each element is described recursively, so nested products show as nested parentheses, for
      // example "((kilogram^1 * meter^2) * second^-2)".
      out += (i == 0 ? "" : " * ") + Describe(*composed->units()[i]);
    }
    out += ")";
  } else {
    // The prefix text comes first with a space, then the base described recursively; for gram this
    // gives "milli kilogram".
    out += (derived->text().empty() ? "" : derived->text() + " ") + Describe(derived->base());
  }
  // A power of 0, a factor of 1 and an offset of 0 are treated as neutral and left out. A unit
  // scaled by a number alone, such as liter, therefore shows only "*0.001" after its base power.
  if (derived->power() != 0) out += "^" + Number(derived->power());
  if (derived->factor() != 1) out += "*" + Number(derived->factor());
  if (derived->offset() != 0) out += "+" + Number(derived->offset());
  return out;
}

TEST(UnitManagerTest, PrefixFactors) {
  UnitManager manager;
  const std::vector<std::pair<std::string, double>> kCases = {
      {"", 1.0},       {"kilo", 1e3},    {"micro", 1e-6}, {"deka", 10.0},   {"deca", 10.0},
      {"yotta", 1e24}, {"yocto", 1e-24}, {"milli", 1e-3}, {"hecto", 100.0}, {"zepto", 1e-21},
  };
  // The table has 22 entries, including the empty prefix with factor 1 and both spellings "deka"
  // and "deca".
  EXPECT_EQ(22u, manager.prefixes().size());
  for (const auto& c : kCases) {
    ASSERT_EQ(1u, manager.prefixes().count(c.first)) << "'" << c.first << "'";
    EXPECT_DOUBLE_EQ(c.second, manager.prefixes().at(c.first)) << c.first;
  }
  // Prefix lookup is case-sensitive.
  EXPECT_EQ(0u, manager.prefixes().count("Kilo"));
}

// Every entry keeps its whole definition, not just a (mostly empty) name.
TEST(UnitManagerTest, EntriesKeepTheirFullDefinitions) {
  UnitManager manager;
  // The expected texts show how the entries are stored. Metre, litre and gram are named aliases,
  // while hertz and becquerel are unnamed second^-1. Celsius is kelvin with offset -273.15, and
  // products nest left to right.
  const std::vector<std::pair<std::string, std::string>> kCases = {
      {"ampere", "ampere"},
      {"candela", "candela"},
      {"kelvin", "kelvin"},
      {"kilogram", "kilogram"},
      {"meter", "meter"},
      {"metre", "metre=meter"},
      {"mole", "mole"},
      {"second", "second"},
      {"radian", "radian"},
      {"steradian", "steradian"},
      {"dimensionless", "dimensionless"},
      {"becquerel", "second^-1"},
      {"hertz", "second^-1"},
      {"celsius", "kelvin+-273.15"},
      {"coulomb", "(ampere^1 * second^1)"},
      {"farad", "(((second^4 * ampere^2) * meter^-2) * kilogram^-1)"},
      {"gray", "(meter^2 * second^-2)"},
      {"sievert", "(meter^2 * second^-2)"},
      {"henry", "(((meter^2 * kilogram^1) * second^-2) * ampere^-2)"},
      {"joule", "((kilogram^1 * meter^2) * second^-2)"},
      {"katal", "(mole^1 * second^-1)"},
      {"lumen", "(candela^1 * steradian^1)"},
      {"lux", "((candela^1 * steradian^1) * meter^-2)"},
      {"newton", "((kilogram^1 * meter^1) * second^-2)"},
      {"ohm", "(((kilogram^1 * meter^2) * second^-3) * ampere^-2)"},
      {"pascal", "((kilogram^1 * meter^-1) * second^-2)"},
      {"siemens", "(((ampere^2 * second^3) * kilogram^-1) * meter^-2)"},
      {"tesla", "((kilogram^1 * ampere^-1) * second^-2)"},
      {"volt", "(((kilogram^1 * meter^2) * ampere^-1) * second^-3)"},
      {"watt", "((kilogram^1 * meter^2) * second^-3)"},
      {"weber", "(((kilogram^1 * meter^2) * second^-2) * ampere^-1)"},
      {"gram", "gram=milli kilogram"},
      {"liter", "meter^3*0.001"},
      {"litre", "litre=meter^3*0.001"},
  };
  // The table holds exactly these entries and no more.
  EXPECT_EQ(kCases.size(), manager.units().size());
  for (const auto& c : kCases) {
    ASSERT_EQ(1u, manager.units().count(c.first)) << c.first;
    EXPECT_EQ(c.second, Describe(*manager.units().at(c.first))) << c.first;
  }
  // getUnit copies only the entry's own name; operator-defined units have none.
  for (const char* name : {"ampere", "metre", "gram", "litre"}) {
    EXPECT_EQ(name, manager.getUnit(name).name());
  }
  EXPECT_EQ("", manager.getUnit("hertz").name());
  // Looking up known names adds no entries.
  EXPECT_EQ(kCases.size(), manager.units().size());
}

TEST(UnitManagerTest, AddBaseUnitAndGetUnit) {
  UnitManager manager;
  const size_t initial = manager.units().size();

  // "second" already exists, so addBaseUnit returns an unnamed unit and leaves the stored entry
  // and its name as they were.
  EXPECT_EQ("", manager.addBaseUnit("second").name());
  EXPECT_EQ("second", manager.getUnit("second").name());

  // A new name is stored and returned with its name, and the table grows by one.
  EXPECT_EQ("furlong", manager.addBaseUnit("furlong").name());
  EXPECT_EQ("furlong", manager.getUnit("furlong").name());
  EXPECT_EQ(initial + 1, manager.units().size());

  // A lookup of an unknown name leaves an empty-named entry behind, which
  // then blocks adding a base unit of that name.
  EXPECT_EQ("", manager.getUnit("parsec").name());
  EXPECT_EQ(initial + 2, manager.units().size());
  EXPECT_EQ("", manager.addBaseUnit("parsec").name());
  EXPECT_EQ("", manager.getUnit("parsec").name());
}

TEST(UnitAlgebraTest, OperatorsOnBaseAndDerivedUnits) {
  const BaseUnit second("second");
  const BaseUnit kelvin("kelvin");
  const BaseUnit meter("meter");

  // Nested pow adds the powers, so 2 and then 3 give 5. The result has no name of its own.
  const DerivedUnit p = tvsim::pow(tvsim::pow(second, 2), 3);
  EXPECT_EQ(5.0, p.power());
  EXPECT_EQ("second", p.base().name());
  EXPECT_EQ("", p.name());

  // Subtracting 273.15 and then adding 3 builds the offset up to -270.15 and leaves the factor at
  // 1.
  const DerivedUnit t = (kelvin - 273.15) + 3;
  EXPECT_DOUBLE_EQ(-270.15, t.offset());
  EXPECT_EQ(1.0, t.factor());

  // Multiplying by 2 and then dividing by 4 gives factor 0.5. With no pow applied, the power stays
  // 0.
  const DerivedUnit f = (meter * 2) / 4;
  EXPECT_EQ(0.5, f.factor());
  EXPECT_EQ(0.0, f.offset());
  EXPECT_EQ(0.0, f.power());

  // Named operands lose their name in the result but keep text and base.
  const DerivedUnit gram("gram", BaseUnit("kilogram"), "milli");
  // The factor 1000 comes only from the scalar; the prefix text stays separate and is not folded
  // into the factor.
  const DerivedUnit scaled = gram * 1000;
  EXPECT_EQ("", scaled.name());
  EXPECT_EQ("milli", scaled.text());
  EXPECT_EQ("kilogram", scaled.base().name());
  EXPECT_EQ(1000.0, scaled.factor());
}

TEST(UnitAlgebraTest, ProductsKeepTheirFactors) {
  const BaseUnit meter("meter");
  const BaseUnit second("second");
  const BaseUnit kilogram("kilogram");

  // A product of two derived units is stored as two elements.
  const ComposedUnit two = tvsim::pow(meter, 2) * tvsim::pow(second, -2);
  ASSERT_EQ(2u, two.units().size());
  EXPECT_EQ("meter^2", Describe(*two.units()[0]));

  const ComposedUnit three =
      tvsim::pow(meter, 2) * tvsim::pow(second, -2) * tvsim::pow(kilogram, 1);
  // Products group from the left, so the third operand turns the first product into one element.
  // The result has two elements, the first being "(meter^2 * second^-2)".
  ASSERT_EQ(2u, three.units().size());
  EXPECT_EQ("(meter^2 * second^-2)", Describe(*three.units()[0]));
  EXPECT_EQ("kilogram^1", Describe(*three.units()[1]));

  // Scaling a product keeps its factors.
  const ComposedUnit scaled = tvsim::pow(two * 2, 1);
  // The power and the factor sit on the outer product, and the inner product stays intact inside
  // the parentheses.
  EXPECT_EQ("(meter^2 * second^-2)^1*2", Describe(scaled));

  // Copies are independent of the source's lifetime.
  ComposedUnit copy;
  {
    const ComposedUnit temporary = tvsim::pow(second, 1) * tvsim::pow(meter, 1);
    // The temporary is destroyed before the check, so Describe(copy) needs copy to hold elements
    // of its own.
    copy = temporary;
  }
  EXPECT_EQ("(second^1 * meter^1)", Describe(copy));
}

}  // namespace
