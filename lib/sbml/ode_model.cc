#include "sbml/ode_model.h"

#include "base/assert.h"
#include "base/interrupt.h"
#include "sbml/function_calls.h"
#include "sbml/ode_model_builder.h"
#include "xml/model_xml.h"

namespace sbml {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calls f on every name node of math.
template <typename F>
void ForEachName(ASTNode* math, F f) {
  if (math == nullptr) return;
  if (math->getType() == AST_NAME && math->getName() != nullptr) f(math);
  std::vector<ASTNode*> children;
  Children(math, &children);
  for (ASTNode* child : children) ForEachName(child, f);
}

// The name of the first call of a function in math, in reading order; null
// when there is none.
const char* FirstCall(const ASTNode* math) {
  std::vector<const ASTNode*> stack{math};
  std::vector<const ASTNode*> children;
  while (!stack.empty()) {
    const ASTNode* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    if (node->getType() == AST_FUNCTION) return node->getName() != nullptr ? node->getName() : "";
    Children(node, &children);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return nullptr;
}

std::unique_ptr<ASTNode> Number(double value) {
  std::unique_ptr<ASTNode> node(new ASTNode(AST_REAL));
  node->setValue(value);
  return node;
}

// How refusals name a rule.
std::string RuleName(const Rule& rule) {
  return std::string(rule.isRate() ? "the rate rule" : "the assignment rule") + " for " +
         Quoted(rule.getVariable());
}

}  // namespace

std::unique_ptr<OdeModel> OdeModelBuilder::Finish(std::unique_ptr<SBMLDocument> document,
                                                  const SbmlSkeleton* skeleton) {
  // libSBML frees a document in one call that asks for no stop, as long for
  // a large one as a stage of the load.
  struct FreeUnpollably {
    void operator()(SBMLDocument* freed) const {
      const base::UnpollableCall freeing(base::UnpollableCall::Kind::kFree);
      delete freed;
    }
  };
  const std::unique_ptr<SBMLDocument, FreeUnpollably> held(document.release());
  document_ = held.get();
  model_ = document_->getModel();
  if (model_ == nullptr) {
    Refuse("the document holds no model");
    return nullptr;
  }
  if (!Take(*document_->getModel(), document_->getLevel()) || !CheckDocument(skeleton)) {
    return nullptr;
  }
  document_checked_ = true;
  if (!CheckScope() || !IndexSymbols() || !CollectFunctions() || !CollectRules()) return nullptr;
  // Start values asked for while reactions are collected (stoichiometries
  // set by initial assignments) depend on which species are amounts.
  ChooseForms();
  if (Interrupted() || !CollectReactions()) return nullptr;
  std::unique_ptr<OdeModel> ode_model(new OdeModel());
  if (Interrupted() || !Assemble(ode_model.get())) return nullptr;
  if (Interrupted() || !AddEvents(ode_model.get())) return nullptr;
  PlaceRules(ode_model.get());
  // The laws that the species' rates share; the others are not needed.
  for (size_t i = 0; i < laws_.size(); ++i) {
    if (law_uses_[i] <= 0) laws_[i] = StoredMath();
  }
  ode_model->laws_ = std::move(laws_);
  return ode_model;
}

bool OdeModelBuilder::Shallow(const ASTNode* math, const std::string& where) {
  const size_t depth = MathDepth(math);
  if (depth > kMaxMathDepth) return Refuse(NestedTooDeep(where, depth));
  const std::string miscount = AST::CountRefusals(math);
  return miscount.empty() || Refuse(where + ": " + miscount);
}

bool OdeModelBuilder::CollectFunctions() {
  if (model_->getNumFunctionDefinitions() == 0) return true;
  calls_ = FunctionCalls::Create(
      document_->getModel(),
      [this](const ASTNode* math, const std::string& where) { return Shallow(math, where); },
      limits_.expanded_nodes, reason_);
  return calls_ != nullptr;
}

bool OdeModelBuilder::CheckScope() {
  const Model& model = *model_;
  if (model.isSetConversionFactor()) {
    return Refuse("conversion factors are not supported: the model has one");
  }
  for (unsigned int i = 0; i < model.getNumRules(); ++i) {
    if (model.getRule(i)->isAlgebraic()) {
      return Refuse("algebraic rules are not supported: rule " + std::to_string(i + 1) +
                    " of the model is one");
    }
  }
  for (const SpeciesRecord& s : species_) {
    if (s.conversion_factor) {
      return Refuse("conversion factors are not supported: the species " + Quoted(s.id) +
                    " has one");
    }
  }
  for (const ReactionRecord& reaction : reactions_) {
    const std::string id = Quoted(reaction.id);
    if (reaction.fast) return Refuse("the fast reaction " + id + " is not supported");
    if (reaction.math.empty()) return Refuse("the reaction " + id + " has no kinetic law");
    for (const ReferenceRecord& reference : reaction.references) {
      if (reference.variable) {
        return Refuse("the variable stoichiometry of reaction " + id + " is not supported");
      }
    }
  }
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    if (model.getEvent(i)->isSetDelay()) {
      return Refuse("delayed events are not supported: " + EventName(*model.getEvent(i), i) +
                    " has a delay");
    }
  }
  return CheckIdsUsedAsValues();
}

