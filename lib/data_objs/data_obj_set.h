#ifndef TVSIM_DATA_OBJS_DATA_OBJ_SET_H_
#define TVSIM_DATA_OBJS_DATA_OBJ_SET_H_

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/name_table.h"
#include "base/naming.h"
#include "core/gsim_id.h"

namespace base {
class Message;
}  // namespace base

namespace ipc {
class NameTable;
class ScopeTable;
class SpaceTable;
class SymbolTable;
}  // namespace ipc

namespace tvsim {

class CalcObjEvaluator;
class DataObj;
class DataObjSetIter;
class DataObjSetNoCommIter;
class DataVal;
class DataValSet;
class EvalPlan;
class LocalDataVal;
class PhaseIter;
class SimIDMap;

// The container of one simulation's data objects.
//
// Owns every object under its global id, the static parameters that were
// replaced by constants (retired objects, alive until clear()), the evaluation
// plans by request, and the one evaluation stack that all compiled objects
// share. Hands out global ids (0, -1), (1, -1), ... over its whole life and
// keeps the names behind them: spaces (module uuid and name), interned
// variable names, scopes (uuid, space, label) and one symbol per id. The
// naming tables never lose an element, so the iterators and pointers that
// scopes and symbols hold stay valid for the set's life.
//
// An id may have a symbol without an object (released, erased or migrated
// away) and an object may have no symbol (the time ghost).
//
// Built and changed during initialisation only; while a run steps it is only
// read, so several readers may share it without a lock.
class DataObjSet {
 public:
  DataObjSet();
  ~DataObjSet();
  DataObjSet(const DataObjSet&) = delete;
  DataObjSet& operator=(const DataObjSet&) = delete;

  // Deletes every object, every retired object and every plan. The naming
  // tables, the next id number, the maximum stack size and the stack stay.
  void clear();
  void ClearEvalPlans();

  // Registers the space (when new), the scope (when new: an existing scope
  // keeps its first space and label), interns the name, and returns the next
  // id (n, -1) with a new symbol for it in *id; the same name in the same
  // scope twice gives two ids. False, with an error naming the name in
  // `message` and nothing registered, when all kMaxId ids are taken (naming
  // tables loaded from elsewhere may take them).
  bool GetNewID(const std::string& name, const boost::uuids::uuid& scope_uuid,
                const boost::uuids::uuid& space_uuid, const std::string& space_name,
                const std::string& label, GSimID* id, base::Message* message);
  // The same, returning the id; UNDEFINED_VAR_ID, with nothing registered,
  // when the ids are all taken.
  GSimID GetNewID(const std::string& name, const boost::uuids::uuid& scope_uuid,
                  const boost::uuids::uuid& space_uuid, const std::string& space_name,
                  const std::string& label);
  // The same with a model module (tvml::Module) as the space: its module_id()
  // and name(). A template so that this header does not depend on the model
  // classes; it is instantiated where the module type is complete.
  template <typename Module>
  GSimID GetNewID(const std::string& name, const boost::uuids::uuid& scope_uuid,
                  const Module* module, const std::string& label) {
    return GetNewID(name, scope_uuid, module->module_id(), module->name(), label);
  }
  // The symbol of an id; throws std::out_of_range when there is none.
  const base::Symbol& GetSymbol(const GSimID& id) const;
  // The symbol of an id, or null when there is none.
  const base::Symbol* FindSymbol(const GSimID& id) const;

  // The object pointer stored under id, created null when absent. Storing an
  // object there gives it to the set; the caller stores one before any other
  // operation walks the objects (walks pass over null entries).
  DataObj*& operator[](const GSimID& id);
  // The object under id, or null.
  DataObj* c_ptr(const GSimID& id) const;
  // 1 when an object is stored under id, else 0.
  size_t count(const GSimID& id) const;
  // Number of entries.
  size_t size() const { return objects_.size(); }
  // Number of objects whose kind is in mask.
  size_t size(DataObjType mask) const;
  bool empty() const { return objects_.empty(); }
  // Deletes the object under id and removes the entry; 1, or 0 when there was
  // no object.
  size_t erase(const GSimID& id);
  // Removes the entry without deleting the object and returns it (the caller
  // owns it), or null when there was none.
  DataObj* Release(const GSimID& id);
  // Deletes every ghost with a non-negative id number; the time ghost stays.
  void DeleteGhosts();
  // Adds the id of every object whose kind is in mask; returns their number.
  size_t GetGIDs(DataObjType mask, GSimIDSet& out) const;

