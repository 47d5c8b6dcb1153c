#ifndef TVSIM_DATA_OBJS_DATA_OBJ_H_
#define TVSIM_DATA_OBJS_DATA_OBJ_H_

#include <boost/uuid/uuid.hpp>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/time_span.h"
#include "core/gsim_id.h"

namespace base {
class Message;
}  // namespace base

namespace tvsim {

class CalcObj;
class CalcObjEvaluator;
class CompiledCalcObj;
class DataObjSet;
class DataVal;
class DataValSet;
class LocalDataVal;
class VarGIDTable;

// Between a variable's name and its scope's label in labelled names.
extern const char kLabelSeparator[];

// One model variable as the simulation core sees it: its global id, the slot
// of its value in the value buffers (local id), the time step at which it is
// recomputed and the largest delay with which other equations read it. The
// equation kinds add the expression tree that computes the value and the byte
// code compiled from it.
//
// Objects are built by the model translation (or read from a record by
// DataObjFactory) with local id -1 and no compiled code, and handed to a
// DataObjSet, which owns them from then on. While a run steps nothing changes
// an object: evaluation writes into value buffers only, so several readers may
// share an object without a lock.
class DataObj {
 public:
  DataObj(const DataObj&) = delete;
  DataObj& operator=(const DataObj&) = delete;
  virtual ~DataObj();

  // Adds the ids that the initial-value calculation reads.
  virtual void GetInitDependencies(GSimIDSet& deps) const;
  // Adds the ids that the calculation reads.
  virtual void GetDependencies(GSimIDSet& deps) const;
  // Appends the ids that the calculation reads, in tree order, repeats kept.
  virtual void GetReferObjects(std::vector<GSimID>& ids) const;
  // Appends the ids that the initial-value calculation assigns.
  virtual void GetInitUpdatingObjects(std::vector<GSimID>& ids) const;
  // Appends the ids that the calculation assigns.
  virtual void GetUpdatingObjects(std::vector<GSimID>& ids) const;
  // Whether the object is due at time t: its step is 0 or t is a whole
  // multiple of it, exactly.
  virtual bool IsMajorStep(const base::TimeDuration& t) const;
  // Computes the object's initial value into the value set's current buffer.
  // False when compiling or evaluating fails (the error is in message).
  virtual bool CalculateInitialValue(DataValSet& values, CalcObjEvaluator* evaluator,
                                     base::Message* message) = 0;
  // Runs the compiled code at time t on the caller's stack, reading `in` and
  // writing `out`. False, with nothing computed or written, when the object is
  // not due at t; otherwise the evaluator's result. Allocates nothing.
  virtual bool CalculateCompiledValue(const base::TimeDuration& t, double* stack,
                                      DataValSet& values, LocalDataVal& in, LocalDataVal& out,
                                      CalcObjEvaluator* evaluator, base::Message* message) = 0;
  // Rewrites the trees' variable ids from (scope uuid, name) to registered id.
  virtual bool RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& ids,
                           base::Message* message);
  // Replaces the ids in `constants` by their constants and folds constant
  // subtrees of the calculation tree. Errors of the folding go to message.
  virtual void ReplaceObjsWithVals(std::map<GSimID, DataVal*>& constants, DataValSet& values,
                                   LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                                   base::Message* message) = 0;
  // Takes ownership of the compiled code (equation kinds); other kinds ignore
  // the argument.
  virtual void SetCompObj(CompiledCalcObj* code);
  virtual void Print(std::ostream& out) const = 0;
  virtual DataObjType type() const = 0;
  // The calculation tree and the initial-value tree, or null for kinds that
  // have none. The object keeps ownership.
  virtual CalcObj* calc_obj() const;
  virtual CalcObj* init_obj() const;
  // Number of operator nodes of the calculation tree.
  virtual double flop_count() const;
  // Writes the kind's data of the record (everything after the header).
  virtual bool SerializeData(DataValSet& values, std::ostream& out) const = 0;

