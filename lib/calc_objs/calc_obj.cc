/*
 * Implements the four kinds of expression-tree node: variable leaves, constant leaves, matrices of
 * nodes and operator nodes. Each walk recurses from an operator or matrix into its children, and
 * an assignment node treats operand 0 as its target: reads skip it, while the updating walk and
 * the search for the assigned variable look only there. RemapVarGID resolves leaf names to ids,
 * ReplaceObjsWithVals then folds constant subtrees bottom-up through the evaluator, and Serialize
 * writes each node as its kind followed by its body, operators recursing into their operands.
 * Operator nodes keep up to three operands inline and more in a heap array that doubles.
 */
#include "calc_objs/calc_obj.h"

#include <algorithm>
#include <boost/uuid/uuid_io.hpp>
#include <iostream>

#include "base/assert.h"
#include "base/binary_io.h"
#include "base/message.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "data_vals/data_val.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/calc_objs/calc_obj";

// With no message the error text is dropped, and only the caller's false result reports the
// failure.
void ReportError(base::Message* message, int line, const std::string& text) {
  if (message) message->Error(line, kFile, text);
}

// Operands whose kind the walk for assignments does not enter.
bool SkippedByUpdatingWalk(CalcType type) {
  // A variable reached outside an assignment target would otherwise be listed as updated by
  // CalcVarObj::GetUpdatingObjects; a derivative and a delay hold variables they act on, not ones
  // the tree assigns.
  switch (type) {
    case NONE:
    case CONSTANT:
    case MATRIX:
    case VARIABLE:
    case DIFF_NARY:
    case DELAY_BINARY:
      return true;
    default:
      return false;
  }
}

// The kinds the binary form carries as an operand list.
bool IsSerializableOperator(int32_t type) {
  // Relies on each range of kinds being contiguous in CalcType; SerializeObj turns the matrix
  // operators away before this test.
  return (type >= PLUS_NARY && type <= ABS_UNARY) || (type >= SIN_UNARY && type <= DIFF_NARY) ||
         (type >= DELAY_BINARY && type <= UNIFORM_VARIATE);
}

// The known value that stands for a delay of a static parameter: the
// delayed value of a constant is the constant itself.
DataVal* KnownDelayedValue(const CalcObj& obj, const std::map<GSimID, DataVal*>& known) {
  // Only a delay whose first operand is a variable listed in |known| qualifies; any delay time in
  // the second operand is dropped along with the delay node when the parent replaces it.
  if (obj.type() != DELAY_BINARY) return nullptr;
  const CalcOperObj& delay = static_cast<const CalcOperObj&>(obj);
  if (delay.operands().empty() || delay.operand(0)->type() != VARIABLE) return nullptr;
  const CalcVarObj& var = static_cast<const CalcVarObj&>(*delay.operand(0));
  auto it = known.find(var.GetVarGID());
  return it == known.end() ? nullptr : it->second;
}

}  // namespace

// ---------------------------------------------------------------- CalcObj

bool CalcObj::Serialize(DataValSet& values, std::ostream& out) const {
  const uint32_t kind = static_cast<uint32_t>(type_);
  base::AssignAndWrite(out, &kind);
  return SerializeObj(values, out);
}

std::ostream& operator<<(std::ostream& out, const CalcObj& obj) { return obj.Print(out); }

// ------------------------------------------------------------- CalcVarObj

CalcVarObj::CalcVarObj(const GSimID& variable_gid, const std::string& name)
    : CalcObj(VARIABLE), name_(name), gid_(variable_gid) {
  // Only the two special ids may be negative; every other id must be zero or above.
  TVSIM_ASSERT(!variable_gid.IsNegative() || variable_gid == UNDEFINED_VAR_ID ||
               variable_gid == TIME_VAR_ID);
}

// The walks that collect reads all go through this test, so the time variable and names not yet
// remapped never appear as dependencies.
bool CalcVarObj::IsRead() const { return gid_ != UNDEFINED_VAR_ID && gid_ != TIME_VAR_ID; }

void CalcVarObj::GetDependencies(GSimIDSet& deps) const {
  if (IsRead()) deps.insert(gid_);
}

