/*
 * Builds mathml::Element trees from SAX events with two stacks. A start makes an element from its
 * local name, gives it its attributes and pushes it on element_stack_; text goes to the open
 * element if it is a cn or a token element; an end pops the element, runs the checks for sep, cn
 * values, applications and ElementEnded, then either attaches it to the element below through
 * Attach or, when none is open, pushes it wrapped as an ElementStatement on statement_stack_. The
 * enclosing reader takes finished statements with Pop or PopUntilNull, with null entries pushed
 * through Push as markers. open_pieces_ and in_condition_ decide whether an application is checked
 * as a comparison.
 */
#include "parsers/mathml2_handler.h"

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "base/assert.h"
#include "base/message.h"
#include "base/string.h"
#include "cas/annotator.h"
#include "mathml/element.h"
#include "mathml/statement.h"

namespace tvsim {

namespace {

const char kFile[] = "../../../lib/parsers/mathml2_handler";

// Offsets inside one attribute's group of five pointers.
constexpr int kLocalname = 0;
constexpr int kValueBegin = 3;
constexpr int kValueEnd = 4;
// Prefix and URI are not read: elements and attributes are matched by local name alone.
constexpr int kFieldsPerAttribute = 5;

}  // namespace

MathML2Handler::MathML2Handler(bool trace, base::Message* message)
    : BaseXMLHandler(trace, message) {}

MathML2Handler::~MathML2Handler() {
  while (!statement_stack_.empty()) {
    delete statement_stack_.top();
    statement_stack_.pop();
  }
  Clear();
}

void MathML2Handler::Clear() {
  // Reset together with the stack, since the pieces it counted are the ones deleted here.
  open_pieces_ = 0;
  while (!element_stack_.empty()) {
    delete element_stack_.top();
    element_stack_.pop();
  }
}

void MathML2Handler::Push(mathml::Statement* statement) { statement_stack_.push(statement); }

mathml::Statement* MathML2Handler::Pop() {
  TVSIM_ASSERT(!statement_stack_.empty());
  mathml::Statement* statement = statement_stack_.top();
  statement_stack_.pop();
  return statement;
}

bool MathML2Handler::PopUntilNull(std::vector<mathml::ClauseStatement*>& clauses) {
  // Popped last-pushed first, and put in front of `clauses` in push order in
  // one move: a front insert per clause would cost a piecewise of K clauses K^2.
  std::vector<mathml::ClauseStatement*> popped;
  // Stays true only when the loop ends by running out of entries.
  bool emptied = true;
  while (!statement_stack_.empty()) {
    mathml::Statement* statement = statement_stack_.top();
    statement_stack_.pop();
    // A null marker casts to null too, so it takes the same branch as a statement that is no
    // clause; deleting null does nothing.
    auto* clause = dynamic_cast<mathml::ClauseStatement*>(statement);
    if (clause == nullptr) {
      // The marker, or a statement that belongs to no clause: nobody takes it.
      delete statement;
      emptied = false;
      break;
    }
    popped.push_back(clause);
  }
  // Example: with [marker, A, B] on the stack and B on top, popped is [B, A], and the reversed
  // insert puts A, B in front of what clauses already held.
  clauses.insert(clauses.begin(), popped.rbegin(), popped.rend());
  return emptied;
}

bool MathML2Handler::startElementNs(void* /*ctx*/, const unsigned char* localname,
                                    const unsigned char* /*prefix*/, const unsigned char* /*uri*/,
                                    int /*nb_namespaces*/, const unsigned char** /*namespaces*/,
                                    int nb_attributes, int /*nb_defaulted*/,
                                    const unsigned char** attributes) {
  std::unique_ptr<mathml::Element> element(
      mathml::Element::GetElementFromChars(reinterpret_cast<const char*>(localname)));
  if (!element) {
    ReportError(
        __LINE__, kFile,
        std::string("unknown MathML element <") + reinterpret_cast<const char*>(localname) + ">");
    return false;
  }
  for (int i = 0; i < nb_attributes; ++i) {
    const unsigned char** attribute = attributes + i * kFieldsPerAttribute;
    // libxml2 gives the value as a begin/end range, so it is copied into a string by range.
    element->SetAttribute(reinterpret_cast<const char*>(attribute[kLocalname]),
                          std::string(reinterpret_cast<const char*>(attribute[kValueBegin]),
                                      reinterpret_cast<const char*>(attribute[kValueEnd])));
  }
  // Called once, after every attribute is set, so the element can act on the complete set.
  element->AttributesLoaded();
  // Raised here and lowered at the piece's end, so it counts the pieces enclosing whatever is read
  // in between.
  if (element->type() == mathml::Element::kPiece) ++open_pieces_;
  element_stack_.push(element.release());
  return true;
}

bool MathML2Handler::endElementNs(void* /*ctx*/, const unsigned char* /*localname*/,
                                  const unsigned char* /*prefix*/, const unsigned char* /*uri*/) {
  if (element_stack_.empty()) return true;
  std::unique_ptr<mathml::Element> element(element_stack_.top());
  element_stack_.pop();
  // Looked up after the pop: null means the element was outermost in this math block.
  mathml::Element* parent = element_stack_.empty() ? nullptr : element_stack_.top();
  // Lowered before any check can return early, so the count keeps matching the pieces still on the
  // stack.
  if (element->type() == mathml::Element::kPiece) --open_pieces_;

  if (element->type() == mathml::Element::kSep) {
    // A sep only divides the two parts of a number; the cn keeps the text
    // after it as its second part.
    if (parent == nullptr || parent->type() != mathml::Element::kCn) {
      const int kind = parent == nullptr ? mathml::Element::kUnknown : parent->type();
      ReportError(__LINE__, kFile, "<sep/> appears in unexpected context: " + std::to_string(kind));
      return false;
    }
    auto* cn = dynamic_cast<mathml::CnElement*>(parent);
    TVSIM_ASSERT(cn);
    // The sep itself is never attached: returning here lets the unique_ptr delete it.
    if (cn->IsENotation() || cn->IsRational()) return true;
    ReportError(__LINE__, kFile,
                "<sep/> appears in <cn> of invalid type: " + cn->GetAttribute("type"));
    return false;
  }
  if (element->type() == mathml::Element::kCn) {
    // Refused here, where the file and line are known, rather than when the
    // equation is translated.
    double value = 0;
    if (!static_cast<const mathml::CnElement*>(element.get())->GetValue(&value)) {
      std::ostringstream printed;
      element->PrintContent(printed);
      ReportError(__LINE__, kFile, "invalid number in <cn>:" + printed.str());
      return false;
    }
  }
  if (element->type() == mathml::Element::kApply) {
    const auto* apply = dynamic_cast<const mathml::NodeElement*>(element.get());
    const std::string fault =
        apply == nullptr ? std::string()
                         : cas::FindApplicationFault(*apply, in_condition_ || open_pieces_ > 0);
    if (!fault.empty()) {
      ReportError(__LINE__, kFile, fault);
      return false;
    }
  }
  // The deriving reader's checks run after the built-in ones and before the element joins a parent
  // or the statement stack.
  if (!ElementEnded(*element)) return false;
  if (parent == nullptr) {
    statement_stack_.push(mathml::ElementStatement::CreatePacked(element.release()));
    return true;
  }
  return Attach(parent, element.release());
}

bool MathML2Handler::Attach(mathml::Element* parent, mathml::Element* element) {
  // Owning e means the element is deleted whichever branch refuses it.
  std::unique_ptr<mathml::Element> e(element);
  switch (parent->type()) {
    case mathml::Element::kPiecewise: {
      auto* pw = dynamic_cast<mathml::PiecewiseElement*>(parent);
      TVSIM_ASSERT(pw);
      if (e->type() == mathml::Element::kOtherwise) {
        if (pw->HasOtherwise()) {
          ReportError(__LINE__, kFile, "2 or more <otherwise>s in <piecewise>");
          return false;
        }
        auto* ow = dynamic_cast<mathml::OtherwiseElement*>(e.get());
        TVSIM_ASSERT(ow);
        pw->SetOtherwise(ow);
        e.release();
        return true;
      }
      if (e->type() == mathml::Element::kPiece) {
        auto* p = dynamic_cast<mathml::PieceElement*>(e.get());
        TVSIM_ASSERT(p);
        pw->AddPiece(p);
        e.release();
        return true;
      }
      ReportError(__LINE__, kFile, "invalid child of <piecewise>: " + std::to_string(e->type()));
      return false;
    }
    case mathml::Element::kPiece: {
      auto* p = dynamic_cast<mathml::PieceElement*>(parent);
      TVSIM_ASSERT(p);
      // Children fill a piece in order: the first is its value (consequent), the second its
      // condition; for example <piece><cn>1</cn><apply>…</apply></piece> sets the cn as consequent
      // and the apply as condition, and a third child is refused.
      if (!p->HasConsequent()) {
        p->SetConsequent(e.release());
      } else if (!p->HasCondition()) {
        p->SetCondition(e.release());
      } else {
        ReportError(__LINE__, kFile, "3 or more elements in <piece>");
        return false;
      }
      return true;
    }
    case mathml::Element::kOtherwise: {
      auto* ow = dynamic_cast<mathml::OtherwiseElement*>(parent);
      TVSIM_ASSERT(ow);
      if (ow->HasChild()) {
        ReportError(__LINE__, kFile, "2 or more elements in <otherwise>");
        return false;
      }
      ow->SetChild(e.release());
      return true;
    }
    default: {
      // Any other parent must be able to take children, which here only a NodeElement can.
      auto* node = dynamic_cast<mathml::NodeElement*>(parent);
      if (node == nullptr) {
        ReportError(
            __LINE__, kFile,
            "NodeElement was expected, but got one of type: " + std::to_string(parent->type()));
        return false;
      }
      node->AddChild(e.release());
      return true;
    }
  }
}

bool MathML2Handler::characters(void* /*ctx*/, const unsigned char* ch, int len) {
  if (element_stack_.empty()) return true;
  mathml::Element* top = element_stack_.top();
  // A cn receives the raw text and its length as delivered.
  if (auto* cn = dynamic_cast<mathml::CnElement*>(top)) {
    cn->SetValue(reinterpret_cast<const char*>(ch), len);
    return true;
  }
  if (auto* token = dynamic_cast<mathml::TokenElement*>(top)) {
    // One byte more for the terminator, so zero-length text still gives an empty C string before
    // trimming.
    std::unique_ptr<char[]> buffer(new char[len + 1]);
    if (len > 0) std::memcpy(buffer.get(), ch, len);
    buffer[len] = '\0';
    token->set_body(base::String::Trim(buffer.get()));
    return true;
  }
  // Text in any other element, such as blanks between children, is dropped.
  return true;
}

}  // namespace tvsim
