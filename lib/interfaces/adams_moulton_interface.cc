#include "interfaces/adams_moulton_interface.h"

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sunnonlinsol/sunnonlinsol_fixedpoint.h>

#include <boost/rational.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "base/assert.h"
#include "base/message.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_objs/data_obj_set_evaluator.h"
#include "data_objs/eval_plan.h"
#include "data_vals/data_val_set.h"
#include "interfaces/integrator_support.h"
#include "interfaces/writer_support.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/interfaces/adams_moulton_interface";

constexpr realtype kRelativeTolerance = 1e-6;
constexpr realtype kAbsoluteTolerance = 1e-3;

// Whether an object of the request's plan assigns a state.
bool WritesStates(const DataObjSet& objects, const ObjSetRequest& request) {
  const EvalPlan* plan = objects.GetEvalPlan(request);
  if (plan == nullptr) return false;
  std::vector<GSimID> targets;
  for (const DataObj* obj : plan->GetOrder()) obj->GetUpdatingObjects(targets);
  for (const GSimID& id : targets) {
    const DataObj* target = objects.c_ptr(id);
    if (target != nullptr && target->IsType(StepPlans::kStateKinds)) return true;
  }
  return false;
}

// CVODE's diagnostics go to standard error like everything else the library
// writes there, so that a redirected standard error receives them.
void WriteCvodeDiagnostic(int error_code, const char* module, const char* function, char* msg,
                          void* /*user_data*/) {
  std::cerr << "[" << (module != nullptr ? module : "CVODE")
            << (error_code == CV_WARNING ? " WARNING] " : " ERROR] ")
            << (function != nullptr ? function : "") << ": " << (msg != nullptr ? msg : "")
            << std::endl;
}

// What a failed CVode call's result means to someone who wrote the model,
// not to someone who reads CVODE's source.
const char* SolveFailureMeaning(int flag) {
  switch (flag) {
    case CV_TOO_MUCH_WORK:
      return "too much work: the solver's internal steps ran out before the end of the step";
    case CV_TOO_MUCH_ACC:
      return "too much accuracy asked: the solver cannot reach the tolerances";
    case CV_ERR_FAILURE:
      return "error test failures: the error test failed repeatedly or at the smallest step";
    case CV_CONV_FAILURE:
    case CV_NLS_FAIL:
      return "convergence failures: the iteration for the new state failed to converge "
             "repeatedly";
    case CV_RHSFUNC_FAIL:
      return "the right-hand side failed and the solver cannot recover";
    case CV_FIRST_RHSFUNC_ERR:
      return "the right-hand side failed at its first evaluation";
    case CV_REPTD_RHSFUNC_ERR:
      return "the right-hand side failed repeatedly";
    case CV_UNREC_RHSFUNC_ERR:
      return "the right-hand side failed and the solver could not recover from it";
    case CV_RTFUNC_FAIL:
      return "the evaluation of the events failed";
    case CV_MEM_FAIL:
      return "the solver ran out of memory";
    case CV_ILL_INPUT:
      return "the solver was given an input it refuses";
    case CV_TOO_CLOSE:
      return "the step's end is too close to its start for the solver";
    default:
      return "the solver failed";
  }
}

// "an error occurred when solving with CVode: <flag> (<meaning>) at t = <where
// the solver stopped>, in the step from <start> to <end>".
std::string SolveFailureText(int flag, double stopped_at, double start, double end) {
  std::string text = "an error occurred when solving with CVode: " + std::to_string(flag) + " (" +
                     SolveFailureMeaning(flag) + ") at t = ";
  writers::AppendNumber(stopped_at, &text);
  text += ", in the step from ";
  writers::AppendNumber(start, &text);
  text += " to ";
  writers::AppendNumber(end, &text);
  return text;
}

// A failure of the model at one of the solver's trial points, whose time
// may lie anywhere in the step or past its end: the step of the results
// that was being computed, from <start> to <end>, is named after it.
std::string TrialFailureText(const std::string& failure, double start, double end) {
  std::string text = failure + "; the solver tried that time in the step from ";
  writers::AppendNumber(start, &text);
  text += " to ";
  writers::AppendNumber(end, &text);
  return text;
}

}  // namespace

