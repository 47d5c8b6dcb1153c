// Random trees run through the byte code and through a plain tree walk
// written here; both must agree bit for bit, fail together, write the same
// output buffer, and the code must stay within its compiled stack depth.

#include <gtest/gtest.h>

#include <boost/random/exponential_distribution.hpp>
#include <boost/random/gamma_distribution.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/poisson_distribution.hpp>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "calc_objs/calc_obj_factory.h"
#include "calc_objs/code_program.h"
#include "calc_objs/decoded_code.h"
#include "calc_test_util.h"

namespace tvsim {
namespace {

using testing::CalcFixture;
using testing::kInf;
using testing::kNaN;

typedef CalcFixture F;

bool IsTrue(double x) { return x != 0; }  // not-a-number counts as true

// The plain tree walk: what each node computes, evaluated in operand order.
class Reference {
 public:
  Reference(DataValSet& values, const LocalDataVal& in, LocalDataVal& out, uint32_t seed)
      : values_(values), in_(in), out_(out), engine_(seed) {}

  bool failed() const { return failed_; }

  double Eval(const CalcObj& obj) {
    if (failed_) return 0;
    if (obj.type() == CONSTANT) {
      return static_cast<const DataValDouble*>(static_cast<const CalcConstObj&>(obj).value())
          ->value();
    }
    if (obj.type() == VARIABLE) return in_[Lid(obj)];
    const CalcOperObj& node = static_cast<const CalcOperObj&>(obj);
    const CalcOperands ops = node.operands();
    switch (obj.type()) {
      case COND_NARY:
        for (const CalcObj* piece : ops) {
          double value;
          if (piece->type() == IF_THEN_BINARY) {
            const CalcOperObj& p = static_cast<const CalcOperObj&>(*piece);
            if (!IsTrue(Eval(*p.operand(0)))) continue;
            value = Eval(*p.operand(1));
          } else {
            value = Eval(*piece);
          }
          if (!std::isnan(value)) return value;
        }
        return kNaN;
      case IF_THEN_BINARY:
        return IsTrue(Eval(*ops[0])) ? Eval(*ops[1]) : kNaN;
      case ASSIGN_BINARY: {
        const double value = Eval(*ops[1]);
        const CalcObj* target = ops[0];
        if (target->type() == DIFF_NARY)
          target = static_cast<const CalcOperObj*>(target)->operand(1);
        if (target->type() == VARIABLE) {
          out_[Lid(*target)] = value;
          return 1;
        }
        const double t = Eval(*target);
        if (!(std::trunc(t) >= 0 && std::trunc(t) < static_cast<double>(out_.size()))) {
          return Fail();
        }
        out_[static_cast<int>(t)] = value;
        return 1;
      }
      case DELAY_BINARY: {
        const double delay = Eval(*ops[1]);
        const int lid = Lid(*ops[0]);
        // A delay past what the history keeps, or of no number, fails.
        double value = in_[lid];
        if (!values_.ReadHistory(lid, in_[0], delay, &value, nullptr)) return Fail();
        return value;
      }
      default:
        break;
    }
    std::vector<double> a;
    for (const CalcObj* op : ops) a.push_back(Eval(*op));
    if (failed_) return 0;
    const size_t n = a.size();
    switch (obj.type()) {
      case PLUS_NARY: {
        double s = 0;
        for (double x : a) s += x;
        return s;
      }
      case TIMES_NARY: {
        double p = a[0];
        for (size_t i = 1; i < n; ++i) p *= a[i];
        return p;
      }
      case MEAN_NARY: {
        if (n == 1) return a[0];
        double m = 0;
        for (double x : a) m += x / static_cast<double>(n);
        return m;
      }
      case MAX_NARY:
      case MIN_NARY: {
        double best = a[0];
        for (size_t i = 1; i < n; ++i) {
          if (obj.type() == MAX_NARY ? a[i] > best : a[i] < best) best = a[i];
        }
        return best;
      }
      case AND_NARY:
        for (double x : a) {
          if (x == 0) return 0;
        }
        return 1;
      case OR_NARY:
        for (double x : a) {
          if (IsTrue(x)) return 1;
        }
        return 0;
      case XOR_NARY: {
        int count = 0;
        for (double x : a) count += IsTrue(x);
        return count % 2;
      }
      case EQ_NARY:
      case GT_NARY:
      case GEQ_NARY:
      case LT_NARY:
      case LEQ_NARY:
        for (size_t i = 1; i < n; ++i) {
          const double l = a[i - 1], r = a[i];
          const bool holds = obj.type() == EQ_NARY    ? l == r
                             : obj.type() == GT_NARY  ? l > r
                             : obj.type() == GEQ_NARY ? l >= r
                             : obj.type() == LT_NARY  ? l < r
                                                      : l <= r;
          if (!holds) return 0;
        }
        return 1;
      case MINUS_UNARY:
        return -a[0];
      case MINUS_BINARY:
        return a[0] - a[1];
      case DIVIDE_BINARY:
        return a[0] / a[1];
      case REMAINDER_BINARY:
        return std::fmod(a[0], a[1]);
      case POWER_BINARY:
        return std::pow(a[0], a[1]);
      case EXP_UNARY:
        return std::exp(a[0]);
      case LN_UNARY:
        return std::log(a[0]);
      case ROOT_UNARY:
        return std::sqrt(a[0]);
      case FLOOR_UNARY:
        return std::floor(a[0]);
      case CEILING_UNARY:
        return std::ceil(a[0]);
      case ABS_UNARY:
        return std::fabs(a[0]);
      case SIN_UNARY:
        return std::sin(a[0]);
      case COS_UNARY:
        return std::cos(a[0]);
      case TAN_UNARY:
        return std::tan(a[0]);
      case ASIN_UNARY:
        return std::asin(a[0]);
      case ACOS_UNARY:
        return std::acos(a[0]);
      case ATAN_UNARY:
        return std::atan(a[0]);
      case SINH_UNARY:
        return std::sinh(a[0]);
      case COSH_UNARY:
        return std::cosh(a[0]);
      case TANH_UNARY:
        return std::tanh(a[0]);
      case NOT_UNARY:
        return a[0] == 0 ? 1 : 0;
      case EXPONENTIAL_VARIATE:
        if (!(a[0] > 0)) return Fail();
        return boost::random::exponential_distribution<double>(a[0])(engine_);
      case GAMMA_VARIATE:
        if (!(a[0] > 0 && a[1] > 0) || std::isinf(a[0]) || std::isinf(a[1])) return Fail();
        return boost::random::gamma_distribution<double>(a[0], 1 / a[1])(engine_);
      case GAUSS_VARIATE:
        if (!(a[1] >= 0)) return Fail();
        return boost::random::normal_distribution<double>(a[0], a[1])(engine_);
      case POISSON_VARIATE:
        if (!(a[0] > 0 && a[0] <= INT_MAX / 2)) return Fail();
        return boost::random::poisson_distribution<int, double>(a[0])(engine_);
      default:
        ADD_FAILURE() << "no reference for kind " << obj.type();
        return Fail();
    }
  }

