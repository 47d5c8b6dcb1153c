#include "sbml/ode_model.h"

#include <sbml/SBMLTransforms.h>
#include <sbml/SBMLTypes.h>
#include <sbml/extension/SBasePlugin.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/assert.h"

namespace sbml {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Quoted(const std::string& id) { return "'" + id + "'"; }

// The most specific line of a libSBML diagnostic, without surrounding
// blanks: the details that follow the rule's reference when there are any,
// else the first line.
std::string MainLine(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    size_t first = begin;
    size_t last = end;
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    if (last > first) lines.push_back(text.substr(first, last - first));
    begin = end + 1;
  }
  if (lines.empty()) return "";
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].compare(0, 10, "Reference:") == 0) return lines[i + 1];
  }
  return lines[0];
}

// True, with the first one in *reason, when the document's log holds an
// error or a fatal error.
bool HasErrors(const SBMLDocument& document, std::string* reason) {
  const unsigned int count = document.getNumErrors();
  for (unsigned int i = 0; i < count; ++i) {
    const SBMLError* error = document.getError(i);
    if (error == nullptr || error->getSeverity() < LIBSBML_SEV_ERROR) continue;
    // A document without an XML declaration is common and otherwise sound.
    if (error->getErrorId() == MissingXMLEncoding) continue;
    *reason = MainLine(error->getMessage());
    if (error->getLine() > 0) *reason = "line " + std::to_string(error->getLine()) + ": " + *reason;
    return true;
  }
  return false;
}

// Adds the names that math reads.
void CollectNames(const ASTNode* math, std::set<std::string>& names) {
  if (math == nullptr) return;
  if (math->getType() == AST_NAME && math->getName() != nullptr) names.insert(math->getName());
  for (unsigned int i = 0; i < math->getNumChildren(); ++i) {
    CollectNames(math->getChild(i), names);
  }
}

// The reactants and then the products of a reaction, by position.
unsigned int NumReferences(const Reaction& reaction) {
  return reaction.getNumReactants() + reaction.getNumProducts();
}
const SpeciesReference* Reference(const Reaction& reaction, unsigned int j) {
  return j < reaction.getNumReactants() ? reaction.getReactant(j)
                                        : reaction.getProduct(j - reaction.getNumReactants());
}

// Calls f on every name node of math.
template <typename F>
void ForEachName(ASTNode* math, F f) {
  if (math == nullptr) return;
  if (math->getType() == AST_NAME && math->getName() != nullptr) f(math);
  for (unsigned int i = 0; i < math->getNumChildren(); ++i) ForEachName(math->getChild(i), f);
}

std::unique_ptr<ASTNode> Name(const std::string& id) {
  std::unique_ptr<ASTNode> node(new ASTNode(AST_NAME));
  node->setName(id.c_str());
  return node;
}

std::unique_ptr<ASTNode> Number(double value) {
  std::unique_ptr<ASTNode> node(new ASTNode(AST_REAL));
  node->setValue(value);
  return node;
}

// A new node of the type over the operands, which it takes.
std::unique_ptr<ASTNode> Apply(ASTNodeType_t type, std::unique_ptr<ASTNode> first,
                               std::unique_ptr<ASTNode> second) {
  std::unique_ptr<ASTNode> node(new ASTNode(type));
  node->addChild(first.release());
  node->addChild(second.release());
  return node;
}

// The value of a trigger or condition as SBML reads it: true when not 0.
bool Holds(double value) { return !std::isnan(value) && value != 0; }

}  // namespace

// Builds an OdeModel from a document of its own, refusing what is out of
// scope. Every lookup by id goes through the builder's own tables, so that
// the work stays linear in the document's size.
class OdeModelBuilder {
 public:
  static std::unique_ptr<OdeModel> Build(std::unique_ptr<SBMLDocument> document,
                                         std::string* reason);

 private:
  // What an SBML id stands for.
  enum class Kind {
    kCompartment,
    kSpecies,
    kParameter,
    kLocal,      // a kinetic-law parameter, under its new name
    kReaction,   // a reaction's id: its rate
    kReference,  // a species reference's id: its stoichiometry
    kOther
  };
  // How a species is held.
  enum class Form {
    kConstant,  // a constant of its value
    kRuled,     // a rule sets it
    kReacting,  // an ODE variable of the reactions' rates
    kAmount,    // an amount "<id>#amount" and the assigned concentration
  };
  struct Symbol {
    Kind kind = Kind::kOther;
    const SBase* element = nullptr;  // the element of the id
    double local_value = 0;          // a kinetic-law parameter's value
    size_t law = 0;                  // a reaction's law in laws_
  };
  // One term of a species' rate: a reaction's law times the species' net
  // stoichiometry in it.
  struct Term {
    size_t law;
    double stoichiometry;
  };

