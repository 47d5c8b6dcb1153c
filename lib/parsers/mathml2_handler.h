#ifndef TVSIM_PARSERS_MATHML2_HANDLER_H_
#define TVSIM_PARSERS_MATHML2_HANDLER_H_

#include <stack>
#include <vector>

#include "parsers/base_xml_handler.h"

namespace mathml {
class ClauseStatement;
class Element;
class Statement;
}  // namespace mathml

namespace tvsim {

// Reader of MathML content markup. Serves as the inner handler of a reader's
// "math" state: it sees every start, end and text inside a "math" element,
// but not the "math" element itself. Builds one mathml::Element tree per
// outermost element and pushes each finished tree as a
// mathml::ElementStatement on its statement stack, from which the enclosing
// reader takes the statements (Pop, PopUntilNull).
//
// Element names match exactly and case-sensitively; an unknown name, an
// element in a place its parent cannot hold, a <cn> that is not wholly one
// number and an application whose form no translation takes (an unsupported
// operator, the wrong number of arguments) are recorded as errors in the
// message and stop the parse, so that the error names the line.
class MathML2Handler : public BaseXMLHandler {
 public:
  // The message is shared with the enclosing reader; not owned.
  MathML2Handler(bool trace, base::Message* message);
  // Deletes the statements still on the statement stack and the open
  // elements.
  ~MathML2Handler() override;

  // Deletes every open element. Called at the start of each "math" element
  // so that elements left over from a failed block never join a new tree.
  void Clear();
  // Whether the math being read is a condition, where <eq> compares instead
  // of assigning; set by the enclosing reader at each "math" element.
  void set_in_condition(bool in_condition) { in_condition_ = in_condition; }
  // Pushes a statement (null allowed: a marker); the handler owns a
  // non-null statement while it is on the stack.
  void Push(mathml::Statement* statement);
  // Pops and returns the top entry, which may be null; the caller owns a
  // non-null result. The stack must not be empty.
  mathml::Statement* Pop();
  // Pops entries while they are clause statements and inserts each at the
  // front of `clauses`, so that they keep the order in which they were
  // pushed; the caller owns them. Stops at the first entry that is not a
  // clause (a null marker or another statement), which is removed and
  // deleted, and returns false; returns true when the stack runs empty.
  bool PopUntilNull(std::vector<mathml::ClauseStatement*>& clauses);

  bool startElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                      const unsigned char* uri, int nb_namespaces, const unsigned char** namespaces,
                      int nb_attributes, int nb_defaulted,
                      const unsigned char** attributes) override;
  bool endElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                    const unsigned char* uri) override;
  bool characters(void* ctx, const unsigned char* ch, int len) override;

 protected:
  // Called at the end of every element, before it joins its parent, for the
  // checks a deriving reader adds; false (with an error recorded) stops the
  // parse.
  virtual bool ElementEnded(const mathml::Element& /*element*/) { return true; }

 private:
  // Attaches the finished element to its parent; false (with an error
  // recorded) when the parent cannot hold it. Takes ownership of `element`
  // in every case.
  bool Attach(mathml::Element* parent, mathml::Element* element);

  std::stack<mathml::Element*> element_stack_;      // open elements, owned
  std::stack<mathml::Statement*> statement_stack_;  // owned; null entries are markers
  bool in_condition_ = false;
  // The open <piece> elements: an application inside one is a comparison.
  int open_pieces_ = 0;
};

}  // namespace tvsim

#endif  // TVSIM_PARSERS_MATHML2_HANDLER_H_
