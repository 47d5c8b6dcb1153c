#ifndef TVSIM_INTERFACES_ADAMS_MOULTON_INTERFACE_H_
#define TVSIM_INTERFACES_ADAMS_MOULTON_INTERFACE_H_

#include <sundials/sundials_context.h>
#include <sundials/sundials_nonlinearsolver.h>
#include <sundials/sundials_nvector.h>
#include <sundials/sundials_types.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/message.h"
#include "base/time_span.h"
#include "calc_objs/code_program.h"
#include "core/gsim_id.h"
#include "data_vals/local_data_val.h"
#include "interfaces/integrator_support.h"

namespace tvsim {

class AdamsMoultonInterface;
class DataObjSetEvaluator;

// The right-hand side handed to CVODE; user_data is the plug-in (not null).
int cvode_calc_func(realtype t, N_Vector y, N_Vector ydot, void* user_data);
// The root function handed to CVODE where the post-processing's events are
// located; user_data is the plug-in (not null).
int cvode_root_func(realtype t, N_Vector y, realtype* gout, void* user_data);

// The private state of the Adams-Moulton integrator: the CVODE instance with
// its context, state vector and fixed-point solver, the object-set evaluator
// and what the right-hand side needs while CVODE runs inside a step.
//
// Owns the solver parts and the object-set evaluator; the object set, value
// set and stack evaluator are the current step's, not owned.
class AdamsMoultonInterfaceImpl {
 public:
  AdamsMoultonInterfaceImpl();
  AdamsMoultonInterfaceImpl(const AdamsMoultonInterfaceImpl&) = delete;
  AdamsMoultonInterfaceImpl& operator=(const AdamsMoultonInterfaceImpl&) = delete;
  // Frees the vector, the CVODE instance, the solver and the evaluator.
  ~AdamsMoultonInterfaceImpl();

  // The right-hand side at CVODE's time t: loads y into the work buffer,
  // recomputes the functions and writes every state's derivative into ydot.
  // 0 on success. When an evaluation fails, its error is kept (see
  // rhs_error) and the result is 1, recoverable for CVODE: a trial point
  // may lie outside the model's domain (the solver looks beyond the step's
  // end), and the solver then retries with a shorter step.
  int Calculate(realtype t, N_Vector y, N_Vector ydot, AdamsMoultonInterface* plugin);

  // The event probe of CVODE's root finding at time t: gout[0] is 1 when
  // the post-processing would change a value of the step's buffer with the
  // states y and their functions at t, else -1. 0 on success; when an
  // evaluation fails its error is kept as for Calculate and the result is 1.
  int ProbeEvents(realtype t, N_Vector y, realtype* gout, AdamsMoultonInterface* plugin);
  // Hands the right-hand side and the event probe the step's buffer, which
  // must stay as it is while CVODE runs, and sizes the derivative buffer like
  // it. The first evaluation after this copies it into the work buffer: most
  // steps are answered from the solver's history without one, and copy
  // nothing. Past the run's first step nothing allocates.
  void PrepareBuffers(const LocalDataVal& buffer);
  // Lists the local id of the state behind each element of the vector, in
  // the order of the state-preparation plan.
  void SetStateLids(std::vector<int> lids);
  // Copies the state slots of `buffer` into the n elements of `data`, and
  // back.
  void LoadStates(const LocalDataVal& buffer, double* data) const;
  void StoreStates(const double* data, LocalDataVal& buffer) const;
  // Frees the vector, the CVODE instance, its solver and context; the
  // evaluator stays.
  void FreeSolver();

  void* cvode_mem() const { return cvode_mem_; }
  void set_cvode_mem(void* mem) { cvode_mem_ = mem; }
  N_Vector u_vec() const { return u_vec_; }
  void set_u_vec(N_Vector vec) { u_vec_ = vec; }
  SUNContext context() const { return context_; }
  void set_context(SUNContext context) { context_ = context; }
  SUNNonlinearSolver nonlin_solver() const { return nonlin_solver_; }
  void set_nonlin_solver(SUNNonlinearSolver solver) { nonlin_solver_ = solver; }
  const base::TimeDuration& next_moment() const { return next_moment_; }
  void set_next_moment(const base::TimeDuration& t) { next_moment_ = t; }
  void set_coe(CalcObjEvaluator* coe) { coe_ = coe; }
  DataObjSetEvaluator* doe() const { return doe_.get(); }
  void set_obj_set(DataObjSet* objects) { obj_set_ = objects; }
  void set_val_set(DataValSet* values) { val_set_ = values; }

  // The local id of the state behind each element of the vector.
  const std::vector<int>& state_lids() const { return state_lids_; }
  // The program of the compiled derivatives of the states behind the
  // elements, in their order.
  CodeProgram& state_program() { return state_program_; }
  // Sets the factor of each element's derivative for the step that ends at
  // `end` on a clock of step `clock`: 0 when the state behind it (whose own
  // step is steps[i]) is not due then, else its own step over the clock's.
  // True when a factor changed. Until the first call no derivative is scaled.
  bool SetDueFactors(const std::vector<base::TimeStep>& steps, const base::TimeDuration& end,
                     const base::TimeStep& clock);
  // The first evaluation error of the right-hand side since
  // ClearRhsError; empty when there was none. It matters only when the
  // solve fails: then it is the cause.
  const std::string& rhs_error() const { return rhs_error_; }
  void ClearRhsError() { rhs_error_.clear(); }

