/*
 * Keeps the model's objects by id, owning them, together with the symbol tables that name them and
 * the cached evaluation plans built over them. Ids come from GetNewID, which also interns names,
 * spaces and scopes, or are merged in with MergeSymbols; symbols_ stays sorted by id so lookups
 * can binary-search it. The start-up stages run over the same objects_ map: ReplaceStaticParamObjs
 * folds static parameters into constants and moves their objects to retired_; CheckDelayedReads,
 * RefuseOwnPastAtStart and InitializeHistoryObjects check and prepare what delays read;
 * UpdateIDMap assigns value slots; CompileObjects builds code sharing one evaluation stack. Plans
 * that name a retired object are dropped, and every plan is touched when the codes are rebuilt.
 */
#include "data_objs/data_obj_set.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/assert.h"
#include "base/interrupt.h"
#include "base/message.h"
#include "base/uuid_key.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_factory.h"
#include "calc_objs/two_operand.h"
#include "core/sim_id_map.h"
#include "core/sim_timer.h"
#include "data_objs/data_obj.h"
#include "data_objs/eval_plan.h"
#include "data_vals/data_val.h"
#include "data_vals/data_val_set.h"
#include "data_vals/local_data_val.h"

namespace tvsim {

namespace {

// The file label passed with every error and interrupt check raised here.
const char kFile[] = "../../../lib/data_objs/data_obj_set";

// A delay in a tree: the variable it reads and the tree of its amount.
struct DelayedRead {
  GSimID variable;
  // Points into the object's own tree (operand 1 of the delay); it is not owned here.
  const CalcObj* amount;
};

// How deep an amount fixed before the run is followed: through the
// operators of its expression and the static parameters it names.
constexpr int kAmountDepth = 64;

// The static parameters whose values an amount needed, each computed once:
// whether it is fixed, and its value. One that is being computed counts as
// not fixed, so that parameters naming each other end.
using FixedParameters = std::map<GSimID, std::pair<bool, double>>;

// `type` applied to the values of its operands, as the run computes it; false
// for an operator outside plain arithmetic or a wrong count of operands.
bool ApplyToFixed(CalcType type, const std::vector<double>& v, double* result) {
  using namespace two_operand;
  const size_t n = v.size();
  const bool unary = n == 1;
  const bool binary = n == 2;
  switch (type) {
    // With no operands the sum is 0, but the result is refused.
    case PLUS_NARY:
      *result = 0;
      for (double x : v) *result += x;
      return n > 0;
    case TIMES_NARY:
      // A product, maximum or minimum has no value without at least one operand.
      if (n == 0) return false;
      *result = v[0];
      for (size_t i = 1; i < n; ++i) *result *= v[i];
      return true;
    case MAX_NARY:
    case MIN_NARY:
      if (n == 0) return false;
      *result = v[0];
      for (size_t i = 1; i < n; ++i) {
        *result = type == MAX_NARY ? Max2(*result, v[i]) : Min2(*result, v[i]);
      }
      return true;
    // Each fixed-arity case writes 0 and returns false when the operand count does not match.
    case MINUS_UNARY:
      *result = unary ? -v[0] : 0;
      return unary;
    case MINUS_BINARY:
      *result = binary ? Sub2(v[0], v[1]) : 0;
      return binary;
    case DIVIDE_BINARY:
      *result = binary ? Div2(v[0], v[1]) : 0;
      return binary;
    case POWER_BINARY:
      *result = binary ? Pow2(v[0], v[1]) : 0;
      return binary;
    case ABS_UNARY:
      *result = unary ? std::fabs(v[0]) : 0;
      return unary;
    case FLOOR_UNARY:
      *result = unary ? std::floor(v[0]) : 0;
      return unary;
    case CEILING_UNARY:
      *result = unary ? std::ceil(v[0]) : 0;
      return unary;
    default:
      return false;
  }
}

// The value of a delay's amount when it is fixed before the run: numbers and
// static parameters (whose equations are fixed amounts in turn) joined by
// plain arithmetic. False for an amount that only the run computes.
bool FixedAmount(const CalcObj* node, const DataObjSet& objects, int depth,
                 FixedParameters* parameters, double* value) {
  // Depth counts from 0, so at most 65 nested levels are followed before the amount counts as not
  // fixed.
  if (node == nullptr || depth > kAmountDepth) return false;
  // A constant is fixed only if it holds a double; any other kind of value makes the whole amount
  // not fixed.
  if (const auto* constant = dynamic_cast<const CalcConstObj*>(node)) {
    const auto* number = dynamic_cast<const DataValDouble*>(constant->value());
    if (number == nullptr) return false;
    *value = number->value();
    return true;
  }
  if (node->type() == VARIABLE) {
    const GSimID& id = static_cast<const CalcVarObj&>(*node).GetVarGID();
    // The entry is placed as not fixed before the parameter is computed, so a parameter that
    // reaches itself through its equation reads false and the recursion ends.
    const auto known = parameters->emplace(id, std::make_pair(false, 0.0));
    // Already met (or being computed): the stored answer is reused, so each parameter is evaluated
    // at most once per call chain sharing the map.
    if (!known.second) {
      *value = known.first->second.second;
      return known.first->second.first;
    }
    const DataObj* parameter = objects.c_ptr(id);
    // Only static parameters are fixed before the run; a variable of any other kind, or one not in
    // the set, makes the amount run-time.
    if (parameter == nullptr || parameter->type() != STATIC_PARAM_OBJ) return false;
    const auto* assign = dynamic_cast<const CalcOperObj*>(parameter->calc_obj());
    // The equation must be an assignment of two operands; its right-hand side, operand 1, is the
    // parameter's value.
    const bool fixed = assign != nullptr && assign->type() == ASSIGN_BINARY &&
                       assign->operands().size() == 2 &&
                       FixedAmount(assign->operand(1), objects, depth + 1, parameters, value);
    (*parameters)[id] = std::make_pair(fixed, fixed ? *value : 0.0);
    return fixed;
  }
  // Every operand must be fixed; the first that is not stops the walk and fails the whole amount.
  const auto* oper = dynamic_cast<const CalcOperObj*>(node);
  if (oper == nullptr) return false;
  std::vector<double> operands(oper->operands().size());
  for (size_t i = 0; i < operands.size(); ++i) {
    if (!FixedAmount(oper->operand(i), objects, depth + 1, parameters, &operands[i])) return false;
  }
  return ApplyToFixed(node->type(), operands, value);
}

// Records every delay whose first operand is a plain variable, then descends into all operands, so
// nested delays count too: delay(x, delay(y, 2)) yields a read of x with amount delay(y, 2) and a
// read of y with amount 2.
void CollectDelayedReads(const CalcObj* node, std::vector<DelayedRead>* reads) {
  if (node == nullptr) return;
  const auto* oper = dynamic_cast<const CalcOperObj*>(node);
  if (oper == nullptr) return;
  if (node->type() == DELAY_BINARY && oper->operands().size() == 2 &&
      oper->operand(0)->type() == VARIABLE) {
    const auto& variable = static_cast<const CalcVarObj&>(*oper->operand(0));
    reads->push_back({variable.GetVarGID(), oper->operand(1)});
  }
  for (const CalcObj* operand : oper->operands()) CollectDelayedReads(operand, reads);
}

// Both the equation and the initial-value tree are searched, equation first.
std::vector<DelayedRead> DelayedReadsOf(const DataObj& obj) {
  std::vector<DelayedRead> reads;
  CollectDelayedReads(obj.calc_obj(), &reads);
  CollectDelayedReads(obj.init_obj(), &reads);
  return reads;
}

// Variables whose past a delay may read: the static parameters are
// constants, the same at every moment.
constexpr DataObjType kDelayedKinds =
    ODE_OBJ | ODE_DELAY_OBJ | FUNC_OBJ | FUNC_DELAY_OBJ | GHOST_OBJ | GHOST_DELAY_OBJ;

// Functions, plain or with delays; these are expanded when dependencies are walked.
constexpr DataObjType kFunctionMask = static_cast<DataObjType>(FUNC_OBJ | FUNC_DELAY_OBJ);
constexpr DataObjType kGhostMask = static_cast<DataObjType>(GHOST_OBJ | GHOST_DELAY_OBJ);
// ODEs, pre- and post-processing objects: the states a chain of functions ends in.
constexpr DataObjType kStateMask =
    static_cast<DataObjType>(ODE_OBJ | ODE_DELAY_OBJ | PREPROCESS_OBJ | POSTPROCESS_OBJ);
// The kinds that have compiled code: ODEs, functions, pre- and post-processing.
constexpr DataObjType kCompiledMask = static_cast<DataObjType>(
    ODE_OBJ | ODE_DELAY_OBJ | FUNC_OBJ | FUNC_DELAY_OBJ | PREPROCESS_OBJ | POSTPROCESS_OBJ);

// Counts the errors recorded while it lives, to tell whether a step whose
// result is not reported by its callee failed.
class ErrorCount {
 public:
  // With no message the start is 0 and Rose is always false.
  explicit ErrorCount(const base::Message* message)
      : message_(message), start_(message ? message->GetNumOfErrors() : 0) {}
  bool Rose() const { return message_ != nullptr && message_->GetNumOfErrors() > start_; }

