#include "tvml/unit.h"

#include "tvml/int_reader.h"

namespace tvml {

quantity::DerivedUnit UnitElement::ToDerivedUnit() const {
  quantity::DerivedUnit unit(static_cast<quantity::DerivedUnit::Base>(unit_id_));
  // Texts that are not numbers or prefix names leave the defaults in place.
  unit.SetPrefixByName(prefix_);
  unit.SetExponent(exponent_);
  unit.SetMultiplier(multiplier_);
  unit.SetOffset(offset_);
  return unit;
}

Unit* Unit::Create(const std::string& unit_id) {
  int id = -1;
  if (!ReadLeadingInt(unit_id, &id) || id < 0) return nullptr;
  return new Unit(id);
}

quantity::ComposedUnit* Unit::ToComposedUnit() const {
  auto* composed = new quantity::ComposedUnit(name_);
  for (const UnitElement& element : elements_) composed->Compose(element.ToDerivedUnit());
  return composed;
}

}  // namespace tvml
