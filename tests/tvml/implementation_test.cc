/*
 * Checks how ExtraImplementation::Create reads type and order texts, and how Implementation,
 * InitialValue and ExtraImplementation own their parts. Each of these holds a statement and a
 * definition, and Implementation also holds a bridge. LoggedStatement and LoggedDefinition append
 * their name to a shared log when destroyed. The tests use this log to see which parts a holder
 * frees, how often and in which order, both on destruction and when a setter or TakeFrom replaces
 * a part. The log must outlive every logged object, since each destructor writes to it.
 */
#include "tvml/implementation.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/message.h"
#include "tvml/definition.h"
#include "tvml/initial_value.h"

namespace tvml {
namespace {

// Statement and definition that log their destruction, to show what a
// holder frees and in which order.
class LoggedStatement : public mathml::Statement {
 public:
  // log_ is not owned. It must outlive this object, because the destructor appends name_ to it.
  LoggedStatement(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  ~LoggedStatement() override { log_->push_back(name_); }
  // Accept reports success and Print writes nothing; only the destructor's logging is used.
  bool Accept(mathml::Visitor&) const override { return true; }
  void Print(std::ostream&) const override {}

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

class LoggedDefinition : public Definition {
 public:
  // Type and format are fixed at kOde and kMathML, and ContainsMathML reports true; only the
  // destructor's logging matters.
  LoggedDefinition(std::vector<std::string>* log, std::string name)
      : Definition(kOde, kMathML), log_(log), name_(std::move(name)) {}
  ~LoggedDefinition() override { log_->push_back(name_); }
  bool ContainsMathML() const override { return true; }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

using Log = std::vector<std::string>;

TEST(ExtraImplementationTest, CreateFromTexts) {
  struct Case {
    std::string type;
    std::string order;
    ExtraImplementation::Type expected_type;
    ExtraImplementation::Order expected_order;
  };
  // Type texts must be exact and lower case. The order is either empty, giving kNoOrder, or
  // exactly "before" or "after".
  const std::vector<Case> cases = {
      {"instantaneous", "", ExtraImplementation::kInstantaneous, ExtraImplementation::kNoOrder},
      {"restriction", "before", ExtraImplementation::kRestriction, ExtraImplementation::kBefore},
      {"additional", "after", ExtraImplementation::kAdditional, ExtraImplementation::kAfter},
      {"supplementary", "", ExtraImplementation::kSupplementary, ExtraImplementation::kNoOrder},
      {"reduction", "", ExtraImplementation::kReduction, ExtraImplementation::kNoOrder},
      {"multiple-input-assignment", "after", ExtraImplementation::kMultipleInputAssignment,
       ExtraImplementation::kAfter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.order);
    std::unique_ptr<ExtraImplementation> extra(ExtraImplementation::Create(c.type, c.order));
    ASSERT_NE(nullptr, extra);
    EXPECT_EQ(c.expected_type, extra->type());
    EXPECT_EQ(c.expected_order, extra->order());
    EXPECT_EQ(nullptr, extra->statement());
    EXPECT_EQ(nullptr, extra->definition());
  }

  // Each of these pairs gives null: a wrongly cased type, an empty type, swapped fields, and an
  // order that is wrongly cased, a lone space or an unknown word.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Additional", ""},     {"", ""},           {"after", "reduction"},
      {"reduction", "After"}, {"reduction", " "}, {"reduction", "none"},
  };
  for (const auto& texts : refused) {
    EXPECT_EQ(nullptr, ExtraImplementation::Create(texts.first, texts.second))
        << texts.first << " / " << texts.second;
  }
  // A holder built from a type alone has no order.
  EXPECT_EQ(ExtraImplementation::kNoOrder,
            ExtraImplementation(ExtraImplementation::kAdditional).order());
}

TEST(ImplementationTest, StartsEmpty) {
  Implementation implementation;
  EXPECT_EQ(nullptr, implementation.statement());
  EXPECT_EQ(nullptr, implementation.definition());
  EXPECT_EQ(nullptr, implementation.bridge());
  InitialValue initial_value;
  EXPECT_EQ(nullptr, initial_value.statement());
  EXPECT_EQ(nullptr, initial_value.definition());
}

TEST(ImplementationTest, FreesEachPartOnceDefinitionBeforeStatement) {
  Log log;
  {
    Implementation implementation;
    implementation.set_statement(new LoggedStatement(&log, "statement"));
    implementation.set_definition(new LoggedDefinition(&log, "definition"));
    implementation.set_bridge(Bridge::Create("sbml", "species", "get"));
    implementation.bridge()->connectors().push_back(new Connector("species"));
  }
  // Each part is freed exactly once, with the definition before the statement even though the
  // statement was set first. The bridge and its connector write no log, so only the two logged
  // parts are checked.
  EXPECT_EQ((Log{"definition", "statement"}), log);

  log.clear();
  {
    InitialValue initial_value;
    initial_value.set_statement(new LoggedStatement(&log, "statement"));
    initial_value.set_definition(new LoggedDefinition(&log, "definition"));
  }
  EXPECT_EQ((Log{"definition", "statement"}), log);

  log.clear();
  {
    ExtraImplementation extra(ExtraImplementation::kReduction, ExtraImplementation::kAfter);
    extra.set_statement(new LoggedStatement(&log, "statement"));
    extra.set_definition(new LoggedDefinition(&log, "definition"));
  }
  EXPECT_EQ((Log{"definition", "statement"}), log);
}

// Taking over another implementation's parts frees the parts held before
// (definition before statement) and leaves the other empty.
TEST(ImplementationTest, TakeFromMovesEveryPart) {
  Log log;
  Implementation taker;
  taker.set_statement(new LoggedStatement(&log, "old statement"));
  taker.set_definition(new LoggedDefinition(&log, "old definition"));
  Implementation given;
  auto* statement = new LoggedStatement(&log, "statement");
  auto* definition = new LoggedDefinition(&log, "definition");
  given.set_statement(statement);
  given.set_definition(definition);
  given.set_bridge(Bridge::Create("sbml", "species", "get"));
  Bridge* bridge = given.bridge();
  // TakeFrom frees the taker's old parts, definition first, and then moves the pointers across.
  // The same objects, not copies, end up in taker, and given is left holding nulls.
  taker.TakeFrom(&given);
  EXPECT_EQ((Log{"old definition", "old statement"}), log);
  EXPECT_EQ(taker.statement(), statement);
  EXPECT_EQ(taker.definition(), definition);
  EXPECT_EQ(taker.bridge(), bridge);
  EXPECT_EQ(given.statement(), nullptr);
  EXPECT_EQ(given.definition(), nullptr);
  EXPECT_EQ(given.bridge(), nullptr);
  // Taking from itself leaves the parts in place, so the held definition pointer is unchanged.
  taker.TakeFrom(&taker);
  EXPECT_EQ(taker.definition(), definition);
}

TEST(ImplementationTest, SettersFreeWhatTheyReplace) {
  Log log;
  Implementation implementation;
  implementation.set_statement(new LoggedStatement(&log, "s1"));
  implementation.set_statement(new LoggedStatement(&log, "s2"));
  implementation.set_definition(new LoggedDefinition(&log, "d1"));
  implementation.set_definition(new LoggedDefinition(&log, "d2"));
  implementation.set_bridge(Bridge::Create("sbml", "species", "get"));
  implementation.set_bridge(Bridge::Create("sbml", "species", "set"));
  // Each setter frees only the part it replaces, here s1 and d1. The bridge setter replaces the
  // get bridge with the set one.
  EXPECT_EQ((Log{"s1", "d1"}), log);
  EXPECT_EQ(Bridge::kSet, implementation.bridge()->direction());

  InitialValue initial_value;
  initial_value.set_definition(new LoggedDefinition(&log, "d3"));
  initial_value.set_definition(new LoggedDefinition(&log, "d4"));
  ExtraImplementation extra(ExtraImplementation::kAdditional);
  extra.set_definition(new LoggedDefinition(&log, "d5"));
  extra.set_definition(new LoggedDefinition(&log, "d6"));
  // Each holder logs only the replaced definition (d3, d5). The definitions still held, and s2 and
  // d2, are logged only when their holders are destroyed. log is declared first, so it outlives
  // them.
  EXPECT_EQ((Log{"s1", "d1", "d3", "d5"}), log);
}

TEST(ImplementationTest, AssignDefinitionLeavesTheStatementEmpty) {
  base::Message message;
  Implementation implementation;
  // An assign definition holds no MathML, and setting it leaves the statement null.
  implementation.set_definition(Definition::Create("assign", "port", "reference", &message));
  ASSERT_NE(nullptr, implementation.definition());
  EXPECT_FALSE(implementation.definition()->ContainsMathML());
  EXPECT_EQ(nullptr, implementation.statement());
}

}  // namespace
}  // namespace tvml
