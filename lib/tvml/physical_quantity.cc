/*
 * Maps the type texts of a model file to physical quantity types and back, and builds quantities
 * and dimensions from those texts. A quantity registers with its module as it is constructed. Its
 * dimension and implementation live inside it by value, with flags saying whether they are set,
 * while the extra implementation, maximum delay and value types sit in a separate block that
 * rare() makes on first need. Setters take ownership of heap objects and release what they
 * replace; keys and stream output join the module's id to the quantity's id or name.
 */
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
#include "tvml/module.h"
#include "xml/attribute.h"

namespace tvml {

namespace {

// Built once, on the first call; the text-to-type table is the single source from which the
// reverse table and TypeNames are derived.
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
    // Inverting the first table keeps both in step, and since each type appears once, no entry
    // overwrites another.
    for (const auto& entry : TypeByText()) (*map)[entry.second] = entry.first;
    return map;
  }());
  return *table;
}

}  // namespace

std::vector<std::string> PhysicalQuantity::TypeNames() {
  std::vector<std::string> names;
  // The map is keyed by Type, so the texts come out in enum order: "state" first, "morphology"
  // last.
  for (const auto& entry : TextByType()) names.push_back(entry.second);
  return names;
}

bool Dimension::ReadType(const std::string& text, Type* type) {
  if (text == "scalar") {
    *type = kScalar;
  } else if (text == "vector") {
    *type = kVector;
  } else if (text == "matrix") {
    *type = kMatrix;
  } else {
    return false;
  }
  return true;
}

Dimension* Dimension::Create(const std::string& type) {
  // The initial kScalar is never used: ReadType leaves it unchanged on failure, and that case
  // returns null.
  Type parsed = kScalar;
  if (!ReadType(type, &parsed)) return nullptr;
  return new Dimension(parsed);
}

struct PhysicalQuantity::Rare {
  std::unique_ptr<ExtraImplementation> extra_implementation;
  double max_delay = 0;
  std::vector<ValueType> value_types;
};

PhysicalQuantity::PhysicalQuantity(Module* module, Type type, int physical_quantity_id)
    : module_(module),
      physical_quantity_id_(physical_quantity_id),
      type_(static_cast<std::uint8_t>(type)),
      has_dimension_(false),
      has_implementation_(false),
      dimension_(Dimension::kScalar),
      line_(0),
      initial_value_(nullptr) {
  TVSIM_ASSERT(module);
  // Registration happens inside the constructor, so the module holds the quantity even when Create
  // is what built it.
  module_->AddPhysicalQuantity(this);
}

PhysicalQuantity::~PhysicalQuantity() {
  // The extra implementation goes first, as it always has.
  rare_.reset();
  // Taking from an empty implementation is the same step set_implementation uses to drop one.
  Implementation none;
  implementation_.TakeFrom(&none);
  delete initial_value_;
}

PhysicalQuantity::Rare* PhysicalQuantity::rare() {
  // Made only on a write; the readers test rare_ themselves, so reading never allocates the block.
  if (!rare_) rare_.reset(new Rare);
  return rare_.get();
}

void PhysicalQuantity::AddValueType(const ValueType& value_type) {
  rare()->value_types.push_back(value_type);
}

ExtraImplementation* PhysicalQuantity::extra_implementation() const {
  return rare_ ? rare_->extra_implementation.get() : nullptr;
}

double PhysicalQuantity::max_delay() const { return rare_ ? rare_->max_delay : 0; }

void PhysicalQuantity::set_max_delay(double max_delay) {
  // Storing the default 0 on a quantity without the block keeps the block absent, since
  // max_delay() already reports 0 in that case.
  if (max_delay == 0 && !rare_) return;
  rare()->max_delay = max_delay;
}

PhysicalQuantity* PhysicalQuantity::Create(Module* module, const std::string& type,
                                           const std::string& physical_quantity_id) {
  const auto it = TypeByText().find(type);
  if (it == TypeByText().end()) return nullptr;
  int id = 0;
  // "12" gives id 12, while "0" or "-4" return null before any quantity is created or registered
  // with the module.
  if (!xml::ReadInteger(physical_quantity_id, &id) || id <= 0) return nullptr;
  return new PhysicalQuantity(module, it->second, id);
}