bool OdeModelBuilder::CheckIdsUsedAsValues() {
  const Model& model = *model_;
  // A reaction's id stands for its rate and a species reference's id for
  // its stoichiometry. Both may be read; a stoichiometry may be set at the
  // start. One that a rule or an event changes during the run is variable,
  // which the rates do not follow; a reference declared not constant that
  // nothing changes keeps its value like any other.
  struct Owner {
    const ReactionRecord* reaction;
    bool constant;  // a reference declared constant; false for a reaction's id
    bool reference;
  };
  // Nothing changes an id in a model without rules, events and initial
  // assignments: the table of owners is not needed.
  if (model.getNumRules() == 0 && model.getNumEvents() == 0 &&
      model.getNumInitialAssignments() == 0) {
    return true;
  }
  std::unordered_map<std::string, Owner> owners;
  for (const ReactionRecord& reaction : reactions_) {
    owners[reaction.id] = Owner{&reaction, false, false};
    for (const ReferenceRecord& reference : reaction.references) {
      if (!reference.id.empty()) owners[reference.id] = Owner{&reaction, reference.constant, true};
    }
  }
  if (owners.empty()) return true;
  // What changes an id, in document order: rules and event assignments with
  // math, and initial assignments to a reaction's id.
  std::vector<std::pair<std::string, std::string>> changes;  // id, what changes it
  for (unsigned int i = 0; i < model.getNumRules(); ++i) {
    const Rule* rule = model.getRule(i);
    if (!rule->isSetMath()) continue;
    changes.emplace_back(rule->getVariable(), RuleName(*rule));
  }
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    const Event* event = model.getEvent(i);
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      const EventAssignment* assignment = event->getEventAssignment(j);
      if (!assignment->isSetMath()) continue;
      changes.emplace_back(assignment->getVariable(), EventName(*event, i));
    }
  }
  for (unsigned int i = 0; i < model.getNumInitialAssignments(); ++i) {
    const std::string& id = model.getInitialAssignment(i)->getSymbol();
    const auto owner = owners.find(id);
    if (owner != owners.end() && !owner->second.reference) {
      changes.emplace_back(id, "an initial assignment");
    }
  }
  for (const auto& change : changes) {
    const auto owner = owners.find(change.first);
    if (owner == owners.end()) continue;
    if (owner->second.reference && !owner->second.constant) {
      return Refuse("the variable stoichiometry of reaction " + Quoted(owner->second.reaction->id) +
                    " is not supported: " + change.second + " changes " + Quoted(change.first));
    }
    return Refuse("the id " + Quoted(change.first) +
                  " of a reaction or species reference is set by " + change.second +
                  "; that is not supported");
  }
  return true;
}

bool OdeModelBuilder::Unique(const std::string& id) {
  // libSBML finds such clashes in a whole document; a file read in batches
  // shows them only here.
  if (symbols_.count(id) == 0) return true;
  return Refuse("the id " + Quoted(id) + " is declared more than once");
}

bool OdeModelBuilder::Declare(const std::string& id, Symbol symbol) {
  return symbols_.emplace(id, symbol).second || Unique(id);
}

bool OdeModelBuilder::IndexSymbols() {
  const Model& model = *model_;
  for (unsigned int i = 0; i < model.getNumCompartments(); ++i) {
    if (!Declare(model.getCompartment(i)->getId(), Symbol{Kind::kCompartment, false, i, 0}))
      return false;
  }
  for (size_t i = 0; i < species_.size(); ++i) {
    if (!Declare(species_[i].id, Symbol{Kind::kSpecies, false, i, 0})) return false;
  }
  for (size_t i = 0; i < parameters_.size(); ++i) {
    if (!Declare(parameters_[i].id, Symbol{Kind::kParameter, false, i, 0})) return false;
  }
  for (size_t i = 0; i < reactions_.size(); ++i) {
    const ReactionRecord& reaction = reactions_[i];
    if (!Declare(reaction.id, Symbol{Kind::kReaction, false, i, 0})) return false;
    for (size_t j = 0; j < reaction.references.size(); ++j) {
      const std::string& id = reaction.references[j].id;
      if (!id.empty() && !Declare(id, Symbol{Kind::kReference, false, i, j})) return false;
    }
  }
  // The other ids of the model's one name space.
  for (unsigned int i = 0; i < model.getNumFunctionDefinitions(); ++i) {
    if (!Unique(model.getFunctionDefinition(i)->getId())) return false;
  }
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    const Event* event = model.getEvent(i);
    if (event->isSetId() && !Unique(event->getId())) return false;
  }
  for (const SpeciesRecord& s : species_) {
    const auto c = symbols_.find(s.compartment);
    if (c == symbols_.end() || c->second.kind != Kind::kCompartment) {
      return Refuse("the compartment " + Quoted(s.compartment) + " of the species " + Quoted(s.id) +
                    " is not declared");
    }
  }
  return true;
}

std::unique_ptr<ASTNode> OdeModelBuilder::Prepare(
    const ASTNode* math, const std::string& where,
    const std::map<std::string, std::string>* locals) {
  // The document is the builder's: flattened first, its long sums are not
  // copied a level per term.
  FlattenSums(const_cast<ASTNode*>(math));
  return PrepareOwn(CopyMath(math), where, locals);
}

