#include "tvml/module.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/assert.h"
#include "tvml/physical_quantity.h"
#include "tvml/tarvel_model.h"
#include "tvml/validator.h"

namespace tvml {

namespace {

// Remembers a refused object once, however often it was offered.
template <typename T>
void KeepRefused(std::vector<T*>* refused, T* object) {
  if (std::find(refused->begin(), refused->end(), object) == refused->end()) {
    refused->push_back(object);
  }
}

// The place of the first object whose id is not less than `id`. A file
// mostly lists a module's objects in id order, so an id past the last one is
// answered without a search through a wide unit's objects.
template <typename IdOf, typename T>
typename std::vector<T*>::iterator LowerBound(std::vector<T*>& objects, int id) {
  if (objects.empty() || IdOf()(objects.back()) < id) return objects.end();
  return std::lower_bound(objects.begin(), objects.end(), id,
                          [](const T* object, int key) { return IdOf()(object) < key; });
}

// The object stored under the id, or null.
template <typename IdOf, typename T>
T* Find(const std::vector<T*>& objects, int id) {
  if (objects.empty() || IdOf()(objects.back()) < id) return nullptr;
  const auto it = std::lower_bound(objects.begin(), objects.end(), id,
                                   [](const T* object, int key) { return IdOf()(object) < key; });
  return it != objects.end() && IdOf()(*it) == id ? *it : nullptr;
}

}  // namespace

int PhysicalQuantityId::operator()(const PhysicalQuantity* physical_quantity) const {
  return physical_quantity->physical_quantity_id();
}

Module::Module(TarvelModel* model, Type type, const boost::uuids::uuid& module_id,
               const std::string& name)
    : model_(model),
      type_(static_cast<std::uint8_t>(type)),
      is_template_(false),
      module_id_(module_id),
      name_(name) {
  TVSIM_ASSERT(model);
  model_->AddModule(this);
}

Module::Module(TarvelModel* model, const char* type, const boost::uuids::uuid& module_id)
    : model_(model), type_(kFunctionalUnit), is_template_(false), module_id_(module_id) {
  TVSIM_ASSERT(model);
  TVSIM_ASSERT(type);
  Type read = kFunctionalUnit;
  const bool known = ReadType(type, &read);
  type_ = read;
  if (!known) {
    // A module of unknown kind cannot take part in the model; refusing it
    // makes validation fail with the text that names the type.
    model_->validator()->AddError(std::string("unknown type of <module>: ") + type);
    model_->RefuseModule(this);
    return;
  }
  model_->AddModule(this);
}

bool Module::ReadType(const char* text, Type* type) {
  if (std::strcmp(text, "functional-unit") == 0) {
    *type = kFunctionalUnit;
  } else if (std::strcmp(text, "container") == 0) {
    *type = kContainer;
  } else if (std::strcmp(text, "capsule") == 0) {
    *type = kCapsule;
  } else {
    return false;
  }
  return true;
}

Module::~Module() {
  for (PhysicalQuantity* physical_quantity : physical_quantities_) delete physical_quantity;
  physical_quantities_.clear();
  for (Port* port : ports_) delete port;
  ports_.clear();
  rare_.reset();
}

Module::Rare::~Rare() {
  for (PhysicalQuantity* physical_quantity : refused_physical_quantities) {
    delete physical_quantity;
  }
  // The time discretization goes before the capsulation, as it always has.
  time_discretization.reset();
}

Module::Rare* Module::rare() {
  if (!rare_) rare_.reset(new Rare);
  return rare_.get();
}

void Module::AddPort(Port* port) {
  TVSIM_ASSERT(port && port->port_id() > 0);
  const int id = port->port_id();
  const auto at = LowerBound<PortId>(ports_, id);
  if (at != ports_.end() && (*at)->port_id() == id) {
    if (*at != port) delete *at;
    *at = port;
    return;
  }
  ports_.insert(at, port);
}

Port* Module::GetPort(int port_id) const {
  if (port_id <= 0) return nullptr;
  return Find<PortId>(ports_, port_id);
}

bool Module::AddPhysicalQuantity(PhysicalQuantity* physical_quantity) {
  TVSIM_ASSERT(physical_quantity && physical_quantity->physical_quantity_id() > 0);
  const int id = physical_quantity->physical_quantity_id();
  const auto at = LowerBound<PhysicalQuantityId>(physical_quantities_, id);
  if (at != physical_quantities_.end() && (*at)->physical_quantity_id() == id) {
    model_->validator()->AddError("same physical-quantity-id already exists: " +
                                  std::to_string(id));
    if (*at != physical_quantity) {
      KeepRefused(&rare()->refused_physical_quantities, physical_quantity);
    }
    return false;
  }
  physical_quantities_.insert(at, physical_quantity);
  return true;
}

PhysicalQuantity* Module::GetPhysicalQuantity(int physical_quantity_id) const {
  if (physical_quantity_id <= 0) return nullptr;
  return Find<PhysicalQuantityId>(physical_quantities_, physical_quantity_id);
}

PhysicalQuantity* Module::GetPhysicalQuantityFromPortId(int port_id) const {
  if (port_id <= 0) return nullptr;
  for (PhysicalQuantity* physical_quantity : physical_quantities_) {
    int referred = 0;
    if (physical_quantity->ReferPort(referred) && referred == port_id) return physical_quantity;
  }
  return nullptr;
}

PhysicalQuantity* Module::GetPhysicalQuantityWithName(const std::string& name) const {
  for (PhysicalQuantity* physical_quantity : physical_quantities_) {
    if (physical_quantity->name() == name) return physical_quantity;
  }
  return nullptr;
}

PhysicalQuantityNames::PhysicalQuantityNames(const Module& module) {
  const auto quantities = module.physical_quantities();
  by_name_.Reserve(quantities.size());
  // In id order: of equal names the smallest id is entered first and kept.
  for (const auto& entry : quantities) by_name_.Emplace(entry.second->name(), entry.second);
}

PhysicalQuantity* PhysicalQuantityNames::Find(const std::string& name) const {
  PhysicalQuantity* const* found = by_name_.Find(name);
  return found != nullptr ? *found : nullptr;
}

bool Module::FindGoverningCapsule(const Module** capsule) const {
  const Module* module = this;
  // Every hop moves to a module stored in the model; more hops than that
  // means the capsulations enclose each other in a cycle.
  for (std::size_t hops = 0; hops <= model_->modules().size(); ++hops) {
    if (module->IsCapsule() && module->time_discretization() != nullptr) {
      *capsule = module;
      return true;
    }
    const Capsulation* capsulation = module->capsulation();
    if (capsulation == nullptr || !capsulation->state()) {
      *capsule = nullptr;
      return true;
    }
    const CapsulatedBy* capsulated_by = capsulation->capsulated_by();
    if (capsulated_by == nullptr) return false;
    module = model_->GetModule(capsulated_by->module_id());
    if (module == nullptr) return false;
  }
  return false;
}

bool Module::GetTimeStep(base::TimeStep* step) const {
  const Module* capsule = nullptr;
  if (!FindGoverningCapsule(&capsule)) return false;
  if (capsule == nullptr) {
    *step = model_->GetTimeStep();
    return true;
  }
  return model_->GetTimeStepFromTimeDiscretization(capsule->time_discretization(), step);
}

bool Module::GetTimeScale(base::TimeScale* scale) const {
  const Module* capsule = nullptr;
  if (!FindGoverningCapsule(&capsule)) return false;
  if (capsule == nullptr) {
    *scale = base::TimeScale(1);
    return true;
  }
  return model_->GetTimeScaleOfUnitId(capsule->time_discretization()->unit_id(), scale);
}

void Module::set_capsulation(Capsulation* capsulation) {
  if (capsulation == this->capsulation()) return;
  if (capsulation == nullptr && !rare_) return;
  rare()->capsulation.reset(capsulation);
}

void Module::set_time_discretization(TimeDiscretization* time_discretization) {
  if (time_discretization == this->time_discretization()) return;
  if (time_discretization == nullptr && !rare_) return;
  rare()->time_discretization.reset(time_discretization);
}

}  // namespace tvml
