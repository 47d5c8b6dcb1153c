#ifndef TVSIM_TVPP_PREPROCESSOR_H_
#define TVSIM_TVPP_PREPROCESSOR_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/functional/hash.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include "base/time_span.h"
#include "sbml/ast.h"
#include "tvpp/md_forest.h"
#include "tvpp/pq_network.h"

namespace base {
class Message;
}  // namespace base

namespace tvml {
class Edge;
class Instance;
class Module;
class PhysicalQuantity;
class TarvelModel;
}  // namespace tvml

namespace tvsim {
class DataObjSet;
class DataValSet;
}  // namespace tvsim

namespace tvpp {

// Prepares a loaded and validated TVML model for the simulation.
//
// Preprocess builds the module-instance forest along capsulation, replaces
// every template's subtree by one copy per instance of the template (the top
// copy under the instance's module-id, the copies below it under fresh
// random uuids), gives every functional-unit instance its simulated physical
// quantities and its time step, and links every quantity that reads a port
// to the quantities that feed it. CreateDataObjs then turns the result into
// data objects.
//
// One preprocessor serves one model load; the model and the SBML maps must
// outlive it. Not synchronised.
// Where in the model file the quantity an object was made from begins: its
// line and its physical-quantity-id; 0 and 0 for an object of no quantity.
struct QuantityPlace {
  int line = 0;
  int quantity_id = 0;
};

// The places of a load's objects by the numbers of their global ids, as runs
// of consecutive numbers: a load's ids may start anywhere up to
// DataObjSet::kMaxId (after naming tables taken from elsewhere), where a
// table of every number would take gigabytes.
class QuantityPlaces {
 public:
  // Gives the numbers from first up to end the place; runs are given in
  // ascending order.
  void Set(int first, int end, const QuantityPlace& place) {
    if (first < end) runs_.push_back(Run{first, end, place});
  }
  // The place of number n; none (0 and 0) when no run holds it.
  QuantityPlace Find(long n) const {
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), n,
                                        [](long x, const Run& run) { return x < run.first; });
    if (after == runs_.begin() || n >= std::prev(after)->end) return QuantityPlace();
    return std::prev(after)->place;
  }
  void clear() { runs_.clear(); }

 private:
  struct Run {
    int first;
    int end;
    QuantityPlace place;
  };
  std::vector<Run> runs_;
};

class Preprocessor {
 public:
  // Orders modules by module-id and instances by their module-id, so that
  // walks over them do not follow the objects' addresses.
  struct ModuleOrder {
    bool operator()(const tvml::Module* a, const tvml::Module* b) const;
  };
  struct InstanceOrder {
    bool operator()(const tvml::Instance* a, const tvml::Instance* b) const;
  };
  // The instances of each template capsule, in the order recorded.
  using InstanceMap = std::multimap<const tvml::Module*, const tvml::Instance*, ModuleOrder>;

  // Keeps the model and the two SBML maps (not owned; CreateDataObjs moves
  // their expression trees into data objects). print_memory makes every step
  // write a memory-usage line to standard error.
  Preprocessor(const tvml::TarvelModel& model, sbml::ASTMap* asts,
               sbml::EventClauseMap* event_clauses, bool print_memory);
  ~Preprocessor();
  Preprocessor(const Preprocessor&) = delete;
  Preprocessor& operator=(const Preprocessor&) = delete;

  // Builds the forest, the quantities and their links. False after
  // recording one error; the forest and the network may then be partly
  // built, and the preprocessor may only be destroyed. Call once.
  bool Preprocess(base::Message* message);

  // Creates every data object of the model in |objects| under fresh global
  // ids, each registered in the scope of its module instance, and binds
  // every variable reference of the new trees. |scale| converts a node's
  // time step into the simulation clock's. Requires a successful Preprocess;
  // call once. False after one error has been recorded; the objects made
  // until then stay in |objects|, which owns them.
  bool CreateDataObjs(const base::TimeScale& scale, tvsim::DataObjSet& objects,
                      tvsim::DataValSet& values, base::Message* message);

  // Lets CreateDataObjs free the MathML statement of each implementation,
  // initial value and extra implementation of the model as soon as the last
  // quantity that reads it has been translated, so that the parsed MathML
  // and the objects made from it are not both whole at once. For a caller
  // that reads none of those statements afterwards; call before
  // CreateDataObjs.
  void FreeStatementsWhenTranslated() { free_statements_ = true; }

  // The model file's name, which the errors of CreateDataObjs that concern
  // one quantity begin with (see Place); none by default.
  void set_model_file(const std::string& model_file) { model_file_ = model_file; }
  const std::string& model_file() const { return model_file_; }