 private:
  int Lid(const CalcObj& var) {
    int lid = -1;
    EXPECT_TRUE(values_.GetLSimID(static_cast<const CalcVarObj&>(var).GetVarGID(), &lid));
    return lid;
  }
  double Fail() {
    failed_ = true;
    return 0;
  }

  DataValSet& values_;
  const LocalDataVal& in_;
  LocalDataVal& out_;
  boost::random::mt19937 engine_;
  bool failed_ = false;
};

class TreeGenerator {
 public:
  TreeGenerator(CalcFixture& f, uint32_t seed) : f_(f), rng_(seed) {}

  CalcObj* Root() {
    if (Chance(0.4)) {
      CalcObj* target = Chance(0.5) ? static_cast<CalcObj*>(F::Var(Pick(8)))
                                    : F::Op(DIFF_NARY, {F::Time(), F::Var(Pick(8))});
      return F::Op(ASSIGN_BINARY, {target, Gen(5)});
    }
    return Gen(6);
  }

 private:
  CalcObj* Leaf() {
    const int kind = Pick(10);
    if (kind < 5) return F::Var(Pick(7));
    if (kind == 5) return F::Time();
    const double constants[] = {0, 1, -1, 0.5, 2, 3.75, -0.0, kNaN, kInf, 1e300, 7, 0.25};
    return f_.Const(constants[Pick(12)]);
  }

