#ifndef TVSIM_XML_MODEL_XML_H_
#define TVSIM_XML_MODEL_XML_H_

// The one way a model file or text reaches libxml2 or libSBML. A model is
// read from its own bytes only: no reader may follow an external entity or
// load an outside DTD, whatever its DOCTYPE names (a FIFO would hang the
// read, /dev/zero or a large file would be read whole, and a file beside or
// outside the model's folder would become part of the model). A DOCTYPE
// that names an outside DTD or declares an external entity is refused at
// once, with the same words on every road, before anything it names is
// opened. Leaving them unread and going on is no way out: a reference to an
// entity that only they define would then be dropped without a word
// ("0.&e;5" read as 0.5).

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <string>

class SBMLDocument;

namespace xml {

// The libxml2 options of every parse of a model: nothing from the network
// (XML_PARSE_NONET), and none of the options that make libxml2 open what a
// DOCTYPE names: XML_PARSE_NOENT (substitutes entities, reading external
// ones), XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR and XML_PARSE_DTDVALID (load
// the outside DTD) and XML_PARSE_XINCLUDE.
constexpr int kModelXmlOptions = XML_PARSE_NONET;

// `wanted` (such as XML_PARSE_NOERROR) with kModelXmlOptions added and every
// option that reads outside the document taken out.
constexpr int ModelXmlOptions(int wanted) {
  return (wanted | kModelXmlOptions) & ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                                         XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
}

// A streaming reader over the model file `path` with ModelXmlOptions(
// `options`), which never opens an external entity or DTD; the caller frees
// it with xmlFreeTextReader. Null when libxml2 cannot make one, and when
// the file's DOCTYPE is refused (see CheckDoctypeOfFile): the reader would
// otherwise hand over an unresolved reference as no text at all, and what
// it found would not be what the file says.
xmlTextReaderPtr OpenModelXmlReader(const std::string& path, int options = 0);

// The refusal of a DOCTYPE's outside DTD, empty when it names none: the
// arguments as libxml2's internalSubset callback gets them.
std::string JudgeDoctype(const xmlChar* external_id, const xmlChar* system_id);

// The refusal of an entity declaration, empty for an internal one: the
// arguments as libxml2's entityDecl callback gets them (its
// unparsedEntityDecl callback declares XML_EXTERNAL_GENERAL_UNPARSED_ENTITY).
std::string JudgeEntityDeclaration(const xmlChar* name, int type, const xmlChar* system_id);

// Where and why a model's DOCTYPE is refused; an empty reason when it is not.
struct DoctypeFault {
  std::string reason;
  int line = 0;
};

// Reads the model file or text from its start up to its root element and
// judges its DOCTYPE, if any, as above. Reads nothing the DOCTYPE names. A
// file that cannot be read, or that is not well-formed before its root
// element, gives no fault: the reader that follows reports it.
DoctypeFault CheckDoctypeOfFile(const std::string& path);
DoctypeFault CheckDoctypeOfText(const std::string& text);

// libSBML's reads of a model file and of a model text, the only ones the
// program makes. libSBML reads with a libxml2 parser of its own, which
// takes no options from us; as tried with libSBML 5.19 on libxml2 2.9.14 it
// opens no external entity and no outside DTD, but it drops a reference to
// an entity it does not know without a word where the document has an
// outside DTD. So the DOCTYPE is checked first: a refused one gives a
// document whose error log holds the refusal, as a fatal error at its line,
// and nothing else. Never null; the caller owns the document. The read
// cannot stop on a request midway, and runs as a base::UnpollableCall.
SBMLDocument* ReadSbmlFile(const std::string& path);
SBMLDocument* ReadSbmlText(const std::string& text);

}  // namespace xml

#endif  // TVSIM_XML_MODEL_XML_H_
