/*
 * Maps expression kind numbers to the name an operator node prints and to the operand count the
 * compiler accepts, each with one switch. Both take a plain int32_t, so any number that names no
 * listed kind falls to the default case: null for the name, 0 for the count.
 */
#include "calc_objs/calc_type.h"

namespace tvsim {

// Each name is a string literal with static lifetime, so callers may keep the pointer. CONSTANT,
// VARIABLE, MATRIX, NONE and IF_THEN_JUMP have no case here and give null.
const char* CalcTypeName(int32_t type) {
  switch (type) {
    case USER_DEFINED:
      return "[user_defined]";
    case PLUS_NARY:
      return "+";
    case MINUS_UNARY:
      // MINUS_UNARY and MINUS_BINARY both print "-", so the name alone does not tell them apart;
      // CalcTypeArity does (1 vs 2).
      return "-";
    case MINUS_BINARY:
      return "-";
    case TIMES_NARY:
      return "*";
    case DIVIDE_BINARY:
      return "/";
    case REMAINDER_BINARY:
      return "remainder";
    case POWER_BINARY:
      return "power";
    case EXP_UNARY:
      return "exponential";
    case LN_UNARY:
      return "ln";
    case ROOT_UNARY:
      return "root";
    case FLOOR_UNARY:
      return "floor";
    case CEILING_UNARY:
      return "ceiling";
    case ABS_UNARY:
      return "abs";
    case TRANSPOSE_UNARY:
      return "transpose";
    case SELECTOR_NARY:
      return "selector";
    case INVERSE_UNARY:
      return "inverse";
    case SIN_UNARY:
      return "sin";
    case COS_UNARY:
      return "cos";
    case TAN_UNARY:
      return "tan";
    case ASIN_UNARY:
      return "asin";
    case ACOS_UNARY:
      return "acos";
    case ATAN_UNARY:
      return "atan";
    case SINH_UNARY:
      return "sinh";
    case COSH_UNARY:
      return "cosh";
    case TANH_UNARY:
      return "tanh";
    case MAX_NARY:
      return "max";
    case MEAN_NARY:
      return "mean";
    case MIN_NARY:
      return "min";
    case COND_NARY:
      return "cond";
    case IF_THEN_BINARY:
      return "if-then";
    case AND_NARY:
      return "and";
    case OR_NARY:
      return "or";
    case XOR_NARY:
      return "xor";
    case NOT_UNARY:
      return "not";
    // ASSIGN_BINARY and EQ_NARY also share "=".
    case ASSIGN_BINARY:
      return "=";
    case EQ_NARY:
      return "=";
    case GT_NARY:
      return ">";
    case GEQ_NARY:
      return ">=";
    case LT_NARY:
      return "<";
    case LEQ_NARY:
      return "<=";
    case DIFF_NARY:
      return "diff";
    case BVAR:
      return "bvar";
    case DELAY_BINARY:
      return "delay";
    case EXPONENTIAL_VARIATE:
      return "exponential_variate";
    case GAMMA_VARIATE:
      return "gamma_variate";
    case GAUSS_VARIATE:
      return "gauss_variate";
    case POISSON_VARIATE:
      return "poisson_variate";
    case UNIFORM_VARIATE:
      return "uniform_variate";
    default:
      return nullptr;
  }
}

// USER_DEFINED, TRANSPOSE_UNARY, SELECTOR_NARY, INVERSE_UNARY and BVAR have a print name yet fall
// to 0 below, so the compiler accepts none of them.
int CalcTypeArity(int32_t type) {
  switch (type) {
    case MINUS_UNARY:
    case EXP_UNARY:
    case LN_UNARY:
    case ROOT_UNARY:
    case FLOOR_UNARY:
    case CEILING_UNARY:
    case ABS_UNARY:
    case SIN_UNARY:
    case COS_UNARY:
    case TAN_UNARY:
    case ASIN_UNARY:
    case ACOS_UNARY:
    case ATAN_UNARY:
    case SINH_UNARY:
    case COSH_UNARY:
    case TANH_UNARY:
    case NOT_UNARY:
    case EXPONENTIAL_VARIATE:
    case POISSON_VARIATE:
      return 1;
    case MINUS_BINARY:
    case DIVIDE_BINARY:
    case REMAINDER_BINARY:
    case POWER_BINARY:
    case IF_THEN_BINARY:
    case ASSIGN_BINARY:
    // DIFF_NARY counts as two despite its name: a bound variable and a differentiated variable.
    case DIFF_NARY:
    case DELAY_BINARY:
    case GAMMA_VARIATE:
    case GAUSS_VARIATE:
      return 2;
    // Minimum, maximum, then the flags for an open left and an open right end.
    case UNIFORM_VARIATE:
      return 4;
    // -1 accepts one or more operands; PLUS_NARY with three terms or with one is compiled alike.
    case PLUS_NARY:
    case TIMES_NARY:
    case MAX_NARY:
    case MEAN_NARY:
    case MIN_NARY:
    case COND_NARY:
    case AND_NARY:
    case OR_NARY:
    case XOR_NARY:
    case EQ_NARY:
    case GT_NARY:
    case GEQ_NARY:
    case LT_NARY:
    case LEQ_NARY:
      return -1;
    default:
      return 0;
  }
}

}  // namespace tvsim
