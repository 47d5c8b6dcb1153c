#ifndef TVSIM_INTERFACES_INTEGRATOR_SUPPORT_H_
#define TVSIM_INTERFACES_INTEGRATOR_SUPPORT_H_

// What the integrators share: the five plans a step walks and how they are
// asked for, the pre- and post-processing pass over a copy of the buffer, the
// step's end time, the compiled derivative of a state, and the whole set-up
// of the explicit integrators (Euler and Runge-Kutta), which differ only in
// their step.

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/time_span.h"
#include "core/gsim_id.h"
#include "data_vals/local_data_val.h"
#include "interfaces/sim_interface.h"

namespace tvsim {

class CompiledCalcObj;
class DataObjSetEvaluator;

// The value slot of the time in every buffer.
constexpr int kTimeSlot = 0;

// At most this many events take effect at their own moments within one
// step, where an integrator locates them (see LocatesPostProcessing); any
// later one in the same step takes effect at the step's end.
constexpr int kMaxLocatedEvents = 16;

// At most this many passes of a model's events at one moment (see
// SettleEvents): events that keep setting off one another past it fail the
// step.
constexpr int kMaxEventRounds = 1000;

// Equal, counting two nans as equal: a value that stays nan has not changed.
inline bool SameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Whether a state that held `before` and now holds `after` left the finite
// numbers in the step: a state that starts as nan, as a model may ask, is no
// news.
inline bool LeftFinite(double before, double after) {
  return !std::isfinite(after) && std::isfinite(before);
}

// The object-set requests of an integrator's step.
struct StepPlans {
  // ODE and ODE with delay.
  static constexpr DataObjType kStateKinds = ODE_OBJ | ODE_DELAY_OBJ;
  // Function and function with delay.
  static constexpr DataObjType kFunctionKinds = FUNC_OBJ | FUNC_DELAY_OBJ;

  // Pre-processing and post-processing with communication 2, functions with
  // communication 2 and the given dependency check, states with
  // `state_comm`, and the states again without communication; only the
  // function request checks dependencies.
  static StepPlans Make(bool func_check_deps, CommRequest state_comm);

