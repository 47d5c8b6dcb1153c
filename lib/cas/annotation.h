#ifndef TVSIM_CAS_ANNOTATION_H_
#define TVSIM_CAS_ANNOTATION_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_type.h"

namespace base {
class Message;
}  // namespace base

namespace tvsim {
class DataValSet;
}  // namespace tvsim

namespace cas {

class ScalarAnnotation;

// The typed meaning of one translated MathML element: a set of equations
// (void), a condition (boolean), an integer range, or a scalar, vector or
// matrix of expression trees.
//
// Conventions of every operation: the result is a new annotation owned by
// the caller, or null when the operation is not defined for the kinds
// involved (with an error in the collector only where the operation says
// so). Both operand annotations stay alive and, except for Assign, no tree of
// theirs changes. An annotation never owns the trees it refers to: after a
// successful operation the trees it used belong to the result's nodes, so the
// caller deletes the operand annotations and uses them for nothing else.
// Operations that take a ScalarAnnotation* rely on the caller for its kind.
class Annotation {
 public:
  enum Type : int32_t {
    kVoid = 0,
    kBoolean = 1,
    kRange = 2,
    kScalar = 3,
    kVector = 4,
    kMatrix = 5,
  };

  virtual ~Annotation() {}
  Annotation(const Annotation&) = delete;
  Annotation& operator=(const Annotation&) = delete;

  Type type() const { return type_; }

  // The equations that assign |rhs| to this annotation (a void annotation).
  virtual Annotation* Assign(const Annotation* rhs) const = 0;
  // The same shape with every element wrapped in a one-operand node of |type|.
  virtual Annotation* CreateWithUnaryFunction(tvsim::CalcType type) const = 0;
  // The derivative of every element with respect to |bvar|.
  virtual Annotation* DiffBy(const ScalarAnnotation* bvar) const = 0;
  virtual Annotation* Divide(const ScalarAnnotation* divisor) const = 0;
  // The difference of two annotations of the same shape.
  virtual Annotation* Minus(const Annotation* rhs) const = 0;
  virtual Annotation* Power(const ScalarAnnotation* exponent) const = 0;
  virtual Annotation* Remainder(const ScalarAnnotation* divisor) const = 0;
  virtual Annotation* Times(const Annotation* rhs) const = 0;
  virtual Annotation* Transpose() const = 0;
  // This value delayed by |delay|.
  virtual Annotation* Delay(const Annotation* delay) const = 0;

 protected:
  // Requires a collector; it receives the errors of every operation.
  Annotation(base::Message* message, Type type);

  base::Message* message_;  // not owned

 private:
  const Type type_;
};

// Writes the kind word ("void", "boolean", "range", "scalar", "vector",
// "matrix"); nothing for a value outside the table.
std::ostream& operator<<(std::ostream& out, Annotation::Type type);
// Writes the annotation's kind word.
std::ostream& operator<<(std::ostream& out, const Annotation& annotation);

// Deletes the annotation together with every tree it refers to. For an
// annotation whose trees no node has taken over: an operand that an
// operation refused, or what a failed translation left behind.
void DeleteWithTrees(const Annotation* annotation);

// A set of equations by variable name, in byte-wise name order. An equation
// is a node "=" (assignment) over the variable leaf and the right side.
class VoidAnnotation : public Annotation {
 public:
  typedef std::map<std::string, tvsim::CalcObj*> EquationMap;

  explicit VoidAnnotation(base::Message* message);

  // Stores the equation under the name. When the name is taken the first
  // equation stays and false is returned; the caller keeps the new one.
  bool AddEquation(const std::string& name, tvsim::CalcObj* equation);
  // The equation of the name, or null.
  tvsim::CalcObj* GetCalcObj(const std::string& name) const;
  const EquationMap& equations() const { return equations_; }

  // No operation is defined: all return null.
  Annotation* Assign(const Annotation* rhs) const override;
  Annotation* CreateWithUnaryFunction(tvsim::CalcType type) const override;
  Annotation* DiffBy(const ScalarAnnotation* bvar) const override;
  Annotation* Divide(const ScalarAnnotation* divisor) const override;
  Annotation* Minus(const Annotation* rhs) const override;
  Annotation* Power(const ScalarAnnotation* exponent) const override;
  Annotation* Remainder(const ScalarAnnotation* divisor) const override;
  Annotation* Times(const Annotation* rhs) const override;
  Annotation* Transpose() const override;
  Annotation* Delay(const Annotation* delay) const override;