int cvode_calc_func(realtype t, N_Vector y, N_Vector ydot, void* user_data) {
  TVSIM_ASSERT(user_data);
  AdamsMoultonInterface* plugin = static_cast<AdamsMoultonInterface*>(user_data);
  return plugin->impl()->Calculate(t, y, ydot, plugin);
}

int cvode_root_func(realtype t, N_Vector y, realtype* gout, void* user_data) {
  TVSIM_ASSERT(user_data);
  AdamsMoultonInterface* plugin = static_cast<AdamsMoultonInterface*>(user_data);
  return plugin->impl()->ProbeEvents(t, y, gout, plugin);
}

// ---------------------------------------------------------------------------
// AdamsMoultonInterfaceImpl

AdamsMoultonInterfaceImpl::AdamsMoultonInterfaceImpl()
    : cvode_mem_(nullptr),
      u_vec_(nullptr),
      context_(nullptr),
      nonlin_solver_(nullptr),
      next_moment_(0),
      coe_(nullptr),
      doe_(new DataObjSetEvaluator()),
      obj_set_(nullptr),
      val_set_(nullptr),
      first_state_lid_(-1),
      step_buffer_(nullptr),
      work_stale_(true) {}

AdamsMoultonInterfaceImpl::~AdamsMoultonInterfaceImpl() { FreeSolver(); }

void AdamsMoultonInterfaceImpl::FreeSolver() {
  if (u_vec_ != nullptr) {
    N_VDestroy_Serial(u_vec_);
    u_vec_ = nullptr;
  }
  if (cvode_mem_ != nullptr) CVodeFree(&cvode_mem_);
  cvode_mem_ = nullptr;
  // Handed to CVODE by the plug-in, so CVodeFree leaves it alone.
  if (nonlin_solver_ != nullptr) {
    SUNNonlinSolFree(nonlin_solver_);
    nonlin_solver_ = nullptr;
  }
  if (context_ != nullptr) SUNContext_Free(&context_);
  context_ = nullptr;
}

void AdamsMoultonInterfaceImpl::PrepareBuffers(const LocalDataVal& buffer) {
  step_buffer_ = &buffer;
  work_stale_ = true;
  if (derivatives_.size() != buffer.size()) derivatives_.resize(buffer.size());
}

void AdamsMoultonInterfaceImpl::SetStateLids(std::vector<int> lids) {
  state_lids_ = std::move(lids);
  first_state_lid_ = state_lids_.empty() ? -1 : state_lids_.front();
  for (size_t i = 0; i < state_lids_.size() && first_state_lid_ >= 0; ++i) {
    if (state_lids_[i] != state_lids_.front() + static_cast<int>(i)) first_state_lid_ = -1;
  }
}

void AdamsMoultonInterfaceImpl::LoadStates(const LocalDataVal& buffer, double* data) const {
  if (first_state_lid_ >= 0) {
    std::copy_n(buffer.data() + first_state_lid_, state_lids_.size(), data);
    return;
  }
  for (size_t i = 0; i < state_lids_.size(); ++i) data[i] = buffer[state_lids_[i]];
}

void AdamsMoultonInterfaceImpl::StoreStates(const double* data, LocalDataVal& buffer) const {
  if (first_state_lid_ >= 0) {
    std::copy_n(data, state_lids_.size(), buffer.data() + first_state_lid_);
    return;
  }
  for (size_t i = 0; i < state_lids_.size(); ++i) buffer[state_lids_[i]] = data[i];
}

