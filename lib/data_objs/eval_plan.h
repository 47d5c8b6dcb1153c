#ifndef TVSIM_DATA_OBJS_EVAL_PLAN_H_
#define TVSIM_DATA_OBJS_EVAL_PLAN_H_

#include <cstddef>
#include <ostream>
#include <vector>

#include "base/time_span.h"
#include "calc_objs/calc_type.h"
#include "calc_objs/code_program.h"
#include "core/gsim_id.h"

namespace base {
class Message;
}  // namespace base

namespace tvsim {

class CalcObjEvaluator;
class DataObj;
class DataValSet;
class EvalPlan;
class LocalDataVal;
class OpvecList;
class ScheduleElement;
class SimIDMap;
class SimTimer;

// A run of objects evaluated one after the other: one object, or an object
// with the objects the level scheduler merged into it. The objects are not
// owned; copying a task copies the list.
class Task {
 public:
  // A task of one object, or of none when o is null.
  explicit Task(DataObj* o) : one_(o), size_(o != nullptr ? 1 : 0) {}
  explicit Task(const std::vector<DataObj*>& objs);

  size_t size() const { return size_; }
  DataObj* operator[](size_t i) const { return size_ == 1 ? one_ : many_[i]; }

  // "C(<id>,<id>...) "; nothing for an empty task.
  void Print(std::ostream& out) const;

 private:
  // Most tasks hold one object: it is kept in place, the objects of a larger
  // task in the vector.
  DataObj* one_ = nullptr;
  std::vector<DataObj*> many_;
  size_t size_ = 0;
};

// One step of an evaluation plan: a calculation phase (a scheduler level) or a
// communication phase between two of them.
class Phase {
 public:
  enum PhaseType { PHASE_CALC = 0, PHASE_COMM = 1 };

  typedef std::vector<Task>::iterator iterator;

  // Walks a contiguous range [index, end) of a plan's object order.
  // Invariant: end_ is 0 when order_ is null, index_ never exceeds end_.
  class obj_iterator {
   public:
    obj_iterator() {}
    obj_iterator(const std::vector<DataObj*>* order, size_t index, size_t end) {
      Assign(order, index, end);
    }
    obj_iterator(const obj_iterator& other) = default;
    obj_iterator& operator=(const obj_iterator& other) {
      Assign(other.order_, other.index_, other.end_);
      return *this;
    }

    // Moves forward while before the end; stays at the end otherwise.
    obj_iterator& operator++() {
      if (index_ < end_) ++index_;
      return *this;
    }
    DataObj* operator*() const;
    DataObj* operator->() const { return **this; }

    bool operator==(const obj_iterator& o) const {
      return order_ == o.order_ && index_ == o.index_ && end_ == o.end_;
    }
    bool operator!=(const obj_iterator& o) const { return !(*this == o); }

    size_t index() const { return index_; }

   private:
    void Assign(const std::vector<DataObj*>* order, size_t index, size_t end);

    const std::vector<DataObj*>* order_ = nullptr;
    size_t index_ = 0;
    size_t end_ = 0;
  };

  explicit Phase(PhaseType type) : type_(type) {}
  Phase(const Phase&) = delete;
  Phase& operator=(const Phase&) = delete;
  virtual ~Phase() {}

  virtual size_t GetNumObjs() const { return 0; }
  virtual DataObj* GetObj(size_t /*i*/) { return nullptr; }
  // Exchanges values with other processes; runs between calculation phases.
  virtual void DoComm(CommRequest comm, LocalDataVal* in, LocalDataVal* out) = 0;
  virtual void UpdateIDMap(SimIDMap& /*map*/) {}
  virtual void Print(std::ostream& out) const = 0;
  // The phase's tasks.
  virtual iterator begin() = 0;
  virtual iterator end() = 0;
  // The phase's objects.
  virtual obj_iterator beginObj() = 0;
  virtual obj_iterator endObj() = 0;
  // Number of tasks.
  virtual size_t size() const { return 0; }
  PhaseType type() const { return type_; }
  virtual Task& operator[](size_t i) = 0;

