#ifndef TVSIM_UNITS_UNIT_MANAGER_H_
#define TVSIM_UNITS_UNIT_MANAGER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

// A catalogue of unit names for the programs that drive the library, with a
// small algebra of units over doubles. Independent of the exact quantity
// classes used by the model.
namespace tvsim {

// A named unit. Units are kept through pointers to their full dynamic type
// (Clone), so a derived or composed unit stored where a BaseUnit is expected
// keeps its whole definition; a BaseUnit copied by value keeps only the name.
class BaseUnit {
 public:
  BaseUnit() {}
  explicit BaseUnit(const std::string& name) : name_(name) {}
  virtual ~BaseUnit() {}

  BaseUnit(const BaseUnit&) = default;
  BaseUnit& operator=(const BaseUnit&) = default;

  const std::string& name() const { return name_; }

  // A copy of the same dynamic type.
  virtual std::shared_ptr<const BaseUnit> Clone() const;

 private:
  std::string name_;
};

// A unit derived from another: factor * (text-prefixed base)^power + offset.
// The inherited name is the derived unit's own name; operator results have
// the empty name.
class DerivedUnit : public BaseUnit {
 public:
  DerivedUnit();
  DerivedUnit(const std::string& name, const BaseUnit& base);
  DerivedUnit(const std::string& name, const BaseUnit& base, const std::string& text);
  DerivedUnit(const std::string& name, const BaseUnit& base, const std::string& text, double factor,
              double offset, double power);

  DerivedUnit(const DerivedUnit&) = default;
  DerivedUnit& operator=(const DerivedUnit&) = default;

  // The unit it is derived from, with its full definition.
  const BaseUnit& base() const { return *base_; }
  // A prefix name ("milli" for the gram), empty when none.
  const std::string& text() const { return text_; }
  double factor() const { return factor_; }
  double offset() const { return offset_; }
  // Exponent applied to the base unit; 0 when none was applied.
  double power() const { return power_; }

  std::shared_ptr<const BaseUnit> Clone() const override;

 private:
  std::shared_ptr<const BaseUnit> base_;  // never null; shared, never changed
  std::string text_;
  double factor_ = 1.0;
  double offset_ = 0.0;
  double power_ = 0.0;
};

// A product of units, factors in order. Its own derived part is the default
// one (empty name and base, factor 1, offset 0, power 0) unless scaled.
class ComposedUnit : public DerivedUnit {
 public:
  ComposedUnit() {}

  // Appends a copy of the unit with its full definition: a composed factor
  // keeps its own factors.
  void addUnit(const DerivedUnit& unit);

  const std::vector<std::shared_ptr<const DerivedUnit>>& units() const { return units_; }

  std::shared_ptr<const BaseUnit> Clone() const override;

 private:
  std::vector<std::shared_ptr<const DerivedUnit>> units_;
};

// Unit algebra. Every result has the empty name. On a base unit: + and - set
// the offset, * and / set the factor, pow sets the power. On a derived unit
// the result copies its base, text, factor, offset and power and then moves
// the offset, scales the factor or adds to the power; on a composed unit the
// result is composed and also keeps the factors. A product of two units is a
// composed unit with the two as its factors; a longer product is evaluated
// left to right, so a*b*c has the two factors (a*b) and c.
DerivedUnit operator+(const BaseUnit& b, double v);
DerivedUnit operator-(const BaseUnit& b, double v);
DerivedUnit operator*(const BaseUnit& b, double v);
DerivedUnit operator/(const BaseUnit& b, double v);
DerivedUnit pow(const BaseUnit& b, double e);

DerivedUnit operator+(const DerivedUnit& d, double v);
DerivedUnit operator-(const DerivedUnit& d, double v);
DerivedUnit operator*(const DerivedUnit& d, double v);
DerivedUnit operator/(const DerivedUnit& d, double v);
DerivedUnit pow(const DerivedUnit& d, double e);

ComposedUnit operator+(const ComposedUnit& c, double v);
ComposedUnit operator-(const ComposedUnit& c, double v);
ComposedUnit operator*(const ComposedUnit& c, double v);
ComposedUnit operator/(const ComposedUnit& c, double v);
ComposedUnit pow(const ComposedUnit& c, double e);

ComposedUnit operator*(const DerivedUnit& a, const DerivedUnit& b);

// The catalogue: SI prefix factors by name (both "deka" and "deca", and the
// empty name for no prefix) and units by name: the SI base units, the SI
// derived units with special names and a few units in common use, each with
// its full definition. Not synchronised.
class UnitManager {
 public:
  using UnitTable = std::map<std::string, std::shared_ptr<const BaseUnit>>;

  UnitManager();

  UnitManager(const UnitManager&) = delete;
  UnitManager& operator=(const UnitManager&) = delete;

  // Stores a base unit of that name and returns a copy of it when the name is
  // new; when the name is taken, changes nothing and returns a unit with the
  // empty name.
  BaseUnit addBaseUnit(std::string name);

  // The unit stored under the name, copied as a BaseUnit (its own name only;
  // the full definition is in units()). An unknown name first gets an entry
  // with the empty name, which is then returned.
  BaseUnit getUnit(std::string name);

  // Prefix name to factor.
  const std::map<std::string, double>& prefixes() const { return prefixes_; }
  // Unit name to its full definition (a BaseUnit, DerivedUnit or ComposedUnit).
  const UnitTable& units() const { return units_; }

 private:
  std::map<std::string, double> prefixes_;
  UnitTable units_;
};

}  // namespace tvsim

#endif  // TVSIM_UNITS_UNIT_MANAGER_H_