  ObjSetRequest pre;
  ObjSetRequest post;
  ObjSetRequest func;
  // The states' derivatives.
  ObjSetRequest state;
  // The states one by one in plan order: the walk that updates them, or
  // that lists them for a solver.
  ObjSetRequest state_no_comm;
};

// Asks for the timer `timer_name` and one object weight, and adds the five
// plans to `requests` in the order pre-processing, post-processing,
// functions, states, states without communication.
void RequestStepPlans(const std::string& timer_name, const StepPlans& plans,
                      InterfaceInitOptions& options, std::set<ObjSetRequest>& requests);

// The end of the step that starts at the clock's current time: the current
// time plus the clock's step, exact. Every evaluation of a step runs at it.
base::TimeDuration StepEndTime(const SimCurState& state);

// A pre- or post-processing pass: evaluates `request` reading `scratch`, made
// a copy of `current` here, and writing `current`, so that every assignment
// reads the values from before the pass. A request without objects costs no
// copy and leaves `scratch` as it was. False when an evaluation recorded an
// error (in the message).
bool EvaluateOnCopy(DataObjSetEvaluator& doe, const DataObjSet& objects,
                    const ObjSetRequest& request, const base::TimeDuration& time,
                    DataValSet& values, LocalDataVal& current, LocalDataVal& scratch,
                    CalcObjEvaluator* evaluator, base::Message* message);

// Whether some value of `after` differs from the one in `before`; nan
// equals nan here, so that a value that stays nan is no change.
bool ValuesDiffer(const LocalDataVal& before, const LocalDataVal& after);

// After a pass of the post-processing, which turned `before` into `after`:
// false, with an error naming the state and the time in the time slot of
// `after`, when the pass took a state out of the finite numbers, as a step's
// own update is checked.
bool CheckPostProcessedStates(const DataObjSet& objects, const StepPlans& plans,
                              const LocalDataVal& before, const LocalDataVal& after,
                              base::Message* message);

// The pre-processing pass at the start of a step on `current`
// (EvaluateOnCopy), checked as CheckPostProcessedStates checks the
// post-processing, so that an assignment before the step that takes a state
// out of the finite numbers fails the step naming it and the time of the
// step's start. True at once without pre-processing objects.
bool PreProcess(DataObjSetEvaluator& doe, const StepPlans& plans, const DataObjSet& objects,
                const base::TimeDuration& time, DataValSet& values, LocalDataVal& current,
                LocalDataVal& scratch, CalcObjEvaluator* evaluator, base::Message* message);

// A pass of the post-processing on `current` (EvaluateOnCopy, so that
// `scratch` keeps the values from before it), checked by
// CheckPostProcessedStates. False when an evaluation recorded an error or a
// state left the finite numbers.
bool PostProcess(DataObjSetEvaluator& doe, const StepPlans& plans, const DataObjSet& objects,
                 const base::TimeDuration& time, DataValSet& values, LocalDataVal& current,
                 LocalDataVal& scratch, CalcObjEvaluator* evaluator, base::Message* message);

// Where the post-processing objects are a model's events, what they set may
// make further triggers rise, or fall, at the same moment. After a pass of
// the post-processing that changed `current` (`scratch` holding the values
// from before it): the functions again, then another pass, and so on until a
// pass changes nothing, so that every event due at this moment has fired and
// every trigger's memory holds its value at it. The functions in `current`
// then belong to its values. False when an evaluation recorded an error, a
// state left the finite numbers, or the events still change values after
// kMaxEventRounds passes (an error naming one such value and the time).
bool SettleEvents(DataObjSetEvaluator& doe, const StepPlans& plans, const DataObjSet& objects,
                  const base::TimeDuration& time, DataValSet& values, LocalDataVal& current,
                  LocalDataVal& scratch, CalcObjEvaluator* evaluator, base::Message* message);

// Whether an integrator should find the moments within a step at which the
// post-processing takes effect: the objects ask for it
// (DataObjSet::locate_post_processing), there is post-processing and no
// pre-processing (which belongs to the step's start and would not run again
// after a split), and the run is one process, so that every state is at
// hand.
bool LocatesPostProcessing(const DataObjSet& objects, const StepPlans& plans, int world_size);

// The compiled derivative of a state from the states-without-communication
// plan, which holds ODE objects only, compiled before the plug-ins see them.
const CompiledCalcObj* CompiledDerivative(const DataObj* state);

// Whether the request has a plan with objects.
bool HasObjects(const DataObjSet& objects, const ObjSetRequest& request);

// The functions of the states in `current`, then the post-processing on a
// copy of it (PostProcess) and, when that ran, the functions once more,
// since it may have changed what they read; `time` is the time of every due
// test. With `settle` (the post-processing objects are events, see
// LocatesPostProcessing) a pass that changed a value is followed by
// SettleEvents instead. False when an evaluation recorded an error or a
// state left the finite numbers (in the message).
bool EvaluateFunctionsAndPost(DataObjSetEvaluator& doe, const StepPlans& plans,
                              const DataObjSet& objects, const base::TimeDuration& time,
                              DataValSet& values, LocalDataVal& current, LocalDataVal& scratch,
                              CalcObjEvaluator* evaluator, bool settle, base::Message* message);

// The start of a run whose post-processing objects are events: at the
// clock's time, in the value set's current buffer, the triggers that the
// start values make rise fire, and what they set in turn
// (EvaluateFunctionsAndPost with `settle`), so that the first row holds
// every event of the start. False as EvaluateFunctionsAndPost.
bool SettleEventsAtStart(DataObjSetEvaluator& doe, const StepPlans& plans,
                         const DataObjSet& objects, const SimCurState& state, DataValSet& values,
                         LocalDataVal& scratch, base::Message* message);

// The end of a step, once `current` holds the accepted states at `t_next`:
// its time slot becomes t_next, EvaluateFunctionsAndPost (with `settle`)
// runs on it, and
// every delay history records the buffer at t_next. So the buffer, and the output row
// written from it, holds states, functions and time of one moment, and the
// next step's derivatives find the functions of their own states. False when
// an evaluation recorded an error (in the message).
bool FinishStep(DataObjSetEvaluator& doe, const StepPlans& plans, const DataObjSet& objects,
                const base::TimeDuration& t_next, DataValSet& values, LocalDataVal& current,
                LocalDataVal& scratch, CalcObjEvaluator* evaluator, bool settle,
                base::Message* message);

// The cause named when an integrator's own update takes a state out of the
// finite numbers.
extern const char kDivergedByStep[];

// Records that `state` left the finite numbers at `time` as an error naming
// it and `cause`, so that a diverging run stops there instead of writing
// rows of nan and inf. Always false.
bool ReportDivergedState(const DataObjSet& objects, const DataObj& state, double value, double time,
                         const char* cause, base::Message* message);

// The set-up shared by the explicit integrators: the same five plans, the
// same object weights and remap order, and an object-set evaluator of their
// own, made once the objects are final. A subclass names its timer and writes
// the step.
class ExplicitIntegratorInterface : public SimCalcInterface {
 public:
  ExplicitIntegratorInterface(const ExplicitIntegratorInterface&) = delete;
  ExplicitIntegratorInterface& operator=(const ExplicitIntegratorInterface&) = delete;
  ~ExplicitIntegratorInterface() override;

