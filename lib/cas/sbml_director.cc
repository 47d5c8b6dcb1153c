/*
 * Turns a pure SBML model into data objects in two passes over the maps. The first pass makes one
 * object per AST entry and records its global id under its scope uuid and name. The second pass
 * makes one post-process object per event clause and needs those ids to find each target. It also
 * replaces an event-set constant made in the first pass. Each tree moves into the object made for
 * it, and the entry's pointer is cleared afterwards.
 */
#include "cas/sbml_director.h"

#include <boost/uuid/uuid_io.hpp>

#include "base/interrupt.h"
#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "cas/equation_form.h"
#include "data_objs/data_obj.h"
#include "data_objs/data_obj_set.h"
#include "data_vals/data_val_set.h"

namespace cas {

namespace {

// Source name given with __LINE__ to the interrupt checks and errors.
const char kFile[] = "../../../lib/cas/sbml_director";

}  // namespace

SBMLDirector::SBMLDirector(sbml::ASTMap* asts, sbml::EventClauseMap* event_clauses,
                           tvsim::DataValSet& values, const base::TimeStep& time_step)
    : asts_(asts), event_clauses_(event_clauses), values_(values), time_step_(time_step) {}

bool SBMLDirector::CreateDataObjs(tvsim::DataObjSet& objects, ObjectScopes& object_scopes,
                                  VariableIds& variable_ids, base::Message* message) {
  // A stop asked for ends the work at the next entry or clause.
  for (auto it = asts_->begin(); it != asts_->end(); ++it) {
    if (base::Interrupted(__LINE__, kFile, message)) return false;
    // Entries are keyed by the pair (scope uuid, variable name).
    const boost::uuids::uuid& uuid = it->first.first;
    const std::string& name = it->first.second;
    sbml::AST* entry = it->second;
    tvsim::GSimID id;
    // When no id is handed out, the work ends before any object is made for this entry.
    if (!objects.GetNewID(name, uuid, uuid, "", "", &id, message)) return false;
    tvsim::DataObj* object = nullptr;
    switch (entry->type()) {
      case sbml::AST::kOde:
        // The entry's tree becomes the rate, and a new double constant holding the entry's initial
        // value becomes the starting assignment.
        object = new tvsim::OrdinaryDiffEqObj(
            id, DerivativeEquation(name, entry->calc_obj()), time_step_,
            AssignEquation(name, new tvsim::CalcConstObj(
                                     values_.CreateDataValDouble(entry->initial_value()))));
        break;
      case sbml::AST::kAssignment:
        object = new tvsim::FunctionObj(id, AssignEquation(name, entry->calc_obj()), time_step_);
        break;
      case sbml::AST::kConstant:
        object = new tvsim::StaticParamObj(
            id, AssignEquation(name, new tvsim::CalcConstObj(
                                         values_.CreateDataValDouble(entry->initial_value()))));
        break;
      default:
        message->Error(__LINE__, kFile,
                       "AST '" + name + "' of unknown type: " + std::to_string(entry->type()));
        return false;
    }
    object->set_internal(sbml::IsInternalName(name));
    // The tree now belongs to the object.
    entry->set_calc_obj(nullptr);
    variable_ids.Set(uuid, name, id);
    objects[id] = object;
    object_scopes[object] = uuid;
  }

  for (auto it = event_clauses_->begin(); it != event_clauses_->end(); ++it) {
    if (base::Interrupted(__LINE__, kFile, message)) return false;
    const boost::uuids::uuid& uuid = it->first;
    sbml::EventClause* clause = it->second;
    const std::string& target = clause->assignment()->id();
    // The same (uuid, name) key as in the first pass, used to learn which kind of entry defines
    // the target.
    const auto key = std::make_pair(uuid, target);
    const tvsim::GSimID* found = variable_ids.Find(uuid, target);
    if (found == nullptr) {
      message->Error(
          __LINE__, kFile,
          "missing event assignment variable " + boost::uuids::to_string(uuid) + ":" + target);
      return false;
    }
    const auto entry = asts_->find(key);
    // A target with an id but no entry reads as kTrigger, which has no case and so falls to the
    // error below.
    const sbml::AST::Type type =
        entry != asts_->end() ? entry->second->type() : sbml::AST::kTrigger;
    switch (type) {
      case sbml::AST::kOde:
      case sbml::AST::kAssignment:
        break;
      case sbml::AST::kConstant: {
        // A constant that an event sets becomes a state that only events
        // change, under the constant's id.
        const tvsim::GSimID id = *found;
        // Release takes the static param out of the set without freeing it. The object is then
        // deleted and its scope entry dropped before another object is stored under the same id.
        tvsim::DataObj* constant = objects.Release(id);
        object_scopes.erase(constant);
        delete constant;
        tvsim::DataObj* state = new tvsim::OrdinaryDiffEqObj(
            id, DerivativeEquation(target, new tvsim::CalcConstObj(values_.CreateDataValDouble(0))),
            time_step_,
            AssignEquation(target, new tvsim::CalcConstObj(values_.CreateDataValDouble(
                                       entry->second->initial_value()))));
        state->set_internal(sbml::IsInternalName(target));
        objects[id] = state;
        object_scopes[state] = uuid;
        break;
      }
      default:
        message->Error(__LINE__, kFile,
                       "AST of unexpected type " + std::to_string(type) + ": " +
                           boost::uuids::to_string(uuid) + ":" + target);
        return false;
    }
    // The post-process object writes the variable: its target leaf binds to
    // the variable's own object, so the id table keeps that one.
    tvsim::GSimID id;
    // The event object gets an id of its own, which is not entered into variable_ids.
    if (!objects.GetNewID(target, uuid, uuid, "", "", &id, message)) return false;
    tvsim::DataObj* event = new tvsim::PostprocessObj(id, clause->toCalcObj(), time_step_);
    objects[id] = event;
    object_scopes[event] = uuid;
  }
  return true;
}

}  // namespace cas
