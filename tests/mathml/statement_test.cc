/*
 * Checks the mathml element and statement trees through a visitor that logs each hook it receives,
 * so most tests compare an ordered list of "<hook> <what>" strings. Small builders (Cn, Node,
 * Piece, Clause, XPlusOne) make heap trees that are handed to a parent or to a unique_ptr, and
 * Walk runs one fresh visitor and returns its log. The shared table of element cases is checked
 * twice: once on the trees as built and once on the copies ElementStatement::CreatePacked makes,
 * where the only extra calls allowed are the statement's own Pre and Post. Further tests cover the
 * texts, values and attributes the packed copy keeps, edits made after packing, stopping early,
 * printed forms and parts that must not be null.
 */
#include "mathml/statement.h"

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathml/element.h"
#include "mathml/element_builders.h"
#include "mathml/visitor.h"

namespace mathml {
namespace {

// Records every hook call as "<hook> <what>" and answers false on the
// stop_at-th call (1-based; 0 never stops).
class RecordingVisitor : public Visitor {
 public:
  // A stop_at of 3, for example, makes the third hook answer false, while every other call answers
  // true.
  explicit RecordingVisitor(int stop_at = 0) : stop_at_(stop_at) {}

  // The log holds the calls in walk order, including the call that answered false.
  const std::vector<std::string>& calls() const { return calls_; }

  // Cn and token elements are leaves: each gets one Process call, named by its printed form such
  // as "(cn 1)".
  bool Process(const CnElement* e) override { return Record("Process", Name(*e)); }
  bool Process(const TokenElement* e) override { return Record("Process", Name(*e)); }
  bool Preprocess(const OtherwiseElement*) override { return Record("Pre", "otherwise"); }
  bool Postprocess(const OtherwiseElement*) override { return Record("Post", "otherwise"); }
  bool Preprocess(const PieceElement*) override { return Record("Pre", "piece"); }
  // Mid comes between a piece's consequent and its condition, and the cases below show it runs
  // even when either part is unset.
  bool Midprocess(const PieceElement*) override { return Record("Mid", "piece"); }
  bool Postprocess(const PieceElement*) override { return Record("Post", "piece"); }
  bool Preprocess(const PiecewiseElement*) override { return Record("Pre", "piecewise"); }
  bool Postprocess(const PiecewiseElement*) override { return Record("Post", "piecewise"); }
  // A node is logged by its whole printed subtree, so its Pre and Post carry the same string, e.g.
  // "(apply (plus) (ci x) (cn 1))".
  bool Preprocess(const NodeElement* e) override { return Record("Pre", Name(*e)); }
  bool Postprocess(const NodeElement* e) override { return Record("Post", Name(*e)); }
  bool Preprocess(const ElementStatement*) override { return Record("Pre", "statement"); }
  bool Postprocess(const ElementStatement*) override { return Record("Post", "statement"); }
  bool Preprocess(const ClauseStatement*) override { return Record("Pre", "clause"); }
  bool Midprocess(const ClauseStatement*) override { return Record("Mid", "clause"); }
  bool Postprocess(const ClauseStatement*) override { return Record("Post", "clause"); }
  bool Preprocess(const ConditionalStatement*) override { return Record("Pre", "cond"); }
  bool Postprocess(const ConditionalStatement*) override { return Record("Post", "cond"); }

 private:
  // Uses the element's stream operator, so logged names match the printed forms checked in
  // PrintedForms.
  static std::string Name(const Element& element) {
    std::ostringstream out;
    out << element;
    return out.str();
  }

  bool Record(const std::string& hook, const std::string& what) {
    calls_.push_back(hook + " " + what);
    // Only the call that brings the count to stop_at returns false; with stop_at 0 nothing
    // matches, since the log has at least one entry after the push.
    return static_cast<int>(calls_.size()) != stop_at_;
  }

