#include "interfaces/integrator_support.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "base/assert.h"
#include "base/message.h"
#include "base/naming.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_objs/eval_plan.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/interfaces/integrator_support";

constexpr int kMaxThreads = 256;
// The communication wish of the pre-processing, post-processing and function
// plans.
constexpr CommRequest kPhasedComm = static_cast<CommRequest>(2);
// The bisection stops once the moment of an event is known to this fraction
// of the step (about 43 halvings).
constexpr double kLocateTolerance = 1e-13;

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

bool HasObjects(const DataObjSet& objects, const ObjSetRequest& request) {
  const EvalPlan* plan = objects.GetEvalPlan(request);
  return plan != nullptr && !plan->GetOrder().empty();
}

bool EvaluateOnCopy(DataObjSetEvaluator& doe, const DataObjSet& objects,
                    const ObjSetRequest& request, const base::TimeDuration& time,
                    DataValSet& values, LocalDataVal& current, LocalDataVal& scratch,
                    CalcObjEvaluator* evaluator, base::Message* message) {
  if (!HasObjects(objects, request)) return true;
  scratch = current;
  return doe.Evaluate(objects, request, time, values, scratch, current, evaluator, message);
}

bool ValuesDiffer(const LocalDataVal& before, const LocalDataVal& after) {
  for (size_t i = 0; i < after.size(); ++i) {
    if (!SameValue(before[i], after[i])) return true;
  }
  return false;
}

bool LocatesPostProcessing(const DataObjSet& objects, const StepPlans& plans, int world_size) {
  return objects.locate_post_processing() && world_size <= 1 && HasObjects(objects, plans.post) &&
         !HasObjects(objects, plans.pre);
}

const CompiledCalcObj* CompiledDerivative(const DataObj* state) {
  const CompiledCalcObj* code = static_cast<const EquationObj*>(state)->comp_obj();
  TVSIM_ASSERT(code != nullptr);
  return code;
}

namespace {

// The name of an object for a message: its labelled name in quotes, else
// its id.
std::string NameForMessage(const DataObjSet& objects, const DataObj& object) {
  std::ostringstream text;
  if (objects.FindSymbol(object.gid()) != nullptr) {
    text << "\"" << object.GetLabeledName(objects) << "\"";
  } else {
    text << object.gid();
  }
  return text.str();
}

// Fails a moment whose events have not settled after kMaxEventRounds passes,
// naming a value that the last pass, from `before` to `after`, changed.
bool ReportUnsettledEvents(const DataObjSet& objects, const StepPlans& plans,
                           const LocalDataVal& before, const LocalDataVal& after,
                           base::Message* message) {
  if (message == nullptr) return false;
  std::string changing;
  if (const EvalPlan* plan = objects.GetEvalPlan(plans.post)) {
    std::vector<GSimID> targets;
    for (const DataObj* obj : plan->GetOrder()) obj->GetUpdatingObjects(targets);
    for (const GSimID& id : targets) {
      const DataObj* target = objects.c_ptr(id);
      if (target == nullptr || target->lid() < 0) continue;
      const size_t lid = static_cast<size_t>(target->lid());
      if (lid < after.size() && !SameValue(before[lid], after[lid])) {
        changing = NameForMessage(objects, *target);
        break;
      }
    }
  }
  std::ostringstream text;
  text << "the events at time " << after[kTimeSlot] << " keep setting off one another: after "
       << kMaxEventRounds << " rounds at that moment they still change "
       << (changing.empty() ? std::string("values") : changing);
  message->Error(__LINE__, kFile, text.str());
  return false;
}

}  // namespace

const char kDivergedByStep[] = "the model diverges, or the step is too large for it";

