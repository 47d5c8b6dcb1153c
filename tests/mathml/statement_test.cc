#include "mathml/statement.h"

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathml/element.h"
#include "mathml/visitor.h"

namespace mathml {
namespace {

// Records every hook call as "<hook> <what>" and answers false on the
// stop_at-th call (1-based; 0 never stops).
class RecordingVisitor : public Visitor {
 public:
  explicit RecordingVisitor(int stop_at = 0) : stop_at_(stop_at) {}

  const std::vector<std::string>& calls() const { return calls_; }

  bool Process(const CnElement* e) override { return Record("Process", Name(*e)); }
  bool Process(const TokenElement* e) override { return Record("Process", Name(*e)); }
  bool Preprocess(const OtherwiseElement*) override { return Record("Pre", "otherwise"); }
  bool Postprocess(const OtherwiseElement*) override { return Record("Post", "otherwise"); }
  bool Preprocess(const PieceElement*) override { return Record("Pre", "piece"); }
  bool Midprocess(const PieceElement*) override { return Record("Mid", "piece"); }
  bool Postprocess(const PieceElement*) override { return Record("Post", "piece"); }
  bool Preprocess(const PiecewiseElement*) override { return Record("Pre", "piecewise"); }
  bool Postprocess(const PiecewiseElement*) override { return Record("Post", "piecewise"); }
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
  static std::string Name(const Element& element) {
    std::ostringstream out;
    out << element;
    return out.str();
  }

  bool Record(const std::string& hook, const std::string& what) {
    calls_.push_back(hook + " " + what);
    return static_cast<int>(calls_.size()) != stop_at_;
  }

  int stop_at_;
  std::vector<std::string> calls_;
};

TokenElement* Ci(const std::string& name) { return new TokenElement(Element::kCi, name); }

CnElement* Cn(const std::string& text) {
  auto* cn = new CnElement();
  cn->SetValue(text.data(), static_cast<int>(text.size()));
  return cn;
}

NodeElement* Node(Element::Type type, std::vector<Element*> children = {}) {
  auto* node = new NodeElement(type);
  for (Element* child : children) node->AddChild(child);
  return node;
}

// (apply (plus) (ci x) (cn 1))
NodeElement* XPlusOne() { return Node(Element::kApply, {Node(Element::kPlus), Ci("x"), Cn("1")}); }

PieceElement* Piece(Element* consequent, Element* condition) {
  auto* piece = new PieceElement();
  if (consequent) piece->SetConsequent(consequent);
  if (condition) piece->SetCondition(condition);
  return piece;
}

ClauseStatement* Clause(Element* condition, Element* body) {
  if (!condition) return new ClauseStatement(new ElementStatement(body));
  return new ClauseStatement(new ElementStatement(condition), new ElementStatement(body));
}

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

TEST(ElementWalkTest, HookOrder) {
  struct Case {
    const char* label;
    std::function<Element*()> make;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<Element> element(c.make());
    bool result = false;
    EXPECT_EQ(c.calls, Walk(*element, &result));
    EXPECT_TRUE(result);
  }
}

TEST(StatementWalkTest, HookOrder) {
  struct Case {
    const char* label;
    std::function<Statement*()> make;
    std::vector<std::string> calls;
  };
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
  ASSERT_EQ(38u, all.size());
  for (size_t stop = 1; stop <= all.size(); ++stop) {
    SCOPED_TRACE(all[stop - 1]);
    RecordingVisitor visitor(static_cast<int>(stop));
    EXPECT_FALSE(statement->Accept(visitor));
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + stop), visitor.calls());
  }
}

TEST(StatementWalkTest, FalseFromSecondChildSkipsTheRest) {
  std::unique_ptr<Element> apply(XPlusOne());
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
  EXPECT_EQ("(apply (plus) (ci x) (cn 1))", print(ElementStatement(XPlusOne())));
  EXPECT_EQ("(else (ci y))", print(*std::unique_ptr<Statement>(Clause(nullptr, Ci("y")))));
  EXPECT_EQ("((ci c) (ci y))", print(*std::unique_ptr<Statement>(Clause(Ci("c"), Ci("y")))));
  EXPECT_EQ("(cond)", print(ConditionalStatement()));
  ConditionalStatement conditional;
  conditional.AddBranch(
      Clause(Node(Element::kApply, {Node(Element::kGt), Ci("x"), Cn("0")}), Ci("y")));
  conditional.AddBranch(Clause(nullptr, Cn("2")));
  EXPECT_EQ("(cond ((apply (gt) (ci x) (cn 0)) (ci y)) (else (cn 2)))", print(conditional));
}

TEST(StatementDeathTest, MissingPartsThatMayNotBeAbsent) {
  EXPECT_DEATH({ ElementStatement statement(nullptr); }, "element");
  EXPECT_DEATH({ ClauseStatement clause(nullptr); }, "statement");
  EXPECT_DEATH(ConditionalStatement().AddBranch(nullptr), "branch");
}

}  // namespace
}  // namespace mathml
