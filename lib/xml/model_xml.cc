#include "xml/model_xml.h"

#include <sys/stat.h>

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <sbml/SBMLTypes.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/interrupt.h"

namespace xml {

const char kNotRegularFileText[] = "not a regular file";

namespace {

// libSBML's own codes end here; a code beyond them is this program's, and
// libSBML then takes an error's details as its whole message.
constexpr unsigned int kModelXmlErrorId = SBMLCodesUpperBound + 1;

// The bytes the check hands libxml2 at a time: up to the root element, far
// more than the prolog of a model, where the check of a document that needs
// no more ends; after it, the whole document in larger steps.
constexpr std::size_t kPrologChunkBytes = 4096;
constexpr std::size_t kDocumentChunkBytes = 65536;

std::string Text(const xmlChar* text) {
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

std::string EntityName(const std::string& name, bool parameter) {
  return (parameter ? "'%" : "'") + name + "'";
}

std::string ExternalEntityRefusal(const std::string& name, bool parameter,
                                  const std::string& system_id) {
  return std::string("the external ") + (parameter ? "parameter entity " : "entity ") +
         EntityName(name, parameter) + " (\"" + system_id +
         "\") is refused: nothing outside the model file is read";
}

std::string UndeclaredEntityRefusal(const std::string& name, bool parameter) {
  return std::string("the ") + (parameter ? "parameter entity " : "entity ") +
         EntityName(name, parameter) +
         " is not declared in the model file; nothing outside the model file is read";
}

std::string TooMuchEntityTextRefusal(const std::string& name, bool parameter) {
  return std::string("the ") + (parameter ? "parameter entity " : "entity ") +
         EntityName(name, parameter) +
         " is refused: the model file's entities would stand for more than " +
         std::to_string(kMaxEntityTextBytes) + " bytes of text, the most this program substitutes";
}

std::string UnsubstitutedEntityRefusal(const std::string& name, bool parameter) {
  return std::string("the ") + (parameter ? "parameter entity " : "entity ") +
         EntityName(name, parameter) + " is refused: the SBML reader substitutes no entity";
}

bool IsInternal(int type) {
  return type == XML_INTERNAL_GENERAL_ENTITY || type == XML_INTERNAL_PARAMETER_ENTITY ||
         type == XML_INTERNAL_PREDEFINED_ENTITY;
}

// The innermost live ModelEntities of the thread, which the callbacks work
// on. A read of an imported model starts inside a callback of the reader
// of the model that imports it.
thread_local ModelEntities* current_entities = nullptr;

}  // namespace

// The SAX callbacks of ModelEntities.
struct EntityCallbacks {
  static void Doctype(void* /*data*/, const xmlChar* /*name*/, const xmlChar* external_id,
                      const xmlChar* system_id) {
    if (current_entities != nullptr) current_entities->NoteDoctype(external_id, system_id);
  }
  static void EntityDeclaration(void* /*data*/, const xmlChar* name, int type,
                                const xmlChar* public_id, const xmlChar* system_id,
                                xmlChar* content) {
    if (current_entities != nullptr) {
      current_entities->Declare(name, type, public_id, system_id, content);
    }
  }
  static void AttributeDeclaration(void* /*data*/, const xmlChar* /*element*/,
                                   const xmlChar* /*name*/, int /*type*/, int /*def*/,
                                   const xmlChar* default_value, xmlEnumerationPtr values) {
    if (current_entities != nullptr && default_value != nullptr) {
      current_entities->defaults_declared_ = true;
    }
    xmlFreeEnumeration(values);
  }
  static void UnparsedEntityDeclaration(void* /*data*/, const xmlChar* name,
                                        const xmlChar* public_id, const xmlChar* system_id,
                                        const xmlChar* /*notation*/) {
    if (current_entities != nullptr) {
      current_entities->Declare(name, XML_EXTERNAL_GENERAL_UNPARSED_ENTITY, public_id, system_id,
                                nullptr);
    }
  }
  static xmlEntityPtr Entity(void* /*data*/, const xmlChar* name) {
    return current_entities == nullptr ? nullptr : current_entities->Reference(name, false);
  }
  static xmlEntityPtr ParameterEntity(void* /*data*/, const xmlChar* name) {
    return current_entities == nullptr ? nullptr : current_entities->Reference(name, true);
  }
};

std::string NestedTooDeepText(const std::string& what) {
  return what + " is nested more than " + std::to_string(kMaxXmlDepth) +
         " levels of XML below the root element, more than this program reads";
}

void AppendEscapedXml(const char* text, bool attribute, std::string* out) {
  if (text == nullptr) return;
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '\n':
        *out += "&#10;";
        break;
      case '\r':
        *out += "&#13;";
        break;
      case '"':
        *out += attribute ? "&quot;" : "\"";
        break;
      case '\t':
        *out += attribute ? "&#9;" : "\t";
        break;
      default:
        *out += *c;
    }
  }
}

