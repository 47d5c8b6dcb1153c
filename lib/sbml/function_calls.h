#ifndef TVSIM_SBML_FUNCTION_CALLS_H_
#define TVSIM_SBML_FUNCTION_CALLS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// libSBML's math node and model; libSBML is built without a C++ namespace.
class ASTNode;
class Model;

namespace sbml {

// The refusal of math nested `depth` levels deep, more than kMaxMathDepth;
// `where` names the element that holds it.
std::string NestedTooDeep(const std::string& where, uint64_t depth);

// The function definitions of a model, ready to expand their calls in the
// model's math, all of whose expansions together make at most a given
// number of nodes. A call means its function's body with each bound variable
// replaced by the argument in its place, all at once: a name that an
// argument brings in is never replaced again, so that g(y, 2) of
// g(x, y) = x / y reads y / 2. A function may call any other, before or
// after it, but none may reach itself through its calls.
//
// Each function's expansion is summed up once, callees first: how many
// nodes its body makes and how deep it nests, and how many copies of each
// argument it takes and how deep it puts them. The depth and size of a
// call's expansion follow from those of its arguments, so that math is
// judged before it is built, and built in one pass, without recursion, in
// time and memory linear in what it makes.
class FunctionCalls {
 public:
  // Judges math on its own, before calls are expanded in it or it is
  // expanded into math: false, with a reason naming `where`, when the run
  // cannot take it.
  using Check = std::function<bool(const ASTNode* math, const std::string& where)>;

  // The model's functions, with long sums in their bodies flattened in the
  // model, whose expansions may make `max_nodes` nodes together; null, with
  // the reason, when a body fails `check`, calls a function with the wrong
  // number of arguments, or a function reaches itself, or when a stop is
  // asked for (base::kInterruptedText).
  static std::unique_ptr<FunctionCalls> Create(Model* model, const Check& check, uint64_t max_nodes,
                                               std::string* reason);
  ~FunctionCalls();
  FunctionCalls(const FunctionCalls&) = delete;
  FunctionCalls& operator=(const FunctionCalls&) = delete;

  // Expands every call in math, which it takes and whose long sums are
  // flattened, and gives back the math without them, its long sums still
  // flat; math without calls comes back as it is. Null, with a reason
  // naming `where`, when a call gives the wrong number of arguments, the
  // expansion would make more than the nodes that the expansions made so
  // far leave of max_nodes, or it would nest deeper than kMaxMathDepth
  // levels (counted as it is built: a sum that comes first in a sum merges
  // into it), or when a stop is asked for (base::kInterruptedText). Size
  // and depth are judged before the expansion is made. A call of a
  // function that the model does not define, or defines without a body, is
  // left as it is, for the reader to refuse.
  std::unique_ptr<ASTNode> Expand(std::unique_ptr<ASTNode> math, const std::string& where,
                                  std::string* reason);

  struct Template;

 private:
  FunctionCalls();

  // The templates of the functions with a body, by index; each function's
  // index by id.
  std::vector<std::unique_ptr<Template>> functions_;
  std::unordered_map<std::string, size_t> index_;
  uint64_t max_nodes_ = 0;
  // The nodes that the expansions made so far.
  uint64_t expanded_ = 0;
};

// A copy of math with every name that `values` holds replaced by a copy of
// its value, in one pass: the names that the values bring in are kept.
std::unique_ptr<ASTNode> Substitute(const ASTNode& math,
                                    const std::unordered_map<std::string, const ASTNode*>& values);

}  // namespace sbml

#endif  // TVSIM_SBML_FUNCTION_CALLS_H_
