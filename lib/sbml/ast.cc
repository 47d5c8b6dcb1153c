#include "sbml/ast.h"

#include <sbml/SBMLTypes.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/assert.h"
#include "base/message.h"
#include "core/gsim_id.h"
#include "data_vals/data_val_set.h"
#include "sbml/math_shape.h"

namespace sbml {

namespace {

const char kFile[] = "../../../lib/sbml/ast";

// The prefix that puts SBML ids into the system's variable names.
const char kSbmlPrefix[] = "/sbml:";

const double kPi = 3.141592653589793;

// The node types the system refuses by name.
const char* UnsupportedTypeName(ASTNodeType_t type) {
  switch (type) {
    case AST_FUNCTION_ARCCOSH:
      return "ARCCOSH";
    case AST_FUNCTION_ARCCOT:
      return "ARCCOT";
    case AST_FUNCTION_ARCCOTH:
      return "ARCCOTH";
    case AST_FUNCTION_ARCCSC:
      return "ARCCSC";
    case AST_FUNCTION_ARCCSCH:
      return "ARCCSCH";
    case AST_FUNCTION_ARCSEC:
      return "ARCSEC";
    case AST_FUNCTION_ARCSECH:
      return "ARCSECH";
    case AST_FUNCTION_ARCSINH:
      return "ARCSINH";
    case AST_FUNCTION_ARCTANH:
      return "ARCTANH";
    case AST_FUNCTION_COT:
      return "COT";
    case AST_FUNCTION_COTH:
      return "COTH";
    case AST_FUNCTION_CSC:
      return "CSC";
    case AST_FUNCTION_CSCH:
      return "CSCH";
    case AST_FUNCTION_DELAY:
      return "DELAY";
    case AST_FUNCTION_FACTORIAL:
      return "FACTORIAL";
    case AST_FUNCTION_LOG:
      return "LOG";
    case AST_FUNCTION_PIECEWISE:
      return "PIECEWISE";
    case AST_FUNCTION_RATE_OF:
      return "RATE_OF";
    case AST_FUNCTION_SEC:
      return "SEC";
    case AST_FUNCTION_SECH:
      return "SECH";
    default:
      return nullptr;
  }
}

// The one-operand kind of a libSBML function, or NONE.
tvsim::CalcType UnaryFunctionType(ASTNodeType_t type) {
  switch (type) {
    case AST_FUNCTION_ABS:
      return tvsim::ABS_UNARY;
    case AST_FUNCTION_ARCCOS:
      return tvsim::ACOS_UNARY;
    case AST_FUNCTION_ARCSIN:
      return tvsim::ASIN_UNARY;
    case AST_FUNCTION_ARCTAN:
      return tvsim::ATAN_UNARY;
    case AST_FUNCTION_CEILING:
      return tvsim::CEILING_UNARY;
    case AST_FUNCTION_COS:
      return tvsim::COS_UNARY;
    case AST_FUNCTION_COSH:
      return tvsim::COSH_UNARY;
    case AST_FUNCTION_EXP:
      return tvsim::EXP_UNARY;
    case AST_FUNCTION_FLOOR:
      return tvsim::FLOOR_UNARY;
    case AST_FUNCTION_LN:
      return tvsim::LN_UNARY;
    case AST_FUNCTION_SIN:
      return tvsim::SIN_UNARY;
    case AST_FUNCTION_SINH:
      return tvsim::SINH_UNARY;
    case AST_FUNCTION_TAN:
      return tvsim::TAN_UNARY;
    case AST_FUNCTION_TANH:
      return tvsim::TANH_UNARY;
    case AST_LOGICAL_NOT:
      return tvsim::NOT_UNARY;
    default:
      return tvsim::NONE;
  }
}

// The kind of the libSBML node types that convert every child in order, or
// NONE.
tvsim::CalcType NaryType(ASTNodeType_t type) {
  switch (type) {
    case AST_PLUS:
      return tvsim::PLUS_NARY;
    case AST_TIMES:
      return tvsim::TIMES_NARY;
    case AST_LOGICAL_AND:
      return tvsim::AND_NARY;
    case AST_LOGICAL_OR:
      return tvsim::OR_NARY;
    case AST_LOGICAL_XOR:
      return tvsim::XOR_NARY;
    case AST_RELATIONAL_EQ:
      return tvsim::EQ_NARY;
    case AST_RELATIONAL_GT:
      return tvsim::GT_NARY;
    case AST_RELATIONAL_GEQ:
      return tvsim::GEQ_NARY;
    case AST_RELATIONAL_LT:
      return tvsim::LT_NARY;
    case AST_RELATIONAL_LEQ:
      return tvsim::LEQ_NARY;
    default:
      return tvsim::NONE;
  }
}

tvsim::CalcObj* Fail(int line, const std::string& text, base::Message* message) {
  message->Error(line, kFile, text);
  return nullptr;
}

// The name of an operator or function as MathML writes it.
std::string OperatorName(const ASTNode* node) {
  switch (ASTNode_getType(node)) {
    case AST_MINUS:
      return "minus";
    case AST_DIVIDE:
      return "divide";
    case AST_POWER:
      return "power";
    default:
      break;
  }
  const char* name = ASTNode_getName(node);
  return name != nullptr && *name ? name : "operator " + std::to_string(ASTNode_getType(node));
}

// How many operands an operator takes: at least `least`, at most `most`.
struct Arity {
  unsigned int least;
  unsigned int most;
};

const unsigned int kAnyNumber = std::numeric_limits<unsigned int>::max();

// The one table of the operands every operator of SBML's math takes, those
// the run computes and those only start values read alike. libSBML gives
// <root/> and <log/> their degree and base as a first operand, written or
// not. Numbers, names, calls of the model's functions (counted where they
// are expanded), n-ary operators and piecewise take any number.
Arity OperandArity(ASTNodeType_t type) {
  if (UnaryFunctionType(type) != tvsim::NONE) return {1, 1};
  switch (type) {
    case AST_MINUS:
      return {1, 2};
    case AST_FUNCTION_MAX:
    case AST_FUNCTION_MIN:
      return {1, kAnyNumber};
    case AST_DIVIDE:
    case AST_POWER:
    case AST_FUNCTION_POWER:
    case AST_FUNCTION_REM:
    case AST_FUNCTION_QUOTIENT:
    case AST_LOGICAL_IMPLIES:
    case AST_RELATIONAL_NEQ:
    case AST_FUNCTION_ROOT:
    case AST_FUNCTION_LOG:
    case AST_FUNCTION_DELAY:
      return {2, 2};
    case AST_FUNCTION_ARCCOSH:
    case AST_FUNCTION_ARCCOT:
    case AST_FUNCTION_ARCCOTH:
    case AST_FUNCTION_ARCCSC:
    case AST_FUNCTION_ARCCSCH:
    case AST_FUNCTION_ARCSEC:
    case AST_FUNCTION_ARCSECH:
    case AST_FUNCTION_ARCSINH:
    case AST_FUNCTION_ARCTANH:
    case AST_FUNCTION_COT:
    case AST_FUNCTION_COTH:
    case AST_FUNCTION_CSC:
    case AST_FUNCTION_CSCH:
    case AST_FUNCTION_SEC:
    case AST_FUNCTION_SECH:
    case AST_FUNCTION_FACTORIAL:
    case AST_FUNCTION_RATE_OF:
      return {1, 1};
    default:
      return {0, kAnyNumber};
  }
}

std::string Arguments(unsigned int count) {
  return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

}  // namespace

// The one list of what the converter refuses, so that a reader can check a
// whole tree before anything is converted.
std::string AST::NodeRefusal(const ASTNode* node) {
  if (!node) return "node is null";
  const ASTNodeType_t type = ASTNode_getType(node);
  if (const char* name = UnsupportedTypeName(type)) return std::string("not yet support ") + name;
  const std::string miscount = AST::CountRefusal(node);
  if (!miscount.empty()) return miscount;
  if (type == AST_FUNCTION_ROOT) return IsSquareRoot(node) ? "" : "not yet support ROOT";
  if (NaryType(type) != tvsim::NONE || OperandArity(type).least > 0) return "";
  switch (type) {
    case AST_INTEGER:
    case AST_REAL:
    case AST_REAL_E:
    case AST_RATIONAL:
    case AST_NAME_TIME:
      return "";
    case AST_NAME:
      // A name node that lost its name is as broken as a missing node.
      return ASTNode_getName(node) ? "" : "node is null";
    case AST_FUNCTION:
      return "not yet support user-defined functions";
    default:
      break;
  }
  // The types outside every table: constants, booleans, lambdas and
  // whatever libSBML adds beyond the core types, refused under the name
  // libSBML gives them where it gives one.
  if (ASTNode_isBoolean(node)) return "not yet support Boolean";
  if (ASTNode_isConstant(node)) {
    switch (type) {
      case AST_CONSTANT_E:
        return "not yet support Constant E";
      case AST_CONSTANT_PI:
        return "";
      default:
        return "unknown Constant";
    }
  }
  if (ASTNode_isLambda(node)) return "not yet support Lambda";
  const char* name = ASTNode_getName(node);
  if (name && *name) return std::string("not yet support ") + name;
  return "unknown node";
}

bool AST::IsSquareRoot(const ASTNode* node) {
  if (ASTNode_getType(node) != AST_FUNCTION_ROOT || ASTNode_getNumChildren(node) != 2) return false;
  const ASTNode* degree = ASTNode_getChild(node, 0);
  switch (ASTNode_getType(degree)) {
    case AST_INTEGER:
      return ASTNode_getInteger(degree) == 2;
    case AST_REAL:
    case AST_REAL_E:
    case AST_RATIONAL:
      return ASTNode_getReal(degree) == 2;
    default:
      return false;
  }
}

namespace {

// The integer part of x / y, truncated toward zero:
//   floor(max(x / y, 0)) + ceil(min(x / y, 0)).
// The division is converted twice, once for each half. Unlike
// (x - rem(x, y)) / y this always gives a whole number (quotient(1, 0.1) is
// 10, where that form gives 9.000000000000002), and a zero divisor gives the
// infinity or not-a-number of the division itself.
tvsim::CalcObj* ConvertQuotient(const ASTNode* node, tvsim::DataValSet& values,
                                base::Message* message) {
  std::unique_ptr<tvsim::CalcObj> upper(
      AST::toCalcBinaryOperObj(node, tvsim::DIVIDE_BINARY, values, message));
  if (!upper) return nullptr;
  tvsim::CalcObj* lower = AST::toCalcBinaryOperObj(node, tvsim::DIVIDE_BINARY, values, message);
  if (!lower) return nullptr;
  std::unique_ptr<tvsim::CalcObj> ceiling(tvsim::CalcOperObj::Create1(
      tvsim::CEILING_UNARY,
      tvsim::CalcOperObj::Create2(tvsim::MIN_NARY, lower, AST::toCalcConstObj(0, values))));
  tvsim::CalcObj* floor = tvsim::CalcOperObj::Create1(
      tvsim::FLOOR_UNARY, tvsim::CalcOperObj::Create2(tvsim::MAX_NARY, upper.release(),
                                                      AST::toCalcConstObj(0, values)));
  return tvsim::CalcOperObj::Create2(tvsim::PLUS_NARY, floor, ceiling.release());
}

// implies(a, b) as or(not a, b).
tvsim::CalcObj* ConvertImplies(const ASTNode* node, tvsim::DataValSet& values,
                               base::Message* message) {
  std::unique_ptr<tvsim::CalcObj> premise(
      AST::toCalcUnaryOperObj(node, tvsim::NOT_UNARY, values, message));
  if (!premise) return nullptr;
  tvsim::CalcObj* conclusion = AST::toCalcObj(ASTNode_getChild(node, 1), values, message);
  if (!conclusion) return nullptr;
  return tvsim::CalcOperObj::Create2(tvsim::OR_NARY, premise.release(), conclusion);
}

}  // namespace

// ------------------------------------------------------------------ AST

AST::AST() : type_(kTrigger), initial_value_(0), calc_obj_(nullptr) {}

AST::AST(const std::string& id, Type type, tvsim::CalcObj* calc_obj)
    : id_(id), type_(type), initial_value_(0), calc_obj_(calc_obj) {}

AST::AST(const AST& other)
    : id_(other.id_),
      type_(other.type_),
      initial_value_(other.initial_value_),
      calc_obj_(other.calc_obj_) {}

AST::~AST() {}

AST* AST::Create(const std::string& id, Type type, const ASTNode* node, tvsim::DataValSet& values,
                 base::Message* message) {
  tvsim::CalcObj* tree = toCalcObj(node, values, message);
  if (!tree) return nullptr;
  return new AST(id, type, tree);
}

tvsim::CalcOperObj* AST::toCalcUnaryOperObj(const ASTNode* node, tvsim::CalcType type,
                                            tvsim::DataValSet& values, base::Message* message) {
  tvsim::CalcObj* operand = toCalcObj(ASTNode_getChild(node, 0), values, message);
  if (!operand) return nullptr;
  return tvsim::CalcOperObj::Create1(type, operand);
}

tvsim::CalcOperObj* AST::toCalcBinaryOperObj(const ASTNode* node, tvsim::CalcType type,
                                             tvsim::DataValSet& values, base::Message* message) {
  std::unique_ptr<tvsim::CalcObj> first(toCalcObj(ASTNode_getChild(node, 0), values, message));
  if (!first) return nullptr;
  tvsim::CalcObj* second = toCalcObj(ASTNode_getChild(node, 1), values, message);
  if (!second) return nullptr;
  return tvsim::CalcOperObj::Create2(type, first.release(), second);
}

tvsim::CalcOperObj* AST::toCalcOperObj(const ASTNode* node, tvsim::CalcType type,
                                       tvsim::DataValSet& values, base::Message* message) {
  std::unique_ptr<tvsim::CalcOperObj> result(new tvsim::CalcOperObj(type));
  std::vector<const ASTNode*> children;
  Children(node, &children);
  for (const ASTNode* child : children) {
    tvsim::CalcObj* operand = toCalcObj(child, values, message);
    if (!operand) return nullptr;
    result->AddOperand(operand);
  }
  return result.release();
}

tvsim::CalcVarObj* AST::toCalcVarObj(const ASTNode* node) {
  const char* name = ASTNode_getName(node);
  TVSIM_ASSERT(name);
  return toCalcVarObj(std::string(name));
}

tvsim::CalcVarObj* AST::toCalcVarObj(const std::string& id) {
  return new tvsim::CalcVarObj(tvsim::UNDEFINED_VAR_ID, kSbmlPrefix + id);
}

tvsim::CalcConstObj* AST::toCalcConstObj(double value, tvsim::DataValSet& values) {
  return new tvsim::CalcConstObj(values.CreateDataValDouble(value));
}

tvsim::CalcObj* AST::toCalcObj(const ASTNode* node, tvsim::DataValSet& values,
                               base::Message* message) {
  const std::string refusal = NodeRefusal(node);
  if (!refusal.empty()) return Fail(__LINE__, refusal, message);
  const ASTNodeType_t type = ASTNode_getType(node);

  const tvsim::CalcType nary = NaryType(type);
  // An empty sum is 0 and an empty product 1, as their MathML reading has
  // it; likewise an empty and is true, an empty or and xor false.
  if (ASTNode_getNumChildren(node) == 0) {
    switch (type) {
      case AST_PLUS:
      case AST_LOGICAL_OR:
      case AST_LOGICAL_XOR:
        return toCalcConstObj(0.0, values);
      case AST_TIMES:
      case AST_LOGICAL_AND:
        return toCalcConstObj(1.0, values);
      default:
        break;
    }
  }
  if (nary != tvsim::NONE) return toCalcOperObj(node, nary, values, message);
  const tvsim::CalcType unary = UnaryFunctionType(type);
  if (unary != tvsim::NONE) return toCalcUnaryOperObj(node, unary, values, message);
  switch (type) {
    case AST_MINUS:
      if (ASTNode_isUMinus(node)) {
        return toCalcUnaryOperObj(node, tvsim::MINUS_UNARY, values, message);
      }
      return toCalcBinaryOperObj(node, tvsim::MINUS_BINARY, values, message);
    case AST_DIVIDE:
      return toCalcBinaryOperObj(node, tvsim::DIVIDE_BINARY, values, message);
    // The remainder keeps the sign of the dividend, as C's fmod.
    case AST_FUNCTION_REM:
      return toCalcBinaryOperObj(node, tvsim::REMAINDER_BINARY, values, message);
    case AST_FUNCTION_QUOTIENT:
      return ConvertQuotient(node, values, message);
    // max and min of their arguments in order; SBML gives them at least one.
    case AST_FUNCTION_MAX:
      return toCalcOperObj(node, tvsim::MAX_NARY, values, message);
    case AST_FUNCTION_MIN:
      return toCalcOperObj(node, tvsim::MIN_NARY, values, message);
    case AST_LOGICAL_IMPLIES:
      return ConvertImplies(node, values, message);
    case AST_POWER:
    case AST_FUNCTION_POWER:
      return toCalcBinaryOperObj(node, tvsim::POWER_BINARY, values, message);
    case AST_INTEGER:
      return toCalcConstObj(static_cast<double>(ASTNode_getInteger(node)), values);
    case AST_REAL:
    case AST_REAL_E:
    case AST_RATIONAL:
      return toCalcConstObj(ASTNode_getReal(node), values);
    case AST_NAME:
      return toCalcVarObj(node);
    case AST_NAME_TIME:
      return new tvsim::CalcVarObj(tvsim::TIME_VAR_ID, "time");
    case AST_FUNCTION_ROOT: {
      // The radicand follows the degree.
      tvsim::CalcObj* radicand = toCalcObj(ASTNode_getChild(node, 1), values, message);
      if (!radicand) return nullptr;
      return tvsim::CalcOperObj::Create1(tvsim::ROOT_UNARY, radicand);
    }
    case AST_RELATIONAL_NEQ: {
      std::unique_ptr<tvsim::CalcOperObj> equal(new tvsim::CalcOperObj(tvsim::EQ_NARY));
      for (const ASTNode* child : {ASTNode_getChild(node, 0), ASTNode_getChild(node, 1)}) {
        tvsim::CalcObj* operand = toCalcObj(child, values, message);
        if (!operand) return nullptr;
        equal->AddOperand(operand);
      }
      return tvsim::CalcOperObj::Create1(tvsim::NOT_UNARY, equal.release());
    }
    case AST_CONSTANT_PI:
      return toCalcConstObj(kPi, values);
    default:
      // NodeRefusal lets no other type through.
      return Fail(__LINE__, "unknown node", message);
  }
}

bool AST::TakesOperands(int type, unsigned int count) {
  const Arity arity = OperandArity(static_cast<ASTNodeType_t>(type));
  return count >= arity.least && count <= arity.most;
}

std::string AST::CountRefusal(const ASTNode* node) {
  const ASTNodeType_t type = ASTNode_getType(node);
  const Arity arity = OperandArity(type);
  const unsigned int count = ASTNode_getNumChildren(node);
  if (TakesOperands(type, count)) return "";
  // max and min of nothing have no value.
  if (type == AST_FUNCTION_MAX || type == AST_FUNCTION_MIN) {
    return std::string(type == AST_FUNCTION_MAX ? "MAX" : "MIN") + " needs at least one argument";
  }
  const std::string element = "<" + OperatorName(node) + "/>";
  if (type == AST_FUNCTION_ROOT || type == AST_FUNCTION_LOG) {
    const char* first =
        type == AST_FUNCTION_ROOT ? " besides its degree, has " : " besides its base, has ";
    return element + " needs " + Arguments(arity.least - 1) + first + std::to_string(count - 1);
  }
  if (arity.least == arity.most || count < arity.least) {
    return element + " needs " + Arguments(arity.least) + ", has " + std::to_string(count);
  }
  return element + " needs " + std::to_string(arity.least) + " or " + Arguments(arity.most) +
         ", has " + std::to_string(count);
}

std::string AST::CountRefusals(const ASTNode* math) {
  std::vector<const ASTNode*> stack{math};
  std::vector<ASTNode*> children;
  while (!stack.empty()) {
    const ASTNode* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    std::string refusal = CountRefusal(node);
    if (!refusal.empty()) return refusal;
    Children(node, &children);
    // In reverse, so that the first refusal is the one a reading meets
    // first.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return "";
}

std::string AST::Refusal(const ASTNode* node) {
  std::vector<const ASTNode*> stack{node};
  std::vector<const ASTNode*> children;
  while (!stack.empty()) {
    const ASTNode* next = stack.back();
    stack.pop_back();
    std::string refusal = NodeRefusal(next);
    if (!refusal.empty()) return refusal;
    // Children in reverse, so that the first refusal is the one a
    // conversion meets first.
    Children(next, &children);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return "";
}

// ----------------------------------------------------------- EventClause

EventClause::EventClause(AST* trigger, AST* assignment)
    : trigger_(trigger), assignment_(assignment) {
  TVSIM_ASSERT(trigger && assignment);
}

EventClause::~EventClause() {
  delete assignment_;
  delete trigger_;
}

EventClause* EventClause::Create(const ASTNode* trigger, const ASTNode* assignment,
                                 const std::string& target, tvsim::DataValSet& values,
                                 base::Message* message) {
  std::unique_ptr<tvsim::CalcObj> condition(AST::toCalcObj(trigger, values, message));
  if (!condition) return nullptr;
  tvsim::CalcObj* value = AST::toCalcObj(assignment, values, message);
  if (!value) return nullptr;
  return new EventClause(new AST("", AST::kTrigger, condition.release()),
                         new AST(target, AST::kEventAssignment, value));
}

tvsim::CalcObj* EventClause::toCalcObj() {
  // A second call would hand the same trees to a second owner.
  TVSIM_ASSERT(trigger_->calc_obj() && assignment_->calc_obj());
  tvsim::CalcVarObj* target = new tvsim::CalcVarObj(tvsim::UNDEFINED_VAR_ID, assignment_->id());
  tvsim::CalcOperObj* equation =
      tvsim::CalcOperObj::Create2(tvsim::ASSIGN_BINARY, target, assignment_->calc_obj());
  tvsim::CalcOperObj* if_then =
      tvsim::CalcOperObj::Create2(tvsim::IF_THEN_BINARY, trigger_->calc_obj(), equation);
  tvsim::CalcOperObj* result = new tvsim::CalcOperObj(tvsim::COND_NARY);
  result->AddOperand(if_then);
  trigger_->set_calc_obj(nullptr);
  assignment_->set_calc_obj(nullptr);
  return result;
}

}  // namespace sbml
