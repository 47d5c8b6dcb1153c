// CreateDataObjs: the data objects of a preprocessed TVML model, and the
// binding of every name in their trees.

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/assert.h"
#include "base/interrupt.h"
#include "base/message.h"
#include "base/name_table.h"
#include "base/uuid_key.h"
#include "calc_objs/calc_obj.h"
#include "cas/annotator.h"
#include "cas/calc_obj_clone.h"
#include "cas/equation_form.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_set.h"
#include "mathml/element.h"
#include "mathml/statement.h"
#include "sbml/ode_model_fill.h"
#include "tvml/definition.h"
#include "tvml/edge.h"
#include "tvml/implementation.h"
#include "tvml/instance.h"
#include "tvml/module.h"
#include "tvml/physical_quantity.h"
#include "tvpp/preprocessor.h"

namespace tvpp {

namespace {

const char kFile[] = "../../../lib/tvpp/preprocessor";

using NameKey = std::pair<boost::uuids::uuid, std::string>;
using IdTable = tvsim::VarGIDTable;
using EquationMap = std::map<std::string, tvsim::CalcObj*>;

// A name under a node uuid and the id it stands for. The name is not owned:
// the object set interns the defined names, the model holds the aliases'.
struct Binding {
  boost::uuids::uuid scope;
  const std::string* name;
  tvsim::GSimID id;
};

bool KeyLess(const Binding& a, const Binding& b) {
  return a.scope < b.scope || (a.scope == b.scope && *a.name < *b.name);
}

// Bindings in the order made; once sorted (stably, by key), the first made of
// a key comes first and the bindings of a node uuid form one run. Sorting
// also files each run by its uuid, so that a model of a hundred thousand
// nodes costs a probe per node asked, not a search over all bindings.
class Bindings {
 public:
  void Add(const boost::uuids::uuid& scope, const std::string* name, const tvsim::GSimID& id) {
    entries_.push_back(Binding{scope, name, id});
  }
  void Sort() {
    decltype(first_)().swap(first_);
    filed_ = 0;
    std::stable_sort(entries_.begin(), entries_.end(), KeyLess);
    runs_.Clear();
    for (size_t begin = 0; begin < entries_.size();) {
      size_t end = begin + 1;
      while (end < entries_.size() && entries_[end].scope == entries_[begin].scope) ++end;
      runs_.Emplace(base::UuidKey(entries_[begin].scope),
                    Run{static_cast<uint32_t>(begin), static_cast<uint32_t>(end)});
      begin = end;
    }
  }
  // After Sort: the id first bound to the key, or null.
  const tvsim::GSimID* Find(const boost::uuids::uuid& scope, const std::string& name) const {
    const Run* run = runs_.Find(base::UuidKey(scope));
    if (run == nullptr) return nullptr;
    const auto end = entries_.begin() + run->end;
    const auto found = std::lower_bound(
        entries_.begin() + run->begin, end, name,
        [](const Binding& entry, const std::string& key) { return *entry.name < key; });
    return found != end && *found->name == name ? &found->id : nullptr;
  }
  // After Sort: enters the bindings of scope into table, each unless its key
  // is there already.
  void Enter(const boost::uuids::uuid& scope, IdTable* table) const {
    const Run* run = runs_.Find(base::UuidKey(scope));
    if (run == nullptr) return;
    for (size_t i = run->begin; i < run->end; ++i) {
      table->Emplace(scope, *entries_[i].name, entries_[i].id);
    }
  }
  // In the order made, before Sort: the id first bound to the key, or null.
  // Files the bindings made since the last question by key first, so that
  // many questions do not each walk every binding.
  const tvsim::GSimID* Scan(const boost::uuids::uuid& scope, const std::string& name) const {
    for (; filed_ < entries_.size(); ++filed_) {
      const Binding& entry = entries_[filed_];
      first_.emplace(Key{entry.scope, entry.name}, &entry.id);  // an earlier one stays
    }
    auto found = first_.find(Key{scope, &name});
    return found != first_.end() ? found->second : nullptr;
  }

 private:
  struct Key {
    boost::uuids::uuid scope;
    const std::string* name;
    bool operator==(const Key& other) const { return scope == other.scope && *name == *other.name; }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      size_t seed = boost::hash<boost::uuids::uuid>()(key.scope);
      boost::hash_combine(seed, std::hash<std::string>()(*key.name));
      return seed;
    }
  };

  // The entries of one node uuid after Sort: [begin, end).
  struct Run {
    uint32_t begin = 0;
    uint32_t end = 0;
  };

  // A deque grows without copying what it holds: no moment with two copies.
  std::deque<Binding> entries_;
  base::NameTable<Run> runs_;
  // Scan's index of the first filed_ entries; made only when asked.
  mutable std::unordered_map<Key, const tvsim::GSimID*, KeyHash> first_;
  mutable size_t filed_ = 0;
};

// The working tables of one CreateDataObjs call.
//
// A name of a node resolves, first match wins, to: the simulated time for
// "time" in a leaf, the first object defined under it, the first alias under
// it, the first multiple-input name under it. Binding enters one node's
// names at a time into a table: the whole model's never exists at once.
struct Tables {
  // Port-reading quantities without an object of their own, in the order met.
  std::vector<const PQ*> aliases;
  // The ids this call hands out are consecutive: [first_id, end_id). Each
  // object made has one of them, and its symbol's scope is the node uuid its
  // names resolve in, so binding needs no table of its own.
  int first_id = -1;
  int end_id = -1;
  // The names the imported documents define: the translation looks them up.
  IdTable imported;
  // Every name defined, imported ones first.
  Bindings defined;
  Bindings resolved_aliases;
  Bindings multiple_names;
  // The multiple-input names, owned.
  std::deque<std::string> multiple_texts;
  // (quantity, one of its sources) for every quantity combining inputs.
  std::multimap<const PQ*, const PQ*, PQOrder> multiple_inputs;
};

// Equations owned until they are handed to objects; whatever is left is
// freed with the holder.
class Equations {
 public:
  Equations() {}
  ~Equations() {
    for (auto& entry : map_) delete entry.second;
  }
  Equations(const Equations&) = delete;
  Equations& operator=(const Equations&) = delete;

  EquationMap* get() { return &map_; }
  const EquationMap& map() const { return map_; }
  bool empty() const { return map_.empty(); }
  // The tree under name, which the caller then owns; null when none.
  tvsim::CalcObj* Take(const std::string& name) {
    auto it = map_.find(name);
    if (it == map_.end()) return nullptr;
    tvsim::CalcObj* tree = it->second;
    it->second = nullptr;
    return tree;
  }