  // Asks for the integrator's timer and one object weight, copies the thread
  // count, and asks for the plans of the pre-processing, post-processing,
  // function, state and state-without-communication requests.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  base::Message* message) override;
  // The same (through the virtual three-argument form), and asks to renumber
  // the values in the order the pre-processing, function, state and
  // post-processing plans read them.
  bool Initialize(InterfaceInitOptions& options, std::set<ObjSetRequest>& requests,
                  std::vector<ObjSetRequest>& remap_order, base::Message* message) override;
  // The object's operation count for functions and ODEs, else 0.
  double GetObjectWeight(DataObj* object) override;
  // One step from t to t + h (h the clock's step): StartStep, the method's
  // Integrate over the whole step, FinishStep. Where the objects ask for it
  // (DataObjSet::locate_post_processing), the run is one process, every
  // state is due and shares the clock's step, and there is no
  // pre-processing, a step whose end finds post-processing changing a value
  // is split instead: bisection finds the first moment within the step at
  // which it would, the states are integrated to that moment, the
  // post-processing runs there until it changes nothing more
  // (SettleEvents), and the step goes on from it, up to kMaxLocatedEvents
  // moments per step (then the rest take effect at the step's end). Only the
  // step's end is recorded in the delay histories and seen by the output.
  bool AdvanceStep(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                   CalcObjEvaluator* evaluator, base::Message* message) override;
  // Clamps the thread count to [1, 256], makes the object-set evaluator
  // with a stack for the compiled objects and lists the states. Where the
  // post-processing objects are events (LocatesPostProcessing), those due at
  // the start take effect in the buffer, as SettleEventsAtStart says; false
  // when that fails.
  bool ObjectsRebalanced(DataObjSet& objects, DataValSet& values, const SimCurState& state,
                         base::Message* message) override;
  // Frees the object-set evaluator; a second call finds nothing to free.
  void Finalize() override;

  int num_threads() const { return num_threads_; }

 protected:
  // `timer_name` (a literal): the timer asked for around each step.
  explicit ExplicitIntegratorInterface(const char* timer_name);

  const StepPlans& plans() const { return plans_; }
  // The object-set evaluator; null until ObjectsRebalanced and after
  // Finalize.
  DataObjSetEvaluator* doe() const { return doe_.get(); }
  // A buffer of the step's own use, kept to avoid an allocation per step.
  LocalDataVal& scratch() { return scratch_; }

  // The start of a step at the clock's time: the pre-processing on a copy of
  // `current`; afterwards the functions in `current` are those of its states
  // (computed here only when the pre-processing ran or the previous step did
  // not end through FinishStep). False when an evaluation recorded an error.
  bool StartStep(DataObjSet& objects, const base::TimeDuration& t_next, DataValSet& values,
                 LocalDataVal& current, CalcObjEvaluator* evaluator, base::Message* message);
  // FinishStep with this integrator's plans, evaluator and scratch buffer.
  bool FinishStep(DataObjSet& objects, const base::TimeDuration& t_next, DataValSet& values,
                  LocalDataVal& current, CalcObjEvaluator* evaluator, base::Message* message);

