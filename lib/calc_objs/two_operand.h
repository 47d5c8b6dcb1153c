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

#endif  // TVSIM_CALC_OBJS_TWO_OPERAND_H_
