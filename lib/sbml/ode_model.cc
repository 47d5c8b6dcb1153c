#include "sbml/ode_model.h"

#include <sbml/SBMLTransforms.h>
#include <sbml/SBMLTypes.h>
#include <sbml/extension/SBasePlugin.h>

#include <string.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/assert.h"
#include "sbml/ast.h"
#include "sbml/document_stream.h"
#include "sbml/function_calls.h"
#include "sbml/math_shape.h"

namespace sbml {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The elements of a large list that a file's reader hands to libSBML at once:
// enough to keep its per-document cost small, few enough to keep the memory
// of a batch so.
const size_t kBatchSize = 256;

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

// The first error or fatal error of the document's log; null when there is
// none.
const SBMLError* FirstError(const SBMLDocument& document) {
  const unsigned int count = document.getNumErrors();
  for (unsigned int i = 0; i < count; ++i) {
    const SBMLError* error = document.getError(i);
    if (error == nullptr || error->getSeverity() < LIBSBML_SEV_ERROR) continue;
    // A document without an XML declaration is common and otherwise sound.
    if (error->getErrorId() == MissingXMLEncoding) continue;
    return error;
  }
  return nullptr;
}

// An error as a reason, after the line of the file it is on when known.
std::string Describe(const SBMLError& error, int line) {
  const std::string text = MainLine(error.getMessage());
  return line > 0 ? "line " + std::to_string(line) + ": " + text : text;
}

// True, with the first one in *reason, when the document's log holds an
// error or a fatal error.
bool HasErrors(const SBMLDocument& document, std::string* reason) {
  const SBMLError* error = FirstError(document);
  if (error == nullptr) return false;
  *reason = Describe(*error, static_cast<int>(error->getLine()));
  return true;
}

// Runs the checks of libSBML that the builder leaves to it on the document.
// Its general and MathML checks look ids up one by one through whole lists,
// which takes time quadratic in the model's size; the builder checks the
// references it follows itself. Units and modelling practice are not
// judged. Whether the model is overdetermined needs all of it, and is
// asked only of a whole document. The SBO checks judge the sboTerm
// attributes alone: a document without any (`sbo_terms` false) skips them
// and the setting up of their validator.
void CheckConsistency(SBMLDocument* document, bool whole, bool sbo_terms = true) {
  document->setConsistencyChecks(LIBSBML_CAT_GENERAL_CONSISTENCY, false);
  document->setConsistencyChecks(LIBSBML_CAT_MATHML_CONSISTENCY, false);
  document->setConsistencyChecks(LIBSBML_CAT_UNITS_CONSISTENCY, false);
  document->setConsistencyChecks(LIBSBML_CAT_MODELING_PRACTICE, false);
  if (!whole) document->setConsistencyChecks(LIBSBML_CAT_OVERDETERMINED_MODEL, false);
  if (!sbo_terms) document->setConsistencyChecks(LIBSBML_CAT_SBO_CONSISTENCY, false);
  document->checkConsistency();
}

// The elements under a core species, parameter or reaction that carries no
// package's plug-in, found without libSBML's general search (a list built
// through filters), into *below. False when the element is of another kind
// or it, or anything under it, carries a plug-in. Lists are named whether empty or
// not: a list filed needlessly can only make a clash more, which sends the
// file to the whole reader.
bool CoreElementsBelow(SBase* element, std::vector<SBase*>* below) {
  below->clear();
  if (element->getNumPlugins() > 0) return false;
  if (dynamic_cast<Species*>(element) != nullptr || dynamic_cast<Parameter*>(element) != nullptr) {
    return true;
  }
  Reaction* reaction = dynamic_cast<Reaction*>(element);
  if (reaction == nullptr) return false;
  for (ListOf* list :
       std::initializer_list<ListOf*>{reaction->getListOfReactants(), reaction->getListOfProducts(),
                                      reaction->getListOfModifiers()}) {
    below->push_back(list);
    for (unsigned int i = 0; i < list->size(); ++i) {
      SBase* reference = list->get(i);
      below->push_back(reference);
      SpeciesReference* stoichiometric = dynamic_cast<SpeciesReference*>(reference);
      if (stoichiometric != nullptr && stoichiometric->isSetStoichiometryMath()) {
        below->push_back(stoichiometric->getStoichiometryMath());
      }
    }
  }
  if (reaction->isSetKineticLaw()) {
    KineticLaw* law = reaction->getKineticLaw();
    below->push_back(law);
    for (ListOf* list : std::initializer_list<ListOf*>{law->getListOfParameters(),
                                                       law->getListOfLocalParameters()}) {
      below->push_back(list);
      for (unsigned int i = 0; i < list->size(); ++i) below->push_back(list->get(i));
    }
  }
  for (SBase* e : *below) {
    if (e->getNumPlugins() > 0) return false;
  }
  return true;
}

// Files the id and metaid of element and of the elements under it; false
// when one of them was filed before. Ids of kinetic-law parameters and of
// unit definitions, which have scopes of their own, are left out.
bool FileIds(SBase* element, std::unordered_set<std::string>* ids,
             std::unordered_set<std::string>* metaids) {
  auto file = [&](SBase* e) {
    if (e->isSetMetaId() && !metaids->insert(e->getMetaId()).second) return false;
    // Rules and assignments give their variable as their id.
    if (!e->isSetIdAttribute() || e->getTypeCode() == SBML_LOCAL_PARAMETER) return true;
    // Through the parents rather than libSBML's search for an ancestor of a
    // type, which compares package names at every step.
    const bool parameter = e->getTypeCode() == SBML_PARAMETER;
    for (SBase* above = e; above != nullptr; above = above->getParentSBMLObject()) {
      const int type = above->getTypeCode();
      if (type == SBML_UNIT_DEFINITION && dynamic_cast<UnitDefinition*>(above) != nullptr) {
        return true;
      }
      if (parameter && type == SBML_KINETIC_LAW && dynamic_cast<KineticLaw*>(above) != nullptr) {
        return true;
      }
    }
    return ids->insert(e->getIdAttribute()).second;
  };
  if (!file(element)) return false;
  std::vector<SBase*> core;
  core.reserve(16);
  if (CoreElementsBelow(element, &core)) {
    for (SBase* e : core) {
      if (!file(e)) return false;
    }
    return true;
  }
  std::unique_ptr<List> below(element->getAllElements());
  for (unsigned int i = 0; below != nullptr && i < below->getSize(); ++i) {
    if (!file(static_cast<SBase*>(below->get(i)))) return false;
  }
  return true;
}

// Adds the names that math reads; without recursion, as the document's math
// may still hold long chains of sums.
void CollectNames(const ASTNode* math, std::set<std::string>& names) {
  std::vector<const ASTNode*> stack{math};
  std::vector<const ASTNode*> operands;
  while (!stack.empty()) {
    const ASTNode* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    if (node->getType() == AST_NAME && node->getName() != nullptr) names.insert(node->getName());
    Operands(node, &operands);
    stack.insert(stack.end(), operands.begin(), operands.end());
  }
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

bool IsRemainder(const ASTNode* node) {
  return (node->getType() == AST_FUNCTION_REM || node->getType() == AST_FUNCTION_QUOTIENT) &&
         node->getNumChildren() == 2;
}

bool HasRemainders(const ASTNode* node) {
  if (IsRemainder(node)) return true;
  for (unsigned int i = 0; i < node->getNumChildren(); ++i) {
    if (HasRemainders(node->getChild(i))) return true;
  }
  return false;
}

// libSBML evaluates rem and quotient by flooring, where a run computes them
// truncated toward zero (rem keeps the dividend's sign, as fmod): each is
// replaced, innermost first, by the number it has, so that the values at
// the start agree with those of the run.
void FoldRemainders(ASTNode* node, const std::map<std::string, double>& values) {
  for (unsigned int i = 0; i < node->getNumChildren(); ++i) {
    FoldRemainders(node->getChild(i), values);
  }
  if (!IsRemainder(node)) return;
  const double x = SBMLTransforms::evaluateASTNode(node->getChild(0), values, nullptr);
  const double y = SBMLTransforms::evaluateASTNode(node->getChild(1), values, nullptr);
  const double value = node->getType() == AST_FUNCTION_REM ? std::fmod(x, y) : std::trunc(x / y);
  while (node->getNumChildren() > 0) {
    ASTNode* child = node->getChild(0);
    node->removeChild(0);
    delete child;
  }
  node->setType(AST_REAL);
  node->setValue(value);
}

// How refusals name a rule and the event at position i (from 0) of the
// model's list.
std::string RuleName(const Rule& rule) {
  return std::string(rule.isRate() ? "the rate rule" : "the assignment rule") + " for " +
         Quoted(rule.getVariable());
}
std::string EventName(const Event& event, unsigned int i) {
  return "the event " + (event.isSetId() ? Quoted(event.getId()) : std::to_string(i + 1));
}

// The value of a trigger or condition as SBML reads it: true when not 0.
bool Holds(double value) { return !std::isnan(value) && value != 0; }

}  // namespace

// Builds an OdeModel, refusing what is out of scope. The builder keeps what
// it needs of species, parameters and reactions in records of its own, so
// that they may come from documents that are gone by the time the model is
// put together: a file is read in batches of such elements beside a
// skeleton document that holds the rest. Every lookup by id goes through the
// builder's own tables, so that the work stays linear in the document's
// size.
class OdeModelBuilder {
 public:
  // From a whole document, which the builder may change.
  static std::unique_ptr<OdeModel> Build(std::unique_ptr<SBMLDocument> document,
                                         std::string* reason);
  // From the SBML file at path, cut into batches when it lends itself to it.
  static std::unique_ptr<OdeModel> BuildFromFile(const std::string& path, std::string* reason);

