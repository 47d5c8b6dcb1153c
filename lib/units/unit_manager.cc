/*
 * Implements a registry of named units held as shared polymorphic values, plus arithmetic that
 * builds new units from old ones. Operators on a BaseUnit wrap it in an unnamed DerivedUnit
 * carrying one scalar. The same operators on a DerivedUnit or ComposedUnit copy its base and text
 * and adjust its factor, offset or power, again with an empty name. Multiplying two derived units
 * collects them into a ComposedUnit. UnitManager fills its prefix table and the SI units at
 * construction, and addBaseUnit and getUnit then read and extend that map.
 */
#include "units/unit_manager.h"

#include <utility>

namespace tvsim {

std::shared_ptr<const BaseUnit> BaseUnit::Clone() const {
  return std::make_shared<BaseUnit>(*this);
}

// The default unit still gets a fresh default BaseUnit as its base instead of a null pointer.
DerivedUnit::DerivedUnit() : base_(std::make_shared<BaseUnit>()) {}

DerivedUnit::DerivedUnit(const std::string& name, const BaseUnit& base)
    : DerivedUnit(name, base, std::string(), 1.0, 0.0, 0.0) {}

DerivedUnit::DerivedUnit(const std::string& name, const BaseUnit& base, const std::string& text)
    : DerivedUnit(name, base, text, 1.0, 0.0, 0.0) {}

// Takes its own copy of base through Clone rather than a reference to the argument, so temporaries
// such as the pow results used in UnitManager may be passed.
DerivedUnit::DerivedUnit(const std::string& name, const BaseUnit& base, const std::string& text,
                         double factor, double offset, double power)
    : BaseUnit(name),
      base_(base.Clone()),
      text_(text),
      factor_(factor),
      offset_(offset),
      power_(power) {}

std::shared_ptr<const BaseUnit> DerivedUnit::Clone() const {
  return std::make_shared<DerivedUnit>(*this);
}

// Stores a clone cast to const DerivedUnit; the element keeps no link to the argument.
void ComposedUnit::addUnit(const DerivedUnit& unit) {
  units_.push_back(std::static_pointer_cast<const DerivedUnit>(unit.Clone()));
}

std::shared_ptr<const BaseUnit> ComposedUnit::Clone() const {
  return std::make_shared<ComposedUnit>(*this);
}

namespace {

// The derived part of d with the empty name and new scalars.
DerivedUnit Rescaled(const DerivedUnit& d, double factor, double offset, double power) {
  return DerivedUnit(std::string(), d.base(), d.text(), factor, offset, power);
}

// c with its derived part rescaled; its factors stay.
ComposedUnit Rescaled(const ComposedUnit& c, double factor, double offset, double power) {
  // Copies c first so its list of composed elements survives; only the DerivedUnit part is then
  // overwritten by the rescaled one.
  ComposedUnit result(c);
  static_cast<DerivedUnit&>(result) =
      Rescaled(static_cast<const DerivedUnit&>(c), factor, offset, power);
  return result;
}

}  // namespace

// Operators on a plain BaseUnit start from factor 1, offset 0 and power 0 and set just one scalar:
// b - 273.15 has offset -273.15, and b / 4 has factor 0.25.
DerivedUnit operator+(const BaseUnit& b, double v) {
  return DerivedUnit(std::string(), b, std::string(), 1.0, v, 0.0);
}

DerivedUnit operator-(const BaseUnit& b, double v) {
  return DerivedUnit(std::string(), b, std::string(), 1.0, -v, 0.0);
}

DerivedUnit operator*(const BaseUnit& b, double v) {
  return DerivedUnit(std::string(), b, std::string(), v, 0.0, 0.0);
}

DerivedUnit operator/(const BaseUnit& b, double v) {
  return DerivedUnit(std::string(), b, std::string(), 1.0 / v, 0.0, 0.0);
}

// Unlike the DerivedUnit overload, this sets the power to e rather than adding e to it.
DerivedUnit pow(const BaseUnit& b, double e) {
  return DerivedUnit(std::string(), b, std::string(), 1.0, 0.0, e);
}

// These keep the operand's other scalars, and the offset accumulates, so (d + 2) - 5 has offset
// d.offset() - 3.
DerivedUnit operator+(const DerivedUnit& d, double v) {
  return Rescaled(d, d.factor(), d.offset() + v, d.power());
}

DerivedUnit operator-(const DerivedUnit& d, double v) {
  return Rescaled(d, d.factor(), d.offset() - v, d.power());
}

// Worked case: pow(meter, 3) * 0.001 has factor 1 * 0.001, offset 0 and power 3, which is the
// liter stored below.
DerivedUnit operator*(const DerivedUnit& d, double v) {
  return Rescaled(d, d.factor() * v, d.offset(), d.power());
}

DerivedUnit operator/(const DerivedUnit& d, double v) {
  return Rescaled(d, d.factor() / v, d.offset(), d.power());
}

DerivedUnit pow(const DerivedUnit& d, double e) {
  return Rescaled(d, d.factor(), d.offset(), d.power() + e);
}

ComposedUnit operator+(const ComposedUnit& c, double v) {
  return Rescaled(c, c.factor(), c.offset() + v, c.power());
}

ComposedUnit operator-(const ComposedUnit& c, double v) {
  return Rescaled(c, c.factor(), c.offset() - v, c.power());
}

ComposedUnit operator*(const ComposedUnit& c, double v) {
  return Rescaled(c, c.factor() * v, c.offset(), c.power());
}

ComposedUnit operator/(const ComposedUnit& c, double v) {
  return Rescaled(c, c.factor() / v, c.offset(), c.power());
}

ComposedUnit pow(const ComposedUnit& c, double e) {
  return Rescaled(c, c.factor(), c.offset(), c.power() + e);
}

// The result starts empty and receives a and b in that order; in a chain like farad, each further
// * takes the previous ComposedUnit as a DerivedUnit.
ComposedUnit operator*(const DerivedUnit& a, const DerivedUnit& b) {
  ComposedUnit result;
  result.addUnit(a);
  result.addUnit(b);
  return result;
}

UnitManager::UnitManager() {
  prefixes_ = {
      {"yotta", 1e24},  {"zetta", 1e21}, {"exa", 1e18},    {"peta", 1e15},  {"tera", 1e12},
      {"giga", 1e9},    {"mega", 1e6},   {"kilo", 1e3},    {"hecto", 1e2},  {"deka", 1e1},
      {"deca", 1e1},    {"deci", 1e-1},  {"centi", 1e-2},  {"milli", 1e-3}, {"micro", 1e-6},
      {"nano", 1e-9},   {"pico", 1e-12}, {"femto", 1e-15}, {"atto", 1e-18}, {"zepto", 1e-21},
      {"yocto", 1e-24}, {"", 1.0},
  };

  const BaseUnit ampere("ampere");
  const BaseUnit candela("candela");
  const BaseUnit kelvin("kelvin");
  const BaseUnit kilogram("kilogram");
  const BaseUnit meter("meter");
  const BaseUnit mole("mole");
  const BaseUnit second("second");
  const BaseUnit radian("radian");
  const BaseUnit steradian("steradian");
  const BaseUnit dimensionless("dimensionless");

  // Assigning through operator[] replaces any earlier entry of that name, and clones let the
  // locals above go out of scope.
  auto store = [this](const std::string& name, const BaseUnit& unit) {
    units_[name] = unit.Clone();
  };
  store("ampere", ampere);
  store("candela", candela);
  store("kelvin", kelvin);
  store("kilogram", kilogram);
  store("meter", meter);
  store("metre", DerivedUnit("metre", meter));
  store("mole", mole);
  store("second", second);
  store("radian", radian);
  store("steradian", steradian);
  store("dimensionless", dimensionless);
  store("becquerel", pow(second, -1));
  store("hertz", pow(second, -1));
  store("celsius", kelvin - 273.15);
  store("coulomb", pow(ampere, 1) * pow(second, 1));
  store("farad", pow(second, 4) * pow(ampere, 2) * pow(meter, -2) * pow(kilogram, -1));
  store("gray", pow(meter, 2) * pow(second, -2));
  store("sievert", pow(meter, 2) * pow(second, -2));
  store("henry", pow(meter, 2) * pow(kilogram, 1) * pow(second, -2) * pow(ampere, -2));
  store("joule", pow(kilogram, 1) * pow(meter, 2) * pow(second, -2));
  store("katal", pow(mole, 1) * pow(second, -1));
  store("lumen", pow(candela, 1) * pow(steradian, 1));
  store("lux", pow(candela, 1) * pow(steradian, 1) * pow(meter, -2));
  store("newton", pow(kilogram, 1) * pow(meter, 1) * pow(second, -2));
  store("ohm", pow(kilogram, 1) * pow(meter, 2) * pow(second, -3) * pow(ampere, -2));
  store("pascal", pow(kilogram, 1) * pow(meter, -1) * pow(second, -2));
  store("siemens", pow(ampere, 2) * pow(second, 3) * pow(kilogram, -1) * pow(meter, -2));
  store("tesla", pow(kilogram, 1) * pow(ampere, -1) * pow(second, -2));
  store("volt", pow(kilogram, 1) * pow(meter, 2) * pow(ampere, -1) * pow(second, -3));
  store("watt", pow(kilogram, 1) * pow(meter, 2) * pow(second, -3));
  store("weber", pow(kilogram, 1) * pow(meter, 2) * pow(second, -2) * pow(ampere, -1));
  store("gram", DerivedUnit("gram", kilogram, "milli"));
  const DerivedUnit liter = pow(meter, 3) * 0.001;
  store("liter", liter);
  store("litre", DerivedUnit("litre", liter));
}

// A name already in the map, including one that getUnit created, yields a default BaseUnit and
// leaves the stored entry as it was.
BaseUnit UnitManager::addBaseUnit(std::string name) {
  if (units_.count(name) != 0) return BaseUnit();
  BaseUnit unit(name);
  units_[name] = unit.Clone();
  return unit;
}

BaseUnit UnitManager::getUnit(std::string name) {
  // For an unknown name operator[] adds a null entry, which is then filled with a default
  // BaseUnit, so a failed lookup still grows the map; the caller gets a BaseUnit copy.
  std::shared_ptr<const BaseUnit>& entry = units_[name];
  if (!entry) entry = std::make_shared<BaseUnit>();
  return *entry;
}

}  // namespace tvsim
