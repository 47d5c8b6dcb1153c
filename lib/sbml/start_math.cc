#include "sbml/start_math.h"

#include <sbml/SBMLTypes.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "data_vals/data_val.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"
#include "sbml/ast.h"
#include "sbml/math_shape.h"
#include "sbml/stored_math.h"

namespace sbml {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kE = 2.718281828459045;

std::unique_ptr<ASTNode> Number(double value) {
  std::unique_ptr<ASTNode> node(new ASTNode(AST_REAL));
  node->setValue(value);
  return node;
}

std::unique_ptr<ASTNode> Over(ASTNodeType_t type, std::unique_ptr<ASTNode> operand) {
  std::unique_ptr<ASTNode> node(new ASTNode(type));
  node->addChild(operand.release());
  return node;
}

std::unique_ptr<ASTNode> Over(ASTNodeType_t type, std::unique_ptr<ASTNode> first,
                              std::unique_ptr<ASTNode> second) {
  std::unique_ptr<ASTNode> node = Over(type, std::move(first));
  node->addChild(second.release());
  return node;
}

// Avogadro's number as SBML Level 3 defines it.
const double kAvogadro = 6.02214179e23;

// The value at x of a function that the compiled math has no operator
// for (avogadro takes no x), as mathematics gives it: factorial is
// Gamma(x + 1), which has no value at a negative integer, and the inverse
// functions are those of the C library over the reciprocal, which keep
// their precision and sign over the whole domain. NaN for any other type,
// which *apart (when given) says is none of them.
double ComputeApart(ASTNodeType_t type, double x, bool* apart = nullptr) {
  if (apart != nullptr) *apart = true;
  switch (type) {
    case AST_FUNCTION_FACTORIAL:
      return x < 0 && x == std::floor(x) ? kNaN : std::tgamma(x + 1);
    case AST_FUNCTION_SEC:
      return 1 / std::cos(x);
    case AST_FUNCTION_CSC:
      return 1 / std::sin(x);
    case AST_FUNCTION_COT:
      return 1 / std::tan(x);
    case AST_FUNCTION_SECH:
      return 1 / std::cosh(x);
    case AST_FUNCTION_CSCH:
      return 1 / std::sinh(x);
    case AST_FUNCTION_COTH:
      return 1 / std::tanh(x);
    case AST_FUNCTION_ARCSEC:
      return std::acos(1 / x);
    case AST_FUNCTION_ARCCSC:
      return std::asin(1 / x);
    case AST_FUNCTION_ARCCOT:
      return std::atan(1 / x);
    case AST_FUNCTION_ARCSINH:
      return std::asinh(x);
    case AST_FUNCTION_ARCCOSH:
      return std::acosh(x);
    case AST_FUNCTION_ARCTANH:
      return std::atanh(x);
    case AST_FUNCTION_ARCSECH:
      return std::acosh(1 / x);
    case AST_FUNCTION_ARCCSCH:
      return std::asinh(1 / x);
    case AST_FUNCTION_ARCCOTH:
      return std::atanh(1 / x);
    case AST_NAME_AVOGADRO:
      return kAvogadro;
    default:
      if (apart != nullptr) *apart = false;
      return kNaN;
  }
}

// Whether ComputeApart computes the type.
bool ComputedApart(ASTNodeType_t type) {
  bool apart = false;
  ComputeApart(type, 0, &apart);
  return apart;
}

// The children of node, taken out of it in their order.
std::vector<std::unique_ptr<ASTNode>> TakeChildren(ASTNode* node) {
  std::vector<ASTNode*> children;
  Children(node, &children);
  // Off the front, where libSBML's list gives them up at once.
  while (node->getNumChildren() > 0) node->removeChild(0);
  std::vector<std::unique_ptr<ASTNode>> taken;
  taken.reserve(children.size());
  for (ASTNode* child : children) taken.emplace_back(child);
  return taken;
}

// One computation of a start value, which may compute pieces of its math
// apart (a piecewise's conditions and chosen value, the operands of a
// function computed apart).
class StartComputation {
 public:
  StartComputation(const std::function<double(const std::string&)>& value_of, std::string* refusal)
      : value_of_(value_of), refusal_(refusal) {}

  // The value of math, which it takes; false after a refusal.
  bool Value(std::unique_ptr<ASTNode> math, double* value) {
    std::vector<ASTNode*> pending;
    std::unique_ptr<ASTNode> root = Replace(std::move(math), &pending);
    // Top down, without recursion: long sums stay flat, and each node's
    // children are replaced in one pass over them.
    while (root != nullptr && !pending.empty()) {
      ASTNode* node = pending.back();
      pending.pop_back();
      for (std::unique_ptr<ASTNode>& child : TakeChildren(node)) {
        std::unique_ptr<ASTNode> ready = Replace(std::move(child), &pending);
        if (ready == nullptr) return false;
        node->addChild(ready.release());
      }
    }
    return root != nullptr && Compiled(*root, value);
  }

