#ifndef TVSIM_SBML_ODE_MODEL_H_
#define TVSIM_SBML_ODE_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sbml/stored_math.h"

// libSBML's math node and document (C API types ASTNode_t and
// SBMLDocument_t); libSBML is built without a C++ namespace.
class ASTNode;
class SBMLDocument;

namespace sbml {

// The most nodes that the expansions of the function calls of one model may
// make together: about half a gigabyte of libSBML's nodes, far more than a
// model written out by hand holds, and far less than a chain of calls that
// doubles its arguments can ask for.
constexpr uint64_t kMaxExpandedNodes = 1000000;

// What a load may make of a model.
struct LoadLimits {
  // The most nodes that the expansions of its function calls make together.
  uint64_t expanded_nodes = kMaxExpandedNodes;
};

// The position of one variable of an OdeModel in the model's single index
// space: ODE variables first, then assigned variables, then constants. A
// plain value; OdeModel hands them out for the positions it holds.
class VariableIndex {
 public:
  explicit VariableIndex(int index) : index_(index) {}

  int index() const { return index_; }

 private:
  int index_;
};

// One event of an OdeModel: its trigger, the constant that holds the
// trigger's value at the end of the last step (so that the event fires once
// per rising edge of its trigger) and its assignments, each a target (a
// variable index of the model) and the math assigned to it.
class OdeEvent {
 public:
  OdeEvent();
  OdeEvent(OdeEvent&& other);
  OdeEvent& operator=(OdeEvent&& other);
  ~OdeEvent();

  // The trigger condition; null when the event has none.
  const ASTNode* trigger() const { return trigger_.get(); }
  // The variable index of the trigger's last value (1 or 0); its initial
  // value is the trigger's value at the start. -1 when there is no trigger.
  int memory() const { return memory_; }
  size_t num_assignments() const { return targets_.size(); }
  // The variable index that assignment j sets (j < num_assignments()).
  int target(size_t j) const { return targets_[j]; }
  // The value that assignment j assigns; null when the assignment has none.
  const ASTNode* assignment(size_t j) const { return assignments_[j].get(); }

 private:
  friend class OdeModelBuilder;

  std::unique_ptr<ASTNode> trigger_;
  int memory_ = -1;
  std::vector<int> targets_;
  std::vector<std::unique_ptr<ASTNode>> assignments_;
};

// An SBML model turned into a system of ordinary differential equations:
//
//   - ODE variables: the targets of rate rules, then every species that is
//     neither constant nor a boundary species and that no rule sets; the
//     rate of such a species is the sum over the reactions of its net
//     stoichiometry in the reaction (all its listings summed) times the
//     kinetic law, divided by its compartment's size unless it is an amount.
//     A species is an amount when it has only substance units or when its
//     compartment has no size (zero-dimensional in Level 2, or no size given
//     anywhere).
//     A concentration species in a compartment whose size changes (by a
//     rule or an event) keeps its amount conserved: its amount is the ODE
//     variable "<id>#amount" (a constant of that name for a boundary
//     species) and the species an assigned variable, amount / size;
//   - assigned variables: the targets of assignment rules and those
//     concentrations, each after the variables it reads;
//   - constants: the other compartments, species and parameters, kinetic-law
//     parameters (named "<reaction id>_<parameter id>") and the trigger
//     memories of the events ("<event id>#trigger", "event<n>#trigger" for
//     an event without id), whether or not the document marks them
//     constant, so that events may still set them;
//   - initial values after the initial assignments and the assignment rules,
//     computed by the library's compiled math as the run computes them,
//     math the run does not compute at its value in SBML
//     (ComputeStartValue): a compartment's size, a parameter's value, a
//     species' concentration or amount as above; NaN for an assigned
//     variable. A constant that nothing changes keeps a value that is no
//     finite number (SBML lets a constant be nan or infinite);
//   - events: trigger, trigger memory and assignments, in document order.
//     Every assignment reads the values from before the event: one that
//     sets a concentration kept as an amount converts with the size from
//     before the event, also when the event sets that size too. An event
//     that resizes a compartment (setting its size, or what the assignment
//     rule of its size reads, directly or through the rules of what it
//     reads) scales the concentrations that rate rules
//     drive in it by the old size over the new one, keeping their amounts;
//     one that it sets itself is an amount in the old size, read in the
//     new one.
//     An event whose trigger holds at the start fires then, into the
//     initial values, only when its trigger's initial value is false (a
//     Level 3 attribute; Level 2 triggers count as initially true).
//
// Calls of function definitions are expanded into the math, each bound
// variable replaced by its argument all at once; a function that reaches
// itself through its calls is refused, and so are a call of a function the
// model does not define and expansions that make more nodes together than
// the load's limit (LoadLimits), before they are made. Long sums and
// products are held flat, as one operator of all their terms; math nested
// deeper than kMaxMathDepth levels (as the expansion builds it) is refused
// with its place and depth, an operator with more or fewer operands than it
// takes with its place and count. Rules, initial assignments and event
// assignments without math have no effect. A load asked to stop
// (base::RequestInterrupt) ends at the next element of any stage, with
// base::kInterruptedText as its reason; a read or check by libSBML, which
// cannot stop midway, is not begun once a stop is requested.
// The math trees use the SBML ids as names and belong to the model, which
// shares nothing with the document it was made from. Loading takes time and
// memory linear in the size of the document.
//
// Models outside that scope are refused with a reason: documents with
// errors or with names that nothing declares, SBML Level 1, required
// packages, algebraic rules, fast reactions, reactions without kinetic law,
// variable stoichiometry (a stoichiometry math, or a species reference that
// a rule or an event changes during the run), reaction ids and constant
// species-reference ids that a rule or an event sets, math that the run
// cannot compute (sbml::AST::Refusal, named with the rule, kinetic law,
// trigger or assignment that holds it), assignment rules that read each
// other, start values that read themselves, conversion factors, delayed
// events, parameters or species that need a value but have none, and
// states that an integrator steps (ODE variables, constants that events
// set) or compartments whose concentrations it steps whose start value is
// no finite number (from an initial assignment, a rule, an event at the
// start, or a species' quantity converted through its compartment's size).
// Event priorities, persistence and useValuesFromTriggerTime are not read.
class OdeModel {
 public:
  OdeModel(const OdeModel&) = delete;
  OdeModel& operator=(const OdeModel&) = delete;
  ~OdeModel();

