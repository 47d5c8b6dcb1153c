#ifndef TVSIM_CAS_SBML_DIRECTOR_H_
#define TVSIM_CAS_SBML_DIRECTOR_H_

#include <map>
#include <string>
#include <utility>

#include <boost/uuid/uuid.hpp>

#include "base/time_span.h"
#include "calc_objs/var_gid_table.h"
#include "core/gsim_id.h"
#include "sbml/ast.h"

namespace base {
class Message;
}  // namespace base

namespace tvsim {
class DataObj;
class DataObjSet;
class DataValSet;
}  // namespace tvsim

namespace cas {

// Turns the entries and event clauses of a pure SBML model into data
// objects, one per entry and one per clause, each under a fresh global id:
//
//   ODE entry x         ODE           d(x)/d(time) := tree, x := initial value
//   assignment entry x  function      x := tree
//   constant entry x    static param  x := value
//   event clause on x   post-process  cond(if-then(trigger, x := value))
//
// A constant that an event sets becomes a state that only events change:
// an ODE with derivative 0 under the constant's id. The objects of names the
// reader made for itself (sbml::IsInternalName) are marked internal, so that
// results list only the model's own quantities.
//
// The trees are taken out of the entries and clauses: each passes to the one
// data object that receives it, and the entry no longer refers to it. The
// director owns none of what it is given.
class SBMLDirector {
 public:
  // Object -> scope uuid under which the names of its trees resolve.
  typedef std::map<tvsim::DataObj*, boost::uuids::uuid> ObjectScopes;
  // (scope uuid, "/sbml:" name) -> global id of the object that defines it.
  typedef tvsim::VarGIDTable VariableIds;

  // Keeps the maps and the value set (new constants go there); copies the
  // step, which every ODE, function and post-process object receives.
  SBMLDirector(sbml::ASTMap* asts, sbml::EventClauseMap* event_clauses, tvsim::DataValSet& values,
               const base::TimeStep& time_step);
  SBMLDirector(const SBMLDirector&) = delete;
  SBMLDirector& operator=(const SBMLDirector&) = delete;

  // Creates the objects in `objects`: the entries in map order (ids taken in
  // that order), then the clauses in map order. Fills `object_scopes` for
  // every object made and `variable_ids` for every entry. The caller then
  // enters the time variable and binds every object's names through
  // RemapVarGID with the two tables.
  //
  // False, after one error in message, for an entry of a kind other than
  // ODE, assignment or constant, or a clause whose target no entry defines
  // or is of such a kind, and when a stop is asked for (base::Interrupted,
  // before each entry and clause). Objects made before the failure stay in `objects`
  // (which owns them) and in the tables.
  bool CreateDataObjs(tvsim::DataObjSet& objects, ObjectScopes& object_scopes,
                      VariableIds& variable_ids, base::Message* message);

 private:
  sbml::ASTMap* asts_;
  sbml::EventClauseMap* event_clauses_;
  tvsim::DataValSet& values_;
  base::TimeStep time_step_;
};

}  // namespace cas

#endif  // TVSIM_CAS_SBML_DIRECTOR_H_