 private:
  void* cvode_mem_;
  N_Vector u_vec_;
  SUNContext context_;
  SUNNonlinearSolver nonlin_solver_;
  // The end time of the step in progress; the due test of every evaluation.
  base::TimeDuration next_moment_;
  CalcObjEvaluator* coe_;
  std::unique_ptr<DataObjSetEvaluator> doe_;
  DataObjSet* obj_set_;
  DataValSet* val_set_;
  // Receives the errors of the right-hand side's evaluations, which do not
  // belong in the step's message unless the solve fails.
  base::Message trial_message_;
  std::string rhs_error_;
  std::vector<int> state_lids_;
  // The first of the states' slots when they are consecutive, as they
  // usually are, so that the copies between vector and buffer are plain
  // array copies; else -1.
  int first_state_lid_;
  CodeProgram state_program_;
  // The factors of the derivatives (SetDueFactors); empty while none is set.
  std::vector<double> due_factors_;
  // The step's buffer (PrepareBuffers), not owned.
  const LocalDataVal* step_buffer_;
  // The buffer the right-hand side works in: a copy of the step's buffer
  // with CVODE's trial states and time, so that the step's buffer keeps the
  // accepted states until the solve succeeds. Stale until the step's first
  // evaluation copies it.
  LocalDataVal work_;
  bool work_stale_;
  // Receives the derivatives; only the state slots are read.
  LocalDataVal derivatives_;
  // The event probe's copy of the step's buffer before and after
  // post-processing.
  LocalDataVal probe_before_;
  LocalDataVal probe_after_;
};

// The Adams-Moulton integrator: CVODE's Adams method with fixed-point
// (functional) iteration, relative tolerance 1e-6 and absolute tolerance
// 1e-3, over the model's ordinary differential equations. One CVODE instance
// lives for the run; every simulation step asks it once (normal mode) for
// the solution at the step's end time t + h and copies it into the value
// buffer B:
//
//   pre-processing     B := pre(B)
//   solve              y(t + h) from y(t), with y' = f(y, t') evaluated at
//                      CVODE's own times t' (functions recomputed each time)
//   accepted state     B := y(t + h); time slot := t + h, functions
//                      recomputed from it, post-processing (and then the
//                      functions again), delay histories record B at t + h
//
// A state that pre- or post-processing changed restarts the solver from the
// changed value. Where the objects ask for it (see LocatesPostProcessing),
// CVODE's root finding finds the moments within the step at which the
// post-processing first changes a value; the solve stops there, the
// post-processing runs on that state until it changes nothing more
// (SettleEvents), and the solver restarts from it, up to kMaxLocatedEvents
// moments per step (later ones in the same step take effect at its end).
// Such events due at the start take effect before the first step. A state
// whose own step is coarser than the clock's changes only in the steps that
// end at its own multiples, as under the explicit integrators: there its
// derivative counts own step / clock step times, so that the step adds what
// its own step would, and in the other steps it is 0, so that it holds; the
// solver restarts whenever that pattern changes. A model without ODEs runs no
// solver: its functions are computed directly. A failing solve fails the
// step and leaves B's states as they were; when the model could not be evaluated where the solver
// needed it, that evaluation's error is the step's error. (An evaluation error at a trial point
// that the solver gets around with a shorter step is not one.)
class AdamsMoultonInterface : public SimCalcInterface {
 public:
  AdamsMoultonInterface();
  ~AdamsMoultonInterface() override;

  using SimCalcInterface::Initialize;
  // Asks for the timer "Adams-Moulton" and one object weight (every object
  // weighs 0), and for the plans of the pre-processing, post-processing,
  // function, state and state-preparation requests. No renumbering.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // Creates the solver and loads the initial state, after the events due at
  // the start took effect (SettleEventsAtStart, where the post-processing
  // objects are events; false when that fails). A second call replaces the
  // earlier solver.
  bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                         base::Message* message) override;
  // One step; false (error in the message) when CVODE fails or an
  // evaluation records an error.
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
  // Nothing: the solver lives until destruction.
  void Finalize() override;

  AdamsMoultonInterfaceImpl* impl() const { return impl_.get(); }
  const ObjSetRequest& func_req() const { return plans_.func; }
  const ObjSetRequest& state_req() const { return plans_.state; }
  const ObjSetRequest& state_prep_req() const { return plans_.state_no_comm; }
  const ObjSetRequest& post_req() const { return plans_.post; }

 private:
  // Copies B's state slots into the vector and restarts CVODE at time t when
  // any of them differs from it (a write outside the solver), or after a
  // failed solve.
  void SyncSolverWithStates(const LocalDataVal& buffer, double t);
  // Turns CVODE's root finding on or off.
  void FindRoots(bool on);

  std::unique_ptr<AdamsMoultonInterfaceImpl> impl_;
  // The state-preparation request is the plans' states without
  // communication.
  StepPlans plans_;
  // Whether a pre- or post-processing object assigns a state, so that each
  // step must look for states changed outside the solver.
  bool states_written_outside_;
  // Set after a failed solve (CVODE's vector no longer holds B's states),
  // and when the states due in the step are others than in the last one.
  bool restart_solver_;
  // The own step of the state behind each element of the vector, kept only
  // when one of them is coarser than the clock's (see SetDueFactors).
  std::vector<base::TimeStep> coarse_steps_;
  // The number of processes of the run, and whether root finding is on.
  int world_size_;
  bool finds_roots_;
  // Whether the post-processing objects are events (LocatesPostProcessing),
  // which settle at every moment they take effect (SettleEvents) and are
  // located by root finding.
  bool settles_events_;
  LocalDataVal scratch_;
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_ADAMS_MOULTON_INTERFACE_H_
