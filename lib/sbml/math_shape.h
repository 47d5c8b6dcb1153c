#ifndef TVSIM_SBML_MATH_SHAPE_H_
#define TVSIM_SBML_MATH_SHAPE_H_

#include <cstddef>
#include <vector>

// libSBML's math node; libSBML is built without a C++ namespace.
class ASTNode;

namespace sbml {

// The deepest math that the run takes: every later step (conversion,
// compiling, annotating, freeing) walks a tree one call per level, and
// this many levels stay well inside the program's stack, sanitizers
// included. No model needs more nesting than this: long sums and products
// are flattened (FlattenSums) and do not count.
constexpr size_t kMaxMathDepth = 1000;

// The children of math in their order, read in one pass over the list that
// libSBML keeps them in: its lookup by position (getChild) walks that list
// from its start, so that visiting every child of a wide node so would take
// time quadratic in their number. Every loop over a node's children goes
// through here. Null has none.
void Children(const ASTNode* math, std::vector<const ASTNode*>* children);
void Children(ASTNode* math, std::vector<ASTNode*>* children);
// The same for callers that change the children of math they only read.
void Children(const ASTNode* math, std::vector<ASTNode*>* children);

// The operands of math as one sum or product takes them: a chain of sums
// (products) gives all the terms of the chain in order, any other node its
// children. Found without recursion and without libSBML's child lookup by
// position, which walks a list from its start.
void Operands(const ASTNode* math, std::vector<const ASTNode*>* operands);

// Turns, in place and without recursion, every chain of sums (products)
// into one sum (product) of all its terms in their order: libSBML reads an
// n-ary <plus/> as ((a + b) + c) + ..., one level per term, and a sum of
// many terms would nest as deep. Only the first operand of a sum is merged,
// which adds the terms in the same order and so to the same number. Null
// is left alone.
void FlattenSums(ASTNode* math);

// The number of levels of math (a single node has 1), a chain of sums
// counting as the one sum it stands for; found without recursion, 0 for
// null.
size_t MathDepth(const ASTNode* math);

}  // namespace sbml

#endif  // TVSIM_SBML_MATH_SHAPE_H_