  CalcObj* Gen(int depth) {
    if (depth <= 0 || Chance(0.25)) return Leaf();
    static const CalcType kUnary[] = {
        MINUS_UNARY, EXP_UNARY,  LN_UNARY,   ROOT_UNARY, FLOOR_UNARY, CEILING_UNARY,
        ABS_UNARY,   SIN_UNARY,  COS_UNARY,  TAN_UNARY,  ASIN_UNARY,  ACOS_UNARY,
        ATAN_UNARY,  SINH_UNARY, COSH_UNARY, TANH_UNARY, NOT_UNARY};
    static const CalcType kBinary[] = {MINUS_BINARY, DIVIDE_BINARY, REMAINDER_BINARY, POWER_BINARY};
    static const CalcType kNary[] = {PLUS_NARY, TIMES_NARY, MAX_NARY, MEAN_NARY, MIN_NARY,
                                     AND_NARY,  OR_NARY,    XOR_NARY, EQ_NARY,   GT_NARY,
                                     GEQ_NARY,  LT_NARY,    LEQ_NARY};
    const int choice = Pick(100);
    if (choice < 20) return F::Op(kUnary[Pick(17)], {Gen(depth - 1)});
    if (choice < 35) return F::Op(kBinary[Pick(4)], {Gen(depth - 1), Gen(depth - 1)});
    if (choice < 60) {
      CalcOperObj* node = new CalcOperObj(kNary[Pick(13)]);
      for (int i = 1 + Pick(4); i > 0; --i) node->AddOperand(Gen(depth - 1));
      return node;
    }
    if (choice < 70) {
      CalcOperObj* cond = new CalcOperObj(COND_NARY);
      for (int i = 1 + Pick(4); i > 0; --i) {
        cond->AddOperand(Chance(0.75) ? F::Op(IF_THEN_BINARY, {Gen(depth - 1), Gen(depth - 1)})
                                      : Gen(depth - 1));
      }
      return cond;
    }
    if (choice < 74) return F::Op(IF_THEN_BINARY, {Gen(depth - 1), Gen(depth - 1)});
    if (choice < 80) {
      CalcObj* delay = Chance(0.5) ? static_cast<CalcObj*>(f_.Const(0.25 * Pick(6)))
                                   : F::Op(PLUS_NARY, {Gen(depth - 1)});
      return F::Op(DELAY_BINARY, {F::Var(Pick(7)), delay});
    }
    if (choice < 88) {
      switch (Pick(4)) {
        case 0:
          return F::Op(EXPONENTIAL_VARIATE, {Positive(depth)});
        case 1:
          return F::Op(GAMMA_VARIATE, {Positive(depth), Positive(depth)});
        case 2:
          return F::Op(GAUSS_VARIATE, {Gen(depth - 1), Positive(depth)});
        default:
          return F::Op(POISSON_VARIATE, {Positive(depth)});
      }
    }
    if (choice < 94) {
      // Assignments inside expressions, to a variable or a computed slot.
      CalcObj* target = Chance(0.5) ? static_cast<CalcObj*>(F::Var(Pick(8)))
                                    : F::Op(PLUS_NARY, {f_.Const(Pick(11) - 1), Gen(depth - 2)});
      return F::Op(ASSIGN_BINARY, {target, Gen(depth - 1)});
    }
    if (choice < 96) {
      // Wide nodes take two-word counts and make long piece codes.
      CalcOperObj* node = new CalcOperObj(Chance(0.5) ? PLUS_NARY : MAX_NARY);
      for (int i = 250 + Pick(60); i > 0; --i) node->AddOperand(Leaf());
      return node;
    }
    return Leaf();
  }

