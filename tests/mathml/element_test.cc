/*
 * Tests for the MathML element classes: the factory that turns an element name into an object of
 * the right class and kind, per-element attributes, how a cn turns its type attribute and text
 * chunks into a double, the parenthesised printed form, and ownership of children. Elements are
 * made either by name through GetElementFromChars or by hand in the reader's order: attributes,
 * then AttributesLoaded, then the text chunks. Each printed form is taken by streaming the element
 * into an ostringstream and comparing the text. Deletion rules are not asserted directly; a leaked
 * or doubly freed element shows up under the sanitizer.
 */
#include "mathml/element.h"

#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathml/decimal_comma_locale.h"
#include "mathml/element_builders.h"

namespace mathml {
namespace {

// Every element name, indexed by its kind.
const std::vector<std::string>& AllNames() {
  // The position of each name is its kind, so the list must follow the enum order exactly.
  // Inserting a name out of place shifts every later kind and breaks both SpotValues and the
  // factory test. The 145 names end with csymbol at index 144, one below kUnknown.
  static const std::vector<std::string> names = {"abs",
                                                 "and",
                                                 "annotation",
                                                 "annotation-xml",
                                                 "apply",
                                                 "approx",
                                                 "arccos",
                                                 "arccosh",
                                                 "arccot",
                                                 "arccoth",
                                                 "arccsc",
                                                 "arccsch",
                                                 "arcsec",
                                                 "arcsech",
                                                 "arcsin",
                                                 "arcsinh",
                                                 "arctan",
                                                 "arctanh",
                                                 "arg",
                                                 "bvar",
                                                 "card",
                                                 "cartesianproduct",
                                                 "ceiling",
                                                 "ci",
                                                 "cn",
                                                 "codomain",
                                                 "complexes",
                                                 "compose",
                                                 "condition",
                                                 "conjugate",
                                                 "cos",
                                                 "cosh",
                                                 "cot",
                                                 "coth",
                                                 "csc",
                                                 "csch",
                                                 "curl",
                                                 "declare",
                                                 "degree",
                                                 "determinant",
                                                 "diff",
                                                 "divergence",
                                                 "divide",
                                                 "domain",
                                                 "domainofapplication",
                                                 "emptyset",
                                                 "eq",
                                                 "equivalent",
                                                 "eulergamma",
                                                 "exists",
                                                 "exp",
                                                 "exponentiale",
                                                 "factorial",
                                                 "factorof",
                                                 "false",
                                                 "floor",
                                                 "forall",
                                                 "gcd",
                                                 "geq",
                                                 "grad",
                                                 "gt",
                                                 "ident",
                                                 "image",
                                                 "imaginary",
                                                 "imaginaryi",
                                                 "implies",
                                                 "in",
                                                 "infinity",
                                                 "int",
                                                 "integers",
                                                 "intersect",
                                                 "interval",
                                                 "inverse",
                                                 "lambda",
                                                 "laplacian",
                                                 "lcm",
                                                 "leq",
                                                 "limit",
                                                 "list",
                                                 "ln",
                                                 "log",
                                                 "lowlimit",
                                                 "lt",
                                                 "math",
                                                 "matrix",
                                                 "matrixrow",
                                                 "max",
                                                 "mean",
                                                 "median",
                                                 "min",
                                                 "minus",
                                                 "mode",
                                                 "moment",
                                                 "momentabout",
                                                 "naturalnumbers",
                                                 "neq",
                                                 "not",
                                                 "notanumber",
                                                 "notin",
                                                 "notprsubset",
                                                 "notsubset",
                                                 "or",
                                                 "otherwise",
                                                 "outerproduct",
                                                 "partialdiff",
                                                 "pi",
                                                 "piece",
                                                 "piecewise",
                                                 "plus",
                                                 "power",
                                                 "primes",
                                                 "product",
                                                 "prsubset",
                                                 "quotient",
                                                 "rationals",
                                                 "real",
                                                 "reals",
                                                 "rem",
                                                 "root",
                                                 "scalarproduct",
                                                 "sdev",
                                                 "sec",
                                                 "sech",
                                                 "selector",
                                                 "semantics",
                                                 "sep",
                                                 "set",
                                                 "setdiff",
                                                 "sin",
                                                 "sinh",
                                                 "subset",
                                                 "sum",
                                                 "tan",
                                                 "tanh",
                                                 "tendsto",
                                                 "times",
                                                 "transpose",
                                                 "true",
                                                 "union",
                                                 "uplimit",
                                                 "variance",
                                                 "vector",
                                                 "vectorproduct",
                                                 "xor",
                                                 "csymbol"};
  return names;
}

// Lists the kinds whose factory object must be a TokenElement, found by a linear scan over 18 kind
// values. A token kind left out of this list would be checked below as a NodeElement and fail. A
// kind wrongly added would fail the TokenElement cast.
bool IsToken(int kind) {
  for (int token :
       {23, 26, 45, 48, 51, 54, 64, 67, 69, 94, 97, 105, 110, 114, 116, 125, 137, 144}) {
    if (kind == token) return true;
  }
  return false;
}

// Returns what operator<< writes for the element, so every test compares whole printed strings.
std::string Printed(const Element& element) {
  std::ostringstream out;
  out << element;
  return out.str();
}

// Takes ownership of the factory's element so it is deleted when the test ends. The pointer is
// null for a name the factory does not know.
std::unique_ptr<Element> Make(const std::string& name) {
  return std::unique_ptr<Element>(Element::GetElementFromChars(name));
}

using mathml_test::Ci;

// Builds a cn the way the reader does, through NewCn, and hands ownership to the caller.
std::unique_ptr<CnElement> Cn(const std::string& type, const std::vector<std::string>& chunks) {
  return std::unique_ptr<CnElement>(mathml_test::NewCn(type, chunks));
}

// Pins a sample of enum values, so a reordered or inserted kind fails here first. kUnknown is the
// count of named kinds, 145.
TEST(ElementEnumTest, SpotValues) {
  EXPECT_EQ(0, Element::kAbs);
  EXPECT_EQ(3, Element::kAnnotationXml);
  EXPECT_EQ(4, Element::kApply);
  EXPECT_EQ(23, Element::kCi);
  EXPECT_EQ(24, Element::kCn);
  EXPECT_EQ(28, Element::kCondition);
  EXPECT_EQ(44, Element::kDomainofapplication);
  EXPECT_EQ(83, Element::kMath);
  EXPECT_EQ(102, Element::kOtherwise);
  EXPECT_EQ(106, Element::kPiece);
  EXPECT_EQ(107, Element::kPiecewise);
  EXPECT_EQ(125, Element::kSep);
  EXPECT_EQ(143, Element::kXor);
  EXPECT_EQ(144, Element::kCsymbol);
  EXPECT_EQ(145, Element::kUnknown);
}

// The factory, the name-to-kind and the kind-to-name tables for all 145 kinds.
TEST(ElementFactoryTest, EveryKindHasItsClassAndPrintsItsName) {
  // Checked first so that the indexing by kind below stays in range.
  ASSERT_EQ(145u, AllNames().size());
  for (int kind = 0; kind < 145; ++kind) {
    const std::string& name = AllNames()[kind];
    SCOPED_TRACE(name);
    std::unique_ptr<Element> element = Make(name);
    ASSERT_NE(nullptr, element);
    EXPECT_EQ(kind, element->type());
    // A cn is checked only for its class; the printed-form check at the end of the loop excludes
    // it.
    if (kind == Element::kCn) {
      EXPECT_NE(nullptr, dynamic_cast<CnElement*>(element.get()));
    } else if (IsToken(kind)) {
      auto* token = dynamic_cast<TokenElement*>(element.get());
      ASSERT_NE(nullptr, token);
      EXPECT_EQ("", token->body());
      EXPECT_EQ("(" + name + " )", Printed(*element));
      continue;
    } else if (kind == Element::kOtherwise) {
      EXPECT_FALSE(dynamic_cast<OtherwiseElement&>(*element).HasChild());
    } else if (kind == Element::kPiece) {
      auto& piece = dynamic_cast<PieceElement&>(*element);
      EXPECT_FALSE(piece.HasConsequent());
      EXPECT_FALSE(piece.HasCondition());
      // A missing consequent prints as "nan" and a missing condition as "undef", so this piece
      // cannot use the generic form.
      EXPECT_EQ("(piece nan undef)", Printed(piece));
      continue;
    } else if (kind == Element::kPiecewise) {
      auto& piecewise = dynamic_cast<PiecewiseElement&>(*element);
      EXPECT_TRUE(piecewise.pieces().empty());
      EXPECT_FALSE(piecewise.HasOtherwise());
    } else {
      auto* node = dynamic_cast<NodeElement*>(element.get());
      ASSERT_NE(nullptr, node);
      EXPECT_TRUE(node->children().empty());
    }
    if (kind != Element::kCn) {
      EXPECT_EQ("(" + name + ")", Printed(*element));
    }
  }
}

// Names are matched exactly. A different case, a trailing space, an underscore for the hyphen, an
// extra letter or the empty string all give null.
TEST(ElementFactoryTest, UnknownNamesGiveNull) {
  for (const char* name : {"Apply", "mi", "", "cn ", "annotation_xml", "csymbols"}) {
    EXPECT_EQ(nullptr, Element::GetElementFromChars(name)) << "'" << name << "'";
  }
}

// Reading an attribute that was never set gives the empty string. A second set for the same key
// replaces the first value.
TEST(ElementAttributeTest, SetReplacesAndMissingIsEmpty) {
  std::unique_ptr<Element> ci = Make("ci");
  EXPECT_EQ("", ci->GetAttribute("type"));
  ci->SetAttribute("type", "real");
  ci->SetAttribute("type", "integer");
  EXPECT_EQ("integer", ci->GetAttribute("type"));
  EXPECT_EQ("(ci )", Printed(*ci));  // attributes are never printed
}

// Attributes live apart from their elements, by address: a new element made
// where a deleted one was never sees the old one's attributes.
TEST(ElementAttributeTest, DestroyedElementsTakeTheirAttributesAlong) {
  alignas(TokenElement) unsigned char place[sizeof(TokenElement)];
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto* ci = new (place) TokenElement(Element::kCi);
    ci->SetAttribute("type", "real");
    EXPECT_EQ("", ci->GetAttribute("encoding"));
    ci->SetAttribute("encoding", "text");
    ci->~TokenElement();
  }
}

// Each constructor asserts that its kind fits its class; the regex matches the failed condition in
// the death message. AddChild with null dies with a message mentioning the child.
TEST(ElementDeathTest, ConstructorsCheckTokenKinds) {
  EXPECT_DEATH({ TokenElement token(Element::kApply); }, "\\(IsTokenType\\(type\\)\\)");
  EXPECT_DEATH({ TokenElement token(Element::kCn, "1"); }, "\\(IsTokenType\\(type\\)\\)");
  EXPECT_DEATH({ NodeElement node(Element::kCi); }, "\\(!IsTokenType\\(type\\)\\)");
  EXPECT_DEATH(NodeElement(Element::kApply).AddChild(nullptr), "child");
}

// One GetValue case. An empty type means no type attribute is set. The chunks are passed one per
// SetValue call, and value is compared only when ok is true.
struct CnCase {
  const char* label;
  std::string type;
  std::vector<std::string> chunks;
  bool ok;
  double value;
};

// Worked examples: e-notation {"1.5","3"} gives 1.5 times 10 three times, which is 1500, and
// rational {"1","4"} gives 1/4 = 0.25. Division by zero gives inf and still succeeds. The whole
// text must be read apart from surrounding white space. Overflow, hexadecimal, inf and nan texts
// fail, while underflow reads as 0. The negative-exponent case expects 2/10/10, one division per
// step, rather than the literal 0.02.
TEST(CnElementTest, GetValueTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<CnCase> cases = {
      {"e-notation", "e-notation", {"1.5", "3"}, true, 1500},
      {"negative exponent steps", "e-notation", {"2", "-2"}, true, 2.0 / 10 / 10},
      {"zero exponent", "e-notation", {"7", "0"}, true, 7},
      {"rational", "rational", {"1", "4"}, true, 0.25},
      {"rational by zero", "rational", {"1", "0"}, true, inf},
      {"integer is plain", "integer", {"42"}, true, 42},
      {"real is plain", "real", {"2.5e3"}, true, 2500},
      {"trimmed", "", {" \t 12.25\n "}, true, 12.25},
      {"signs and exponents", "", {"-.5E+2"}, true, -50},
      {"text after the number", "", {"3.5abc"}, false, 0},
      {"letter O for zero", "", {"1O"}, false, 0},
      {"decimal comma", "", {"10,5"}, false, 0},
      {"blank inside", "", {"1 0"}, false, 0},
      {"exponent without digits", "", {"1e"}, false, 0},
      {"beyond a double", "", {"1e400"}, false, 0},
      {"below a double reads 0", "", {"1e-400"}, true, 0},
      {"hexadecimal", "", {"-0x10"}, false, 0},
      {"infinity", "", {"inf"}, false, 0},
      {"not a number by name", "", {"nan"}, false, 0},
      {"text after the exponent", "e-notation", {"1", "3x"}, false, 0},
      {"text after the denominator", "rational", {"1", "4x"}, false, 0},
      {"not a number", "", {"abc"}, false, 0},
      {"no text", "", {}, false, 0},
      {"blank text", "", {"   "}, false, 0},
      {"e-notation without exponent", "e-notation", {"1"}, false, 0},
      {"unreadable exponent", "e-notation", {"1", "x"}, false, 0},
      {"blank exponent", "e-notation", {"1", " "}, false, 0},
      {"rational without denominator", "rational", {"1"}, false, 0},
      {"unreadable denominator", "rational", {"1", "q"}, false, 0},
      {"unreadable mantissa", "e-notation", {"x", "2"}, false, 0},
  };
  for (const CnCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<CnElement> cn = Cn(c.type, c.chunks);
    double value = -123.0;
    EXPECT_EQ(c.ok, cn->GetValue(&value));
    EXPECT_EQ(c.ok ? c.value : -123.0, value);
  }
}

// The type attribute only takes effect when AttributesLoaded runs. The type value is matched
// case-sensitively, so "E-notation" is not e-notation.
TEST(CnElementTest, NumberKindIsReadOnlyWhenAttributesAreLoaded) {
  CnElement cn;
  EXPECT_FALSE(cn.IsENotation());
  EXPECT_FALSE(cn.IsRational());
  cn.SetAttribute("type", "e-notation");
  EXPECT_FALSE(cn.IsENotation());
  cn.AttributesLoaded();
  EXPECT_TRUE(cn.IsENotation());
  EXPECT_TRUE(Cn("rational", {})->IsRational());
  EXPECT_FALSE(Cn("E-notation", {})->IsENotation());
}

// Short texts are held in place and long ones apart; a text that changes
// between the two is kept whole and the one it replaces freed (the
// sanitizer sees a lost or doubly freed one).
TEST(ElementTextTest, TextsCrossingTheInPlaceSizeKeepTheirBytes) {
  // The body sequence goes short, long, empty, long and short again, so the text is replaced in
  // each direction across the 8/9-byte boundary.
  TokenElement token(Element::kCi);
  for (const std::string body :
       {"x", "abcdefgh", "abcdefghi", "", "a_name_of_many_bytes", "y", "abcdefghi", "abcdefgh"}) {
    token.set_body(body);
    EXPECT_EQ(body, token.body());
    EXPECT_EQ("(ci " + body + ")", Printed(token));
  }

  struct Case {
    std::vector<std::string> chunks;
    const char* printed;
    double value;
  };
  // The third case shows that a later chunk replaces the second one: "12345678" becomes the
  // exponent, which overflows. The last case reads 1.25e-3 times 10 three times, which is 1.25.
  const Case cases[] = {
      {{"123.5", "2"}, "(cn 123.5E2)", 12350},           // both texts: 8 bytes
      {{"123.5", "21"}, "(cn 123.5E21)", 123.5e21},      // 9 bytes
      {{"1", "2", "12345678"}, "(cn 1E12345678)", 0},    // grows past the size
      {{"1.25e-3", "12", "3"}, "(cn 1.25e-3E3)", 1.25},  // shrinks back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    std::unique_ptr<CnElement> cn = Cn("e-notation", c.chunks);
    EXPECT_EQ(c.printed, Printed(*cn));
    // A value of 0 marks the overflowing case, whose GetValue fails, so only its printed form is
    // checked.
    if (c.value != 0) {
      double value = 0;
      ASSERT_TRUE(cn->GetValue(&value));
      EXPECT_DOUBLE_EQ(c.value, value);
    }
  }
}

// The "4" chunk replaces the "2" while the "1" stays, so the value is 1/4 = 0.25 and the print
// shows "1/4".
TEST(CnElementTest, FirstChunkStaysAndLaterChunksReplaceTheSecond) {
  std::unique_ptr<CnElement> cn = Cn("rational", {"1", "2", "4"});
  double value = 0;
  ASSERT_TRUE(cn->GetValue(&value));
  EXPECT_EQ(0.25, value);
  EXPECT_EQ("(cn 1/4)", Printed(*cn));

  // A chunk of white space is a present, empty text.
  std::unique_ptr<CnElement> blank = Cn("e-notation", {" ", "5"});
  // A blank mantissa cannot be read, even though the exponent can.
  EXPECT_FALSE(blank->GetValue(&value));
  EXPECT_EQ("(cn E5)", Printed(*blank));

  // The copy is bounded by the given length, not by a terminating NUL.
  CnElement bounded;
  // Only the first 3 bytes are copied, so the text is "123".
  bounded.SetValue("123456", 3);
  ASSERT_TRUE(bounded.GetValue(&value));
  EXPECT_EQ(123, value);
}

// The exponent is applied one factor of ten at a time; once the value is 0
// further steps cannot change it, so a large negative exponent returns at
// once. A value that overflows is no value, as for a plain number, and so is
// an exponent beyond an int.
TEST(CnElementTest, LargeExponents) {
  const std::vector<CnCase> cases = {
      {"large positive", "e-notation", {"1", "2000000000"}, false, 0},
      {"large negative", "e-notation", {"1", "-2000000000"}, true, 0},
      {"negative mantissa", "e-notation", {"-2", "-2000000000"}, true, -0.0},
      {"zero mantissa", "e-notation", {"0", "2147483647"}, true, 0},
      {"beyond an int", "e-notation", {"1", "-99999999999999999999999999"}, false, 0},
  };
  for (const CnCase& c : cases) {
    SCOPED_TRACE(c.label);
    double value = 1;
    EXPECT_EQ(c.ok, Cn(c.type, c.chunks)->GetValue(&value));
    if (!c.ok) continue;
    EXPECT_EQ(c.value, value);
    EXPECT_EQ(std::signbit(c.value), std::signbit(value));
  }

  // Near the ends of the range the stepwise rule still decides the bits.
  double expected = 1.5;
  // The expected value is built by the same 308 multiplications, so exact equality checks the
  // stepwise rule rather than the rounding of a 1.5e308 literal.
  for (int i = 0; i < 308; ++i) expected *= 10;
  double value = 0;
  ASSERT_TRUE(Cn("e-notation", {"1.5", "308"})->GetValue(&value));
  EXPECT_EQ(expected, value);
  expected = 4.5;
  // The 320 divisions end in the subnormal range, where each step rounds, so the bits depend on
  // the order of steps.
  for (int i = 0; i < 320; ++i) expected /= 10;
  ASSERT_TRUE(Cn("e-notation", {"4.5", "-320"})->GetValue(&value));
  EXPECT_EQ(expected, value);
}

// With a process locale that reads "," as the decimal point, cn texts still read "." as the
// decimal point. Worked values: 0.5/0.25 = 2 and 2.5 times 10 = 25. The test is skipped when no
// such locale can be set up.
TEST(CnElementTest, NumbersIgnoreTheProcessLocale) {
  tvsim_test::DecimalCommaLocale locale;
  if (!locale.ok()) GTEST_SKIP() << "no decimal-comma locale available";
  double value = 0;
  ASSERT_TRUE(Cn("", {"1.5"})->GetValue(&value));
  EXPECT_EQ(1.5, value);
  ASSERT_TRUE(Cn("rational", {"0.5", "0.25"})->GetValue(&value));
  EXPECT_EQ(2.0, value);
  ASSERT_TRUE(Cn("e-notation", {"2.5", "1"})->GetValue(&value));
  EXPECT_EQ(25.0, value);
}

// E-notation prints mantissa, "E", exponent, and rational prints numerator, "/", denominator. A
// csymbol prints like any token, with its name and body.
TEST(ElementPrintTest, PrintedForms) {
  auto apply = std::make_unique<NodeElement>(Element::kApply);
  apply->AddChild(new NodeElement(Element::kPlus));
  apply->AddChild(Ci("x"));
  // Releasing hands the cn to apply, which now holds it with its other children.
  apply->AddChild(Cn("", {"1"}).release());
  EXPECT_EQ("(apply (plus) (ci x) (cn 1))", Printed(*apply));

  EXPECT_EQ("(cn 1E3)", Printed(*Cn("e-notation", {"1", "3"})));
  EXPECT_EQ("(cn 1/3)", Printed(*Cn("rational", {"1", "3"})));
  EXPECT_EQ("(csymbol delay)", Printed(TokenElement(Element::kCsymbol, "delay")));

  // These raw pointers pass to the piecewise through AddPiece and SetOtherwise. The sanitizer's
  // leak check would report them if they were not deleted with it.
  auto piece = new PieceElement();
  piece->SetConsequent(Ci("a"));
  piece->SetCondition(Ci("b"));
  auto otherwise = new OtherwiseElement();
  otherwise->SetChild(Ci("c"));
  PiecewiseElement piecewise;
  piecewise.AddPiece(piece);
  piecewise.SetOtherwise(otherwise);
  EXPECT_EQ("(piecewise (piece (ci a) (ci b)) (otherwise (ci c)))", Printed(piecewise));

  PieceElement condition_only;
  condition_only.SetCondition(Ci("b"));
  EXPECT_EQ("(piece nan (ci b))", Printed(condition_only));
  PieceElement consequent_only;
  consequent_only.SetConsequent(Ci("a"));
  EXPECT_EQ("(piece (ci a) undef)", Printed(consequent_only));
  EXPECT_EQ("(otherwise)", Printed(OtherwiseElement()));

  // A node of a kind without a name prints nothing.
  EXPECT_EQ("", Printed(NodeElement(Element::kUnknown)));
}

// A cn whose texts are absent prints them as empty and leaves the stream
// usable for everything written after it.
TEST(ElementPrintTest, AbsentCnTextsPrintEmpty) {
  // Checks that printing absent texts leaves the stream in a good state, so " after" is still
  // written.
  std::ostringstream out;
  out << *Cn("", {}) << *Cn("e-notation", {}) << *Cn("rational", {"1"}) << " after";
  EXPECT_TRUE(out.good());
  EXPECT_EQ("(cn )(cn E)(cn 1/) after", out.str());
}

// The heap array of a node grows at powers of two; every child stays in
// order across each growth.
TEST(NodeElementTest, ChildrenKeepTheirOrderAcrossGrowth) {
  // Seventeen children pass 16, so the array grows several times. After each add, the newest child
  // is checked at its index and the full print at the end checks the order.
  NodeElement node(Element::kPlus);
  std::string expected = "(plus";
  for (int i = 0; i < 17; ++i) {
    node.AddChild(Ci("x" + std::to_string(i)));
    expected += " (ci x" + std::to_string(i) + ")";
    ASSERT_EQ(static_cast<size_t>(i + 1), node.children().size());
    EXPECT_EQ("(ci x" + std::to_string(i) + ")", Printed(*node.children()[i]));
  }
  EXPECT_EQ(expected + ")", Printed(node));
}

// Each setter deletes what it replaces; the sanitizer's leak check catches a
// missed delete.
TEST(ElementOwnershipTest, SettersReplaceAndDeleteEarlierParts) {
  // The first consequent and condition must be deleted when replaced; only "b" and "d" remain to
  // print.
  auto piece = std::make_unique<PieceElement>();
  piece->SetConsequent(Ci("a"));
  piece->SetConsequent(Ci("b"));
  piece->SetCondition(Ci("c"));
  piece->SetCondition(Ci("d"));
  EXPECT_EQ("(piece (ci b) (ci d))", Printed(*piece));

  auto otherwise = std::make_unique<OtherwiseElement>();
  otherwise->SetChild(Ci("e"));
  otherwise->SetChild(Ci("f"));
  // The replaced "e" child was deleted; the remaining child is a ci.
  EXPECT_EQ(Element::kCi, otherwise->GetChild()->type());

  PiecewiseElement piecewise;
  piecewise.AddPiece(piece.release());
  // The first, empty otherwise is replaced here and must be deleted by SetOtherwise.
  piecewise.SetOtherwise(new OtherwiseElement());
  piecewise.SetOtherwise(otherwise.release());
  EXPECT_EQ("(piecewise (piece (ci b) (ci d)) (otherwise (ci f)))", Printed(piecewise));
}

}  // namespace
}  // namespace mathml