  OdeModelBuilder(SBMLDocument* document, std::string* reason)
      : document_(document), model_(*document->getModel()), reason_(reason) {}

  bool Refuse(const std::string& text) {
    *reason_ = text;
    return false;
  }

  bool CheckDocument();
  bool CheckScope();
  bool CheckIdsUsedAsValues();
  bool IndexSymbols();
  // A copy of math with function calls expanded and kinetic-law parameters
  // renamed; null, with a reason, when it reads an undeclared name.
  std::unique_ptr<ASTNode> Prepare(const ASTNode* math, const std::string& where,
                                   const std::map<std::string, std::string>* locals = nullptr);
  bool CollectRules();
  bool CollectReactions();
  void ChooseForms();
  // The value at the start as SBML reads the id (a species' concentration
  // unless it is an amount); NaN when none can be found.
  double StartValue(const std::string& id);
  double Evaluate(const ASTNode* math);
  bool NeedsValue(const std::string& id, double value);
  bool Assemble(OdeModel* ode_model);
  bool AddAssigned(const std::string& id, std::vector<std::string>& order,
                   std::unordered_map<std::string, int>& state);
  std::unique_ptr<ASTNode> SpeciesRate(const Species& species);
  std::unique_ptr<ASTNode> TakeLaw(size_t law);
  bool AddEvents(OdeModel* ode_model);
  bool IsAmount(const Species& species) const;

  SBMLDocument* document_;
  const Model& model_;
  std::string* reason_;

  std::unordered_map<std::string, Symbol> symbols_;
  // Kinetic-law parameters by their new names, in reaction order.
  std::vector<std::string> local_names_;
  // Rules by target (prepared math); the targets in document order.
  std::unordered_map<std::string, std::unique_ptr<ASTNode>> assignment_rules_;
  std::unordered_map<std::string, std::unique_ptr<ASTNode>> rate_rules_;
  std::vector<std::string> assignment_order_;
  std::vector<std::string> rate_order_;
  std::unordered_map<std::string, std::unique_ptr<ASTNode>> initial_assignments_;
  // The prepared kinetic laws and, by species id, the terms of its rate.
  std::vector<std::unique_ptr<ASTNode>> laws_;
  // How many trees still need each law: its last user takes it, the others
  // copy it.
  std::vector<int> law_uses_;
  std::unordered_map<std::string, std::vector<Term>> terms_;
  // Compartments whose size a rule or an event changes, sizeless ones.
  std::unordered_set<std::string> varying_;
  std::unordered_set<std::string> sizeless_;
  std::unordered_set<std::string> event_targets_;
  std::unordered_map<std::string, Form> forms_;
  // Start values found so far, and the ids whose value is being found.
  std::unordered_map<std::string, double> start_values_;
  std::unordered_set<std::string> computing_;
  // Reaction and species-reference ids that some math reads.
  std::unordered_set<std::string> read_ids_;
};

std::unique_ptr<OdeModel> OdeModelBuilder::Build(std::unique_ptr<SBMLDocument> document,
                                                 std::string* reason) {
  TVSIM_ASSERT(reason);
  TVSIM_ASSERT(document);
  if (HasErrors(*document, reason)) return nullptr;
  if (document->getModel() == nullptr) {
    *reason = "the document holds no model";
    return nullptr;
  }
  OdeModelBuilder builder(document.get(), reason);
  if (!builder.CheckDocument() || !builder.CheckScope() || !builder.IndexSymbols() ||
      !builder.CollectRules()) {
    return nullptr;
  }
  // Start values asked for while reactions are collected (stoichiometries
  // set by initial assignments) depend on which species are amounts.
  builder.ChooseForms();
  if (!builder.CollectReactions()) return nullptr;
  std::unique_ptr<OdeModel> ode_model(new OdeModel());
  if (!builder.Assemble(ode_model.get())) return nullptr;
  if (!builder.AddEvents(ode_model.get())) return nullptr;
  return ode_model;
}