  int stop_at_;
  std::vector<std::string> calls_;
};

using mathml_test::Ci;
using mathml_test::NewCn;

// The text is passed by its bytes and length, so a number prints as written, e.g. Cn("1") prints
// "(cn 1)".
CnElement* Cn(const std::string& text) {
  auto* cn = new CnElement();
  cn->SetValue(text.data(), static_cast<int>(text.size()));
  return cn;
}

// Children are added in the given order, which is the order a walk visits them and a print lists
// them; the tests free only the root.
NodeElement* Node(Element::Type type, std::vector<Element*> children = {}) {
  auto* node = new NodeElement(type);
  for (Element* child : children) node->AddChild(child);
  return node;
}

// (apply (plus) (ci x) (cn 1))
NodeElement* XPlusOne() { return Node(Element::kApply, {Node(Element::kPlus), Ci("x"), Cn("1")}); }

// Null parts are left unset instead of set to null, giving the three piece shapes the walk cases
// use; an unset condition prints as "undef".
PieceElement* Piece(Element* consequent, Element* condition) {
  auto* piece = new PieceElement();
  if (consequent) piece->SetConsequent(consequent);
  if (condition) piece->SetCondition(condition);
  return piece;
}

// A null condition gives the one-argument ClauseStatement, an else clause printed as "(else ...)";
// otherwise both parts are wrapped in ElementStatements, condition first.
ClauseStatement* Clause(Element* condition, Element* body) {
  if (!condition) return new ClauseStatement(new ElementStatement(body));
  return new ClauseStatement(new ElementStatement(condition), new ElementStatement(body));
}

// The visitor is local, so each call starts with an empty log and never stops early; result gets
// what Accept returned.
std::vector<std::string> Walk(const Element& element, bool* result) {
  RecordingVisitor visitor;
  *result = element.Accept(visitor);
  return visitor.calls();
}

std::vector<std::string> Walk(const Statement& statement, bool* result) {
  RecordingVisitor visitor;
  *result = statement.Accept(visitor);
  return visitor.calls();
}

// make builds a new tree on every call, so each test owns and frees its own copy; calls is the
// expected log of a full walk.
struct WalkCase {
  const char* label;
  std::function<Element*()> make;
  std::vector<std::string> calls;
};

// Each element class, with the hooks its walk calls.
const std::vector<WalkCase>& ElementWalkCases() {
  // Built once and kept for the whole run; it holds only factories, never trees, so tests that
  // share it share no state.
  static const std::vector<WalkCase> cases = {
      {"x + 1",
       XPlusOne,
       {"Pre (apply (plus) (ci x) (cn 1))", "Pre (plus)", "Post (plus)", "Process (ci x)",
        "Process (cn 1)", "Post (apply (plus) (ci x) (cn 1))"}},
      {"childless node", [] { return Node(Element::kMath); }, {"Pre (math)", "Post (math)"}},
      {"complete piece",
       [] { return Piece(Ci("a"), Ci("b")); },
       {"Pre piece", "Process (ci a)", "Mid piece", "Process (ci b)", "Post piece"}},
      {"consequent only",
       [] { return Piece(Ci("a"), nullptr); },
       {"Pre piece", "Process (ci a)", "Mid piece", "Post piece"}},
      {"condition only",
       [] { return Piece(nullptr, Ci("b")); },
       {"Pre piece", "Mid piece", "Process (ci b)", "Post piece"}},
      {"empty otherwise",
       [] { return new OtherwiseElement(); },
       {"Pre otherwise", "Post otherwise"}},
      {"piecewise",
       [] {
         // The second piece has neither part, so it logs only Pre, Mid and Post; the otherwise is
         // walked after all pieces.
         auto* piecewise = new PiecewiseElement();
         piecewise->AddPiece(Piece(Ci("a"), Ci("b")));
         piecewise->AddPiece(Piece(nullptr, nullptr));
         auto* otherwise = new OtherwiseElement();
         otherwise->SetChild(Cn("0"));
         piecewise->SetOtherwise(otherwise);
         return piecewise;
       },
       {"Pre piecewise", "Pre piece", "Process (ci a)", "Mid piece", "Process (ci b)", "Post piece",
        "Pre piece", "Mid piece", "Post piece", "Pre otherwise", "Process (cn 0)", "Post otherwise",
        "Post piecewise"}},
      {"piecewise without otherwise",
       [] { return new PiecewiseElement(); },
       {"Pre piecewise", "Post piecewise"}},
  };
  return cases;
}

TEST(ElementWalkTest, HookOrder) {
  // Each case walks to the end, so Accept must return true every time.
  for (const WalkCase& c : ElementWalkCases()) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<Element> element(c.make());
    bool result = false;
    EXPECT_EQ(c.calls, Walk(*element, &result));
    EXPECT_TRUE(result);
  }
}

// A packed statement's copy of the tree walks as the tree did.
TEST(PackedStatementTest, CopyWalksAsTheTree) {
  for (const WalkCase& c : ElementWalkCases()) {
    SCOPED_TRACE(c.label);
    // The fresh tree goes straight to CreatePacked; only the statement is held here.
    std::unique_ptr<ElementStatement> statement(ElementStatement::CreatePacked(c.make()));
    // The expected log is the tree's log wrapped in the statement's own Pre and Post.
    std::vector<std::string> calls = {"Pre statement"};
    calls.insert(calls.end(), c.calls.begin(), c.calls.end());
    calls.push_back("Post statement");
    bool result = false;
    EXPECT_EQ(calls, Walk(*statement, &result));
    EXPECT_TRUE(result);
  }
}

// What the copy keeps beyond the walk: number kinds and both texts (absent,
// empty or present), attributes, bodies of every length, long child lists.
TEST(PackedStatementTest, CopyKeepsTextsValuesAndAttributes) {
  // printed is checked on the tree before packing as well as on the copy, so every row is first
  // proved on the unpacked tree.
  struct Case {
    const char* label;
    std::function<Element*()> make;
    std::string printed;
    double value;  // NaN: GetValue fails; unused unless the root is a cn
  };
  const double kNoValue = std::nan("");
  // NewCn takes the type attribute and the texts in order. The rows show texts trimmed of blanks,
  // a third text replacing the second, and a missing or blank text making GetValue fail.
  // E-notation reads first times ten to the second: 1.5E3 gives 1500 and 125.0E-2 gives 1.25.
  const std::vector<Case> cases = {
      {"plain", [] { return NewCn("", {" 2.5 "}); }, "(cn 2.5)", 2.5},
      {"e-notation",
       [] {
         return NewCn("e-notation", {"1.5", "3"});
       },
       "(cn 1.5E3)", 1500},
      {"rational",
       [] {
         return NewCn("rational", {"1", " 4 "});
       },
       "(cn 1/4)", 0.25},
      {"second replaced",
       [] {
         return NewCn("rational", {"1", "3", "8"});
       },
       "(cn 1/8)", 0.125},
      {"no second", [] { return NewCn("rational", {"1"}); }, "(cn 1/)", kNoValue},
      {"no text", [] { return NewCn("", {}); }, "(cn )", kNoValue},
      {"white space only", [] { return NewCn("", {"  "}); }, "(cn )", kNoValue},
      {"empty second",
       [] {
         return NewCn("e-notation", {"2", " "});
       },
       "(cn 2E)", kNoValue},
      {"texts of 8 bytes",
       [] {
         return NewCn("e-notation", {"123.5", "2"});
       },
       "(cn 123.5E2)", 12350},
      {"texts of 9 bytes",
       [] {
         return NewCn("e-notation", {"125.0", "-2"});
       },
       "(cn 125.0E-2)", 1.25},
      {"empty body", [] { return new TokenElement(Element::kPi); }, "(pi )", kNoValue},
      {"body of 8 bytes", [] { return Ci("abcdefgh"); }, "(ci abcdefgh)", kNoValue},
      {"body of 9 bytes", [] { return Ci("abcdefghi"); }, "(ci abcdefghi)", kNoValue},
      {"long body", [] { return Ci("a_name_longer_than_any_short_string_buffer"); },
       "(ci a_name_longer_than_any_short_string_buffer)", kNoValue},
      {"many children",
       [] {
         auto* node = Node(Element::kApply, {Node(Element::kPlus)});
         for (int i = 0; i < 9; ++i) node->AddChild(Cn(std::to_string(i)));
         return node;
       },
       "(apply (plus) (cn 0) (cn 1) (cn 2) (cn 3) (cn 4) (cn 5) (cn 6) (cn 7) (cn 8))", kNoValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<Element> tree(c.make());
    std::ostringstream expected;
    expected << *tree;
    ASSERT_EQ(c.printed, expected.str());
    // Read before the release, since tree is null afterwards.
    const std::string type = tree->GetAttribute("type");
    // release hands the tree to CreatePacked, so the statement becomes the only owner here.
    std::unique_ptr<ElementStatement> statement(ElementStatement::CreatePacked(tree.release()));
    std::ostringstream printed;
    printed << *statement;
    EXPECT_EQ(c.printed, printed.str());
    EXPECT_EQ(type, statement->element()->GetAttribute("type"));
    // Only a cn root has a value to compare; for other roots the value column is not read.
    if (auto* cn = dynamic_cast<const CnElement*>(statement->element())) {
      double value = -1;
      // Whether GetValue succeeds must match whether the row expects a number: for "no second",
      // the texts "1" and nothing make it fail.
      EXPECT_EQ(!std::isnan(c.value), cn->GetValue(&value));
      if (!std::isnan(c.value)) {
        EXPECT_EQ(c.value, value);
      }
    }
  }
}

// A packed tree can still be changed through the setters: what they replace
// is freed with the block or deleted, what they add is the tree's own, and
// the sanitizer's leak check sees every part go.
TEST(PackedStatementTest, CopyTakesChanges) {
  // Before packing, the tree prints as (math (piecewise (piece (apply (plus) (ci x) (cn 1)) (ci
  // c)) (otherwise (cn 1/2)))), with display set to block.
  auto* piecewise = new PiecewiseElement();
  piecewise->AddPiece(Piece(XPlusOne(), Ci("c")));
  auto* otherwise = new OtherwiseElement();
  otherwise->SetChild(NewCn("rational", {"1", "2"}));
  piecewise->SetOtherwise(otherwise);
  auto* math = Node(Element::kMath, {piecewise});
  math->SetAttribute("display", "block");
  std::unique_ptr<ElementStatement> statement(ElementStatement::CreatePacked(math));

  // element() gives the packed copy's root, and every edit below goes through it, never through
  // the pointers used to build the tree.
  auto* root = dynamic_cast<NodeElement*>(statement->element());
  ASSERT_NE(nullptr, root);
  EXPECT_EQ("block", root->GetAttribute("display"));
  root->SetAttribute("display", "inline");
  root->AddChild(Ci("z"));
  // children()[0] is still the piecewise, because z was appended after it.
  auto* packed_piecewise = dynamic_cast<PiecewiseElement*>(root->children()[0]);
  ASSERT_NE(nullptr, packed_piecewise);
  PieceElement* piece = packed_piecewise->pieces()[0];
  piece->SetCondition(Ci("d"));
  auto* apply = dynamic_cast<NodeElement*>(piece->GetConsequent());
  ASSERT_NE(nullptr, apply);
  // Index 0 of the apply is (plus), so [1] is (ci x); renaming its body gives (ci y).
  dynamic_cast<TokenElement&>(*apply->children()[1]).set_body("y");
  apply->AddChild(Ci("w"));
  auto& half = dynamic_cast<CnElement&>(*packed_piecewise->GetOtherwise()->GetChild());
  // The otherwise holds the rational 1/2; after setting the one-byte text "3", it prints as 1/3
  // and reads back as 1/3, as the last checks show.
  half.SetValue("3", 1);
  // A piece without a condition, which prints with undef.
  packed_piecewise->AddPiece(Piece(Cn("5"), nullptr));

  std::ostringstream printed;
  printed << *statement;
  // Every edit must show: z after the piecewise in math, d as the condition, y and w in the apply,
  // 1/3 in the otherwise and the new piece after the first.
  EXPECT_EQ(
      "(math (piecewise (piece (apply (plus) (ci y) (cn 1) (ci w)) (ci d)) (piece (cn 5) undef) "
      "(otherwise (cn 1/3))) (ci z))",
      printed.str());
  EXPECT_EQ("inline", root->GetAttribute("display"));
  double value = 0;
  ASSERT_TRUE(half.GetValue(&value));
  // Exact equality: the stored value must be the double 1.0 / 3.
  EXPECT_EQ(1.0 / 3, value);
}

TEST(StatementWalkTest, HookOrder) {
  struct Case {
    const char* label;
    std::function<Statement*()> make;
    std::vector<std::string> calls;
  };
  // An else clause logs Mid right after Pre, as it has no condition statement; a guarded clause
  // walks its condition statement before Mid and its body after it.
  const std::vector<Case> cases = {
      {"element statement",
       [] { return new ElementStatement(Ci("y")); },
       {"Pre statement", "Process (ci y)", "Post statement"}},
      {"else clause",
       [] { return Clause(nullptr, Ci("y")); },
       {"Pre clause", "Mid clause", "Pre statement", "Process (ci y)", "Post statement",
        "Post clause"}},
      {"guarded clause",
       [] { return Clause(Ci("c"), Ci("y")); },
       {"Pre clause", "Pre statement", "Process (ci c)", "Post statement", "Mid clause",
        "Pre statement", "Process (ci y)", "Post statement", "Post clause"}},
      {"empty conditional", [] { return new ConditionalStatement(); }, {"Pre cond", "Post cond"}},
      {"conditional",
       [] {
         // Branches are walked in the order they were added.
         auto* conditional = new ConditionalStatement();
         conditional->AddBranch(Clause(Ci("c"), Ci("y")));
         conditional->AddBranch(Clause(nullptr, Ci("z")));
         return conditional;
       },
       {"Pre cond", "Pre clause", "Pre statement", "Process (ci c)", "Post statement", "Mid clause",
        "Pre statement", "Process (ci y)", "Post statement", "Post clause", "Pre clause",
        "Mid clause", "Pre statement", "Process (ci z)", "Post statement", "Post clause",
        "Post cond"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<Statement> statement(c.make());
    bool result = false;
    EXPECT_EQ(c.calls, Walk(*statement, &result));
    EXPECT_TRUE(result);
  }
}

// A case-set that holds every kind of node.
Statement* EveryKind() {
  auto* piecewise = new PiecewiseElement();
  // The piece's condition is (apply (lt) (ci x) (cn 2)), so both of its parts are apply nodes with
  // children.
  piecewise->AddPiece(
      Piece(XPlusOne(), Node(Element::kApply, {Node(Element::kLt), Ci("x"), Cn("2")})));
  auto* otherwise = new OtherwiseElement();
  otherwise->SetChild(Cn("0"));
  piecewise->SetOtherwise(otherwise);
  auto* conditional = new ConditionalStatement();
  conditional->AddBranch(Clause(Ci("c"), Node(Element::kMath, {piecewise})));
  conditional->AddBranch(Clause(nullptr, Ci("z")));
  return conditional;
}

// Answering false at any hook stops the walk right there: exactly the hooks
// up to that one ran, and every enclosing Accept returns false.
TEST(StatementWalkTest, FalseFromAnyHookStopsEverything) {
  std::unique_ptr<Statement> statement(EveryKind());
  bool result = false;
  const std::vector<std::string> all = Walk(*statement, &result);
  ASSERT_TRUE(result);
  // 38 = Pre and Post cond (2) + the guarded clause (30: its Pre, Mid and Post, 3 for the
  // condition statement, 24 for the body statement) + the else clause (6).
  ASSERT_EQ(38u, all.size());
  // Each stop from 1 to 38 is tried with a fresh visitor on the same tree; the log must be exactly
  // the first stop entries, so nothing runs after the refusing hook, not even the Post of an
  // enclosing node.
  for (size_t stop = 1; stop <= all.size(); ++stop) {
    SCOPED_TRACE(all[stop - 1]);
    RecordingVisitor visitor(static_cast<int>(stop));
    EXPECT_FALSE(statement->Accept(visitor));
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + stop), visitor.calls());
  }
}

TEST(StatementWalkTest, FalseFromSecondChildSkipsTheRest) {
  std::unique_ptr<Element> apply(XPlusOne());
  // The calls before it are Pre apply, Pre plus and Post plus, so Process (cn 1) and Post apply
  // never run.
  RecordingVisitor visitor(4);  // Process (ci x)
  EXPECT_FALSE(apply->Accept(visitor));
  EXPECT_EQ((std::vector<std::string>{"Pre (apply (plus) (ci x) (cn 1))", "Pre (plus)",
                                      "Post (plus)", "Process (ci x)"}),
            visitor.calls());
}

TEST(StatementPrintTest, PrintedForms) {
  auto print = [](const Statement& statement) {
    std::ostringstream out;
    out << statement;
    return out.str();
  };
  // An element statement prints as its element alone, with no wrapper.
  EXPECT_EQ("(apply (plus) (ci x) (cn 1))", print(ElementStatement(XPlusOne())));
  EXPECT_EQ("(else (ci y))", print(*std::unique_ptr<Statement>(Clause(nullptr, Ci("y")))));
  EXPECT_EQ("((ci c) (ci y))", print(*std::unique_ptr<Statement>(Clause(Ci("c"), Ci("y")))));
  EXPECT_EQ("(cond)", print(ConditionalStatement()));
  ConditionalStatement conditional;
  conditional.AddBranch(
      Clause(Node(Element::kApply, {Node(Element::kGt), Ci("x"), Cn("0")}), Ci("y")));
  conditional.AddBranch(Clause(nullptr, Cn("2")));
  // A cond lists its branches in order, a guarded one as (condition body) and an else one as (else
  // body).
  EXPECT_EQ("(cond ((apply (gt) (ci x) (cn 0)) (ci y)) (else (cn 2)))", print(conditional));
}

// Each null part must end the process with a message that contains the quoted word.
TEST(StatementDeathTest, MissingPartsThatMayNotBeAbsent) {
  EXPECT_DEATH({ ElementStatement statement(nullptr); }, "element");
  EXPECT_DEATH({ ClauseStatement clause(nullptr); }, "statement");
  EXPECT_DEATH(ConditionalStatement().AddBranch(nullptr), "branch");
}

}  // namespace
}  // namespace mathml
