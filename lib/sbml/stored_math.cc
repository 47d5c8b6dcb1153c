/*
 * Holds SBML math either as a flat preorder vector of small Node records or, when any node cannot
 * be held that way, as the libSBML tree itself; at most one of the two is set. Flatten fills the
 * vector with an explicit stack. Build and Convert read it back recursively through a shared
 * index, each call taking one whole subtree. Tree, Refusal and ToCalcObj use the vector directly
 * for plain arithmetic and otherwise rebuild a tree and hand it to the AST helpers.
 */
#include "sbml/stored_math.h"

#include <sbml/SBMLTypes.h>

#include <utility>

#include "calc_objs/calc_obj.h"
#include "core/gsim_id.h"
#include "sbml/ast.h"
#include "sbml/math_shape.h"

namespace sbml {

namespace {

// The node types that Tree gives back whole from their type, name, number
// and children.
bool Storable(ASTNodeType_t type) {
  // These types are decided here, before the enum range test below, so they are excluded or
  // included whatever their place in libSBML's numbering.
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
  // Any type not listed is storable only if it falls between AST_INTEGER and AST_RELATIONAL_NEQ in
  // libSBML's enum.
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

bool Number(ASTNodeType_t type) { return type >= AST_INTEGER && type <= AST_RATIONAL; }

}  // namespace

StoredMath::StoredMath() {}

// If Flatten fails, it may already have appended some nodes, so the vector is cleared and the
// whole tree is kept instead.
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

// Children are pushed in reverse so the first operand is popped next. For a - b: MINUS is popped,
// then b and a are pushed, a is popped first, and the vector becomes [MINUS(2), a, b].
bool StoredMath::Flatten(const ASTNode* math, std::vector<Node>* nodes) {
  // Preorder without recursion; a chain of sums is held as the one sum of
  // all its terms, a level for the chain rather than one per term.
  std::vector<const ASTNode*> stack{math};
  std::vector<const ASTNode*> operands;
  while (!stack.empty()) {
    const ASTNode* node = stack.back();
    stack.pop_back();
    if (node == nullptr) return false;
    const ASTNodeType_t type = node->getType();
    // A Node has one string, used for either a name or a number's units. Semantic annotations and
    // units on non-numbers have no place in it, so such math stays as a tree.
    if (!Storable(type) || node->getNumSemanticsAnnotations() > 0 ||
        (node->isSetUnits() && !Number(type))) {
      return false;
    }
    Operands(node, &operands);
    // children records the operand count from Operands. Build and Convert rely on it to know how
    // many following records belong to this node.
    Node held{
        static_cast<int32_t>(type), static_cast<uint32_t>(operands.size()), 0, 0, 0, std::string()};
    switch (type) {
      case AST_INTEGER:
        held.integer = node->getInteger();
        break;
      case AST_REAL:
        held.real = node->getReal();
        break;
      case AST_REAL_E:
        held.real = node->getMantissa();
        held.integer = node->getExponent();
        break;
      case AST_RATIONAL:
        held.integer = node->getNumerator();
        held.denominator = node->getDenominator();
        break;
      default:
        if (Named(type)) {
          // A name node without its name is kept as it is, to be refused.
          if (node->getName() == nullptr) return false;
          held.name = node->getName();
        }
        break;
    }
    // Numbers are never Named, so the units can reuse the name field without a clash.
    if (Number(type) && node->isSetUnits()) held.name = node->getUnits();
    nodes->push_back(std::move(held));
    for (size_t k = operands.size(); k-- > 0;) stack.push_back(operands[k]);
  }
  return true;
}

// Consumes records from *next in preorder. Each child call advances past exactly one subtree, so
// the children counts must match the layout Flatten wrote.
std::unique_ptr<ASTNode> StoredMath::Build(size_t* next) const {
  const Node& node = nodes_[(*next)++];
  const ASTNodeType_t type = static_cast<ASTNodeType_t>(node.type);
  std::unique_ptr<ASTNode> math(new ASTNode(type));
  if (Number(type) && !node.name.empty()) math->setUnits(node.name);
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

// Math held as a tree is never plain, because ForEachName reaches only the vector.
bool StoredMath::Plain() const {
  if (tree_ != nullptr || nodes_.empty()) return false;
  for (const Node& node : nodes_) {
    if (node.type == AST_FUNCTION) return false;
  }
  return true;
}

void StoredMath::ForEachName(const std::function<void(std::string*)>& f) {
  for (Node& node : nodes_) {
    if (node.type == AST_NAME) f(&node.name);
  }
}

// Restricting conversion to these types and operand counts lets Convert skip the refusal checks.
// AST_REAL_E, AST_RATIONAL and all functions take the tree path instead.
bool StoredMath::Arithmetic() const {
  if (tree_ != nullptr || nodes_.empty()) return false;
  for (const Node& node : nodes_) {
    if (!AST::TakesOperands(node.type, node.children)) return false;
    switch (node.type) {
      case AST_PLUS:
      case AST_TIMES:
      case AST_NAME:
      case AST_NAME_TIME:
      case AST_INTEGER:
      case AST_REAL:
      case AST_MINUS:
      case AST_DIVIDE:
      case AST_POWER:
        break;
      default:
        return false;
    }
  }
  return true;
}

// For example, at PLUS(2) over two leaves, the result is index + 3.
size_t StoredMath::Skip(size_t index) const {
  const uint32_t children = nodes_[index++].children;
  for (uint32_t i = 0; i < children; ++i) index = Skip(index);
  return index;
}

tvsim::CalcObj* StoredMath::Convert(size_t* next, tvsim::DataValSet& values) const {
  const Node& node = nodes_[(*next)++];
  switch (node.type) {
    case AST_PLUS:
    case AST_TIMES: {
      // An empty sum is 0 and an empty product 1.
      if (node.children == 0) return AST::toCalcConstObj(node.type == AST_PLUS ? 0.0 : 1.0, values);
      tvsim::CalcOperObj* result =
          new tvsim::CalcOperObj(node.type == AST_PLUS ? tvsim::PLUS_NARY : tvsim::TIMES_NARY);
      for (uint32_t i = 0; i < node.children; ++i) result->AddOperand(Convert(next, values));
      return result;
    }
    case AST_MINUS:
    case AST_DIVIDE:
    case AST_POWER: {
      tvsim::CalcObj* first = Convert(next, values);
      if (node.children == 1) return tvsim::CalcOperObj::Create1(tvsim::MINUS_UNARY, first);
      tvsim::CalcObj* second = Convert(next, values);
      // Operands past the second are not read.
      for (uint32_t i = 2; i < node.children; ++i) *next = Skip(*next);
      const tvsim::CalcType type = node.type == AST_MINUS    ? tvsim::MINUS_BINARY
                                   : node.type == AST_DIVIDE ? tvsim::DIVIDE_BINARY
                                                             : tvsim::POWER_BINARY;
      return tvsim::CalcOperObj::Create2(type, first, second);
    }
    case AST_NAME:
      return AST::toCalcVarObj(node.name);
    case AST_NAME_TIME:
      return new tvsim::CalcVarObj(tvsim::TIME_VAR_ID, "time");
    case AST_INTEGER:
      return AST::toCalcConstObj(static_cast<double>(node.integer), values);
    default:
      // Arithmetic admits no other constant type here, so only AST_REAL reaches this case.
      return AST::toCalcConstObj(node.real, values);
  }
}

std::string StoredMath::Refusal() const {
  if (Arithmetic()) return "";
  const std::unique_ptr<ASTNode> tree = Tree();
  return AST::Refusal(tree.get());
}

// Arithmetic math is converted straight from the vector without building a libSBML tree. Anything
// else is rebuilt and goes through AST::toCalcObj, which reports failures in message.
tvsim::CalcObj* StoredMath::ToCalcObj(tvsim::DataValSet& values, base::Message* message) const {
  if (Arithmetic()) {
    size_t next = 0;
    return Convert(&next, values);
  }
  const std::unique_ptr<ASTNode> tree = Tree();
  return AST::toCalcObj(tree.get(), values, message);
}

// Going through StoredMath means a chain of sums comes back as one sum. A tree that cannot be
// flattened is deep-copied by libSBML.
std::unique_ptr<ASTNode> CopyMath(const ASTNode* math) { return StoredMath::Copy(math).Tree(); }

}  // namespace sbml
