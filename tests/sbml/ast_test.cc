/*
 * Checks how libSBML math trees become the simulator's calculation trees. Formulas are parsed by
 * libSBML from infix text or MathML, converted by AST::toCalcObj against a default value set, and
 * compared as printed text, as constants, or as values checked against libSBML's own evaluator. A
 * refusal is checked as the single error a failed conversion leaves in a message, and against
 * AST::Refusal, which gives the same text without converting. Further tests cover AST entries that
 * share their tree with copies, and EventClause objects that hand over a conditional tree exactly
 * once.
 */
#include "sbml/ast.h"

#include <gtest/gtest.h>

#include <sbml/SBMLTransforms.h>
#include <sbml/SBMLTypes.h>
#include <sbml/math/L3Parser.h>
#include <sbml/math/L3ParserSettings.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "calc_objs/calc_test_util.h"
#include "data_vals/data_val.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"

namespace sbml {
namespace {

// Lets unique_ptr release libSBML nodes through the library's own free function, so parsed trees
// are freed on every path, including an early return from a failed ASSERT.
struct NodeDeleter {
  void operator()(ASTNode_t* node) const { ASTNode_free(node); }
};
typedef std::unique_ptr<ASTNode_t, NodeDeleter> NodePtr;

// On a parse error this records a non-fatal failure with libSBML's last parse message and returns
// an empty pointer. Later conversions then receive null.
NodePtr Formula(const std::string& text) {
  NodePtr node(SBML_parseL3Formula(text.c_str()));
  EXPECT_TRUE(node) << text << ": " << SBML_getLastParseL3Error();
  return node;
}

// Wraps the body in a math element in the MathML namespace. readMathMLFromString yields null for
// text it cannot read, which the EXPECT reports with the body.
NodePtr MathML(const std::string& body) {
  const std::string text = "<math xmlns='http://www.w3.org/1998/Math/MathML'>" + body + "</math>";
  NodePtr node(readMathMLFromString(text.c_str()));
  EXPECT_TRUE(node) << body;
  return node;
}

// Builds an AST_NAME node by hand, without parsing, so a test can hand the converter a bare name
// or give a hand-built node children.
NodePtr Name(const char* name) {
  ASTNode_t* node = ASTNode_createWithType(AST_NAME);
  ASTNode_setName(node, name);
  return NodePtr(node);
}

// Prints the tree in the prefix form the tests compare against. For example, "a - y" prints as "(-
// /sbml:a{-1} /sbml:y{-1})".
std::string Text(const tvsim::CalcObj& tree) {
  std::ostringstream out;
  out << tree;
  return out.str();
}

class AstTest : public ::testing::Test {
 protected:
  // values_ is bound from manager_ here. This works only because manager_ is declared first, and
  // members are built in declaration order.
  AstTest() : values_(manager_.GetDefaultSet()) {}

  // The converted tree's text; "" when the conversion failed.
  std::string Convert(const ASTNode_t* node) {
    // Errors go to the shared message_, so they add up across calls within one test.
    // ConvertsFormulas relies on that to check the total stays 0.
    std::unique_ptr<tvsim::CalcObj> tree(AST::toCalcObj(node, values_, &message_));
    if (!tree) return "";
    return Text(*tree);
  }

  // The error of a conversion that must fail with exactly one error.
  std::string Refusal(const ASTNode_t* node) {
    // A fresh message keeps the exactly-one-error count to this conversion alone, unaffected by
    // earlier calls in the test.
    base::Message message;
    std::unique_ptr<tvsim::CalcObj> tree(AST::toCalcObj(node, values_, &message));
    EXPECT_FALSE(tree);
    EXPECT_EQ(1, message.GetNumOfErrors());
    return message.GetError();
  }

