#include "tvml/module.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include <boost/uuid/uuid_io.hpp>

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

// A module's objects of one kind are kept in `sorted`, by id, and in
// `later` (null while empty), the tree of those that came after one of a
// greater id. Every id in `later` is below the last of `sorted`, which only
// grows.

// Where the object stored under the id is held, or null. A file mostly lists
// a module's objects in id order, so an id past the last one is answered
// without a search through a wide unit's objects.
template <typename IdOf, typename T>
T** Slot(std::vector<T*>& sorted, std::map<int, T*>* later, int id) {
  if (sorted.empty() || IdOf()(sorted.back()) < id) return nullptr;
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), id,
                                   [](const T* object, int key) { return IdOf()(object) < key; });
  if (IdOf()(*it) == id) return &*it;
  if (later == nullptr) return nullptr;
  const auto found = later->find(id);
  return found != later->end() ? &found->second : nullptr;
}

// Whether the id comes after every one stored, so that the object can be
// appended.
template <typename IdOf, typename T>
bool PastTheLast(const std::vector<T*>& sorted, int id) {
  return sorted.empty() || IdOf()(sorted.back()) < id;
}

// Moves `later` into `sorted`, keeping the id order.
template <typename IdOf, typename T>
void MergeLater(std::vector<T*>& sorted, std::map<int, T*>& later) {
  std::vector<T*> merged;
  merged.reserve(sorted.size() + later.size());
  auto next = later.begin();
  for (T* object : sorted) {
    const int id = IdOf()(object);
    for (; next != later.end() && next->first < id; ++next) merged.push_back(next->second);
    merged.push_back(object);
  }
  for (; next != later.end(); ++next) merged.push_back(next->second);
  sorted.swap(merged);
  later.clear();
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
  // Freed in id order, as they always have been.
  SettlePhysicalQuantities();
  SettlePorts();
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
  if (PastTheLast<PortId>(ports_, id)) {
    ports_.push_back(port);
    return;
  }
  if (Port** stored = Slot<PortId>(ports_, rare_ ? &rare_->later_ports : nullptr, id)) {
    if (*stored != port) delete *stored;
    *stored = port;
    return;
  }
  rare()->later_ports.emplace(id, port);
}

Port* Module::GetPort(int port_id) const {
  if (port_id <= 0) return nullptr;
  Port** stored = Slot<PortId>(ports_, rare_ ? &rare_->later_ports : nullptr, port_id);
  return stored != nullptr ? *stored : nullptr;
}

bool Module::AddPhysicalQuantity(PhysicalQuantity* physical_quantity) {
  TVSIM_ASSERT(physical_quantity && physical_quantity->physical_quantity_id() > 0);
  const int id = physical_quantity->physical_quantity_id();
  if (PastTheLast<PhysicalQuantityId>(physical_quantities_, id)) {
    physical_quantities_.push_back(physical_quantity);
    return true;
  }
  if (PhysicalQuantity** stored = Slot<PhysicalQuantityId>(
          physical_quantities_, rare_ ? &rare_->later_physical_quantities : nullptr, id)) {
    model_->validator()->AddError("same physical-quantity-id already exists: " +
                                  std::to_string(id));
    if (*stored != physical_quantity) {
      KeepRefused(&rare()->refused_physical_quantities, physical_quantity);
    }
    return false;
  }
  rare()->later_physical_quantities.emplace(id, physical_quantity);
  return true;
}

PhysicalQuantity* Module::GetPhysicalQuantity(int physical_quantity_id) const {
  if (physical_quantity_id <= 0) return nullptr;
  PhysicalQuantity** stored = Slot<PhysicalQuantityId>(
      physical_quantities_, rare_ ? &rare_->later_physical_quantities : nullptr,
      physical_quantity_id);
  return stored != nullptr ? *stored : nullptr;
}

void Module::SettlePorts() const {
  if (rare_) MergeLater<PortId>(ports_, rare_->later_ports);
}

void Module::SettlePhysicalQuantities() const {
  if (rare_) MergeLater<PhysicalQuantityId>(physical_quantities_, rare_->later_physical_quantities);
}

PhysicalQuantity* Module::GetPhysicalQuantityFromPortId(int port_id) const {
  if (port_id <= 0) return nullptr;
  for (const auto& entry : physical_quantities()) {
    PhysicalQuantity* physical_quantity = entry.second;
    int referred = 0;
    if (physical_quantity->ReferPort(referred) && referred == port_id) return physical_quantity;
  }
  return nullptr;
}

PhysicalQuantity* Module::GetPhysicalQuantityWithName(const std::string& name) const {
  for (const auto& entry : physical_quantities()) {
    if (entry.second->name() == name) return entry.second;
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

std::string ModuleText(const Module& module) {
  return module.name().empty() ? "module " + boost::uuids::to_string(module.module_id())
                               : "module \"" + module.name() + "\"";
}

}  // namespace tvml
