/*
 * Searches the elements in composition order and copies out the first whose base matches.
 */
#include "units/composed_unit.h"

namespace quantity {

bool ComposedUnit::FindDerivedUnit(DerivedUnit::Base b, DerivedUnit* out) const {
  for (const DerivedUnit& unit : units_) {
    if (unit.base() == b) {
      *out = unit;
      return true;
    }
  }
  return false;
}

}  // namespace quantity
