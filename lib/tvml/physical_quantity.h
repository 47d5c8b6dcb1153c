#ifndef TVSIM_TVML_PHYSICAL_QUANTITY_H_
#define TVSIM_TVML_PHYSICAL_QUANTITY_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tvml/implementation.h"

namespace tvml {

class ExtraImplementation;
class InitialValue;
class Module;

// The shape of a physical quantity: a scalar, or a vector or matrix of
// col x row elements.
class Dimension {
 public:
  enum Type : int {
    kScalar = 0,  // "scalar"
    kVector = 1,  // "vector"
    kMatrix = 2,  // "matrix"
  };

  // One column and one row.
  explicit Dimension(Type type) : type_(type), col_(1), row_(1) {}

  // A new dimension for "scalar", "vector" or "matrix"; null for any other
  // text. The caller owns the result.
  static Dimension* Create(const std::string& type);
  // The type of the text "scalar", "vector" or "matrix"; false, *type
  // unchanged, for any other text.
  static bool ReadType(const std::string& text, Type* type);

  Type type() const { return type_; }
  int col() const { return col_; }
  int row() const { return row_; }
  void set_col(int col) { col_ = col; }
  void set_row(int row) { row_ = row; }

 private:
  Type type_;
  int col_;
  int row_;
};

// The precision and unit of a quantity's values. A value class.
class ValueType {
 public:
  enum Precision : int {
    kDouble = 0,
  };

  ValueType(Precision precision, int unit_id) : precision_(precision), unit_id_(unit_id) {}

 private:
  Precision precision_;
  int unit_id_;
};

// One named value of a module: a state, a parameter, or a quantity that
// only documents the model. Owns its initial value, implementation and extra
// implementation; every setter releases the object it replaces. The
// dimension is held by value: set_dimension copies it.
class PhysicalQuantity {
 public:
  // The first three kinds are simulated; the others carry no equations.
  enum Type : int {
    kState = 0,              // "state"
    kVariableParameter = 1,  // "variable-parameter"
    kStaticParameter = 2,    // "static-parameter"
    kFuncExpression = 3,     // "func-expression"
    kNominal = 4,            // "nominal"
    kMorphology = 5,         // "morphology"
  };

  // Requires a module and a positive id; registers the quantity with the
  // module, which owns it from then on, whether it stores or refuses it.
  PhysicalQuantity(Module* module, Type type, int physical_quantity_id);
  ~PhysicalQuantity();
  PhysicalQuantity(const PhysicalQuantity&) = delete;
  PhysicalQuantity& operator=(const PhysicalQuantity&) = delete;

  // A quantity of the module from the model's type and id texts. Null,
  // creating nothing, for a type text outside the table, or for an id text
  // that is not wholly a positive integer.
  static PhysicalQuantity* Create(Module* module, const std::string& type,
                                  const std::string& physical_quantity_id);
  // The type texts, in the order of the types.
  static std::vector<std::string> TypeNames();

  // The type text of the quantity's type.
  const std::string& GetTypeName() const;
  // True for the kinds that become data objects (states and parameters).
  bool IsSimulated() const;

  // The key of element (i, j): module-id ":" id, then "[i]" for a vector or
  // "[i][j]" for a matrix. Requires a dimension.
  std::string GetKey(int i, int j) const;

  // True, with *port_id set, when the quantity takes its value from a port
  // of its module: its implementation's definition is an assignment from a
  // port whose reference names a port-id above 0. Otherwise false and
  // port_id unchanged.
  bool ReferPort(int& port_id) const;

  // Appends a copy.
  void AddValueType(const ValueType& value_type);

  Type type() const { return static_cast<Type>(type_); }
  int physical_quantity_id() const { return physical_quantity_id_; }
  const std::string& name() const { return name_; }
  // Null until a dimension is set.
  Dimension* dimension() const { return has_dimension_ ? &dimension_ : nullptr; }
  InitialValue* initial_value() const { return initial_value_; }
  // Null until an implementation is set.
  Implementation* implementation() const {
    return has_implementation_ ? &implementation_ : nullptr;
  }
  ExtraImplementation* extra_implementation() const;
  double max_delay() const;
  // The line of the model file where the quantity begins; 0 when unknown.
  int line() const { return line_; }

  void set_name(const std::string& name) { name_ = name; }
  void set_line(int line) { line_ = line; }
  // Takes ownership of a dimension made with new: keeps a copy and releases
  // it.
  void set_dimension(Dimension* dimension);
  void set_dimension(const Dimension& dimension);
  void set_initial_value(InitialValue* initial_value);
  // Takes ownership of an implementation made with new: takes over what it
  // holds and releases it, so implementation() does not return the pointer
  // passed in. Null drops the implementation.
  void set_implementation(Implementation* implementation);
  void set_extra_implementation(ExtraImplementation* extra_implementation);
  // The longest delay at which the quantity's past values are read.
  void set_max_delay(double max_delay);

 private:
  friend std::ostream& operator<<(std::ostream& out, const PhysicalQuantity& physical_quantity);

  // What few quantities carry, kept apart so that the others do not pay
  // for it; made on the first setter that needs it.
  struct Rare;
  Rare* rare();

  Module* module_;  // not owned
  int physical_quantity_id_;
  std::uint8_t type_;  // a Type
  bool has_dimension_;
  bool has_implementation_;
  // Handed out through dimension(), whose callers set rows and columns.
  mutable Dimension dimension_;
  // Fills what would be padding after the dimension.
  int line_;
  std::string name_;
  InitialValue* initial_value_;  // owned
  // Held by value: most quantities have one, and a block each costs more.
  mutable Implementation implementation_;
  std::unique_ptr<Rare> rare_;
};

// Writes the module's module-id (36-character form), ":" and the name.
std::ostream& operator<<(std::ostream& out, const PhysicalQuantity& physical_quantity);

}  // namespace tvml

#endif  // TVSIM_TVML_PHYSICAL_QUANTITY_H_