  // `text` at the place of the quantity, as the TVML reader writes its
  // errors: "<file>:<line>: <text> (in module "m", physical quantity 2 "y")",
  // the line being where the quantity begins. A template copy's quantity
  // adds which instance's copy of which template it is in, outermost first:
  // ", in the copy for instance "first" of template "cell"". Without a model
  // file or a line, that part is left out. A `line` above 0 stands for the
  // quantity's: where the mistake is written apart from it (an override, an
  // extra implementation).
  std::string Place(const PQ& pq, const std::string& text, int line = 0) const;

  // After CreateDataObjs: the place of the quantity each object was made
  // from, by the number of its global id (GSimID::gid); numbers past the end
  // have none. Moves the table out.
  QuantityPlaces TakeQuantityPlaces() { return std::move(quantity_places_); }

  // With the print-memory flag set, writes "%,<label>, <max RSS>" to
  // standard error; otherwise nothing.
  void DebugPrintMemoryUsage(const char* label) const;

  // A new quantity of md, owned by the network.
  PQ* CreatePQ(MD* md, const tvml::PhysicalQuantity* physical_quantity);

  // Writes md's subtree as nested DOT clusters: one cluster per node, one
  // quoted line per quantity of a functional unit.
  std::ostream& PrintSubgraphs(const MD* md, int depth, std::ostream& out) const;

  // The label of md's objects: for a copy, the labels of the instances it
  // was copied for, the outermost first, joined by "/" (a copy inside nested
  // templates names the whole chain, so that no two copies share a name);
  // for a node of the model itself the forest's label.
  std::string GetLabel(const MD* md) const;

  // An edge as the messages name it: by its edge-id.
  static std::string EdgeText(const tvml::Edge& edge);
  // The model's data-carrying edges whose head is in-port port_id of md's
  // module (or, for a template's copy, of md itself), in edge-id order.
  std::vector<const tvml::Edge*> GetEdgesInto(const MD& md, int port_id) const;

  const MDForest& forest() const { return forest_; }
  const PQNetwork& network() const { return network_; }