namespace {

// False, with an error naming the first state (in plan order) that the pass
// from `before` to `after` took out of the finite numbers, the time in the
// time slot of `after` and `cause`.
bool CheckAssignedStates(const DataObjSet& objects, const StepPlans& plans,
                         const LocalDataVal& before, const LocalDataVal& after, const char* cause,
                         base::Message* message) {
  const EvalPlan* plan = objects.GetEvalPlan(plans.state_no_comm);
  if (plan == nullptr) return true;
  for (const DataObj* state : plan->GetOrder()) {
    const int lid = state->lid();
    if (LeftFinite(before[lid], after[lid])) {
      return ReportDivergedState(objects, *state, after[lid], after[kTimeSlot], cause, message);
    }
  }
  return true;
}

}  // namespace

bool CheckPostProcessedStates(const DataObjSet& objects, const StepPlans& plans,
                              const LocalDataVal& before, const LocalDataVal& after,
                              base::Message* message) {
  return CheckAssignedStates(objects, plans, before, after,
                             "an assignment after the step, or an event, set it so", message);
}

bool PreProcess(DataObjSetEvaluator& doe, const StepPlans& plans, const DataObjSet& objects,
                const base::TimeDuration& time, DataValSet& values, LocalDataVal& current,
                LocalDataVal& scratch, CalcObjEvaluator* evaluator, base::Message* message) {
  if (!HasObjects(objects, plans.pre)) return true;
  return EvaluateOnCopy(doe, objects, plans.pre, time, values, current, scratch, evaluator,
                        message) &&
         CheckAssignedStates(objects, plans, scratch, current,
                             "an assignment before the step set it so", message);
}

bool PostProcess(DataObjSetEvaluator& doe, const StepPlans& plans, const DataObjSet& objects,
                 const base::TimeDuration& time, DataValSet& values, LocalDataVal& current,
                 LocalDataVal& scratch, CalcObjEvaluator* evaluator, base::Message* message) {
  return EvaluateOnCopy(doe, objects, plans.post, time, values, current, scratch, evaluator,
                        message) &&
         CheckPostProcessedStates(objects, plans, scratch, current, message);
}

bool SettleEvents(DataObjSetEvaluator& doe, const StepPlans& plans, const DataObjSet& objects,
                  const base::TimeDuration& time, DataValSet& values, LocalDataVal& current,
                  LocalDataVal& scratch, CalcObjEvaluator* evaluator, base::Message* message) {
  // The pass before this call was the first.
  for (int rounds = 1;; ++rounds) {
    if (!doe.Evaluate(objects, plans.func, time, values, current, current, evaluator, message)) {
      return false;
    }
    if (rounds == kMaxEventRounds) {
      return ReportUnsettledEvents(objects, plans, scratch, current, message);
    }
    if (!PostProcess(doe, plans, objects, time, values, current, scratch, evaluator, message)) {
      return false;
    }
    if (!ValuesDiffer(scratch, current)) return true;
  }
}

bool EvaluateFunctionsAndPost(DataObjSetEvaluator& doe, const StepPlans& plans,
                              const DataObjSet& objects, const base::TimeDuration& time,
                              DataValSet& values, LocalDataVal& current, LocalDataVal& scratch,
                              CalcObjEvaluator* evaluator, bool settle, base::Message* message) {
  if (!doe.Evaluate(objects, plans.func, time, values, current, current, evaluator, message)) {
    return false;
  }
  if (!HasObjects(objects, plans.post)) return true;
  if (!PostProcess(doe, plans, objects, time, values, current, scratch, evaluator, message)) {
    return false;
  }
  if (!settle) {
    return doe.Evaluate(objects, plans.func, time, values, current, current, evaluator, message);
  }
  // A pass that changed nothing leaves the functions those of `current`.
  if (!ValuesDiffer(scratch, current)) return true;
  return SettleEvents(doe, plans, objects, time, values, current, scratch, evaluator, message);
}

bool SettleEventsAtStart(DataObjSetEvaluator& doe, const StepPlans& plans,
                         const DataObjSet& objects, const SimCurState& state, DataValSet& values,
                         LocalDataVal& scratch, base::Message* message) {
  // The run's stack evaluator, whose random numbers belong to the steps,
  // comes with the first step; a model's events draw none.
  CalcObjEvaluator evaluator(0);
  LocalDataVal& current = values.local();
  current[kTimeSlot] = state.current_time();
  return EvaluateFunctionsAndPost(doe, plans, objects, state.time_duration(), values, current,
                                  scratch, &evaluator, true, message);
}

