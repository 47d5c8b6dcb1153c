/*
 * Tests MathML2Handler, which builds statement trees from MathML SAX events. The MathHost fixture
 * hosts it for a "math" element and collects the printed form of each finished statement in
 * `statements`. Read wraps the content in doc and math elements, writes it to a scratch file and
 * parses it. Further tests cover the exact error for each misplaced element, the attributes and
 * trimmed body of a token when the handler runs alone, and how its statement stack's Push, Pop and
 * PopUntilNull treat a null marker.
 */
#include "parsers/mathml2_handler.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/message.h"
#include "fixtures/math_host.h"
#include "mathml/element.h"
#include "mathml/statement.h"
#include "parsers/base_xml_parser.h"
#include "parsers/sax_test_util.h"

namespace tvsim {
namespace {

using fixtures::MathHost;

class MathML2HandlerTest : public tvsim_test::ScratchDirTest {
 protected:
  // Parses the text as the content of one "math" element.
  bool Read(const std::string& content, base::Message* message) {
    // A new host for each call keeps statements from earlier cases out. It is kept as a member so
    // the test can look at it after parsing.
    host_.reset(new MathHost(message));
    const std::string path = WriteFile("math.xml", "<doc><math>" + content + "</math></doc>");
    return BaseXMLParser().Parse(host_.get(), path.c_str());
  }

