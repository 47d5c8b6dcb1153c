#ifndef TVSIM_INTERFACES_RUNGE_KUTTA_INTERFACE_H_
#define TVSIM_INTERFACES_RUNGE_KUTTA_INTERFACE_H_

#include <vector>

#include "data_vals/local_data_val.h"
#include "interfaces/integrator_support.h"

namespace tvsim {

class DataObj;

// Classical fourth-order Runge-Kutta integrator. One step from t to t + h
// (h the clock's step), every evaluation at the end time t + h for the due
// test, the stage times carried in the time slot of the stage buffers:
//
//   pre-processing     B := pre(B), then the functions of B again
//   k1 = delta f(y, t)                  (B's functions are those of y)
//   k2 = delta f(y + k1/2, t + h/2)     functions of each stage state first
//   k3 = delta f(y + k2/2, t + h/2)
//   k4 = delta f(y + k3, t + h)
//   y(t + h) = y + (k1 + 2 k2 + 2 k3 + k4) / 6   for every due state,
//                                       delta being the state's own step
//   end of step        time slot := t + h, functions of the new states,
//                      post-processing (and then the functions again),
//                      delay histories record B at t + h
//
// The derivatives go through the states request's plan. The end-of-step
// functions serve the next step's k1, so a step costs four function
// evaluations, and B always holds states and functions of one moment. A
// state that is not due at t + h keeps its value. A step whose evaluation
// records an error, or in which a finite state becomes nan or infinite,
// fails (returns false with the error in the message).
//
// A model whose post-processing objects are events has a step split where
// one takes effect inside it, and at every moment where events take effect,
// the start included, they run again until nothing changes (see
// ExplicitIntegratorInterface::AdvanceStep and SettleEvents).
//
// Asks for the timer "Runge Kutta Calc"; the requests, weights, remap order
// and evaluator are those of every explicit integrator.
class RungeInterface : public ExplicitIntegratorInterface {
 public:
  RungeInterface();

  // Empties the stage buffers and frees the object-set evaluator.
  void Finalize() override;

 protected:
  bool Integrate(DataObjSet& objects, DataValSet& values, const std::vector<StateEntry>& due,
                 double fraction, double h, const base::TimeDuration& t_next, LocalDataVal& current,
                 const DataObj** diverged, CalcObjEvaluator* evaluator,
                 base::Message* message) override;

 private:
  // One derivative evaluation within a step: the functions of `in` are
  // recomputed in place when `functions` holds, then `out` (sized as `in`)
  // receives the derivatives of the due states in their slots; its other
  // slots hold whatever they held. False when an evaluation recorded an error.
  bool EvalFuncsStates(const base::TimeDuration& time, bool functions, DataObjSet& objects,
                       DataValSet& values, LocalDataVal& in, LocalDataVal& out,
                       CalcObjEvaluator* evaluator, base::Message* message);

  // The step of Integrate over the due states as `slots` finds them.
  template <typename Slots>
  bool Stages(DataObjSet& objects, DataValSet& values, const std::vector<StateEntry>& due,
              const Slots& slots, double fraction, double h, const base::TimeDuration& t_next,
              LocalDataVal& current, const DataObj** diverged, CalcObjEvaluator* evaluator,
              base::Message* message);

  // The step's buffers, in the layout of the value buffers and sized by the
  // first step: k1 and then the weighted sum k1 + 2 k2 + 2 k3 of the scaled
  // increments (in the state slots), f at the later stages, and the stage
  // states y2, y3 and y4 in turn. Each stage's values are dead once the
  // next stage's are formed, so three buffers serve the four stages and
  // stay in the cache.
  LocalDataVal sum_;
  LocalDataVal k_;
  LocalDataVal stage_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_RUNGE_KUTTA_INTERFACE_H_