bool FinishStep(DataObjSetEvaluator& doe, const StepPlans& plans, const DataObjSet& objects,
                const base::TimeDuration& t_next, DataValSet& values, LocalDataVal& current,
                LocalDataVal& scratch, CalcObjEvaluator* evaluator, bool settle,
                base::Message* message) {
  const double x_next = t_next.ToDouble();
  current[kTimeSlot] = x_next;
  if (!EvaluateFunctionsAndPost(doe, plans, objects, t_next, values, current, scratch, evaluator,
                                settle, message)) {
    return false;
  }
  values.UpdateHistory(x_next);
  return true;
}

bool ReportDivergedState(const DataObjSet& objects, const DataObj& state, double value, double time,
                         const char* cause, base::Message* message) {
  if (message == nullptr) return false;
  std::ostringstream text;
  text << "the state " << NameForMessage(objects, state);
  // The sign of a nan says nothing to the reader.
  text << " became ";
  if (std::isnan(value)) {
    text << "nan";
  } else {
    text << value;
  }
  text << " at time " << time << ": " << cause;
  message->Error(__LINE__, kFile, text.str());
  return false;
}

// ---------------------------------------------------------------------------
// ExplicitIntegratorInterface

ExplicitIntegratorInterface::ExplicitIntegratorInterface(const char* timer_name)
    : timer_name_(timer_name),
      num_threads_(1),
      functions_current_(false),
      states_form_run_(false),
      world_size_(1),
      settles_events_(false) {}

ExplicitIntegratorInterface::~ExplicitIntegratorInterface() {}

bool ExplicitIntegratorInterface::Initialize(InterfaceInitOptions& options,
                                             std::set<ObjSetRequest>& requests,
                                             base::Message* /*message*/) {
  num_threads_ = options.num_threads();
  world_size_ = options.world_size();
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

bool ExplicitIntegratorInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& values,
                                                    const SimCurState& state,
                                                    base::Message* message) {
  num_threads_ = std::min(std::max(num_threads_, 1), kMaxThreads);
  doe_.reset(new DataObjSetEvaluator());
  doe_->Init(objects.GetMaxStackSize(), message);
  functions_current_ = false;
  ListStates(objects);
  settles_events_ = LocatesPostProcessing(objects, plans_, world_size_);
  return !settles_events_ ||
         SettleEventsAtStart(*doe_, plans_, objects, state, values, scratch_, message);
}

bool ExplicitIntegratorInterface::AdvanceStep(DataObjSet& objects, DataValSet& values,
                                              const SimCurState& state, CalcObjEvaluator* evaluator,
                                              base::Message* message) {
  // The driver runs ObjectsRebalanced before the first step.
  TVSIM_ASSERT(doe_ != nullptr);
  const double h = state.time_step().ToDouble();
  const base::TimeDuration t_next = StepEndTime(state);
  LocalDataVal& current = values.local();
  const std::vector<StateEntry>& due = DueStates(t_next);
  // A step whose evaluation recorded an error fails with that error rather
  // than carrying on from broken values.
  if (!StartStep(objects, t_next, values, current, evaluator, message)) return false;
  if (LocatesEvents(objects, due, h)) {
    return SplitStep(objects, values, due, state.time_duration().ToDouble(), h, t_next, current,
                     evaluator, message);
  }
  const DataObj* diverged = nullptr;
  if (!Integrate(objects, values, due, 1.0, h, t_next, current, &diverged, evaluator, message)) {
    return false;
  }
  if (diverged != nullptr) {
    return ReportDivergedState(objects, *diverged, current[diverged->lid()], t_next.ToDouble(),
                               kDivergedByStep, message);
  }
  return FinishStep(objects, t_next, values, current, evaluator, message);
}

