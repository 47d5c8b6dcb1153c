// Run initialisation of the simulation driver: the start-up stages and the
// building of the evaluation plans.

#include <algorithm>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "base/assert.h"
#include "base/interrupt.h"
#include "base/message.h"
#include "base/naming.h"
#include "base/thread_batch.h"
#include "calc_objs/calc_obj.h"
#include "core/level_scheduler.h"
#include "core/sim_timer.h"
#include "core/tvide_sim.h"
#include "data_objs/data_obj.h"
#include "data_objs/eval_plan.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/core/tvide_sim";
// The plan building reports under the partitioner stage's source.
const char kSchedFile[] = "../../../lib/core/zoltan_funcs";

// Every kind but time series and ghosts: the objects whose initial values
// are calculated.
constexpr ObjSetRequest kInitRequest(static_cast<DataObjType>(223), NO_COMM);
// ODEs, functions, pre- and post-processing: the kinds whose dependencies
// outside the set get ghost objects.
constexpr DataObjType kGhostedKinds = static_cast<DataObjType>(207);
constexpr DataObjType kFunctionKinds = static_cast<DataObjType>(12);
constexpr DataObjType kStateKinds = static_cast<DataObjType>(3);
constexpr DataObjType kGhostKinds = static_cast<DataObjType>(768);
constexpr DataObjType kAllKinds = static_cast<DataObjType>(0xffff);
// Bounds of the overlap-step count.
constexpr size_t kMaxOverlapSteps = 10000;

// "x" for an id with a name, else the id.
std::string NameOf(const DataObjSet& objects, const GSimID& id) {
  std::ostringstream text;
  if (const base::Symbol* symbol = objects.FindSymbol(id)) {
    text << '"' << symbol->GetName() << '"';
  } else {
    text << id;
  }
  return text.str();
}

// The error of a variable `id` that cannot be computed, naming what it
// reads that nothing computes when `missing` is given.
std::string CannotComputeText(const DataObjSet& objects, const GSimID& id, const GSimID* missing) {
  std::ostringstream text;
  text << "the variable " << NameOf(objects, id) << " cannot be computed";
  if (missing != nullptr) {
    text << ": it reads " << NameOf(objects, *missing) << ", which nothing in the model computes";
  }
  return text.str();
}

// The scheduler's cycle, each quantity reading the next and the last the
// first: "A cycle found in dependency graph: "a" -> "b" -> "a"", placed by
// the model at the first quantity of the cycle (ModelInterface::Placed).
std::string CycleText(const LevelScheduler& scheduler, const DataObjSet& objects,
                      const ModelInterface* model) {
  std::string text = "A cycle found in dependency graph";
  const std::vector<DepGraphNode*> cycle = scheduler.FindCycle();
  if (cycle.empty()) {
    const std::string file = model != nullptr ? model->model_file() : std::string();
    return file.empty() ? text : file + ": " + text;
  }
  text += ": ";
  for (const DepGraphNode* node : cycle) text += NameOf(objects, node->gid()) + " -> ";
  text += NameOf(objects, cycle.front()->gid());
  return model != nullptr ? model->Placed(objects, cycle.front()->gid(), text) : text;
}

// Whether some node of `tree` is the one `sought` looks for, walked depth
// first without recursion (trees of long sums are deep). `sought(node, oper,
// &from)` is given each node that is no matrix, with `oper` the node as an
// operator or null, and sets `from` to the first operand of an operator to
// walk on (past the last: none).
template <typename Sought>
bool AnyNode(const CalcObj* tree, Sought sought) {
  std::vector<const CalcObj*> pending;
  if (tree != nullptr) pending.push_back(tree);
  while (!pending.empty()) {
    const CalcObj* node = pending.back();
    pending.pop_back();
    if (const auto* matrix = dynamic_cast<const CalcMatrixObj*>(node)) {
      for (const auto& element : matrix->cmm()) {
        if (element.second != nullptr) pending.push_back(element.second);
      }
      continue;
    }
    const auto* oper = dynamic_cast<const CalcOperObj*>(node);
    size_t from = 0;
    if (sought(node, oper, &from)) return true;
    if (oper == nullptr) continue;
    for (size_t i = from; i < oper->operands().size(); ++i) pending.push_back(oper->operand(i));
  }
  return false;
}