 private:
  const PhaseType type_;
};

std::ostream& operator<<(std::ostream& out, const Phase& phase);

// One scheduler level: tasks that do not depend on each other. The phase also
// covers the range [first, end) of its plan's object order, which holds the
// tasks' objects in task order.
class CalcPhase : public Phase {
 public:
  // An empty phase with the range (0, 0). The plan is not owned.
  explicit CalcPhase(EvalPlan* plan);
  // One single-object task per object of objs, in order, with the range
  // (first, end); end becomes 0 without a plan, first never exceeds end.
  CalcPhase(EvalPlan* plan, std::vector<DataObj*>& objs, size_t first, size_t end);

  // Appends a task of that one object.
  void AddObj(DataObj* o);
  // Appends one task holding all the objects, in order.
  void AddDependentObjs(const std::vector<DataObj*>& objs);
  // Sets the range; first is lowered to end when above it.
  void SetRange(size_t first, size_t end);
  size_t range_first() const { return first_; }
  size_t range_end() const { return end_; }

  size_t GetNumObjs() const override { return end_ - first_; }
  // The i-th object of the range, or null past its end.
  DataObj* GetObj(size_t i) override;
  void DoComm(CommRequest /*comm*/, LocalDataVal* /*in*/, LocalDataVal* /*out*/) override {}
  void Print(std::ostream& out) const override;
  iterator begin() override { return tasks_.begin(); }
  iterator end() override { return tasks_.end(); }
  obj_iterator beginObj() override;
  obj_iterator endObj() override;
  size_t size() const override { return tasks_.size(); }
  Task& operator[](size_t i) override { return tasks_[i]; }

 private:
  std::vector<Task> tasks_;
  EvalPlan* plan_;  // the plan the phase belongs to; not owned
  size_t first_ = 0;
  size_t end_ = 0;
};

// An exchange of values between processes. A single process has nothing to
// exchange, so the phase does nothing and holds nothing.
class CommPhase : public Phase {
 public:
  CommPhase(SimTimer* timer = nullptr, int tag = 0);

  void DoComm(CommRequest /*comm*/, LocalDataVal* /*in*/, LocalDataVal* /*out*/) override {}
  void Print(std::ostream& /*out*/) const override {}
  iterator begin() override { return iterator(); }
  iterator end() override { return iterator(); }
  obj_iterator beginObj() override { return obj_iterator(); }
  obj_iterator endObj() override { return obj_iterator(); }
  // One shared empty task, whatever the index.
  Task& operator[](size_t i) override;
};

// The evaluation order of one object-set request: its phases, and the overall
// object order that the calculation phases cover range by range. The plan owns
// its phases; the objects belong to the object set and must outlive the plan.
class EvalPlan {
 public:
  typedef std::vector<Phase*>::iterator iterator;
  typedef std::vector<DataObj*>::iterator obj_iterator;

  EvalPlan();
  EvalPlan(const EvalPlan&) = delete;
  EvalPlan& operator=(const EvalPlan&) = delete;
  ~EvalPlan();

  // A number that changes with every change of the plan (its phases, their
  // tasks or ranges, its order, its objects' local ids) and differs between
  // plans: a program built from the plan is stale once it moved on.
  uint64_t version() const { return version_; }
  // Moves the version on; the plan's phases call it when they change, and
  // the object set when it recompiles its objects.
  void Touch();

  // Appends one calculation phase for a scheduler level, which must not be
  // empty. With reorder set, a level of several elements is reordered so that
  // objects running the same operations follow each other.
  void AddCalcPhase(std::vector<ScheduleElement*>& phase, bool reorder);
  // The reordering form of AddCalcPhase.
  void ReorderCalcPhase(const std::vector<ScheduleElement*>& phase);
  // One Opvec per element: the concatenated sequences of its objects.
  void CreateOpvecList(const std::vector<ScheduleElement*>& phase, OpvecList& list);
  // Appends the phase; the plan owns it from then on.
  void AddCommPhase(CommPhase* phase);
  void UpdateIDMap(SimIDMap& map);

  iterator begin() { return phases_.begin(); }
  iterator end() { return phases_.end(); }
  size_t size() const { return phases_.size(); }
  obj_iterator beginObj() { return order_.begin(); }
  obj_iterator endObj() { return order_.end(); }
  // Object i of the order, unchecked.
  DataObj* GetObj(size_t i) { return order_[i]; }
  std::vector<DataObj*>& GetOrder() { return order_; }
  const std::vector<DataObj*>& GetOrder() const { return order_; }

