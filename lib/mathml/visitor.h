#ifndef TVSIM_MATHML_VISITOR_H_
#define TVSIM_MATHML_VISITOR_H_

namespace mathml {

class CnElement;
class TokenElement;
class OtherwiseElement;
class PieceElement;
class PiecewiseElement;
class NodeElement;
class ElementStatement;
class ClauseStatement;
class ConditionalStatement;

// Double-dispatch walk over statements and element trees. `Accept` of each
// node calls the hooks depth-first: pre-hooks before a node's children,
// post-hooks after them, mid-hooks between the two parts of a piece or a
// clause. A hook that returns false stops the whole walk at once: no later
// hook is called anywhere and every enclosing Accept returns false.
class Visitor {
 public:
  Visitor() {}
  Visitor(const Visitor&) = delete;
  Visitor& operator=(const Visitor&) = delete;
  virtual ~Visitor() {}

  virtual bool Process(const CnElement* element) = 0;
  virtual bool Process(const TokenElement* element) = 0;
  virtual bool Preprocess(const OtherwiseElement* element) = 0;
  virtual bool Postprocess(const OtherwiseElement* element) = 0;
  virtual bool Preprocess(const PieceElement* element) = 0;
  virtual bool Midprocess(const PieceElement* element) = 0;
  virtual bool Postprocess(const PieceElement* element) = 0;
  virtual bool Preprocess(const PiecewiseElement* element) = 0;
  virtual bool Postprocess(const PiecewiseElement* element) = 0;
  virtual bool Preprocess(const NodeElement* element) = 0;
  virtual bool Postprocess(const NodeElement* element) = 0;
  virtual bool Preprocess(const ElementStatement* statement) = 0;
  virtual bool Postprocess(const ElementStatement* statement) = 0;
  virtual bool Preprocess(const ClauseStatement* statement) = 0;
  virtual bool Midprocess(const ClauseStatement* statement) = 0;
  virtual bool Postprocess(const ClauseStatement* statement) = 0;
  virtual bool Preprocess(const ConditionalStatement* statement) = 0;
  virtual bool Postprocess(const ConditionalStatement* statement) = 0;
};

}  // namespace mathml

#endif  // TVSIM_MATHML_VISITOR_H_
