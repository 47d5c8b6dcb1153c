#include "xml/model_xml.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <sbml/SBMLTypes.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "base/interrupt.h"

namespace xml {

namespace {

// libSBML's own codes end here; a code beyond them is this program's, and
// libSBML then takes an error's details as its whole message.
constexpr unsigned int kDoctypeErrorId = SBMLCodesUpperBound + 1;

// The bytes the DOCTYPE check hands libxml2 at a time: the prolog of a
// model is far shorter, and the check ends where the root element starts.
constexpr std::size_t kCheckChunkBytes = 4096;

std::string Text(const xmlChar* text) {
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

// The state of one DOCTYPE check, the user data of its SAX callbacks.
struct DoctypeScan {
  xmlParserCtxtPtr context = nullptr;
  bool done = false;  // the root element started, or the DOCTYPE is refused
  DoctypeFault fault;
};

void Refuse(DoctypeScan* scan, std::string reason) {
  if (reason.empty() || scan->done) return;
  scan->fault.reason = std::move(reason);
  scan->fault.line = xmlSAX2GetLineNumber(scan->context);
  scan->done = true;
  xmlStopParser(scan->context);
}

void ScanDoctype(void* data, const xmlChar* /*name*/, const xmlChar* external_id,
                 const xmlChar* system_id) {
  Refuse(static_cast<DoctypeScan*>(data), JudgeDoctype(external_id, system_id));
}

void ScanEntityDeclaration(void* data, const xmlChar* name, int type, const xmlChar* /*public_id*/,
                           const xmlChar* system_id, xmlChar* /*content*/) {
  Refuse(static_cast<DoctypeScan*>(data), JudgeEntityDeclaration(name, type, system_id));
}

void ScanUnparsedEntityDeclaration(void* data, const xmlChar* name, const xmlChar* /*public_id*/,
                                   const xmlChar* system_id, const xmlChar* /*notation*/) {
  Refuse(static_cast<DoctypeScan*>(data),
         JudgeEntityDeclaration(name, XML_EXTERNAL_GENERAL_UNPARSED_ENTITY, system_id));
}

void ScanRootStart(void* data, const xmlChar* /*localname*/, const xmlChar* /*prefix*/,
                   const xmlChar* /*uri*/, int /*nb_namespaces*/, const xmlChar** /*namespaces*/,
                   int /*nb_attributes*/, int /*nb_defaulted*/, const xmlChar** /*attributes*/) {
  DoctypeScan* scan = static_cast<DoctypeScan*>(data);
  scan->done = true;
  xmlStopParser(scan->context);
}

// The reader that follows reports what is wrong with the XML itself.
void IgnoreError(void* /*data*/, xmlErrorPtr /*error*/) {}

xmlSAXHandler MakeScanHandler() {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.internalSubset = ScanDoctype;
  sax.entityDecl = ScanEntityDeclaration;
  sax.unparsedEntityDecl = ScanUnparsedEntityDeclaration;
  sax.startElementNs = ScanRootStart;
  sax.serror = IgnoreError;
  return sax;
}

// Only the callbacks above: libxml2 resolves no entity and loads no DTD
// for a table without getEntity, getParameterEntity, resolveEntity and
// externalSubset.
const xmlSAXHandler scan_handler = MakeScanHandler();

// Feeds the bytes that `read` gives (a count, 0 at the end) to a push
// parser until the root element starts or the DOCTYPE is refused.
DoctypeFault ScanProlog(const std::function<std::size_t(char*, std::size_t)>& read) {
  DoctypeScan scan;
  char chunk[kCheckChunkBytes];
  // The first bytes tell libxml2 the encoding.
  const std::size_t first = read(chunk, 4);
  xmlSAXHandler sax = scan_handler;
  scan.context = xmlCreatePushParserCtxt(&sax, &scan, chunk, static_cast<int>(first), nullptr);
  if (scan.context == nullptr) return scan.fault;
  xmlCtxtUseOptions(scan.context, kModelXmlOptions);
  while (!scan.done && scan.context->wellFormed != 0) {
    const std::size_t count = read(chunk, sizeof chunk);
    xmlParseChunk(scan.context, chunk, static_cast<int>(count), count == 0 ? 1 : 0);
    if (count == 0) break;
  }
  if (scan.context->myDoc != nullptr) xmlFreeDoc(scan.context->myDoc);
  scan.context->myDoc = nullptr;
  xmlFreeParserCtxt(scan.context);
  return scan.fault;
}

SBMLDocument* Refused(const DoctypeFault& fault) {
  SBMLDocument* document = new SBMLDocument();
  document->getErrorLog()->add(SBMLError(kDoctypeErrorId, SBMLDocument::getDefaultLevel(),
                                         SBMLDocument::getDefaultVersion(), fault.reason,
                                         static_cast<unsigned int>(std::max(fault.line, 0)), 0,
                                         LIBSBML_SEV_FATAL, LIBSBML_CAT_SBML));
  return document;
}

}  // namespace

xmlTextReaderPtr OpenModelXmlReader(const std::string& path, int options) {
  if (!CheckDoctypeOfFile(path).reason.empty()) return nullptr;
  return xmlReaderForFile(path.c_str(), nullptr, ModelXmlOptions(options));
}

std::string JudgeDoctype(const xmlChar* external_id, const xmlChar* system_id) {
  if (system_id == nullptr && external_id == nullptr) return std::string();
  const std::string named = system_id != nullptr ? Text(system_id) : Text(external_id);
  return "the outside DTD \"" + named + "\" is refused: nothing outside the model file is read";
}

std::string JudgeEntityDeclaration(const xmlChar* name, int type, const xmlChar* system_id) {
  const bool parameter = type == XML_EXTERNAL_PARAMETER_ENTITY;
  if (!parameter && type != XML_EXTERNAL_GENERAL_PARSED_ENTITY &&
      type != XML_EXTERNAL_GENERAL_UNPARSED_ENTITY) {
    return std::string();
  }
  return std::string("the external ") + (parameter ? "parameter entity '%" : "entity '") +
         Text(name) + "' (\"" + Text(system_id) +
         "\") is refused: nothing outside the model file is read";
}

DoctypeFault CheckDoctypeOfFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"),
                                                       std::fclose);
  if (file == nullptr) return DoctypeFault();
  return ScanProlog(
      [&file](char* buffer, std::size_t size) { return std::fread(buffer, 1, size, file.get()); });
}

DoctypeFault CheckDoctypeOfText(const std::string& text) {
  std::size_t at = 0;
  return ScanProlog([&text, &at](char* buffer, std::size_t size) {
    const std::size_t count = std::min(size, text.size() - at);
    std::memcpy(buffer, text.data() + at, count);
    at += count;
    return count;
  });
}

SBMLDocument* ReadSbmlFile(const std::string& path) {
  const DoctypeFault fault = CheckDoctypeOfFile(path);
  if (!fault.reason.empty()) return Refused(fault);
  const base::UnpollableCall reading;
  return SBMLReader().readSBMLFromFile(path);
}

SBMLDocument* ReadSbmlText(const std::string& text) {
  const DoctypeFault fault = CheckDoctypeOfText(text);
  if (!fault.reason.empty()) return Refused(fault);
  const base::UnpollableCall reading;
  return SBMLReader().readSBMLFromString(text);
}

}  // namespace xml