 private:
  std::vector<Phase*> phases_;   // owned
  std::vector<DataObj*> order_;  // not owned
  uint64_t version_;
};

// A plan's evaluation as one loop, built once from the plan after its objects
// are compiled: the objects' codes in runs of objects that share a time step,
// each run a CodeProgram behind one due test, and the communication phases
// between them. Objects that compute nothing (ghosts, time series) are left
// out; objects of any other kind than the model's own keep their own
// evaluation. Evaluating it computes what evaluating the objects one by one
// computes, bit for bit and in the same order. The objects and their codes
// must stay as they were when it was built. One caller at a time.
class EvalProgram {
 public:
  // From the plan's object order, or with `phased` from its phases: their
  // tasks in turn, the communication phases run where they stand.
  EvalProgram(EvalPlan& plan, bool phased);
  EvalProgram(const EvalProgram&) = delete;
  EvalProgram& operator=(const EvalProgram&) = delete;

  // Evaluates every object due at `time`, reading `in` and writing `out`,
  // and runs the communication phases with `comm`. False at the first object
  // whose evaluation failed (the error is in `message`; a caller without one
  // gets no text); what was written before stays. Allocates nothing unless
  // the plan holds objects of a foreign kind and no message is given.
  bool Run(const base::TimeDuration& time, CommRequest comm, double* stack, DataValSet& values,
           LocalDataVal& in, LocalDataVal& out, CalcObjEvaluator* evaluator,
           base::Message* message);
  // After a Run that failed: the object whose evaluation failed, when it is
  // known (an object that reads a delay, whose read the run checks, or one
  // of a foreign kind); else null.
  const DataObj* failed() const { return failed_; }

  // Number of parts: runs of objects sharing a step, communication phases
  // and foreign objects.
  size_t num_parts() const { return parts_.size(); }

 private:
  struct Part {
    enum Kind { kCodes, kComm, kObject };
    Kind kind;
    base::TimeStep step;  // kCodes: the step of all its objects
    CodeProgram codes;    // kCodes
    Phase* phase;         // kComm
    DataObj* obj;         // kObject; kCodes: the one object of a part that reads a delay
  };

  void AddObj(DataObj* obj);

  std::vector<Part> parts_;
  bool has_foreign_ = false;
  const DataObj* failed_ = nullptr;
};

// The operation sequence of one or more objects and the objects it stands for.
class Opvec {
 public:
  explicit Opvec(DataObj* o) { AddDataObj(o); }

  // Appends the object's operation sequence and the object itself. An object
  // whose sequence cannot be listed (no tree, or an operation the compiler
  // refuses) still joins, with an empty sequence, so that it keeps its place
  // in the plan; the result tells whether the listing succeeded.
  bool AddDataObj(DataObj* o);
  bool HasDataObj(DataObj* o) const;
  // Appends the other's sequence (not its objects).
  Opvec& operator+=(const Opvec& other);
  size_t size() const { return ops_.size(); }
  CalcType operator[](size_t i) const { return ops_[i]; }
  // Lexicographic order of the sequences by kind value.
  bool operator<(const Opvec& other) const;
  const std::vector<DataObj*>& GetDataObjs() const { return objs_; }

 private:
  std::vector<CalcType> ops_;
  std::vector<DataObj*> objs_;
};

// Longer sequences first; equal lengths in lexicographic order.
struct OpvecComparator {
  bool operator()(const Opvec* a, const Opvec* b) const;
};

// Owns its Opvecs.
class OpvecList {
 public:
  typedef std::vector<Opvec*>::iterator iterator;

  OpvecList() {}
  OpvecList(const OpvecList&) = delete;
  OpvecList& operator=(const OpvecList&) = delete;
  ~OpvecList();

  // Makes, appends and returns a new Opvec of the object.
  Opvec* AddOpvec(DataObj* o);
  iterator begin() { return list_.begin(); }
  iterator end() { return list_.end(); }
  size_t size() const { return list_.size(); }
  Opvec* operator[](size_t i) const { return list_[i]; }

  // The difference of the lengths plus the positions, within the shorter
  // length, at which the kinds differ.
  size_t GetDistance(const Opvec& a, const Opvec& b) const;
  // Orders the list with OpvecComparator (equal sequences keep their order),
  // then, within each group of equal length, moves the nearest remaining Opvec
  // next to its predecessor in one greedy pass.
  void SortOpvecs();

 private:
  std::vector<Opvec*> list_;
};

}  // namespace tvsim

#endif  // TVSIM_DATA_OBJS_EVAL_PLAN_H_
