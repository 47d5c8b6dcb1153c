#ifndef TVSIM_INTERFACES_RUNGE_KUTTA_INTERFACE_H_
#define TVSIM_INTERFACES_RUNGE_KUTTA_INTERFACE_H_

#include <memory>
#include <set>
#include <vector>

#include "core/gsim_id.h"
#include "data_vals/local_data_val.h"
#include "interfaces/sim_interface.h"

namespace base {
class TimeDuration;
}  // namespace base

namespace tvsim {

class CompiledCalcObj;
class DataObjSetEvaluator;

// Classical fourth-order Runge-Kutta integrator. One step from t to t + h
// (h the clock's step), every evaluation at the end time t + h for the due
// test, the stage times carried in the time slot of the stage buffers:
//
//   pre-processing     B := pre(B)
//   k1 = delta f(y, t)                  functions of B into B
//   k2 = delta f(y + k1/2, t + h/2)
//   k3 = delta f(y + k2/2, t + h/2)
//   k4 = delta f(y + k3, t + h)
//   y(t + h) = y + (k1 + 2 k2 + 2 k3 + k4) / 6   for every due state,
//                                       delta being the state's own step
//   post-processing    B := post(B)     (from the updated states)
//   delay histories record B at t + h
//
// Functions are recomputed on every stage state; B keeps those of the
// states before the update. A state that is not due at t + h keeps its
// value. A step whose evaluation records an error fails (returns false with
// the error in the message).
class RungeInterface : public SimCalcInterface {
 public:
  RungeInterface();
  ~RungeInterface() override;

  // Asks for the timer "Runge Kutta Calc" and one object weight, and for the
  // plans of the pre-processing, post-processing, function, state and
  // state-without-communication requests.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // The same, and asks to renumber the values in the order the
  // pre-processing, function, state and post-processing plans read them.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  std::vector<ObjSetRequest>& remap_order, base::Message* message) override;
  // The object's operation count for functions and ODEs, else 0.
  double GetObjectWeight(DataObj* object) override;
  // Makes the object-set evaluator with a stack for the compiled objects
  // and lists the states.
  bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                         base::Message* message) override;
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
  // Empties the stage buffers and frees the object-set evaluator.
  void Finalize() override;

  int num_threads() const { return num_threads_; }

 private:
  // A state: its value slot, its own step as a double, its compiled
  // derivative and the index of its step among the distinct steps.
  struct StateEntry {
    int lid;
    double delta;
    const CompiledCalcObj* code;
    size_t step_group;
  };

  // Lists every state in the order of the state-without-communication plan,
  // grouped by their own steps.
  void ListStates(const DataObjSet& objects);
  // The states due at `time`, in plan order.
  const std::vector<StateEntry>& DueStates(const base::TimeDuration& time);
  // One derivative evaluation within a step: the functions of `in` are
  // recomputed in place, then `out` becomes a copy of `in` with the
  // derivatives of the due states in their slots. False when an evaluation
  // recorded an error.
  bool EvalFuncsStates(const base::TimeDuration& time, const std::vector<StateEntry>& due,
                       DataObjSet& objects, DataValSet& values, LocalDataVal& in, LocalDataVal& out,
                       CalcObjEvaluator* evaluator, base::Message* message);

  // Stage buffers: the scaled increments k1..k4 (in the state slots) and the
  // stage states y2..y4. They keep the layout of the value buffers and are
  // sized by the first step.
  LocalDataVal k1_;
  LocalDataVal y2_;
  LocalDataVal k2_;
  LocalDataVal y3_;
  LocalDataVal k3_;
  LocalDataVal y4_;
  LocalDataVal k4_;
  ObjSetRequest pre_request_;
  ObjSetRequest post_request_;
  ObjSetRequest func_request_;
  ObjSetRequest state_request_;
  ObjSetRequest state_no_comm_request_;
  // Set by Initialize; the first step sizes the stage buffers and clears it.
  bool prepare_buffers_;
  // Null until ObjectsRebalanced and after Finalize.
  std::unique_ptr<DataObjSetEvaluator> evaluator_;
  int num_threads_;
  // Scratch buffer of the pre- and post-processing, kept to avoid an
  // allocation per step.
  LocalDataVal scratch_;
  // Every state, and one state of each distinct own step (whose due test
  // stands for the group's).
  std::vector<StateEntry> states_;
  std::vector<const DataObj*> step_groups_;
  std::vector<bool> group_due_;
  // The states due in the step in progress when some are not.
  std::vector<StateEntry> due_states_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_RUNGE_KUTTA_INTERFACE_H_