  const GSimID& gid() const { return gid_; }
  int lid() const { return lid_; }
  void set_lid(int lid) { lid_ = lid; }
  const base::TimeStep& time_step() const { return time_step_; }
  double delta() const { return time_step_.ToDouble(); }
  double max_delay() const { return max_delay_; }
  // Stored without a check; above 0 makes type() report the delayed kind.
  void set_max_delay(double max_delay) { max_delay_ = max_delay; }
  // An object the model translation adds for its own bookkeeping (such as
  // an event's memory of its trigger), not a quantity of the model: result
  // writers leave it out.
  bool internal() const { return internal_; }
  void set_internal(bool internal) { internal_ = internal; }

  // True when type() and mask share a bit.
  bool IsType(DataObjType mask) const {
    return (static_cast<int32_t>(type()) & static_cast<int32_t>(mask)) != 0;
  }

  // Writes the record: kind (4 bytes), global id (8 bytes), then SerializeData.
  bool Serialize(DataValSet& values, std::ostream& out) const;

  // Naming, through the set's symbol for this object's id. Each throws
  // std::out_of_range when the set keeps no symbol for the id.
  std::string GetKey(const DataObjSet& set) const;
  const std::string& object_name(const DataObjSet& set) const;
  // The uuid of the space (module) of the symbol's scope.
  const boost::uuids::uuid& module_id(const DataObjSet& set) const;
  std::string GetFullName(const DataObjSet& set) const;
  const std::string& label(const DataObjSet& set) const;
  // The name of the space of the symbol's scope.
  const std::string& GetScopeName(const DataObjSet& set) const;
  // GetFullName, then "@" and the label when the label is not empty.
  std::string GetLabeledFullName(const DataObjSet& set) const;
  // object_name, then "@" and the label when the label is not empty.
  std::string GetLabeledName(const DataObjSet& set) const;

 protected:
  DataObj(const GSimID& gid, const base::TimeStep& time_step);

  // Kind with or without the delay bit, by the maximum delay (a negative or
  // not-a-number delay counts as none).
  DataObjType DelayedType(DataObjType plain, DataObjType delayed) const {
    return max_delay_ > 0 ? delayed : plain;
  }

 private:
  GSimID gid_;
  // Element of the value buffers that holds the value; -1 until assigned.
  int lid_;
  // Beside lid_, where it takes no room of its own: models hold many objects.
  bool internal_ = false;
  base::TimeStep time_step_;
  double max_delay_;
};

// Stands for an object computed elsewhere: a dependency outside the set being
// scheduled, or the simulated time. Carries no tree; step 0.
class GhostObj : public DataObj {
 public:
  explicit GhostObj(const GSimID& gid);

  bool CalculateInitialValue(DataValSet& values, CalcObjEvaluator* evaluator,
                             base::Message* message) override;
  bool CalculateCompiledValue(const base::TimeDuration& t, double* stack, DataValSet& values,
                              LocalDataVal& in, LocalDataVal& out, CalcObjEvaluator* evaluator,
                              base::Message* message) override;
  void ReplaceObjsWithVals(std::map<GSimID, DataVal*>& constants, DataValSet& values,
                           LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                           base::Message* message) override;
  // "#" and the id.
  void Print(std::ostream& out) const override;
  DataObjType type() const override { return DelayedType(GHOST_OBJ, GHOST_DELAY_OBJ); }
  // A ghost's record is its header alone.
  bool SerializeData(DataValSet& values, std::ostream& out) const override;
};

// A copy of a series of doubles; step 0. No model road creates one, and it
// has no record form (writing fails after the header).
class TimeSeriesObj : public DataObj {
 public:
  // Copies `count` values (count must not be negative).
  TimeSeriesObj(const GSimID& gid, const double* values, int count);

  bool CalculateInitialValue(DataValSet& values, CalcObjEvaluator* evaluator,
                             base::Message* message) override;
  bool CalculateCompiledValue(const base::TimeDuration& t, double* stack, DataValSet& values,
                              LocalDataVal& in, LocalDataVal& out, CalcObjEvaluator* evaluator,
                              base::Message* message) override;
  void ReplaceObjsWithVals(std::map<GSimID, DataVal*>& constants, DataValSet& values,
                           LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                           base::Message* message) override;
  // "#", the id, "(", the first value, "...", the last value, ")"; an empty
  // series prints "#", the id and "()".
  void Print(std::ostream& out) const override;
  DataObjType type() const override { return TIME_SERIES_OBJ; }
  bool SerializeData(DataValSet& values, std::ostream& out) const override;