std::unique_ptr<ASTNode> OdeModelBuilder::PrepareOwn(
    std::unique_ptr<ASTNode> copy, const std::string& where,
    const std::map<std::string, std::string>* locals) {
  // The math comes with its long sums flattened, and so does its
  // expansion, whose depth and size are judged before it is made.
  if (!Shallow(copy.get(), where)) return nullptr;
  if (calls_ != nullptr && copy != nullptr) {
    copy = calls_->Expand(std::move(copy), where, reason_);
    if (copy == nullptr) return nullptr;
  }
  // A call that is left was not expanded: its function has no body, or the
  // model defines none of that name.
  const char* called = FirstCall(copy.get());
  if (called != nullptr) {
    const FunctionDefinition* definition = model_->getFunctionDefinition(called);
    Refuse("the math of " + where + " calls " + Quoted(called) + ", " +
           (definition != nullptr ? "whose definition has no body"
                                  : "which the model does not define"));
    return nullptr;
  }
  std::string undeclared;
  ForEachName(copy.get(), [&](ASTNode* node) {
    std::string name = node->getName();
    if (CheckName(&name, locals, &undeclared)) node->setName(name.c_str());
  });
  if (!undeclared.empty()) {
    Refuse("the math of " + where + " reads " + Quoted(undeclared) +
           ", which the model does not declare");
    return nullptr;
  }
  return copy;
}

bool OdeModelBuilder::CheckName(std::string* name, const std::map<std::string, std::string>* locals,
                                std::string* undeclared) {
  if (locals != nullptr) {
    const auto local = locals->find(*name);
    if (local != locals->end()) {
      *name = local->second;
      return true;
    }
  }
  const auto symbol = symbols_.find(*name);
  if (symbol == symbols_.end()) {
    if (undeclared->empty()) *undeclared = *name;
  } else if (symbol->second.kind == Kind::kReaction || symbol->second.kind == Kind::kReference) {
    read_ids_.insert(*name);
  }
  return false;
}

std::string OdeModelBuilder::PrepareNames(StoredMath* math,
                                          const std::map<std::string, std::string>* locals) {
  std::string undeclared;
  math->ForEachName([&](std::string* name) { CheckName(name, locals, &undeclared); });
  return undeclared;
}

bool OdeModelBuilder::Convertible(const ASTNode* math, const std::string& where) {
  const std::string refusal = AST::Refusal(math);
  return refusal.empty() || Refuse(where + ": " + refusal);
}

bool OdeModelBuilder::CollectRules() {
  const Model& model = *model_;
  for (unsigned int i = 0; i < model.getNumRules(); ++i) {
    if (Interrupted()) return false;
    const Rule* rule = model.getRule(i);
    // A rule without math (allowed since Level 3 Version 2) has no effect.
    if (!rule->isSetMath()) continue;
    const std::string& id = rule->getVariable();
    if (symbols_.count(id) == 0) {
      return Refuse("a rule sets " + Quoted(id) + ", which the model does not declare");
    }
    const std::string where = RuleName(*rule);
    std::unique_ptr<ASTNode> math = Prepare(rule->getMath(), where);
    if (math == nullptr || !Convertible(math.get(), where)) return false;
    if (rule->isRate()) {
      rate_order_.push_back(id);
      rate_rules_[id] = std::move(math);
    } else {
      assignment_order_.push_back(id);
      assignment_rules_[id] = std::move(math);
    }
  }
  for (unsigned int i = 0; i < model.getNumInitialAssignments(); ++i) {
    if (Interrupted()) return false;
    const InitialAssignment* assignment = model.getInitialAssignment(i);
    if (!assignment->isSetMath()) continue;
    const std::string& id = assignment->getSymbol();
    if (symbols_.count(id) == 0) {
      return Refuse("an initial assignment sets " + Quoted(id) +
                    ", which the model does not declare");
    }
    std::unique_ptr<ASTNode> math =
        Prepare(assignment->getMath(), "the initial assignment to " + Quoted(id));
    if (math == nullptr) return false;
    initial_assignments_[id] = std::move(math);
  }
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    const Event* event = model.getEvent(i);
    // An assignment without math has no effect.
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      const EventAssignment* assignment = event->getEventAssignment(j);
      if (assignment->isSetMath()) event_targets_.insert(assignment->getVariable());
    }
  }
  return true;
}

