/*
 * Holds the three statement kinds: a single element tree, a clause that pairs an optional
 * condition with a body, and a case-set of clauses. Each kind walks itself with a Visitor by
 * calling its own pre-hook, then its children's Accept, then its post-hook, and returns false as
 * soon as any call does. Print writes the same nesting as parenthesised text. CreatePacked is the
 * one path that copies a tree into a single allocation placed directly after the statement.
 */
#include "mathml/statement.h"

#include <cstddef>
#include <new>

#include "base/assert.h"
#include "mathml/visitor.h"

namespace mathml {

std::ostream& operator<<(std::ostream& out, const Statement& statement) {
  statement.Print(out);
  return out;
}

// ---------------------------------------------------------------------------
// ElementStatement

namespace {

// An element statement at the start of the block that holds its tree.
class PackedStatement final : public ElementStatement {
 public:
  explicit PackedStatement(Element* element) : ElementStatement(element) {}

  // The block came from ::operator new with the size of statement and tree
  // together, so it goes back without a size.
  static void operator delete(void* block) { ::operator delete(block); }
};

// Rounds the statement size up to a multiple of 8 (a size of 20 becomes 24), so the packed tree
// begins on an 8-byte boundary of the block.
constexpr size_t kPackedStatementSize = (sizeof(PackedStatement) + 7) & ~static_cast<size_t>(7);

}  // namespace

// The statement owns the element from here on; the destructor releases it.
ElementStatement::ElementStatement(Element* element) : element_(element) { TVSIM_ASSERT(element); }

ElementStatement::~ElementStatement() { Element::Dispose(element_); }

ElementStatement* ElementStatement::CreatePacked(Element* element) {
  TVSIM_ASSERT(element);
  // One allocation holds the statement, padded, followed by the tree bytes that Measure reports
  // for this element.
  void* block = ::operator new(kPackedStatementSize + TreePacker::Measure(*element));
  TreePacker packer(static_cast<char*>(block) + kPackedStatementSize);
  Element* copy = packer.Pack(*element);
  // The packer has already made the copy, so the caller's original tree is released here and the
  // pointer passed in must not be used again.
  Element::Dispose(element);
  // Built in place at the start of the block; because the destructor is virtual, deleting through
  // an ElementStatement pointer reaches PackedStatement's unsized operator delete.
  return new (block) PackedStatement(copy);
}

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
  // An else clause has no condition, so its Midprocess follows Preprocess directly.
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
  // Example: a condition c and a body b print as "(c b)"; with no condition, "(else b)".
  out << " " << *statement_ << ")";
}

// ---------------------------------------------------------------------------
// ConditionalStatement

ConditionalStatement::ConditionalStatement() {}

ConditionalStatement::~ConditionalStatement() {
  // The case-set deletes each clause it was given; a clause must not also be deleted by anyone
  // else.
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