 private:
  std::vector<double> values_;
};

// An object computed from an expression tree, which it owns (never null),
// together with the code compiled from it (null until SetCompObj).
class EquationObj : public DataObj {
 public:
  ~EquationObj() override;

  void GetInitDependencies(GSimIDSet& deps) const override;
  void GetDependencies(GSimIDSet& deps) const override;
  void GetReferObjects(std::vector<GSimID>& ids) const override;
  void GetInitUpdatingObjects(std::vector<GSimID>& ids) const override;
  void GetUpdatingObjects(std::vector<GSimID>& ids) const override;
  bool IsMajorStep(const base::TimeDuration& t) const override;
  // Compiles the tree into a temporary code and runs it on a temporary stack
  // with the current buffer as input and output; the object's own code is not
  // used.
  bool CalculateInitialValue(DataValSet& values, CalcObjEvaluator* evaluator,
                             base::Message* message) override;
  bool CalculateCompiledValue(const base::TimeDuration& t, double* stack, DataValSet& values,
                              LocalDataVal& in, LocalDataVal& out, CalcObjEvaluator* evaluator,
                              base::Message* message) override;
  bool RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& ids,
                   base::Message* message) override;
  void ReplaceObjsWithVals(std::map<GSimID, DataVal*>& constants, DataValSet& values,
                           LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                           base::Message* message) override;
  // Deletes the old code and keeps the new one.
  void SetCompObj(CompiledCalcObj* code) override;
  // The id, " ", the tree, " [", the step as a double, "]"; when compiled, a
  // line end, two blanks and the code listing follow.
  void Print(std::ostream& out) const override;
  CalcObj* calc_obj() const override { return calc_.get(); }
  double flop_count() const override;

  // The compiled code, or null before SetCompObj.
  const CompiledCalcObj* comp_obj() const { return comp_obj_.get(); }

 protected:
  // Takes ownership of calc, which must not be null.
  EquationObj(const GSimID& gid, CalcObj* calc, const base::TimeStep& time_step);

  // Compiles `tree` into a temporary code and runs it with the current buffer
  // as input and output.
  static bool CalculateTreeValue(const CalcObj& tree, DataValSet& values,
                                 CalcObjEvaluator* evaluator, base::Message* message);
  // " [", the step, "]" and, when compiled, the code listing on a second line.
  void PrintStepAndCode(std::ostream& out) const;
  // Writes the tree, the step and, when the maximum delay is above 0, the
  // delay; stops with false at the first part that fails.
  bool SerializeTreeStepDelay(DataValSet& values, std::ostream& out) const;

  std::unique_ptr<CalcObj> calc_;
  std::unique_ptr<CompiledCalcObj> comp_obj_;
};

// A state variable. Its tree computes the time derivative; a second tree, the
// init tree (owned, never null), computes the initial value.
class OrdinaryDiffEqObj : public EquationObj {
 public:
  // Takes ownership of both trees.
  OrdinaryDiffEqObj(const GSimID& gid, CalcObj* calc, const base::TimeStep& time_step,
                    CalcObj* init);
  ~OrdinaryDiffEqObj() override;