bool OdeModelBuilder::CollectReactions() {
  for (size_t i = 0; i < reactions_.size(); ++i) {
    if (Interrupted()) return false;
    ReactionRecord& reaction = reactions_[i];
    // Kinetic-law parameters become model constants "<reaction>_<parameter>".
    std::map<std::string, std::string> locals;
    for (size_t j = 0; j < reaction.locals.size(); ++j) {
      const ParameterRecord& parameter = reaction.locals[j];
      std::string name = reaction.id + "_" + parameter.id;
      while (symbols_.count(name) != 0) name += "_";
      if (!parameter.value.set) {
        return Refuse("the parameter " + Quoted(parameter.id) + " of the reaction " +
                      Quoted(reaction.id) + " has no value");
      }
      // libSBML finds this in a whole document only.
      if (!locals.emplace(parameter.id, name).second) {
        return Refuse("the kinetic law of " + Quoted(reaction.id) + " declares " +
                      Quoted(parameter.id) + " more than once");
      }
      symbols_[name] = Symbol{Kind::kLocal, false, i, j};
      local_names_.push_back(name);
    }
    if (reaction.math.Plain()) {
      // Nothing to expand: the names are renamed and checked where they are
      // held, as PrepareOwn does on a tree.
      const std::string undeclared = PrepareNames(&reaction.math, &locals);
      if (!undeclared.empty()) {
        return Refuse("the math of the kinetic law of " + Quoted(reaction.id) + " reads " +
                      Quoted(undeclared) + ", which the model does not declare");
      }
      laws_.push_back(std::move(reaction.math));
    } else {
      std::unique_ptr<ASTNode> math =
          PrepareOwn(reaction.math.Tree(), "the kinetic law of " + Quoted(reaction.id), &locals);
      if (math == nullptr) return false;
      laws_.emplace_back(std::move(math));
    }
    reaction.math = StoredMath();

    // A species listed more than once moves by the sum of its listings;
    // each by its index in species_.
    std::vector<std::pair<size_t, double>> net;
    for (size_t j = 0; j < reaction.references.size(); ++j) {
      const ReferenceRecord& reference = reaction.references[j];
      const auto symbol = symbols_.find(reference.species);
      if (symbol == symbols_.end() || symbol->second.kind != Kind::kSpecies) {
        return Refuse("the reaction " + Quoted(reaction.id) + " refers to " +
                      Quoted(reference.species) + ", which is no species");
      }
      // An initial assignment may set a constant stoichiometry.
      const double stoichiometry = !reference.id.empty()         ? StartValue(reference.id)
                                   : reference.stoichiometry.set ? reference.stoichiometry.value
                                                                 : 1.0;
      if (start_refused_) return false;
      const double signed_stoichiometry =
          j < reaction.num_reactants ? -stoichiometry : stoichiometry;
      bool found = false;
      for (auto& entry : net) {
        if (entry.first == symbol->second.index) {
          entry.second += signed_stoichiometry;
          found = true;
        }
      }
      if (!found) net.emplace_back(symbol->second.index, signed_stoichiometry);
    }
    law_uses_.push_back(0);
    terms_.resize(species_.size());
    for (const auto& entry : net) {
      if (entry.second == 0) continue;
      terms_[entry.first].push_back(Term{laws_.size() - 1, entry.second});
      // Only the rates of species that reactions change read the law.
      const SpeciesRecord& species = species_[entry.first];
      if (!species.constant && !species.boundary) ++law_uses_.back();
    }
  }
  return true;
}

bool OdeModelBuilder::IsAmount(const SpeciesRecord& species) const {
  return species.only_substance_units || sizeless_.count(species.compartment) != 0;
}

void OdeModelBuilder::ChooseForms() {
  const Model& model = *model_;
  for (unsigned int i = 0; i < model.getNumCompartments(); ++i) {
    const Compartment* c = model.getCompartment(i);
    const std::string& id = c->getId();
    const bool ruled = rate_rules_.count(id) != 0 || assignment_rules_.count(id) != 0;
    if (ruled || event_targets_.count(id) != 0) varying_.insert(id);
    // A compartment without size holds amounts; so does a Level 2
    // zero-dimensional one, which is never divided by. Level 3 gives
    // dimensions no such meaning: a sized compartment of 0 dimensions is
    // like any other.
    const bool zero_dimensional = document_->getLevel() < 3 && c->getSpatialDimensions() == 0;
    if (zero_dimensional || (!c->isSetSize() && !ruled && initial_assignments_.count(id) == 0)) {
      sizeless_.insert(id);
    }
  }
  for (const SpeciesRecord& s : species_) {
    const std::string& id = s.id;
    Form form;
    if (rate_rules_.count(id) != 0 || assignment_rules_.count(id) != 0) {
      form = Form::kRuled;
    } else if (s.constant) {
      form = Form::kConstant;
    } else if (!IsAmount(s) && varying_.count(s.compartment) != 0) {
      form = Form::kAmount;
    } else if (s.boundary) {
      form = Form::kConstant;
    } else {
      form = Form::kReacting;
    }
    forms_[id] = form;
  }
}

double OdeModelBuilder::Evaluate(const ASTNode* math, const std::string& where) {
  if (math == nullptr || start_refused_) return kNaN;
  std::set<std::string> names;
  CollectNames(math, names);
  for (const std::string& name : names) StartValue(name);
  return Computed(math, where);
}

double OdeModelBuilder::Computed(const ASTNode* math, const std::string& where,
                                 std::unique_ptr<ASTNode> owned) {
  if (start_refused_) return kNaN;
  double value = kNaN;
  std::string refusal;
  const auto value_of = [this](const std::string& name) {
    const auto found = start_values_.find(name);
    return found != start_values_.end() ? found->second : kNaN;
  };
  if (!(owned != nullptr ? ComputeStartValue(std::move(owned), value_of, &value, &refusal)
                         : ComputeStartValue(*math, value_of, &value, &refusal))) {
    RefuseStart(where + ": " + refusal);
    return kNaN;
  }
  return value;
}

std::unique_ptr<ASTNode> OdeModelBuilder::Converted(const SpeciesRecord& species, bool amount) {
  // A compartment without size holds amounts, which are not converted.
  std::unique_ptr<ASTNode> size =
      sizeless_.count(species.compartment) != 0 ? Number(1) : Name(species.compartment);
  return amount ? Apply(AST_TIMES, Number(species.initial_concentration.value), std::move(size))
                : Apply(AST_DIVIDE, Number(species.initial_amount.value), std::move(size));
}

