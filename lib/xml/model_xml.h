#ifndef TVSIM_XML_MODEL_XML_H_
#define TVSIM_XML_MODEL_XML_H_

// The one way a model file or text reaches libxml2 or libSBML. A model is
// read from its own bytes only: no reader follows an external entity or
// loads an outside DTD, whatever its DOCTYPE names (a FIFO would hang the
// read, /dev/zero or a large file would be read whole, and a file beside or
// outside the model's folder would become part of the model).
//
// XML lets a document name an outside DTD and declare external entities,
// and a reader that does not validate may leave them unread as long as it
// loses nothing: a model that names an outside DTD, or declares an external
// entity it never refers to, reads completely without them. What would need
// something from outside is refused, at the reference's line, in the same
// words on every road, before anything it names is opened:
//  - a reference to an external entity, in text or in an attribute value;
//  - a reference to an external parameter entity in the internal subset;
//  - a reference to an entity that the model file does not declare itself,
//    where an outside DTD or a parameter entity might have declared it:
//    libxml2 then only warns and drops the reference ("0.&e;5" read as 0.5).
// In a document whose DOCTYPE names no outside DTD, declares no external
// entity and refers to no parameter entity, a reference to an undeclared
// entity is an XML error that each reader reports in its own words. The
// internal entities a model declares are read as the text they stand for
// by the program's own readers; libSBML substitutes no entity.

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <string>

class SBMLDocument;

namespace xml {

// The libxml2 options of every parse of a model: nothing from the network
// (XML_PARSE_NONET), the true line of every node however far down the file
// (XML_PARSE_BIG_LINES; without it a node past line 65535 says 65535), and
// none of the options that make libxml2 open what a DOCTYPE names:
// XML_PARSE_NOENT (substitutes entities, reading external ones),
// XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR and XML_PARSE_DTDVALID (load the
// outside DTD) and XML_PARSE_XINCLUDE.
constexpr int kModelXmlOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES;

// `wanted` (such as XML_PARSE_NOERROR) with kModelXmlOptions added and every
// option that reads outside the document taken out.
constexpr int ModelXmlOptions(int wanted) {
  return (wanted | kModelXmlOptions) & ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                                         XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
}

// What a path names, itself or through symbolic links.
enum class FileKind {
  kNone,     // nothing, or nothing that can be looked at (no permission)
  kRegular,  // a regular file
  kFolder,
  kOther,  // a FIFO, a device, a socket
};

// The one check of a file before a model is read from it (a model file, an
// SBML file that a model imports). A model is read from a regular file
// only: a FIFO holds the read until someone writes it, a terminal until
// someone types, and /dev/zero never ends. The readers of this gate open
// nothing of kind kOther and refuse it as "not a regular file"; a path of
// kind kNone or kFolder they try to open, and report why it fails.
FileKind KindOfFile(const std::string& path);
extern const char kNotRegularFileText[];  // "not a regular file"

// Where and why a model is refused; an empty reason when it is not.
struct ModelXmlFault {
  std::string reason;
  int line = 0;
};

// The entities of one parse of a model, and the judge of its references
// (see above). A parser whose SAX table has the callbacks of SetCallbacks
// knows the internal entities that the document declares, and substitutes
// them where XML_PARSE_NOENT asks it to; it never gets an external entity
// from them, so it cannot open one, and a reference that would need one
// stops the parse (xmlStopParser) with the refusal in fault(). The
// callbacks take no user data of their own: they work on the innermost
// live ModelEntities of the thread, so a parse must run on the thread, and
// within the life, of its ModelEntities.
class ModelEntities {
 public:
  // Refusals are placed at the line of `context`, the parse whose SAX
  // table has the callbacks. With `substituted` false, a reference to an
  // internal entity is refused as well wherever a reference could need
  // something from outside (see outside()): for libSBML, which substitutes
  // no entity and drops such a reference without a word.
  explicit ModelEntities(xmlParserCtxtPtr context, bool substituted = true);
  ~ModelEntities();
  ModelEntities(const ModelEntities&) = delete;
  ModelEntities& operator=(const ModelEntities&) = delete;

