#ifndef TVSIM_UNITS_COMPOSED_UNIT_H_
#define TVSIM_UNITS_COMPOSED_UNIT_H_

#include <string>
#include <vector>

#include "units/derived_unit.h"

namespace quantity {

// A named product of unit elements, in the order they were composed. Holds
// its elements by value.
class ComposedUnit {
 public:
  explicit ComposedUnit(const std::string& name) : name_(name) {}

  const std::string& name() const { return name_; }
  const std::vector<DerivedUnit>& units() const { return units_; }

  // Appends a copy of the element.
  void Compose(const DerivedUnit& unit) { units_.push_back(unit); }

  // Copies the first element of base b into *out and returns true; false,
  // *out untouched, when no element has that base.
  bool FindDerivedUnit(DerivedUnit::Base b, DerivedUnit* out) const;

 private:
  std::string name_;
  std::vector<DerivedUnit> units_;
};

}  // namespace quantity

#endif  // TVSIM_UNITS_COMPOSED_UNIT_H_
