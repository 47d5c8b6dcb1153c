/*
 * Defines InitialValue's members; set_definition frees any definition held before.
 */
#include "tvml/initial_value.h"

#include "tvml/definition.h"

namespace tvml {

InitialValue::InitialValue() {}

InitialValue::~InitialValue() {}

void InitialValue::set_definition(Definition* definition) { definition_.reset(definition); }

}  // namespace tvml
