#ifndef TVSIM_SBML_FUNCTION_CALLS_H_
#define TVSIM_SBML_FUNCTION_CALLS_H_

#include <memory>
#include <string>
#include <unordered_map>

// libSBML's math node and model; libSBML is built without a C++ namespace.
class ASTNode;
class Model;

namespace sbml {

// Expands every call of a function that the model defines in math, which it
// takes, and gives the math back without them. A call means its function's
// body with each bound variable replaced by the argument in its place, all
// at once: a name that an argument brings in is never replaced again, so
// that g(y, 2) of g(x, y) = x / y reads y / 2. Calls in the arguments are
// expanded first, calls in a body after the substitution (a function may
// call those defined before it). A call whose number of arguments differs
// from its function's bound variables, or of a function without a body,
// is left as it is, for the reader to refuse.
std::unique_ptr<ASTNode> ExpandFunctionCalls(std::unique_ptr<ASTNode> math, const Model& model);

// A copy of math with every name that `values` holds replaced by a copy of
// its value, in one pass: the names that the values bring in are kept.
std::unique_ptr<ASTNode> Substitute(const ASTNode& math,
                                    const std::unordered_map<std::string, const ASTNode*>& values);

}  // namespace sbml

#endif  // TVSIM_SBML_FUNCTION_CALLS_H_