  // Must stay declared before values_, which is initialised from it.
  tvsim::DataValManager manager_;
  tvsim::DataValSet& values_;
  base::Message message_;
};

// Names gain a /sbml: prefix and a {-1} suffix, and time prints as time{-2.1}. Also, "!=" becomes
// not around "=", sqrt becomes a one-operand root, and pi prints as 3.14159. A chain such as a + b
// + c stays one n-ary node, while a * b / c nests.
TEST_F(AstTest, ConvertsFormulas) {
  const std::pair<const char*, const char*> cases[] = {
      {"a - y", "(- /sbml:a{-1} /sbml:y{-1})"},
      {"-x", "(- /sbml:x{-1})"},
      {"a + b + c", "(+ /sbml:a{-1} /sbml:b{-1} /sbml:c{-1})"},
      {"a * b / c", "(/ (* /sbml:a{-1} /sbml:b{-1}) /sbml:c{-1})"},
      {"x ^ 2", "(power /sbml:x{-1} 2)"},
      {"pow(x, 0.5)", "(power /sbml:x{-1} 0.5)"},
      {"x != y", "(not (= /sbml:x{-1} /sbml:y{-1}))"},
      {"x == y", "(= /sbml:x{-1} /sbml:y{-1})"},
      {"x > 1 && (y <= 2 || z >= 3) && w < 4",
       "(and (> /sbml:x{-1} 1) (or (<= /sbml:y{-1} 2) (>= /sbml:z{-1} 3)) (< /sbml:w{-1} 4))"},
      {"xor(a > b, !(a < b))",
       "(xor (> /sbml:a{-1} /sbml:b{-1}) (not (< /sbml:a{-1} /sbml:b{-1})))"},
      {"sqrt(x)", "(root /sbml:x{-1})"},
      {"time * k", "(* time{-2.1} /sbml:k{-1})"},
      {"2 * pi", "(* 2 3.14159)"},
      {"abs(ceil(floor(x)))", "(abs (ceiling (floor /sbml:x{-1})))"},
      {"exp(ln(x))", "(exponential (ln /sbml:x{-1}))"},
      {"sin(cos(tan(x)))", "(sin (cos (tan /sbml:x{-1})))"},
      {"asin(acos(atan(x)))", "(asin (acos (atan /sbml:x{-1})))"},
      {"sinh(cosh(tanh(x)))", "(sinh (cosh (tanh /sbml:x{-1})))"},
  };
  for (const auto& c : cases) {
    NodePtr node = Formula(c.first);
    EXPECT_EQ(c.second, Convert(node.get())) << c.first;
  }
  // The loop's conversions all wrote to message_, so a zero count shows that no case failed, even
  // one whose text happened to match.
  EXPECT_EQ(0, message_.GetNumOfErrors()) << message_.GetError();
}

TEST_F(AstTest, KindsOfMinusAndNaryNodes) {
  std::unique_ptr<tvsim::CalcObj> difference(
      AST::toCalcObj(Formula("x - y").get(), values_, &message_));
  std::unique_ptr<tvsim::CalcObj> negation(AST::toCalcObj(Formula("-x").get(), values_, &message_));
  std::unique_ptr<tvsim::CalcObj> sum(
      AST::toCalcObj(Formula("a + b + c").get(), values_, &message_));
  // Checked before the casts below, which treat each result as a CalcOperObj and would dereference
  // null otherwise.
  ASSERT_TRUE(difference && negation && sum);
  EXPECT_EQ(tvsim::MINUS_BINARY, difference->type());
  EXPECT_EQ(2u, static_cast<tvsim::CalcOperObj&>(*difference).operands().size());
  EXPECT_EQ(tvsim::MINUS_UNARY, negation->type());
  EXPECT_EQ(1u, static_cast<tvsim::CalcOperObj&>(*negation).operands().size());
  EXPECT_EQ(3u, static_cast<tvsim::CalcOperObj&>(*sum).operands().size());
}

// Every numeric form, including a rational 1/4 read from MathML and INF, must become a CONSTANT
// holding a double. EXPECT_EQ compares exactly, and infinity equals itself.
TEST_F(AstTest, NumbersBecomeConstantsOfTheirValue) {
  const std::pair<NodePtr, double> cases[] = {
      {Formula("3"), 3.0},  // an integer node
      {Formula("2.5"), 2.5},
      {Formula("1e3"), 1000.0},
      {MathML("<cn type='rational'>1<sep/>4</cn>"), 0.25},
      {Formula("pi"), 3.141592653589793},
      {Formula("INF"), std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    std::unique_ptr<tvsim::CalcObj> tree(AST::toCalcObj(c.first.get(), values_, &message_));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tvsim::CONSTANT, tree->type());
    // The constant's value is a generic data value; these cases expect it to be the double kind.
    auto* value =
        static_cast<tvsim::DataValDouble*>(static_cast<tvsim::CalcConstObj&>(*tree).value());
    EXPECT_EQ(c.second, value->value());
  }
}

// Time prints as time{-2.1} whatever text the csymbol carries (here "t"), while a plain name keeps
// its own text under the /sbml: prefix.
TEST_F(AstTest, TimeAndNamesBecomeUnboundVariables) {
  // The MathML time symbol carries the name the document gives it.
  NodePtr time = MathML(
      "<csymbol encoding='text' definitionURL='http://www.sbml.org/sbml/symbols/time'>t</csymbol>");
  EXPECT_EQ("time{-2.1}", Convert(time.get()));
  EXPECT_EQ("/sbml:s{-1}", Convert(Name("s").get()));
  // toCalcVarObj takes no value set, so the leaf carries the prefixed name and UNDEFINED_VAR_ID
  // instead of a bound variable.
  std::unique_ptr<tvsim::CalcVarObj> leaf(AST::toCalcVarObj(Name("S1").get()));
  EXPECT_EQ("/sbml:S1", leaf->name());
  EXPECT_EQ(tvsim::UNDEFINED_VAR_ID, leaf->GetVarGID());
}

TEST_F(AstTest, RefusesUnsupportedMath) {
  const std::pair<NodePtr, const char*> cases[] = {
      {Formula("root(3, x)"), "not yet support ROOT"},
      {Formula("exponentiale"), "not yet support Constant E"},
      {Formula("true"), "not yet support Boolean"},
      {Formula("false"), "not yet support Boolean"},
      {Formula("log(x)"), "not yet support LOG"},
      {Formula("log(2, x)"), "not yet support LOG"},
      {Formula("f(x)"), "not yet support user-defined functions"},
      {Formula("piecewise(1, x > 0, 2)"), "not yet support PIECEWISE"},
      {Formula("delay(x, 1)"), "not yet support DELAY"},
      {Formula("avogadro"), "unknown Constant"},
      {Formula("rateOf(x)"), "not yet support RATE_OF"},
      {Formula("2 * rateOf(x)"), "not yet support RATE_OF"},
      // max and min of nothing have no value.
      {Formula("max()"), "MAX needs at least one argument"},
      {Formula("min()"), "MIN needs at least one argument"},
      // Operators without enough arguments are named as MathML writes them.
      {MathML("<apply><quotient/><ci>x</ci></apply>"), "<quotient/> needs 2 arguments, has 1"},
      {MathML("<apply><rem/><ci>x</ci></apply>"), "<rem/> needs 2 arguments, has 1"},
      {MathML("<apply><implies/><ci>a</ci></apply>"), "<implies/> needs 2 arguments, has 1"},
      {MathML("<apply><divide/><ci>x</ci></apply>"), "<divide/> needs 2 arguments, has 1"},
      {MathML("<apply><power/><ci>x</ci></apply>"), "<power/> needs 2 arguments, has 1"},
      {MathML("<apply><minus/></apply>"), "<minus/> needs 1 argument, has 0"},
      {MathML("<apply><neq/><ci>x</ci></apply>"), "<neq/> needs 2 arguments, has 1"},
      {MathML("<apply><plus/><cn>1</cn><apply><sin/></apply></apply>"),
       "<sin/> needs 1 argument, has 0"},
      {Formula("max(a, log(x))"), "not yet support LOG"},
      {Formula("quotient(x, log(y))"), "not yet support LOG"},
      {MathML("<lambda><bvar><ci>x</ci></bvar><ci>x</ci></lambda>"), "not yet support Lambda"},
      // A failure deep inside a tree is reported once; the nodes built so far
      // are freed.
      {Formula("a + b * (c - log(x))"), "not yet support LOG"},
      {Formula("(a - b) / factorial(x)"), "not yet support FACTORIAL"},
  };
  // Each case is checked twice: through a full conversion, and through AST::Refusal, which must
  // agree with it word for word.
  for (const auto& c : cases) {
    EXPECT_EQ(c.second, Refusal(c.first.get()));
    // The check without conversion gives the same text.
    EXPECT_EQ(c.second, AST::Refusal(c.first.get()));
  }
}

// Each node is built by type alone, with no children, so the refusal must come from the type
// before any argument count is judged.
TEST_F(AstTest, RefusesEveryUnsupportedFunctionByName) {
  const std::pair<ASTNodeType_t, const char*> cases[] = {
      {AST_FUNCTION_ARCCOSH, "ARCCOSH"},     {AST_FUNCTION_ARCCOT, "ARCCOT"},
      {AST_FUNCTION_ARCCOTH, "ARCCOTH"},     {AST_FUNCTION_ARCCSC, "ARCCSC"},
      {AST_FUNCTION_ARCCSCH, "ARCCSCH"},     {AST_FUNCTION_ARCSEC, "ARCSEC"},
      {AST_FUNCTION_ARCSECH, "ARCSECH"},     {AST_FUNCTION_ARCSINH, "ARCSINH"},
      {AST_FUNCTION_ARCTANH, "ARCTANH"},     {AST_FUNCTION_COT, "COT"},
      {AST_FUNCTION_COTH, "COTH"},           {AST_FUNCTION_CSC, "CSC"},
      {AST_FUNCTION_CSCH, "CSCH"},           {AST_FUNCTION_DELAY, "DELAY"},
      {AST_FUNCTION_FACTORIAL, "FACTORIAL"}, {AST_FUNCTION_LOG, "LOG"},
      {AST_FUNCTION_PIECEWISE, "PIECEWISE"}, {AST_FUNCTION_SEC, "SEC"},
      {AST_FUNCTION_SECH, "SECH"},           {AST_FUNCTION_RATE_OF, "RATE_OF"},
  };
  for (const auto& c : cases) {
    NodePtr node(ASTNode_createWithType(c.first));
    EXPECT_EQ(std::string("not yet support ") + c.second, Refusal(node.get()));
  }
}

// Node types beyond the core that libSBML hands over: refused under the name
// libSBML gives them, "unknown node" where it gives none.
TEST_F(AstTest, RefusesOtherNodesUnderTheirLibsbmlName) {
  NodePtr normal = MathML(
      "<apply><csymbol encoding='text' "
      "definitionURL='http://www.sbml.org/sbml/symbols/distrib/normal'>normal</csymbol>"
      "<cn>0</cn><cn>1</cn></apply>");
  EXPECT_EQ("not yet support normal", Refusal(normal.get()));
  // Types for which libSBML gives no name fall back to "unknown node". The enum value is streamed
  // so a failing row can be identified.
  for (ASTNodeType_t type : {AST_UNKNOWN, AST_LINEAR_ALGEBRA_VECTOR, AST_STATISTICS_MEAN}) {
    NodePtr node(ASTNode_createWithType(type));
    EXPECT_EQ("unknown node", Refusal(node.get())) << type;
  }
}

// The value of a formula over numbers only, as the converted tree computes
// it and as libSBML computes it.
class AstValueTest : public ::testing::Test {
 protected:
  // Converts the formula and runs it through the fixture. A conversion or run failure is reported
  // with the fixture's error, and 0 is returned.
  double Ours(const std::string& text) {
    NodePtr node = Formula(text);
    std::unique_ptr<tvsim::CalcObj> tree(AST::toCalcObj(node.get(), f_.values(), &f_.message()));
    double result = 0;
    EXPECT_TRUE(tree && f_.Run(*tree, &result)) << text << ": " << f_.error();
    return result;
  }

