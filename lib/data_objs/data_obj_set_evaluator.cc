/*
 * Evaluates the objects of one object-set request and walks its plan. DataObjSetEvaluator keeps
 * one EvalProgram per plan and phasing, builds it again when the plan's version moves, and runs it
 * on the stack that Init allocates, so Init must come before Evaluate. The user-function form
 * walks the plan itself and stops once the message's error count rises. DataObjSetIter and
 * PhaseIter step through the plan's phases and run DoComm on the phases they pass, so constructing
 * or advancing one already communicates. DataObjSetNoCommIter walks the flat object order, and the
 * DataObjSet begin/end family builds these iterators from the request's plan.
 */
#include "data_objs/data_obj_set_evaluator.h"

#include <sstream>
#include <string>

#include "base/assert.h"
#include "base/message.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_set.h"

namespace tvsim {

namespace {

// File tag passed with __LINE__ to every Error and Warn below.
const char kFile[] = "../../../lib/data_objs/data_obj_set_evaluator";

// An evaluation failed when it recorded an error. CalculateCompiledValue
// answers false for an object that is not due as well, so only a rise in the
// error count tells a failure apart.
class ErrorWatch {
 public:
  // Takes the error count at construction; without a message there is nothing to watch, and Rose
  // stays false.
  explicit ErrorWatch(const base::Message* message)
      : message_(message), errors_(message ? message->GetNumOfErrors() : 0) {}

  bool Rose() const { return message_ != nullptr && message_->GetNumOfErrors() > errors_; }

