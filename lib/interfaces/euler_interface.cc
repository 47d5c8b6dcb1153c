#include "interfaces/euler_interface.h"

#include <cmath>

#include "base/assert.h"
#include "base/time_span.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

namespace {

// The first state of the walk that left the finite numbers, with its value.
struct Divergence {
  const DataObj* state = nullptr;
  double value = 0.0;
};

// x(t + h) = x(t) + delta * x'(t) for a state due at t + h; `in` holds the
// derivatives, `out` the states. A state that was finite and is no longer
// is noted in the Divergence behind `user` (a state that starts as nan, as
// a model may ask, is no news).
bool UpdateStates(DataObj* obj, const base::TimeDuration& time, DataValSet& /*values*/,
                  LocalDataVal& in, LocalDataVal& out, void* user) {
  if (obj->IsMajorStep(time)) {
    const int lid = obj->lid();
    const double before = out[lid];
    out[lid] += in[lid] * obj->delta();
    Divergence* divergence = static_cast<Divergence*>(user);
    if (divergence->state == nullptr && !std::isfinite(out[lid]) && std::isfinite(before)) {
      divergence->state = obj;
      divergence->value = out[lid];
    }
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

  LocalDataVal& current = values.local();
  // S: the derivatives, in the state slots.
  LocalDataVal& work = scratch();
  // Every evaluation runs at t + h; a step whose evaluation recorded an error
  // fails with that error rather than carrying on from broken values.
  if (!StartStep(objects, t_next, values, current, evaluator, message)) return false;
  if (work.size() != current.size()) work = current;
  Divergence divergence;
  if (!set_evaluator.Evaluate(objects, requests.state, t_next, values, current, work, evaluator,
                              message) ||
      !set_evaluator.Evaluate(objects, requests.state_no_comm, t_next, values, work, current,
                              &UpdateStates, &divergence, evaluator, message)) {
    return false;
  }
  if (divergence.state != nullptr) {
    return ReportDivergedState(objects, *divergence.state, divergence.value, t_next, message);
  }
  return FinishStep(objects, t_next, values, current, evaluator, message);
}

}  // namespace tvsim
