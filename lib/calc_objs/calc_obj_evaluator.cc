/*
 * Evaluates compiled expressions against a buffer of input slots, writing assignment results into
 * an output buffer and the expression's value into stack[0]. Calculate picks one of three engines:
 * a single fused operation run inline, the decoded form run by a computed-goto machine that keeps
 * the top of the stack in a local, or the raw code words run by a switch loop; the last two pass
 * the operations they do not handle themselves to ApplyStackOp, which works on an explicit value
 * stack. Delays read the value history kept in the DataValSet, and random variates draw from the
 * evaluator's engine. The tree overload compiles a tree once, runs it and turns the result into a
 * new constant value, which is how constant folding computes subtrees.
 */
#include "calc_objs/calc_obj_evaluator.h"

#include <boost/random/exponential_distribution.hpp>
#include <boost/random/gamma_distribution.hpp>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/poisson_distribution.hpp>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "base/assert.h"
#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_factory.h"
#include "calc_objs/calc_type.h"
#include "calc_objs/decoded_code.h"
#include "calc_objs/two_operand.h"
#include "calc_objs/variates.h"
#include "data_vals/data_val.h"
#include "data_vals/data_val_set.h"
#include "data_vals/local_data_val.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/calc_objs/calc_obj_evaluator";

// Largest Poisson mean whose draws stay well inside int.
constexpr double kMaxPoissonMean = INT_MAX / 2;

// Copying through memcpy reads a value at any byte offset of the code without alignment or
// aliasing concerns.
template <typename T>
inline T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// A flag operand truncated toward zero: non-zero unless |x| < 1. A
// not-a-number counts as set.
inline bool FlagSet(double x) { return !(std::fabs(x) < 1.0); }

// Returns false so that a caller can report and fail in one statement.
bool Fail(base::Message* message, int line, const std::string& text) {
  if (message) message->Error(line, kFile, text);
  return false;
}

using namespace two_operand;

// input + x for x >= 0, else pool_end + x (a constant), without a branch:
// `to_pool` is the distance from input to pool_end.
inline double LeafValue(const double* input, intptr_t to_pool, int32_t x) {
  // The arithmetic shift spreads the sign bit: 0 for a slot index, all ones for a negative
  // constant index, which then lets the full offset through. Example: x = 3 reads input[3]; x = -2
  // adds to_pool bytes to input and reads pool_end[-2].
  const intptr_t constant = static_cast<intptr_t>(x) >> 63;  // all ones for a constant
  const double* base =
      reinterpret_cast<const double*>(reinterpret_cast<intptr_t>(input) + (constant & to_pool));
  return base[x];
}

// What a run needs besides the code and the stack.
struct RunEnv {
  DataValSet& values;
  const double* input;  // null for an empty buffer
  double* output;       // null for an empty buffer
  size_t output_size;
  base::Message* message;
  // Held by reference to the evaluator's engine, so successive runs continue one random sequence.
  boost::random::mt19937& engine;
};

// The value of slot lid delayed by `delay` from the time in slot 0 into
// *value; without a history the current value stands in. False, with the
// error in the message, when the history does not reach that far back.
bool Delayed(const DataValSet& values, const double* input, int32_t lid, double delay,
             base::Message* message, double* value) {
  *value = input[lid];
  return values.ReadHistory(lid, input[0], delay, value, message);
}

// kUnknown is kept apart from kFailed so that the word loop can name the unhandled operation in
// its error.
enum class StackOp { kDone, kFailed, kUnknown };

