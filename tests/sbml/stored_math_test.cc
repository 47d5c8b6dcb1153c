#include "sbml/stored_math.h"

#include <gtest/gtest.h>
#include <sbml/SBMLTypes.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/message.h"
#include "calc_objs/calc_obj.h"
#include "data_vals/data_val_manager.h"
#include "data_vals/data_val_set.h"
#include "sbml/ast.h"
#include "sbml/math_shape.h"

namespace sbml {
namespace {

// Whether two trees have the same types, names, numbers and shape.
::testing::AssertionResult Same(const ASTNode* a, const ASTNode* b) {
  if (a->getType() != b->getType()) {
    return ::testing::AssertionFailure() << "type " << a->getType() << " != " << b->getType();
  }
  const std::string name_a = a->getName() == nullptr ? "" : a->getName();
  const std::string name_b = b->getName() == nullptr ? "" : b->getName();
  if (name_a != name_b) return ::testing::AssertionFailure() << name_a << " != " << name_b;
  if (a->isInteger() && a->getInteger() != b->getInteger()) {
    return ::testing::AssertionFailure() << "integer of " << name_a;
  }
  if (a->getType() == AST_REAL && a->getReal() != b->getReal()) {
    return ::testing::AssertionFailure() << a->getReal() << " != " << b->getReal();
  }
  if (a->getType() == AST_REAL_E &&
      (a->getMantissa() != b->getMantissa() || a->getExponent() != b->getExponent())) {
    return ::testing::AssertionFailure() << "e-notation";
  }
  if (a->getType() == AST_RATIONAL &&
      (a->getNumerator() != b->getNumerator() || a->getDenominator() != b->getDenominator())) {
    return ::testing::AssertionFailure() << "rational";
  }
  if (a->isSetUnits() != b->isSetUnits() || a->getUnits() != b->getUnits()) {
    return ::testing::AssertionFailure() << "units " << a->getUnits() << " != " << b->getUnits();
  }
  if (a->getNumChildren() != b->getNumChildren()) {
    return ::testing::AssertionFailure() << "children of " << a->getType();
  }
  for (unsigned int i = 0; i < a->getNumChildren(); ++i) {
    ::testing::AssertionResult child = Same(a->getChild(i), b->getChild(i));
    if (!child) return child;
  }
  return ::testing::AssertionSuccess();
}

std::unique_ptr<ASTNode> MathML(const std::string& body) {
  const std::string text =
      "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" "
      "xmlns:sbml=\"http://www.sbml.org/sbml/level3/version1/core\">" +
      body + "</math>";
  return std::unique_ptr<ASTNode>(readMathMLFromString(text.c_str()));
}

// Every kind of node a kinetic law is made of comes back as it was (a chain
// of sums as one sum), from a
// copy and from a tree handed over; what cannot be held in nodes (a lambda,
// a delay, a number with units) comes back too.
TEST(StoredMathTest, TreesComeBackAsTheyWere) {
  const char* const cases[] = {
      "<apply><times/><ci>k</ci><ci>S</ci></apply>",
      "<apply><minus/><ci>x</ci></apply>",
      "<apply><plus/><cn>0.1</cn><cn type=\"integer\">-7</cn>"
      "<cn type=\"e-notation\">1.5<sep/>-3</cn><cn type=\"rational\">1<sep/>3</cn></apply>",
      "<apply><divide/><apply><power/><ci>x</ci><cn>2</cn></apply>"
      "<apply><root/><degree><cn>3</cn></degree><ci>x</ci></apply></apply>",
      "<apply><log/><logbase><cn>2</cn></logbase><ci>x</ci></apply>",
      "<piecewise><piece><cn>1</cn><apply><gt/><ci>x</ci><cn>2</cn></apply></piece>"
      "<otherwise><apply><sin/><pi/></apply></otherwise></piecewise>",
      "<apply><and/><apply><neq/><ci>a</ci><ci>b</ci></apply><true/></apply>",
      "<apply><ci>f</ci><ci>x</ci><csymbol encoding=\"text\" "
      "definitionURL=\"http://www.sbml.org/sbml/symbols/time\">t</csymbol></apply>",
      "<apply><max/><ci>a</ci><ci>b</ci></apply>",
      "<apply><rem/><ci>a</ci><ci>b</ci></apply>",
      "<apply><implies/><ci>a</ci><ci>b</ci></apply>",
      "<lambda><bvar><ci>x</ci></bvar><ci>x</ci></lambda>",
      "<apply><csymbol encoding=\"text\" definitionURL=\"http://www.sbml.org/sbml/symbols/delay\">"
      "delay</csymbol><ci>x</ci><cn>1</cn></apply>",
      "<apply><times/><cn sbml:units=\"second\">2</cn><ci>x</ci></apply>",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    const std::unique_ptr<ASTNode> math = MathML(body);
    ASSERT_NE(math, nullptr);
    const StoredMath copy = StoredMath::Copy(math.get());
    ASSERT_FALSE(copy.empty());
    // libSBML reads a sum of four terms as a chain, which comes back as the
    // one sum it stands for.
    const std::unique_ptr<ASTNode> flat(math->deepCopy());
    sbml::FlattenSums(flat.get());
    EXPECT_TRUE(Same(flat.get(), copy.Tree().get()));
    // A second tree of the same math.
    EXPECT_TRUE(Same(flat.get(), copy.Tree().get()));
    const StoredMath taken{std::unique_ptr<ASTNode>(math->deepCopy())};
    EXPECT_TRUE(Same(flat.get(), taken.Tree().get()));
  }
  EXPECT_TRUE(StoredMath().empty());
  EXPECT_EQ(StoredMath().Tree(), nullptr);
  EXPECT_TRUE(StoredMath::Copy(nullptr).empty());
}

// CopyMath gives the math back as it was, a chain of sums as one sum, from
// the held nodes where they can hold it (numbers with units included) and as
// libSBML copies it where they cannot; a sum of many terms included.
TEST(StoredMathTest, CopiesComeBackAsTheyWere) {
  std::string terms;
  for (int i = 0; i < 5000; ++i)
    terms += "<cn sbml:units=\"second\">" + std::to_string(i) + "</cn>";
  const std::string cases[] = {
      "<apply><plus/><ci>a</ci><ci>b</ci><cn sbml:units=\"mole\">3</cn></apply>",
      "<apply><max/>" + terms + "</apply>",
      "<apply><plus/>" + terms + "</apply>",
      "<apply><csymbol encoding=\"text\" definitionURL=\"http://www.sbml.org/sbml/symbols/delay\">"
      "delay</csymbol><ci>x</ci><cn>1</cn></apply>",
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body.substr(0, 80));
    const std::unique_ptr<ASTNode> math = MathML(body);
    ASSERT_NE(math, nullptr);
    const std::unique_ptr<ASTNode> flat(math->deepCopy());
    FlattenSums(flat.get());
    const std::unique_ptr<ASTNode> copy = CopyMath(math.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), math.get());
    EXPECT_TRUE(Same(flat.get(), copy.get()));
  }
  EXPECT_EQ(CopyMath(nullptr), nullptr);
}