// The variable whose past `oper` reads, when it is a delay of one; null
// for any other operator.
const CalcVarObj* DelayedVariable(const CalcOperObj* oper) {
  if (oper->type() != DELAY_BINARY || oper->operands().size() != 2 ||
      oper->operand(0)->type() != VARIABLE) {
    return nullptr;
  }
  return static_cast<const CalcVarObj*>(oper->operand(0));
}

// Whether `tree` reads the current value of `id`: anywhere but as the
// target of an assignment or as the variable whose past a delay reads.
bool ReadsCurrentValue(const CalcObj* tree, const GSimID& id) {
  return AnyNode(tree, [&](const CalcObj* node, const CalcOperObj* oper, size_t* from) {
    if (node->type() == VARIABLE) return static_cast<const CalcVarObj*>(node)->GetVarGID() == id;
    if (oper != nullptr && (oper->type() == ASSIGN_BINARY || DelayedVariable(oper) != nullptr)) {
      *from = 1;
    }
    return false;
  });
}

// Whether `obj` reads the current value it gives `id` while it computes it:
// a cycle of one. A state's rate and the passes before and after the step
// read the value from before them, and a delay reads the past; a function,
// and a state's initial value, that read their own current value have none
// to read.
bool ReadsItself(const DataObj& obj, const GSimID& id, bool init) {
  if (init && obj.IsType(kStateKinds)) return ReadsCurrentValue(obj.init_obj(), id);
  return obj.IsType(kFunctionKinds) && ReadsCurrentValue(obj.calc_obj(), id);
}

// Whether `tree` reads the past of `id` whenever it is computed: through a
// delay outside every piecewise (the pieces of one may keep the delay from
// the start). At the start such a read finds nothing but the start value
// being computed.
bool ReadsOwnPastAtStart(const CalcObj* tree, const GSimID& id) {
  return AnyNode(tree, [&](const CalcObj*, const CalcOperObj* oper, size_t* from) {
    if (oper == nullptr) return false;
    if (oper->type() == COND_NARY) {
      *from = oper->operands().size();
      return false;
    }
    const CalcVarObj* delayed = DelayedVariable(oper);
    return delayed != nullptr && delayed->GetVarGID() == id;
  });
}

// The error of an object whose start value reads the past of `id`, its own,
// placed by the model at the quantity it was made from.
std::string StartReadsOwnPastText(const DataObjSet& objects, const GSimID& id,
                                  const ModelInterface* model) {
  const std::string text =
      "the start value of " + NameOf(objects, id) +
      " reads its own past, which before the start is that same start value: give the "
      "start a value of its own, in a case of the time before the delay reaches the start";
  return model != nullptr ? model->Placed(objects, id, text) : text;
}

std::string MissingObjectText(const GSimID& id) {
  std::ostringstream text;
  text << "couldn't get object " << id << " from map.";
  return text.str();
}

}  // namespace

void TVIDE_Sim::InitTimers() {
  sim_timer_.reset(new SimTimer());
  TVSIM_ASSERT(sim_timer_);
  total_timer_ = sim_timer_->initTimer("Total Time", true, false);
  init_timer_ = sim_timer_->initTimer("Init and Cleanup", false, false);
  comm_timer_ = sim_timer_->initTimer("Communication", false, false);
  partition_timer_ = sim_timer_->initTimer("Partitioning", false, false);
  sim_timer_->startTimer(total_timer_);
  sim_timer_->startTimer(init_timer_);
  init_timer_running_ = true;
}

