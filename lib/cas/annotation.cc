/*
 * Builds calculation trees for equations from annotated math content. Each Annotation holds the
 * tree of one subexpression (for vectors and matrices, one tree per element) and is tagged void,
 * boolean, range, scalar, vector or matrix. Operations take the operands' trees into new operator
 * nodes without copying them, so after a successful call the result holds those trees. A tree
 * needed in several places is handed out once by SharedTree or SharedElements and copied for each
 * further use, and Selector clones what it selects. Assign turns a named left side into a
 * VoidAnnotation of equations keyed by variable name. Operations a kind cannot do return null,
 * some after reporting an error through the shared message sink.
 */
#include "cas/annotation.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "base/assert.h"
#include "base/message.h"
#include "cas/calc_obj_clone.h"
#include "core/gsim_id.h"
#include "data_vals/data_val_set.h"

namespace cas {

namespace {

// File name passed with every error this file reports, next to the line given as __LINE__.
const char kFile[] = "../../../lib/cas/annotation";

// The kind of the annotation as the word the stream operator prints (for example "vector"), used
// in error texts.
std::string KindWord(const Annotation& annotation) {
  std::ostringstream out;
  out << annotation;
  return out.str();
}

// A binary operator node over the two trees, which it takes as its operands in the given order.
tvsim::CalcOperObj* Node(tvsim::CalcType type, tvsim::CalcObj* first, tvsim::CalcObj* second) {
  return tvsim::CalcOperObj::Create2(type, first, second);
}

// The equation form: an assignment node over the unbound variable leaf of
// |name| and the right side.
tvsim::CalcObj* Equation(const std::string& name, tvsim::CalcObj* rhs) {
  // The left leaf carries only the name, with no variable id bound yet; the right side's tree is
  // taken into the node as it is.
  return Node(tvsim::ASSIGN_BINARY, new tvsim::CalcVarObj(tvsim::UNDEFINED_VAR_ID, name), rhs);
}

// The error for an assignment whose left side names no model variable (an
// expression, the time, an SBML variable, a vector or matrix literal): the
// equation would define nothing.
void ReportUnnamedLeftSide(base::Message* message, int line, const Annotation& lhs) {
  // Reported by the Assign of scalars, vectors and matrices whenever their name is empty.
  message->Error(
      line, kFile,
      "assignment needs a variable on its left side, but got an unnamed " + KindWord(lhs));
}

// Every tree of a vector or matrix, handed out once each and copied for
// every further use.
class SharedElements {
 public:
  // Only the first call for a key wraps |tree|; later calls with the same key ignore their |tree|
  // argument and get a copy of the first one. Example: Take(2, 0, t) twice gives t itself, then a
  // copy of t.
  tvsim::CalcObj* Take(int i, int j, tvsim::CalcObj* tree) {
    auto it = trees_.find(std::make_pair(i, j));
    if (it == trees_.end()) it = trees_.emplace(std::make_pair(i, j), SharedTree(tree)).first;
    return it->second.Take();
  }