 private:
  // From the SBML file at path cut into batches; null when the file does
  // not lend itself to cutting or is refused. A file nested too deep for
  // any reader gets its refusal in *too_deep.
  static std::unique_ptr<OdeModel> BuildFromBatches(const std::string& path, std::string* too_deep);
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
  // A value that an element may or may not give.
  struct Value {
    bool set = false;
    double value = 0;
  };
  struct SpeciesRecord {
    std::string id;
    std::string compartment;
    Value initial_amount;
    Value initial_concentration;
    bool only_substance_units = false;
    bool boundary = false;
    bool constant = false;
    bool conversion_factor = false;
  };
  struct ParameterRecord {
    std::string id;
    Value value;
  };
  struct ReferenceRecord {
    std::string species;
    std::string id;  // empty when none
    Value stoichiometry;
    bool constant = true;   // always so before Level 3
    bool variable = false;  // a stoichiometry math
  };
  struct ReactionRecord {
    std::string id;
    bool fast = false;
    // The kinetic law's math as read (empty when there is none) until the
    // builder prepares it.
    StoredMath math;
    // The reactants, then the products.
    std::vector<ReferenceRecord> references;
    size_t num_reactants = 0;
    std::vector<ParameterRecord> locals;
  };
  struct Symbol {
    Kind kind = Kind::kOther;
    // Whether the model holds the id as an ODE or assigned variable.
    bool variable = false;
    // The element in its list: compartments_ of the model, species_,
    // parameters_, reactions_ (a kinetic-law parameter: its reaction; a
    // species reference: its reaction and `item` its place in it).
    size_t index = 0;
    size_t item = 0;
  };
  // One term of a species' rate: a reaction's law times the species' net
  // stoichiometry in it.
  struct Term {
    size_t law;
    double stoichiometry;
  };