// Runs one operation that takes its count of operands from the top of the
// stack and leaves its result in their place: everything but the leaves,
// the jumps, the delays and the assignment with an inline target.
__attribute__((noinline)) StackOp ApplyStackOp(uint32_t op, uint32_t num_ops, double*& top,
                                               RunEnv& env) {
  // Every case leaves top one past its result: n-ary cases drop num_ops values and push one,
  // binary cases overwrite the lower operand and drop the upper.
  switch (op) {
    case PLUS_NARY: {
      top -= num_ops;
      double sum = 0;
      // A sum of no operands is 0.
      for (uint32_t i = 0; i < num_ops; ++i) sum += top[i];
      *top++ = sum;
      break;
    }
    case MINUS_UNARY:
      top[-1] = -top[-1];
      break;
    case MINUS_BINARY:
      top[-2] = Sub2(top[-2], top[-1]);
      --top;
      break;
    case TIMES_NARY: {
      top -= num_ops;
      double product = top[0];
      for (uint32_t i = 1; i < num_ops; ++i) product *= top[i];
      *top++ = product;
      break;
    }
    case DIVIDE_BINARY:
      top[-2] = Div2(top[-2], top[-1]);
      --top;
      break;
    case REMAINDER_BINARY:
      top[-2] = Rem2(top[-2], top[-1]);
      --top;
      break;
    case POWER_BINARY:
      top[-2] = Pow2(top[-2], top[-1]);
      --top;
      break;
    case EXP_UNARY:
      top[-1] = std::exp(top[-1]);
      break;
    case LN_UNARY:
      top[-1] = std::log(top[-1]);
      break;
    case ROOT_UNARY:
      top[-1] = std::sqrt(top[-1]);
      break;
    case FLOOR_UNARY:
      top[-1] = std::floor(top[-1]);
      break;
    case CEILING_UNARY:
      top[-1] = std::ceil(top[-1]);
      break;
    case ABS_UNARY:
      top[-1] = std::fabs(top[-1]);
      break;
    case SIN_UNARY:
      top[-1] = std::sin(top[-1]);
      break;
    case COS_UNARY:
      top[-1] = std::cos(top[-1]);
      break;
    case TAN_UNARY:
      top[-1] = std::tan(top[-1]);
      break;
    case ASIN_UNARY:
      top[-1] = std::asin(top[-1]);
      break;
    case ACOS_UNARY:
      top[-1] = std::acos(top[-1]);
      break;
    case ATAN_UNARY:
      top[-1] = std::atan(top[-1]);
      break;
    case SINH_UNARY:
      top[-1] = std::sinh(top[-1]);
      break;
    case COSH_UNARY:
      top[-1] = std::cosh(top[-1]);
      break;
    case TANH_UNARY:
      top[-1] = std::tanh(top[-1]);
      break;
    case MAX_NARY: {
      top -= num_ops;
      double best = top[0];
      for (uint32_t i = 1; i < num_ops; ++i) best = Max2(best, top[i]);
      *top++ = best;
      break;
    }
    case MIN_NARY: {
      top -= num_ops;
      double best = top[0];
      for (uint32_t i = 1; i < num_ops; ++i) best = Min2(best, top[i]);
      *top++ = best;
      break;
    }
    case MEAN_NARY: {
      // The mean of one value is that value, already in place.
      if (num_ops == 1) break;
      top -= num_ops;
      const double n = num_ops;
      double mean = 0;
      // Each term is divided before adding: 3 and 5 give 1.5 + 2.5 = 4.
      for (uint32_t i = 0; i < num_ops; ++i) mean += top[i] / n;
      *top++ = mean;
      break;
    }
    case AND_NARY: {
      top -= num_ops;
      double result = 1;
      for (uint32_t i = 0; i < num_ops; ++i) {
        // Any zero operand gives 0; not-a-number is not equal to zero and counts as true.
        if (top[i] == 0) result = 0;
      }
      *top++ = result;
      break;
    }
    case OR_NARY: {
      top -= num_ops;
      double result = 0;
      for (uint32_t i = 0; i < num_ops; ++i) {
        if (top[i] != 0) result = 1;
      }
      *top++ = result;
      break;
    }
    case XOR_NARY: {
      top -= num_ops;
      uint32_t count = 0;
      for (uint32_t i = 0; i < num_ops; ++i) count += top[i] != 0 ? 1 : 0;
      *top++ = count % 2;
      break;
    }
    case NOT_UNARY:
      top[-1] = top[-1] == 0 ? 1 : 0;
      break;
    case ASSIGN_BINARY: {
      // A computed target must name a slot of the output buffer.
      const double target = *--top;
      // The negated test also turns away not-a-number; the cast then truncates toward zero, so 2.7
      // writes slot 2 and -0.5 writes slot 0.
      if (!(target > -1.0 && target < static_cast<double>(env.output_size))) {
        std::ostringstream text;
        text << "assignment target out of range: " << target;
        Fail(env.message, __LINE__, text.str());
        return StackOp::kFailed;
      }
      env.output[static_cast<int>(target)] = top[-1];
      // The assigned value is replaced by 1, the value of an assignment expression.
      top[-1] = 1;
      break;
    }
    case EQ_NARY:
    case GT_NARY:
    case GEQ_NARY:
    case LT_NARY:
    case LEQ_NARY: {
      top -= num_ops;
      double result = 1;
      // Each adjacent pair must hold: LT_NARY over 1, 2, 3 gives 1, over 1, 3, 2 gives 0; a single
      // operand gives 1.
      for (uint32_t i = 1; i < num_ops; ++i) {
        const double holds = op == EQ_NARY    ? Eq2(top[i - 1], top[i])
                             : op == GT_NARY  ? Gt2(top[i - 1], top[i])
                             : op == GEQ_NARY ? Geq2(top[i - 1], top[i])
                             : op == LT_NARY  ? Lt2(top[i - 1], top[i])
                                              : Leq2(top[i - 1], top[i]);
        if (holds == 0) result = 0;
      }
      *top++ = result;
      break;
    }
    case EXPONENTIAL_VARIATE: {
      const double lambda = top[-1];
      // The negated test also rejects not-a-number.
      if (!(lambda > 0)) {
        Fail(env.message, __LINE__, "non-positive lambda for exponential distribution");
        return StackOp::kFailed;
      }
      top[-1] = boost::random::exponential_distribution<double>(lambda)(env.engine);
      break;
    }
    case GAMMA_VARIATE: {
      const double alpha = top[-2];
      const double beta = top[-1];
      if (!(alpha > 0 && beta > 0)) {
        Fail(env.message, __LINE__, "non-positive alpha or beta for gamma distribution");
        return StackOp::kFailed;
      }
      // The scale 1/beta must stay positive and the shape finite.
      if (std::isinf(alpha) || std::isinf(beta)) {
        Fail(env.message, __LINE__, "infinite alpha or beta for gamma distribution");
        return StackOp::kFailed;
      }
      --top;
      // Boost's gamma takes shape and scale, so beta acts as a rate: alpha 2, beta 4 draws with
      // scale 0.25.
      top[-1] = boost::random::gamma_distribution<double>(alpha, 1.0 / beta)(env.engine);
      break;
    }
    case GAUSS_VARIATE: {
      const double mean = top[-2];
      const double sigma = top[-1];
      // A sigma of zero is accepted.
      if (!(sigma >= 0)) {
        Fail(env.message, __LINE__, "negative or not-a-number sigma for normal distribution");
        return StackOp::kFailed;
      }
      --top;
      top[-1] = boost::random::normal_distribution<double>(mean, sigma)(env.engine);
      break;
    }
    case POISSON_VARIATE: {
      const double mean = top[-1];
      if (!(mean > 0)) {
        Fail(env.message, __LINE__, "non-positive mean for poisson distribution");
        return StackOp::kFailed;
      }
      if (!(mean <= kMaxPoissonMean)) {
        Fail(env.message, __LINE__, "too large mean for poisson distribution");
        return StackOp::kFailed;
      }
      // The int draw is stored as a double.
      top[-1] = boost::random::poisson_distribution<int, double>(mean)(env.engine);
      break;
    }
    case UNIFORM_VARIATE: {
      // Four operands: lower bound, upper bound and the two open-end flags. After top -= 3,
      // top[-1] is the lower bound, and the draw replaces all four there.
      top -= 3;
      const double lo = top[-1];
      const double hi = top[0];
      const bool left_open = FlagSet(top[1]);
      const bool right_open = FlagSet(top[2]);
      if (!base::UniformBoundsValid(lo, hi, left_open, right_open)) {
        Fail(env.message, __LINE__, "invalid bounds for uniform distribution");
        return StackOp::kFailed;
      }
      top[-1] = base::GetUniformVariate<double>(lo, hi, left_open, right_open);
      break;
    }
    default:
      // The caller decides whether an unknown operation is an error.
      return StackOp::kUnknown;
  }
  return StackOp::kDone;
}