void OdeModelBuilder::RefuseStart(const std::string& text) {
  if (start_refused_) return;
  start_refused_ = true;
  Refuse(text);
}

const ASTNode* OdeModelBuilder::StartMath(const std::string& id, const Symbol& symbol,
                                          std::unique_ptr<ASTNode>* owned, std::string* where,
                                          double* value) {
  *value = kNaN;
  const auto initial = initial_assignments_.find(id);
  if (initial != initial_assignments_.end()) {
    // Asked for once (the value is kept): the math is taken, so that its
    // computation needs no copy of it.
    *where = "the initial assignment to " + Quoted(id);
    *owned = std::move(initial->second);
    return owned->get();
  }
  const auto rule = assignment_rules_.find(id);
  if (rule != assignment_rules_.end()) {
    *where = "the assignment rule for " + Quoted(id);
    return rule->second.get();
  }
  switch (symbol.kind) {
    case Kind::kCompartment: {
      const Compartment* c = model_->getCompartment(static_cast<unsigned int>(symbol.index));
      if (c->isSetSize()) *value = c->getSize();
      break;
    }
    case Kind::kParameter: {
      const Value& given = parameters_[symbol.index].value;
      if (given.set) *value = given.value;
      break;
    }
    case Kind::kLocal:
      *value = reactions_[symbol.index].locals[symbol.item].value.value;
      break;
    case Kind::kReaction:
      if (symbol.index < laws_.size() && !laws_[symbol.index].empty()) {
        *owned = laws_[symbol.index].Tree();
        *where = "the kinetic law of " + Quoted(id);
        return owned->get();
      }
      break;
    case Kind::kReference: {
      const ReferenceRecord& r = reactions_[symbol.index].references[symbol.item];
      *value = r.stoichiometry.set ? r.stoichiometry.value : 1.0;
      break;
    }
    case Kind::kSpecies: {
      const SpeciesRecord& s = species_[symbol.index];
      const bool amount = IsAmount(s);
      const Value& given = amount ? s.initial_amount : s.initial_concentration;
      if (given.set) {
        *value = given.value;
      } else if (s.initial_amount.set || s.initial_concentration.set) {
        // The other quantity is given: converted through the
        // compartment's size.
        *owned = Converted(s, amount);
        *where = "the species " + Quoted(id);
        return owned->get();
      }
      break;
    }
    case Kind::kOther:
      break;
  }
  return nullptr;
}

double OdeModelBuilder::StartValue(const std::string& id) {
  const auto known = start_values_.find(id);
  if (known != start_values_.end()) return known->second;
  if (symbols_.count(id) == 0 || start_refused_) return kNaN;
  // Depth first over the names that start values read, without recursion:
  // a chain of initial assignments is as long as the model makes it. An id
  // is computed once every name it reads has its value; one met again on
  // the path that leads to it reads itself, and has none.
  struct Step {
    std::string id;
    std::unique_ptr<ASTNode> owned;
    const ASTNode* math = nullptr;
    std::string where;
    std::vector<std::string> reads;
    size_t next = 0;
  };
  std::vector<Step> path;
  auto enter = [&](const std::string& next) {
    Step step;
    step.id = next;
    double value = kNaN;
    step.math = StartMath(next, symbols_.at(next), &step.owned, &step.where, &value);
    if (step.math == nullptr) {
      start_values_[next] = value;
      return;
    }
    std::set<std::string> names;
    CollectNames(step.math, names);
    step.reads.assign(names.begin(), names.end());
    computing_.insert(next);
    path.push_back(std::move(step));
  };
  enter(id);
  while (!path.empty() && !start_refused_) {
    Step& step = path.back();
    if (step.next < step.reads.size()) {
      const std::string& name = step.reads[step.next++];
      if (start_values_.count(name) != 0 || symbols_.count(name) == 0) continue;
      if (computing_.count(name) != 0) {
        RefuseStart("the initial assignments and assignment rules of " + Quoted(name) +
                    " read each other");
        break;
      }
      enter(name);
      continue;
    }
    const double value = Computed(step.math, step.where, std::move(step.owned));
    start_values_[step.id] = value;
    computing_.erase(step.id);
    path.pop_back();
  }
  for (const Step& step : path) computing_.erase(step.id);
  const auto found = start_values_.find(id);
  return found != start_values_.end() && !start_refused_ ? found->second : kNaN;
}

