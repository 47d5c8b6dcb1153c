#ifndef TVSIM_PARSERS_CACHE_HANDLER_H_
#define TVSIM_PARSERS_CACHE_HANDLER_H_

#include <sstream>
#include <string>

#include "parsers/base_xml_handler.h"
#include "sbml/number_text.h"

namespace tvsim {

// Writes the SAX events of an element's content back as XML text, so that a
// document written inline inside another one (an SBML import in a TVML
// module) can be handed on as a document of its own.
//
// Element starts are written with their own namespace declarations and
// attributes, ends always as separate end tags (never "<a/>"), text and
// attribute values escaped so that the text reads back to the same
// characters. Namespace declarations of enclosing elements that did not reach
// the handler are not repeated. Never stops a parse.
class CacheHandler : public BaseXMLHandler {
 public:
  // The message is not owned; nothing is ever recorded in it.
  explicit CacheHandler(base::Message* message);
  ~CacheHandler() override;

  bool startElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                      const unsigned char* uri, int nb_namespaces, const unsigned char** namespaces,
                      int nb_attributes, int nb_defaulted,
                      const unsigned char** attributes) override;
  bool endElementNs(void* ctx, const unsigned char* localname, const unsigned char* prefix,
                    const unsigned char* uri) override;
  bool characters(void* ctx, const unsigned char* ch, int len) override;

  // Writes the characters of [begin, end) as character data, with ", &, ',
  // < and > escaped.
  void Print(const char* begin, const char* end);

  // False, with the refusal reported at its line, when a MathML number
  // written since the last clear is not wholly a number (sbml::IsNumberText).
  bool CheckNumbers() const;

  // Empties the text written so far; the text made by toString stays.
  void clear();
  // The XML declaration followed by the text written so far. The reference
  // stays valid until the next toString or the handler's destruction.
  const std::string& toString();

 private:
  std::ostringstream stream_;
  std::string cached_;  // made by the last toString
  sbml::NumberTextCheck numbers_;
};

}  // namespace tvsim

#endif  // TVSIM_PARSERS_CACHE_HANDLER_H_