bool TVIDE_Sim::Initialize(base::Message* message) {
  TVSIM_ASSERT(message);
  if (initialized_) {
    message->Error(__LINE__, kFile, "TVIDE_Sim already initialized.");
    return false;
  }
  DataValSet& values = data_val_manager_.GetDefaultSet();

  DebugPrintMemoryUsage("start");
  InitTimers();
  DebugPrintMemoryUsage("end InitTimers");

  const bool root = sim_state_.IsRootNode();
  if (root) {
    // The root process creates the model; without a model plug-in there is
    // nothing to run.
    TVSIM_ASSERT(model_interface_ != nullptr);
    if (!model_interface_->Initialize(debug_level_, message)) return false;
    DebugPrintMemoryUsage("end model interface Initialize");
    if (!model_interface_->CreateInitialObjects(obj_set_, values, sim_state_, message)) {
      return false;
    }
    DebugPrintMemoryUsage("end CreateInitialObjects");
  }
  model_loaded_ = true;
  // From here on the set-up asks for a stop between its stages and inside
  // every walk over the objects, so that a stop ends it as quickly as one
  // during the load.
  if (base::Interrupted(__LINE__, kFile, message)) return false;

  // One remap-order list shared by every plug-in.
  remap_order_.clear();
  for (SimInterface* plugin : all_interfaces_) {
    InterfaceInitOptions init_options(options_, sim_state_.GetWorldSize(), 0,
                                      sim_state_.GetNodeRank());
    if (!plugin->Initialize(init_options, obj_set_requests_, remap_order_, message)) return false;
    if (init_options.num_obj_weights() != 0) {
      obj_weight_dim_ += init_options.num_obj_weights();
      weight_interfaces_.push_back(plugin);
    }
    if (!init_options.timer_name().empty()) {
      interface_timers_[plugin] = sim_timer_->initTimer(init_options.timer_name(), false, true);
    }
  }
  DebugPrintMemoryUsage("end other interface Initialize");
  if (base::Interrupted(__LINE__, kFile, message)) return false;

  if (obj_set_.empty() && root) {
    message->Error(__LINE__, kFile, "No objects found. Use an interface that creates objects.");
    return false;
  }

  // Time is kept as a ghost object; it stays out of every plan.
  DataObj*& time_slot = obj_set_[TIME_VAR_ID];
  delete time_slot;
  time_slot = new GhostObj(TIME_VAR_ID);
  TVSIM_ASSERT(obj_set_[TIME_VAR_ID]);

  if (debug_level_ > 4) obj_set_.Print(std::cerr);

  std::set<ObjSetRequest> init_requests;
  init_requests.insert(kInitRequest);
  if (!SetupEvalPlans(init_requests, true, message)) return false;
  DebugPrintMemoryUsage("end SetupEvalPlans for initialization");

  // Value slots: time first, then the objects in the all-objects plan order.
  values.CreateDataValDouble(TIME_VAR_ID, 0.0);
  const EvalPlan* all_plan = obj_set_.GetEvalPlan(ALL_OBJ_NO_COMM);
  TVSIM_ASSERT(all_plan != nullptr);
  for (const DataObj* obj : all_plan->GetOrder()) {
    values.CreateDataValDouble(obj->gid(), std::numeric_limits<double>::quiet_NaN());
  }
  DebugPrintMemoryUsage("end CreateDataVals");
  if (base::Interrupted(__LINE__, kFile, message)) return false;

  const EvalPlan* init_plan = obj_set_.GetEvalPlan(kInitRequest);
  TVSIM_ASSERT(init_plan != nullptr);
  for (DataObj* obj : init_plan->GetOrder()) {
    TVSIM_ASSERT(!obj->gid().IsNegative());
    if (base::Interrupted(__LINE__, kFile, message) ||
        !obj->CalculateInitialValue(values, &evaluator_, message)) {
      return false;
    }
  }
  DebugPrintMemoryUsage("end CalculateInitialValue");

  if (!obj_set_.ReplaceStaticParamObjs(values, &evaluator_, message)) return false;
  // The plans that listed the retired parameters are built again without
  // them, so that walks over every object meet no object without a slot.
  if (!SetupEvalPlans(init_requests, false, message)) return false;
  DebugPrintMemoryUsage("end ReplaceStaticParamObjs");

  values.GetIDMap(id_map_);
  obj_set_.UpdateIDMap(id_map_);
  DebugPrintMemoryUsage("end UpdateIDMap");
  if (base::Interrupted(__LINE__, kFile, message)) return false;

  sim_timer_->stopTimer(init_timer_);
  init_timer_running_ = false;
  sim_timer_->startTimer(partition_timer_);

  if (!PartitionAndMigrate(message)) return false;
  DebugPrintMemoryUsage("end PartitionAndMigrate");

  std::vector<DataVal*> used;
  obj_set_.GetDataValInUse(used);
  values.RemoveUnusedConstants(used);
  DebugPrintMemoryUsage("end RemoveUnusedConstants");
  if (base::Interrupted(__LINE__, kFile, message)) return false;

  if (!remap_order_.empty()) {
    std::vector<GSimID> order;
    if (!CreateRemapOrder(remap_order_, order, message)) return false;
    id_map_ = order;
    values.UpdateIDMap(id_map_);
    obj_set_.UpdateIDMap(id_map_);
  }
  DebugPrintMemoryUsage("end Remapping");
  if (base::Interrupted(__LINE__, kFile, message)) return false;

  // Each ring is spaced by its object's own step; the clock's step stands in
  // for objects without one.
  if (!obj_set_.InitializeHistoryObjects(values, sim_state_.time_step().ToDouble(), message)) {
    return false;
  }
  DebugPrintMemoryUsage("end RecordHistory");
  if (base::Interrupted(__LINE__, kFile, message)) return false;

  if (root && debug_level_ > 4) std::cerr << "Compiling objects." << std::endl;
  size_t compiled = 0;
  if (!obj_set_.CompileObjects(values, &compiled, message)) return false;
  if (debug_level_ > 6) obj_set_.Print(std::cerr);
  DebugPrintMemoryUsage("end CompileObjects");

  for (SimInterface* plugin : all_interfaces_) {
    if (base::Interrupted(__LINE__, kFile, message) ||
        !plugin->ObjectsRebalanced(obj_set_, values, sim_state_, message)) {
      sim_timer_->stopTimer(partition_timer_);
      return false;
    }
  }
  DebugPrintMemoryUsage("end ObjectsRebalanced");

  thread_batch_.reset(new base::ThreadBatch());
  thread_batch_->Init(1, message);

  sim_timer_->stopTimer(partition_timer_);
  initialized_ = true;

  if (calc_interface_ != nullptr && calc_interface_->IsOverlapCapable() && overlap_steps_ >= 1 &&
      overlap_steps_ <= kMaxOverlapSteps) {
    data_val_manager_.SetupBuffers(2, static_cast<int>(overlap_steps_));
  } else {
    overlap_steps_ = 0;
  }

  calc_sim_state_ = sim_state_;
  return true;
}