// Runs the words themselves: code that has no decoded form, or a run that
// starts elsewhere than at the beginning.
__attribute__((noinline)) bool RunWords(const CompiledCalcObj* code, size_t& pos, double* stack,
                                        RunEnv& env) {
  const uint8_t* const begin = code->code();
  const uint8_t* pc = begin + pos;
  double* top = stack;  // next free slot; the top value is top[-1]
  const double* const input = env.input;
  double* const output = env.output;

  for (;;) {
    // A word holds the operation in its upper 16 bits and the operand count in its low 8; a zero
    // low byte means the count follows in the next 4 bytes. For the jumps the count is the number
    // of bytes to skip.
    const uint32_t word = Load<uint32_t>(pc);
    pc += 4;
    uint32_t num_ops = word & 0xffu;
    if (__builtin_expect(num_ops == 0, 0)) {
      num_ops = Load<uint32_t>(pc);
      pc += 4;
    }
    const uint32_t op = word >> 16;
    switch (op) {
      // A constant's 8 bytes, or a variable's 4-byte slot index, follow the word inline.
      case CONSTANT:
        *top++ = Load<double>(pc);
        pc += 8;
        break;
      case VARIABLE:
        *top++ = input[Load<int32_t>(pc)];
        pc += 4;
        break;
      case COND_NARY:
        // A piece that left not-a-number hands on to the next piece.
        if (std::isnan(top[-1])) {
          --top;
        } else {
          // A piece that produced a value skips the pieces after it and keeps that value on the
          // stack.
          pc += num_ops;
        }
        break;
      case IF_THEN_BINARY:
        // A true condition is popped and the piece's body runs; a false one becomes not-a-number,
        // the mark COND_NARY tests, and the body is skipped.
        if (top[-1] != 0) {
          --top;
        } else {
          top[-1] = std::numeric_limits<double>::quiet_NaN();
          pc += num_ops;
        }
        break;
      case IF_THEN_JUMP:
        // The condition is always popped; zero skips num_ops bytes.
        if (*--top == 0) pc += num_ops;
        break;
      case ASSIGN_BINARY:
        // A count of 1 means the target slot is inline; 2 means it was computed and lies on the
        // stack above the value.
        if (num_ops == 1) {
          output[Load<int32_t>(pc)] = top[-1];
          pc += 4;
          top[-1] = 1;
        } else {
          TVSIM_ASSERT(num_ops == 2);
          if (ApplyStackOp(op, num_ops, top, env) != StackOp::kDone) return false;
        }
        break;
      case DELAY_BINARY: {
        TVSIM_ASSERT(num_ops == 1 || num_ops == 2);
        // The slot to delay is inline; the delay comes off the stack (count 1) or inline as 8
        // bytes (count 2). Delayed writes into the slot just freed, and ++top pushes it.
        const int32_t lid = Load<int32_t>(pc);
        pc += 4;
        double delay;
        if (num_ops == 1) {
          delay = *--top;
        } else {
          delay = Load<double>(pc);
          pc += 8;
        }
        if (!Delayed(env.values, input, lid, delay, env.message, top)) return false;
        ++top;
        break;
      }
      case TRANSPOSE_UNARY:
      case SELECTOR_NARY:
      case INVERSE_UNARY:
        return Fail(env.message, __LINE__, "Implement me!");
      default: {
        // The end word's upper half is no operation: it lands here.
        if (word == CompiledCalcObj::kEndOfCode) {
          // Exactly one value, the result, must be left at stack[0].
          const ptrdiff_t stack_bottom = 0;
          const ptrdiff_t stack_ptr = top - stack - 1;
          TVSIM_ASSERT(stack_bottom == stack_ptr);
          // pos is left on the end word itself.
          pos = static_cast<size_t>(pc - 4 - begin);
          return true;
        }
        const StackOp result = ApplyStackOp(op, num_ops, top, env);
        if (result == StackOp::kFailed) return false;
        if (result == StackOp::kUnknown) {
          return Fail(env.message, __LINE__,
                      "unknown type " + std::to_string(op) + " in Calculate()");
        }
        break;
      }
    }
  }
}

