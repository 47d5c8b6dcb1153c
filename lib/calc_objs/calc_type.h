#ifndef TVSIM_CALC_OBJS_CALC_TYPE_H_
#define TVSIM_CALC_OBJS_CALC_TYPE_H_

#include <cstdint>

namespace tvsim {

// Kinds of expression nodes and byte-code operations. The numbers are part of
// the binary tree form and of the byte code: never renumber.
enum CalcType : int32_t {
  NONE = 0,
  CONSTANT = 1,
  MATRIX = 2,
  VARIABLE = 3,
  USER_DEFINED = 4,
  PLUS_NARY = 5,
  MINUS_UNARY = 6,
  MINUS_BINARY = 7,
  TIMES_NARY = 8,
  DIVIDE_BINARY = 9,
  REMAINDER_BINARY = 10,
  POWER_BINARY = 11,
  EXP_UNARY = 12,
  LN_UNARY = 13,
  ROOT_UNARY = 14,
  FLOOR_UNARY = 15,
  CEILING_UNARY = 16,
  ABS_UNARY = 17,
  TRANSPOSE_UNARY = 18,
  SELECTOR_NARY = 19,
  INVERSE_UNARY = 20,
  SIN_UNARY = 21,
  COS_UNARY = 22,
  TAN_UNARY = 23,
  ASIN_UNARY = 24,
  ACOS_UNARY = 25,
  ATAN_UNARY = 26,
  SINH_UNARY = 27,
  COSH_UNARY = 28,
  TANH_UNARY = 29,
  MAX_NARY = 30,
  MEAN_NARY = 31,
  MIN_NARY = 32,
  COND_NARY = 33,       // piecewise: IF_THEN_BINARY pieces, any other node is "otherwise"
  IF_THEN_BINARY = 34,  // (condition, value)
  AND_NARY = 35,
  OR_NARY = 36,
  XOR_NARY = 37,
  NOT_UNARY = 38,
  ASSIGN_BINARY = 39,  // (target, value)
  EQ_NARY = 40,
  GT_NARY = 41,
  GEQ_NARY = 42,
  LT_NARY = 43,
  LEQ_NARY = 44,
  DIFF_NARY = 45,  // (bound variable, differentiated variable); only as assignment target
  BVAR = 46,
  IF_THEN_JUMP = 47,         // byte code only; never a tree node
  DELAY_BINARY = 48,         // (variable, delay)
  EXPONENTIAL_VARIATE = 49,  // (lambda)
  GAMMA_VARIATE = 50,        // (alpha, beta)
  GAUSS_VARIATE = 51,        // (mean, standard deviation)
  POISSON_VARIATE = 52,      // (mean)
  UNIFORM_VARIATE = 53,      // (minimum, maximum, left open, right open)
};

static_assert(sizeof(CalcType) == 4, "CalcType is a 32-bit code in records and byte code");

// The largest kind number.
constexpr int32_t kMaxCalcType = UNIFORM_VARIATE;

// The text an operator node of this kind prints as its name, or null for the
// kinds that have none (leaves, NONE, IF_THEN_JUMP, numbers outside 0..53).
const char* CalcTypeName(int32_t type);

// Number of operands the compiler accepts for an operator kind: 1, 2 or 4;
// -1 for the kinds that take one or more; 0 for kinds that are no
// compilable operator (leaves, matrix, print-only kinds, IF_THEN_JUMP).
int CalcTypeArity(int32_t type);

// True for the random variates EXPONENTIAL_VARIATE .. UNIFORM_VARIATE.
inline bool IsRandomVariate(int32_t type) {
  return type >= EXPONENTIAL_VARIATE && type <= UNIFORM_VARIATE;
}

}  // namespace tvsim

#endif  // TVSIM_CALC_OBJS_CALC_TYPE_H_