  // Reads the SBML file at path. Null, with the reason in *reason, when the
  // file cannot be read, holds an invalid document or a model out of scope,
  // or writes a MathML number with text after it ("2O", "1,5", "0x10"),
  // which libSBML would read by its leading digits: then the reason is
  // "line N: invalid number in <cn>: TEXT".
  // The model's species, parameters and reactions are read a batch at a
  // time, so that the file is never held as one libSBML document: libSBML
  // then checks each batch and the rest of the document apart, and ids that
  // clash across them are refused by the loader in its own words.
  static std::unique_ptr<OdeModel> CreateFromFile(const std::string& path, std::string* reason,
                                                  const LoadLimits& limits = LoadLimits());
  // The same for a document in memory. The document is not changed and may
  // be freed as soon as the call returns.
  static std::unique_ptr<OdeModel> CreateFromDocument(const SBMLDocument& document,
                                                      std::string* reason,
                                                      const LoadLimits& limits = LoadLimits());
  // The same for the text of a document, which the model is read from
  // without a copy of the whole document: math of very many terms loads as
  // it does from a file. The lines that a reason names are the text's.
  static std::unique_ptr<OdeModel> CreateFromText(const std::string& text, std::string* reason,
                                                  const LoadLimits& limits = LoadLimits());

  // Numbers of ODE variables, assigned variables and constants.
  int GetNeq() const { return neq_; }
  int GetNumAssignments() const { return num_assignments_; }
  int GetNumConstants() const { return static_cast<int>(names_.size()) - neq_ - num_assignments_; }

  // The index of ODE variable i, assigned variable j or constant k; null
  // when the number is out of range.
  std::unique_ptr<VariableIndex> GetOdeVariableIndex(int i) const;
  std::unique_ptr<VariableIndex> GetAssignedVariableIndex(int j) const;
  std::unique_ptr<VariableIndex> GetConstantIndex(int k) const;

  // The rate of a species that reactions change, as the reactions give it:
  // one sum of its terms in reaction order, each a kinetic law times the
  // species' net stoichiometry in its reaction (the law as is, negated
  // when its stoichiometry is -1, else stoichiometry × law); a single term
  // stands alone, and no term is 0. Added left to right, the sum is the
  // same number as the chain a + b - c ... of the terms. Divided by the
  // size of `compartment` unless that is empty (an amount).
  struct ReactionRate {
    struct Term {
      size_t law;  // the index of the law (OdeModel::law)
      double stoichiometry;
    };
    std::vector<Term> terms;
    std::string compartment;
  };

  // The rate of an ODE variable, or null when the index names none. The
  // rate of a species that reactions change is built on the first request
  // from its ReactionRate.
  const ASTNode* GetOde(const VariableIndex& index) const;
  // The rate of the ODE variable as its reactions give it; null when the
  // index names none or the rate is a rule's math.
  const ReactionRate* GetReactionRate(const VariableIndex& index) const;
  // The prepared kinetic law that a reaction rate's term names.
  const StoredMath& law(size_t index) const { return laws_[index]; }
  // The math of an assigned variable, or null when the index names none.
  const ASTNode* GetAssignment(const VariableIndex& index) const;
  // The SBML id of the variable; the index must be in range.
  const std::string& GetName(const VariableIndex& index) const;

  // The SBML ids and the initial values of all variables, by index.
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<double>& values() const { return values_; }
  const std::vector<OdeEvent>& events() const { return events_; }

 private:
  friend class OdeModelBuilder;

  OdeModel();

  int neq_;
  int num_assignments_;
  std::vector<std::string> names_;
  std::vector<double> values_;
  // The rates of the ODE variables, then the math of the assigned variables;
  // null for a rate that reaction_rates_ holds. A species' rate shares the
  // kinetic laws with those of the other species of its reactions instead
  // of holding copies of them.
  std::vector<std::unique_ptr<ASTNode>> math_;
  std::vector<ReactionRate> reaction_rates_;  // by ODE variable; empty for a rule's
  std::vector<StoredMath> laws_;
  // The trees of the reaction rates that GetOde was asked for.
  mutable std::vector<std::unique_ptr<ASTNode>> built_rates_;
  std::vector<OdeEvent> events_;
};

}  // namespace sbml

#endif  // TVSIM_SBML_ODE_MODEL_H_