  // "%" reads as libSBML's piecewise form of the remainder, not as rem.
  static double Libsbml(const std::string& text) {
    // With this off, "%" parses as libSBML's piecewise remainder instead of rem. The reference
    // rows below depend on that reading.
    L3ParserSettings settings;
    settings.setParseModuloL3v2(false);
    NodePtr node(SBML_parseL3FormulaWithSettings(text.c_str(), &settings));
    EXPECT_TRUE(node) << text << ": " << SBML_getLastParseL3Error();
    // libSBML evaluates the node with no model. A failed parse gives 0 after the EXPECT has
    // reported it.
    return node ? SBMLTransforms::evaluateASTNode(node.get()) : 0;
  }

  // Owns the value set, the message and the runner that Ours uses.
  tvsim::testing::CalcFixture f_;
};

// NaN never equals itself, so two NaNs count as the same here. Without this, rows such as rem(7,
// 0) expecting nan could never pass.
bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST_F(AstValueTest, LevelThreeVersionTwoFunctionsAgreeWithLibsbml) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* formula;
    double value;
    // What libSBML evaluates to the same value; null for the formula itself.
    // libSBML's evaluator floors quotient and rem of negative operands; its
    // own reading of "x % y" keeps the sign of the dividend, as SBML's rem,
    // so those rows compare with that.
    const char* reference;
  };
  // rem keeps the dividend's sign and quotient truncates toward zero. For example, rem(-7, 3) = -1
  // and quotient(-7, 3) = -2. In the last row, quotient(7,2)=3, rem(9,5)=4 and min=1 give a max of
  // 4, and implies is 1, so 4 + 10 = 14.
  const Case cases[] = {
      {"max(1, -3, 2)", 2, nullptr},
      {"max(-2)", -2, nullptr},
      {"max(-INF, -1)", -1, nullptr},
      {"min(1, -3, 2)", -3, nullptr},
      {"min(4)", 4, nullptr},
      {"min(INF, 5, 7)", 5, nullptr},
      {"rem(7, 3)", 1, nullptr},
      {"rem(-7, -3)", -1, nullptr},
      {"rem(7.5, 2)", 1.5, nullptr},
      {"rem(-7, 3)", -1, "-7 % 3"},
      {"rem(7, -3)", 1, "7 % -3"},
      {"rem(-7.5, 2)", -1.5, "-7.5 % 2"},
      {"rem(7, 0)", nan, nullptr},
      {"rem(0, 0)", nan, nullptr},
      {"quotient(7, 3)", 2, nullptr},
      {"quotient(-7, -3)", 2, nullptr},
      {"quotient(7.5, 2)", 3, nullptr},
      {"quotient(-6, 3)", -2, nullptr},
      {"quotient(1, 0.1)", 10, nullptr},
      {"quotient(-7, 3)", -2, "(-7 - -7 % 3) / 3"},
      {"quotient(7, -3)", -2, "(7 - 7 % -3) / -3"},
      {"quotient(-7.5, 2)", -3, "(-7.5 - -7.5 % 2) / 2"},
      {"quotient(7, 0)", inf, nullptr},
      {"quotient(-7, 0)", -inf, nullptr},
      {"quotient(0, 0)", nan, nullptr},
      {"implies(1 < 2, 2 < 1)", 0, nullptr},
      {"implies(1 < 2, 1 < 2)", 1, nullptr},
      {"implies(2 < 1, 2 < 1)", 1, nullptr},
      {"implies(2 < 1, 1 < 2)", 1, nullptr},
      {"max(quotient(7, 2), rem(9, 5), min(1, 2)) + 10 * implies(3 > 2, 5 > 4)", 14, nullptr},
  };
  for (const Case& c : cases) {
    const double ours = Ours(c.formula);
    EXPECT_TRUE(Same(c.value, ours)) << c.formula << ": " << ours;
    // A reference row rebuilds the value from libSBML's "%". For example, (-7 - -7 % 3) / 3 = (-7
    // - -1) / 3 = -2, matching quotient(-7, 3).
    const double theirs = Libsbml(c.reference ? c.reference : c.formula);
    EXPECT_TRUE(Same(c.value, theirs)) << (c.reference ? c.reference : c.formula) << ": " << theirs;
  }
}

