#include "parsers/sax_file.h"

#include <cstring>
#include <fstream>

#include <libxml/parserInternals.h>

namespace tvsim {

namespace {

// True when the file can be opened and its first byte (if any) read; libxml2
// would write its own report of an unreadable file or a directory to
// standard error.
bool CanRead(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  in.peek();
  return !in.bad();
}

}  // namespace

SaxFileResult RunSaxFile(const char* path, const xmlSAXHandler& sax,
                         const std::function<void*(xmlParserCtxtPtr)>& user_data) {
  SaxFileResult result;
  if (!CanRead(path)) return result;
  xmlInitParser();
  xmlParserCtxtPtr context = xmlCreateFileParserCtxt(path);
  if (context == nullptr) return result;
  // Entities are substituted so that attribute values arrive as the text
  // they stand for ("&amp;" as "&").
  xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOENT);
  // The context frees its SAX table with itself, so it gets a copy of ours.
  xmlFree(context->sax);
  context->sax = static_cast<xmlSAXHandlerPtr>(xmlMalloc(sizeof(xmlSAXHandler)));
  if (context->sax == nullptr) {
    xmlFreeParserCtxt(context);
    result.status = SaxFileResult::kOutOfMemory;
    return result;
  }
  std::memcpy(context->sax, &sax, sizeof(xmlSAXHandler));
  context->userData = user_data(context);
  xmlParseDocument(context);

  result.status = SaxFileResult::kParsed;
  result.well_formed = context->wellFormed != 0;
  if (!result.well_formed) {
    if (context->lastError.message != nullptr) result.reason = context->lastError.message;
    while (!result.reason.empty() &&
           (result.reason.back() == '\n' || result.reason.back() == ' ')) {
      result.reason.pop_back();
    }
    result.line = context->lastError.line;
  }
  if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
  context->myDoc = nullptr;
  xmlFreeParserCtxt(context);
  return result;
}

}  // namespace tvsim
