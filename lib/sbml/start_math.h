#ifndef TVSIM_SBML_START_MATH_H_
#define TVSIM_SBML_START_MATH_H_

#include <functional>
#include <memory>
#include <string>

// libSBML's math node; libSBML is built without a C++ namespace.
class ASTNode;

namespace sbml {

// The value of SBML math at the start of a run, the one way the SBML reader
// computes a start value (initial assignments, assignment rules, kinetic
// laws, triggers and event assignments at the start, a species' quantity
// converted through its compartment's size), so that the first row agrees
// with the steps after it.
//
// The math is computed by the library's own compiled math (AST::toCalcObj,
// compiled and run once), with its names at their start values and the
// time at 0. Math that the run does not compute gets the value SBML gives
// it, through the compiled math wherever it has a form there:
//   - piecewise: its first piece whose condition holds (a number other than
//     0), else its otherwise, else not-a-number; only that piece's value is
//     computed;
//   - log with a base: ln(x) / ln(base) (the base 10 when none is written);
//   - a root of another degree than 2: x^(1 / degree);
//   - delay(x, d): x at the start;
//   - exponentiale, true and false: their numbers.
// A function that has no form there (factorial, the reciprocal functions
// and their inverses, the inverse hyperbolic functions, avogadro) is
// computed over the number of its operand, computed as above first, as
// mathematics gives it: factorial(x) is Gamma(x + 1), not-a-number at a
// negative integer; arcsinh, arccsch and the other inverses keep their
// sign and precision over their whole domain.
//
// `value_of` gives the start value of each name the math reads (it is
// asked only for the names of the pieces that are computed). False, with the
// refusal in *refusal, when the math holds a node that has no value at the
// start (rateOf, a lambda, a call that was not expanded, an unknown node):
// the text is the run's refusal of that node (AST::Refusal), as "not yet
// support RATE_OF".
bool ComputeStartValue(const ASTNode& math,
                       const std::function<double(const std::string&)>& value_of, double* value,
                       std::string* refusal);
// The same for math that the computation takes, which it then needs no
// copy of.
bool ComputeStartValue(std::unique_ptr<ASTNode> math,
                       const std::function<double(const std::string&)>& value_of, double* value,
                       std::string* refusal);

}  // namespace sbml

#endif  // TVSIM_SBML_START_MATH_H_