 private:
  const base::Message* message_;
  int errors_;
};

}  // namespace

// ---------------------------------------------------------------------------
// DataObjSetEvaluator

void DataObjSetEvaluator::Init(size_t size, base::Message* /*message*/) {
  // A size of 0 still yields a non-null array, so the assertion in Evaluate holds after any Init.
  stack_.reset(new double[size]);
  // A new start (after a migration, say) may come with plans of its own;
  // the programs of the old ones would only pile up.
  programs_.clear();
}

// Searches the short list for the pair (plan, phasing): one plan may hold two programs, one flat
// and one phased. A stale entry is rebuilt in place, so the list never holds two entries for one
// pair. The returned pointer lasts until that entry is rebuilt or Init clears the list.
EvalProgram* DataObjSetEvaluator::GetProgram(const DataObjSet& set, const ObjSetRequest& request) {
  EvalPlan* plan = set.GetEvalPlan(request);
  if (plan == nullptr) return nullptr;
  const bool phased = request.comm() != NO_COMM;
  CachedProgram* cached = nullptr;
  for (CachedProgram& entry : programs_) {
    if (entry.plan == plan && entry.phased == phased) {
      cached = &entry;
      break;
    }
  }
  if (cached != nullptr && cached->plan_version == plan->version()) {
    return cached->program.get();
  }
  if (cached == nullptr) {
    // Version 0 is only a placeholder and is overwritten two lines below. The entry pointer is
    // taken after push_back, which may move the vector's elements.
    programs_.push_back(CachedProgram{plan, phased, 0, nullptr});
    cached = &programs_.back();
  }
  // Rebuilding destroys the old program, so a pointer handed out earlier for this pair no longer
  // points to a live program.
  cached->program.reset(new EvalProgram(*plan, phased));
  cached->plan_version = plan->version();
  return cached->program.get();
}

bool DataObjSetEvaluator::Evaluate(const DataObjSet& set, const ObjSetRequest& request,
                                   const base::TimeDuration& time, DataValSet& values,
                                   LocalDataVal& in, LocalDataVal& out, CalcObjEvaluator* evaluator,
                                   base::Message* message) {
  EvalProgram* program = GetProgram(set, request);
  // No plan means nothing to evaluate, which counts as success.
  if (program == nullptr) return true;
  TVSIM_ASSERT(stack_ != NULL);
  // Without a message the run's result is returned as it is; nothing names the failing object.
  if (message == nullptr) {
    return program->Run(time, request.comm(), stack_.get(), values, in, out, evaluator, nullptr);
  }
  // An object's failure is named where the model writes it: its error goes
  // on at the object's place.
  base::Message own;
  // Runs into a private message so that an object's error can be rewritten at its place in the
  // model before it reaches the caller.
  const bool ok =
      program->Run(time, request.comm(), stack_.get(), values, in, out, evaluator, &own);
  // Success, or a failure that no object is blamed for: the private message is passed on
  // unchanged.
  if (ok || program->failed() == nullptr) {
    message->Append(own);
    return ok;
  }
  // Only the error text is placed; warnings are copied one line at a time, so a warning text
  // "a\nb" gives two Warn calls.
  message->Error(__LINE__, kFile, set.Placed(program->failed()->gid(), own.GetError()));
  std::istringstream warnings(own.GetWarnings());
  for (std::string line; std::getline(warnings, line);) message->Warn(__LINE__, kFile, line);
  return false;
}

bool DataObjSetEvaluator::Evaluate(const DataObjSet& set, const ObjSetRequest& request,
                                   const base::TimeDuration& time, DataValSet& values,
                                   LocalDataVal& in, LocalDataVal& out, DataObjUserFunc user_func,
                                   void* user, CalcObjEvaluator* /*evaluator*/,
                                   base::Message* message) {
  TVSIM_ASSERT(user_func != NULL);
  EvalPlan* plan = set.GetEvalPlan(request);
  if (plan == nullptr) return true;
  // Errors already in the message before the call do not count as a failure.
  const ErrorWatch watch(message);

  if (request.comm() == NO_COMM) {
    for (DataObj* obj : plan->GetOrder()) {
      user_func(obj, time, values, in, out, user);
      if (watch.Rose()) return false;
    }
    return true;
  }

  const PhaseIter phase_end(&in, &out, plan, plan->end(), request);
  for (PhaseIter phase(&in, &out, plan, plan->begin(), request); phase != phase_end; ++phase) {
    for (Phase::iterator task = phase->begin(); task != phase->end(); ++task) {
      for (size_t i = 0; i < task->size(); ++i) {
        // The function's result is ignored; a failure shows only as a rise in the error count.
        user_func((*task)[i], time, values, in, out, user);
        if (watch.Rose()) return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// DataObjSetIter

DataObjSetIter::DataObjSetIter(LocalDataVal* in, LocalDataVal* out, EvalPlan* plan,
                               EvalPlan::iterator phase_it, const ObjSetRequest& request)
    : in_(in), out_(out), plan_(plan), phase_it_(phase_it), request_(request) {
  // The empty iterator has no plan and touches no phase.
  if (plan_ != nullptr) SkipEmptyPhases();
}

// Phases that hold objects are never given DoComm here; only the empty phases passed on the way
// are.
void DataObjSetIter::SkipEmptyPhases() {
  while (phase_it_ != plan_->end()) {
    Phase* phase = *phase_it_;
    obj_it_ = phase->beginObj();
    if (obj_it_ != phase->endObj()) return;
    phase->DoComm(request_.comm(), in_, out_);
    ++phase_it_;
  }
}

DataObjSetIter& DataObjSetIter::operator++() {
  // Advancing an empty or finished iterator does nothing.
  if (plan_ == nullptr || phase_it_ == plan_->end()) return *this;
  ++obj_it_;
  if (obj_it_ != (*phase_it_)->endObj()) return *this;
  // The phase just finished gets no DoComm; the search goes on to the next phase that holds
  // objects.
  ++phase_it_;
  SkipEmptyPhases();
  return *this;
}

DataObj* DataObjSetIter::operator->() const {
  TVSIM_ASSERT(plan_ != NULL && phase_it_ != plan_->end());
  return *obj_it_;
}

bool DataObjSetIter::operator!=(const DataObjSetIter& other) const {
  // Plans first: positions in the phases of different plans do not compare.
  if (plan_ != other.plan_) return true;
  if (phase_it_ != other.phase_it_ || request_ != other.request_ || in_ != other.in_ ||
      out_ != other.out_)
    return true;
  // At the end, obj_it_ holds whatever the last empty phase left in it, so it is not compared.
  if (plan_ != nullptr && phase_it_ == plan_->end()) return false;
  return obj_it_ != other.obj_it_;
}

// ---------------------------------------------------------------------------
// PhaseIter

PhaseIter::PhaseIter(LocalDataVal* in, LocalDataVal* out, EvalPlan* plan,
                     EvalPlan::iterator phase_it, const ObjSetRequest& request)
    : in_(in), out_(out), plan_(plan), phase_it_(phase_it), request_(request) {
  // Runs every communication phase before the first calculation phase.
  if (plan_ != nullptr) SkipCommPhases();
}

void PhaseIter::SkipCommPhases() {
  // Any phase whose type is not PHASE_CALC counts as communication and is run here rather than
  // handed out.
  while (phase_it_ != plan_->end() && (*phase_it_)->type() != Phase::PHASE_CALC) {
    (*phase_it_)->DoComm(request_.comm(), in_, out_);
    ++phase_it_;
  }
}

PhaseIter& PhaseIter::operator++() {
  if (plan_ == nullptr || phase_it_ == plan_->end()) return *this;
  ++phase_it_;
  SkipCommPhases();
  return *this;
}

Phase* PhaseIter::operator->() const {
  TVSIM_ASSERT(plan_ != NULL);
  TVSIM_ASSERT(phase_it_ != plan_->end());
  return *phase_it_;
}

bool PhaseIter::operator!=(const PhaseIter& other) const {
  if (plan_ != other.plan_) return true;
  return phase_it_ != other.phase_it_ || request_ != other.request_ || in_ != other.in_ ||
         out_ != other.out_;
}

// ---------------------------------------------------------------------------
// DataObjSet iteration

DataObjSetIter DataObjSet::begin() const { return begin(ALL_OBJ_NO_COMM); }

// The default request ALL_OBJ_NO_COMM walks every object without buffers.
DataObjSetIter DataObjSet::end() const { return end(ALL_OBJ_NO_COMM); }

// Without buffers only the walk that needs no communication makes sense.
DataObjSetIter DataObjSet::begin(const ObjSetRequest& request) const {
  // A request that asks for communication needs buffers, so without them the range is empty.
  if (request.comm() != NO_COMM) return DataObjSetIter();
  return begin(nullptr, nullptr, request);
}

DataObjSetIter DataObjSet::end(const ObjSetRequest& request) const {
  if (request.comm() != NO_COMM) return DataObjSetIter();
  return end(nullptr, nullptr, request);
}

DataObjSetIter DataObjSet::begin(LocalDataVal* in, LocalDataVal* out,
                                 const ObjSetRequest& request) const {
  EvalPlan* plan = GetEvalPlan(request);
  if (plan == nullptr) return DataObjSetIter();
  return DataObjSetIter(in, out, plan, plan->begin(), request);
}

DataObjSetIter DataObjSet::end(LocalDataVal* in, LocalDataVal* out,
                               const ObjSetRequest& request) const {
  EvalPlan* plan = GetEvalPlan(request);
  if (plan == nullptr) return DataObjSetIter();
  // Starting at plan->end(), the constructor's skip loop does not run, so building the end
  // iterator runs no DoComm.
  return DataObjSetIter(in, out, plan, plan->end(), request);
}

DataObjSetIter DataObjSet::begin(LocalDataVal* buffer, const ObjSetRequest& request) const {
  // One buffer serves as both input and output.
  return begin(buffer, buffer, request);
}

DataObjSetIter DataObjSet::end(LocalDataVal* buffer, const ObjSetRequest& request) const {
  return end(buffer, buffer, request);
}

DataObjSetIter DataObjSet::begin(DataValSet* values, const ObjSetRequest& request) const {
  TVSIM_ASSERT(values != NULL);
  // Walks with the value set's local buffer as input and output.
  return begin(&values->local(), request);
}

DataObjSetIter DataObjSet::end(DataValSet* values, const ObjSetRequest& request) const {
  TVSIM_ASSERT(values != NULL);
  return end(&values->local(), request);
}

PhaseIter DataObjSet::beginPhase(LocalDataVal* in, LocalDataVal* out,
                                 const ObjSetRequest& request) const {
  EvalPlan* plan = GetEvalPlan(request);
  if (plan == nullptr) return PhaseIter();
  return PhaseIter(in, out, plan, plan->begin(), request);
}

PhaseIter DataObjSet::endPhase(LocalDataVal* in, LocalDataVal* out,
                               const ObjSetRequest& request) const {
  EvalPlan* plan = GetEvalPlan(request);
  if (plan == nullptr) return PhaseIter();
  return PhaseIter(in, out, plan, plan->end(), request);
}

// A request that asks for communication, or that has no plan, walks nothing.
DataObjSetNoCommIter DataObjSet::beginNoComm(const ObjSetRequest& request) const {
  // A communicating request gives an empty range even when it has a plan, since the flat order
  // skips the communication phases.
  EvalPlan* plan = request.comm() == NO_COMM ? GetEvalPlan(request) : nullptr;
  if (plan == nullptr) return DataObjSetNoCommIter();
  return DataObjSetNoCommIter(plan->GetOrder().begin());
}

DataObjSetNoCommIter DataObjSet::endNoComm(const ObjSetRequest& request) const {
  EvalPlan* plan = request.comm() == NO_COMM ? GetEvalPlan(request) : nullptr;
  if (plan == nullptr) return DataObjSetNoCommIter();
  return DataObjSetNoCommIter(plan->GetOrder().end());
}

}  // namespace tvsim