bool TVIDE_Sim::CanMigrate() const {
  // The batches of overlapped mode keep values in several sets whose layout
  // a rebuild would have to change in step; migration is for ordinary runs.
  return !initialized_ || overlap_steps_ == 0;
}

void TVIDE_Sim::ObjectsMigrated() {
  if (!initialized_) return;
  // The plans point at the objects that moved: none may outlive them.
  obj_set_.ClearEvalPlans();
  objects_migrated_ = true;
}

bool TVIDE_Sim::RebuildAfterMigration(base::Message* message) {
  DataValSet& values = data_val_manager_.GetDefaultSet();
  std::set<ObjSetRequest> init_requests;
  init_requests.insert(kInitRequest);
  if (!SetupEvalPlans(init_requests, true, message)) return false;
  // Objects that arrived (and ghosts for what left) need value slots; their
  // values stay as the records brought them.
  const EvalPlan* all_plan = obj_set_.GetEvalPlan(ALL_OBJ_NO_COMM);
  TVSIM_ASSERT(all_plan != nullptr);
  for (const DataObj* obj : all_plan->GetOrder()) {
    if (!values.HasGID(obj->gid())) {
      values.CreateDataValDouble(obj->gid(), std::numeric_limits<double>::quiet_NaN());
    }
  }
  if (!SetupEvalPlans(obj_set_requests_, false, message)) return false;

  // Dense local ids again: time, then the plug-ins' order (none: the objects
  // in id order).
  std::vector<GSimID> order;
  if (!CreateRemapOrder(remap_order_, order, message)) return false;
  id_map_ = order;
  values.UpdateIDMap(id_map_);
  obj_set_.UpdateIDMap(id_map_);

  if (!obj_set_.InitializeHistoryObjects(values, sim_state_.time_step().ToDouble(), message)) {
    return false;
  }
  size_t compiled = 0;
  if (!obj_set_.CompileObjects(values, &compiled, message)) return false;
  for (SimInterface* plugin : all_interfaces_) {
    if (!plugin->ObjectsRebalanced(obj_set_, values, sim_state_, message)) return false;
  }
  objects_migrated_ = false;
  return true;
}

