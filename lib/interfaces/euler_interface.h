#ifndef TVSIM_INTERFACES_EULER_INTERFACE_H_
#define TVSIM_INTERFACES_EULER_INTERFACE_H_

#include "interfaces/integrator_support.h"

namespace tvsim {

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
//
// Asks for the timer "Euler Method Calc"; the requests, weights, remap order
// and evaluator are those of every explicit integrator.
class EulerInterface : public ExplicitIntegratorInterface {
 public:
  EulerInterface();

  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_EULER_INTERFACE_H_
