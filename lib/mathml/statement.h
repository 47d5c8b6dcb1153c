#ifndef TVSIM_MATHML_STATEMENT_H_
#define TVSIM_MATHML_STATEMENT_H_

#include <memory>
#include <ostream>
#include <vector>

#include "mathml/element.h"

namespace mathml {

class Visitor;

// The mathematics of an implementation, an initial value or a loop body: one
// MathML block, a guarded clause, or a case-set of clauses. A statement owns
// everything it holds.
class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  virtual ~Statement() {}

  // Walks the statement with the visitor; true when the whole walk ran and
  // every hook returned true.
  virtual bool Accept(Visitor& visitor) const = 0;
  virtual void Print(std::ostream& out) const = 0;

 protected:
  Statement() {}
};

// Calls Print and returns the stream.
std::ostream& operator<<(std::ostream& out, const Statement& statement);

// One math block; prints as its element.
class ElementStatement : public Statement {
 public:
  // Takes ownership of a non-null element.
  explicit ElementStatement(Element* element);
  ~ElementStatement() override;

  // A statement holding a copy of the tree laid out in one block with the
  // statement itself; takes ownership of the non-null tree and frees it. A
  // parsed model keeps many small trees, which take a fraction of the memory
  // of their elements allocated one by one. The caller owns the result.
  static ElementStatement* CreatePacked(Element* element);

  Element* element() const { return element_; }

  bool Accept(Visitor& visitor) const override;
  void Print(std::ostream& out) const override;

 private:
  Element* element_;  // owned
};

// A clause of a case-set: a body guarded by a condition, or the else clause
// without one. Prints as (condition body) or (else body).
class ClauseStatement : public Statement {
 public:
  // A guarded clause; takes ownership of both (the body must not be null).
  ClauseStatement(Statement* condition, Statement* statement);
  // The else clause; takes ownership of the non-null body.
  explicit ClauseStatement(Statement* statement);
  ~ClauseStatement() override;

  Statement* condition() const { return condition_.get(); }  // null for the else clause
  Statement* statement() const { return statement_.get(); }

  bool Accept(Visitor& visitor) const override;
  void Print(std::ostream& out) const override;

 private:
  // Declared so that the body is deleted before the condition.
  std::unique_ptr<Statement> condition_;
  std::unique_ptr<Statement> statement_;
};

// A case-set: clauses in document order. Prints as (cond clause...).
class ConditionalStatement : public Statement {
 public:
  ConditionalStatement();
  ~ConditionalStatement() override;

  // Appends the non-null clause and takes ownership.
  void AddBranch(ClauseStatement* branch);
  const std::vector<ClauseStatement*>& branches() const { return branches_; }

  bool Accept(Visitor& visitor) const override;
  void Print(std::ostream& out) const override;

 private:
  std::vector<ClauseStatement*> branches_;  // owned, in document order
};

}  // namespace mathml

#endif  // TVSIM_MATHML_STATEMENT_H_