int AdamsMoultonInterfaceImpl::Calculate(realtype t, N_Vector y, N_Vector ydot,
                                         AdamsMoultonInterface* plugin) {
  TVSIM_ASSERT(obj_set_ != nullptr && val_set_ != nullptr);
  TVSIM_ASSERT(step_buffer_ != nullptr);
  if (work_stale_) {
    work_ = *step_buffer_;
    work_stale_ = false;
  }
  // The trial point (t, y): time-dependent math and delay lookups read the
  // solver's own time.
  work_[kTimeSlot] = t;
  StoreStates(N_VGetArrayPointer(y), work_);
  // The due test of the functions is the step's end time.
  bool ok = doe_->Evaluate(*obj_set_, plugin->func_req(), next_moment_, *val_set_, work_, work_,
                           coe_, &trial_message_);
  // Every state's derivative, whatever its own step: the solver needs them
  // all at every trial point.
  ok = ok &&
       state_program_.Run(coe_, doe_->stack(), *val_set_, work_, derivatives_, &trial_message_);
  if (!ok) {
    if (rhs_error_.empty()) rhs_error_ = trial_message_.GetError();
    trial_message_ = base::Message();
    return 1;
  }
  double* rates = N_VGetArrayPointer(ydot);
  LoadStates(derivatives_, rates);
  for (size_t i = 0; i < due_factors_.size(); ++i) rates[i] *= due_factors_[i];
  return 0;
}

bool AdamsMoultonInterfaceImpl::SetDueFactors(const std::vector<base::TimeStep>& steps,
                                              const base::TimeDuration& end,
                                              const base::TimeStep& clock) {
  bool changed = due_factors_.size() != steps.size();
  due_factors_.resize(steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    double factor = 1.0;
    if (steps[i].IsValid() && steps[i] != clock) {
      factor = end.IsMajorStep(steps[i])
                   ? boost::rational_cast<double>(steps[i].ToRational() / clock.ToRational())
                   : 0.0;
    }
    changed = changed || factor != due_factors_[i];
    due_factors_[i] = factor;
  }
  return changed;
}

int AdamsMoultonInterfaceImpl::ProbeEvents(realtype t, N_Vector y, realtype* gout,
                                           AdamsMoultonInterface* plugin) {
  TVSIM_ASSERT(obj_set_ != nullptr && val_set_ != nullptr);
  TVSIM_ASSERT(step_buffer_ != nullptr);
  probe_after_ = *step_buffer_;
  probe_after_[kTimeSlot] = t;
  StoreStates(N_VGetArrayPointer(y), probe_after_);
  const bool ok = doe_->Evaluate(*obj_set_, plugin->func_req(), next_moment_, *val_set_,
                                 probe_after_, probe_after_, coe_, &trial_message_) &&
                  EvaluateOnCopy(*doe_, *obj_set_, plugin->post_req(), next_moment_, *val_set_,
                                 probe_after_, probe_before_, coe_, &trial_message_);
  if (!ok) {
    if (rhs_error_.empty()) rhs_error_ = trial_message_.GetError();
    trial_message_ = base::Message();
    return 1;
  }
  gout[0] = ValuesDiffer(probe_before_, probe_after_) ? 1.0 : -1.0;
  return 0;
}

// ---------------------------------------------------------------------------
// AdamsMoultonInterface

AdamsMoultonInterface::AdamsMoultonInterface()
    : impl_(new AdamsMoultonInterfaceImpl()),
      states_written_outside_(false),
      restart_solver_(false),
      world_size_(1),
      finds_roots_(false),
      settles_events_(false) {}

AdamsMoultonInterface::~AdamsMoultonInterface() {}

bool AdamsMoultonInterface::Initialize(InterfaceInitOptions& options,
                                       std::set<ObjSetRequest>& requests,
                                       base::Message* /*message*/) {
  // Unlike the explicit integrators': functions without the dependency
  // check, states with communication 2.
  plans_ = StepPlans::Make(false, static_cast<CommRequest>(2));
  world_size_ = options.world_size();
  RequestStepPlans("Adams-Moulton", plans_, options, requests);
  return true;
}