bool TVIDE_Sim::PartitionAndMigrate(base::Message* message) {
  TVSIM_ASSERT(message);
  if (debug_level_ > 4) obj_set_.Print(std::cerr);
  // A single process has nothing to move: this stage builds the plug-ins'
  // plans.
  return SetupEvalPlans(obj_set_requests_, false, message);
}

bool TVIDE_Sim::SetupEvalPlans(std::set<ObjSetRequest>& requests, bool init,
                               base::Message* message) {
  if (init) {
    obj_set_.ClearEvalPlans();
    requests.insert(ALL_OBJ_NO_COMM);
    // Old ghosts go first, so that the ids they stood for are seen as
    // outside dependencies again and get fresh ghosts.
    obj_set_.DeleteGhosts();
    GSimIDSet outside;
    obj_set_.GetExternalDependencies(kGhostedKinds, outside);
    for (const GSimID& id : outside) {
      if (id == UNDEFINED_VAR_ID || id == TIME_VAR_ID) continue;
      DataObj*& slot = obj_set_[id];
      TVSIM_ASSERT(slot == nullptr);
      slot = new GhostObj(id);
    }
  }

  std::vector<char> reads_computed;
  // One scheduler for every plan: it starts over for each, and keeps its
  // storage.
  LevelScheduler scheduler(false);
  for (const ObjSetRequest& request : requests) {
    if (obj_set_.GetEvalPlan(request) != nullptr) continue;
    if (!InitializeLevelScheduler(request, scheduler, message)) return false;

    std::unique_ptr<EvalPlan> plan(new EvalPlan());
    std::vector<ScheduleElement*> level;
    bool comm_wait = false;
    do {
      // A chain of dependencies makes as many levels as it has links.
      if (base::Interrupted(__LINE__, kFile, message)) {
        scheduler.ClearLevel(level);
        return false;
      }
      if (!scheduler.PopLevel(level, comm_wait)) {
        scheduler.ClearLevel(level);
        message->Error(__LINE__, kSchedFile, CycleText(scheduler, obj_set_, model_interface_));
        return false;
      }
      if (!level.empty()) plan->AddCalcPhase(level, request.check_deps());
    } while (!comm_wait && !level.empty());
    scheduler.ClearLevel(level);
    if (!init && !CheckPlanComplete(request, *plan, reads_computed, message)) return false;
    obj_set_.SetEvalPlan(request, plan.release());
  }

  if (debug_level_ > 6) obj_set_.PrintEvalPlans(std::cerr);
  return true;
}

