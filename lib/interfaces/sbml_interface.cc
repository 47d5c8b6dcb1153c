#include "interfaces/sbml_interface.h"

#include <map>
#include <memory>
#include <utility>

#include <boost/filesystem.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include "base/assert.h"
#include "base/interrupt.h"
#include "base/message.h"
#include "cas/sbml_director.h"
#include "core/sim_cur_state.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "sbml/ast.h"
#include "sbml/ode_model.h"
#include "sbml/ode_model_fill.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/interfaces/sbml_interface";

// The scope of every name of a pure SBML model.
const boost::uuids::uuid kScope = boost::uuids::nil_uuid();

bool FetchASTs(const sbml::OdeModel* model, sbml::ASTMap* asts, DataValSet& values,
               base::Message* message) {
  TVSIM_ASSERT(model);
  TVSIM_ASSERT(asts);
  return sbml::FetchASTs(*model, kScope, asts, values, message);
}

bool FetchEventClauses(const sbml::OdeModel* model, sbml::EventClauseMap* event_clauses,
                       DataValSet& values, base::Message* message) {
  TVSIM_ASSERT(model);
  TVSIM_ASSERT(event_clauses);
  return sbml::FetchEventClauses(*model, kScope, event_clauses, values, message);
}

// Frees, when the load ends, the trees that entries and clauses still hold
// (those of a load that stopped before they reached a data object); the maps
// themselves free only the entries and clauses.
class UnusedTreeGuard {
 public:
  UnusedTreeGuard(sbml::ASTMap* asts, sbml::EventClauseMap* event_clauses)
      : asts_(asts), event_clauses_(event_clauses) {}
  ~UnusedTreeGuard() { sbml::FreeUnusedTrees(asts_, event_clauses_); }
  UnusedTreeGuard(const UnusedTreeGuard&) = delete;
  UnusedTreeGuard& operator=(const UnusedTreeGuard&) = delete;

 private:
  sbml::ASTMap* asts_;
  sbml::EventClauseMap* event_clauses_;
};

}  // namespace

SBMLInterface::SBMLInterface(const std::string& sbml_file) : sbml_file_(sbml_file) {}

SBMLInterface::~SBMLInterface() {}

bool SBMLInterface::Initialize(int /*debug_level*/, base::Message* message) {
  if (sbml_file_.empty()) {
    message->Error(__LINE__, kFile, "sbml_file argument missing for SBML interface");
    return false;
  }
  boost::system::error_code error;
  if (!boost::filesystem::exists(sbml_file_, error)) {
    message->Error(__LINE__, kFile, sbml_file_ + " is not a file");
    return false;
  }
  return true;
}

bool SBMLInterface::CreateInitialObjects(DataObjSet& objects, DataValSet& values,
                                         SimCurState& state, base::Message* message) {
  std::string reason;
  std::unique_ptr<sbml::OdeModel> model = sbml::OdeModel::CreateFromFile(sbml_file_, &reason);
  if (model == nullptr) {
    message->Error(__LINE__, kFile, "could not create ODE model of " + sbml_file_ + ": " + reason);
    return false;
  }
  // A stop asked for during the load ends it between its phases.
  if (base::Interrupted(__LINE__, kFile, message)) return false;

  sbml::ASTMap asts;
  sbml::EventClauseMap event_clauses;
  UnusedTreeGuard guard(&asts, &event_clauses);
  if (!FetchASTs(model.get(), &asts, values, message)) return false;
  if (!FetchEventClauses(model.get(), &event_clauses, values, message)) return false;
  // The converted trees do not refer to the ODE model.
  model.reset();
  if (base::Interrupted(__LINE__, kFile, message)) return false;

  const bool has_events = !event_clauses.empty();
  cas::SBMLDirector director(&asts, &event_clauses, values, state.time_step());
  cas::SBMLDirector::ObjectScopes object_scopes;
  cas::SBMLDirector::VariableIds variable_ids;
  if (!director.CreateDataObjs(objects, object_scopes, variable_ids, message) ||
      base::Interrupted(__LINE__, kFile, message)) {
    return false;
  }
  // The post-processing objects are the model's events, which take effect
  // when their triggers turn true, not at the end of the step that finds so.
  if (has_events) objects.set_locate_post_processing(true);

  variable_ids.Set(kScope, "time", TIME_VAR_ID);
  for (const auto& object : object_scopes) {
    if (base::Interrupted(__LINE__, kFile, message) ||
        !object.first->RemapVarGID(kScope, variable_ids, message)) {
      return false;
    }
  }
  return true;
}

}  // namespace tvsim
