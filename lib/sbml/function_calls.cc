#include "sbml/function_calls.h"

#include <sbml/SBMLTypes.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/interrupt.h"
#include "sbml/math_shape.h"
#include "sbml/stored_math.h"

namespace sbml {

namespace {

// Counts of nodes and levels saturate here: a chain of calls that doubles
// its arguments asks for more than any integer holds. kNone marks what an
// expansion does not make (an argument its function never reads).
constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMany = kNone - 1;

uint64_t Add(uint64_t a, uint64_t b) { return a > kMany - b ? kMany : a + b; }
uint64_t Times(uint64_t a, uint64_t b) { return a != 0 && b > kMany / a ? kMany : a * b; }

std::string QuotedId(const std::string& id) { return "'" + id + "'"; }

}  // namespace

// A function's body, or math to expand, taken apart into its nodes in
// preorder: each a childless copy of a node of its own, the place of a
// bound variable, or a call of a function with a body.
struct FunctionCalls::Template {
  struct Entry {
    std::unique_ptr<ASTNode> node;  // null for a bound variable or a call
    uint64_t variable = kNone;      // the bound variable's place
    uint64_t callee = kNone;        // the called function's index
    uint32_t children = 0;
    uint32_t end = 0;  // the index after the entry's subtree
  };

  // The entry of a call's argument j.
  size_t Argument(size_t call, size_t j) const {
    size_t argument = call + 1;
    while (j-- > 0) argument = entries[argument].end;
    return argument;
  }

  std::string id;
  // The bound variables by name (a name bound twice takes the first place)
  // and their number.
  std::unordered_map<std::string, size_t> variables;
  size_t num_variables = 0;
  std::vector<Entry> entries;
  std::vector<size_t> callees;