 private:
  // Vectors use column 0 in the key; matrices use (row, column), both counted from 1.
  std::map<std::pair<int, int>, SharedTree> trees_;
};

}  // namespace

// ------------------------------------------------------------ Annotation

Annotation::Annotation(base::Message* message, Type type) : message_(message), type_(type) {
  // Every annotation reports through this sink, so it must not be null.
  TVSIM_ASSERT(message);
}

// A value outside the six kinds prints nothing.
std::ostream& operator<<(std::ostream& out, Annotation::Type type) {
  switch (type) {
    case Annotation::kVoid:
      return out << "void";
    case Annotation::kBoolean:
      return out << "boolean";
    case Annotation::kRange:
      return out << "range";
    case Annotation::kScalar:
      return out << "scalar";
    case Annotation::kVector:
      return out << "vector";
    case Annotation::kMatrix:
      return out << "matrix";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Annotation& annotation) {
  return out << annotation.type();
}

// Null does nothing. Otherwise each tree the annotation holds is deleted by kind, then the
// annotation itself: every equation of a void, the one tree of a boolean or scalar, every element
// of a vector or matrix (only the cells that were set), and nothing for a range.
void DeleteWithTrees(const Annotation* annotation) {
  if (!annotation) return;
  switch (annotation->type()) {
    case Annotation::kVoid:
      for (const auto& equation : static_cast<const VoidAnnotation*>(annotation)->equations()) {
        delete equation.second;
      }
      break;
    case Annotation::kBoolean:
      delete static_cast<const BooleanAnnotation*>(annotation)->calc_obj();
      break;
    case Annotation::kRange:
      break;
    case Annotation::kScalar:
      delete static_cast<const ScalarAnnotation*>(annotation)->calc_obj();
      break;
    case Annotation::kVector:
      for (tvsim::CalcObj* element : static_cast<const VectorAnnotation*>(annotation)->elements_) {
        delete element;
      }
      break;
    case Annotation::kMatrix:
      for (const auto& element : static_cast<const MatrixAnnotation*>(annotation)->elements_) {
        delete element.second;
      }
      break;
  }
  delete annotation;
}

// -------------------------------------------------------- VoidAnnotation

VoidAnnotation::VoidAnnotation(base::Message* message) : Annotation(message, kVoid) {}

// A name already present is not entered: the result is false and the equation is not stored, so
// the caller still owns it.
bool VoidAnnotation::AddEquation(const std::string& name, tvsim::CalcObj* equation) {
  return equations_.emplace(name, equation).second;
}

// Null when no equation has that name.
tvsim::CalcObj* VoidAnnotation::GetCalcObj(const std::string& name) const {
  auto it = equations_.find(name);
  return it == equations_.end() ? nullptr : it->second;
}

// A void annotation supports no operation: each of these returns null and reports nothing.
Annotation* VoidAnnotation::Assign(const Annotation*) const { return nullptr; }
Annotation* VoidAnnotation::CreateWithUnaryFunction(tvsim::CalcType) const { return nullptr; }
Annotation* VoidAnnotation::DiffBy(const ScalarAnnotation*) const { return nullptr; }
Annotation* VoidAnnotation::Divide(const ScalarAnnotation*) const { return nullptr; }
Annotation* VoidAnnotation::Minus(const Annotation*) const { return nullptr; }
Annotation* VoidAnnotation::Power(const ScalarAnnotation*) const { return nullptr; }
Annotation* VoidAnnotation::Remainder(const ScalarAnnotation*) const { return nullptr; }
Annotation* VoidAnnotation::Times(const Annotation*) const { return nullptr; }
Annotation* VoidAnnotation::Transpose() const { return nullptr; }
Annotation* VoidAnnotation::Delay(const Annotation*) const { return nullptr; }

// ----------------------------------------------------- BooleanAnnotation

BooleanAnnotation::BooleanAnnotation(base::Message* message, tvsim::CalcObj* calc_obj)
    : Annotation(message, kBoolean), calc_obj_(calc_obj) {
  TVSIM_ASSERT(calc_obj);
}

// The new node takes this annotation's tree as its single operand.
Annotation* BooleanAnnotation::CreateWithUnaryFunction(tvsim::CalcType type) const {
  return new BooleanAnnotation(message_, tvsim::CalcOperObj::Create1(type, calc_obj_));
}

// Booleans only feed conditions and equality results; every other operation returns null and
// reports nothing.
Annotation* BooleanAnnotation::Assign(const Annotation*) const { return nullptr; }
Annotation* BooleanAnnotation::DiffBy(const ScalarAnnotation*) const { return nullptr; }
Annotation* BooleanAnnotation::Divide(const ScalarAnnotation*) const { return nullptr; }
Annotation* BooleanAnnotation::Minus(const Annotation*) const { return nullptr; }
Annotation* BooleanAnnotation::Power(const ScalarAnnotation*) const { return nullptr; }
Annotation* BooleanAnnotation::Remainder(const ScalarAnnotation*) const { return nullptr; }
Annotation* BooleanAnnotation::Times(const Annotation*) const { return nullptr; }
Annotation* BooleanAnnotation::Transpose() const { return nullptr; }
Annotation* BooleanAnnotation::Delay(const Annotation*) const { return nullptr; }

// ------------------------------------------------------- RangeAnnotation

RangeAnnotation::RangeAnnotation(base::Message* message, int min, int max)
    : Annotation(message, kRange), min_(min), max_(max) {
  // A range always holds at least two indices.
  TVSIM_ASSERT(min < max);
}

// Parses "min<sep>max" with decimal numbers, a positive min and min < max; null otherwise. Example
// "2:5": min 2 ends at ':', that one character is skipped, then "5" gives max 5. "3" has no
// separator and gives null, and "5:2" fails min < max. Anything after max is left unread.
RangeAnnotation* RangeAnnotation::Create(base::Message* message, const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long min = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || min <= 0 || min > INT_MAX) return nullptr;
  // Exactly one separator character, which must be there.
  if (*end == '\0') return nullptr;
  const char* p = end + 1;
  while (*p != '\0' && std::strchr(" \t\r\n:", *p)) ++p;
  errno = 0;
  const long max = std::strtol(p, &end, 10);
  if (end == p || errno == ERANGE || max > INT_MAX || !(min < max)) return nullptr;
  return new RangeAnnotation(message, static_cast<int>(min), static_cast<int>(max));
}

// A range is only an index for Selector; every operation returns null.
Annotation* RangeAnnotation::Assign(const Annotation*) const { return nullptr; }
Annotation* RangeAnnotation::CreateWithUnaryFunction(tvsim::CalcType) const { return nullptr; }
Annotation* RangeAnnotation::DiffBy(const ScalarAnnotation*) const { return nullptr; }
Annotation* RangeAnnotation::Divide(const ScalarAnnotation*) const { return nullptr; }
Annotation* RangeAnnotation::Minus(const Annotation*) const { return nullptr; }
Annotation* RangeAnnotation::Power(const ScalarAnnotation*) const { return nullptr; }
Annotation* RangeAnnotation::Remainder(const ScalarAnnotation*) const { return nullptr; }
Annotation* RangeAnnotation::Times(const Annotation*) const { return nullptr; }
Annotation* RangeAnnotation::Transpose() const { return nullptr; }
Annotation* RangeAnnotation::Delay(const Annotation*) const { return nullptr; }

// ------------------------------------------------------ ScalarAnnotation

ScalarAnnotation::ScalarAnnotation(base::Message* message, tvsim::CalcObj* calc_obj)
    : Annotation(message, kScalar), calc_obj_(calc_obj) {
  TVSIM_ASSERT(calc_obj);
}

// The named form marks a variable (or a derivative of one) that may stand on the left side of
// Assign.
ScalarAnnotation::ScalarAnnotation(base::Message* message, tvsim::CalcObj* calc_obj,
                                   const std::string& name)
    : Annotation(message, kScalar), calc_obj_(calc_obj), name_(name) {
  TVSIM_ASSERT(calc_obj);
}

// A scalar over a constant leaf made from |values|. When x lies in the int range it also records
// the truncated int that Selector uses as an index: 2.9 records 2. Not-a-number fails both
// comparisons and records nothing.
ScalarAnnotation* ScalarAnnotation::Create(base::Message* message, double x,
                                           tvsim::DataValSet& values) {
  auto* leaf = new tvsim::CalcConstObj(values.CreateDataValDouble(x));
  auto* scalar = new ScalarAnnotation(message, leaf);
  // Truncation is defined only for numbers inside the int range; anything
  // else selects nothing.
  if (x > static_cast<double>(INT_MIN) - 1.0 && x < static_cast<double>(INT_MAX) + 1.0) {
    scalar->set_value(static_cast<int>(x));
  }
  return scalar;
}

// Consumes |list| front to back: each scalar's tree becomes the next operand of one n-ary node,
// and the entry itself is deleted and erased. At the first non-scalar it reports an error and
// returns null, leaving that entry and the ones after it in |list|. An empty list gives a node
// with no operands.
template <tvsim::CalcType type>
ScalarAnnotation* ReduceScalarsToScalar(base::Message* message,
                                        std::vector<const Annotation*>& list) {
  std::unique_ptr<tvsim::CalcOperObj> node(new tvsim::CalcOperObj(type));
  while (!list.empty()) {
    const Annotation* entry = list.front();
    if (entry->type() != Annotation::kScalar) {
      message->Error(__LINE__, kFile, "scalar parameter expected, but got " + KindWord(*entry));
      return nullptr;
    }
    node->AddOperand(static_cast<const ScalarAnnotation*>(entry)->calc_obj());
    delete entry;
    list.erase(list.begin());
  }
  return new ScalarAnnotation(message, node.release());
}

// The four n-ary kinds used by Plus, Max, Mean and Min below.
template ScalarAnnotation* ReduceScalarsToScalar<tvsim::PLUS_NARY>(base::Message*,
                                                                   std::vector<const Annotation*>&);
template ScalarAnnotation* ReduceScalarsToScalar<tvsim::MAX_NARY>(base::Message*,
                                                                  std::vector<const Annotation*>&);
template ScalarAnnotation* ReduceScalarsToScalar<tvsim::MEAN_NARY>(base::Message*,
                                                                   std::vector<const Annotation*>&);
template ScalarAnnotation* ReduceScalarsToScalar<tvsim::MIN_NARY>(base::Message*,
                                                                  std::vector<const Annotation*>&);

ScalarAnnotation* ScalarAnnotation::Plus(base::Message* message,
                                         std::vector<const Annotation*>& list) {
  return ReduceScalarsToScalar<tvsim::PLUS_NARY>(message, list);
}

ScalarAnnotation* ScalarAnnotation::Max(base::Message* message,
                                        std::vector<const Annotation*>& list) {
  return ReduceScalarsToScalar<tvsim::MAX_NARY>(message, list);
}

ScalarAnnotation* ScalarAnnotation::Mean(base::Message* message,
                                         std::vector<const Annotation*>& list) {
  return ReduceScalarsToScalar<tvsim::MEAN_NARY>(message, list);
}

ScalarAnnotation* ScalarAnnotation::Min(base::Message* message,
                                        std::vector<const Annotation*>& list) {
  return ReduceScalarsToScalar<tvsim::MIN_NARY>(message, list);
}

// The checks run in order (boolean, any other non-scalar, unnamed left side), and a failure
// changes nothing. On success this annotation's tree is deleted, so it must afterwards be freed
// with plain delete, not DeleteWithTrees. The right side's tree moves into the single equation,
// keyed by name_.
Annotation* ScalarAnnotation::Assign(const Annotation* rhs) const {
  TVSIM_ASSERT(rhs);
  if (rhs->type() == kBoolean) {
    // A relation gives true or false, which only a condition reads.
    message_->Error(__LINE__, kFile,
                    "assignment for scalar, but got boolean: a relation (<lt>, <eq>, <and>, ...) "
                    "may stand only in the condition of a <piece> or of a <case>");
    return nullptr;
  }
  if (rhs->type() != kScalar) {
    message_->Error(__LINE__, kFile, "assignment for scalar, but got " + KindWord(*rhs));
    return nullptr;
  }
  if (name_.empty()) {
    ReportUnnamedLeftSide(message_, __LINE__, *this);
    return nullptr;
  }
  // The left side's tree (the variable leaf, or the derivative of it) has
  // served to name the variable; the equation gets a leaf of its own.
  delete calc_obj_;
  auto* result = new VoidAnnotation(message_);
  result->AddEquation(name_,
                      Equation(name_, static_cast<const ScalarAnnotation*>(rhs)->calc_obj()));
  return result;
}

// The new node takes this tree as its single operand. The result has no name, so it cannot be
// assigned to.
Annotation* ScalarAnnotation::CreateWithUnaryFunction(tvsim::CalcType type) const {
  return new ScalarAnnotation(message_, tvsim::CalcOperObj::Create1(type, calc_obj_));
}

// The node holds the variable first, then the differentiated tree. The name is kept so that a
// derivative of a named variable can be the left side of Assign.
Annotation* ScalarAnnotation::DiffBy(const ScalarAnnotation* bvar) const {
  return new ScalarAnnotation(message_, Node(tvsim::DIFF_NARY, bvar->calc_obj(), calc_obj_), name_);
}

// Like the operations below, this takes both trees into the new node, so neither operand may be
// freed with its tree afterwards.
Annotation* ScalarAnnotation::Divide(const ScalarAnnotation* divisor) const {
  return new ScalarAnnotation(message_, Node(tvsim::DIVIDE_BINARY, calc_obj_, divisor->calc_obj()));
}

// A non-scalar right side gives null without an error.
Annotation* ScalarAnnotation::Minus(const Annotation* rhs) const {
  if (rhs->type() != kScalar) return nullptr;
  return new ScalarAnnotation(
      message_,
      Node(tvsim::MINUS_BINARY, calc_obj_, static_cast<const ScalarAnnotation*>(rhs)->calc_obj()));
}

Annotation* ScalarAnnotation::Power(const ScalarAnnotation* exponent) const {
  return new ScalarAnnotation(message_, Node(tvsim::POWER_BINARY, calc_obj_, exponent->calc_obj()));
}

Annotation* ScalarAnnotation::Remainder(const ScalarAnnotation* divisor) const {
  return new ScalarAnnotation(message_,
                              Node(tvsim::REMAINDER_BINARY, calc_obj_, divisor->calc_obj()));
}

// Scalar times scalar gives one product. Scalar times vector or matrix multiplies each element,
// with this tree shared: for 2 * (a, b, c), the first product gets the original 2 and the next two
// get copies. Matrix cells are visited row by row, so cell (1, 1) gets the original. Other kinds
// give null.
Annotation* ScalarAnnotation::Times(const Annotation* rhs) const {
  TVSIM_ASSERT(rhs);
  switch (rhs->type()) {
    case kScalar:
      return new ScalarAnnotation(message_,
                                  Node(tvsim::TIMES_NARY, calc_obj_,
                                       static_cast<const ScalarAnnotation*>(rhs)->calc_obj()));
    case kVector: {
      const auto* v = static_cast<const VectorAnnotation*>(rhs);
      SharedTree factor(calc_obj_);
      auto* result = new VectorAnnotation(message_, v->roc(), v->size());
      for (int i = 1; i <= v->size(); ++i) {
        result->AddCalcObj(Node(tvsim::TIMES_NARY, factor.Take(), v->GetCalcObj(i)));
      }
      return result;
    }
    case kMatrix: {
      const auto* m = static_cast<const MatrixAnnotation*>(rhs);
      SharedTree factor(calc_obj_);
      auto* result = new MatrixAnnotation(message_, m->nrows(), m->ncols());
      for (int i = 1; i <= m->nrows(); ++i) {
        for (int j = 1; j <= m->ncols(); ++j) {
          result->SetCalcObj(i, j, Node(tvsim::TIMES_NARY, factor.Take(), m->GetCalcObj(i, j)));
        }
      }
      return result;
    }
    default:
      return nullptr;
  }
}

Annotation* ScalarAnnotation::Transpose() const { return nullptr; }

// The node holds the delayed value first, then the delay. A non-scalar delay gives null without an
// error.
Annotation* ScalarAnnotation::Delay(const Annotation* delay) const {
  if (delay->type() != kScalar) return nullptr;
  return new ScalarAnnotation(message_,
                              Node(tvsim::DELAY_BINARY, calc_obj_,
                                   static_cast<const ScalarAnnotation*>(delay)->calc_obj()));
}

// Both trees become operands of one equality node. The result is boolean, so it can only serve as
// a condition.
Annotation* ScalarAnnotation::Equal(const ScalarAnnotation* other) const {
  auto* node = new tvsim::CalcOperObj(tvsim::EQ_NARY);
  node->AddOperand(calc_obj_);
  node->AddOperand(other->calc_obj());
  return new BooleanAnnotation(message_, node);
}

// ------------------------------------------------------ VectorAnnotation

VectorAnnotation::VectorAnnotation(base::Message* message, RowOrColumn roc, int size)
    : Annotation(message, kVector), roc_(roc), size_(size) {
  // Elements are added later by AddCalcObj, and the count may not exceed size_.
  TVSIM_ASSERT(size > 0);
  elements_.reserve(size);
}

VectorAnnotation::VectorAnnotation(base::Message* message, RowOrColumn roc, int size,
                                   const std::string& name)
    : Annotation(message, kVector), roc_(roc), size_(size), name_(name) {
  TVSIM_ASSERT(size > 0);
  TVSIM_ASSERT(!name.empty());
  elements_.reserve(size);
}

// Element indices follow call order: the first call fills element 1.
void VectorAnnotation::AddCalcObj(tvsim::CalcObj* calc_obj) {
  TVSIM_ASSERT(static_cast<int>(elements_.size()) < size_);
  elements_.push_back(calc_obj);
}

tvsim::CalcObj* VectorAnnotation::GetCalcObj(int i) const {
  // The index is checked against the elements added so far, not against size_.
  TVSIM_ASSERT(0 < i && i <= static_cast<int>(elements_.size()));
  return elements_[i - 1];
}

// Example: name "x" and i 2 give "x[2]", the name each element's equation gets in Assign.
std::string VectorAnnotation::GetName(int i) const {
  TVSIM_ASSERT(!name_.empty());
  TVSIM_ASSERT(0 < i && i <= size_);
  return name_ + "[" + std::to_string(i) + "]";
}

// Every entry must be a vector of size n, or the result is null with no error and |list|
// untouched. Element i of the result sums element i of each entry, in list order. The entries are
// then deleted, their trees now living in the sums, and |list| is emptied. The row or column kind
// comes from |roc|, not from the entries.
VectorAnnotation* VectorAnnotation::Plus(base::Message* message, RowOrColumn roc, int n,
                                         std::vector<const Annotation*>& list) {
  for (const Annotation* entry : list) {
    if (entry->type() != kVector || static_cast<const VectorAnnotation*>(entry)->size() != n) {
      return nullptr;
    }
  }
  auto* result = new VectorAnnotation(message, roc, n);
  for (int i = 1; i <= n; ++i) {
    auto* sum = new tvsim::CalcOperObj(tvsim::PLUS_NARY);
    for (const Annotation* entry : list) {
      sum->AddOperand(static_cast<const VectorAnnotation*>(entry)->GetCalcObj(i));
    }
    result->AddCalcObj(sum);
  }
  for (const Annotation* entry : list) delete entry;
  list.clear();
  return result;
}

// Checks the kind, then the size, then the name, and changes nothing on failure. On success this
// vector's element trees are deleted, and each right-side element moves into its own equation.
// Example: "x" of size 2 gives equations "x[1]" and "x[2]".
Annotation* VectorAnnotation::Assign(const Annotation* rhs) const {
  TVSIM_ASSERT(rhs);
  if (rhs->type() != kVector) {
    message_->Error(__LINE__, kFile, "assignment for vector, but got " + KindWord(*rhs));
    return nullptr;
  }
  const auto* w = static_cast<const VectorAnnotation*>(rhs);
  if (w->size() != size_) {
    message_->Error(
        __LINE__, kFile,
        "vector size mismatch: " + std::to_string(size_) + " vs. " + std::to_string(w->size()));
    return nullptr;
  }
  if (name_.empty()) {
    ReportUnnamedLeftSide(message_, __LINE__, *this);
    return nullptr;
  }
  for (tvsim::CalcObj* element : elements_) delete element;
  auto* result = new VoidAnnotation(message_);
  for (int i = 1; i <= size_; ++i) {
    result->AddEquation(GetName(i), Equation(GetName(i), w->GetCalcObj(i)));
  }
  return result;
}

// The result keeps the row or column kind and the size but has no name.
Annotation* VectorAnnotation::CreateWithUnaryFunction(tvsim::CalcType type) const {
  auto* result = new VectorAnnotation(message_, roc_, size_);
  for (tvsim::CalcObj* element : elements_) {
    result->AddCalcObj(tvsim::CalcOperObj::Create1(type, element));
  }
  return result;
}

// The name is kept when there is one, so a named vector's derivative can be assigned. The
// variable's tree goes unchanged to the first element and as copies to the rest.
Annotation* VectorAnnotation::DiffBy(const ScalarAnnotation* bvar) const {
  auto* result = name_.empty() ? new VectorAnnotation(message_, roc_, size_)
                               : new VectorAnnotation(message_, roc_, size_, name_);
  SharedTree variable(bvar->calc_obj());
  for (tvsim::CalcObj* element : elements_) {
    result->AddCalcObj(Node(tvsim::DIFF_NARY, variable.Take(), element));
  }
  return result;
}

Annotation* VectorAnnotation::Divide(const ScalarAnnotation* divisor) const {
  auto* result = new VectorAnnotation(message_, roc_, size_);
  SharedTree d(divisor->calc_obj());
  for (tvsim::CalcObj* element : elements_) {
    result->AddCalcObj(Node(tvsim::DIVIDE_BINARY, element, d.Take()));
  }
  return result;
}

// A non-vector or a size mismatch gives null without an error. Only the sizes are compared, and
// the result takes this vector's row or column kind.
Annotation* VectorAnnotation::Minus(const Annotation* rhs) const {
  if (rhs->type() != kVector) return nullptr;
  const auto* w = static_cast<const VectorAnnotation*>(rhs);
  if (w->size() != size_) return nullptr;
  auto* result = new VectorAnnotation(message_, roc_, size_);
  for (int i = 1; i <= size_; ++i) {
    result->AddCalcObj(Node(tvsim::MINUS_BINARY, GetCalcObj(i), w->GetCalcObj(i)));
  }
  return result;
}

Annotation* VectorAnnotation::Power(const ScalarAnnotation*) const { return nullptr; }

Annotation* VectorAnnotation::Remainder(const ScalarAnnotation* divisor) const {
  auto* result = new VectorAnnotation(message_, roc_, size_);
  SharedTree d(divisor->calc_obj());
  for (tvsim::CalcObj* element : elements_) {
    result->AddCalcObj(Node(tvsim::REMAINDER_BINARY, element, d.Take()));
  }
  return result;
}

// A row (or unspecified) vector times a matrix whose row count equals the vector's size. Example:
// size 2 times 2x3 gives a row of 3, with entry j = v1*N1j + v2*N2j. Each v_k is used once per
// column, so it is shared; each matrix cell is used once and taken directly.
Annotation* VectorAnnotation::Times(const Annotation* rhs) const {
  TVSIM_ASSERT(rhs);
  switch (rhs->type()) {
    case kMatrix: {
      const auto* m = static_cast<const MatrixAnnotation*>(rhs);
      if (roc_ == kColumn) {
        message_->Error(__LINE__, kFile, "found a column vector <times>-ed by matrix");
        return nullptr;
      }
      if (size_ != m->nrows()) {
        message_->Error(__LINE__, kFile,
                        "vector's size mismatches matrix's nrows: " + std::to_string(size_) +
                            " vs. " + std::to_string(m->nrows()));
        return nullptr;
      }
      // (v N)_j = sum over k of v_k N_kj
      SharedElements v;
      auto* result = new VectorAnnotation(message_, kRow, m->ncols());
      for (int j = 1; j <= m->ncols(); ++j) {
        auto* sum = new tvsim::CalcOperObj(tvsim::PLUS_NARY);
        for (int k = 1; k <= size_; ++k) {
          sum->AddOperand(
              Node(tvsim::TIMES_NARY, v.Take(k, 0, GetCalcObj(k)), m->GetCalcObj(k, j)));
        }
        result->AddCalcObj(sum);
      }
      return result;
    }
    // Vector times vector is refused whatever the sizes.
    case kVector:
      message_->Error(__LINE__, kFile,
                      "to avoid ambiguity, <times> for vectors must be replaced with "
                      "<outerproduct>, <innerproduct> etc.:" +
                          KindWord(*rhs));
      return nullptr;
    // Each element is multiplied by the scalar, whose tree goes to the first product and is copied
    // for the rest.
    case kScalar: {
      SharedTree s(static_cast<const ScalarAnnotation*>(rhs)->calc_obj());
      auto* result = new VectorAnnotation(message_, roc_, size_);
      for (tvsim::CalcObj* element : elements_) {
        result->AddCalcObj(Node(tvsim::TIMES_NARY, element, s.Take()));
      }
      return result;
    }
    default:
      return nullptr;
  }
}

// Swaps row and column, and an unspecified kind stays unspecified. The same element trees move
// into the result, so only one of the two vectors may be freed with DeleteWithTrees.
Annotation* VectorAnnotation::Transpose() const {
  RowOrColumn roc = kUnspecified;
  if (roc_ == kRow) roc = kColumn;
  if (roc_ == kColumn) roc = kRow;
  auto* result = new VectorAnnotation(message_, roc, size_);
  for (tvsim::CalcObj* element : elements_) result->AddCalcObj(element);
  return result;
}

// Reports the error and returns null for any delay.
Annotation* VectorAnnotation::Delay(const Annotation*) const {
  message_->Error(__LINE__, kFile, "Implement me!");
  return nullptr;
}

// Only w shorter than this vector is refused. A longer w is compared on its first size_ elements:
// for sizes 2 and 3 the result is and(eq(v1, w1), eq(v2, w2)).
Annotation* VectorAnnotation::Equal(const VectorAnnotation* w) const {
  if (w->size() < size_) return nullptr;
  auto* all = new tvsim::CalcOperObj(tvsim::AND_NARY);
  for (int i = 1; i <= size_; ++i) {
    auto* equal = new tvsim::CalcOperObj(tvsim::EQ_NARY);
    equal->AddOperand(GetCalcObj(i));
    equal->AddOperand(w->GetCalcObj(i));
    all->AddOperand(equal);
  }
  return new BooleanAnnotation(message_, all);
}

// The result has w->size() rows and size_ columns. With i outer and j inner, each v_j is first
// taken at i = 1 and each w_i at j = 1, and later uses get copies. Example: sizes 2 and 3 give a
// 3x2 matrix.
Annotation* VectorAnnotation::Outerproduct(const VectorAnnotation* w) const {
  // Rows are counted by the second vector: (i, j) = v_j w_i.
  SharedElements v_elements;
  SharedElements w_elements;
  auto* result = new MatrixAnnotation(message_, w->size(), size_);
  for (int i = 1; i <= w->size(); ++i) {
    for (int j = 1; j <= size_; ++j) {
      result->SetCalcObj(i, j,
                         Node(tvsim::TIMES_NARY, v_elements.Take(j, 0, GetCalcObj(j)),
                              w_elements.Take(i, 0, w->GetCalcObj(i))));
    }
  }
  return result;
}

// Sizes must match, or the result is null. The result is one sum of the element products, each
// element taken directly.
Annotation* VectorAnnotation::Scalarproduct(const VectorAnnotation* w) const {
  if (w->size() != size_) return nullptr;
  auto* sum = new tvsim::CalcOperObj(tvsim::PLUS_NARY);
  for (int i = 1; i <= size_; ++i) {
    sum->AddOperand(Node(tvsim::TIMES_NARY, GetCalcObj(i), w->GetCalcObj(i)));
  }
  return new ScalarAnnotation(message_, sum);
}

// Defined only for two vectors of size 3. The result takes w's row or column kind. Each element of
// both vectors is used twice: its first use gets the original tree and the second a copy.
Annotation* VectorAnnotation::Vectorproduct(const VectorAnnotation* w) const {
  if (size_ != 3 || w->size() != 3) return nullptr;
  SharedElements v_elements;
  SharedElements w_elements;
  auto v = [&](int i) { return v_elements.Take(i, 0, GetCalcObj(i)); };
  auto u = [&](int i) { return w_elements.Take(i, 0, w->GetCalcObj(i)); };
  // (v x w)_i = v_j w_k - v_k w_j over the cyclic (i, j, k)
  auto* result = new VectorAnnotation(message_, w->roc(), 3);
  // Row i gives (j, k): element 1 = v2 w3 - v3 w2, element 2 = v3 w1 - v1 w3, element 3 = v1 w2 -
  // v2 w1.
  const int cycle[3][2] = {{2, 3}, {3, 1}, {1, 2}};
  for (const auto& jk : cycle) {
    tvsim::CalcObj* first = Node(tvsim::TIMES_NARY, v(jk[0]), u(jk[1]));
    tvsim::CalcObj* second = Node(tvsim::TIMES_NARY, v(jk[1]), u(jk[0]));
    result->AddCalcObj(Node(tvsim::MINUS_BINARY, first, second));
  }
  return result;
}

// A range picks elements min..max, renumbered from 1: range 2..3 of a size-4 vector gives elements
// 2 and 3. A scalar picks one element, using the int recorded by ScalarAnnotation::Create.
// Selected trees are cloned, so this vector keeps its own. An index out of bounds, or of any other
// kind, gives null without an error.
Annotation* VectorAnnotation::Selector(const Annotation* index) const {
  if (index->type() == kRange) {
    const auto* range = static_cast<const RangeAnnotation*>(index);
    if (range->min() < 1 || range->max() > size_) return nullptr;
    auto* result = new VectorAnnotation(message_, roc_, range->max() - range->min() + 1);
    for (int i = range->min(); i <= range->max(); ++i) {
      result->AddCalcObj(CloneCalcObj(*GetCalcObj(i)));
    }
    return result;
  }
  if (index->type() == kScalar) {
    const int i = static_cast<const ScalarAnnotation*>(index)->value();
    if (i < 1 || i > size_) return nullptr;
    tvsim::CalcObj* element = CloneCalcObj(*GetCalcObj(i));
    // A named vector gives a named scalar ("x[i]") so the element can be the left side of Assign.
    if (name_.empty()) return new ScalarAnnotation(message_, element);
    return new ScalarAnnotation(message_, element, GetName(i));
  }
  return nullptr;
}

// ------------------------------------------------------ MatrixAnnotation

MatrixAnnotation::MatrixAnnotation(base::Message* message, int nrows, int ncols)
    : Annotation(message, kMatrix), nrows_(nrows), ncols_(ncols) {
  // Cells are filled later by SetCalcObj; the map itself checks no bounds.
  TVSIM_ASSERT(nrows > 0 && ncols > 0);
}

MatrixAnnotation::MatrixAnnotation(base::Message* message, int nrows, int ncols,
                                   const std::string& name)
    : Annotation(message, kMatrix), nrows_(nrows), ncols_(ncols), name_(name) {
  TVSIM_ASSERT(nrows > 0 && ncols > 0);
}

// A cell already set is not replaced: the result is false, and the tree is not stored, so the
// caller still owns it.
bool MatrixAnnotation::SetCalcObj(int i, int j, tvsim::CalcObj* calc_obj) {
  return elements_.emplace(std::make_pair(i, j), calc_obj).second;
}

// Null for a cell never set.
tvsim::CalcObj* MatrixAnnotation::GetCalcObj(int i, int j) const {
  auto it = elements_.find(std::make_pair(i, j));
  return it == elements_.end() ? nullptr : it->second;
}

// Example: "m" with (2, 3) gives "m[2][3]". j = 0 leaves out the column and gives "m[2]", the name
// Selector gives to a row.
std::string MatrixAnnotation::GetName(int i, int j) const {
  TVSIM_ASSERT(!name_.empty());
  std::string name = name_ + "[" + std::to_string(i) + "]";
  if (j > 0) name += "[" + std::to_string(j) + "]";
  return name;
}

// Matrix form of VectorAnnotation::Plus: every entry must be r x c, or the result is null with
// |list| untouched. On success the entries are deleted and |list| is emptied.
MatrixAnnotation* MatrixAnnotation::Plus(base::Message* message, int r, int c,
                                         std::vector<const Annotation*>& list) {
  for (const Annotation* entry : list) {
    if (entry->type() != kMatrix) return nullptr;
    const auto* m = static_cast<const MatrixAnnotation*>(entry);
    if (m->nrows() != r || m->ncols() != c) return nullptr;
  }
  auto* result = new MatrixAnnotation(message, r, c);
  for (int i = 1; i <= r; ++i) {
    for (int j = 1; j <= c; ++j) {
      auto* sum = new tvsim::CalcOperObj(tvsim::PLUS_NARY);
      for (const Annotation* entry : list) {
        sum->AddOperand(static_cast<const MatrixAnnotation*>(entry)->GetCalcObj(i, j));
      }
      result->SetCalcObj(i, j, sum);
    }
  }
  for (const Annotation* entry : list) delete entry;
  list.clear();
  return result;
}

// Checks the kind, the row count, the column count, then the name, and changes nothing on failure.
// On success each cell's equation is keyed "m[i][j]", and this matrix's cell trees are deleted.
Annotation* MatrixAnnotation::Assign(const Annotation* rhs) const {
  TVSIM_ASSERT(rhs);
  if (rhs->type() != kMatrix) {
    message_->Error(__LINE__, kFile, "assignment for matrix, but got " + KindWord(*rhs));
    return nullptr;
  }
  const auto* m = static_cast<const MatrixAnnotation*>(rhs);
  if (m->nrows() != nrows_) {
    message_->Error(
        __LINE__, kFile,
        "matrix nrows mismatch: " + std::to_string(nrows_) + " vs. " + std::to_string(m->nrows()));
    return nullptr;
  }
  if (m->ncols() != ncols_) {
    message_->Error(
        __LINE__, kFile,
        "matrix ncols mismatch: " + std::to_string(ncols_) + " vs. " + std::to_string(m->ncols()));
    return nullptr;
  }
  if (name_.empty()) {
    ReportUnnamedLeftSide(message_, __LINE__, *this);
    return nullptr;
  }
  for (const auto& element : elements_) delete element.second;
  auto* result = new VoidAnnotation(message_);
  for (int i = 1; i <= nrows_; ++i) {
    for (int j = 1; j <= ncols_; ++j) {
      result->AddEquation(GetName(i, j), Equation(GetName(i, j), m->GetCalcObj(i, j)));
    }
  }
  return result;
}

// Every cell must be set before anything is built, so a missing cell gives null and no partial
// result.
Annotation* MatrixAnnotation::CreateWithUnaryFunction(tvsim::CalcType type) const {
  for (int i = 1; i <= nrows_; ++i) {
    for (int j = 1; j <= ncols_; ++j) {
      if (!GetCalcObj(i, j)) return nullptr;
    }
  }
  auto* result = new MatrixAnnotation(message_, nrows_, ncols_);
  for (int i = 1; i <= nrows_; ++i) {
    for (int j = 1; j <= ncols_; ++j) {
      result->SetCalcObj(i, j, tvsim::CalcOperObj::Create1(type, GetCalcObj(i, j)));
    }
  }
  return result;
}

// The name is kept (it may be empty) so a named matrix's derivative can be assigned. The
// variable's tree is shared over the cells in row order.
Annotation* MatrixAnnotation::DiffBy(const ScalarAnnotation* bvar) const {
  auto* result = new MatrixAnnotation(message_, nrows_, ncols_, name_);
  SharedTree variable(bvar->calc_obj());
  for (int i = 1; i <= nrows_; ++i) {
    for (int j = 1; j <= ncols_; ++j) {
      result->SetCalcObj(i, j, Node(tvsim::DIFF_NARY, variable.Take(), GetCalcObj(i, j)));
    }
  }
  return result;
}

Annotation* MatrixAnnotation::Divide(const ScalarAnnotation* divisor) const {
  auto* result = new MatrixAnnotation(message_, nrows_, ncols_);
  SharedTree d(divisor->calc_obj());
  for (int i = 1; i <= nrows_; ++i) {
    for (int j = 1; j <= ncols_; ++j) {
      result->SetCalcObj(i, j, Node(tvsim::DIVIDE_BINARY, GetCalcObj(i, j), d.Take()));
    }
  }
  return result;
}

// A non-matrix or a shape mismatch gives null without an error.
Annotation* MatrixAnnotation::Minus(const Annotation* rhs) const {
  if (rhs->type() != kMatrix) return nullptr;
  const auto* m = static_cast<const MatrixAnnotation*>(rhs);
  if (m->nrows() != nrows_ || m->ncols() != ncols_) return nullptr;
  auto* result = new MatrixAnnotation(message_, nrows_, ncols_);
  for (int i = 1; i <= nrows_; ++i) {
    for (int j = 1; j <= ncols_; ++j) {
      result->SetCalcObj(i, j, Node(tvsim::MINUS_BINARY, GetCalcObj(i, j), m->GetCalcObj(i, j)));
    }
  }
  return result;
}

Annotation* MatrixAnnotation::Power(const ScalarAnnotation*) const { return nullptr; }

Annotation* MatrixAnnotation::Remainder(const ScalarAnnotation* divisor) const {
  auto* result = new MatrixAnnotation(message_, nrows_, ncols_);
  SharedTree d(divisor->calc_obj());
  for (int i = 1; i <= nrows_; ++i) {
    for (int j = 1; j <= ncols_; ++j) {
      result->SetCalcObj(i, j, Node(tvsim::REMAINDER_BINARY, GetCalcObj(i, j), d.Take()));
    }
  }
  return result;
}

// Matrix times matrix needs this column count to equal the other's row count. Example: 2x3 times
// 3x4 gives 2x4, each cell a sum of 3 products. M_mk is used once per result column and N_kq once
// per result row, so both are shared.
Annotation* MatrixAnnotation::Times(const Annotation* rhs) const {
  TVSIM_ASSERT(rhs);
  switch (rhs->type()) {
    case kMatrix: {
      const auto* n = static_cast<const MatrixAnnotation*>(rhs);
      if (ncols_ != n->nrows()) {
        message_->Error(__LINE__, kFile,
                        "matrix's ncols mismatches another matrix's nrows_: " +
                            std::to_string(ncols_) + " vs. " + std::to_string(n->nrows()));
        return nullptr;
      }
      // (M N)_mq = sum over k of M_mk N_kq
      SharedElements m_elements;
      SharedElements n_elements;
      auto* result = new MatrixAnnotation(message_, nrows_, n->ncols());
      for (int m = 1; m <= nrows_; ++m) {
        for (int q = 1; q <= n->ncols(); ++q) {
          auto* sum = new tvsim::CalcOperObj(tvsim::PLUS_NARY);
          for (int k = 1; k <= ncols_; ++k) {
            sum->AddOperand(Node(tvsim::TIMES_NARY, m_elements.Take(m, k, GetCalcObj(m, k)),
                                 n_elements.Take(k, q, n->GetCalcObj(k, q))));
          }
          result->SetCalcObj(m, q, sum);
        }
      }
      return result;
    }
    case kVector: {
      const auto* w = static_cast<const VectorAnnotation*>(rhs);
      SharedElements w_elements;
      // For a column vector, each w_k is used once per matrix row and is shared, while each cell
      // is taken once directly. The result is a row of nrows_.
      if (w->roc() == VectorAnnotation::kColumn) {
        if (ncols_ != w->size()) {
          message_->Error(__LINE__, kFile,
                          "matrix's ncols mismatches vector's size: " + std::to_string(ncols_) +
                              " vs. " + std::to_string(w->size()));
          return nullptr;
        }
        // (M w)_l = sum over k of M_lk w_k, written as a row
        auto* result = new VectorAnnotation(message_, VectorAnnotation::kRow, nrows_);
        for (int l = 1; l <= nrows_; ++l) {
          auto* sum = new tvsim::CalcOperObj(tvsim::PLUS_NARY);
          for (int k = 1; k <= w->size(); ++k) {
            sum->AddOperand(
                Node(tvsim::TIMES_NARY, GetCalcObj(l, k), w_elements.Take(k, 0, w->GetCalcObj(k))));
          }
          result->AddCalcObj(sum);
        }
        return result;
      }
      // For a row vector, the result is a column of ncols_, entry k summing M_ik w_i.
      if (w->roc() == VectorAnnotation::kRow) {
        if (nrows_ != w->size()) {
          message_->Error(__LINE__, kFile,
                          "matrix's nrows mismatches vector's size: " + std::to_string(nrows_) +
                              " vs. " + std::to_string(w->size()));
          return nullptr;
        }
        // (w M)_k = sum over i of M_ik w_i, written as a column
        auto* result = new VectorAnnotation(message_, VectorAnnotation::kColumn, ncols_);
        for (int k = 1; k <= ncols_; ++k) {
          auto* sum = new tvsim::CalcOperObj(tvsim::PLUS_NARY);
          for (int i = 1; i <= w->size(); ++i) {
            sum->AddOperand(
                Node(tvsim::TIMES_NARY, GetCalcObj(i, k), w_elements.Take(i, 0, w->GetCalcObj(i))));
          }
          result->AddCalcObj(sum);
        }
        return result;
      }
      // A vector of unspecified kind gives null without an error.
      return nullptr;
    }
    case kScalar: {
      SharedTree s(static_cast<const ScalarAnnotation*>(rhs)->calc_obj());
      auto* result = new MatrixAnnotation(message_, nrows_, ncols_);
      for (int i = 1; i <= nrows_; ++i) {
        for (int j = 1; j <= ncols_; ++j) {
          result->SetCalcObj(i, j, Node(tvsim::TIMES_NARY, GetCalcObj(i, j), s.Take()));
        }
      }
      return result;
    }
    default:
      return nullptr;
  }
}

// Moves the same cell trees to swapped positions, with no name. This matrix and the result share
// trees, so only one of them may be freed with DeleteWithTrees.
Annotation* MatrixAnnotation::Transpose() const {
  auto* result = new MatrixAnnotation(message_, ncols_, nrows_);
  for (const auto& element : elements_) {
    result->SetCalcObj(element.first.second, element.first.first, element.second);
  }
  return result;
}

Annotation* MatrixAnnotation::Delay(const Annotation*) const {
  message_->Error(__LINE__, kFile, "Implement me!");
  return nullptr;
}

// Unlike the vector form, the shapes must match exactly.
Annotation* MatrixAnnotation::Equal(const MatrixAnnotation* other) const {
  if (other->nrows() != nrows_ || other->ncols() != ncols_) return nullptr;
  auto* all = new tvsim::CalcOperObj(tvsim::AND_NARY);
  for (int i = 1; i <= nrows_; ++i) {
    for (int j = 1; j <= ncols_; ++j) {
      auto* equal = new tvsim::CalcOperObj(tvsim::EQ_NARY);
      equal->AddOperand(GetCalcObj(i, j));
      equal->AddOperand(other->GetCalcObj(i, j));
      all->AddOperand(equal);
    }
  }
  return new BooleanAnnotation(message_, all);
}

// A range picks whole rows min..max, renumbered from 1: range 2..3 of a 4x2 matrix gives a 2x2
// matrix whose row 1 is row 2. A scalar gives row i as a row vector, named "m[i]" when the matrix
// has a name. Cells are cloned, and anything out of bounds or of another kind gives null.
Annotation* MatrixAnnotation::Selector(const Annotation* index) const {
  if (index->type() == kRange) {
    const auto* range = static_cast<const RangeAnnotation*>(index);
    if (range->min() < 1 || range->max() > nrows_) return nullptr;
    auto* result = new MatrixAnnotation(message_, range->max() - range->min() + 1, ncols_);
    for (int k = 1; k <= range->max() - range->min() + 1; ++k) {
      for (int j = 1; j <= ncols_; ++j) {
        result->SetCalcObj(k, j, CloneCalcObj(*GetCalcObj(range->min() + k - 1, j)));
      }
    }
    return result;
  }
  if (index->type() == kScalar) {
    const int i = static_cast<const ScalarAnnotation*>(index)->value();
    if (i < 1 || i > nrows_) return nullptr;
    auto* row = name_.empty()
                    ? new VectorAnnotation(message_, VectorAnnotation::kRow, ncols_)
                    : new VectorAnnotation(message_, VectorAnnotation::kRow, ncols_, GetName(i, 0));
    for (int j = 1; j <= ncols_; ++j) row->AddCalcObj(CloneCalcObj(*GetCalcObj(i, j)));
    return row;
  }
  return nullptr;
}

// Selects by |row| first, then applies |column| to that intermediate, which is freed with its
// cloned trees. Example: scalars 2 and 3 on "m" give row vector "m[2]", then its element 3, named
// "m[2][3]". When |row| is a range, the intermediate is a matrix and its Selector receives
// |column|.
Annotation* MatrixAnnotation::Selector(const Annotation* row, const Annotation* column) const {
  std::unique_ptr<const Annotation, void (*)(const Annotation*)> rows(Selector(row),
                                                                      DeleteWithTrees);
  if (!rows) return nullptr;
  if (rows->type() == kMatrix) {
    return static_cast<const MatrixAnnotation*>(rows.get())->Selector(column);
  }
  return static_cast<const VectorAnnotation*>(rows.get())->Selector(column);
}

}  // namespace cas