// Runs the decoded form (see decoded_code.h): one handler per operation,
// each ending in its own jump to the next, with the top of the stack in
// `acc`.
__attribute__((noinline)) bool RunDecoded(const DecodedCode& code, size_t& pos, double* stack,
                                          RunEnv& env) {
#define TVSIM_BIN_LABELS(NAME)                                                         \
  &&L_##NAME##_VV, &&L_##NAME##_VK, &&L_##NAME##_KV, &&L_##NAME##_AV, &&L_##NAME##_AK, \
      &&L_##NAME##_VA, &&L_##NAME##_KA, &&L_##NAME##_MA,
#define TVSIM_E2_LABEL_PAIR(O, I) &&L_E2_##O##_##I##_0, &&L_E2_##O##_##I##_1,
#define TVSIM_E2_LABELS(O)    \
  TVSIM_E2_LABEL_PAIR(O, Add) \
  TVSIM_E2_LABEL_PAIR(O, Sub) TVSIM_E2_LABEL_PAIR(O, Mul) TVSIM_E2_LABEL_PAIR(O, Div)
#define TVSIM_E3_LABEL(O, OF, L, LF, R, RF) &&L_E3_##O##_##L##_##R,
  // kLabels is indexed by ip->code, so its order must follow the numbering of the decoded
  // operations; the static_assert checks only the count.
  static void* const kLabels[] = {
      &&L_LoadK,
      &&L_LoadV,
      &&L_LoadM,
      &&L_StoreA,
      &&L_StoreK,
      &&L_StoreV,
      &&L_Neg,
      &&L_Exp,
      &&L_Ln,
      &&L_Sqrt,
      &&L_Floor,
      &&L_Ceil,
      &&L_Abs,
      &&L_Sin,
      &&L_Cos,
      &&L_Tan,
      &&L_Asin,
      &&L_Acos,
      &&L_Atan,
      &&L_Sinh,
      &&L_Cosh,
      &&L_Tanh,
      &&L_Not,
      &&L_Cond,
      &&L_IfThen,
      &&L_IfJump,
      &&L_AssignA,
      &&L_AssignV,
      &&L_AssignK,
      &&L_AssignEndA,
      &&L_AssignEndV,
      &&L_AssignEndK,
      &&L_DelayA,
      &&L_DelayK,
      &&L_Generic,
      &&L_EndA,
      &&L_EndK,
      &&L_EndV,
      &&L_EndM,
      TVSIM_BIN_LABELS(Add) TVSIM_BIN_LABELS(Sub) TVSIM_BIN_LABELS(Mul) TVSIM_BIN_LABELS(Div)
              TVSIM_BIN_LABELS(Rem) TVSIM_BIN_LABELS(Pow) TVSIM_BIN_LABELS(Max)
                  TVSIM_BIN_LABELS(Min) TVSIM_BIN_LABELS(Eq) TVSIM_BIN_LABELS(Gt)
                      TVSIM_BIN_LABELS(Geq) TVSIM_BIN_LABELS(Lt) TVSIM_BIN_LABELS(Leq) &&
          L_E1_Add,
      &&L_E1_Sub,
      &&L_E1_Mul,
      &&L_E1_Div,
      TVSIM_E2_LABELS(Add) TVSIM_E2_LABELS(Sub) TVSIM_E2_LABELS(Mul) TVSIM_E2_LABELS(Div)
          TVSIM_FOR_EACH_PAIRS(TVSIM_E3_LABEL)};
  static_assert(sizeof(kLabels) / sizeof(kLabels[0]) == kNumMicroCodes,
                "one handler per decoded operation");
#undef TVSIM_BIN_LABELS
#undef TVSIM_E2_LABEL_PAIR
#undef TVSIM_E2_LABELS
#undef TVSIM_E3_LABEL

  const MicroOp* const ops = code.ops();
  const MicroOp* ip = ops;
  const double* const input = env.input;
  double* const output = env.output;
  // Byte distance from the input buffer to the end of the constant pool, for LeafValue.
  const intptr_t to_pool =
      reinterpret_cast<intptr_t>(code.pool_end()) - reinterpret_cast<intptr_t>(input);
  // acc holds the value that would be on top of the stack; the stack slots hold only the values
  // spilled below it, addressed by index.
  double acc = 0;

// Each handler jumps straight to the next operation's label; there is no loop.
#define TVSIM_DISPATCH() goto* kLabels[ip->code]
#define TVSIM_NEXT()  \
  do {                \
    ++ip;             \
    TVSIM_DISPATCH(); \
  } while (0)
#define TVSIM_LEAF(x) LeafValue(input, to_pool, x)
// Binary handlers come in eight forms: two input slots, an input slot with the constant k on
// either side, the accumulator with an input slot or k on either side, and a stack slot on the
// left of the accumulator.
#define TVSIM_BIN_HANDLERS(NAME, FN)                    \
  L_##NAME##_VV : acc = FN(input[ip->a], input[ip->b]); \
  TVSIM_NEXT();                                         \
  L_##NAME##_VK : acc = FN(input[ip->a], ip->k);        \
  TVSIM_NEXT();                                         \
  L_##NAME##_KV : acc = FN(ip->k, input[ip->b]);        \
  TVSIM_NEXT();                                         \
  L_##NAME##_AV : acc = FN(acc, input[ip->b]);          \
  TVSIM_NEXT();                                         \
  L_##NAME##_AK : acc = FN(acc, ip->k);                 \
  TVSIM_NEXT();                                         \
  L_##NAME##_VA : acc = FN(input[ip->a], acc);          \
  TVSIM_NEXT();                                         \
  L_##NAME##_KA : acc = FN(ip->k, acc);                 \
  TVSIM_NEXT();                                         \
  L_##NAME##_MA : acc = FN(stack[ip->a], acc);          \
  TVSIM_NEXT();
#define TVSIM_UNARY_HANDLER(NAME, EXPR) \
  L_##NAME : acc = EXPR;                \
  TVSIM_NEXT();
// Fused forms write output[d] from leaves that LeafValue reads from input or the pool, then end
// through assign_done.
#define TVSIM_E1_HANDLER(NAME, FN)                                        \
  L_E1_##NAME : output[ip->d] = FN(TVSIM_LEAF(ip->a), TVSIM_LEAF(ip->b)); \
  goto assign_done;
// Form 0 groups to the right, a op (b op c); form 1 to the left, (a op b) op c.
#define TVSIM_E2_PAIR(O, OF, I, IF)                                                         \
  L_E2_##O##_##I##_0 : output[ip->d] =                                                      \
                           OF(TVSIM_LEAF(ip->a), IF(TVSIM_LEAF(ip->b), TVSIM_LEAF(ip->c))); \
  goto assign_done;                                                                         \
  L_E2_##O##_##I##_1 : output[ip->d] =                                                      \
                           OF(IF(TVSIM_LEAF(ip->a), TVSIM_LEAF(ip->b)), TVSIM_LEAF(ip->c)); \
  goto assign_done;
#define TVSIM_E2_HANDLERS(O, OF)  \
  TVSIM_E2_PAIR(O, OF, Add, Add2) \
  TVSIM_E2_PAIR(O, OF, Sub, Sub2) TVSIM_E2_PAIR(O, OF, Mul, Mul2) TVSIM_E2_PAIR(O, OF, Div, Div2)
// Two leaf pairs combined as (a L b) O (c R d), written to output[e].
#define TVSIM_E3_HANDLER(O, OF, L, LF, R, RF)                           \
  L_E3_##O##_##L##_##R : {                                              \
    const double left = LF(TVSIM_LEAF(ip->a), TVSIM_LEAF(ip->b));       \
    output[ip->e] = OF(left, RF(TVSIM_LEAF(ip->c), TVSIM_LEAF(ip->d))); \
  }                                                                     \
  goto assign_done;

  TVSIM_DISPATCH();

