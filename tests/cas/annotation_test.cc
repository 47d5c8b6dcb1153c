/*
 * Tests the cas annotations, which are typed wrappers around expression trees: void, boolean,
 * range, scalar, vector and matrix. It also tests the operations that combine them into new trees:
 * assignment, arithmetic, products, transposition, selection and n-ary reductions. The fixture
 * builds annotations over variable leaves and reports every error into one shared message. Tests
 * reset that message after an expected refusal so the next GetError shows the new error. Run
 * settles ownership: a result takes over the operands' trees, while a refusal leaves each tree
 * with its operand. Results are compared through their Show text.
 */
#include "cas/annotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "annotation_text.h"
#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "cas/calc_obj_clone.h"
#include "core/gsim_id.h"
#include "data_vals/data_val.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"

namespace cas {
namespace {

using testing::Show;
using testing::Text;
using testing::Var;

class AnnotationTest : public ::testing::Test {
 protected:
  // values_ refers into manager_. This works because members are initialised in declaration order,
  // and manager_ is declared first.
  AnnotationTest() : values_(manager_.GetDefaultSet()) {}

  // A non-empty name makes the scalar a named variable that can stand on the left of an
  // assignment.
  ScalarAnnotation* Scalar(const std::string& leaf, const std::string& name = "") {
    return new ScalarAnnotation(&message_, Var(leaf), name);
  }
  // Number creates a new constant value in values_ and wraps it as a scalar.
  ScalarAnnotation* Number(double x) { return ScalarAnnotation::Create(&message_, x, values_); }
  // A condition is the tree (not leaf), so a boolean built here prints with one not already in
  // place.
  BooleanAnnotation* Condition(const std::string& leaf) {
    return new BooleanAnnotation(&message_,
                                 tvsim::CalcOperObj::Create1(tvsim::NOT_UNARY, Var(leaf)));
  }
  // A vector over leaves <prefix>1, <prefix>2, ...; a named one over its
  // element names.
  VectorAnnotation* Vector(VectorAnnotation::RowOrColumn roc, int n, const std::string& prefix,
                           bool named = false) {
    // Elements are numbered from 1. A named vector uses its own element names as leaves, for
    // example v[1], while an unnamed one uses prefix plus index, for example v1.
    auto* v = named ? new VectorAnnotation(&message_, roc, n, prefix)
                    : new VectorAnnotation(&message_, roc, n);
    for (int i = 1; i <= n; ++i) {
      v->AddCalcObj(Var(named ? v->GetName(i) : prefix + std::to_string(i)));
    }
    return v;
  }
  MatrixAnnotation* Matrix(int r, int c, const std::string& prefix, bool named = false) {
    // An empty name makes the matrix unnamed.
    auto* m = new MatrixAnnotation(&message_, r, c, named ? prefix : "");
    for (int i = 1; i <= r; ++i) {
      for (int j = 1; j <= c; ++j) {
        // Unnamed leaves join the row and column digits, so row 1, column 2 of prefix m becomes
        // m12.
        m->SetCalcObj(
            i, j, Var(named ? m->GetName(i, j) : prefix + std::to_string(i) + std::to_string(j)));
      }
    }
    return m;
  }

  // Settles an operation the way the annotator does: a result takes over the
  // operands' trees (the operands are deleted alone), a refusal leaves them
  // with the operands. Returns the result's text, or "null" and the first
  // error when there is one.
  std::string Run(const Annotation* result, std::initializer_list<const Annotation*> operands) {
    std::string text;
    // On success the result's trees are freed with the result. The operands are then deleted
    // without their trees, because those trees now belong to the result.
    if (result) {
      text = Show(result);
      DeleteWithTrees(result);
      for (const Annotation* operand : operands) delete operand;
    } else {
      // A refusal without an error shows as plain "null". Tests rely on this to tell silent
      // refusals from reported ones.
      text = "null";
      if (message_.GetNumOfErrors() > 0) text += ": " + message_.GetError();
      // On refusal the operands still own their trees, so the trees are freed with them.
      for (const Annotation* operand : operands) DeleteWithTrees(operand);
    }
    return text;
  }

