#ifndef TVSIM_TESTS_CAS_MATHML_BUILDER_H_
#define TVSIM_TESTS_CAS_MATHML_BUILDER_H_

// Builds MathML element trees and statements in code for the translation
// tests. Every builder returns a new tree owned by the caller (or by the
// parent it is handed to).

#include <initializer_list>
#include <string>

#include "mathml/element.h"
#include "mathml/statement.h"

namespace cas {
namespace testing {

using mathml::Element;

inline Element* Token(Element::Type type, const std::string& body = "") {
  return new mathml::TokenElement(type, body);
}
inline Element* Ci(const std::string& name) { return Token(Element::kCi, name); }
inline Element* Csymbol(const std::string& keyword) { return Token(Element::kCsymbol, keyword); }
inline Element* Cn(const std::string& text) {
  auto* cn = new mathml::CnElement;
  cn->SetValue(text.data(), static_cast<int>(text.size()));
  return cn;
}

inline Element* Node(Element::Type type, std::initializer_list<Element*> children = {}) {
  auto* node = new mathml::NodeElement(type);
  for (Element* child : children) node->AddChild(child);
  return node;
}

// An application of the operator element |op| (a node, a csymbol or a ci).
inline Element* ApplyOp(Element* op, std::initializer_list<Element*> arguments) {
  auto* apply = new mathml::NodeElement(Element::kApply);
  apply->AddChild(op);
  for (Element* argument : arguments) apply->AddChild(argument);
  return apply;
}
inline Element* Apply(Element::Type op, std::initializer_list<Element*> arguments) {
  return ApplyOp(Node(op), arguments);
}
inline Element* Eq(Element* lhs, Element* rhs) { return Apply(Element::kEq, {lhs, rhs}); }
inline Element* Keyword(const std::string& keyword, std::initializer_list<Element*> arguments) {
  return ApplyOp(Csymbol(keyword), arguments);
}

// A piece; a null part is left absent.
inline mathml::PieceElement* Piece(Element* value, Element* condition) {
  auto* piece = new mathml::PieceElement;
  if (value) piece->SetConsequent(value);
  if (condition) piece->SetCondition(condition);
  return piece;
}
inline mathml::OtherwiseElement* Otherwise(Element* value) {
  auto* otherwise = new mathml::OtherwiseElement;
  if (value) otherwise->SetChild(value);
  return otherwise;
}
inline Element* Piecewise(std::initializer_list<mathml::PieceElement*> pieces,
                          mathml::OtherwiseElement* otherwise = nullptr) {
  auto* piecewise = new mathml::PiecewiseElement;
  for (mathml::PieceElement* piece : pieces) piecewise->AddPiece(piece);
  if (otherwise) piecewise->SetOtherwise(otherwise);
  return piecewise;
}

// A statement of one math block.
inline mathml::ElementStatement* Math(Element* element) {
  return new mathml::ElementStatement(Node(Element::kMath, {element}));
}
// A guarded clause; a null condition makes the else clause.
inline mathml::ClauseStatement* Clause(Element* condition, Element* body) {
  if (!condition) return new mathml::ClauseStatement(Math(body));
  return new mathml::ClauseStatement(Math(condition), Math(body));
}
inline mathml::ConditionalStatement* CaseSet(
    std::initializer_list<mathml::ClauseStatement*> clauses) {
  auto* statement = new mathml::ConditionalStatement;
  for (mathml::ClauseStatement* clause : clauses) statement->AddBranch(clause);
  return statement;
}

}  // namespace testing
}  // namespace cas

#endif  // TVSIM_TESTS_CAS_MATHML_BUILDER_H_
