#include "tvml/physical_quantity.h"

#include <locale>
#include <map>
#include <memory>
#include <sstream>

#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "tvml/definition.h"
#include "tvml/implementation.h"
#include "tvml/initial_value.h"
#include "tvml/int_reader.h"
#include "tvml/module.h"

namespace tvml {

namespace {

const std::map<std::string, PhysicalQuantity::Type>& TypeByText() {
  static const std::unique_ptr<std::map<std::string, PhysicalQuantity::Type>> table([] {
    auto* map = new std::map<std::string, PhysicalQuantity::Type>;
    (*map)["state"] = PhysicalQuantity::kState;
    (*map)["variable-parameter"] = PhysicalQuantity::kVariableParameter;
    (*map)["static-parameter"] = PhysicalQuantity::kStaticParameter;
    (*map)["func-expression"] = PhysicalQuantity::kFuncExpression;
    (*map)["nominal"] = PhysicalQuantity::kNominal;
    (*map)["morphology"] = PhysicalQuantity::kMorphology;
    return map;
  }());
  return *table;
}

const std::map<PhysicalQuantity::Type, std::string>& TextByType() {
  static const std::unique_ptr<std::map<PhysicalQuantity::Type, std::string>> table([] {
    auto* map = new std::map<PhysicalQuantity::Type, std::string>;
    for (const auto& entry : TypeByText()) (*map)[entry.second] = entry.first;
    return map;
  }());
  return *table;
}

}  // namespace

Dimension* Dimension::Create(const std::string& type) {
  static const std::unique_ptr<std::map<std::string, Type>> table([] {
    auto* map = new std::map<std::string, Type>;
    (*map)["scalar"] = kScalar;
    (*map)["vector"] = kVector;
    (*map)["matrix"] = kMatrix;
    return map;
  }());
  const auto it = table->find(type);
  if (it == table->end()) return nullptr;
  return new Dimension(it->second);
}

PhysicalQuantity::PhysicalQuantity(Module* module, Type type, int physical_quantity_id)
    : module_(module),
      type_(type),
      physical_quantity_id_(physical_quantity_id),
      dimension_(nullptr),
      initial_value_(nullptr),
      implementation_(nullptr),
      extra_implementation_(nullptr),
      max_delay_(0) {
  TVSIM_ASSERT(module);
  module_->AddPhysicalQuantity(this);
}

PhysicalQuantity::~PhysicalQuantity() {
  delete extra_implementation_;
  delete implementation_;
  delete initial_value_;
  delete dimension_;
}

PhysicalQuantity* PhysicalQuantity::Create(Module* module, const std::string& type,
                                           const std::string& physical_quantity_id) {
  const auto it = TypeByText().find(type);
  if (it == TypeByText().end()) return nullptr;
  int id = 0;
  if (!ReadLeadingInt(physical_quantity_id, &id) || id <= 0) return nullptr;
  return new PhysicalQuantity(module, it->second, id);
}

const std::string& PhysicalQuantity::GetTypeName() const {
  const auto it = TextByType().find(type_);
  TVSIM_ASSERT(it != TextByType().end());
  return it->second;
}

std::string PhysicalQuantity::GetKey(int i, int j) const {
  TVSIM_ASSERT(module_ && dimension_);
  std::ostringstream key;
  key.imbue(std::locale::classic());  // no digit grouping from the host's locale
  key << boost::uuids::to_string(module_->module_id()) << ":" << physical_quantity_id_;
  if (dimension_->type() == Dimension::kVector) {
    key << "[" << i << "]";
  } else if (dimension_->type() == Dimension::kMatrix) {
    key << "[" << i << "][" << j << "]";
  }
  return key.str();
}

bool PhysicalQuantity::ReferPort(int& port_id) const {
  if (implementation_ == nullptr) return false;
  const Definition* definition = implementation_->definition();
  if (definition == nullptr || definition->type() != Definition::kAssign ||
      definition->sub_type() != Definition::kPort) {
    return false;
  }
  const auto* assign = dynamic_cast<const AssignDefinition*>(definition);
  if (assign == nullptr || assign->reference() == nullptr) return false;
  const int referred = assign->reference()->port_id();
  if (referred <= 0) return false;
  port_id = referred;
  return true;
}

void PhysicalQuantity::set_dimension(Dimension* dimension) {
  if (dimension == dimension_) return;
  delete dimension_;
  dimension_ = dimension;
}

void PhysicalQuantity::set_initial_value(InitialValue* initial_value) {
  if (initial_value == initial_value_) return;
  delete initial_value_;
  initial_value_ = initial_value;
}

void PhysicalQuantity::set_implementation(Implementation* implementation) {
  if (implementation == implementation_) return;
  delete implementation_;
  implementation_ = implementation;
}

void PhysicalQuantity::set_extra_implementation(ExtraImplementation* extra_implementation) {
  if (extra_implementation == extra_implementation_) return;
  delete extra_implementation_;
  extra_implementation_ = extra_implementation;
}

std::ostream& operator<<(std::ostream& out, const PhysicalQuantity& physical_quantity) {
  out << boost::uuids::to_string(physical_quantity.module_->module_id()) << ":"
      << physical_quantity.name();
  return out;
}

bool PhysicalQuantity::IsSimulated() const {
  switch (type()) {
    case kState:
    case kVariableParameter:
    case kStaticParameter:
      return true;
    default:
      return false;
  }
}

}  // namespace tvml
