#ifndef TVSIM_DATA_OBJS_DATA_OBJ_SET_EVALUATOR_H_
#define TVSIM_DATA_OBJS_DATA_OBJ_SET_EVALUATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/gsim_id.h"
#include "data_objs/eval_plan.h"

namespace base {
class Message;
class TimeDuration;
}  // namespace base

namespace tvsim {

class CalcObjEvaluator;
class DataObj;
class DataObjSet;
class DataValSet;
class LocalDataVal;

// What the user-function form of DataObjSetEvaluator::Evaluate calls in place
// of an object's compiled code: the object, the time, the value set, the input
// and output buffers and the caller's pointer.
typedef bool (*DataObjUserFunc)(DataObj* obj, const base::TimeDuration& time, DataValSet& values,
                                LocalDataVal& in, LocalDataVal& out, void* user);

// Evaluates every object of one object-set request at one time. Each
// integrator holds one; an evaluator serves one caller at a time.
class DataObjSetEvaluator {
 public:
  DataObjSetEvaluator() {}
  DataObjSetEvaluator(const DataObjSetEvaluator&) = delete;
  DataObjSetEvaluator& operator=(const DataObjSetEvaluator&) = delete;
  virtual ~DataObjSetEvaluator() {}

  // Allocates the evaluation stack with `size` doubles (the object set's
  // GetMaxStackSize() once the objects are compiled), replacing an earlier one,
  // and forgets the programs built so far.
  virtual void Init(size_t size, base::Message* message);

  // Computes every due object of the request at `time` with its compiled code,
  // reading `in` and writing `out`: along the plan's object order when the
  // request asks for no communication, otherwise phase by phase, running the
  // communication phases on the way. A request without a plan evaluates
  // nothing. Returns false, at the object where it happened, when the
  // evaluation recorded an error in `message`; the values written up to then
  // stay. Objects that are not due are passed over. The first evaluation of
  // a plan builds its program (EvalProgram), which later ones run; it is
  // built anew when the plan changed since (recompiling the objects counts
  // as a change of every plan). Allocates
  // nothing but that.
  virtual bool Evaluate(const DataObjSet& set, const ObjSetRequest& request,
                        const base::TimeDuration& time, DataValSet& values, LocalDataVal& in,
                        LocalDataVal& out, CalcObjEvaluator* evaluator, base::Message* message);

  // The same walk, calling user_func (not null) for every object in place of
  // its compiled code; the function's result is not looked at. Returns false
  // when an error was recorded in `message` during the walk.
  virtual bool Evaluate(const DataObjSet& set, const ObjSetRequest& request,
                        const base::TimeDuration& time, DataValSet& values, LocalDataVal& in,
                        LocalDataVal& out, DataObjUserFunc user_func, void* user,
                        CalcObjEvaluator* evaluator, base::Message* message);

  virtual void Finalize(base::Message* /*message*/) {}

  // The evaluation stack; null until Init.
  double* stack() const { return stack_.get(); }

  // The program of the request's plan, built when there is none or it is
  // stale; null when the request has no plan.
  EvalProgram* GetProgram(const DataObjSet& set, const ObjSetRequest& request);

 private:
  struct CachedProgram {
    const EvalPlan* plan;
    bool phased;
    uint64_t plan_version;
    std::unique_ptr<EvalProgram> program;
  };

  std::unique_ptr<double[]> stack_;
  // A few plans per integrator: a short list beats a map.
  std::vector<CachedProgram> programs_;
};

// Walks the objects of a request's plan phase by phase, running the DoComm of
// every phase without objects that it passes (on construction too). The plan
// must outlive the iterator and must not change while it walks.
class DataObjSetIter {
 public:
  // The empty iterator.
  DataObjSetIter() {}
  // At `phase_it` of plan (not owned); passes phases without objects.
  DataObjSetIter(LocalDataVal* in, LocalDataVal* out, EvalPlan* plan, EvalPlan::iterator phase_it,
                 const ObjSetRequest& request);

  DataObjSetIter& operator++();
  // The current object; there must be one.
  DataObj* operator->() const;
  // Two end iterators of one plan are equal whatever their object positions.
  bool operator!=(const DataObjSetIter& other) const;

 private:
  // Stops at the first phase, from the current one on, that holds objects,
  // running DoComm of those that hold none.
  void SkipEmptyPhases();

  LocalDataVal* in_ = nullptr;
  LocalDataVal* out_ = nullptr;
  EvalPlan* plan_ = nullptr;       // not owned; null for the empty iterator
  EvalPlan::iterator phase_it_{};  // position among the plan's phases
  Phase::obj_iterator obj_it_;     // position within the current phase
  ObjSetRequest request_;
};

// Walks the calculation phases of a request's plan, running the DoComm of
// every communication phase that it passes (on construction too).
class PhaseIter {
 public:
  PhaseIter() {}
  PhaseIter(LocalDataVal* in, LocalDataVal* out, EvalPlan* plan, EvalPlan::iterator phase_it,
            const ObjSetRequest& request);

  PhaseIter& operator++();
  // The current phase; there must be one.
  Phase* operator->() const;
  bool operator!=(const PhaseIter& other) const;

 private:
  void SkipCommPhases();

  LocalDataVal* in_ = nullptr;
  LocalDataVal* out_ = nullptr;
  EvalPlan* plan_ = nullptr;
  EvalPlan::iterator phase_it_{};
  ObjSetRequest request_;
};

// Walks a plan's object order directly, without phases.
class DataObjSetNoCommIter {
 public:
  typedef std::vector<DataObj*>::const_iterator position;

  DataObjSetNoCommIter() {}
  explicit DataObjSetNoCommIter(position pos) : pos_(pos) {}

  bool operator!=(const DataObjSetNoCommIter& other) const { return pos_ != other.pos_; }
  DataObj* operator->() const { return *pos_; }
  DataObj* operator*() const { return *pos_; }
  DataObjSetNoCommIter& operator++() {
    ++pos_;
    return *this;
  }

 private:
  position pos_{};
};

}  // namespace tvsim

#endif  // TVSIM_DATA_OBJS_DATA_OBJ_SET_EVALUATOR_H_
