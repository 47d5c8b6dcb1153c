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

bool EulerInterface::AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                                 CalcObjEvaluator* evaluator, base::Message* message) {
  // The driver runs ObjectsRebalanced before the first step.
  TVSIM_ASSERT(doe() != nullptr);
  DataObjSetEvaluator& set_evaluator = *doe();
  const StepPlans& requests = plans();
  const base::TimeDuration t_next = StepEndTime(state);

  LocalDataVal& current = values.local();
  // S: the derivatives, in the state slots.
  LocalDataVal& work = scratch();
  // Every evaluation runs at t + h; a step whose evaluation recorded an error
  // fails with that error rather than carrying on from broken values.
  if (!StartStep(objects, t_next, values, current, evaluator, message)) return false;
  if (work.size() != current.size()) work = current;
  if (!set_evaluator.Evaluate(objects, requests.state, t_next, values, current, work, evaluator,
                              message)) {
    return false;
  }
  // x(t + h) = x(t) + delta * x'(t) for every state due at t + h, in the
  // order of the states-without-communication plan. A state that was finite
  // and is no longer fails the step (a state that starts as nan, as a model
  // may ask, is no news).
  const DataObj* diverged = nullptr;
  for (const StateEntry& due : DueStates(t_next)) {
    const double before = current[due.lid];
    current[due.lid] += work[due.lid] * due.delta;
    if (diverged == nullptr && LeftFinite(before, current[due.lid])) {
      diverged = due.obj;
    }
  }
  if (diverged != nullptr) {
    return ReportDivergedState(objects, *diverged, current[diverged->lid()], t_next, message);
  }
  return FinishStep(objects, t_next, values, current, evaluator, message);
}

}  // namespace tvsim