  // Mostly valid variate parameters.
  CalcObj* Positive(int depth) {
    return F::Op(PLUS_NARY, {F::Op(ABS_UNARY, {Gen(depth - 2)}), f_.Const(0.5)});
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  CalcFixture& f_;
  std::mt19937 rng_;
};

bool SameBits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof(double)) == 0;
}

TEST(CalcDifferentialTest, ByteCodeMatchesTreeWalk) {
  CalcFixture f;
  // v3 has a delay history; the other delays fall back to current values.
  ASSERT_TRUE(f.values().RecordHistory(GSimID(3), 1.0, 0.25));
  const double inputs[] = {1.5, -2, 0.5, 3, kNaN, 0, 1e-300, 42};
  for (int step = 1; step <= 4; ++step) {
    for (int i = 0; i < 8; ++i) f.Set(i, inputs[i] * step);
    f.values().UpdateHistory(0.25 * step);
  }
  f.buffer()[0] = 1.0;
  const LocalDataVal in = f.buffer();

  const uint64_t kGuard = 0x7ff4dead0000beefull;  // a signalling NaN no operation makes
  double guard;
  std::memcpy(&guard, &kGuard, sizeof(guard));

  int succeeded = 0, failed = 0, deep = 0;
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    TreeGenerator generator(f, seed);
    std::unique_ptr<CalcObj> tree(generator.Root());
    base::Message message;
    size_t depth = 0;
    std::unique_ptr<CompiledCalcObj> code(
        CalcObjFactory::Compile(tree.get(), f.values(), depth, &message));
    ASSERT_TRUE(code) << message.GetError() << "\n" << *tree;

    LocalDataVal in_copy = in;
    LocalDataVal out = in;
    std::vector<double> stack(depth + 8, guard);
    size_t pos = 0;
    CalcObjEvaluator evaluator(seed);
    const bool ok =
        evaluator.Calculate(code.get(), pos, stack.data(), f.values(), in_copy, out, &message);

    LocalDataVal ref_out = in;
    Reference reference(f.values(), in, ref_out, seed);
    const double expected = reference.Eval(*tree);

    for (size_t i = depth; i < stack.size(); ++i) {
      ASSERT_TRUE(std::memcmp(&stack[i], &guard, sizeof(guard)) == 0)
          << "stack beyond depth " << depth << " written\n"
          << *tree;
    }
    ASSERT_EQ(!reference.failed(), ok) << message.GetError() << "\n" << *tree;
    if (!ok) {
      ++failed;
      continue;
    }
    ++succeeded;
    deep += depth >= 4;
    ASSERT_TRUE(SameBits(expected, stack[0]))
        << "byte code " << stack[0] << ", tree walk " << expected << "\n"
        << *tree;
    ASSERT_EQ(code->length() - 4, pos);
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(SameBits(ref_out[static_cast<int>(i)], out[static_cast<int>(i)]))
          << "slot " << i << "\n"
          << *tree;
    }
  }
  // The generator must exercise both outcomes and real stack use.
  EXPECT_GT(succeeded, 1500);
  EXPECT_GT(failed, 10);
  EXPECT_GT(deep, 200);
}

// The same code with no decoded form: the words themselves run.
std::unique_ptr<CompiledCalcObj> WordsOnly(const CompiledCalcObj& code) {
  std::ostringstream bytes;
  bytes.write(reinterpret_cast<const char*>(code.code()),
              static_cast<std::streamsize>(code.length() - 4));
  return std::unique_ptr<CompiledCalcObj>(new CompiledCalcObj(bytes, false));
}

// One run: whether it succeeded, the error text, the stack and the buffer.
struct Outcome {
  bool ok;
  std::string error;
  std::vector<double> stack;
  LocalDataVal buffer;
  size_t pos;
};

// Runs |code| with one buffer as input and output (as initial values run),
// so that an assignment can change what a later variable read sees.
Outcome RunShared(const CompiledCalcObj& code, size_t depth, CalcFixture& f, const LocalDataVal& in,
                  uint32_t seed, double guard) {
  Outcome outcome;
  outcome.buffer = in;
  outcome.stack.assign(depth + 8, guard);
  outcome.pos = 0;
  base::Message message;
  CalcObjEvaluator evaluator(seed);
  outcome.ok = evaluator.Calculate(&code, outcome.pos, outcome.stack.data(), f.values(),
                                   outcome.buffer, outcome.buffer, &message);
  outcome.error = message.GetError();
  return outcome;
}

