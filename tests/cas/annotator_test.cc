/*
 * Tests the Annotator, which turns MathML statements made by the test builders into one equation
 * tree per assigned variable or element, or refuses them with a message. The fixture fills one
 * module with quantities of many shapes. Translate runs FormEquations twice on the same statement,
 * once resolving names by walking the module and once through a PhysicalQuantityNames built from
 * it, and checks that both texts agree. It then renders the map as "name: tree; ..." or as "error:
 * " plus the first error. Tables pair builder lambdas with expected texts, so each case builds a
 * fresh element tree that Translate takes over and frees.
 */
#include "cas/annotator.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "annotation_text.h"
#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"
#include "mathml_builder.h"
#include "tvml/module.h"
#include "tvml/physical_quantity.h"
#include "tvml/tarvel_model.h"

namespace cas {
namespace {

using namespace testing;  // NOLINT: the MathML builders
// E is mathml::Element; its Type enumerators name the MathML operators and containers that the
// builders take.
typedef mathml::Element E;

// One module with quantities of every shape:
//   x, y, k, time  scalars (time is shadowed by the simulated time)
//   v  vector 3 x 1 (column)    w  vector 1 x 3 (row)    r  vector 1 x 4
//   u  vector 1 x 1             p  vector 1 x 2          big  vector 1 x 12
//   m  matrix 2 x 3             n  matrix 2 x 2
//   q  without dimension        z  vector 0 x 0
class AnnotatorTest : public ::testing::Test {
 protected:
  // values_ binds to the manager's default set in the initializer list; this works because
  // manager_ is declared before values_ and is therefore constructed first.
  AnnotatorTest() : values_(manager_.GetDefaultSet()) {
    module_ = new tvml::Module(&model_, tvml::Module::kFunctionalUnit, boost::uuids::uuid{}, "mod");
    Add("x", tvml::Dimension::kScalar, 1, 1);
    Add("y", tvml::Dimension::kScalar, 1, 1);
    Add("k", tvml::Dimension::kScalar, 1, 1);
    Add("time", tvml::Dimension::kScalar, 1, 1);
    Add("v", tvml::Dimension::kVector, 3, 1);
    Add("w", tvml::Dimension::kVector, 1, 3);
    Add("r", tvml::Dimension::kVector, 1, 4);
    Add("u", tvml::Dimension::kVector, 1, 1);
    Add("p", tvml::Dimension::kVector, 1, 2);
    Add("big", tvml::Dimension::kVector, 1, 12);
    Add("m", tvml::Dimension::kMatrix, 2, 3);
    Add("n", tvml::Dimension::kMatrix, 2, 2);
    Add("z", tvml::Dimension::kVector, 0, 0);
    // huge and wide exceed the element bound checked in RefusedStatements: huge has 2000000000 x 1
    // elements, and wide has 100000 x 100000 = 10000000000, a count above the range of int.
    Add("huge", tvml::Dimension::kVector, 2000000000, 1);
    Add("wide", tvml::Dimension::kMatrix, 100000, 100000);
    // q is a state that never gets a dimension, so both annotation and translation refuse it with
    // "has no dimension".
    auto* q = new tvml::PhysicalQuantity(module_, tvml::PhysicalQuantity::kState, ++last_id_);
    q->set_name("q");
  }

  // Each quantity is a variable parameter with the next id (ids start at 1) and a dimension of
  // rows x cols of the given kind.
  void Add(const std::string& name, tvml::Dimension::Type type, int rows, int cols) {
    auto* pq =
        new tvml::PhysicalQuantity(module_, tvml::PhysicalQuantity::kVariableParameter, ++last_id_);
    pq->set_name(name);
    auto* dimension = new tvml::Dimension(type);
    dimension->set_row(rows);
    dimension->set_col(cols);
    pq->set_dimension(dimension);
  }

  // The equations of a statement as "name: tree; ...", or "error: " and the
  // first error. Names resolve both by the walk over the module and through
  // the module's names filed once; the two must agree.
  std::string Translate(mathml::Statement* raw) {
    // Takes ownership of the statement, which stays alive for both runs and is freed on return.
    std::unique_ptr<mathml::Statement> statement(raw);
    // The names are filed after the constructor has added every quantity, so the lookup holds the
    // whole module.
    const tvml::PhysicalQuantityNames names(*module_);
    const std::string walked = Translate(*statement, nullptr);
    const std::string filed = Translate(*statement, &names);
    // A mismatch fails the test, but the filed text is still returned so that the caller's own
    // expectation also reports.
    EXPECT_EQ(walked, filed);
    return filed;
  }
  std::string Translate(const mathml::Statement& statement,
                        const tvml::PhysicalQuantityNames* names) {
    base::Message message;
    // Each run gets a fresh Message and Annotator, so errors and annotations from the walked run
    // never reach the filed run.
    Annotator annotator(module_, values_, &message);
    annotator.set_names(names);
    std::map<std::string, tvsim::CalcObj*> equations;
    if (!annotator.FormEquations(&statement, &equations)) {
      // A refused statement must leave the output map empty.
      EXPECT_TRUE(equations.empty());
      // errors_ keeps the error count of the last refused run; ApplicationWithoutRuleHasOneMessage
      // reads it to check that a refusal adds exactly one message.
      errors_ = message.GetNumOfErrors();
      return "error: " + message.GetError();
    }
    return Settle(equations);
  }
  // A bare element is wrapped in a <math> statement first.
  std::string Translate(E* element) { return Translate(Math(element)); }

  // Joins the equations and frees their trees.
  static std::string Settle(std::map<std::string, tvsim::CalcObj*>& equations) {
    std::string text;
    for (const auto& equation : equations) {
      // std::map iterates its keys in byte-wise order, which fixes the order of the joined text.
      text += (text.empty() ? "" : "; ") + equation.first + ": " + Text(equation.second);
      // The trees in the map belong to the caller of FormEquations, so each one is deleted once
      // its text is taken.
      delete equation.second;
    }
    // Clearing leaves no dangling pointers in the map for a later call.
    equations.clear();
    return text;
  }

