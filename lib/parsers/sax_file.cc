#include "parsers/sax_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <libxml/parserInternals.h>

namespace tvsim {

namespace {

// 0 when the file can be opened and its first byte (if any) read, else the
// errno value that says why (a directory opens but gives EISDIR on reading).
// libxml2 would write its own report of such a file to standard error.
int ReadError(const char* path) {
  errno = 0;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return errno != 0 ? errno : EIO;
  errno = 0;
  int error = 0;
  if (std::fgetc(file) == EOF && std::ferror(file)) error = errno != 0 ? errno : EIO;
  std::fclose(file);
  return error;
}

}  // namespace

std::string CannotOpenText(const char* path, const SaxFileResult& result) {
  return std::string(path) + ": " +
         (result.open_error != 0 ? std::strerror(result.open_error) : "unknown error");
}

SaxFileResult RunSaxFile(const char* path, const xmlSAXHandler& sax,
                         const std::function<void*(xmlParserCtxtPtr)>& user_data) {
  SaxFileResult result;
  result.open_error = ReadError(path);
  if (result.open_error != 0) return result;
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