  // The expansion of the math with arguments of `a` nodes and `d` levels
  // each: size + sum of copies[j] * a[j] nodes, and max(depth, offsets[j] +
  // d[j]) levels, offsets[j] being kNone for an argument it never reads.
  uint64_t size = 0;
  uint64_t depth = 0;
  std::vector<uint64_t> copies;
  std::vector<uint64_t> offsets;
};

namespace {

using Template = FunctionCalls::Template;

// Takes math apart into t, whose bound variables are set, without
// recursion and in time linear in its size. False, with a reason naming
// `where`, when a call gives a function of `functions` (by `index`) the
// wrong number of arguments.
bool Compile(std::unique_ptr<ASTNode> math, const std::vector<std::unique_ptr<Template>>& functions,
             const std::unordered_map<std::string, size_t>& index, const std::string& where,
             Template* t, std::string* reason) {
  std::vector<std::unique_ptr<ASTNode>> stack;
  stack.push_back(std::move(math));
  std::vector<ASTNode*> children;
  while (!stack.empty()) {
    std::unique_ptr<ASTNode> node = std::move(stack.back());
    stack.pop_back();
    Children(node.get(), &children);
    while (node->getNumChildren() > 0) node->removeChild(0);
    for (size_t k = children.size(); k-- > 0;) stack.emplace_back(children[k]);
    Template::Entry entry;
    entry.children = static_cast<uint32_t>(children.size());
    const char* name = node->getName();
    if (node->getType() == AST_NAME && name != nullptr) {
      const auto variable = t->variables.find(name);
      if (variable != t->variables.end()) entry.variable = variable->second;
    } else if (node->getType() == AST_FUNCTION && name != nullptr) {
      const auto callee = index.find(name);
      if (callee != index.end()) {
        const size_t wanted = functions[callee->second]->num_variables;
        if (wanted != children.size()) {
          *reason = QuotedId(name) + " takes " + std::to_string(wanted) +
                    (wanted == 1 ? " argument, " : " arguments, ") + where + " gives " +
                    std::to_string(children.size());
          return false;
        }
        entry.callee = callee->second;
        t->callees.push_back(callee->second);
      }
    }
    if (entry.variable == kNone && entry.callee == kNone) entry.node = std::move(node);
    t->entries.push_back(std::move(entry));
  }
  // Each entry's end, once its last descendant is placed.
  std::vector<std::pair<size_t, uint32_t>> open;  // entry, children still to come
  for (size_t i = 0; i < t->entries.size(); ++i) {
    if (!open.empty()) --open.back().second;
    open.emplace_back(i, t->entries[i].children);
    while (!open.empty() && open.back().second == 0) {
      t->entries[open.back().first].end = static_cast<uint32_t>(i + 1);
      open.pop_back();
    }
  }
  return true;
}

// Sums up t's expansion from those of the functions it calls, in one pass
// over its entries: how many copies of each entry the expansion makes and
// at which level the first of them stands.
void Summarize(const std::vector<std::unique_ptr<Template>>& functions, Template* t) {
  t->size = 0;
  t->depth = 0;
  t->copies.assign(t->num_variables, 0);
  t->offsets.assign(t->num_variables, kNone);
  std::vector<uint64_t> copies(t->entries.size(), 0);
  std::vector<uint64_t> levels(t->entries.size(), kNone);
  copies[0] = 1;
  levels[0] = 0;
  for (size_t i = 0; i < t->entries.size(); ++i) {
    const uint64_t level = levels[i];
    if (level == kNone) continue;
    const Template::Entry& entry = t->entries[i];
    if (entry.variable != kNone) {
      t->copies[entry.variable] = Add(t->copies[entry.variable], copies[i]);
      const uint64_t offset = t->offsets[entry.variable];
      t->offsets[entry.variable] = offset == kNone ? level : std::max(offset, level);
    } else if (entry.callee != kNone) {
      const Template& callee = *functions[entry.callee];
      t->size = Add(t->size, Times(copies[i], callee.size));
      t->depth = std::max(t->depth, Add(level, callee.depth));
      for (size_t j = 0, argument = i + 1; j < callee.num_variables;
           ++j, argument = t->entries[argument].end) {
        if (callee.offsets[j] == kNone) continue;
        copies[argument] = Times(copies[i], callee.copies[j]);
        levels[argument] = Add(level, callee.offsets[j]);
      }
    } else {
      t->size = Add(t->size, copies[i]);
      t->depth = std::max(t->depth, Add(level, 1));
      for (size_t child = i + 1; child < entry.end; child = t->entries[child].end) {
        copies[child] = copies[i];
        levels[child] = Add(level, 1);
      }
    }
  }
}

// Whether math calls one of the functions in index.
bool CallsAny(const ASTNode* math, const std::unordered_map<std::string, size_t>& index) {
  std::vector<const ASTNode*> stack{math};
  std::vector<ASTNode*> children;
  while (!stack.empty()) {
    const ASTNode* node = stack.back();
    stack.pop_back();
    if (node->getType() == AST_FUNCTION && node->getName() != nullptr &&
        index.count(node->getName()) != 0) {
      return true;
    }
    Children(node, &children);
    stack.insert(stack.end(), children.begin(), children.end());
  }
  return false;
}

}  // namespace

std::string NestedTooDeep(const std::string& where, uint64_t depth) {
  return "the math of " + where + " is nested " + std::to_string(depth) +
         " levels deep, more than the " + std::to_string(kMaxMathDepth) + " this program takes";
}

FunctionCalls::FunctionCalls() {}
FunctionCalls::~FunctionCalls() {}

std::unique_ptr<FunctionCalls> FunctionCalls::Create(Model* model, const Check& check,
                                                     uint64_t max_nodes, std::string* reason) {
  std::unique_ptr<FunctionCalls> calls(new FunctionCalls());
  calls->max_nodes_ = max_nodes;
  // The functions that calls expand, with their bound variables, before
  // any body is read: a call's arguments are counted against them.
  std::vector<FunctionDefinition*> definitions;
  for (unsigned int i = 0; i < model->getNumFunctionDefinitions(); ++i) {
    FunctionDefinition* definition = model->getFunctionDefinition(i);
    if (definition->getBody() == nullptr) continue;
    std::unique_ptr<Template> t(new Template());
    t->id = definition->getId();
    t->num_variables = definition->getNumArguments();
    bool named = true;
    for (unsigned int j = 0; j < definition->getNumArguments(); ++j) {
      const ASTNode* variable = definition->getArgument(j);
      named = named && variable != nullptr && variable->getName() != nullptr;
      if (named) t->variables.emplace(variable->getName(), j);
    }
    if (!named || !calls->index_.emplace(t->id, calls->functions_.size()).second) continue;
    calls->functions_.push_back(std::move(t));
    definitions.push_back(definition);
  }
  for (size_t k = 0; k < definitions.size(); ++k) {
    if (base::InterruptRequested()) {
      *reason = base::kInterruptedText;
      return nullptr;
    }
    Template* t = calls->functions_[k].get();
    const std::string where = "the function " + QuotedId(t->id);
    // The document is the builder's: flattened first, the body's long sums
    // are not copied a level per term.
    ASTNode* body = definitions[k]->getBody();
    FlattenSums(body);
    if (!check(body, where)) return nullptr;
    if (!Compile(std::unique_ptr<ASTNode>(body->deepCopy()), calls->functions_, calls->index_,
                 where, t, reason)) {
      return nullptr;
    }
  }
  // Depth first over the calls, without recursion: a function is summed up
  // after every function it calls, and one met again on the path of calls
  // that leads to it calls itself.
  const std::vector<std::unique_ptr<Template>>& functions = calls->functions_;
  std::vector<int> state(functions.size(), 0);  // 1 on the path, 2 summed up
  for (size_t start = 0; start < functions.size(); ++start) {
    if (state[start] != 0) continue;
    std::vector<std::pair<size_t, size_t>> path{{start, 0}};  // function, next callee
    state[start] = 1;
    while (!path.empty()) {
      const size_t k = path.back().first;
      const std::vector<size_t>& callees = functions[k]->callees;
      if (path.back().second < callees.size()) {
        const size_t callee = callees[path.back().second++];
        if (state[callee] == 1) {
          *reason = "the function " + QuotedId(functions[callee]->id) + " calls itself";
          return nullptr;
        }
        if (state[callee] == 0) {
          state[callee] = 1;
          path.emplace_back(callee, 0);
        }
        continue;
      }
      Summarize(functions, functions[k].get());
      state[k] = 2;
      path.pop_back();
    }
  }
  return calls;
}

namespace {

// How often a walk of an expansion asks whether to stop: a few milliseconds
// of work.
constexpr size_t kPollEvery = size_t{1} << 16;

// Walks the expansion of `input`, a template of math whose calls expand
// into the bodies of `functions`, from the top down without recursion, as
// it is built: each node is made childless and added to its parent at
// once (`build`; else nothing is made). A call's body is read in an
// environment of its own, which finds the call's arguments, to be read in
// the caller's. A sum (product) that comes first in a sum (product) merges
// into it, as FlattenSums would merge it, and so adds no level. The
// expansion's root goes into *root when built; *depth gets the number of
// levels of the expansion. False when a stop is asked for.
bool WalkExpansion(const Template& input, const std::vector<std::unique_ptr<Template>>& functions,
                   bool build, std::unique_ptr<ASTNode>* root, uint64_t* depth) {
  struct Environment {
    const Template* t;
    size_t call;
    size_t environment;
  };
  struct Item {
    const Template* t;
    size_t entry;
    size_t environment;
    ASTNode* parent;
    ASTNodeType_t chain;  // the parent's type when the item comes first in it
    uint64_t level;       // the parent's level; 0 for the root
  };
  std::vector<Environment> environments{{nullptr, 0, 0}};
  std::vector<Item> stack{{&input, 0, 0, nullptr, AST_UNKNOWN, 0}};
  std::vector<size_t> children;
  *depth = 0;
  for (size_t steps = 1; !stack.empty(); ++steps) {
    if (steps % kPollEvery == 0 && base::InterruptRequested()) return false;
    const Item item = stack.back();
    stack.pop_back();
    const Template::Entry& entry = item.t->entries[item.entry];
    if (entry.variable != kNone) {
      const Environment& e = environments[item.environment];
      stack.push_back({e.t, e.t->Argument(e.call, entry.variable), e.environment, item.parent,
                       item.chain, item.level});
      continue;
    }
    if (entry.callee != kNone) {
      environments.push_back({item.t, item.entry, item.environment});
      stack.push_back({functions[entry.callee].get(), 0, environments.size() - 1, item.parent,
                       item.chain, item.level});
      continue;
    }
    const ASTNodeType_t type = entry.node->getType();
    const bool sum = type == AST_PLUS || type == AST_TIMES;
    ASTNode* parent = item.parent;
    uint64_t level = item.level;
    if (!(sum && type == item.chain && entry.children >= 2 &&
          entry.node->getNumSemanticsAnnotations() == 0 && !entry.node->isSetUnits())) {
      ++level;
      *depth = std::max(*depth, level);
      if (build) {
        ASTNode* made = entry.node->deepCopy();
        if (parent == nullptr) {
          root->reset(made);
        } else {
          parent->addChild(made);
        }
        parent = made;
      }
    }
    children.clear();
    for (size_t child = item.entry + 1; child < entry.end; child = item.t->entries[child].end) {
      children.push_back(child);
    }
    for (size_t k = children.size(); k-- > 0;) {
      stack.push_back({item.t, children[k], item.environment, parent,
                       k == 0 && sum ? type : AST_UNKNOWN, level});
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<ASTNode> FunctionCalls::Expand(std::unique_ptr<ASTNode> math,
                                               const std::string& where, std::string* reason) {
  if (math == nullptr || functions_.empty() || !CallsAny(math.get(), index_)) return math;
  Template input;
  if (!Compile(std::move(math), functions_, index_, where, &input, reason)) return nullptr;
  Summarize(functions_, &input);
  const std::string bound = std::to_string(max_nodes_);
  if (input.size > max_nodes_) {
    // A count that ran past what an integer holds says no number.
    *reason = "the math of " + where + " expands to " +
              (input.size == kMany ? "more than the " + bound + " nodes this program takes"
                                   : std::to_string(input.size) + " nodes, more than the " + bound +
                                         " this program takes");
    return nullptr;
  }
  // The expansions of the whole model are bounded together, so that many
  // pieces of math of a size each just within the bound cannot add up to
  // minutes and gigabytes of expanding.
  const uint64_t total = Add(expanded_, input.size);
  if (total > max_nodes_) {
    *reason = "the math of " + where + " expands to " + std::to_string(input.size) + " nodes, " +
              std::to_string(total) + " with the model's expansions before it, more than the " +
              bound + " this program takes";
    return nullptr;
  }
  // The summary's depth counts every sum as a level of its own; where that
  // is too deep, the depth that the expansion would have once its sums
  // merge is found by walking it without making it.
  uint64_t depth = input.depth;
  std::unique_ptr<ASTNode> root;
  if (depth > kMaxMathDepth && !WalkExpansion(input, functions_, false, &root, &depth)) {
    *reason = base::kInterruptedText;
    return nullptr;
  }
  if (depth > kMaxMathDepth) {
    *reason = NestedTooDeep(where, depth);
    return nullptr;
  }
  if (!WalkExpansion(input, functions_, true, &root, &depth)) {
    *reason = base::kInterruptedText;
    return nullptr;
  }
  expanded_ = total;
  return root;
}

std::unique_ptr<ASTNode> Substitute(const ASTNode& body,
                                    const std::unordered_map<std::string, const ASTNode*>& args) {
  auto argument = [&args](const ASTNode* node) -> const ASTNode* {
    if (node->getType() != AST_NAME || node->getName() == nullptr) return nullptr;
    const auto found = args.find(node->getName());
    return found == args.end() ? nullptr : found->second;
  };
  if (const ASTNode* root = argument(&body)) return CopyMath(root);
  std::unique_ptr<ASTNode> copy = CopyMath(&body);
  std::vector<ASTNode*> stack{copy.get()};
  std::vector<ASTNode*> children;
  while (!stack.empty()) {
    ASTNode* node = stack.back();
    stack.pop_back();
    Children(node, &children);
    bool replaced = false;
    for (ASTNode* child : children) replaced = replaced || argument(child) != nullptr;
    if (replaced) {
      // libSBML finds a child by position by walking its list: the children
      // are taken off the front and put back in order instead, each name
      // in `args` as a copy of its value.
      while (node->getNumChildren() > 0) node->removeChild(0);
    }
    for (ASTNode* child : children) {
      if (const ASTNode* value = argument(child)) {
        node->addChild(CopyMath(value).release());
        delete child;
      } else {
        if (replaced) node->addChild(child);
        stack.push_back(child);
      }
    }
  }
  return copy;
}

}  // namespace sbml