  // Adds the dependencies of every object whose kind is in mask, then removes
  // every id under which the set holds an object (also ids that were in out
  // before the call).
  void GetExternalDependencies(DataObjType mask, GSimIDSet& out) const;
  // Adds every function (kind 4 or 8) that the object under id reads directly
  // or through a chain of functions. Cycles end; ids the set does not hold are
  // passed over.
  void GetFunctionDependencies(const GSimID& id, GSimIDSet& out) const;
  // Adds every ODE, pre-/post-processing object and ghost that the object
  // under id reads directly or through a chain of functions. Cycles end; ids
  // the set does not hold are passed over.
  void GetImplicitStateDependencies(const GSimID& id, GSimIDSet& out) const;

  // The plan stored for request, or null.
  EvalPlan* GetEvalPlan(const ObjSetRequest& request) const;
  // Stores plan for request and takes ownership; a second plan for the same
  // request is a programming error.
  void SetEvalPlan(const ObjSetRequest& request, EvalPlan* plan);

  // Start-up stages, in the order run initialisation calls them. Those that
  // answer true or false also stop at the next object once a stop is asked
  // for (base::RequestInterrupt): false, with base::kInterruptedText in
  // message when one is given.
  //
  // Replaces every static parameter by a constant holding its value, retires
  // the object and folds the constants into every remaining tree. Plans that
  // list a retired object are dropped (they would walk objects without a
  // value slot); the caller builds them again. False, with
  // an error in message, when a parameter's value is missing or not a double,
  // or when folding recorded an error.
  bool ReplaceStaticParamObjs(DataValSet& values, CalcObjEvaluator* evaluator,
                              base::Message* message);
  // Refuses a delay by an amount fixed before the run (numbers and static
  // parameters, whose equations are such amounts in turn, joined by plain
  // arithmetic: + - * / ^, abs, floor, ceiling, min, max) that is negative, not a number, or beyond
  // what the delayed variable keeps of its past (its maximum delay, none when 0): false at the
  // first such read in id order, with an error naming the module and quantity of the reader, the
  // delayed variable and the amounts, after `place` of the reader's id when given (where the model
  // file writes the reader). Run once the names are bound to ids; amounts the run computes are
  // checked at each step.
  bool CheckDelayedReads(base::Message* message,
                         const std::function<std::string(const GSimID&)>& place = {}) const;
  // For every function and state whose start equation reads its own past
  // through some branch (a piecewise's, a case's, a condition's), tells the
  // value store to refuse that read while the start value is computed
  // (DataValSet::RefuseOwnPastAtStart), with the error placed where the
  // model writes the quantity: there is no past before the start, and the
  // read would find the value being computed. Which branch the start takes
  // shows only then. Run once the names are bound to ids.
  void RefuseOwnPastAtStart(DataValSet& values) const;

  // `text` at the place of what the object `id` was made from in the model
  // file, for an error found in the object after the load (a delay that
  // fails at run time, a start value): the model plug-in gives the placer
  // (see set_placer); without one the text names the object. clear() keeps
  // the placer.
  std::string Placed(const GSimID& id, const std::string& text) const;
  using Placer = std::function<std::string(const DataObjSet&, const GSimID&, const std::string&)>;
  void set_placer(Placer placer) { placer_ = std::move(placer); }
  // Appends every value that the trees of the objects and of the retired
  // objects refer to, once per reference.
  void GetDataValInUse(std::vector<DataVal*>& used) const;
  // Registers a delay history for every object whose maximum delay is above
  // 0 and whose value has none yet, in ascending id order, with samples the
  // object's own step apart (clock_step for an object without a step). False
  // at the first history the value store refuses (a delay too large for the
  // step, or no numeric value); the reason, naming the object, is recorded in
  // message when one is given.
  // Also gives every variable that a delay reads and that keeps no past (no
  // maximum delay) a ring of its newest sample, so that such a read fails
  // the step once it would reach past the start rather than give the
  // current value.
  bool InitializeHistoryObjects(DataValSet& values, double clock_step,
                                base::Message* message = nullptr);
  // Sets each object's local id from the map (-1 for an id the map lacks),
  // then updates every plan.
  void UpdateIDMap(SimIDMap& id_map);
  // Compiles every ODE, function, pre- and post-processing object in
  // ascending id order and gives all codes one shared stack of exactly the
  // largest depth (none when that is 0). Stores the number compiled in
  // *count. False at the first tree that does not compile; then the stack,
  // the maximum stack size and *count keep their earlier values.
  bool CompileObjects(DataValSet& values, size_t* count, base::Message* message);
  // The largest stack depth of the last successful CompileObjects.
  size_t GetMaxStackSize() const { return max_stack_size_; }

  // Whether the post-processing objects are discrete events that take effect
  // at the moment their condition turns true (a model's events) rather than
  // at the end of the step that finds them true (resets that belong to the
  // step). The model plug-in sets it; an integrator that can then locates
  // within the step the first moment at which post-processing changes a
  // value. clear() resets it.
  bool locate_post_processing() const { return locate_post_processing_; }
  void set_locate_post_processing(bool locate) { locate_post_processing_ = locate; }

