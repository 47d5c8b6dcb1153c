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

// A stage state for every due state: `k` holds f at the previous stage,
// which becomes the scaled increment delta f; `stage` holds y and becomes
// y + weight k. The weights 1/2 and 1 are exact, so this equals y + k / 2
// and y + k to the last bit.
//
// `fraction` scales delta in a split step; times 1 is exact, so a whole step
// is unchanged by it.
template <typename States>
void CalcStates(const States& due, double fraction, double weight, LocalDataVal& k,
                LocalDataVal& stage) {
  for (const auto& state : due) {
    k[state.lid] *= state.delta * fraction;     // k = delta f
    stage[state.lid] += weight * k[state.lid];  // y_stage = y + weight k
  }
}

// The same over a run of consecutive slots sharing one delta, as plain
// arrays the compiler can vectorise; the same operations in the same order,
// so the same bits.
template <typename Run>
void CalcRunStates(const Run& run, double fraction, double weight, LocalDataVal& k,
                   LocalDataVal& stage) {
  double* __restrict kr = k.data() + run.first_lid;
  double* __restrict sr = stage.data() + run.first_lid;
  const double scale = run.delta * fraction;
  for (int i = 0; i < run.count; ++i) {
    kr[i] *= scale;
    sr[i] += weight * kr[i];
  }
}

// y(t + h) = y + (k1 + 2 k2 + 2 k3 + k4) / 6 for every due state; k4 holds
// f at the last stage and is scaled here. Returns the first state that was
// finite and is no longer (a state that starts as nan, as a model may ask,
// is no news), or null.
template <typename States>
const DataObj* UpdateStates(const States& due, double fraction, const LocalDataVal& k1,
                            const LocalDataVal& k2, const LocalDataVal& k3, LocalDataVal& k4,
                            LocalDataVal& y) {
  const DataObj* diverged = nullptr;
  for (const auto& state : due) {
    const int lid = state.lid;
    const double before = y[lid];
    k4[lid] *= state.delta * fraction;  // k4 = delta f
    y[lid] += (k1[lid] + 2.0 * k2[lid] + 2.0 * k3[lid] + k4[lid]) / 6.0;
    if (diverged == nullptr && LeftFinite(before, y[lid])) {
      diverged = state.obj;
    }
  }
  return diverged;
}

// The same over a run of consecutive slots sharing one delta. The finite
// test is folded over blocks of states without a branch per state; only a
// block in which a state left the finite numbers is searched, through the
// values it held before.
template <typename States, typename Run>
const DataObj* UpdateRunStates(const States& due, const Run& run, double fraction,
                               const LocalDataVal& k1, const LocalDataVal& k2,
                               const LocalDataVal& k3, LocalDataVal& k4, LocalDataVal& y) {
  constexpr int kBlock = 256;
  // The exponent field in the high word of a double.
  constexpr uint32_t kExponentBits = 0x7ff00000u;
  const double* __restrict k1r = k1.data() + run.first_lid;
  const double* __restrict k2r = k2.data() + run.first_lid;
  const double* __restrict k3r = k3.data() + run.first_lid;
  double* __restrict k4r = k4.data() + run.first_lid;
  double* __restrict yr = y.data() + run.first_lid;
  const double scale = run.delta * fraction;
  double before[kBlock];
  for (int start = 0; start < run.count; start += kBlock) {
    const int end = std::min(run.count, start + kBlock);
    for (int i = start; i < end; ++i) {
      before[i - start] = yr[i];
      k4r[i] *= scale;  // k4 = delta f
      yr[i] = before[i - start] + (k1r[i] + 2.0 * k2r[i] + 2.0 * k3r[i] + k4r[i]) / 6.0;
    }
    // Whether some state is not finite now, without a branch per state: its
    // exponent bits are all set. Only then is the block searched.
    uint32_t left = 0;
    for (int i = start; i < end; ++i) {
      uint64_t bits;
      std::memcpy(&bits, &yr[i], sizeof bits);
      const uint32_t high = static_cast<uint32_t>(bits >> 32) & kExponentBits;
      left |= static_cast<uint32_t>(high == kExponentBits);
    }
    if (!left) continue;
    for (int i = start; i < end; ++i) {
      if (LeftFinite(before[i - start], yr[i])) return due[static_cast<size_t>(i)].obj;
    }
  }
  return nullptr;
}

}  // namespace

RungeInterface::RungeInterface()
    : ExplicitIntegratorInterface("Runge Kutta Calc"), prepare_buffers_(false) {}

bool RungeInterface::Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                                base::Message* message) {
  prepare_buffers_ = true;
  return ExplicitIntegratorInterface::Initialize(options, requests, message);
}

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
  if (prepare_buffers_) {
    for (LocalDataVal* buffer : {&k1_, &y2_, &k2_, &y3_, &k3_, &y4_, &k4_}) *buffer = current;
    prepare_buffers_ = false;
  }
  // The step's length: the clock's step, or a fraction of it in a split step.
  const double length = fraction * h;
  // k1 = delta f(y, t); the functions in `current` are those of y.
  if (!EvalFuncsStates(t_next, false, objects, values, current, k1_, evaluator, message)) {
    return false;
  }
  StateRun run;
  const bool as_run = DueStatesAsRun(due, &run);
  const auto stage = [&](double weight, LocalDataVal& k, LocalDataVal& y) {
    if (as_run) {
      CalcRunStates(run, fraction, weight, k, y);
    } else {
      CalcStates(due, fraction, weight, k, y);
    }
  };
  // y2 = y + k1 / 2 at t + h/2; k2 = delta f(y2, t + h/2)
  y2_ = current;
  y2_[kTimeSlot] += length / 2;
  stage(0.5, k1_, y2_);
  if (!EvalFuncsStates(t_next, true, objects, values, y2_, k2_, evaluator, message)) return false;
  // y3 = y + k2 / 2 at t + h/2; k3 = delta f(y3, t + h/2)
  y3_ = current;
  y3_[kTimeSlot] += length / 2;
  stage(0.5, k2_, y3_);
  if (!EvalFuncsStates(t_next, true, objects, values, y3_, k3_, evaluator, message)) return false;
  // y4 = y + k3 at t + h; k4 = delta f(y4, t + h)
  y4_ = current;
  y4_[kTimeSlot] += length;
  stage(1.0, k3_, y4_);
  if (!EvalFuncsStates(t_next, true, objects, values, y4_, k4_, evaluator, message)) return false;
  // y(t + h) = y + (k1 + 2 k2 + 2 k3 + k4) / 6
  const DataObj* left = as_run ? UpdateRunStates(due, run, fraction, k1_, k2_, k3_, k4_, current)
                               : UpdateStates(due, fraction, k1_, k2_, k3_, k4_, current);
  if (*diverged == nullptr) *diverged = left;
  return true;
}

void RungeInterface::Finalize() {
  if (!prepare_buffers_) {
    for (LocalDataVal* buffer : {&k1_, &y2_, &k2_, &y3_, &k3_, &y4_, &k4_}) buffer->clear();
  }
  ExplicitIntegratorInterface::Finalize();
}

}  // namespace tvsim