bool OdeModelBuilder::CheckDocument() {
  if (document_->getLevel() < 2) return Refuse("SBML Level 1 is not supported");
  // Level 3 packages that the document declares as required change what the
  // model means. libSBML also enables packages of its own: internal ones
  // under the core's namespace, and the annotation-based layout of Level 2.
  const XMLNamespaces* declared = document_->getNamespaces();
  for (unsigned int i = 0; document_->getLevel() >= 3 && i < document_->getNumPlugins(); ++i) {
    const SBasePlugin* plugin = document_->getPlugin(i);
    const std::string uri = plugin->getURI();
    if (uri == document_->getURI() || declared == nullptr || !declared->hasURI(uri)) continue;
    const std::string& package = plugin->getPackageName();
    if (document_->getPackageRequired(package)) {
      return Refuse("the SBML package " + Quoted(package) + " is not supported");
    }
  }
  // Invalid SBML is refused before it is interpreted. libSBML's general and
  // MathML checks look ids up one by one through whole lists, which takes
  // time quadratic in the model's size; the builder checks the references
  // it follows itself. Units and modelling practice are not judged.
  document_->setConsistencyChecks(LIBSBML_CAT_GENERAL_CONSISTENCY, false);
  document_->setConsistencyChecks(LIBSBML_CAT_MATHML_CONSISTENCY, false);
  document_->setConsistencyChecks(LIBSBML_CAT_UNITS_CONSISTENCY, false);
  document_->setConsistencyChecks(LIBSBML_CAT_MODELING_PRACTICE, false);
  document_->checkConsistency();
  return !HasErrors(*document_, reason_);
}

bool OdeModelBuilder::CheckScope() {
  const Model& model = model_;
  if (model.isSetConversionFactor()) return Refuse("conversion factors are not supported");
  for (unsigned int i = 0; i < model.getNumRules(); ++i) {
    if (model.getRule(i)->isAlgebraic()) return Refuse("algebraic rules are not supported");
  }
  for (unsigned int i = 0; i < model.getNumSpecies(); ++i) {
    if (model.getSpecies(i)->isSetConversionFactor()) {
      return Refuse("conversion factors are not supported");
    }
  }
  for (unsigned int i = 0; i < model.getNumReactions(); ++i) {
    const Reaction* reaction = model.getReaction(i);
    const std::string id = Quoted(reaction->getId());
    if (reaction->isSetFast() && reaction->getFast()) {
      return Refuse("the fast reaction " + id + " is not supported");
    }
    if (!reaction->isSetKineticLaw() || !reaction->getKineticLaw()->isSetMath()) {
      return Refuse("the reaction " + id + " has no kinetic law");
    }
    for (unsigned int j = 0; j < NumReferences(*reaction); ++j) {
      const SpeciesReference* reference = Reference(*reaction, j);
      if (reference->isSetStoichiometryMath()) {
        return Refuse("the variable stoichiometry of reaction " + id + " is not supported");
      }
    }
  }
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    if (model.getEvent(i)->isSetDelay()) return Refuse("delayed events are not supported");
  }
  return CheckIdsUsedAsValues();
}

bool OdeModelBuilder::CheckIdsUsedAsValues() {
  const Model& model = model_;
  // A reaction's id stands for its rate and a species reference's id for
  // its stoichiometry. Both may be read; a stoichiometry may be set only at
  // the start, and only when the reference is constant.
  std::unordered_map<std::string, bool> settable;  // id -> may an initial assignment set it
  for (unsigned int i = 0; i < model.getNumReactions(); ++i) {
    const Reaction* reaction = model.getReaction(i);
    settable[reaction->getId()] = false;
    for (unsigned int j = 0; j < NumReferences(*reaction); ++j) {
      const SpeciesReference* reference = Reference(*reaction, j);
      if (!reference->isSetId()) continue;
      const bool constant = document_->getLevel() < 3 || reference->getConstant();
      settable[reference->getId()] = constant;
      if (!constant) {
        return Refuse("the variable stoichiometry of reaction " + Quoted(reaction->getId()) +
                      " is not supported");
      }
    }
  }
  if (settable.empty()) return true;
  std::set<std::string> set;
  for (unsigned int i = 0; i < model.getNumRules(); ++i)
    set.insert(model.getRule(i)->getVariable());
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    const Event* event = model.getEvent(i);
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      set.insert(event->getEventAssignment(j)->getVariable());
    }
  }
  for (unsigned int i = 0; i < model.getNumInitialAssignments(); ++i) {
    const std::string& id = model.getInitialAssignment(i)->getSymbol();
    const auto found = settable.find(id);
    if (found != settable.end() && !found->second) set.insert(id);
  }
  for (const std::string& id : set) {
    if (settable.count(id) != 0) {
      return Refuse("the id " + Quoted(id) +
                    " of a reaction or species reference is set by a rule or an event; that is "
                    "not supported");
    }
  }
  return true;
}