 private:
  const base::Message* message_;
  int start_;
};

// Walks the dependencies of the object under id and, through every function
// met, theirs in turn, calling on_dependency(dep, object) for each dependency
// the set holds. Each function is expanded once, so cycles end; ids the set
// does not hold are passed over.
template <typename OnDependency>
void WalkThroughFunctions(const DataObjSet& set, const GSimID& id, OnDependency on_dependency) {
  // work holds the ids still to expand and seen those ever queued; std::set pops the smallest id
  // first, so the walk order depends only on the ids.
  std::set<GSimID> work{id};
  std::set<GSimID> seen{id};
  while (!work.empty()) {
    const GSimID current = *work.begin();
    work.erase(work.begin());
    const DataObj* obj = set.c_ptr(current);
    if (obj == nullptr) continue;
    GSimIDSet deps;
    obj->GetDependencies(deps);
    for (const GSimID& dep : deps) {
      const DataObj* dep_obj = set.c_ptr(dep);
      if (dep_obj == nullptr) continue;
      on_dependency(dep, *dep_obj);
      // Only functions are entered; a state or parameter is reported to the callback but its own
      // dependencies are not followed.
      if (dep_obj->IsType(kFunctionMask) && seen.insert(dep).second) work.insert(dep);
    }
  }
}

}  // namespace

DataObjSet::DataObjSet() : next_id_(0), max_stack_size_(0), locate_post_processing_(false) {}

// Owned objects, retired objects and plans are all deleted through clear.
DataObjSet::~DataObjSet() { clear(); }

// Deletes everything owned, including retired objects; next_id_ and the symbol, name, space and
// scope tables are left as they are, so ids handed out later keep rising.
void DataObjSet::clear() {
  for (auto& entry : objects_) delete entry.second;
  objects_.clear();
  for (DataObj* obj : retired_) delete obj;
  retired_.clear();
  ClearEvalPlans();
  locate_post_processing_ = false;
}

void DataObjSet::ClearEvalPlans() {
  for (auto& entry : plans_) delete entry.second;
  plans_.clear();
}

// ---------------------------------------------------------------------------
// Naming

GSimID DataObjSet::GetNewID(const std::string& name, const boost::uuids::uuid& scope_uuid,
                            const boost::uuids::uuid& space_uuid, const std::string& space_name,
                            const std::string& label) {
  // On failure id stays UNDEFINED_VAR_ID and no message is recorded.
  GSimID id = UNDEFINED_VAR_ID;
  GetNewID(name, scope_uuid, space_uuid, space_name, label, &id, nullptr);
  return id;
}

bool DataObjSet::GetNewID(const std::string& name, const boost::uuids::uuid& scope_uuid,
                          const boost::uuids::uuid& space_uuid, const std::string& space_name,
                          const std::string& label, GSimID* new_id, base::Message* message) {
  // next_id_ only grows, so once kMaxId ids are given out every later request fails.
  if (next_id_ >= kMaxId) {
    if (message != nullptr) {
      message->Error(__LINE__, kFile,
                     "no id is left for \"" + name + "\": all " + std::to_string(kMaxId) +
                         " ids of the model are taken");
    }
    return false;
  }
  // A known scope keeps its first space and label; the space named is
  // entered all the same.
  auto scope = scope_map_.find(scope_uuid);
  // A new scope takes its space and label from this call.
  if (scope == scope_map_.end()) {
    const std::set<base::Space>::const_iterator space = InternSpace(space_uuid, space_name);
    scope = scope_map_.emplace(scope_uuid, base::Scope(scope_uuid, space, label)).first;
  } else if (scope->second.GetId() != space_uuid || scope->second.GetName() != space_name) {
    InternSpace(space_uuid, space_name);
  }
  // Taking next_id_ before incrementing keeps every new id above all earlier ones.
  const GSimID id(next_id_++, -1);
  // Names live in a std::set, so the iterator kept in the symbol stays valid as more names are
  // added.
  const std::set<std::string>::const_iterator interned = names_.insert(name).first;
  // Every id loaded or handed out is below next_id_: the new symbol goes last.
  TVSIM_ASSERT(symbols_.empty() || symbols_.back().first < id);
  symbols_.emplace_back(id, base::Symbol(interned, scope->second));
  *new_id = id;
  return true;
}

// Spaces are keyed by uuid and name together, so one uuid under two names gives two spaces.
std::set<base::Space>::const_iterator DataObjSet::InternSpace(const boost::uuids::uuid& id,
                                                              const std::string& name) {
  const base::UuidNameKey key(id, name);
  if (const auto* found = space_index_.Find(key.view())) return *found;
  const auto space = spaces_.insert(base::Space(id, name)).first;
  space_index_.Emplace(key.view(), space);
  return space;
}

// symbols_ is sorted by id, so lower_bound finds the only candidate.
std::deque<DataObjSet::SymbolEntry>::const_iterator DataObjSet::FindSymbolEntry(
    const GSimID& id) const {
  const auto found = std::lower_bound(
      symbols_.begin(), symbols_.end(), id,
      [](const SymbolEntry& entry, const GSimID& key) { return entry.first < key; });
  // Only operator< is used: the candidate matches when neither id is less than the other.
  return found != symbols_.end() && !(id < found->first) ? found : symbols_.end();
}

// Merges two id-sorted runs into one. With present ids {1, 3} and loaded {3, 2, 2'}, the stable
// sort gives {2, 2', 3}; 1 is copied, 2 is taken and 2' skipped, 3 keeps the present entry and
// drops the loaded one, giving {1, 2, 3}.
void DataObjSet::MergeSymbols(std::vector<SymbolEntry>& loaded) {
  const auto by_id = [](const SymbolEntry& a, const SymbolEntry& b) { return a.first < b.first; };
  // A stable sort keeps equal loaded ids in their given order, so the first of them is the one
  // kept.
  std::stable_sort(loaded.begin(), loaded.end(), by_id);
  std::deque<SymbolEntry> merged;
  auto present = symbols_.begin();
  auto next = loaded.begin();
  while (next != loaded.end()) {
    if (present != symbols_.end() && present->first < next->first) {
      merged.push_back(*present++);
      continue;
    }
    if (present != symbols_.end() && !(next->first < present->first)) {
      // A symbol already present stays.
      merged.push_back(*present++);
    } else {
      merged.push_back(*next);
    }
    // Equal ids loaded later lose to the first.
    const GSimID id = next->first;
    while (next != loaded.end() && !(id < next->first)) ++next;
  }
  // The loop ends when the loaded entries run out; the present ones above them are appended as
  // they stand.
  merged.insert(merged.end(), present, symbols_.end());
  symbols_.swap(merged);
}

const base::Symbol& DataObjSet::GetSymbol(const GSimID& id) const {
  const auto found = FindSymbolEntry(id);
  // GetSymbol throws for an unnamed id; FindSymbol returns null instead.
  if (found == symbols_.end()) throw std::out_of_range("no symbol for the id");
  return found->second;
}

const base::Symbol* DataObjSet::FindSymbol(const GSimID& id) const {
  const auto found = FindSymbolEntry(id);
  return found == symbols_.end() ? nullptr : &found->second;
}

// ---------------------------------------------------------------------------
// Objects

DataObj*& DataObjSet::operator[](const GSimID& id) { return objects_[id]; }

// Unlike operator[], a lookup never inserts; an id stored with a null object reads as absent.
DataObj* DataObjSet::c_ptr(const GSimID& id) const {
  const ObjectMap::const_iterator it = objects_.find(id);
  return it == objects_.end() ? nullptr : it->second;
}

// Null entries count as absent, so count and c_ptr agree.
size_t DataObjSet::count(const GSimID& id) const { return c_ptr(id) != nullptr ? 1 : 0; }

size_t DataObjSet::size(DataObjType mask) const {
  size_t n = 0;
  for (const auto& entry : objects_) {
    if (entry.second != nullptr && entry.second->IsType(mask)) ++n;
  }
  return n;
}

// Release hands ownership to the caller; erase deletes as well and reports whether an object was
// there.
size_t DataObjSet::erase(const GSimID& id) {
  DataObj* obj = Release(id);
  delete obj;
  return obj != nullptr ? 1 : 0;
}

DataObj* DataObjSet::Release(const GSimID& id) {
  const ObjectMap::iterator it = objects_.find(id);
  if (it == objects_.end()) return nullptr;
  DataObj* obj = it->second;
  objects_.erase(it);
  return obj;
}

void DataObjSet::DeleteGhosts() {
  for (ObjectMap::iterator it = objects_.begin(); it != objects_.end();) {
    DataObj* obj = it->second;
    // Ghosts under negative ids are kept; only those under non-negative ids are deleted.
    if (obj != nullptr && obj->IsType(kGhostMask) && !it->first.IsNegative()) {
      delete obj;
      it = objects_.erase(it);
    } else {
      ++it;
    }
  }
}

// The count is of matching objects, including ids that out already held.
size_t DataObjSet::GetGIDs(DataObjType mask, GSimIDSet& out) const {
  size_t n = 0;
  for (const auto& entry : objects_) {
    if (entry.second == nullptr || !entry.second->IsType(mask)) continue;
    out.insert(entry.first);
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Dependencies

void DataObjSet::GetExternalDependencies(DataObjType mask, GSimIDSet& out) const {
  // The dependencies of every matching object are added, then every id the set holds is removed
  // again, including ids that were in out before the call.
  for (const auto& entry : objects_) {
    if (entry.second != nullptr && entry.second->IsType(mask)) {
      entry.second->GetDependencies(out);
    }
  }
  GSimIDSet held;
  for (const GSimID& id : out) {
    if (count(id) != 0) held.insert(id);
  }
  out.erase(held);
}

// Only functions are added, found directly or through other functions; the starting id appears
// only if a dependency chain leads back to it.
void DataObjSet::GetFunctionDependencies(const GSimID& id, GSimIDSet& out) const {
  WalkThroughFunctions(*this, id, [&out](const GSimID& dep, const DataObj& obj) {
    if (obj.IsType(kFunctionMask)) out.insert(dep);
  });
}

// States, pre- and post-processing and ghosts are collected when reached directly or through any
// chain of functions.
void DataObjSet::GetImplicitStateDependencies(const GSimID& id, GSimIDSet& out) const {
  WalkThroughFunctions(*this, id, [&out](const GSimID& dep, const DataObj& obj) {
    if (obj.IsType(kStateMask) || obj.IsType(kGhostMask)) out.insert(dep);
  });
}

// ---------------------------------------------------------------------------
// Plans

EvalPlan* DataObjSet::GetEvalPlan(const ObjSetRequest& request) const {
  const auto it = plans_.find(request);
  return it == plans_.end() ? nullptr : it->second;
}

// A plan whose order names a retired object is deleted with its entry; the rest stay cached.
void DataObjSet::DropPlansOfRetired() {
  if (retired_.empty()) return;
  const std::set<const DataObj*> retired(retired_.begin(), retired_.end());
  for (auto it = plans_.begin(); it != plans_.end();) {
    const std::vector<DataObj*>& order = it->second->GetOrder();
    const bool stale = std::any_of(order.begin(), order.end(),
                                   [&retired](const DataObj* obj) { return retired.count(obj); });
    if (!stale) {
      ++it;
      continue;
    }
    delete it->second;
    it = plans_.erase(it);
  }
}

// The set takes ownership of the plan; a second plan for the same request fails the assertion.
void DataObjSet::SetEvalPlan(const ObjSetRequest& request, EvalPlan* plan) {
  const auto p = plans_.emplace(request, plan);
  TVSIM_ASSERT(p.second);
}

// ---------------------------------------------------------------------------
// Start-up stages

bool DataObjSet::ReplaceStaticParamObjs(DataValSet& values, CalcObjEvaluator* evaluator,
                                        base::Message* message) {
  // Each folded parameter's id maps to a fresh double created by values, handed to every tree that
  // names it.
  std::map<GSimID, DataVal*> constants;
  for (ObjectMap::iterator it = objects_.begin(); it != objects_.end();) {
    DataObj* obj = it->second;
    if (obj == nullptr || obj->type() != STATIC_PARAM_OBJ) {
      ++it;
      continue;
    }
    // The parameter's value is taken out of values; a missing value stops the stage at the first
    // such parameter.
    DataVal* released = values.Release(it->first);
    if (released == nullptr) {
      std::ostringstream text;
      text << "No value for static parameter " << it->first;
      if (message != nullptr) message->Error(__LINE__, kFile, text.str());
      return false;
    }
    const DataValDouble* number = dynamic_cast<const DataValDouble*>(released);
    if (number == nullptr) {
      std::ostringstream text;
      text << "DataValDouble expected, but: " << static_cast<int>(released->type());
      if (message != nullptr) message->Error(__LINE__, kFile, text.str());
      delete released;
      return false;
    }
    // The number is copied into a new value and the released one deleted.
    constants[it->first] = values.CreateDataValDouble(number->value());
    delete released;
    // The object is retired rather than deleted: plans and GetDataValInUse can still reach it, and
    // clear deletes it.
    retired_.push_back(obj);
    it = objects_.erase(it);
  }
  // Plans naming a folded parameter are removed before the trees change.
  DropPlansOfRetired();

  LocalDataVal buffer = values.local();
  // Folding reports no result of its own; an error it records means a tree
  // could not be folded, and the run must not go on with it.
  const ErrorCount errors(message);
  // Folding runs over the objects that remain; an interrupt stops it before the next object.
  for (auto& entry : objects_) {
    if (base::Interrupted(__LINE__, kFile, message)) return false;
    if (entry.second == nullptr) continue;
    entry.second->ReplaceObjsWithVals(constants, values, buffer, evaluator, message);
  }
  return !errors.Rose();
}

// Retired objects are included, since their trees can still hold values.
void DataObjSet::GetDataValInUse(std::vector<DataVal*>& used) const {
  auto collect = [&used](const DataObj* obj) {
    if (obj == nullptr) return;
    if (CalcObj* calc = obj->calc_obj()) calc->GetDataValInUse(used);
    if (CalcObj* init = obj->init_obj()) init->GetDataValInUse(used);
  };
  for (const auto& entry : objects_) collect(entry.second);
  for (const DataObj* obj : retired_) collect(obj);
}

bool DataObjSet::CheckDelayedReads(base::Message* message,
                                   const std::function<std::string(const GSimID&)>& place) const {
  // Shared by every amount checked, so each static parameter is evaluated once for the whole
  // check.
  FixedParameters parameters;
  for (const auto& entry : objects_) {
    if (base::Interrupted(__LINE__, kFile, message)) return false;
    if (entry.second == nullptr) continue;
    for (const DelayedRead& read : DelayedReadsOf(*entry.second)) {
      const DataObj* target = c_ptr(read.variable);
      // Reads of variables without a past, such as static parameters, and of ids not in the set
      // are passed over.
      if (target == nullptr || !target->IsType(kDelayedKinds)) continue;
      double amount = 0;
      // An amount known only at run time is not checked here.
      if (!FixedAmount(read.amount, *this, 0, &parameters, &amount)) continue;
      // A missing or non-positive max-delay keeps nothing: any positive amount is too far.
      const double kept = target->max_delay() > 0 ? target->max_delay() : 0.0;
      // A relative margin for the rounding of a scaled maximum delay.
      const bool too_far = amount > kept * (1 + 1e-12);
      // A NaN amount fails both comparisons, so it falls through here and is reported as not a
      // number.
      if (!too_far && amount >= 0) continue;
      if (message != nullptr) {
        std::ostringstream text;
        // The caller's place text, if any, leads the message.
        if (place) text << place(entry.first);
        const bool named = FindSymbol(entry.first) != nullptr;
        if (named) {
          text << "module \"" << entry.second->GetScopeName(*this) << "\", quantity \""
               << entry.second->object_name(*this) << "\": ";
        }
        if (std::isnan(amount)) {
          text << "the amount of the delay of ";
        } else {
          text << "the delay " << amount << " of ";
        }
        if (FindSymbol(read.variable) != nullptr) {
          text << '"' << target->GetLabeledName(*this) << '"';
        } else {
          text << "variable " << read.variable;
        }
        if (std::isnan(amount)) {
          text << " is not a number";
        } else if (!too_far) {
          text << " is negative: a delay reads the past, never the future";
        } else if (kept > 0) {
          text << " reaches further back than the " << kept
               << " of its past that its max-delay keeps";
        } else {
          text << " reaches further back than it keeps: it has no max-delay";
        }
        message->Error(__LINE__, kFile, text.str());
      }
      // The first faulty read ends the check; later ones are not reported.
      return false;
    }
  }
  return true;
}

void DataObjSet::RefuseOwnPastAtStart(DataValSet& values) const {
  for (const auto& entry : objects_) {
    const DataObj* obj = entry.second;
    // Only named objects are examined, since the message uses the object's name.
    if (obj == nullptr || FindSymbol(entry.first) == nullptr) continue;
    // A function's start value is its equation's; a state's, its initial
    // value's.
    const CalcObj* start = obj->IsType(kFunctionMask) ? obj->calc_obj()
                           : obj->IsType(static_cast<DataObjType>(ODE_OBJ | ODE_DELAY_OBJ))
                               ? obj->init_obj()
                               : nullptr;
    std::vector<DelayedRead> reads;
    CollectDelayedReads(start, &reads);
    // Only reads of the object itself count; reads of other variables in the start tree are left
    // alone.
    const bool own = std::any_of(reads.begin(), reads.end(), [&entry](const DelayedRead& read) {
      return read.variable == entry.first;
    });
    if (!own) continue;
    values.RefuseOwnPastAtStart(
        entry.first,
        Placed(entry.first, "the start value of \"" + obj->object_name(*this) +
                                "\" reads its own past, which before the start is that same start "
                                "value: give the start a value of its own, in a case of the time "
                                "before the delay reaches the start"));
  }
}

// A set placer_ decides the whole text; otherwise an object that is present and named gets its
// labeled name appended.
std::string DataObjSet::Placed(const GSimID& id, const std::string& text) const {
  if (placer_) return placer_(*this, id, text);
  const DataObj* obj = c_ptr(id);
  if (obj == nullptr || FindSymbol(id) == nullptr) return text;
  return text + " (in the equation of \"" + obj->GetLabeledName(*this) + "\")";
}

bool DataObjSet::InitializeHistoryObjects(DataValSet& values, double clock_step,
                                          base::Message* message) {
  // The variables that delays read without a past of their own to read.
  std::set<GSimID> read_without_past;
  // First pass: variables read by a delay though they keep no past, but do have a value slot, so
  // they still get a ring.
  for (const auto& entry : objects_) {
    if (base::Interrupted(__LINE__, kFile, message)) return false;
    if (entry.second == nullptr) continue;
    for (const DelayedRead& read : DelayedReadsOf(*entry.second)) {
      const DataObj* target = c_ptr(read.variable);
      int lid = -1;
      if (target != nullptr && target->IsType(kDelayedKinds) && !(target->max_delay() > 0) &&
          values.GetLSimID(read.variable, &lid) && lid >= 0) {
        read_without_past.insert(read.variable);
      }
    }
  }
  for (const auto& entry : objects_) {
    if (base::Interrupted(__LINE__, kFile, message)) return false;
    const DataObj* obj = entry.second;
    if (obj == nullptr) continue;
    const bool read_by_delay = read_without_past.count(entry.first) != 0;
    // Only objects with a positive max-delay, or those found in the first pass, need a ring.
    if (!(obj->max_delay() > 0) && !read_by_delay) continue;
    // A ring kept through a migration keeps its samples.
    int lid = -1;
    // A ring already present for the slot is kept with its samples.
    if (values.GetLSimID(entry.first, &lid) && lid >= 0 && values.HasHistory(lid)) continue;
    // The variable changes only at its own steps, and its ring keeps one
    // sample per own step (it passes over the records of a finer clock in
    // between): an unrelated capsule with a fine step neither shortens the
    // delays nor makes the rings larger.
    const double own_step = obj->time_step().ToDouble();
    // An object without a positive step of its own spaces its samples by the clock step.
    const double spacing = own_step > 0 ? own_step : clock_step;
    // Unnamed objects pass an empty name to the recorder.
    const std::string name = FindSymbol(entry.first) != nullptr ? obj->GetLabeledName(*this) : "";
    // The first recorder failure stops the stage; rings made so far stay.
    if (!values.RecordHistory(entry.first, obj->max_delay(), spacing, message, name)) {
      return false;
    }
  }
  return true;
}

void DataObjSet::UpdateIDMap(SimIDMap& id_map) {
  // Every object takes the slot the map gives its id, or -1 when the map has none.
  for (auto& entry : objects_) {
    if (entry.second == nullptr) continue;
    // An object without a value slot keeps none rather than aliasing slot 0.
    entry.second->set_lid(id_map.exists(entry.first) ? id_map[entry.first] : -1);
  }
  // Plans hold their own slots and are updated from the same map.
  for (auto& entry : plans_) entry.second->UpdateIDMap(id_map);
}

bool DataObjSet::CompileObjects(DataValSet& values, size_t* count, base::Message* message) {
  // The codes are replaced here and nowhere else: every plan changes with
  // them, so that a program built from the old codes is built anew (also
  // after a compilation that fails half way).
  for (auto& entry : plans_) entry.second->Touch();
  std::vector<CompiledCalcObj*> codes;
  size_t compiled = 0;
  size_t largest_depth = 0;
  for (auto& entry : objects_) {
    if (base::Interrupted(__LINE__, kFile, message)) return false;
    DataObj* obj = entry.second;
    if (obj == nullptr || !obj->IsType(kCompiledMask)) continue;
    size_t depth = 0;
    // depth returns the stack depth the compiled code needs.
    CompiledCalcObj* code = CalcObjFactory::Compile(obj->calc_obj(), values, depth, message);
    // Objects compiled before the failure keep their new codes; count is not written.
    if (code == nullptr) return false;
    codes.push_back(code);
    if (depth > largest_depth) largest_depth = depth;
    obj->SetCompObj(code);
    ++compiled;
  }
  max_stack_size_ = largest_depth;
  // All codes share one buffer sized for the deepest, set only after every object compiled.
  if (largest_depth > 0) {
    stack_.reset(new double[largest_depth]);
    for (CompiledCalcObj* code : codes) code->set_stack(stack_.get());
  } else {
    // With no depth needed the buffer is released.
    stack_.reset();
  }
  *count = compiled;
  return true;
}

// ---------------------------------------------------------------------------
// Reports

void DataObjSet::Print(std::ostream& out) const {
  size_t shown = 0;
  for (const auto& entry : objects_) {
    // Ghosts are neither counted nor printed.
    if (entry.second != nullptr && !entry.second->IsType(kGhostMask)) ++shown;
  }
  out << "GLOBAL OBJECT SET" << std::endl;

  SyncOutstream lines;
  {
    std::ostringstream line;
    // The node number is always 0 here.
    line << "Node " << 0 << ": " << shown << " objects";
    lines.Write(line.str());
  }
  lines.Flush(out);

  for (const auto& entry : objects_) {
    const DataObj* obj = entry.second;
    if (obj == nullptr || obj->IsType(kGhostMask)) continue;
    std::ostringstream line;
    line << "ID" << entry.first << " P" << 0 << ": ";
    obj->Print(line);
    lines.Write(line.str());
  }
  lines.Flush(out);
}

void DataObjSet::PrintEvalPlans(std::ostream& out) const {
  out << "CALC-COMM STEPS" << std::endl;
  SyncOutstream entries;
  for (const auto& entry : plans_) {
    std::ostringstream text;
    text << "------------------------" << std::endl;
    // Each plan is labelled by its request's type and comm as integers, then its phases in order,
    // each followed by a bar.
    text << "P" << 0 << " " << static_cast<int>(entry.first.type()) << "-"
         << static_cast<int>(entry.first.comm()) << std::endl;
    for (EvalPlan::iterator phase = entry.second->begin(); phase != entry.second->end(); ++phase) {
      (*phase)->Print(text);
      text << " |";
    }
    entries.Write(text.str());
  }
  entries.Flush(out);
}

}  // namespace tvsim
