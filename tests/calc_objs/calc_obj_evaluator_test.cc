/*
 * Tests for the evaluator that runs compiled calculation code. Each case builds an expression tree
 * through the fixture, compiles and runs it, and compares the result exactly. The cases cover
 * arithmetic and logic on NaN, piecewise selection, writes into an output buffer, delay lookups in
 * recorded history, error messages for bad distribution parameters and assignment targets, seeded
 * random draws, and the stack check at the end word. Every row of a table shares the fixture's
 * slot values, which the test class constructor sets once.
 */
#include "calc_objs/calc_obj_evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_factory.h"
#include "calc_test_util.h"

namespace tvsim {
namespace {

using testing::CalcFixture;
using testing::kInf;
using testing::kNaN;

typedef CalcFixture F;

// Exact comparison: any two NaNs count as equal, and +0 and -0 differ through the sign bit, so a
// row expecting 0.0 fails if the code yields -0.0.
bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

// v0 = 0, v1 = 1, v2 = NaN, v3 = 2, v4 = 4, v5 = -1.
class EvaluatorTest : public ::testing::Test {
 protected:
  EvaluatorTest() {
    // Slots 6 and 7 start at 0 and serve as assignment targets; the comment above lists only slots
    // 0 to 5.
    const double inputs[] = {0, 1, kNaN, 2, 4, -1, 0, 0};
    for (int i = 0; i < 8; ++i) f_.Set(i, inputs[i]);
  }