bool OdeModelBuilder::IndexSymbols() {
  const Model& model = model_;
  for (unsigned int i = 0; i < model.getNumCompartments(); ++i) {
    const Compartment* c = model.getCompartment(i);
    symbols_[c->getId()] = Symbol{Kind::kCompartment, c, 0, 0};
  }
  for (unsigned int i = 0; i < model.getNumSpecies(); ++i) {
    const Species* s = model.getSpecies(i);
    symbols_[s->getId()] = Symbol{Kind::kSpecies, s, 0, 0};
  }
  for (unsigned int i = 0; i < model.getNumParameters(); ++i) {
    const Parameter* p = model.getParameter(i);
    symbols_[p->getId()] = Symbol{Kind::kParameter, p, 0, 0};
  }
  for (unsigned int i = 0; i < model.getNumReactions(); ++i) {
    const Reaction* reaction = model.getReaction(i);
    symbols_[reaction->getId()] = Symbol{Kind::kReaction, reaction, 0, i};
    for (unsigned int j = 0; j < NumReferences(*reaction); ++j) {
      const SpeciesReference* reference = Reference(*reaction, j);
      if (reference->isSetId()) {
        symbols_[reference->getId()] = Symbol{Kind::kReference, reference, 0, 0};
      }
    }
  }
  for (unsigned int i = 0; i < model.getNumSpecies(); ++i) {
    const Species* s = model.getSpecies(i);
    const auto c = symbols_.find(s->getCompartment());
    if (c == symbols_.end() || c->second.kind != Kind::kCompartment) {
      return Refuse("the compartment " + Quoted(s->getCompartment()) + " of the species " +
                    Quoted(s->getId()) + " is not declared");
    }
  }
  return true;
}

std::unique_ptr<ASTNode> OdeModelBuilder::Prepare(
    const ASTNode* math, const std::string& where,
    const std::map<std::string, std::string>* locals) {
  std::unique_ptr<ASTNode> copy(math->deepCopy());
  const ListOfFunctionDefinitions* functions = model_.getListOfFunctionDefinitions();
  // A function may call the functions defined before it: expand until no
  // call of a defined function is left.
  for (unsigned int round = 0; round <= model_.getNumFunctionDefinitions(); ++round) {
    bool calls = false;
    std::vector<ASTNode*> stack{copy.get()};
    while (!stack.empty() && !calls) {
      ASTNode* node = stack.back();
      stack.pop_back();
      if (node->getType() == AST_FUNCTION && node->getName() != nullptr &&
          model_.getFunctionDefinition(node->getName()) != nullptr) {
        calls = true;
      }
      for (unsigned int i = 0; i < node->getNumChildren(); ++i) stack.push_back(node->getChild(i));
    }
    if (!calls) break;
    SBMLTransforms::replaceFD(copy.get(), functions);
  }
  std::string undeclared;
  ForEachName(copy.get(), [&](ASTNode* node) {
    if (locals != nullptr) {
      const auto local = locals->find(node->getName());
      if (local != locals->end()) {
        node->setName(local->second.c_str());
        return;
      }
    }
    const auto symbol = symbols_.find(node->getName());
    if (symbol == symbols_.end()) {
      if (undeclared.empty()) undeclared = node->getName();
    } else if (symbol->second.kind == Kind::kReaction || symbol->second.kind == Kind::kReference) {
      read_ids_.insert(node->getName());
    }
  });
  if (!undeclared.empty()) {
    Refuse("the math of " + where + " reads " + Quoted(undeclared) +
           ", which the model does not declare");
    return nullptr;
  }
  return copy;
}

bool OdeModelBuilder::CollectRules() {
  const Model& model = model_;
  for (unsigned int i = 0; i < model.getNumRules(); ++i) {
    const Rule* rule = model.getRule(i);
    // A rule without math (allowed since Level 3 Version 2) has no effect.
    if (!rule->isSetMath()) continue;
    const std::string& id = rule->getVariable();
    if (symbols_.count(id) == 0) {
      return Refuse("a rule sets " + Quoted(id) + ", which the model does not declare");
    }
    std::unique_ptr<ASTNode> math = Prepare(rule->getMath(), "the rule for " + Quoted(id));
    if (math == nullptr) return false;
    if (rule->isRate()) {
      rate_order_.push_back(id);
      rate_rules_[id] = std::move(math);
    } else {
      assignment_order_.push_back(id);
      assignment_rules_[id] = std::move(math);
    }
  }
  for (unsigned int i = 0; i < model.getNumInitialAssignments(); ++i) {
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
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      event_targets_.insert(event->getEventAssignment(j)->getVariable());
    }
  }
  return true;
}