// The decoded form against the words it was made from: same success, same
// error, same bits on the stack and in the buffer, and the same end position.
TEST(CalcDifferentialTest, DecodedFormMatchesWords) {
  CalcFixture f;
  ASSERT_TRUE(f.values().RecordHistory(GSimID(3), 1.0, 0.25));
  const double inputs[] = {1.5, -2, 0.5, 3, kNaN, 0, 1e-300, 42};
  for (int step = 1; step <= 4; ++step) {
    for (int i = 0; i < 8; ++i) f.Set(i, inputs[i] * step);
    f.values().UpdateHistory(0.25 * step);
  }
  f.buffer()[0] = 1.0;
  const LocalDataVal in = f.buffer();
  const uint64_t kGuard = 0x7ff4dead0000beefull;
  double guard;
  std::memcpy(&guard, &kGuard, sizeof(guard));

  int decoded = 0;
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    TreeGenerator generator(f, seed);
    std::unique_ptr<CalcObj> tree(generator.Root());
    base::Message message;
    size_t depth = 0;
    std::unique_ptr<CompiledCalcObj> code(
        CalcObjFactory::Compile(tree.get(), f.values(), depth, &message));
    ASSERT_TRUE(code) << message.GetError();
    std::unique_ptr<CompiledCalcObj> words = WordsOnly(*code);
    ASSERT_EQ(nullptr, words->decoded());
    if (code->decoded() == nullptr) continue;
    ++decoded;
    EXPECT_EQ(depth, code->decoded()->max_depth()) << *tree;

    const Outcome fast = RunShared(*code, depth, f, in, seed, guard);
    const Outcome slow = RunShared(*words, depth, f, in, seed, guard);
    ASSERT_EQ(slow.ok, fast.ok) << slow.error << " / " << fast.error << "\n" << *tree;
    ASSERT_EQ(slow.error, fast.error) << *tree;
    ASSERT_EQ(slow.pos, fast.pos) << *tree;
    // The result is in the first element; the rest of the depth is scratch,
    // and nothing beyond it is written.
    if (slow.ok) {
      ASSERT_TRUE(SameBits(slow.stack[0], fast.stack[0])) << *tree;
    }
    for (size_t i = depth; i < fast.stack.size(); ++i) {
      ASSERT_TRUE(std::memcmp(&fast.stack[i], &guard, sizeof(guard)) == 0) << *tree;
    }
    for (size_t i = 0; i < slow.buffer.size(); ++i) {
      const int slot = static_cast<int>(i);
      ASSERT_TRUE(SameBits(slow.buffer[slot], fast.buffer[slot])) << "slot " << i << "\n" << *tree;
    }
  }
  // Everything the compiler writes has a decoded form.
  EXPECT_EQ(3000, decoded);
}

// Words the compiler never writes get no decoded form and keep the words'
// behaviour; the usual right-hand sides become one fused operation.
TEST(CalcDifferentialTest, DecodingIsOnlyForCompiledShapes) {
  auto opcode = [](CalcType type, uint32_t count) {
    return static_cast<uint32_t>(type) << 16 | count;
  };
  auto code_of = [](const std::vector<uint32_t>& words) {
    std::ostringstream bytes;
    bytes.write(reinterpret_cast<const char*>(words.data()),
                static_cast<std::streamsize>(words.size() * 4));
    return std::unique_ptr<CompiledCalcObj>(new CompiledCalcObj(bytes));
  };
  CalcFixture f;
  f.Set(0, 2);
  f.Set(1, 5);
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    std::string error;  // empty: runs and leaves v0 in stack[0]
  };
  const std::vector<Case> cases = {
      {"unknown operation",
       {opcode(VARIABLE, 1), 1, opcode(static_cast<CalcType>(60), 1)},
       "unknown type 60 in Calculate()"},
      {"unimplemented operation",
       {opcode(VARIABLE, 1), 1, opcode(INVERSE_UNARY, 1)},
       "Implement me!"},
      // The jump skips the unknown operation, so the words run through.
      {"jump over an unknown word",
       {opcode(VARIABLE, 1), 1, opcode(COND_NARY, 4), opcode(static_cast<CalcType>(60), 1)},
       ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CompiledCalcObj> code = code_of(c.words);
    EXPECT_EQ(nullptr, code->decoded()) << c.what;
    std::vector<double> stack(4);
    size_t pos = 0;
    base::Message message;
    CalcObjEvaluator evaluator(1);
    const bool ok = evaluator.Calculate(code.get(), pos, stack.data(), f.values(), f.buffer(),
                                        f.buffer(), &message);
    EXPECT_EQ(c.error.empty(), ok) << c.what;
    EXPECT_EQ(c.error, message.GetError()) << c.what;
    if (ok) {
      EXPECT_EQ(2, stack[0]) << c.what;
    }
  }

  // dv1/dt := 0.5 (v0 - v1), v1 := v0, v1 := 3, a reaction rate in a
  // compartment of size 1, dv1/dt := (0.5 v0 - 0.5 v1) / 1, and v1 := 1 (3 v0)
  // run as one operation.
  auto rate = [&](CalcObj* value) {
    return std::unique_ptr<CalcObj>(
        F::Op(ASSIGN_BINARY, {F::Op(DIFF_NARY, {F::Time(), F::Var(1)}), value}));
  };
  auto product = [&](double k, int slot) { return F::Op(TIMES_NARY, {f.Const(k), F::Var(slot)}); };
  std::unique_ptr<CalcObj> trees[] = {
      rate(F::Op(TIMES_NARY, {f.Const(0.5), F::Op(MINUS_BINARY, {F::Var(0), F::Var(1)})})),
      std::unique_ptr<CalcObj>(F::Op(ASSIGN_BINARY, {F::Var(1), F::Var(0)})),
      std::unique_ptr<CalcObj>(F::Op(ASSIGN_BINARY, {F::Var(1), f.Const(3)})),
      rate(F::Op(DIVIDE_BINARY,
                 {F::Op(MINUS_BINARY, {product(0.5, 0), product(0.5, 1)}), f.Const(1)})),
      std::unique_ptr<CalcObj>(
          F::Op(ASSIGN_BINARY, {F::Var(1), F::Op(TIMES_NARY, {f.Const(1), product(3, 0)})}))};
  const double expected[] = {-1.5, 2, 3, -1.5, 6};
  for (int i = 0; i < 5; ++i) {
    size_t depth = 0;
    std::unique_ptr<CompiledCalcObj> code(
        CalcObjFactory::Compile(trees[i].get(), f.values(), depth, &f.message()));
    ASSERT_TRUE(code);
    EXPECT_NE(nullptr, code->single()) << *trees[i];
    std::vector<double> stack(depth);
    size_t pos = 0;
    CalcObjEvaluator evaluator(1);
    LocalDataVal out = f.buffer();
    ASSERT_TRUE(evaluator.Calculate(code.get(), pos, stack.data(), f.values(), f.buffer(), out,
                                    &f.message()));
    EXPECT_EQ(1, stack[0]);
    EXPECT_EQ(expected[i], out[CalcFixture::Lid(1)]) << *trees[i];
    EXPECT_EQ(code->length() - 4, pos);
  }
}

