#include "xml/model_xml.h"

#include <sys/stat.h>

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <sbml/SBMLTypes.h>

#include <algorithm>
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
  if (name == nullptr) return nullptr;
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
  return entity;
}

void ModelEntities::Refuse(std::string reason) {
  if (!fault_.reason.empty()) return;
  fault_.reason = std::move(reason);
  fault_.line = xmlSAX2GetLineNumber(context_);
  xmlStopParser(context_);
}

namespace {

// The state of one check, the user data of its SAX callbacks.
struct ModelScan {
  xmlParserCtxtPtr context = nullptr;
  ModelEntities* entities = nullptr;
  bool root_started = false;
  bool done = false;  // nothing more to judge
};

void ScanElementStart(void* data, const xmlChar* /*localname*/, const xmlChar* /*prefix*/,
                      const xmlChar* /*uri*/, int /*nb_namespaces*/, const xmlChar** /*namespaces*/,
                      int /*nb_attributes*/, int /*nb_defaulted*/, const xmlChar** /*attributes*/) {
  ModelScan* scan = static_cast<ModelScan*>(data);
  if (scan->root_started) return;
  scan->root_started = true;
  // Where nothing could need anything from outside, the document's
  // references are the readers' to judge, as any other XML.
  if (!scan->entities->outside()) {
    scan->done = true;
    xmlStopParser(scan->context);
  }
}

// The reader that follows reports what is wrong with the XML itself.
void IgnoreError(void* /*data*/, xmlErrorPtr /*error*/) {}

xmlSAXHandler MakeScanHandler() {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  ModelEntities::SetCallbacks(&sax);
  sax.startElementNs = ScanElementStart;
  sax.serror = IgnoreError;
  return sax;
}

const xmlSAXHandler scan_handler = MakeScanHandler();

// Feeds the bytes that `read` gives (a count, 0 at the end) to a push
// parser until the root element starts, or to the end where a reference
// could need something from outside, or until the model is refused.
// Entities are substituted, as the program's readers do, so that what an
// internal entity's text refers to is judged as well.
ModelXmlFault ScanModel(const std::function<std::size_t(char*, std::size_t)>& read,
                        bool substituted) {
  ModelScan scan;
  std::vector<char> chunk(kPrologChunkBytes);
  // The first bytes tell libxml2 the encoding.
  const std::size_t first = read(chunk.data(), 4);
  xmlSAXHandler sax = scan_handler;
  scan.context =
      xmlCreatePushParserCtxt(&sax, &scan, chunk.data(), static_cast<int>(first), nullptr);
  if (scan.context == nullptr) return ModelXmlFault();
  xmlCtxtUseOptions(scan.context, kModelXmlOptions | XML_PARSE_NOENT);
  ModelXmlFault fault;
  {
    ModelEntities entities(scan.context, substituted);
    scan.entities = &entities;
    while (!scan.done && entities.fault().reason.empty() && scan.context->wellFormed != 0) {
      if (scan.root_started) chunk.resize(kDocumentChunkBytes);
      const std::size_t count = read(chunk.data(), chunk.size());
      xmlParseChunk(scan.context, chunk.data(), static_cast<int>(count), count == 0 ? 1 : 0);
      if (count == 0) break;
    }
    fault = entities.fault();
  }
  if (scan.context->myDoc != nullptr) xmlFreeDoc(scan.context->myDoc);
  scan.context->myDoc = nullptr;
  xmlFreeParserCtxt(scan.context);
  return fault;
}

ModelXmlFault ScanFile(const std::string& path, bool substituted) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"),
                                                       std::fclose);
  if (file == nullptr) return ModelXmlFault();
  return ScanModel(
      [&file](char* buffer, std::size_t size) { return std::fread(buffer, 1, size, file.get()); },
      substituted);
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
  return ScanFile(path, substituted);
}

ModelXmlFault CheckModelXmlText(const std::string& text, bool substituted) {
  std::size_t at = 0;
  return ScanModel(
      [&text, &at](char* buffer, std::size_t size) {
        const std::size_t count = std::min(size, text.size() - at);
        std::memcpy(buffer, text.data() + at, count);
        at += count;
        return count;
      },
      substituted);
}

xmlTextReaderPtr OpenModelXmlReader(const std::string& path, int options) {
  if (!CheckModelXmlFile(path, false).reason.empty()) return nullptr;
  return xmlReaderForFile(path.c_str(), nullptr, ModelXmlOptions(options));
}

SBMLDocument* ReadSbmlFile(const std::string& path) {
  const ModelXmlFault fault = CheckModelXmlFile(path, false);
  if (!fault.reason.empty()) return Refused(fault);
  const base::UnpollableCall reading;
  return SBMLReader().readSBMLFromFile(path);
}

SBMLDocument* ReadSbmlText(const std::string& text) {
  const ModelXmlFault fault = CheckModelXmlText(text, false);
  if (!fault.reason.empty()) return Refused(fault);
  const base::UnpollableCall reading;
  return SBMLReader().readSBMLFromString(text);
}

}  // namespace xml
