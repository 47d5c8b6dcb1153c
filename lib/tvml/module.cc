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

// The first entry whose id is not less than `id`.
template <typename T>
typename std::vector<std::pair<int, T*>>::const_iterator LowerBound(
    const std::vector<std::pair<int, T*>>& entries, int id) {
  return std::lower_bound(
      entries.begin(), entries.end(), id,
      [](const std::pair<int, T*>& entry, int key) { return entry.first < key; });
}

// The object stored under the id, or null.
template <typename T>
T* Find(const std::vector<std::pair<int, T*>>& entries, int id) {
  const auto it = LowerBound(entries, id);
  return it != entries.end() && it->first == id ? it->second : nullptr;
}

}  // namespace

Module::Module(TarvelModel* model, Type type, const boost::uuids::uuid& module_id,
               const std::string& name)
    : model_(model),
      type_(static_cast<std::uint8_t>(type)),
      is_template_(false),
      module_id_(module_id),
      name_(name),
      capsulation_(nullptr),
      time_discretization_(nullptr) {
  TVSIM_ASSERT(model);
  model_->AddModule(this);
}

Module::Module(TarvelModel* model, const char* type, const boost::uuids::uuid& module_id)
    : model_(model),
      type_(kFunctionalUnit),
      is_template_(false),
      module_id_(module_id),
      capsulation_(nullptr),
      time_discretization_(nullptr) {
  TVSIM_ASSERT(model);
  TVSIM_ASSERT(type);
  if (std::strcmp(type, "functional-unit") == 0) {
    type_ = kFunctionalUnit;
  } else if (std::strcmp(type, "container") == 0) {
    type_ = kContainer;
  } else if (std::strcmp(type, "capsule") == 0) {
    type_ = kCapsule;
  } else {
    // A module of unknown kind cannot take part in the model; refusing it
    // makes validation fail with the text that names the type.
    model_->validator()->AddError(std::string("unknown type of <module>: ") + type);
    model_->RefuseModule(this);
    return;
  }
  model_->AddModule(this);
}

Module::~Module() {
  for (auto& entry : physical_quantities_) delete entry.second;
  physical_quantities_.clear();
  if (refused_physical_quantities_) {
    for (PhysicalQuantity* physical_quantity : *refused_physical_quantities_) {
      delete physical_quantity;
    }
  }
  for (auto& entry : ports_) delete entry.second;
  ports_.clear();
  delete time_discretization_;
  delete capsulation_;
}

void Module::AddPort(Port* port) {
  TVSIM_ASSERT(port && port->port_id() > 0);
  const int id = port->port_id();
  const auto at = ports_.begin() + (LowerBound(ports_, id) - ports_.cbegin());
  if (at != ports_.end() && at->first == id) {
    if (at->second != port) delete at->second;
    at->second = port;
    return;
  }
  ports_.emplace(at, id, port);
}

Port* Module::GetPort(int port_id) const {
  if (port_id <= 0) return nullptr;
  return Find(ports_, port_id);
}

bool Module::AddPhysicalQuantity(PhysicalQuantity* physical_quantity) {
  TVSIM_ASSERT(physical_quantity && physical_quantity->physical_quantity_id() > 0);
  const int id = physical_quantity->physical_quantity_id();
  const auto at = physical_quantities_.begin() +
                  (LowerBound(physical_quantities_, id) - physical_quantities_.cbegin());
  if (at != physical_quantities_.end() && at->first == id) {
    model_->validator()->AddError("same physical-quantity-id already exists: " +
                                  std::to_string(id));
    if (at->second != physical_quantity) {
      if (!refused_physical_quantities_) {
        refused_physical_quantities_.reset(new std::vector<PhysicalQuantity*>);
      }
      KeepRefused(refused_physical_quantities_.get(), physical_quantity);
    }
    return false;
  }
  physical_quantities_.emplace(at, id, physical_quantity);
  return true;
}

PhysicalQuantity* Module::GetPhysicalQuantity(int physical_quantity_id) const {
  if (physical_quantity_id <= 0) return nullptr;
  return Find(physical_quantities_, physical_quantity_id);
}

PhysicalQuantity* Module::GetPhysicalQuantityFromPortId(int port_id) const {
  if (port_id <= 0) return nullptr;
  for (const auto& entry : physical_quantities_) {
    int referred = 0;
    if (entry.second->ReferPort(referred) && referred == port_id) return entry.second;
  }
  return nullptr;
}

PhysicalQuantity* Module::GetPhysicalQuantityWithName(const std::string& name) const {
  for (const auto& entry : physical_quantities_) {
    if (entry.second->name() == name) return entry.second;
  }
  return nullptr;
}

bool Module::FindGoverningCapsule(const Module** capsule) const {
  const Module* module = this;
  // Every hop moves to a module stored in the model; more hops than that
  // means the capsulations enclose each other in a cycle.
  for (std::size_t hops = 0; hops <= model_->modules().size(); ++hops) {
    if (module->IsCapsule() && module->time_discretization_ != nullptr) {
      *capsule = module;
      return true;
    }
    const Capsulation* capsulation = module->capsulation_;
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
  return model_->GetTimeStepFromTimeDiscretization(capsule->time_discretization_, step);
}

bool Module::GetTimeScale(base::TimeScale* scale) const {
  const Module* capsule = nullptr;
  if (!FindGoverningCapsule(&capsule)) return false;
  if (capsule == nullptr) {
    *scale = base::TimeScale(1);
    return true;
  }
  return model_->GetTimeScaleOfUnitId(capsule->time_discretization_->unit_id(), scale);
}

void Module::set_capsulation(Capsulation* capsulation) {
  if (capsulation == capsulation_) return;
  delete capsulation_;
  capsulation_ = capsulation;
}

void Module::set_time_discretization(TimeDiscretization* time_discretization) {
  if (time_discretization == time_discretization_) return;
  delete time_discretization_;
  time_discretization_ = time_discretization;
}

}  // namespace tvml