  // A state: its value slot, its own step as a double, its object and the
  // index of its step among the distinct steps.
  struct StateEntry {
    int lid;
    double delta;
    const DataObj* obj;
    size_t step_group;
  };

  // The method's step over `fraction` (in (0, 1]) of each due state's own
  // step, from the states in `current`, whose functions are those of its
  // states and whose time slot holds the step's start; `h` is the clock's
  // step, `t_next` the time of every due test. The new states replace the
  // old ones in `current`; its functions and time slot are left to the
  // caller. Sets *diverged to the first state that left the finite numbers
  // (else leaves it). False when an evaluation recorded an error.
  virtual bool Integrate(DataObjSet& objects, DataValSet& values,
                         const std::vector<StateEntry>& due, double fraction, double h,
                         const base::TimeDuration& t_next, LocalDataVal& current,
                         const DataObj** diverged, CalcObjEvaluator* evaluator,
                         base::Message* message) = 0;

  // States in consecutive value slots that share one own step.
  struct StateRun {
    int first_lid;
    int count;
    double delta;
  };

  // Lists every state in the order of the state-without-communication plan,
  // grouped by their own steps (ObjectsRebalanced does).
  void ListStates(const DataObjSet& objects);
  // Whether `due` is every state and they form one StateRun (then in *run),
  // as the values renumbered in plan order usually make them: a step's
  // loops can then walk plain arrays instead of a slot per state.
  bool DueStatesAsRun(const std::vector<StateEntry>& due, StateRun* run) const;
  // The states due at `time`, in plan order.
  const std::vector<StateEntry>& DueStates(const base::TimeDuration& time);

 private:
  const char* timer_name_;
  StepPlans plans_;
  std::unique_ptr<DataObjSetEvaluator> doe_;
  int num_threads_;
  LocalDataVal scratch_;
  // Whether the functions in the value buffer belong to its states: true
  // after a step that ended through FinishStep.
  bool functions_current_;
  // Every state, and one state of each distinct own step (whose due test
  // stands for the group's).
  std::vector<StateEntry> states_;
  std::vector<const DataObj*> step_groups_;
  std::vector<bool> group_due_;
  // Whether states_ forms one StateRun.
  bool states_form_run_;
  // The states due in the step in progress when some are not.
  std::vector<StateEntry> due_states_;
  // The number of processes of the run.
  int world_size_;
  // The state a split step goes on from.
  LocalDataVal split_start_;
  // Whether the post-processing objects are events, which settle at every
  // moment they take effect (LocatesPostProcessing).
  bool settles_events_;

  // Whether this step may be split at the post-processing's events.
  bool LocatesEvents(const DataObjSet& objects, const std::vector<StateEntry>& due, double h) const;
  // After a pass of the post-processing that turned scratch_ into
  // `current` at a moment of a split step: CheckPostProcessedStates, then
  // SettleEvents. False when either fails.
  bool SettleAt(DataObjSet& objects, DataValSet& values, const base::TimeDuration& t_next,
                LocalDataVal& current, CalcObjEvaluator* evaluator, base::Message* message);
  // AdvanceStep's split form, after StartStep.
  bool SplitStep(DataObjSet& objects, DataValSet& values, const std::vector<StateEntry>& due,
                 double t, double h, const base::TimeDuration& t_next, LocalDataVal& current,
                 CalcObjEvaluator* evaluator, base::Message* message);
  // Integrates from split_start_, at fraction `from` of the step, to
  // fraction `to` into `current` and computes its functions there; `changed`
  // then tells whether post-processing (run on a copy, its writes kept in
  // `current`) changed a value. False on an evaluation error or a state
  // that left the finite numbers (reported).
  bool IntegrateAndProbe(DataObjSet& objects, DataValSet& values,
                         const std::vector<StateEntry>& due, double from, double to, double t,
                         double h, const base::TimeDuration& t_next, LocalDataVal& current,
                         bool* changed, CalcObjEvaluator* evaluator, base::Message* message);
};

}  // namespace tvsim

#endif  // TVSIM_INTERFACES_INTEGRATOR_SUPPORT_H_