TEST_F(AstTest, MissingChildrenAndNamesAreBrokenNodes) {
  EXPECT_EQ("node is null", Refusal(nullptr));

  // A hand-built root without degree has no radicand at position 1, where
  // libSBML's reader always puts one: its one child counts as the degree.
  NodePtr root(ASTNode_createWithType(AST_FUNCTION_ROOT));
  // release hands the child to root, whose NodePtr frees it, so the child is not freed twice.
  ASTNode_addChild(root.get(), Name("x").release());
  EXPECT_EQ("<root/> needs 1 argument besides its degree, has 0", Refusal(root.get()));

  NodePtr sine(ASTNode_createWithType(AST_FUNCTION_SIN));
  EXPECT_EQ("<sin/> needs 1 argument, has 0", Refusal(sine.get()));

  NodePtr difference(ASTNode_createWithType(AST_MINUS));
  ASTNode_addChild(difference.get(), Name("a").release());
  ASTNode_addChild(difference.get(), Name("b").release());
  ASTNode_addChild(difference.get(), Name("c").release());
  EXPECT_EQ("<minus/> needs 1 or 2 arguments, has 3", Refusal(difference.get()));

  NodePtr unnamed(ASTNode_createWithType(AST_NAME));
  // A name node without a name is refused with the same text as a null pointer.
  EXPECT_EQ("node is null", Refusal(unnamed.get()));

  // Further arguments of a one-argument function are refused, not dropped.
  ASTNode_addChild(sine.get(), Name("x").release());
  // sine now has two children, x and y; the extra one must be refused, not ignored.
  ASTNode_addChild(sine.get(), Name("y").release());
  EXPECT_EQ("<sin/> needs 1 argument, has 2", Refusal(sine.get()));

  // An empty sum is 0 and an empty product 1, an empty and true, an empty
  // or and xor false; other n-ary nodes without children give a node
  // without operands.
  const std::pair<ASTNodeType_t, const char*> empties[] = {
      {AST_PLUS, "0"},       {AST_TIMES, "1"},       {AST_LOGICAL_AND, "1"},
      {AST_LOGICAL_OR, "0"}, {AST_LOGICAL_XOR, "0"}, {AST_RELATIONAL_EQ, "(=)"},
  };
  // Plus, times, and, or and xor collapse to their identity constant, while "=" keeps an empty
  // operator node printed as "(=)".
  for (const auto& empty : empties) {
    NodePtr node(ASTNode_createWithType(empty.first));
    EXPECT_EQ(empty.second, Convert(node.get())) << empty.first;
  }
}