bool OdeModelBuilder::CollectReactions() {
  const Model& model = model_;
  for (unsigned int i = 0; i < model.getNumReactions(); ++i) {
    const Reaction* reaction = model.getReaction(i);
    const KineticLaw* law = reaction->getKineticLaw();
    // Kinetic-law parameters become model constants "<reaction>_<parameter>".
    std::map<std::string, std::string> locals;
    // libSBML lists a Level 3 law's local parameters as its parameters too.
    for (unsigned int j = 0; j < law->getNumParameters(); ++j) {
      const Parameter* parameter = law->getParameter(j);
      std::string name = reaction->getId() + "_" + parameter->getId();
      while (symbols_.count(name) != 0) name += "_";
      if (!parameter->isSetValue()) {
        return Refuse("the parameter " + Quoted(parameter->getId()) + " of the reaction " +
                      Quoted(reaction->getId()) + " has no value");
      }
      symbols_[name] = Symbol{Kind::kLocal, parameter, parameter->getValue(), 0};
      local_names_.push_back(name);
      locals[parameter->getId()] = name;
    }
    std::unique_ptr<ASTNode> math =
        Prepare(law->getMath(), "the kinetic law of " + Quoted(reaction->getId()), &locals);
    if (math == nullptr) return false;
    laws_.push_back(std::move(math));

    // A species listed more than once moves by the sum of its listings.
    std::vector<std::pair<std::string, double>> net;
    for (unsigned int j = 0; j < NumReferences(*reaction); ++j) {
      const bool reactant = j < reaction->getNumReactants();
      const SpeciesReference* reference = Reference(*reaction, j);
      const auto symbol = symbols_.find(reference->getSpecies());
      if (symbol == symbols_.end() || symbol->second.kind != Kind::kSpecies) {
        return Refuse("the reaction " + Quoted(reaction->getId()) + " refers to " +
                      Quoted(reference->getSpecies()) + ", which is no species");
      }
      // An initial assignment may set a constant stoichiometry.
      const double stoichiometry = reference->isSetId() ? StartValue(reference->getId())
                                   : reference->isSetStoichiometry() ? reference->getStoichiometry()
                                                                     : 1.0;
      const double signed_stoichiometry = reactant ? -stoichiometry : stoichiometry;
      bool found = false;
      for (auto& entry : net) {
        if (entry.first == reference->getSpecies()) {
          entry.second += signed_stoichiometry;
          found = true;
        }
      }
      if (!found) net.emplace_back(reference->getSpecies(), signed_stoichiometry);
    }
    law_uses_.push_back(0);
    for (const auto& entry : net) {
      if (entry.second == 0) continue;
      terms_[entry.first].push_back(Term{laws_.size() - 1, entry.second});
      // Only the rates of species that reactions change read the law.
      const Species* species = static_cast<const Species*>(symbols_.at(entry.first).element);
      if (!species->getConstant() && !species->getBoundaryCondition()) ++law_uses_.back();
    }
  }
  return true;
}

bool OdeModelBuilder::IsAmount(const Species& species) const {
  return species.getHasOnlySubstanceUnits() || sizeless_.count(species.getCompartment()) != 0;
}

void OdeModelBuilder::ChooseForms() {
  const Model& model = model_;
  for (unsigned int i = 0; i < model.getNumCompartments(); ++i) {
    const Compartment* c = model.getCompartment(i);
    const std::string& id = c->getId();
    const bool ruled = rate_rules_.count(id) != 0 || assignment_rules_.count(id) != 0;
    if (ruled || event_targets_.count(id) != 0) varying_.insert(id);
    // A compartment without size holds amounts; so does a zero-dimensional
    // one, which is never divided by.
    const bool zero_dimensional =
        document_->getLevel() >= 3
            ? c->isSetSpatialDimensions() && c->getSpatialDimensionsAsDouble() == 0
            : c->getSpatialDimensions() == 0;
    if (zero_dimensional || (!c->isSetSize() && !ruled && initial_assignments_.count(id) == 0)) {
      sizeless_.insert(id);
    }
  }
  for (unsigned int i = 0; i < model.getNumSpecies(); ++i) {
    const Species* s = model.getSpecies(i);
    const std::string& id = s->getId();
    Form form;
    if (rate_rules_.count(id) != 0 || assignment_rules_.count(id) != 0) {
      form = Form::kRuled;
    } else if (s->getConstant()) {
      form = Form::kConstant;
    } else if (!IsAmount(*s) && varying_.count(s->getCompartment()) != 0) {
      form = Form::kAmount;
    } else if (s->getBoundaryCondition()) {
      form = Form::kConstant;
    } else {
      form = Form::kReacting;
    }
    forms_[id] = form;
  }
}

double OdeModelBuilder::Evaluate(const ASTNode* math) {
  std::set<std::string> names;
  CollectNames(math, names);
  std::map<std::string, double> values;
  for (const std::string& name : names) values[name] = StartValue(name);
  return SBMLTransforms::evaluateASTNode(math, values, nullptr);
}