FileKind KindOfFile(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return FileKind::kNone;
  if (S_ISREG(status.st_mode)) return FileKind::kRegular;
  return S_ISDIR(status.st_mode) ? FileKind::kFolder : FileKind::kOther;
}

ModelEntities::ModelEntities(xmlParserCtxtPtr context, bool substituted)
    : context_(context), substituted_(substituted), outer_(current_entities) {
  current_entities = this;
}

ModelEntities::~ModelEntities() {
  current_entities = outer_;
  if (declared_ != nullptr) xmlFreeDoc(declared_);
}

void ModelEntities::SetCallbacks(xmlSAXHandler* sax) {
  sax->internalSubset = EntityCallbacks::Doctype;
  sax->entityDecl = EntityCallbacks::EntityDeclaration;
  sax->unparsedEntityDecl = EntityCallbacks::UnparsedEntityDeclaration;
  sax->attributeDecl = EntityCallbacks::AttributeDeclaration;
  sax->getEntity = EntityCallbacks::Entity;
  sax->getParameterEntity = EntityCallbacks::ParameterEntity;
  sax->externalSubset = nullptr;
  sax->resolveEntity = nullptr;
}

void ModelEntities::NoteDoctype(const xmlChar* external_id, const xmlChar* system_id) {
  if (external_id != nullptr || system_id != nullptr) outside_dtd_ = true;
}

void ModelEntities::Declare(const xmlChar* name, int type, const xmlChar* public_id,
                            const xmlChar* system_id, const xmlChar* content) {
  if (name == nullptr) return;
  if (IsInternal(type)) {
    if (type == XML_INTERNAL_GENERAL_ENTITY && xmlGetPredefinedEntity(name) == nullptr) {
      internal_declared_ = true;
    }
    just_declared_ = Text(name);
    just_declared_parameter_ = type == XML_INTERNAL_PARAMETER_ENTITY;
  } else {
    external_declared_ = true;
  }
  // A predefined entity (lt, amp, ...) stands for itself whatever the
  // document declares.
  if (type != XML_INTERNAL_PARAMETER_ENTITY && xmlGetPredefinedEntity(name) != nullptr) return;
  if (declared_ == nullptr) {
    declared_ = xmlNewDoc(BAD_CAST "1.0");
    if (declared_ == nullptr ||
        xmlCreateIntSubset(declared_, BAD_CAST "model", nullptr, nullptr) == nullptr) {
      Refuse("out of memory while reading the entities of the model file");
      return;
    }
  }
  // The first declaration of a name holds; a later one adds nothing.
  xmlAddDocEntity(declared_, name, type, public_id, system_id, content);
}