TEST_F(AstTest, EntryKeepsItsFieldsAndSharesItsTreeWithCopies) {
  std::unique_ptr<AST> entry(
      AST::Create("/sbml:x", AST::kOde, Formula("-k * x").get(), values_, &message_));
  ASSERT_TRUE(entry);
  // The test takes ownership of the tree, since freeing the entry later leaves the tree alive.
  std::unique_ptr<tvsim::CalcObj> tree(entry->calc_obj());
  EXPECT_EQ("/sbml:x", entry->id());
  EXPECT_EQ(AST::kOde, entry->type());
  // Create leaves the initial value at 0.
  EXPECT_EQ(0.0, entry->initial_value());
  EXPECT_EQ("(* (- /sbml:k{-1}) /sbml:x{-1})", Text(*tree));
  // The copy holds the same tree pointer, as the address comparison shows, not a copy of the tree.
  AST copy(*entry);
  EXPECT_EQ(tree.get(), copy.calc_obj());
  entry.reset();  // frees the entry only, not the tree
  EXPECT_EQ("/sbml:x", copy.id());

  // A default entry has an empty id, the kTrigger type and no tree.
  AST blank;
  EXPECT_EQ("", blank.id());
  EXPECT_EQ(AST::kTrigger, blank.type());
  EXPECT_EQ(nullptr, blank.calc_obj());

  // A failed conversion yields no entry and leaves the refusal as the message's last error.
  EXPECT_EQ(nullptr,
            AST::Create("/sbml:y", AST::kAssignment, Formula("f(x)").get(), values_, &message_));
  EXPECT_EQ("not yet support user-defined functions", message_.GetError());
}