  // The object report ("GLOBAL OBJECT SET").
  void Print(std::ostream& out) const;
  // The plan report ("CALC-COMM STEPS").
  void PrintEvalPlans(std::ostream& out) const;

  // The ids a set hands out and accepts stay below this bound (2^30), far
  // above any model's count and far enough below the int range that counting
  // on never overflows.
  static constexpr int kMaxId = 1 << 30;

  // Conversion of the naming tables to and from messages. Loading merges the
  // tables into the present ones, passing over (with one line on standard
  // error) entries whose indices or uuids do not fit; tables with a symbol id
  // outside [0, kMaxId - 1) (after which no id would be left to hand out) are
  // refused whole (false, nothing loaded, one line on standard error).
  void StoreTables(ipc::SpaceTable* spaces, ipc::NameTable* names, ipc::ScopeTable* scopes,
                   ipc::SymbolTable* symbols) const;
  bool LoadTables(const ipc::SpaceTable& spaces, const ipc::NameTable& names,
                  const ipc::ScopeTable& scopes, const ipc::SymbolTable& symbols);

  // Iteration over the objects of a request in its plan's order (defined with
  // the iterator classes). A request alone gives an empty range unless its
  // communication request is NO_COMM; a request without a plan gives an empty
  // range.
  DataObjSetIter begin() const;
  DataObjSetIter end() const;
  DataObjSetIter begin(const ObjSetRequest& request) const;
  DataObjSetIter end(const ObjSetRequest& request) const;
  DataObjSetIter begin(LocalDataVal* in, LocalDataVal* out, const ObjSetRequest& request) const;
  DataObjSetIter end(LocalDataVal* in, LocalDataVal* out, const ObjSetRequest& request) const;
  DataObjSetIter begin(LocalDataVal* buffer, const ObjSetRequest& request) const;
  DataObjSetIter end(LocalDataVal* buffer, const ObjSetRequest& request) const;
  DataObjSetIter begin(DataValSet* values, const ObjSetRequest& request) const;
  DataObjSetIter end(DataValSet* values, const ObjSetRequest& request) const;
  PhaseIter beginPhase(LocalDataVal* in, LocalDataVal* out, const ObjSetRequest& request) const;
  PhaseIter endPhase(LocalDataVal* in, LocalDataVal* out, const ObjSetRequest& request) const;
  DataObjSetNoCommIter beginNoComm(const ObjSetRequest& request) const;
  DataObjSetNoCommIter endNoComm(const ObjSetRequest& request) const;

 private:
  using ObjectMap = std::map<GSimID, DataObj*>;
  using SymbolEntry = std::pair<GSimID, base::Symbol>;

  // The entry of id, or symbols_.end().
  std::deque<SymbolEntry>::const_iterator FindSymbolEntry(const GSimID& id) const;
  // Adds the loaded symbols whose ids have none yet (the first of equal ids
  // loaded wins), keeping the order by id.
  void MergeSymbols(std::vector<SymbolEntry>& loaded);

  // Deletes every plan whose order lists a retired object.
  void DropPlansOfRetired();

  // The element of the space, entered now if it is new.
  std::set<base::Space>::const_iterator InternSpace(const boost::uuids::uuid& id,
                                                    const std::string& name);

  Placer placer_;
  std::set<base::Space> spaces_;
  // The same spaces by id and name: a model of a hundred thousand units
  // asks for its spaces once per object made, and a probe here costs less
  // than a search of the set.
  base::NameTable<std::set<base::Space>::const_iterator> space_index_;
  // Every variable name once; symbols refer to their element.
  std::set<std::string> names_;
  // Hashed, because every object made asks for its scope; StoreTables lists
  // them in uuid order. Symbols keep the scopes' addresses, which rehashing
  // does not move.
  std::unordered_map<boost::uuids::uuid, base::Scope, boost::hash<boost::uuids::uuid>> scope_map_;
  // By ascending id. Ids are handed out in ascending order, so a new symbol
  // goes last: a deque holds them without a tree node each and never moves
  // one while growing.
  std::deque<SymbolEntry> symbols_;
  // Owned; an entry may be null while a caller fills it through operator[].
  ObjectMap objects_;
  // Owned: static parameters replaced by constants. Their trees still count
  // in GetDataValInUse.
  std::vector<DataObj*> retired_;
  // Owned.
  std::map<ObjSetRequest, EvalPlan*> plans_;
  int next_id_;
  size_t max_stack_size_;
  bool locate_post_processing_;
  // Shared by every compiled object; exactly max_stack_size_ doubles.
  std::unique_ptr<double[]> stack_;
};

}  // namespace tvsim

#endif  // TVSIM_DATA_OBJS_DATA_OBJ_SET_H_