  tvsim::DataValManager manager_;
  tvsim::DataValSet& values_;
  base::Message message_;
};

TEST_F(AnnotationTest, KindWords) {
  const std::pair<Annotation::Type, const char*> cases[] = {
      {Annotation::kVoid, "void"},     {Annotation::kBoolean, "boolean"},
      {Annotation::kRange, "range"},   {Annotation::kScalar, "scalar"},
      {Annotation::kVector, "vector"}, {Annotation::kMatrix, "matrix"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    out << c.first;
    EXPECT_EQ(c.second, out.str());
  }
  std::ostringstream out;
  // A value outside the listed kinds prints as empty text.
  out << static_cast<Annotation::Type>(6);
  EXPECT_EQ("", out.str());
  std::unique_ptr<MatrixAnnotation> m(new MatrixAnnotation(&message_, 1, 1));
  std::ostringstream matrix;
  // An annotation streams as its kind word only, not as its contents.
  matrix << *m;
  EXPECT_EQ("matrix", matrix.str());
}

// For each number, value() keeps the double truncated toward zero, while the tree is a constant
// leaf.
TEST_F(AnnotationTest, NumbersKeepTheirTruncatedValueForSelection) {
  // Going by these cases, 2.9 gives 2 and -2.9 gives -2. A value beyond the int range, or NaN,
  // gives 0.
  const std::pair<double, int> cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {0.5, 0},
      {1e30, 0},  // beyond the int range: selects nothing
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  std::vector<int> ids;
  for (const auto& c : cases) {
    std::unique_ptr<ScalarAnnotation> number(Number(c.first));
    EXPECT_EQ(c.second, number->value()) << c.first;
    ASSERT_EQ(tvsim::CONSTANT, number->calc_obj()->type());
    ids.push_back(static_cast<tvsim::CalcConstObj*>(number->calc_obj())->value()->id());
    // The tree is deleted by hand, apart from the annotation, as Run also does for operands.
    delete number->calc_obj();
  }
  // One new constant per call.
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_NE(ids[i - 1], ids[i]);
  std::unique_ptr<ScalarAnnotation> expression(Scalar("a"));
  // A scalar built from an expression, not from a number, has value 0.
  EXPECT_EQ(0, expression->value());
  delete expression->calc_obj();
}

TEST_F(AnnotationTest, ScalarAssignment) {
  ScalarAnnotation* x = Scalar("x", "x");
  ScalarAnnotation* rhs = Scalar("a");
  // Assigning to the named scalar x gives an equation map from x to (= x a).
  EXPECT_EQ("{x: (= x a)}", Run(x->Assign(rhs), {x, rhs}));

  // The left side of a state equation is the derivative; it names x.
  ScalarAnnotation* state = Scalar("x", "x");
  ScalarAnnotation* time = Scalar("t");
  // The derivative takes over the trees of state and time, which is why both are deleted alone at
  // the end. It keeps the name x.
  Annotation* derivative = state->DiffBy(time);
  EXPECT_EQ("x=(diff t x)", Show(derivative));
  ScalarAnnotation* other = Scalar("y", "y");
  ScalarAnnotation* divisor = Scalar("d");
  // Dividing a named scalar gives an unnamed result, shown without a "name=" prefix.
  EXPECT_EQ("(/ y d)", Run(other->Divide(divisor), {other, divisor}));  // unnamed
  ScalarAnnotation* value = Scalar("b");
  // The derivative can stand on the left of an assignment. The equation is keyed by x and written
  // as (= x b).
  EXPECT_EQ("{x: (= x b)}", Run(derivative->Assign(value), {derivative, value}));
  delete state;
  delete time;
}

TEST_F(AnnotationTest, ScalarAssignmentRefusals) {
  ScalarAnnotation* x = Scalar("x", "x");
  VectorAnnotation* v = Vector(VectorAnnotation::kColumn, 2, "v");
  // Only v goes to Run. x is kept to show that the refusal left its tree untouched, and it is
  // deleted with that tree afterwards.
  EXPECT_EQ("null: assignment for scalar, but got vector", Run(x->Assign(v), {v}));
  EXPECT_EQ("x=x", Show(x));  // the left side's tree is untouched
  DeleteWithTrees(x);

  base::Message fresh;
  // The message is reset so that the next error is the first one reported.
  message_ = fresh;
  // An expression defines no variable.
  ScalarAnnotation* unnamed = Scalar("t");
  ScalarAnnotation* rhs = Number(1);
  // An unnamed scalar is refused as the left side, even when the right side is a valid scalar.
  EXPECT_EQ("null: assignment needs a variable on its left side, but got an unnamed scalar",
            Run(unnamed->Assign(rhs), {unnamed, rhs}));
}

TEST_F(AnnotationTest, VoidKeepsTheFirstEquationOfAName) {
  VoidAnnotation equations(&message_);
  std::unique_ptr<tvsim::CalcObj> first(Var("a"));
  std::unique_ptr<tvsim::CalcObj> second(Var("b"));
  // AddEquation accepts the first equation for a name and refuses any later one for the same name.
  // GetCalcObj then returns the first tree.
  EXPECT_TRUE(equations.AddEquation("x", first.get()));
  EXPECT_FALSE(equations.AddEquation("x", second.get()));
  EXPECT_EQ(first.get(), equations.GetCalcObj("x"));
  // A name that has no equation gives null.
  EXPECT_EQ(nullptr, equations.GetCalcObj("y"));
}

TEST_F(AnnotationTest, ScalarOperations) {
  ScalarAnnotation* a = Scalar("a");
  ScalarAnnotation* b = Scalar("b");
  // Each Run frees both operands, so the following lines build them afresh before every operation.
  EXPECT_EQ("(- a b)", Run(a->Minus(b), {a, b}));
  a = Scalar("a");
  b = Scalar("b");
  EXPECT_EQ("(power a b)", Run(a->Power(b), {a, b}));
  a = Scalar("a");
  b = Scalar("b");
  EXPECT_EQ("(remainder a b)", Run(a->Remainder(b), {a, b}));
  a = Scalar("a");
  b = Scalar("b");
  EXPECT_EQ("(delay a b)", Run(a->Delay(b), {a, b}));
  a = Scalar("a");
  b = Scalar("b");
  // Equal gives a boolean annotation, not a scalar.
  EXPECT_EQ("boolean (= a b)", Run(a->Equal(b), {a, b}));
  a = Scalar("a");
  EXPECT_EQ("(sin a)", Run(a->CreateWithUnaryFunction(tvsim::SIN_UNARY), {a}));
  BooleanAnnotation* c = Condition("c");
  // A unary function on a boolean wraps its tree. Since Condition already holds (not c), the
  // result is (not (not c)).
  EXPECT_EQ("boolean (not (not c))", Run(c->CreateWithUnaryFunction(tvsim::NOT_UNARY), {c}));

  a = Scalar("a");
  // Transposing a scalar, multiplying by a boolean, and subtracting or delaying by a vector are
  // all refused. None of them reports an error, which the count at the end checks.
  EXPECT_EQ("null", Run(a->Transpose(), {a}));
  a = Scalar("a");
  c = Condition("c");
  EXPECT_EQ("null", Run(a->Times(c), {a, c}));
  a = Scalar("a");
  VectorAnnotation* v = Vector(VectorAnnotation::kRow, 2, "v");
  EXPECT_EQ("null", Run(a->Minus(v), {a, v}));
  a = Scalar("a");
  v = Vector(VectorAnnotation::kRow, 2, "v");
  EXPECT_EQ("null", Run(a->Delay(v), {a, v}));
  EXPECT_EQ(0, message_.GetNumOfErrors());
}

TEST_F(AnnotationTest, ScalarTimesEveryShapeSharesTheFactor) {
  ScalarAnnotation* s = new ScalarAnnotation(
      &message_, tvsim::CalcOperObj::Create2(tvsim::PLUS_NARY, Var("a"), Var("b")));
  VectorAnnotation* v = Vector(VectorAnnotation::kColumn, 3, "v");
  // Each element of the result multiplies the same scalar tree (+ a b) by that element.
  EXPECT_EQ("column 3 [(* (+ a b) v1); (* (+ a b) v2); (* (+ a b) v3)]", Run(s->Times(v), {s, v}));
  s = Scalar("s");
  MatrixAnnotation* m = Matrix(2, 2, "m");
  EXPECT_EQ("2x2 [(* s m11) (* s m12); (* s m21) (* s m22)]", Run(s->Times(m), {s, m}));
  s = Scalar("s");
  ScalarAnnotation* t = Scalar("t");
  EXPECT_EQ("(* s t)", Run(s->Times(t), {s, t}));
}

TEST_F(AnnotationTest, NaryReductions) {
  std::vector<const Annotation*> list = {Scalar("a"), Vector(VectorAnnotation::kRow, 2, "v"),
                                         Scalar("b")};
  // Plus takes scalars from the front of the list until it meets something else. Here it consumes
  // a, stops at the vector and reports the error.
  EXPECT_EQ(nullptr, ScalarAnnotation::Plus(&message_, list));
  EXPECT_EQ("scalar parameter expected, but got vector", message_.GetError());
  // Entries that were not consumed stay in the list and still own their trees.
  ASSERT_EQ(2u, list.size());  // a was consumed
  EXPECT_EQ(Annotation::kVector, list[0]->type());
  EXPECT_EQ("b", Show(list[1]));
  for (const Annotation* entry : list) DeleteWithTrees(entry);

  list = {Scalar("a")};
  // A single entry is accepted, and the list is emptied.
  EXPECT_EQ("(max a)", Run(ScalarAnnotation::Max(&message_, list), {}));
  EXPECT_TRUE(list.empty());
  list = {Scalar("a"), Scalar("b"), Scalar("c")};
  EXPECT_EQ("(mean a b c)", Run(ScalarAnnotation::Mean(&message_, list), {}));
  list = {Scalar("a"), Scalar("b")};
  EXPECT_EQ("(min a b)", Run(ScalarAnnotation::Min(&message_, list), {}));
  list = {};
  // An empty list gives a sum with no operands.
  EXPECT_EQ("(+)", Run(ScalarAnnotation::Plus(&message_, list), {}));
}

TEST_F(AnnotationTest, RangesFromText) {
  // The accepted forms show that ':' or '-' separates the bounds, that spaces and tabs are
  // skipped, and that a doubled colon is accepted.
  const char* accepted[] = {"2:5", "2-5", "2 : 5", " 2:\t:5"};
  for (const char* text : accepted) {
    std::unique_ptr<RangeAnnotation> range(RangeAnnotation::Create(&message_, text));
    ASSERT_TRUE(range) << text;
    EXPECT_EQ(2, range->min());
    EXPECT_EQ(5, range->max());
  }
  // Among the refused forms are a minimum of 0, a minimum not below the maximum, a missing
  // separator or bound, text that is not a number, a negative bound and a bound past the int
  // range.
  const char* refused[] = {
      "0:5", "5:2", "3:3", "25", "", "x:5", "2:", "-1:5", "2:99999999999999999999"};
  for (const char* text : refused) {
    EXPECT_EQ(nullptr, RangeAnnotation::Create(&message_, text)) << text;
  }
  // Refused ranges return null without reporting any error.
  EXPECT_EQ(0, message_.GetNumOfErrors());
}

TEST_F(AnnotationTest, ElementNames) {
  std::unique_ptr<VectorAnnotation> v(
      new VectorAnnotation(&message_, VectorAnnotation::kRow, 12, "v"));
  // Element names use 1-based indices in brackets, with no padding for two digits.
  EXPECT_EQ("v[2]", v->GetName(2));
  EXPECT_EQ("v[12]", v->GetName(12));
  std::unique_ptr<MatrixAnnotation> m(new MatrixAnnotation(&message_, 2, 3, "m"));
  EXPECT_EQ("m[2][3]", m->GetName(2, 3));
  // A column of 0 gives the name of the whole row, m[2].
  EXPECT_EQ("m[2]", m->GetName(2, 0));
}

TEST_F(AnnotationTest, ElementWiseSums) {
  std::vector<const Annotation*> list = {Vector(VectorAnnotation::kRow, 3, "a"),
                                         Vector(VectorAnnotation::kColumn, 3, "b")};
  // Plus is given the result's orientation and size. Operands of either orientation are accepted
  // when their sizes match, and the list is consumed.
  EXPECT_EQ("row 3 [(+ a1 b1); (+ a2 b2); (+ a3 b3)]",
            Run(VectorAnnotation::Plus(&message_, VectorAnnotation::kRow, 3, list), {}));
  EXPECT_TRUE(list.empty());

  list = {Vector(VectorAnnotation::kRow, 3, "a"), Vector(VectorAnnotation::kRow, 2, "b")};
  // A size mismatch refuses the sum and leaves both entries in the list, each still owning its
  // trees.
  EXPECT_EQ(nullptr, VectorAnnotation::Plus(&message_, VectorAnnotation::kRow, 3, list));
  EXPECT_EQ(2u, list.size());
  for (const Annotation* entry : list) DeleteWithTrees(entry);

  list = {Matrix(1, 2, "m"), Matrix(1, 2, "n"), Matrix(1, 2, "o")};
  EXPECT_EQ("1x2 [(+ m11 n11 o11) (+ m12 n12 o12)]",
            Run(MatrixAnnotation::Plus(&message_, 1, 2, list), {}));
  // A 1x2 and a 2x1 matrix differ in shape, so the sum is refused.
  list = {Matrix(1, 2, "m"), Matrix(2, 1, "n")};
  EXPECT_EQ(nullptr, MatrixAnnotation::Plus(&message_, 1, 2, list));
  EXPECT_EQ(2u, list.size());
  for (const Annotation* entry : list) DeleteWithTrees(entry);
  EXPECT_EQ(0, message_.GetNumOfErrors());
}

TEST_F(AnnotationTest, ElementWiseOperations) {
  VectorAnnotation* v = Vector(VectorAnnotation::kRow, 2, "v", true);
  ScalarAnnotation* t = Scalar("t");
  // Differentiating a named vector keeps its name and differentiates each element, which is itself
  // named v[i].
  EXPECT_EQ("row 2 v [(diff t v[1]); (diff t v[2])]", Run(v->DiffBy(t), {v, t}));
  v = Vector(VectorAnnotation::kRow, 2, "v");
  ScalarAnnotation* d = Scalar("d");
  // Dividing by a scalar divides each element, and the vector keeps its orientation.
  EXPECT_EQ("row 2 [(/ v1 d); (/ v2 d)]", Run(v->Divide(d), {v, d}));
  v = Vector(VectorAnnotation::kColumn, 2, "v");
  d = Scalar("d");
  EXPECT_EQ("column 2 [(remainder v1 d); (remainder v2 d)]", Run(v->Remainder(d), {v, d}));
  v = Vector(VectorAnnotation::kColumn, 2, "v");
  VectorAnnotation* w = Vector(VectorAnnotation::kRow, 2, "w");
  // Element-wise subtraction needs equal sizes only. The result takes the left operand's
  // orientation.
  EXPECT_EQ("column 2 [(- v1 w1); (- v2 w2)]", Run(v->Minus(w), {v, w}));
  v = Vector(VectorAnnotation::kColumn, 2, "v");
  w = Vector(VectorAnnotation::kRow, 3, "w");
  EXPECT_EQ("null", Run(v->Minus(w), {v, w}));
  v = Vector(VectorAnnotation::kColumn, 2, "v");
  EXPECT_EQ("column 2 [(abs v1); (abs v2)]",
            Run(v->CreateWithUnaryFunction(tvsim::ABS_UNARY), {v}));
  v = Vector(VectorAnnotation::kColumn, 2, "v");
  d = Scalar("d");
  // A vector raised to a power is refused without an error.
  EXPECT_EQ("null", Run(v->Power(d), {v, d}));

  MatrixAnnotation* m = Matrix(1, 2, "m", true);
  t = Scalar("t");
  EXPECT_EQ("1x2 m [(diff t m[1][1]) (diff t m[1][2])]", Run(m->DiffBy(t), {m, t}));
  m = Matrix(1, 2, "m");
  d = Scalar("d");
  EXPECT_EQ("1x2 [(/ m11 d) (/ m12 d)]", Run(m->Divide(d), {m, d}));
  m = Matrix(1, 2, "m");
  d = Scalar("d");
  EXPECT_EQ("1x2 [(remainder m11 d) (remainder m12 d)]", Run(m->Remainder(d), {m, d}));
  m = Matrix(1, 2, "m");
  MatrixAnnotation* n = Matrix(1, 2, "n");
  EXPECT_EQ("1x2 [(- m11 n11) (- m12 n12)]", Run(m->Minus(n), {m, n}));
  m = Matrix(1, 2, "m");
  n = Matrix(2, 1, "n");
  EXPECT_EQ("null", Run(m->Minus(n), {m, n}));
  m = Matrix(1, 2, "m");
  EXPECT_EQ("1x2 [(floor m11) (floor m12)]",
            Run(m->CreateWithUnaryFunction(tvsim::FLOOR_UNARY), {m}));
  // Element (1,2) of this matrix has no tree, so the unary function is refused.
  m = new MatrixAnnotation(&message_, 1, 2);
  m->SetCalcObj(1, 1, Var("m11"));
  EXPECT_EQ("null", Run(m->CreateWithUnaryFunction(tvsim::FLOOR_UNARY), {m}));
  EXPECT_EQ(0, message_.GetNumOfErrors());
}

TEST_F(AnnotationTest, Transposition) {
  // Transposing swaps row and column. An unspecified vector stays unspecified.
  const std::pair<VectorAnnotation::RowOrColumn, const char*> cases[] = {
      {VectorAnnotation::kRow, "column 2 [v1; v2]"},
      {VectorAnnotation::kColumn, "row 2 [v1; v2]"},
      {VectorAnnotation::kUnspecified, "unspecified 2 [v1; v2]"},
  };
  for (const auto& c : cases) {
    VectorAnnotation* v = Vector(c.first, 2, "v");
    EXPECT_EQ(c.second, Run(v->Transpose(), {v}));
  }
  MatrixAnnotation* m = Matrix(2, 3, "m", true);
  // Element (i,j) of the result is element (j,i) of the source. For example, row 1 of the 3x2
  // result is m[1][1] m[2][1].
  EXPECT_EQ("3x2 [m[1][1] m[2][1]; m[1][2] m[2][2]; m[1][3] m[2][3]]", Run(m->Transpose(), {m}));
}

// Products: the shape of the result (or the refusal) for every pairing of
// kinds, shapes and orientations.
TEST_F(AnnotationTest, Products) {
  const auto row = VectorAnnotation::kRow;
  const auto column = VectorAnnotation::kColumn;
  const auto unspecified = VectorAnnotation::kUnspecified;

  VectorAnnotation* v = Vector(row, 2, "v");
  MatrixAnnotation* n = Matrix(2, 3, "n");
  // For a row vector of size 2 times a 2x3 matrix, element j of the result is v1*n1j + v2*n2j,
  // giving a row of 3.
  EXPECT_EQ(
      "row 3 [(+ (* v1 n11) (* v2 n21)); (+ (* v1 n12) (* v2 n22)); (+ (* v1 n13) (* v2 n23))]",
      Run(v->Times(n), {v, n}));
  v = Vector(unspecified, 2, "v");
  n = Matrix(2, 1, "n");
  // An unspecified vector in front of a matrix is treated as a row.
  EXPECT_EQ("row 1 [(+ (* v1 n11) (* v2 n21))]", Run(v->Times(n), {v, n}));
  v = Vector(column, 2, "v");
  n = Matrix(2, 3, "n");
  // A column vector cannot stand to the left of a matrix.
  EXPECT_EQ("null: found a column vector <times>-ed by matrix", Run(v->Times(n), {v, n}));
  // The message is reset after each reported refusal, so the next expected error is read first.
  message_ = base::Message();
  v = Vector(row, 3, "v");
  n = Matrix(2, 3, "n");
  EXPECT_EQ("null: vector's size mismatches matrix's nrows: 3 vs. 2", Run(v->Times(n), {v, n}));
  message_ = base::Message();
  v = Vector(row, 2, "v");
  VectorAnnotation* w = Vector(row, 2, "w");
  // Multiplying two vectors is refused. The error asks for one of the named vector products
  // instead.
  EXPECT_EQ(
      "null: to avoid ambiguity, <times> for vectors must be replaced with <outerproduct>, "
      "<innerproduct> etc.:vector",
      Run(v->Times(w), {v, w}));
  message_ = base::Message();
  v = Vector(column, 2, "v");
  ScalarAnnotation* s = Scalar("s");
  EXPECT_EQ("column 2 [(* v1 s); (* v2 s)]", Run(v->Times(s), {v, s}));
  v = Vector(column, 2, "v");
  BooleanAnnotation* c = Condition("c");
  // A vector times a boolean is refused without an error.
  EXPECT_EQ("null", Run(v->Times(c), {v, c}));

  MatrixAnnotation* m = Matrix(2, 3, "m");
  n = Matrix(3, 4, "n");
  const Annotation* product = m->Times(n);
  ASSERT_TRUE(product);
  const auto* p = static_cast<const MatrixAnnotation*>(product);
  EXPECT_EQ(2, p->nrows());
  EXPECT_EQ(4, p->ncols());
  // For 2x3 by 3x4, element (2,4) of the 2x4 product is the sum over k of m2k*nk4.
  EXPECT_EQ("(+ (* m21 n14) (* m22 n24) (* m23 n34))", Text(p->GetCalcObj(2, 4)));
  EXPECT_EQ("(+ (* m11 n11) (* m12 n21) (* m13 n31))", Text(p->GetCalcObj(1, 1)));
  // Run frees the product with its trees, and the operands without theirs.
  Run(product, {m, n});
  m = Matrix(2, 3, "m");
  n = Matrix(2, 3, "n");
  EXPECT_EQ("null: matrix's ncols mismatches another matrix's nrows_: 3 vs. 2",
            Run(m->Times(n), {m, n}));
  message_ = base::Message();

  m = Matrix(2, 3, "m");
  w = Vector(column, 3, "w");
  // A matrix times a column vector gives one sum per matrix row: element i is the sum over k of
  // mik*wk.
  EXPECT_EQ("row 2 [(+ (* m11 w1) (* m12 w2) (* m13 w3)); (+ (* m21 w1) (* m22 w2) (* m23 w3))]",
            Run(m->Times(w), {m, w}));
  m = Matrix(2, 3, "m");
  w = Vector(row, 2, "w");
  // A matrix times a row vector sums down each column instead: element j is m1j*w1 + m2j*w2,
  // giving 3 elements.
  EXPECT_EQ(
      "column 3 [(+ (* m11 w1) (* m21 w2)); (+ (* m12 w1) (* m22 w2)); "
      "(+ (* m13 w1) (* m23 w2))]",
      Run(m->Times(w), {m, w}));
  m = Matrix(2, 3, "m");
  w = Vector(column, 2, "w");
  EXPECT_EQ("null: matrix's ncols mismatches vector's size: 3 vs. 2", Run(m->Times(w), {m, w}));
  message_ = base::Message();
  m = Matrix(2, 3, "m");
  w = Vector(row, 3, "w");
  EXPECT_EQ("null: matrix's nrows mismatches vector's size: 2 vs. 3", Run(m->Times(w), {m, w}));
  message_ = base::Message();
  m = Matrix(2, 3, "m");
  w = Vector(unspecified, 3, "w");
  // A vector with no orientation is refused after a matrix, without an error.
  EXPECT_EQ("null", Run(m->Times(w), {m, w}));
  m = Matrix(1, 2, "m");
  s = Scalar("s");
  EXPECT_EQ("1x2 [(* m11 s) (* m12 s)]", Run(m->Times(s), {m, s}));
}

TEST_F(AnnotationTest, VectorProducts) {
  VectorAnnotation* v = Vector(VectorAnnotation::kRow, 2, "v");
  VectorAnnotation* w = Vector(VectorAnnotation::kRow, 3, "w");
  // For sizes 2 and 3, the outer product is 3x2, with element (i,j) equal to vj*wi.
  EXPECT_EQ("3x2 [(* v1 w1) (* v2 w1); (* v1 w2) (* v2 w2); (* v1 w3) (* v2 w3)]",
            Run(v->Outerproduct(w), {v, w}));
  v = Vector(VectorAnnotation::kRow, 2, "v");
  w = Vector(VectorAnnotation::kColumn, 2, "w");
  // The scalar product of equal-sized vectors is the sum of element products. Orientation does not
  // matter.
  EXPECT_EQ("(+ (* v1 w1) (* v2 w2))", Run(v->Scalarproduct(w), {v, w}));
  v = Vector(VectorAnnotation::kRow, 2, "v");
  w = Vector(VectorAnnotation::kColumn, 3, "w");
  EXPECT_EQ("null", Run(v->Scalarproduct(w), {v, w}));
  v = Vector(VectorAnnotation::kRow, 3, "v");
  w = Vector(VectorAnnotation::kColumn, 3, "w");
  // The vector product of two 3-vectors follows the cross-product pattern; for example, the first
  // element is v2*w3 - v3*w2.
  EXPECT_EQ("column 3 [(- (* v2 w3) (* v3 w2)); (- (* v3 w1) (* v1 w3)); (- (* v1 w2) (* v2 w1))]",
            Run(v->Vectorproduct(w), {v, w}));
  v = Vector(VectorAnnotation::kRow, 4, "v");
  w = Vector(VectorAnnotation::kRow, 4, "w");
  // The vector product of size-4 vectors is refused.
  EXPECT_EQ("null", Run(v->Vectorproduct(w), {v, w}));
  v = Vector(VectorAnnotation::kRow, 2, "v");
  w = Vector(VectorAnnotation::kRow, 2, "w");
  // Equality of vectors or matrices is the and of element-wise equalities.
  EXPECT_EQ("boolean (and (= v1 w1) (= v2 w2))", Run(v->Equal(w), {v, w}));
  MatrixAnnotation* m = Matrix(1, 2, "m");
  MatrixAnnotation* n = Matrix(1, 2, "n");
  EXPECT_EQ("boolean (and (= m11 n11) (= m12 n12))", Run(m->Equal(n), {m, n}));
  m = Matrix(1, 2, "m");
  n = Matrix(2, 1, "n");
  EXPECT_EQ("null", Run(m->Equal(n), {m, n}));
}

TEST_F(AnnotationTest, Assignments) {
  VectorAnnotation* v = Vector(VectorAnnotation::kColumn, 3, "v", true);
  VectorAnnotation* w = Vector(VectorAnnotation::kRow, 3, "w");
  // A named column vector can take a row vector of the same size. Each element gives its own
  // equation, keyed by its element name.
  EXPECT_EQ("{v[1]: (= v[1] w1); v[2]: (= v[2] w2); v[3]: (= v[3] w3)}", Run(v->Assign(w), {v, w}));

  v = Vector(VectorAnnotation::kColumn, 2, "v", true);
  w = Vector(VectorAnnotation::kRow, 3, "w");
  EXPECT_EQ("null: vector size mismatch: 2 vs. 3", Run(v->Assign(w), {v, w}));
  message_ = base::Message();
  v = Vector(VectorAnnotation::kColumn, 2, "v", true);
  ScalarAnnotation* s = Scalar("s");
  EXPECT_EQ("null: assignment for vector, but got scalar", Run(v->Assign(s), {v, s}));
  message_ = base::Message();
  v = Vector(VectorAnnotation::kUnspecified, 2, "v");
  w = Vector(VectorAnnotation::kRow, 2, "w");
  // An unnamed vector cannot be the left side, even when the sizes match.
  EXPECT_EQ("null: assignment needs a variable on its left side, but got an unnamed vector",
            Run(v->Assign(w), {v, w}));
  message_ = base::Message();

  MatrixAnnotation* m = Matrix(2, 2, "m", true);
  MatrixAnnotation* n = Matrix(2, 2, "n");
  EXPECT_EQ(
      "{m[1][1]: (= m[1][1] n11); m[1][2]: (= m[1][2] n12); m[2][1]: (= m[2][1] n21); "
      "m[2][2]: (= m[2][2] n22)}",
      Run(m->Assign(n), {m, n}));
  // Each mismatched matrix is refused. The error gives the left size first, then the right one.
  const std::pair<MatrixAnnotation*, const char*> refusals[] = {
      {Matrix(3, 2, "n"), "null: matrix nrows mismatch: 2 vs. 3"},
      {Matrix(2, 1, "n"), "null: matrix ncols mismatch: 2 vs. 1"},
  };
  for (const auto& c : refusals) {
    m = Matrix(2, 2, "m", true);
    EXPECT_EQ(c.second, Run(m->Assign(c.first), {m, c.first}));
    message_ = base::Message();
  }
  m = Matrix(2, 2, "m", true);
  BooleanAnnotation* b = Condition("b");
  EXPECT_EQ("null: assignment for matrix, but got boolean", Run(m->Assign(b), {m, b}));
}

// Selections hold copies of the trees, so the source, the indices and the result are each deleted
// with their own trees.
TEST_F(AnnotationTest, Selection) {
  // A selection holds copies: the source goes with its trees afterwards.
  auto select = [this](const Annotation* source, std::initializer_list<const Annotation*> index,
                       const Annotation* result) {
    std::string text = result ? Show(result) : "null";
    DeleteWithTrees(result);
    DeleteWithTrees(source);
    for (const Annotation* i : index) DeleteWithTrees(i);
    return text;
  };
  VectorAnnotation* v = Vector(VectorAnnotation::kColumn, 3, "v", true);
  ScalarAnnotation* i = Number(2);
  // A selected element keeps its element name, so it shows as v[2]=v[2].
  EXPECT_EQ("v[2]=v[2]", select(v, {i}, v->Selector(i)));
  // Indices are 1-based, so 0 and 4 are outside a vector of size 3.
  const double out_of_range[] = {0, 4};
  for (double x : out_of_range) {
    v = Vector(VectorAnnotation::kColumn, 3, "v", true);
    i = Number(x);
    EXPECT_EQ("null", select(v, {i}, v->Selector(i)));
  }
  v = Vector(VectorAnnotation::kColumn, 3, "v", true);
  // The index must be a number. An expression leaf selects nothing.
  ScalarAnnotation* expression = Scalar("k");  // not a constant: selects nothing
  EXPECT_EQ("null", select(v, {expression}, v->Selector(expression)));
  v = Vector(VectorAnnotation::kColumn, 4, "v", true);
  RangeAnnotation* range = RangeAnnotation::Create(&message_, "2:3");
  // The range 2:3 picks elements 2 and 3, and the result keeps the column orientation.
  EXPECT_EQ("column 2 [v[2]; v[3]]", select(v, {range}, v->Selector(range)));
  v = Vector(VectorAnnotation::kColumn, 2, "v", true);
  range = RangeAnnotation::Create(&message_, "2:3");
  // A range that runs past the end of the vector is refused.
  EXPECT_EQ("null", select(v, {range}, v->Selector(range)));
  // A vector literal has no element names: its elements are unnamed.
  v = Vector(VectorAnnotation::kUnspecified, 2, "a");
  i = Number(1);
  // An unnamed vector's element shows as its bare leaf, without a name prefix.
  EXPECT_EQ("a1", select(v, {i}, v->Selector(i)));

  MatrixAnnotation* m = Matrix(2, 3, "m", true);
  ScalarAnnotation* r = Number(2);
  ScalarAnnotation* c = Number(3);
  // Two numbers select a single element of the matrix, here row 2, column 3.
  EXPECT_EQ("m[2][3]=m[2][3]", select(m, {r, c}, m->Selector(r, c)));
  m = Matrix(2, 3, "m", true);
  // Row 0 is outside the matrix, so the selection is refused.
  r = Number(0);
  c = Number(1);
  EXPECT_EQ("null", select(m, {r, c}, m->Selector(r, c)));
  m = Matrix(2, 3, "m", true);
  r = Number(2);
  // A single index selects a whole row, returned as a row vector named after that row.
  EXPECT_EQ("row 3 m[2] [m[2][1]; m[2][2]; m[2][3]]", select(m, {r}, m->Selector(r)));
  m = Matrix(4, 2, "m", true);
  range = RangeAnnotation::Create(&message_, "2:3");
  // A range over a matrix selects rows 2 and 3 with all their columns.
  EXPECT_EQ("2x2 [m[2][1] m[2][2]; m[3][1] m[3][2]]", select(m, {range}, m->Selector(range)));
  m = Matrix(4, 2, "m", true);
  range = RangeAnnotation::Create(&message_, "2:3");
  c = Number(2);
  // The second index selects within the selected rows by row again.
  EXPECT_EQ("row 2 [m[3][1]; m[3][2]]", select(m, {range, c}, m->Selector(range, c)));
  m = Matrix(2, 2, "m");
  r = Number(1);
  // A row of an unnamed matrix is an unnamed row of its leaves.
  EXPECT_EQ("row 2 [m11; m12]", select(m, {r}, m->Selector(r)));
  EXPECT_EQ(0, message_.GetNumOfErrors());
}

TEST_F(AnnotationTest, DelayOfVectorsAndMatricesIsNotImplemented) {
  VectorAnnotation* v = Vector(VectorAnnotation::kRow, 2, "v");
  ScalarAnnotation* d = Scalar("d");
  EXPECT_EQ("null: Implement me!", Run(v->Delay(d), {v, d}));
  message_ = base::Message();
  MatrixAnnotation* m = Matrix(1, 1, "m");
  d = Scalar("d");
  EXPECT_EQ("null: Implement me!", Run(m->Delay(d), {m, d}));
}

TEST_F(AnnotationTest, KindsWithoutOperations) {
  VoidAnnotation* none = new VoidAnnotation(&message_);
  RangeAnnotation* range = new RangeAnnotation(&message_, 1, 2);
  BooleanAnnotation* condition = Condition("c");
  ScalarAnnotation* s = Scalar("s");
  // Void, range and boolean annotations refuse each binary operation and transpose, and they do so
  // without reporting an error.
  for (const Annotation* a : std::initializer_list<const Annotation*>{none, range, condition}) {
    EXPECT_EQ(nullptr, a->Assign(s));
    EXPECT_EQ(nullptr, a->DiffBy(s));
    EXPECT_EQ(nullptr, a->Divide(s));
    EXPECT_EQ(nullptr, a->Minus(s));
    EXPECT_EQ(nullptr, a->Power(s));
    EXPECT_EQ(nullptr, a->Remainder(s));
    EXPECT_EQ(nullptr, a->Times(s));
    EXPECT_EQ(nullptr, a->Transpose());
    EXPECT_EQ(nullptr, a->Delay(s));
  }
  // Only void and range are checked for unary functions, because a boolean accepts not, as shown
  // in ScalarOperations.
  EXPECT_EQ(nullptr, none->CreateWithUnaryFunction(tvsim::SIN_UNARY));
  EXPECT_EQ(nullptr, range->CreateWithUnaryFunction(tvsim::SIN_UNARY));
  EXPECT_EQ(0, message_.GetNumOfErrors());
  for (const Annotation* a : std::initializer_list<const Annotation*>{none, range, condition, s}) {
    DeleteWithTrees(a);
  }
}

TEST_F(AnnotationTest, CopiesOfTreesAreIndependent) {
  auto* matrix = new tvsim::CalcMatrixObj(1, 2);
  // Only element (0,1) of the 1x2 matrix gets a tree, so the copy must also reproduce the unset
  // element.
  matrix->cmm()[std::make_pair(0u, 1u)] = Var("e");
  std::unique_ptr<tvsim::CalcObj> tree(tvsim::CalcOperObj::Create2(
      tvsim::PLUS_NARY,
      tvsim::CalcOperObj::Create2(tvsim::DELAY_BINARY, Var("x"),
                                  new tvsim::CalcConstObj(values_.CreateDataValDouble(2.5))),
      new tvsim::CalcVarObj(tvsim::TIME_VAR_ID, "time")));
  static_cast<tvsim::CalcOperObj&>(*tree).AddOperand(matrix);
  const std::string text = Text(tree.get());
  // The tree mixes an operator, a delay with a constant, the time leaf and a matrix.
  EXPECT_EQ("(+ (delay x 2.5) time{-2.1} [NULL e])", text);
  std::unique_ptr<tvsim::CalcObj> copy(CloneCalcObj(*tree));
  // The original is freed before the copy is printed. This checks that the copy does not depend on
  // the original's nodes.
  tree.reset();
  EXPECT_EQ(text, Text(copy.get()));
}

// Each constructor or call must stop on an assertion whose text contains the given words.
TEST(AnnotationDeathTest, ProgrammingErrors) {
  base::Message message;
  // A range needs min below max, so equal bounds fail.
  EXPECT_DEATH(RangeAnnotation(&message, 3, 3), "min < max");
  EXPECT_DEATH(ScalarAnnotation(nullptr, Var("x")), "message");
  EXPECT_DEATH(VectorAnnotation(&message, VectorAnnotation::kRow, 0), "size > 0");
  // A named vector must not be given an empty name.
  EXPECT_DEATH(VectorAnnotation(&message, VectorAnnotation::kRow, 2, ""), "name");
  EXPECT_DEATH(MatrixAnnotation(&message, 1, 0), "ncols > 0");
  VectorAnnotation v(&message, VectorAnnotation::kRow, 1, "v");
  // Element names exist only for indices up to the vector's size.
  EXPECT_DEATH(v.GetName(2), "i <= size_");
}

}  // namespace
}  // namespace cas
