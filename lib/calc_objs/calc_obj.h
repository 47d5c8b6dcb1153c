#ifndef TVSIM_CALC_OBJS_CALC_OBJ_H_
#define TVSIM_CALC_OBJS_CALC_OBJ_H_

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "calc_objs/calc_type.h"
#include "calc_objs/var_gid_table.h"
#include "core/gsim_id.h"

namespace base {
class Message;
}  // namespace base

namespace tvsim {

class CalcObjEvaluator;
class DataVal;
class DataValSet;
class LocalDataVal;

// Node of a typed expression tree. Its kind is fixed at construction.
//
// Ownership: an operator node owns its operands and a matrix its elements; a
// constant leaf only points at its value, which belongs to the value store.
// The root belongs to whoever holds it (normally a data object).
class CalcObj {
 public:
  explicit CalcObj(CalcType type) : type_(type) {}
  virtual ~CalcObj() {}

  CalcObj(const CalcObj&) = delete;
  CalcObj& operator=(const CalcObj&) = delete;

  CalcType type() const { return type_; }

  // Adds every variable the tree reads. Assignment targets, the time variable
  // and unresolved variables are not reads; a delayed variable is.
  virtual void GetDependencies(GSimIDSet& deps) const = 0;
  // Appends every variable read, in tree order, repeats kept.
  virtual void GetReferObjects(std::vector<GSimID>& ids) const = 0;
  // Appends the variables the tree assigns (a derivative target appends nothing).
  virtual void GetUpdatingObjects(std::vector<GSimID>& ids) const = 0;
  // Finds the variable an equation assigns. |search| is true while looking for
  // an assignment and false on the target position of one. *gid becomes
  // UNDEFINED_VAR_ID when the tree assigns nothing. False (with an error in
  // |message|) for a target that cannot be assigned.
  virtual bool GetGIDToAssign(bool search, GSimID* gid, base::Message* message) const = 0;
  // Appends the value of every constant leaf; a value shared by several
  // leaves is appended once per leaf.
  virtual void GetDataValInUse(std::vector<DataVal*>& vals) = 0;
  // Replaces each variable's id by the id |table| registers for (scope, name).
  virtual bool RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& table,
                           base::Message* message) = 0;
  // Constant folding: replaces the variables of |known| by constant leaves of
  // their values and computes constant subtrees once (new constants are made
  // in |values|). Returns true when the whole node is constant, so that its
  // parent may fold it. Random variates are never folded.
  virtual bool ReplaceObjsWithVals(std::map<GSimID, DataVal*>& known, DataValSet& values,
                                   LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                                   base::Message* message) = 0;
  // The number of operator nodes in the tree.
  virtual double flop_count() const { return 0; }
  // Writes the body of the binary form (everything after the kind).
  virtual bool SerializeObj(DataValSet& values, std::ostream& out) const = 0;
  // Writes the text form.
  virtual std::ostream& Print(std::ostream& out) const = 0;

  // Writes the binary form: the kind (4 bytes), then the body. A node whose
  // body fails leaves its kind bytes behind. The reader is
  // CalcObjFactory::DeserializeCalcObj.
  bool Serialize(DataValSet& values, std::ostream& out) const;

 private:
  const CalcType type_;
};

std::ostream& operator<<(std::ostream& out, const CalcObj& obj);

// A variable leaf: a name and a global id. The id may be UNDEFINED_VAR_ID (a
// name not yet resolved, see RemapVarGID) or TIME_VAR_ID.
class CalcVarObj : public CalcObj {
 public:
  CalcVarObj(const GSimID& variable_gid, const std::string& name);

  const GSimID& GetVarGID() const { return gid_; }
  const std::string& name() const { return name_; }

  void GetDependencies(GSimIDSet& deps) const override;
  void GetReferObjects(std::vector<GSimID>& ids) const override;
  void GetUpdatingObjects(std::vector<GSimID>& ids) const override;
  bool GetGIDToAssign(bool search, GSimID* gid, base::Message* message) const override;
  void GetDataValInUse(std::vector<DataVal*>& vals) override;
  bool RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& table,
                   base::Message* message) override;
  bool ReplaceObjsWithVals(std::map<GSimID, DataVal*>& known, DataValSet& values,
                           LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                           base::Message* message) override;
  bool SerializeObj(DataValSet& values, std::ostream& out) const override;
  std::ostream& Print(std::ostream& out) const override;

  // True when the leaf counts as a read (neither unresolved nor time).
  bool IsRead() const;

 private:
  std::string name_;
  GSimID gid_;
};

// A constant leaf. Points at a value of the value store without owning it.
class CalcConstObj : public CalcObj {
 public:
  explicit CalcConstObj(DataVal* constant_value);

  DataVal* value() const { return value_; }

