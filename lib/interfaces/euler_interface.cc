#include "interfaces/euler_interface.h"

#include "base/assert.h"
#include "base/time_span.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

EulerInterface::EulerInterface() : ExplicitIntegratorInterface("Euler Method Calc") {}

bool EulerInterface::Integrate(DataObjSet& objects, DataValSet& values,
                               const std::vector<StateEntry>& due, double fraction, double /*h*/,
                               const base::TimeDuration& t_next, LocalDataVal& current,
                               const DataObj** diverged, CalcObjEvaluator* evaluator,
                               base::Message* message) {
  // S: the derivatives, in the state slots. Every evaluation runs at t + h.
  LocalDataVal& work = scratch();
  if (work.size() != current.size()) work = current;
  if (!doe()->Evaluate(objects, plans().state, t_next, values, current, work, evaluator, message)) {
    return false;
  }
  // x(t + h) = x(t) + delta * x'(t) for every due state, in the order of the
  // states-without-communication plan (a fraction of delta in a split step;
  // times 1 is exact, so a whole step is unchanged by it).
  for (const StateEntry& state : due) {
    const double before = current[state.lid];
    current[state.lid] += work[state.lid] * (state.delta * fraction);
    if (*diverged == nullptr && LeftFinite(before, current[state.lid])) *diverged = state.obj;
  }
  return true;
}

}  // namespace tvsim