xmlEntityPtr ModelEntities::Reference(const xmlChar* name, bool parameter) {
  // After a refusal nothing more is substituted, not even within the text
  // of an entity that libxml2 is still reading.
  if (name == nullptr || !fault_.reason.empty()) return nullptr;
  const bool lookup_of_declaration = !just_declared_.empty() &&
                                     just_declared_parameter_ == parameter &&
                                     just_declared_ == Text(name);
  just_declared_.clear();
  xmlEntityPtr entity = declared_ == nullptr ? nullptr
                        : parameter          ? xmlGetParameterEntity(declared_, name)
                                             : xmlGetDocEntity(declared_, name);
  // libxml2 looks a predefined entity up itself, before it asks; it is
  // handed out here only when the document redeclares it, and then libxml2
  // would keep the declaration's text in the shared predefined entity.
  if (entity != nullptr && entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) entity = nullptr;
  if (lookup_of_declaration) {
    return entity != nullptr && IsInternal(entity->etype) ? entity : nullptr;
  }
  if (parameter) parameter_references_ = true;
  if (entity == nullptr) {
    // Where nothing could come from outside, the reference is an XML error
    // that libxml2 reports itself; beside an outside DTD or a parameter
    // entity it would only warn, and drop the reference.
    if (outside()) Refuse(UndeclaredEntityRefusal(Text(name), parameter));
    return nullptr;
  }
  if (!IsInternal(entity->etype)) {
    Refuse(ExternalEntityRefusal(Text(name), parameter, Text(entity->SystemID)));
    return nullptr;
  }
  if (!substituted_ && outside()) {
    Refuse(UnsubstitutedEntityRefusal(Text(name), parameter));
    return nullptr;
  }
  // A reference within an entity's text is counted with the reference in
  // the document that brought it: libxml2 reads that text anew at each
  // reference when it hands it to SAX callbacks, and copies what it read
  // the first time when it builds a tree.
  const bool in_document = parameter ? context_->inputNr <= 1 : context_->depth == 0;
  if (in_document) {
    substituted_bytes_ += std::min(SubstitutedLength(entity), kMaxEntityTextBytes + 1);
    if (substituted_bytes_ > kMaxEntityTextBytes) {
      Refuse(TooMuchEntityTextRefusal(Text(name), parameter));
      return nullptr;
    }
  }
  return entity;
}

std::uint64_t ModelEntities::SubstitutedLength(xmlEntityPtr entity) {
  const auto known = lengths_.find(entity);
  if (known != lengths_.end()) return known->second;
  // Entities refer to entities as deep as the document makes them: the
  // walk keeps its own stack. An entity being walked counts 0 meanwhile.
  struct Walk {
    xmlEntityPtr entity;
    std::size_t at;
    std::uint64_t length;
  };
  std::vector<Walk> walks{{entity, 0, 0}};
  lengths_[entity] = 0;
  while (!walks.empty()) {
    Walk& walk = walks.back();
    const char* text = reinterpret_cast<const char*>(walk.entity->content);
    const std::size_t size = text == nullptr ? 0 : std::strlen(text);
    // A parameter entity's text refers to parameter entities only; a
    // general entity's to general ones.
    const bool parameter = walk.entity->etype == XML_INTERNAL_PARAMETER_ENTITY;
    const char mark = parameter ? '%' : '&';
    xmlEntityPtr inner = nullptr;
    while (walk.at < size && inner == nullptr) {
      const char* next = std::strchr(text + walk.at, mark);
      const char* end = next == nullptr ? nullptr : std::strchr(next, ';');
      if (end == nullptr) {
        walk.length += size - walk.at;
        walk.at = size;
        break;
      }
      // The reference itself is counted in place of what it stands for:
      // the bound is on the text, and this counts at least all of it.
      walk.length += static_cast<std::size_t>(end + 1 - text) - walk.at;
      walk.at = static_cast<std::size_t>(end + 1 - text);
      if (next[1] == '#' || declared_ == nullptr) continue;
      const std::string name(next + 1, end);
      xmlEntityPtr found = parameter ? xmlGetParameterEntity(declared_, BAD_CAST name.c_str())
                                     : xmlGetDocEntity(declared_, BAD_CAST name.c_str());
      if (found == nullptr || !IsInternal(found->etype) ||
          found->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
        continue;
      }
      const auto length = lengths_.find(found);
      if (length != lengths_.end()) {
        walk.length = std::min(walk.length + length->second, kMaxEntityTextBytes + 1);
        continue;
      }
      inner = found;
    }
    if (inner != nullptr) {
      lengths_[inner] = 0;
      walks.push_back(Walk{inner, 0, 0});
      continue;
    }
    const Walk done = walk;
    walks.pop_back();
    lengths_[done.entity] = done.length;
    if (!walks.empty()) {
      walks.back().length = std::min(walks.back().length + done.length, kMaxEntityTextBytes + 1);
    }
  }
  return lengths_[entity];
}