// Children lists a node's children as libSBML's lookup by position finds
// them, for every count of children.
TEST(StoredMathTest, ChildrenComeInTheirOrder) {
  for (const int count : {0, 1, 2, 3, 1000}) {
    SCOPED_TRACE(count);
    ASTNode node(AST_FUNCTION_MAX);
    for (int i = 0; i < count; ++i) {
      ASTNode* child = new ASTNode(AST_INTEGER);
      child->setValue(static_cast<long>(i));
      node.addChild(child);
    }
    std::vector<const ASTNode*> children{&node};
    Children(static_cast<const ASTNode*>(&node), &children);
    std::vector<ASTNode*> own;
    Children(&node, &own);
    ASSERT_EQ(children.size(), static_cast<size_t>(count));
    ASSERT_EQ(own.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(children[i], node.getChild(i));
      EXPECT_EQ(own[i], node.getChild(i));
    }
  }
  std::vector<const ASTNode*> none{nullptr};
  Children(static_cast<const ASTNode*>(nullptr), &none);
  EXPECT_TRUE(none.empty());
}

// What a conversion gives: the tree's text and the numbers it made, or the
// error it recorded.
std::string Converted(
    const std::function<tvsim::CalcObj*(tvsim::DataValSet&, base::Message*)>& convert) {
  tvsim::DataValManager manager;
  tvsim::DataValSet& values = manager.GetDefaultSet();
  base::Message message;
  const std::unique_ptr<tvsim::CalcObj> tree(convert(values, &message));
  if (tree == nullptr) return "refused: " + message.GetError();
  std::ostringstream out;
  out << *tree << " with " << values.size() << " numbers";
  return out.str();
}