  // Sets the callbacks of the DOCTYPE, of entity declarations and of entity
  // references into `sax`, and takes out those that would load an outside
  // DTD or entity (externalSubset, resolveEntity).
  static void SetCallbacks(xmlSAXHandler* sax);

  // Whether a reference might need something from outside the file: the
  // DOCTYPE names an outside DTD, declares an external entity or refers to
  // a parameter entity. Known once the root element starts.
  bool outside() const { return outside_dtd_ || external_declared_ || parameter_references_; }

  const ModelXmlFault& fault() const { return fault_; }

 private:
  friend struct EntityCallbacks;

  void NoteDoctype(const xmlChar* external_id, const xmlChar* system_id);
  void Declare(const xmlChar* name, int type, const xmlChar* public_id, const xmlChar* system_id,
               const xmlChar* content);
  // The entity that a reference to `name` stands for, null when it is
  // refused or undeclared.
  xmlEntityPtr Reference(const xmlChar* name, bool parameter);
  void Refuse(std::string reason);

  xmlParserCtxtPtr context_;
  bool substituted_;
  ModelEntities* outer_;  // the thread's ModelEntities before this one
  // The declared entities, in the internal subset of a document of their
  // own; made at the first declaration.
  xmlDocPtr declared_ = nullptr;
  bool outside_dtd_ = false;
  bool external_declared_ = false;
  bool parameter_references_ = false;
  // libxml2 looks up an internal entity it has just declared to keep its
  // text as written; that lookup is no reference.
  std::string just_declared_;
  bool just_declared_parameter_ = false;
  ModelXmlFault fault_;
};

// Judges the model file or text as above without reading anything that its
// DOCTYPE names: up to its root element only when no reference could need
// anything from outside, else whole. With `substituted` false, references
// to internal entities are refused there too (see ModelEntities). A path
// of kind FileKind::kOther is refused unopened, as kNotRegularFileText at
// line 0. A file that cannot be read, or that is not well-formed, gives no
// fault where the check did not come to one: the reader that follows
// reports it.
ModelXmlFault CheckModelXmlFile(const std::string& path, bool substituted = true);
ModelXmlFault CheckModelXmlText(const std::string& text, bool substituted = true);

// A streaming reader over the model file `path` with ModelXmlOptions(
// `options`), which never opens an external entity or DTD; the caller frees
// it with xmlFreeTextReader. Null when libxml2 cannot make one, when `path`
// names something other than a regular file or a folder, and when the file
// is refused (see CheckModelXmlFile): the reader would otherwise hand over
// an unresolved reference as no text at all, and what it found would not
// be what the file says. Like libSBML, whose reads it comes before, it
// substitutes no entity (it gives a reference as a node of type
// XML_READER_TYPE_ENTITY_REFERENCE), and the check is libSBML's.
xmlTextReaderPtr OpenModelXmlReader(const std::string& path, int options = 0);

// libSBML's reads of a model file and of a model text, the only ones the
// program makes. libSBML reads with a libxml2 parser of its own, which
// takes no options from us; as tried with libSBML 5.19 on libxml2 2.9.14 it
// opens no external entity and no outside DTD, substitutes no entity (it
// refuses each reference as an undefined entity) and, where the document
// names an outside DTD or refers to a parameter entity, drops every
// reference without a word. So the document is checked first, with
// internal entities refused where libSBML would drop them, and a file that
// is neither a regular file nor a folder is not opened; a refused one gives
// a document whose error log holds the refusal, as a fatal error at its
// line, and nothing else. Never null; the caller owns the document. The
// read cannot stop on a request midway, and runs as a base::UnpollableCall.
SBMLDocument* ReadSbmlFile(const std::string& path);
SBMLDocument* ReadSbmlText(const std::string& text);

}  // namespace xml

#endif  // TVSIM_XML_MODEL_XML_H_
