#include "interfaces/runge_kutta_interface.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/assert.h"
#include "base/time_span.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_objs/eval_plan.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

namespace {

// Where a step's loops find the due states. A run of consecutive slots
// sharing one delta (StateRun) is walked as plain arrays the compiler can
// vectorise: state i in slot i of arrays based at the run's first slot.
struct RunSlots {
  int first;
  int count;
  double delta;

  int base() const { return first; }
  int size() const { return count; }
  int lid(int i) const { return i; }
  double delta_of(int /*i*/) const { return delta; }
};

// Any other due states, one slot each: state i in slot due[i].lid.
template <typename States>
struct ListedSlots {
  const States& due;

  int base() const { return 0; }
  int size() const { return static_cast<int>(due.size()); }
  int lid(int i) const { return due[static_cast<size_t>(i)].lid; }
  double delta_of(int i) const { return due[static_cast<size_t>(i)].delta; }
};

// Makes `stage` a copy of `y` in every slot that the stage loop does not
// write: only those outside a run, all of them for listed states (whose
// buffer also holds the states that are not due).
void CopyAround(const RunSlots& slots, const LocalDataVal& y, LocalDataVal& stage) {
  if (stage.size() != y.size()) {
    stage = y;
    return;
  }
  const size_t end = static_cast<size_t>(slots.first) + static_cast<size_t>(slots.count);
  std::copy(y.data(), y.data() + slots.first, stage.data());
  std::copy(y.data() + end, y.data() + y.size(), stage.data() + end);
}

template <typename States>
void CopyAround(const ListedSlots<States>& /*slots*/, const LocalDataVal& y, LocalDataVal& stage) {
  stage = y;
}

// A stage state for every due state: `k` holds f at the previous stage,
// which becomes the scaled increment delta f, and the stage state is
// y + weight k. Without `kAccumulate` (k1) the increment stays in `k`, where
// it starts the weighted sum of the increments; with it (k2, k3) the sum
// becomes sum + 2 k and `k` is left alone. The weights 1/2, 1 and 2 are
// exact, and the sum is formed in the order of k1 + 2 k2 + 2 k3 + k4, so
// every value is the one of the textbook formula to the last bit.
//
// `fraction` scales delta in a split step; times 1 is exact, so a whole step
// is unchanged by it.
template <bool kAccumulate, typename Slots>
void StageStates(const Slots& slots, double fraction, double weight, LocalDataVal& k,
                 LocalDataVal& sum, const LocalDataVal& y, LocalDataVal& stage) {
  CopyAround(slots, y, stage);
  double* __restrict kb = k.data() + slots.base();
  // Unused without kAccumulate, where the sum is `k` itself.
  double* __restrict sumb = kAccumulate ? sum.data() + slots.base() : nullptr;
  const double* __restrict yb = y.data() + slots.base();
  double* __restrict stageb = stage.data() + slots.base();
  for (int i = 0; i < slots.size(); ++i) {
    const int lid = slots.lid(i);
    const double increment = kb[lid] * (slots.delta_of(i) * fraction);  // delta f
    stageb[lid] = yb[lid] + weight * increment;
    if (kAccumulate) {
      sumb[lid] = sumb[lid] + 2.0 * increment;
    } else {
      kb[lid] = increment;
    }
  }
}

// y(t + h) = y + (sum + k4) / 6 for every due state, sum holding
// k1 + 2 k2 + 2 k3 and `k` f at the last stage, scaled here. Returns the
// first state that was finite and is no longer (a state that starts as nan,
// as a model may ask, is no news), or null.
//
// The finite test is folded into the update without a branch per state:
// adding one to the exponent field of a double carries into its top bit
// exactly when the field is all ones, that is when the number is not
// finite. Only a block in which some state is not finite now is searched,
// through the values it held before.
template <typename States, typename Slots>
const DataObj* UpdateStates(const States& due, const Slots& slots, double fraction,
                            const LocalDataVal& sum, const LocalDataVal& k, LocalDataVal& y) {
  constexpr int kBlock = 256;
  constexpr uint64_t kExponentBits = 0x7ff0000000000000u;
  constexpr uint64_t kExponentOne = 0x0010000000000000u;
  constexpr uint64_t kTopBit = 0x8000000000000000u;
  const double* __restrict sumb = sum.data() + slots.base();
  const double* __restrict kb = k.data() + slots.base();
  double* __restrict yb = y.data() + slots.base();
  double before[kBlock];
  for (int start = 0; start < slots.size(); start += kBlock) {
    const int end = std::min(slots.size(), start + kBlock);
    uint64_t left = 0;
    for (int i = start; i < end; ++i) {
      const int lid = slots.lid(i);
      before[i - start] = yb[lid];
      const double increment = kb[lid] * (slots.delta_of(i) * fraction);  // k4 = delta f
      const double next = before[i - start] + (sumb[lid] + increment) / 6.0;
      yb[lid] = next;
      uint64_t bits;
      std::memcpy(&bits, &next, sizeof bits);
      left |= (bits & kExponentBits) + kExponentOne;
    }
    if (!(left & kTopBit)) continue;
    for (int i = start; i < end; ++i) {
      if (LeftFinite(before[i - start], yb[slots.lid(i)])) return due[static_cast<size_t>(i)].obj;
    }
  }
  return nullptr;
}

}  // namespace