bool ExplicitIntegratorInterface::LocatesEvents(const DataObjSet& objects,
                                                const std::vector<StateEntry>& due,
                                                double h) const {
  // A split moves every state to the event's moment: all must be due and
  // stepped by the clock's step.
  return LocatesPostProcessing(objects, plans_, world_size_) && due.size() == states_.size() &&
         step_groups_.size() <= 1 && (states_.empty() || states_.front().delta == h);
}

bool ExplicitIntegratorInterface::IntegrateAndProbe(
    DataObjSet& objects, DataValSet& values, const std::vector<StateEntry>& due, double from,
    double to, double t, double h, const base::TimeDuration& t_next, LocalDataVal& current,
    bool* changed, CalcObjEvaluator* evaluator, base::Message* message) {
  current = split_start_;
  if (to > from) {
    const DataObj* diverged = nullptr;
    if (!Integrate(objects, values, due, to - from, h, t_next, current, &diverged, evaluator,
                   message)) {
      return false;
    }
    if (diverged != nullptr) {
      return ReportDivergedState(objects, *diverged, current[diverged->lid()], t_next.ToDouble(),
                                 kDivergedByStep, message);
    }
  }
  current[kTimeSlot] = to >= 1.0 ? t_next.ToDouble() : t + to * h;
  if (!doe_->Evaluate(objects, plans_.func, t_next, values, current, current, evaluator, message) ||
      !EvaluateOnCopy(*doe_, objects, plans_.post, t_next, values, current, scratch_, evaluator,
                      message)) {
    return false;
  }
  *changed = ValuesDiffer(scratch_, current);
  return true;
}

bool ExplicitIntegratorInterface::SplitStep(DataObjSet& objects, DataValSet& values,
                                            const std::vector<StateEntry>& due, double t, double h,
                                            const base::TimeDuration& t_next, LocalDataVal& current,
                                            CalcObjEvaluator* evaluator, base::Message* message) {
  split_start_ = current;
  double from = 0;  // the fraction of the step that split_start_ stands at
  for (int located = 0;; ++located) {
    bool changed = false;
    if (!IntegrateAndProbe(objects, values, due, from, 1.0, t, h, t_next, current, &changed,
                           evaluator, message)) {
      return false;
    }
    // Nothing happens by the step's end: `current` holds it, with the
    // functions of its states.
    if (!changed) break;
    if (located == kMaxLocatedEvents) {
      // The rest of the step's events take effect at its end.
      if (!SettleAt(objects, values, t_next, current, evaluator, message)) return false;
      break;
    }
    // The post-processing changes a value by the step's end: find the
    // first fraction at which it does. It does not at `from`, where the
    // events have settled.
    double lo = from;
    double hi = 1.0;
    while (hi - lo > kLocateTolerance) {
      const double mid = lo + (hi - lo) / 2;
      if (!(mid > lo && mid < hi)) break;
      if (!IntegrateAndProbe(objects, values, due, from, mid, t, h, t_next, current, &changed,
                             evaluator, message)) {
        return false;
      }
      (changed ? hi : lo) = mid;
    }
    // The event takes effect at hi, with whatever it sets off there, and
    // the step goes on from that moment. One found only at the step's end
    // takes effect there, as in a step that is not split.
    if (!IntegrateAndProbe(objects, values, due, from, hi, t, h, t_next, current, &changed,
                           evaluator, message) ||
        !SettleAt(objects, values, t_next, current, evaluator, message)) {
      return false;
    }
    if (hi >= 1.0) break;
    split_start_ = current;
    from = hi;
  }
  // `current` holds the step's end with the functions of its values; the
  // histories record it, as FinishStep ends a step.
  values.UpdateHistory(t_next.ToDouble());
  functions_current_ = true;
  return true;
}