 private:
  EquationMap map_;
};

template <typename T>
std::string ToString(const T& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Whether an equation of quantity q may define `name`: q's own name, or for a
// vector "name[i]" and for a matrix "name[i][j]" with positive decimal
// indices (the annotator names the elements so).
bool IsOwnName(const tvml::PhysicalQuantity& q, const std::string& name) {
  const std::string& own = q.name();
  if (name == own) return true;
  const tvml::Dimension* dimension = q.dimension();
  if (dimension == nullptr || name.compare(0, own.size(), own) != 0) return false;
  int indices = 0;
  for (size_t i = own.size(); i < name.size(); ++indices) {
    if (name[i] != '[') return false;
    size_t digits = ++i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    if (i == digits || i == name.size() || name[i] != ']') return false;
    ++i;
  }
  return (dimension->type() == tvml::Dimension::kVector && indices == 1) ||
         (dimension->type() == tvml::Dimension::kMatrix && indices == 2);
}

std::string GetNameForMultipleInput(const PQ& pq) {
  return "multiple:" + boost::uuids::to_string(pq.md()->uuid()) + ":" +
         pq.physical_quantity()->name();
}

void InternDataObj(const tvsim::GSimID& id, tvsim::DataObj* object, tvsim::DataObjSet& objects) {
  objects[id] = object;
}

// Defines the name of id's symbol under scope.
void InternVariable(const boost::uuids::uuid& scope, const tvsim::GSimID& id,
                    tvsim::DataObj* object, tvsim::DataObjSet& objects, Tables* tables) {
  tables->defined.Add(scope, &objects.GetSymbol(id).GetName(), id);
  InternDataObj(id, object, objects);
}

void InternImported(const boost::uuids::uuid& scope, const std::string& name,
                    const tvsim::GSimID& id, tvsim::DataObj* object, tvsim::DataObjSet& objects,
                    Tables* tables) {
  tables->imported.Emplace(scope, name, id);
  InternVariable(scope, id, object, objects, tables);
}

// Takes the object under id out of the set and frees it.
void DropDataObj(const tvsim::GSimID& id, tvsim::DataObjSet& objects) {
  delete objects.Release(id);
}

tvsim::CalcObj* Number(double x, tvsim::DataValSet& values) {
  return new tvsim::CalcConstObj(values.CreateDataValDouble(x));
}

bool GetCalcTypeForReduction(tvml::Definition::SubType sub_type, tvsim::CalcType* type) {
  switch (sub_type) {
    case tvml::Definition::kSum:
      *type = tvsim::PLUS_NARY;
      return true;
    case tvml::Definition::kMax:
      *type = tvsim::MAX_NARY;
      return true;
    case tvml::Definition::kMean:
      *type = tvsim::MEAN_NARY;
      return true;
    case tvml::Definition::kMin:
      *type = tvsim::MIN_NARY;
      return true;
    default:
      return false;
  }
}

// The MathML statements that the quantities of the network read. Every copy
// of a template reads the template's own statements, so a statement is freed
// only after its last reader: the parsed MathML then gives way, quantity by
// quantity, to the objects made from it instead of both being whole at once.
// Only the statements that several quantities read are counted (sorted by
// holder); most have one reader and are freed as soon as it is translated.
class StatementReaders {
 public:
  explicit StatementReaders(const PQNetwork& network) {
    std::vector<tvml::StatementHolder*> reads;
    for (const auto& entry : network.pqs()) {
      for (tvml::StatementHolder* holder : Read(*entry.second)) {
        if (holder != nullptr) reads.push_back(holder);
      }
    }
    std::sort(reads.begin(), reads.end());
    for (size_t i = 0; i < reads.size();) {
      size_t end = i + 1;
      while (end < reads.size() && reads[end] == reads[i]) ++end;
      if (end - i > 1) shared_.emplace_back(reads[i], static_cast<int>(end - i));
      i = end;
    }
    shared_.shrink_to_fit();
  }
  StatementReaders(const StatementReaders&) = delete;
  StatementReaders& operator=(const StatementReaders&) = delete;

  // Frees the statements that no quantity after pq reads.
  void Translated(const PQ& pq) {
    for (tvml::StatementHolder* holder : Read(pq)) {
      if (holder == nullptr) continue;
      auto it = std::lower_bound(
          shared_.begin(), shared_.end(), holder,
          [](const Readers& entry, const tvml::StatementHolder* h) { return entry.first < h; });
      if (it != shared_.end() && it->first == holder && --it->second > 0) continue;
      holder->set_statement(nullptr);
    }
  }

 private:
  // The holders whose statements the translation of pq reads; null where it
  // has none. The preprocessor sees the model it translates as const, but the
  // model is its caller's to give up, as the documentation of CreateDataObjs says.
  static std::array<tvml::StatementHolder*, 3> Read(const PQ& pq) {
    return {const_cast<tvml::Implementation*>(pq.GetImplementation()),
            const_cast<tvml::InitialValue*>(pq.GetInitialValue()),
            const_cast<tvml::ExtraImplementation*>(pq.physical_quantity()->extra_implementation())};
  }

  // A holder and the number of its readers not yet translated.
  using Readers = std::pair<tvml::StatementHolder*, int>;
  std::vector<Readers> shared_;
};

// Makes the objects of one CreateDataObjs call.
class DataObjMaker {
 public:
  DataObjMaker(const Preprocessor& preprocessor, const MDForest& forest, const PQNetwork& network,
               const base::TimeScale& scale, tvsim::DataObjSet& objects, tvsim::DataValSet& values,
               base::Message* message)
      : preprocessor_(preprocessor),
        forest_(forest),
        network_(network),
        scale_(scale),
        objects_(objects),
        values_(values),
        message_(message) {}

  bool CreateForASTs(sbml::ASTMap* asts);
  bool CreateForEventClauses(const sbml::ASTMap* asts, sbml::EventClauseMap* event_clauses);
  // Frees what only the imports read, once they are made.
  void EndImports() {
    decltype(leaves_by_module_)().swap(leaves_by_module_);
    leaves_indexed_ = false;
  }
  // Makes the quantity's objects; an error is recorded at its place (see
  // Preprocessor::Place).
  bool CreateForPQ(const PQ& pq);
  // Orders the defined names for the lookups of resolving and binding, and
  // frees what only the translation reads.
  void EndTranslation() {
    tables_.defined.Sort();
    names_.reset();
    names_module_ = nullptr;
  }
  bool ResolveAliases();
  bool ResolveMultipleInputs();
  bool Bind();
  // Where CreateForPQ records the place of each object it makes; none when
  // null.
  void set_places(QuantityPlaces* places) { places_ = places; }
  // The quantity of the node `scope` the object of global id number `n` was
  // made from; null when none is known.
  const PQ* FindQuantity(const boost::uuids::uuid& scope, int n) const;

 private:
  // Whether a stop is asked for (base::kInterruptedText then in message_):
  // asked between the quantities of every walk over the model.
  bool Interrupted(int line) const { return base::Interrupted(line, kFile, message_); }
  bool Fail(int line, const std::string& text) {
    message_->Error(line, kFile, text);
    return false;
  }
  // A quantity as the model file writes it: its id, name and module, and
  // the label of a template's copy.
  std::string DescribeQuantity(const PQ& pq) const {
    const tvml::PhysicalQuantity* q = pq.physical_quantity();
    return std::to_string(q->physical_quantity_id()) + " \"" + q->name() + "\" of " +
           DescribeModule(*pq.md());
  }
  std::string DescribeModule(const MD& md) const {
    const tvml::Module* m = md.module();
    std::string text = "module " + (m->name().empty() ? "" : "\"" + m->name() + "\" ") +
                       "(module-id " + boost::uuids::to_string(m->module_id()) + ")";
    if (md.lineage() != 0) text += " copied for \"" + preprocessor_.GetLabel(&md) + "\"";
    return text;
  }
  // The refusal of a quantity that reads an in-port no edge reaches.
  static std::string NoEdgeText(const PQ& pq) {
    int port_id = 0;
    pq.physical_quantity()->ReferPort(port_id);
    return "in-port " + std::to_string(port_id) +
           " is reached by no edge, but physical quantity \"" + pq.physical_quantity()->name() +
           "\" reads it";
  }
  // The refusal of a quantity that reads an in-port several quantities feed,
  // at the line of the second edge into the port when edges lead there
  // directly, else at the quantity's.
  std::string SeveralSourcesText(const PQ& pq) const {
    int port_id = 0;
    pq.physical_quantity()->ReferPort(port_id);
    std::string sources;
    int count = 0;
    const auto range = network_.Lookup(&pq);
    for (auto it = range.first; it != range.second; ++it, ++count) {
      const PQ& source = *it->second;
      sources +=
          (count == 0 ? "" : ", ") + std::string("physical quantity ") + DescribeQuantity(source);
    }
    const std::vector<const tvml::Edge*> edges = preprocessor_.GetEdgesInto(*pq.md(), port_id);
    std::string text = "in-port " + std::to_string(port_id) + " of " +
                       tvml::ModuleText(*pq.md()->module()) + " is reached";
    if (edges.size() >= 2) {
      text += " by " + preprocessor_.EdgeText(*edges[0]) +
              (edges[0]->line() > 0 ? " (line " + std::to_string(edges[0]->line()) + ")" : "") +
              " and " + preprocessor_.EdgeText(*edges[1]) + ",";
    }
    text += " from " + std::to_string(count) + " quantities (" + sources +
            "), and physical quantity \"" + pq.physical_quantity()->name() +
            "\" reads one value from it: give the port multiple=\"true\" and the quantity an "
            "<extra-implementation type=\"reduction\"> whose <definition type=\"reduction\"> "
            "combines them by sum, max, mean or min, or lead all but one edge elsewhere";
    return preprocessor_.Place(pq, text, edges.size() >= 2 ? edges[1]->line() : 0);
  }
  // The refusal of a quantity whose `element` holds no MathML to translate.
  static std::string NoMathText(const PQ& pq, const std::string& element) {
    const std::string text = "the <" + element + "> of physical quantity " +
                             Named(*pq.physical_quantity()) + " holds no MathML: ";
    const tvml::Implementation* implementation = pq.GetImplementation();
    const tvml::Definition* definition = element == "implementation" && implementation != nullptr
                                             ? implementation->definition()
                                             : nullptr;
    if (definition != nullptr && definition->type() == tvml::Definition::kLoop) {
      return text +
             "a <definition type=\"loop\"> stands in the <extra-implementation> of a quantity "
             "that reads a port, where it combines the port's sources";
    }
    return text + "give it a <definition> whose <math> defines the quantity";
  }
  // Passes on what `own` collected: its first error, if `pq` is given, as
  // the one error at the quantity's place (see Preprocessor::Place), and its
  // warnings.
  void PassPlaced(const base::Message& own, const PQ* pq) {
    if (pq == nullptr) {
      message_->Append(own);
      return;
    }
    const std::string error = own.GetError();
    message_->Error(
        __LINE__, kFile,
        preprocessor_.Place(*pq, error.empty() ? "the quantity was refused" : error, fault_line_));
    std::istringstream warnings(own.GetWarnings());
    for (std::string line; std::getline(warnings, line);) message_->Warn(__LINE__, kFile, line);
  }
  // A quantity by its id and name.
  static std::string Named(const tvml::PhysicalQuantity& q) {
    return std::to_string(q.physical_quantity_id()) + " \"" + q.name() + "\"";
  }
  // A quantity with the line where the model file begins it.
  static std::string DescribeAtLine(const tvml::PhysicalQuantity& q) {
    std::string text = std::to_string(q.physical_quantity_id()) + " \"" + q.name() + "\"";
    if (q.line() > 0) text += " (line " + std::to_string(q.line()) + ")";
    return text;
  }
  // Enters the name of id, made for one of pq's equations, as defined in
  // pq's node. False, with the error recorded, when it is not pq's own name
  // or one of its elements, or when another quantity of the node defines it
  // already: either way one of the two objects under the name would be read
  // by nobody.
  bool Define(const PQ& pq, const tvsim::GSimID& id, const tvml::StatementHolder* from);
  // Whether `name`, which an equation of `from` (a holder of pq's) defines,
  // is pq's own name or one of its elements; false, with the error recorded
  // at the line where `from` is written, otherwise.
  bool CheckOwnName(const PQ& pq, const std::string& name, const tvml::StatementHolder* from);
  // Forgets what the last node defined when md is another.
  void EnterNode(const MD& md) {
    if (defining_node_ == &md) return;
    defined_in_node_.clear();
    bridged_in_node_.clear();
    defining_node_ = &md;
  }
  // The line a mistake in `from` is named at: an override's or an extra
  // implementation's own line, where they are written apart from the
  // quantity; 0 for the quantity's own.
  static int LineOf(const PQ& pq, const tvml::StatementHolder* from);
  // Fails at the line `model_line` of the model file instead of the
  // quantity's (none when 0).
  bool FailAt(int model_line, int line, const std::string& text) {
    fault_line_ = model_line;
    return Fail(line, text);
  }
  // Sorts the forest's leaves by module-id once, for GetLeavesOfModule.
  void IndexLeaves();
  // The leaves whose module is the module with that module-id, in the order
  // made. Only the imports ask: the index is made at their first question.
  const std::vector<const MD*>& GetLeavesOfModule(const boost::uuids::uuid& module_id);
  // The node's step on the simulation clock.
  base::TimeStep GetStep(const MD& md) const {
    base::TimeStep step = md.time_step();
    step *= scale_;
    return step;
  }
  // During the translation: the id first defined under the key, or null.
  const tvsim::GSimID* FindDefined(const boost::uuids::uuid& scope, const std::string& name) const;
  // After it: what the key resolves to by the simulated time and the defined
  // names, and with aliases by the resolved aliases too; null when nothing.
  const tvsim::GSimID* Resolve(const boost::uuids::uuid& scope, const std::string& name,
                               bool aliases) const;
  // The next id, registered in md's scope; false, with the error recorded,
  // when no id is left.
  bool GetNewID(const std::string& name, const MD& md, tvsim::GSimID* id) {
    if (!objects_.GetNewID(name, md.uuid(), md.module()->module_id(), md.module()->name(),
                           preprocessor_.GetLabel(&md), id, message_)) {
      return false;
    }
    if (tables_.first_id < 0) tables_.first_id = id->gid();
    tables_.end_id = id->gid() + 1;
    return true;
  }

  bool CreateForPQHere(const PQ& pq);
  bool CreateForBridge(const PQ& pq, const tvml::Bridge& bridge, cas::Annotator* annotator,
                       double max_delay, bool* done);
  bool CreateForPortReader(const PQ& pq, double max_delay);
  bool CreateForState(const PQ& pq, cas::Annotator* annotator, double max_delay);
  bool CreateForParameter(const PQ& pq, cas::Annotator* annotator, double max_delay);
  // The equations of `statement`, written in `from` (a holder of pq's; null
  // for one the translation builds). A mistake found in them is placed where
  // `from` is written when that is apart from the quantity (see LineOf).
  bool FormEquations(const PQ& pq, cas::Annotator* annotator, const mathml::Statement* statement,
                     const tvml::StatementHolder* from, const char* empty_text,
                     Equations* equations);

  const Preprocessor& preprocessor_;
  const MDForest& forest_;
  const PQNetwork& network_;
  const base::TimeScale& scale_;
  tvsim::DataObjSet& objects_;
  tvsim::DataValSet& values_;
  base::Message* message_;
  Tables tables_;
  // Module-id -> the leaves of that module, in the order made.
  std::map<boost::uuids::uuid, std::vector<const MD*>> leaves_by_module_;
  bool leaves_indexed_ = false;
  QuantityPlaces* places_ = nullptr;
  // The quantities of the module being translated, by name, for a module
  // with enough of them that a walk per name would cost more than filing
  // them. A node's quantities come together, so the index is made at most
  // once per node, and only one is alive at a time.
  static constexpr size_t kFiledNamesFrom = 16;
  const tvml::Module* names_module_ = nullptr;
  std::unique_ptr<tvml::PhysicalQuantityNames> names_;
  // The names the node being translated defines, each with its quantity. A
  // node's quantities come together, so one node's names are held at a time.
  const MD* defining_node_ = nullptr;
  std::unordered_map<std::string_view, const PQ*> defined_in_node_;
  // The SBML variables the quantities of the node being translated set
  // through a bridge, each with its quantity.
  std::unordered_map<std::string, const PQ*> bridged_in_node_;
  // Where CreateForPQ places the error of the quantity being translated,
  // when not at the quantity's own line.
  int fault_line_ = 0;
};

int DataObjMaker::LineOf(const PQ& pq, const tvml::StatementHolder* from) {
  const tvml::TargetPhysicalQuantity* target = pq.target_physical_quantity();
  const bool overridden = target != nullptr && from != nullptr &&
                          (from == target->implementation() || from == target->initial_value());
  const bool extra = from != nullptr && from == pq.physical_quantity()->extra_implementation();
  return overridden || extra ? from->line() : 0;
}

bool DataObjMaker::CheckOwnName(const PQ& pq, const std::string& name,
                                const tvml::StatementHolder* from) {
  const tvml::PhysicalQuantity& q = *pq.physical_quantity();
  if (IsOwnName(q, name)) return true;
  const tvml::PhysicalQuantity* other = pq.md()->module()->GetPhysicalQuantityWithName(name);
  std::string whose = "physical quantity " + DescribeAtLine(q) + " of " + DescribeModule(*pq.md());
  if (from != nullptr && from == q.extra_implementation()) {
    whose = "the extra-implementation of " + whose;
  } else if (LineOf(pq, from) != 0) {
    whose = "the override of " + whose;
  }
  return FailAt(LineOf(pq, from), __LINE__,
                whose + " has an equation for " + name +
                    (other != nullptr ? ", the name of physical quantity " + DescribeAtLine(*other)
                                      : std::string()) +
                    ": a quantity's equations define its own name or its elements");
}

bool DataObjMaker::Define(const PQ& pq, const tvsim::GSimID& id,
                          const tvml::StatementHolder* from) {
  // The interned name lives as long as the object set.
  const std::string& name = objects_.GetSymbol(id).GetName();
  const tvml::PhysicalQuantity& q = *pq.physical_quantity();
  if (!CheckOwnName(pq, name, from)) return false;
  EnterNode(*pq.md());
  const auto taken = defined_in_node_.emplace(name, &pq);
  if (taken.second || taken.first->second == &pq) return true;
  return FailAt(LineOf(pq, from), __LINE__,
                "physical quantities " + DescribeAtLine(*taken.first->second->physical_quantity()) +
                    " and " + DescribeAtLine(q) + " of " + DescribeModule(*pq.md()) +
                    " both define " + name);
}

void DataObjMaker::IndexLeaves() {
  leaves_indexed_ = true;
  for (const auto& entry : forest_.leaves()) {
    leaves_by_module_[entry.second->GetModuleID()].push_back(entry.second);
  }
  // Copies have random uuids: in the order they were made, their objects'
  // ids do not change from run to run.
  for (auto& entry : leaves_by_module_) {
    std::sort(entry.second.begin(), entry.second.end(), MDOrder());
  }
}

const std::vector<const MD*>& DataObjMaker::GetLeavesOfModule(const boost::uuids::uuid& module_id) {
  static const std::vector<const MD*> kNone;
  if (!leaves_indexed_) IndexLeaves();
  auto found = leaves_by_module_.find(module_id);
  return found != leaves_by_module_.end() ? found->second : kNone;
}

const tvsim::GSimID* DataObjMaker::FindDefined(const boost::uuids::uuid& scope,
                                               const std::string& name) const {
  if (const tvsim::GSimID* found = tables_.imported.Find(scope, name)) return found;
  // Quantities define names too; a connector is hardly ever one of them, so
  // only a miss asks the defined names.
  return tables_.defined.Scan(scope, name);
}

const tvsim::GSimID* DataObjMaker::Resolve(const boost::uuids::uuid& scope, const std::string& name,
                                           bool aliases) const {
  static const tvsim::GSimID kTime = tvsim::TIME_VAR_ID;
  if (name == "time" && forest_.GetLeaf(scope) != nullptr) return &kTime;
  const tvsim::GSimID* found = tables_.defined.Find(scope, name);
  if (found == nullptr && aliases) found = tables_.resolved_aliases.Find(scope, name);
  return found;
}

bool DataObjMaker::CreateForASTs(sbml::ASTMap* asts) {
  if (asts == nullptr) return true;
  for (auto it = asts->begin(); it != asts->end(); ++it) {
    if (Interrupted(__LINE__)) return false;
    const std::string& name = it->first.second;
    sbml::AST* entry = it->second;
    // Every copy of a template's module imports the same entry: the first
    // leaf takes the entry's tree, every further leaf a copy of it.
    tvsim::CalcObj* original = nullptr;
    for (const MD* leaf : GetLeavesOfModule(it->first.first)) {
      tvsim::GSimID id;
      if (!GetNewID(name, *leaf, &id)) return false;
      tvsim::CalcObj* tree = nullptr;
      if (entry->type() == sbml::AST::kOde || entry->type() == sbml::AST::kAssignment) {
        if (original == nullptr) {
          original = entry->calc_obj();
          TVSIM_ASSERT(original);
          entry->set_calc_obj(nullptr);
          tree = original;
        } else {
          tree = cas::CloneCalcObj(*original);
        }
      }
      tvsim::DataObj* object = nullptr;
      switch (entry->type()) {
        case sbml::AST::kOde:
          object = new tvsim::OrdinaryDiffEqObj(
              id, cas::DerivativeEquation(name, tree), GetStep(*leaf),
              cas::AssignEquation(name, Number(entry->initial_value(), values_)));
          break;
        case sbml::AST::kAssignment:
          object = new tvsim::FunctionObj(id, cas::AssignEquation(name, tree), GetStep(*leaf));
          break;
        case sbml::AST::kConstant:
          object = new tvsim::StaticParamObj(
              id, cas::AssignEquation(name, Number(entry->initial_value(), values_)));
          break;
        default:
          return Fail(__LINE__,
                      "AST '" + name + "' of unknown type: " + std::to_string(entry->type()));
      }
      object->set_internal(sbml::IsInternalName(name));
      InternImported(leaf->uuid(), name, id, object, objects_, &tables_);
    }
  }
  return true;
}

bool DataObjMaker::CreateForEventClauses(const sbml::ASTMap* asts,
                                         sbml::EventClauseMap* event_clauses) {
  if (event_clauses == nullptr) return true;
  for (auto it = event_clauses->begin(); it != event_clauses->end(); ++it) {
    if (Interrupted(__LINE__)) return false;
    const boost::uuids::uuid& uuid = it->first;
    sbml::EventClause* clause = it->second;
    const std::string& target = clause->assignment()->id();
    // As for entries: the first leaf takes the clause's tree, the others
    // copies of it.
    tvsim::CalcObj* original = nullptr;
    for (const MD* leaf : GetLeavesOfModule(uuid)) {
      const std::string where = boost::uuids::to_string(leaf->uuid()) + ":" + target;
      const tvsim::GSimID* found = tables_.imported.Find(leaf->uuid(), target);
      const sbml::AST* entry = nullptr;
      if (asts != nullptr) {
        auto e = asts->find(NameKey(uuid, target));
        if (e != asts->end()) entry = e->second;
      }
      if (found == nullptr || entry == nullptr) {
        return Fail(__LINE__, "missing event assignment variable " + where);
      }
      switch (entry->type()) {
        case sbml::AST::kOde:
        case sbml::AST::kAssignment:
          break;
        case sbml::AST::kConstant: {
          // A constant that an event sets becomes a state that only events
          // change, under the constant's id.
          const tvsim::GSimID id = *found;
          DropDataObj(id, objects_);
          tvsim::DataObj* state = new tvsim::OrdinaryDiffEqObj(
              id, cas::DerivativeEquation(target, Number(0, values_)), GetStep(*leaf),
              cas::AssignEquation(target, Number(entry->initial_value(), values_)));
          state->set_internal(sbml::IsInternalName(target));
          InternDataObj(id, state, objects_);
          break;
        }
        default:
          return Fail(__LINE__,
                      "AST of unexpected type " + std::to_string(entry->type()) + ": " + where);
      }
      tvsim::CalcObj* tree = nullptr;
      if (original == nullptr) {
        original = clause->toCalcObj();
        tree = original;
      } else {
        tree = cas::CloneCalcObj(*original);
      }
      // The post-process object writes the variable: the name stays bound
      // to the variable's own object.
      tvsim::GSimID id;
      if (!GetNewID(target, *leaf, &id)) return false;
      InternDataObj(id, new tvsim::PostprocessObj(id, tree, GetStep(*leaf)), objects_);
    }
  }
  return true;
}

bool DataObjMaker::FormEquations(const PQ& pq, cas::Annotator* annotator,
                                 const mathml::Statement* statement,
                                 const tvml::StatementHolder* from, const char* empty_text,
                                 Equations* equations) {
  if (!annotator->FormEquations(statement, equations->get())) {
    fault_line_ = LineOf(pq, from);
    return false;
  }
  if (equations->empty()) {
    return FailAt(LineOf(pq, from), __LINE__, empty_text + ToString(*statement));
  }
  return true;
}

bool DataObjMaker::CreateForPQ(const PQ& pq) {
  // Whatever refuses the quantity (its equations, their operators, names and
  // values, its bridge) records its error here first; the error then goes on
  // at the quantity's place.
  base::Message own;
  base::Message* const outer = message_;
  message_ = &own;
  const int end_before = tables_.end_id;
  fault_line_ = 0;
  const bool ok = CreateForPQHere(pq);
  message_ = outer;
  PassPlaced(own, ok ? nullptr : &pq);
  // The objects made for the quantity take its place, for errors found in
  // them after the translation.
  if (ok && tables_.end_id > end_before && places_ != nullptr) {
    const int first = std::max(end_before, tables_.first_id);
    places_->Set(first, tables_.end_id,
                 QuantityPlace{pq.physical_quantity()->line(),
                               pq.physical_quantity()->physical_quantity_id()});
  }
  return ok;
}

bool DataObjMaker::CreateForPQHere(const PQ& pq) {
  const MD& md = *pq.md();
  const tvml::PhysicalQuantity* q = pq.physical_quantity();
  const tvml::Module* m = md.module();

  base::TimeScale time_scale(0);
  if (!m->GetTimeScale(&time_scale)) {
    return Fail(__LINE__, "the step of " + tvml::ModuleText(*m) +
                              " has no length in the model's time unit: give its capsule a step "
                              "in a time unit");
  }
  cas::Annotator annotator(md.module(), values_, message_);
  annotator.set_quantity_name(q->name());
  if (m->physical_quantities().size() >= kFiledNamesFrom) {
    if (names_module_ != m) {
      names_.reset(new tvml::PhysicalQuantityNames(*m));
      names_module_ = m;
    }
    annotator.set_names(names_.get());
  }
  const double max_delay = q->max_delay() * time_scale.ToDouble();

  const tvml::Implementation* implementation = pq.GetImplementation();
  if (implementation != nullptr && implementation->bridge() != nullptr) {
    bool done = false;
    if (!CreateForBridge(pq, *implementation->bridge(), &annotator, max_delay, &done)) {
      return false;
    }
    if (done) return true;
  }

  int port_id = 0;
  if (q->ReferPort(port_id)) return CreateForPortReader(pq, max_delay);

  switch (q->type()) {
    case tvml::PhysicalQuantity::kState:
      return CreateForState(pq, &annotator, max_delay);
    case tvml::PhysicalQuantity::kVariableParameter:
    case tvml::PhysicalQuantity::kStaticParameter:
      return CreateForParameter(pq, &annotator, max_delay);
    default:
      return true;
  }
}

bool DataObjMaker::CreateForBridge(const PQ& pq, const tvml::Bridge& bridge,
                                   cas::Annotator* annotator, double max_delay, bool* done) {
  const MD& md = *pq.md();
  const std::string& name = pq.physical_quantity()->name();
  const std::string connector = "/sbml:" + bridge.GetValue();
  const tvsim::GSimID* found = FindDefined(md.uuid(), connector);
  if (found == nullptr) {
    // The bridge's sub-type picks the connector; none of that type, or one
    // naming no variable of the imported document, leaves it nothing.
    if (bridge.GetValue().empty()) {
      return Fail(__LINE__, "the bridge has no connector of type \"" + bridge.sub_type() +
                                "\", which its sub-type names");
    }
    return Fail(__LINE__, "the bridge's connector names " + bridge.GetValue() +
                              ", but the module defines no " + connector +
                              " before it: its imported SBML model holds no variable of that id");
  }
  switch (bridge.direction()) {
    case tvml::Bridge::kGet: {
      // The quantity takes the variable's value: a definition that computes
      // one would define it twice, and be dropped.
      const tvml::Definition* definition = pq.GetImplementation()->definition();
      if (definition != nullptr && !(definition->type() == tvml::Definition::kAssign &&
                                     definition->sub_type() == tvml::Definition::kBridge)) {
        return FailAt(LineOf(pq, pq.GetImplementation()), __LINE__,
                      "physical quantity " + Named(*pq.physical_quantity()) +
                          " takes the value of " + bridge.GetValue() +
                          " through a bridge of direction \"get\", and its definition would "
                          "give it another: the definition of such a quantity is <definition "
                          "type=\"assign\" sub-type=\"bridge\"/>");
      }
      // name = connector, translated like any statement of the module.
      auto* apply = new mathml::NodeElement(mathml::Element::kApply);
      apply->AddChild(new mathml::NodeElement(mathml::Element::kEq));
      apply->AddChild(new mathml::TokenElement(mathml::Element::kCi, name));
      apply->AddChild(new mathml::TokenElement(mathml::Element::kCi, connector));
      mathml::ElementStatement statement(apply);
      Equations equations;
      if (!FormEquations(pq, annotator, &statement, nullptr,
                         "the MathML defines no value of the quantity: ", &equations))
        return false;
      for (const auto& entry : equations.map()) {
        tvsim::GSimID id;
        if (!GetNewID(entry.first, md, &id) || !Define(pq, id, pq.GetImplementation())) {
          return false;
        }
        auto* object = new tvsim::FunctionObj(id, equations.Take(entry.first), GetStep(md));
        object->set_max_delay(max_delay);
        InternVariable(md.uuid(), id, object, objects_, &tables_);
      }
      *done = true;
      return true;
    }
    case tvml::Bridge::kSet: {
      // The imported variable is driven by the quantity, under its own id;
      // a second quantity driving it would replace the first one's object.
      EnterNode(md);
      const auto taken = bridged_in_node_.emplace(connector, &pq);
      if (!taken.second && taken.first->second != &pq) {
        return Fail(__LINE__, "physical quantities " +
                                  DescribeAtLine(*taken.first->second->physical_quantity()) +
                                  " and " + DescribeAtLine(*pq.physical_quantity()) + " of " +
                                  DescribeModule(md) + " both set " + bridge.GetValue() +
                                  " of the imported SBML model through a bridge of direction "
                                  "\"set\": one quantity sets a variable");
      }
      const tvsim::GSimID id = *found;
      DropDataObj(id, objects_);
      auto* object = new tvsim::FunctionObj(
          id, cas::AssignEquation(connector, cas::VariableLeaf(name)), GetStep(md));
      object->set_max_delay(max_delay);
      InternDataObj(id, object, objects_);
      return true;
    }
    default:
      return true;
  }
}

bool DataObjMaker::CreateForPortReader(const PQ& pq, double max_delay) {
  const tvml::ExtraImplementation* extra = pq.physical_quantity()->extra_implementation();
  if (extra == nullptr) {
    tables_.aliases.push_back(&pq);
    return true;
  }
  const tvml::Definition* definition = extra->definition();
  tvsim::CalcType type = tvsim::PLUS_NARY;
  if (definition != nullptr && definition->type() == tvml::Definition::kLoop &&
      definition->sub_type() == tvml::Definition::kIteration) {
    // The loop stands for the sum of the sources; its statements are not
    // translated, but a loop without them is no loop.
    const auto* loop = dynamic_cast<const tvml::IterationLoopDefinition*>(definition);
    if (loop == nullptr || loop->iteration() == nullptr || loop->iteration()->begin() == nullptr ||
        loop->iteration()->statement() == nullptr) {
      return FailAt(extra->line(), __LINE__,
                    "the <iteration> of the extra-implementation of physical quantity " +
                        Named(*pq.physical_quantity()) +
                        " lacks its <begin> or its <definition>: a loop over a port's sources "
                        "has both");
    }
    type = tvsim::PLUS_NARY;
  } else if (definition != nullptr && definition->type() == tvml::Definition::kReduction) {
    if (!GetCalcTypeForReduction(definition->sub_type(), &type)) {
      return FailAt(extra->line(), __LINE__,
                    "the reduction of physical quantity " + Named(*pq.physical_quantity()) +
                        " names no way to combine its sources: give its <definition "
                        "type=\"reduction\"> the sub-type sum, max, mean or min");
    }
  } else {
    int port_id = 0;
    pq.physical_quantity()->ReferPort(port_id);
    return FailAt(extra->line(), __LINE__,
                  "the extra-implementation of physical quantity " +
                      Named(*pq.physical_quantity()) + ", which reads in-port " +
                      std::to_string(port_id) +
                      ", is neither a reduction nor an iteration loop: a quantity that reads a "
                      "port combines its sources with a <definition type=\"reduction\"> of "
                      "sub-type sum, max, mean or min, or a <definition type=\"loop\" "
                      "sub-type=\"iteration\">");
  }

  // A combination of nothing has no value, as an alias of nothing has none.
  const auto sources = network_.Lookup(&pq);
  if (sources.first == sources.second) return Fail(__LINE__, NoEdgeText(pq));
  const MD& md = *pq.md();
  const std::string& name = pq.physical_quantity()->name();
  auto* combination = new tvsim::CalcOperObj(type);
  for (auto it = sources.first; it != sources.second; ++it) {
    combination->AddOperand(cas::VariableLeaf(GetNameForMultipleInput(*it->second)));
    tables_.multiple_inputs.emplace(&pq, it->second);
  }
  tvsim::GSimID id;
  if (!GetNewID(name, md, &id) || !Define(pq, id, nullptr)) {
    delete combination;
    return false;
  }
  auto* object = new tvsim::FunctionObj(id, cas::AssignEquation(name, combination), GetStep(md));
  object->set_max_delay(max_delay);
  InternVariable(md.uuid(), id, object, objects_, &tables_);
  return true;
}

bool DataObjMaker::CreateForState(const PQ& pq, cas::Annotator* annotator, double max_delay) {
  const MD& md = *pq.md();
  const tvml::Implementation* implementation = pq.GetImplementation();
  const tvml::InitialValue* initial_value = pq.GetInitialValue();
  if (implementation == nullptr || implementation->statement() == nullptr) {
    return FailAt(LineOf(pq, implementation), __LINE__, NoMathText(pq, "implementation"));
  }
  if (initial_value == nullptr || initial_value->statement() == nullptr) {
    return FailAt(LineOf(pq, initial_value), __LINE__,
                  initial_value == nullptr
                      ? "physical quantity " + Named(*pq.physical_quantity()) +
                            ", a state, has no <initial-value>: give it one that defines its "
                            "value at the start"
                      : NoMathText(pq, "initial-value"));
  }
  Equations rates;
  if (!FormEquations(pq, annotator, implementation->statement(), implementation,
                     "the MathML defines no value of the quantity: ", &rates)) {
    return false;
  }
  Equations initials;
  if (!FormEquations(
          pq, annotator, initial_value->statement(), initial_value,
          "the MathML of the initial value defines no value of the quantity: ", &initials)) {
    return false;
  }
  const tvml::ExtraImplementation* extra = pq.physical_quantity()->extra_implementation();
  Equations extras;
  if (extra != nullptr && extra->statement() != nullptr &&
      !FormEquations(pq, annotator, extra->statement(), extra,
                     "the MathML defines no value of the quantity: ", &extras)) {
    return false;
  }

  // The start values and the passes around the step define the state too:
  // an equation of theirs for another name would be dropped unused.
  for (const auto& entry : initials.map()) {
    if (!CheckOwnName(pq, entry.first, initial_value)) return false;
  }
  for (const auto& entry : extras.map()) {
    if (!CheckOwnName(pq, entry.first, extra)) return false;
  }
  for (const auto& entry : rates.map()) {
    const std::string& name = entry.first;
    tvsim::GSimID id;
    if (!GetNewID(name, md, &id) || !Define(pq, id, implementation)) return false;
    if (initials.map().count(name) == 0) {
      return FailAt(LineOf(pq, initial_value), __LINE__,
                    "the <initial-value> of physical quantity " + Named(*pq.physical_quantity()) +
                        " gives " + name + " no start value: define every name its rate defines");
    }
    auto* state =
        new tvsim::OrdinaryDiffEqObj(id, rates.Take(name), GetStep(md), initials.Take(name));
    state->set_max_delay(max_delay);
    InternVariable(md.uuid(), id, state, objects_, &tables_);
    // Without an order the extra equation has no place in a step.
    const bool after = extra != nullptr && extra->order() == tvml::ExtraImplementation::kAfter;
    const bool before = extra != nullptr && extra->order() == tvml::ExtraImplementation::kBefore;
    if (extras.map().count(name) == 0 || !(after || before)) continue;
    tvsim::GSimID companion_id;
    if (!GetNewID(name, md, &companion_id)) return false;
    tvsim::DataObj* companion = nullptr;
    if (after) {
      companion = new tvsim::PostprocessObj(companion_id, extras.Take(name), GetStep(md));
    } else {
      companion = new tvsim::PreprocessObj(companion_id, extras.Take(name), GetStep(md));
    }
    InternDataObj(companion_id, companion, objects_);
  }
  return true;
}

bool DataObjMaker::CreateForParameter(const PQ& pq, cas::Annotator* annotator, double max_delay) {
  const MD& md = *pq.md();
  const tvml::Implementation* implementation = pq.GetImplementation();
  if (implementation == nullptr || implementation->statement() == nullptr) {
    return FailAt(LineOf(pq, implementation), __LINE__, NoMathText(pq, "implementation"));
  }
  Equations equations;
  if (!FormEquations(pq, annotator, implementation->statement(), implementation,
                     "the MathML defines no value of the quantity: ", &equations)) {
    return false;
  }
  const bool is_static = pq.physical_quantity()->type() == tvml::PhysicalQuantity::kStaticParameter;
  for (const auto& entry : equations.map()) {
    tvsim::GSimID id;
    if (!GetNewID(entry.first, md, &id) || !Define(pq, id, implementation)) return false;
    tvsim::DataObj* object = nullptr;
    if (is_static) {
      object = new tvsim::StaticParamObj(id, equations.Take(entry.first));
    } else {
      object = new tvsim::FunctionObj(id, equations.Take(entry.first), GetStep(md));
      object->set_max_delay(max_delay);
    }
    InternVariable(md.uuid(), id, object, objects_, &tables_);
  }
  return true;
}

bool DataObjMaker::ResolveAliases() {
  for (const PQ* p : tables_.aliases) {
    if (Interrupted(__LINE__)) return false;
    // Follow chains of forwarding quantities to the first one with an id.
    // An alias met on the way resolves to where its own chain ends: the same.
    std::set<const PQ*> visited;
    const PQ* current = p;
    while (true) {
      if (!visited.insert(current).second) {
        int port_id = 0;
        p->physical_quantity()->ReferPort(port_id);
        return Fail(__LINE__,
                    preprocessor_.Place(
                        *p, "in-port " + std::to_string(port_id) + " of " +
                                tvml::ModuleText(*p->md()->module()) +
                                ", which physical quantity \"" + p->physical_quantity()->name() +
                                "\" reads, leads back to it through quantities that each read a "
                                "port: values flow from a quantity that computes one; lead one "
                                "edge of the cycle from such a quantity"));
      }
      const size_t count = network_.CountLookup(current);
      if (count == 0) return Fail(__LINE__, preprocessor_.Place(*current, NoEdgeText(*current)));
      if (count > 1) return Fail(__LINE__, SeveralSourcesText(*current));
      const PQ* source = network_.Lookup(current).first->second;
      const tvsim::GSimID* found =
          Resolve(source->md()->uuid(), source->physical_quantity()->name(), false);
      if (found != nullptr) {
        tables_.resolved_aliases.Add(p->md()->uuid(), &p->physical_quantity()->name(), *found);
        break;
      }
      current = source;
    }
  }
  tables_.resolved_aliases.Sort();
  return true;
}

bool DataObjMaker::ResolveMultipleInputs() {
  for (const auto& pair : tables_.multiple_inputs) {
    if (Interrupted(__LINE__)) return false;
    const PQ* q = pair.first;
    const PQ* s = pair.second;
    const tvsim::GSimID* found = Resolve(s->md()->uuid(), s->physical_quantity()->name(), true);
    if (found == nullptr) {
      return Fail(__LINE__,
                  preprocessor_.Place(*q, "physical quantity " + DescribeQuantity(*s) +
                                              ", one of the sources that physical quantity \"" +
                                              q->physical_quantity()->name() +
                                              "\" combines, has no value of its own to read"));
    }
    tables_.multiple_texts.push_back(GetNameForMultipleInput(*s));
    tables_.multiple_names.Add(q->md()->uuid(), &tables_.multiple_texts.back(), *found);
  }
  tables_.multiple_names.Sort();
  return true;
}

bool DataObjMaker::Bind() {
  // The names of one node at a time, in the order they win.
  IdTable table;
  const boost::uuids::uuid* table_scope = nullptr;
  // In id order, so that the first unresolved name reported does not depend
  // on where the objects happen to live in memory.
  for (int n = tables_.first_id; n < tables_.end_id; ++n) {
    if (Interrupted(__LINE__)) return false;
    const tvsim::GSimID id(n, -1);
    tvsim::DataObj* object = objects_.c_ptr(id);
    if (object == nullptr) continue;
    const boost::uuids::uuid& scope = objects_.GetSymbol(id).GetScopeUuid();
    if (table_scope == nullptr || *table_scope != scope) {
      table.Clear();
      if (forest_.GetLeaf(scope) != nullptr) {
        table.Emplace(scope, "time", tvsim::TIME_VAR_ID);
      }
      tables_.defined.Enter(scope, &table);
      tables_.resolved_aliases.Enter(scope, &table);
      tables_.multiple_names.Enter(scope, &table);
      table_scope = &scope;
    }
    base::Message own;
    if (!object->RemapVarGID(scope, table, &own)) {
      // Named where the quantity the object was made from is written.
      const PQ* pq = FindQuantity(scope, n);
      if (pq == nullptr) {
        message_->Append(own);
      } else {
        PassPlaced(own, pq);
      }
      return false;
    }
    message_->Append(own);
  }
  return true;
}

const PQ* DataObjMaker::FindQuantity(const boost::uuids::uuid& scope, int n) const {
  if (places_ == nullptr) return nullptr;
  const int quantity_id = places_->Find(n).quantity_id;
  const MD* md = forest_.GetLeaf(scope);
  if (quantity_id == 0 || md == nullptr) return nullptr;
  const auto range = network_.GetMDRange(md);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->physical_quantity()->physical_quantity_id() == quantity_id) return it->second;
  }
  return nullptr;
}

}  // namespace