bool OdeModelBuilder::CheckStart(const std::string& id, double value, bool stepped) {
  if (start_refused_) return false;
  if (std::isfinite(value)) return true;
  const bool assigned = initial_assignments_.count(id) != 0;
  const Symbol& symbol = symbols_.at(id);
  // Nothing gives the value: whatever reads it would read nothing.
  if (!assigned && symbol.kind == Kind::kParameter && !parameters_[symbol.index].value.set &&
      assignment_rules_.count(id) == 0) {
    return Refuse("the parameter " + Quoted(id) + " has no value");
  }
  const SpeciesRecord* species = symbol.kind == Kind::kSpecies ? &species_[symbol.index] : nullptr;
  if (!assigned && species != nullptr && !species->initial_amount.set &&
      !species->initial_concentration.set && assignment_rules_.count(id) == 0) {
    return Refuse("the species " + Quoted(id) + " has no initial amount or concentration");
  }
  // A value that no integrator steps is kept as it is: SBML lets a constant
  // be nan or infinite. A state that starts so would make every row after
  // it so, or the solver give up at its first step as if the model were
  // stiff.
  if (!stepped) return true;
  const std::string text = Printed(value) + ", " + NotANumber(value);
  if (assigned) return Refuse("the initial assignment to " + Quoted(id) + " gives " + text);
  if (assignment_rules_.count(id) != 0) {
    return Refuse("the assignment rule for " + Quoted(id) + " gives " + Printed(value) +
                  " at the start, " + NotANumber(value));
  }
  if (species != nullptr) {
    // Given as the other quantity, converted through its compartment's size.
    const bool amount = IsAmount(*species);
    const Value& given = amount ? species->initial_amount : species->initial_concentration;
    const Value& other = amount ? species->initial_concentration : species->initial_amount;
    if (!given.set && std::isfinite(other.value)) {
      return Refuse("the species " + Quoted(id) + " starts at " + text + ": its " +
                    (amount ? "initial concentration times" : "initial amount over") +
                    " the size of " + Quoted(species->compartment));
    }
    return Refuse("the species " + Quoted(id) + " starts at " + text);
  }
  const char* kind = symbol.kind == Kind::kCompartment ? "the compartment " : "the parameter ";
  return Refuse(kind + Quoted(id) + " starts at " + text);
}

std::unique_ptr<ASTNode> OdeModelBuilder::TakeLaw(size_t law) {
  std::unique_ptr<ASTNode> tree = laws_[law].Tree();
  if (--law_uses_[law] <= 0) laws_[law] = StoredMath();
  return tree;
}

OdeModel::ReactionRate OdeModelBuilder::SpeciesRate(const SpeciesRecord& species) const {
  OdeModel::ReactionRate rate;
  const size_t index = static_cast<size_t>(&species - species_.data());
  if (index >= terms_.size()) return rate;
  for (const Term& term : terms_[index]) rate.terms.push_back({term.law, term.stoichiometry});
  return rate;
}

bool OdeModelBuilder::AddAssigned(const std::string& id, std::vector<std::string>& order,
                                  std::unordered_map<std::string, int>& state) {
  // Depth first over what the rule reads: a rule comes after those it
  // reads. state: 1 on the path, 2 placed. Rules that read each other have
  // no order and no value.
  int& mark = state[id];
  if (mark == 2) return true;
  if (mark == 1) return Refuse("the assignment rules of " + Quoted(id) + " read each other");
  mark = 1;
  const auto rule = assignment_rules_.find(id);
  if (rule != assignment_rules_.end()) {
    std::set<std::string> names;
    CollectNames(rule->second.get(), names);
    for (const std::string& name : names) {
      if (assignment_rules_.count(name) != 0 && !AddAssigned(name, order, state)) return false;
    }
  }
  state[id] = 2;
  order.push_back(id);
  return true;
}

