#ifndef TVSIM_INTERFACES_EULER_INTERFACE_H_
#define TVSIM_INTERFACES_EULER_INTERFACE_H_

#include "interfaces/integrator_support.h"

namespace tvsim {

// Explicit Euler integrator. One step from t to t + h, with every evaluation
// at the end time t + h:
//
//   pre-processing     B := pre(B), then the functions of B again
//   derivatives        S := x'(B)             (B's functions are those of
//                                             its states at t)
//   states             x(t + h) = x(t) + delta * x'(t)   for every due state,
//                      delta being the state's own step
//   end of step        time slot := t + h, functions of the new states,
//                      post-processing (and then the functions again),
//                      delay histories record B at t + h
//
// The functions are computed once per step, at its end, so that B always
// holds states and functions of one moment; only pre-processing costs a
// second evaluation. A state whose own step is coarser than h changes only
// at whole multiples of its step. A step whose evaluation records an error,
// or in which a finite state becomes nan or infinite, fails (returns false
// with the error in the message).
//
// A model whose post-processing objects are events has a step split where
// one takes effect inside it, and at every moment where events take effect,
// the start included, they run again until nothing changes (see
// ExplicitIntegratorInterface::AdvanceStep and SettleEvents).
//
// Asks for the timer "Euler Method Calc"; the requests, weights, remap order
// and evaluator are those of every explicit integrator.
class EulerInterface : public ExplicitIntegratorInterface {
 public:
  EulerInterface();

 protected:
  bool Integrate(DataObjSet& objects, DataValSet& values, const std::vector<StateEntry>& due,
                 double fraction, double h, const base::TimeDuration& t_next, LocalDataVal& current,
                 const DataObj** diverged, CalcObjEvaluator* evaluator,
                 base::Message* message) override;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_EULER_INTERFACE_H_
