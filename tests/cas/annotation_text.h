/*
 * Renders expression trees and annotations as short strings so the translation tests can compare
 * them with expected text. Text streams a tree and strips each "{-1}" marker of an unbound id;
 * Show switches on the annotation's kind, casts it to the matching subclass and prints its shape
 * and name before each of its trees through Text. Var builds a variable node with the undefined id
 * for tests that need a tree of their own.
 */
#ifndef TVSIM_TESTS_CAS_ANNOTATION_TEXT_H_
#define TVSIM_TESTS_CAS_ANNOTATION_TEXT_H_

// Compact texts of expression trees and annotations for the translation tests.

#include <sstream>
#include <string>

#include "calc_objs/calc_obj.h"
#include "cas/annotation.h"
#include "core/gsim_id.h"

namespace cas {
namespace testing {

// The node is returned to the caller, who must delete it; the tests hold it in a std::unique_ptr.
inline tvsim::CalcVarObj* Var(const std::string& name) {
  return new tvsim::CalcVarObj(tvsim::UNDEFINED_VAR_ID, name);
}

// Text of a tree with the unbound ids left out: x{-1} prints as x.
inline std::string Text(const tvsim::CalcObj* tree) {
  // A null tree prints as "NULL", so a missing element shows up in the expected text instead of
  // being dereferenced.
  if (!tree) return "NULL";
  std::ostringstream out;
  out << *tree;
  std::string text = out.str();
  const std::string unbound = "{-1}";
  // The next search starts where the marker was erased, because the rest of the text shifts left:
  // "(+ x{-1} y{-1})" becomes "(+ x y)". Markers with any other id, such as time{-2.1}, stay in
  // the text.
  for (size_t at = text.find(unbound); at != std::string::npos; at = text.find(unbound, at)) {
    text.erase(at, unbound.size());
  }
  return text;
}

// A compact text of an annotation: its kind, shape and name, then its trees.
inline std::string Show(const Annotation* a) {
  std::ostringstream out;
  // No default case is present, so a kind not listed here yields an empty string.
  switch (a->type()) {
    case Annotation::kVoid: {
      out << "{";
      const char* separator = "";
      // The equations print as "{a: tree; b: tree}", and an empty map prints as "{}".
      for (const auto& equation : static_cast<const VoidAnnotation*>(a)->equations()) {
        out << separator << equation.first << ": " << Text(equation.second);
        separator = "; ";
      }
      out << "}";
      break;
    }
    case Annotation::kBoolean:
      out << "boolean " << Text(static_cast<const BooleanAnnotation*>(a)->calc_obj());
      break;
    case Annotation::kRange: {
      const auto* r = static_cast<const RangeAnnotation*>(a);
      out << "range " << r->min() << ".." << r->max();
      break;
    }
    case Annotation::kScalar: {
      const auto* s = static_cast<const ScalarAnnotation*>(a);
      if (!s->name().empty()) out << s->name() << "=";
      out << Text(s->calc_obj());
      break;
    }
    case Annotation::kVector: {
      const auto* v = static_cast<const VectorAnnotation*>(a);
      // The value of roc() indexes this table directly: 0 prints unspecified, 1 row and 2 column.
      const char* orientation[] = {"unspecified", "row", "column"};
      out << orientation[v->roc()] << " " << v->size();
      if (!v->name().empty()) out << " " << v->name();
      out << " [";
      // Elements are numbered from 1 to size(), so a vector of three prints as "[a; b; c]".
      for (int i = 1; i <= v->size(); ++i) out << (i > 1 ? "; " : "") << Text(v->GetCalcObj(i));
      out << "]";
      break;
    }
    case Annotation::kMatrix: {
      const auto* m = static_cast<const MatrixAnnotation*>(a);
      out << m->nrows() << "x" << m->ncols();
      if (!m->name().empty()) out << " " << m->name();
      out << " [";
      for (int i = 1; i <= m->nrows(); ++i) {
        for (int j = 1; j <= m->ncols(); ++j) {
          // The separator is a space between columns and "; " before the first element of each
          // later row, with nothing before the first element: a 2x2 matrix prints as "[a b; c d]".
          out << (j > 1 ? " " : i > 1 ? "; " : "") << Text(m->GetCalcObj(i, j));
        }
      }
      out << "]";
      break;
    }
  }
  return out.str();
}

}  // namespace testing
}  // namespace cas

#endif  // TVSIM_TESTS_CAS_ANNOTATION_TEXT_H_
