/*
 * Tests for the compiler that turns expression trees into 32-bit code words. Each opcode word
 * packs the operation type in the upper 16 bits and a count in the lower 16. Operand slots, inline
 * constants and byte counts follow in the next words, and an end word closes the code. The cases
 * check exact layouts for piecewise jumps, wide counts, sums with negated terms, and the
 * assignment and delay forms. They also check the reported stack depth, the error text on failure,
 * and the operation list from GetOpecodes. Several cases then run the tree to show that every
 * branch produces the right value.
 */
#include "calc_objs/calc_obj_factory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "calc_test_util.h"

namespace tvsim {
namespace {

using testing::CalcFixture;
using testing::Words;

typedef CalcFixture F;

// For example, Opcode(VARIABLE, 1) is VARIABLE shifted up 16 bits, or-ed with 1.
constexpr uint32_t Opcode(CalcType type, uint32_t count) { return (uint32_t(type) << 16) | count; }
constexpr uint32_t kEnd = CompiledCalcObj::kEndOfCode;

class CompilerTest : public ::testing::Test {
 protected:
  // Compiles |tree| (taking it); null on failure.
  std::unique_ptr<CompiledCalcObj> Compile(CalcObj* tree) {
    // The fixture keeps the tree so later Run calls can use it; resetting frees the previous tree.
    tree_.reset(tree);
    // Reset so each compile reports only its own depth.
    depth_ = 0;
    return std::unique_ptr<CompiledCalcObj>(
        CalcObjFactory::Compile(tree, f_.values(), depth_, &f_.message()));
  }

  // The operands cycle through slots 0 to 7, so each slot appears n / 8 times when n is a multiple
  // of 8.
  CalcObj* SumOfVariables(int n) {
    CalcOperObj* sum = new CalcOperObj(PLUS_NARY);
    for (int i = 0; i < n; ++i) sum->AddOperand(F::Var(i % 8));
    return sum;
  }

