#include "sbml/ode_model.h"

#include <sbml/SBMLTypes.h>
#include <sbml/conversion/ConversionProperties.h>
#include <sbml/extension/SBasePlugin.h>

#include <cctype>
#include <limits>
#include <map>
#include <set>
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

// The ids of a reaction's reactant, product and modifier references.
void CollectReferenceIds(const Reaction& reaction, std::set<std::string>& ids) {
  for (unsigned int i = 0; i < reaction.getNumReactants(); ++i) {
    if (reaction.getReactant(i)->isSetId()) ids.insert(reaction.getReactant(i)->getId());
  }
  for (unsigned int i = 0; i < reaction.getNumProducts(); ++i) {
    if (reaction.getProduct(i)->isSetId()) ids.insert(reaction.getProduct(i)->getId());
  }
  for (unsigned int i = 0; i < reaction.getNumModifiers(); ++i) {
    if (reaction.getModifier(i)->isSetId()) ids.insert(reaction.getModifier(i)->getId());
  }
}

}  // namespace

// Builds an OdeModel from a document of its own, refusing what is out of
// scope.
class OdeModelBuilder {
 public:
  static std::unique_ptr<OdeModel> Build(std::unique_ptr<SBMLDocument> document,
                                         std::string* reason);

 private:
  OdeModelBuilder(SBMLDocument* document, std::string* reason)
      : document_(document), reason_(reason) {}

  bool Refuse(const std::string& text) {
    *reason_ = text;
    return false;
  }

  bool CheckDocument();
  bool CheckScope(const Model& model);
  bool CheckIdsUsedAsValues(const Model& model);
  bool Convert(const char* option, const char* what);
  bool Classify(const Model& model, OdeModel* ode_model);
  bool AddVariable(const Model& model, const std::string& id, const ASTNode* math, bool assigned,
                   OdeModel* ode_model);
  bool InitialValue(const Model& model, const std::string& id, double* value);
  bool AddEvents(const Model& model, OdeModel* ode_model);

  SBMLDocument* document_;
  std::string* reason_;
  // Targets of the document's own rate rules, in rule order, recorded before
  // the reactions turn into rate rules as well.
  std::vector<std::string> rate_rule_targets_;
};

std::unique_ptr<OdeModel> OdeModelBuilder::Build(std::unique_ptr<SBMLDocument> document,
                                                 std::string* reason) {
  TVSIM_ASSERT(reason);
  TVSIM_ASSERT(document);
  OdeModelBuilder builder(document.get(), reason);
  if (!builder.CheckDocument()) return nullptr;
  if (!builder.CheckScope(*document->getModel())) return nullptr;
  for (unsigned int i = 0; i < document->getModel()->getNumRules(); ++i) {
    const Rule* rule = document->getModel()->getRule(i);
    if (rule->isRate()) builder.rate_rule_targets_.push_back(rule->getVariable());
  }
  // Calls of function definitions are inlined, kinetic-law parameters become
  // model parameters, initial assignments become values, reactions become
  // rate rules and assignment rules come after the rules they read.
  if (!builder.Convert("expandFunctionDefinitions", "expand the function definitions") ||
      !builder.Convert("promoteLocalParameters", "promote the kinetic-law parameters") ||
      !builder.Convert("expandInitialAssignments", "evaluate the initial assignments") ||
      !builder.Convert("replaceReactions", "turn the reactions into rate equations") ||
      !builder.Convert("sortRules", "order the assignment rules")) {
    return nullptr;
  }
  const Model* model = document->getModel();
  if (model == nullptr) {
    *reason = "the document holds no model";
    return nullptr;
  }
  std::unique_ptr<OdeModel> ode_model(new OdeModel());
  if (!builder.Classify(*model, ode_model.get())) return nullptr;
  if (!builder.AddEvents(*model, ode_model.get())) return nullptr;
  return ode_model;
}

bool OdeModelBuilder::CheckDocument() {
  if (HasErrors(*document_, reason_)) return false;
  if (document_->getModel() == nullptr) return Refuse("the document holds no model");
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
  // Invalid SBML is refused before it is interpreted; units and modelling
  // practice are not judged.
  document_->setConsistencyChecks(LIBSBML_CAT_UNITS_CONSISTENCY, false);
  document_->setConsistencyChecks(LIBSBML_CAT_MODELING_PRACTICE, false);
  document_->checkConsistency();
  return !HasErrors(*document_, reason_);
}