  void GetDependencies(GSimIDSet& deps) const override;
  void GetReferObjects(std::vector<GSimID>& ids) const override;
  void GetUpdatingObjects(std::vector<GSimID>& ids) const override;
  bool GetGIDToAssign(bool search, GSimID* gid, base::Message* message) const override;
  void GetDataValInUse(std::vector<DataVal*>& vals) override;
  bool RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& table,
                   base::Message* message) override;
  bool ReplaceObjsWithVals(std::map<GSimID, DataVal*>& known, DataValSet& values,
                           LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                           base::Message* message) override;
  bool SerializeObj(DataValSet& values, std::ostream& out) const override;
  std::ostream& Print(std::ostream& out) const override;

 private:
  DataVal* value_;
};

// A matrix of nodes. Exists only as far as printing, dependency walks and
// renaming go; every other operation refuses it.
class CalcMatrixObj : public CalcObj {
 public:
  typedef std::pair<uint32_t, uint32_t> Index;  // (row, column)
  typedef std::map<Index, CalcObj*> ElementMap;

  // Enters every (row, column) key with no element.
  CalcMatrixObj(unsigned int rows, unsigned int columns);
  ~CalcMatrixObj() override;

  uint32_t nrows() const { return nrows_; }
  uint32_t ncols() const { return ncols_; }
  // The elements by (row, column). The matrix owns every element set here.
  ElementMap& cmm() { return cmm_; }
  const ElementMap& cmm() const { return cmm_; }

  void GetDependencies(GSimIDSet& deps) const override;
  void GetReferObjects(std::vector<GSimID>& ids) const override;
  void GetUpdatingObjects(std::vector<GSimID>& ids) const override;
  bool GetGIDToAssign(bool search, GSimID* gid, base::Message* message) const override;
  void GetDataValInUse(std::vector<DataVal*>& vals) override;
  bool RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& table,
                   base::Message* message) override;
  bool ReplaceObjsWithVals(std::map<GSimID, DataVal*>& known, DataValSet& values,
                           LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                           base::Message* message) override;
  bool SerializeObj(DataValSet& values, std::ostream& out) const override;
  std::ostream& Print(std::ostream& out) const override;

 private:
  uint32_t nrows_;
  uint32_t ncols_;
  ElementMap cmm_;
};

// The operands of an operator node, in order: a read-only view that stays
// valid until the node changes.
class CalcOperands {
 public:
  CalcOperands(CalcObj* const* begin, size_t size) : begin_(begin), size_(size) {}
  CalcObj* const* begin() const { return begin_; }
  CalcObj* const* end() const { return begin_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  CalcObj* operator[](size_t i) const { return begin_[i]; }

 private:
  CalcObj* const* begin_;
  size_t size_;
};

// An operator node of any operator kind; owns its operands.
//
// Models hold many small nodes: up to kInlineOperands operands live in the
// node itself, more in one array on the heap, so that a node of one to three
// operands is a single allocation.
class CalcOperObj : public CalcObj {
 public:
  explicit CalcOperObj(CalcType type) : CalcObj(type), count_(0) {}
  ~CalcOperObj() override;

  // Appends |operand| and takes ownership of it.
  void AddOperand(CalcObj* operand);

  // A new node of |type| owning the operands given, in that order.
  static CalcOperObj* Create1(CalcType type, CalcObj* operand);
  static CalcOperObj* Create2(CalcType type, CalcObj* left, CalcObj* right);

  CalcOperands operands() const { return CalcOperands(data(), count_); }
  CalcObj* operand(size_t i) const { return data()[i]; }

  void GetDependencies(GSimIDSet& deps) const override;
  void GetReferObjects(std::vector<GSimID>& ids) const override;
  void GetUpdatingObjects(std::vector<GSimID>& ids) const override;
  bool GetGIDToAssign(bool search, GSimID* gid, base::Message* message) const override;
  void GetDataValInUse(std::vector<DataVal*>& vals) override;
  bool RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& table,
                   base::Message* message) override;
  bool ReplaceObjsWithVals(std::map<GSimID, DataVal*>& known, DataValSet& values,
                           LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                           base::Message* message) override;
  double flop_count() const override;
  bool SerializeObj(DataValSet& values, std::ostream& out) const override;
  std::ostream& Print(std::ostream& out) const override;

 private:
  static constexpr uint32_t kInlineOperands = 3;

  // Replaces operand i by a constant leaf of |value|, destroying the old one.
  void ReplaceOperand(size_t i, DataVal* value);
  CalcObj* const* data() const { return count_ <= kInlineOperands ? inline_ : heap_; }
  CalcObj** data() { return count_ <= kInlineOperands ? inline_ : heap_; }

  // Beyond kInlineOperands the heap array holds the next power of two (at
  // least 4) of slots, so that the count alone tells its size.
  uint32_t count_;
  union {
    CalcObj* inline_[kInlineOperands];
    CalcObj** heap_;
  };
};

}  // namespace tvsim

#endif  // TVSIM_CALC_OBJS_CALC_OBJ_H_