// LoadM reads back a spilled slot; the Store forms spill acc, k or an input slot into stack[a].
L_LoadK:
  acc = ip->k;
  TVSIM_NEXT();
L_LoadV:
  acc = input[ip->a];
  TVSIM_NEXT();
L_LoadM:
  acc = stack[ip->a];
  TVSIM_NEXT();
L_StoreA:
  stack[ip->a] = acc;
  TVSIM_NEXT();
L_StoreK:
  stack[ip->a] = ip->k;
  TVSIM_NEXT();
L_StoreV:
  stack[ip->a] = input[ip->b];
  TVSIM_NEXT();

  TVSIM_UNARY_HANDLER(Neg, -acc)
  TVSIM_UNARY_HANDLER(Exp, std::exp(acc))
  TVSIM_UNARY_HANDLER(Ln, std::log(acc))
  TVSIM_UNARY_HANDLER(Sqrt, std::sqrt(acc))
  TVSIM_UNARY_HANDLER(Floor, std::floor(acc))
  TVSIM_UNARY_HANDLER(Ceil, std::ceil(acc))
  TVSIM_UNARY_HANDLER(Abs, std::fabs(acc))
  TVSIM_UNARY_HANDLER(Sin, std::sin(acc))
  TVSIM_UNARY_HANDLER(Cos, std::cos(acc))
  TVSIM_UNARY_HANDLER(Tan, std::tan(acc))
  TVSIM_UNARY_HANDLER(Asin, std::asin(acc))
  TVSIM_UNARY_HANDLER(Acos, std::acos(acc))
  TVSIM_UNARY_HANDLER(Atan, std::atan(acc))
  TVSIM_UNARY_HANDLER(Sinh, std::sinh(acc))
  TVSIM_UNARY_HANDLER(Cosh, std::cosh(acc))
  TVSIM_UNARY_HANDLER(Tanh, std::tanh(acc))
  TVSIM_UNARY_HANDLER(Not, acc == 0 ? 1.0 : 0.0)