RungeInterface::RungeInterface() : ExplicitIntegratorInterface("Runge Kutta Calc") {}

bool RungeInterface::EvalFuncsStates(const base::TimeDuration& time, bool functions,
                                     DataObjSet& objects, DataValSet& values, LocalDataVal& in,
                                     LocalDataVal& out, CalcObjEvaluator* evaluator,
                                     base::Message* message) {
  if (functions &&
      !doe()->Evaluate(objects, plans().func, time, values, in, in, evaluator, message)) {
    return false;
  }
  // Only the slots of the due states are read from out, and the states
  // request writes every one of them: a copy serves only to size it.
  if (out.size() != in.size()) out = in;
  // f(y) of every due state through the states request, so that its
  // communication happens where the states are spread over processes.
  return doe()->Evaluate(objects, plans().state, time, values, in, out, evaluator, message);
}

bool RungeInterface::Integrate(DataObjSet& objects, DataValSet& values,
                               const std::vector<StateEntry>& due, double fraction, double h,
                               const base::TimeDuration& t_next, LocalDataVal& current,
                               const DataObj** diverged, CalcObjEvaluator* evaluator,
                               base::Message* message) {
  StateRun run;
  if (DueStatesAsRun(due, &run)) {
    return Stages(objects, values, due, RunSlots{run.first_lid, run.count, run.delta}, fraction, h,
                  t_next, current, diverged, evaluator, message);
  }
  return Stages(objects, values, due, ListedSlots<std::vector<StateEntry>>{due}, fraction, h,
                t_next, current, diverged, evaluator, message);
}

template <typename Slots>
bool RungeInterface::Stages(DataObjSet& objects, DataValSet& values,
                            const std::vector<StateEntry>& due, const Slots& slots, double fraction,
                            double h, const base::TimeDuration& t_next, LocalDataVal& current,
                            const DataObj** diverged, CalcObjEvaluator* evaluator,
                            base::Message* message) {
  // The step's length: the clock's step, or a fraction of it in a split step.
  const double length = fraction * h;
  // Each stage state's functions, where the model has any.
  const bool functions = HasObjects(objects, plans().func);
  // k1 = delta f(y, t); the functions in `current` are those of y.
  if (!EvalFuncsStates(t_next, false, objects, values, current, sum_, evaluator, message)) {
    return false;
  }
  // y2 = y + k1 / 2 at t + h/2; k2 = delta f(y2, t + h/2); sum = k1
  StageStates<false>(slots, fraction, 0.5, sum_, sum_, current, stage_);
  stage_[kTimeSlot] += length / 2;
  if (!EvalFuncsStates(t_next, functions, objects, values, stage_, k_, evaluator, message)) {
    return false;
  }
  // y3 = y + k2 / 2 at t + h/2; k3 = delta f(y3, t + h/2); sum = k1 + 2 k2
  StageStates<true>(slots, fraction, 0.5, k_, sum_, current, stage_);
  stage_[kTimeSlot] += length / 2;
  if (!EvalFuncsStates(t_next, functions, objects, values, stage_, k_, evaluator, message)) {
    return false;
  }
  // y4 = y + k3 at t + h; k4 = delta f(y4, t + h); sum = k1 + 2 k2 + 2 k3
  StageStates<true>(slots, fraction, 1.0, k_, sum_, current, stage_);
  stage_[kTimeSlot] += length;
  if (!EvalFuncsStates(t_next, functions, objects, values, stage_, k_, evaluator, message)) {
    return false;
  }
  // y(t + h) = y + (k1 + 2 k2 + 2 k3 + k4) / 6
  const DataObj* left = UpdateStates(due, slots, fraction, sum_, k_, current);
  if (*diverged == nullptr) *diverged = left;
  return true;
}

void RungeInterface::Finalize() {
  for (LocalDataVal* buffer : {&sum_, &k_, &stage_}) buffer->clear();
  ExplicitIntegratorInterface::Finalize();
}

}  // namespace tvsim