 private:
  EquationMap equations_;  // trees not owned
};

// A condition.
class BooleanAnnotation : public Annotation {
 public:
  // Requires a tree.
  BooleanAnnotation(base::Message* message, tvsim::CalcObj* calc_obj);

  tvsim::CalcObj* calc_obj() const { return calc_obj_; }

  // A boolean over a one-operand node of |type| over the condition.
  Annotation* CreateWithUnaryFunction(tvsim::CalcType type) const override;
  // Every other operation returns null.
  Annotation* Assign(const Annotation* rhs) const override;
  Annotation* DiffBy(const ScalarAnnotation* bvar) const override;
  Annotation* Divide(const ScalarAnnotation* divisor) const override;
  Annotation* Minus(const Annotation* rhs) const override;
  Annotation* Power(const ScalarAnnotation* exponent) const override;
  Annotation* Remainder(const ScalarAnnotation* divisor) const override;
  Annotation* Times(const Annotation* rhs) const override;
  Annotation* Transpose() const override;
  Annotation* Delay(const Annotation* delay) const override;

 private:
  tvsim::CalcObj* calc_obj_;  // not owned
};

// An integer range min..max, used to select elements, rows or ranges.
class RangeAnnotation : public Annotation {
 public:
  // Requires min < max.
  RangeAnnotation(base::Message* message, int min, int max);

  // Reads "min:max" (also "min-max", blanks around the separator allowed):
  // a positive min, one separator character, then any blanks, tabs, line
  // ends or colons, then max. Null unless 1 <= min < max.
  static RangeAnnotation* Create(base::Message* message, const std::string& text);

  int min() const { return min_; }
  int max() const { return max_; }

  // No operation is defined: all return null.
  Annotation* Assign(const Annotation* rhs) const override;
  Annotation* CreateWithUnaryFunction(tvsim::CalcType type) const override;
  Annotation* DiffBy(const ScalarAnnotation* bvar) const override;
  Annotation* Divide(const ScalarAnnotation* divisor) const override;
  Annotation* Minus(const Annotation* rhs) const override;
  Annotation* Power(const ScalarAnnotation* exponent) const override;
  Annotation* Remainder(const ScalarAnnotation* divisor) const override;
  Annotation* Times(const Annotation* rhs) const override;
  Annotation* Transpose() const override;
  Annotation* Delay(const Annotation* delay) const override;

 private:
  int32_t min_;
  int32_t max_;
};

// One expression. A named scalar stands for the model variable of that name
// (the left side of an equation); results of operations are unnamed.
class ScalarAnnotation : public Annotation {
 public:
  // An unnamed scalar; requires a tree.
  ScalarAnnotation(base::Message* message, tvsim::CalcObj* calc_obj);
  // A named scalar (an empty name is accepted); requires a tree.
  ScalarAnnotation(base::Message* message, tvsim::CalcObj* calc_obj, const std::string& name);

  // A new constant x in |values| and an unnamed scalar over a leaf of it,
  // whose value() is x truncated toward zero (0 when x is no number or out
  // of the int range). Only these scalars serve as selector indices.
  static ScalarAnnotation* Create(base::Message* message, double x, tvsim::DataValSet& values);

  // The n-ary reductions "+", "max", "mean" and "min" of a list of scalars
  // into one node. Each scalar is consumed (deleted and removed from the
  // list) as its tree is appended; at the first entry that is not a scalar,
  // an error is recorded, the node built so far is freed and null returned,
  // and that entry and the ones after it stay in the list.
  static ScalarAnnotation* Plus(base::Message* message, std::vector<const Annotation*>& list);
  static ScalarAnnotation* Max(base::Message* message, std::vector<const Annotation*>& list);
  static ScalarAnnotation* Mean(base::Message* message, std::vector<const Annotation*>& list);
  static ScalarAnnotation* Min(base::Message* message, std::vector<const Annotation*>& list);