  CalcFixture f_;
};

// Each row builds a fresh tree and runs it against the same fixture state. Rows run in order, so
// the assignment row's write to slot 6 is checked once after the loop.
TEST_F(EvaluatorTest, ModelArithmeticTable) {
  struct Row {
    const char* what;
    // Returns a new tree owned by the caller; a lambda uses its fixture argument only when it
    // needs Const.
    std::function<CalcObj*(CalcFixture&)> tree;
    double expected;
  };
  const Row rows[] = {
      {"all pieces false",
       [](F&) {
         // Both conditions are v0 = 0, so no piece holds and the result is NaN rather than any
         // piece's value.
         return F::Op(COND_NARY, {F::Op(IF_THEN_BINARY, {F::Var(0), F::Var(1)}),
                                  F::Op(IF_THEN_BINARY, {F::Var(0), F::Var(3)})});
       },
       kNaN},
      {"lone false if-then",
       [](F&) {
         return F::Op(IF_THEN_BINARY, {F::Var(0), F::Var(1)});
       },
       kNaN},
      {"lone true if-then",
       [](F&) {
         // v1 = 1 holds, so the piece yields v4 = 4.
         return F::Op(IF_THEN_BINARY, {F::Var(1), F::Var(4)});
       },
       4},
      {"NaN condition holds",
       [](F&) {
         // The condition v2 is NaN and still counts as holding, so the result is v3 = 2, not the
         // otherwise value 4.
         return F::Op(COND_NARY, {F::Op(IF_THEN_BINARY, {F::Var(2), F::Var(3)}), F::Var(4)});
       },
       2},
      {"NaN piece value hands on",
       [](F&) {
         // The first piece holds but its value is NaN. The expected 2 shows the NaN is passed over
         // and the next holding piece supplies the value.
         return F::Op(COND_NARY, {F::Op(IF_THEN_BINARY, {F::Var(1), F::Var(2)}),
                                  F::Op(IF_THEN_BINARY, {F::Var(1), F::Var(3)})});
       },
       2},
      {"false piece skipped",
       [](F&) {
         return F::Op(COND_NARY, {F::Op(IF_THEN_BINARY, {F::Var(0), F::Var(1)}),
                                  F::Op(IF_THEN_BINARY, {F::Var(1), F::Var(3)}), F::Var(4)});
       },
       2},
      {"NaN otherwise in the middle",
       [](F&) {
         // A bare NaN before the last operand is passed over, and the last operand v4 = 4 results.
         return F::Op(COND_NARY, {F::Var(2), F::Var(4)});
       },
       4},
      {"and of 1 and NaN",
       [](F&) {
         // NaN counts as true here: 1 and NaN gives 1.
         return F::Op(AND_NARY, {F::Var(1), F::Var(2)});
       },
       1},
      {"and with 0",
       [](F&) {
         return F::Op(AND_NARY, {F::Var(1), F::Var(0), F::Var(4)});
       },
       0},
      {"or of 0 and NaN",
       [](F&) {
         // As with AND, NaN is true: 0 or NaN gives 1.
         return F::Op(OR_NARY, {F::Var(0), F::Var(2)});
       },
       1},
      {"or of zeros",
       [](F&) {
         return F::Op(OR_NARY, {F::Var(0), F::Var(0)});
       },
       0},
      {"xor of three trues",
       [](F&) {
         // XOR counts true operands: 1, 4 and NaN are three, an odd count, giving 1.
         return F::Op(XOR_NARY, {F::Var(1), F::Var(4), F::Var(2)});
       },
       1},
      {"xor of two trues",
       [](F&) {
         // 1 and -1 are true and 0 is false; two trues give 0.
         return F::Op(XOR_NARY, {F::Var(1), F::Var(5), F::Var(0)});
       },
       0},
      {"not NaN", [](F&) { return F::Op(NOT_UNARY, {F::Var(2)}); }, 0},
      {"not 0", [](F&) { return F::Op(NOT_UNARY, {F::Var(0)}); }, 1},
      {"NaN equals nothing",
       [](F&) {
         // NaN never compares equal, not even to itself.
         return F::Op(EQ_NARY, {F::Var(2), F::Var(2)});
       },
       0},
      {"eq of one", [](F&) { return F::Op(EQ_NARY, {F::Var(2)}); }, 1},
      {"eq chain",
       [](F& f) {
         // Each neighbouring pair must be equal: 2 = 2 and 2 = 2.
         return F::Op(EQ_NARY, {F::Var(3), f.Const(2), F::Var(3)});
       },
       1},
      {"gt chain",
       [](F&) {
         // The chain needs every neighbour strictly smaller: 4 > 2 > 1.
         return F::Op(GT_NARY, {F::Var(4), F::Var(3), F::Var(1)});
       },
       1},
      {"gt of equals",
       [](F&) {
         return F::Op(GT_NARY, {F::Var(4), F::Var(4)});
       },
       0},
      {"geq chain",
       [](F&) {
         return F::Op(GEQ_NARY, {F::Var(4), F::Var(4), F::Var(3)});
       },
       1},
      {"lt with NaN",
       [](F&) {
         // Any comparison involving NaN is false.
         return F::Op(LT_NARY, {F::Var(1), F::Var(2)});
       },
       0},
      {"leq chain",
       [](F&) {
         return F::Op(LEQ_NARY, {F::Var(1), F::Var(1), F::Var(3)});
       },
       1},
      {"leq broken",
       [](F&) {
         // 1 <= 2 holds, but 2 <= 0 fails and makes the whole chain 0.
         return F::Op(LEQ_NARY, {F::Var(1), F::Var(3), F::Var(0)});
       },
       0},
      {"max NaN first",
       [](F&) {
         // The result depends on operand order: a NaN first operand survives (NaN), while a later
         // NaN is passed over (next row, 1).
         return F::Op(MAX_NARY, {F::Var(2), F::Var(1)});
       },
       kNaN},
      {"max NaN later",
       [](F&) {
         return F::Op(MAX_NARY, {F::Var(1), F::Var(2)});
       },
       1},
      {"min NaN later",
       [](F&) {
         // The NaN in the middle is passed over; the minimum of 1 and -1 is -1.
         return F::Op(MIN_NARY, {F::Var(1), F::Var(2), F::Var(5)});
       },
       -1},
      {"mean adds quotients",
       [](F&) {
         // The mean is a sum of each operand divided by the count. This can differ in the last bit
         // from (1 + 2 + 4) / 3, and SameDouble compares exactly.
         return F::Op(MEAN_NARY, {F::Var(1), F::Var(3), F::Var(4)});
       },
       1.0 / 3 + 2.0 / 3 + 4.0 / 3},
      {"mean of one", [](F&) { return F::Op(MEAN_NARY, {F::Var(5)}); }, -1},
      {"sum starts at +0", [](F& f) { return F::Op(PLUS_NARY, {f.Const(-0.0)}); }, 0.0},
      {"product left to right",
       [](F&) {
         // Multiplied left to right: 2 * 4 * -1 = -8.
         return F::Op(TIMES_NARY, {F::Var(3), F::Var(4), F::Var(5)});
       },
       -8},
      {"division by zero",
       [](F&) {
         // Dividing by zero is no error; it yields +infinity.
         return F::Op(DIVIDE_BINARY, {F::Var(1), F::Var(0)});
       },
       kInf},
      {"log of zero", [](F&) { return F::Op(LN_UNARY, {F::Var(0)}); }, -kInf},
      {"root of negative", [](F&) { return F::Op(ROOT_UNARY, {F::Var(5)}); }, kNaN},
      {"remainder",
       [](F& f) {
         // 7 remainder 4 is 3.
         return F::Op(REMAINDER_BINARY, {f.Const(7), F::Var(4)});
       },
       3},
      {"power",
       [](F&) {
         // 2 to the power 4 is 16.
         return F::Op(POWER_BINARY, {F::Var(3), F::Var(4)});
       },
       16},
      {"difference",
       [](F&) {
         return F::Op(MINUS_BINARY, {F::Var(3), F::Var(4)});
       },
       -2},
      {"negation", [](F&) { return F::Op(MINUS_UNARY, {F::Var(3)}); }, -2},
      {"floor ceiling abs",
       [](F& f) {
         // floor(-1.5) = -2, ceiling(1.2) = 2 and abs(-1) = 1, which sum to 1.
         return F::Op(PLUS_NARY,
                      {F::Op(FLOOR_UNARY, {f.Const(-1.5)}), F::Op(CEILING_UNARY, {f.Const(1.2)}),
                       F::Op(ABS_UNARY, {F::Var(5)})});
       },
       1},
      {"trigonometry",
       [](F&) {
         // cos 0 = 1, tanh 0 = 0 and acos 1 = 0, which sum to 1.
         return F::Op(PLUS_NARY, {F::Op(COS_UNARY, {F::Var(0)}), F::Op(TANH_UNARY, {F::Var(0)}),
                                  F::Op(ACOS_UNARY, {F::Var(1)})});
       },
       1},
      {"delay without history",
       [](F& f) {
         // With no history recorded for the slot, the delay yields the current value, 4.
         return F::Op(DELAY_BINARY, {F::Var(4), f.Const(1)});
       },
       4},
      {"computed delay without history",
       [](F&) {
         // The same holds when the delay amount (v3 = 2) is computed at run time.
         return F::Op(DELAY_BINARY, {F::Var(4), F::Var(3)});
       },
       4},
      {"assignment yields 1",
       [](F&) {
         // The assignment yields 1 as its value and writes v4 = 4 into slot 6.
         return F::Op(ASSIGN_BINARY, {F::Var(6), F::Var(4)});
       },
       1},
  };
  for (const Row& row : rows) {
    std::unique_ptr<CalcObj> tree(row.tree(f_));
    // Sentinel value, so a run that never writes its result shows up as a mismatch.
    double result = 12345;
    // Stops at the first row whose compile or run fails, and names that row.
    ASSERT_TRUE(f_.Run(*tree, &result)) << row.what << ": " << f_.error();
    EXPECT_TRUE(SameDouble(row.expected, result))
        << row.what << ": expected " << row.expected << ", got " << result;
  }
  EXPECT_EQ(4, f_.Get(6));  // the assignment's value reached the buffer
}

// Calls Compile and Calculate directly, so the input buffer and the output buffer can be told
// apart.
TEST_F(EvaluatorTest, AssignmentWritesOutputBufferOnly) {
  std::unique_ptr<CalcObj> tree(
      F::Op(ASSIGN_BINARY, {F::Op(DIFF_NARY, {F::Time(), F::Var(7)}), F::Var(4)}));
  // Compile reports the stack depth the code needs through this reference.
  size_t depth = 0;
  std::unique_ptr<CompiledCalcObj> code(
      CalcObjFactory::Compile(tree.get(), f_.values(), depth, nullptr));
  ASSERT_TRUE(code);
  LocalDataVal out;
  // Sized like the input buffer, so the local index of slot 7 is valid in it.
  out.resize(f_.buffer().size());
  std::vector<double> stack(depth);
  size_t pos = 0;
  // The constructor argument seeds the random draws; equal seeds repeat the same draws (see
  // SeededVariatesRepeat).
  CalcObjEvaluator evaluator(1);
  // Reads from the fixture's buffer and writes into out, starting at byte offset pos.
  ASSERT_TRUE(evaluator.Calculate(code.get(), pos, stack.data(), f_.values(), f_.buffer(), out,
                                  &f_.message()));
  // The assignment leaves its value, 1, at the bottom of the stack.
  EXPECT_EQ(1, stack[0]);
  // pos stops on the end word, which is the code's last 4 bytes.
  EXPECT_EQ(code->length() - 4, pos);  // at the end word
  EXPECT_EQ(4, out[F::Lid(7)]);
  // The input buffer is left untouched.
  EXPECT_EQ(0, f_.Get(7));

  // A computed target inside the buffer.
  std::unique_ptr<CalcObj> computed(F::Op(ASSIGN_BINARY, {f_.Const(F::Lid(6) + 0.75), F::Var(3)}));
  double result = 0;
  ASSERT_TRUE(f_.Run(*computed, &result));
  EXPECT_EQ(2, f_.Get(6));
}

TEST_F(EvaluatorTest, DelayReadsTheHistory) {
  // Records slot 4's history; the entries below are taken at 0.5 and at 1.0.
  ASSERT_TRUE(f_.values().RecordHistory(GSimID(4), 1.0, 0.5));
  f_.Set(4, 10);
  f_.values().UpdateHistory(0.5);
  f_.Set(4, 20);
  f_.values().UpdateHistory(1.0);
  f_.Set(4, 99);  // the current value, not yet recorded
  // Buffer slot 0 is set to 1.0. The rows expect a delay of 0 to read the entry recorded at 1.0.
  f_.buffer()[0] = 1.0;
  // A delay of 0 reads 20, the value recorded at 1.0, not the live 99. A delay of 0.5 reads 10,
  // recorded at 0.5. A delay of 0.25 falls between the two entries and still gives the earlier
  // value, 10.
  struct Row {
    double delay;
    double expected;
  } rows[] = {{0, 20}, {0.5, 10}, {0.25, 10}};
  for (const Row& row : rows) {
    std::unique_ptr<CalcObj> constant(F::Op(DELAY_BINARY, {F::Var(4), f_.Const(row.delay)}));
    // Wrapping the amount in a one-operand sum makes it computed at run time, which exercises the
    // other compiled delay form.
    std::unique_ptr<CalcObj> computed(
        F::Op(DELAY_BINARY, {F::Var(4), F::Op(PLUS_NARY, {f_.Const(row.delay)})}));
    double result = 0;
    ASSERT_TRUE(f_.Run(*constant, &result));
    EXPECT_EQ(row.expected, result) << row.delay;
    ASSERT_TRUE(f_.Run(*computed, &result));
    EXPECT_EQ(row.expected, result) << row.delay;
  }
}

TEST_F(EvaluatorTest, EvaluationErrors) {
  // The smallest double above 1.
  const double kUlpAboveOne = std::nextafter(1.0, 2.0);
  struct Row {
    std::function<CalcObj*(CalcFixture&)> tree;
    std::string error;
  } rows[] = {
      {[](F&) { return F::Op(EXPONENTIAL_VARIATE, {F::Var(0)}); },
       "non-positive lambda for exponential distribution"},
      {[](F&) { return F::Op(POISSON_VARIATE, {F::Var(2)}); },
       "non-positive mean for poisson distribution"},
      {[](F& f) { return F::Op(POISSON_VARIATE, {f.Const(1e10)}); },
       "too large mean for poisson distribution"},
      {[](F& f) { return F::Op(POISSON_VARIATE, {f.Const(kInf)}); },
       "too large mean for poisson distribution"},
      {[](F&) {
         return F::Op(GAMMA_VARIATE, {F::Var(1), F::Var(0)});
       },
       "non-positive alpha or beta for gamma distribution"},
      {[](F&) {
         return F::Op(GAMMA_VARIATE, {F::Var(2), F::Var(1)});
       },
       "non-positive alpha or beta for gamma distribution"},
      {[](F& f) {
         return F::Op(GAMMA_VARIATE, {F::Var(1), f.Const(kInf)});
       },
       "infinite alpha or beta for gamma distribution"},
      {[](F&) {
         return F::Op(GAUSS_VARIATE, {F::Var(0), F::Var(5)});
       },
       "negative or not-a-number sigma for normal distribution"},
      {[](F&) {
         // A NaN sigma is rejected along with a negative one.
         return F::Op(GAUSS_VARIATE, {F::Var(0), F::Var(2)});
       },
       "negative or not-a-number sigma for normal distribution"},
      {[](F&) {
         return F::Op(UNIFORM_VARIATE, {F::Var(1), F::Var(1), F::Var(0), F::Var(0)});
       },
       "invalid bounds for uniform distribution"},
      {[](F&) {
         return F::Op(UNIFORM_VARIATE, {F::Var(3), F::Var(1), F::Var(0), F::Var(0)});
       },
       "invalid bounds for uniform distribution"},
      {[](F&) {
         // A NaN lower bound also counts as invalid.
         return F::Op(UNIFORM_VARIATE, {F::Var(2), F::Var(1), F::Var(0), F::Var(0)});
       },
       "invalid bounds for uniform distribution"},
      {[](F& f) {
         // Both bounds are finite, but their width, 2e308, overflows to infinity.
         return F::Op(UNIFORM_VARIATE, {f.Const(-1e308), f.Const(1e308), F::Var(0), F::Var(0)});
       },
       "invalid bounds for uniform distribution"},
      {[kUlpAboveOne](F& f) {
         // With both ends open and the bounds one step apart, no double lies strictly between
         // them.
         return F::Op(UNIFORM_VARIATE, {F::Var(1), f.Const(kUlpAboveOne), F::Var(1), F::Var(1)});
       },
       "invalid bounds for uniform distribution"},
      {[](F& f) {
         return F::Op(ASSIGN_BINARY, {f.Const(99), F::Var(1)});
       },
       "assignment target out of range: 99"},
      {[](F&) {
         // The one-operand sum makes the target computed, so its range is checked at run time; -1
         // lies below the buffer.
         return F::Op(ASSIGN_BINARY, {F::Op(PLUS_NARY, {F::Var(5)}), F::Var(1)});
       },
       "assignment target out of range: -1"},
      {[](F&) {
         // A NaN target is reported in the text as "nan".
         return F::Op(ASSIGN_BINARY, {F::Op(PLUS_NARY, {F::Var(2)}), F::Var(1)});
       },
       "assignment target out of range: nan"},
      {[](F& f) {
         // A matrix node compiles, but the evaluator rejects its type at run time.
         CalcMatrixObj* m = new CalcMatrixObj(1, 1);
         m->cmm()[CalcMatrixObj::Index(0, 0)] = f.Const(1);
         return m;
       },
       "unknown type 2 in Calculate()"},
  };
  for (const Row& row : rows) {
    std::unique_ptr<CalcObj> tree(row.tree(f_));
    base::Message message;
    size_t depth = 0;
    std::unique_ptr<CompiledCalcObj> code(
        CalcObjFactory::Compile(tree.get(), f_.values(), depth, &message));
    ASSERT_TRUE(code) << row.error;
    std::vector<double> stack(depth);
    size_t pos = 0;
    CalcObjEvaluator evaluator(3);
    // The fixture's buffer serves as both input and output.
    EXPECT_FALSE(evaluator.Calculate(code.get(), pos, stack.data(), f_.values(), f_.buffer(),
                                     f_.buffer(), &message));
    // On failure Calculate returns false and leaves the error text in the message.
    EXPECT_EQ(row.error, message.GetError());
  }
}

// Draws of |type| over the constant parameters, |n| times, by |evaluator|.
std::vector<double> Draws(CalcFixture& f, CalcObjEvaluator* evaluator, CalcType type,
                          std::vector<double> parameters, int n) {
  // The node is built once over constant operands and run n times through the same evaluator, so
  // the draws continue one random sequence.
  CalcOperObj* node = new CalcOperObj(type);
  for (double p : parameters) node->AddOperand(f.Const(p));
  std::unique_ptr<CalcObj> tree(node);
  std::vector<double> draws;
  for (int i = 0; i < n; ++i) {
    double x = 0;
    EXPECT_TRUE(f.Run(*tree, &x, evaluator)) << f.error();
    draws.push_back(x);
  }
  return draws;
}

TEST_F(EvaluatorTest, SeededVariatesRepeat) {
  // first and second share a seed; other differs only in its seed.
  CalcObjEvaluator first(42), second(42), other(43);
  struct Variate {
    CalcType type;
    std::vector<double> parameters;
  } variates[] = {{EXPONENTIAL_VARIATE, {1.5}}, {GAMMA_VARIATE, {2, 3}}, {GAMMA_VARIATE, {0.5, 1}},
                  {GAUSS_VARIATE, {1, 2}},      {GAUSS_VARIATE, {1, 0}}, {POISSON_VARIATE, {3}},
                  {POISSON_VARIATE, {50}}};
  std::vector<double> a, b, c;
  for (const Variate& v : variates) {
    // Each evaluator keeps its own sequence across the variates, so a, b and c are comparable as
    // wholes.
    std::vector<double> x = Draws(f_, &first, v.type, v.parameters, 20);
    std::vector<double> y = Draws(f_, &second, v.type, v.parameters, 20);
    std::vector<double> z = Draws(f_, &other, v.type, v.parameters, 20);
    a.insert(a.end(), x.begin(), x.end());
    b.insert(b.end(), y.begin(), y.end());
    c.insert(c.end(), z.begin(), z.end());
    for (double d : x) {
      if (v.type == POISSON_VARIATE) {
        // Poisson draws are whole numbers.
        EXPECT_EQ(std::floor(d), d);
      }
      if (v.type == GAUSS_VARIATE && v.parameters[1] == 0) {
        // With sigma 0, every draw equals the mean exactly.
        EXPECT_EQ(1, d);
      }
      if (v.type != GAUSS_VARIATE) {
        // Exponential, gamma and Poisson draws are never negative.
        EXPECT_GE(d, 0);
      }
    }
  }
  EXPECT_EQ(a, b);
  // A different seed gives a different sequence.
  EXPECT_NE(a, c);
}

TEST_F(EvaluatorTest, UniformVariateEnds) {
  const double one = 1.0;
  const double up1 = std::nextafter(one, 2.0);
  const double up2 = std::nextafter(up1, 2.0);
  struct Row {
    // left and right are flags; a nonzero value, after truncation toward zero, makes that end
    // open.
    double hi, left, right;
    double only;  // the one value the interval allows
  } rows[] = {
      {up1, 0, 1, one},     // [1, 1+ulp): the minimum
      {up1, 0, 0, one},     // closed flags as [lo, hi)
      {up1, 1, 0, up1},     // (1, 1+ulp]: the maximum, never the minimum
      {up1, -2.5, 0, up1},  // flags truncate toward zero
      {up2, 1, 1, up1},     // (1, 1+2ulp): the value between
      {up1, 0.5, 0, one},   // 0.5 truncates to 0
  };
  for (const Row& row : rows) {
    std::vector<double> draws =
        Draws(f_, nullptr, UNIFORM_VARIATE, {one, row.hi, row.left, row.right}, 30);
    for (double d : draws) EXPECT_EQ(row.only, d) << row.left << " " << row.right;
  }
  // Both ends are open, so every draw lies strictly inside (-2, 3).
  std::vector<double> wide = Draws(f_, nullptr, UNIFORM_VARIATE, {-2, 3, 1, 1}, 200);
  for (double d : wide) {
    EXPECT_GT(d, -2);
    EXPECT_LT(d, 3);
  }
}

TEST(EvaluatorDeathTest, EndWithWrongStackAsserts) {
  // Two values left at the end word: broken code.
  std::ostringstream stream;
  // Each constant is written as an opcode with count 1 followed by its 8 raw bytes. This leaves
  // two values on the stack where the end word expects exactly one.
  CalcObjFactory::WriteOpcode(CONSTANT, 1, stream);
  const double one = 1;
  stream.write(reinterpret_cast<const char*>(&one), 8);
  CalcObjFactory::WriteOpcode(CONSTANT, 1, stream);
  stream.write(reinterpret_cast<const char*>(&one), 8);
  CompiledCalcObj code(stream);
  CalcFixture f;
  // Room for both pushes, so the failure comes from the end-word check and not from an overrun.
  double stack[2];
  size_t pos = 0;
  CalcObjEvaluator evaluator(1);
  EXPECT_DEATH(evaluator.Calculate(&code, pos, stack, f.values(), f.buffer(), f.buffer(), nullptr),
               "stack_bottom == stack_ptr");
}

TEST(EvaluatorTreeTest, CalculateOnTreeMakesAConstant) {
  CalcFixture f;
  f.Set(1, 3);
  CalcObjEvaluator evaluator(1);
  std::unique_ptr<CalcObj> tree(F::Op(TIMES_NARY, {F::Var(1), f.Const(2)}));
  // The tree overload compiles and runs in one call and returns the result as a new value.
  DataVal* value = evaluator.Calculate(tree.get(), f.values(), f.buffer(), &f.message());
  ASSERT_TRUE(value);
  // The resulting constant takes an id of -2 or below.
  EXPECT_LE(value->id(), -2);
  EXPECT_EQ(6, static_cast<DataValDouble*>(value)->value());

  std::unique_ptr<CalcObj> bad(F::Op(EXPONENTIAL_VARIATE, {F::Var(0)}));
  // On an evaluation error it returns null and leaves the message in the fixture.
  EXPECT_EQ(nullptr, evaluator.Calculate(bad.get(), f.values(), f.buffer(), &f.message()));
  EXPECT_EQ("non-positive lambda for exponential distribution", f.error());
}

}  // namespace
}  // namespace tvsim
