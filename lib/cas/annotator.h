#ifndef TVSIM_CAS_ANNOTATOR_H_
#define TVSIM_CAS_ANNOTATOR_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_type.h"
#include "cas/annotation.h"
#include "mathml/element.h"
#include "mathml/statement.h"
#include "mathml/visitor.h"

namespace base {
class Message;
}  // namespace base

namespace tvml {
class Module;
class PhysicalQuantity;
class PhysicalQuantityNames;
}  // namespace tvml

namespace tvsim {
class DataValSet;
}  // namespace tvsim

namespace cas {

// The fault an application shows by its form alone, so that a reader can
// refuse it where it is written, before any translation: an operator the
// translation does not take, an operator given the wrong number of
// arguments, a <root> with a <degree>, a csymbol keyword that is unknown or
// given the wrong number of arguments. The texts are those the translation
// records for the same faults. Empty when there is none. `comparison` tells
// that the application stands in a condition, where <eq> compares any number
// of values instead of assigning.
std::string FindApplicationFault(const mathml::NodeElement& apply, bool comparison);

// Whether a name in an equation stands for a physical quantity of the
// module: every name but "time" (the simulated time) and those beginning
// with "/sbml:" (variables of an imported SBML document).
bool NamesQuantity(const std::string& name);

// Translates the MathML statements of one module's physical quantity into
// equations "variable := expression" (FormEquations).
//
// A walk over a statement runs the hooks bottom-up; each hook leaves an
// annotation (the typed meaning) for the element or statement it finished,
// built from the annotations its children left. Names resolve against the
// module's physical quantities; numbers and named constants become constants
// in the value set.
//
// The annotator owns every annotation in its two maps; a hook that takes a
// child's annotation removes the child's entry in the same step. Annotations
// never own trees: the trees move upward into new nodes and finally, as
// equations, to the caller of FormEquations. Whatever a failed walk leaves in
// the maps is freed, trees included, by Clear or the destructor.
class Annotator : public mathml::Visitor {
 public:
  // How an "eq" operator is read: inside the condition of a piece or a clause
  // it compares, everywhere else it assigns its second argument to its first.
  enum State : int32_t {
    kCondition = 0,
    kEquation = 1,
  };

  // The most elements a vector or matrix quantity may have.
  static constexpr long long kMaxElementCount = 1000000;

  // Requires a module and a collector; neither is owned. Constants are made
  // in |set|.
  Annotator(tvml::Module* module, tvsim::DataValSet& set, base::Message* message);
  ~Annotator() override;

  // Translates one statement. On success *equations holds exactly the
  // statement's equations by variable name (earlier content replaced) and
  // the caller owns every tree in it; the annotator is ready for the next
  // statement. False when the collector holds any error afterwards (also one
  // recorded before the call); *equations is then unchanged, and the
  // annotator may only be cleared or destroyed.
  bool FormEquations(const mathml::Statement* statement,
                     std::map<std::string, tvsim::CalcObj*>* equations);

  // Back to kEquation; frees every annotation held, with its trees.
  void Clear();

  // Stores the annotation for the element or statement, replacing (and
  // freeing) an earlier one; returns it.
  const Annotation* Annotate(const mathml::Element* element, const Annotation* annotation);
  const Annotation* Annotate(const mathml::Statement* statement, const Annotation* annotation);
  // The statement's annotation, or null.
  const Annotation* Lookup(const mathml::Statement* statement) const;
  void set_state(State state) { state_ = state; }
  // The quantity whose statements follow, named in the errors about
  // operators without operands; empty names none.
  void set_quantity_name(const std::string& name) { quantity_name_ = name; }
  // The module's quantities filed by name (not owned; null: none), which
  // names then resolve against instead of a walk over the module.
  void set_names(const tvml::PhysicalQuantityNames* names) { names_ = names; }

  // Resolves a name and stores the result for the element: "time" is the
  // simulated time, a name beginning with "/sbml:" a variable of an imported
  // SBML document, anything else the module's physical quantity of that name.
  // Null, with an error, when no quantity has the name.
  const Annotation* Annotate(const mathml::Element* element, const std::string& name);
  // A new annotation, owned by the caller, standing for the quantity: a named
  // scalar, or a vector or matrix of its element variables name[i] and
  // name[i][j]. Null, with an error, for a quantity without a usable
  // dimension.
  Annotation* CreateFromPhysicalQuantity(const tvml::PhysicalQuantity* pq);

