#ifndef TVSIM_SBML_STORED_MATH_H_
#define TVSIM_SBML_STORED_MATH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// libSBML's math node (C API type ASTNode_t); libSBML is built without a C++
// namespace.
class ASTNode;

namespace sbml {

// A math tree held for later in a few bytes per node: a libSBML node takes
// some 450 bytes, which a model of many reactions pays for every kinetic law
// it keeps. Numbers, names, operators and the core functions are held as
// the values Tree gives back; a tree with anything else (lambdas, csymbol
// functions, package constructs, semantic annotations, units) is kept as
// it is.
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

 private:
  struct Node {
    int32_t type;
    uint32_t children;
    double real;   // the real, or the mantissa of an e-notation number
    long integer;  // the integer, the numerator or the exponent
    long denominator;
    std::string name;
  };

  // Appends the nodes of math in preorder; false when a node cannot be
  // held so.
  static bool Flatten(const ASTNode* math, std::vector<Node>* nodes);
  std::unique_ptr<ASTNode> Build(size_t* next) const;

  std::vector<Node> nodes_;        // preorder
  std::unique_ptr<ASTNode> tree_;  // math that the nodes cannot hold
};

}  // namespace sbml

#endif  // TVSIM_SBML_STORED_MATH_H_