 private:
  using TemplateTops = std::map<const tvml::Module*, MD*>;
  // Random copy uuids land all over a tree; a hash finds each in one probe.
  using UuidSet = std::unordered_set<boost::uuids::uuid, boost::hash<boost::uuids::uuid>>;
  // The instances a copy was made for, the one being instantiated first,
  // then those the copied node had been made for (a copy of a nested
  // template's copy). Tells apart the copies that one instance makes of
  // several copies of the same module.
  using Lineage = std::vector<const tvml::Instance*>;
  struct LineageLess {
    bool operator()(const Lineage& a, const Lineage& b) const {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), InstanceOrder());
    }
  };
  // Each instance is one object, so a lineage is told by its pointers.
  struct LineageHash {
    std::size_t operator()(const Lineage& lineage) const {
      return boost::hash_range(lineage.begin(), lineage.end());
    }
  };
  // For each module of an instantiated template subtree (the template
  // capsule included), the uuid of each of its copies, by lineage. Only the
  // port graph reads it.
  using InstanceCopies = std::map<Lineage, boost::uuids::uuid, LineageLess>;
  using InstanceCopyTable =
      std::unordered_map<boost::uuids::uuid, InstanceCopies, boost::hash<boost::uuids::uuid>>;
  // Copy uuids by the part of their lineage that an edge's copies share.
  using CopiesByContext = std::multimap<Lineage, boost::uuids::uuid, LineageLess>;

  // The steps of Preprocess.
  bool CreateInitialForest(TemplateTops* template_tops, base::Message* message);
  void SortCapsuleModules(std::vector<const tvml::Module*>* capsules) const;
  bool CollectInstances(InstanceMap* instances, base::Message* message) const;
  // Refuses an override that no copy would take: one aimed at a module that
  // is no functional unit inside its instance's template (or one inside a
  // template there that no instance copies), at a quantity the module has
  // not or does not simulate, at the implementation of a quantity that reads
  // a port, or one that would drop the bridge by which the template's
  // quantity sets an imported SBML variable. Each at the override's line.
  bool CheckOverrides(const InstanceMap& instances, base::Message* message) const;
  // Warns, at its line, of each initial value and extra implementation the
  // model writes that the translation of its quantity does not read, of the
  // quantities and imports of modules that are no functional units, and of
  // instances whose copies lie inside a template that nothing copies.
  void WarnOfUnreadParts(const InstanceMap& instances, base::Message* message) const;
  // The module-ids the templates refer to.
  std::set<boost::uuids::uuid> GetTemplateTops() const;
  // The first capsule above m, below stop (null: up to the root), that a
  // template refers to and no instance copies: the copies of m made inside
  // it are never simulated. Null when none; *reached tells whether the walk
  // met stop.
  const tvml::Module* FindUncopiedTemplateAbove(const tvml::Module& m, const tvml::Module* stop,
                                                const std::set<boost::uuids::uuid>& template_tops,
                                                const InstanceMap& instances, bool* reached) const;
  MD* InstantiateSubtree(const tvml::Instance* instance, const MD* md, bool top, UuidSet* uuids);
  // Whether a template top lies above md in the forest.
  bool IsInsideTemplate(const MD* md) const;
  // The number of lineage in lineages_, entered there when it is new.
  uint32_t NumberLineage(Lineage lineage);
  // A port as the model file writes it, for errors: its id and its module,
  // and for a copy of a template the template and the instances it was
  // copied for, never a copy's generated uuid.
  std::string DescribePort(const PQKey& key) const;
  // The module whose ports an edge's end at module_id has: that of the live
  // node of the uuid (`live`, null for none), else the model's module, else
  // the template capsule of the instance of that module-id; null for none.
  const tvml::Module* GetEndModule(const boost::uuids::uuid& module_id,
                                   const tvml::Module* live) const;
  // The module an edge's end names, as the model file writes it, and the
  // subject of what it has: "module \"m\", which the module", or, for an
  // instance, the instance and the capsule it copies.
  std::string DescribeEnd(const boost::uuids::uuid& module_id, const tvml::Module& module) const;
  // Whether the module is a template capsule or lies inside one.
  bool InTemplate(const tvml::Module& module) const;
  // A template as the messages about the model's structure name it.
  std::string TemplateText(const boost::uuids::uuid& template_id) const;
  // A module's name in quotes, or its module-id when it has none.
  static std::string QuotedName(const tvml::Module& module);
  // Refuses two copies of one module whose labels are the same: their
  // objects would share output names. Walks md's subtree.
  bool CheckCopyLabels(const MD* md,
                       std::map<std::pair<const tvml::Module*, std::string>, uint32_t>* labels,
                       base::Message* message) const;
  void CollectRestPQs(MD* md);
  // Follows the model's data-carrying edges through capsule and instance
  // ports and records, for every quantity that reads an in-port of a
  // functional unit, the quantities that feed it. False after recording an
  // error; no direction is recorded then.
  bool BuildNetwork(const InstanceMap& instances, base::Message* message);
  // Whether the module with module_id is capsule or lies below it.
  bool Encloses(const tvml::Module* capsule, const boost::uuids::uuid& module_id) const;
  // The copies of one end of an edge (module_id; the other end other_id),
  // keyed so that the copies of both ends inside one copy of the subtree
  // holding the edge share their key.
  CopiesByContext GetCopiesByContext(const boost::uuids::uuid& module_id,
                                     const boost::uuids::uuid& other_id,
                                     const InstanceCopies& copies) const;
  // The copies of an edge's end at module_id, and in *module_of_copies the
  // module they are copies of. An end at an instance's module-id has, inside
  // each copy of an enclosing template, the copy of the instance's top
  // (collected into *of_instance). Null when the end has no copies.
  const InstanceCopies* GetCopiesOfEnd(const boost::uuids::uuid& module_id,
                                       InstanceCopies* of_instance,
                                       boost::uuids::uuid* module_of_copies) const;
  // The uuids of the forest's nodes, and the module-ids of template
  // capsules with an instance among them (the ends an edge of the model
  // itself joins), each with the module whose ports it has. Sorted by uuid.
  std::vector<std::pair<boost::uuids::uuid, const tvml::Module*>> GetLiveEnds(
      const InstanceMap& instances) const;

  const tvml::TarvelModel& model_;
  sbml::ASTMap* asts_;                   // not owned
  sbml::EventClauseMap* event_clauses_;  // not owned
  bool print_memory_;
  bool free_statements_ = false;
  std::string model_file_;
  QuantityPlaces quantity_places_;
  boost::uuids::random_generator_mt19937 generator_;  // its own, seeded by Boost
  MDForest forest_;
  PQNetwork network_;
  InstanceCopyTable instance_copies_;
  // The lineages of the copies, each once: a copy's lineage() numbers its
  // entry from 1. All the copies one instance makes of one subtree share one.
  std::vector<Lineage> lineages_;
  // The number of each lineage, while copies are made.
  std::unordered_map<Lineage, uint32_t, LineageHash> lineage_numbers_;
};

}  // namespace tvpp

#endif  // TVSIM_TVPP_PREPROCESSOR_H_
