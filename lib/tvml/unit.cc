/*
 * Turns a model's unit definitions into exact units. UnitElement keeps its prefix and number texts
 * only once they parse. Unit gathers elements under a non-negative id and composes them, in stored
 * order, into a ComposedUnit.
 */
#include "tvml/unit.h"

#include <boost/rational.hpp>

#include "xml/attribute.h"

namespace tvml {

bool UnitElement::SetText(const std::string& attribute, const std::string& text) {
  if (attribute == "prefix") {
    // A throwaway unit tests the prefix name, so a refused name leaves prefix_ as it was.
    quantity::DerivedUnit probe(quantity::DerivedUnit::kDimensionless);
    if (!probe.SetPrefixByName(text)) return false;
    prefix_ = text;
    return true;
  }
  std::string* member = attribute == "exponent"     ? &exponent_
                        : attribute == "multiplier" ? &multiplier_
                        : attribute == "offset"     ? &offset_
                                                    : nullptr;
  // The parsed number only tests the text; the text itself is what gets stored.
  boost::rational<long> value;
  if (member == nullptr || !xml::ReadExactDecimal(text, &value)) return false;
  *member = text;
  return true;
}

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
  if (!xml::ReadInteger(unit_id, &id) || id < 0) return nullptr;
  return new Unit(id);
}

quantity::ComposedUnit* Unit::ToComposedUnit() const {
  auto* composed = new quantity::ComposedUnit(name_);
  // One derived unit per element, composed in the order the elements were added.
  for (const UnitElement& element : elements_) composed->Compose(element.ToDerivedUnit());
  return composed;
}

}  // namespace tvml