  explicit OdeModelBuilder(std::string* reason) : reason_(reason) {}

  bool Refuse(const std::string& text) {
    *reason_ = text;
    return false;
  }

  // Takes what the builder needs of the model's species, parameters and
  // reactions, after those it has; false, with a reason, when a kinetic law
  // is nested too deep. The laws' long sums are flattened in the document.
  bool Take(Model& model, unsigned int level);
  // False, with a reason naming `where`, when math nests deeper than the
  // run takes.
  bool Shallow(const ASTNode* math, const std::string& where);
  // The rest of the work, on the whole document (skeleton null) or on the
  // skeleton of a file whose batches the builder has taken. Reading errors
  // have been reported.
  std::unique_ptr<OdeModel> Finish(std::unique_ptr<SBMLDocument> document,
                                   const SbmlSkeleton* skeleton);
  bool CheckDocument(const SbmlSkeleton* skeleton);
  bool CheckScope();
  bool CheckIdsUsedAsValues();
  bool IndexSymbols();
  // False, with a reason, when id is taken already.
  bool Unique(const std::string& id);
  // Files id under symbol, when it is not taken.
  bool Declare(const std::string& id, Symbol symbol);
  // A copy of math with function calls expanded and kinetic-law parameters
  // renamed; null, with a reason, when it reads an undeclared name.
  std::unique_ptr<ASTNode> Prepare(const ASTNode* math, const std::string& where,
                                   const std::map<std::string, std::string>* locals = nullptr);
  // The same on math itself.
  std::unique_ptr<ASTNode> PrepareOwn(std::unique_ptr<ASTNode> math, const std::string& where,
                                      const std::map<std::string, std::string>* locals);
  // PrepareOwn's renaming and checking of names on plain math, in place;
  // the first undeclared name it reads, empty when there is none.
  std::string PrepareNames(StoredMath* math, const std::map<std::string, std::string>* locals);
  // One name of math being prepared: renamed (true) when it is a local
  // parameter's, else looked up; the first undeclared one goes into
  // *undeclared.
  bool CheckName(std::string* name, const std::map<std::string, std::string>* locals,
                 std::string* undeclared);
  // False, with a reason naming `where`, when the run cannot compute math.
  bool Convertible(const ASTNode* math, const std::string& where);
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
  OdeModel::ReactionRate SpeciesRate(const SpeciesRecord& species) const;
  // The law as the math of its reaction's id: the law itself unless a
  // species' rate reads it too.
  std::unique_ptr<ASTNode> TakeLaw(size_t law);
  bool AddEvents(OdeModel* ode_model);
  bool IsAmount(const SpeciesRecord& species) const;