// A long sum whose terms leave a value on the stack each: the value in the
// accumulator goes to its own slot before the next term needs it, wherever
// it lies below the pending ones, and the sum takes every slot at the end.
// Terms cycle through k v (a product of two), v alone, and k v w (a product
// of three, which runs on the stack).
TEST(CalcDifferentialTest, LongSumSpillsEachTermOnceInItsOwnSlot) {
  CalcFixture f;
  constexpr int kTerms = 300;  // a multiple of 3: the last term is a product of three
  auto v = [](int t) { return t % 8; };
  auto w = [](int t) { return (t + 3) % 8; };
  auto k = [](int t) { return 2.0 + t; };
  CalcOperObj* sum = new CalcOperObj(PLUS_NARY);
  for (int t = 0; t < kTerms; ++t) {
    if (t % 3 == 0) {
      sum->AddOperand(F::Op(TIMES_NARY, {f.Const(k(t)), F::Var(v(t))}));
    } else if (t % 3 == 1) {
      sum->AddOperand(F::Var(v(t)));
    } else {
      sum->AddOperand(F::Op(TIMES_NARY, {f.Const(k(t)), F::Var(v(t)), F::Var(w(t))}));
    }
  }
  std::unique_ptr<CalcObj> tree(sum);
  size_t depth = 0;
  std::unique_ptr<CompiledCalcObj> code(
      CalcObjFactory::Compile(tree.get(), f.values(), depth, &f.message()));
  ASSERT_TRUE(code) << f.error();
  ASSERT_NE(nullptr, code->decoded());

  // (code, a, b, c, k) of each operation, derived term by term.
  typedef std::tuple<int, int32_t, int32_t, int32_t, double> Op;
  const int mul_kv = kBinFirst + kBinMul * kNumMicroModes + kModeKV;
  auto lid = [](int i) { return static_cast<int32_t>(CalcFixture::Lid(i)); };
  std::vector<Op> expected;
  for (int t = 0; t < kTerms; ++t) {
    if (t % 3 == 0) {
      // The product of term t - 1 is spilled; k v needs no slot.
      if (t > 0) expected.emplace_back(kStoreA, t - 1, 0, 0, 0);
      expected.emplace_back(mul_kv, 0, lid(v(t)), 0, k(t));
    } else if (t % 3 == 2) {
      // The product of term t - 2 lies below the variable of term t - 1.
      expected.emplace_back(kStoreA, t - 2, 0, 0, 0);
      expected.emplace_back(kStoreK, t, 0, 0, k(t));
      expected.emplace_back(kStoreV, t + 1, lid(v(t)), 0, 0);
      expected.emplace_back(kStoreV, t + 2, lid(w(t)), 0, 0);
      expected.emplace_back(kGeneric, TIMES_NARY, 3, t + 3, 0);
    }
  }
  // The sum: the variables still pending and the last product take their
  // slots in order.
  for (int t = 1; t < kTerms; t += 3) expected.emplace_back(kStoreV, t, lid(v(t)), 0, 0);
  expected.emplace_back(kStoreA, kTerms - 1, 0, 0, 0);
  expected.emplace_back(kGeneric, PLUS_NARY, kTerms, kTerms, 0);
  expected.emplace_back(kEndA, 0, 0, 0, 0);

  const DecodedCode& decoded = *code->decoded();
  std::vector<Op> got;
  for (size_t i = 0; i < decoded.size(); ++i) {
    const MicroOp& op = decoded.ops()[i];
    const bool has_k = op.code == mul_kv || op.code == kStoreK;
    got.emplace_back(op.code, op.a, op.b, op.c, has_k ? op.k : 0);
  }
  EXPECT_EQ(expected, got);

  // And it computes what the words compute, bit for bit.
  for (int i = 0; i < 8; ++i) f.Set(i, 0.25 * i - 0.7);
  const Outcome fast = RunShared(*code, depth, f, f.buffer(), 1, 0);
  const Outcome slow = RunShared(*WordsOnly(*code), depth, f, f.buffer(), 1, 0);
  ASSERT_TRUE(fast.ok && slow.ok) << fast.error << slow.error;
  EXPECT_TRUE(SameBits(slow.stack[0], fast.stack[0]));
}

