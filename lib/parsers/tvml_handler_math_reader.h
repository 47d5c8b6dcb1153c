#ifndef TVSIM_PARSERS_TVML_HANDLER_MATH_READER_H_
#define TVSIM_PARSERS_TVML_HANDLER_MATH_READER_H_

// Private to the TVML reader's sources.

#include <cstddef>

#include "base/assert.h"
#include "mathml/element.h"
#include "parsers/mathml2_handler.h"
#include "parsers/tvml_handler.h"

namespace tvsim {

// The MathML reader of a TVML reader. Keeps count of the entries of its
// statement stack: the MathML reader pushes one statement whenever an
// outermost element ends, so counting the open elements as they start and
// end tells when that happens. The TVML reader pushes and pops through the
// operations below only.
class TVMLHandler::MathReader : public MathML2Handler {
 public:
  MathReader(TVMLHandler* owner, bool trace, base::Message* message)
      : MathML2Handler(trace, message), owner_(owner) {}

  size_t size() const { return size_; }

  void Clear() {
    MathML2Handler::Clear();
    open_elements_ = 0;
  }
  void Push(mathml::Statement* statement) {
    MathML2Handler::Push(statement);
    ++size_;
  }
  mathml::Statement* Pop() {
    TVSIM_ASSERT(size_ > 0);
    --size_;
    return MathML2Handler::Pop();
  }

  bool startElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                      const unsigned char* uri, int nb_namespaces, const unsigned char** namespaces,
                      int nb_attributes, int nb_defaulted,
                      const unsigned char** attributes) override {
    const bool ok =
        MathML2Handler::startElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces,
                                       nb_attributes, nb_defaulted, attributes);
    if (ok) ++open_elements_;
    return ok;
  }
  bool endElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                    const unsigned char* uri) override {
    if (open_elements_ == 0) return MathML2Handler::endElementNs(ctx, localname, prefix, uri);
    --open_elements_;
    const bool ok = MathML2Handler::endElementNs(ctx, localname, prefix, uri);
    // The end of an outermost element pushed its tree as a statement.
    if (ok && open_elements_ == 0) ++size_;
    return ok;
  }

 protected:
  bool ElementEnded(const mathml::Element& element) override {
    if (element.type() == mathml::Element::kCi) {
      const auto* token = dynamic_cast<const mathml::TokenElement*>(&element);
      if (token != nullptr) owner_->NoteName(token->body());
    }
    return true;
  }

 private:
  TVMLHandler* owner_;  // not owned
  size_t size_ = 0;
  size_t open_elements_ = 0;
};

}  // namespace tvsim

#endif  // TVSIM_PARSERS_TVML_HANDLER_MATH_READER_H_