bool OdeModelBuilder::CheckScope(const Model& model) {
  if (model.isSetConversionFactor()) return Refuse("conversion factors are not supported");
  std::set<std::string> ruled;
  for (unsigned int i = 0; i < model.getNumRules(); ++i) {
    const Rule* rule = model.getRule(i);
    if (rule->isAlgebraic()) return Refuse("algebraic rules are not supported");
    if (!rule->isSetMath()) {
      return Refuse("the rule for " + Quoted(rule->getVariable()) + " has no math");
    }
    ruled.insert(rule->getVariable());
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
    for (unsigned int j = 0; j < reaction->getNumReactants() + reaction->getNumProducts(); ++j) {
      const SpeciesReference* reference =
          j < reaction->getNumReactants() ? reaction->getReactant(j)
                                          : reaction->getProduct(j - reaction->getNumReactants());
      if (reference->isSetStoichiometryMath()) {
        return Refuse("the variable stoichiometry of reaction " + id + " is not supported");
      }
      // The rate of a concentration would also need the dilution by its
      // growing or shrinking compartment.
      const Species* species = model.getSpecies(reference->getSpecies());
      if (species != nullptr && !species->getBoundaryCondition() &&
          !species->getHasOnlySubstanceUnits() && ruled.count(species->getCompartment()) != 0) {
        return Refuse("the species " + Quoted(species->getId()) + " reacts in the compartment " +
                      Quoted(species->getCompartment()) +
                      ", whose size a rule changes; that is not supported");
      }
    }
  }
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    if (model.getEvent(i)->isSetDelay()) return Refuse("delayed events are not supported");
  }
  return CheckIdsUsedAsValues(model);
}

bool OdeModelBuilder::CheckIdsUsedAsValues(const Model& model) {
  // Reaction ids stand for the reaction's rate and species-reference ids for
  // a stoichiometry; neither becomes a variable here.
  std::set<std::string> forbidden;
  for (unsigned int i = 0; i < model.getNumReactions(); ++i) {
    forbidden.insert(model.getReaction(i)->getId());
    CollectReferenceIds(*model.getReaction(i), forbidden);
  }
  if (forbidden.empty()) return true;
  std::set<std::string> used;
  for (unsigned int i = 0; i < model.getNumRules(); ++i) {
    used.insert(model.getRule(i)->getVariable());
    CollectNames(model.getRule(i)->getMath(), used);
  }
  for (unsigned int i = 0; i < model.getNumInitialAssignments(); ++i) {
    used.insert(model.getInitialAssignment(i)->getSymbol());
    CollectNames(model.getInitialAssignment(i)->getMath(), used);
  }
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    const Event* event = model.getEvent(i);
    if (event->isSetTrigger()) CollectNames(event->getTrigger()->getMath(), used);
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      used.insert(event->getEventAssignment(j)->getVariable());
      CollectNames(event->getEventAssignment(j)->getMath(), used);
    }
  }
  for (unsigned int i = 0; i < model.getNumReactions(); ++i) {
    const KineticLaw* law = model.getReaction(i)->getKineticLaw();
    std::set<std::string> names;
    CollectNames(law->getMath(), names);
    // A kinetic-law parameter hides a model id of the same name.
    for (unsigned int j = 0; j < law->getNumParameters(); ++j) {
      names.erase(law->getParameter(j)->getId());
    }
    for (unsigned int j = 0; j < law->getNumLocalParameters(); ++j) {
      names.erase(law->getLocalParameter(j)->getId());
    }
    used.insert(names.begin(), names.end());
  }
  for (const std::string& id : used) {
    if (forbidden.count(id) != 0) {
      return Refuse("the id " + Quoted(id) +
                    " of a reaction or species reference is used as a value; that is not "
                    "supported");
    }
  }
  return true;
}

bool OdeModelBuilder::Convert(const char* option, const char* what) {
  ConversionProperties properties;
  properties.addOption(option, true);
  if (document_->convert(properties) != LIBSBML_OPERATION_SUCCESS) {
    return Refuse(std::string("could not ") + what);
  }
  return true;
}

