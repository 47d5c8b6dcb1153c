#include "mathml/statement.h"

#include "base/assert.h"
#include "mathml/visitor.h"

namespace mathml {

std::ostream& operator<<(std::ostream& out, const Statement& statement) {
  statement.Print(out);
  return out;
}

// ---------------------------------------------------------------------------
// ElementStatement

ElementStatement::ElementStatement(Element* element) : element_(element) { TVSIM_ASSERT(element); }

ElementStatement::~ElementStatement() {}

bool ElementStatement::Accept(Visitor& visitor) const {
  if (!visitor.Preprocess(this)) return false;
  if (!element_->Accept(visitor)) return false;
  return visitor.Postprocess(this);
}

void ElementStatement::Print(std::ostream& out) const { out << *element_; }

// ---------------------------------------------------------------------------
// ClauseStatement

ClauseStatement::ClauseStatement(Statement* condition, Statement* statement)
    : condition_(condition), statement_(statement) {
  TVSIM_ASSERT(statement);
}

ClauseStatement::ClauseStatement(Statement* statement) : statement_(statement) {
  TVSIM_ASSERT(statement);
}

ClauseStatement::~ClauseStatement() {}

bool ClauseStatement::Accept(Visitor& visitor) const {
  if (!visitor.Preprocess(this)) return false;
  if (condition_ && !condition_->Accept(visitor)) return false;
  if (!visitor.Midprocess(this)) return false;
  if (!statement_->Accept(visitor)) return false;
  return visitor.Postprocess(this);
}

void ClauseStatement::Print(std::ostream& out) const {
  out << "(";
  if (condition_) {
    out << *condition_;
  } else {
    out << "else";
  }
  out << " " << *statement_ << ")";
}

// ---------------------------------------------------------------------------
// ConditionalStatement

ConditionalStatement::ConditionalStatement() {}

ConditionalStatement::~ConditionalStatement() {
  for (ClauseStatement* branch : branches_) delete branch;
}

void ConditionalStatement::AddBranch(ClauseStatement* branch) {
  TVSIM_ASSERT(branch);
  branches_.push_back(branch);
}

bool ConditionalStatement::Accept(Visitor& visitor) const {
  if (!visitor.Preprocess(this)) return false;
  for (const ClauseStatement* branch : branches_) {
    if (!branch->Accept(visitor)) return false;
  }
  return visitor.Postprocess(this);
}

void ConditionalStatement::Print(std::ostream& out) const {
  out << "(cond";
  for (const ClauseStatement* branch : branches_) out << " " << *branch;
  out << ")";
}

}  // namespace mathml