void CalcVarObj::GetReferObjects(std::vector<GSimID>& ids) const {
  if (IsRead()) ids.push_back(gid_);
}

// Reached only on the target position of an assignment.
void CalcVarObj::GetUpdatingObjects(std::vector<GSimID>& ids) const {
  if (IsRead()) ids.push_back(gid_);
}

// In search mode a lone variable is a read, not an assignment, so it reports UNDEFINED_VAR_ID and
// succeeds; on a target position any negative id, time or unresolved, is refused.
bool CalcVarObj::GetGIDToAssign(bool search, GSimID* gid, base::Message* message) const {
  if (search) {
    *gid = UNDEFINED_VAR_ID;
    return true;
  }
  if (gid_.IsNegative()) {
    ReportError(message, __LINE__, "cannot assign to restricted variables");
    return false;
  }
  *gid = gid_;
  return true;
}

void CalcVarObj::GetDataValInUse(std::vector<DataVal*>&) {}

bool CalcVarObj::RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& table,
                             base::Message* message) {
  // A miss leaves gid_ as it was; a hit is stored before the check below, so a negative id stays
  // in the leaf even when false is returned.
  const GSimID* found = table.Find(scope, name_);
  if (found == nullptr) {
    ReportError(message, __LINE__,
                "Could not map variable " + boost::uuids::to_string(scope) + ":" + name_ +
                    ". The model file is likely incorrect.");
    return false;
  }
  gid_ = *found;
  // TIME_VAR_ID is the one negative id accepted; any other negative id from the table is reported
  // as unresolved.
  if (gid_.IsNegative() && gid_ != TIME_VAR_ID) {
    ReportError(message, __LINE__,
                "Found a variable with its calculation unresolved: \"" +
                    boost::uuids::to_string(scope) + ":" + name_ + "\"");
    return false;
  }
  return true;
}

bool CalcVarObj::ReplaceObjsWithVals(std::map<GSimID, DataVal*>&, DataValSet&, LocalDataVal&,
                                     CalcObjEvaluator*, base::Message*) {
  return false;  // a variable alone is not constant; its parent replaces it
}

// Body layout: the name length as 8 bytes, the name bytes with no terminator, then the id; only
// the stream state tells whether the writes succeeded.
bool CalcVarObj::SerializeObj(DataValSet&, std::ostream& out) const {
  const uint64_t length = name_.size();
  base::AssignAndWrite(out, &length);
  out.write(name_.data(), static_cast<std::streamsize>(name_.size()));
  base::AssignAndWrite(out, &gid_);
  return out.good();
}

std::ostream& CalcVarObj::Print(std::ostream& out) const {
  return out << name_ << "{" << gid_ << "}";
}

// ----------------------------------------------------------- CalcConstObj

CalcConstObj::CalcConstObj(DataVal* constant_value) : CalcObj(CONSTANT), value_(constant_value) {
  TVSIM_ASSERT(constant_value);
}

void CalcConstObj::GetDependencies(GSimIDSet&) const {}
void CalcConstObj::GetReferObjects(std::vector<GSimID>&) const {}
void CalcConstObj::GetUpdatingObjects(std::vector<GSimID>&) const {}

// A constant assigns nothing in search mode and is refused on a target position.
bool CalcConstObj::GetGIDToAssign(bool search, GSimID* gid, base::Message* message) const {
  if (search) {
    *gid = UNDEFINED_VAR_ID;
    return true;
  }
  ReportError(message, __LINE__, "cannot assign to constant");
  return false;
}

void CalcConstObj::GetDataValInUse(std::vector<DataVal*>& vals) { vals.push_back(value_); }

bool CalcConstObj::RemapVarGID(const boost::uuids::uuid&, VarGIDTable&, base::Message*) {
  // A constant leaf has no name to resolve.
  return true;
}

bool CalcConstObj::ReplaceObjsWithVals(std::map<GSimID, DataVal*>&, DataValSet&, LocalDataVal&,
                                       CalcObjEvaluator*, base::Message*) {
  // True marks the leaf constant, so its parent may fold the subtree that holds it.
  return true;
}