  CalcFixture f_;
  std::unique_ptr<CalcObj> tree_;
  size_t depth_ = 0;
};

// (if c then v) (otherwise w) with c, v, w in slots 1, 2, 3.
TEST_F(CompilerTest, PiecewiseExampleWords) {
  // Each VARIABLE opcode is followed by a slot word one above the Var index, as the comment above
  // names them.
  auto code = Compile(F::Op(COND_NARY, {F::Op(IF_THEN_BINARY, {F::Var(0), F::Var(1)}), F::Var(2)}));
  ASSERT_TRUE(code);
  // IF_THEN_JUMP 12 skips the value's 8 bytes and the 4-byte COND_NARY word when the condition
  // fails. The first COND_NARY 24 jumps over the otherwise value (8), its COND_NARY (4) and the
  // trailing NaN constant (12). The second COND_NARY skips only that constant.
  const std::vector<uint32_t> expected = {Opcode(VARIABLE, 1),
                                          1,
                                          Opcode(IF_THEN_JUMP, 12),
                                          Opcode(VARIABLE, 1),
                                          2,
                                          Opcode(COND_NARY, 24),
                                          Opcode(VARIABLE, 1),
                                          3,
                                          Opcode(COND_NARY, 12),
                                          Opcode(CONSTANT, 1),
                                          0,
                                          0x7ff80000u,
                                          kEnd};
  EXPECT_EQ(expected, Words(*code));
  // Only one value is ever on the stack at a time.
  EXPECT_EQ(1u, depth_);

  std::ostringstream text;
  text << std::hex;  // Print writes decimal lengths whatever the stream held
  // Print returns the stream. The 52 is 13 words of 4 bytes, and the trailing 255 appearing in
  // decimal shows that Print leaves the stream in decimal.
  code->Print(text) << 255;
  EXPECT_EQ(
      "52: 01 00 03 00 01 00 00 00 0c 00 2f 00 01 00 03 00 02 00 00 00 18 00 21 00 01 00 03 00 "
      "03 00 00 00 0c 00 21 00 01 00 01 00 00 00 00 00 00 00 f8 7f 67 45 23 f1255",
      text.str());

  std::vector<CalcType> ops;
  // The list follows code order, including the IF_THEN_JUMP that a piece inside a piecewise
  // becomes.
  ASSERT_TRUE(CalcObjFactory::GetOpecodes(*tree_, ops));
  EXPECT_EQ((std::vector<CalcType>{VARIABLE, IF_THEN_JUMP, VARIABLE, COND_NARY, VARIABLE, COND_NARY,
                                   CONSTANT}),
            ops);
}

TEST_F(CompilerTest, CountsAbove255TakeTwoWords) {
  auto wide = Compile(SumOfVariables(300));
  ASSERT_TRUE(wide);
  std::vector<uint32_t> words = Words(*wide);
  // 300 variables at two words each, plus the two-word PLUS_NARY and the end word.
  ASSERT_EQ(300u * 2 + 3, words.size());
  // A count above 255 writes 0 in the opcode word and puts the real count in the next word.
  EXPECT_EQ(Opcode(PLUS_NARY, 0), words[600]);
  EXPECT_EQ(300u, words[601]);
  // All 300 operands are pushed before the single sum.
  EXPECT_EQ(300u, depth_);

  auto narrow = Compile(SumOfVariables(255));
  ASSERT_TRUE(narrow);
  words = Words(*narrow);
  ASSERT_EQ(255u * 2 + 2, words.size());
  // A count of 255 still fits in the opcode word.
  EXPECT_EQ(Opcode(PLUS_NARY, 255), words[510]);
}

TEST_F(CompilerTest, StackDepths) {
  // In the expected depths, a variable assignment target and the delayed variable are never
  // pushed. A computed target adds its own depth above the value: 1 + 2 = 3. The two products need
  // 1 + 2 = 3.
  struct Case {
    CalcObj* tree;
    size_t depth;
  } cases[] = {
      {F::Op(PLUS_NARY, {F::Op(TIMES_NARY, {F::Var(0), F::Var(1)}),
                         F::Op(TIMES_NARY, {F::Var(2), F::Var(3)})}),
       3},
      {F::Var(0), 1},
      {F::Op(ASSIGN_BINARY, {F::Var(0), F::Op(MINUS_BINARY, {F::Var(1), F::Var(2)})}), 2},
      // A computed target sits above the value.
      {F::Op(ASSIGN_BINARY, {F::Op(PLUS_NARY, {F::Var(1), F::Var(2)}), F::Var(3)}), 3},
      {F::Op(IF_THEN_BINARY, {F::Op(LT_NARY, {F::Var(0), F::Var(1)}), F::Var(2)}), 2},
      {F::Op(DELAY_BINARY, {F::Var(0), F::Op(PLUS_NARY, {F::Var(1), F::Var(2)})}), 2},
  };
  for (const Case& c : cases) {
    auto code = Compile(c.tree);
    ASSERT_TRUE(code) << f_.error();
    EXPECT_EQ(c.depth, depth_) << testing::Text(*c.tree);
  }
}

TEST_F(CompilerTest, LongPieceValuesAndTails) {
  // A value of 40 variables is 324 bytes: a two-word IF_THEN_BINARY.
  auto lone = Compile(F::Op(IF_THEN_BINARY, {F::Var(0), SumOfVariables(40)}));
  ASSERT_TRUE(lone);
  std::vector<uint32_t> words = Words(*lone);
  // Words 0 and 1 are the condition; the value's byte count is 40 * 8 + 4 for its one-word
  // PLUS_NARY.
  EXPECT_EQ(Opcode(IF_THEN_BINARY, 0), words[2]);
  EXPECT_EQ(324u, words[3]);

  // The otherwise piece makes a 340-byte tail: the first piece's extra is 8
  // and its COND_NARY takes two words.
  auto cond = Compile(
      F::Op(COND_NARY, {F::Op(IF_THEN_BINARY, {F::Var(0), F::Var(1)}), SumOfVariables(40)}));
  ASSERT_TRUE(cond);
  words = Words(*cond);
  // The jump covers the 8-byte value plus the two-word COND_NARY that follows it.
  EXPECT_EQ(Opcode(IF_THEN_JUMP, 16), words[2]);
  EXPECT_EQ(Opcode(COND_NARY, 0), words[5]);
  // 340 is the 324-byte sum, the otherwise value's 4-byte COND_NARY, and the 12-byte NaN constant.
  EXPECT_EQ(340u, words[6]);

  // Both ways through the code.
  double result = 0;
  f_.Set(0, 1);
  f_.Set(1, 42);
  for (int i = 2; i < 8; ++i) f_.Set(i, 1);
  ASSERT_TRUE(f_.Run(*tree_, &result));
  EXPECT_EQ(42, result);
  f_.Set(0, 0);
  ASSERT_TRUE(f_.Run(*tree_, &result));
  // v0 = 0 fails the condition, so the 40-term sum runs with v0 to v7 each taken five times: 5 *
  // (0 + 42 + 6 * 1).
  EXPECT_EQ(5 * (0 + 42 + 6), result);  // each of v0..v7 five times
}

// A piecewise of many pieces: each piece is its condition, a jump over its
// value and its COND_NARY word, its value, and a COND_NARY word counting the
// bytes after it (one word up to 255 bytes, two from there on), the not-a-
// number after the last; written front to back however many pieces there are.
TEST_F(CompilerTest, ManyPiecesEachCountTheBytesAfterThem) {
  const int kPieces = 40;
  auto* piecewise = new CalcOperObj(COND_NARY);
  for (int k = 0; k < kPieces; ++k) {
    piecewise->AddOperand(F::Op(IF_THEN_BINARY, {F::Var(0), F::Var(2 + k % 6)}));
  }
  piecewise->AddOperand(F::Var(1));  // otherwise
  auto code = Compile(piecewise);
  ASSERT_TRUE(code) << f_.error();

  auto count_words = [](uint32_t rest) {
    return rest > 255 ? std::vector<uint32_t>{Opcode(COND_NARY, 0), rest}
                      : std::vector<uint32_t>{Opcode(COND_NARY, rest)};
  };
  // From the back: the bytes after each piece, and the piece's words.
  std::vector<std::vector<uint32_t>> pieces;
  // rest is the byte count after the COND_NARY word being built; the pieces are built from the
  // back.
  uint32_t rest = 12;  // CONSTANT and its eight bytes
  // The otherwise value, Var(1), in slot 2.
  std::vector<uint32_t> words = {Opcode(VARIABLE, 1), 2};
  for (uint32_t w : count_words(rest)) words.push_back(w);
  pieces.push_back(words);
  rest += 4 * static_cast<uint32_t>(words.size());
  for (int k = kPieces; k-- > 0;) {
    // The jump covers the 8-byte value plus the one- or two-word COND_NARY after it.
    const uint32_t count_bytes = rest > 255 ? 8 : 4;
    words = {Opcode(VARIABLE, 1), 1, Opcode(IF_THEN_JUMP, 8 + count_bytes), Opcode(VARIABLE, 1),
             static_cast<uint32_t>(3 + k % 6)};
    for (uint32_t w : count_words(rest)) words.push_back(w);
    pieces.push_back(words);
    rest += 4 * static_cast<uint32_t>(words.size());
  }
  std::vector<uint32_t> expected;
  // The pieces were built back to front, so they are appended in reverse.
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    expected.insert(expected.end(), it->begin(), it->end());
  }
  for (uint32_t w : {Opcode(CONSTANT, 1), 0u, 0x7ff80000u, kEnd}) expected.push_back(w);
  EXPECT_EQ(expected, Words(*code));
  // Proves the early pieces reach the two-word count form.
  EXPECT_GT(rest, 255u);