bool OdeModelBuilder::Classify(const Model& model, OdeModel* ode_model) {
  std::set<std::string> ruled(rate_rule_targets_.begin(), rate_rule_targets_.end());
  std::vector<std::pair<std::string, const ASTNode*>> assigned;
  for (unsigned int i = 0; i < model.getNumRules(); ++i) {
    const Rule* rule = model.getRule(i);
    if (!rule->isAssignment()) continue;
    ruled.insert(rule->getVariable());
    assigned.emplace_back(rule->getVariable(), rule->getMath());
  }

  // ODE variables: rate-rule targets, then the species that reactions may
  // change (their rate rules were made from the reactions).
  for (const std::string& id : rate_rule_targets_) {
    const RateRule* rule = model.getRateRule(id);
    if (!AddVariable(model, id, rule != nullptr ? rule->getMath() : nullptr, false, ode_model)) {
      return false;
    }
  }
  std::unique_ptr<ASTNode> zero(new ASTNode(AST_REAL));
  zero->setValue(0.0);
  for (unsigned int i = 0; i < model.getNumSpecies(); ++i) {
    const Species* species = model.getSpecies(i);
    if (species->getConstant() || species->getBoundaryCondition() ||
        ruled.count(species->getId()) != 0) {
      continue;
    }
    const RateRule* rate = model.getRateRule(species->getId());
    if (!AddVariable(model, species->getId(), rate != nullptr ? rate->getMath() : zero.get(), false,
                     ode_model)) {
      return false;
    }
  }
  ode_model->neq_ = static_cast<int>(ode_model->names_.size());

  for (const auto& rule : assigned) {
    if (!AddVariable(model, rule.first, rule.second, true, ode_model)) return false;
  }
  ode_model->num_assignments_ = static_cast<int>(assigned.size());

  // Constants: compartments, species, parameters, each in document order.
  std::set<std::string> variables(ode_model->names_.begin(), ode_model->names_.end());
  std::vector<std::string> constants;
  for (unsigned int i = 0; i < model.getNumCompartments(); ++i) {
    constants.push_back(model.getCompartment(i)->getId());
  }
  for (unsigned int i = 0; i < model.getNumSpecies(); ++i) {
    constants.push_back(model.getSpecies(i)->getId());
  }
  for (unsigned int i = 0; i < model.getNumParameters(); ++i) {
    constants.push_back(model.getParameter(i)->getId());
  }
  for (const std::string& id : constants) {
    if (variables.count(id) != 0) continue;
    double value = kNaN;
    if (!InitialValue(model, id, &value)) return false;
    ode_model->names_.push_back(id);
    ode_model->values_.push_back(value);
  }
  return true;
}

bool OdeModelBuilder::AddVariable(const Model& model, const std::string& id, const ASTNode* math,
                                  bool assigned, OdeModel* ode_model) {
  if (math == nullptr) return Refuse("the rule for " + Quoted(id) + " has no math");
  double value = kNaN;
  // An assigned variable takes its values from its rule.
  if (!InitialValue(model, id, &value) && !assigned) return false;
  ode_model->names_.push_back(id);
  ode_model->values_.push_back(value);
  ode_model->math_.emplace_back(math->deepCopy());
  return true;
}

bool OdeModelBuilder::InitialValue(const Model& model, const std::string& id, double* value) {
  if (const Compartment* compartment = model.getCompartment(id)) {
    if (!compartment->isSetSize()) return Refuse("the compartment " + Quoted(id) + " has no size");
    *value = compartment->getSize();
    return true;
  }
  if (const Parameter* parameter = model.getParameter(id)) {
    if (!parameter->isSetValue()) return Refuse("the parameter " + Quoted(id) + " has no value");
    *value = parameter->getValue();
    return true;
  }
  const Species* species = model.getSpecies(id);
  if (species == nullptr) return Refuse(Quoted(id) + " is no compartment, species or parameter");
  const bool amount = species->getHasOnlySubstanceUnits();
  if (amount ? species->isSetInitialAmount() : species->isSetInitialConcentration()) {
    *value = amount ? species->getInitialAmount() : species->getInitialConcentration();
    return true;
  }
  if (!species->isSetInitialAmount() && !species->isSetInitialConcentration()) {
    return Refuse("the species " + Quoted(id) + " has no initial amount or concentration");
  }
  // The other quantity is given: convert through the compartment's size.
  const Compartment* compartment = model.getCompartment(species->getCompartment());
  if (compartment == nullptr || !compartment->isSetSize()) {
    return Refuse("the compartment of the species " + Quoted(id) + " has no size");
  }
  const double size = compartment->getSize();
  *value = amount ? species->getInitialConcentration() * size : species->getInitialAmount() / size;
  return true;
}

bool OdeModelBuilder::AddEvents(const Model& model, OdeModel* ode_model) {
  std::map<std::string, int> indices;
  for (size_t i = 0; i < ode_model->names_.size(); ++i) {
    indices.emplace(ode_model->names_[i], static_cast<int>(i));
  }
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    const Event* event = model.getEvent(i);
    OdeEvent ode_event;
    if (event->isSetTrigger() && event->getTrigger()->isSetMath()) {
      ode_event.trigger_.reset(event->getTrigger()->getMath()->deepCopy());
    }
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      const EventAssignment* assignment = event->getEventAssignment(j);
      const auto target = indices.find(assignment->getVariable());
      if (target == indices.end()) {
        return Refuse("an event sets " + Quoted(assignment->getVariable()) +
                      ", which is no variable of the model");
      }
      ode_event.targets_.push_back(target->second);
      ode_event.assignments_.emplace_back(
          assignment->isSetMath() ? assignment->getMath()->deepCopy() : nullptr);
    }
    ode_model->events_.push_back(std::move(ode_event));
  }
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