bool TVIDE_Sim::CheckPlanComplete(const ObjSetRequest& request, const EvalPlan& plan,
                                  std::vector<char>& reads_computed, base::Message* message) {
  // Across processes a plan waits for values that other processes send; in
  // one process nothing arrives: an object the plan leaves out would
  // silently never be computed, and one that a plug-in evaluates while it
  // reads an id no object computes would only ever see not-a-number.
  if (sim_state_.GetWorldSize() > 1) return true;
  const bool evaluated = obj_set_requests_.count(request) != 0;
  // The plan's objects by their ids, to find an object's entry by its id.
  typedef std::pair<GSimID, const DataObj*> Planned;
  auto by_id = [](const Planned& a, const Planned& b) { return a.first < b.first; };
  std::vector<Planned> planned;
  planned.reserve(plan.GetOrder().size());
  for (const DataObj* obj : plan.GetOrder()) planned.emplace_back(obj->gid(), obj);
  if (!std::is_sorted(planned.begin(), planned.end(), by_id)) {
    std::stable_sort(planned.begin(), planned.end(), by_id);
  }
  // What an object reads does not change between the plans of one set-up.
  const size_t table_size = 2 * obj_set_.size() + 4096;
  GSimIDSet ids;
  obj_set_.GetGIDs(request.type(), ids);
  GSimIDSet deps;
  for (const GSimID& id : ids) {
    if (base::Interrupted(__LINE__, kFile, message)) return false;
    const DataObj* obj = obj_set_.c_ptr(id);
    if (id.IsNegative() || obj == nullptr) continue;
    const auto same_id =
        std::equal_range(planned.begin(), planned.end(), Planned(id, nullptr), by_id);
    const bool in_plan = std::any_of(same_id.first, same_id.second,
                                     [obj](const Planned& entry) { return entry.second == obj; });
    if (in_plan && !evaluated) continue;
    const size_t number = static_cast<size_t>(id.gid());
    const bool cacheable = id.sub_id() == -1 && number < table_size;
    if (in_plan && cacheable && number < reads_computed.size() && reads_computed[number]) continue;
    deps.clear();
    obj->GetDependencies(deps);
    const GSimID* missing = nullptr;
    for (const GSimID& dep : deps) {
      const DataObj* source = obj_set_.c_ptr(dep);
      if (dep != TIME_VAR_ID && (source == nullptr || source->IsType(kGhostKinds))) {
        missing = &dep;
        break;
      }
    }
    if (in_plan && missing == nullptr) {
      if (cacheable) {
        if (number >= reads_computed.size()) reads_computed.resize(table_size, 0);
        reads_computed[number] = 1;
      }
      continue;
    }
    message->Error(__LINE__, kSchedFile, CannotComputeText(obj_set_, id, missing));
    return false;
  }
  return true;
}

