#include "sbml/stored_math.h"

#include <sbml/SBMLTypes.h>

#include <utility>

namespace sbml {

namespace {

// The node types that Tree gives back whole from their type, name, number
// and children.
bool Storable(ASTNodeType_t type) {
  switch (type) {
    case AST_LAMBDA:
    case AST_NAME_AVOGADRO:
    case AST_FUNCTION_DELAY:
      return false;
    case AST_FUNCTION_MAX:
    case AST_FUNCTION_MIN:
    case AST_FUNCTION_QUOTIENT:
    case AST_FUNCTION_REM:
    case AST_LOGICAL_IMPLIES:
      return true;
    default:
      break;
  }
  switch (type) {
    case AST_PLUS:
    case AST_MINUS:
    case AST_TIMES:
    case AST_DIVIDE:
    case AST_POWER:
      return true;
    default:
      return type >= AST_INTEGER && type <= AST_RELATIONAL_NEQ;
  }
}

// Whether the node keeps a name of its own rather than its type's.
bool Named(ASTNodeType_t type) {
  return type == AST_NAME || type == AST_NAME_TIME || type == AST_FUNCTION;
}

}  // namespace

StoredMath::StoredMath() {}

StoredMath::StoredMath(std::unique_ptr<ASTNode> math) {
  if (math == nullptr) return;
  if (Flatten(math.get(), &nodes_)) return;
  nodes_.clear();
  tree_ = std::move(math);
}

StoredMath StoredMath::Copy(const ASTNode* math) {
  StoredMath stored;
  if (math == nullptr) return stored;
  if (!Flatten(math, &stored.nodes_)) {
    stored.nodes_.clear();
    stored.tree_.reset(math->deepCopy());
  }
  return stored;
}

StoredMath::StoredMath(StoredMath&& other) noexcept = default;
StoredMath& StoredMath::operator=(StoredMath&& other) noexcept = default;
StoredMath::~StoredMath() {}

bool StoredMath::Flatten(const ASTNode* math, std::vector<Node>* nodes) {
  const ASTNodeType_t type = math->getType();
  if (!Storable(type) || math->getNumSemanticsAnnotations() > 0 || math->isSetUnits()) {
    return false;
  }
  Node node{static_cast<int32_t>(type), math->getNumChildren(), 0, 0, 0, std::string()};
  switch (type) {
    case AST_INTEGER:
      node.integer = math->getInteger();
      break;
    case AST_REAL:
      node.real = math->getReal();
      break;
    case AST_REAL_E:
      node.real = math->getMantissa();
      node.integer = math->getExponent();
      break;
    case AST_RATIONAL:
      node.integer = math->getNumerator();
      node.denominator = math->getDenominator();
      break;
    default:
      if (Named(type)) {
        // A name node without its name is kept as it is, to be refused.
        if (math->getName() == nullptr) return false;
        node.name = math->getName();
      }
      break;
  }
  nodes->push_back(std::move(node));
  for (unsigned int i = 0; i < math->getNumChildren(); ++i) {
    const ASTNode* child = math->getChild(i);
    if (child == nullptr || !Flatten(child, nodes)) return false;
  }
  return true;
}

std::unique_ptr<ASTNode> StoredMath::Build(size_t* next) const {
  const Node& node = nodes_[(*next)++];
  const ASTNodeType_t type = static_cast<ASTNodeType_t>(node.type);
  std::unique_ptr<ASTNode> math(new ASTNode(type));
  switch (type) {
    case AST_INTEGER:
      math->setValue(node.integer);
      break;
    case AST_REAL:
      math->setValue(node.real);
      break;
    case AST_REAL_E:
      math->setValue(node.real, node.integer);
      break;
    case AST_RATIONAL:
      math->setValue(node.integer, node.denominator);
      break;
    default:
      if (Named(type)) math->setName(node.name.c_str());
      break;
  }
  for (uint32_t i = 0; i < node.children; ++i) math->addChild(Build(next).release());
  return math;
}

std::unique_ptr<ASTNode> StoredMath::Tree() const {
  if (tree_ != nullptr) return std::unique_ptr<ASTNode>(tree_->deepCopy());
  if (nodes_.empty()) return nullptr;
  size_t next = 0;
  return Build(&next);
}

}  // namespace sbml
