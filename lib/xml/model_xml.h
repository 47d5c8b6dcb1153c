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
// entity is an XML error that each reader reports in its own words.
//
// The internal entities a model declares are read as the text they stand
// for, by every reader: the program's own readers substitute them as they
// go, and an SBML document that declares one is handed to libSBML, which
// substitutes none, with them substituted. The text that substitution adds
// in one read of a model is bounded (kMaxEntityTextBytes, in text and in
// attribute values together), and so is the depth of the XML
// (kMaxXmlDepth), in the same words on every road; so is the text that the
// defaults of attributes add to the elements that lack them.

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <cstdint>
#include <string>
#include <unordered_map>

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

// The most text that the references to internal entities may add in one
// read of a model, counted as what each reference in the document stands
// for once all the references in its text are substituted too. A model
// needs a few names and numbers from them; without a bound, a small file of
// references to a large entity fills the memory (libxml2's own check counts
// references, not bytes).
constexpr std::uint64_t kMaxEntityTextBytes = 4 * 1024 * 1024;

// The most levels of XML elements below the root element that the program
// reads: libxml2's own limit without XML_PARSE_HUGE, which the program never
// sets, since it would lift libxml2's other limits as well.
constexpr int kMaxXmlDepth = 256;

// "WHAT is nested more than 256 levels of XML below the root element, more
// than this program reads".
std::string NestedTooDeepText(const std::string& what);

// Appends `text` escaped for an attribute value (`attribute`) or for
// character data: line ends, and tabs in an attribute, as character
// references, which keep them as they are where a reader would normalise
// them.
void AppendEscapedXml(const char* text, bool attribute, std::string* out);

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

  // Sets the callbacks of the DOCTYPE, of entity and attribute declarations
  // and of entity references into `sax`, and takes out those that would
  // load an outside DTD or entity (externalSubset, resolveEntity).
  static void SetCallbacks(xmlSAXHandler* sax);

  // Whether a reference might need something from outside the file: the
  // DOCTYPE names an outside DTD, declares an external entity or refers to
  // a parameter entity. Known once the root element starts.
  bool outside() const { return outside_dtd_ || external_declared_ || parameter_references_; }

  // Whether the document declares an internal general entity of its own
  // (a predefined one it declares again stands for itself).
  bool declares_internal() const { return internal_declared_; }
  // Whether the document declares a default value of an attribute, which
  // libxml2 hands over with each element of its kind that lacks it.
  bool declares_defaults() const { return defaults_declared_; }

  // Counts the text of the attributes that an element at hand takes from
  // the defaults of the document's DTD (the last `defaulted` of the
  // `count` attributes of a SAX2 start element callback) against the same
  // bound as the text of the entities: an element lacking an attribute
  // gets the whole default anew, however long. False, with the refusal in
  // fault(), past the bound.
  bool CountDefaulted(int count, int defaulted, const xmlChar** attributes);

  const ModelXmlFault& fault() const { return fault_; }

  // The line of the document that the parse of `context` is at: inside an
  // entity's text libxml2 counts the lines of that text, the line of the
  // reference that brought it is the document's.
  static int DocumentLine(xmlParserCtxtPtr context);

 private:
  friend struct EntityCallbacks;

  void NoteDoctype(const xmlChar* external_id, const xmlChar* system_id);
  void Declare(const xmlChar* name, int type, const xmlChar* public_id, const xmlChar* system_id,
               const xmlChar* content);
  // The entity that a reference to `name` stands for, null when it is
  // refused or undeclared.
  xmlEntityPtr Reference(const xmlChar* name, bool parameter);
  // The bytes that a reference to `entity` stands for, the references in
  // its text substituted as well; a reference that refers back to an entity
  // being substituted (a loop, which libxml2 refuses) adds nothing.
  std::uint64_t SubstitutedLength(xmlEntityPtr entity);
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
  bool internal_declared_ = false;
  bool defaults_declared_ = false;
  std::uint64_t defaulted_bytes_ = 0;
  // The text that the document's references have added so far, and what
  // a reference to each entity stands for, once known.
  std::uint64_t substituted_bytes_ = 0;
  std::unordered_map<xmlEntityPtr, std::uint64_t> lengths_;
  // libxml2 looks up an internal entity it has just declared to keep its
  // text as written; that lookup is no reference.
  std::string just_declared_;
  bool just_declared_parameter_ = false;
  ModelXmlFault fault_;
};

// The first error of a parse that libxml2 reports while it lives, in
// place of the handler that was set (libxml2 keeps one per thread): libxml2
// goes on after a fault, reporting what follows from it, and keeps only
// the last of its reports ("Extra content at the end of the document" where
// a tag mismatch some lines before is the fault to fix). The error is
// placed at the document's line (see ModelEntities::DocumentLine), and
// libxml2's refusal of deep XML is given in the program's words.
class FirstModelXmlError {
 public:
  FirstModelXmlError();
  ~FirstModelXmlError();
  FirstModelXmlError(const FirstModelXmlError&) = delete;
  FirstModelXmlError& operator=(const FirstModelXmlError&) = delete;

  // The parse whose errors are kept; one of the entities' texts is parsed
  // with a context of its own, whose lines are those of that text.
  void set_context(xmlParserCtxtPtr context) { context_ = context; }
  // The first error; an empty reason when there was none.
  const ModelXmlFault& fault() const { return fault_; }

 private:
  static void Keep(void* data, xmlErrorPtr error);

  xmlParserCtxtPtr context_ = nullptr;
  ModelXmlFault fault_;
  xmlStructuredErrorFunc handler_;
  void* handler_data_;
};

// Judges the model file or text as above without reading anything that its
// DOCTYPE names: up to its root element only when no reference could need
// anything from outside and the document declares no entity of its own,
// else whole, with the text its entities add bounded. With `substituted` false, references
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
// be what the file says. Where no reference could need anything from
// outside, it gives the text of the document's own entities in place of
// their references; beside an outside DTD or a parameter entity it
// substitutes none (it gives a reference as a node of type
// XML_READER_TYPE_ENTITY_REFERENCE) and refuses a reference to an internal
// entity, which it could not tell from one that needs something outside.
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
// line, and nothing else. A document that declares an internal entity is
// read by libxml2 first, with its entities substituted within the bound,
// and handed to libSBML as a text without its DOCTYPE whose elements start
// at the lines they start at in the document, so that libSBML's messages
// name the document's lines; what libxml2 refuses in it is the document's
// refusal, in the words the program's own readers give. The caller owns
// the document. The read cannot stop on a request midway, and runs as a
// base::UnpollableCall: null, with nothing read, when a stop was requested
// (base::RequestInterrupt) by the time the read would begin; the caller
// then ends as interrupted. Otherwise never null.
// A text is read through by the check first, for its depth above all,
// unless it is `checked`: a text that the program wrote out from XML that
// libxml2 read within its limits.
SBMLDocument* ReadSbmlFile(const std::string& path);
SBMLDocument* ReadSbmlText(const std::string& text, bool checked = false);

}  // namespace xml

#endif  // TVSIM_XML_MODEL_XML_H_