  void GetInitDependencies(GSimIDSet& deps) const override;
  void GetInitUpdatingObjects(std::vector<GSimID>& ids) const override;
  // Computes the initial value from the init tree.
  bool CalculateInitialValue(DataValSet& values, CalcObjEvaluator* evaluator,
                             base::Message* message) override;
  // The tree, then the init tree; stops at the first failure.
  bool RemapVarGID(const boost::uuids::uuid& scope, VarGIDTable& ids,
                   base::Message* message) override;
  // Folds the constants into the tree and into the init tree: plans built
  // after the static parameters are retired read the init tree's
  // dependencies too.
  void ReplaceObjsWithVals(std::map<GSimID, DataVal*>& constants, DataValSet& values,
                           LocalDataVal& buffer, CalcObjEvaluator* evaluator,
                           base::Message* message) override;
  // The id, " INIT: ", the init tree, " ", the tree, " [", the step, "]", then
  // the code as for EquationObj.
  void Print(std::ostream& out) const override;
  DataObjType type() const override { return DelayedType(ODE_OBJ, ODE_DELAY_OBJ); }
  CalcObj* init_obj() const override { return init_obj_.get(); }
  // Init tree, tree, step and, when the maximum delay is above 0, the delay.
  bool SerializeData(DataValSet& values, std::ostream& out) const override;

 private:
  std::unique_ptr<CalcObj> init_obj_;
};

// An algebraic variable, recomputed from its tree.
class FunctionObj : public EquationObj {
 public:
  FunctionObj(const GSimID& gid, CalcObj* calc, const base::TimeStep& time_step);

  DataObjType type() const override { return DelayedType(FUNC_OBJ, FUNC_DELAY_OBJ); }
  // Tree, step and, when the maximum delay is above 0, the delay.
  bool SerializeData(DataValSet& values, std::ostream& out) const override;
};

// A parameter computed once from its tree; run initialisation replaces it by a
// constant. Step 0.
class StaticParamObj : public EquationObj {
 public:
  StaticParamObj(const GSimID& gid, CalcObj* calc);

  DataObjType type() const override { return STATIC_PARAM_OBJ; }
  // The tree alone.
  bool SerializeData(DataValSet& values, std::ostream& out) const override;
};

// An assignment evaluated before the step's calculation.
class PreprocessObj : public EquationObj {
 public:
  PreprocessObj(const GSimID& gid, CalcObj* calc, const base::TimeStep& time_step);

  // Does not evaluate: makes sure the value set holds a value (of kind
  // DATAVAL_NONE when it has none yet) under the object's id.
  bool CalculateInitialValue(DataValSet& values, CalcObjEvaluator* evaluator,
                             base::Message* message) override;
  DataObjType type() const override { return PREPROCESS_OBJ; }
  // Tree, then step.
  bool SerializeData(DataValSet& values, std::ostream& out) const override;
};

// An assignment evaluated after the step's calculation.
class PostprocessObj : public EquationObj {
 public:
  PostprocessObj(const GSimID& gid, CalcObj* calc, const base::TimeStep& time_step);

  // As PreprocessObj.
  bool CalculateInitialValue(DataValSet& values, CalcObjEvaluator* evaluator,
                             base::Message* message) override;
  DataObjType type() const override { return POSTPROCESS_OBJ; }
  // Tree, then step.
  bool SerializeData(DataValSet& values, std::ostream& out) const override;
};

// Writes and reads the binary data-object record used when objects move
// between processes. Little-endian host order, no padding, no tags:
//   kind (int32, the value of type()), gid (int32), sub-id (int32), then by kind
//   1: init tree, tree, step          2: init tree, tree, step, delay
//   4: tree, step                     8: tree, step, delay
//   16: tree                          64, 128: tree, step
//   256, 512: nothing (success)       32: nothing (failure)
// A step is 16 bytes (numerator, denominator as int64), a delay 8 (double).
class DataObjFactory {
 public:
  // obj must not be null. False when a tree, the step or the stream fails, and
  // for a time series; what was written before stays in the stream.
  static bool SerializeDataObj(const DataObj* obj, DataValSet& values, std::ostream& out);
  // Reads one record and returns a new object that the caller owns, or null
  // when the record cannot be read: a short or failed read, a kind that has no
  // record form (ghosts, time series, anything unknown), a negative object
  // number, a tree the tree reader refuses, a negative or corrupt step, or a
  // delay that is not a finite number above 0. Kinds 3 and 12 read as an ODE
  // and a function without a delay field. A step of 0 reads back as 0.
  static DataObj* DeserializeDataObj(std::istream& in, DataValSet& values);
};

}  // namespace tvsim

#endif  // TVSIM_DATA_OBJS_DATA_OBJ_H_
