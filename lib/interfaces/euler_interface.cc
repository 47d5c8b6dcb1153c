#include "interfaces/euler_interface.h"

#include <algorithm>

#include "base/assert.h"
#include "base/time_span.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

namespace {

constexpr DataObjType kStateKinds = static_cast<DataObjType>(3);
constexpr DataObjType kFunctionKinds = static_cast<DataObjType>(12);
constexpr int kMaxThreads = 256;

// x(t + h) = x(t) + delta * x'(t) for a state due at t + h; `in` holds the
// derivatives, `out` the states.
bool UpdateStates(DataObj* obj, const base::TimeDuration& time, DataValSet& /*values*/,
                  LocalDataVal& in, LocalDataVal& out, void* /*user*/) {
  if (obj->IsMajorStep(time)) {
    const int lid = obj->lid();
    out[lid] += in[lid] * obj->delta();
  }
  return true;
}

}  // namespace

EulerInterface::EulerInterface() : num_threads_(1) {}

EulerInterface::~EulerInterface() {}

bool EulerInterface::Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                                base::Message* /*message*/) {
  options.RequestTimer("Euler Method Calc");
  options.RequestSetObjWeights(1);
  num_threads_ = options.num_threads();
  pre_request_ = ObjSetRequest(PREPROCESS_OBJ, static_cast<CommRequest>(2), false);
  post_request_ = ObjSetRequest(POSTPROCESS_OBJ, static_cast<CommRequest>(2), false);
  func_request_ = ObjSetRequest(kFunctionKinds, static_cast<CommRequest>(2), true);
  state_request_ = ObjSetRequest(kStateKinds, static_cast<CommRequest>(3), false);
  state_no_comm_request_ = ObjSetRequest(kStateKinds, NO_COMM, false);
  requests.insert(pre_request_);
  requests.insert(post_request_);
  requests.insert(func_request_);
  requests.insert(state_request_);
  requests.insert(state_no_comm_request_);
  return true;
}

bool EulerInterface::Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                                std::vector<ObjSetRequest>& remap_order, base::Message* message) {
  if (!Initialize(options, requests, message)) return false;
  remap_order.push_back(pre_request_);
  remap_order.push_back(func_request_);
  remap_order.push_back(state_request_);
  remap_order.push_back(post_request_);
  return true;
}

double EulerInterface::GetObjectWeight(DataObj* object) {
  if (object->IsType(kFunctionKinds) || object->IsType(kStateKinds)) return object->flop_count();
  return 0.0;
}

bool EulerInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                       const SimCurState& /*state*/, base::Message* message) {
  num_threads_ = std::min(std::max(num_threads_, 1), kMaxThreads);
  evaluator_.reset(new DataObjSetEvaluator());
  evaluator_->Init(objects.GetMaxStackSize(), message);
  return true;
}

bool EulerInterface::AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                                 CalcObjEvaluator* evaluator, base::Message* message) {
  // The driver runs ObjectsRebalanced before the first step.
  TVSIM_ASSERT(evaluator_ != nullptr);
  base::TimeDuration t_next = state.time_duration();
  t_next += state.time_step();
  const double x_next = t_next.ToDouble();

  LocalDataVal& current = values.local();
  LocalDataVal& scratch = scratch_;
  scratch = current;
  // Every evaluation runs at t + h; a step whose evaluation recorded an error
  // fails with that error rather than carrying on from broken values.
  if (!evaluator_->Evaluate(objects, pre_request_, t_next, values, scratch, current, evaluator,
                            message) ||
      !evaluator_->Evaluate(objects, func_request_, t_next, values, current, current, evaluator,
                            message) ||
      !evaluator_->Evaluate(objects, state_request_, t_next, values, current, scratch, evaluator,
                            message) ||
      !evaluator_->Evaluate(objects, state_no_comm_request_, t_next, values, scratch, current,
                            &UpdateStates, nullptr, evaluator, message)) {
    return false;
  }
  scratch = current;
  if (!evaluator_->Evaluate(objects, post_request_, t_next, values, scratch, current, evaluator,
                            message)) {
    return false;
  }
  values.UpdateHistory(x_next);
  return true;
}

void EulerInterface::Finalize() {
  if (evaluator_ != nullptr) {
    evaluator_->Finalize(nullptr);
    evaluator_.reset();
  }
}

}  // namespace tvsim