  // No condition holds: the otherwise value; the first holds: its value.
  double result = 0;
  f_.Set(0, 0);
  f_.Set(1, 7);
  f_.Set(2, 42);
  ASSERT_TRUE(f_.Run(*tree_, &result));
  EXPECT_EQ(7, result);
  // Piece 0 now holds, so its value, v2 = 42, wins.
  f_.Set(0, 1);
  ASSERT_TRUE(f_.Run(*tree_, &result));
  EXPECT_EQ(42, result);
}

TEST_F(CompilerTest, SumsSubtractTheirNegatedTerms) {
  // v0 + (-v1) + v2 + (-v3): each negated term after the first is
  // subtracted, left to right; a first term keeps its negation.
  auto code = Compile(F::Op(PLUS_NARY, {F::Var(0), F::Op(MINUS_UNARY, {F::Var(1)}), F::Var(2),
                                        F::Op(MINUS_UNARY, {F::Var(3)})}));
  ASSERT_TRUE(code) << f_.error();
  // A negated term is compiled as MINUS_BINARY on its inner value instead of MINUS_UNARY followed
  // by a plus.
  EXPECT_EQ(
      (std::vector<uint32_t>{Opcode(VARIABLE, 1), 1, Opcode(VARIABLE, 1), 2,
                             Opcode(MINUS_BINARY, 2), Opcode(VARIABLE, 1), 3, Opcode(PLUS_NARY, 2),
                             Opcode(VARIABLE, 1), 4, Opcode(MINUS_BINARY, 2), kEnd}),
      Words(*code));
  // At most two values are on the stack, because each step combines right away.
  EXPECT_EQ(2u, depth_);
  f_.Set(0, 10);
  f_.Set(1, 3);
  f_.Set(2, 0.5);
  f_.Set(3, 4);
  double result = 0;
  ASSERT_TRUE(f_.Run(*tree_, &result));
  // 10 - 3 + 0.5 - 4 = 3.5.
  EXPECT_EQ(3.5, result);

  auto leading = Compile(F::Op(PLUS_NARY, {F::Op(MINUS_UNARY, {F::Var(0)}), F::Var(1)}));
  ASSERT_TRUE(leading) << f_.error();
  EXPECT_EQ((std::vector<uint32_t>{Opcode(VARIABLE, 1), 1, Opcode(MINUS_UNARY, 1),
                                   Opcode(VARIABLE, 1), 2, Opcode(PLUS_NARY, 2), kEnd}),
            Words(*leading));
  ASSERT_TRUE(f_.Run(*tree_, &result));
  // The slot values are kept from above: -10 + 3 = -7.
  EXPECT_EQ(-7, result);
}

TEST_F(CompilerTest, AssignmentForms) {
  // d x/dt := v1 writes x's slot directly.
  auto ode = Compile(F::Op(ASSIGN_BINARY, {F::Op(DIFF_NARY, {F::Time(), F::Var(4)}), F::Var(1)}));
  ASSERT_TRUE(ode);
  // Count 1 means the target slot, 5, is held in the next word, and only the value is pushed.
  EXPECT_EQ((std::vector<uint32_t>{Opcode(VARIABLE, 1), 2, Opcode(ASSIGN_BINARY, 1), 5, kEnd}),
            Words(*ode));

  auto computed = Compile(F::Op(ASSIGN_BINARY, {f_.Const(3), F::Var(1)}));
  ASSERT_TRUE(computed);
  // A constant target is pushed after the value as an inline constant, and count 2 takes it from
  // the stack.
  EXPECT_EQ((std::vector<uint32_t>{Opcode(VARIABLE, 1), 2, Opcode(CONSTANT, 1), 0, 0x40080000u,
                                   Opcode(ASSIGN_BINARY, 2), kEnd}),
            Words(*computed));
}

TEST_F(CompilerTest, DelayForms) {
  auto constant = Compile(F::Op(DELAY_BINARY, {F::Var(2), f_.Const(0.5)}));
  ASSERT_TRUE(constant);
  // A constant delay takes no stack: count 2 puts the slot and the double inline after the opcode.
  EXPECT_EQ((std::vector<uint32_t>{Opcode(DELAY_BINARY, 2), 3, 0, 0x3fe00000u, kEnd}),
            Words(*constant));
  EXPECT_EQ(1u, depth_);
  auto computed = Compile(F::Op(DELAY_BINARY, {F::Var(2), F::Var(0)}));
  ASSERT_TRUE(computed);
  // A computed amount is pushed first, and count 1 leaves only the slot word inline.
  EXPECT_EQ((std::vector<uint32_t>{Opcode(VARIABLE, 1), 1, Opcode(DELAY_BINARY, 1), 3, kEnd}),
            Words(*computed));
}

TEST_F(CompilerTest, SingleConstantIs16Bytes) {
  auto code = Compile(f_.Const(1.5));
  ASSERT_TRUE(code);
  // 4 bytes of opcode, 8 of the double and 4 of the end word.
  EXPECT_EQ(16u, code->length());
  // The accessors read at byte offsets: the double sits at 4 and the end word at 12.
  EXPECT_EQ(1.5, code->GetDoubleConst(4));
  EXPECT_EQ(kEnd, code->GetOper(12));
}

TEST_F(CompilerTest, Failures) {
  struct Case {
    std::function<CalcObj*()> tree;
    std::string error;
  } cases[] = {
      {[this] {
         return F::Op(DELAY_BINARY, {f_.Const(1), f_.Const(2)});
       },
       "Delay must have (VARIABLE, expression)"},
      {[] {
         return F::Op(DELAY_BINARY, {F::Var(0), F::Op(COND_NARY, {F::Var(1)})});
       },
       "The second parameter of Delay must be a scalar value."},
      {[] {
         return F::Op(PLUS_NARY, {F::Var(1), F::Var(7), new CalcVarObj(GSimID(9), "n")});
       },
       "out of bound: 9"},
      {[] { return new CalcVarObj(UNDEFINED_VAR_ID, "u"); }, "out of bound: -1"},
      {[] {
         return F::Op(ASSIGN_BINARY, {F::Var(12), F::Var(1)});
       },
       "out of bound: 12"},
      {[] {
         // diff is accepted only as an assignment target.
         return F::Op(PLUS_NARY, {F::Op(DIFF_NARY, {F::Time(), F::Var(1)})});
       },
       "<diff/> appears in unexpected/unsupported manner: (diff t{-2.1} v1{1})"},
      {[] {
         return F::Op(ASSIGN_BINARY,
                      {F::Op(DIFF_NARY, {F::Time(), F::Op(NOT_UNARY, {F::Var(1)})}), F::Var(1)});
       },
       "unsupported assignment type: 38"},
      {[] { return F::Op(TRANSPOSE_UNARY, {F::Var(1)}); }, "Implement me!"},
      {[] { return F::Op(BVAR, {F::Var(1)}); }, "Unknown CalcObj type in packing."},
      {[] { return F::Op(USER_DEFINED, {F::Var(1)}); }, "Unknown CalcObj type in packing."},
      {[] { return new CalcMatrixObj(1, 2); }, "Implement me!"},  // elements never set
      // Operator nodes whose operand count fits no rule.
      {[] { return F::Op(AND_NARY, {}); }, "could not compile and with 0 operands: (and)"},
      {[] { return F::Op(PLUS_NARY, {}); }, "could not compile + with 0 operands: (+)"},
      {[] { return F::Op(COND_NARY, {}); }, "could not compile cond with 0 operands: (cond)"},
      {[] {
         return F::Op(SIN_UNARY, {F::Var(1), F::Var(2)});
       },
       "could not compile sin with 2 operands: (sin v1{1} v2{2})"},
  };
  for (const Case& c : cases) {
    base::Message message;
    CalcObj* tree = c.tree();
    // A sentinel value; a failed compile must leave the depth untouched.
    size_t depth = 77;
    std::unique_ptr<CompiledCalcObj> code(
        CalcObjFactory::Compile(tree, f_.values(), depth, &message));
    // Compile returns null on failure.
    EXPECT_EQ(nullptr, code) << c.error;
    EXPECT_EQ(c.error, message.GetError());
    EXPECT_EQ(77u, depth);
    // Compile does not take the tree, so the test frees it.
    delete tree;
  }
}

TEST_F(CompilerTest, OpcodeSequences) {
  std::unique_ptr<CalcObj> tree(
      F::Op(ASSIGN_BINARY,
            {F::Var(0), F::Op(PLUS_NARY, {F::Op(DELAY_BINARY, {F::Var(1), f_.Const(1)}),
                                          F::Op(IF_THEN_BINARY, {F::Var(2), F::Var(3)})})}));
  std::vector<CalcType> ops;
  ASSERT_TRUE(CalcObjFactory::GetOpecodes(*tree, ops));
  // The constant delay lists its CONSTANT here, even though its compiled form holds the constant
  // inline. A lone IF_THEN_BINARY stays as it is, and the variable assignment target is not
  // listed.
  EXPECT_EQ((std::vector<CalcType>{CONSTANT, DELAY_BINARY, VARIABLE, IF_THEN_BINARY, VARIABLE,
                                   PLUS_NARY, ASSIGN_BINARY}),
            ops);

  std::unique_ptr<CalcObj> bad(F::Op(PLUS_NARY, {F::Var(1), F::Op(SELECTOR_NARY, {F::Var(2)})}));
  ops.clear();
  // An unsupported node makes the call return false, and the entries gathered before it stay in
  // the list.
  EXPECT_FALSE(CalcObjFactory::GetOpecodes(*bad, ops));
  EXPECT_EQ(std::vector<CalcType>{VARIABLE}, ops);  // what came before stays
}

}  // namespace
}  // namespace tvsim
