#ifndef TVSIM_TVML_IMPLEMENTATION_H_
#define TVSIM_TVML_IMPLEMENTATION_H_

#include <memory>
#include <string>
#include <utility>

#include "mathml/statement.h"

namespace tvml {

class Bridge;
class Definition;

// Holds the statement that carries a definition's MathML (or a loop body).
// First base of Implementation, InitialValue, ExtraImplementation, Iteration
// and While.
class StatementHolder {
 public:
  StatementHolder();
  StatementHolder(const StatementHolder&) = delete;
  StatementHolder& operator=(const StatementHolder&) = delete;
  ~StatementHolder();

  // Takes ownership; a statement already held is destroyed.
  void set_statement(mathml::Statement* statement);
  mathml::Statement* statement() const { return statement_.get(); }  // null when none
  // The line of the model file where the holder's element begins; 0 when
  // unknown.
  int line() const { return line_; }
  void set_line(int line) { line_ = line; }

 protected:
  // Takes the other holder's statement and line, destroying the statement
  // held.
  void TakeStatementFrom(StatementHolder* other) {
    statement_ = std::move(other->statement_);
    line_ = other->line_;
  }

 private:
  std::unique_ptr<mathml::Statement> statement_;
  int line_ = 0;
};

// How a physical quantity's value is computed: a definition, the statement of
// its MathML and, when the value comes from or goes to an imported SBML
// model, a bridge.
class Implementation : public StatementHolder {
 public:
  Implementation();
  ~Implementation();

  // Take ownership; what was held before is destroyed.
  void set_definition(Definition* definition);
  void set_bridge(Bridge* bridge);
  Definition* definition() const { return definition_.get(); }  // null when none
  Bridge* bridge() const { return bridge_.get(); }              // null when none

  // Takes everything the other holds, destroying what this one held (the
  // bridge first); the other is left empty.
  void TakeFrom(Implementation* other);

 private:
  // Declared so that the bridge is destroyed before the definition.
  std::unique_ptr<Definition> definition_;
  std::unique_ptr<Bridge> bridge_;
};

// One optional extra computation of a physical quantity, of one of six kinds,
// run after or before the implementation or unordered. What the kinds mean is
// the model translation's business; this class only records them.
class ExtraImplementation : public StatementHolder {
 public:
  enum Type {
    kInstantaneous = 0,
    kRestriction = 1,
    kAdditional = 2,
    kSupplementary = 3,
    kReduction = 4,
    kMultipleInputAssignment = 5,
  };
  enum Order { kNoOrder = 0, kAfter = 1, kBefore = 2 };

  explicit ExtraImplementation(Type type);
  ExtraImplementation(Type type, Order order);
  ~ExtraImplementation();

  // A new extra implementation from the model's type and order texts (exact,
  // case-sensitive; an empty order text means no order), or null when either
  // text is not accepted. Nothing is reported; the caller owns the result.
  static ExtraImplementation* Create(const std::string& type, const std::string& order);

  Type type() const { return type_; }
  Order order() const { return order_; }
  // Takes ownership; a definition already held is destroyed.
  void set_definition(Definition* definition);
  Definition* definition() const { return definition_.get(); }  // null when none

 private:
  const Type type_;
  const Order order_;
  std::unique_ptr<Definition> definition_;
};

}  // namespace tvml

// InitialValue, the third holder, has a header of its own; included here so
// that every holder is reachable from this header.
#include "tvml/initial_value.h"  // IWYU pragma: export

#endif  // TVSIM_TVML_IMPLEMENTATION_H_