double OdeModelBuilder::StartValue(const std::string& id) {
  const auto known = start_values_.find(id);
  if (known != start_values_.end()) return known->second;
  const auto symbol = symbols_.find(id);
  // A cycle of initial assignments and rules has no value.
  if (symbol == symbols_.end() || !computing_.insert(id).second) return kNaN;
  double value = kNaN;
  const auto initial = initial_assignments_.find(id);
  const auto rule = assignment_rules_.find(id);
  if (initial != initial_assignments_.end()) {
    value = Evaluate(initial->second.get());
  } else if (rule != assignment_rules_.end()) {
    value = Evaluate(rule->second.get());
  } else {
    switch (symbol->second.kind) {
      case Kind::kCompartment: {
        const Compartment* c = static_cast<const Compartment*>(symbol->second.element);
        if (c->isSetSize()) value = c->getSize();
        break;
      }
      case Kind::kParameter: {
        const Parameter* p = static_cast<const Parameter*>(symbol->second.element);
        if (p->isSetValue()) value = p->getValue();
        break;
      }
      case Kind::kLocal:
        value = symbol->second.local_value;
        break;
      case Kind::kReaction:
        if (symbol->second.law < laws_.size() && laws_[symbol->second.law] != nullptr) {
          value = Evaluate(laws_[symbol->second.law].get());
        }
        break;
      case Kind::kReference: {
        const SpeciesReference* r = static_cast<const SpeciesReference*>(symbol->second.element);
        value = r->isSetStoichiometry() ? r->getStoichiometry() : 1.0;
        break;
      }
      case Kind::kSpecies: {
        const Species* s = static_cast<const Species*>(symbol->second.element);
        const bool amount = IsAmount(*s);
        if (amount ? s->isSetInitialAmount() : s->isSetInitialConcentration()) {
          value = amount ? s->getInitialAmount() : s->getInitialConcentration();
        } else if (s->isSetInitialAmount() || s->isSetInitialConcentration()) {
          // The other quantity is given: convert through the compartment's
          // size, unless the compartment has none.
          const double size =
              sizeless_.count(s->getCompartment()) != 0 ? 1.0 : StartValue(s->getCompartment());
          value = amount ? s->getInitialConcentration() * size : s->getInitialAmount() / size;
        }
        break;
      }
      case Kind::kOther:
        break;
    }
  }
  computing_.erase(id);
  start_values_[id] = value;
  return value;
}

bool OdeModelBuilder::NeedsValue(const std::string& id, double value) {
  if (!std::isnan(value) || initial_assignments_.count(id) != 0) return true;
  const Symbol& symbol = symbols_.at(id);
  if (symbol.kind == Kind::kParameter &&
      !static_cast<const Parameter*>(symbol.element)->isSetValue()) {
    return Refuse("the parameter " + Quoted(id) + " has no value");
  }
  if (symbol.kind == Kind::kSpecies) {
    const Species* s = static_cast<const Species*>(symbol.element);
    if (!s->isSetInitialAmount() && !s->isSetInitialConcentration()) {
      return Refuse("the species " + Quoted(id) + " has no initial amount or concentration");
    }
  }
  return true;
}

std::unique_ptr<ASTNode> OdeModelBuilder::TakeLaw(size_t law) {
  if (--law_uses_[law] <= 0) return std::move(laws_[law]);
  return std::unique_ptr<ASTNode>(laws_[law]->deepCopy());
}