// A family of trees of one shape whose variables and assignment target move
// by fixed strides from member to member, and whose constants change or not:
// what a chain or any regular structure compiles to.
class FamilyGenerator {
 public:
  FamilyGenerator(CalcFixture& f, uint32_t seed, int slots) : f_(f), seed_(seed), slots_(slots) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    for (int j = 0; j < 8; ++j) {
      base_[j] = pick(slots);
      stride_[j] = pick(4) - 1;  // -1, 0, 1 or 2
      moving_constant_[j] = pick(2) == 1;
    }
    root_ = pick(3);
  }

  // Member i of the family.
  CalcObj* Member(int i) {
    member_ = i;
    rng_.seed(seed_);
    leaf_ = 0;
    CalcObj* value = Gen(3);
    if (root_ == 2) return value;  // a bare expression
    CalcObj* target = F::Var(Slot(7));
    if (root_ == 1) target = F::Op(DIFF_NARY, {F::Time(), target});
    return F::Op(ASSIGN_BINARY, {target, value});
  }

 private:
  int Slot(int j) const { return ((base_[j] + member_ * stride_[j]) % slots_ + slots_) % slots_; }

  CalcObj* Leaf() {
    const int j = leaf_++ % 8;
    if (Pick(3) > 0) return F::Var(Slot(j));
    const double constants[] = {0.5, -1, 2, 3.75, kNaN, 1e300, -0.0, 1};
    return f_.Const(constants[j] + (moving_constant_[j] ? 0.125 * member_ : 0));
  }

  // Straight-line operations only, so that the members batch.
  CalcObj* Gen(int depth) {
    if (depth <= 0 || Pick(4) == 0) return Leaf();
    static const CalcType kUnary[] = {MINUS_UNARY, EXP_UNARY,   ABS_UNARY, SIN_UNARY,
                                      ROOT_UNARY,  FLOOR_UNARY, NOT_UNARY, TANH_UNARY};
    static const CalcType kBinary[] = {PLUS_NARY, MINUS_BINARY,     TIMES_NARY, DIVIDE_BINARY,
                                       MAX_NARY,  REMAINDER_BINARY, LT_NARY,    POWER_BINARY};
    if (Pick(4) == 0) return F::Op(kUnary[Pick(8)], {Gen(depth - 1)});
    return F::Op(kBinary[Pick(8)], {Gen(depth - 1), Gen(depth - 1)});
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  CalcFixture& f_;
  uint32_t seed_;
  int slots_;
  int base_[8];
  int stride_[8];
  bool moving_constant_[8];
  int root_;
  int member_ = 0;
  int leaf_ = 0;
  std::mt19937 rng_;
};

