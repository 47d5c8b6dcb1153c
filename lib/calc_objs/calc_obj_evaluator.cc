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
#include "calc_objs/variates.h"
#include "data_vals/data_val.h"
#include "data_vals/data_val_set.h"
#include "data_vals/local_data_val.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/calc_objs/calc_obj_evaluator";

// Largest Poisson mean whose draws stay well inside int.
constexpr double kMaxPoissonMean = INT_MAX / 2;

template <typename T>
inline T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// A flag operand truncated toward zero: non-zero unless |x| < 1. A
// not-a-number counts as set.
inline bool FlagSet(double x) { return !(std::fabs(x) < 1.0); }

bool Fail(base::Message* message, int line, const std::string& text) {
  if (message) message->Error(line, kFile, text);
  return false;
}

}  // namespace

bool CalcObjEvaluator::Calculate(const CompiledCalcObj* code, size_t& pos, double* stack,
                                 DataValSet& values, LocalDataVal& in, LocalDataVal& out,
                                 base::Message* message) {
  const uint8_t* const begin = code->code();
  const uint8_t* pc = begin + pos;
  double* top = stack;  // next free slot; the top value is top[-1]
  const double* const input = in.size() > 0 ? &in[0] : nullptr;
  double* const output = out.size() > 0 ? &out[0] : nullptr;

  for (;;) {
    // The end word's upper half is no operation: it lands in the default
    // case, which keeps the per-operation path to one range check.
    const uint32_t word = Load<uint32_t>(pc);
    pc += 4;
    uint32_t num_ops = word & 0xffu;
    if (__builtin_expect(num_ops == 0, 0)) {
      num_ops = Load<uint32_t>(pc);
      pc += 4;
    }
    switch (word >> 16) {
      case CONSTANT:
        *top++ = Load<double>(pc);
        pc += 8;
        break;
      case VARIABLE:
        *top++ = input[Load<int32_t>(pc)];
        pc += 4;
        break;
      case PLUS_NARY: {
        if (num_ops == 2) {  // the common case, without the loop
          top[-2] = (0.0 + top[-2]) + top[-1];
          --top;
          break;
        }
        top -= num_ops;
        double sum = 0;
        for (uint32_t i = 0; i < num_ops; ++i) sum += top[i];
        *top++ = sum;
        break;
      }
      case MINUS_UNARY:
        top[-1] = -top[-1];
        break;
      case MINUS_BINARY:
        top[-2] = top[-2] - top[-1];
        --top;
        break;
      case TIMES_NARY: {
        if (num_ops == 2) {
          top[-2] = top[-2] * top[-1];
          --top;
          break;
        }
        top -= num_ops;
        double product = top[0];
        for (uint32_t i = 1; i < num_ops; ++i) product *= top[i];
        *top++ = product;
        break;
      }
      case DIVIDE_BINARY:
        top[-2] = top[-2] / top[-1];
        --top;
        break;
      case REMAINDER_BINARY:
        top[-2] = std::fmod(top[-2], top[-1]);
        --top;
        break;
      case POWER_BINARY:
        top[-2] = std::pow(top[-2], top[-1]);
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
        // A leading not-a-number stays; a later one is passed over.
        top -= num_ops;
        double best = top[0];
        for (uint32_t i = 1; i < num_ops; ++i) {
          if (top[i] > best) best = top[i];
        }
        *top++ = best;
        break;
      }
      case MIN_NARY: {
        top -= num_ops;
        double best = top[0];
        for (uint32_t i = 1; i < num_ops; ++i) {
          if (top[i] < best) best = top[i];
        }
        *top++ = best;
        break;
      }
      case MEAN_NARY: {
        if (num_ops == 1) break;
        top -= num_ops;
        const double n = num_ops;
        double mean = 0;
        for (uint32_t i = 0; i < num_ops; ++i) mean += top[i] / n;
        *top++ = mean;
        break;
      }
      case COND_NARY:
        // A piece that left not-a-number hands on to the next piece.
        if (std::isnan(top[-1])) {
          --top;
        } else {
          pc += num_ops;
        }
        break;
      case IF_THEN_BINARY:
        if (top[-1] != 0) {
          --top;
        } else {
          top[-1] = std::numeric_limits<double>::quiet_NaN();
          pc += num_ops;
        }
        break;
      case IF_THEN_JUMP:
        if (*--top == 0) pc += num_ops;
        break;
      case AND_NARY: {
        top -= num_ops;
        double result = 1;
        for (uint32_t i = 0; i < num_ops; ++i) {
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
      case ASSIGN_BINARY:
        if (num_ops == 1) {
          output[Load<int32_t>(pc)] = top[-1];
          pc += 4;
          top[-1] = 1;
        } else {
          TVSIM_ASSERT(num_ops == 2);
          // A computed target must name a slot of the output buffer.
          const double target = *--top;
          if (!(target > -1.0 && target < static_cast<double>(out.size()))) {
            std::ostringstream text;
            text << "assignment target out of range: " << target;
            return Fail(message, __LINE__, text.str());
          }
          output[static_cast<int>(target)] = top[-1];
          top[-1] = 1;
        }
        break;
      case EQ_NARY: {
        top -= num_ops;
        double result = 1;
        for (uint32_t i = 1; i < num_ops; ++i) {
          if (!(top[i - 1] == top[i])) result = 0;
        }
        *top++ = result;
        break;
      }
      case GT_NARY: {
        top -= num_ops;
        double result = 1;
        for (uint32_t i = 1; i < num_ops; ++i) {
          if (!(top[i - 1] > top[i])) result = 0;
        }
        *top++ = result;
        break;
      }
      case GEQ_NARY: {
        top -= num_ops;
        double result = 1;
        for (uint32_t i = 1; i < num_ops; ++i) {
          if (!(top[i - 1] >= top[i])) result = 0;
        }
        *top++ = result;
        break;
      }
      case LT_NARY: {
        top -= num_ops;
        double result = 1;
        for (uint32_t i = 1; i < num_ops; ++i) {
          if (!(top[i - 1] < top[i])) result = 0;
        }
        *top++ = result;
        break;
      }
      case LEQ_NARY: {
        top -= num_ops;
        double result = 1;
        for (uint32_t i = 1; i < num_ops; ++i) {
          if (!(top[i - 1] <= top[i])) result = 0;
        }
        *top++ = result;
        break;
      }
      case DELAY_BINARY: {
        TVSIM_ASSERT(num_ops == 1 || num_ops == 2);
        const int32_t lid = Load<int32_t>(pc);
        pc += 4;
        double delay;
        if (num_ops == 1) {
          delay = *--top;
        } else {
          delay = Load<double>(pc);
          pc += 8;
        }
        // Without a history the current value stands in.
        const double* past = values.GetHistoryValue(lid, input[0], delay);
        *top++ = past ? *past : input[lid];
        break;
      }
      case EXPONENTIAL_VARIATE: {
        const double lambda = top[-1];
        if (!(lambda > 0)) {
          return Fail(message, __LINE__, "non-positive lambda for exponential distribution");
        }
        top[-1] = boost::random::exponential_distribution<double>(lambda)(engine_);
        break;
      }
      case GAMMA_VARIATE: {
        const double alpha = top[-2];
        const double beta = top[-1];
        if (!(alpha > 0 && beta > 0)) {
          return Fail(message, __LINE__, "non-positive alpha or beta for gamma distribution");
        }
        // The scale 1/beta must stay positive and the shape finite.
        if (std::isinf(alpha) || std::isinf(beta)) {
          return Fail(message, __LINE__, "infinite alpha or beta for gamma distribution");
        }
        --top;
        top[-1] = boost::random::gamma_distribution<double>(alpha, 1.0 / beta)(engine_);
        break;
      }
      case GAUSS_VARIATE: {
        const double mean = top[-2];
        const double sigma = top[-1];
        if (!(sigma >= 0)) {
          return Fail(message, __LINE__, "negative or not-a-number sigma for normal distribution");
        }
        --top;
        top[-1] = boost::random::normal_distribution<double>(mean, sigma)(engine_);
        break;
      }
      case POISSON_VARIATE: {
        const double mean = top[-1];
        if (!(mean > 0)) {
          return Fail(message, __LINE__, "non-positive mean for poisson distribution");
        }
        if (!(mean <= kMaxPoissonMean)) {
          return Fail(message, __LINE__, "too large mean for poisson distribution");
        }
        top[-1] = boost::random::poisson_distribution<int, double>(mean)(engine_);
        break;
      }
      case UNIFORM_VARIATE: {
        top -= 3;
        const double lo = top[-1];
        const double hi = top[0];
        const bool left_open = FlagSet(top[1]);
        const bool right_open = FlagSet(top[2]);
        if (!base::UniformBoundsValid(lo, hi, left_open, right_open)) {
          return Fail(message, __LINE__, "invalid bounds for uniform distribution");
        }
        top[-1] = base::GetUniformVariate<double>(lo, hi, left_open, right_open);
        break;
      }
      case TRANSPOSE_UNARY:
      case SELECTOR_NARY:
      case INVERSE_UNARY:
        return Fail(message, __LINE__, "Implement me!");
      default: {
        if (word == CompiledCalcObj::kEndOfCode) {
          const ptrdiff_t stack_bottom = 0;
          const ptrdiff_t stack_ptr = top - stack - 1;
          TVSIM_ASSERT(stack_bottom == stack_ptr);
          pos = static_cast<size_t>(pc - 4 - begin);
          return true;
        }
        return Fail(message, __LINE__,
                    "unknown type " + std::to_string(word >> 16) + " in Calculate()");
      }
    }
  }
}

DataVal* CalcObjEvaluator::Calculate(const CalcObj* tree, DataValSet& values, LocalDataVal& out,
                                     base::Message* message) {
  size_t depth = 0;
  std::unique_ptr<CompiledCalcObj> code(CalcObjFactory::Compile(tree, values, depth, message));
  if (!code) return nullptr;
  std::unique_ptr<double[]> stack(new double[depth + 1]);
  size_t pos = 0;
  if (!Calculate(code.get(), pos, stack.get(), values, values.local(), out, message)) {
    return nullptr;
  }
  return values.CreateDataValDouble(stack[0]);
}

}  // namespace tvsim