  SBMLDocument* document_ = nullptr;
  const Model* model_ = nullptr;
  std::string* reason_;

  std::vector<SpeciesRecord> species_;
  std::vector<ParameterRecord> parameters_;
  std::vector<ReactionRecord> reactions_;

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
  std::vector<StoredMath> laws_;
  // How many trees still need each law: the species' rates share it, a
  // reaction's id that math reads takes it when no rate needs it, else a
  // copy.
  std::vector<int> law_uses_;
  std::vector<std::vector<Term>> terms_;  // by species, as species_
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
  OdeModelBuilder builder(reason);
  return builder.Finish(std::move(document), nullptr);
}

std::unique_ptr<OdeModel> OdeModelBuilder::BuildFromFile(const std::string& path,
                                                         std::string* reason) {
  TVSIM_ASSERT(reason);
  // Read in batches, the file keeps a fraction of its size in memory. A
  // file that the batches or the skeleton find anything wrong with is read
  // again whole: its refusal, first error and line are then those of the
  // whole document, which the cutting cannot give in every case.
  std::string too_deep;
  std::unique_ptr<OdeModel> model = BuildFromBatches(path, &too_deep);
  if (model != nullptr) return model;
  if (!too_deep.empty()) {
    *reason = too_deep;
    return nullptr;
  }
  std::unique_ptr<SBMLDocument> document(readSBMLFromFile(path.c_str()));
  if (document == nullptr) {
    *reason = "could not read " + path;
    return nullptr;
  }
  return Build(std::move(document), reason);
}

std::unique_ptr<OdeModel> OdeModelBuilder::BuildFromBatches(const std::string& path,
                                                            std::string* too_deep) {
  std::string reason;
  OdeModelBuilder builder(&reason);
  // Each batch is checked as the whole document checks its elements; what
  // only the whole document shows is checked here: ids and metaids unique
  // across the batches and the skeleton.
  std::unordered_set<std::string> ids, metaids;
  bool sound = true;
  auto read_batch = [&](const std::string& batch) {
    // Straight from the string: the C call would copy it first.
    std::unique_ptr<SBMLDocument> document(SBMLReader().readSBMLFromString(batch));
    Model* model = document == nullptr ? nullptr : document->getModel();
    if (model != nullptr && FirstError(*document) == nullptr) {
      // No element of a batch without the attribute's name anywhere in its
      // text has an SBO term.
      static const char kSboTerm[] = "sboTerm";
      CheckConsistency(
          document.get(), false,
          memmem(batch.data(), batch.size(), kSboTerm, sizeof kSboTerm - 1) != nullptr);
    }
    sound = model != nullptr && FirstError(*document) == nullptr;
    for (unsigned int i = 0; sound && i < model->getNumSpecies(); ++i) {
      sound = FileIds(model->getSpecies(i), &ids, &metaids);
    }
    for (unsigned int i = 0; sound && i < model->getNumParameters(); ++i) {
      sound = FileIds(model->getParameter(i), &ids, &metaids);
    }
    for (unsigned int i = 0; sound && i < model->getNumReactions(); ++i) {
      sound = FileIds(model->getReaction(i), &ids, &metaids);
    }
    if (sound) sound = builder.Take(*model, document->getLevel());
    // What follows need not be read once the file is read whole.
    return sound;
  };
  SbmlSkeleton skeleton;
  if (!SplitSbmlFileConcurrently(path, kBatchSize, read_batch, &skeleton) || !sound) {
    *too_deep = skeleton.too_deep;
    return nullptr;
  }
  std::unique_ptr<SBMLDocument> document(SBMLReader().readSBMLFromString(skeleton.document));
  if (document == nullptr) return nullptr;
  // The complaints about the lists that the cutting emptied are not the
  // file's; left in the log, they would also keep libSBML from checking
  // the skeleton.
  for (int i = 0; i < skeleton.emptied_lists; ++i) {
    document->getErrorLog()->remove(EmptyListElement);
  }
  if (FirstError(*document) != nullptr || document->getModel() == nullptr ||
      !FileIds(document->getModel(), &ids, &metaids)) {
    return nullptr;
  }
  // Every id is filed: the tables are not needed for the rest of the work.
  std::unordered_set<std::string>().swap(ids);
  std::unordered_set<std::string>().swap(metaids);
  return builder.Finish(std::move(document), &skeleton);
}

std::unique_ptr<OdeModel> OdeModelBuilder::Finish(std::unique_ptr<SBMLDocument> document,
                                                  const SbmlSkeleton* skeleton) {
  document_ = document.get();
  model_ = document->getModel();
  if (model_ == nullptr) {
    Refuse("the document holds no model");
    return nullptr;
  }
  if (!Take(*document_->getModel(), document_->getLevel())) return nullptr;
  if (!CheckDocument(skeleton) || !CheckScope() || !IndexSymbols() || !CollectRules()) {
    return nullptr;
  }
  // Start values asked for while reactions are collected (stoichiometries
  // set by initial assignments) depend on which species are amounts.
  ChooseForms();
  if (!CollectReactions()) return nullptr;
  std::unique_ptr<OdeModel> ode_model(new OdeModel());
  if (!Assemble(ode_model.get())) return nullptr;
  if (!AddEvents(ode_model.get())) return nullptr;
  // The laws that the species' rates share; the others are not needed.
  for (size_t i = 0; i < laws_.size(); ++i) {
    if (law_uses_[i] <= 0) laws_[i] = StoredMath();
  }
  ode_model->laws_ = std::move(laws_);
  return ode_model;
}

bool OdeModelBuilder::Shallow(const ASTNode* math, const std::string& where) {
  const size_t depth = MathDepth(math);
  if (depth <= kMaxMathDepth) return true;
  return Refuse("the math of " + where + " is nested " + std::to_string(depth) +
                " levels deep, more than the " + std::to_string(kMaxMathDepth) +
                " this program takes");
}

bool OdeModelBuilder::Take(Model& model, unsigned int level) {
  auto value = [](bool set, double number) {
    Value v;
    v.set = set;
    if (set) v.value = number;
    return v;
  };
  for (unsigned int i = 0; i < model.getNumSpecies(); ++i) {
    const Species* s = model.getSpecies(i);
    SpeciesRecord record;
    record.id = s->getId();
    record.compartment = s->getCompartment();
    record.initial_amount = value(s->isSetInitialAmount(), s->getInitialAmount());
    record.initial_concentration =
        value(s->isSetInitialConcentration(), s->getInitialConcentration());
    record.only_substance_units = s->getHasOnlySubstanceUnits();
    record.boundary = s->getBoundaryCondition();
    record.constant = s->getConstant();
    record.conversion_factor = s->isSetConversionFactor();
    species_.push_back(std::move(record));
  }
  for (unsigned int i = 0; i < model.getNumParameters(); ++i) {
    const Parameter* p = model.getParameter(i);
    parameters_.push_back(ParameterRecord{p->getId(), value(p->isSetValue(), p->getValue())});
  }
  for (unsigned int i = 0; i < model.getNumReactions(); ++i) {
    const Reaction* reaction = model.getReaction(i);
    ReactionRecord record;
    record.id = reaction->getId();
    record.fast = reaction->isSetFast() && reaction->getFast();
    const KineticLaw* law = reaction->isSetKineticLaw() ? reaction->getKineticLaw() : nullptr;
    if (law != nullptr && law->isSetMath()) {
      // The law is held with its long sums flattened; so is the document's
      // (which is the builder's), which libSBML would otherwise free a
      // level per term.
      ASTNode* math = const_cast<ASTNode*>(law->getMath());
      if (!Shallow(math, "the kinetic law of " + Quoted(reaction->getId()))) return false;
      record.math = StoredMath::Copy(math);
      FlattenSums(math);
    }
    record.num_reactants = reaction->getNumReactants();
    const unsigned int references = reaction->getNumReactants() + reaction->getNumProducts();
    record.references.reserve(references);
    for (unsigned int j = 0; j < references; ++j) {
      const SpeciesReference* r = j < reaction->getNumReactants()
                                      ? reaction->getReactant(j)
                                      : reaction->getProduct(j - reaction->getNumReactants());
      ReferenceRecord reference;
      reference.species = r->getSpecies();
      if (r->isSetId()) reference.id = r->getId();
      reference.stoichiometry = value(r->isSetStoichiometry(), r->getStoichiometry());
      reference.constant = level < 3 || r->getConstant();
      reference.variable = r->isSetStoichiometryMath();
      record.references.push_back(std::move(reference));
    }
    // libSBML lists a Level 3 law's local parameters as its parameters too.
    for (unsigned int j = 0; law != nullptr && j < law->getNumParameters(); ++j) {
      const Parameter* p = law->getParameter(j);
      record.locals.push_back(ParameterRecord{p->getId(), value(p->isSetValue(), p->getValue())});
    }
    reactions_.push_back(std::move(record));
  }
  return true;
}

bool OdeModelBuilder::CheckDocument(const SbmlSkeleton* skeleton) {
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
  // Invalid SBML is refused before it is interpreted. A skeleton lacks the
  // elements of its batches, which were checked on their own.
  CheckConsistency(document_, skeleton == nullptr);
  const SBMLError* error = FirstError(*document_);
  if (error == nullptr) return true;
  return Refuse(Describe(*error, static_cast<int>(error->getLine())));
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
  return PrepareOwn(std::unique_ptr<ASTNode>(math->deepCopy()), where, locals);
}

std::unique_ptr<ASTNode> OdeModelBuilder::PrepareOwn(
    std::unique_ptr<ASTNode> copy, const std::string& where,
    const std::map<std::string, std::string>* locals) {
  // The math comes with its long sums flattened; a function's body may nest
  // its arguments deeper still, and its sums chain with theirs.
  if (!Shallow(copy.get(), where)) return nullptr;
  if (model_->getNumFunctionDefinitions() > 0) {
    copy = ExpandFunctionCalls(std::move(copy), *model_);
    FlattenSums(copy.get());
    if (!Shallow(copy.get(), where)) return nullptr;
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
  for (size_t i = 0; i < reactions_.size(); ++i) {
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

double OdeModelBuilder::Evaluate(const ASTNode* math) {
  std::set<std::string> names;
  CollectNames(math, names);
  std::map<std::string, double> values;
  for (const std::string& name : names) values[name] = StartValue(name);
  if (!HasRemainders(math)) return SBMLTransforms::evaluateASTNode(math, values, nullptr);
  std::unique_ptr<ASTNode> copy(math->deepCopy());
  FoldRemainders(copy.get(), values);
  return SBMLTransforms::evaluateASTNode(copy.get(), values, nullptr);
}

double OdeModelBuilder::StartValue(const std::string& id) {
  const auto known = start_values_.find(id);
  if (known != start_values_.end()) return known->second;
  const auto symbol = symbols_.find(id);
  // A cycle of initial assignments and rules has no value. The id is marked
  // only while the values it reads are found: most ids read none.
  if (symbol == symbols_.end() || (!computing_.empty() && computing_.count(id) != 0)) return kNaN;
  auto marked = [&](const std::function<double()>& find) {
    computing_.insert(id);
    const double found = find();
    computing_.erase(id);
    return found;
  };
  double value = kNaN;
  const auto initial = initial_assignments_.find(id);
  const auto rule = assignment_rules_.find(id);
  if (initial != initial_assignments_.end()) {
    value = marked([&] { return Evaluate(initial->second.get()); });
  } else if (rule != assignment_rules_.end()) {
    value = marked([&] { return Evaluate(rule->second.get()); });
  } else {
    switch (symbol->second.kind) {
      case Kind::kCompartment: {
        const Compartment* c =
            model_->getCompartment(static_cast<unsigned int>(symbol->second.index));
        if (c->isSetSize()) value = c->getSize();
        break;
      }
      case Kind::kParameter: {
        const Value& given = parameters_[symbol->second.index].value;
        if (given.set) value = given.value;
        break;
      }
      case Kind::kLocal:
        value = reactions_[symbol->second.index].locals[symbol->second.item].value.value;
        break;
      case Kind::kReaction:
        if (symbol->second.index < laws_.size() && !laws_[symbol->second.index].empty()) {
          value = marked([&] { return Evaluate(laws_[symbol->second.index].Tree().get()); });
        }
        break;
      case Kind::kReference: {
        const ReferenceRecord& r = reactions_[symbol->second.index].references[symbol->second.item];
        value = r.stoichiometry.set ? r.stoichiometry.value : 1.0;
        break;
      }
      case Kind::kSpecies: {
        const SpeciesRecord& s = species_[symbol->second.index];
        const bool amount = IsAmount(s);
        const Value& given = amount ? s.initial_amount : s.initial_concentration;
        if (given.set) {
          value = given.value;
        } else if (s.initial_amount.set || s.initial_concentration.set) {
          // The other quantity is given: convert through the compartment's
          // size, unless the compartment has none.
          const double size = sizeless_.count(s.compartment) != 0
                                  ? 1.0
                                  : marked([&] { return StartValue(s.compartment); });
          value = amount ? s.initial_concentration.value * size : s.initial_amount.value / size;
        }
        break;
      }
      case Kind::kOther:
        break;
    }
  }
  start_values_[id] = value;
  return value;
}

bool OdeModelBuilder::NeedsValue(const std::string& id, double value) {
  if (!std::isnan(value) || initial_assignments_.count(id) != 0) return true;
  const Symbol& symbol = symbols_.at(id);
  if (symbol.kind == Kind::kParameter && !parameters_[symbol.index].value.set) {
    return Refuse("the parameter " + Quoted(id) + " has no value");
  }
  if (symbol.kind == Kind::kSpecies) {
    const SpeciesRecord& s = species_[symbol.index];
    if (!s.initial_amount.set && !s.initial_concentration.set) {
      return Refuse("the species " + Quoted(id) + " has no initial amount or concentration");
    }
  }
  return true;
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
  // The laws that the run computes.
  for (size_t i = 0; i < reactions_.size(); ++i) {
    if (law_uses_[i] <= 0) continue;
    const std::string refusal = laws_[i].Refusal();
    if (!refusal.empty())
      return Refuse("the kinetic law of " + Quoted(reactions_[i].id) + ": " + refusal);
  }
  auto add = [&](const std::string& name, double value, std::unique_ptr<ASTNode> math) {
    if (math != nullptr) {
      const auto symbol = symbols_.find(name);
      if (symbol != symbols_.end()) symbol->second.variable = true;
    }
    ode_model->names_.push_back(name);
    ode_model->values_.push_back(value);
    if (math != nullptr) ode_model->math_.push_back(std::move(math));
  };
  // An ODE variable whose rate the reactions give.
  auto add_rate = [&](const std::string& name, double value, OdeModel::ReactionRate rate) {
    const auto symbol = symbols_.find(name);
    if (symbol != symbols_.end()) symbol->second.variable = true;
    ode_model->names_.push_back(name);
    ode_model->values_.push_back(value);
    ode_model->math_.emplace_back();
    ode_model->reaction_rates_.resize(ode_model->math_.size());
    ode_model->reaction_rates_.back() = std::move(rate);
  };

  // ODE variables: rate-rule targets, then the species that reactions may
  // change (as amounts where their compartment's size changes).
  for (const std::string& id : rate_order_) {
    const double value = StartValue(id);
    if (!NeedsValue(id, value)) return false;
    add(id, value, std::unique_ptr<ASTNode>(rate_rules_.at(id)->deepCopy()));
  }
  for (const SpeciesRecord& s : species_) {
    const Form form = forms_.at(s.id);
    if (form != Form::kReacting && !(form == Form::kAmount && !s.boundary)) continue;
    const double value = StartValue(s.id);
    if (!NeedsValue(s.id, value)) return false;
    OdeModel::ReactionRate rate = SpeciesRate(s);
    if (form == Form::kAmount) {
      add_rate(s.id + "#amount", value * StartValue(s.compartment), std::move(rate));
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
    assignment_rules_[s.id] = Apply(AST_DIVIDE, Name(s.id + "#amount"), Name(s.compartment));
    assignment_order_.push_back(s.id);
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
  auto add_constant = [&](const std::string& id) {
    if (symbols_.at(id).variable) return true;
    const double value = StartValue(id);
    if (!NeedsValue(id, value)) return false;
    add(id, value, nullptr);
    return true;
  };
  for (unsigned int i = 0; i < model.getNumCompartments(); ++i) {
    add_constant(model.getCompartment(i)->getId());
  }
  for (const SpeciesRecord& s : species_) {
    if (forms_.at(s.id) == Form::kAmount && s.boundary) {
      // A boundary species' amount stays unless an event changes it.
      add(s.id + "#amount", StartValue(s.id) * StartValue(s.compartment), nullptr);
      continue;
    }
    if (!add_constant(s.id)) return false;
  }
  for (const ParameterRecord& p : parameters_) {
    if (!add_constant(p.id)) return false;
  }
  for (const std::string& id : local_names_) add(id, StartValue(id), nullptr);
  // The stoichiometries that math reads.
  for (const ReactionRecord& reaction : reactions_) {
    for (const ReferenceRecord& reference : reaction.references) {
      if (!reference.id.empty() && read_ids_.count(reference.id) != 0) {
        add(reference.id, StartValue(reference.id), nullptr);
      }
    }
  }
  return true;
}

bool OdeModelBuilder::AddEvents(OdeModel* ode_model) {
  const Model& model = *model_;
  std::unordered_map<std::string, int> indices;
  for (size_t i = 0; model.getNumEvents() > 0 && i < ode_model->names_.size(); ++i) {
    indices.emplace(ode_model->names_[i], static_cast<int>(i));
  }
  // Values of the initial state, as SBML reads them, that events fired at
  // the start set; applied once all such events have been computed.
  std::vector<std::pair<int, double>> fired;
  for (unsigned int i = 0; i < model.getNumEvents(); ++i) {
    const Event* event = model.getEvent(i);
    const std::string where = EventName(*event, i);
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
    // The new sizes of the compartments that the event sets, and the
    // variables it sets itself with their prepared values.
    std::map<std::string, std::unique_ptr<ASTNode>> new_sizes;
    std::set<std::string> assigned;
    std::unordered_map<std::string, const ASTNode*> assigned_values;
    std::vector<std::unique_ptr<ASTNode>> values_held;
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      const EventAssignment* assignment = event->getEventAssignment(j);
      if (!assignment->isSetMath()) continue;
      const std::string& variable = assignment->getVariable();
      assigned.insert(variable);
      std::unique_ptr<ASTNode> value =
          Prepare(assignment->getMath(), "the assignment to " + Quoted(variable) + " of " + where);
      if (value == nullptr) return false;
      const auto symbol = symbols_.find(variable);
      if (symbol != symbols_.end() && symbol->second.kind == Kind::kCompartment) {
        new_sizes[variable].reset(value->deepCopy());
      }
      assigned_values[variable] = value.get();
      values_held.push_back(std::move(value));
    }
    // A compartment whose size an assignment rule gives is resized too when
    // the event sets what the rule reads: its new size is the rule's math
    // over the event's values (the rule's other names read their values
    // from before the event).
    for (const std::string& id : assignment_order_) {
      const auto symbol = symbols_.find(id);
      if (symbol == symbols_.end() || symbol->second.kind != Kind::kCompartment) continue;
      const auto found = assignment_rules_.find(id);
      if (found == assignment_rules_.end() || found->second == nullptr) continue;
      const ASTNode* rule = found->second.get();
      std::set<std::string> reads;
      CollectNames(rule, reads);
      const bool resized = std::any_of(reads.begin(), reads.end(), [&](const std::string& name) {
        return assigned_values.count(name) != 0;
      });
      if (resized) new_sizes[id] = Substitute(*rule, assigned_values);
    }
    // Only an event that assigns something has its trigger computed.
    if (ode_event.trigger_ != nullptr && !assigned.empty() &&
        !Convertible(ode_event.trigger_.get(), "the trigger of " + where)) {
      return false;
    }
    auto add = [&](const std::string& target, std::unique_ptr<ASTNode> math) {
      const auto index = indices.find(target);
      if (index == indices.end()) return false;
      if (fires_at_start) fired.emplace_back(index->second, Evaluate(math.get()));
      ode_event.targets_.push_back(index->second);
      ode_event.assignments_.push_back(std::move(math));
      return true;
    };
    for (unsigned int j = 0; j < event->getNumEventAssignments(); ++j) {
      const EventAssignment* assignment = event->getEventAssignment(j);
      // An assignment without math has no effect.
      if (!assignment->isSetMath()) continue;
      const std::string& variable = assignment->getVariable();
      const std::string what = "the assignment to " + Quoted(variable) + " of " + where;
      std::unique_ptr<ASTNode> math = Prepare(assignment->getMath(), what);
      if (math == nullptr || !Convertible(math.get(), what)) return false;
      std::string target = variable;
      const auto form = forms_.find(target);
      if (form != forms_.end() && form->second == Form::kAmount) {
        // The event sets the concentration; the amount follows with the
        // compartment's size from before the event, which every assignment
        // of the event reads, even one that sets the size too.
        const std::string& compartment = species_[symbols_.at(target).index].compartment;
        math = Apply(AST_TIMES, std::move(math), Name(compartment));
        target += "#amount";
      } else if (rate_rules_.count(target) != 0 && symbols_.at(target).kind == Kind::kSpecies &&
                 !IsAmount(species_[symbols_.at(target).index])) {
        // A concentration that a rate rule drives is set, like the one kept
        // as an amount, as an amount in the size from before the event; in
        // a compartment that the event resizes it then reads that amount in
        // the new size.
        const std::string& compartment = species_[symbols_.at(target).index].compartment;
        const auto size = new_sizes.find(compartment);
        if (size != new_sizes.end()) {
          math = Apply(AST_DIVIDE, Apply(AST_TIMES, std::move(math), Name(compartment)),
                       std::unique_ptr<ASTNode>(size->second->deepCopy()));
        }
      }
      if (!add(target, std::move(math))) {
        return Refuse(what + ": " + Quoted(variable) + " is no variable of the model");
      }
    }
    // A species whose concentration a rate rule drives keeps its amount when
    // the event resizes its compartment: the concentration scales by the old
    // size over the new one.
    for (const std::string& id : rate_order_) {
      const auto symbol = symbols_.find(id);
      if (symbol == symbols_.end() || symbol->second.kind != Kind::kSpecies ||
          assigned.count(id) != 0) {
        continue;
      }
      const SpeciesRecord& s = species_[symbol->second.index];
      const auto size = new_sizes.find(s.compartment);
      if (size == new_sizes.end() || IsAmount(s)) continue;
      add(id, Apply(AST_DIVIDE, Apply(AST_TIMES, Name(id), Name(s.compartment)),
                    std::unique_ptr<ASTNode>(size->second->deepCopy())));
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
  return OdeModelBuilder::BuildFromFile(path, reason);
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