bool ExplicitIntegratorInterface::SettleAt(DataObjSet& objects, DataValSet& values,
                                           const base::TimeDuration& t_next, LocalDataVal& current,
                                           CalcObjEvaluator* evaluator, base::Message* message) {
  return CheckPostProcessedStates(objects, plans_, scratch_, current, message) &&
         SettleEvents(*doe_, plans_, objects, t_next, values, current, scratch_, evaluator,
                      message);
}

void ExplicitIntegratorInterface::ListStates(const DataObjSet& objects) {
  states_.clear();
  step_groups_.clear();
  states_form_run_ = false;
  const EvalPlan* plan = objects.GetEvalPlan(plans().state_no_comm);
  if (plan == nullptr) return;
  for (const DataObj* obj : plan->GetOrder()) {
    // A state's due test depends on its own step alone, and most states
    // share one step: one test per distinct step serves them all.
    size_t group = 0;
    while (group < step_groups_.size() && !(step_groups_[group]->time_step() == obj->time_step())) {
      ++group;
    }
    if (group == step_groups_.size()) step_groups_.push_back(obj);
    states_.push_back(StateEntry{obj->lid(), obj->delta(), obj, group});
  }
  // The stage loops take the states in slot order, whatever order the plan
  // has them in (an SBML model's are in name order: S0, S1, S10, ...), so
  // that states in consecutive slots run as one array.
  std::stable_sort(states_.begin(), states_.end(),
                   [](const StateEntry& a, const StateEntry& b) { return a.lid < b.lid; });
  group_due_.assign(step_groups_.size(), false);
  states_form_run_ = !states_.empty();
  for (size_t i = 0; i < states_.size() && states_form_run_; ++i) {
    // The same bits of delta: a run's loops scale every state by the first
    // state's step.
    states_form_run_ = states_[i].lid == states_.front().lid + static_cast<int>(i) &&
                       states_[i].step_group == 0 && states_[i].delta == states_.front().delta;
  }
}

bool ExplicitIntegratorInterface::DueStatesAsRun(const std::vector<StateEntry>& due,
                                                 StateRun* run) const {
  if (!states_form_run_ || &due != &states_) return false;
  *run = StateRun{states_.front().lid, static_cast<int>(states_.size()), states_.front().delta};
  return true;
}

const std::vector<ExplicitIntegratorInterface::StateEntry>& ExplicitIntegratorInterface::DueStates(
    const base::TimeDuration& time) {
  bool all_due = true;
  for (size_t group = 0; group < step_groups_.size(); ++group) {
    group_due_[group] = step_groups_[group]->IsMajorStep(time);
    all_due = all_due && group_due_[group];
  }
  if (all_due) return states_;
  due_states_.clear();
  for (const StateEntry& state : states_) {
    if (group_due_[state.step_group]) due_states_.push_back(state);
  }
  return due_states_;
}

bool ExplicitIntegratorInterface::StartStep(DataObjSet& objects, const base::TimeDuration& t_next,
                                            DataValSet& values, LocalDataVal& current,
                                            CalcObjEvaluator* evaluator, base::Message* message) {
  // Set again only by a step that completes.
  const bool functions_current = functions_current_;
  functions_current_ = false;
  if (HasObjects(objects, plans_.pre)) {
    if (!PreProcess(*doe_, plans_, objects, t_next, values, current, scratch_, evaluator,
                    message)) {
      return false;
    }
  } else if (functions_current) {
    return true;
  }
  return doe_->Evaluate(objects, plans_.func, t_next, values, current, current, evaluator, message);
}

bool ExplicitIntegratorInterface::FinishStep(DataObjSet& objects, const base::TimeDuration& t_next,
                                             DataValSet& values, LocalDataVal& current,
                                             CalcObjEvaluator* evaluator, base::Message* message) {
  functions_current_ = tvsim::FinishStep(*doe_, plans_, objects, t_next, values, current, scratch_,
                                         evaluator, settles_events_, message);
  return functions_current_;
}

void ExplicitIntegratorInterface::Finalize() {
  if (doe_ != nullptr) {
    doe_->Finalize(nullptr);
    doe_.reset();
  }
}

}  // namespace tvsim