bool ModelEntities::CountDefaulted(int count, int defaulted, const xmlChar** attributes) {
  if (!fault_.reason.empty()) return false;
  for (int i = std::max(count - defaulted, 0); i < count && attributes != nullptr; ++i) {
    const xmlChar* const* attribute = attributes + 5 * i;
    defaulted_bytes_ += static_cast<std::uint64_t>(attribute[4] - attribute[3]);
    if (defaulted_bytes_ > kMaxEntityTextBytes) {
      Refuse("the default of the attribute '" + Text(attribute[0]) +
             "' is refused: the model file's attribute defaults would add more than " +
             std::to_string(kMaxEntityTextBytes) + " bytes of text, the most this program takes");
      return false;
    }
  }
  return true;
}

int ModelEntities::DocumentLine(xmlParserCtxtPtr context) {
  if (context->inputNr > 0 && context->inputTab[0] != nullptr) return context->inputTab[0]->line;
  return xmlSAX2GetLineNumber(context);
}

void ModelEntities::Refuse(std::string reason) {
  if (!fault_.reason.empty()) return;
  fault_.reason = std::move(reason);
  fault_.line = DocumentLine(context_);
  xmlStopParser(context_);
}

FirstModelXmlError::FirstModelXmlError()
    : handler_(xmlStructuredError), handler_data_(xmlStructuredErrorContext) {
  xmlSetStructuredErrorFunc(this, Keep);
}

FirstModelXmlError::~FirstModelXmlError() { xmlSetStructuredErrorFunc(handler_data_, handler_); }

void FirstModelXmlError::Keep(void* data, xmlErrorPtr error) {
  FirstModelXmlError* first = static_cast<FirstModelXmlError*>(data);
  if (!first->fault_.reason.empty() || error == nullptr || error->level < XML_ERR_ERROR) return;
  std::string reason = error->message != nullptr ? error->message : "";
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  if (reason.empty()) reason = "XML error " + std::to_string(error->code);
  // libxml2 words its depth limit as advice to set an option that the
  // program never sets.
  if (error->code == XML_ERR_INTERNAL_ERROR && reason.rfind("Excessive depth", 0) == 0) {
    reason = NestedTooDeepText("an element");
  }
  first->fault_.reason = reason;
  first->fault_.line = error->line;
  // An error within an entity's text, read with a context of its own or
  // as an input of the parse, belongs at the line of its reference.
  if (first->context_ != nullptr &&
      (error->ctxt != first->context_ || first->context_->inputNr > 1)) {
    first->fault_.line = ModelEntities::DocumentLine(first->context_);
  }
}