bool OdeModelBuilder::Assemble(OdeModel* ode_model) {
  const Model& model = *model_;
  // The events' math is prepared later; the ids it reads must exist by then.
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    const Event* event = model.getEvent(i);
    std::set<std::string> names;
    if (event->isSetTrigger()) CollectNames(event->getTrigger()->getMath(), names);
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      CollectNames(event->getEventAssignment(j)->getMath(), names);
    }
    for (const std::string& name : names) {
      const auto symbol = symbols_.find(name);
      if (symbol != symbols_.end() &&
          (symbol->second.kind == Kind::kReaction || symbol->second.kind == Kind::kReference)) {
        read_ids_.insert(name);
      }
    }
  }
  // A reaction's id that math reads takes its law too; the values at the
  // start that read a law are found before the laws move into the trees.
  for (size_t i = 0; i < reactions_.size(); ++i) {
    const std::string& id = reactions_[i].id;
    if (read_ids_.count(id) == 0) continue;
    ++law_uses_[i];
    StartValue(id);
  }
  if (start_refused_) return false;
  // The laws that the run computes.
  for (size_t i = 0; i < reactions_.size(); ++i) {
    if (law_uses_[i] <= 0) continue;
    const std::string refusal = laws_[i].Refusal();
    if (!refusal.empty())
      return Refuse("the kinetic law of " + Quoted(reactions_[i].id) + ": " + refusal);
  }
  // A constant.
  auto add = [&](const std::string& name, double value) {
    ode_model->names_.push_back(name);
    ode_model->values_.push_back(value);
  };
  // A variable with a rate or math of its own: a rule's (a null slot that
  // PlaceRules fills once the events, which read the rules too, are built)
  // or the reactions' rate.
  auto add_variable = [&](const std::string& name, double value) {
    const auto symbol = symbols_.find(name);
    if (symbol != symbols_.end()) symbol->second.variable = true;
    add(name, value);
    ode_model->math_.emplace_back();
  };
  auto add_rule = [&](const std::string& name, double value, bool rate) {
    placed_rules_.push_back(PlacedRule{ode_model->math_.size(), rate, name});
    add_variable(name, value);
  };
  auto add_rate = [&](const std::string& name, double value, OdeModel::ReactionRate rate) {
    add_variable(name, value);
    ode_model->reaction_rates_.resize(ode_model->math_.size());
    ode_model->reaction_rates_.back() = std::move(rate);
  };

  // The amount of a species kept as one: its concentration times the size
  // of its compartment.
  auto amount_of = [&](const SpeciesRecord& s) {
    const std::unique_ptr<ASTNode> math =
        Apply(AST_TIMES, Number(StartValue(s.id)), Name(s.compartment));
    return Evaluate(math.get(), "the species " + Quoted(s.id));
  };
  auto amount_refusal = [&](const SpeciesRecord& s, double amount) {
    return Refuse("the species " + Quoted(s.id) + " starts at an amount of " + Printed(amount) +
                  ", " + NotANumber(amount) + ": its concentration times the size of " +
                  Quoted(s.compartment));
  };

  // ODE variables: rate-rule targets, then the species that reactions may
  // change (as amounts where their compartment's size changes).
  for (const std::string& id : rate_order_) {
    if (Interrupted()) return false;
    const double value = StartValue(id);
    if (!CheckStart(id, value, true)) return false;
    add_rule(id, value, true);
  }
  for (const SpeciesRecord& s : species_) {
    if (Interrupted()) return false;
    const Form form = forms_.at(s.id);
    if (form != Form::kReacting && !(form == Form::kAmount && !s.boundary)) continue;
    const double value = StartValue(s.id);
    if (!CheckStart(s.id, value, true)) return false;
    // A concentration is an amount over its compartment's size, which its
    // rate is divided by: a size that is no finite number leaves the state
    // no number either.
    if (!IsAmount(s) && !CheckStart(s.compartment, StartValue(s.compartment), true)) return false;
    OdeModel::ReactionRate rate = SpeciesRate(s);
    if (form == Form::kAmount) {
      const double amount = amount_of(s);
      if (start_refused_) return false;
      if (!std::isfinite(amount)) return amount_refusal(s, amount);
      add_rate(s.id + "#amount", amount, std::move(rate));
      continue;
    }
    if (!IsAmount(s)) rate.compartment = s.compartment;
    add_rate(s.id, value, std::move(rate));
  }
  ode_model->neq_ = static_cast<int>(ode_model->names_.size());
  ode_model->reaction_rates_.resize(ode_model->neq_);

  // Assigned variables: each after those it reads; a concentration kept as
  // an amount is the amount divided by the size, a reaction's id that math
  // reads its kinetic law.
  for (size_t i = 0; i < reactions_.size(); ++i) {
    const std::string& id = reactions_[i].id;
    if (read_ids_.count(id) == 0) continue;
    assignment_rules_[id] = TakeLaw(i);
    assignment_order_.push_back(id);
  }
  for (const SpeciesRecord& s : species_) {
    if (forms_.at(s.id) != Form::kAmount) continue;
    // The start value comes from the species' own value, not from the rule
    // below: take it before the rule exists.
    StartValue(s.id);
    if (start_refused_) return false;
    assignment_rules_[s.id] = Apply(AST_DIVIDE, Name(s.id + "#amount"), Name(s.compartment));
    assignment_order_.push_back(s.id);
  }
  std::vector<std::string> order;
  std::unordered_map<std::string, int> state;
  for (const std::string& id : assignment_order_) {
    if (Interrupted() || !AddAssigned(id, order, state)) return false;
  }
  for (const std::string& id : order) {
    if (Interrupted()) return false;
    add_rule(id, kNaN, false);
  }
  ode_model->num_assignments_ = static_cast<int>(order.size());

  // Constants: compartments, species, parameters, each in document order,
  // then the kinetic-law parameters. One that an event sets is stepped: the
  // run holds it as a state whose rate is 0.
  auto add_constant = [&](const std::string& id) {
    if (symbols_.at(id).variable) return true;
    if (Interrupted()) return false;
    const double value = StartValue(id);
    if (!CheckStart(id, value, event_targets_.count(id) != 0)) return false;
    add(id, value);
    return true;
  };
  for (unsigned int i = 0; i < model.getNumCompartments(); ++i) {
    if (!add_constant(model.getCompartment(i)->getId())) return false;
  }
  for (const SpeciesRecord& s : species_) {
    if (forms_.at(s.id) == Form::kAmount && s.boundary) {
      // A boundary species' amount stays unless an event changes it.
      const bool stepped = event_targets_.count(s.id) != 0;
      if (!CheckStart(s.id, StartValue(s.id), stepped)) return false;
      const double amount = amount_of(s);
      if (start_refused_) return false;
      if (stepped && !std::isfinite(amount)) return amount_refusal(s, amount);
      add(s.id + "#amount", amount);
      continue;
    }
    if (!add_constant(s.id)) return false;
  }
  for (const ParameterRecord& p : parameters_) {
    if (!add_constant(p.id)) return false;
  }
  for (const std::string& id : local_names_) add(id, StartValue(id));
  // The stoichiometries that math reads.
  for (const ReactionRecord& reaction : reactions_) {
    for (const ReferenceRecord& reference : reaction.references) {
      if (!reference.id.empty() && read_ids_.count(reference.id) != 0) {
        add(reference.id, StartValue(reference.id));
      }
    }
  }
  return !start_refused_;
}

