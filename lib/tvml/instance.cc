/*
 * Implements the owning tree of an instance's replacements. An Instance maps module-ids to
 * TargetModules. Each TargetModule maps physical-quantity-ids to TargetPhysicalQuantity objects.
 * Each of those owns at most one Implementation and one InitialValue. Destroying the Instance
 * frees the whole tree. Adding under a taken key frees the object stored there, except when it is
 * the one offered.
 */
#include "tvml/instance.h"

#include <boost/uuid/nil_generator.hpp>

#include "base/assert.h"
#include "tvml/implementation.h"
#include "tvml/initial_value.h"

namespace tvml {

TargetPhysicalQuantity::TargetPhysicalQuantity(int physical_quantity_id)
    : physical_quantity_id_(physical_quantity_id),
      implementation_(nullptr),
      initial_value_(nullptr) {}

TargetPhysicalQuantity::~TargetPhysicalQuantity() {
  delete implementation_;
  delete initial_value_;
}

void TargetPhysicalQuantity::set_implementation(Implementation* implementation) {
  // Setting the held pointer again must not delete it, or the member would dangle.
  if (implementation == implementation_) return;
  delete implementation_;
  implementation_ = implementation;
}

void TargetPhysicalQuantity::set_initial_value(InitialValue* initial_value) {
  if (initial_value == initial_value_) return;
  delete initial_value_;
  initial_value_ = initial_value;
}

TargetModule::~TargetModule() {
  for (auto& entry : target_physical_quantities_) delete entry.second;
}

bool TargetModule::AddTargetPhysicalQuantity(TargetPhysicalQuantity* target) {
  TVSIM_ASSERT(target);
  // For a new id, operator[] inserts a null slot, so the delete below does nothing. The reference
  // lets the slot be replaced with a single lookup.
  TargetPhysicalQuantity*& slot = target_physical_quantities_[target->physical_quantity_id()];
  if (slot != target) delete slot;
  slot = target;
  return true;
}

TargetPhysicalQuantity* TargetModule::GetTargetPhysicalQuantity(int physical_quantity_id) const {
  const auto it = target_physical_quantities_.find(physical_quantity_id);
  return it == target_physical_quantities_.end() ? nullptr : it->second;
}

Instance::Instance(const boost::uuids::uuid& module_id, const std::string& label)
    : module_id_(module_id), label_(label), template_id_(boost::uuids::nil_uuid()) {}

Instance::~Instance() {
  for (auto& entry : target_modules_) delete entry.second;
}

bool Instance::AddTargetModule(TargetModule* target) {
  TVSIM_ASSERT(target);
  TargetModule*& slot = target_modules_[target->module_id()];
  if (slot != target) delete slot;
  slot = target;
  return true;
}

TargetModule* Instance::GetTargetModule(const boost::uuids::uuid& module_id) const {
  const auto it = target_modules_.find(module_id);
  return it == target_modules_.end() ? nullptr : it->second;
}

}  // namespace tvml