// Held math converts and is judged as a tree of it would be, node for node
// and number for number, whether it is arithmetic alone or not: operands
// past the second of a binary operator, empty sums and products, operators
// short of operands, functions and what cannot be held in nodes.
TEST(StoredMathTest, ConvertsAsItsTreeConverts) {
  const char* const cases[] = {
      "<apply><times/><ci>k</ci><ci>S</ci></apply>",
      "<apply><minus/><ci>x</ci></apply>",
      "<apply><minus/><ci>a</ci><cn>2</cn><cn>3</cn></apply>",
      "<apply><divide/><apply><plus/><cn type=\"integer\">4</cn><cn>0.1</cn></apply>"
      "<apply><power/><ci>x</ci><cn>2</cn><ci>y</ci></apply><cn>5</cn></apply>",
      "<apply><plus/></apply>",
      "<apply><times/></apply>",
      "<apply><times/><csymbol encoding=\"text\" "
      "definitionURL=\"http://www.sbml.org/sbml/symbols/time\">t</csymbol><ci>k</ci></apply>",
      "<apply><divide/><ci>a</ci></apply>",
      "<apply><minus/></apply>",
      "<apply><plus/><cn type=\"e-notation\">1.5<sep/>-3</cn><cn type=\"rational\">1<sep/>3</cn>"
      "</apply>",
      "<apply><exp/><ci>x</ci></apply>",
      "<apply><ci>f</ci><ci>x</ci></apply>",
      "<apply><times/><cn sbml:units=\"second\">2</cn><ci>x</ci></apply>",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    const std::unique_ptr<ASTNode> math = MathML(body);
    ASSERT_NE(math, nullptr);
    const StoredMath stored = StoredMath::Copy(math.get());
    EXPECT_EQ(stored.Refusal(), AST::Refusal(math.get()));
    EXPECT_EQ(Converted([&](tvsim::DataValSet& values, base::Message* message) {
                return stored.ToCalcObj(values, message);
              }),
              Converted([&](tvsim::DataValSet& values, base::Message* message) {
                return AST::toCalcObj(math.get(), values, message);
              }));
  }
  EXPECT_EQ(Converted([](tvsim::DataValSet& values, base::Message* message) {
              return StoredMath().ToCalcObj(values, message);
            }),
            "refused: node is null");
}

// Plain math (held as nodes, calling no function) has its names renamed in
// place, and a tree of it carries the new names.
TEST(StoredMathTest, PlainMathHasItsNamesRenamedInPlace) {
  StoredMath law = StoredMath::Copy(
      MathML("<apply><times/><ci>k</ci><apply><plus/><ci>S</ci><ci>k</ci></apply></apply>").get());
  ASSERT_TRUE(law.Plain());
  std::string seen;
  law.ForEachName([&](std::string* name) {
    seen += *name;
    if (*name == "k") *name = "R_k";
  });
  EXPECT_EQ(seen, "kSk");
  EXPECT_TRUE(Same(MathML("<apply><times/><ci>R_k</ci><apply><plus/><ci>S</ci><ci>R_k</ci>"
                          "</apply></apply>")
                       .get(),
                   law.Tree().get()));
  EXPECT_FALSE(StoredMath::Copy(MathML("<apply><ci>f</ci><ci>x</ci></apply>").get()).Plain());
  EXPECT_FALSE(
      StoredMath::Copy(MathML("<lambda><bvar><ci>x</ci></bvar><ci>x</ci></lambda>").get()).Plain());
  EXPECT_FALSE(StoredMath().Plain());
}

}  // namespace
}  // namespace sbml
