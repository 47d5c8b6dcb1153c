#ifndef TVSIM_INTERFACES_EULER_INTERFACE_H_
#define TVSIM_INTERFACES_EULER_INTERFACE_H_

#include <memory>
#include <set>
#include <vector>

#include "core/gsim_id.h"
#include "data_vals/local_data_val.h"
#include "interfaces/sim_interface.h"

namespace tvsim {

class DataObjSetEvaluator;

// Explicit Euler integrator. One step from t to t + h, with every evaluation
// at the end time t + h (the time slot of the buffer keeps t):
//
//   pre-processing     B := pre(B)
//   functions          B := f(B)              (from the states at t)
//   derivatives        S := x'(B)
//   states             x(t + h) = x(t) + delta * x'(t)   for every due state,
//                      delta being the state's own step
//   post-processing    B := post(B)           (from the updated states)
//   delay histories record B at t + h
//
// A state whose own step is coarser than h changes only at whole multiples
// of its step. A step whose evaluation records an error fails (returns false
// with the error in the message).
class EulerInterface : public SimCalcInterface {
 public:
  EulerInterface();
  ~EulerInterface() override;

  // Asks for the timer "Euler Method Calc" and one object weight, and for
  // the plans of the pre-processing, post-processing, function, state and
  // state-without-communication requests.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // The same, and asks to renumber the values in the order the
  // pre-processing, function, state and post-processing plans read them.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  std::vector<ObjSetRequest>& remap_order, base::Message* message) override;
  // The object's operation count for functions and ODEs, else 0.
  double GetObjectWeight(DataObj* object) override;
  // Makes the object-set evaluator with a stack for the compiled objects.
  bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                         base::Message* message) override;
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
  // Frees the object-set evaluator.
  void Finalize() override;

  int num_threads() const { return num_threads_; }

 private:
  ObjSetRequest pre_request_;
  ObjSetRequest post_request_;
  ObjSetRequest func_request_;
  ObjSetRequest state_request_;
  ObjSetRequest state_no_comm_request_;
  // Null until ObjectsRebalanced and after Finalize.
  std::unique_ptr<DataObjSetEvaluator> evaluator_;
  int num_threads_;
  // Scratch buffer of one step, kept to avoid an allocation per step.
  LocalDataVal scratch_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_EULER_INTERFACE_H_
