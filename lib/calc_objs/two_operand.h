#ifndef TVSIM_CALC_OBJS_TWO_OPERAND_H_
#define TVSIM_CALC_OBJS_TWO_OPERAND_H_

// Two-operand forms of the arithmetic, shared by every run of compiled code
// (the words, the decoded form and the batched program), so that all of them
// give the same bits.

#include <cmath>

namespace tvsim {
namespace two_operand {

inline double Add2(double a, double b) { return (0.0 + a) + b; }
inline double Sub2(double a, double b) { return a - b; }
inline double Mul2(double a, double b) { return a * b; }
inline double Div2(double a, double b) { return a / b; }
inline double Rem2(double a, double b) { return std::fmod(a, b); }
inline double Pow2(double a, double b) { return std::pow(a, b); }
// A leading not-a-number stays; a later one is passed over.
inline double Max2(double a, double b) { return b > a ? b : a; }
inline double Min2(double a, double b) { return b < a ? b : a; }
inline double Eq2(double a, double b) { return a == b ? 1.0 : 0.0; }
inline double Gt2(double a, double b) { return a > b ? 1.0 : 0.0; }
inline double Geq2(double a, double b) { return a >= b ? 1.0 : 0.0; }
inline double Lt2(double a, double b) { return a < b ? 1.0 : 0.0; }
inline double Leq2(double a, double b) { return a <= b ? 1.0 : 0.0; }

}  // namespace two_operand
}  // namespace tvsim

// Calls X(OUTER, OF, LEFT, LF, RIGHT, RF) for every fused pair operation
// (a LEFT b) OUTER (c RIGHT d) over the four arithmetic operations, in the
// order of their decoded codes; OF, LF and RF name the two_operand functions.
#define TVSIM_PAIRS_RIGHT(X, O, OF, L, LF) \
  X(O, OF, L, LF, Add, Add2)               \
  X(O, OF, L, LF, Sub, Sub2) X(O, OF, L, LF, Mul, Mul2) X(O, OF, L, LF, Div, Div2)
#define TVSIM_PAIRS_LEFT(X, O, OF)                                              \
  TVSIM_PAIRS_RIGHT(X, O, OF, Add, Add2)                                        \
  TVSIM_PAIRS_RIGHT(X, O, OF, Sub, Sub2) TVSIM_PAIRS_RIGHT(X, O, OF, Mul, Mul2) \
      TVSIM_PAIRS_RIGHT(X, O, OF, Div, Div2)
#define TVSIM_FOR_EACH_PAIRS(X)  \
  TVSIM_PAIRS_LEFT(X, Add, Add2) \
  TVSIM_PAIRS_LEFT(X, Sub, Sub2) TVSIM_PAIRS_LEFT(X, Mul, Mul2) TVSIM_PAIRS_LEFT(X, Div, Div2)

#endif  // TVSIM_CALC_OBJS_TWO_OPERAND_H_
