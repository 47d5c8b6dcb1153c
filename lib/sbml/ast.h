#ifndef TVSIM_SBML_AST_H_
#define TVSIM_SBML_AST_H_

#include <cstdint>
#include <string>
#include <utility>

#include <boost/ptr_container/ptr_map.hpp>
#include <boost/uuid/uuid.hpp>

#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_type.h"

// libSBML's math node (C API type ASTNode_t); libSBML is built without a C++
// namespace.
class ASTNode;

namespace base {
class Message;
}  // namespace base

namespace tvsim {
class DataValSet;
}  // namespace tvsim

namespace sbml {

// One equation of an SBML model on its way from the SBML reader to a data
// object: the variable (named "/sbml:" + SBML id), its kind, its initial
// value and its converted expression.
//
// An entry never owns its tree: the tree passes, once, to the data object
// made from the entry, and destroying an entry frees only its id. A copy
// shares the tree pointer with the original.
class AST {
 public:
  enum Type : int32_t {
    kTrigger = 0,          // condition of an event; the id is empty
    kOde = 1,              // state with a rate equation (the tree is the rate)
    kAssignment = 2,       // variable defined by an assignment rule
    kConstant = 3,         // constant; no tree, the value is initial_value()
    kEventAssignment = 4,  // what an event assigns to the variable named by the id
  };

  // Empty id, kind kTrigger, initial value 0, no tree.
  AST();
  // Initial value 0.
  AST(const std::string& id, Type type, tvsim::CalcObj* calc_obj);
  AST(const AST& other);
  AST& operator=(const AST& other) = default;
  ~AST();

  const std::string& id() const { return id_; }
  Type type() const { return type_; }
  double initial_value() const { return initial_value_; }
  tvsim::CalcObj* calc_obj() const { return calc_obj_; }
  void set_id(const std::string& id) { id_ = id; }
  void set_type(Type type) { type_ = type; }
  void set_initial_value(double initial_value) { initial_value_ = initial_value; }
  void set_calc_obj(tvsim::CalcObj* calc_obj) { calc_obj_ = calc_obj; }

  // A new entry (id, type, converted node) with initial value 0, owned by the
  // caller; null when the conversion fails (one error recorded).
  static AST* Create(const std::string& id, Type type, const ASTNode* node,
                     tvsim::DataValSet& values, base::Message* message);

  // Converts a libSBML math tree into an expression tree owned by the caller.
  // Numbers become constants in |values|; SBML names become unbound variable
  // leaves "/sbml:" + name; the time symbol the leaf "time". Null after
  // exactly one error has been recorded for an unsupported or broken node.
  static tvsim::CalcObj* toCalcObj(const ASTNode* node, tvsim::DataValSet& values,
                                   base::Message* message);
  // Why toCalcObj would refuse the tree: the text of the error it would
  // record (an operator without enough arguments named with its MathML
  // element, as "<divide/> needs 2 arguments, has 1"); empty when the tree
  // converts. Converts nothing.
  static std::string Refusal(const ASTNode* node);
  // Why toCalcObj would refuse the node alone, its children aside; empty
  // when it converts. The one list of what the conversion refuses.
  static std::string NodeRefusal(const ASTNode* node);
  // Whether a <root/> node, its degree first, takes the square root: a
  // degree of 2, written as an integer or as a real.
  static bool IsSquareRoot(const ASTNode* node);
  // Why the operator at node alone (its children aside) has more or fewer
  // operands than it takes, named with its MathML element and the count
  // ("<minus/> needs 1 or 2 arguments, has 3"); empty when it has as many.
  // The one check of every operator's operands: conversion, start values
  // and the reader of a model all count them here.
  static std::string CountRefusal(const ASTNode* node);
  // Whether an operator of the libSBML node type takes `count` operands.
  static bool TakesOperands(int type, unsigned int count);
  // The first CountRefusal in math, in reading order; without recursion,
  // in time linear in its size. Empty when there is none.
  static std::string CountRefusals(const ASTNode* math);

  // Building blocks of toCalcObj. Unary converts child 0 and binary children
  // 0 and 1 (further children are ignored); the n-ary form converts every
  // child in order. Null when a child is missing or fails to convert.
  static tvsim::CalcOperObj* toCalcUnaryOperObj(const ASTNode* node, tvsim::CalcType type,
                                                tvsim::DataValSet& values, base::Message* message);
  static tvsim::CalcOperObj* toCalcBinaryOperObj(const ASTNode* node, tvsim::CalcType type,
                                                 tvsim::DataValSet& values, base::Message* message);
  static tvsim::CalcOperObj* toCalcOperObj(const ASTNode* node, tvsim::CalcType type,
                                           tvsim::DataValSet& values, base::Message* message);
  // The unbound leaf "/sbml:" + the node's name; the node must have a name.
  static tvsim::CalcVarObj* toCalcVarObj(const ASTNode* node);
  // The unbound leaf "/sbml:" + the SBML id.
  static tvsim::CalcVarObj* toCalcVarObj(const std::string& id);
  // A leaf over a new constant of |values|.
  static tvsim::CalcConstObj* toCalcConstObj(double value, tvsim::DataValSet& values);

 private:
  std::string id_;
  Type type_;
  double initial_value_;
  tvsim::CalcObj* calc_obj_;  // not owned
};

// Whether a "/sbml:" name is one the reader made for its own bookkeeping (an
// event's trigger memory "<event>#trigger", a species' amount "<id>#amount")
// rather than an SBML id of the model: those hold a '#', which no SBML id
// may.
inline bool IsInternalName(const std::string& name) { return name.find('#') != std::string::npos; }

static_assert(sizeof(AST::Type) == 4, "the kind of an SBML entry is a 32-bit code");

// One assignment of an SBML event together with the event's trigger. An
// event with several assignments gives several clauses, each with its own
// converted trigger. Owns both entries, but not their trees.
class EventClause {
 public:
  // Takes ownership of both entries.
  EventClause(AST* trigger, AST* assignment);
  ~EventClause();
  EventClause(const EventClause&) = delete;
  EventClause& operator=(const EventClause&) = delete;

  // The assignment entry; its id names the variable the event sets.
  AST* assignment() const { return assignment_; }

  // Converts the trigger, then the assignment; a new clause owned by the
  // caller, or null as soon as one conversion fails (one error recorded).
  static EventClause* Create(const ASTNode* trigger, const ASTNode* assignment,
                             const std::string& target, tvsim::DataValSet& values,
                             base::Message* message);

  // The event as one tree, owned by the caller:
  //   cond(if-then(trigger, target := assignment)).
  // The result takes over both entries' trees, which the entries then no
  // longer refer to; a clause is turned into a tree at most once.
  tvsim::CalcObj* toCalcObj();

 private:
  AST* trigger_;
  AST* assignment_;
};

// The entries by (scope uuid, "/sbml:" name), owned by the map. A pure SBML
// model files everything under the nil uuid, an SBML import inside a TVML
// module under the module's id.
typedef boost::ptr_map<std::pair<boost::uuids::uuid, std::string>, AST> ASTMap;

// The event clauses by scope uuid, owned by the map; clauses of one uuid keep
// their order of insertion.
typedef boost::ptr_multimap<boost::uuids::uuid, EventClause> EventClauseMap;

}  // namespace sbml

#endif  // TVSIM_SBML_AST_H_
