#ifndef TVSIM_BENCH_RANDOM_TREES_H_
#define TVSIM_BENCH_RANDOM_TREES_H_

// Seeded random expressions for the expression benchmark, in a neutral form
// that becomes both an expression tree (in the benchmark) and C++ source (in
// calc_bench_gen, whose output the benchmark compiles in). Needs nothing of
// the library but the kind numbers.

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "calc_objs/calc_type.h"

namespace tvsim {
namespace bench {

struct RandomNode {
  CalcType op;   // CONSTANT, VARIABLE or an operator
  double value;  // CONSTANT
  int var;       // VARIABLE: index of the state, 0..variables-1
  std::vector<RandomNode> kids;
};

constexpr uint32_t kRandomTreeSeed = 20240601;
constexpr int kRandomTreeCount = 1000;
constexpr int kRandomTreeDepth = 4;

class RandomTreeMaker {
 public:
  RandomTreeMaker(uint32_t seed, int variables) : rng_(seed), variables_(variables) {}

  RandomNode Make(int depth) {
    if (depth == 0 || Pick(5) == 0) return Leaf();
    static const CalcType kOps[] = {PLUS_NARY, MINUS_BINARY, TIMES_NARY, DIVIDE_BINARY,
                                    SIN_UNARY, COS_UNARY,    ABS_UNARY,  MAX_NARY,
                                    MIN_NARY,  LT_NARY,      COND_NARY,  TIMES_NARY};
    RandomNode node{kOps[Pick(12)], 0, 0, {}};
    switch (node.op) {
      case SIN_UNARY:
      case COS_UNARY:
      case ABS_UNARY:
        node.kids.push_back(Make(depth - 1));
        break;
      case PLUS_NARY:
      case TIMES_NARY:
        for (int i = 2 + Pick(2); i > 0; --i) node.kids.push_back(Make(depth - 1));
        break;
      case COND_NARY: {  // (if c then v) otherwise w
        RandomNode piece{IF_THEN_BINARY, 0, 0, {}};
        piece.kids.push_back(Make(depth - 1));
        piece.kids.push_back(Make(depth - 1));
        node.kids.push_back(piece);
        node.kids.push_back(Make(depth - 1));
        break;
      }
      default:
        node.kids.push_back(Make(depth - 1));
        node.kids.push_back(Make(depth - 1));
        break;
    }
    return node;
  }

 private:
  RandomNode Leaf() {
    if (Pick(3) == 0) {
      static const double kConstants[] = {0.5, 1.25, 2.0, -1.5, 3.0, 0.75};
      return RandomNode{CONSTANT, kConstants[Pick(6)], 0, {}};
    }
    return RandomNode{VARIABLE, 0, Pick(variables_), {}};
  }

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::mt19937 rng_;
  int variables_;
};

// Expression i of the set computes the derivative of state i.
inline std::vector<RandomNode> MakeRandomTrees(int variables) {
  RandomTreeMaker maker(kRandomTreeSeed, variables);
  std::vector<RandomNode> trees;
  for (int i = 0; i < kRandomTreeCount; ++i) trees.push_back(maker.Make(kRandomTreeDepth));
  return trees;
}

// The C++ of one expression over `y` (state i in y[i + 1], as in a value
// buffer whose slot 0 is the time). The order of operations is the one the
// byte code follows, so both give the same bits.
inline void EmitCpp(const RandomNode& node, std::ostream& out) {
  auto list = [&](const char* open, const char* separator) {
    out << open;
    for (size_t i = 0; i < node.kids.size(); ++i) {
      if (i) out << separator;
      EmitCpp(node.kids[i], out);
    }
    out << ")";
  };
  switch (node.op) {
    case CONSTANT:
      out << std::hexfloat << node.value << std::defaultfloat;
      break;
    case VARIABLE:
      out << "y[" << node.var + 1 << "]";
      break;
    case PLUS_NARY:
      list("(0.0 + ", " + ");
      break;
    case TIMES_NARY:
      list("(", " * ");
      break;
    case MINUS_BINARY:
      list("(", " - ");
      break;
    case DIVIDE_BINARY:
      list("(", " / ");
      break;
    case SIN_UNARY:
      list("std::sin(", "");
      break;
    case COS_UNARY:
      list("std::cos(", "");
      break;
    case ABS_UNARY:
      list("std::fabs(", "");
      break;
    case MAX_NARY:
      list("Max2(", ", ");
      break;
    case MIN_NARY:
      list("Min2(", ", ");
      break;
    case LT_NARY:
      list("Less(", ", ");
      break;
    case COND_NARY:
      out << "Piece(";
      EmitCpp(node.kids[0].kids[0], out);
      out << ", [&] { return ";
      EmitCpp(node.kids[0].kids[1], out);
      out << "; }, [&] { return ";
      EmitCpp(node.kids[1], out);
      out << "; })";
      break;
    default:
      out << "#error unexpected kind " << node.op;
      break;
  }
}

}  // namespace bench
}  // namespace tvsim

#endif  // TVSIM_BENCH_RANDOM_TREES_H_
