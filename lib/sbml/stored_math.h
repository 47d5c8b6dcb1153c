#ifndef TVSIM_SBML_STORED_MATH_H_
#define TVSIM_SBML_STORED_MATH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// libSBML's math node (C API type ASTNode_t); libSBML is built without a C++
// namespace.
class ASTNode;

namespace base {
class Message;
}  // namespace base

namespace tvsim {
class CalcObj;
class DataValSet;
}  // namespace tvsim

namespace sbml {

// A math tree held for later in a few bytes per node: a libSBML node takes
// some 450 bytes, which a model of many reactions pays for every kinetic law
// it keeps. Numbers (with their units), names, operators and the core
// functions are held as the values Tree gives back, in one vector in
// preorder rather than in libSBML's lists, which find an operand by walking
// from the first; a tree with anything else (lambdas, csymbol functions,
// package constructs, semantic annotations) is kept as it is.
class StoredMath {
 public:
  // Holds nothing.
  StoredMath();
  // Holds the math, which it takes; null holds nothing.
  explicit StoredMath(std::unique_ptr<ASTNode> math);
  // Holds a copy of the math; null holds nothing.
  static StoredMath Copy(const ASTNode* math);
  StoredMath(StoredMath&& other) noexcept;
  StoredMath& operator=(StoredMath&& other) noexcept;
  ~StoredMath();

  bool empty() const { return nodes_.empty() && tree_ == nullptr; }
  // A new tree of the math held: the types, names and numbers of its nodes
  // as they were; null when nothing is held.
  std::unique_ptr<ASTNode> Tree() const;

  // Whether the math is held as nodes and calls no function: its names can
  // be read and changed in place (ForEachName) without a tree.
  bool Plain() const;
  // Calls f on the name of every name node of plain math, in preorder; f
  // may change it.
  void ForEachName(const std::function<void(std::string*)>& f);

  // What AST::Refusal says of Tree(), without that tree where the math is
  // made of numbers, names and arithmetic alone.
  std::string Refusal() const;
  // What AST::toCalcObj makes of Tree(), node for node and constant for
  // constant in the same order, without that tree where the math is made
  // of numbers, names and arithmetic alone; null, with the error in
  // message, when it does not convert.
  tvsim::CalcObj* ToCalcObj(tvsim::DataValSet& values, base::Message* message) const;

 private:
  struct Node {
    int32_t type;
    uint32_t children;
    double real;   // the real, or the mantissa of an e-notation number
    long integer;  // the integer, the numerator or the exponent
    long denominator;
    std::string name;  // the name of a named node, the units of a number
  };

  // Appends the nodes of math in preorder, a chain of sums as one sum of
  // all its terms; false when a node cannot be held so.
  static bool Flatten(const ASTNode* math, std::vector<Node>* nodes);
  std::unique_ptr<ASTNode> Build(size_t* next) const;
  // Whether every node is a number, a name or arithmetic with the operands
  // it needs, which converts without a refusal.
  bool Arithmetic() const;
  tvsim::CalcObj* Convert(size_t* next, tvsim::DataValSet& values) const;
  // The index after the subtree at `index`.
  size_t Skip(size_t index) const;

  std::vector<Node> nodes_;        // preorder
  std::unique_ptr<ASTNode> tree_;  // math that the nodes cannot hold
};

// A copy of math in time linear in its size, where libSBML's own copy looks
// each operand up by position: a chain of sums comes back as the one sum it
// stands for, and math that StoredMath cannot hold in nodes is copied by
// libSBML. Null for null.
std::unique_ptr<ASTNode> CopyMath(const ASTNode* math);

}  // namespace sbml

#endif  // TVSIM_SBML_STORED_MATH_H_