L_Cond:
  // A piece that left not-a-number hands on to the next piece.
  if (std::isnan(acc)) {
    // A non-negative b names the spill slot whose value becomes acc for the next piece; a negative
    // b keeps acc.
    if (ip->b >= 0) acc = stack[ip->b];
    TVSIM_NEXT();
  }
  // A piece that produced a value jumps to ip->a, past the remaining pieces.
  ip = ops + ip->a;
  TVSIM_DISPATCH();
L_IfThen:
  if (acc != 0) {
    if (ip->b >= 0) acc = stack[ip->b];
    TVSIM_NEXT();
  }
  // A false condition becomes the not-a-number mark that L_Cond tests, and the body is skipped.
  acc = std::numeric_limits<double>::quiet_NaN();
  ip = ops + ip->a;
  TVSIM_DISPATCH();
L_IfJump : {
  // The condition is taken before acc is reloaded from the spill slot.
  const double condition = acc;
  if (ip->b >= 0) acc = stack[ip->b];
  if (condition == 0) {
    ip = ops + ip->a;
    TVSIM_DISPATCH();
  }
  TVSIM_NEXT();
}

// The Assign forms write output[a] and go on; the AssignEnd forms are the last operation and end
// through assign_done.
L_AssignA:
  output[ip->a] = acc;
  TVSIM_NEXT();
L_AssignV:
  output[ip->a] = input[ip->b];
  TVSIM_NEXT();
L_AssignK:
  output[ip->a] = ip->k;
  TVSIM_NEXT();
L_AssignEndA:
  output[ip->a] = acc;
  goto assign_done;
L_AssignEndV:
  output[ip->a] = input[ip->b];
  goto assign_done;
L_AssignEndK:
  output[ip->a] = ip->k;
  goto assign_done;

L_DelayA:
  // The delayed slot is ip->a; the delay is acc or the constant k, and the delayed value replaces
  // acc.
  if (!Delayed(env.values, input, ip->a, acc, env.message, &acc)) return false;
  TVSIM_NEXT();
L_DelayK:
  if (!Delayed(env.values, input, ip->a, ip->k, env.message, &acc)) return false;
  TVSIM_NEXT();