void OdeModelBuilder::PlaceRules(OdeModel* ode_model) {
  // The trees move into the model; a target that two rules of the same
  // kind set (which only the whole document's checks refuse) is listed
  // twice, and takes a copy for each listing but the last.
  std::map<std::pair<bool, std::string>, int> uses;
  for (const PlacedRule& placed : placed_rules_) ++uses[{placed.rate, placed.id}];
  for (const PlacedRule& placed : placed_rules_) {
    std::unique_ptr<ASTNode>& tree = (placed.rate ? rate_rules_ : assignment_rules_).at(placed.id);
    ode_model->math_[placed.slot] =
        --uses[{placed.rate, placed.id}] > 0 ? CopyMath(tree.get()) : std::move(tree);
  }
  placed_rules_.clear();
}

// ---------------------------------------------------------------- OdeEvent

OdeEvent::OdeEvent() {}
OdeEvent::OdeEvent(OdeEvent&& other) = default;
OdeEvent& OdeEvent::operator=(OdeEvent&& other) = default;
OdeEvent::~OdeEvent() {}

// ---------------------------------------------------------------- OdeModel

OdeModel::OdeModel() : neq_(0), num_assignments_(0) {}

OdeModel::~OdeModel() {}

std::unique_ptr<OdeModel> OdeModel::CreateFromFile(const std::string& path, std::string* reason,
                                                   const LoadLimits& limits) {
  return OdeModelBuilder::BuildFromFile(path, reason, limits);
}

std::unique_ptr<OdeModel> OdeModel::CreateFromDocument(const SBMLDocument& document,
                                                       std::string* reason,
                                                       const LoadLimits& limits) {
  TVSIM_ASSERT(reason);
  // The copy does not carry the original's reading diagnostics.
  if (HasErrors(document, reason)) return nullptr;
  return OdeModelBuilder::Build(std::unique_ptr<SBMLDocument>(document.clone()), reason, limits);
}

std::unique_ptr<OdeModel> OdeModel::CreateFromText(const std::string& text, std::string* reason,
                                                   const LoadLimits& limits) {
  TVSIM_ASSERT(reason);
  // The builder takes the document it reads as it is: a copy would walk
  // libSBML's math a call per level, and long sums nest a level per term
  // until the builder flattens them.
  std::unique_ptr<SBMLDocument> document(xml::ReadSbmlText(text));
  if (document == nullptr) {
    *reason =
        base::InterruptRequested() ? base::kInterruptedText : "the SBML text could not be read";
    return nullptr;
  }
  return OdeModelBuilder::Build(std::move(document), reason, limits);
}

std::unique_ptr<VariableIndex> OdeModel::GetOdeVariableIndex(int i) const {
  if (i < 0 || i >= neq_) return nullptr;
  return std::unique_ptr<VariableIndex>(new VariableIndex(i));
}

std::unique_ptr<VariableIndex> OdeModel::GetAssignedVariableIndex(int j) const {
  if (j < 0 || j >= num_assignments_) return nullptr;
  return std::unique_ptr<VariableIndex>(new VariableIndex(neq_ + j));
}

std::unique_ptr<VariableIndex> OdeModel::GetConstantIndex(int k) const {
  if (k < 0 || k >= GetNumConstants()) return nullptr;
  return std::unique_ptr<VariableIndex>(new VariableIndex(neq_ + num_assignments_ + k));
}

const ASTNode* OdeModel::GetOde(const VariableIndex& index) const {
  if (index.index() < 0 || index.index() >= neq_) return nullptr;
  if (math_[index.index()] != nullptr) return math_[index.index()].get();
  built_rates_.resize(neq_);
  std::unique_ptr<ASTNode>& built = built_rates_[index.index()];
  if (built != nullptr) return built.get();
  const ReactionRate& rate = reaction_rates_[index.index()];
  // One sum of all the terms: a species in many reactions would otherwise
  // nest a level per reaction.
  std::unique_ptr<ASTNode> sum(new ASTNode(AST_PLUS));
  for (const ReactionRate::Term& term : rate.terms) {
    std::unique_ptr<ASTNode> law = laws_[term.law].Tree();
    if (term.stoichiometry == -1) {
      std::unique_ptr<ASTNode> negated(new ASTNode(AST_MINUS));
      negated->addChild(law.release());
      law = std::move(negated);
    } else if (term.stoichiometry != 1) {
      law = Apply(AST_TIMES, Number(term.stoichiometry), std::move(law));
    }
    sum->addChild(law.release());
  }
  if (sum->getNumChildren() == 0) {
    sum = Number(0);
  } else if (sum->getNumChildren() == 1) {
    std::unique_ptr<ASTNode> single(sum->getChild(0));
    sum->removeChild(0);
    sum = std::move(single);
  }
  if (!rate.compartment.empty()) sum = Apply(AST_DIVIDE, std::move(sum), Name(rate.compartment));
  built = std::move(sum);
  return built.get();
}

const OdeModel::ReactionRate* OdeModel::GetReactionRate(const VariableIndex& index) const {
  if (index.index() < 0 || index.index() >= neq_ || math_[index.index()] != nullptr) return nullptr;
  return &reaction_rates_[index.index()];
}

const ASTNode* OdeModel::GetAssignment(const VariableIndex& index) const {
  if (index.index() < neq_ || index.index() >= neq_ + num_assignments_) return nullptr;
  return math_[index.index()].get();
}

const std::string& OdeModel::GetName(const VariableIndex& index) const {
  TVSIM_ASSERT(index.index() >= 0 && index.index() < static_cast<int>(names_.size()));
  return names_[index.index()];
}

}  // namespace sbml