  std::unique_ptr<MathHost> host_;
};

TEST_F(MathML2HandlerTest, BuildsOneStatementPerOutermostElement) {
  // Each case lists one printed statement per outermost element. For example, the " x " inside ci
  // prints as x, rational 1 <sep/> 3 as 1/3, and a piece with no condition shows undef.
  const struct {
    std::string content;
    std::vector<std::string> statements;
  } kCases[] = {
      {"<apply><eq/><ci> x </ci><cn>1</cn></apply>", {"(apply (eq) (ci x) (cn 1))"}},
      {"<apply><eq/><ci>x</ci><ci>y</ci></apply>\n<apply><eq/><ci>y</ci><cn>2</cn></apply>",
       {"(apply (eq) (ci x) (ci y))", "(apply (eq) (ci y) (cn 2))"}},
      {"<cn type='rational'> 1 <sep/> 3 </cn>", {"(cn 1/3)"}},
      {"<cn type='e-notation'>2<sep/>-3</cn>", {"(cn 2E-3)"}},
      // A text node split by references arrives whole.
      {"<cn>1&#48;</cn>", {"(cn 10)"}},
      {"<ci>a&amp;b</ci>", {"(ci a&b)"}},
      {"<piecewise><piece><cn>1</cn><apply><gt/><ci>t</ci><cn>0</cn></apply></piece>"
       "<piece><cn>2</cn></piece><otherwise><cn>3</cn></otherwise></piecewise>",
       {"(piecewise (piece (cn 1) (apply (gt) (ci t) (cn 0))) (piece (cn 2) undef) (otherwise (cn "
        "3)))"}},
  };
  for (const auto& c : kCases) {
    // A fresh message for each case, so GetError reports only that case's error.
    base::Message message;
    EXPECT_TRUE(Read(c.content, &message)) << c.content << ": " << message.GetError();
    EXPECT_EQ(host_->statements, c.statements) << c.content;
  }
}

TEST_F(MathML2HandlerTest, RefusesElementsOutOfPlace) {
  // Each error is the exact text that follows the file name and line prefix.
  const struct {
    std::string content;
    std::string error;
  } kCases[] = {
      {"<Apply><eq/></Apply>", "unknown MathML element <Apply>"},
      {"<mi>x</mi>", "unknown MathML element <mi>"},
      {"<cn type='integer'>1<sep/>3</cn>", "<sep/> appears in <cn> of invalid type: integer"},
      {"<cn>1<sep/>3</cn>", "<sep/> appears in <cn> of invalid type: "},
      {"<apply><sep/></apply>", "<sep/> appears in unexpected context: 4"},
      {"<sep/>", "<sep/> appears in unexpected context: 145"},
      {"<piecewise><otherwise><cn>1</cn></otherwise><otherwise><cn>2</cn></otherwise></piecewise>",
       "2 or more <otherwise>s in <piecewise>"},
      {"<piecewise><ci>x</ci></piecewise>", "invalid child of <piecewise>: 23"},
      {"<piece><cn>1</cn><cn>2</cn><cn>3</cn></piece>", "3 or more elements in <piece>"},
      {"<otherwise><cn>1</cn><cn>2</cn></otherwise>", "2 or more elements in <otherwise>"},
      {"<ci>x<cn>1</cn></ci>", "NodeElement was expected, but got one of type: 23"},
  };
  for (const auto& c : kCases) {
    base::Message message;
    EXPECT_FALSE(Read(c.content, &message)) << c.content;
    // The document is one line.
    EXPECT_EQ(message.GetError(), Path("math.xml") + ":1: " + c.error) << c.content;
    // Only one error is recorded, so the handler stops at the first fault, and no partial
    // statement reaches the host.
    EXPECT_EQ(message.GetNumOfErrors(), 1) << c.content;
    EXPECT_TRUE(host_->statements.empty()) << c.content;
  }
}

TEST_F(MathML2HandlerTest, KeepsTokenAttributesAndBody) {
  // Read on its own, the reader leaves each finished tree on its stack.
  base::Message message;
  MathML2Handler reader(false, &message);
  ASSERT_TRUE(BaseXMLParser().Parse(
      &reader, WriteFile("csymbol.xml",
                         "<csymbol encoding='text' definitionURL='urn:delay'>\n delay \n</csymbol>")
                   .c_str()));
  // Pop hands over the top statement, which the unique_ptr then owns.
  std::unique_ptr<mathml::Statement> statement(reader.Pop());
  auto* element_statement = dynamic_cast<mathml::ElementStatement*>(statement.get());
  ASSERT_NE(element_statement, nullptr);
  auto* token = dynamic_cast<mathml::TokenElement*>(element_statement->element());
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->type(), mathml::Element::kCsymbol);
  // Leading and trailing blanks and newlines are trimmed from the body.
  EXPECT_EQ(token->body(), "delay");
  EXPECT_EQ(token->GetAttribute("encoding"), "text");
  EXPECT_EQ(token->GetAttribute("definitionURL"), "urn:delay");
}

TEST(MathML2HandlerStackTest, PopUntilNullReturnsClausesInPushOrder) {
  base::Message message;
  MathML2Handler reader(false, &message);
  auto clause = [](const char* name) {
    return new mathml::ClauseStatement(
        new mathml::ElementStatement(new mathml::TokenElement(mathml::Element::kCi, name)));
  };
  // The stack, from bottom to top, holds the z statement, the null marker, clause a and clause b.
  reader.Push(new mathml::ElementStatement(new mathml::TokenElement(mathml::Element::kCi, "z")));
  reader.Push(nullptr);
  reader.Push(clause("a"));
  reader.Push(clause("b"));

  std::vector<mathml::ClauseStatement*> clauses;
  // Popping b and then a and reaching the null gives false. The clauses are collected in push
  // order, a then b, and each prints as an else clause.
  EXPECT_FALSE(reader.PopUntilNull(clauses));  // stopped at the marker
  ASSERT_EQ(clauses.size(), 2u);
  std::ostringstream out;
  out << *clauses[0] << " " << *clauses[1];
  EXPECT_EQ(out.str(), "(else (ci a)) (else (ci b))");
  // The caller owns the clauses that were popped.
  for (auto* c : clauses) delete c;

  // A statement that is no clause also stops the loop; the stack is then
  // empty and a further call runs it dry.
  clauses.clear();
  EXPECT_FALSE(reader.PopUntilNull(clauses));
  EXPECT_TRUE(clauses.empty());
  // True only once the stack is empty.
  EXPECT_TRUE(reader.PopUntilNull(clauses));
}

TEST(MathML2HandlerStackDeathTest, PopOnAnEmptyStackAborts) {
  base::Message message;
  MathML2Handler reader(false, &message);
  // The check's text is matched as a regular expression, so its parentheses are escaped.
  EXPECT_DEATH(reader.Pop(), "!statement_stack_.empty\\(\\)");
}

}  // namespace
}  // namespace tvsim
