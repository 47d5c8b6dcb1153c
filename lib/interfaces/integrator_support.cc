#include "interfaces/integrator_support.h"

#include <algorithm>

#include "base/assert.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_objs/eval_plan.h"

namespace tvsim {

namespace {

constexpr int kMaxThreads = 256;
// The communication wish of the pre-processing, post-processing and function
// plans.
constexpr CommRequest kPhasedComm = static_cast<CommRequest>(2);

}  // namespace

StepPlans StepPlans::Make(bool func_check_deps, CommRequest state_comm) {
  StepPlans plans;
  plans.pre = ObjSetRequest(PREPROCESS_OBJ, kPhasedComm, false);
  plans.post = ObjSetRequest(POSTPROCESS_OBJ, kPhasedComm, false);
  plans.func = ObjSetRequest(kFunctionKinds, kPhasedComm, func_check_deps);
  plans.state = ObjSetRequest(kStateKinds, state_comm, false);
  plans.state_no_comm = ObjSetRequest(kStateKinds, NO_COMM, false);
  return plans;
}

void RequestStepPlans(const std::string& timer_name, const StepPlans& plans,
                      InterfaceInitOptions& options, std::set<ObjSetRequest>& requests) {
  options.RequestTimer(timer_name);
  options.RequestSetObjWeights(1);
  requests.insert(plans.pre);
  requests.insert(plans.post);
  requests.insert(plans.func);
  requests.insert(plans.state);
  requests.insert(plans.state_no_comm);
}

base::TimeDuration StepEndTime(const SimCurState& state) {
  base::TimeDuration end = state.time_duration();
  end += state.time_step();
  return end;
}

bool EvaluateOnCopy(DataObjSetEvaluator& doe, const DataObjSet& objects,
                    const ObjSetRequest& request, const base::TimeDuration& time,
                    DataValSet& values, LocalDataVal& current, LocalDataVal& scratch,
                    CalcObjEvaluator* evaluator, base::Message* message) {
  const EvalPlan* plan = objects.GetEvalPlan(request);
  if (plan == nullptr || plan->GetOrder().empty()) return true;
  scratch = current;
  return doe.Evaluate(objects, request, time, values, scratch, current, evaluator, message);
}

const CompiledCalcObj* CompiledDerivative(const DataObj* state) {
  const CompiledCalcObj* code = static_cast<const EquationObj*>(state)->comp_obj();
  TVSIM_ASSERT(code != nullptr);
  return code;
}

// ---------------------------------------------------------------------------
// ExplicitIntegratorInterface

ExplicitIntegratorInterface::ExplicitIntegratorInterface(const char* timer_name)
    : timer_name_(timer_name), num_threads_(1) {}

ExplicitIntegratorInterface::~ExplicitIntegratorInterface() {}

bool ExplicitIntegratorInterface::Initialize(InterfaceInitOptions& options,
                                             std::set<ObjSetRequest>& requests,
                                             base::Message* /*message*/) {
  num_threads_ = options.num_threads();
  // Functions with the dependency check, states with communication 3.
  plans_ = StepPlans::Make(true, static_cast<CommRequest>(3));
  RequestStepPlans(timer_name_, plans_, options, requests);
  return true;
}

bool ExplicitIntegratorInterface::Initialize(InterfaceInitOptions& options,
                                             std::set<ObjSetRequest>& requests,
                                             std::vector<ObjSetRequest>& remap_order,
                                             base::Message* message) {
  if (!Initialize(options, requests, message)) return false;
  remap_order.push_back(plans_.pre);
  remap_order.push_back(plans_.func);
  remap_order.push_back(plans_.state);
  remap_order.push_back(plans_.post);
  return true;
}

double ExplicitIntegratorInterface::GetObjectWeight(DataObj* object) {
  if (object->IsType(StepPlans::kFunctionKinds) || object->IsType(StepPlans::kStateKinds)) {
    return object->flop_count();
  }
  return 0.0;
}

bool ExplicitIntegratorInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& /*values*/,
                                                    const SimCurState& /*state*/,
                                                    base::Message* message) {
  num_threads_ = std::min(std::max(num_threads_, 1), kMaxThreads);
  doe_.reset(new DataObjSetEvaluator());
  doe_->Init(objects.GetMaxStackSize(), message);
  return true;
}

void ExplicitIntegratorInterface::Finalize() {
  if (doe_ != nullptr) {
    doe_->Finalize(nullptr);
    doe_.reset();
  }
}

}  // namespace tvsim