namespace {

// The state of one check, the user data of its SAX callbacks.
struct ModelScan {
  xmlParserCtxtPtr context = nullptr;
  ModelEntities* entities = nullptr;
  bool whole = false;  // read to the end, whatever the DOCTYPE
  bool root_started = false;
  bool done = false;  // nothing more to judge
  int depth = 0;      // the elements open
  int too_deep_line = 0;
};

void TooDeep(ModelScan* scan) {
  if (scan->too_deep_line > 0) return;
  scan->too_deep_line = std::max(ModelEntities::DocumentLine(scan->context), 1);
  scan->done = true;
  xmlStopParser(scan->context);
}

void ScanElementStart(void* data, const xmlChar* /*localname*/, const xmlChar* /*prefix*/,
                      const xmlChar* /*uri*/, int /*nb_namespaces*/, const xmlChar** /*namespaces*/,
                      int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
  ModelScan* scan = static_cast<ModelScan*>(data);
  if (scan->done || !scan->entities->CountDefaulted(nb_attributes, nb_defaulted, attributes)) {
    return;
  }
  // The root element is at depth 0; an entity's text, which libxml2 counts
  // on its own, may take the elements below it deeper than libxml2 sees.
  if (scan->depth++ > kMaxXmlDepth) {
    TooDeep(scan);
    return;
  }
  if (scan->root_started) return;
  scan->root_started = true;
  // Where nothing could need anything from outside, the document's
  // references are the readers' to judge, as any other XML; the text that
  // the references to its own entities add is judged here.
  if (!scan->whole && !scan->entities->outside() && !scan->entities->declares_internal() &&
      !scan->entities->declares_defaults()) {
    scan->done = true;
    xmlStopParser(scan->context);
  }
}

void ScanElementEnd(void* data, const xmlChar* /*localname*/, const xmlChar* /*prefix*/,
                    const xmlChar* /*uri*/) {
  --static_cast<ModelScan*>(data)->depth;
}

// The reader that follows reports what is wrong with the XML itself, but
// for the depth, which the check words as the program's readers do.
void ScanError(void* data, xmlErrorPtr error) {
  if (error != nullptr && error->code == XML_ERR_INTERNAL_ERROR && error->message != nullptr &&
      std::strncmp(error->message, "Excessive depth", 15) == 0) {
    TooDeep(static_cast<ModelScan*>(data));
  }
}

xmlSAXHandler MakeScanHandler() {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  ModelEntities::SetCallbacks(&sax);
  sax.startElementNs = ScanElementStart;
  sax.endElementNs = ScanElementEnd;
  sax.serror = ScanError;
  return sax;
}

const xmlSAXHandler scan_handler = MakeScanHandler();

// What the check of a document found.
struct ScanResult {
  ModelXmlFault fault;
  bool declares_internal = false;
  bool outside = false;
};

// Feeds the bytes that `read` gives (a count, 0 at the end) to a push
// parser until the root element starts, or to the end where a reference
// could need something from outside or the document declares entities of
// its own, or until the model is refused.
// Entities are substituted, as the program's readers do, so that what an
// internal entity's text refers to is judged as well.
ScanResult ScanModel(const std::function<std::size_t(char*, std::size_t)>& read, bool substituted,
                     bool whole = false) {
  ModelScan scan;
  scan.whole = whole;
  std::vector<char> chunk(kPrologChunkBytes);
  // The first bytes tell libxml2 the encoding.
  const std::size_t first = read(chunk.data(), 4);
  xmlSAXHandler sax = scan_handler;
  scan.context =
      xmlCreatePushParserCtxt(&sax, &scan, chunk.data(), static_cast<int>(first), nullptr);
  if (scan.context == nullptr) return ScanResult();
  xmlCtxtUseOptions(scan.context, kModelXmlOptions | XML_PARSE_NOENT);
  ScanResult result;
  {
    ModelEntities entities(scan.context, substituted);
    scan.entities = &entities;
    while (!scan.done && entities.fault().reason.empty() && scan.context->wellFormed != 0) {
      if (scan.root_started) chunk.resize(kDocumentChunkBytes);
      const std::size_t count = read(chunk.data(), chunk.size());
      xmlParseChunk(scan.context, chunk.data(), static_cast<int>(count), count == 0 ? 1 : 0);
      if (count == 0) break;
    }
    result.fault = entities.fault();
    if (result.fault.reason.empty() && scan.too_deep_line > 0) {
      result.fault = ModelXmlFault{NestedTooDeepText("an element"), scan.too_deep_line};
    }
    result.declares_internal = entities.declares_internal();
    result.outside = entities.outside();
  }
  if (scan.context->myDoc != nullptr) xmlFreeDoc(scan.context->myDoc);
  scan.context->myDoc = nullptr;
  xmlFreeParserCtxt(scan.context);
  return result;
}

ScanResult ScanFile(const std::string& path, bool substituted) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"),
                                                       std::fclose);
  if (file == nullptr) return ScanResult();
  return ScanModel(
      [&file](char* buffer, std::size_t size) { return std::fread(buffer, 1, size, file.get()); },
      substituted);
}

ScanResult ScanText(const std::string& text, bool substituted, bool whole = false) {
  std::size_t at = 0;
  return ScanModel(
      [&text, &at](char* buffer, std::size_t size) {
        const std::size_t count = std::min(size, text.size() - at);
        std::memcpy(buffer, text.data() + at, count);
        at += count;
        return count;
      },
      substituted, whole);
}