bool AdamsMoultonInterface::ObjectsRebalanced(DataObjSet& objects, DataValSet& values,
                                              const SimCurState& state, base::Message* message) {
  // A second call replaces the solver of the first.
  impl_->FreeSolver();
  restart_solver_ = false;
  finds_roots_ = false;

  // Element i of the vector mirrors the i-th state of the preparation plan.
  std::vector<int> lids;
  CodeProgram& program = impl_->state_program();
  program = CodeProgram();
  coarse_steps_.clear();
  bool coarse = false;
  if (const EvalPlan* plan = objects.GetEvalPlan(plans_.state_no_comm)) {
    for (const DataObj* obj : plan->GetOrder()) {
      lids.push_back(obj->lid());
      program.Add(CompiledDerivative(obj));
      coarse_steps_.push_back(obj->time_step());
      coarse = coarse || (obj->time_step().IsValid() && obj->time_step() != state.time_step());
    }
  }
  if (!coarse) coarse_steps_.clear();
  const size_t n = objects.size(StepPlans::kStateKinds);
  TVSIM_ASSERT(lids.size() == n);
  impl_->SetStateLids(std::move(lids));
  impl_->doe()->Init(objects.GetMaxStackSize(), message);
  states_written_outside_ = WritesStates(objects, plans_.pre) || WritesStates(objects, plans_.post);
  // The events due at the start take effect before the solver loads the
  // states.
  settles_events_ = LocatesPostProcessing(objects, plans_, world_size_);
  if (settles_events_ &&
      !SettleEventsAtStart(*impl_->doe(), plans_, objects, state, values, scratch_, message)) {
    return false;
  }
  // Without states there is nothing to integrate; the steps then compute
  // the functions directly.
  if (n == 0) return true;

  SUNContext context = nullptr;
  int err = SUNContext_Create(nullptr, &context);
  TVSIM_ASSERT(err == 0);
  impl_->set_context(context);
  N_Vector u = N_VNew_Serial(static_cast<sunindextype>(n), context);
  TVSIM_ASSERT(u != nullptr);
  impl_->set_u_vec(u);
  impl_->LoadStates(values.local(), N_VGetArrayPointer(u));

  impl_->set_cvode_mem(CVodeCreate(CV_ADAMS, context));
  TVSIM_ASSERT(impl_->cvode_mem() != NULL);
  void* mem = impl_->cvode_mem();
  err = CVodeSetErrHandlerFn(mem, &WriteCvodeDiagnostic, nullptr);
  TVSIM_ASSERT(err == CV_SUCCESS);
  err = CVodeInit(mem, &cvode_calc_func, state.current_time(), u);
  TVSIM_ASSERT(err == CV_SUCCESS);
  err = CVodeSStolerances(mem, kRelativeTolerance, kAbsoluteTolerance);
  TVSIM_ASSERT(err == CV_SUCCESS);
  err = CVodeSetUserData(mem, this);
  TVSIM_ASSERT(err == CV_SUCCESS);
  // Functional iteration: fixed point without acceleration, no linear solver.
  SUNNonlinearSolver solver = SUNNonlinSol_FixedPoint(u, 0, context);
  TVSIM_ASSERT(solver != nullptr);
  impl_->set_nonlin_solver(solver);
  err = CVodeSetNonlinearSolver(mem, solver);
  TVSIM_ASSERT(err == CV_SUCCESS);
  return true;
}

void AdamsMoultonInterface::SyncSolverWithStates(const LocalDataVal& buffer, double t) {
  double* u_data = N_VGetArrayPointer(impl_->u_vec());
  const std::vector<int>& lids = impl_->state_lids();
  bool changed = restart_solver_;
  for (size_t i = 0; i < lids.size(); ++i) {
    const double value = buffer[lids[i]];
    if (!SameValue(value, u_data[i])) {
      u_data[i] = value;
      changed = true;
    }
  }
  if (!changed) return;
  // The solver's history belongs to the old states: start afresh from B.
  const int err = CVodeReInit(impl_->cvode_mem(), t, impl_->u_vec());
  TVSIM_ASSERT(err == CV_SUCCESS);
  restart_solver_ = false;
}