bool CalcConstObj::SerializeObj(DataValSet& values, std::ostream& out) const {
  return value_->Serialize(values, out);
}

std::ostream& CalcConstObj::Print(std::ostream& out) const { return out << *value_; }

// ---------------------------------------------------------- CalcMatrixObj

CalcMatrixObj::CalcMatrixObj(unsigned int rows, unsigned int columns)
    : CalcObj(MATRIX), nrows_(rows), ncols_(columns) {
  // Entering every key up front makes the map iterate over all cells in row-major order, since
  // std::pair compares the row first: a 2x2 matrix iterates (0,0), (0,1), (1,0), (1,1). Cells stay
  // null until set through cmm().
  for (uint32_t r = 0; r < nrows_; ++r) {
    for (uint32_t c = 0; c < ncols_; ++c) cmm_[Index(r, c)] = nullptr;
  }
}

CalcMatrixObj::~CalcMatrixObj() {
  // Deleting a null element does nothing, so unset cells need no test.
  for (auto& element : cmm_) delete element.second;
}

void CalcMatrixObj::GetDependencies(GSimIDSet& deps) const {
  for (const auto& element : cmm_) {
    if (element.second) element.second->GetDependencies(deps);
  }
}

void CalcMatrixObj::GetReferObjects(std::vector<GSimID>& ids) const {
  for (const auto& element : cmm_) {
    if (element.second) element.second->GetReferObjects(ids);
  }
}

void CalcMatrixObj::GetUpdatingObjects(std::vector<GSimID>& ids) const {
  for (const auto& element : cmm_) {
    if (element.second) element.second->GetUpdatingObjects(ids);
  }
}

bool CalcMatrixObj::GetGIDToAssign(bool, GSimID*, base::Message* message) const {
  ReportError(message, __LINE__, "Implement me!");
  return false;
}

void CalcMatrixObj::GetDataValInUse(std::vector<DataVal*>& vals) {
  for (auto& element : cmm_) {
    if (element.second) element.second->GetDataValInUse(vals);
  }
}

bool CalcMatrixObj::RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& table,
                                base::Message* message) {
  for (auto& element : cmm_) {
    if (element.second && !element.second->RemapVarGID(scope, table, message)) return false;
  }
  return true;
}

bool CalcMatrixObj::ReplaceObjsWithVals(std::map<GSimID, DataVal*>&, DataValSet&, LocalDataVal&,
                                        CalcObjEvaluator*, base::Message*) {
  std::cerr << "Need to implement matrix replace objs function" << std::endl;
  return false;
}

bool CalcMatrixObj::SerializeObj(DataValSet&, std::ostream&) const {
  std::cerr << "Implement me!" << std::endl;
  return false;
}

std::ostream& CalcMatrixObj::Print(std::ostream& out) const {
  // Cells print in the map's row-major order, separated by spaces, an unset cell as NULL.
  out << "[";
  bool first = true;
  for (const auto& element : cmm_) {
    if (!first) out << " ";
    first = false;
    if (element.second) {
      element.second->Print(out);
    } else {
      out << "NULL";
    }
  }
  return out << "]";
}

// ------------------------------------------------------------ CalcOperObj

CalcOperObj::~CalcOperObj() {
  // Operands are destroyed first; the union holds a heap array only once the count has passed
  // three.
  for (CalcObj* operand : operands()) delete operand;
  if (count_ > kInlineOperands) delete[] heap_;
}

void CalcOperObj::AddOperand(CalcObj* operand) {
  TVSIM_ASSERT(operand);
  // The first three operands fill the inline slots.
  if (count_ < kInlineOperands) {
    inline_[count_++] = operand;
    return;
  }
  // The heap array is full when the count is 3 (still inline) or a power of
  // two from 4 on.
  if (count_ == kInlineOperands || (count_ & (count_ - 1)) == 0) {
    TVSIM_ASSERT(count_ < (1u << 31));
    // The move to the heap happens when the fourth operand arrives: at count 3 the capacity
    // becomes 4, at counts 4 and 8 it doubles to 8 and 16, while a count of 5 writes straight into
    // slot 5.
    const uint32_t capacity = count_ == kInlineOperands ? 4 : 2 * count_;
    CalcObj** grown = new CalcObj*[capacity];
    // data() is read before heap_ is assigned: heap_ shares storage with inline_, so the inline
    // pointers must be copied out first.
    CalcObj** old = data();
    std::copy(old, old + count_, grown);
    // An inline source has nothing to free.
    if (count_ > kInlineOperands) delete[] heap_;
    heap_ = grown;
  }
  // Once the count passes three, data() returns heap_.
  heap_[count_++] = operand;
}