bool TVIDE_Sim::InitializeLevelScheduler(const ObjSetRequest& request, LevelScheduler& scheduler,
                                         base::Message* message) {
  scheduler.clear();
  scheduler.EnablePhaseMerge(request.check_deps());
  // The initialisation plan orders every object by every dependency; the
  // other plans order only the functions of the request among each other.
  const bool init = static_cast<int32_t>(request.type()) == 223;

  GSimIDSet ids;
  obj_set_.GetGIDs(request.type(), ids);
  // Filled anew for each object; kept out of the loop for their storage.
  GSimIDSet deps;
  std::vector<GSimID> updated;
  for (const GSimID& id : ids) {
    if (base::Interrupted(__LINE__, kFile, message)) return false;
    if (id.IsNegative()) continue;
    DataObj* obj = obj_set_.c_ptr(id);
    if (obj == nullptr) {
      message->Error(__LINE__, kSchedFile, "could not get the DataObj");
      return false;
    }
    deps.clear();
    updated.clear();
    if (init) {
      obj->GetInitDependencies(deps);
      obj->GetInitUpdatingObjects(updated);
    } else {
      obj->GetDependencies(deps);
      obj->GetUpdatingObjects(updated);
    }

    // The trees that give the start values: a function's own, a state's
    // initial value.
    const CalcObj* start_tree = !init                         ? nullptr
                                : obj->IsType(kFunctionKinds) ? obj->calc_obj()
                                : obj->IsType(kStateKinds)    ? obj->init_obj()
                                                              : nullptr;
    DepGraphNode* node = scheduler.AddCalcNode(obj);
    for (const GSimID& u : updated) {
      if (ReadsOwnPastAtStart(start_tree, u)) {
        message->Error(__LINE__, kSchedFile, StartReadsOwnPastText(obj_set_, u, model_interface_));
        return false;
      }
      const bool self_cycle =
          std::binary_search(deps.begin(), deps.end(), u) && ReadsItself(*obj, u, init);
      for (const GSimID& d : deps) {
        DataObj* dep = obj_set_.c_ptr(d);
        if (dep == nullptr) {
          message->Error(__LINE__, kSchedFile, CannotComputeText(obj_set_, id, &d));
          return false;
        }
        if (d == u && !self_cycle) continue;
        DepGraphNode* dep_node = nullptr;
        if (init) {
          dep_node = scheduler.AddCalcNode(dep);
        } else if (dep->IsType(request.type()) && dep->IsType(kFunctionKinds)) {
          dep_node = scheduler.AddCalcNode(dep);
        } else if (request.comm() != NO_COMM && dep->IsType(kGhostKinds)) {
          dep_node = scheduler.AddCommNode(d);
        }
        if (dep_node == nullptr) continue;
        if (node == nullptr) {
          // Edges of a further updated id go to that id's own object.
          DataObj* target = obj_set_.c_ptr(u);
          if (target == nullptr) {
            message->Error(__LINE__, kSchedFile, MissingObjectText(u));
            return false;
          }
          node = scheduler.AddCalcNode(target);
        }
        scheduler.AddDependency(node, dep_node);
      }
      node = nullptr;
    }
  }
  return true;
}

bool TVIDE_Sim::CreateRemapOrder(std::vector<ObjSetRequest>& requests, std::vector<GSimID>& order,
                                 base::Message* message) {
  // Ids seen: model ids by number in a table, any other id in the set.
  const size_t table_size = 2 * obj_set_.size() + 4096;
  std::vector<char> seen_number(table_size, 0);
  std::set<GSimID> seen_other;
  auto first_sight = [&](const GSimID& id) {
    const size_t number = static_cast<size_t>(id.gid());
    if (id.sub_id() != -1 || id.IsNegative() || number >= table_size) {
      return seen_other.insert(id).second;
    }
    if (seen_number[number]) return false;
    seen_number[number] = 1;
    return true;
  };
  order.clear();
  order.push_back(TIME_VAR_ID);
  std::vector<GSimID> refers;
  for (const ObjSetRequest& request : requests) {
    // Every remap request must also have been asked for as a plan.
    EvalPlan* plan = obj_set_.GetEvalPlan(request);
    TVSIM_ASSERT(plan != nullptr);
    for (Phase* phase : *plan) {
      if (base::Interrupted(__LINE__, kFile, message)) return false;
      for (Phase::obj_iterator it = phase->beginObj(); it != phase->endObj(); ++it) {
        refers.clear();
        (*it)->GetReferObjects(refers);
        for (const GSimID& id : refers) {
          if (id == TIME_VAR_ID || !first_sight(id)) continue;
          order.push_back(id);
        }
      }
    }
  }
  // The rest in ascending id.
  GSimIDSet rest;
  obj_set_.GetGIDs(kAllKinds, rest);
  for (const GSimID& id : rest) {
    if (id != TIME_VAR_ID && first_sight(id)) order.push_back(id);
  }
  return true;
}

CommPhase* TVIDE_Sim::GenCommPhase(LevelScheduler& /*scheduler*/, GSimIDSet& /*ids*/,
                                   base::Message* /*message*/) {
  return nullptr;
}

}  // namespace tvsim