TEST_F(AstTest, EventWithTwoAssignmentsGivesTwoIndependentClauses) {
  NodePtr trigger = Formula("time > 5");
  NodePtr first = Formula("0");
  NodePtr second = Formula("y + 1");
  EventClauseMap clauses;
  // Both clauses go in under the same nil key, and the size check shows the map keeps both.
  boost::uuids::uuid nil{};
  clauses.insert(nil,
                 EventClause::Create(trigger.get(), first.get(), "/sbml:x", values_, &message_));
  clauses.insert(nil,
                 EventClause::Create(trigger.get(), second.get(), "/sbml:y", values_, &message_));
  ASSERT_EQ(2u, clauses.size());

  // The test expects the "/sbml:x" clause first among the equal keys.
  auto it = clauses.begin();
  EXPECT_EQ("/sbml:x", it->second->assignment()->id());
  EXPECT_EQ(AST::kEventAssignment, it->second->assignment()->type());
  // toCalcObj gives back cond around if-then, pairing the trigger with an "=" of target and value.
  // After this the clause's assignment holds no tree, as checked below.
  std::unique_ptr<tvsim::CalcObj> event_x(it->second->toCalcObj());
  ++it;
  std::unique_ptr<tvsim::CalcObj> event_y(it->second->toCalcObj());
  EXPECT_EQ("(cond (if-then (> time{-2.1} 5) (= /sbml:x{-1} 0)))", Text(*event_x));
  EXPECT_EQ("(cond (if-then (> time{-2.1} 5) (= /sbml:y{-1} (+ /sbml:y{-1} 1))))", Text(*event_y));
  // The trees now belong to the results alone: freeing the clauses and both
  // results frees every node once.
  EXPECT_EQ(nullptr, it->second->assignment()->calc_obj());
}

