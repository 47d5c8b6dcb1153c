#ifndef TVSIM_SBML_ODE_MODEL_BUILDER_H_
#define TVSIM_SBML_ODE_MODEL_BUILDER_H_

// The builder of OdeModel and the helpers its parts share: the reading of a
// file (ode_model_read.cc), the events (ode_model_events.cc) and the ODE
// system (ode_model.cc). Not for use outside them.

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
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/interrupt.h"
#include "sbml/ast.h"
#include "sbml/document_stream.h"
#include "sbml/function_calls.h"
#include "sbml/math_shape.h"
#include "sbml/ode_model.h"
#include "sbml/start_math.h"
#include "sbml/stored_math.h"

namespace sbml {

inline std::string Quoted(const std::string& id) { return "'" + id + "'"; }

// A start value as refusals print it.
inline std::string Printed(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return std::to_string(value);
}

// What a start value that is no finite number is not.
inline std::string NotANumber(double value) {
  return std::isnan(value) ? "which is not a number" : "which is not a finite number";
}

// The most specific line of a libSBML diagnostic, without surrounding
// blanks: the details that follow the rule's reference when there are any,
// else the first line.
inline std::string MainLine(const std::string& text) {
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
inline const SBMLError* FirstError(const SBMLDocument& document) {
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
inline std::string Describe(const SBMLError& error, int line) {
  const std::string text = MainLine(error.getMessage());
  return line > 0 ? "line " + std::to_string(line) + ": " + text : text;
}

// True, with the first one in *reason, when the document's log holds an
// error or a fatal error.
inline bool HasErrors(const SBMLDocument& document, std::string* reason) {
  const SBMLError* error = FirstError(document);
  if (error == nullptr) return false;
  *reason = Describe(*error, static_cast<int>(error->getLine()));
  return true;
}

// Adds the names that math reads; without recursion, as the document's math
// may still hold long chains of sums.
inline void CollectNames(const ASTNode* math, std::set<std::string>& names) {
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

inline std::unique_ptr<ASTNode> Name(const std::string& id) {
  std::unique_ptr<ASTNode> node(new ASTNode(AST_NAME));
  node->setName(id.c_str());
  return node;
}

// A new node of the type over the operands, which it takes.
inline std::unique_ptr<ASTNode> Apply(ASTNodeType_t type, std::unique_ptr<ASTNode> first,
                                      std::unique_ptr<ASTNode> second) {
  std::unique_ptr<ASTNode> node(new ASTNode(type));
  node->addChild(first.release());
  node->addChild(second.release());
  return node;
}

// How refusals name the event at position i (from 0) of the model's list.
inline std::string EventName(const Event& event, unsigned int i) {
  return "the event " + (event.isSetId() ? Quoted(event.getId()) : std::to_string(i + 1));
}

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
                                         std::string* reason, const LoadLimits& limits);
  // From the SBML file at path, cut into batches when it lends itself to it.
  static std::unique_ptr<OdeModel> BuildFromFile(const std::string& path, std::string* reason,
                                                 const LoadLimits& limits);

 private:
  // From the SBML file at path cut into batches; null when the file does
  // not lend itself to cutting or is refused. *cut says what the cutting
  // found: a file nested too deep for any reader, a number with text after
  // it, whether it read the file to its end (SbmlSkeleton). *refusal gets
  // the model's refusal when the batches and the skeleton were sound and
  // the model itself was refused: the whole document then says the same,
  // unless libSBML finds an error in it first.
  static std::unique_ptr<OdeModel> BuildFromBatches(const std::string& path,
                                                    const LoadLimits& limits, SbmlSkeleton* cut,
                                                    std::string* refusal);
  // The reason that libSBML or the checks of the whole document give first
  // (HasErrors, CheckDocument); empty when they find nothing.
  static std::string WholeDocumentError(std::unique_ptr<SBMLDocument> document);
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

  OdeModelBuilder(std::string* reason, const LoadLimits& limits)
      : reason_(reason), limits_(limits) {}

  bool Refuse(const std::string& text) {
    *reason_ = text;
    return false;
  }
  // True, with the reason, when the load is asked to stop.
  bool Interrupted() {
    if (!base::InterruptRequested()) return false;
    Refuse(base::kInterruptedText);
    return true;
  }

  // Takes what the builder needs of the model's species, parameters and
  // reactions, after those it has; false, with a reason, when a kinetic law
  // is nested too deep. The laws' long sums are flattened in the document.
  bool Take(Model& model, unsigned int level);
  // False, with a reason naming `where`, when math nests deeper than the
  // run takes or an operator in it has more or fewer operands than it
  // takes: the check that every piece of the model's math passes before it
  // is read, kinetic laws as they are taken, other math as it is prepared,
  // the functions' bodies before any call is expanded.
  bool Shallow(const ASTNode* math, const std::string& where);
  // The rest of the work, on the whole document (skeleton null) or on the
  // skeleton of a file whose batches the builder has taken. Reading errors
  // have been reported.
  std::unique_ptr<OdeModel> Finish(std::unique_ptr<SBMLDocument> document,
                                   const SbmlSkeleton* skeleton);
  bool CheckDocument(const SbmlSkeleton* skeleton);
  // Whether Finish passed CheckDocument: a refusal after it is the model's.
  bool document_checked_ = false;
  bool CheckScope();
  bool CheckIdsUsedAsValues();
  bool IndexSymbols();
  // Readies the expansion of the calls of the model's functions; false,
  // with a reason, when a function cannot be expanded (FunctionCalls).
  bool CollectFunctions();
  // False, with a reason, when id is taken already.
  bool Unique(const std::string& id);
  // Files id under symbol, when it is not taken.
  bool Declare(const std::string& id, Symbol symbol);
  // A copy of math with function calls expanded and kinetic-law parameters
  // renamed; null, with a reason, when it fails Shallow, its expansion fails
  // (FunctionCalls::Expand) or it reads an undeclared name.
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
  // unless it is an amount); NaN when none can be found. Every start value
  // is computed through the math that gives it, after the start values it
  // reads; one that reads itself, or math that has no value at the start,
  // refuses the load (start_refused_).
  double StartValue(const std::string& id);
  // The math that gives id (of `symbol`) its start value, with the element
  // that holds it in *where (*owned holds math made for it, or the math of
  // id's initial assignment, which it takes: asked for once per id); null,
  // with the value in *value (NaN for none), when the model gives the
  // number itself.
  const ASTNode* StartMath(const std::string& id, const Symbol& symbol,
                           std::unique_ptr<ASTNode>* owned, std::string* where, double* value);
  // The value of math at the start, its names at their start values
  // (ComputeStartValue); NaN, with the load refused, when the math holds
  // what has no value at the start. `where` names the math in the refusal.
  double Evaluate(const ASTNode* math, const std::string& where);
  // Evaluate's computation, once every name of math has its start value;
  // `owned`, when given, holds math, which the computation then takes.
  double Computed(const ASTNode* math, const std::string& where,
                  std::unique_ptr<ASTNode> owned = nullptr);
  // A species' quantity at the start given as the other one, converted
  // through the size of its compartment.
  std::unique_ptr<ASTNode> Converted(const SpeciesRecord& species, bool amount);
  // The refusal of a start value, unless one was made before.
  void RefuseStart(const std::string& text);
  // False, with a reason, when the load is refused already, when id needs a
  // value and has none, or when its start value is no finite number and
  // `stepped`: an integrator steps it (or a state's rate is divided by it).
  // Any other value that nothing changes keeps what it is, nan and the
  // infinities included.
  bool CheckStart(const std::string& id, double value, bool stepped);
  bool Assemble(OdeModel* ode_model);
  // Hands the rules' trees to the variables that Assemble made for them.
  void PlaceRules(OdeModel* ode_model);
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
  // The model's functions; null when it defines none.
  std::unique_ptr<FunctionCalls> calls_;
  std::string* reason_;
  LoadLimits limits_;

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
  bool start_refused_ = false;
  // Reaction and species-reference ids that some math reads.
  std::unordered_set<std::string> read_ids_;
  // The variables of the model that rules give: the index of their math,
  // whether a rate rule gives it, and its id.
  struct PlacedRule {
    size_t slot;
    bool rate;
    std::string id;
  };
  std::vector<PlacedRule> placed_rules_;
};

}  // namespace sbml

#endif  // TVSIM_SBML_ODE_MODEL_BUILDER_H_