CalcOperObj* CalcOperObj::Create1(CalcType type, CalcObj* operand) {
  CalcOperObj* node = new CalcOperObj(type);
  node->AddOperand(operand);
  return node;
}

CalcOperObj* CalcOperObj::Create2(CalcType type, CalcObj* left, CalcObj* right) {
  CalcOperObj* node = new CalcOperObj(type);
  node->AddOperand(left);
  node->AddOperand(right);
  return node;
}

void CalcOperObj::GetDependencies(GSimIDSet& deps) const {
  // Operand 0 of an assignment is its target, not a read.
  const size_t start = type() == ASSIGN_BINARY ? 1 : 0;
  for (size_t i = start; i < count_; ++i) data()[i]->GetDependencies(deps);
}

void CalcOperObj::GetReferObjects(std::vector<GSimID>& ids) const {
  const size_t start = type() == ASSIGN_BINARY ? 1 : 0;
  for (size_t i = start; i < count_; ++i) data()[i]->GetReferObjects(ids);
}

void CalcOperObj::GetUpdatingObjects(std::vector<GSimID>& ids) const {
  if (type() == ASSIGN_BINARY) {
    // An assignment contributes only its target position.
    if (count_ != 0) data()[0]->GetUpdatingObjects(ids);
    return;
  }
  // Outside an assignment only operator operands are entered, so assignments nested below are
  // still reached.
  for (const CalcObj* operand : operands()) {
    if (!SkippedByUpdatingWalk(operand->type())) operand->GetUpdatingObjects(ids);
  }
}

bool CalcOperObj::GetGIDToAssign(bool search, GSimID* gid, base::Message* message) const {
  if (!search) {
    // On a target position only a two-operand derivative is accepted, and its second operand names
    // the assigned variable.
    if (type() == DIFF_NARY && count_ == 2) {
      return data()[1]->GetGIDToAssign(false, gid, message);
    }
    ReportError(message, __LINE__, "cannot assign to operator other than differentiation");
    return false;
  }
  // In search mode an assignment switches to target mode on operand 0; any other operator returns
  // the first operand that finds an assignment, and an error from any operand ends the search with
  // false.
  if (type() == ASSIGN_BINARY && count_ != 0) {
    return data()[0]->GetGIDToAssign(false, gid, message);
  }
  for (const CalcObj* operand : operands()) {
    GSimID found;
    if (!operand->GetGIDToAssign(true, &found, message)) return false;
    if (found != UNDEFINED_VAR_ID) {
      *gid = found;
      return true;
    }
  }
  *gid = UNDEFINED_VAR_ID;
  return true;
}

void CalcOperObj::GetDataValInUse(std::vector<DataVal*>& vals) {
  for (CalcObj* operand : operands()) operand->GetDataValInUse(vals);
}

bool CalcOperObj::RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& table,
                              base::Message* message) {
  for (CalcObj* operand : operands()) {
    if (!operand->RemapVarGID(scope, table, message)) return false;
  }
  return true;
}

void CalcOperObj::ReplaceOperand(size_t i, DataVal* value) {
  // The new leaf is built before the old subtree is deleted; neither owns the value.
  CalcObj* replacement = new CalcConstObj(value);
  delete data()[i];
  data()[i] = replacement;
}