void AppendName(xmlNsPtr ns, const xmlChar* name, std::string* out) {
  if (ns != nullptr && ns->prefix != nullptr) {
    *out += Text(ns->prefix);
    *out += ':';
  }
  *out += Text(name);
}

// Appends text that may hold line ends as it is, counting them in *line.
void AppendCounted(const xmlChar* text, std::string* out, long* line) {
  const std::string written = Text(text);
  *line += std::count(written.begin(), written.end(), '\n');
  *out += written;
}

// The document as XML text, without its DOCTYPE, each element starting at
// its line in the document (the DOCTYPE's lines and line ends within the
// text are made up with line ends within the tags); an element that came
// from an entity's text starts where the text has come to. A fault when
// the elements nest deeper than the program reads.
ModelXmlFault WriteKeepingLines(xmlDocPtr document, std::string* out) {
  *out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  long line = 1;
  struct Step {
    xmlNodePtr node;
    bool end;
  };
  // The document's nodes are walked with a stack of their own: an entity's
  // text may take the elements deeper than libxml2 counts them.
  std::vector<Step> steps;
  for (xmlNodePtr child = document->last; child != nullptr; child = child->prev) {
    steps.push_back(Step{child, false});
  }
  int depth = 0;  // the elements open
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    xmlNodePtr node = step.node;
    if (step.end) {
      *out += "</";
      AppendName(node->ns, node->name, out);
      *out += '>';
      --depth;
      continue;
    }
    switch (node->type) {
      case XML_ELEMENT_NODE: {
        const long start = xmlGetLineNo(node);
        // The root element is at depth 0.
        if (depth++ > kMaxXmlDepth) {
          return ModelXmlFault{NestedTooDeepText("an element"),
                               static_cast<int>(std::max(start, line))};
        }
        *out += '<';
        AppendName(node->ns, node->name, out);
        for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
          *out += ns->prefix != nullptr ? " xmlns:" + Text(ns->prefix) : std::string(" xmlns");
          *out += "=\"";
          AppendEscapedXml(reinterpret_cast<const char*>(ns->href), true, out);
          *out += '"';
        }
        for (xmlAttrPtr attribute = node->properties; attribute != nullptr;
             attribute = attribute->next) {
          *out += ' ';
          AppendName(attribute->ns, attribute->name, out);
          *out += "=\"";
          xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
          AppendEscapedXml(reinterpret_cast<const char*>(value), true, out);
          xmlFree(value);
          *out += '"';
        }
        for (; line < start; ++line) *out += '\n';
        if (node->children == nullptr) {
          *out += "/>";
          --depth;
          break;
        }
        *out += '>';
        steps.push_back(Step{node, true});
        for (xmlNodePtr child = node->last; child != nullptr; child = child->prev) {
          steps.push_back(Step{child, false});
        }
        break;
      }
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        // Line ends go as character references: the lines of the text
        // written are those its elements start at.
        AppendEscapedXml(reinterpret_cast<const char*>(node->content), false, out);
        break;
      case XML_COMMENT_NODE:
        *out += "<!--";
        AppendCounted(node->content, out, &line);
        *out += "-->";
        break;
      case XML_PI_NODE:
        *out += "<?" + Text(node->name) + " ";
        AppendCounted(node->content, out, &line);
        *out += "?>";
        break;
      default:
        break;
    }
  }
  *out += '\n';
  return ModelXmlFault();
}