  // The stream text of a statement, used to build expected error texts that quote the statement.
  static std::string Printed(const mathml::Statement& statement) {
    std::ostringstream out;
    out << statement;
    return out.str();
  }

  tvml::TarvelModel model_;
  tvml::Module* module_;
  int last_id_ = 0;
  tvsim::DataValManager manager_;
  tvsim::DataValSet& values_;
  int errors_ = 0;
};

TEST_F(AnnotatorTest, ScalarEquations) {
  // Each case's lambda builds its element inside the loop, so no tree is shared between cases.
  const std::pair<std::function<E*()>, const char*> cases[] = {
      {[] {
         return Eq(Ci("x"), Apply(E::kTimes, {Ci("k"), Ci("y")}));
       },
       "x: (= x (* k y))"},
      // A state equation: the derivative on the left names the variable.
      {[] {
         return Eq(Apply(E::kDiff, {Node(E::kBvar, {Ci("time")}), Ci("x")}),
                   Apply(E::kMinus, {Ci("x")}));
       },
       "x: (= x (- x))"},
      {[] {
         return Eq(Ci("x"), Apply(E::kMinus, {Ci("y"), Ci("k")}));
       },
       "x: (= x (- y k))"},
      {[] {
         // A sum stays flat with all its operands, while a product of three (below) nests from the
         // left as (* (* y k) 2).
         return Eq(Ci("x"), Apply(E::kPlus, {Ci("y"), Ci("k"), Cn("1")}));
       },
       "x: (= x (+ y k 1))"},
      {[] { return Eq(Ci("x"), Apply(E::kPlus, {})); }, "x: (= x 0)"},
      {[] { return Eq(Ci("x"), Apply(E::kTimes, {})); }, "x: (= x 1)"},
      {[] {
         // The third factor is applied to the product of the first two.
         return Eq(Ci("x"), Apply(E::kTimes, {Ci("y"), Ci("k"), Cn("2")}));
       },
       "x: (= x (* (* y k) 2))"},
      {[] {
         return Eq(Ci("x"), Apply(E::kDivide, {Ci("y"), Ci("k")}));
       },
       "x: (= x (/ y k))"},
      // A quotient is a plain division.
      {[] {
         // The quotient 7 / 2 becomes (/ 7 2) rather than an integer division.
         return Eq(Ci("x"), Apply(E::kQuotient, {Cn("7"), Cn("2")}));
       },
       "x: (= x (/ 7 2))"},
      {[] {
         return Eq(Ci("x"), Apply(E::kRem, {Cn("7"), Cn("2")}));
       },
       "x: (= x (remainder 7 2))"},
      {[] {
         return Eq(Ci("x"), Apply(E::kPower, {Ci("y"), Cn("2")}));
       },
       "x: (= x (power y 2))"},
      {[] {
         return Eq(Ci("x"), Apply(E::kMax, {Ci("y"), Ci("k")}));
       },
       "x: (= x (max y k))"},
      {[] { return Eq(Ci("x"), Apply(E::kMean, {Ci("y")})); }, "x: (= x (mean y))"},
      {[] {
         return Eq(Ci("x"), Apply(E::kMin, {Ci("y"), Cn("0")}));
       },
       "x: (= x (min y 0))"},
      {[] {
         return Eq(Ci("x"), Apply(E::kPlus,
                                  {Token(E::kPi), Token(E::kExponentiale), Token(E::kEulergamma)}));
       },
       "x: (= x (+ 3.14159 2.71828 0.577216))"},
      // "time" is the simulated time even beside a quantity of that name;
      // "/sbml:" names are variables of an imported SBML document.
      {[] {
         // Text keeps the marker printed after time because it is not "{-1}". "/sbml:" with
         // nothing after the colon is still accepted, while "/sbml" without a colon is refused in
         // RefusedStatements.
         return Eq(Ci("x"), Apply(E::kPlus, {Ci("time"), Ci("/sbml:S"), Ci("/sbml:")}));
       },
       "x: (= x (+ time{-2.1} /sbml:S /sbml:))"},
      {[] {
         // The keyword is matched as "Delay" and printed as delay; the lowercase keyword "delay"
         // is refused.
         return Eq(Ci("x"), Keyword("Delay", {Ci("y"), Cn("2")}));
       },
       "x: (= x (delay y 2))"},
      {[] {
         return Eq(Ci("x"), Keyword("uniform_variate", {Cn("0"), Cn("1"), Cn("0"), Cn("1")}));
       },
       "x: (= x (uniform_variate 0 1 0 1))"},
      {[] {
         return Eq(Ci("x"), Keyword("gauss_variate", {Ci("y"), Ci("k")}));
       },
       "x: (= x (gauss_variate y k))"},
      {[] {
         return Eq(Ci("x"), Keyword("gamma_variate", {Cn("2"), Cn("3")}));
       },
       "x: (= x (gamma_variate 2 3))"},
      {[] { return Eq(Ci("x"), Keyword("exponential_variate", {Cn("2")})); },
       "x: (= x (exponential_variate 2))"},
      {[] { return Eq(Ci("x"), Keyword("poisson_variate", {Cn("4")})); },
       "x: (= x (poisson_variate 4))"},
      {[] {
         // Selector indices count from 1, so index 2 of v prints as v[2].
         return Eq(Ci("x"), Apply(E::kSelector, {Ci("v"), Cn("2")}));
       },
       "x: (= x v[2])"},
      {[] {
         // A selector on the left names one matrix element, which then becomes the key of the only
         // equation.
         return Eq(Apply(E::kSelector, {Ci("m"), Cn("2"), Cn("3")}), Ci("k"));
       },
       "m[2][3]: (= m[2][3] k)"},
      {[] {
         // The scalar product of w (1 x 3) and v (3 x 1) expands to a sum of three element
         // products.
         return Eq(Ci("x"), Apply(E::kScalarproduct, {Ci("w"), Ci("v")}));
       },
       "x: (= x (+ (* w[1] v[1]) (* w[2] v[2]) (* w[3] v[3])))"},
  };
  for (const auto& c : cases) {
    // The unique_ptr keeps the element alive long enough to print it for the failure message;
    // release then hands it to Translate, which wraps and frees it.
    std::unique_ptr<E> element(c.first());
    std::ostringstream printed;
    printed << *element;
    EXPECT_EQ(c.second, Translate(element.release())) << printed.str();
  }
}

TEST_F(AnnotatorTest, UnaryFunctions) {
  // Each unary operator applied to y must print as the named function; kMinus with one operand
  // prints as a negation "-".
  const std::pair<E::Type, const char*> cases[] = {
      {E::kAbs, "abs"},     {E::kArccos, "acos"},     {E::kArcsin, "asin"},
      {E::kArctan, "atan"}, {E::kCeiling, "ceiling"}, {E::kCos, "cos"},
      {E::kCosh, "cosh"},   {E::kExp, "exponential"}, {E::kFloor, "floor"},
      {E::kLn, "ln"},       {E::kRoot, "root"},       {E::kSin, "sin"},
      {E::kSinh, "sinh"},   {E::kTan, "tan"},         {E::kTanh, "tanh"},
      {E::kMinus, "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string("x: (= x (") + c.second + " y))",
              Translate(Eq(Ci("x"), Apply(c.first, {Ci("y")}))));
  }
  // A unary function of a vector becomes one equation per element, each applying the function to
  // that element.
  EXPECT_EQ("v[1]: (= v[1] (abs v[1])); v[2]: (= v[2] (abs v[2])); v[3]: (= v[3] (abs v[3]))",
            Translate(Eq(Ci("v"), Apply(E::kAbs, {Ci("v")}))));
}

TEST_F(AnnotatorTest, VectorAndMatrixEquations) {
  // The factor k is shared by every element.
  EXPECT_EQ("v[1]: (= v[1] (* k v[1])); v[2]: (= v[2] (* k v[2])); v[3]: (= v[3] (* k v[3]))",
            Translate(Eq(Ci("v"), Apply(E::kTimes, {Ci("k"), Ci("v")}))));
  // Adding a vector literal pairs its elements with v's in order: 1 with v[1], 2 with v[2] and y
  // with v[3].
  EXPECT_EQ(
      "v[1]: (= v[1] (+ v[1] 1)); v[2]: (= v[2] (+ v[2] 2)); v[3]: (= v[3] (+ v[3] y))",
      Translate(
          Eq(Ci("v"), Apply(E::kPlus, {Ci("v"), Node(E::kVector, {Cn("1"), Cn("2"), Ci("y")})}))));
  // Transposing the column v into the row w assigns element by element, w[i] = v[i].
  EXPECT_EQ("w[1]: (= w[1] v[1]); w[2]: (= w[2] v[2]); w[3]: (= w[3] v[3])",
            Translate(Eq(Ci("w"), Apply(E::kTranspose, {Ci("v")}))));
  // The rows of the literal fill n row by row: the first matrixrow gives n[1][1] and n[1][2].
  EXPECT_EQ(
      "n[1][1]: (= n[1][1] 1); n[1][2]: (= n[1][2] 2); n[2][1]: (= n[2][1] 3); "
      "n[2][2]: (= n[2][2] y)",
      Translate(Eq(Ci("n"), Node(E::kMatrix, {Node(E::kMatrixrow, {Cn("1"), Cn("2")}),
                                              Node(E::kMatrixrow, {Cn("3"), Ci("y")})}))));
  // A matrix times a column vector gives a row.
  EXPECT_EQ(
      "p[1]: (= p[1] (+ (* m[1][1] v[1]) (* m[1][2] v[2]) (* m[1][3] v[3]))); "
      "p[2]: (= p[2] (+ (* m[2][1] v[1]) (* m[2][2] v[2]) (* m[2][3] v[3])))",
      Translate(Eq(Ci("p"), Apply(E::kTimes, {Ci("m"), Ci("v")}))));
  // The derivative of a vector names its elements.
  EXPECT_EQ("u[1]: (= u[1] (- u[1]))",
            Translate(Eq(Apply(E::kDiff, {Node(E::kBvar, {Ci("time")}), Ci("u")}),
                         Apply(E::kMinus, {Ci("u")}))));
  // The vector product of v and w gives, for each i, the difference of the cross products of the
  // other two indices; for example, w[1] = v[2] w[3] - v[3] w[2].
  EXPECT_EQ(
      "w[1]: (= w[1] (- (* v[2] w[3]) (* v[3] w[2]))); "
      "w[2]: (= w[2] (- (* v[3] w[1]) (* v[1] w[3]))); "
      "w[3]: (= w[3] (- (* v[1] w[2]) (* v[2] w[1])))",
      Translate(Eq(Ci("w"), Apply(E::kVectorproduct, {Ci("v"), Ci("w")}))));
}

TEST_F(AnnotatorTest, EquationsComeInByteWiseNameOrder) {
  // With 12 elements, some indices have two digits, which is what makes the key order visible.
  const std::string text = Translate(Eq(Ci("big"), Apply(E::kTimes, {Cn("2"), Ci("big")})));
  // "name: equation; name: equation; ..."
  std::vector<std::string> names;
  // Each name runs up to the next colon; the next entry starts after the "; " that follows it.
  // This relies on no equation text here containing "; ".
  for (size_t at = 0; at < text.size();) {
    const size_t colon = text.find(':', at);
    names.push_back(text.substr(at, colon - at));
    const size_t next = text.find("; ", colon);
    at = next == std::string::npos ? text.size() : next + 2;
  }
  // '0' (0x30) sorts before ']' (0x5D), so "big[10]" through "big[12]" come before "big[1]".
  const std::vector<std::string> expected = {"big[10]", "big[11]", "big[12]", "big[1]",
                                             "big[2]",  "big[3]",  "big[4]",  "big[5]",
                                             "big[6]",  "big[7]",  "big[8]",  "big[9]"};
  EXPECT_EQ(expected, names);
}

TEST_F(AnnotatorTest, QuantitiesBecomeAnnotationsOfTheirShape) {
  base::Message message;
  // One annotator serves every case; each annotation it creates is handed to DeleteWithTrees after
  // printing.
  Annotator annotator(module_, values_, &message);
  const std::pair<const char*, const char*> cases[] = {
      {"x", "x=x"},
      {"v", "column 3 v [v[1]; v[2]; v[3]]"},
      {"r", "row 4 r [r[1]; r[2]; r[3]; r[4]]"},
      {"u", "column 1 u [u[1]]"},
      {"m", "2x3 m [m[1][1] m[1][2] m[1][3]; m[2][1] m[2][2] m[2][3]]"},
  };
  for (const auto& c : cases) {
    Annotation* annotation =
        annotator.CreateFromPhysicalQuantity(module_->GetPhysicalQuantityWithName(c.first));
    ASSERT_TRUE(annotation);
    EXPECT_EQ(c.second, Show(annotation));
    DeleteWithTrees(annotation);
  }
  // q has no dimension, so no annotation is made and the reason goes to the message.
  EXPECT_EQ(nullptr,
            annotator.CreateFromPhysicalQuantity(module_->GetPhysicalQuantityWithName("q")));
  EXPECT_EQ("physical quantity q has no dimension", message.GetError());
}

// Each piece becomes an if-then of the cond, and the otherwise value becomes its last, unguarded
// entry.
TEST_F(AnnotatorTest, ConditionalValues) {
  // "eq" compares inside a piece's condition and assigns elsewhere.
  EXPECT_EQ("x: (= x (cond (if-then (> y 0) 1) (if-then (= y 0) 2) 3))",
            Translate(Eq(Ci("x"), Piecewise({Piece(Cn("1"), Apply(E::kGt, {Ci("y"), Cn("0")})),
                                             Piece(Cn("2"), Apply(E::kEq, {Ci("y"), Cn("0")}))},
                                            Otherwise(Cn("3"))))));
  // Without an otherwise, the cond holds only its if-then entries.
  EXPECT_EQ("x: (= x (cond (if-then (> y 0) 1)))",
            Translate(Eq(Ci("x"), Piecewise({Piece(Cn("1"), Apply(E::kGt, {Ci("y"), Cn("0")}))}))));
  // Logical operators nest as given; the eq inside a condition prints as a comparison (= k y).
  EXPECT_EQ(
      "x: (= x (cond (if-then (and (>= y 0) (or (< y 1) (xor (<= k 0) (= k y)))) y)))",
      Translate(Eq(
          Ci("x"),
          Piecewise({Piece(
              Ci("y"),
              Apply(E::kAnd,
                    {Apply(E::kGeq, {Ci("y"), Cn("0")}),
                     Apply(E::kOr, {Apply(E::kLt, {Ci("y"), Cn("1")}),
                                    Apply(E::kXor, {Apply(E::kLeq, {Ci("k"), Cn("0")}),
                                                    Apply(E::kEq, {Ci("k"), Ci("y")})})})}))}))));
}

TEST_F(AnnotatorTest, CaseSets) {
  // The clause with a null condition is the fallback branch. In a case set the whole cond is the
  // equation, with the assignments inside its branches.
  EXPECT_EQ("x: (cond (if-then (= y 0) (= x 1)) (= x 2))",
            Translate(CaseSet({Clause(Apply(E::kEq, {Ci("y"), Cn("0")}), Eq(Ci("x"), Cn("1"))),
                               Clause(nullptr, Eq(Ci("x"), Cn("2")))})));
  // Every element of a vector is guarded by its own copy of the condition.
  EXPECT_EQ(
      "v[1]: (cond (if-then (> y 0) (= v[1] 1)) (if-then (< y 0) (= v[1] 4)) (= v[1] 7)); "
      "v[2]: (cond (if-then (> y 0) (= v[2] 2)) (if-then (< y 0) (= v[2] 5)) (= v[2] 8)); "
      "v[3]: (cond (if-then (> y 0) (= v[3] 3)) (if-then (< y 0) (= v[3] 6)) (= v[3] 9))",
      Translate(
          CaseSet({Clause(Apply(E::kGt, {Ci("y"), Cn("0")}),
                          Eq(Ci("v"), Node(E::kVector, {Cn("1"), Cn("2"), Cn("3")}))),
                   Clause(Apply(E::kLt, {Ci("y"), Cn("0")}),
                          Eq(Ci("v"), Node(E::kVector, {Cn("4"), Cn("5"), Cn("6")}))),
                   Clause(nullptr, Eq(Ci("v"), Node(E::kVector, {Cn("7"), Cn("8"), Cn("9")})))})));
}

TEST_F(AnnotatorTest, RefusedStatements) {
  // gt0 builds a boolean comparison and pair builds a two-element vector literal; the case lambdas
  // copy them and call them to get fresh trees.
  const E::Type kVector = E::kVector;
  auto gt0 = [] { return Apply(E::kGt, {Ci("y"), Cn("0")}); };
  auto pair = [kVector] { return Node(kVector, {Cn("1"), Cn("2")}); };
  // The loop adds "error: " to each text. Among the cases, the unknown name "nothing" and "/sbml"
  // without a colon are not found; the quantities with 0 elements, with 2000000000 elements and
  // with 10000000000 elements are refused by their size.
  const std::pair<std::function<E*()>, std::string> cases[] = {
      // Name resolution and leaves.
      {[] { return Eq(Ci("x"), Ci("nothing")); },
       "could not find physical quantity with name nothing"},
      {[] { return Eq(Ci("x"), Ci("/sbml")); }, "could not find physical quantity with name /sbml"},
      {[] { return Eq(Ci("q"), Cn("1")); }, "physical quantity q has no dimension"},
      {[] { return Eq(Ci("z"), Cn("1")); },
       "physical quantity z has a vector dimension of 0 rows and 0 columns"},
      // Element counts beyond the bound, refused before any allocation.
      {[] { return Eq(Ci("huge"), Cn("1")); },
       "physical quantity huge has 2000000000 elements, more than 1000000"},
      {[] { return Eq(Ci("wide"), Cn("1")); },
       "physical quantity wide has 10000000000 elements, more than 1000000"},
      // Operators without operands have no value to compute.
      {[] { return Eq(Ci("x"), Piecewise({Piece(Cn("1"), Apply(E::kAnd, {}))})); },
       "(and) without operands"},
      {[] { return Eq(Ci("x"), Piecewise({Piece(Cn("1"), Apply(E::kLt, {}))})); },
       "(lt) without operands"},
      {[] { return Eq(Ci("x"), Piecewise({Piece(Cn("1"), Apply(E::kEq, {}))})); },
       "(eq) without operands"},
      {[] { return Eq(Ci("x"), Piecewise({})); }, "(piecewise) without operands"},
      {[] { return Eq(Ci("x"), Token(E::kTrue)); },
       "the MathML's element is not supported yet: 137"},
      {[] { return Eq(Ci("x"), Token(E::kFalse)); },
       "the MathML's element is not supported yet: 54"},
      {[] { return Eq(Ci("x"), Token(E::kInfinity)); },
       "the MathML's element is not supported yet: 67"},
      {[] { return Eq(Ci("x"), Token(E::kNotanumber)); },
       "the MathML's element is not supported yet: 97"},
      {[] { return Eq(Ci("x"), new mathml::CnElement); }, "could not get value of <cn>"},
      {[] {
         // Keyword names are case-sensitive: only "Delay" is known.
         return Eq(Ci("x"), Keyword("delay", {Ci("y"), Cn("1")}));
       },
       "unknown keyword: delay"},
      // Assignments.
      {[pair] { return Eq(Ci("x"), pair()); }, "assignment for scalar, but got vector"},
      {[pair] { return Eq(Ci("v"), pair()); }, "vector size mismatch: 3 vs. 2"},
      {[] { return Eq(Ci("n"), Ci("x")); }, "assignment for matrix, but got scalar"},
      {[] { return Eq(Ci("time"), Cn("1")); },
       "assignment needs a variable on its left side, but got an unnamed scalar"},
      {[] { return Eq(Ci("/sbml:S"), Cn("1")); },
       "assignment needs a variable on its left side, but got an unnamed scalar"},
      {[] {
         // An eq at statement level with three operands is refused by its arity.
         return Apply(E::kEq, {Ci("x"), Ci("y"), Ci("k")});
       },
       "<eq> is binary, but got 3 arguments"},
      // Keywords.
      {[] {
         // Delay takes exactly two arguments; three are refused before any argument is checked.
         return Eq(Ci("x"), Keyword("Delay", {Ci("y"), Cn("1"), Cn("2")}));
       },
       "<csymbol>Delay</csymbol> expects 2 arguments, but got 3"},
      {[gt0] {
         // Keyword messages give the argument's position and name, and the kind of annotation that
         // was found.
         return Eq(Ci("x"), Keyword("uniform_variate", {gt0(), Cn("1"), Cn("0"), Cn("0")}));
       },
       "uniform_variate's 1st argument \"minimum\" must be scalar, but: boolean"},
      {[] {
         return Eq(Ci("x"), Keyword("uniform_variate", {Cn("0"), Cn("1"), Ci("v"), Cn("0")}));
       },
       "uniform_variate's 3rd argument \"left open\" must be scalar, but: vector"},
      {[] {
         return Eq(Ci("x"), Keyword("gamma_variate", {Cn("1"), Ci("v")}));
       },
       "gamma_variate's 2nd argument \"beta\" must be scalar, but: vector"},
      {[] { return Eq(Ci("x"), Keyword("gauss_variate", {Cn("1")})); },
       "<csymbol>gauss_variate</csymbol> expects 2 arguments, but got 1"},
      {[] { return Eq(Ci("x"), Keyword("ConstructSSM", {Ci("y")})); },
       "ConstructSSM is not yet implemented"},
      {[] {
         return Eq(Ci("v"), Keyword("Delay", {Ci("v"), Cn("1")}));
       },
       "Implement me!"},
      {[] {
         // A vector delay amount is refused with the generic text that quotes the whole
         // application.
         return Eq(Ci("x"), Keyword("Delay", {Ci("y"), Ci("v")}));
       },
       "could not create annotation of <apply>: (apply (csymbol Delay) (ci y) (ci v))"},
      // Builders of functions, logical operators and comparisons.
      {[] {
         return Eq(Ci("x"), Apply(E::kSin, {Ci("y"), Ci("k")}));
       },
       "<sin> with 2 arguments"},
      {[] { return Eq(Ci("x"), Apply(E::kFloor, {})); }, "<floor> without arguments"},
      {[] {
         // An and needs boolean operands; the plain scalar y is refused.
         return Eq(Ci("x"),
                   Piecewise({Piece(
                       Cn("1"), Apply(E::kAnd, {Apply(E::kGt, {Ci("y"), Cn("0")}), Ci("y")}))}));
       },
       "annotation must be boolean: scalar"},
      {[] {
         return Eq(Ci("x"), Piecewise({Piece(Cn("1"), Apply(E::kGt, {Ci("y"), Ci("v")}))}));
       },
       "annotation must be scalar: vector"},
      // Operator dispatch.
      {[] {
         return Eq(Ci("x"), Apply(E::kMinus, {Ci("y"), Ci("k"), Cn("1")}));
       },
       "<minus> with 3 arguments"},
      {[gt0] {
         return Eq(Ci("x"), Apply(E::kPlus, {gt0(), Ci("y")}));
       },
       "scalar/vector/matrix expected, but got boolean"},
      {[] {
         // A product of two vectors is refused and points to the explicit vector products.
         return Eq(Ci("x"), Apply(E::kTimes, {Ci("v"), Ci("w")}));
       },
       "to avoid ambiguity, <times> for vectors must be replaced with <outerproduct>, "
       "<innerproduct> etc.:vector"},
      {[] {
         // A column vector times a matrix is refused, while a matrix times a column vector
         // succeeds above.
         return Eq(Ci("r"), Apply(E::kTimes, {Ci("v"), Ci("m")}));
       },
       "found a column vector <times>-ed by matrix"},
      {[] {
         return Eq(Ci("x"), Apply(E::kDivide, {Ci("y"), Ci("v")}));
       },
       "divisor must be scalar: vector"},
      {[] {
         return Eq(Ci("x"), Apply(E::kDivide, {Ci("y"), Ci("k"), Cn("1")}));
       },
       "<divide> is binary, but got 3 arguments"},
      {[] { return Eq(Ci("x"), Apply(E::kQuotient, {Ci("y")})); }, "<quotient> with 1 arguments"},
      {[] { return Eq(Ci("x"), Apply(E::kRem, {Ci("y")})); }, "<rem> with 1 arguments"},
      {[] { return Eq(Ci("x"), Apply(E::kPower, {Ci("y")})); }, "<power> with 1 arguments"},
      {[] {
         return Eq(Ci("x"), Apply(E::kPower, {Ci("y"), Ci("v")}));
       },
       "<power> expects scalar, but got vector"},
      {[] {
         return Eq(Ci("x"), Apply(E::kDiff, {Ci("v"), Ci("x")}));
       },
       "<diff>'s first argument must be scalar: vector"},
      {[] { return Eq(Ci("x"), Apply(E::kDiff, {Ci("x")})); },
       "<diff> is binary, but got 1 arguments"},
      {[] { return Eq(Ci("x"), Apply(E::kMax, {})); }, "<max> needs at least one argument"},
      {[] { return Eq(Ci("x"), Apply(E::kMin, {Ci("v")})); },
       "<min> with vector/matrix parameter: vector"},
      {[] {
         return Eq(Ci("x"), Apply(E::kMean, {Ci("y"), Ci("v")}));
       },
       "scalar parameter expected, but got vector"},
      {[] {
         return Eq(Ci("x"), Apply(E::kOuterproduct, {Ci("y"), Ci("v")}));
       },
       "<outerproduct> expectes vector, but scalar"},
      {[] {
         return Eq(Ci("x"), Apply(E::kVectorproduct, {Ci("v"), Ci("y")}));
       },
       "<vectorproduct> expectes vector, but scalar"},
      {[] { return Eq(Ci("x"), Apply(E::kScalarproduct, {Ci("v")})); },
       "<scalarproduct> with 1 arguments"},
      {[] {
         return Eq(Ci("x"), Apply(E::kSelector, {Ci("y"), Cn("1")}));
       },
       "<selector> expectes vector or matrix, but scalar"},
      {[] {
         return Eq(Ci("x"), Apply(E::kSelector, {Ci("v"), Cn("1"), Cn("1")}));
       },
       "<selector> with 3 arguments, which first one must be matrix, but got vector"},
      {[] { return Eq(Ci("x"), Apply(E::kSelector, {Ci("v")})); }, "<selector> with 1 arguments"},
      {[] {
         // Index 4 is beyond v's three elements, which gives the generic refusal of the
         // application.
         return Eq(Ci("x"), Apply(E::kSelector, {Ci("v"), Cn("4")}));
       },
       "could not create annotation of <apply>: (apply (selector) (ci v) (cn 4))"},
      {[] { return Eq(Ci("v"), Apply(E::kTranspose, {})); }, "<transpose> without arguments"},
      {[] {
         return Eq(Ci("v"), Apply(E::kTranspose, {Ci("w"), Ci("w")}));
       },
       "<transpose> with 2 arguments"},
      {[] { return Eq(Ci("x"), Apply(E::kLog, {Ci("y")})); }, "does not support <log> yet"},
      {[] { return Eq(Ci("x"), Apply(E::kNot, {Ci("y")})); }, "does not support <not> yet"},
      {[] {
         return Eq(Ci("x"), Apply(E::kNeq, {Ci("y"), Ci("k")}));
       },
       "does not support <neq> yet"},
      {[] { return Eq(Ci("x"), Apply(E::kDeterminant, {Ci("n")})); },
       "does not support <determinant> yet"},
      {[] { return Eq(Ci("x"), Apply(E::kSum, {Ci("y")})); }, "does not support <sum> yet"},
      {[] { return Node(E::kApply); }, "<apply> without an operator"},
      {[] {
         // Argument 1 here is the <degree> child, which has no annotation of its own.
         return Eq(Ci("x"), Apply(E::kRoot, {Node(E::kDegree, {Cn("3")}), Ci("y")}));
       },
       "could not find annotation of argument 1 of <apply>: (apply (root) (degree (cn 3)) (ci y))"},
      {[] {
         // The bound variable of a diff must be a quantity name; a keyword or an empty bvar leaves
         // argument 0 without an annotation.
         return Eq(Apply(E::kDiff, {Node(E::kBvar, {Csymbol("Delay")}), Ci("x")}), Cn("1"));
       },
       "could not find annotation of argument 0 of <bvar>: (bvar (csymbol Delay))"},
      {[] {
         return Eq(Apply(E::kDiff, {Node(E::kBvar), Ci("x")}), Cn("1"));
       },
       "could not find annotation of argument 0 of <bvar>: (bvar)"},
      // Vector and matrix literals.
      {[] { return Eq(Ci("v"), Node(E::kVector)); }, "<vector> has no elements: (vector)"},
      {[gt0] {
         return Eq(Ci("p"), Node(E::kVector, {Cn("1"), gt0()}));
       },
       "vector's element must be scalar: boolean"},
      {[] {
         // The index in the message counts from 0: the keyword is the second element, so it is
         // index 1.
         return Eq(Ci("p"), Node(E::kVector, {Cn("1"), Csymbol("Delay")}));
       },
       "could not find annotation of index 1 of <vector>: (csymbol Delay)"},
      {[] { return Eq(Ci("n"), Node(E::kMatrix)); }, "<matrix> has no rows: (matrix)"},
      {[] { return Eq(Ci("n"), Node(E::kMatrix, {Node(E::kMatrixrow)})); },
       "matrix's first row has no elements: (matrix (matrixrow))"},
      {[] { return Eq(Ci("n"), Node(E::kMatrix, {Cn("1")})); },
       "matrix's child must be matrixrow: (cn 1)"},
      {[] {
         // A later row with fewer elements than the first row is refused and quoted.
         return Eq(Ci("n"), Node(E::kMatrix, {Node(E::kMatrixrow, {Cn("1"), Cn("2")}),
                                              Node(E::kMatrixrow, {Cn("3")})}));
       },
       "matrix's row 2 has fewer elements than its first row: (matrixrow (cn 3))"},
      {[] {
         // The keyword sits in the second position of the row, which the message reports as column
         // 1.
         return Eq(Ci("n"), Node(E::kMatrix, {Node(E::kMatrixrow, {Cn("1"), Csymbol("Delay")})}));
       },
       "could not find annotation of element of column 1 of <matrix>: (csymbol Delay)"},
      {[] { return Eq(Ci("n"), Node(E::kMatrix, {Node(E::kMatrixrow, {Ci("v")})})); },
       "matrix's element must be scalar: vector"},
      // Pieces.
      {[] { return Eq(Ci("x"), Piecewise({Piece(Cn("1"), Cn("1"))})); },
       "<piece>'s condition has other type than boolean: (piece (cn 1) (cn 1))"},
      {[gt0] { return Eq(Ci("x"), Piecewise({Piece(gt0(), gt0())})); },
       "<piece>'s consequent has other type than scalar: (piece (apply (gt) (ci y) (cn 0)) "
       "(apply (gt) (ci y) (cn 0)))"},
      {[gt0] { return Eq(Ci("x"), Piecewise({Piece(Csymbol("Delay"), gt0())})); },
       "could not find annotation of consequent: (piece (csymbol Delay) (apply (gt) (ci y) (cn "
       "0)))"},
      {[] { return Eq(Ci("x"), Piecewise({Piece(Cn("1"), Csymbol("Delay"))})); },
       "could not find annotation of codition: (piece (cn 1) (csymbol Delay))"},
      {[] { return Eq(Ci("x"), Piecewise({Piece(Cn("1"), nullptr)})); },
       "missing condition of <piece>: (piece (cn 1) undef)"},
      {[gt0] { return Eq(Ci("x"), Piecewise({Piece(nullptr, gt0())})); },
       "missing consequent of <piece>: (piece nan (apply (gt) (ci y) (cn 0)))"},
      {[gt0, pair] { return Eq(Ci("x"), Piecewise({Piece(Cn("1"), gt0())}, Otherwise(pair()))); },
       "<otherwise>'s child has other type than scalar: (otherwise (vector (cn 1) (cn 2)))"},
      {[gt0] { return Eq(Ci("x"), Piecewise({Piece(Cn("1"), gt0())}, Otherwise(nullptr))); },
       "could not find annotation of child of <otherwise>: (otherwise)"},
      // Statements.
      {[gt0] { return gt0(); },
       "the <math> holds a value, not an equation: write it as "
       "<apply><eq/><ci>name</ci>...</apply>, "
       "the value after the name it gives ((math (apply (gt) (ci y) (cn 0))))"},
      {[] { return Csymbol("Delay"); },
       "could not find annotation of arugment 0 of <math>: (math (csymbol Delay))"},
  };
  // The element is printed before release so that the failure message can show it after Translate
  // has freed it.
  for (const auto& c : cases) {
    std::unique_ptr<E> element(c.first());
    std::ostringstream printed;
    printed << *element;
    EXPECT_EQ("error: " + c.second, Translate(element.release())) << printed.str();
  }
}

TEST_F(AnnotatorTest, OperatorWithoutOperandsNamesTheQuantity) {
  base::Message message;
  Annotator annotator(module_, values_, &message);
  // A quantity name set on the annotator is added to the refusal text as "in physical quantity x".
  annotator.set_quantity_name("x");
  std::unique_ptr<mathml::Statement> statement(
      Math(Eq(Ci("x"), Piecewise({Piece(Cn("1"), Apply(E::kOr, {}))}))));
  std::map<std::string, tvsim::CalcObj*> equations;
  EXPECT_FALSE(annotator.FormEquations(statement.get(), &equations));
  EXPECT_EQ(message.GetError(), "(or) without operands in physical quantity x");
}

TEST_F(AnnotatorTest, ApplicationWithoutRuleHasOneMessage) {
  // An application whose operator is a <ci> is refused with a single message, and errors_ confirms
  // that no generic message is added on top.
  EXPECT_EQ("error: does not support <ci> yet",
            Translate(Eq(Ci("x"), ApplyOp(Ci("k"), {Ci("y")}))));
  EXPECT_EQ(1, errors_);
  // A product refused without a text of its own.
  EXPECT_EQ(
      "error: could not create annotation of <apply>: (apply (times) (ci y) (apply (gt) (ci y) "
      "(cn 0)))",
      Translate(Eq(Ci("x"), Apply(E::kTimes, {Ci("y"), Apply(E::kGt, {Ci("y"), Cn("0")})}))));
  EXPECT_EQ(1, errors_);
  // With a vector literal in place of v, the product is refused with the generic text that quotes
  // the application.
  EXPECT_EQ(
      "error: could not create annotation of <apply>: (apply (times) (ci m) (vector (cn 1) "
      "(cn 2) (cn 3)))",
      Translate(
          Eq(Ci("p"), Apply(E::kTimes, {Ci("m"), Node(E::kVector, {Cn("1"), Cn("2"), Cn("3")})}))));
}

TEST_F(AnnotatorTest, RefusedShapesOfStatements) {
  // A <math> with two children reports the child left over after the equation and quotes the whole
  // statement.
  mathml::ElementStatement* two_children =
      new mathml::ElementStatement(Node(E::kMath, {Eq(Ci("x"), Cn("1")), Ci("y")}));
  const std::string two_text = "error: it should not remain elements: " + Printed(*two_children);
  EXPECT_EQ(two_text, Translate(two_children));

  // Extra elements of a later row are never read.
  EXPECT_EQ(
      "error: it should not remain elements: (math (apply (eq) (ci n) (matrix (matrixrow "
      "(cn 1) (cn 2)) (matrixrow (cn 3) (cn 4) (cn 5)))))",
      Translate(Eq(Ci("n"), Node(E::kMatrix, {Node(E::kMatrixrow, {Cn("1"), Cn("2")}),
                                              Node(E::kMatrixrow, {Cn("3"), Cn("4"), Cn("5")})}))));

  // A clause condition must annotate as boolean; a plain number is refused.
  mathml::ClauseStatement* number_condition = Clause(Cn("1"), Eq(Ci("x"), Cn("1")));
  EXPECT_EQ("error: condition's annotation must be boolean: (math (cn 1))",
            Translate(CaseSet({number_condition})));
  // A clause body must be an equation; a bare value is refused.
  EXPECT_EQ("error: statement's annotation must be void: (math (ci y))",
            Translate(CaseSet({Clause(Apply(E::kGt, {Ci("y"), Cn("0")}), Ci("y"))})));

  // The clauses assign different variables: k appears only in the fallback, so the message names k
  // and quotes the first clause.
  mathml::ConditionalStatement* unequal =
      CaseSet({Clause(Apply(E::kGt, {Ci("y"), Cn("0")}), Eq(Ci("x"), Cn("1"))),
               Clause(nullptr, Eq(Ci("k"), Cn("2")))});
  // The clause text is taken before Translate, which takes over the statement and frees it.
  const std::string first_clause = Printed(*unequal->branches()[0]);
  EXPECT_EQ("error: variable k is not defined in every clause: " + first_clause,
            Translate(unequal));
}

TEST_F(AnnotatorTest, SuccessiveStatementsDeliverOnlyTheirOwnEquations) {
  base::Message message;
  Annotator annotator(module_, values_, &message);
  std::unique_ptr<mathml::Statement> first(Math(Eq(Ci("x"), Cn("1"))));
  std::unique_ptr<mathml::Statement> second(Math(Eq(Ci("y"), Ci("x"))));
  std::map<std::string, tvsim::CalcObj*> equations;
  ASSERT_TRUE(annotator.FormEquations(first.get(), &equations));
  EXPECT_EQ("x: (= x 1)", Settle(equations));
  std::unique_ptr<tvsim::CalcObj> stale(Var("stale"));
  // The stale entry stays owned by the unique_ptr; the next call must drop it from the map,
  // leaving only y.
  equations["z"] = stale.get();  // replaced, not merged
  ASSERT_TRUE(annotator.FormEquations(second.get(), &equations));
  EXPECT_EQ("y: (= y x)", Settle(equations));
}

TEST_F(AnnotatorTest, EarlierErrorFailsAValidStatement) {
  base::Message message;
  // The message already holds an error before the annotator is made.
  message.Error(1, "elsewhere", "earlier failure");
  Annotator annotator(module_, values_, &message);
  std::unique_ptr<mathml::Statement> statement(Math(Eq(Ci("x"), Cn("1"))));
  std::map<std::string, tvsim::CalcObj*> equations;
  // The earlier error alone makes a valid statement fail: no error is added, and no equation comes
  // out.
  EXPECT_FALSE(annotator.FormEquations(statement.get(), &equations));
  EXPECT_EQ(1, message.GetNumOfErrors());
  EXPECT_TRUE(equations.empty());
}

TEST_F(AnnotatorTest, KeepsTheAnnotationOfARefusedStatement) {
  base::Message message;
  Annotator annotator(module_, values_, &message);
  std::unique_ptr<mathml::Statement> statement(Math(Apply(E::kGt, {Ci("y"), Cn("0")})));
  std::map<std::string, tvsim::CalcObj*> equations;
  EXPECT_FALSE(annotator.FormEquations(statement.get(), &equations));
  // A refused statement keeps its annotation, and the annotator's stream lists it under statements
  // until Clear removes it.
  ASSERT_TRUE(annotator.Lookup(statement.get()));
  EXPECT_EQ(Annotation::kBoolean, annotator.Lookup(statement.get())->type());
  std::ostringstream out;
  out << annotator;
  EXPECT_EQ("for statements:\n (math (apply (gt) (ci y) (cn 0))) ... boolean\n", out.str());
  annotator.Clear();
  EXPECT_EQ(nullptr, annotator.Lookup(statement.get()));
}

TEST_F(AnnotatorTest, EveryNamedConstantIsAValueOfItsOwn) {
  base::Message message;
  Annotator annotator(module_, values_, &message);
  std::unique_ptr<mathml::Statement> statement(
      Math(Eq(Ci("x"), Apply(E::kPlus, {Token(E::kPi), Token(E::kPi)}))));
  std::map<std::string, tvsim::CalcObj*> equations;
  ASSERT_TRUE(annotator.FormEquations(statement.get(), &equations));
  std::unique_ptr<tvsim::CalcObj> equation(equations["x"]);
  // operand(1) of the equation is its right side, the sum of the two pi tokens.
  const auto& sum = static_cast<const tvsim::CalcOperObj&>(
      *static_cast<const tvsim::CalcOperObj&>(*equation).operand(1));
  ASSERT_EQ(2u, sum.operands().size());
  // Each pi token has its own value, so the two constants' values compare unequal.
  EXPECT_NE(static_cast<const tvsim::CalcConstObj*>(sum.operand(0))->value(),
            static_cast<const tvsim::CalcConstObj*>(sum.operand(1))->value());
}

TEST(AnnotatorDeathTest, NeedsModuleAndCollector) {
  tvsim::DataValManager manager;
  base::Message message;
  tvml::TarvelModel model;
  auto* module = new tvml::Module(&model, tvml::Module::kFunctionalUnit, boost::uuids::uuid{}, "m");
  // The constructor dies on a null module or a null message; the death text must match "module" or
  // "message".
  EXPECT_DEATH(Annotator(nullptr, manager.GetDefaultSet(), &message), "module");
  EXPECT_DEATH(Annotator(module, manager.GetDefaultSet(), nullptr), "message");
}

}  // namespace
}  // namespace cas