L_Generic : {
  // Generic operations run through ApplyStackOp with ip->a as the operation and ip->b as the
  // count; their operands must already lie in the stack below index c, and the result comes back
  // into acc.
  double* top = stack + ip->c;
  if (ApplyStackOp(static_cast<uint32_t>(ip->a), static_cast<uint32_t>(ip->b), top, env) !=
      StackOp::kDone) {
    return false;
  }
  acc = top[-1];
  TVSIM_NEXT();
}

L_EndA:
  // The End forms put the result into stack[0]; EndM leaves stack[0] as it is.
  stack[0] = acc;
  goto done;
L_EndK:
  stack[0] = ip->k;
  goto done;
L_EndV:
  stack[0] = input[ip->a];
  goto done;
L_EndM:
  goto done;

  TVSIM_BIN_HANDLERS(Add, Add2)
  TVSIM_BIN_HANDLERS(Sub, Sub2)
  TVSIM_BIN_HANDLERS(Mul, Mul2)
  TVSIM_BIN_HANDLERS(Div, Div2)
  TVSIM_BIN_HANDLERS(Rem, Rem2)
  TVSIM_BIN_HANDLERS(Pow, Pow2)
  TVSIM_BIN_HANDLERS(Max, Max2)
  TVSIM_BIN_HANDLERS(Min, Min2)
  TVSIM_BIN_HANDLERS(Eq, Eq2)
  TVSIM_BIN_HANDLERS(Gt, Gt2)
  TVSIM_BIN_HANDLERS(Geq, Geq2)
  TVSIM_BIN_HANDLERS(Lt, Lt2)
  TVSIM_BIN_HANDLERS(Leq, Leq2)

  TVSIM_E1_HANDLER(Add, Add2)
  TVSIM_E1_HANDLER(Sub, Sub2)
  TVSIM_E1_HANDLER(Mul, Mul2)
  TVSIM_E1_HANDLER(Div, Div2)

  TVSIM_E2_HANDLERS(Add, Add2)
  TVSIM_E2_HANDLERS(Sub, Sub2)
  TVSIM_E2_HANDLERS(Mul, Mul2)
  TVSIM_E2_HANDLERS(Div, Div2)

  TVSIM_FOR_EACH_PAIRS(TVSIM_E3_HANDLER)

#undef TVSIM_DISPATCH
#undef TVSIM_NEXT
#undef TVSIM_LEAF
#undef TVSIM_BIN_HANDLERS
#undef TVSIM_UNARY_HANDLER
#undef TVSIM_E1_HANDLER
#undef TVSIM_E2_PAIR
#undef TVSIM_E2_HANDLERS
#undef TVSIM_E3_HANDLER

assign_done:
  // An expression that ends in an assignment has the value 1.
  stack[0] = 1;
done:
  // pos moves to the end offset recorded in the decoded code.
  pos = code.end_offset();
  return true;
}