  // Builders of applications. Each consumes the entries of |params| it uses
  // (deletes and removes them) and leaves the others for the caller. The
  // result is new and owned by the caller; null after an error.
  //
  // A function of exactly one argument; |name| is the MathML element name
  // for the error texts.
  const Annotation* CreateFromUnaryFunction(const std::string& name, tvsim::CalcType type,
                                            std::vector<const Annotation*>& params);
  // A boolean over one node of |type| over every (boolean) argument; none
  // is an error naming the operator |op| as written.
  const Annotation* CreateFromLogicalOperator(tvsim::CalcType type, const mathml::Element& op,
                                              std::vector<const Annotation*>& params);
  // A boolean over one comparison node of |type| over every (scalar)
  // argument; none is an error naming the operator |op|.
  const Annotation* CreateFromCompare(tvsim::CalcType type, const mathml::Element& op,
                                      std::vector<const Annotation*>& params);
  // Both: a boolean over one node of |type| over every argument, each of
  // the annotation type |operands|.
  const Annotation* CreateTruth(tvsim::CalcType type, const mathml::Element& op,
                                Annotation::Type operands, std::vector<const Annotation*>& params);
  // The annotation of an application of the operator element |op| to the
  // arguments, or null (an error recorded for every refusal except operator
  // kinds that have no rule at all). On success |params| is empty.
  const Annotation* CreateFromApplication(mathml::Element* op,
                                          std::vector<const Annotation*>& params);

  bool Process(const mathml::CnElement* element) override;
  bool Process(const mathml::TokenElement* element) override;
  bool Preprocess(const mathml::OtherwiseElement* element) override;
  bool Postprocess(const mathml::OtherwiseElement* element) override;
  bool Preprocess(const mathml::PieceElement* element) override;
  bool Midprocess(const mathml::PieceElement* element) override;
  bool Postprocess(const mathml::PieceElement* element) override;
  bool Preprocess(const mathml::PiecewiseElement* element) override;
  bool Postprocess(const mathml::PiecewiseElement* element) override;
  bool Preprocess(const mathml::NodeElement* element) override;
  bool Postprocess(const mathml::NodeElement* element) override;
  bool Preprocess(const mathml::ElementStatement* statement) override;
  bool Postprocess(const mathml::ElementStatement* statement) override;
  bool Preprocess(const mathml::ClauseStatement* statement) override;
  bool Midprocess(const mathml::ClauseStatement* statement) override;
  bool Postprocess(const mathml::ClauseStatement* statement) override;
  bool Preprocess(const mathml::ConditionalStatement* statement) override;
  bool Postprocess(const mathml::ConditionalStatement* statement) override;

  // "for statements:" and a line " <statement> ... <kind word>" per held
  // statement annotation.
  friend std::ostream& operator<<(std::ostream& out, const Annotator& annotator);

 private:
  // Takes the element's annotation out of the map; null when it has none.
  const Annotation* Take(const mathml::Element* element);
  const Annotation* Take(const mathml::Statement* statement);
  // Stores a constant with no integer value for the element.
  void AnnotateConstant(const mathml::Element* element, double x);
  void Error(int line, const std::string& text);
  // Refuses an operator (what: its printed form) that has no operands.
  void EmptyNode(const std::string& what);

  bool PostprocessApply(const mathml::NodeElement* element);
  bool PostprocessMatrix(const mathml::NodeElement* element);
  bool PostprocessVector(const mathml::NodeElement* element);
  // Moves the annotation of the first child to the element ("bvar", "math").
  bool PostprocessWrapper(const mathml::NodeElement* element, const std::string& missing_text);

  tvml::Module* module_;    // not owned
  base::Message* message_;  // not owned
  State state_;
  std::map<const mathml::Element*, const Annotation*> element_annotations_;
  std::map<const mathml::Statement*, const Annotation*> statement_annotations_;
  tvsim::DataValSet& data_val_set_;
  std::string quantity_name_;
  // Not owned; null: names resolve by the walk over the module.
  const tvml::PhysicalQuantityNames* names_ = nullptr;
};

}  // namespace cas

#endif  // TVSIM_CAS_ANNOTATOR_H_