bool Preprocessor::CreateDataObjs(const base::TimeScale& scale, tvsim::DataObjSet& objects,
                                  tvsim::DataValSet& values, base::Message* message) {
  DataObjMaker maker(*this, forest_, network_, scale, objects, values, message);
  quantity_places_.clear();
  maker.set_places(&quantity_places_);
  // "time" of every leaf is bound to the simulated time from here on, though
  // it takes no table entry until binding.
  DebugPrintMemoryUsage("CDO: end mapping TIME_VAR_ID");

  if (!maker.CreateForASTs(asts_)) return false;
  DebugPrintMemoryUsage("CDO: end create DataObjs for ASTs");

  if (!maker.CreateForEventClauses(asts_, event_clauses_)) return false;
  // Trees of modules that no leaf instantiates are still held: free them.
  sbml::FreeUnusedTrees(asts_, event_clauses_);
  maker.EndImports();
  DebugPrintMemoryUsage("CDO: end create DataObjs for EventClauses");

  {
    // Only when the caller gives the statements up.
    std::unique_ptr<StatementReaders> readers;
    if (free_statements_) readers.reset(new StatementReaders(network_));
    for (const auto& entry : network_.pqs()) {
      if (base::Interrupted(__LINE__, kFile, message) || !maker.CreateForPQ(*entry.second)) {
        return false;
      }
      if (readers != nullptr) readers->Translated(*entry.second);
    }
  }
  DebugPrintMemoryUsage("CDO: end create DataObjs for TVML");

  maker.EndTranslation();

  if (!maker.ResolveAliases()) return false;
  DebugPrintMemoryUsage("CDO: end alias");

  if (!maker.ResolveMultipleInputs()) return false;
  DebugPrintMemoryUsage("CDO: end alias for multiple inputs");

  if (!maker.Bind()) return false;
  DebugPrintMemoryUsage("CDO: end RemapVarGIDs");
  return true;
}

}  // namespace tvpp