std::unique_ptr<ASTNode> OdeModelBuilder::SpeciesRate(const Species& species) {
  const auto terms = terms_.find(species.getId());
  if (terms == terms_.end() || terms->second.empty()) return Number(0);
  std::unique_ptr<ASTNode> sum;
  for (const Term& term : terms->second) {
    std::unique_ptr<ASTNode> law = TakeLaw(term.law);
    if (term.stoichiometry == -1) {
      std::unique_ptr<ASTNode> negated(new ASTNode(AST_MINUS));
      negated->addChild(law.release());
      law = std::move(negated);
    } else if (term.stoichiometry != 1) {
      law = Apply(AST_TIMES, Number(term.stoichiometry), std::move(law));
    }
    sum = sum == nullptr ? std::move(law) : Apply(AST_PLUS, std::move(sum), std::move(law));
  }
  return sum;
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
  const Model& model = model_;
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
  for (unsigned int i = 0; i < model.getNumReactions(); ++i) {
    const std::string& id = model.getReaction(i)->getId();
    if (read_ids_.count(id) == 0) continue;
    ++law_uses_[i];
    StartValue(id);
  }
  auto add = [&](const std::string& name, double value, std::unique_ptr<ASTNode> math) {
    ode_model->names_.push_back(name);
    ode_model->values_.push_back(value);
    if (math != nullptr) ode_model->math_.push_back(std::move(math));
  };

  // ODE variables: rate-rule targets, then the species that reactions may
  // change (as amounts where their compartment's size changes).
  for (const std::string& id : rate_order_) {
    const double value = StartValue(id);
    if (!NeedsValue(id, value)) return false;
    add(id, value, std::unique_ptr<ASTNode>(rate_rules_.at(id)->deepCopy()));
  }
  for (unsigned int i = 0; i < model.getNumSpecies(); ++i) {
    const Species* s = model.getSpecies(i);
    const Form form = forms_.at(s->getId());
    if (form != Form::kReacting && !(form == Form::kAmount && !s->getBoundaryCondition())) {
      continue;
    }
    const double value = StartValue(s->getId());
    if (!NeedsValue(s->getId(), value)) return false;
    std::unique_ptr<ASTNode> rate = SpeciesRate(*s);
    if (form == Form::kAmount) {
      add(s->getId() + "#amount", value * StartValue(s->getCompartment()), std::move(rate));
      continue;
    }
    if (!IsAmount(*s)) rate = Apply(AST_DIVIDE, std::move(rate), Name(s->getCompartment()));
    add(s->getId(), value, std::move(rate));
  }
  ode_model->neq_ = static_cast<int>(ode_model->names_.size());

  // Assigned variables: each after those it reads; a concentration kept as
  // an amount is the amount divided by the size, a reaction's id that math
  // reads its kinetic law.
  for (unsigned int i = 0; i < model.getNumReactions(); ++i) {
    const std::string& id = model.getReaction(i)->getId();
    if (read_ids_.count(id) == 0) continue;
    assignment_rules_[id] = TakeLaw(i);
    assignment_order_.push_back(id);
  }
  for (unsigned int i = 0; i < model.getNumSpecies(); ++i) {
    const Species* s = model.getSpecies(i);
    if (forms_.at(s->getId()) != Form::kAmount) continue;
    // The start value comes from the species' own value, not from the rule
    // below: take it before the rule exists.
    StartValue(s->getId());
    assignment_rules_[s->getId()] =
        Apply(AST_DIVIDE, Name(s->getId() + "#amount"), Name(s->getCompartment()));
    assignment_order_.push_back(s->getId());
  }
  std::vector<std::string> order;
  std::unordered_map<std::string, int> state;
  for (const std::string& id : assignment_order_) {
    if (!AddAssigned(id, order, state)) return false;
  }
  for (const std::string& id : order) {
    add(id, kNaN, std::unique_ptr<ASTNode>(assignment_rules_.at(id)->deepCopy()));
  }
  ode_model->num_assignments_ = static_cast<int>(order.size());

  // Constants: compartments, species, parameters, each in document order,
  // then the kinetic-law parameters.
  std::unordered_set<std::string> variables(ode_model->names_.begin(), ode_model->names_.end());
  auto add_constant = [&](const std::string& id) {
    if (variables.count(id) != 0) return true;
    const double value = StartValue(id);
    if (!NeedsValue(id, value)) return false;
    add(id, value, nullptr);
    return true;
  };
  for (unsigned int i = 0; i < model.getNumCompartments(); ++i) {
    add_constant(model.getCompartment(i)->getId());
  }
  for (unsigned int i = 0; i < model.getNumSpecies(); ++i) {
    const Species* s = model.getSpecies(i);
    if (forms_.at(s->getId()) == Form::kAmount && s->getBoundaryCondition()) {
      // A boundary species' amount stays unless an event changes it.
      add(s->getId() + "#amount", StartValue(s->getId()) * StartValue(s->getCompartment()),
          nullptr);
      continue;
    }
    if (!add_constant(s->getId())) return false;
  }
  for (unsigned int i = 0; i < model.getNumParameters(); ++i) {
    if (!add_constant(model.getParameter(i)->getId())) return false;
  }
  for (const std::string& id : local_names_) add(id, StartValue(id), nullptr);
  // The stoichiometries that math reads.
  for (unsigned int i = 0; i < model.getNumReactions(); ++i) {
    const Reaction* reaction = model.getReaction(i);
    for (unsigned int j = 0; j < NumReferences(*reaction); ++j) {
      const SpeciesReference* reference = Reference(*reaction, j);
      if (reference->isSetId() && read_ids_.count(reference->getId()) != 0) {
        add(reference->getId(), StartValue(reference->getId()), nullptr);
      }
    }
  }
  return true;
}