TEST_F(AstTest, ClauseIsNotCreatedWhenAConversionFails) {
  NodePtr trigger = Formula("time > 5");
  NodePtr bad = Formula("log(x)");
  NodePtr good = Formula("1");
  // A failed trigger and a failed assignment each prevent the clause and add one error, giving two
  // in total.
  EXPECT_EQ(nullptr, EventClause::Create(bad.get(), good.get(), "/sbml:x", values_, &message_));
  EXPECT_EQ(nullptr, EventClause::Create(trigger.get(), bad.get(), "/sbml:x", values_, &message_));
  EXPECT_EQ(2, message_.GetNumOfErrors());
  EXPECT_EQ("not yet support LOG", message_.GetError());
}

// Uses a plain test with its own manager and message rather than the fixture.
TEST(AstDeathTest, ClauseTurnsIntoATreeOnlyOnce) {
  tvsim::DataValManager manager;
  base::Message message;
  NodePtr trigger(SBML_parseL3Formula("time > 1"));
  NodePtr value(SBML_parseL3Formula("2"));
  std::unique_ptr<EventClause> clause(EventClause::Create(trigger.get(), value.get(), "/sbml:x",
                                                          manager.GetDefaultSet(), &message));
  // The first call takes the tree and holds it until the end. The second call must abort with
  // output mentioning calc_obj, because the tree was already handed over.
  std::unique_ptr<tvsim::CalcObj> tree(clause->toCalcObj());
  EXPECT_DEATH(clause->toCalcObj(), "calc_obj");
}

}  // namespace
}  // namespace sbml
