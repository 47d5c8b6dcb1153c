#include "sbml/math_shape.h"

#include <sbml/SBMLTypes.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace sbml {

namespace {

// libSBML lends a node's children out by position only; the list that holds
// them is a protected member of the node, which a pointer to member formed
// in a derived class reaches. The list's own iterator then walks it once.
struct ChildList : ASTNode {
  static List* ASTNode::*Member() { return &ChildList::mChildren; }
};

template <typename N>
void ReadChildren(N* math, std::vector<N*>* children) {
  children->clear();
  if (math == nullptr) return;
  List* list = math->*ChildList::Member();
  if (list == nullptr) return;
  children->reserve(list->getSize());
  for (ListIterator it = list->begin(); it != list->end(); ++it) {
    children->push_back(static_cast<N*>(*it));
  }
}

// Whether the first operand of node continues its chain: a sum (product) of
// two or more terms under a sum (product), carrying nothing but its
// operands.
bool Chained(const ASTNode* node) {
  const ASTNodeType_t type = node->getType();
  if ((type != AST_PLUS && type != AST_TIMES) || node->getNumChildren() == 0) return false;
  const ASTNode* first = node->getChild(0);
  return first != nullptr && first->getType() == type && first->getNumChildren() >= 2 &&
         first->getNumSemanticsAnnotations() == 0 && !first->isSetUnits();
}

// The links of node's chain, node first, then each link's first operand
// while it continues the chain.
template <typename N>
std::vector<N*> Links(N* node) {
  std::vector<N*> links{node};
  while (Chained(links.back())) links.push_back(links.back()->getChild(0));
  return links;
}

// The terms of a chain given by its links: the innermost link's operands,
// then each outer link's operands after its first.
template <typename N>
void Terms(const std::vector<N*>& links, std::vector<N*>* terms) {
  std::vector<N*> children;
  for (size_t k = links.size(); k-- > 0;) {
    ReadChildren(links[k], &children);
    terms->insert(terms->end(), children.begin() + (k + 1 == links.size() ? 0 : 1), children.end());
  }
}

}  // namespace

void Children(const ASTNode* math, std::vector<const ASTNode*>* children) {
  ReadChildren(math, children);
}

void Children(ASTNode* math, std::vector<ASTNode*>* children) { ReadChildren(math, children); }

void Children(const ASTNode* math, std::vector<ASTNode*>* children) {
  ReadChildren(const_cast<ASTNode*>(math), children);
}

void Operands(const ASTNode* math, std::vector<const ASTNode*>* operands) {
  operands->clear();
  Terms(Links(math), operands);
}

void FlattenSums(ASTNode* math) {
  if (math == nullptr) return;
  std::vector<ASTNode*> stack{math};
  std::vector<ASTNode*> terms;
  while (!stack.empty()) {
    ASTNode* node = stack.back();
    stack.pop_back();
    const std::vector<ASTNode*> links = Links(node);
    terms.clear();
    Terms(links, &terms);
    if (links.size() > 1) {
      // Every operand is detached (the links hold two or three each), so
      // that the emptied inner links are freed without their terms.
      for (ASTNode* link : links) {
        while (link->getNumChildren() > 0) link->removeChild(0);
      }
      for (size_t k = 1; k < links.size(); ++k) delete links[k];
      for (ASTNode* term : terms) node->addChild(term);
    }
    for (ASTNode* term : terms) {
      if (term != nullptr) stack.push_back(term);
    }
  }
}

size_t MathDepth(const ASTNode* math) {
  if (math == nullptr) return 0;
  size_t deepest = 0;
  std::vector<std::pair<const ASTNode*, size_t>> stack{{math, 1}};
  std::vector<const ASTNode*> operands;
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    Operands(node, &operands);
    for (const ASTNode* operand : operands) {
      if (operand != nullptr) stack.emplace_back(operand, depth + 1);
    }
  }
  return deepest;
}

}  // namespace sbml