 private:
  // What stands for node in math that the run's conversion takes: a number
  // for a name, the time and what is computed apart, a form of the
  // compiled math for what has one, or node itself, whose children still
  // need the same (it goes on `pending`, as do the nodes of a new form
  // whose children do). Null after a refusal.
  std::unique_ptr<ASTNode> Replace(std::unique_ptr<ASTNode> node, std::vector<ASTNode*>* pending) {
    for (;;) {
      const ASTNodeType_t type = node->getType();
      const unsigned int count = node->getNumChildren();
      switch (type) {
        case AST_NAME:
          if (node->getName() == nullptr) break;
          return Number(value_of_(node->getName()));
        case AST_NAME_TIME:
          return Number(0);
        case AST_CONSTANT_E:
          return Number(kE);
        case AST_CONSTANT_TRUE:
          return Number(1);
        case AST_CONSTANT_FALSE:
          return Number(0);
        case AST_FUNCTION_DELAY:
          // At the start a variable has no past: its value is its own.
          if (count != 2) break;
          node = std::move(TakeChildren(node.get())[0]);
          continue;
        case AST_FUNCTION_LOG: {
          // The base comes first, 10 when none is written.
          if (count != 2) break;
          std::vector<std::unique_ptr<ASTNode>> operands = TakeChildren(node.get());
          std::unique_ptr<ASTNode> ratio =
              Over(AST_DIVIDE, Over(AST_FUNCTION_LN, std::move(operands[1])),
                   Over(AST_FUNCTION_LN, std::move(operands[0])));
          pending->push_back(ratio.get());
          return ratio;
        }
        case AST_FUNCTION_ROOT: {
          if (count != 2 || AST::IsSquareRoot(node.get())) break;
          std::vector<std::unique_ptr<ASTNode>> operands = TakeChildren(node.get());
          std::unique_ptr<ASTNode> power =
              Over(AST_POWER, std::move(operands[1]),
                   Over(AST_DIVIDE, Number(1), std::move(operands[0])));
          pending->push_back(power.get());
          return power;
        }
        case AST_FUNCTION_PIECEWISE:
          return Computed(Piecewise(std::move(node)));
        default:
          if (ComputedApart(type)) return Computed(Apart(std::move(node)));
          break;
      }
      const std::string refusal = AST::NodeRefusal(node.get());
      if (!refusal.empty()) {
        *refusal_ = refusal;
        return nullptr;
      }
      if (count > 0) pending->push_back(node.get());
      return node;
    }
  }

  // The number of a value computed apart; null after a refusal.
  std::unique_ptr<ASTNode> Computed(const std::pair<bool, double>& value) {
    return value.first ? Number(value.second) : nullptr;
  }

  // piecewise(value 1, condition 1, value 2, ..., otherwise): only the
  // conditions up to the first that holds, and its value, are computed.
  std::pair<bool, double> Piecewise(std::unique_ptr<ASTNode> node) {
    std::vector<std::unique_ptr<ASTNode>> operands = TakeChildren(node.get());
    for (size_t i = 0; i + 1 < operands.size(); i += 2) {
      double condition = 0;
      if (!Value(std::move(operands[i + 1]), &condition)) return {false, 0};
      // As a trigger holds: any number but 0.
      if (!std::isnan(condition) && condition != 0) {
        double value = 0;
        return {Value(std::move(operands[i]), &value), value};
      }
    }
    if (operands.size() % 2 == 0) return {true, kNaN};
    double otherwise = 0;
    return {Value(std::move(operands.back()), &otherwise), otherwise};
  }

  // The value of a function that ComputedApart names, over the number of
  // its operand.
  std::pair<bool, double> Apart(std::unique_ptr<ASTNode> node) {
    const std::string miscount = AST::CountRefusal(node.get());
    if (!miscount.empty()) {
      *refusal_ = miscount;
      return {false, 0};
    }
    double x = kNaN;
    for (std::unique_ptr<ASTNode>& operand : TakeChildren(node.get())) {
      if (!Value(std::move(operand), &x)) return {false, 0};
    }
    return {true, ComputeApart(node->getType(), x)};
  }

  // The value of math that the run's conversion takes, computed by the
  // library's compiled code.
  bool Compiled(const ASTNode& math, double* value) {
    if (math.getType() == AST_REAL && math.getNumChildren() == 0) {
      *value = math.getReal();
      return true;
    }
    tvsim::DataValManager manager;
    tvsim::DataValSet& store = manager.GetDefaultSet();
    base::Message message;
    std::unique_ptr<tvsim::CalcObj> tree(AST::toCalcObj(&math, store, &message));
    if (tree == nullptr) {
      *refusal_ = AST::Refusal(&math);
      return false;
    }
    tvsim::CalcObjEvaluator evaluator(0);
    const tvsim::DataValDouble* result = dynamic_cast<const tvsim::DataValDouble*>(
        evaluator.Calculate(tree.get(), store, store.local(), &message));
    *value = result != nullptr ? result->value() : kNaN;
    return true;
  }

  const std::function<double(const std::string&)>& value_of_;
  std::string* refusal_;
};

}  // namespace

bool ComputeStartValue(const ASTNode& math,
                       const std::function<double(const std::string&)>& value_of, double* value,
                       std::string* refusal) {
  return ComputeStartValue(CopyMath(&math), value_of, value, refusal);
}

bool ComputeStartValue(std::unique_ptr<ASTNode> math,
                       const std::function<double(const std::string&)>& value_of, double* value,
                       std::string* refusal) {
  StartComputation computation(value_of, refusal);
  return computation.Value(std::move(math), value);
}

}  // namespace sbml