  tvsim::CalcObj* calc_obj() const { return calc_obj_; }
  const std::string& name() const { return name_; }
  int value() const { return value_; }
  void set_value(int value) { value_ = value; }

  // The equation "name := rhs". Deletes this scalar's own tree (the left
  // side built for the statement). Refuses a right side that is not a
  // scalar and a left side without a name (no model variable to define).
  Annotation* Assign(const Annotation* rhs) const override;
  Annotation* CreateWithUnaryFunction(tvsim::CalcType type) const override;
  // Keeps the name: d(x)/d(bvar) still defines x.
  Annotation* DiffBy(const ScalarAnnotation* bvar) const override;
  Annotation* Divide(const ScalarAnnotation* divisor) const override;
  // Null unless |rhs| is a scalar.
  Annotation* Minus(const Annotation* rhs) const override;
  Annotation* Power(const ScalarAnnotation* exponent) const override;
  Annotation* Remainder(const ScalarAnnotation* divisor) const override;
  // By a scalar, vector or matrix: every element times this scalar.
  Annotation* Times(const Annotation* rhs) const override;
  // Null.
  Annotation* Transpose() const override;
  // Null unless |delay| is a scalar.
  Annotation* Delay(const Annotation* delay) const override;

  // A boolean "=" (equality test) of the two trees.
  Annotation* Equal(const ScalarAnnotation* other) const;

 private:
  tvsim::CalcObj* calc_obj_;  // not owned
  std::string name_;
  int32_t value_ = 0;
};

// Reduces a list of scalar annotations into one node of |type|; see
// ScalarAnnotation::Plus.
template <tvsim::CalcType type>
ScalarAnnotation* ReduceScalarsToScalar(base::Message* message,
                                        std::vector<const Annotation*>& list);

class MatrixAnnotation;

// A vector of expressions, element i (counted from 1) at position i - 1. A
// named vector stands for a model variable whose elements are the variables
// name[1], name[2], ...
class VectorAnnotation : public Annotation {
 public:
  enum RowOrColumn : int32_t {
    kUnspecified = 0,  // from the MathML vector constructor
    kRow = 1,
    kColumn = 2,
  };

  // Unnamed; requires size > 0.
  VectorAnnotation(base::Message* message, RowOrColumn roc, int size);
  // Named; requires size > 0 and a name.
  VectorAnnotation(base::Message* message, RowOrColumn roc, int size, const std::string& name);

  // Appends the next element; a finished vector holds size() elements.
  void AddCalcObj(tvsim::CalcObj* calc_obj);
  // Element i, 0 < i <= size.
  tvsim::CalcObj* GetCalcObj(int i) const;
  // "name[i]"; requires a name and 0 < i <= size.
  std::string GetName(int i) const;

  RowOrColumn roc() const { return roc_; }
  int size() const { return size_; }
  const std::string& name() const { return name_; }

  // The element-wise sum of a list of vectors of exactly n elements each.
  // Null, without an error and with the list untouched, when one entry is
  // not such a vector; else every entry is consumed.
  static VectorAnnotation* Plus(base::Message* message, RowOrColumn roc, int n,
                                std::vector<const Annotation*>& list);

  // One equation per element, "name[i] := rhs[i]". Refuses a right side that
  // is not a vector of the same size, and a vector without a name.
  Annotation* Assign(const Annotation* rhs) const override;
  Annotation* CreateWithUnaryFunction(tvsim::CalcType type) const override;
  Annotation* DiffBy(const ScalarAnnotation* bvar) const override;
  Annotation* Divide(const ScalarAnnotation* divisor) const override;
  Annotation* Minus(const Annotation* rhs) const override;
  // Null.
  Annotation* Power(const ScalarAnnotation* exponent) const override;
  Annotation* Remainder(const ScalarAnnotation* divisor) const override;
  // By a matrix (this vector as a row), or by a scalar.
  Annotation* Times(const Annotation* rhs) const override;
  // The same elements with row and column swapped.
  Annotation* Transpose() const override;
  // Not implemented for vectors: error and null.
  Annotation* Delay(const Annotation* delay) const override;