// Reads the document with `read` into a tree, its entities substituted
// through ModelEntities, and writes it into *text by WriteKeepingLines.
ModelXmlFault Substitute(const std::function<xmlDocPtr(xmlParserCtxtPtr, int)>& read,
                         std::string* text) {
  const char kOutOfMemory[] = "out of memory while reading the entities of the model file";
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr || context->sax == nullptr) {
    if (context != nullptr) xmlFreeParserCtxt(context);
    return ModelXmlFault{kOutOfMemory, 0};
  }
  ModelEntities::SetCallbacks(context->sax);
  ModelXmlFault fault;
  xmlDocPtr document = nullptr;
  {
    FirstModelXmlError first;
    first.set_context(context);
    ModelEntities entities(context);
    // The defaults of attributes go into the tree as libSBML would take
    // them from the document; nothing is loaded for them, since the
    // callbacks of ModelEntities load no outside DTD.
    document = read(context, kModelXmlOptions | XML_PARSE_NOENT | XML_PARSE_DTDATTR);
    fault = entities.fault();
    if (fault.reason.empty() && (document == nullptr || context->wellFormed == 0)) {
      fault = first.fault();
      if (fault.reason.empty()) fault.reason = "the model file could not be read";
    }
  }
  if (fault.reason.empty()) fault = WriteKeepingLines(document, text);
  if (document != nullptr) xmlFreeDoc(document);
  xmlFreeParserCtxt(context);
  return fault;
}

SBMLDocument* Refused(const ModelXmlFault& fault) {
  SBMLDocument* document = new SBMLDocument();
  document->getErrorLog()->add(SBMLError(kModelXmlErrorId, SBMLDocument::getDefaultLevel(),
                                         SBMLDocument::getDefaultVersion(), fault.reason,
                                         static_cast<unsigned int>(std::max(fault.line, 0)), 0,
                                         LIBSBML_SEV_FATAL, LIBSBML_CAT_SBML));
  return document;
}

}  // namespace

ModelXmlFault CheckModelXmlFile(const std::string& path, bool substituted) {
  if (KindOfFile(path) == FileKind::kOther) return ModelXmlFault{kNotRegularFileText, 0};
  return ScanFile(path, substituted).fault;
}

ModelXmlFault CheckModelXmlText(const std::string& text, bool substituted) {
  return ScanText(text, substituted).fault;
}

xmlTextReaderPtr OpenModelXmlReader(const std::string& path, int options) {
  if (KindOfFile(path) == FileKind::kOther) return nullptr;
  const ScanResult scan = ScanFile(path, false);
  if (!scan.fault.reason.empty()) return nullptr;
  // Where no reference could need anything from outside, the only entities
  // libxml2 can substitute are the document's own, whose text the check has
  // bounded: the reader gives the text they stand for.
  const int substitution = scan.declares_internal && !scan.outside ? XML_PARSE_NOENT : 0;
  return xmlReaderForFile(path.c_str(), nullptr, ModelXmlOptions(options) | substitution);
}

SBMLDocument* ReadSbmlFile(const std::string& path) {
  if (KindOfFile(path) == FileKind::kOther) return Refused(ModelXmlFault{kNotRegularFileText, 0});
  const ScanResult scan = ScanFile(path, true);
  if (!scan.fault.reason.empty()) return Refused(scan.fault);
  const base::UnpollableCall reading(base::UnpollableCall::Kind::kRead);
  if (reading.StopRequested()) return nullptr;
  if (!scan.declares_internal) return SBMLReader().readSBMLFromFile(path);
  std::string text;
  const ModelXmlFault fault = Substitute(
      [&path](xmlParserCtxtPtr context, int options) {
        return xmlCtxtReadFile(context, path.c_str(), nullptr, options);
      },
      &text);
  if (!fault.reason.empty()) return Refused(fault);
  return SBMLReader().readSBMLFromString(text);
}

SBMLDocument* ReadSbmlText(const std::string& text, bool checked) {
  // libSBML's own parser reads XML deeper than libxml2 takes, and builds
  // the math it holds a call per level.
  const ScanResult scan = ScanText(text, true, !checked);
  if (!scan.fault.reason.empty()) return Refused(scan.fault);
  const base::UnpollableCall reading(base::UnpollableCall::Kind::kRead);
  if (reading.StopRequested()) return nullptr;
  if (!scan.declares_internal) return SBMLReader().readSBMLFromString(text);
  std::string substituted;
  const ModelXmlFault fault = Substitute(
      [&text](xmlParserCtxtPtr context, int options) -> xmlDocPtr {
        if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
        return xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr,
                                 nullptr, options);
      },
      &substituted);
  if (!fault.reason.empty()) return Refused(fault);
  return SBMLReader().readSBMLFromString(substituted);
}

}  // namespace xml