// Runs code that is one fused operation (DecodedCode::single): no machine,
// no frame.
inline __attribute__((always_inline)) bool RunSingle(const SingleOp& single, size_t& pos,
                                                     double* stack, const double* input,
                                                     double* output) {
  const MicroOp& op = single.op;
  // Same constant-pool offset as in RunDecoded, for LeafValue.
  const intptr_t to_pool =
      reinterpret_cast<intptr_t>(single.pool_end) - reinterpret_cast<intptr_t>(input);
#define TVSIM_LEAF(x) LeafValue(input, to_pool, x)
#define TVSIM_E1_CASE(NAME, FN)                            \
  case kExpr1First + kBin##NAME:                           \
    output[op.d] = FN(TVSIM_LEAF(op.a), TVSIM_LEAF(op.b)); \
    break;
// Each outer kind takes eight codes, two per inner kind: outer index 1 with inner index 2 gives
// kExpr2First + 12 for form 0 and + 13 for form 1.
#define TVSIM_E2_CASES(OUTER, OF, INNER, IF)                                     \
  case kExpr2First + (kBin##OUTER * 4 + kBin##INNER) * 2:                        \
    output[op.d] = OF(TVSIM_LEAF(op.a), IF(TVSIM_LEAF(op.b), TVSIM_LEAF(op.c))); \
    break;                                                                       \
  case kExpr2First + (kBin##OUTER * 4 + kBin##INNER) * 2 + 1:                    \
    output[op.d] = OF(IF(TVSIM_LEAF(op.a), TVSIM_LEAF(op.b)), TVSIM_LEAF(op.c)); \
    break;
#define TVSIM_E2_OUTER(OUTER, OF)      \
  TVSIM_E2_CASES(OUTER, OF, Add, Add2) \
  TVSIM_E2_CASES(OUTER, OF, Sub, Sub2) \
  TVSIM_E2_CASES(OUTER, OF, Mul, Mul2) TVSIM_E2_CASES(OUTER, OF, Div, Div2)
// Each outer and left kind take four codes, one per right kind: indices 1, 0 and 3 give
// kExpr3First + 19.
#define TVSIM_E3_CASE(OUTER, OF, LEFT, LF, RIGHT, RF)                    \
  case kExpr3First + (kBin##OUTER * 4 + kBin##LEFT) * 4 + kBin##RIGHT: { \
    const double left = LF(TVSIM_LEAF(op.a), TVSIM_LEAF(op.b));          \
    output[op.e] = OF(left, RF(TVSIM_LEAF(op.c), TVSIM_LEAF(op.d)));     \
    break;                                                               \
  }
  switch (op.code) {
    TVSIM_E1_CASE(Add, Add2)
    TVSIM_E1_CASE(Sub, Sub2)
    TVSIM_E1_CASE(Mul, Mul2)
    TVSIM_E1_CASE(Div, Div2)
    TVSIM_E2_OUTER(Add, Add2)
    TVSIM_E2_OUTER(Sub, Sub2)
    TVSIM_E2_OUTER(Mul, Mul2)
    TVSIM_E2_OUTER(Div, Div2)
    TVSIM_FOR_EACH_PAIRS(TVSIM_E3_CASE)
    case kAssignEndV:
      output[op.a] = input[op.b];
      break;
    case kAssignEndK:
      output[op.a] = op.k;
      break;
    // The End forms return the value itself; every other case is an assignment and reaches
    // stack[0] = 1 below.
    case kEndK:
      stack[0] = op.k;
      pos = single.end_offset;
      return true;
    case kEndV:
      stack[0] = input[op.a];
      pos = single.end_offset;
      return true;
    default:
      __builtin_unreachable();  // single() holds only the operations above
  }
#undef TVSIM_LEAF
#undef TVSIM_E1_CASE
#undef TVSIM_E2_CASES
#undef TVSIM_E2_OUTER
#undef TVSIM_E3_CASE
  stack[0] = 1;
  pos = single.end_offset;
  return true;
}

// Everything but a single fused operation run from the start.
__attribute__((noinline)) bool CalculateInMachine(const CompiledCalcObj* code, size_t& pos,
                                                  double* stack, DataValSet& values,
                                                  LocalDataVal& in, LocalDataVal& out,
                                                  base::Message* message,
                                                  boost::random::mt19937& engine) {
  // Empty buffers pass null, so element 0 of an empty buffer is never taken.
  RunEnv env{values,
             in.size() > 0 ? &in[0] : nullptr,
             out.size() > 0 ? &out[0] : nullptr,
             out.size(),
             message,
             engine};
  const DecodedCode* decoded = code->decoded();
  // The decoded form runs only from the start; a run resuming at pos > 0 uses the words, whose
  // byte offsets pos measures.
  if (decoded != nullptr && pos == 0) return RunDecoded(*decoded, pos, stack, env);
  return RunWords(code, pos, stack, env);
}

}  // namespace

// pos is the byte offset to start at and, on success, the offset of the end; stack must hold the
// compiled depth and receives the value at stack[0]. On false the error is in |message| when one
// is given.
bool CalcObjEvaluator::Calculate(const CompiledCalcObj* code, size_t& pos, double* stack,
                                 DataValSet& values, LocalDataVal& in, LocalDataVal& out,
                                 base::Message* message) {
  // The common right-hand side is one fused operation: run it here, with no
  // frame and nothing else touched.
  const SingleOp* single = code->single();
  // Like the decoded form, the fused operation runs only from the start.
  if (single != nullptr && pos == 0) {
    return RunSingle(*single, pos, stack, in.size() > 0 ? &in[0] : nullptr,
                     out.size() > 0 ? &out[0] : nullptr);
  }
  return CalculateInMachine(code, pos, stack, values, in, out, message, engine_);
}

DataVal* CalcObjEvaluator::Calculate(const CalcObj* tree, DataValSet& values, LocalDataVal& out,
                                     base::Message* message) {
  size_t depth = 0;
  // Runs once: decoding would cost more than it saves.
  std::unique_ptr<CompiledCalcObj> code(
      CalcObjFactory::Compile(tree, values, depth, message, /*decode=*/false));
  // A tree that does not compile gives null, and ReplaceObjsWithVals then keeps the subtree as it
  // is.
  if (!code) return nullptr;
  // The stack gets depth + 1 slots from the depth Compile reports.
  std::unique_ptr<double[]> stack(new double[depth + 1]);
  size_t pos = 0;
  // The run reads the value store's local buffer as input and writes any assignment into |out|.
  if (!Calculate(code.get(), pos, stack.get(), values, values.local(), out, message)) {
    return nullptr;
  }
  // The result becomes a new double value made in |values|.
  return values.CreateDataValDouble(stack[0]);
}

}  // namespace tvsim