void AdamsMoultonInterface::FindRoots(bool on) {
  if (on == finds_roots_) return;
  const int err = CVodeRootInit(impl_->cvode_mem(), on ? 1 : 0, on ? &cvode_root_func : nullptr);
  TVSIM_ASSERT(err == CV_SUCCESS);
  finds_roots_ = on;
}

bool AdamsMoultonInterface::AdvanceStep(DataObjSet& objects, DataValSet& values,
                                        const SimCurState& state, CalcObjEvaluator* evaluator,
                                        base::Message* message) {
  AdamsMoultonInterfaceImpl& impl = *impl_;
  DataObjSetEvaluator& doe = *impl.doe();
  // The driver runs ObjectsRebalanced before the first step.
  TVSIM_ASSERT(doe.stack() != nullptr);
  impl.set_obj_set(&objects);
  impl.set_val_set(&values);
  impl.set_coe(evaluator);
  const base::TimeDuration next_moment = StepEndTime(state);
  impl.set_next_moment(next_moment);
  const double x_next = next_moment.ToDouble();
  LocalDataVal& current = values.local();

  if (!PreProcess(doe, plans_, objects, next_moment, values, current, scratch_, evaluator,
                  message)) {
    return false;
  }

  if (impl.cvode_mem() != nullptr) {
    // The solver's history does not hold across a change of which states
    // are due.
    if (!coarse_steps_.empty() &&
        impl.SetDueFactors(coarse_steps_, next_moment, state.time_step())) {
      restart_solver_ = true;
    }
    // States written by pre- or post-processing reach the solver.
    if (states_written_outside_ || restart_solver_) {
      SyncSolverWithStates(current, state.current_time());
    }
    impl.PrepareBuffers(current);
    impl.ClearRhsError();
    FindRoots(settles_events_);
    realtype t_reached = 0.0;
    int flag = CVode(impl.cvode_mem(), x_next, impl.u_vec(), &t_reached, CV_NORMAL);
    for (int located = 0; flag == CV_ROOT_RETURN; ++located) {
      if (located == kMaxLocatedEvents) {
        // The rest of the step's events take effect at its end.
        FindRoots(false);
      } else {
        // An event inside the step: it takes effect on the state there,
        // with whatever it sets off at that moment, so that no event is due
        // where the solver restarts and the root function starts below
        // zero; the solver, whose history belongs to the old right-hand
        // side, restarts from what it left.
        impl.StoreStates(N_VGetArrayPointer(impl.u_vec()), current);
        current[kTimeSlot] = t_reached;
        restart_solver_ = true;
        if (!EvaluateFunctionsAndPost(doe, plans_, objects, next_moment, values, current, scratch_,
                                      evaluator, true, message)) {
          return false;
        }
        SyncSolverWithStates(current, t_reached);
        impl.PrepareBuffers(current);
        // An event at the step's very end leaves nothing to solve.
        if (x_next - t_reached <= 1e-12 * std::max(1.0, std::abs(x_next))) break;
      }
      flag = CVode(impl.cvode_mem(), x_next, impl.u_vec(), &t_reached, CV_NORMAL);
    }
    if (flag != CV_SUCCESS && flag != CV_ROOT_RETURN) {
      // The vector now holds wherever the solver stopped; B still holds the
      // states of the step's start, from which the next solve restarts.
      restart_solver_ = true;
      if (message != nullptr) {
        // A model that cannot be evaluated where the solver needs it is the
        // cause, when it happened.
        message->Error(__LINE__, kFile,
                       !impl.rhs_error().empty()
                           ? TrialFailureText(impl.rhs_error(), state.current_time(), x_next)
                           : SolveFailureText(flag, t_reached, state.current_time(), x_next));
      }
      return false;
    }
    impl.StoreStates(N_VGetArrayPointer(impl.u_vec()), current);
  }

  // The functions left for output belong to the accepted state at t + h,
  // not to the solver's last trial point.
  return FinishStep(doe, plans_, objects, next_moment, values, current, scratch_, evaluator,
                    settles_events_, message);
}

void AdamsMoultonInterface::Finalize() {}

}  // namespace tvsim
