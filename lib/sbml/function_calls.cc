#include "sbml/function_calls.h"

#include <sbml/SBMLTypes.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sbml {

namespace {

// The expansion of node when it is a call, else null with the calls below
// it expanded in place. `rounds` bounds the expansion of bodies in bodies:
// a body may only call functions defined before its own.
std::unique_ptr<ASTNode> Expand(ASTNode* node, const Model& model, unsigned int rounds) {
  for (unsigned int i = 0; i < node->getNumChildren(); ++i) {
    std::unique_ptr<ASTNode> expanded = Expand(node->getChild(i), model, rounds);
    if (expanded != nullptr) node->replaceChild(i, expanded.release(), true);
  }
  if (node->getType() != AST_FUNCTION || node->getName() == nullptr || rounds == 0) return nullptr;
  const FunctionDefinition* function = model.getFunctionDefinition(node->getName());
  if (function == nullptr || function->getBody() == nullptr ||
      function->getNumArguments() != node->getNumChildren()) {
    return nullptr;
  }
  std::unordered_map<std::string, const ASTNode*> args;
  for (unsigned int i = 0; i < function->getNumArguments(); ++i) {
    const ASTNode* variable = function->getArgument(i);
    if (variable == nullptr || variable->getName() == nullptr) return nullptr;
    // A bound variable named twice takes its first argument.
    args.emplace(variable->getName(), node->getChild(i));
  }
  std::unique_ptr<ASTNode> body = Substitute(*function->getBody(), args);
  std::unique_ptr<ASTNode> expanded = Expand(body.get(), model, rounds - 1);
  return expanded != nullptr ? std::move(expanded) : std::move(body);
}

}  // namespace

std::unique_ptr<ASTNode> Substitute(const ASTNode& body,
                                    const std::unordered_map<std::string, const ASTNode*>& args) {
  auto argument = [&args](const ASTNode* node) -> const ASTNode* {
    if (node->getType() != AST_NAME || node->getName() == nullptr) return nullptr;
    const auto found = args.find(node->getName());
    return found == args.end() ? nullptr : found->second;
  };
  if (const ASTNode* root = argument(&body)) return std::unique_ptr<ASTNode>(root->deepCopy());
  std::unique_ptr<ASTNode> copy(body.deepCopy());
  std::vector<ASTNode*> stack{copy.get()};
  while (!stack.empty()) {
    ASTNode* node = stack.back();
    stack.pop_back();
    for (unsigned int i = 0; i < node->getNumChildren(); ++i) {
      ASTNode* child = node->getChild(i);
      if (const ASTNode* value = argument(child)) {
        node->replaceChild(i, value->deepCopy(), true);
      } else {
        stack.push_back(child);
      }
    }
  }
  return copy;
}

std::unique_ptr<ASTNode> ExpandFunctionCalls(std::unique_ptr<ASTNode> math, const Model& model) {
  if (math == nullptr || model.getNumFunctionDefinitions() == 0) return math;
  std::unique_ptr<ASTNode> expanded = Expand(math.get(), model, model.getNumFunctionDefinitions());
  return expanded != nullptr ? std::move(expanded) : std::move(math);
}

}  // namespace sbml