const std::string& PhysicalQuantity::GetTypeName() const {
  const auto it = TextByType().find(type());
  // Each type in the text table has an inverse entry, so the lookup finds one whenever type_ holds
  // an enum value.
  TVSIM_ASSERT(it != TextByType().end());
  return it->second;
}

std::string PhysicalQuantity::GetKey(int i, int j) const {
  TVSIM_ASSERT(module_ && has_dimension_);
  std::ostringstream key;
  key.imbue(std::locale::classic());  // no digit grouping from the host's locale
  // Example: a vector quantity with id 7 and i = 2 gives "<module uuid>:7[2]"; a scalar ignores
  // both i and j.
  key << boost::uuids::to_string(module_->module_id()) << ":" << physical_quantity_id_;
  if (dimension_.type() == Dimension::kVector) {
    key << "[" << i << "]";
  } else if (dimension_.type() == Dimension::kMatrix) {
    key << "[" << i << "][" << j << "]";
  }
  return key.str();
}

bool PhysicalQuantity::ReferPort(int& port_id) const {
  if (!has_implementation_) return false;
  const Definition* definition = implementation_.definition();
  // Only an assignment definition of the port sub-type can refer to a port; the dynamic_cast then
  // checks the class before its reference is read.
  if (definition == nullptr || definition->type() != Definition::kAssign ||
      definition->sub_type() != Definition::kPort) {
    return false;
  }
  const auto* assign = dynamic_cast<const AssignDefinition*>(definition);
  if (assign == nullptr || assign->reference() == nullptr) return false;
  const int referred = assign->reference()->port_id();
  // A reference with port-id 0 or below counts as none and leaves port_id untouched.
  if (referred <= 0) return false;
  port_id = referred;
  return true;
}

void PhysicalQuantity::set_dimension(Dimension* dimension) {
  // Without this guard, passing the member's own address would copy it onto itself and then delete
  // memory the object does not own.
  if (dimension == &dimension_) return;
  if (dimension == nullptr) {
    has_dimension_ = false;
    return;
  }
  set_dimension(*dimension);
  // The copy is already kept, so the argument must have come from new for this delete.
  delete dimension;
}

void PhysicalQuantity::set_dimension(const Dimension& dimension) {
  dimension_ = dimension;
  has_dimension_ = true;
}

void PhysicalQuantity::set_initial_value(InitialValue* initial_value) {
  if (initial_value == initial_value_) return;
  delete initial_value_;
  initial_value_ = initial_value;
}

void PhysicalQuantity::set_implementation(Implementation* implementation) {
  // The same guard as set_dimension: deleting the member's own address would be invalid.
  if (implementation == &implementation_) return;
  if (implementation == nullptr) {
    Implementation none;
    implementation_.TakeFrom(&none);
    has_implementation_ = false;
    return;
  }
  implementation_.TakeFrom(implementation);
  has_implementation_ = true;
  // What the object held now lives in implementation_, so only the emptied object is deleted.
  delete implementation;
}

void PhysicalQuantity::set_extra_implementation(ExtraImplementation* extra_implementation) {
  // Passing the pointer already held returns early; otherwise reset would delete the very object
  // it was about to store.
  if (extra_implementation == this->extra_implementation()) return;
  // Clearing on a quantity that has no block has nothing to clear, so no block is made for it.
  if (extra_implementation == nullptr && !rare_) return;
  rare()->extra_implementation.reset(extra_implementation);
}

std::ostream& operator<<(std::ostream& out, const PhysicalQuantity& physical_quantity) {
  out << boost::uuids::to_string(physical_quantity.module_->module_id()) << ":"
      << physical_quantity.name();
  return out;
}

bool PhysicalQuantity::IsSimulated() const {
  // States and both kinds of parameter are simulated; func-expression, nominal and morphology fall
  // through to false.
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