bool OdeModelBuilder::AddEvents(OdeModel* ode_model) {
  const Model& model = model_;
  std::unordered_map<std::string, int> indices;
  for (size_t i = 0; i < ode_model->names_.size(); ++i) {
    indices.emplace(ode_model->names_[i], static_cast<int>(i));
  }
  // Values of the initial state, as SBML reads them, that events fired at
  // the start set; applied once all such events have been computed.
  std::vector<std::pair<int, double>> fired;
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    const Event* event = model.getEvent(i);
    const std::string where =
        "the event " + (event->isSetId() ? Quoted(event->getId()) : std::to_string(i + 1));
    OdeEvent ode_event;
    bool holds_at_start = false;
    bool fires_at_start = false;
    if (event->isSetTrigger() && event->getTrigger()->isSetMath()) {
      ode_event.trigger_ = Prepare(event->getTrigger()->getMath(), where);
      if (ode_event.trigger_ == nullptr) return false;
      holds_at_start = Holds(Evaluate(ode_event.trigger_.get()));
      const bool initially_true =
          document_->getLevel() < 3 || event->getTrigger()->getInitialValue();
      fires_at_start = holds_at_start && !initially_true;
      const std::string memory =
          (event->isSetId() ? event->getId() : "event" + std::to_string(i + 1)) + "#trigger";
      ode_event.memory_ = static_cast<int>(ode_model->names_.size());
      ode_model->names_.push_back(memory);
      ode_model->values_.push_back(holds_at_start ? 1 : 0);
    }
    // The new size of a compartment that the event also sets.
    std::map<std::string, const ASTNode*> new_sizes;
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      const EventAssignment* assignment = event->getEventAssignment(j);
      const auto symbol = symbols_.find(assignment->getVariable());
      if (assignment->isSetMath() && symbol != symbols_.end() &&
          symbol->second.kind == Kind::kCompartment) {
        new_sizes[assignment->getVariable()] = assignment->getMath();
      }
    }
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      const EventAssignment* assignment = event->getEventAssignment(j);
      // An assignment without math has no effect.
      if (!assignment->isSetMath()) continue;
      std::string target = assignment->getVariable();
      std::unique_ptr<ASTNode> math =
          Prepare(assignment->getMath(), where + "'s assignment to " + Quoted(target));
      if (math == nullptr) return false;
      const double start = fires_at_start ? Evaluate(math.get()) : kNaN;
      const auto form = forms_.find(target);
      if (form != forms_.end() && form->second == Form::kAmount) {
        // The event sets the concentration; the amount follows with the
        // compartment's size after the event.
        const std::string& compartment =
            static_cast<const Species*>(symbols_.at(target).element)->getCompartment();
        const auto size = new_sizes.find(compartment);
        std::unique_ptr<ASTNode> new_size;
        if (size != new_sizes.end()) {
          new_size = Prepare(size->second, where);
          if (new_size == nullptr) return false;
        } else {
          new_size = Name(compartment);
        }
        if (fires_at_start) {
          fired.emplace_back(indices.at(target + "#amount"), start * Evaluate(new_size.get()));
        }
        math = Apply(AST_TIMES, std::move(math), std::move(new_size));
        target += "#amount";
      } else if (fires_at_start) {
        const auto index = indices.find(target);
        if (index != indices.end()) fired.emplace_back(index->second, start);
      }
      const auto index = indices.find(target);
      if (index == indices.end()) {
        return Refuse("an event sets " + Quoted(assignment->getVariable()) +
                      ", which is no variable of the model");
      }
      ode_event.targets_.push_back(index->second);
      ode_event.assignments_.push_back(std::move(math));
    }
    ode_model->events_.push_back(std::move(ode_event));
  }
  for (const auto& value : fired) ode_model->values_[value.first] = value.second;
  return true;
}

// ---------------------------------------------------------------- OdeEvent

OdeEvent::OdeEvent() {}
OdeEvent::OdeEvent(OdeEvent&& other) = default;
OdeEvent& OdeEvent::operator=(OdeEvent&& other) = default;
OdeEvent::~OdeEvent() {}

// ---------------------------------------------------------------- OdeModel

OdeModel::OdeModel() : neq_(0), num_assignments_(0) {}

OdeModel::~OdeModel() {}

std::unique_ptr<OdeModel> OdeModel::CreateFromFile(const std::string& path, std::string* reason) {
  TVSIM_ASSERT(reason);
  std::unique_ptr<SBMLDocument> document(readSBMLFromFile(path.c_str()));
  if (document == nullptr) {
    *reason = "could not read " + path;
    return nullptr;
  }
  return OdeModelBuilder::Build(std::move(document), reason);
}

std::unique_ptr<OdeModel> OdeModel::CreateFromDocument(const SBMLDocument& document,
                                                       std::string* reason) {
  TVSIM_ASSERT(reason);
  // The copy does not carry the original's reading diagnostics.
  if (HasErrors(document, reason)) return nullptr;
  return OdeModelBuilder::Build(std::unique_ptr<SBMLDocument>(document.clone()), reason);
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
  return math_[index.index()].get();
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
