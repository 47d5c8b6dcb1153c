#include "sbml/ode_model_fill.h"

#include <sbml/SBMLTypes.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/interrupt.h"
#include "calc_objs/calc_obj.h"
#include "core/gsim_id.h"
#include "sbml/ode_model.h"

namespace sbml {

namespace {

const char kFile[] = "../../../lib/sbml/ode_model_fill";

// The prefix that puts SBML ids into the system's variable names.
const char kSbmlPrefix[] = "/sbml:";

// The entry filed under (scope, name), created when absent. A tree that an
// earlier writer left there has reached no object yet and is freed.
AST& EntryFor(ASTMap* asts, const boost::uuids::uuid& scope, const std::string& name) {
  AST& entry = (*asts)[std::make_pair(scope, name)];
  delete entry.calc_obj();
  entry.set_calc_obj(nullptr);
  entry.set_id(name);
  return entry;
}

// The rate as toCalcObj converts the tree that OdeModel::GetOde builds of
// it, node for node and constant for constant in the same order, without
// that tree: the kinetic laws are converted where the tree would hold
// copies of them.
tvsim::CalcObj* ConvertReactionRate(const OdeModel& model, const OdeModel::ReactionRate& rate,
                                    tvsim::DataValSet& values, base::Message* message) {
  // One sum of all the terms: a species in many reactions would otherwise
  // nest a level per reaction.
  std::vector<std::unique_ptr<tvsim::CalcObj>> terms;
  terms.reserve(rate.terms.size());
  for (const OdeModel::ReactionRate::Term& term : rate.terms) {
    std::unique_ptr<tvsim::CalcObj> stoichiometry;
    if (term.stoichiometry != 1 && term.stoichiometry != -1) {
      stoichiometry.reset(AST::toCalcConstObj(term.stoichiometry, values));
    }
    std::unique_ptr<tvsim::CalcObj> law(model.law(term.law).ToCalcObj(values, message));
    if (law == nullptr) return nullptr;
    if (term.stoichiometry == -1) {
      law.reset(tvsim::CalcOperObj::Create1(tvsim::MINUS_UNARY, law.release()));
    } else if (stoichiometry != nullptr) {
      law.reset(
          tvsim::CalcOperObj::Create2(tvsim::TIMES_NARY, stoichiometry.release(), law.release()));
    }
    terms.push_back(std::move(law));
  }
  std::unique_ptr<tvsim::CalcObj> rate_sum;
  if (terms.empty()) {
    rate_sum.reset(AST::toCalcConstObj(0, values));
  } else if (terms.size() == 1) {
    rate_sum = std::move(terms[0]);
  } else {
    std::unique_ptr<tvsim::CalcOperObj> sum(new tvsim::CalcOperObj(tvsim::PLUS_NARY));
    for (auto& term : terms) sum->AddOperand(term.release());
    rate_sum = std::move(sum);
  }
  if (rate.compartment.empty()) return rate_sum.release();
  return tvsim::CalcOperObj::Create2(tvsim::DIVIDE_BINARY, rate_sum.release(),
                                     AST::toCalcVarObj(rate.compartment));
}

}  // namespace

bool FetchASTs(const OdeModel& model, const boost::uuids::uuid& scope, ASTMap* asts,
               tvsim::DataValSet& values, base::Message* message) {
  const int neq = model.GetNeq();
  const int num_assignments = model.GetNumAssignments();
  const int num_constants = model.GetNumConstants();

  // The indices on the stack: the model's own hand out one allocation each.
  // A stop asked for ends the work at the next variable or event.
  for (int i = 0; i < neq; ++i) {
    if (base::Interrupted(__LINE__, kFile, message)) return false;
    const VariableIndex index(i);
    const OdeModel::ReactionRate* reaction_rate = model.GetReactionRate(index);
    const ASTNode* rate = reaction_rate == nullptr ? model.GetOde(index) : nullptr;
    if (reaction_rate == nullptr && rate == nullptr) break;
    const std::string name = kSbmlPrefix + model.GetName(index);
    tvsim::CalcObj* tree = reaction_rate != nullptr
                               ? ConvertReactionRate(model, *reaction_rate, values, message)
                               : AST::toCalcObj(rate, values, message);
    if (tree == nullptr) return false;
    AST& entry = EntryFor(asts, scope, name);
    entry.set_type(AST::kOde);
    entry.set_initial_value(model.values()[index.index()]);
    entry.set_calc_obj(tree);
  }

  for (int j = 0; j < num_assignments; ++j) {
    if (base::Interrupted(__LINE__, kFile, message)) return false;
    const VariableIndex index(neq + j);
    const ASTNode* math = model.GetAssignment(index);
    if (math == nullptr) break;
    const std::string name = kSbmlPrefix + model.GetName(index);
    tvsim::CalcObj* tree = AST::toCalcObj(math, values, message);
    if (tree == nullptr) return false;
    AST& entry = EntryFor(asts, scope, name);
    entry.set_type(AST::kAssignment);
    entry.set_calc_obj(tree);
  }

  for (int k = 0; k < num_constants; ++k) {
    const VariableIndex index(neq + num_assignments + k);
    const std::string name = kSbmlPrefix + model.GetName(index);
    AST& entry = EntryFor(asts, scope, name);
    entry.set_type(AST::kConstant);
    entry.set_initial_value(model.values()[neq + num_assignments + k]);
  }
  return true;
}

bool FetchEventClauses(const OdeModel& model, const boost::uuids::uuid& scope,
                       EventClauseMap* event_clauses, tvsim::DataValSet& values,
                       base::Message* message) {
  const std::vector<std::string>& names = model.names();
  const int num_names = static_cast<int>(names.size());
  auto add = [&](const ASTNode* trigger, const ASTNode* math, const std::string& target) {
    EventClause* clause = EventClause::Create(trigger, math, kSbmlPrefix + target, values, message);
    if (clause == nullptr) return false;
    boost::uuids::uuid key = scope;
    event_clauses->insert(key, clause);
    return true;
  };
  for (const OdeEvent& event : model.events()) {
    if (base::Interrupted(__LINE__, kFile, message)) return false;
    if (event.trigger() == nullptr) continue;
    const int memory = event.memory();
    if (memory < 0 || memory >= num_names) continue;
    // The event fires when its trigger holds now but did not at the end of
    // the last step; every post-processing step reads the values from
    // before any of them writes, so all assignments see the same state.
    ASTNode rising(AST_LOGICAL_AND);
    rising.addChild(CopyMath(event.trigger()).release());
    ASTNode* was_false = new ASTNode(AST_LOGICAL_NOT);
    ASTNode* last = new ASTNode(AST_NAME);
    last->setName(names[memory].c_str());
    was_false->addChild(last);
    rising.addChild(was_false);
    bool any = false;
    for (size_t j = 0; j < event.num_assignments(); ++j) {
      const ASTNode* math = event.assignment(j);
      const int target = event.target(j);
      if (math == nullptr || target < 0 || target >= num_names) continue;
      if (!add(&rising, math, names[target])) return false;
      any = true;
    }
    // The memory takes the trigger's value at the end of every step.
    ASTNode always(AST_INTEGER);
    always.setValue(1);
    if (any && !add(&always, event.trigger(), names[memory])) return false;
  }
  return true;
}

void FreeUnusedTrees(ASTMap* asts, EventClauseMap* event_clauses) {
  if (asts != nullptr) {
    for (auto it = asts->begin(); it != asts->end(); ++it) {
      delete it->second->calc_obj();
      it->second->set_calc_obj(nullptr);
    }
  }
  if (event_clauses != nullptr) {
    for (auto it = event_clauses->begin(); it != event_clauses->end(); ++it) {
      // A clause hands both of its trees over at once; one that still has
      // them gives them up into a tree that is then dropped.
      if (it->second->assignment()->calc_obj() != nullptr) delete it->second->toCalcObj();
    }
  }
}

}  // namespace sbml