// A program against its codes run one by one through the evaluator: the
// same success, error, buffers and result on the stack, on separate buffers
// and on one, with families that batch, members that read what earlier ones
// wrote, and random codes (jumps, variates, delays, failures) between them.
TEST(CalcDifferentialTest, ProgramMatchesItsCodesRunInTurn) {
  constexpr int kSlots = 24;
  CalcFixture f(kSlots);
  ASSERT_TRUE(f.values().RecordHistory(GSimID(3), 1.0, 0.25));
  for (int step = 1; step <= 4; ++step) {
    for (int i = 0; i < kSlots; ++i) f.Set(i, std::sin(1.0 + i * step) * (i % 5 == 4 ? 1e3 : 2));
    f.values().UpdateHistory(0.25 * step);
  }
  f.Set(9, kNaN);
  f.Set(10, 0);
  // A signalling not-a-number comes out of arithmetic quiet, even times 1.
  const uint64_t kSignalling = 0x7ff4000000000001ull;
  double signalling;
  std::memcpy(&signalling, &kSignalling, sizeof(signalling));
  f.Set(11, signalling);
  f.buffer()[0] = 1.0;
  const LocalDataVal in = f.buffer();

  int batched = 0, failed = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::vector<std::unique_ptr<CompiledCalcObj>> codes;
    std::string trees;
    size_t depth = 1;
    auto add = [&](CalcObj* raw) {
      std::unique_ptr<CalcObj> tree(raw);
      size_t code_depth = 0;
      base::Message message;
      codes.emplace_back(CalcObjFactory::Compile(tree.get(), f.values(), code_depth, &message));
      ASSERT_TRUE(codes.back()) << message.GetError() << "\n" << *tree;
      depth = std::max(depth, code_depth);
      trees += testing::Text(*tree) + "\n";
    };
    for (int family = 1 + pick(4); family > 0; --family) {
      if (pick(4) == 0) {
        TreeGenerator generator(f, seed * 31 + family);
        add(generator.Root());
        continue;
      }
      FamilyGenerator generator(f, seed * 17 + family, kSlots);
      for (int i = 0, n = 1 + pick(12); i < n; ++i) add(generator.Member(i));
    }
    CodeProgram program;
    for (const auto& code : codes) program.Add(code.get());
    ASSERT_EQ(codes.size(), program.size());
    batched += program.num_batches() < codes.size();

    for (const bool one_buffer : {false, true}) {
      SCOPED_TRACE(one_buffer ? "one buffer" : "two buffers");
      LocalDataVal ref_in = in, ref_out = in;
      LocalDataVal& ref_target = one_buffer ? ref_in : ref_out;
      std::vector<double> ref_stack(depth);
      base::Message ref_message;
      CalcObjEvaluator ref_evaluator(seed);
      bool ref_ok = true;
      for (const auto& code : codes) {
        size_t pos = 0;
        if (!ref_evaluator.Calculate(code.get(), pos, ref_stack.data(), f.values(), ref_in,
                                     ref_target, &ref_message)) {
          ref_ok = false;
          break;
        }
      }

      LocalDataVal prog_in = in, prog_out = in;
      LocalDataVal& prog_target = one_buffer ? prog_in : prog_out;
      std::vector<double> prog_stack(depth);
      base::Message prog_message;
      CalcObjEvaluator prog_evaluator(seed);
      const bool prog_ok = program.Run(&prog_evaluator, prog_stack.data(), f.values(), prog_in,
                                       prog_target, &prog_message);

      ASSERT_EQ(ref_ok, prog_ok) << trees;
      ASSERT_EQ(ref_message.GetError(), prog_message.GetError()) << trees;
      failed += !ref_ok;
      if (ref_ok) {
        ASSERT_TRUE(SameBits(ref_stack[0], prog_stack[0])) << trees;
      }
      for (size_t i = 0; i < in.size(); ++i) {
        const int slot = static_cast<int>(i);
        ASSERT_TRUE(SameBits(ref_in[slot], prog_in[slot])) << "in slot " << i << "\n" << trees;
        ASSERT_TRUE(SameBits(ref_out[slot], prog_out[slot])) << "out slot " << i << "\n" << trees;
      }
    }
  }
  // Most programs must batch, and some must fail on the way.
  EXPECT_GT(batched, 200);
  EXPECT_GT(failed, 5);
}

}  // namespace
}  // namespace tvsim
