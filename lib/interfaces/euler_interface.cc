#include "interfaces/euler_interface.h"

#include "base/assert.h"
#include "base/time_span.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

namespace {

// x(t + h) = x(t) + delta * x'(t) for a state due at t + h; `in` holds the
// work, `out` the states.
bool UpdateStates(DataObj* obj, const base::TimeDuration& time, DataValSet& /*values*/,
                  LocalDataVal& in, LocalDataVal& out, void* /*user*/) {
  if (obj->IsMajorStep(time)) {
    const int lid = obj->lid();
    out[lid] += in[lid] * obj->delta();
  }
  return true;
}

}  // namespace

EulerInterface::EulerInterface() : ExplicitIntegratorInterface("Euler Method Calc") {}

bool EulerInterface::AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                                 CalcObjEvaluator* evaluator, base::Message* message) {
  // The driver runs ObjectsRebalanced before the first step.
  TVSIM_ASSERT(doe() != nullptr);
  DataObjSetEvaluator& set_evaluator = *doe();
  const StepPlans& requests = plans();
  const base::TimeDuration t_next = StepEndTime(state);
  const double x_next = t_next.ToDouble();

  LocalDataVal& current = values.local();
  // S: the copy the pre-processing reads, then the derivatives, then the
  // copy the post-processing reads.
  LocalDataVal& work = scratch();
  work = current;
  // Every evaluation runs at t + h; a step whose evaluation recorded an error
  // fails with that error rather than carrying on from broken values.
  if (!set_evaluator.Evaluate(objects, requests.pre, t_next, values, work, current, evaluator,
                              message) ||
      !set_evaluator.Evaluate(objects, requests.func, t_next, values, current, current, evaluator,
                              message) ||
      !set_evaluator.Evaluate(objects, requests.state, t_next, values, current, work, evaluator,
                              message) ||
      !set_evaluator.Evaluate(objects, requests.state_no_comm, t_next, values, work, current,
                              &UpdateStates, nullptr, evaluator, message) ||
      !EvaluateOnCopy(set_evaluator, objects, requests.post, t_next, values, current, work,
                      evaluator, message)) {
    return false;
  }
  values.UpdateHistory(x_next);
  return true;
}

}  // namespace tvsim
