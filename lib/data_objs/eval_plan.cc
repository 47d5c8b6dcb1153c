#include "data_objs/eval_plan.h"

#include <algorithm>
#include <atomic>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/assert.h"
#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_factory.h"
#include "core/level_scheduler.h"
#include "data_objs/data_obj.h"

namespace tvsim {

namespace {

// Versions come from one counter, so that a plan made where an old one was
// freed does not pass for it.
uint64_t NextVersion() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Task

Task::Task(const std::vector<DataObj*>& objs) : size_(objs.size()) {
  if (size_ == 1) {
    one_ = objs.front();
  } else {
    many_ = objs;
  }
}

void Task::Print(std::ostream& out) const {
  if (size_ == 0) return;
  out << "C(" << (*this)[0]->gid();
  for (size_t i = 1; i < size_; ++i) out << "," << (*this)[i]->gid();
  out << ") ";
}

// ---------------------------------------------------------------------------
// Phase

void Phase::obj_iterator::Assign(const std::vector<DataObj*>* order, size_t index, size_t end) {
  order_ = order;
  if (order_ == nullptr) {
    index_ = 0;
    end_ = 0;
    return;
  }
  // A range that reaches past the order would read beyond it.
  end_ = std::min(end, order_->size());
  index_ = std::min(index, end_);
}

DataObj* Phase::obj_iterator::operator*() const {
  TVSIM_ASSERT(index_ < end_ && order_ != NULL);
  return (*order_)[index_];
}

std::ostream& operator<<(std::ostream& out, const Phase& phase) {
  phase.Print(out);
  return out;
}

// ---------------------------------------------------------------------------
// CalcPhase

CalcPhase::CalcPhase(EvalPlan* plan) : Phase(PHASE_CALC), plan_(plan) {}

CalcPhase::CalcPhase(EvalPlan* plan, std::vector<DataObj*>& objs, size_t first, size_t end)
    : Phase(PHASE_CALC), plan_(plan) {
  SetRange(first, plan ? end : 0);
  tasks_.reserve(objs.size());
  for (DataObj* o : objs) tasks_.emplace_back(o);
}

void CalcPhase::AddObj(DataObj* o) {
  tasks_.emplace_back(o);
  if (plan_ != nullptr) plan_->Touch();
}

void CalcPhase::AddDependentObjs(const std::vector<DataObj*>& objs) {
  tasks_.emplace_back(objs);
  if (plan_ != nullptr) plan_->Touch();
}

void CalcPhase::SetRange(size_t first, size_t end) {
  end_ = end;
  first_ = std::min(first, end);
  if (plan_ != nullptr) plan_->Touch();
}

DataObj* CalcPhase::GetObj(size_t i) {
  if (plan_ == nullptr || first_ + i >= end_ || first_ + i >= plan_->GetOrder().size())
    return nullptr;
  return plan_->GetObj(first_ + i);
}

void CalcPhase::Print(std::ostream& out) const {
  for (const Task& task : tasks_) task.Print(out);
}

Phase::obj_iterator CalcPhase::beginObj() {
  if (plan_ == nullptr) return obj_iterator();
  return obj_iterator(&plan_->GetOrder(), first_, end_);
}

Phase::obj_iterator CalcPhase::endObj() {
  if (plan_ == nullptr) return obj_iterator();
  return obj_iterator(&plan_->GetOrder(), end_, end_);
}

// ---------------------------------------------------------------------------
// CommPhase

CommPhase::CommPhase(SimTimer* /*timer*/, int /*tag*/) : Phase(PHASE_COMM) {}

Task& CommPhase::operator[](size_t /*i*/) {
  // Shared by every communication phase and never destroyed, so that a
  // reference to it stays valid until the process ends.
  static Task* const empty_task = new Task(nullptr);
  return *empty_task;
}

// ---------------------------------------------------------------------------
// EvalPlan

EvalPlan::EvalPlan() : version_(NextVersion()) {}

void EvalPlan::Touch() { version_ = NextVersion(); }

EvalPlan::~EvalPlan() {
  for (Phase* phase : phases_) delete phase;
}

void EvalPlan::AddCalcPhase(std::vector<ScheduleElement*>& phase, bool reorder) {
  TVSIM_ASSERT(phase.size() > 0);
  if (reorder && phase.size() > 1) {
    ReorderCalcPhase(phase);
    return;
  }
  const size_t first = order_.size();
  CalcPhase* calc = new CalcPhase(this);
  for (const ScheduleElement* element : phase) {
    if (element->HasChild()) {
      std::vector<DataObj*> objs(element->begin(), element->end());
      order_.insert(order_.end(), objs.begin(), objs.end());
      calc->AddDependentObjs(objs);
    } else {
      calc->AddObj(element->obj());
      order_.push_back(element->obj());
    }
  }
  calc->SetRange(first, order_.size());
  phases_.push_back(calc);
  Touch();
}

void EvalPlan::ReorderCalcPhase(const std::vector<ScheduleElement*>& phase) {
  OpvecList list;
  CreateOpvecList(phase, list);
  list.SortOpvecs();
  const size_t first = order_.size();
  CalcPhase* calc = new CalcPhase(this);
  for (Opvec* opvec : list) {
    const std::vector<DataObj*>& objs = opvec->GetDataObjs();
    calc->AddDependentObjs(objs);
    order_.insert(order_.end(), objs.begin(), objs.end());
  }
  calc->SetRange(first, order_.size());
  phases_.push_back(calc);
  Touch();
}

void EvalPlan::CreateOpvecList(const std::vector<ScheduleElement*>& phase, OpvecList& list) {
  for (const ScheduleElement* element : phase) {
    auto it = element->begin();
    Opvec* opvec = list.AddOpvec(*it);
    for (++it; it != element->end(); ++it) opvec->AddDataObj(*it);
  }
}

void EvalPlan::AddCommPhase(CommPhase* phase) {
  TVSIM_ASSERT(phase != NULL);
  phases_.push_back(phase);
  Touch();
}

void EvalPlan::UpdateIDMap(SimIDMap& map) {
  for (Phase* phase : phases_) phase->UpdateIDMap(map);
  Touch();
}

// ---------------------------------------------------------------------------
// EvalProgram

namespace {

// The kinds whose evaluation is their compiled code behind the due test of
// their step; an object of a kind derived from them may evaluate otherwise.
bool RunsItsCode(const DataObj& obj) {
  const std::type_info& type = typeid(obj);
  return type == typeid(OrdinaryDiffEqObj) || type == typeid(FunctionObj) ||
         type == typeid(StaticParamObj) || type == typeid(PreprocessObj) ||
         type == typeid(PostprocessObj);
}

// Whether the tree reads a delay somewhere: a read that can fail at run
// time, whose error then names the reader.
bool ReadsDelay(const CalcObj* tree) {
  std::vector<const CalcObj*> pending;
  if (tree != nullptr) pending.push_back(tree);
  while (!pending.empty()) {
    const CalcObj* node = pending.back();
    pending.pop_back();
    if (node->type() == DELAY_BINARY) return true;
    const auto* oper = dynamic_cast<const CalcOperObj*>(node);
    if (oper == nullptr) continue;
    for (const CalcObj* operand : oper->operands()) pending.push_back(operand);
  }
  return false;
}

// The kinds that compute nothing: their evaluation writes nothing and never
// fails.
bool ComputesNothing(const DataObj& obj) {
  const std::type_info& type = typeid(obj);
  return type == typeid(GhostObj) || type == typeid(TimeSeriesObj);
}

}  // namespace

EvalProgram::EvalProgram(EvalPlan& plan, bool phased) {
  if (!phased) {
    for (DataObj* obj : plan.GetOrder()) AddObj(obj);
    return;
  }
  for (Phase* phase : plan) {
    if (phase->type() != Phase::PHASE_CALC) {
      Part part;
      part.kind = Part::kComm;
      part.phase = phase;
      part.obj = nullptr;
      parts_.push_back(std::move(part));
      continue;
    }
    for (Phase::iterator task = phase->begin(); task != phase->end(); ++task) {
      for (size_t i = 0; i < task->size(); ++i) AddObj((*task)[i]);
    }
  }
}

void EvalProgram::AddObj(DataObj* obj) {
  if (obj == nullptr || ComputesNothing(*obj)) return;
  const CompiledCalcObj* code =
      RunsItsCode(*obj) ? static_cast<const EquationObj*>(obj)->comp_obj() : nullptr;
  if (code == nullptr) {
    Part part;
    part.kind = Part::kObject;
    part.phase = nullptr;
    part.obj = obj;
    parts_.push_back(std::move(part));
    has_foreign_ = true;
    return;
  }
  // An object that reads a delay runs in a part of its own, so that a read
  // that fails names it. Such codes run one by one anyway.
  const bool reads_delay = ReadsDelay(obj->calc_obj());
  if (reads_delay || parts_.empty() || parts_.back().kind != Part::kCodes ||
      parts_.back().step != obj->time_step() || parts_.back().obj != nullptr) {
    Part part;
    part.kind = Part::kCodes;
    part.step = obj->time_step();
    part.phase = nullptr;
    part.obj = reads_delay ? obj : nullptr;
    parts_.push_back(std::move(part));
  }
  parts_.back().codes.Add(code);
}

bool EvalProgram::Run(const base::TimeDuration& time, CommRequest comm, double* stack,
                      DataValSet& values, LocalDataVal& in, LocalDataVal& out,
                      CalcObjEvaluator* evaluator, base::Message* message) {
  failed_ = nullptr;
  if (!has_foreign_) {
    for (Part& part : parts_) {
      if (part.kind == Part::kCodes) {
        if (time.IsMajorStep(part.step) &&
            !part.codes.Run(evaluator, stack, values, in, out, message)) {
          failed_ = part.obj;
          return false;
        }
      } else {
        part.phase->DoComm(comm, &in, &out);
      }
    }
    return true;
  }

  // A foreign object answers false for "not due" and for "failed" alike;
  // only a rise in the error count tells them apart, so it needs a message.
  base::Message scratch;
  if (message == nullptr) message = &scratch;
  const int errors = message->GetNumOfErrors();
  auto rose = [&] { return message->GetNumOfErrors() > errors; };
  for (Part& part : parts_) {
    switch (part.kind) {
      case Part::kCodes:
        if (time.IsMajorStep(part.step) &&
            !part.codes.Run(evaluator, stack, values, in, out, message)) {
          failed_ = part.obj;
          return false;
        }
        break;
      case Part::kComm:
        part.phase->DoComm(comm, &in, &out);
        break;
      case Part::kObject:
        if (!part.obj->CalculateCompiledValue(time, stack, values, in, out, evaluator, message) &&
            part.obj->IsMajorStep(time) && rose()) {
          failed_ = part.obj;
          return false;
        }
        break;
    }
  }
  return !rose();
}

// ---------------------------------------------------------------------------
// Opvec

bool Opvec::AddDataObj(DataObj* o) {
  // The object joins whatever its listing gives: a plan never loses an object,
  // and the compiler reports the operations it refuses when the objects are
  // compiled. A failed listing contributes no operations.
  if (o == nullptr) return false;
  objs_.push_back(o);
  const CalcObj* calc = o->calc_obj();
  if (calc == nullptr) return false;
  const size_t before = ops_.size();
  if (!CalcObjFactory::GetOpecodes(*calc, ops_)) {
    ops_.resize(before);
    return false;
  }
  return true;
}

bool Opvec::HasDataObj(DataObj* o) const {
  return std::find(objs_.begin(), objs_.end(), o) != objs_.end();
}

Opvec& Opvec::operator+=(const Opvec& other) {
  ops_.insert(ops_.end(), other.ops_.begin(), other.ops_.end());
  return *this;
}

bool Opvec::operator<(const Opvec& other) const {
  return std::lexicographical_compare(
      ops_.begin(), ops_.end(), other.ops_.begin(), other.ops_.end(),
      [](CalcType a, CalcType b) { return static_cast<int>(a) < static_cast<int>(b); });
}

bool OpvecComparator::operator()(const Opvec* a, const Opvec* b) const {
  if (a->size() != b->size()) return a->size() > b->size();
  return *a < *b;
}

// ---------------------------------------------------------------------------
// OpvecList

OpvecList::~OpvecList() {
  for (Opvec* opvec : list_) delete opvec;
}

Opvec* OpvecList::AddOpvec(DataObj* o) {
  list_.push_back(new Opvec(o));
  return list_.back();
}

size_t OpvecList::GetDistance(const Opvec& a, const Opvec& b) const {
  const size_t shorter = std::min(a.size(), b.size());
  size_t distance = std::max(a.size(), b.size()) - shorter;
  for (size_t i = 0; i < shorter; ++i) {
    if (a[i] != b[i]) ++distance;
  }
  return distance;
}

void OpvecList::SortOpvecs() {
  // Stable, so that objects with equal sequences keep their level order, and
  // with it the order in which they draw random variates.
  std::stable_sort(list_.begin(), list_.end(), OpvecComparator());
  const size_t n = list_.size();
  if (n <= 2) return;
  for (size_t i = 0; i < n - 2; ++i) {
    size_t best = i + 1;
    size_t best_distance = 0;
    bool found = false;
    for (size_t j = i + 1; j < n && list_[j]->size() == list_[i]->size(); ++j) {
      const size_t distance = GetDistance(*list_[i], *list_[j]);
      if (!found || distance < best_distance) {
        found = true;
        best = j;
        best_distance = distance;
      }
      if (distance == 0) break;
    }
    if (found && best != i + 1) std::swap(list_[i + 1], list_[best]);
  }
}

}  // namespace tvsim