bool CalcOperObj::ReplaceObjsWithVals(std::map<GSimID, DataVal*>& known, DataValSet& values,
                                      LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                                      base::Message* message) {
  // The target of an assignment is never touched, and a random variate must
  // stay random: neither is ever reported constant. The operands of a
  // variate are still folded, so that static parameters inside it become
  // constants like everywhere else.
  size_t start = 0;
  bool all_constant = true;
  // Operand 0 of an assignment is skipped entirely and keeps its variable.
  if (type() == ASSIGN_BINARY) {
    start = 1;
    all_constant = false;
  } else if (IsRandomVariate(type())) {
    all_constant = false;
  }
  // Most nodes have one or two operands: their marks need no allocation.
  char few[8];
  std::vector<char> many;
  // fold[i] set means operand i is a constant subtree still to be computed here; constant leaves,
  // variables and replaced delays are cleared because they already are leaves.
  char* fold = few;
  if (count_ > sizeof(few)) {
    many.resize(count_);
    fold = many.data();
  }
  // Slots before |start| are set but never read.
  std::fill(fold, fold + count_, 1);
  for (size_t i = start; i < count_; ++i) {
    CalcObj* operand = data()[i];
    if (operand->type() == CONSTANT) {
      fold[i] = 0;
    } else if (operand->type() == VARIABLE) {
      fold[i] = 0;
      // The delayed variable of a delay stays a variable for the compiler;
      // a delay of a known value is replaced whole by its parent.
      auto it = known.find(static_cast<CalcVarObj*>(operand)->GetVarGID());
      if (it != known.end() && !(type() == DELAY_BINARY && i == 0)) {
        ReplaceOperand(i, it->second);
      } else {
        all_constant = false;
      }
    } else if (DataVal* delayed = KnownDelayedValue(*operand, known)) {
      // A static parameter does not change, so its delayed value is itself.
      fold[i] = 0;
      ReplaceOperand(i, delayed);
    } else {
      // The child folds its own operands first; true means the whole child may be computed here.
      fold[i] = operand->ReplaceObjsWithVals(known, values, buffer, evaluator, message) ? 1 : 0;
      if (!fold[i]) all_constant = false;
    }
  }
  // When every operand is constant the node stays as it is, so that its parent computes it in one
  // go instead of operand by operand.
  if (all_constant) return true;
  // Example: in (plus x (times 2 3)) with x unknown, times returns true and x clears all_constant,
  // so plus computes the times subtree to 6 here, replaces it by a constant leaf and returns
  // false.
  for (size_t i = start; i < count_; ++i) {
    if (!fold[i]) continue;
    // A subtree the evaluator refuses keeps its place: the compiler reports
    // it again when the object is compiled.
    DataVal* result = evaluator->Calculate(data()[i], values, buffer, message);
    if (result) ReplaceOperand(i, result);
  }
  return false;
}

// Each operator node counts one and leaves count zero through the base, so (plus x (times 2 3))
// gives 2.
double CalcOperObj::flop_count() const {
  double count = 1;
  for (const CalcObj* operand : operands()) count += operand->flop_count();
  return count;
}

bool CalcOperObj::SerializeObj(DataValSet& values, std::ostream& out) const {
  const int32_t kind = type();
  // Matrix operators are refused before the range test.
  if (kind >= TRANSPOSE_UNARY && kind <= INVERSE_UNARY) {
    std::cerr << "Implement me!" << std::endl;
    return false;
  }
  if (!IsSerializableOperator(kind)) {
    std::cerr << "Unknown CalcObj type in serialization." << std::endl;
    return false;
  }
  // The body is the operand count as 8 bytes followed by each operand's complete form, kind
  // included.
  const uint64_t count = count_;
  base::AssignAndWrite(out, &count);
  for (const CalcObj* operand : operands()) {
    if (!operand->Serialize(values, out)) return false;
  }
  return true;
}

std::ostream& CalcOperObj::Print(std::ostream& out) const {
  // The text form is "(", the kind's name, each operand's text after a space, then ")"; a kind
  // with no name stops at the assertion.
  const char* name = CalcTypeName(type());
  if (!name) TVSIM_ASSERT(false);
  out << "(" << name;
  for (const CalcObj* operand : operands()) {
    out << " ";
    operand->Print(out);
  }
  return out << ")";
}

}  // namespace tvsim