  // A boolean "and" of the element-wise equality tests; null unless |w| has
  // this size.
  Annotation* Equal(const VectorAnnotation* w) const;
  // The matrix of w.size() rows and size() columns with (i, j) = v[j] * w[i].
  Annotation* Outerproduct(const VectorAnnotation* w) const;
  // The sum of v[i] * w[i]; null unless the sizes agree.
  Annotation* Scalarproduct(const VectorAnnotation* w) const;
  // The cross product of two vectors of 3 elements, oriented like |w|.
  Annotation* Vectorproduct(const VectorAnnotation* w) const;
  // By a constant scalar i: element i (named name[i] when this vector is
  // named). By a range: the unnamed vector of those elements. Else null.
  // The result holds copies of the selected trees, so the caller deletes this
  // vector together with its trees afterwards.
  Annotation* Selector(const Annotation* index) const;

 private:
  friend void DeleteWithTrees(const Annotation* annotation);

  RowOrColumn roc_;
  int32_t size_;
  std::string name_;
  std::vector<tvsim::CalcObj*> elements_;  // not owned
};

// A matrix of expressions under (row, column), both counted from 1. A named
// matrix stands for a model variable whose elements are name[i][j].
class MatrixAnnotation : public Annotation {
 public:
  typedef std::map<std::pair<int, int>, tvsim::CalcObj*> ElementMap;

  // Require nrows > 0 and ncols > 0; an empty name means unnamed.
  MatrixAnnotation(base::Message* message, int nrows, int ncols);
  MatrixAnnotation(base::Message* message, int nrows, int ncols, const std::string& name);

  // Stores element (i, j) unless it is already set (then false; the caller
  // keeps the tree).
  bool SetCalcObj(int i, int j, tvsim::CalcObj* calc_obj);
  // Element (i, j), or null when it was never set.
  tvsim::CalcObj* GetCalcObj(int i, int j) const;
  // "name[i][j]", or the row's name "name[i]" when j <= 0; requires a name.
  std::string GetName(int i, int j) const;

  int nrows() const { return nrows_; }
  int ncols() const { return ncols_; }
  const std::string& name() const { return name_; }

  // The element-wise sum of a list of matrices of exactly r x c each; see
  // VectorAnnotation::Plus.
  static MatrixAnnotation* Plus(base::Message* message, int r, int c,
                                std::vector<const Annotation*>& list);

  // One equation per element, row by row, "name[i][j] := rhs(i, j)".
  // Refuses a right side that is not a matrix of the same shape, and a
  // matrix without a name.
  Annotation* Assign(const Annotation* rhs) const override;
  // Null when an element is missing.
  Annotation* CreateWithUnaryFunction(tvsim::CalcType type) const override;
  Annotation* DiffBy(const ScalarAnnotation* bvar) const override;
  Annotation* Divide(const ScalarAnnotation* divisor) const override;
  Annotation* Minus(const Annotation* rhs) const override;
  // Null.
  Annotation* Power(const ScalarAnnotation* exponent) const override;
  Annotation* Remainder(const ScalarAnnotation* divisor) const override;
  // By a matrix, a row or column vector, or a scalar.
  Annotation* Times(const Annotation* rhs) const override;
  Annotation* Transpose() const override;
  // Not implemented for matrices: error and null.
  Annotation* Delay(const Annotation* delay) const override;

  // A boolean "and" of the element-wise equality tests; null unless |other|
  // has this shape.
  Annotation* Equal(const MatrixAnnotation* other) const;
  // By a constant scalar i: row i as a row vector (named name[i] when this
  // matrix is named). By a range: the unnamed matrix of those rows. Else
  // null. Holds copies of the selected trees, like VectorAnnotation::Selector.
  Annotation* Selector(const Annotation* index) const;
  // Selector(row), then the column of what that gives: element (i, j) named
  // name[i][j] for two constant indices.
  Annotation* Selector(const Annotation* row, const Annotation* column) const;

 private:
  friend void DeleteWithTrees(const Annotation* annotation);

  int32_t nrows_;
  int32_t ncols_;
  std::string name_;
  ElementMap elements_;  // not owned
};

}  // namespace cas

#endif  // TVSIM_CAS_ANNOTATION_H_
