/*
 * Gives the statement holder, implementation and extra implementation their owning setters, and
 * builds extra implementations from a model's type and order texts. Each setter takes ownership of
 * its argument and destroys what it held before. TakeFrom moves all of another implementation's
 * parts into this one.
 */
#include "tvml/implementation.h"

#include <map>

#include "tvml/definition.h"

namespace tvml {

// ---------------------------------------------------------------------------
// StatementHolder

StatementHolder::StatementHolder() {}

StatementHolder::~StatementHolder() {}

void StatementHolder::set_statement(mathml::Statement* statement) { statement_.reset(statement); }

// ---------------------------------------------------------------------------
// Implementation

Implementation::Implementation() {}

Implementation::~Implementation() {}

void Implementation::set_definition(Definition* definition) { definition_.reset(definition); }

void Implementation::set_bridge(Bridge* bridge) { bridge_.reset(bridge); }

// Without this guard, taking from itself would be attempted. Otherwise the other implementation is
// left with no bridge and no definition, and what this one held before is destroyed.
void Implementation::TakeFrom(Implementation* other) {
  if (other == this) return;
  bridge_ = std::move(other->bridge_);
  definition_ = std::move(other->definition_);
  TakeStatementFrom(other);
}

// ---------------------------------------------------------------------------
// ExtraImplementation

ExtraImplementation::ExtraImplementation(Type type) : ExtraImplementation(type, kNoOrder) {}

ExtraImplementation::ExtraImplementation(Type type, Order order) : type_(type), order_(order) {}

ExtraImplementation::~ExtraImplementation() {}

ExtraImplementation* ExtraImplementation::Create(const std::string& type,
                                                 const std::string& order) {
  // Built once, on the first call; the keys are exact, case-sensitive texts.
  static const std::map<std::string, Type> types = {
      {"instantaneous", kInstantaneous}, {"restriction", kRestriction},
      {"additional", kAdditional},       {"supplementary", kSupplementary},
      {"reduction", kReduction},         {"multiple-input-assignment", kMultipleInputAssignment},
  };
  // An empty text is the only way to get kNoOrder. Any other text outside the table fails the
  // whole creation: type "reduction" with order "later" gives null.
  static const std::map<std::string, Order> orders = {
      {"", kNoOrder},
      {"after", kAfter},
      {"before", kBefore},
  };
  auto found_type = types.find(type);
  // Nothing is reported for an unknown text, so the caller must handle the null result.
  if (found_type == types.end()) return nullptr;
  auto found_order = orders.find(order);
  if (found_order == orders.end()) return nullptr;
  return new ExtraImplementation(found_type->second, found_order->second);
}

void ExtraImplementation::set_definition(Definition* definition) { definition_.reset(definition); }

}  // namespace tvml
